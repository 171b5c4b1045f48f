// DrumSynth in an offline network: which note plays which drum, the
// repeatable and the running noise, the envelope lengths and semitone delays,
// velocity and local panning, and the resampled output at 48000 Hz.
#include "synth/modules/modules.h"
#include "support/test_env.h"
#include "generator_fixture.h"
#include "module_helpers.h"
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

enum {
	C_VOLUME, C_PANNING, C_POLYPHONY, C_BASS_VOLUME, C_BASS_POWER, C_BASS_TONE, C_BASS_LENGTH, C_HIHAT_VOLUME,
	C_HIHAT_LENGTH, C_SNARE_VOLUME, C_SNARE_TONE, C_SNARE_LENGTH, C_BASS_PANNING, C_HIHAT_PANNING, C_SNARE_PANNING
};
#define NEW_VERSION 0x02000005
#define OLD_NOTES 0x01070000

int pitch_of(int note)
{
	return (120 - note) * 256;
}

struct DrumSynthTest : generator_fixture<tsynth_drumsynth>
{
	// One hit of `note` in a fresh module.
	std::vector<float> hit(int note, long frames, int rate = 44100)
	{
		open(rate);
		return render(frames, { note_on_at(0, mod, 1, pitch_of(note)) });
	}
};

std::vector<float> slice(const std::vector<float>& x, size_t from, size_t len)
{
	return std::vector<float>(x.begin() + (long)from, x.begin() + (long)(from + len));
}

}  // namespace

TEST_F(DrumSynthTest, TypeAnswersAndControllerOrder)
{
	tsynth_event ev = {};
	ev.command = TSYNTH_CMD_GET_FLAGS;
	EXPECT_EQ(tsynth_drumsynth(-1, &ev, nullptr), TSYNTH_FLAG_GENERATOR);
	ev.command = TSYNTH_CMD_GET_NAME;
	EXPECT_STREQ((const char*)(intptr_t)tsynth_drumsynth(-1, &ev, nullptr), "DrumSynth");
	open();
	tsynth_module* m = &net->mods[mod];
	ASSERT_EQ(m->ctls_num, 15u);
	EXPECT_STREQ(m->ctls[C_BASS_PANNING].name, "Bass panning");
	EXPECT_STREQ(m->ctls[C_SNARE_LENGTH].name, "Snare length");
	// The kinds' pannings are registered last but stored between the kinds' values.
	const int32_t* words = (const int32_t*)m->data;
	EXPECT_EQ(m->ctls[C_BASS_PANNING].val, words + 7);
	EXPECT_EQ(m->ctls[C_HIHAT_PANNING].val, words + 10);
	EXPECT_EQ(m->ctls[C_SNARE_PANNING].val, words + 14);
	EXPECT_EQ(m->ctls[C_SNARE_VOLUME].val, words + 11);
	EXPECT_EQ(*m->ctls[C_POLYPHONY].val, 4);
	EXPECT_EQ(*m->ctls[C_BASS_VOLUME].val, 200);
	EXPECT_EQ(m->ctls[C_SNARE_PANNING].show_offset, -128);
}

TEST_F(DrumSynthTest, RepeatableAndRunningNoise)
{
	struct noise_case
	{
		int note;
		bool same;
	};
	const noise_case cases[] = { { 58, true }, { 59, true }, { 55, false }, { 56, false } };
	for (const auto& c : cases) {
		open();
		// Octave 4 snares last 17503 frames at the default length.
		auto l = render(40000, { note_on_at(0, mod, 1, pitch_of(c.note)), note_on_at(20000, mod, 2, pitch_of(c.note)) });
		auto a = slice(l, 0, 17600), b = slice(l, 20000, 17600);
		EXPECT_GT(peak(a, 0, a.size()), 0.01f) << c.note;
		EXPECT_EQ(a == b, c.same) << c.note;
		EXPECT_EQ(peak(l, 17600, 20000), 0.0f) << c.note;
	}
}

TEST_F(DrumSynthTest, BassLengthZeroAndTheSemitoneDelays)
{
	// Length 0: the octave-0 bass drum has its points at 0, 8, 9 and 10 frames;
	// semitones 1..3 move the later points by 50, 200 and 400 frames. The level
	// reaches 0 at point 2, so the last audible frame is point 2 - 1.
	const long last[4] = { 8, 58, 208, 408 };
	for (int s = 0; s < 4; s++) {
		open();
		set_real(net, mod, C_BASS_LENGTH, 0);
		auto l = render(2000, { note_on_at(0, mod, 1, pitch_of(s)) });
		if (s == 0) {
			EXPECT_NE(l[0], 0.0f);
		}
		EXPECT_EQ(last_nonzero(l), last[s]) << s;
		EXPECT_TRUE(all_finite(l));
	}
}

TEST_F(DrumSynthTest, TenOctavesOfBassDrumsDiffer)
{
	std::vector<std::vector<float>> drums;
	for (int o = 0; o < 10; o++) {
		auto l = hit(o * 12, 30000);
		EXPECT_GT(peak(l, 0, l.size()), 0.001f) << o;
		EXPECT_TRUE(all_finite(l)) << o;
		for (const auto& other : drums) EXPECT_NE(l, other) << o;
		drums.push_back(l);
	}
}

TEST_F(DrumSynthTest, HighNotesAndTheOldNoteField)
{
	auto b9 = hit(119, 8000);
	EXPECT_GT(peak(b9, 0, b9.size()), 0.01f);
	EXPECT_EQ(hit(125, 8000), b9);   // notes from 120 up: the octave-9 B snare

	// With the old project version the note field decides, whatever the pitch.
	open(44100, OLD_NOTES);
	timed_event e = note_on_at(0, mod, 1, pitch_of(0));
	e.ev.note = 119;
	EXPECT_EQ(render(8000, { e }), b9);
	open(44100, OLD_NOTES);
	e.ev.note = 130;
	auto silent = render(8000, { e });
	EXPECT_EQ(peak(silent, 0, silent.size()), 0.0f);
}

TEST_F(DrumSynthTest, HihatSharpIsAQuarterAsLong)
{
	long e = last_nonzero(hit(52, 30000)), fs = last_nonzero(hit(54, 30000));
	// The level's last steps round to 0 a few frames before the end.
	EXPECT_NEAR(e, 17502, 5);
	EXPECT_NEAR(fs, 4382, 5);
}

TEST_F(DrumSynthTest, VelocityPanningAndNoteOff)
{
	// Set velocity takes the value without the kind's volume: velocity 200 set
	// on a bass drum sounds like a note of velocity 256 at Bass volume 200.
	auto plain = hit(24, 4000);
	open();
	timed_event vel = command_at(0, mod, TSYNTH_CMD_SET_VELOCITY, 1);
	vel.ev.velocity = 200;
	set_real(net, mod, C_BASS_VOLUME, 512);
	EXPECT_EQ(render(4000, { note_on_at(0, mod, 1, pitch_of(24)), vel }), plain);

	// Local panning 0 (value >> 7): left only.
	open();
	timed_event pan = command_at(0, mod, TSYNTH_CMD_SET_LOCAL_CTL, 1);
	pan.ev.ctl_num = 1;
	pan.ev.ctl_val = 0;
	std::vector<float> r;
	auto l = render(4000, { note_on_at(0, mod, 1, pitch_of(24)), pan }, &r);
	EXPECT_GT(peak(l, 0, l.size()), 0.01f);
	EXPECT_EQ(peak(r, 0, r.size()), 0.0f);

	// Note-off and all-notes-off are not handled: the drum plays to its end.
	open();
	EXPECT_EQ(render(4000, { note_on_at(0, mod, 1, pitch_of(24)), note_off_at(100, mod, 1),
		command_at(200, mod, TSYNTH_CMD_ALL_NOTES_OFF) }), plain);
}

TEST_F(DrumSynthTest, PolyphonyOneRestartsTheVoice)
{
	open();
	set_real(net, mod, C_POLYPHONY, 1);
	auto l = render(30000, { note_on_at(0, mod, 1, pitch_of(52)), note_on_at(1000, mod, 2, pitch_of(24)) });
	// The long hi-hat is cut: only the short bass drum sounds at the end.
	auto bass = hit(24, 30000);
	EXPECT_EQ(last_nonzero(l), last_nonzero(bass) + 1000);
}

TEST_F(DrumSynthTest, ResampledAt48000)
{
	long at44 = last_nonzero(hit(52, 30000));
	auto l = hit(52, 30000, 48000);
	EXPECT_TRUE(all_finite(l));
	EXPECT_NEAR((double)last_nonzero(l), at44 * 48000.0 / 44100, 30);
	EXPECT_GT(peak(l, 0, 2000), 0.01f);
}
