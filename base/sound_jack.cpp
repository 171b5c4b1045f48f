// JACK audio: client "Kalder" with two input and two output ports of float mono
// audio; the process callback interleaves the input into the stream's format,
// renders, and spreads the block back over the output ports.
//
// The process callback allocates nothing: both interleaved buffers are sized
// when the client opens and again when the server changes its buffer size (the
// process callback does not run meanwhile).
#include "base/jack_api.h"
#include "base/olog.h"
#include "base/omem.h"
#include "base/ombrel.h"
#include "base/sound_device.h"
#include <algorithm>
#include <atomic>

namespace {
const char* const g_in_port_names[2] = { "Left In", "Right In" };
const char* const g_out_port_names[2] = { "Left Out", "Right Out" };

// Both interleaved buffers hold at least `frames` frames; 0 when they do.
int size_buffers(ombrel_sound* ss, uint32_t frames)
{
	sound_device* d = sound_get_device(ss);
	if (frames <= d->jack_buffer_frames && d->jack_in_buffer && d->jack_out_buffer) return 0;
	size_t in_bytes = (size_t)frames * ss->in_channels * ombrel_sound_get_sample_size(ss->in_type);
	size_t out_bytes = (size_t)frames * ss->out_channels * ombrel_sound_get_sample_size(ss->out_type);
	void* in = omem_resize2(d->jack_in_buffer, in_bytes);
	if (!in) return -1;
	d->jack_in_buffer = in;
	void* out = omem_resize2(d->jack_out_buffer, out_bytes);
	if (!out) return -1;
	d->jack_out_buffer = out;
	d->jack_buffer_frames = frames;
	return 0;
}

int jack_buffer_size_callback(jack_nframes_t frames, void* arg)
{
	size_buffers((ombrel_sound*)arg, frames);
	return 0;
}

void close_client(sound_device* d)
{
	ojack_client_close(d->jack_client);
	d->jack_client = nullptr;
	omem_free(d->jack_in_buffer);
	omem_free(d->jack_out_buffer);
	d->jack_in_buffer = nullptr;
	d->jack_out_buffer = nullptr;
	d->jack_buffer_frames = 0;
	for (int i = 0; i < 2; i++) {
		d->jack_in_ports[i] = nullptr;
		d->jack_out_ports[i] = nullptr;
	}
}

void interleave_input(ombrel_sound* ss, sound_device* d, float* const* ports, uint32_t from, uint32_t n)
{
	int ch = ss->in_channels;
	int used = std::min(ch, 2);
	if (ss->in_type == OMBREL_SOUND_TYPE_FLOAT32) {
		float* dst = (float*)d->jack_in_buffer;
		for (int c = 0; c < used; c++) {
			const float* src = ports[c] + from;
			for (uint32_t i = 0; i < n; i++) dst[i * ch + c] = src[i];
		}
	} else {
		int16_t* dst = (int16_t*)d->jack_in_buffer;
		for (int c = 0; c < used; c++) {
			const float* src = ports[c] + from;
			for (uint32_t i = 0; i < n; i++)
				dst[i * ch + c] = (int16_t)std::clamp(src[i] * 32768.0f, -32768.0f, 32767.0f);
		}
	}
}

void spread_output(ombrel_sound* ss, sound_device* d, float* const* ports, uint32_t from, uint32_t n)
{
	int ch = ss->out_channels;
	int used = std::min(ch, 2);
	if (ss->out_type == OMBREL_SOUND_TYPE_FLOAT32) {
		const float* src = (const float*)d->jack_out_buffer;
		for (int c = 0; c < used; c++) {
			float* dst = ports[c] + from;
			for (uint32_t i = 0; i < n; i++) dst[i] = src[i * ch + c];
		}
	} else {
		const int16_t* src = (const int16_t*)d->jack_out_buffer;
		for (int c = 0; c < used; c++) {
			float* dst = ports[c] + from;
			for (uint32_t i = 0; i < n; i++) dst[i] = (float)src[i * ch + c] / 32768.0f;
		}
	}
}
}

int jack_process_callback(jack_nframes_t frames, void* arg)
{
	ombrel_sound* ss = (ombrel_sound*)arg;
	sound_device* d = sound_get_device(ss);
	// The library ends this thread with an asynchronous cancel when the client
	// closes; it must not land while the stream mutex is held.
	int cancel_state;
	othread_enter_framework_lock(&cancel_state);
	d->jack_period_frames = frames;

	jack_latency_range_t range = { 0, 0 };
	ojack_port_get_latency_range(d->jack_out_ports[0], JackPlaybackLatency, &range);
	ss->out_latency = (int32_t)range.max;
	ss->out_latency2 = (int32_t)range.max;

	// Microseconds from now until the period's first frame is heard.
	int64_t t = (int64_t)ojack_frames_to_time(d->jack_client, ojack_last_frame_time(d->jack_client)) +
		(int64_t)range.max * 1000000 / ss->freq - (int64_t)ojack_get_time();
	uint32_t now = otime_ticks();
	uint32_t period_time = t < 0 ? now : now + (uint32_t)(t * OTIME_TICKS_PER_SECOND / 1000000);
	// Ports opening on the main thread read it for their first stamp.
	std::atomic_ref<uint32_t>(d->jack_period_time).store(period_time, std::memory_order_relaxed);

	float* in[2] = {};
	float* out[2] = {};
	int in_used = std::min(ss->in_channels, 2), out_used = std::min(ss->out_channels, 2);
	for (int c = 0; c < in_used; c++) in[c] = (float*)ojack_port_get_buffer(d->jack_in_ports[c], frames);
	for (int c = 0; c < out_used; c++) out[c] = (float*)ojack_port_get_buffer(d->jack_out_ports[c], frames);
	bool ports_ok = true;
	for (int c = 0; c < in_used; c++) ports_ok = ports_ok && in[c];
	for (int c = 0; c < out_used; c++) ports_ok = ports_ok && out[c];

	// Once per period, for the render and the MIDI output both.
	bool locked = omutex_lock(&ss->mutex) == 0;
	uint32_t cap = d->jack_buffer_frames;
	if (!ports_ok || cap == 0 || !locked) {
		for (int c = 0; c < out_used; c++)
			if (out[c]) std::fill(out[c], out[c] + frames, 0.0f);
	} else {
		// Pieces only when the buffers could not follow a buffer-size change.
		for (uint32_t done = 0; done < frames;) {
			uint32_t n = std::min(frames - done, cap);
			interleave_input(ss, d, in, done, n);
			ss->out_buffer = d->jack_out_buffer;
			ss->out_frames = (int32_t)n;
			ss->out_time = period_time + (uint32_t)((int64_t)done * OTIME_TICKS_PER_SECOND / ss->freq);
			ss->in_buffer = d->jack_in_buffer;
			ombrel_sound_render(ss, OMBREL_SOUND_RENDER_LOCKED);
			spread_output(ss, d, out, done, n);
			done += n;
		}
	}
	// Hung and removed by the MIDI client on the main thread (under the stream mutex).
	auto midi = std::atomic_ref<void (*)(ombrel_sound*, uint32_t)>(d->jack_midi_process).load();
	if (midi && locked) midi(ss, frames);
	if (locked) omutex_unlock(&ss->mutex);
	d->jack_period_frames = 0;
	othread_leave_framework_lock(cancel_state);
	return 0;
}

void jack_shutdown_callback(void* arg)
{
	// Runs like a signal handler: only the flag; the main thread reports it.
	ombrel_sound* ss = (ombrel_sound*)arg;
	sound_device* d = sound_get_device(ss);
	std::atomic_ref<int32_t>(d->jack_shutdown).store(1);
	std::atomic_ref<int32_t>(d->failed).store(1);
}

int device_sound_init_jack(ombrel_sound* ss)
{
	sound_device* d = sound_get_device(ss);
	if (ojack_load() != 0) return -1;
	// A call skipped later for a missing function could leave a null port buffer
	// to write into, so every function must be there before anything opens.
	if (ojack_resolve_all() != 0) return -1;

	jack_status_t status = (jack_status_t)0;
	jack_options_t options = (ss->flags & OMBREL_SOUND_FLAG_NO_SERVER_START) ? JackNoStartServer : JackNullOption;
	jack_client_t* c = ojack_client_open(g_app_constants.app_name, options, &status);
	if (!c) {
		olog_message("JACK: jack_client_open error %x\n", (unsigned)status);
		if (status & JackVersionError) olog_message("JACK: App not compatible with running JACK version!\n");
		else olog_message("JACK: Server app seems not to be running!\n");
		return -1;
	}
	d->jack_client = c;
	d->jack_shutdown = 0;
	d->jack_shutdown_reported = 0;
	d->failed = 0;
	ojack_set_process_callback(c, jack_process_callback, ss);
	ojack_on_shutdown(c, jack_shutdown_callback, ss);
	ojack_set_buffer_size_callback(c, jack_buffer_size_callback, ss);

	for (int i = 0; i < 2; i++) {
		d->jack_in_ports[i] = ojack_port_register(c, g_in_port_names[i], JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
		d->jack_out_ports[i] =
			ojack_port_register(c, g_out_port_names[i], JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
		if (!d->jack_in_ports[i] || !d->jack_out_ports[i]) {
			olog_message("JACK: Can't register the audio ports.\n");
			close_client(d);
			return -1;
		}
	}

	int rate = (int)ojack_get_sample_rate(c);
	if (rate < OMBREL_SOUND_MIN_FREQ) {
		olog_message("JACK: Can't set sample rate %d. Minimum %d supported.\n", rate, OMBREL_SOUND_MIN_FREQ);
		close_client(d);
		return -1;
	}
	ss->freq = rate;
	if (size_buffers(ss, ojack_get_buffer_size(c)) != 0) {
		close_client(d);
		return -1;
	}
	ss->driver = OMBREL_SOUND_DRIVER_JACK;
	ss->out_latency = d->buffer_size;
	ss->out_latency2 = d->buffer_size;
	if (ojack_activate(c) != 0) {
		olog_message("JACK: Cannot activate client.\n");
		close_client(d);
		return -1;
	}

	// Only audio ports: a physical MIDI port cannot take an audio connection.
	const char** ports = ojack_get_ports(c, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsOutput);
	for (int i = 0; ports && ports[i] && i < std::min(ss->in_channels, 2); i++)
		ojack_connect(c, ports[i], ojack_port_name(d->jack_in_ports[i]));
	ojack_free(ports);
	ports = ojack_get_ports(c, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsInput);
	for (int i = 0; ports && ports[i] && i < std::min(ss->out_channels, 2); i++)
		ojack_connect(c, ojack_port_name(d->jack_out_ports[i]), ports[i]);
	ojack_free(ports);
	return 0;
}

void device_sound_deinit_jack(ombrel_sound* ss)
{
	sound_device* d = sound_get_device(ss);
	if (d->jack_client) close_client(d);
}
