// The Feedback pair: an impulse going round a loop comes back one longest piece
// later at the pair's gain, whatever the piece length; a lone Feedback only
// records; the receiver follows the channel count of its sender.
#include "synth/modules/modules.h"
#include "support/test_env.h"
#include "module_helpers.h"
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

enum { C_VOLUME, C_CHANNELS };

bool g_impulse_pending;

// 1.0 on the left and 0.5 on the right at the first frame it renders, then silence.
int64_t impulse_source(int mod_num, tsynth_event* ev, tsynth_net* net)
{
	switch (ev->command) {
	case TSYNTH_CMD_GET_OUTPUTS: return 2;
	case TSYNTH_CMD_GET_FLAGS: return TSYNTH_FLAG_GENERATOR;
	case TSYNTH_CMD_RENDER: {
		if (!g_impulse_pending) return TSYNTH_RENDER_NOTHING;
		g_impulse_pending = false;
		tsynth_module* m = &net->mods[mod_num];
		for (int ch = 0; ch < 2; ch++) memset(m->channels_out[ch] + m->offset, 0, (size_t)m->frames * sizeof(float));
		m->channels_out[0][m->offset] = 1.0f;
		m->channels_out[1][m->offset] = 0.5f;
		return TSYNTH_RENDER_WRITTEN;
	}
	default: return 0;
	}
}

struct feedback_net
{
	framework_scope fw;
	tsynth_net* net = nullptr;
	int src = -1, mix = -1, sender = -1, receiver = -1;

	// source -> mix -> Output, and mix -> sender -> receiver -> mix when `loop`.
	explicit feedback_net(bool loop = true)
	{
		g_impulse_pending = true;
		net = harness_net_new(44100, TSYNTH_NET_FLAG_NO_MIDI | TSYNTH_NET_FLAG_NO_VISUAL);
		EXPECT_NE(net, nullptr);
		net->global_volume = 256;
		src = tsynth_add_module(-1, impulse_source, "impulse", 0, 0, 0, 0, 125, 6, net);
		mix = tsynth_add_module(-1, harness_copy_handler, "mix", 0, 0, 0, 0, 125, 6, net);
		sender = tsynth_add_module(-1, tsynth_feedback, nullptr, 0, 0, 0, 0, 125, 6, net);
		tsynth_make_link(mix, src, net);
		tsynth_make_link(0, mix, net);
		tsynth_make_link(sender, mix, net);
		if (loop) {
			receiver = tsynth_add_module(-1, tsynth_feedback, nullptr, 0, 0, 0, 0, 125, 6, net);
			tsynth_make_link(receiver, sender, net);
			tsynth_make_link(mix, receiver, net);
		}
	}
	~feedback_net() { tsynth_close(net); }
};

TEST(FeedbackTest, ImpulseReturnsOneLongestPieceLate)
{
	struct
	{
		int sender_volume, receiver_volume;
		float gain;
		int piece;
	} cases[] = {
		{ 1000, 1000, 0.01f, 0 },
		{ 10000, 10000, 1.0f, 0 },
		{ 10000, 10000, 1.0f, 300 },   // shorter pieces: still 882 frames
		{ 5000, 2000, 0.1f, 441 },
		{ 0, 10000, 0.0f, 0 },
		{ 10000, 0, 0.0f, 0 },
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(testing::Message() << c.sender_volume << " " << c.receiver_volume << " piece " << c.piece);
		feedback_net f;
		ASSERT_EQ(f.net->max_buf_size, 882);
		set_real(f.net, f.sender, C_VOLUME, c.sender_volume);
		set_real(f.net, f.receiver, C_VOLUME, c.receiver_volume);
		std::vector<float> l, r;
		render_with(f.net, 4 * 882, {}, &l, &r, c.piece);
		ASSERT_TRUE(all_finite(l) && all_finite(r));
		for (int i = 0; i < 4 * 882; i++) {
			float k = i % 882 ? 0.0f : i == 0 ? 1.0f : c.gain;
			for (int lap = 2; lap <= i / 882; lap++) k *= c.gain;
			// A third lap at 0.01 is below the network's silence level.
			float tolerance = i == 2646 ? 1e-5f : 1e-7f;
			ASSERT_NEAR(l[i], k, tolerance) << i;
			ASSERT_NEAR(r[i], 0.5f * k, tolerance) << i;
		}
	}
}

TEST(FeedbackTest, LoneFeedbackIsSilent)
{
	feedback_net f(false);
	tsynth_make_link(0, f.sender, f.net);   // the Feedback also feeds Output directly
	tsynth_make_link(0, f.mix, f.net);      // ... and the source does not
	std::vector<float> l, r;
	render_with(f.net, 3 * 882, {}, &l, &r);
	EXPECT_EQ(peak(l, 0, l.size()), 0.0f);
	EXPECT_EQ(peak(r, 0, r.size()), 0.0f);
	EXPECT_GE(f.net->mods[f.sender].out_empty[0], f.net->buf_size);
}

TEST(FeedbackTest, ReceiverFollowsTheSendersChannels)
{
	struct
	{
		int sender_mono, receiver_mono;
		int receiver_channels;
		float right_echo;   // Output's right channel 882 frames after the impulse
	} cases[] = {
		{ 0, 0, 2, 0.005f },
		{ 1, 0, 1, 0.01f },   // a mono sender keeps only the left: the receiver turns mono
		{ 0, 1, 1, 0.01f },   // a mono receiver of a stereo sender plays the left only
		{ 1, 1, 1, 0.01f },
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(testing::Message() << c.sender_mono << c.receiver_mono);
		feedback_net f;
		set_real(f.net, f.sender, C_CHANNELS, c.sender_mono);
		set_real(f.net, f.receiver, C_CHANNELS, c.receiver_mono);
		std::vector<float> l, r;
		render_with(f.net, 2 * 882, {}, &l, &r);
		EXPECT_EQ(tsynth_get_number_of_outputs(f.receiver, f.net), c.receiver_channels);
		EXPECT_FLOAT_EQ(l[882], 0.01f);
		EXPECT_FLOAT_EQ(r[882], c.right_echo);
	}
}

TEST(FeedbackTest, OnlyTheFirstSenderIsRead)
{
	feedback_net f;
	int other = tsynth_add_module(-1, tsynth_feedback, nullptr, 0, 0, 0, 0, 125, 6, f.net);
	tsynth_make_link(other, f.mix, f.net);
	tsynth_make_link(f.receiver, other, f.net);   // second in link order
	set_real(f.net, other, C_VOLUME, 10000);
	std::vector<float> l, r;
	render_with(f.net, 2 * 882, {}, &l, &r);
	EXPECT_FLOAT_EQ(l[882], 0.01f);

	// Cleaning forgets what the ring held.
	g_impulse_pending = true;
	render_with(f.net, 882, {}, &l, &r);
	for (int m = 1; m < (int)f.net->mods_num; m++) tsynth_do_command(m, TSYNTH_CMD_CLEAN, f.net);
	render_with(f.net, 882, {}, &l, &r);
	EXPECT_EQ(peak(l, 0, l.size()), 0.0f);
}

}  // namespace
