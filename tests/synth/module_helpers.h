// Helpers for sound-module tests: a network with one module linked into
// Output, controllers set by their real values, scheduled events, and
// measurements of rendered sound.
#pragma once
#include "support/net_harness.h"
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

// The module's controller `ctl` set to the real value `real` through an event,
// as the editors do; fails the test when the controller cannot hold it.
inline void set_real(tsynth_net* net, int mod, int ctl, int real)
{
	ASSERT_LT((uint32_t)ctl, net->mods[mod].ctls_num);
	const tsynth_ctl& c = net->mods[mod].ctls[ctl];
	int v = c.type == TSYNTH_CTL_DIRECT ? real : tsynth_normalize_ctl_value(mod, ctl, real - c.min, 1, net);
	tsynth_set_ctl(mod, ctl, v, net);
	ASSERT_EQ(*net->mods[mod].ctls[ctl].val, real) << "controller " << ctl;
}

inline int64_t send_ctl(tsynth_net* net, int mod, uint32_t command, int id, int ctl, int val)
{
	tsynth_event ev;
	memset(&ev, 0, sizeof(ev));
	ev.command = command;
	ev.id = id;
	ev.ctl_num = (uint16_t)ctl;
	ev.ctl_val = (uint16_t)val;
	return tsynth_handle_event(mod, &ev, net);
}

inline int64_t send_data(tsynth_net* net, int mod, uint32_t command, int block, int count, float* data)
{
	tsynth_event ev;
	memset(&ev, 0, sizeof(ev));
	ev.command = command;
	ev.id = block;
	ev.offset = count;
	ev.data = data;
	return tsynth_handle_event(mod, &ev, net);
}

// An event at an absolute frame of the render.
struct timed_event
{
	long frame;
	int mod;
	tsynth_event ev;
};

inline timed_event note_on_at(long frame, int mod, int id, int pitch, int velocity = 256)
{
	timed_event t{ frame, mod, {} };
	t.ev.command = TSYNTH_CMD_NOTE_ON;
	t.ev.id = id;
	t.ev.velocity = (int16_t)velocity;
	t.ev.pitch = pitch;
	t.ev.note = (int16_t)(120 - pitch / 256);
	return t;
}

inline timed_event note_off_at(long frame, int mod, int id)
{
	timed_event t{ frame, mod, {} };
	t.ev.command = TSYNTH_CMD_NOTE_OFF;
	t.ev.id = id;
	return t;
}

inline timed_event command_at(long frame, int mod, uint32_t command, int id = 0)
{
	timed_event t{ frame, mod, {} };
	t.ev.command = command;
	t.ev.id = id;
	return t;
}

inline void queue_timed(tsynth_net* net, long pos, int frames, void* user)
{
	auto* list = (std::vector<timed_event>*)user;
	for (auto& t : *list) {
		if (t.frame < pos || t.frame >= pos + frames) continue;
		tsynth_event ev = t.ev;
		ev.offset = (int32_t)(t.frame - pos);
		tsynth_add_event(t.mod, &ev, net);
	}
}

// Renders `frames` frames of the network with the events and returns Output's channels.
inline void render_with(tsynth_net* net, long frames, std::vector<timed_event> events, std::vector<float>* left,
	std::vector<float>* right, int piece = 0)
{
	left->assign((size_t)frames, 0.0f);
	right->assign((size_t)frames, 0.0f);
	harness_render(net, frames, left->data(), right->data(), piece, queue_timed, &events);
}

// Frequency from the rising zero crossings (interpolated) of x[from, to).
inline double crossing_freq(const std::vector<float>& x, size_t from, size_t to, int rate)
{
	double first = -1, last = -1;
	int count = 0;
	for (size_t i = from + 1; i < to; i++) {
		if (x[i - 1] < 0 && x[i] >= 0) {
			double t = (double)(i - 1) + (double)(-x[i - 1]) / (double)(x[i] - x[i - 1]);
			if (first < 0) first = t;
			last = t;
			count++;
		}
	}
	if (count < 2) return 0;
	return (count - 1) / (last - first) * rate;
}

inline float peak(const std::vector<float>& x, size_t from, size_t to)
{
	float m = 0;
	for (size_t i = from; i < to && i < x.size(); i++) m = std::fmax(m, std::fabs(x[i]));
	return m;
}

inline double rms(const std::vector<float>& x, size_t from, size_t to)
{
	double s = 0;
	for (size_t i = from; i < to; i++) s += (double)x[i] * x[i];
	return to > from ? std::sqrt(s / (double)(to - from)) : 0;
}

inline bool all_finite(const std::vector<float>& x)
{
	for (float v : x)
		if (!std::isfinite(v)) return false;
	return true;
}

// Largest difference between neighbouring samples in [from, to).
inline float max_jump(const std::vector<float>& x, size_t from, size_t to)
{
	float m = 0;
	for (size_t i = from + 1; i < to && i < x.size(); i++) m = std::fmax(m, std::fabs(x[i] - x[i - 1]));
	return m;
}

// Magnitude of frequency `freq` in x[from, to) (Goertzel), normalised so a
// full-scale sine gives about 1.
inline double tone_level(const std::vector<float>& x, size_t from, size_t to, double freq, int rate)
{
	double w = 2 * M_PI * freq / rate, c = 2 * std::cos(w), s1 = 0, s2 = 0;
	for (size_t i = from; i < to; i++) {
		double s = x[i] + c * s1 - s2;
		s2 = s1;
		s1 = s;
	}
	double re = s1 - s2 * std::cos(w), im = s2 * std::sin(w);
	return 2 * std::sqrt(re * re + im * im) / (double)(to - from);
}
