// The WaveShaper: the four curve readings on the identity and on drawn curves,
// mix and gains, the DC blocker, silence and the one-second tail, the curve
// chunk (made, grown), the float transfer of the curve, and the editor's
// operations: reset, smooth, drawing, curve files.
#include "synth/modules/modules.h"
#include "synth/waveshaper_curve.h"
#include "base/omem.h"
#include "effect_fixture.h"
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Controller indices of the WaveShaper; the module must have exactly these six, as the first test
// checks.
enum { C_INPUT, C_MIX, C_OUTPUT, C_SYMMETRIC, C_MODE, C_DC };
// Values of C_MODE in order.
enum { MODE_HQ, MODE_HQ_MONO, MODE_LQ, MODE_LQ_MONO };

// Input ramp from -1.5 to 1.5 over 3000 frames, the same on both channels.
float ramp(int, long i)
{
	// Steps 0.001 per frame from -1.5, so frame 1500 gives exactly 0.0f, which the tests at zero
	// rely on, and the ends lie beyond ±1.
	return (float)(i % 3000) / 1000.0f - 1.5f;
}

uint16_t* curve_of(effect_fixture& fx)
{
	// The module's live 256-entry curve; writing through it changes the shaping at once, with no
	// setup.
	return waveshaper_curve_of(fx.mod, fx.net);
}

// Shapes the ramp with DC blocker off and returns (input, output) pairs.
std::vector<std::pair<float, float>> shape_ramp(effect_fixture& fx)
{
	// The DC blocker is off because it would pull a held output toward zero, as the DC test shows.
	fx.set(C_DC, 0);
	fx.play(ramp);
	std::vector<float> l;
	// Rendered in 500-frame blocks; output frame i is paired with input frame i, so no delay is
	// allowed for.
	fx.render(3000, &l, nullptr, 500);
	std::vector<std::pair<float, float>> r;
	for (long i = 0; i < 3000; i++) r.push_back({ ramp(0, i), l[i] });
	return r;
}

std::string curve_path(const char* name)
{
	// The "1:/" prefix resolves to the test's work directory, where the saved files are read back.
	return std::string("1:/") + name;
}

}  // namespace

TEST(WaveShaper, IdentityCurveMadeAtSetup)
{
	effect_fixture fx(tsynth_waveshaper);
	ASSERT_NE(fx.net, nullptr);
	size_t size = 0;
	// flags and freq start nonzero so that the checks prove the call writes 0 into them.
	uint32_t flags = 1;
	int freq = 1;
	ASSERT_EQ(tsynth_get_chunk_info(fx.mod, 0, fx.net, &size, &flags, &freq), 0);
	// 512 bytes hold the 256 uint16 entries.
	EXPECT_EQ(size, 512u);
	EXPECT_EQ(flags, 0u);
	EXPECT_EQ(freq, 0);
	const uint16_t* c = curve_of(fx);
	// The identity is i × 256, so entry 255 is 65280, not 65535.
	for (int i = 0; i < 256; i++) ASSERT_EQ(c[i], i * 256) << i;
	EXPECT_EQ(fx.net->mods[fx.mod].ctls_num, 6u);
}

TEST(WaveShaper, ShortStoredCurveIsGrownWithIdentityEntries)
{
	// had is in bytes: 0 (a 1-byte chunk, nothing kept), 101 (odd, 50 whole entries kept) and 300
	// (150 kept); entries below had / 2 keep 0x1111 and the rest must become identity.
	for (size_t had : { (size_t)0, (size_t)101, (size_t)300 }) {
		effect_fixture fx(tsynth_waveshaper);
		ASSERT_NE(fx.net, nullptr);
		// As a loader would leave it: a short chunk 0, then setup again.
		tsynth_remove_chunk(fx.mod, 0, fx.net);
		uint16_t* raw = (uint16_t*)tsynth_new_chunk(fx.mod, 0, had ? had : 1, 0, 0, fx.net);
		ASSERT_NE(raw, nullptr);
		if (had) memset(raw, 0x11, had);
		// Running setup again is what grows the short chunk.
		tsynth_do_command(fx.mod, TSYNTH_CMD_SETUP_FINISHED, fx.net);
		const uint16_t* c = curve_of(fx);
		ASSERT_NE(c, nullptr) << had;
		for (int i = 0; i < 256; i++)
			ASSERT_EQ(c[i], (size_t)i < had / 2 ? 0x1111 : i * 256) << had << " " << i;
		fx.play(ramp);
		std::vector<float> l;
		fx.render(3000, &l);
		EXPECT_TRUE(all_finite(l));
	}
}

TEST(WaveShaper, HqSymmetricIdentityPassesThenHolds)
{
	effect_fixture fx(tsynth_waveshaper);
	ASSERT_NE(fx.net, nullptr);
	for (auto [x, y] : shape_ramp(fx)) {
		// Symmetric identity passes the input up to a magnitude of about 0.996 and holds near the
		// top entry beyond, with the sign of the input.
		if (std::fabs(x) <= 0.996f)
			ASSERT_NEAR(y, x, 1e-6) << x;
		else
			ASSERT_NEAR(y, std::copysign(0.99606f, x), 1e-4) << x;
	}
}

TEST(WaveShaper, HqBipolarIdentityMapsMinusOneAndZero)
{
	effect_fixture fx(tsynth_waveshaper);
	ASSERT_NE(fx.net, nullptr);
	fx.set(C_SYMMETRIC, 0);
	for (auto [x, y] : shape_ramp(fx)) {
		// Bipolar reads around the centre entry 128, which is 32768, so input 0 at frame 1500
		// gives exactly 0 and -1 or below gives exactly -1.
		if (x <= -1.0f)
			ASSERT_EQ(y, -1.0f) << x;
		else
			ASSERT_NEAR(y, std::min(x, 0.992156982f), 1e-5) << x;   // the top holds curve position 254.996
		if (x == 0.0f) {
			ASSERT_EQ(y, 0.0f);
		}
	}
}

TEST(WaveShaper, LqReadsStepsAndZeroReadsMinusFirstEntry)
{
	effect_fixture fx(tsynth_waveshaper);
	ASSERT_NE(fx.net, nullptr);
	fx.set(C_MODE, MODE_LQ);
	uint16_t* c = curve_of(fx);
	// A nonzero first entry shows which sign each mode gives at exactly zero.
	c[0] = 1000;
	for (auto [x, y] : shape_ramp(fx)) {
		// LQ trace: k = x × 32768; positive k reads entry k >> 7 halved over 32768, so x = 0.5
		// gives k 16384, entry 128, 32768 >> 1 = 16384, output 0.5; zero and below read the
		// mirrored entry negated, so x = 0 gives -1000 / 65536.
		const int k = (int)(x * 32768);
		float want;
		if (k > 32767 || k <= -32768)
			want = std::copysign((float)(65280 >> 1) / 32768, x);
		else if (k >= 1)
			want = (float)(c[k >> 7] >> 1) / 32768;
		else
			want = -(float)(c[(-k) >> 7] >> 1) / 32768;
		ASSERT_EQ(y, want) << x;
		if (x == 0.0f) {
			ASSERT_NEAR(y, -1000.0 / 65536, 1e-4);
		}
	}
	// HQ reads +C[0] at zero.
	fx.set(C_MODE, MODE_HQ);
	// HQ gives +1000 / 65536 at zero where LQ gave the negative.
	for (auto [x, y] : shape_ramp(fx))
		if (x == 0.0f) {
			ASSERT_NEAR(y, 1000.0 / 65536, 1e-7);
		}
	// LQ bipolar on the identity: a staircase through 0.
	fx.set(C_MODE, MODE_LQ);
	fx.set(C_SYMMETRIC, 0);
	c[0] = 0;
	for (auto [x, y] : shape_ramp(fx)) {
		// Bipolar LQ uses entry (k + 32768) >> 8 minus 32768 over 32768; each entry covers 256
		// values of k, 1/128 of the input, hence the 1/128 bound.
		int k = std::clamp((int)(x * 32768), -32768, 32767);
		ASSERT_EQ(y, (float)(c[(k + 32768) >> 8] - 32768) / 32768) << x;
		ASSERT_LE(std::fabs(y - std::clamp(x, -1.0f, 1.0f)), 1.0f / 128 + 1e-6) << x;
	}
}

TEST(WaveShaper, ClipCurveClips)
{
	for (int sym : { 1, 0 }) {
		effect_fixture fx(tsynth_waveshaper);
		ASSERT_NE(fx.net, nullptr);
		fx.set(C_SYMMETRIC, sym);
		// Edited through the live pointer, so the same fixture shapes with the new curve.
		uint16_t* c = curve_of(fx);
		// Symmetric: magnitude up to 0.5; bipolar: -0.5..0.5.
		for (int i = 0; i < 256; i++)
			c[i] = sym ? (uint16_t)std::min(i * 256, 32768) : (uint16_t)std::clamp(i * 256, 16384, 49152);
		for (auto [x, y] : shape_ramp(fx)) {
			ASSERT_LE(std::fabs(y), 0.5f + 1e-6) << sym << " " << x;
			// Below 0.45 the identity must pass; between 0.45 and 0.55 nothing is checked, and
			// from 0.99 on the top hold applies.
			if (std::fabs(x) < 0.45f) {
				ASSERT_NEAR(y, x, 1e-5) << sym << " " << x;
			}
			if (std::fabs(x) > 0.55f && std::fabs(x) < 0.99f) {
				ASSERT_NEAR(std::fabs(y), 0.5f, 1e-6) << sym << " " << x;
			}
		}
	}
}

TEST(WaveShaper, MixAndVolumes)
{
	struct mix_case
	{
		int input, mix, output;
		// Expected output as a function of the ramp input.
		float (*want)(float x);
	} cases[] = {
		// Mix 0: the raw input (before Input volume) times Output volume / 256.
		{ 512, 0, 128, [](float x) { return x * 0.5f; } },
		{ 256, 0, 512, [](float x) { return x * 2.0f; } },
		// Half and half of the identity-shaped and the raw input.
		{ 128, 128, 256, [](float x) { return 0.5f * (x * 0.5f) + 0.5f * x; } },
	};
	for (const mix_case& c : cases) {
		effect_fixture fx(tsynth_waveshaper);
		ASSERT_NE(fx.net, nullptr);
		fx.set(C_INPUT, c.input);
		fx.set(C_MIX, c.mix);
		fx.set(C_OUTPUT, c.output);
		for (auto [x, y] : shape_ramp(fx)) ASSERT_NEAR(y, c.want(x), 1e-5) << c.input << "/" << c.mix << " " << x;
	}
}

TEST(WaveShaper, DcBlockerIsOnByDefault)
{
	effect_fixture fx(tsynth_waveshaper);
	ASSERT_NE(fx.net, nullptr);
	fx.play([](int, long) { return 0.5f; });
	std::vector<float> l;
	fx.render(44100, &l);
	// The first frame passes 0.5 unchanged; one second later the constant is below 0.01.
	EXPECT_NEAR(l[0], 0.5f, 1e-5);
	EXPECT_LT(std::fabs(l[44099]), 0.01f);
}

TEST(WaveShaper, SilentUntilInputAndOneSecondAfterIt)
{
	effect_fixture fx(tsynth_waveshaper);
	ASSERT_NE(fx.net, nullptr);
	std::vector<float> l;
	fx.render(4410, &l);
	// With no input every block reports nothing rendered.
	for (int64_t a : fx.answers) EXPECT_EQ(a, TSYNTH_RENDER_NOTHING);
	fx.play([](int, long i) { return 0.3f * (float)std::sin(0.05 * (double)i); });
	fx.render(4410, &l);
	for (int64_t a : fx.answers) EXPECT_EQ(a, TSYNTH_RENDER_WRITTEN);
	fx.silence();
	// In 441-frame blocks, exactly 100 written blocks, 44100 frames, form the one-second tail
	// before nothing is reported.
	fx.render(44100 + 882, &l, nullptr, 441);
	int written = 0;
	for (int64_t a : fx.answers) written += a == TSYNTH_RENDER_WRITTEN;
	EXPECT_EQ(written, 100);
	EXPECT_EQ(fx.answers.back(), TSYNTH_RENDER_NOTHING);
	// After a clean it waits for input again.
	fx.play(ramp);
	fx.render(441, &l);
	// A clean drops the pending tail, so silence right after gives nothing at once.
	tsynth_do_command(fx.mod, TSYNTH_CMD_CLEAN, fx.net);
	fx.silence();
	fx.render(441, &l);
	EXPECT_EQ(fx.answers.back(), TSYNTH_RENDER_NOTHING);
}

TEST(WaveShaper, MonoModesUseOneChannel)
{
	effect_fixture fx(tsynth_waveshaper);
	ASSERT_NE(fx.net, nullptr);
	// MODE_HQ last shows that inputs and outputs go back to two.
	for (int mode : { MODE_HQ_MONO, MODE_LQ_MONO, MODE_HQ }) {
		fx.set(C_MODE, mode);
		fx.play(ramp);
		std::vector<float> l;
		fx.render(441, &l);
		const int want = mode == MODE_HQ ? 2 : 1;
		EXPECT_EQ(fx.net->mods[fx.mod].output_num, want) << mode;
		EXPECT_EQ(fx.net->mods[fx.mod].input_num, want) << mode;
	}
}

TEST(WaveShaper, CurveTransferAsFloats)
{
	effect_fixture fx(tsynth_waveshaper);
	ASSERT_NE(fx.net, nullptr);
	std::vector<float> a(300);
	for (int i = 0; i < 300; i++) a[i] = (float)i / 255.0f - 0.1f;   // below 0 and above 1 at the ends
	// 300 values are sent but only 256 entries exist, so 256 are taken; the ends below 0 and above
	// 1 test the limits.
	EXPECT_EQ(send_data(fx.net, fx.mod, TSYNTH_CMD_WRITE_DATA, 0, 300, a.data()), 256);
	const uint16_t* c = curve_of(fx);
	for (int i = 0; i < 256; i++) {
		const float v = a[i] * 65535.0f;
		// Conversion: times 65535, limited to 0..65535, then truncated.
		ASSERT_EQ(c[i], v <= 0 ? 0 : v >= 65535 ? 65535 : (uint16_t)v) << i;
	}
	std::vector<float> b(256, -1.0f);
	// A count of 0 still reads the whole curve and answers 256.
	EXPECT_EQ(send_data(fx.net, fx.mod, TSYNTH_CMD_READ_DATA, 0, 0, b.data()), 256);
	for (int i = 0; i < 256; i++) ASSERT_FLOAT_EQ(b[i], (float)c[i] / 65535.0f) << i;

	// A partial count, a negative count, another block, no array.
	std::vector<float> few(3, 1.0f);
	// Only entries 0..2 change.
	EXPECT_EQ(send_data(fx.net, fx.mod, TSYNTH_CMD_WRITE_DATA, 0, 3, few.data()), 3);
	EXPECT_EQ(c[2], 65535);
	EXPECT_NE(c[3], 65535);
	const uint16_t before = c[0];
	// A negative count is answered as given and writes nothing; block 1 and a null array give 0
	// and change nothing.
	EXPECT_EQ(send_data(fx.net, fx.mod, TSYNTH_CMD_WRITE_DATA, 0, -5, b.data()), -5);
	EXPECT_EQ(send_data(fx.net, fx.mod, TSYNTH_CMD_WRITE_DATA, 1, 256, b.data()), 0);
	EXPECT_EQ(send_data(fx.net, fx.mod, TSYNTH_CMD_READ_DATA, 0, 256, nullptr), 0);
	EXPECT_EQ(c[0], before);
	std::vector<float> nan(1, NAN);
	// A NaN value stores 0.
	EXPECT_EQ(send_data(fx.net, fx.mod, TSYNTH_CMD_WRITE_DATA, 0, 1, nan.data()), 1);
	EXPECT_EQ(c[0], 0);
}

TEST(WaveShaperCurve, ResetAndSmooth)
{
	uint16_t c[256];
	waveshaper_curve_reset(c);
	for (int i = 0; i < 256; i++) ASSERT_EQ(c[i], i * 256);
	// A spike spreads; the reference is the four in-place passes.
	uint16_t want[256];
	// Spikes every 16 entries; the reference averages in place left to right, so want[i - 1] is
	// already updated, and entries 0 and 255 are never touched.
	for (int i = 0; i < 256; i++) want[i] = c[i] = i % 16 == 0 ? 65535 : 0;
	for (int pass = 0; pass < 4; pass++)
		for (int i = 1; i <= 254; i++) want[i] = (uint16_t)((want[i - 1] + want[i + 1]) >> 1);
	waveshaper_curve_smooth(c);
	EXPECT_EQ(memcmp(c, want, sizeof(c)), 0);
	EXPECT_EQ(c[0], 65535);
	EXPECT_EQ(c[255], 0);
	// The identity is a fixed point except at the top end.
	waveshaper_curve_reset(c);
	waveshaper_curve_smooth(c);
	// Only the first 250 entries are held to within 1.
	for (int i = 0; i < 250; i++) ASSERT_NEAR(c[i], i * 256, 1) << i;
}

TEST(WaveShaperCurve, DrawingInterpolatesBetweenPoints)
{
	uint16_t c[256];
	memset(c, 0, sizeof(c));
	// The first draw, with true, starts a stroke and writes only index 10.
	waveshaper_pen pen = { 0, 0 };
	waveshaper_curve_draw(c, &pen, 10, 1000, true);
	EXPECT_EQ(c[10], 1000);
	EXPECT_EQ(c[11], 0);
	// Moving right fills 10..19 from the last point, 20 itself is not written.
	waveshaper_curve_draw(c, &pen, 20, 11000, false);
	for (int i = 10; i < 20; i++) EXPECT_EQ(c[i], 1000 + (i - 10) * 1000) << i;
	EXPECT_EQ(c[20], 0);
	// Moving left fills 5..19 from the new point toward the last one.
	waveshaper_curve_draw(c, &pen, 5, 500, false);
	for (int i = 5; i < 20; i++) EXPECT_NEAR(c[i], 500 + (i - 5) * (10500.0 / 15), 1) << i;
	EXPECT_EQ(c[20], 0);
	// The same index again sets only that entry.
	waveshaper_curve_draw(c, &pen, 5, 65535, false);
	EXPECT_EQ(c[5], 65535);
	EXPECT_NEAR(c[6], 500 + 700, 1);

	int i = -1, v = -1;
	// From these cases, x 8..520 spans indices 0..255 and y 110..10 spans 0..65535: x 264 gives
	// (256 / 512) × 255 = 127.5, rounded to 128; points outside are limited, and a width of 16 or
	// a height of 0 gives false.
	ASSERT_TRUE(waveshaper_curve_point_at(8, 110, 528, 16, 10, 100, &i, &v));
	EXPECT_EQ(i, 0);
	EXPECT_EQ(v, 0);
	ASSERT_TRUE(waveshaper_curve_point_at(520, 10, 528, 16, 10, 100, &i, &v));
	EXPECT_EQ(i, 255);
	EXPECT_EQ(v, 65535);
	ASSERT_TRUE(waveshaper_curve_point_at(264, 60, 528, 16, 10, 100, &i, &v));
	EXPECT_EQ(i, 128);
	EXPECT_EQ(v, 32768);
	ASSERT_TRUE(waveshaper_curve_point_at(-500, 9000, 528, 16, 10, 100, &i, &v));
	EXPECT_EQ(i, 0);
	EXPECT_EQ(v, 0);
	EXPECT_FALSE(waveshaper_curve_point_at(5, 5, 16, 16, 10, 100, &i, &v));
	EXPECT_FALSE(waveshaper_curve_point_at(5, 5, 100, 16, 10, 0, &i, &v));
}

TEST(WaveShaperCurve, FilesRoundTripAndShortFilesChangeOnlyTheirEntries)
{
	framework_scope fw;
	uint16_t c[256], d[256];
	// A pattern unlike the identity, so a load that did nothing would fail the compare.
	for (int i = 0; i < 256; i++) c[i] = (uint16_t)(i * 257 ^ 0x5A5A);
	ASSERT_EQ(waveshaper_curve_save(curve_path("a.raw").c_str(), c), 0);
	EXPECT_EQ(read_file(test_dir() + "/work/a.raw").size(), 512u);
	waveshaper_curve_reset(d);
	EXPECT_EQ(waveshaper_curve_load(curve_path("a.raw").c_str(), d), 256);
	EXPECT_EQ(memcmp(c, d, sizeof(c)), 0);

	struct file_case
	{
		size_t bytes;
		int entries;
	} cases[] = { { 100, 50 }, { 0, 0 }, { 101, 50 }, { 513, 256 }, { 4096, 256 } };
	for (const file_case& fc : cases) {
		std::string data(fc.bytes, '\0');
		for (size_t k = 0; k < fc.bytes; k++) data[k] = (char)(0xF0 + k % 7);
		ASSERT_TRUE(write_file(test_dir() + "/work/b.raw", data));
		waveshaper_curve_reset(d);
		EXPECT_EQ(waveshaper_curve_load(curve_path("b.raw").c_str(), d), fc.entries) << fc.bytes;
		for (int i = 0; i < 256; i++) {
			uint16_t want = (uint16_t)(i * 256);
			// Entries are taken from the raw bytes in the host's byte order.
			if (i < fc.entries) memcpy(&want, data.data() + 2 * i, 2);
			ASSERT_EQ(d[i], want) << fc.bytes << " " << i;
		}
	}
	// A missing file and a save into a missing directory both answer -1.
	EXPECT_EQ(waveshaper_curve_load(curve_path("missing.raw").c_str(), d), -1);
	EXPECT_EQ(waveshaper_curve_save("1:/no/such/dir/c.raw", c), -1);
}

TEST(WaveShaperCurve, LoadedCurveShapesTheModule)
{
	effect_fixture fx(tsynth_waveshaper);
	ASSERT_NE(fx.net, nullptr);
	// 50 zero entries make a 100-byte file that replaces only entries 0..49.
	uint16_t half[50];
	for (int i = 0; i < 50; i++) half[i] = 0;
	ASSERT_TRUE(write_file(test_dir() + "/work/zero.raw", std::string((const char*)half, sizeof(half))));
	uint16_t* c = curve_of(fx);
	ASSERT_EQ(waveshaper_curve_load(curve_path("zero.raw").c_str(), c), 50);
	for (auto [x, y] : shape_ramp(fx)) {
		// Inputs below 48 / 256 read only zero entries; above 60 / 256 only identity entries, with
		// the span between left unchecked where the two meet.
		if (std::fabs(x) < 48.0f / 256) {
			ASSERT_EQ(y, 0.0f) << x;
		}
		if (std::fabs(x) > 60.0f / 256 && std::fabs(x) < 0.99f) {
			ASSERT_NEAR(y, x, 1e-6) << x;
		}
	}
}
