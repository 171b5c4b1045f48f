#include "synth/mixer.h"
#include <cmath>
#include <gtest/gtest.h>
#include <vector>

namespace {
// A stereo output of n frames and a voice source, with the smoothing
// coefficients of a 100 Hz smoother at 44100 Hz.
struct Mix
{
	std::vector<float> l, r;
	float* outs[2];
	float coefs[2];
	voice_mix_state st{};
	explicit Mix(int n, float fill = 0.0f) : l(n, fill), r(n, fill)
	{
		outs[0] = l.data();
		outs[1] = r.data();
		float q = expf(-2.0f * (float)M_PI * 100.0f / 44100.0f);
		coefs[0] = 1.0f - q;
		coefs[1] = q;
	}
	int run(int add, const std::vector<float>& src, int volume, int pan, int rate = 44100, int channels = 2,
		const std::vector<float>* right = nullptr, int out_frames = -1)
	{
		return render_buf_to_outputs(add, outs, channels, 0, out_frames < 0 ? (int)src.size() : out_frames,
			src.data(), right ? right->data() : nullptr, (int)src.size(), volume, pan, &st, coefs, rate);
	}
};
}

TEST(MixerTest, PanLawKeepsTheCentreAtFullVolume)
{
	struct
	{
		int pan;
		float left, right;
	} cases[] = {
		{ 32768, 1, 1 }, { 65536, 0, 1 }, { 0, 1, 0 }, { 49152, 0.5f, 1 }, { 16384, 1, 0.5f },
		{ 100000, 0, 1 }, { -5, 1, 0 },
	};
	for (auto& c : cases)
	{
		Mix m(128);
		m.st.set_now = 1;
		std::vector<float> src(128, 1.0f);
		int ret = m.run(0, src, 32768, c.pan);
		EXPECT_EQ(ret, 1);
		for (int i = 0; i < 128; i++)
		{
			ASSERT_FLOAT_EQ(m.l[i], c.left) << c.pan;
			ASSERT_FLOAT_EQ(m.r[i], c.right) << c.pan;
		}
	}
}

TEST(MixerTest, SilenceAndAddMode)
{
	Mix m(100, 7.0f);
	m.st.set_now = 1;
	std::vector<float> src(100, 0.5f);
	EXPECT_EQ(m.run(0, src, 0, 32768), 2);
	for (int i = 0; i < 100; i++) ASSERT_EQ(m.l[i], 0.0f);

	// Adding a silent voice leaves the output alone but reports that the output
	// holds something (an earlier voice wrote it).
	Mix a(100, 7.0f);
	a.st.set_now = 1;
	EXPECT_EQ(a.run(1 | 2, src, 0, 32768), 1);
	for (int i = 0; i < 100; i++) ASSERT_EQ(a.l[i], 7.0f);
	a.st.set_now = 1;
	EXPECT_EQ(a.run(1, src, 16384, 32768), 1);
	for (int i = 0; i < 100; i++) ASSERT_FLOAT_EQ(a.l[i], 7.25f);

	// Write mode clears what the voice did not cover.
	Mix w(100, 7.0f);
	w.st.set_now = 1;
	std::vector<float> shorter(60, 0.5f);
	w.run(0, shorter, 32768, 32768, 44100, 2, nullptr, 100);
	for (int i = 0; i < 60; i++) ASSERT_EQ(w.r[i], 0.5f);
	for (int i = 60; i < 100; i++) ASSERT_EQ(w.r[i], 0.0f);
}

TEST(MixerTest, GainChangesAreSmoothedUntilSettled)
{
	const int n = 44100 / 10;
	std::vector<float> src(n, 1.0f);
	Mix jump(n);
	jump.st.set_now = 1;
	jump.run(0, std::vector<float>(64, 1.0f), 0, 32768);
	// No set_now: 0 -> unity rises over several 64-frame blocks.
	EXPECT_EQ(jump.run(0, src, 32768, 32768), 1);
	EXPECT_LT(jump.l[0], 0.01f);
	EXPECT_LT(jump.l[63], 0.5f);
	EXPECT_LT(jump.l[64 * 3], 1.0f);
	for (int i = 1; i < n; i++) ASSERT_GE(jump.l[i], jump.l[i - 1]) << i;
	EXPECT_EQ(jump.l[n - 1], 1.0f);   // settled: copied unchanged
	EXPECT_LE(fabsf(jump.st.ch[0].gain - 1.0f), 1.0f / 32768.0f);
	EXPECT_EQ(jump.st.last[0], 1.0f);

	Mix now(n);
	now.st.set_now = 1;
	now.run(0, src, 32768, 32768);
	EXPECT_EQ(now.l[0], 1.0f);
	EXPECT_EQ(now.st.set_now, 0);
}

TEST(MixerTest, RestartCrossFadesFromTheLastSample)
{
	struct
	{
		int rate;
		int fade_frames;
	} cases[] = { { 44100, 32 }, { 48000, 35 }, { 22050, 16 } };
	for (auto& c : cases)
	{
		Mix m(256);
		m.st.set_now = 1;
		m.run(0, std::vector<float>(64, 0.8f), 32768, 32768, c.rate);
		EXPECT_FLOAT_EQ(m.st.last[0], 0.8f);
		// The restarted voice starts from silence; the output must start at the
		// old level and reach the new sound after the fade.
		m.st.start_fade = 1;
		std::vector<float> src(256, 0.0f);
		m.run(0, src, 32768, 32768, c.rate);
		EXPECT_FLOAT_EQ(m.l[0], 0.8f);
		int nonzero = 0;
		for (int i = 0; i < 256; i++) nonzero += m.l[i] != 0.0f;
		EXPECT_EQ(nonzero, c.fade_frames) << c.rate;
		for (int i = 1; i < c.fade_frames; i++) ASSERT_LT(m.l[i], m.l[i - 1]);
		EXPECT_EQ(m.st.fade, 0);
		EXPECT_EQ(m.l, m.r);
	}
	// A fade longer than the call goes on in the next call.
	Mix s(256);
	s.st.set_now = 1;
	s.run(0, std::vector<float>(8, 1.0f), 32768, 32768);
	s.st.start_fade = 1;
	s.run(0, std::vector<float>(10, 0.0f), 32768, 32768);
	EXPECT_EQ(s.st.fade, 32768 - 10 * 1024);
	s.run(0, std::vector<float>(10, 0.0f), 32768, 32768);
	EXPECT_FLOAT_EQ(s.l[0], 1.0f * (32768 - 10 * 1024) / 32768);
}

TEST(MixerTest, MonoAndStereoSources)
{
	std::vector<float> left(300), right(300);
	for (int i = 0; i < 300; i++)
	{
		left[i] = sinf(i * 0.1f);
		right[i] = cosf(i * 0.1f);
	}
	Mix mono(300);
	mono.st.set_now = 1;
	mono.run(0, left, 16384, 32768);
	EXPECT_EQ(mono.l, mono.r);
	EXPECT_FLOAT_EQ(mono.l[17], left[17] * 0.5f);

	Mix st(300);
	st.st.set_now = 1;
	st.run(0, left, 32768, 32768, 44100, 2, &right);
	EXPECT_EQ(st.l, left);
	EXPECT_EQ(st.r, right);

	// One output channel takes the left source only.
	Mix one(300, 3.0f);
	one.st.set_now = 1;
	one.run(0, left, 32768, 32768, 44100, 1, &right);
	EXPECT_EQ(one.l, left);
	EXPECT_EQ(one.r[0], 3.0f);
}
