// The Pitch shifter module: its line and grain sizes, the pitch ratio by Pitch
// and Pitch scale, an octave up measured on a sine, Pitch from notes, the bypass
// fade, and rendering in silence.
#include "synth/modules/modules.h"
#include "effect_fixture.h"
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

// Mirrors the head of the module's record.
struct pitch_shifter_head
{
	int32_t ctls[7];
	const uint32_t* freq_table;
	int32_t max_grain, min_grain, size;
	float* line[2];
	int32_t wpos;
	int64_t phase, step;
	int32_t level, level_step;
	int32_t silent;
};

namespace {

enum { VOLUME, PITCH, SCALE, FEEDBACK, GRAIN, MODE, BYPASS };

float sine440(int, long f)
{
	return 0.5f * (float)std::sin(2.0 * M_PI * 440.0 * (double)f / 44100.0);
}

int64_t ratio_step(effect_fixture& fx)
{
	std::vector<float> l;
	fx.play(sine440);   // R is recomputed by a render that has input
	fx.render(64, &l);
	return fx.data<pitch_shifter_head>()->step;
}

}  // namespace

TEST(PitchShifter, LineAndGrainSizes)
{
	effect_fixture fx(tsynth_pitch_shifter);
	ASSERT_NE(fx.net, nullptr);
	const pitch_shifter_head* h = fx.data<pitch_shifter_head>();
	EXPECT_EQ(h->size, 32768);
	EXPECT_EQ(h->min_grain, 8);
	EXPECT_EQ(h->max_grain, 11025);
	// No shift: each mode reads the line one grain (1378 frames) back.
	for (int mode = 0; mode < 4; mode++) {
		effect_fixture m(tsynth_pitch_shifter);
		m.set(MODE, mode);
		m.play([](int, long f) { return f == 0 ? 1.0f : 0.0f; });
		std::vector<float> l;
		m.render(2000, &l);
		for (int i = 0; i < 2000; i++) ASSERT_FLOAT_EQ(l[i], i == 1378 ? 1.0f : 0.0f) << "mode " << mode << " " << i;
		EXPECT_EQ(tsynth_get_number_of_outputs(m.mod, m.net), mode & 1 ? 1 : 2);
	}
}

TEST(PitchShifter, RatioFollowsPitchAndScale)
{
	struct row
	{
		int pitch, scale;
		double ratio, tolerance;
	};
	const row rows[] = {
		{ 720, 100, 2.0, 0 },
		{ 480, 100, 0.5, 0 },
		{ 600, 100, 1.0, 0 },
		{ 600, 0, 1.0, 0 },
		{ 0, 100, 0.0311890, 0.0001 },      // five octaves down
		{ 1200, 100, 32.0, 0.002 },         // five octaves up
		{ 660, 200, 2.0, 0.0001 },          // Pitch scale doubles the shift
		{ 1200, 200, 1024.0, 0.1 },         // beyond five octaves
		{ 610, 100, 1.0594631, 0.0001 },    // one semitone
	};
	for (const row& r : rows) {
		effect_fixture fx(tsynth_pitch_shifter);
		fx.set(SCALE, r.scale);
		fx.set(PITCH, r.pitch);
		const double got = (double)(ratio_step(fx) + 32768) / 32768.0;
		EXPECT_NEAR(got, r.ratio, r.tolerance > 0 ? r.tolerance * r.ratio : 1e-12) << r.pitch << " " << r.scale;
	}
}

TEST(PitchShifter, PitchSevenTwentyPlaysAnOctaveUp)
{
	for (int mode : { 0, 2 }) {
		effect_fixture fx(tsynth_pitch_shifter);
		fx.set(MODE, mode);
		fx.set(PITCH, 720);
		fx.play(sine440);
		std::vector<float> l, r;
		fx.render(44100 * 2, &l, &r);
		EXPECT_NEAR(crossing_freq(l, 22050, 88200, 44100), 880.0, 8.8) << "mode " << mode;
		EXPECT_NEAR(crossing_freq(r, 22050, 88200, 44100), 880.0, 8.8) << "mode " << mode;
		EXPECT_GT(rms(l, 22050, 88200), 0.2);
		EXPECT_TRUE(all_finite(l));
	}
}

TEST(PitchShifter, NotesSetPitch)
{
	effect_fixture fx(tsynth_pitch_shifter);
	const auto before = fx.net->mods[fx.mod].values_counter;
	struct row
	{
		uint32_t command;
		int note, scale, pitch;
	};
	const row rows[] = {
		{ TSYNTH_CMD_NOTE_ON, 72, 100, 720 },
		{ TSYNTH_CMD_SET_PITCH, 60, 100, 600 },
		{ TSYNTH_CMD_NOTE_ON, 48, 100, 480 },
		{ TSYNTH_CMD_NOTE_ON, 72, 200, 660 },
		{ TSYNTH_CMD_NOTE_ON, 72, 0, 1200 },   // scale 0 counts as 1; kept in range
		{ TSYNTH_CMD_NOTE_ON, 0, 50, 0 },
	};
	for (const row& r : rows) {
		fx.set(SCALE, r.scale);
		tsynth_event ev;
		memset(&ev, 0, sizeof(ev));
		ev.command = r.command;
		ev.pitch = (120 - r.note) * 256;
		ev.velocity = 256;
		tsynth_handle_event(fx.mod, &ev, fx.net);
		EXPECT_EQ(fx.data<pitch_shifter_head>()->ctls[PITCH], r.pitch) << r.note << " " << r.scale;
	}
	EXPECT_GT(fx.net->mods[fx.mod].values_counter, before);
	fx.set(SCALE, 100);
	tsynth_event ev;
	memset(&ev, 0, sizeof(ev));
	ev.command = TSYNTH_CMD_NOTE_ON;
	ev.pitch = (120 - 72) * 256;
	tsynth_handle_event(fx.mod, &ev, fx.net);
	EXPECT_EQ(ratio_step(fx), 32768);   // the next render plays an octave up
}

TEST(PitchShifter, BypassFadesToTheDryInput)
{
	for (int bypass : { 1, 2 }) {
		effect_fixture fx(tsynth_pitch_shifter);
		fx.set(BYPASS, bypass);
		fx.play(sine440);
		std::vector<float> l;
		fx.render(44100 + 441, &l);
		// 2^30 / 44100 a frame: one second (44102 frames), or a quarter of it.
		const long dry_from = bypass == 1 ? 44102 : 11026;
		for (long i = dry_from; i < (long)l.size(); i++) ASSERT_FLOAT_EQ(l[i], sine440(0, i)) << i;
		EXPECT_NE(l[dry_from / 2], sine440(0, dry_from / 2));   // still on the way
		// A shift brings the effect back in.
		fx.set(PITCH, 720);
		l.clear();
		fx.render(44100 + 441, &l);
		EXPECT_EQ(fx.data<pitch_shifter_head>()->level, 1 << 30);
	}
	// Bypass from setup: no shift and no feedback start dry at once.
	effect_fixture fx(tsynth_pitch_shifter);
	fx.set(BYPASS, 1);
	tsynth_do_command(fx.mod, TSYNTH_CMD_SETUP_FINISHED, fx.net);
	fx.play(sine440);
	std::vector<float> l;
	fx.render(441, &l);
	for (long i = 0; i < 441; i++) ASSERT_FLOAT_EQ(l[i], sine440(0, i)) << i;
}

TEST(PitchShifter, SilenceFeedbackAndVolume)
{
	// Without feedback: silent once the line holds only silence.
	effect_fixture fx(tsynth_pitch_shifter);
	std::vector<float> l;
	fx.render(441, &l);
	EXPECT_EQ(fx.answers.back(), TSYNTH_RENDER_NOTHING);
	fx.play(sine440);
	fx.render(4410, &l);
	EXPECT_EQ(fx.answers.back(), TSYNTH_RENDER_WRITTEN);
	fx.silence();
	fx.render(32768 + 2048, &l);
	EXPECT_EQ(fx.answers.front(), TSYNTH_RENDER_WRITTEN);
	EXPECT_EQ(fx.answers.back(), TSYNTH_RENDER_NOTHING);

	// With feedback it keeps rendering the repetitions.
	effect_fixture fb(tsynth_pitch_shifter);
	fb.set(FEEDBACK, 128);
	fb.play(sine440);
	fb.render(4410, &l);
	fb.silence();
	l.clear();
	fb.render(44100, &l);
	for (int64_t a : fb.answers) EXPECT_EQ(a, TSYNTH_RENDER_WRITTEN);
	EXPECT_GT(peak(l, 0, 2000), 0.05f);
	EXPECT_TRUE(all_finite(l));

	// Volume 0: silence written.
	fb.set(VOLUME, 0);
	fb.render(441, &l);
	EXPECT_EQ(fb.answers.back(), TSYNTH_RENDER_SILENCE);

	// A clean makes it idle at once.
	tsynth_do_command(fb.mod, TSYNTH_CMD_CLEAN, fb.net);
	fb.set(FEEDBACK, 0);
	fb.render(441, &l);
	EXPECT_EQ(fb.answers.back(), TSYNTH_RENDER_NOTHING);

	// Volume 512 doubles.
	effect_fixture loud(tsynth_pitch_shifter);
	loud.set(VOLUME, 512);
	loud.play([](int, long f) { return f == 0 ? 0.25f : 0.0f; });
	l.clear();
	loud.render(2000, &l);
	EXPECT_FLOAT_EQ(l[1378], 0.5f);
}
