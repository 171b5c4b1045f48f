// The Generator module in an offline network: pitch of its waveforms at two
// rates, the linear envelope and its version rule, panning, noise channels,
// the staircase saw, frequency modulation by the input, and the drawn
// waveform's data block and chunk.
#include "synth/modules/modules.h"
#include "synth/tables.h"
#include "base/ombrel.h"
#include "support/test_env.h"
#include "generator_fixture.h"
#include "module_helpers.h"
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

enum { C_VOLUME, C_WAVEFORM, C_PANNING, C_ATTACK, C_RELEASE, C_POLYPHONY, C_MODE, C_SUSTAIN, C_FM, C_DUTY };
enum { W_TRIANGLE, W_SAW, W_SQUARE, W_NOISE, W_DRAWN, W_SIN, W_HSIN, W_ASIN, W_PSIN };
#define NOTE_60 15360
#define NEW_VERSION 0x02000005   // a project version without the old rounding and double gain

// Constant stereo source: 0.5 on both channels (a steady modulator).
int64_t dc_source(int mod_num, tsynth_event* ev, tsynth_net* net)
{
	switch (ev->command) {
	case TSYNTH_CMD_GET_OUTPUTS: return 2;
	case TSYNTH_CMD_GET_FLAGS: return TSYNTH_FLAG_GENERATOR;
	case TSYNTH_CMD_RENDER: {
		tsynth_module* m = &net->mods[mod_num];
		for (int ch = 0; ch < 2; ch++)
			for (int i = 0; i < m->frames; i++) m->channels_out[ch][m->offset + i] = 0.5f;
		return TSYNTH_RENDER_WRITTEN;
	}
	default: return 0;
	}
}

struct GeneratorTest : generator_fixture<tsynth_generator>
{
	void open(int rate = 44100, int version = NEW_VERSION)
	{
		generator_fixture::open(rate, version);
		if (HasFatalFailure()) return;
		tsynth_do_command(mod, TSYNTH_CMD_SETUP_FINISHED, net);
		set_real(net, mod, C_VOLUME, 256);
	}
};

// Step at the network rate with the two low bits cleared.
double expected_freq(int rate, int shift)
{
	uint64_t step = ((uint64_t)tsynth_freq_table[0] >> 5) * 65536 / (uint64_t)rate & ~(uint64_t)3;
	return (double)step * rate / (double)(1u << (31 - shift));
}

}  // namespace

TEST_F(GeneratorTest, TypeAnswers)
{
	tsynth_event ev = {};
	ev.command = TSYNTH_CMD_GET_FLAGS;
	EXPECT_EQ(tsynth_generator(-1, &ev, nullptr), TSYNTH_FLAG_GENERATOR | TSYNTH_FLAG_EFFECT);
	ev.command = TSYNTH_CMD_GET_INPUTS;
	EXPECT_EQ(tsynth_generator(-1, &ev, nullptr), 1);
	ev.command = TSYNTH_CMD_GET_DATA_SIZE;
	EXPECT_EQ(tsynth_generator(-1, &ev, nullptr), 704);
	open();
	ASSERT_EQ(net->mods[mod].ctls_num, 10u);
	EXPECT_EQ(net->mods[mod].ctls[C_DUTY].normal_value, 511);
	EXPECT_EQ(*net->mods[mod].ctls[C_POLYPHONY].val, 8);
	EXPECT_EQ(*net->mods[mod].ctls[C_MODE].val, 1);
}

TEST_F(GeneratorTest, PitchOfTheWaveforms)
{
	struct wave_case
	{
		int wf, shift;
	};
	const wave_case cases[] = { { W_TRIANGLE, 11 }, { W_SAW, 11 }, { W_SQUARE, 10 }, { W_DRAWN, 8 }, { W_SIN, 10 },
		{ W_HSIN, 10 }, { W_ASIN, 11 }, { W_PSIN, 11 } };
	for (int rate : { 44100, 48000 }) {
		for (const auto& c : cases) {
			open(rate);
			set_real(net, mod, C_WAVEFORM, c.wf);
			float wave[32];
			for (int i = 0; i < 32; i++) wave[i] = i < 16 ? 0.5f : -0.5f;
			send_data(net, mod, TSYNTH_CMD_WRITE_DATA, 0, 32, wave);
			// The drawn waveform's period is 2^23: render longer for enough cycles.
			long frames = c.wf == W_DRAWN ? rate * 2 : rate / 2;
			auto l = render(frames, { note_on_at(0, mod, 1, NOTE_60) });
			std::vector<float> x = l;
			if (c.wf == W_HSIN || c.wf == W_ASIN || c.wf == W_PSIN)
				for (float& s : x) s -= 0.1f;   // one-sided shapes: cross just above 0
			double want = expected_freq(rate, c.shift);
			EXPECT_NEAR(crossing_freq(x, 100, x.size(), rate), want, want * 0.002) << "waveform " << c.wf << " at " << rate;
		}
	}
}

TEST_F(GeneratorTest, ZeroTimesEndNotesAtOnceOrOnNoteOff)
{
	// Sustain off, no envelope: silent, gone at the first render.
	open();
	set_real(net, mod, C_WAVEFORM, W_SQUARE);
	set_real(net, mod, C_SUSTAIN, 0);
	auto l = render(2000, { note_on_at(0, mod, 1, NOTE_60) });
	EXPECT_EQ(peak(l, 0, l.size()), 0.0f);

	// Sustain on: constant level until the note-off, then nothing.
	open();
	set_real(net, mod, C_WAVEFORM, W_SQUARE);
	l = render(4000, { note_on_at(0, mod, 1, NOTE_60), note_off_at(2000, mod, 1) });
	for (size_t i = 0; i < 2000; i++) ASSERT_NEAR(std::fabs(l[i]), 32767.0f / 32768, 1e-6f) << i;
	for (size_t i = 2000; i < 4000; i++) ASSERT_EQ(l[i], 0.0f) << i;
}

TEST_F(GeneratorTest, AttackTimesAndTheOldRounding)
{
	// Attack 256 (one second): half level at half a second, full at the end.
	open();
	set_real(net, mod, C_WAVEFORM, W_SQUARE);
	set_real(net, mod, C_ATTACK, 256);
	auto l = render(50000, { note_on_at(0, mod, 1, NOTE_60) });
	EXPECT_NEAR(peak(l, 21000, 23000), 0.5f, 0.03f);
	EXPECT_NEAR(peak(l, 45000, 50000), 1.0f, 0.001f);
	EXPECT_LT(peak(l, 0, 2000), 0.06f);

	// Attack 1 in an old project: 172 frames round down to 0; the first frame
	// is silent and the level is full from the second.
	open(44100, 0x01090500);
	set_real(net, mod, C_WAVEFORM, W_SQUARE);
	set_real(net, mod, C_ATTACK, 1);
	l = render(100, { note_on_at(0, mod, 1, NOTE_60) });
	EXPECT_EQ(l[0], 0.0f);
	EXPECT_NEAR(std::fabs(l[1]), 32767.0f / 32768, 1e-4f);
}

TEST_F(GeneratorTest, ReleaseEndsTheVoice)
{
	open();
	set_real(net, mod, C_WAVEFORM, W_SIN);
	set_real(net, mod, C_RELEASE, 32);   // 1/8 s
	auto l = render(20000, { note_on_at(0, mod, 1, NOTE_60), note_off_at(4000, mod, 1) });
	EXPECT_GT(peak(l, 3000, 4000), 0.9f);
	EXPECT_GT(peak(l, 4000, 6000), 0.3f);
	for (size_t i = 9600; i < l.size(); i++) ASSERT_EQ(l[i], 0.0f) << i;
	EXPECT_GE(net->mods[mod].out_empty[0], net->buf_size);
}

TEST_F(GeneratorTest, PanningAndMode)
{
	struct pan_case
	{
		int mode, panning;
		float left, right;
	};
	const pan_case cases[] = {
		{ 0, 128, 1.0f, 1.0f }, { 0, 0, 1.0f, 0.0f }, { 0, 256, 0.0f, 1.0f }, { 0, 192, 0.5f, 1.0f },
		{ 1, 0, 1.0f, 1.0f },   // mono: channel 0 at the left gain, fed to both sides of Output
		{ 1, 256, 0.0f, 0.0f },
	};
	for (const auto& c : cases) {
		open();
		set_real(net, mod, C_WAVEFORM, W_SQUARE);
		set_real(net, mod, C_MODE, c.mode);
		set_real(net, mod, C_PANNING, c.panning);
		std::vector<float> r;
		auto l = render(2000, { note_on_at(0, mod, 1, NOTE_60) }, &r);
		EXPECT_NEAR(peak(l, 0, l.size()), c.left, 0.01f) << c.mode << " " << c.panning;
		EXPECT_NEAR(peak(r, 0, r.size()), c.right, 0.01f) << c.mode << " " << c.panning;
		EXPECT_EQ(net->mods[mod].output_num, c.mode ? 1 : 2);
	}
}

TEST_F(GeneratorTest, NoiseChannelsReadDifferentParts)
{
	open();
	set_real(net, mod, C_WAVEFORM, W_NOISE);
	set_real(net, mod, C_MODE, 0);
	std::vector<float> r;
	auto l = render(4000, { note_on_at(0, mod, 1, NOTE_60) }, &r);
	EXPECT_GT(peak(l, 0, l.size()), 0.3f);
	EXPECT_NE(memcmp(l.data(), r.data(), l.size() * sizeof(float)), 0);
	// The right channel reads the table 16384 entries further on.
	const int8_t* N = tsynth_get_noise_table();
	uint32_t p = 0x40000;
	uint64_t step = ((uint64_t)tsynth_freq_table[0] >> 5) * 65536 / 44100 & ~(uint64_t)3;
	for (int i = 0; i < 100; i++, p += (uint32_t)step) {
		ASSERT_FLOAT_EQ(l[i], (float)(256 * N[(p >> 16) & 0x7fff]) / 32768) << i;
		ASSERT_FLOAT_EQ(r[i], (float)(256 * N[(16384 + (p >> 16)) & 0x7fff]) / 32768) << i;
	}
}

TEST_F(GeneratorTest, StaircaseSawAfterController152)
{
	open();
	set_real(net, mod, C_WAVEFORM, W_SAW);
	auto plain = render(3000, { note_on_at(0, mod, 1, NOTE_60) });
	EXPECT_LE(peak(plain, 0, plain.size()), 1.0f);
	EXPECT_EQ(send_ctl(net, mod, TSYNTH_CMD_SET_GLOBAL_CTL, 0, 152, 1), 0);
	auto stairs = render(3000, { note_on_at(0, mod, 1, NOTE_60) });
	// The staircase reaches -96256 / 32768.
	EXPECT_GT(peak(stairs, 0, stairs.size()), 2.5f);
}

TEST_F(GeneratorTest, PsinDutyZeroIsSilent)
{
	open();
	set_real(net, mod, C_WAVEFORM, W_PSIN);
	set_real(net, mod, C_DUTY, 0);
	auto l = render(3000, { note_on_at(0, mod, 1, NOTE_60) });
	EXPECT_EQ(peak(l, 0, l.size()), 0.0f);
}

// A constant input of 0.5 moves the phase by (depth * 16384) >> 16 more per frame.
TEST_F(GeneratorTest, InputModulatesTheFrequency)
{
	open();
	set_real(net, mod, C_WAVEFORM, W_SIN);
	set_real(net, mod, C_FM, 64);
	int src = tsynth_add_module(-1, dc_source, "dc", 0, 0, 0, 0, 125, 6, net);
	ASSERT_GT(src, 0);
	tsynth_make_link(mod, src, net);
	auto l = render(22050, { note_on_at(0, mod, 1, NOTE_60) });
	uint64_t base = (uint64_t)tsynth_freq_table[100] * 65536 / 44100 & ~(uint64_t)3;
	uint32_t depth = (uint32_t)((base * 64 * 32) >> 16);
	uint64_t step = ((uint64_t)tsynth_freq_table[0] >> 5) * 65536 / 44100 & ~(uint64_t)3;
	double want = (double)(step + ((uint64_t)depth * 16384 >> 16)) * 44100 / (1 << 21);
	EXPECT_NEAR(crossing_freq(l, 100, l.size(), 44100), want, want * 0.002);
}

TEST_F(GeneratorTest, DrawnWaveformDataAndChunk)
{
	open();
	float ones[32];
	for (float& f : ones) f = 1.0f;
	EXPECT_EQ(send_data(net, mod, TSYNTH_CMD_WRITE_DATA, 0, 32, ones), 32);
	float back[32] = {};
	EXPECT_EQ(send_data(net, mod, TSYNTH_CMD_READ_DATA, 0, 0, back), 32);
	for (float f : back) EXPECT_FLOAT_EQ(f, 127 * 0.007874016f);
	EXPECT_EQ(send_data(net, mod, TSYNTH_CMD_WRITE_DATA, 2, 32, ones), 0);

	tsynth_do_command(mod, TSYNTH_CMD_BEFORE_SAVE, net);
	size_t size = 0;
	int freq = 0;
	ASSERT_EQ(tsynth_get_chunk_info(mod, 0, net, &size, nullptr, &freq), 0);
	EXPECT_EQ(size, 32u);
	EXPECT_EQ(freq, 44100);
	int m2 = tsynth_add_module(-1, tsynth_generator, nullptr, 0, 0, 0, 0, 125, 6, net);
	memcpy(tsynth_new_chunk(m2, 0, 32, 0, 44100, net), tsynth_get_chunk(mod, 0, net), 32);
	tsynth_do_command(m2, TSYNTH_CMD_SETUP_FINISHED, net);
	float back2[32] = {};
	EXPECT_EQ(send_data(net, m2, TSYNTH_CMD_READ_DATA, 0, 32, back2), 32);
	EXPECT_EQ(memcmp(back, back2, sizeof(back)), 0);
}

TEST_F(GeneratorTest, PolyphonyStealsInOrder)
{
	open();
	set_real(net, mod, C_WAVEFORM, W_SIN);
	set_real(net, mod, C_POLYPHONY, 2);
	set_real(net, mod, C_VOLUME, 64);
	// Three notes on two voices: the third takes voice 0 again; a later note-off
	// for the first note finds no voice and changes nothing.
	auto l = render(6000, { note_on_at(0, mod, 1, NOTE_60), note_on_at(10, mod, 2, NOTE_60 - 3072),
		note_on_at(20, mod, 3, NOTE_60 - 1536), note_off_at(3000, mod, 1) });
	EXPECT_GT(peak(l, 4000, 6000), 0.3f);
	EXPECT_TRUE(all_finite(l));
}
