// Checks of the cutoff LFO that Filter and Filter Pro share (synth/tick_lfo.h):
// a note restarts it at "Set LFO phase", and in the tick unit it sweeps once
// per tick at a slow and a usual tempo.
#pragma once
#include "effect_fixture.h"
#include <gtest/gtest.h>
#include <vector>

// The module's controller numbers, and an LFO amplitude of about half the range.
struct filter_lfo_ctls
{
	int lfo_freq, lfo_amp, set_phase, lfo_unit;
	int half_amp;
};

inline void check_note_restarts_lfo(tsynth_handler h, const filter_lfo_ctls& c)
{
	effect_fixture fx(h);
	ASSERT_NE(fx.net, nullptr);
	fx.set(c.lfo_unit, 2);
	fx.set(c.lfo_freq, 0);   // Hz 0: the phase stays
	fx.set(c.set_phase, 64);
	std::vector<float> l;
	fx.render(441, &l);
	tsynth_do_command(fx.mod, TSYNTH_CMD_NOTE_ON, fx.net);
	fx.render(441, &l);
	EXPECT_EQ(fx.net->mods[fx.mod].ctls[c.set_phase].normal_value, 64);   // position 128 of 512
}

inline void check_tick_unit_sweeps_once_per_tick(tsynth_handler h, const filter_lfo_ctls& c)
{
	for (int bpm : { 1, 125 }) {
		effect_fixture fx(h);
		ASSERT_NE(fx.net, nullptr);
		fx.speed(bpm, 6);
		fx.set(c.lfo_unit, 3);
		fx.set(c.lfo_freq, 1);
		fx.set(c.lfo_amp, c.half_amp);
		const long tick = 44100L * 60 / bpm / 24;
		std::vector<long> wraps;
		int last = -1;
		std::vector<float> l;
		fx.render(3 * tick, &l, nullptr, 64, [&](long pos, int) {
			int p = fx.net->mods[fx.mod].ctls[c.set_phase].normal_value;
			if (last >= 0 && p < last) wraps.push_back(pos);
			last = p;
		});
		ASSERT_GE(wraps.size(), 2u) << "BPM " << bpm;
		EXPECT_NEAR(wraps[1] - wraps[0], tick, 290) << "BPM " << bpm;
	}
}
