#include "synth/envelope.h"
#include <cmath>
#include <gtest/gtest.h>
#include <vector>

namespace {
// Renders `frames` in pieces of 882 and returns the raw sequence; *end is the
// frame where the envelope ended (-1 when it is still running).
std::vector<float> run(tsynth_envelope* e, int frames, int* end = nullptr)
{
	std::vector<float> out(frames, -1.0f);
	if (end) *end = -1;
	for (int p = 0; p < frames; p += 882)
	{
		int n = std::min(882, frames - p);
		int got = 0;
		int ret = env_render(e, out.data() + p, n, &got);
		if (ret == 0)
		{
			std::fill(out.begin() + p, out.begin() + p + n, 0.0f);
			continue;
		}
		if (got < n && end && *end < 0) *end = p + got;
	}
	return out;
}

int peak_index(const std::vector<float>& v)
{
	int best = 0;
	for (int i = 1; i < (int)v.size(); i++)
		if (v[i] > v[best]) best = i;
	return best;
}

tsynth_envelope make(int rate, int a, int d, int s, int r, int sustain_mode)
{
	tsynth_envelope e;
	env_init(&e, 0, rate);
	e.sustain = s;
	e.sustain_mode = (int8_t)sustain_mode;
	env_set_times(&e, a, d, r);
	return e;
}
}

TEST(EnvelopeTest, NewEnvelopeDefaults)
{
	tsynth_envelope e;
	memset(&e, 0x55, sizeof(e));
	env_init(&e, 0, 44100);
	EXPECT_EQ(e.volume, 32768);
	EXPECT_EQ(e.attack, 100);
	EXPECT_EQ(e.decay, 100);
	EXPECT_EQ(e.release, 100);
	EXPECT_EQ(e.sustain, 16384);
	EXPECT_EQ(e.sustain_mode, 1);
	EXPECT_EQ(e.smooth_mode, 2);
	EXPECT_EQ(e.attack_curve, 0);
	EXPECT_EQ(e.pedal, 0);
	EXPECT_EQ(e.recalc, 1);
	EXPECT_EQ(e.active, 0);
	EXPECT_EQ(e.last, 0.0f);
	EXPECT_FLOAT_EQ(e.smooth_q, expf(-2.0f * (float)M_PI * 100.0f / 44100.0f));
	EXPECT_FLOAT_EQ(e.smooth_p + e.smooth_q, 1.0f);

	// Never started: nothing written, nothing rendered.
	float buf[16];
	std::fill(buf, buf + 16, 9.0f);
	int got = 5;
	EXPECT_EQ(env_render(&e, buf, 16, &got), 0);
	EXPECT_EQ(got, 0);
	EXPECT_EQ(buf[0], 9.0f);
}

TEST(EnvelopeTest, StageLengthsFollowTheTimes)
{
	for (int rate : { 44100, 48000 })
	{
		const int a = 50, d = 80, r = 120;
		tsynth_envelope e = make(rate, a, d, 0, r, 0);
		env_restart(&e);
		int end;
		auto v = run(&e, rate, &end);
		auto ms = [&](int t) { return (int)((int64_t)rate * t / 1000); };
		EXPECT_NEAR(peak_index(v), ms(a), 2) << rate;
		EXPECT_NEAR(v[peak_index(v)], 1.0f, 1e-3f);
		// Linear attack: half way up at half the attack.
		EXPECT_NEAR(v[ms(a) / 2], 0.5f, 2e-3f);
		// Sustain level 0 and no sustain: the decay reaches 0 at a + d, then the
		// release runs (silently) for r and the envelope ends.
		EXPECT_NEAR(v[ms(a + d / 2)], 0.5f, 2e-3f);
		EXPECT_LT(v[ms(a + d) + 2], 1e-4f);
		EXPECT_NEAR(end, ms(a + d + r), 3) << rate;
		EXPECT_EQ(e.active, 0);
		EXPECT_EQ(e.last, 0.0f);
		for (int i = end; i < rate; i++) ASSERT_EQ(v[i], 0.0f);
	}
}

TEST(EnvelopeTest, ZeroTimesAndShortTimes)
{
	// Attack 0: the restart starts in the decay at full level.
	tsynth_envelope e = make(44100, 0, 100, 16384, 100, 1);
	env_restart(&e);
	EXPECT_EQ(e.stage, ENV_STAGE_DECAY);
	EXPECT_EQ(e.pos, ENV_STAGE_ONE);
	auto v = run(&e, 100);
	EXPECT_NEAR(v[0], 1.0f, 1e-3f);

	// A time whose frame count is 0 passes its stage in one frame.
	tsynth_envelope s = make(500, 1, 1, 0, 1, 0);
	env_restart(&s);
	int end;
	auto w = run(&s, 10, &end);
	EXPECT_EQ(s.attack_step, ENV_STAGE_ONE);
	EXPECT_EQ(w[0], 1.0f);   // attack done in one frame
	EXPECT_EQ(w[1], 0.0f);   // decay done in one frame
	EXPECT_EQ(end, 4);       // one frame to leave the decay, two for the release
}

TEST(EnvelopeTest, CurveShapes)
{
	struct
	{
		int curve;
		int mid;      // shaped 16384
		int at20000;  // shaped 20000
	} cases[] = {
		{ ENV_CURVE_LINEAR, 16384, 20000 },
		{ ENV_CURVE_EXP1, 8192, 12207 },
		{ ENV_CURVE_EXP2, 2048, 4547 },
		{ ENV_CURVE_NEG_EXP1, 24576, 27793 },
		{ ENV_CURVE_NEG_EXP2, 30720, 32013 },
		{ ENV_CURVE_SIN, 16384, 21950 },
		{ ENV_CURVE_RECT, 32768, 32768 },
		{ ENV_CURVE_SMOOTH_RECT, 32768, 32768 },
		{ ENV_CURVE_2BIT, 16384, 16384 },
		{ ENV_CURVE_3BIT, 16384, 16384 },
		{ ENV_CURVE_4BIT, 16384, 16384 },
		{ ENV_CURVE_5BIT, 16384, 18432 },
		{ 12, 16384, 20000 },
	};
	for (auto& c : cases)
	{
		EXPECT_NEAR(env_shape(c.curve, 16384), c.mid, c.curve == ENV_CURVE_SIN ? 1 : 0) << c.curve;
		EXPECT_NEAR(env_shape(c.curve, 20000), c.at20000, c.curve == ENV_CURVE_SIN ? 2 : 0) << c.curve;
		EXPECT_EQ(env_shape(c.curve, 0), c.curve == ENV_CURVE_SIN ? 0 : 0) << c.curve;
		EXPECT_NEAR(env_shape(c.curve, 32768), 32768, 1) << c.curve;
	}
	EXPECT_EQ(env_shape(ENV_CURVE_SMOOTH_RECT, 100), 3200);

	// Rendered: the attack's midpoint carries its curve's value.
	for (auto& c : cases)
	{
		if (c.curve >= ENV_CURVES) continue;
		tsynth_envelope e = make(44100, 200, 100, 16384, 100, 1);
		e.attack_curve = (int8_t)c.curve;
		env_restart(&e);
		auto v = run(&e, 4420);   // just past half the attack
		EXPECT_NEAR(v[4419], c.mid / 32768.0f, 0.004f) << c.curve;
	}
}

TEST(EnvelopeTest, SustainModes)
{
	const int rate = 44100;
	// Hold: sits at the sustain level while the gate is on, releases after note off.
	tsynth_envelope h = make(rate, 10, 10, 8192, 50, 1);
	env_restart(&h);
	auto v = run(&h, rate / 2);
	EXPECT_NEAR(v.back(), 0.25f, 1e-4f);
	EXPECT_EQ(h.active, 1);
	env_note_off(&h);
	int end;
	auto rel = run(&h, rate / 2, &end);
	EXPECT_NEAR(end, rate * 50 / 1000, 2);
	EXPECT_LT(rel[0], 0.25f);
	EXPECT_NEAR(rel[end / 2], 0.125f, 1e-3f);

	// The pedal keeps it sustaining after the note is released.
	tsynth_envelope p = make(rate, 10, 10, 8192, 50, 1);
	env_restart(&p);
	p.pedal = 1;
	env_note_off(&p);
	v = run(&p, rate / 2);
	EXPECT_NEAR(v.back(), 0.25f, 1e-4f);
	p.pedal = 0;
	run(&p, rate / 2, &end);
	EXPECT_NEAR(end, rate * 50 / 1000, 2);

	// None: ends after attack + decay + release although the gate stays on.
	tsynth_envelope n = make(rate, 10, 10, 8192, 50, 0);
	env_restart(&n);
	run(&n, rate / 2, &end);
	EXPECT_NEAR(end, rate * 70 / 1000, 3);
	EXPECT_EQ(n.gate, 1);

	// Repeat: cycles while held, and the cycle in progress ends after note off.
	tsynth_envelope r = make(rate, 10, 10, 8192, 20, 2);
	env_restart(&r);
	v = run(&r, rate / 5, &end);   // 200 ms = five 40 ms cycles
	EXPECT_EQ(end, -1);
	int peaks = 0;
	for (int i = 1; i + 1 < (int)v.size(); i++)
		if (v[i] > 0.99f && v[i] >= v[i - 1] && v[i] > v[i + 1]) peaks++;
	EXPECT_EQ(peaks, 5);
	env_note_off(&r);
	run(&r, rate / 5, &end);
	EXPECT_GE(end, 0);
	EXPECT_LE(end, rate * 40 / 1000 + 2);
	EXPECT_EQ(r.active, 0);
}

TEST(EnvelopeTest, ReleaseFromAnyStage)
{
	const int rate = 44100;
	struct
	{
		int before;       // frames rendered before note off
		float level;      // the level at that moment
	} cases[] = { { 220, 0.5f }, { 661, 0.75f }, { 441 * 4, 0.5f } };   // attack, decay, sustain
	for (auto& c : cases)
	{
		tsynth_envelope e = make(rate, 10, 10, 16384, 100, 1);
		env_restart(&e);
		auto v = run(&e, c.before);
		EXPECT_NEAR(v.back(), c.level, 3e-3f) << c.before;
		env_note_off(&e);
		int end;
		auto r = run(&e, rate, &end);
		EXPECT_NEAR(end, rate / 10, 2) << c.before;
		EXPECT_LT(r[0], c.level + 3e-3f);
		EXPECT_LT(r[end - 1], 0.01f);
		EXPECT_EQ(e.last, 0.0f);
	}
}

TEST(EnvelopeTest, RestartSmoothModes)
{
	const int rate = 44100;
	auto sounding = [&](int mode, int curve) {
		tsynth_envelope e = make(rate, 100, 100, 16384, 100, 1);
		e.smooth_mode = (int8_t)mode;
		e.attack_curve = (int8_t)curve;
		env_restart(&e);
		run(&e, rate / 2);   // sitting at the sustain level 0.5
		EXPECT_NEAR(e.last, 0.5f, 1e-4f);
		env_restart(&e);
		return e;
	};
	tsynth_envelope c = sounding(ENV_SMOOTH_CONTINUE, ENV_CURVE_EXP1);
	EXPECT_EQ(c.pos, 23170 << 15);
	auto v = run(&c, 1);
	EXPECT_NEAR(v[0], 0.5f, 1e-3f);

	// Linear attack continues from the level too.
	tsynth_envelope l = sounding(ENV_SMOOTH_CONTINUE, ENV_CURVE_LINEAR);
	EXPECT_EQ(l.pos, 16384 << 15);

	// Fade: the old level rides on the new attack and falls at twice its speed.
	tsynth_envelope f = sounding(ENV_SMOOTH_FADE, ENV_CURVE_LINEAR);
	EXPECT_EQ(f.start_level, 16384 << 15);
	EXPECT_EQ(f.pos, 0);
	v = run(&f, 4410);
	EXPECT_NEAR(v[0], 0.5f, 1e-3f);
	EXPECT_NEAR(v[551], 0.125f + 0.25f, 2e-3f);   // attack 0.125 + residual 0.25
	EXPECT_NEAR(v[2300], 2301 / 4410.0f, 2e-3f);  // residual gone after a quarter of the attack

	// Off: the level jumps to 0.
	tsynth_envelope o = sounding(ENV_SMOOTH_OFF, ENV_CURVE_LINEAR);
	v = run(&o, 1);
	EXPECT_LT(v[0], 0.001f);
}

TEST(EnvelopeTest, FadeRestartWithZeroAttackEndsAtOnce)
{
	// A 0 ms attack steps a whole stage per frame: twice that does not fit 32 bits.
	tsynth_envelope e = make(44100, 0, 100, 16384, 100, 1);
	e.smooth_mode = ENV_SMOOTH_FADE;
	env_restart(&e);
	run(&e, 22050);
	env_restart(&e);
	ASSERT_GT(e.start_level, 0);
	auto v = run(&e, 882);
	EXPECT_EQ(e.start_level, 0);
	for (float x : v) ASSERT_TRUE(std::isfinite(x) && x >= 0.0f && x <= 1.5f) << x;
}

TEST(EnvelopeTest, VolumeSmoothingAndSilence)
{
	tsynth_envelope e = make(44100, 0, 100, 32768, 100, 1);
	e.volume = 0;
	env_restart(&e);
	float buf[512];
	int got;
	EXPECT_EQ(env_render(&e, buf, 512, &got), 2);
	EXPECT_EQ(got, 512);
	for (float x : buf) ASSERT_EQ(x, 0.0f);
	EXPECT_EQ(e.active, 1);
	EXPECT_NEAR(e.last, 1.0f, 1e-6f);   // the raw level goes on underneath

	// Volume up with smoothing glides; without it jumps.
	e.volume = 32768;
	EXPECT_EQ(env_render(&e, buf, 512, &got), 1);
	EXPECT_LT(buf[0], 0.05f);
	EXPECT_GT(buf[511], 0.9f);
	for (int i = 1; i < 512; i++) ASSERT_GE(buf[i], buf[i - 1]);

	tsynth_envelope j = make(44100, 0, 100, 32768, 100, 1);
	j.smooth_mode = ENV_SMOOTH_OFF;
	j.volume = 0;
	env_restart(&j);
	env_render(&j, buf, 64, &got);
	j.volume = 16384;
	EXPECT_EQ(env_render(&j, buf, 64, &got), 1);
	EXPECT_FLOAT_EQ(buf[0], 0.5f);

	// Reset stops it and sets the smoother to the volume.
	env_reset(&j);
	EXPECT_EQ(j.active, 0);
	EXPECT_EQ(j.vol_smooth[0], 0.5f);
	EXPECT_EQ(env_render(&j, buf, 64, &got), 0);
}

TEST(EnvelopeTest, RateAndTimeChangesRecompute)
{
	tsynth_envelope e = make(44100, 100, 100, 16384, 100, 1);
	env_restart(&e);
	run(&e, 10);
	EXPECT_EQ(e.attack_step, (1 << 30) / 4410);
	env_set_sample_rate(&e, 48000);
	EXPECT_EQ(e.recalc, 1);
	run(&e, 10);
	EXPECT_EQ(e.attack_step, (1 << 30) / 4800);
	env_set_times(&e, 10, 100, 100);
	run(&e, 10);
	EXPECT_EQ(e.attack_step, (1 << 30) / 480);
	env_set_times(&e, 10, 100, 100);
	EXPECT_EQ(e.recalc, 0);
}
