// The RUR five-operator synthesizer in an offline network: controller table
// and storage, the default patch's pitch and spectrum, the modulation types and
// routing, module rates, the audio input, the custom waveform with its capture
// and chunk, phases, voice ends and noise.
#include "synth/modules/modules.h"
#include "engine/project_fixture.h"
#include "synth/resampler.h"
#include "synth/rur.h"
#include "module_helpers.h"
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

#define NOTE_60 15360
constexpr double F60 = 44100.0 * 198849 / 16777216.0;   // 522.7 Hz

enum { C_VOLUME, C_PANNING, C_RATE, C_POLYPHONY, C_CHANNELS, C_INPUT_OP, C_INPUT_WAVE, C_SMOOTH, C_NOISE_FILTER };

int op_ctl(int row, int op)   // op 1..5
{
	return FM2_OP_CTL(row, op - 1);
}

// Channel 0 of every piece is a ramp 0 .. (N-1)/N over the network's 20 ms
// piece (N frames), restarting at each piece.
int64_t ramp_handler(int mod_num, tsynth_event* ev, tsynth_net* net)
{
	switch (ev->command) {
	case TSYNTH_CMD_GET_NAME: return (int64_t)(intptr_t) "Ramp";
	case TSYNTH_CMD_GET_FLAGS: return TSYNTH_FLAG_GENERATOR;
	case TSYNTH_CMD_GET_OUTPUTS: return 1;
	case TSYNTH_CMD_RENDER: {
		tsynth_module* m = &net->mods[mod_num];
		for (int i = 0; i < m->frames; i++)
			m->channels_out[0][m->offset + i] = (float)(m->offset + i) / (float)net->max_buf_size;
		return TSYNTH_RENDER_WRITTEN;
	}
	default: return 0;
	}
}

struct RurTest : testing::Test
{
	framework_scope fw;
	tsynth_net* net = nullptr;
	int mod = -1;

	uint64_t mem_start = omem_get_in_use();

	fm2_data* d() { return (fm2_data*)net->mods[mod].data; }
	void open(int rate = 44100)
	{
		if (net) tsynth_close(net);
		net = harness_net_new(rate, TSYNTH_NET_FLAG_NO_MIDI | TSYNTH_NET_FLAG_NO_VISUAL);
		ASSERT_NE(net, nullptr);
		net->global_volume = 256;
		mod = tsynth_add_module(-1, tsynth_fm2, nullptr, 0, 0, 0, 0, 125, 6, net);
		ASSERT_GT(mod, 0);
		tsynth_make_link(0, mod, net);
		tsynth_do_command(mod, TSYNTH_CMD_SETUP_FINISHED, net);
	}
	void set(int ctl, int real) { set_real(net, mod, ctl, real); }
	// One note 60 at frame 0, `seconds` long, left channel.
	std::vector<float> play(double seconds, long off_frame = -1)
	{
		std::vector<float> l, r;
		std::vector<timed_event> ev{ note_on_at(0, mod, 1, NOTE_60) };
		if (off_frame >= 0) ev.push_back(note_off_at(off_frame, mod, 1));
		render_with(net, (long)(seconds * net->sampling_freq), ev, &l, &r);
		EXPECT_TRUE(all_finite(l));
		return l;
	}
	void TearDown() override
	{
		if (net) tsynth_close(net);
		EXPECT_EQ(omem_get_in_use(), mem_start) << "close gives back what init and setup took";
	}
};

}  // namespace

TEST_F(RurTest, ControllerTableAndStorage)
{
	tsynth_event ev = {};
	ev.command = TSYNTH_CMD_GET_NAME;
	EXPECT_STREQ((const char*)(intptr_t)tsynth_fm2(-1, &ev, nullptr), "RUR");
	ev.command = TSYNTH_CMD_GET_FLAGS;
	EXPECT_EQ(tsynth_fm2(-1, &ev, nullptr), 24);
	ev.command = TSYNTH_CMD_GET_INPUTS;
	EXPECT_EQ(tsynth_fm2(-1, &ev, nullptr), 1);
	ev.command = TSYNTH_CMD_GET_DATA_SIZE;
	EXPECT_EQ(tsynth_fm2(-1, &ev, nullptr), 25872);

	open();
	const tsynth_module* m = &net->mods[mod];
	ASSERT_EQ(m->ctls_num, 119u);
	EXPECT_STREQ(m->ctls[8].name, "Noise filter (32768 - OFF)");
	EXPECT_STREQ(m->ctls[118].name, "Envelope gain");
	EXPECT_STREQ(m->ctls[C_RATE].label, "8000;11025;16000;22050;32000;44100;native");
	EXPECT_STREQ(m->ctls[9].name, "1 Volume");
	EXPECT_STREQ(m->ctls[13].name, "5 Volume");
	EXPECT_STREQ(m->ctls[op_ctl(FM2_ROW_MOD_TYPE, 3)].name, "3 Modulation type");
	EXPECT_EQ(m->ctls[op_ctl(FM2_ROW_ATTACK, 2)].show_flags, 2u);
	EXPECT_EQ(m->ctls[op_ctl(FM2_ROW_CONST_PITCH, 1)].show_offset, -8192);
	EXPECT_EQ(m->ctls[op_ctl(FM2_ROW_VELOCITY_SENS, 1)].def, 192);
	EXPECT_EQ(m->ctls[op_ctl(FM2_ROW_WAVEFORM, 1)].group, 5);
	EXPECT_EQ(m->ctls[op_ctl(FM2_ROW_VELOCITY_SENS, 1)].group, 4);
	// Output mode: operators 1..4 only, each reaching the higher ones.
	for (int op = 1; op <= 4; op++) {
		const tsynth_ctl& c = m->ctls[113 + op];
		EXPECT_EQ(std::string(c.name), std::to_string(op) + " Output mode");
		EXPECT_EQ(c.max, 31 >> (op - 1));
		EXPECT_EQ(*c.val, op == 4 ? 2 : 0);
	}
	EXPECT_EQ(d()->op_ctl[4][FM2_ROW_OUTPUT_MODE], 1);
	EXPECT_EQ(*m->ctls[op_ctl(FM2_ROW_SUSTAIN, 5)].val, 1);
	EXPECT_EQ(*m->ctls[op_ctl(FM2_ROW_SUSTAIN, 4)].val, 0);
	// Registration numbers map onto the data block's own order.
	EXPECT_EQ(m->ctls[118].val, &d()->g.env_gain);
	EXPECT_EQ(m->ctls[8].val, &d()->g.noise_filter);
	for (int row = 0; row < FM2_ROWS; row++)
		for (int op = 0; op < FM2_OPS; op++)
			if (row != FM2_ROW_OUTPUT_MODE || op < 4) {
				EXPECT_EQ(m->ctls[FM2_OP_CTL(row, op)].val, &d()->op_ctl[op][row]);
			}
}

TEST_F(RurTest, KeyFactor)
{
	struct { int s, pitch, factor; } cases[] = {
		{ 128, 0, 32768 },        // no scaling
		{ 144, NOTE_60, 25568 },  // 32768 - 15360^2 / 32768
		{ 112, NOTE_60, 23520 },  // reversed: x = 32768 - 15360
		{ 136, NOTE_60, 29168 },  // halfway between 32768 and 25568
		{ 256, 30720, 32768 },    // note 0: nothing to scale
	};
	for (auto& c : cases) EXPECT_EQ(fm2_key_factor(c.s, c.pitch), c.factor) << c.s << " " << c.pitch;
	EXPECT_LT(fm2_key_factor(256, NOTE_60), fm2_key_factor(192, NOTE_60)) << "more scaling, smaller factor";
}

TEST_F(RurTest, DefaultPatchNote60)
{
	open();
	std::vector<float> l = play(1.0);
	for (const auto& o : d()->voices[0].op) EXPECT_EQ(o.step, 198849u);
	const size_t rate = 44100;
	// While operator 4 modulates: partials at multiples of 522.7 Hz only.
	double fund = tone_level(l, 2205, 8820, F60, rate);
	EXPECT_GT(fund, 0.02);
	EXPECT_GT(tone_level(l, 2205, 8820, 2 * F60, rate), 0.002) << "the modulation adds harmonics";
	for (double f : { F60 / 2, 1.5 * F60, 2.5 * F60 }) EXPECT_LT(tone_level(l, 2205, 8820, f, rate), fund / 50) << f;
	// Operator 4 (Sustain off) has ended: a plain sine.
	EXPECT_NEAR(crossing_freq(l, rate * 4 / 10, rate, 44100), F60, 0.5);
	EXPECT_LT(tone_level(l, rate / 2, rate, 2 * F60, rate), tone_level(l, rate / 2, rate, F60, rate) / 100);

	// Without operator 4 the sine is there from the start.
	open();
	set(117, 0);
	l = play(0.3);
	EXPECT_NEAR(crossing_freq(l, 441, 13230, 44100), F60, 0.5);
	EXPECT_LT(tone_level(l, 441, 13230, 2 * F60, rate), tone_level(l, 441, 13230, F60, rate) / 100);
}

TEST_F(RurTest, ModulationTypes)
{
	// Operator 4 held at half the frequency into operator 5.
	struct { int type; bool half, full, three_half; } cases[] = {
		{ FM2_MOD_ADD, true, true, false },
		{ FM2_MOD_AMP, true, false, true },
	};
	for (auto& c : cases) {
		open();
		set(op_ctl(FM2_ROW_SUSTAIN, 4), 1);
		set(op_ctl(FM2_ROW_FREQ_MUL, 4), 500);
		set(op_ctl(FM2_ROW_MOD_TYPE, 5), c.type);
		std::vector<float> l = play(0.5);
		const size_t from = 8820, to = 22050;
		auto has = [&](double f) { return tone_level(l, from, to, f, 44100) > 0.02; };
		auto none = [&](double f) { return tone_level(l, from, to, f, 44100) < 0.002; };
		EXPECT_TRUE(c.half ? has(F60 / 2) : none(F60 / 2)) << c.type;
		EXPECT_TRUE(c.full ? has(F60) : none(F60)) << c.type;
		EXPECT_TRUE(c.three_half ? has(1.5 * F60) : none(1.5 * F60)) << c.type;
	}
}

TEST_F(RurTest, OutputModeRouting)
{
	// Operator 1 at half the frequency; operator 2 multiplies what it gets by
	// its own sine and goes to the output; operators 4 and 5 are silent.
	struct { int mode1; bool direct, product; } cases[] = {
		{ 17, true, true },    // output and operator 2
		{ 16, false, true },   // operator 2 only
		{ 1, true, false },    // output only: operator 2 gets nothing and stays silent
	};
	for (auto& c : cases) {
		open();
		set(117, 0);
		set(op_ctl(FM2_ROW_VOLUME, 5), 0);
		for (int op = 1; op <= 2; op++) set(op_ctl(FM2_ROW_SUSTAIN, op), 1);
		set(op_ctl(FM2_ROW_FREQ_MUL, 1), 500);
		set(114, c.mode1);
		set(115, 1);
		set(op_ctl(FM2_ROW_MOD_TYPE, 2), FM2_MOD_AMP);
		std::vector<float> l = play(0.5);
		const size_t from = 8820, to = 22050;
		const double half = tone_level(l, from, to, F60 / 2, 44100);
		const double three_half = tone_level(l, from, to, 1.5 * F60, 44100);
		EXPECT_EQ(three_half > 0.02, c.product) << c.mode1 << ": " << three_half;
		// Directly the sine of operator 1 at 1/2 x 1/2 (sustain level, volume);
		// the product adds 1/16 at the same frequency a quarter cycle apart.
		EXPECT_NEAR(half, std::hypot(c.direct ? 0.25 : 0.0, c.product ? 0.0625 : 0.0), 0.01) << c.mode1;
		EXPECT_LT(tone_level(l, from, to, F60, 44100), 0.002) << c.mode1;
	}
}

TEST_F(RurTest, ModuleRates)
{
	struct { int net_rate, rate_index; bool resampled; int module_rate; } cases[] = {
		{ 44100, 5, false, 44100 },
		{ 48000, 6, false, 48000 },   // "native"
		{ 48000, 0, true, 8000 },
		{ 48000, 5, true, 44100 },
		{ 22050, 6, false, 22050 },
	};
	for (auto& c : cases) {
		open(c.net_rate);
		set(C_RATE, c.rate_index);
		set(117, 0);
		std::vector<float> l = play(0.5);
		EXPECT_EQ(d()->rate, c.module_rate);
		EXPECT_EQ(d()->rs_used != 0, c.resampled) << c.net_rate << " " << c.rate_index;
		if (c.resampled) {
			EXPECT_EQ(d()->rs->in_rate, c.module_rate);
		}
		const size_t r = (size_t)c.net_rate;
		EXPECT_NEAR(crossing_freq(l, r / 10, r / 2, c.net_rate), F60, 1.5) << c.net_rate << " " << c.rate_index;
	}
}

TEST_F(RurTest, InputToOperatorAtLowNetworkRate)
{
	// A 22050 Hz network with the module at 44100 Hz: a block at the module
	// rate is twice the piece, and every buffer holds it.
	for (int rate : { 22050, 44100 }) {
		open(rate);
		int sine = tsynth_add_module(-1, harness_sine_handler, nullptr, 0, 0, 0, 0, 125, 6, net);
		ASSERT_GT(sine, 0);
		tsynth_make_link(mod, sine, net);
		set(C_INPUT_OP, 5);
		set(C_RATE, 5);
		set(op_ctl(FM2_ROW_MOD_TYPE, 5), FM2_MOD_ADD);
		set(117, 0);
		std::vector<float> l, r;
		std::vector<timed_event> ev{ note_on_at(0, mod, 1, NOTE_60), note_on_at(0, sine, 1, 120 * 256 - 69 * 256) };
		render_with(net, rate / 2, ev, &l, &r);
		EXPECT_TRUE(all_finite(l));
		EXPECT_EQ(d()->rs_used != 0, rate != 44100);
		EXPECT_GT(peak(l, rate / 10, rate / 2), 0.1f);
		EXPECT_GT(tone_level(l, rate / 10, rate / 2, 440.0, rate), 0.002) << "the input reaches the output";
	}
}

TEST_F(RurTest, CustomWaveformDataBlocks)
{
	open();
	std::vector<float> w(300), back(256, 9.0f);
	for (int i = 0; i < 300; i++) w[i] = (float)i / 300.0f;
	EXPECT_EQ(send_data(net, mod, TSYNTH_CMD_WRITE_DATA, 0, 300, w.data()), 256);
	EXPECT_EQ(send_data(net, mod, TSYNTH_CMD_READ_DATA, 0, 0, back.data()), 256);
	EXPECT_EQ(memcmp(back.data(), w.data(), 256 * sizeof(float)), 0);
	EXPECT_EQ(send_data(net, mod, TSYNTH_CMD_READ_DATA, 1, 16, back.data()), 0);
	EXPECT_EQ(send_data(net, mod, TSYNTH_CMD_READ_DATA, 0, 16, nullptr), 0);
	EXPECT_EQ(send_data(net, mod, TSYNTH_CMD_WRITE_DATA, 0, 2, w.data()), 2);

	tsynth_do_command(mod, TSYNTH_CMD_BEFORE_SAVE, net);
	size_t size = 0;
	ASSERT_EQ(tsynth_get_chunk_info(mod, 0, net, &size, nullptr, nullptr), 0);
	EXPECT_EQ(size, 1024u);
	std::vector<float> zero(256, 0.0f);
	send_data(net, mod, TSYNTH_CMD_WRITE_DATA, 0, 256, zero.data());
	tsynth_do_command(mod, TSYNTH_CMD_BEFORE_SAVE, net);
	EXPECT_EQ(tsynth_get_chunk(mod, 0, net), nullptr) << "an all-zero waveform saves no chunk";

	// The custom waveform as the operator's wave: a square made of +-1.
	std::vector<float> sq(256);
	for (int i = 0; i < 256; i++) sq[i] = i < 128 ? 1.0f : -1.0f;
	send_data(net, mod, TSYNTH_CMD_WRITE_DATA, 0, 256, sq.data());
	set(117, 0);
	set(op_ctl(FM2_ROW_WAVEFORM, 5), 0);
	std::vector<float> l = play(0.3);
	EXPECT_NEAR(crossing_freq(l, 441, 13230, 44100), F60, 0.5);
	EXPECT_GT(tone_level(l, 441, 13230, 3 * F60, 44100), 0.02) << "a square has odd harmonics";
}

TEST(RurFileTest, CustomWaveformChunkSurvivesModuleFile)
{
	fixture::engine_env env;
	fixture::test_engine a;
	int m = stand_in::add_module(&a.e, 4, "R");
	ASSERT_GT(m, 0);
	std::vector<float> w(256);
	for (int i = 0; i < 256; i++) w[i] = sinf((float)i * 0.3f);
	ASSERT_EQ(send_data(a.net(), m, TSYNTH_CMD_WRITE_DATA, 0, 256, w.data()), 256);
	int r = -1;
	std::string file = stand_in::save_module_to_string(&a.e, m, 0, &r);
	ASSERT_EQ(r, 0);

	fixture::test_engine b;
	void* block = omem_new(file.size(), "test");
	memcpy(block, file.data(), file.size());
	int fd = ofs_open_in_memory(block, file.size());
	int n = kalder_load_module_from_fd(-1, 0, 0, 0, fd, 0, &b.e);
	ofs_close(fd);
	omem_free(block);
	ASSERT_GT(n, 0);
	EXPECT_EQ(b.net()->mods[n].handler, tsynth_fm2);
	std::vector<float> back(256);
	ASSERT_EQ(send_data(b.net(), n, TSYNTH_CMD_READ_DATA, 0, 256, back.data()), 256);
	EXPECT_EQ(memcmp(back.data(), w.data(), sizeof(float) * 256), 0);
}

TEST_F(RurTest, CaptureInputAsWaveform)
{
	for (int mode : { 1, 2 }) {
		open();
		int ramp = tsynth_add_module(-1, ramp_handler, nullptr, 0, 0, 0, 0, 125, 6, net);
		tsynth_make_link(mod, ramp, net);
		set(C_INPUT_WAVE, mode);
		const int N = net->max_buf_size;
		EXPECT_EQ(d()->capture_len, N);
		EXPECT_EQ(d()->capture_pos, 0);
		std::vector<float> l, r;
		render_with(net, N, {}, &l, &r);
		// x(t) = t / N: a = i / 512, b = 1/2 + i / 512, mixed by i / 256.
		for (int i = 0; i < 256; i += 15) {
			double a = i / 512.0, b = 0.5 + i / 512.0;
			EXPECT_NEAR(d()->custom_wave[i], a * i / 256 + b * (256 - i) / 256, 1e-3) << i;
		}
		EXPECT_EQ(d()->custom_changed, 1);
		EXPECT_EQ(d()->capture_pos, mode == 1 ? N : 0) << "single cycle stops, continuous starts again";
	}
	set(C_INPUT_WAVE, 0);
	EXPECT_EQ(d()->capture_pos, d()->capture_len);
}

TEST_F(RurTest, PhaseControls)
{
	open();
	std::vector<float> l, r;
	render_with(net, 64, { note_on_at(0, mod, 7, NOTE_60) }, &l, &r);
	fm2_voice* v = &d()->voices[0];
	ASSERT_TRUE(v->playing);
	const uint32_t before = v->op[4].phase;
	set(op_ctl(FM2_ROW_PHASE, 5), 16384);
	EXPECT_EQ(v->op[4].phase - before, 16384u * 512u) << "playing voices jump by the difference";

	for (uint32_t cmd : { TSYNTH_CMD_SAMPLE_OFFSET, TSYNTH_CMD_SAMPLE_OFFSET_REL }) {
		tsynth_event ev = {};
		ev.command = cmd;
		ev.id = 7;
		ev.value = 10;
		EXPECT_EQ(tsynth_handle_event(mod, &ev, net), 1);
		for (const auto& o : v->op) EXPECT_EQ(o.phase, 5120u);
	}
}

TEST_F(RurTest, VoiceEndsWithItsOutputEnvelopes)
{
	open();
	set(117, 0);
	std::vector<float> l = play(0.5, 4410);
	EXPECT_GT(peak(l, 2000, 4410), 0.1f);
	EXPECT_EQ(peak(l, 44100 * 3 / 10, 22050), 0.0f) << "100 ms release, then silence";
	EXPECT_EQ(d()->voices[0].playing, 0);
	EXPECT_EQ(d()->voices[0].note_id, -1);
	EXPECT_EQ(d()->idle, 1);
	tsynth_do_command(mod, TSYNTH_CMD_CLEAN, net);
	EXPECT_EQ(d()->idle, 1);
}

TEST_F(RurTest, NoiseFilterAndNoise)
{
	open();
	struct { int filter; uint32_t step; } cases[] = { { 32768, 0x1000000 }, { 16384, 4194304 }, { 0, 1 } };
	for (auto& c : cases) {
		set(C_NOISE_FILTER, c.filter);
		play(0.01);
		EXPECT_EQ(d()->noise_step, c.step) << c.filter;
	}
	for (int filter : { 32768, 2000 }) {
		open();
		set(117, 0);
		set(op_ctl(FM2_ROW_VOLUME, 5), 0);   // only the noise through operator 5's envelope...
		set(op_ctl(FM2_ROW_NOISE, 5), 32768);
		set(C_NOISE_FILTER, filter);
		std::vector<float> l = play(0.3);
		// ...which has volume 0: silence; with volume the noise sounds.
		EXPECT_EQ(peak(l, 0, l.size()), 0.0f);
		open();
		set(117, 0);
		set(op_ctl(FM2_ROW_NOISE, 5), 32768);
		set(op_ctl(FM2_ROW_WAVEFORM, 5), 0);   // the custom waveform, all zero
		set(C_NOISE_FILTER, filter);
		l = play(0.3);
		EXPECT_GT(rms(l, 4410, 13230), 0.01) << filter;
		if (filter < 32768) {
			EXPECT_LT(max_jump(l, 4410, 13230), 0.02f) << "the filtered noise is smooth";
		}
	}
}

TEST_F(RurTest, VelocityCurvesAndEnvelopeGain)
{
	// Operator 5's envelope volume (Volume 32768) after a note of the velocity.
	struct { int sens, velocity, gain, volume; } cases[] = {
		{ 128, 100, 1000, 32768 },   // no velocity curve
		{ 192, 256, 1000, 32768 },   // default: linear
		{ 192, 128, 1000, 16384 },
		{ 0, 128, 1000, 128 },       // reversed, 8th power of (256 - 128) / 256
		{ 160, 128, 1000, 30720 },   // soft: m = 16384^2 >> 15, 32768 - (m^2 >> 15)
		{ 192, 128, 2000, 32768 },   // Envelope gain doubles it
	};
	for (auto& c : cases) {
		open();
		set(op_ctl(FM2_ROW_VELOCITY_SENS, 5), c.sens);
		set(118, c.gain);
		std::vector<float> l, r;
		render_with(net, 64, { note_on_at(0, mod, 1, NOTE_60, c.velocity) }, &l, &r);
		EXPECT_EQ(d()->voices[0].op[4].env.volume, c.volume) << c.sens << " " << c.velocity << " " << c.gain;
	}
}

TEST_F(RurTest, VoiceEvents)
{
	open();
	std::vector<float> l, r;
	render_with(net, 64, { note_on_at(0, mod, 7, NOTE_60) }, &l, &r);
	fm2_voice* v = &d()->voices[0];
	ASSERT_TRUE(v->playing);

	tsynth_event ev = {};
	ev.command = TSYNTH_CMD_SET_PITCH;
	ev.id = 7;
	ev.pitch = NOTE_60 - 12 * 256;
	ev.velocity = 128;
	EXPECT_EQ(tsynth_handle_event(mod, &ev, net), 1);
	EXPECT_EQ(v->op[4].step, 2 * 198849u) << "an octave up";
	EXPECT_EQ(v->op[4].env.volume, 16384);

	// Panning is a local controller of the voice; other ids fall through to the module.
	EXPECT_EQ(send_ctl(net, mod, TSYNTH_CMD_SET_LOCAL_CTL, 7, 1, 0), 1);
	EXPECT_EQ(v->panning, 0);
	EXPECT_EQ(send_ctl(net, mod, TSYNTH_CMD_SET_LOCAL_CTL, 8, 1, 0), 0);

	// A second note with the same id releases the first voice and takes another.
	render_with(net, 64, { note_on_at(0, mod, 7, NOTE_60) }, &l, &r);
	EXPECT_EQ(v->note_id, -1);
	EXPECT_EQ(v->key_held, 0);
	EXPECT_EQ(d()->voices[1].note_id, 7);
	EXPECT_EQ(d()->next_voice, 1);

	ev = {};
	ev.command = TSYNTH_CMD_NOTE_OFF;
	ev.id = 7;
	EXPECT_EQ(tsynth_handle_event(mod, &ev, net), 1);
	EXPECT_EQ(d()->voices[1].key_held, 0);
	EXPECT_EQ(d()->voices[1].op[4].env.gate, 0);
	EXPECT_EQ(tsynth_do_command(mod, TSYNTH_CMD_ALL_NOTES_OFF, net), 1);
	tsynth_do_command(mod, TSYNTH_CMD_CLEAN, net);
	EXPECT_EQ(tsynth_do_command(mod, TSYNTH_CMD_ALL_NOTES_OFF, net), 0) << "idle";
	ev.command = TSYNTH_CMD_SET_VELOCITY;
	EXPECT_EQ(tsynth_handle_event(mod, &ev, net), 0);
}
