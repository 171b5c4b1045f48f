// The Amplifier on a known stereo input: volume, balance, DC offsets,
// absolute value, inversion and stereo width as a table of cases, the exact
// copy at the defaults and the silent-output answer.
#include "synth/modules/modules.h"
#include "base/ombrel.h"
#include "support/test_env.h"
#include "module_helpers.h"
#include <cmath>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

namespace {

// Controller indices in the Amplifier's own order; the defaults test checks there are nine, with
// C_BIPOLAR last.
enum { C_VOLUME, C_BALANCE, C_DC, C_INVERSE, C_WIDTH, C_ABSOLUTE, C_FINE, C_GAIN, C_BIPOLAR };

// Input samples of frame i: a ramp on the left, a different one on the right.
float in_left(int i)
{
	// Frame 0 gives (0 - 80) / 100 = -0.8 and frame 4 gives (148 - 80) / 100 = 0.68.
	return (float)((i * 37) % 161 - 80) / 100.0f;   // -0.8 .. 0.8, not a simple fraction
}
float in_right(int i)
{
	// Frame 0 gives -50 / 77; the values stay within -50/77 .. 50/77, about ±0.65, and repeat
	// every 101 frames.
	return (float)((i * 53) % 101 - 50) / 77.0f;
}

// Read by test_source on every render; SetUp clears it, so each case in the table starts with the
// source sounding.
bool g_source_silent;

// Stereo source writing in_left / in_right by frame of the piece, or nothing.
int64_t test_source(int mod_num, tsynth_event* ev, tsynth_net* net)
{
	switch (ev->command) {
	case TSYNTH_CMD_GET_OUTPUTS: return 2;
	case TSYNTH_CMD_GET_FLAGS: return TSYNTH_FLAG_GENERATOR;
	case TSYNTH_CMD_RENDER: {
		// Returns without touching the output buffers, so the Amplifier gets a silent input.
		if (g_source_silent) return TSYNTH_RENDER_NOTHING;
		tsynth_module* m = &net->mods[mod_num];
		// Indexed by the absolute frame, so the expected sample at frame i is always in_left(i) /
		// in_right(i), whatever the piece's offset.
		for (int i = m->offset; i < m->offset + m->frames; i++) {
			m->channels_out[0][i] = in_left(i);
			m->channels_out[1][i] = in_right(i);
		}
		return TSYNTH_RENDER_WRITTEN;
	}
	default: return 0;
	}
}

// Builds the chain source -> Amplifier -> module 0 on a fresh network; the table test calls
// TearDown and SetUp again for every case.
struct AmplifierTest : testing::Test
{
	framework_scope fw;
	tsynth_net* net = nullptr;
	int amp = -1;

	void SetUp() override
	{
		g_source_silent = false;
		net = harness_net_new(44100, TSYNTH_NET_FLAG_NO_MIDI | TSYNTH_NET_FLAG_NO_VISUAL);
		ASSERT_NE(net, nullptr);
		net->global_volume = 256;
		int src = tsynth_add_module(-1, test_source, "src", 0, 0, 0, 0, 125, 6, net);
		amp = tsynth_add_module(-1, tsynth_amplifier, nullptr, 0, 0, 0, 0, 125, 6, net);
		ASSERT_GT(src, 0);
		ASSERT_GT(amp, 0);
		// The first argument takes its input from the second, so the source feeds the Amplifier
		// and the Amplifier feeds module 0.
		tsynth_make_link(amp, src, net);
		tsynth_make_link(0, amp, net);
	}
	void TearDown() override
	{
		if (net) tsynth_close(net);
		net = nullptr;
	}
	// One piece; the Amplifier's own outputs.
	void render(std::vector<float>* l, std::vector<float>* r)
	{
		std::vector<float> a, b;
		// The network's mixed output in a and b is discarded; the check reads the Amplifier's own
		// channel buffers, frames 0 .. buf_size.
		render_with(net, net->max_buf_size, {}, &a, &b);
		const tsynth_module* m = &net->mods[amp];
		l->assign(m->channels_out[0], m->channels_out[0] + net->buf_size);
		r->assign(m->channels_out[1], m->channels_out[1] + net->buf_size);
	}
};

}  // namespace

TEST_F(AmplifierTest, DefaultsCopyTheInputExactly)
{
	EXPECT_EQ(net->mods[amp].ctls_num, 9u);
	// Real value 16384 shows as 0, the neutral bipolar setting; 24576 is then +0.5 and 8192 is
	// -0.5, as the table expects.
	EXPECT_EQ(net->mods[amp].ctls[C_BIPOLAR].show_offset, -16384);
	std::vector<float> l, r;
	render(&l, &r);
	for (int i = 0; i < net->buf_size; i++) {
		// Exact equality: at the defaults the samples must pass through bit for bit, not merely
		// close.
		ASSERT_EQ(l[i], in_left(i)) << i;
		ASSERT_EQ(r[i], in_right(i)) << i;
	}
	EXPECT_EQ(net->mods[amp].out_empty[0], 0);
}

TEST_F(AmplifierTest, SettingsAsLevels)
{
	typedef std::function<float(float, float)> side;
	struct amp_case
	{
		const char* what;
		std::vector<std::pair<int, int>> ctls;   // controller, real value
		side left, right;                        // expected output from (L, R)
	};
	// The DC values map as (v - 128) / 128: 256 gives +1, 160 gives +0.25, 96 gives -0.25 and 64
	// gives -0.5. In "abs inverse dc" the offset comes before the absolute value and the
	// inversion, so the result is -|L - 0.25|.
	const amp_case cases[] = {
		{ "volume x2", { { C_VOLUME, 512 } }, [](float L, float) { return L * 2; }, [](float, float R) { return R * 2; } },
		{ "fine volume half", { { C_FINE, 16384 } }, [](float L, float) { return L * 0.5f; },
			[](float, float R) { return R * 0.5f; } },
		{ "x20000", { { C_VOLUME, 1024 }, { C_GAIN, 5000 } }, [](float L, float) { return L * 20000; },
			[](float, float R) { return R * 20000; } },
		{ "volume 0", { { C_VOLUME, 0 }, { C_DC, 160 } }, [](float, float) { return 0.25f; },
			[](float, float) { return 0.25f; } },
		{ "balance 0", { { C_BALANCE, 0 } }, [](float L, float) { return L; }, [](float, float) { return 0.0f; } },
		{ "balance 256", { { C_BALANCE, 256 } }, [](float, float) { return 0.0f; }, [](float, float R) { return R; } },
		{ "balance 192", { { C_BALANCE, 192 } }, [](float L, float) { return L * 0.5f; }, [](float, float R) { return R; } },
		{ "dc +1", { { C_DC, 256 } }, [](float L, float) { return L + 1; }, [](float, float R) { return R + 1; } },
		{ "dc -0.5", { { C_DC, 64 } }, [](float L, float) { return L - 0.5f; }, [](float, float R) { return R - 0.5f; } },
		{ "inverse", { { C_INVERSE, 1 } }, [](float L, float) { return -L; }, [](float, float R) { return -R; } },
		{ "absolute", { { C_ABSOLUTE, 1 } }, [](float L, float) { return std::fabs(L); },
			[](float, float R) { return std::fabs(R); } },
		{ "abs inverse dc", { { C_ABSOLUTE, 1 }, { C_INVERSE, 1 }, { C_DC, 96 } },
			[](float L, float) { return -std::fabs(L - 0.25f); }, [](float, float R) { return -std::fabs(R - 0.25f); } },
		{ "bipolar 0", { { C_BIPOLAR, 0 } }, [](float, float) { return 0.0f; }, [](float, float) { return 0.0f; } },
		{ "bipolar push", { { C_BIPOLAR, 24576 } }, [](float L, float) { return L >= 0 ? L + 0.5f : L - 0.5f; },
			[](float, float R) { return R >= 0 ? R + 0.5f : R - 0.5f; } },
		{ "bipolar pull", { { C_BIPOLAR, 8192 } }, [](float L, float) { return L >= 0 ? std::fmax(L - 0.5f, 0.0f) : std::fmin(L + 0.5f, 0.0f); },
			[](float, float R) { return R >= 0 ? std::fmax(R - 0.5f, 0.0f) : std::fmin(R + 0.5f, 0.0f); } },
		{ "width 0", { { C_WIDTH, 0 } }, [](float L, float R) { return (L + R) / 2; },
			[](float L, float R) { return (L + R) / 2; } },
		{ "width 256", { { C_WIDTH, 256 } }, [](float L, float R) { return 1.5f * L - 0.5f * R; },
			[](float L, float R) { return 1.5f * R - 0.5f * L; } },
		{ "width after inverse", { { C_WIDTH, 0 }, { C_INVERSE, 1 }, { C_BALANCE, 0 } },
			[](float L, float) { return -L / 2; }, [](float L, float) { return -L / 2; } },
	};
	for (const auto& c : cases) {
		// A fresh network per case, so no controller setting carries over into the next case.
		TearDown();
		SetUp();
		for (auto [ctl, val] : c.ctls) set_real(net, amp, ctl, val);
		std::vector<float> l, r;
		render(&l, &r);
		for (int i = 0; i < net->buf_size; i++) {
			float L = in_left(i), R = in_right(i);
			// Relative tolerance, so the x20000 case, with outputs up to 16000, is not held to an
			// absolute 1e-5.
			float tol = 1e-5f * std::fmax(1.0f, std::fabs(c.left(L, R)));
			ASSERT_NEAR(l[i], c.left(L, R), tol) << c.what << " frame " << i;
			ASSERT_NEAR(r[i], c.right(L, R), tol) << c.what << " frame " << i;
		}
	}
}

TEST_F(AmplifierTest, SilentInputAndNeutralOffsetsRenderNothing)
{
	g_source_silent = true;
	std::vector<float> l, r;
	render(&l, &r);
	// An empty count of at least buf_size marks the whole piece as silent on that channel.
	EXPECT_GE(net->mods[amp].out_empty[0], net->buf_size);
	EXPECT_GE(net->mods[amp].out_empty[1], net->buf_size);
	// A negative bipolar offset still only pulls toward zero: nothing to render.
	set_real(net, amp, C_BIPOLAR, 0);
	render(&l, &r);
	EXPECT_GE(net->mods[amp].out_empty[0], net->buf_size);
	// A DC offset sounds even without input.
	set_real(net, amp, C_DC, 256);
	// Back to neutral, so only the DC offset of +1 shapes the output and every sample is exactly
	// 1.0.
	set_real(net, amp, C_BIPOLAR, 16384);
	render(&l, &r);
	for (float x : l) ASSERT_EQ(x, 1.0f);
	EXPECT_EQ(net->mods[amp].out_empty[0], 0);
}
