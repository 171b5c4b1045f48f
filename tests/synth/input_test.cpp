// The Input module: its requests to the engine's host, and the copy of the
// network's captured input (int16 and float, mono and stereo) with a volume.
#include "synth/modules/modules.h"
#include "support/test_env.h"
#include "module_helpers.h"
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

enum { C_VOLUME, C_CHANNELS };

int g_input_on, g_input_off, g_other;
kalder_engine* g_seen_host;

int count_host(int code, kalder_engine* host)
{
	g_seen_host = host;
	if (code == TSYNTH_HOST_INPUT_ON)
		g_input_on++;
	else if (code == TSYNTH_HOST_INPUT_OFF)
		g_input_off++;
	else
		g_other++;
	return 0;
}

struct InputTest : testing::Test
{
	framework_scope fw;
	tsynth_net* net = nullptr;
	int mod = -1;
	int fake_engine = 0;   // only its address is used: the module never looks inside

	void SetUp() override
	{
		g_input_on = g_input_off = g_other = 0;
		g_seen_host = nullptr;
		tsynth_host_hook = count_host;
	}
	void open(bool with_host)
	{
		net = harness_net_new(44100, TSYNTH_NET_FLAG_NO_MIDI | TSYNTH_NET_FLAG_NO_VISUAL);
		ASSERT_NE(net, nullptr);
		net->global_volume = 256;
		if (with_host) net->host = (kalder_engine*)&fake_engine;
		mod = tsynth_add_module(-1, tsynth_input, nullptr, 0, 0, 0, 0, 125, 6, net);
		ASSERT_GT(mod, 0);
	}
	// One render call of the module over `frames` frames of the given block.
	int64_t render(void* in, int type, int channels, int frames)
	{
		tsynth_set_render_piece(frames, 0, in, type, channels, net);
		net->mods[mod].frames = frames;
		net->mods[mod].offset = 0;
		tsynth_event ev = {};
		ev.command = TSYNTH_CMD_RENDER;
		return tsynth_input(mod, &ev, net);
	}
	float out(int ch, int i) { return net->mods[mod].channels_out[ch][i]; }
	void TearDown() override
	{
		if (net) {
			net->host = nullptr;
			tsynth_close(net);
		}
		tsynth_host_hook = nullptr;
	}
};

}  // namespace

TEST_F(InputTest, AsksTheHostOnceAtAddAndOnceAtRemove)
{
	open(true);
	EXPECT_EQ(g_input_on, 1);
	EXPECT_EQ(g_input_off, 0);
	EXPECT_EQ(g_seen_host, (kalder_engine*)&fake_engine);
	ASSERT_EQ(net->mods[mod].ctls_num, 2u);
	EXPECT_EQ(*net->mods[mod].ctls[C_VOLUME].val, 256);
	EXPECT_STREQ(net->mods[mod].ctls[C_CHANNELS].label, "mono;stereo");
	tsynth_remove_module(mod, net);
	EXPECT_EQ(g_input_on, 1);
	EXPECT_EQ(g_input_off, 1);
	EXPECT_EQ(g_other, 0);

	// Without a host engine nothing is asked, and a null input block answers 0.
	tsynth_close(net);
	net = nullptr;
	g_input_on = g_input_off = 0;
	open(false);
	EXPECT_EQ(render(nullptr, 1, 1, 64), 0);
	tsynth_remove_module(mod, net);
	EXPECT_EQ(g_input_on + g_input_off, 0);
}

TEST_F(InputTest, CopiesInt16AndFloatWithTheVolume)
{
	open(false);
	struct copy_case
	{
		int type, volume;
		float in, want;
	};
	const copy_case cases[] = {
		{ 1, 128, 1000, 500.0f / 32768 },
		{ 1, 256, -32768, -1.0f },
		{ 1, 100, -1001, -391.0f / 32768 },   // (100 * -1001) / 256 truncates toward zero
		{ 2, 256, 0.25f, 0.25f },
		{ 2, 512, 0.25f, 0.5f },
	};
	for (const auto& c : cases) {
		set_real(net, mod, C_VOLUME, c.volume);
		int16_t i16[64];
		float f32[64];
		for (int i = 0; i < 64; i++) {
			i16[i] = (int16_t)c.in;
			f32[i] = c.in;
		}
		EXPECT_EQ(render(c.type == 1 ? (void*)i16 : (void*)f32, c.type, 1, 64), 1);
		EXPECT_EQ(net->mods[mod].output_num, 1);
		EXPECT_EQ(out(0, 0), c.want) << c.type << " " << c.volume;
		EXPECT_EQ(out(0, 63), c.want) << c.type << " " << c.volume;
	}
}

TEST_F(InputTest, ChannelsAgainstTheInputsChannels)
{
	open(false);
	// Stereo module on a mono input: output 1 repeats output 0.
	set_real(net, mod, C_CHANNELS, 1);
	int16_t mono[32];
	for (int i = 0; i < 32; i++) mono[i] = (int16_t)(i * 100);
	EXPECT_EQ(render(mono, 1, 1, 32), 1);
	EXPECT_EQ(net->mods[mod].output_num, 2);
	for (int i = 0; i < 32; i++) {
		ASSERT_EQ(out(0, i), (float)(i * 100) / 32768);
		ASSERT_EQ(out(1, i), out(0, i));
	}
	// Stereo on stereo keeps the sides apart; mono on stereo takes the left only.
	float st[64];
	for (int i = 0; i < 32; i++) {
		st[2 * i] = 0.5f;
		st[2 * i + 1] = -0.25f;
	}
	EXPECT_EQ(render(st, 2, 2, 32), 1);
	EXPECT_EQ(out(0, 5), 0.5f);
	EXPECT_EQ(out(1, 5), -0.25f);
	set_real(net, mod, C_CHANNELS, 0);
	EXPECT_EQ(render(st, 2, 2, 32), 1);
	EXPECT_EQ(net->mods[mod].output_num, 1);
	EXPECT_EQ(out(0, 31), 0.5f);
}

TEST_F(InputTest, VolumeZeroAndUnknownBlocksLeaveTheOutputsAlone)
{
	open(false);
	int16_t in[16] = { 1000, 1000, 1000, 1000 };
	float marker = 0.125f;
	for (int i = 0; i < 16; i++) net->mods[mod].channels_out[0][i] = marker;
	set_real(net, mod, C_VOLUME, 0);
	EXPECT_EQ(render(in, 1, 1, 16), 0);
	set_real(net, mod, C_VOLUME, 256);
	EXPECT_EQ(render(in, 3, 1, 16), 0);
	EXPECT_EQ(render(in, 1, 0, 16), 0);
	for (int i = 0; i < 16; i++) ASSERT_EQ(out(0, i), marker);

	// Through the network: a null input block leaves Output silent.
	tsynth_make_link(0, mod, net);
	std::vector<float> l(256), r(256);
	harness_render(net, 256, l.data(), r.data());
	EXPECT_EQ(peak(l, 0, l.size()), 0.0f);
}
