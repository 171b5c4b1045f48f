// The Filter Pro module: sine gains against the core's reported response for
// one to four sections, Volume 0, the idle state after silence, mono
// switching, the LFO restart by a note and one sweep per tick at any tempo.
#include "synth/filter2.h"
#include "synth/modules/modules.h"
#include "effect_fixture.h"
#include "filter_lfo_checks.h"
#include <cmath>
#include <gtest/gtest.h>
#include <vector>

namespace {

enum {
	C_VOLUME, C_TYPE, C_FREQ, C_FINETUNE, C_FREQ_SCALE, C_EXP_FREQ, C_Q, C_GAIN, C_ROLLOFF, C_RESPONSE, C_MODE,
	C_MIX, C_LFO_FREQ, C_LFO_AMP, C_LFO_WAVE, C_SET_PHASE, C_LFO_UNIT
};
const filter_lfo_ctls g_lfo_ctls = { C_LFO_FREQ, C_LFO_AMP, C_SET_PHASE, C_LFO_UNIT, 16384 };

}  // namespace

TEST(FilterPro, SineGainsMatchTheCoreResponse)
{
	for (int rolloff = 0; rolloff < 4; rolloff++)
		for (int type : { 0, 1, 6 })
			for (double freq : { 700.0, 1500.0 }) {
				effect_fixture fx(tsynth_filter2);
				ASSERT_NE(fx.net, nullptr);
				fx.set(C_TYPE, type);
				fx.set(C_FREQ, 1000);
				fx.set(C_ROLLOFF, rolloff);
				fx.set(C_GAIN, 16384 + 4096);   // +6 dB for the peaking type
				fx.set(C_Q, 20000);
				fx.set(C_RESPONSE, 1000);
				const double w = 2 * M_PI * freq / 44100;
				fx.play([w](int, long i) { return (float)(0.5 * std::sin(w * (double)i)); });
				std::vector<float> l;
				fx.render(44100, &l);
				const double db = 20 * std::log10(tone_level(l, 22050, 44100, freq, 44100) / 0.5);

				filter2* ref = filter2_new();
				ASSERT_NE(ref, nullptr);
				filter2_set_params(ref, 0, (uint32_t)type | (uint32_t)(rolloff + 1) << FILTER2_SECTIONS_SHIFT, 44100,
					1000, 4096 * 0.00146484375, std::pow(20000.0 / 16384, 4));
				const double expect = 20 * std::log10(filter2_get_response(ref, freq));
				filter2_remove(ref);
				EXPECT_NEAR(db, expect, 0.1) << "type " << type << " sections " << rolloff + 1 << " at " << freq;
			}
}

TEST(FilterPro, VolumeZeroIdleAfterSilenceAndMono)
{
	effect_fixture fx(tsynth_filter2);
	ASSERT_NE(fx.net, nullptr);
	std::vector<float> l, r;
	fx.render(882, &l);
	for (int64_t a : fx.answers) EXPECT_EQ(a, 0);   // idle from creation

	fx.play([](int ch, long i) { return (float)std::sin(0.02 * (double)i + ch); });
	fx.render(441, &l, nullptr, 441);
	EXPECT_EQ(fx.answers.back(), 1);

	// Two seconds of silence, then a piece whose output is checked: idle.
	fx.silence();
	l.clear();
	fx.render(3 * 44100, &l, nullptr, 441);
	size_t first_idle = 0;
	for (size_t k = 0; k < fx.answers.size(); k++)
		if (fx.answers[k] == 0) {
			first_idle = k;
			break;
		}
	EXPECT_NEAR((double)first_idle * 441, 2 * 44100, 2 * 441);
	EXPECT_EQ(fx.answers.back(), 0);

	// Volume 0 writes zeros and answers 0.
	fx.play([](int, long) { return 0.5f; });
	fx.set(C_VOLUME, 0);
	fx.set(C_RESPONSE, 1000);
	fx.render(441, &l);
	EXPECT_EQ(fx.answers.back(), 0);

	fx.set(C_VOLUME, 32768);
	fx.set(C_MODE, 1);
	fx.render(441, &l);
	EXPECT_EQ(tsynth_get_number_of_outputs(fx.mod, fx.net), 1);
	EXPECT_EQ(tsynth_get_number_of_inputs(fx.mod, fx.net), 1);
	fx.set(C_MODE, 2);
	fx.render(441, &l, &r);
	EXPECT_EQ(tsynth_get_number_of_outputs(fx.mod, fx.net), 2);
	EXPECT_TRUE(all_finite(l));
}

TEST(FilterPro, SmoothingSweepStaysClickFree)
{
	// Freq 1000 -> 400 Hz under smoothing with crossfades: no step larger
	// than the steady sine's.
	effect_fixture fx(tsynth_filter2);
	ASSERT_NE(fx.net, nullptr);
	fx.set(C_FREQ, 1000);
	fx.set(C_MODE, 2);
	fx.set(C_ROLLOFF, 3);
	tsynth_do_command(fx.mod, TSYNTH_CMD_RESET_PHASE, fx.net);
	const double w = 2 * M_PI * 200 / 44100;
	fx.play([w](int, long i) { return (float)(0.5 * std::sin(w * (double)i)); });
	std::vector<float> l;
	fx.render(22050, &l);
	fx.set(C_FREQ, 400);
	fx.render(22050, &l);
	const float steady = std::fmax(max_jump(l, 11025, 22050), max_jump(l, 33075, 44100));
	EXPECT_LE(max_jump(l, 22050, 44100), steady * 1.05f);
	EXPECT_TRUE(all_finite(l));
}

TEST(FilterPro, NoteRestartsTheLfoAtSetPhase)
{
	check_note_restarts_lfo(tsynth_filter2, g_lfo_ctls);
}

TEST(FilterPro, TickUnitSweepsOncePerTickAtAnyTempo)
{
	check_tick_unit_sweeps_once_per_tick(tsynth_filter2, g_lfo_ctls);
}
