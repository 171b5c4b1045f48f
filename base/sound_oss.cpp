// OSS output: 16-bit stereo written to the dsp device by the shared output thread.
#include "base/olog.h"
#include "base/omem.h"
#include "base/oprofile.h"
#include "base/sound_device.h"
#include <cstdio>
#include <fcntl.h>
#include <linux/soundcard.h>
#include <sys/ioctl.h>
#include <unistd.h>

int device_sound_init_oss(ombrel_sound* ss)
{
	sound_device* d = sound_get_device(ss);
	// Only stereo is supported, so any other channel count fails with 1 before a device is opened.
	if (ss->out_channels != 2) {
		olog_message("OSS ERROR: channels must be 2\n");
		return 1;
	}
	char name[256];
	snprintf(name, sizeof(name), "%s", oprofile_get_str_value("audiodevice", "", nullptr));
	int fd = -1;
	// Devices are tried in order: the profile's "audiodevice" path when it is not empty, then the
	// two fixed dsp paths.
	if (name[0]) fd = open(name, O_WRONLY);
	if (fd < 0) fd = open("/dev/dsp", O_WRONLY);
	if (fd < 0) fd = open("/dev/.static/dev/dsp", O_WRONLY);
	if (fd < 0) {
		olog_message("OSS ERROR: Can't open sound device\n");
		return 1;
	}
	// Plain files and pipes answer none of these; results are not needed.
	int v = 1;
	ioctl(fd, SNDCTL_DSP_STEREO, &v);
	v = AFMT_S16_LE;
	ioctl(fd, SNDCTL_DSP_SETFMT, &v);
	v = ss->freq;
	ioctl(fd, SNDCTL_DSP_SPEED, &v);
	// The OSS fragment request asks for up to 16 fragments of 2^8 = 256 bytes each.
	v = 16 * 65536 + 8;
	ioctl(fd, SNDCTL_DSP_SETFRAGMENT, &v);
	v = 0;
	ioctl(fd, SNDCTL_DSP_GETBLKSIZE, &v);

	// A buffer left from an earlier open is freed first, then a zeroed one of buffer_size frames
	// in the stream's output format is allocated.
	omem_free(d->out_buffer);
	d->out_buffer = omem_znew((size_t)d->buffer_size * ss->out_channels * ombrel_sound_get_sample_size(ss->out_type),
		"device_sound_init_oss");
	if (!d->out_buffer) {
		close(fd);
		return 1;
	}
	d->oss_fd = fd;
	ss->driver = OMBREL_SOUND_DRIVER_OSS;
	// The stop request is cleared before the thread starts, so it does not end at once.
	d->out_stop = 0;
	if (othread_create(&d->out_thread, sound_thread, ss, 0) != 0) {
		olog_message("OSS ERROR: Can't create sound thread!\n");
		othread_clear(&d->out_thread);
		close(fd);
		d->oss_fd = -1;
		return 1;
	}
	return 0;
}

void device_sound_deinit_oss(ombrel_sound* ss)
{
	sound_device* d = sound_get_device(ss);
	bool joined = device_sound_stop_thread(&d->out_thread, &d->out_stop, "output");
	if (!joined) d->abandoned = 1;
	if (d->oss_fd >= 0) {
		// A thread that was left behind may still use the descriptor, so it stays open and only
		// the field is cleared.
		if (joined) close(d->oss_fd);
		d->oss_fd = -1;
	}
}
