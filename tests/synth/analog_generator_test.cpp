// The Analog generator module in an offline network: pitch of every pitched
// waveform at 44100 and 48000 Hz, voice stealing without clicks, release to
// silence, filters, glides, options, data blocks and chunks.
#include "synth/modules/modules.h"
#include "synth/analog_osc.h"
#include "base/ombrel.h"
#include "support/test_env.h"
#include "module_helpers.h"
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

enum {
	C_VOLUME, C_WAVEFORM, C_PANNING, C_ATTACK, C_RELEASE, C_SUSTAIN, C_EXP_ENV, C_DUTY, C_OSC2, C_FILTER, C_FFREQ,
	C_FRES, C_FEXP, C_FATTACK, C_FRELEASE, C_FENV, C_POLYPHONY, C_MODE, C_NOISE, C_OSC2_VOL, C_OSC2_MODE, C_OSC2_PHASE
};
#define NOTE_60 15360   // pitch of note 60: step 24856

struct AnalogGenTest : testing::Test
{
	framework_scope fw;
	tsynth_net* net = nullptr;
	int mod = -1;

	analog_gen_data* d() { return (analog_gen_data*)net->mods[mod].data; }
	void open(int rate = 44100)
	{
		if (net) tsynth_close(net);
		net = harness_net_new(rate, TSYNTH_NET_FLAG_NO_MIDI | TSYNTH_NET_FLAG_NO_VISUAL);
		ASSERT_NE(net, nullptr);
		net->global_volume = 256;
		mod = add();
	}
	int add()
	{
		int m = tsynth_add_module(-1, tsynth_analog_generator, nullptr, 0, 0, 0, 0, 125, 6, net);
		EXPECT_GT(m, 0);
		tsynth_make_link(0, m, net);
		tsynth_do_command(m, TSYNTH_CMD_SETUP_FINISHED, net);
		return m;
	}
	// Sine, full gain, immediate attack, held notes, one channel.
	void plain_sine()
	{
		set_real(net, mod, C_WAVEFORM, AG_WAVE_SIN);
		set_real(net, mod, C_VOLUME, 256);
		set_real(net, mod, C_MODE, 1);
	}
	void option(int byte, int value) { send_ctl(net, mod, TSYNTH_CMD_SET_GLOBAL_CTL, 0, 126 - byte, value); }
	void TearDown() override
	{
		if (net) tsynth_close(net);
	}
};

}  // namespace

TEST_F(AnalogGenTest, TypeAnswers)
{
	tsynth_event ev = {};
	ev.command = TSYNTH_CMD_GET_NAME;
	EXPECT_STREQ((const char*)(intptr_t)tsynth_analog_generator(-1, &ev, nullptr), "Analog generator");
	ev.command = TSYNTH_CMD_GET_FLAGS;
	EXPECT_EQ(tsynth_analog_generator(-1, &ev, nullptr), TSYNTH_FLAG_GENERATOR);
	ev.command = TSYNTH_CMD_GET_INPUTS;
	EXPECT_EQ(tsynth_analog_generator(-1, &ev, nullptr), 0);
	open();
	tsynth_module* m = &net->mods[mod];
	ASSERT_EQ(m->ctls_num, 22u);
	EXPECT_STREQ(m->ctls[C_FILTER].name, "Filter");
	EXPECT_EQ(m->ctls[C_PANNING].show_offset, -128);
	EXPECT_EQ(m->ctls[C_OSC2].show_offset, -1000);
	EXPECT_EQ(m->ctls[C_FFREQ].show_flags, 2u);
	EXPECT_EQ(m->ctls[C_FILTER].normal_value, 0);
	EXPECT_STREQ(m->ctls[C_MODE].label, "HQ;HQmono;LQ;LQmono");
	EXPECT_EQ(d()->volume, 80);
	EXPECT_EQ(d()->polyphony, 16);
	EXPECT_EQ(d()->mode, 1);
	// Options bound at setup: chunk 1 of 14 bytes, all off.
	size_t size = 0;
	ASSERT_EQ(tsynth_get_chunk_info(mod, 1, net, &size, nullptr, nullptr), 0);
	EXPECT_EQ(size, 14u);
	EXPECT_EQ(d()->options, tsynth_get_chunk(mod, 1, net));
}

// Every pitched waveform at note 60 sounds at step * 44100 / period, at the
// module's own rate and through the resampler.
TEST_F(AnalogGenTest, PitchOfEveryPitchedWaveform)
{
	struct wave_case
	{
		int wf;
		double period;
	};
	const wave_case cases[] = {
		{ AG_WAVE_TRIANGLE, 1 << 20 }, { AG_WAVE_SAW, 1 << 20 }, { AG_WAVE_SQUARE, 1 << 21 },
		{ AG_WAVE_DRAWN, 1 << 21 }, { AG_WAVE_SIN, 1 << 21 }, { AG_WAVE_HSIN, 1 << 21 }, { AG_WAVE_ASIN, 1 << 20 },
		{ AG_WAVE_DRAWN_SPLINE, 1 << 21 }, { AG_WAVE_HARMONICS, 1 << 21 },
	};
	for (int rate : { 44100, 48000 }) {
		for (const auto& c : cases) {
			open(rate);
			set_real(net, mod, C_WAVEFORM, c.wf);
			set_real(net, mod, C_MODE, 0);
			// One crossing per cycle: half high, half low; harmonics: the fundamental only.
			float wave[32];
			for (int i = 0; i < 32; i++) wave[i] = c.wf == AG_WAVE_HARMONICS ? (i == 0 ? 1.0f : 0.0f) : (i < 16 ? 0.8f : -0.8f);
			ASSERT_EQ(send_data(net, mod, TSYNTH_CMD_WRITE_DATA, 0, 32, wave), 32);
			std::vector<float> l, r;
			render_with(net, rate / 2, { note_on_at(0, mod, 1, NOTE_60) }, &l, &r);
			double want = 24856.0 * 44100 / c.period;
			double got = crossing_freq(l, 4000, l.size(), rate);
			EXPECT_NEAR(got, want, want * 0.001) << "waveform " << c.wf << " at " << rate;
			EXPECT_TRUE(all_finite(l));
		}
	}
}

TEST_F(AnalogGenTest, ThirtyThirdNoteStealsTheNextVoice)
{
	open();
	set_real(net, mod, C_POLYPHONY, 32);
	std::vector<timed_event> ev;
	for (int i = 0; i < 33; i++) ev.push_back(note_on_at(i * 10, mod, 100 + i, NOTE_60 - i * 64));
	std::vector<float> l, r;
	render_with(net, 2000, ev, &l, &r);
	// Voices 1..31 keep notes 2..32; voice 0 was stolen (the index wrapped at 32)
	// and cross-fades from its last sample.
	for (int i = 1; i < 32; i++) EXPECT_EQ(d()->voices[i].note_id, 100 + i) << i;
	EXPECT_EQ(d()->voices[0].note_id, 132);
	EXPECT_EQ(d()->next_voice, 0);
	int playing = 0;
	for (auto& v : d()->voices) playing += v.playing;
	EXPECT_EQ(playing, 32);
	EXPECT_TRUE(all_finite(l));
}

// A stolen voice fades out its last sample over 32 frames: no jump at the
// steal. The same steal with "True zero attack/release" skips the fade.
TEST_F(AnalogGenTest, StealingCrossFadesWithoutClick)
{
	open();
	plain_sine();
	set_real(net, mod, C_POLYPHONY, 1);
	std::vector<float> l, r;
	render_with(net, 4000, { note_on_at(0, mod, 1, NOTE_60) }, &l, &r);
	size_t f = 3000;
	for (size_t i = 3000; i < 4000; i++)
		if (std::fabs(l[i]) > std::fabs(l[f])) f = i;
	f++;   // the frame after the peak
	ASSERT_GT(std::fabs(l[f - 1]), 0.9f);

	for (int true_zero : { 0, 1 }) {
		open();
		plain_sine();
		set_real(net, mod, C_POLYPHONY, 1);
		option(AG_OPT_TRUE_ZERO_ENV, true_zero);
		render_with(net, 6000, { note_on_at(0, mod, 1, NOTE_60), note_on_at((long)f, mod, 2, NOTE_60 - 700) }, &l, &r);
		EXPECT_EQ(d()->voices[0].note_id, 2);
		float jump = max_jump(l, f - 1, f + 200);
		if (true_zero)
			EXPECT_GT(jump, 0.8f);
		else
			EXPECT_LT(jump, 0.15f);
	}
}

TEST_F(AnalogGenTest, ReleaseEndsInSilenceAndTheModuleGoesIdle)
{
	open();
	plain_sine();
	set_real(net, mod, C_RELEASE, 100);
	std::vector<float> l, r;
	render_with(net, 10000, { note_on_at(0, mod, 1, NOTE_60), note_off_at(3000, mod, 1) }, &l, &r);
	EXPECT_GT(peak(l, 2000, 3000), 0.9f);
	EXPECT_GT(peak(l, 3000, 3500), 0.1f);
	// Release 100: about 1400 frames to level 0.
	for (size_t i = 5000; i < l.size(); i++) ASSERT_EQ(l[i], 0.0f) << i;
	EXPECT_EQ(d()->voices[0].playing, 0);
	EXPECT_EQ(d()->voices[0].note_id, -1);
	EXPECT_EQ(d()->idle, 1);
	EXPECT_GE(net->mods[mod].out_empty[0], net->buf_size);
}

TEST_F(AnalogGenTest, EnvelopeEdgeCases)
{
	// Sustain off with zero times and "True zero": silence, the voice ends at once.
	open();
	plain_sine();
	set_real(net, mod, C_SUSTAIN, 0);
	option(AG_OPT_TRUE_ZERO_ENV, 1);
	std::vector<float> l, r;
	render_with(net, 2000, { note_on_at(0, mod, 1, NOTE_60) }, &l, &r);
	EXPECT_EQ(peak(l, 0, l.size()), 0.0f);
	EXPECT_EQ(d()->voices[0].playing, 0);

	// Sustain off: a one-shot note ends without a note-off.
	open();
	plain_sine();
	set_real(net, mod, C_SUSTAIN, 0);
	set_real(net, mod, C_RELEASE, 30);
	render_with(net, 6000, { note_on_at(0, mod, 1, NOTE_60) }, &l, &r);
	EXPECT_GT(peak(l, 0, 200), 0.5f);
	EXPECT_EQ(d()->voices[0].playing, 0);

	// Below pitch 1701 the voice plays silently; above, it sounds.
	open();
	plain_sine();
	render_with(net, 2000, { note_on_at(0, mod, 1, 1000) }, &l, &r);
	EXPECT_EQ(peak(l, 0, l.size()), 0.0f);
	EXPECT_EQ(d()->voices[0].playing, 1);
}

TEST_F(AnalogGenTest, FiltersShapeTheSpectrumAndStayStable)
{
	// Saw at note 36 (261.3 Hz) through LP and HP at linear cutoffs.
	const int pitch = 84 * 256;
	const double f0 = 6212.0 * 44100 / (1 << 20);
	auto render_saw = [&](int filter, int freq, int res, int mode, long frames = 22050) {
		open();
		set_real(net, mod, C_WAVEFORM, AG_WAVE_SAW);
		set_real(net, mod, C_MODE, mode);
		set_real(net, mod, C_FEXP, 0);
		set_real(net, mod, C_FILTER, filter);
		set_real(net, mod, C_FFREQ, freq);
		set_real(net, mod, C_FRES, res);
		std::vector<float> l, r;
		render_with(net, frames, { note_on_at(0, mod, 1, pitch) }, &l, &r);
		return l;
	};
	auto dry = render_saw(0, 14000, 0, 0);
	auto lp = render_saw(1, 500, 0, 0);
	auto hp = render_saw(2, 3000, 0, 0);
	auto lp24 = render_saw(5, 500, 0, 0);
	double h10 = tone_level(dry, 4000, 22050, f0 * 10, 44100);
	double h1 = tone_level(dry, 4000, 22050, f0, 44100);
	EXPECT_LT(tone_level(lp, 4000, 22050, f0 * 10, 44100), h10 * 0.1);
	EXPECT_LT(tone_level(lp24, 4000, 22050, f0 * 10, 44100), tone_level(lp, 4000, 22050, f0 * 10, 44100) * 0.3);
	EXPECT_GT(tone_level(lp, 4000, 22050, f0, 44100), h1 * 0.7);
	EXPECT_LT(tone_level(hp, 4000, 22050, f0, 44100), h1 * 0.1);

	// Every type at the extremes of cutoff and resonance, HQ and LQ: finite and bounded.
	for (int mode : { 0, 2 })
		for (int filter = 1; filter <= 8; filter++)
			for (int freq : { 0, 100, 14000 })
				for (int res : { 0, 1530 }) {
					auto out = render_saw(filter, freq, res, mode, 4410);
					ASSERT_TRUE(all_finite(out)) << filter << " " << freq << " " << res << " " << mode;
					EXPECT_LT(peak(out, 0, out.size()), 4.0f) << filter << " " << freq << " " << res << " " << mode;
				}
}

TEST_F(AnalogGenTest, SetPitchGlidesToTheNewNote)
{
	open();
	plain_sine();
	tsynth_event glide = {};
	glide.command = TSYNTH_CMD_SET_PITCH;
	glide.id = 1;
	glide.velocity = 256;
	glide.pitch = NOTE_60 - 3072;   // an octave up
	std::vector<float> l, r;
	render_with(net, 12000, { note_on_at(0, mod, 1, NOTE_60), { 2000, mod, glide } }, &l, &r);
	EXPECT_NEAR(crossing_freq(l, 500, 2000, 44100), 522.7, 1.0);
	// d / 12 per 64-frame block: at the target after 12 blocks.
	EXPECT_NEAR(crossing_freq(l, 3000, 12000, 44100), 1045.4, 1.5);
	EXPECT_EQ(d()->voices[0].osc[0].pitch, NOTE_60 - 3072);
}

TEST_F(AnalogGenTest, HiddenControllersSetOptions)
{
	open();
	analog_gen_options* o = d()->options;
	ASSERT_NE(o, nullptr);
	option(AG_OPT_FILTER_FREQ_PER_KEY, 1);
	option(AG_OPT_FILTER_FREQ_PER_KEY_REV, 1);
	option(AG_OPT_FILTER_NOTE_FREQ, 1);   // clears both per-key options
	EXPECT_EQ(o->b[AG_OPT_FILTER_FREQ_PER_KEY], 0);
	EXPECT_EQ(o->b[AG_OPT_FILTER_FREQ_PER_KEY_REV], 0);
	EXPECT_EQ(o->b[AG_OPT_FILTER_NOTE_FREQ], 1);
	option(AG_OPT_RETAIN_PHASE, 1);
	option(AG_OPT_RANDOM_PHASE, 1);
	EXPECT_EQ(o->b[AG_OPT_RETAIN_PHASE], 0);
	EXPECT_EQ(o->b[AG_OPT_RANDOM_PHASE], 1);
	option(AG_OPT_RETAIN_PHASE, 5);
	EXPECT_EQ(o->b[AG_OPT_RETAIN_PHASE], 1);
	EXPECT_EQ(o->b[AG_OPT_RANDOM_PHASE], 0);
	// Byte 6 is stored inverted ("Smooth frequency change" off = 1).
	option(AG_OPT_NO_SMOOTH_FREQ, 0);
	EXPECT_EQ(o->b[AG_OPT_NO_SMOOTH_FREQ], 1);
	// Handled, so the network stores nothing; ordinary controllers are stored.
	EXPECT_EQ(send_ctl(net, mod, TSYNTH_CMD_SET_GLOBAL_CTL, 0, 113, 1), 1);
	EXPECT_EQ(o->b[AG_OPT_ACCURATE_FREQ], 1);
	EXPECT_EQ(send_ctl(net, mod, TSYNTH_CMD_SET_GLOBAL_CTL, 0, C_SUSTAIN, 0), 0);
	EXPECT_EQ(d()->sustain, 0);
}

TEST_F(AnalogGenTest, LocalControllersActOnTheirNote)
{
	open();
	plain_sine();
	tsynth_event mute = {};
	mute.command = TSYNTH_CMD_SET_LOCAL_CTL;
	mute.id = 2;
	mute.ctl_num = C_VOLUME;
	mute.ctl_val = 0;
	std::vector<float> l, r;
	// Two notes an octave apart; the upper one's local volume goes to 0.
	render_with(net, 8000, { note_on_at(0, mod, 1, NOTE_60), note_on_at(0, mod, 2, NOTE_60 - 3072), { 100, mod, mute } },
		&l, &r);
	EXPECT_NEAR(crossing_freq(l, 4000, 8000, 44100), 522.7, 1.0);
	EXPECT_EQ(d()->voices[1].local_volume, 0);
	EXPECT_EQ(d()->volume, 256);   // the global value is untouched
}

TEST_F(AnalogGenTest, ModeSetsTheOutputCount)
{
	open();
	std::vector<float> l, r;
	set_real(net, mod, C_MODE, 0);
	render_with(net, 100, { note_on_at(0, mod, 1, NOTE_60) }, &l, &r);
	EXPECT_EQ(net->mods[mod].output_num, 2);
	set_real(net, mod, C_MODE, 1);
	render_with(net, 100, {}, &l, &r);
	EXPECT_EQ(net->mods[mod].output_num, 1);
}

TEST_F(AnalogGenTest, TwoRendersAreIdentical)
{
	auto render_once = [&](std::vector<float>* l, std::vector<float>* r) {
		open(48000);
		set_real(net, mod, C_WAVEFORM, AG_WAVE_SAW);
		set_real(net, mod, C_MODE, 0);
		set_real(net, mod, C_OSC2, 1100);
		set_real(net, mod, C_OSC2_MODE, 2);
		set_real(net, mod, C_FILTER, 5);
		set_real(net, mod, C_FRES, 900);
		set_real(net, mod, C_FATTACK, 60);
		set_real(net, mod, C_FENV, 1);
		render_with(net, 20000,
			{ note_on_at(0, mod, 1, NOTE_60), note_on_at(500, mod, 2, NOTE_60 - 1024), note_off_at(9000, mod, 1) }, l, r,
			500);
	};
	std::vector<float> l1, r1, l2, r2;
	render_once(&l1, &r1);
	render_once(&l2, &r2);
	EXPECT_GT(peak(l1, 0, l1.size()), 0.05f);
	EXPECT_TRUE(all_finite(l1));
	EXPECT_EQ(memcmp(l1.data(), l2.data(), l1.size() * sizeof(float)), 0);
	EXPECT_EQ(memcmp(r1.data(), r2.data(), r1.size() * sizeof(float)), 0);
}

// A network below 44100 Hz asks for more frames than a temporary buffer holds.
TEST_F(AnalogGenTest, LowNetworkRateRendersInParts)
{
	open(22050);
	plain_sine();
	set_real(net, mod, C_POLYPHONY, 4);
	std::vector<float> l, r;
	render_with(net, 11025, { note_on_at(0, mod, 1, NOTE_60), note_on_at(0, mod, 2, NOTE_60 - 3072) }, &l, &r);
	EXPECT_TRUE(all_finite(l));
	EXPECT_GT(peak(l, 2000, l.size()), 0.5f);
}

TEST_F(AnalogGenTest, DrawnWaveformAsFloats)
{
	open();
	float buf[40];
	for (int i = 0; i < 40; i++) buf[i] = 0.5f;
	buf[0] = 2.0f;
	buf[1] = -2.0f;
	buf[2] = -0.999f;
	buf[3] = NAN;
	EXPECT_EQ(d()->wave_changed, 0);
	EXPECT_EQ(send_data(net, mod, TSYNTH_CMD_WRITE_DATA, 0, 40, buf), 32);   // counts beyond 32 mean 32
	EXPECT_EQ(d()->wave[0], 127);
	EXPECT_EQ(d()->wave[1], -128);
	EXPECT_EQ(d()->wave[2], -126);   // truncated toward zero
	EXPECT_EQ(d()->wave[3], 0);
	EXPECT_EQ(d()->wave[4], 63);
	EXPECT_EQ(d()->wave_changed, 1);
	float back[32] = {};
	EXPECT_EQ(send_data(net, mod, TSYNTH_CMD_READ_DATA, 0, 5, back), 5);
	EXPECT_FLOAT_EQ(back[0], 1.0f);
	EXPECT_FLOAT_EQ(back[4], 63 * 0.007874016f);
	EXPECT_EQ(back[5], 0.0f);
	EXPECT_EQ(send_data(net, mod, TSYNTH_CMD_READ_DATA, 1, 5, back), 0);
	EXPECT_EQ(send_data(net, mod, TSYNTH_CMD_READ_DATA, 0, 5, nullptr), 0);
}

// Saving writes chunk 0 only for a changed waveform; a module built from the
// saved chunks gets the same waveform and options back.
TEST_F(AnalogGenTest, ChunksCarryWaveformAndOptions)
{
	open();
	tsynth_do_command(mod, TSYNTH_CMD_BEFORE_SAVE, net);
	EXPECT_EQ(tsynth_get_chunk(mod, 0, net), nullptr);

	float wave[32];
	for (int i = 0; i < 32; i++) wave[i] = (float)(i - 16) / 16.0f;
	send_data(net, mod, TSYNTH_CMD_WRITE_DATA, 0, 32, wave);
	option(AG_OPT_RANDOM_PHASE, 1);
	option(AG_OPT_FREQ_DIV2, 1);
	tsynth_do_command(mod, TSYNTH_CMD_BEFORE_SAVE, net);
	size_t size = 0;
	uint32_t flags = 1;
	int freq = 0;
	ASSERT_EQ(tsynth_get_chunk_info(mod, 0, net, &size, &flags, &freq), 0);
	EXPECT_EQ(size, 32u);
	EXPECT_EQ(flags, 0u);
	EXPECT_EQ(freq, 44100);
	std::vector<uint8_t> c0((uint8_t*)tsynth_get_chunk(mod, 0, net), (uint8_t*)tsynth_get_chunk(mod, 0, net) + 32);
	std::vector<uint8_t> c1((uint8_t*)tsynth_get_chunk(mod, 1, net), (uint8_t*)tsynth_get_chunk(mod, 1, net) + 14);

	// As a loader would: chunks in place (chunk 1 from a longer block), then setup.
	int m2 = tsynth_add_module(-1, tsynth_analog_generator, nullptr, 0, 0, 0, 0, 125, 6, net);
	ASSERT_GT(m2, 0);
	memcpy(tsynth_new_chunk(m2, 0, 32, 0, 44100, net), c0.data(), 32);
	memcpy(tsynth_new_chunk(m2, 1, 20, 0, 0, net), c1.data(), 14);
	tsynth_do_command(m2, TSYNTH_CMD_SETUP_FINISHED, net);
	analog_gen_data* d2 = (analog_gen_data*)net->mods[m2].data;
	EXPECT_EQ(memcmp(d2->wave, d()->wave, 32), 0);
	EXPECT_EQ(d2->wave_changed, 1);
	ASSERT_EQ(tsynth_get_chunk_info(m2, 1, net, &size, nullptr, nullptr), 0);
	EXPECT_EQ(size, 14u);
	EXPECT_EQ(memcmp(d2->options->b, c1.data(), 14), 0);
	EXPECT_EQ(d2->options->b[AG_OPT_RANDOM_PHASE], 1);
	float back[32];
	EXPECT_EQ(send_data(net, m2, TSYNTH_CMD_READ_DATA, 0, 32, back), 32);
	for (int i = 0; i < 32; i++) EXPECT_FLOAT_EQ(back[i], (float)d()->wave[i] * 0.007874016f);

	// A short chunk 0 from a damaged file replaces only what it holds.
	int m3 = tsynth_add_module(-1, tsynth_analog_generator, nullptr, 0, 0, 0, 0, 125, 6, net);
	int8_t* shortw = (int8_t*)tsynth_new_chunk(m3, 0, 3, 0, 44100, net);
	shortw[0] = shortw[1] = shortw[2] = 7;
	tsynth_do_command(m3, TSYNTH_CMD_SETUP_FINISHED, net);
	analog_gen_data* d3 = (analog_gen_data*)net->mods[m3].data;
	EXPECT_EQ(d3->wave[2], 7);
	EXPECT_EQ(d3->wave[3], 0);    // initial waveform from here on
	EXPECT_EQ(d3->wave[4], 90);
	tsynth_do_command(m3, TSYNTH_CMD_BEFORE_SAVE, net);
	ASSERT_EQ(tsynth_get_chunk_info(m3, 0, net, &size, nullptr, nullptr), 0);
	EXPECT_EQ(size, 32u);
}

TEST_F(AnalogGenTest, CleanSilencesAtOnce)
{
	open();
	plain_sine();
	std::vector<float> l, r;
	render_with(net, 4000, { note_on_at(0, mod, 1, NOTE_60), command_at(2000, mod, TSYNTH_CMD_CLEAN) }, &l, &r);
	EXPECT_GT(peak(l, 1000, 2000), 0.9f);
	EXPECT_EQ(peak(l, 2000, 4000), 0.0f);
	EXPECT_EQ(d()->idle, 1);
}
