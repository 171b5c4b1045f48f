// The LFO phase of the two filters' cutoff and of the Flanger's delay, in one of
// seven frequency units: Hz x 0.02 (0), period in ms (1), Hz (2), and periods of
// a tick (3), a line (4), half a line (5) or a third of a line (6). The Flanger
// keeps a unit 0 of its own (Hz x 0.05). One period is 8192 phase steps
// in unit 0, 512000 in units 1 and 2, and 512 x the tick or line length in the
// tempo units. Tick length is frames per tick x 256; a line length is ticks per
// line x tick length / 8.
//
// 64 bits: in tick and line units a period passes 2^31 at slow tempos.
#pragma once
#include "synth/net.h"
#include <cstdint>
#include <cstring>

// Restarts a module's LFO as its "Set phase" controller asks (0..511 of a
// period): the module's own controller event, handled at once by `handler`.
// Shared by every module with a note-restarted LFO.
inline void tsynth_send_set_phase(int mod_num, int ctl_num, int32_t set_phase, tsynth_handler handler, tsynth_net* net)
{
	tsynth_event ev;
	memset(&ev, 0, sizeof(ev));
	ev.command = TSYNTH_CMD_SET_GLOBAL_CTL;
	ev.ctl_num = (uint16_t)ctl_num;
	ev.ctl_val = (uint16_t)((set_phase & 0x1FF) * 128);
	handler(mod_num, &ev, net);
}

struct tsynth_tick_lfo_tempo
{
	int32_t tick_len;   // frames per tick x 256
	int32_t tpl;        // ticks per line
};

inline int64_t tsynth_tick_lfo_line_len(tsynth_tick_lfo_tempo t)
{
	return (int64_t)t.tpl * t.tick_len / 8;
}

// The position as a quotient of the phase; its low 9 bits are one period.
inline int64_t tsynth_tick_lfo_quotient(int64_t phase, int unit, tsynth_tick_lfo_tempo t)
{
	switch (unit) {
	case 0: return phase / 16;
	case 1:
	case 2: return phase / 1000;
	case 3: return t.tick_len > 1 ? phase / t.tick_len : phase;
	default: {
		const int64_t l = tsynth_tick_lfo_line_len(t);
		return l > 1 ? phase / l : phase;
	}
	}
}

// The phase of a "Set phase" controller value v (0..32768 = one period).
inline int64_t tsynth_tick_lfo_phase_at(int v, int unit, tsynth_tick_lfo_tempo t)
{
	const int64_t v32 = v / 32;
	switch (unit) {
	case 0: return (v / 4) & 8191;
	case 1:
	case 2: return v32 * 500;
	case 3: return ((int64_t)t.tick_len * v32 / 1024) * 512;
	default: return (tsynth_tick_lfo_line_len(t) * v32 / 1024) * 512;
	}
}

// The phase after one control step of `step` 1/256 frames at frequency `freq`
// (the LFO frequency controller, in the unit's steps).
inline int64_t tsynth_tick_lfo_advance(int64_t phase, int unit, int64_t freq, int64_t step, tsynth_tick_lfo_tempo t)
{
	const int64_t L = freq;
	switch (unit) {
	case 0: return (phase + L) & 8191;
	case 1: return L > 0 ? (phase + 512000 / L) % 512000 : phase;
	case 2: return (phase + L * 512) % 512000;
	case 3: {
		const int64_t wrap = (int64_t)t.tick_len * 512;
		return L != 0 && wrap > 0 ? (phase + step * 512 / L) % wrap : phase;
	}
	default: {
		const int64_t wrap = tsynth_tick_lfo_line_len(t) * 512;
		return L != 0 && wrap > 0 ? (phase + ((step / 8) * 512 / L) * (unit - 3)) % wrap : phase;
	}
	}
}
