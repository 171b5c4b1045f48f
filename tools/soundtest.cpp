// Plays a 440 Hz sine at half scale on render slot 0 of a sound stream opened like
// the application opens it, for a given number of seconds counted in frames the
// callback rendered (so an unpaced device still stops), then prints one line:
//   driver=<name> rate=<Hz> buffer=<frames> callbacks=<n> frames=<n>
// Usage: soundtest SECONDS [-cfg "KEY=VALUE|..."]. Exit status 0 when a driver
// played all of it, 1 when none opened, 2 for a bad command line, 3 when the device
// failed or stalled before the end.
#include "app/framework_hooks.h"
#include "base/ombrel.h"
#include "base/oprofile.h"
#include "base/sound.h"
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <semaphore.h>

namespace {
struct sine_state
{
	int64_t target;   // frames of sine to render
	double phase;     // radians
	std::atomic<int64_t> frames;
	std::atomic<int64_t> callbacks;
	sem_t finished;   // posted once the last sine frame is rendered
	std::atomic<int64_t> finished_at;   // callbacks up to and including that one
};

int sine_callback(ombrel_sound* ss, int slot)
{
	sine_state* st = (sine_state*)ss->slots[slot].user_data;
	int n = ss->slots[slot].frames;
	int ch = ss->out_channels;
	st->callbacks++;
	int64_t done = st->frames.load();
	int64_t left = st->target - done;
	if (left <= 0) return 0;
	int k = left < n ? (int)left : n;
	double step = 2.0 * M_PI * 440.0 / ss->freq;
	bool is_float = ss->out_type == OMBREL_SOUND_TYPE_FLOAT32;
	for (int i = 0; i < n; i++) {
		double v = 0;
		if (i < k) {
			v = 0.5 * sin(st->phase);
			st->phase += step;
			if (st->phase > 2.0 * M_PI) st->phase -= 2.0 * M_PI;
		}
		for (int c = 0; c < ch; c++) {
			if (is_float) ((float*)ss->slots[slot].buffer)[i * ch + c] = (float)v;
			else ((int16_t*)ss->slots[slot].buffer)[i * ch + c] = (int16_t)lrint(v * 32767.0);
		}
	}
	st->frames.store(done + k);
	// Wakes the main thread at once: an unpaced device would otherwise keep
	// writing silence for as long as the main thread sleeps.
	if (done + k >= st->target) {
		st->finished_at.store(st->callbacks.load());
		sem_post(&st->finished);
	}
	return 1;
}
}

int main(int argc, char** argv)
{
	if (argc < 2) {
		fprintf(stderr, "usage: soundtest SECONDS [-cfg \"KEY=VALUE|...\"]\n");
		return 2;
	}
	double seconds = atof(argv[1]);
	const char* cfg = nullptr;
	for (int i = 2; i + 1 < argc; i++)
		if (!strcmp(argv[i], "-cfg")) cfg = argv[i + 1];
	// A reader that goes away (a FIFO standing in for the device) must not kill us.
	signal(SIGPIPE, SIG_IGN);

	app_install_framework_hooks();
	ombrel_global_init();
	if (cfg) oprofile_apply_overrides(cfg, '|', nullptr);
	static ombrel_sound ss;
	if (ombrel_sound_init(&ss, nullptr, 0, -1, -1, 0) != 0) {
		printf("no sound driver opened\n");
		ombrel_global_deinit();
		return 1;
	}
	static sine_state st;
	st.target = (int64_t)(seconds * ss.freq);
	sem_init(&st.finished, 0, 0);
	ombrel_sound_set_slot_callback(&ss, 0, sine_callback, &st);
	ombrel_sound_play(&ss, 0);
	// A device that stalls must not hold the tool forever.
	timespec limit;
	clock_gettime(CLOCK_REALTIME, &limit);
	limit.tv_sec += (time_t)(seconds * 4) + 10;
	// In slices, so that a device that fails (a server shutting down, a write
	// error) ends the wait at once.
	bool failed = false;
	while (st.target > 0) {
		timespec slice;
		clock_gettime(CLOCK_REALTIME, &slice);
		slice.tv_nsec += 100 * 1000 * 1000;
		if (slice.tv_nsec >= 1000000000L) {
			slice.tv_sec++;
			slice.tv_nsec -= 1000000000L;
		}
		bool last = slice.tv_sec > limit.tv_sec || (slice.tv_sec == limit.tv_sec && slice.tv_nsec >= limit.tv_nsec);
		if (sem_timedwait(&st.finished, last ? &limit : &slice) == 0) break;
		if (errno == EINTR) continue;
		if (ombrel_sound_failed(&ss)) {
			failed = true;
			break;
		}
		if (last) break;
	}
	// The device writes a buffer after its render: the next call shows that the
	// one holding the last sine frames went out before the device is closed.
	uint32_t start = otime_ms();
	while (!failed && st.frames.load() >= st.target && st.callbacks.load() <= st.finished_at.load() &&
		otime_ms() - start < 2000)
		otime_sleep(1);
	failed = failed || ombrel_sound_failed(&ss);
	bool short_of_frames = st.frames.load() < st.target;
	ombrel_sound_stream_lock(&ss);
	ombrel_sound_remove_slot_callback(&ss, 0);
	ombrel_sound_stream_unlock(&ss);
	printf("driver=%s rate=%d buffer=%d callbacks=%lld frames=%lld\n", ombrel_sound_get_driver_name(&ss), ss.freq,
		ombrel_sound_get_buffer_size(&ss), (long long)st.callbacks.load(), (long long)st.frames.load());
	fflush(stdout);
	if (failed) printf("the sound device failed\n");
	else if (short_of_frames) printf("the sound device stalled\n");
	fflush(stdout);
	ombrel_sound_deinit(&ss);
	sem_destroy(&st.finished);
	ombrel_global_deinit();
	return failed || short_of_frames ? 3 : 0;
}
