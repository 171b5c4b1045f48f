// The Sampler's render through the network at 44100 Hz and 125 BPM (ticks of
// 882 frames): pitch of a looped sample, exact gains, the declick fade-out and
// the blend of a stolen voice, the default envelope's release, and determinism.
#include "sampler_fixture.h"
#include <cmath>

namespace {

constexpr int TICK = 882;

struct SamplerRender : SamplerFixture
{
	std::vector<float> left, right;
	// Events queued before the piece that starts at frame `at`.
	struct queued
	{
		long at;
		int kind;   // 0 note on, 1 note off
		int id, note;
	};
	std::vector<queued> events;

	void open_at(int rate)
	{
		if (net) tsynth_close(net);
		net = harness_net_new(rate, TSYNTH_NET_FLAG_NO_MIDI | TSYNTH_NET_FLAG_NO_VISUAL);
		ASSERT_NE(net, nullptr);
		net->host_value = 0x02010002;
		mod = tsynth_add_module(-1, tsynth_sampler, nullptr, 0, 0, 0, 0, 125, 6, net);
		ASSERT_GT(mod, 0);
		tsynth_do_command(mod, TSYNTH_CMD_SETUP_FINISHED, net);
		d = sampler_get_data(mod, net);
		ASSERT_NE(d, nullptr);
	}
	void link() { ASSERT_EQ(tsynth_make_link(0, mod, net), 0); }
	static void queue(tsynth_net* net, long pos, int frames, void* user)
	{
		auto* self = (SamplerRender*)user;
		for (const queued& q : self->events) {
			if (q.at < pos || q.at >= pos + frames) continue;
			if (q.kind == 0) harness_note_on(net, self->mod, q.id, q.note, 256, (int)(q.at - pos));
			else harness_note_off(net, self->mod, q.id, (int)(q.at - pos));
		}
	}
	void render(long frames, int piece = 0)
	{
		net->global_volume = 256;
		left.assign((size_t)frames, 0.0f);
		right.assign((size_t)frames, 0.0f);
		harness_render(net, frames, left.data(), right.data(), piece, queue, this);
	}
	// A constant 16-bit sample, forward-looped so that it never ends.
	void constant_slot(int value)
	{
		slot16(0, 1000, 44100, [&](int) { return value; });
		uint8_t* h = chunk(1);
		sampler_wr32(h + SAMPLER_S_LOOP_START, 0);
		sampler_wr32(h + SAMPLER_S_LOOP_LEN, 1000);
		h[SAMPLER_S_TYPE] |= 1;
	}
	void volume_envelope(bool on)
	{
		uint8_t* e = chunk(SAMPLER_CHUNK_ENV + SAMPLER_ENV_VOLUME);
		sampler_wr16(e + SAMPLER_E_FLAGS, on ? SAMPLER_ENV_ON | SAMPLER_ENV_SUSTAIN : 0);
		sampler_refresh_envelopes(mod, d, net);
		sampler_rebuild_env_tables(d, 255);
	}
	// Frequency from the upward zero crossings of the left channel after `from`.
	double frequency(long from, int rate)
	{
		double first = -1, last = -1;
		int count = 0;
		for (size_t i = (size_t)from + 1; i < left.size(); i++) {
			if (left[i - 1] < 0 && left[i] >= 0) {
				const double t = (double)(i - 1) + left[i - 1] / (left[i - 1] - left[i]);
				if (first < 0) first = t;
				last = t;
				count++;
			}
		}
		return count > 1 ? (count - 1) * (double)rate / (last - first) : 0;
	}
};

}  // namespace

TEST_F(SamplerRender, LoopedKiloHertzPlaysAtItsPitchAndSoundsPastTheEnd)
{
	// 10 cycles of 1 kHz in 441 frames, looped whole.
	for (int exact : { 0, 1 }) {
		SCOPED_TRACE(exact);
		open_at(44100);
		link();
		slot16(0, 441, 44100, [](int i) { return (int)std::lround(16000 * std::sin(2 * M_PI * 1000.0 * i / 44100)); });
		uint8_t* h = chunk(1);
		sampler_wr32(h + SAMPLER_S_LOOP_LEN, 441);
		h[SAMPLER_S_TYPE] |= 1;
		ctl_event(TSYNTH_CMD_SET_GLOBAL_CTL, -1, 120, exact);
		events = { { 0, 0, 1, 60 } };
		render(44100 * 2);
		const double f = frequency(TICK, 44100);
		if (exact) EXPECT_NEAR(f, 1000.0, 0.05);
		else EXPECT_NEAR(f, 999.8, 0.5);
		double sum = 0;
		for (size_t i = left.size() - 4410; i < left.size(); i++) sum += left[i] * left[i];
		EXPECT_GT(std::sqrt(sum / 4410), 0.1) << "a held note keeps looping";
	}
}

TEST_F(SamplerRender, ConstantSampleAtDefaultsGivesAQuarterOnBothOutputs)
{
	link();
	constant_slot(16384);
	d->env_interp = 0;
	events = { { 1000, 0, 1, 60 } };   // in the middle of the first piece
	render(TICK * 20, 441);
	for (size_t i = 0; i < 1000; i++) ASSERT_EQ(left[i], 0.0f) << i;
	for (size_t i = 1000; i < left.size(); i++) {
		ASSERT_EQ(left[i], 0.25f) << i;
		ASSERT_EQ(right[i], 0.25f) << i;
	}
}

TEST_F(SamplerRender, WithoutVolumeEnvelopeNoteOffFadesOutOverTheDeclickLength)
{
	struct row
	{
		int rate;
		int declick;
		int max_sounding;   // frames after the note-off that may still sound
	};
	for (const row& r : { row{ 44100, 32, 32 }, row{ 48000, 34, 35 } }) {
		SCOPED_TRACE(r.rate);
		open_at(r.rate);
		link();
		EXPECT_EQ(d->declick_len, r.declick);
		constant_slot(16384);
		volume_envelope(false);
		d->env_interp = 0;
		const long off = 3000;
		events = { { 0, 0, 1, 60 }, { off, 1, 1, 0 } };
		render(6000, 256);
		EXPECT_GT(left[(size_t)off - 1], 0.2f);
		int sounding = 0;
		for (size_t i = (size_t)off; i < left.size(); i++) {
			if (left[i] != 0.0f) sounding = (int)(i - off) + 1;
			if (i > (size_t)off) {
				EXPECT_LE(left[i], left[i - 1]) << i;
			}
		}
		EXPECT_GE(sounding, r.declick - 1);
		EXPECT_LE(sounding, r.max_sounding);
		EXPECT_FALSE(d->voices[0].flags & SAMPLER_V_PLAYING);
	}
}

TEST_F(SamplerRender, NinthNoteStealsAVoiceWithAShortBlend)
{
	link();
	// A rising ramp: a voice restarted at frame 0 would jump down by its whole level.
	slot16(0, 40000, 44100, [](int i) { return i * 4 / 5; });
	volume_envelope(false);
	d->env_interp = 0;
	for (int k = 0; k < 8; k++) events.push_back({ 100 + 300 * k, 0, k + 1, 60 });
	const long steal = 20000;
	events.push_back({ steal, 0, 9, 60 });
	render(steal + 200, 128);
	int playing = 0;
	for (int k = 0; k < 8; k++) playing += (d->voices[k].flags & SAMPLER_V_PLAYING) ? 1 : 0;
	EXPECT_EQ(playing, 8);
	EXPECT_NE(voice_with_id(9), nullptr);
	float biggest = 0;
	for (size_t i = (size_t)steal - 50; i < (size_t)steal + 100; i++) biggest = std::max(biggest, std::fabs(left[i] - left[i - 1]));
	// A jump of about 0.24 would be the stolen voice's level; the blend spreads it over 32 frames.
	EXPECT_LT(biggest, 0.02f);
	const float before = left[(size_t)steal - 1], after = left[(size_t)steal + 40];
	EXPECT_GT(before - after, 0.2f) << "the stolen voice's level is gone after the blend";
}

TEST_F(SamplerRender, DefaultEnvelopeSilencesWithinElevenTicksAndFreesWithin35)
{
	link();
	constant_slot(16384);
	const long off = 5 * TICK + 100;
	events = { { 0, 0, 1, 60 }, { off, 1, 1, 0 } };
	render(off + 40 * TICK, 441);
	EXPECT_NE(left[(size_t)off], 0.0f);
	for (size_t i = (size_t)(off + 11 * TICK); i < left.size(); i++) ASSERT_EQ(left[i], 0.0f) << i - off;

	// The voice ends once its envelope position passes the last point.
	events = { { 0, 0, 1, 60 }, { off, 1, 1, 0 } };
	open_at(44100);
	link();
	constant_slot(16384);
	render(off + 35 * TICK, 441);
	EXPECT_FALSE(d->voices[0].flags & SAMPLER_V_PLAYING);
}

TEST_F(SamplerRender, EnvelopesVibratoAndPanningStayFiniteAndRepeat)
{
	// Every envelope on with a loop, vibrato, spline reading, a stereo float sample.
	std::vector<float> first;
	for (int round = 0; round < 2; round++) {
		open_at(44100);
		link();
		float* p = (float*)sampler_new_sample_slot("f", mod, 3000 * 8, 32, 2, 22050, net, 0);
		ASSERT_NE(p, nullptr);
		for (int i = 0; i < 6000; i++) p[i] = (float)std::sin(i * 0.01) * 0.8f;
		uint8_t* h = chunk(1);
		sampler_wr32(h + SAMPLER_S_LOOP_START, 500);
		sampler_wr32(h + SAMPLER_S_LOOP_LEN, 2000);
		h[SAMPLER_S_TYPE] |= 2;
		uint8_t* ins = chunk(0);
		ins[SAMPLER_I_VIB_TYPE] = 0;
		ins[SAMPLER_I_VIB_TYPE + 1] = 10;
		ins[SAMPLER_I_VIB_TYPE + 2] = 12;
		ins[SAMPLER_I_VIB_TYPE + 3] = 30;
		for (int e = 0; e < SAMPLER_ENVS; e++) {
			uint8_t* c = chunk(SAMPLER_CHUNK_ENV + e);
			sampler_wr16(c + SAMPLER_E_FLAGS, SAMPLER_ENV_ON | SAMPLER_ENV_LOOP);
			sampler_wr16(c + SAMPLER_E_LOOP_END, 1);
			c[SAMPLER_E_VELOCITY] = 50;
		}
		tsynth_do_command(mod, TSYNTH_CMD_SETUP_FINISHED, net);
		EXPECT_EQ(d->sub_tick_shift, 3);
		for (int k = 0; k < 12; k++) {
			events.push_back({ 37 + 1500 * k, 0, k + 1, 40 + k * 3 });
			events.push_back({ 5000 + 1700 * k, 1, k + 1, 0 });
		}
		render(44100, 300);
		events.clear();
		bool finite = true, sound = false;
		for (size_t i = 0; i < left.size(); i++) {
			finite = finite && std::isfinite(left[i]) && std::isfinite(right[i]);
			sound = sound || left[i] != 0.0f;
		}
		EXPECT_TRUE(finite);
		EXPECT_TRUE(sound);
		if (round == 0) first = left;
		else EXPECT_EQ(first, left) << "the same events render the same sound";
	}
}
