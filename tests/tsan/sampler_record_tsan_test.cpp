// Sampler recording under ThreadSanitizer: this thread renders an Input module
// into a recording Sampler (the audio side, writing the ring) while the writer
// thread drains the ring into the file; the ring's two positions are the only
// words they share. A recording whose writer is given time to drain is the
// input, exactly and in order; one whose writer falls behind drops new frames,
// says how many, and keeps the rest exact and in order. How fast the writer
// keeps up with a real-time input is a figure of `make bench` (sampler_bench).
#include "base/olog.h"
#include "base/omem.h"
#include "base/othread.h"
#include "support/net_harness.h"
#include "support/test_env.h"
#include "support/wait.h"
#include "synth/modules/modules.h"
#include "synth/sampler.h"
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

float value(int c, long i)
{
	return (c ? -1.0f : 1.0f) * (float)(i + 1000) * (1.0f / 262144.0f);
}

struct SamplerRecordTsanTest : testing::Test
{
	framework_scope fw;
	tsynth_net* net = nullptr;
	int mod = -1;
	sampler_data* d = nullptr;
	sampler_rec_state rs {};
	std::vector<float> block;
	long fed = 0;

	void SetUp() override
	{
		net = harness_net_new(44100, TSYNTH_NET_FLAG_NO_MIDI | TSYNTH_NET_FLAG_NO_VISUAL);
		ASSERT_NE(net, nullptr);
		mod = tsynth_add_module(-1, tsynth_sampler, nullptr, 0, 0, 0, 0, 125, 6, net);
		int input = tsynth_add_module(-1, tsynth_input, nullptr, 0, 0, 0, 0, 125, 6, net);
		ASSERT_GT(mod, 0);
		ASSERT_GT(input, 0);
		tsynth_do_command(mod, TSYNTH_CMD_SETUP_FINISHED, net);
		tsynth_set_ctl(input, 1, 32768, net);   // stereo
		tsynth_make_link(mod, input, net);
		tsynth_make_link(0, mod, net);
		d = sampler_get_data(mod, net);
		ASSERT_NE(d, nullptr);
	}
	void TearDown() override
	{
		if (net) tsynth_close(net);
	}
	// One piece of n frames of the ramp.
	void feed(int n)
	{
		block.resize((size_t)n * 2);
		for (int i = 0; i < n; i++)
			for (int c = 0; c < 2; c++) block[(size_t)i * 2 + c] = value(c, fed + i);
		tsynth_clear_events(net);
		tsynth_set_render_piece(n, 0, block.data(), 2, 2, net);
		tsynth_render_all(net);
		fed += n;
	}
	bool drained()
	{
		return __atomic_load_n(&d->rec_read_pos, __ATOMIC_ACQUIRE) == __atomic_load_n(&d->rec_write_pos, __ATOMIC_ACQUIRE);
	}
	// The recorded sample's frames (interleaved stereo floats).
	std::vector<float> recorded()
	{
		size_t bytes = 0;
		if (tsynth_get_chunk_info(mod, 2, net, &bytes, nullptr, nullptr) != 0) return {};
		const float* p = (const float*)tsynth_get_chunk(mod, 2, net);
		return std::vector<float>(p, p + bytes / sizeof(float));
	}
};

// The count in "Sample recording: N frames dropped", 0 without the message.
long dropped_in_log()
{
	char* t = olog_get_latest(1 << 20);
	std::string log = t ? t : "";
	omem_free(t);
	const std::string what = "Sample recording: ";
	size_t at = log.rfind(what);
	if (at == std::string::npos || log.find(" frames dropped, the writer fell behind", at) == std::string::npos) return 0;
	return atol(log.c_str() + at + what.size());
}

// What the Sampler window's blink timer reads while the render records.
struct timer_reads
{
	sampler_data* d;
	int32_t last_frames = 0;
	bool frames_went_back = false;
	bool saw_stop = false;
};

void poll_like_the_timer(void* user_data)
{
	timer_reads* t = (timer_reads*)user_data;
	for (int i = 0; i < 60000; i++) {   // a bound only a hang reaches
		const int32_t r = sampler_rec_frames(t->d);
		if (r < t->last_frames) t->frames_went_back = true;
		t->last_frames = r;
		if (sampler_rec_stop_received(t->d)) {
			t->saw_stop = true;
			return;
		}
		otime_sleep(1);
	}
}

}  // namespace

TEST_F(SamplerRecordTsanTest, RampRecordedWhileTheWriterDrains)
{
	ASSERT_EQ(sampler_rec_start(&rs, mod, net), 0);
	const int pieces = 300, n = 441;   // two rings' worth
	for (int k = 0; k < pieces; k++) {
		feed(n);
		// the writer drains while the render goes on; every 60 pieces (a
		// little under half a ring) it is given the time it needs
		if (k % 60 == 59) ASSERT_TRUE(wait_for([&] { return drained(); })) << "the writer does not drain the ring";
	}
	ASSERT_EQ(sampler_rec_stop(&rs, -1, 0), 0);
	EXPECT_EQ(dropped_in_log(), 0);
	std::vector<float> p = recorded();
	ASSERT_EQ(p.size(), (size_t)pieces * n * 2);
	long wrong = 0;
	for (long i = 0; i < (long)pieces * n; i++) wrong += p[2 * i] != value(0, i) || p[2 * i + 1] != value(1, i);
	EXPECT_EQ(wrong, 0);
}

TEST_F(SamplerRecordTsanTest, AWriterThatFallsBehindReportsTheDropAndKeepsTheRestInOrder)
{
	ASSERT_EQ(sampler_rec_start(&rs, mod, net), 0);
	// Four rings' worth with no pause: the writer, draining every 20 ms, falls
	// behind unless the machine runs it alongside; either way nothing it took
	// may be lost or changed.
	const int pieces = 600, n = 441;
	for (int k = 0; k < pieces; k++) feed(n);
	ASSERT_EQ(sampler_rec_stop(&rs, -1, 0), 0);
	const long dropped = dropped_in_log();
	std::vector<float> p = recorded();
	const long kept = (long)p.size() / 2;
	EXPECT_EQ(kept + dropped, (long)pieces * n) << "kept " << kept << ", dropped " << dropped;
	EXPECT_GE(kept, (long)SAMPLER_REC_FRAMES - 1);   // at least the first ring
	// Each kept frame is an input frame, both channels of the same one, later
	// than the one before it; the first ring's worth is the start of the input.
	long wrong = 0, last = -1;
	for (long j = 0; j < kept; j++) {
		long i = lroundf(p[2 * j] * 262144.0f) - 1000;
		bool ok = i > last && i < (long)pieces * n && p[2 * j] == value(0, i) && p[2 * j + 1] == value(1, i);
		if (j < SAMPLER_REC_FRAMES - 1) ok = ok && i == j;
		wrong += !ok;
		last = i;
	}
	EXPECT_EQ(wrong, 0);
}

// The window's timer reads the recorded-frames counter and the stop notice
// while the render writes them: no race, and it sees the song's stop.
TEST_F(SamplerRecordTsanTest, TheTimerReadsCountAndStopWhileTheRenderWrites)
{
	uint8_t* options = (uint8_t*)tsynth_get_chunk(mod, SAMPLER_CHUNK_OPTIONS, net);
	ASSERT_NE(options, nullptr);
	options[SAMPLER_OPT_REC_STOP] = 1;
	ASSERT_EQ(sampler_rec_start(&rs, mod, net), 0);
	timer_reads t;
	t.d = d;
	othread timer {};
	ASSERT_EQ(othread_create(&timer, poll_like_the_timer, &t, 0), 0);
	const int n = 441;
	for (int k = 0; k < 100; k++) {
		feed(n);
		if (k == 80) tsynth_do_command(mod, TSYNTH_CMD_STOP, net);   // the song stops
		if (k % 10 == 9) otime_sleep(2);
	}
	ASSERT_EQ(othread_destroy(&timer, OTIMEOUT_INFINITE), 0);   // it ends on the stop notice
	EXPECT_TRUE(t.saw_stop);
	EXPECT_FALSE(t.frames_went_back);
	EXPECT_EQ(sampler_rec_frames(d), 81 * n);   // nothing after the stop notice
	ASSERT_EQ(sampler_rec_stop(&rs, -1, 1), 0);
}
