// Recording the Sampler's inputs: an Input module (float input block) feeds the
// Sampler, whose render copies the frames into the ring that the writer thread
// drains into a file; stopping turns the file into a sample. The recording step
// alone covers the start threshold and a writer that falls a whole ring behind.
#include "sampler_fixture.h"
#include "base/ofs.h"
#include "base/othread.h"
#include "support/wait.h"
#include <cmath>

namespace {

struct SamplerRecord : SamplerFixture
{
	int input = -1;
	sampler_rec_state rs{};
	std::vector<float> block;   // interleaved stereo input of one piece
	long pos = 0;               // input frames fed so far

	void SetUp() override
	{
		SamplerFixture::SetUp();
		input = tsynth_add_module(-1, tsynth_input, nullptr, 0, 0, 0, 0, 125, 6, net);
		ASSERT_GT(input, 0);
		tsynth_set_ctl(input, 1, 32768, net);   // stereo
		ASSERT_EQ(tsynth_make_link(mod, input, net), 0);
		ASSERT_EQ(tsynth_make_link(0, mod, net), 0);
	}
	void option(int ctl, int on) { ctl_event(TSYNTH_CMD_SET_GLOBAL_CTL, -1, ctl, on); }
	// One piece of n frames whose input is value(ch, absolute frame).
	template <class F> void feed(int n, F value)
	{
		block.resize((size_t)n * 2);
		for (int i = 0; i < n; i++)
			for (int c = 0; c < 2; c++) block[(size_t)i * 2 + c] = value(c, pos + i);
		tsynth_clear_events(net);
		tsynth_set_render_piece(n, 0, block.data(), 2, 2, net);
		tsynth_render_all(net);
		pos += n;
	}
	// Waits until the writer has taken everything from the ring.
	void drained()
	{
		ASSERT_TRUE(wait_for([&] {
			return __atomic_load_n(&d->rec_read_pos, __ATOMIC_ACQUIRE) == __atomic_load_n(&d->rec_write_pos, __ATOMIC_ACQUIRE);
		})) << "the writer does not drain the ring";
	}
	int samples() { return sampler_rd16(chunk(0) + SAMPLER_I_SAMPLES); }
	bool file_exists() { return ofs_get_file_size(rs.path) > 0 || ofs_open(rs.path, "rb") != 0; }
};

float ramp(int c, long i)
{
	const float x = (float)(i + 1000) * (1.0f / 131072.0f);
	return c == 0 ? x : -x;
}

}  // namespace

TEST_F(SamplerRecord, RampOverManyPiecesIsRecordedExactlyAndInOrder)
{
	ASSERT_EQ(sampler_rec_start(&rs, mod, net), 0);
	EXPECT_NE(d->rec_ring, nullptr);
	const int pieces = 400, n = 441;   // 176400 frames: more than two rings
	for (int k = 0; k < pieces; k++) {
		feed(n, ramp);
		if (k % 60 == 59) drained();
	}
	EXPECT_EQ(d->rec_frames, pieces * n);
	ASSERT_EQ(sampler_rec_stop(&rs, -1, 0), 0);
	EXPECT_EQ(d->rec_ring, nullptr);
	EXPECT_EQ(d->rec_dropped, 0u);
	ASSERT_EQ(samples(), 1);
	const uint8_t* h = chunk(1);
	EXPECT_EQ(sampler_rd32(h + SAMPLER_S_LENGTH), (uint32_t)(pieces * n));
	EXPECT_EQ(h[SAMPLER_S_TYPE] & (SAMPLER_TYPE_FORMAT | SAMPLER_TYPE_STEREO), 0x20 | SAMPLER_TYPE_STEREO);
	int rate = 0;
	tsynth_get_chunk_info(mod, 2, net, nullptr, nullptr, &rate);
	EXPECT_EQ(rate, 44100);
	ASSERT_EQ(chunk_bytes(2), (size_t)pieces * n * 8);
	const float* p = (const float*)chunk(2);
	long wrong = 0;
	for (long i = 0; i < (long)pieces * n; i++) wrong += p[2 * i] != ramp(0, i) || p[2 * i + 1] != ramp(1, i);
	EXPECT_EQ(wrong, 0);
	EXPECT_FALSE(file_exists());
}

TEST_F(SamplerRecord, HalfRateMonoAndSixteenBitOptions)
{
	struct row
	{
		int half, mono, bits16;
	};
	for (const row& r : { row{ 1, 0, 0 }, row{ 0, 1, 0 }, row{ 0, 0, 1 } }) {
		SCOPED_TRACE(r.half * 100 + r.mono * 10 + r.bits16);
		SetUp();
		option(124, r.half);
		option(125, r.mono);
		option(123, r.bits16);
		pos = 0;
		ASSERT_EQ(sampler_rec_start(&rs, mod, net), 0);
		// Loud from the first frame; the 16-bit row ends with values beyond full scale.
		auto value = [&](int c, long i) {
			if (r.bits16 && i == 880) return c == 0 ? 1.5f : -2.0f;
			return ramp(c, i);
		};
		for (int k = 0; k < 4; k++) feed(882, value);
		drained();
		ASSERT_EQ(sampler_rec_stop(&rs, -1, 0), 0);
		int rate = 0;
		tsynth_get_chunk_info(mod, 2, net, nullptr, nullptr, &rate);
		const uint8_t* h = chunk(1);
		const uint32_t frames = sampler_rd32(h + SAMPLER_S_LENGTH);
		EXPECT_EQ(rate, r.half ? 22050 : 44100);
		EXPECT_EQ(frames, r.half ? 1764u : 3528u);
		EXPECT_EQ((h[SAMPLER_S_TYPE] & SAMPLER_TYPE_STEREO) != 0, !r.mono);
		if (r.half) {
			EXPECT_EQ(((const float*)chunk(2))[2 * 5], ramp(0, 10));
		}
		if (r.mono) {
			EXPECT_EQ(((const float*)chunk(2))[5], ramp(0, 5));
		}
		if (r.bits16) {
			const int16_t* p = (const int16_t*)chunk(2);
			EXPECT_EQ(p[880 * 2], 32767);
			EXPECT_EQ(p[880 * 2 + 1], -32768);
			EXPECT_EQ(p[0], (int16_t)(ramp(0, 0) * 32768));
		}
		TearDown();
	}
}

TEST_F(SamplerRecord, HalfRateKeepsEveryOtherFrameAcrossPiecesOfOddLength)
{
	// 44100 frames in pieces of 441 (odd): 22050 frames, frame j of the sample
	// being input frame 2j, across every piece boundary.
	option(124, 1);
	ASSERT_EQ(sampler_rec_start(&rs, mod, net), 0);
	for (int k = 0; k < 100; k++) {
		feed(441, ramp);
		if (k % 50 == 49) drained();
	}
	drained();
	ASSERT_EQ(sampler_rec_stop(&rs, -1, 0), 0);
	ASSERT_EQ(sampler_rd32(chunk(1) + SAMPLER_S_LENGTH), 22050u);
	const float* p = (const float*)chunk(2);
	long wrong = 0;
	for (long j = 0; j < 22050; j++) wrong += p[2 * j] != ramp(0, 2 * j) || p[2 * j + 1] != ramp(1, 2 * j);
	EXPECT_EQ(wrong, 0);
}

TEST_F(SamplerRecord, StoppedBeforeItStartedMakesNoSampleAndNoFile)
{
	d->rec_threshold = 10000;   // full scale: the quiet input never starts it
	ASSERT_EQ(sampler_rec_start(&rs, mod, net), 0);
	for (int k = 0; k < 5; k++) feed(441, [](int, long) { return 0.01f; });
	EXPECT_EQ(d->rec_frames, 0);
	ASSERT_EQ(sampler_rec_stop(&rs, -1, 0), 0);
	EXPECT_EQ(samples(), 0);
	EXPECT_EQ(tsynth_get_chunk(mod, 2, net), nullptr);
	EXPECT_FALSE(file_exists());
}

TEST_F(SamplerRecord, StartOnPlayRecordsFromThePlayNotice)
{
	option(126, 1);
	ASSERT_EQ(sampler_rec_start(&rs, mod, net), 0);
	EXPECT_TRUE(net->mods[mod].flags & TSYNTH_FLAG_PLAY_NOTICE);
	feed(441, ramp);
	EXPECT_EQ(d->rec_frames, 0);
	tsynth_do_command(mod, TSYNTH_CMD_PLAY, net);
	feed(441, [](int, long) { return 0.0f; });   // silence is recorded too once playing
	EXPECT_EQ(d->rec_frames, 441);
	drained();
	ASSERT_EQ(sampler_rec_stop(&rs, -1, 0), 0);
	EXPECT_FALSE(net->mods[mod].flags & TSYNTH_FLAG_PLAY_NOTICE);
	EXPECT_EQ(sampler_rd32(chunk(1) + SAMPLER_S_LENGTH), 441u);
}

// The recording step on a module record of its own: no writer runs.
struct RecordStep : testing::Test
{
	framework_scope fw;
	sampler_data d{};
	tsynth_module m{};
	std::vector<float> in[2];
	uint8_t options[SAMPLER_OPTIONS] = {};

	void SetUp() override
	{
		d = sampler_data{};
		m = tsynth_module{};
		for (auto& c : in) c.assign(441, 0.0f);
		m.channels_in[0] = in[0].data();
		m.channels_in[1] = in[1].data();
		d.options = options;
		d.rec_channels = 2;
		d.rec_ring = (float*)omem_znew(SAMPLER_REC_FRAMES * 2 * sizeof(float), "test");
		ASSERT_NE(d.rec_ring, nullptr);
	}
	void TearDown() override { omem_free(d.rec_ring); }
};

TEST_F(RecordStep, ThresholdStartsAtTheFirstLoudFrameOfEitherChannel)
{
	d.rec_threshold = 4;   // 0.0004
	in[0][250] = 0.0006f;
	in[1][100] = -0.0005f;
	in[0][50] = 0.0003f;   // below the threshold
	sampler_rec_step(&m, &d, 0, 441);
	EXPECT_EQ(d.rec_frames, 441 - 100);
	EXPECT_EQ(d.rec_write_pos, 441 - 100);
	EXPECT_EQ(d.rec_ring[1], -0.0005f);
	EXPECT_EQ(d.rec_ring[(250 - 100) * 2], 0.0006f);

	// With threshold 0 the first live piece starts at its first frame.
	RecordStep::TearDown();
	RecordStep::SetUp();
	d.rec_threshold = 0;
	sampler_rec_step(&m, &d, 0, 441);
	EXPECT_EQ(d.rec_frames, 441);
	// A silent input (zero marks at the end) never starts it.
	RecordStep::TearDown();
	RecordStep::SetUp();
	d.rec_threshold = 0;
	m.in_empty[0] = m.in_empty[1] = 441;
	sampler_rec_step(&m, &d, 0, 441);
	EXPECT_EQ(d.rec_frames, 0);
}

TEST_F(RecordStep, AWriterAWholeRingBehindMakesNewFramesDropNotOverwrite)
{
	d.rec_frames = 1;   // already recording
	for (int k = 0; k < 160; k++) {
		for (int i = 0; i < 441; i++) in[0][(size_t)i] = (float)(k * 441 + i);
		sampler_rec_step(&m, &d, 0, 441);
	}
	const int kept = SAMPLER_REC_FRAMES - 1;
	EXPECT_EQ(d.rec_write_pos, kept);
	EXPECT_EQ(d.rec_dropped, (uint32_t)(160 * 441 - kept));
	EXPECT_EQ(d.rec_ring[0], 0.0f);
	EXPECT_EQ(d.rec_ring[(kept - 1) * 2], (float)(kept - 1));
	// Once the writer has moved on, recording goes on where it stopped.
	__atomic_store_n(&d.rec_read_pos, 1000, __ATOMIC_RELEASE);
	for (int i = 0; i < 441; i++) in[0][(size_t)i] = -1.0f;
	sampler_rec_step(&m, &d, 0, 441);
	EXPECT_EQ(d.rec_ring[(size_t)kept * 2], -1.0f);
	EXPECT_EQ(d.rec_write_pos, (kept + 441) & (SAMPLER_REC_FRAMES - 1));
}
