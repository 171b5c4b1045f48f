#include "synth/resampler.h"
#include "synth/net.h"
#include "base/ombrel.h"
#include "support/test_env.h"
#include <cmath>
#include <gtest/gtest.h>
#include <vector>

namespace {
struct ResamplerTest : testing::Test
{
	framework_scope fw;
	tsynth_net* net = nullptr;
	void open(int rate)
	{
		net = (tsynth_net*)omem_new(sizeof(tsynth_net), "test");
		ASSERT_EQ(tsynth_init(TSYNTH_NET_FLAG_NO_MIDI | TSYNTH_NET_FLAG_NO_VISUAL, rate, 125, 6, nullptr, 0, net), 0);
	}
	void TearDown() override
	{
		if (net) tsynth_close(net);
	}
};

// Feeds a source at its own rate through an output-driven converter and collects
// what comes out at the network rate, piece by piece.
template <typename Src>
int pump(tsynth_resampler* rs, int pieces, int piece, Src&& src, std::vector<float>& out, int64_t* fed)
{
	float* in[2] = { tsynth_resampler_input_buf(rs, 0), tsynth_resampler_input_buf(rs, 1) };
	int ret = 0;
	for (int p = 0; p < pieces; p++)
	{
		int l = tsynth_resampler_begin(rs, 0, piece);
		bool has = false;
		for (int j = 0; j < l; j++)
		{
			float v;
			has |= src(*fed + j, &v);
			in[0][2 + j] = in[1][2 + j] = v;
		}
		*fed += l;
		size_t at = out.size();
		out.resize(at + piece, 9.0f);
		float* o[2] = { out.data() + at, out.data() + at };
		ret = tsynth_resampler_process(rs, has ? 1 : 0, in, o, 1, 0);
	}
	return ret;
}
}

TEST_F(ResamplerTest, TemporaryBuffers)
{
	open(48000);
	float* a = tsynth_get_temp_buf(0, net, 0);
	float* b = tsynth_get_temp_buf(0, net, 1);
	ASSERT_NE(a, nullptr);
	ASSERT_NE(b, nullptr);
	EXPECT_NE(a, b);
	EXPECT_EQ(tsynth_get_temp_buf(0, net, 0), a);
	EXPECT_GE(omem_get_size(a), 960 * sizeof(float));
	EXPECT_EQ(tsynth_get_temp_buf(0, net, 2), nullptr);
	EXPECT_EQ(tsynth_get_temp_buf(0, net, -1), nullptr);
	EXPECT_EQ(tsynth_get_temp_buf(5, net, 0), nullptr);
	EXPECT_EQ(tsynth_resampler_new(net, 7, 44100, 48000, 0, 0), nullptr);
}

TEST_F(ResamplerTest, StepAndInputCounts)
{
	open(48000);
	tsynth_resampler* rs = tsynth_resampler_new(net, 0, 44100, 48000, 0, TSYNTH_RS_LINEAR);
	ASSERT_NE(rs, nullptr);
	EXPECT_EQ(rs->step, 60211u);
	EXPECT_EQ(rs->pos, 2u << 16);
	EXPECT_EQ(tsynth_resampler_begin(rs, 0, 882), 811);
	EXPECT_EQ(rs->out_frames, 882);
	EXPECT_EQ(rs->step_sum, 882u * 60211);

	// The input buffer holds one maximum piece of input plus the history.
	float* in0 = tsynth_resampler_input_buf(rs, 0);
	ASSERT_NE(in0, nullptr);
	EXPECT_GE(net->th[0].rs_buf_size[0], 890);
	EXPECT_EQ(tsynth_resampler_input_buf(rs, 2), nullptr);
	// A converter that needs more grows the shared buffer.
	tsynth_resampler* big = tsynth_resampler_new(net, 0, 96000, 48000, 0, TSYNTH_RS_LINEAR);
	ASSERT_NE(tsynth_resampler_input_buf(big, 0), nullptr);
	EXPECT_GE(net->th[0].rs_buf_size[0], 1920 + 8);
	tsynth_resampler_remove(big);

	// Input-driven: the output frames a given input yields.
	struct
	{
		uint32_t step, pos;
		int frames, out;
	} cases[] = {
		{ 3 << 16, 2 << 16, 0, 0 }, { 3 << 16, 2 << 16, 1, 0 }, { 3 << 16, 2 << 16, 2, 1 },
		{ 3 << 16, 2 << 16, 882, 294 }, { 65536, 2 << 16, 100, 99 }, { 65536, 1 << 16, 100, 100 },
		{ 1 << 15, 2 << 16, 100, 198 }, { 65536, 2 << 16, 200000, 199999 },   // no 32-bit overflow
	};
	for (auto& c : cases)
	{
		rs->step = c.step;
		rs->pos = c.pos;
		EXPECT_EQ(tsynth_resampler_begin(rs, c.frames, 0), c.frames);
		EXPECT_EQ(rs->out_frames, c.out) << c.step << " " << c.frames;
		EXPECT_EQ(rs->given_frames, c.frames);
	}
	rs->step = 0;
	tsynth_resampler_begin(rs, 100, 0);
	EXPECT_EQ(rs->out_frames, 0);
	tsynth_resampler_remove(rs);
}

TEST_F(ResamplerTest, FirstBlockStartsAtTheFirstNewFrameOrOneEarlier)
{
	open(44100);
	for (int kind : { TSYNTH_RS_LINEAR, TSYNTH_RS_LINEAR_EARLY })
	{
		tsynth_resampler* rs = tsynth_resampler_new(net, 0, 44100, 44100, 0, (uint32_t)kind);
		EXPECT_EQ(rs->step, 65536u);
		float* in[2] = { tsynth_resampler_input_buf(rs, 0), nullptr };
		std::vector<float> src, out;
		for (int p = 0; p < 3; p++)
		{
			int l = tsynth_resampler_begin(rs, 0, 100);
			// Kind 0 reads one frame ahead of what it outputs, once.
			EXPECT_EQ(l, kind == TSYNTH_RS_LINEAR && p == 0 ? 101 : 100);
			for (int j = 0; j < l; j++)
			{
				float v = sinf((float)src.size() * 0.37f) + 0.5f;
				in[0][2 + j] = v;
				src.push_back(v);
			}
			out.resize(out.size() + 100);
			float* o[2] = { out.data() + out.size() - 100, nullptr };
			EXPECT_EQ(tsynth_resampler_process(rs, 1, in, o, 1, 0), 1);
		}
		// Equal rates: the input scaled by 65535/65536, one sample later in kind 2.
		const int delay = kind == TSYNTH_RS_LINEAR ? 0 : 1;
		for (int k = 0; k < 300; k++)
		{
			float want = k - delay >= 0 ? src[k - delay] * (65535.0f / 65536.0f) : 0.0f;
			ASSERT_FLOAT_EQ(out[k], want) << kind << " " << k;
		}
		tsynth_resampler_remove(rs);
	}
}

TEST_F(ResamplerTest, ToneKeepsItsPitchAcrossPieces)
{
	open(48000);
	tsynth_resampler* rs = tsynth_resampler_new(net, 0, 44100, 48000, 0, TSYNTH_RS_LINEAR);
	const double w = 2 * M_PI * 1000.0 / 44100.0;
	std::vector<float> out;
	out.reserve(48000 * 60);
	int64_t fed = 0;
	// 60 s in pieces of 960, 500 and 460 frames.
	const int pieces[3] = { 960, 500, 460 };
	for (int p = 0; p < 25 * 3 * 60; p++)
		pump(rs, 1, pieces[p % 3], [&](int64_t j, float* v) { *v = (float)sin(w * (double)j); return true; }, out,
			&fed);
	ASSERT_EQ(out.size(), 48000u * 60);
	// Every output frame sits where the 16.16 step puts it in the input; any
	// seam at a piece join would show here.
	const double ratio = 60211.0 / 65536.0;
	double worst = 0;
	int crossings = 0;
	for (size_t k = 0; k < out.size(); k++)
	{
		worst = std::max(worst, fabs(out[k] - sin(w * ratio * (double)k)));
		if (k && (out[k - 1] < 0) != (out[k] < 0)) crossings++;
	}
	EXPECT_LT(worst, 0.004);
	EXPECT_NEAR(crossings, 120000, 2);
	tsynth_resampler_remove(rs);
}

TEST_F(ResamplerTest, StoppedSourceDecaysThenGoesIdle)
{
	open(48000);
	for (uint32_t mode : { (uint32_t)TSYNTH_RS_LINEAR, (uint32_t)TSYNTH_RS_LINEAR | TSYNTH_RS_DRAIN_ONCE })
	{
		tsynth_resampler* rs = tsynth_resampler_new(net, 0, 44100, 48000, 0, mode);
		std::vector<float> out;
		int64_t fed = 0;
		auto tone = [](int64_t, float* v) { *v = 1.0f; return true; };
		auto none = [](int64_t, float* v) { *v = 123.0f; return false; };   // garbage the module left
		EXPECT_EQ(pump(rs, 2, 960, tone, out, &fed), 1);
		// The first silent block still carries the interpolation tail.
		EXPECT_EQ(pump(rs, 1, 960, none, out, &fed), 1);
		EXPECT_GT(out[960 * 2], 0.0f);
		for (int k = 960 * 2 + 2; k < 960 * 3; k++) ASSERT_EQ(out[k], 0.0f) << k;
		EXPECT_EQ(rs->state, (mode & TSYNTH_RS_DRAIN_ONCE) ? -1 : 0);
		// Then nothing is written at all.
		EXPECT_EQ(pump(rs, 1, 960, none, out, &fed), 0);
		for (int k = 960 * 3; k < 960 * 4; k++) ASSERT_EQ(out[k], 9.0f);
		// Input again: it plays from where it is.
		EXPECT_EQ(pump(rs, 1, 960, tone, out, &fed), 1);
		EXPECT_EQ(rs->state, 1);
		tsynth_resampler_reset(rs);
		EXPECT_EQ(rs->state, 0);
		EXPECT_EQ(rs->pos, 2u << 16);
		EXPECT_EQ(rs->hist[0][0], 0.0f);
		tsynth_resampler_remove(rs);
	}
}

TEST_F(ResamplerTest, CarryKindDelaysTheInputByTheCarry)
{
	open(48000);
	// 48000 -> 16000, input-driven, as a processing stage would use it.
	tsynth_resampler* rs = tsynth_resampler_new(net, 0, 48000, 16000, 0, TSYNTH_RS_CARRY | TSYNTH_RS_DRAIN_ONCE);
	ASSERT_NE(rs, nullptr);
	EXPECT_EQ(rs->step, 3u << 16);
	EXPECT_EQ(rs->carry_len, 8);
	EXPECT_EQ(rs->margin, 10);
	float* in[2] = { tsynth_resampler_input_buf(rs, 0), tsynth_resampler_input_buf(rs, 1) };
	ASSERT_NE(in[0], nullptr);
	EXPECT_NE(in[0], net->th[0].rs_buf[0]);   // kind 1 has buffers of its own
	std::vector<float> src, out;
	for (int p = 0; p < 20; p++)
	{
		int given = 200 + 37 * (p % 3);
		EXPECT_EQ(tsynth_resampler_begin(rs, given, 0), given);
		for (int j = 0; j < given; j++)
		{
			float v = (float)src.size() + 1.0f;
			in[0][2 + rs->carry_len + j] = in[1][2 + rs->carry_len + j] = v;
			src.push_back(v);
		}
		size_t at = out.size();
		out.resize(at + rs->out_frames);
		float* o[2] = { out.data() + at, out.data() + at };
		EXPECT_EQ(tsynth_resampler_process(rs, 1, in, o, 2, 0), 1);
	}
	// Output k reads the stream (8 zeros, then the input) at 3k exactly.
	ASSERT_GT(out.size(), 1000u);
	for (size_t k = 0; k < out.size(); k++)
	{
		int j = 3 * (int)k - 8;
		float want = j >= 0 ? src[j] * (65535.0f / 65536.0f) : 0.0f;
		ASSERT_FLOAT_EQ(out[k], want) << k;
	}
	// Input stops: the carry drains out, then the converter stays silent.
	int ret = 1;
	for (int p = 0; p < 3 && ret; p++)
	{
		tsynth_resampler_begin(rs, 200, 0);
		std::vector<float> o(rs->out_frames + 1, 5.0f);
		float* ob[2] = { o.data(), o.data() };
		ret = tsynth_resampler_process(rs, 0, in, ob, 2, 0);
		if (p == 0)
		{
			EXPECT_EQ(ret, 1);
			EXPECT_NE(o[0], 0.0f);
			EXPECT_EQ(o[10], 0.0f);
		}
	}
	EXPECT_EQ(ret, 0);
	EXPECT_EQ(rs->state, -1);
	tsynth_resampler_remove(rs);
}
