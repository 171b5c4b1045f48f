// Offline rendering of synth networks for tests and benchmarks: a few module
// types (silent source, copy effect, sine voices), building a network in code and
// rendering it into float buffers or a WAV file, piece by piece as the song
// engine does.
#pragma once
#include "base/omem.h"
#include "synth/net.h"
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

// Answers nothing to the render: a valid silent source with two outputs.
inline int64_t harness_silent_handler(int, tsynth_event* ev, tsynth_net*)
{
	switch (ev->command) {
	case TSYNTH_CMD_GET_NAME: return (int64_t)(intptr_t) "Silent";
	case TSYNTH_CMD_GET_FLAGS: return TSYNTH_FLAG_GENERATOR;
	case TSYNTH_CMD_GET_OUTPUTS: return 2;
	default: return 0;
	}
}

// Stereo effect passing its inputs through unchanged.
inline int64_t harness_copy_handler(int mod_num, tsynth_event* ev, tsynth_net* net)
{
	switch (ev->command) {
	case TSYNTH_CMD_GET_NAME: return (int64_t)(intptr_t) "Copy";
	case TSYNTH_CMD_GET_FLAGS: return TSYNTH_FLAG_EFFECT;
	case TSYNTH_CMD_GET_INPUTS:
	case TSYNTH_CMD_GET_OUTPUTS: return 2;
	case TSYNTH_CMD_RENDER: {
		tsynth_module* m = &net->mods[mod_num];
		int end = m->offset + m->frames;
		if (m->in_empty[0] >= end && m->in_empty[1] >= end) return TSYNTH_RENDER_NOTHING;
		for (int ch = 0; ch < 2; ch++)
			memcpy(m->channels_out[ch] + m->offset, m->channels_in[ch] + m->offset, (size_t)m->frames * sizeof(float));
		return TSYNTH_RENDER_WRITTEN;
	}
	default: return 0;
	}
}

#define HARNESS_SINE_VOICES 32

struct harness_sine_voice
{
	int32_t id;   // -1 free
	float re, im;   // phasor; the output is im
	float c, s;     // rotation per frame
	float amp;
};

struct harness_sine_data
{
	harness_sine_voice voice[HARNESS_SINE_VOICES];
	int32_t next;
};

// Mono sine voices: a note-on starts (or restarts) the voice of its id at the
// note's pitch with amplitude velocity / 1024; note-off and all-notes-off stop.
inline int64_t harness_sine_handler(int mod_num, tsynth_event* ev, tsynth_net* net)
{
	switch (ev->command) {
	case TSYNTH_CMD_GET_NAME: return (int64_t)(intptr_t) "Sine";
	case TSYNTH_CMD_GET_FLAGS: return TSYNTH_FLAG_GENERATOR;
	case TSYNTH_CMD_GET_OUTPUTS: return 1;
	case TSYNTH_CMD_GET_DATA_SIZE: return sizeof(harness_sine_data);
	default: break;
	}
	if (mod_num < 0) return 0;
	tsynth_module* m = &net->mods[mod_num];
	harness_sine_data* d = (harness_sine_data*)m->data;
	switch (ev->command) {
	case TSYNTH_CMD_INIT:
		for (auto& v : d->voice) v.id = -1;
		return 0;
	case TSYNTH_CMD_NOTE_ON: {
		int k = -1;
		for (int i = 0; i < HARNESS_SINE_VOICES; i++)
			if (d->voice[i].id == ev->id) k = i;
		if (k < 0) {
			for (int i = 0; i < HARNESS_SINE_VOICES && k < 0; i++)
				if (d->voice[i].id == -1) k = i;
		}
		if (k < 0) k = d->next++ % HARNESS_SINE_VOICES;
		double note = 120.0 - ev->pitch / 256.0;
		double w = 2 * M_PI * 440.0 * std::pow(2.0, (note - 69) / 12) / net->sampling_freq;
		harness_sine_voice& v = d->voice[k];
		v.id = ev->id;
		v.re = 1;
		v.im = 0;
		v.c = (float)std::cos(w);
		v.s = (float)std::sin(w);
		v.amp = ev->velocity / 1024.0f;
		return 0;
	}
	case TSYNTH_CMD_NOTE_OFF:
		for (auto& v : d->voice)
			if (v.id == ev->id) v.id = -1;
		return 0;
	case TSYNTH_CMD_ALL_NOTES_OFF:
	case TSYNTH_CMD_CLEAN:
		for (auto& v : d->voice) v.id = -1;
		return 0;
	case TSYNTH_CMD_RENDER: {
		float* out = m->channels_out[0] + m->offset;
		bool any = false;
		for (auto& v : d->voice) {
			if (v.id == -1) continue;
			if (!any) memset(out, 0, (size_t)m->frames * sizeof(float));
			any = true;
			float re = v.re, im = v.im;
			for (int i = 0; i < m->frames; i++) {
				out[i] += im * v.amp;
				float r2 = re * v.c - im * v.s;
				im = re * v.s + im * v.c;
				re = r2;
			}
			float mag = 1.0f / std::sqrt(re * re + im * im);   // keeps the phasor on the circle
			v.re = re * mag;
			v.im = im * mag;
		}
		return any ? TSYNTH_RENDER_WRITTEN : TSYNTH_RENDER_NOTHING;
	}
	default: return 0;
	}
}

// A new network (omem record) at `rate`; null when it could not be made.
inline tsynth_net* harness_net_new(int rate, uint32_t flags = 0)
{
	tsynth_net* net = (tsynth_net*)omem_new(sizeof(tsynth_net), "harness_net_new");
	if (!net) return nullptr;
	if (tsynth_init(flags, rate, 125, 6, nullptr, 0, net) != 0) {
		tsynth_close(net);
		return nullptr;
	}
	return net;
}

// Called before every piece: queue this piece's events (first frame `pos`, `frames` long).
typedef void (*harness_events_fn)(tsynth_net* net, long pos, int frames, void* user);

// Renders `frames` frames in pieces of at most `piece` frames (0 = max_buf_size)
// and copies Output's two input channels into left and right (either may be null).
inline void harness_render(tsynth_net* net, long frames, float* left, float* right, int piece = 0,
	harness_events_fn events = nullptr, void* user = nullptr)
{
	if (piece <= 0 || piece > net->max_buf_size) piece = net->max_buf_size;
	uint32_t time = 0;
	for (long pos = 0; pos < frames; pos += piece) {
		int n = frames - pos < piece ? (int)(frames - pos) : piece;
		tsynth_clear_events(net);
		if (events) events(net, pos, n, user);
		tsynth_set_render_piece(n, time, nullptr, 0, 0, net);
		tsynth_render_all(net);
		float* dst[2] = { left, right };
		for (int ch = 0; ch < 2; ch++) {
			if (!dst[ch]) continue;
			const float* in = net->mods[0].channels_in[ch];
			if (in) memcpy(dst[ch] + pos, in, (size_t)n * sizeof(float));
			else memset(dst[ch] + pos, 0, (size_t)n * sizeof(float));
		}
		time += (uint32_t)((int64_t)n * 50000 / net->sampling_freq);
	}
}

// Writes a 16-bit stereo WAV file; false when it could not be written.
inline bool harness_write_wav(const char* path, const float* left, const float* right, long frames, int rate)
{
	FILE* f = fopen(path, "wb");
	if (!f) return false;
	auto u32 = [f](uint32_t v) {
		uint8_t b[4] = { (uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24) };
		fwrite(b, 1, 4, f);
	};
	auto u16 = [f](uint16_t v) {
		uint8_t b[2] = { (uint8_t)v, (uint8_t)(v >> 8) };
		fwrite(b, 1, 2, f);
	};
	uint32_t data = (uint32_t)frames * 4;
	fwrite("RIFF", 1, 4, f);
	u32(36 + data);
	fwrite("WAVEfmt ", 1, 8, f);
	u32(16);
	u16(1);
	u16(2);
	u32((uint32_t)rate);
	u32((uint32_t)rate * 4);
	u16(4);
	u16(16);
	fwrite("data", 1, 4, f);
	u32(data);
	for (long i = 0; i < frames; i++) {
		for (const float* ch : { left, right }) {
			float v = ch ? ch[i] : 0.0f;
			v = v > 1 ? 1 : v < -1 ? -1 : v;
			u16((uint16_t)(int16_t)std::lrint(v * 32767));
		}
	}
	bool ok = !ferror(f);
	return fclose(f) == 0 && ok;
}

// A queued note-on / note-off / controller event for a module.
inline void harness_note_on(tsynth_net* net, int mod, int id, int note, int velocity, int offset)
{
	tsynth_event ev;
	memset(&ev, 0, sizeof(ev));
	ev.command = TSYNTH_CMD_NOTE_ON;
	ev.id = id;
	ev.offset = offset;
	ev.note = (int16_t)note;
	ev.velocity = (int16_t)velocity;
	ev.pitch = (120 - note) * 256;
	tsynth_add_event(mod, &ev, net);
}

inline void harness_note_off(tsynth_net* net, int mod, int id, int offset)
{
	tsynth_event ev;
	memset(&ev, 0, sizeof(ev));
	ev.command = TSYNTH_CMD_NOTE_OFF;
	ev.id = id;
	ev.offset = offset;
	tsynth_add_event(mod, &ev, net);
}
