/*
 * Checks the shared tables that tsynth_global_init prepares: seeded noise, the one-octave
 * frequency table and pitch conversion, sine tables cached by their arguments, the base wavetable,
 * and note-name parsing. A repeated request must return the same pointer. The sine cache refuses
 * and logs a seventeenth key, and threads racing on a first request must install only one copy.
 */
#include "synth/tables.h"
#include "base/ombrel.h"
#include "support/test_env.h"
#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {
// Constructed before SetUp, so the tables are built inside a started framework and dropped before
// it ends.
struct TablesTest : testing::Test
{
	framework_scope fw;
	void SetUp() override { ASSERT_EQ(tsynth_global_init(), 0); }
	void TearDown() override { tsynth_global_deinit(); }
};
}

TEST_F(TablesTest, NoiseTableFollowsTheSeededGenerator)
{
	const int8_t* n = tsynth_get_noise_table();
	ASSERT_NE(n, nullptr);
	const int first[8] = { -36, 4, 101, -86, 31, -83, 29, 90 };
	for (int i = 0; i < 8; i++) EXPECT_EQ(n[i], first[i]) << i;
	EXPECT_EQ(tsynth_get_noise_table(), n);
}

// Entry i is 535232 * 2^(-i/768), floored. Entry 384 is 535232 / 1.41421, about 378466.2, so it is
// stored as 378466; six sample rates follow the octave.
TEST_F(TablesTest, FrequencyTableIsOneOctaveIn768Steps)
{
	EXPECT_EQ(tsynth_freq_table[0], 535232u);
	EXPECT_EQ(tsynth_freq_table[384], 378466u);
	EXPECT_EQ(tsynth_freq_table[767], 267857u);
	for (int i = 0; i < TSYNTH_FREQ_STEPS; i++)
		ASSERT_EQ(tsynth_freq_table[i], (uint32_t)std::floor(535232.0L * std::exp2l(-(long double)i / 768))) << i;
	const uint32_t rates[6] = { 8000, 11025, 16000, 22050, 32000, 44100 };
	for (int i = 0; i < 6; i++) EXPECT_EQ(tsynth_freq_table[768 + i], rates[i]);
}

// Pitch counts 3072 per octave, 256 per semitone and 4 per table step, so -4 reaches table[767]
// one octave up, giving 267857 * 2.
TEST_F(TablesTest, PitchToFrequency)
{
	struct
	{
		int pitch;
		uint32_t freq;
	} cases[] = {
		{ 0, 535232 },                          // note 120
		{ 3072, 267616 },                       // one octave down
		{ (120 - 69) * 256, 28129 },            // note 69: about 439.5 Hz in 1/64 Hz
		{ 15360, 16726 },                       // note 60
		{ -4, 267857u * 2 },                    // the step above note 120
		{ -3072, 535232u * 2 },
		{ -3072 * 10, 535232u << 10 },
		{ -3072 * 20, 535232u << 10 },          // at most ten octaves up
		{ 3072 * 19, 535232u >> 19 },           // 1 Hz: the table's shift still fits
		{ 3072 * 32, 0 },                       // 32 octaves down and beyond: 0, no wide shift
		{ 3072 * 40 + 5, 0 },
		{ 0x7FFFFFFF, 0 },
	};
	for (auto& c : cases) EXPECT_EQ(tsynth_pitch_to_freq(c.pitch), c.freq) << c.pitch;
	EXPECT_NEAR(tsynth_pitch_to_freq(51 * 256) / 64.0, 439.5, 0.1);
}

TEST_F(TablesTest, SineTablesAreCachedByKey)
{
	// Quarter points at 1024, 2048 and 3072 show a 4096-entry period, and the same key returns the
	// cached pointer.
	const int16_t* s = (const int16_t*)tsynth_get_sine_table(2, 1, 12, 32767);
	ASSERT_NE(s, nullptr);
	EXPECT_EQ(tsynth_get_sine_table(2, 1, 12, 32767), s);
	EXPECT_EQ(s[0], 0);
	EXPECT_EQ(s[1024], 32767);
	EXPECT_LE(std::abs(s[2048]), 1);
	EXPECT_EQ(s[3072], -32767);

	// Unsigned, centred on 32767 and peaking at 128, so its period is 512 entries.
	const uint16_t* u = (const uint16_t*)tsynth_get_sine_table(2, 0, 9, 0xFFFF);
	ASSERT_NE(u, nullptr);
	EXPECT_NE((const void*)u, (const void*)s);
	EXPECT_EQ(u[0], 32767);
	EXPECT_EQ(u[128], 65535);
	EXPECT_LE(u[384], 1);

	const int8_t* b = (const int8_t*)tsynth_get_sine_table(1, 1, 8, 127);
	ASSERT_NE(b, nullptr);
	EXPECT_EQ(b[64], 127);
	EXPECT_EQ(b[192], -127);
}

TEST_F(TablesTest, SeventeenthSineTableIsRefusedAndLogged)
{
	std::vector<const void*> got;
	// Sixteen keys that differ only in the last argument fill the cache.
	for (int a = 1; a <= 16; a++)
	{
		got.push_back(tsynth_get_sine_table(1, 1, 4, a));
		ASSERT_NE(got.back(), nullptr) << a;
	}
	EXPECT_EQ(tsynth_get_sine_table(1, 1, 4, 17), nullptr);
	// Tables already in the cache are still handed out.
	EXPECT_EQ(tsynth_get_sine_table(1, 1, 4, 5), got[4]);
	// The log text comes back in a buffer this test frees with omem_free; a null result counts as
	// an empty log.
	char* latest = olog_get_latest(4096);
	std::string log = latest ? latest : "";
	omem_free(latest);
	EXPECT_NE(log.find("tsynth_get_sine_table() error: too many tables\n"), std::string::npos);
}

TEST_F(TablesTest, ConcurrentFirstRequestsShareOneTable)
{
	// Start from empty places so every thread races to install.
	tsynth_global_deinit();
	const int n = 8;
	std::vector<const void*> sine(n), noise(n), wave(n);
	std::vector<std::thread> th;
	for (int i = 0; i < n; i++)
		th.emplace_back([&, i] {
			sine[i] = tsynth_get_sine_table(2, 1, 12, 32767);
			noise[i] = tsynth_get_noise_table();
			wave[i] = tsynth_get_base_wavetable();
		});
	for (auto& t : th) t.join();
	// Every thread must get the same pointer. Together with the race's table, the later 15 keys
	// make 16, the cache's full count, so they fit only if no losing copy kept a place.
	for (int i = 1; i < n; i++)
	{
		EXPECT_EQ(sine[i], sine[0]);
		EXPECT_EQ(noise[i], noise[0]);
		EXPECT_EQ(wave[i], wave[0]);
	}
	// Only one copy of each survives: the other places are still free.
	for (int a = 1; a <= 15; a++) EXPECT_NE(tsynth_get_sine_table(1, 1, 4, a), nullptr) << a;
}

TEST_F(TablesTest, BaseWavetableShapes)
{
	const float* w = tsynth_get_base_wavetable();
	ASSERT_NE(w, nullptr);
	// Each wave takes 256 floats, one cycle, starting at wave * 256.
	auto at = [&](int wave, int i) { return w[wave * 256 + i]; };
	// Saw rises as 2i/256 to 254/256 at 127 and restarts at -1, so 255 gives (510 - 512)/256. The
	// 3 variants cube the base wave: sine at 32 gives 0.7071^3 = 0.35355.
	struct
	{
		int wave, i;
		float v;
	} cases[] = {
		{ TSYNTH_WAVE_TRIANGLE, 0, 0 }, { TSYNTH_WAVE_TRIANGLE, 64, 1 }, { TSYNTH_WAVE_TRIANGLE, 128, 0 },
		{ TSYNTH_WAVE_TRIANGLE, 192, -1 }, { TSYNTH_WAVE_TRIANGLE, 32, 0.5f },
		{ TSYNTH_WAVE_TRIANGLE3, 32, 0.125f }, { TSYNTH_WAVE_TRIANGLE3, 192, -1 },
		{ TSYNTH_WAVE_SAW, 0, 0 }, { TSYNTH_WAVE_SAW, 127, 254 / 256.0f }, { TSYNTH_WAVE_SAW, 128, -1 },
		{ TSYNTH_WAVE_SAW, 255, -2 / 256.0f }, { TSYNTH_WAVE_SAW3, 128, -1 }, { TSYNTH_WAVE_SAW3, 64, 0.125f },
		{ TSYNTH_WAVE_SQUARE, 0, 1 }, { TSYNTH_WAVE_SQUARE, 127, 1 }, { TSYNTH_WAVE_SQUARE, 128, -1 },
		{ TSYNTH_WAVE_SINE, 0, 0 }, { TSYNTH_WAVE_SINE, 64, 1 }, { TSYNTH_WAVE_SINE, 192, -1 },
		{ TSYNTH_WAVE_HALF_SINE, 64, 1 }, { TSYNTH_WAVE_HALF_SINE, 192, 0 },
		{ TSYNTH_WAVE_ABS_SINE, 192, 1 }, { TSYNTH_WAVE_SINE3, 192, -1 },
		{ TSYNTH_WAVE_SINE3, 32, 0.35355339f },
	};
	for (auto& c : cases) EXPECT_NEAR(at(c.wave, c.i), c.v, 1e-6f) << c.wave << " " << c.i;
	// The sine's second half mirrors the first exactly.
	for (int i = 1; i < 128; i++) ASSERT_EQ(at(TSYNTH_WAVE_SINE, i + 128), -at(TSYNTH_WAVE_SINE, i));
}

TEST_F(TablesTest, NoteNames)
{
	// Octave digits are read as hexadecimal, so A gives 10 and 3E8 gives 1000. The note is octave
	// * 12 + semitone, so E 3 is 40 and B-1 is -12 + 11 = -1. A lowercase letter is one semitone
	// up, so a4 is 48 + 9 + 1 = 58.
	struct
	{
		const char* text;
		int note;
	} cases[] = {
		{ "C5", 60 }, { "a4", 58 }, { "CA", 120 }, { "  G0", 7 }, { "B-1", -1 }, { "E 3", 40 },
		{ "x", TSYNTH_NOT_A_NOTE }, { "H3", TSYNTH_NOT_A_NOTE }, { "", TSYNTH_NOT_A_NOTE },
		{ "123", TSYNTH_NOT_A_NOTE }, { "C", TSYNTH_NOT_A_NOTE },
		{ "C3E8", 12 * 1000 },                              // at the octave limit
		{ "C3E9", TSYNTH_NOT_A_NOTE },                      // beyond it
		{ "CFFFFFFFFFFFFFFFFFFFF", TSYNTH_NOT_A_NOTE },     // no overflow
		{ "C00000000000000000005", 60 },                    // leading zeros are harmless
	};
	for (auto& c : cases) EXPECT_EQ(tsynth_parse_note_name(c.text), c.note) << c.text;
	EXPECT_EQ(tsynth_parse_note_name(nullptr), TSYNTH_NOT_A_NOTE);
}
