// Sampler recording under ThreadSanitizer: this thread renders an Input module
// into a recording Sampler (the audio side, writing the ring) while the writer
// thread drains the ring into the file; the ring's two positions are the only
// words they share. The recorded sample must be the input, exactly and in order.
#include "base/othread.h"
#include "support/net_harness.h"
#include "support/test_env.h"
#include "synth/modules/modules.h"
#include "synth/sampler.h"
#include <gtest/gtest.h>
#include <vector>

TEST(SamplerRecordTsanTest, RampRecordedWhileTheWriterDrains)
{
	framework_scope fw;
	tsynth_net* net = harness_net_new(44100, TSYNTH_NET_FLAG_NO_MIDI | TSYNTH_NET_FLAG_NO_VISUAL);
	ASSERT_NE(net, nullptr);
	int mod = tsynth_add_module(-1, tsynth_sampler, nullptr, 0, 0, 0, 0, 125, 6, net);
	int input = tsynth_add_module(-1, tsynth_input, nullptr, 0, 0, 0, 0, 125, 6, net);
	ASSERT_GT(mod, 0);
	ASSERT_GT(input, 0);
	tsynth_do_command(mod, TSYNTH_CMD_SETUP_FINISHED, net);
	tsynth_set_ctl(input, 1, 32768, net);   // stereo
	tsynth_make_link(mod, input, net);
	tsynth_make_link(0, mod, net);
	sampler_data* d = sampler_get_data(mod, net);
	ASSERT_NE(d, nullptr);

	sampler_rec_state rs{};
	ASSERT_EQ(sampler_rec_start(&rs, mod, net), 0);
	const int pieces = 300, n = 441;   // two rings' worth, paced like 10 ms pieces
	std::vector<float> block((size_t)n * 2);
	auto value = [](int c, long i) { return (c ? -1.0f : 1.0f) * (float)(i + 1000) * (1.0f / 262144.0f); };
	for (int k = 0; k < pieces; k++) {
		for (int i = 0; i < n; i++)
			for (int c = 0; c < 2; c++) block[(size_t)i * 2 + c] = value(c, (long)k * n + i);
		tsynth_clear_events(net);
		tsynth_set_render_piece(n, 0, block.data(), 2, 2, net);
		tsynth_render_all(net);
		if (k % 10 == 9) otime_sleep(10);
	}
	ASSERT_EQ(sampler_rec_stop(&rs, -1, 0), 0);
	EXPECT_EQ(d->rec_dropped, 0u);
	size_t bytes = 0;
	ASSERT_EQ(tsynth_get_chunk_info(mod, 2, net, &bytes, nullptr, nullptr), 0);
	ASSERT_EQ(bytes, (size_t)pieces * n * 8);
	const float* p = (const float*)tsynth_get_chunk(mod, 2, net);
	long wrong = 0;
	for (long i = 0; i < (long)pieces * n; i++) wrong += p[2 * i] != value(0, i) || p[2 * i + 1] != value(1, i);
	EXPECT_EQ(wrong, 0);
	tsynth_close(net);
}
