// The Vorbis player in an offline network, with files made by the declared
// encoder: loading and tuning, bit-exact playback at the file's own rate,
// pitched playback with interpolation, repeat, jumps, voice stealing, the
// hidden suspend controller, and chunks that are no playable file.
#include "synth/modules/modules.h"
#include "support/ogg_file.h"
#include "support/test_env.h"
#include "module_helpers.h"
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

// Controller indices of the Vorbis player, in the order set_real addresses them.
enum { C_VOLUME, C_ORIG_SPEED, C_FINETUNE, C_TRANSPOSE, C_INTERPOLATION, C_POLYPHONY, C_REPEAT };
#define NOTE_60 15360

// Each test gets a fresh net with one player linked to output 0; global volume 256 lets the output
// equal the decoded samples exactly, which the bit-exact tests compare.
struct VorbisPlayerTest : testing::Test
{
	framework_scope fw;
	tsynth_net* net = nullptr;
	int mod = -1;

	void SetUp() override
	{
		net = harness_net_new(44100, TSYNTH_NET_FLAG_NO_MIDI | TSYNTH_NET_FLAG_NO_VISUAL);
		ASSERT_NE(net, nullptr);
		net->global_volume = 256;
		mod = tsynth_add_module(-1, tsynth_vplayer, nullptr, 0, 0, 0, 0, 125, 6, net);
		// Module 0 is the output, so the player must land at a higher index.
		ASSERT_GT(mod, 0);
		tsynth_make_link(0, mod, net);
	}
	void TearDown() override
	{
		if (net) tsynth_close(net);
	}
	// Puts the bytes into chunk 0 as a project load does, then setup.
	void put_file(const std::string& bytes)
	{
		// An empty file asks for a zero-size chunk, whose pointer is not checked or written; setup
		// then runs over whatever chunk 0 holds, as the empty case of the last test needs.
		void* c = tsynth_new_chunk(mod, 0, bytes.size(), 0, 0, net);
		if (!bytes.empty()) {
			ASSERT_NE(c, nullptr);
			memcpy(c, bytes.data(), bytes.size());
		}
		tsynth_do_command(mod, TSYNTH_CMD_SETUP_FINISHED, net);
	}
	// Renders left and right; the right channel is copied out only when asked for.
	std::vector<float> render(long frames, std::vector<timed_event> ev, std::vector<float>* right = nullptr)
	{
		std::vector<float> l, r;
		render_with(net, frames, ev, &l, &r);
		if (right) *right = r;
		return l;
	}
};

// make_ogg runs the external encoder and gives an empty string when it fails; decode_ogg supplies
// the reference samples and their channel count.
std::string encoded(long frames, int channels, const char* name, std::vector<int16_t>* decoded, int* decoded_ch)
{
	std::string f = make_ogg(ogg_test_frames(frames, channels), channels, 44100, name);
	EXPECT_FALSE(f.empty()) << "oggenc (vorbis-tools) is missing or failed";
	if (decoded) *decoded = decode_ogg(f, decoded_ch);
	return f;
}

// Frame i of channel c of the decoded file as the player scales it.
float dec_at(const std::vector<int16_t>& d, int ch, long i, int c)
{
	// Samples are interleaved; for a mono file c is ignored, so both output channels compare
	// against the same sample.
	return (float)d[(size_t)(i * ch + (ch == 2 ? c : 0))] * 1.0f / 32768.0f;
}

}  // namespace

TEST_F(VorbisPlayerTest, LoadTunesToTheFileRateAndPitchedNotesInterpolate)
{
	std::vector<int16_t> dec;
	int ch = 0;
	std::string file = encoded(20000, 1, "tune", &dec, &ch);
	ASSERT_FALSE(file.empty());
	const std::string path = test_dir() + "/tmp/tune.ogg";
	// Loading by path works because make_ogg left tune.ogg in the tmp directory; the bytes then
	// become chunk 0 unchanged.
	ASSERT_EQ(vplayer_load_file(mod, path.c_str(), net), 0);
	size_t size = 0;
	ASSERT_EQ(tsynth_get_chunk_info(mod, 0, net, &size, nullptr, nullptr), 0);
	ASSERT_EQ(size, file.size());
	EXPECT_EQ(memcmp(tsynth_get_chunk(mod, 0, net), file.data(), size), 0) << "chunk 0 is the file byte for byte";
	// Loading sets these tuning values, which the pitched render below depends on.
	EXPECT_EQ(*net->mods[mod].ctls[C_FINETUNE].val, 100);
	EXPECT_EQ(*net->mods[mod].ctls[C_TRANSPOSE].val, 144);
	// Mono, so the decoded sample count is also the frame count.
	EXPECT_EQ(vplayer_total_frames(mod, net), (int64_t)dec.size());
	EXPECT_EQ(vplayer_load_file(mod, (test_dir() + "/tmp/none.ogg").c_str(), net), -1);

	// Original speed off: note 60 steps by 65524/65536 with interpolation.
	set_real(net, mod, C_ORIG_SPEED, 0);
	// Original speed is off, so the note's pitch and the loaded tuning set the step.
	std::vector<float> out = render(4000, { note_on_at(0, mod, 1, NOTE_60) });
	int64_t pos = 0;
	// The position is 16.16 fixed point: z is the frame, f the fraction, each weighted product
	// shifted on its own so the rounding matches the player; at frame 1, pos 65524 gives z 0 and f
	// 65524, almost all of dec[1].
	for (long i = 0; i < 4000; i++, pos += 65524) {
		const long z = (long)(pos >> 16);
		const int f = (int)(pos & 0xFFFF);
		const int v = (((65535 - f) * dec[(size_t)z]) >> 16) + ((f * dec[(size_t)z + 1]) >> 16);
		ASSERT_EQ(out[(size_t)i], (float)v / 32768.0f) << "frame " << i;
	}
	// An octave up plays about twice as fast: the file ends about twice as soon.
	tsynth_do_command(mod, TSYNTH_CMD_CLEAN, net);
	// Subtracting 12 × 256 from the note value is the octave up.
	out = render(15000, { note_on_at(0, mod, 2, NOTE_60 - 12 * 256) });
	long last = 0;
	for (long i = 0; i < 15000; i++)
		if (out[(size_t)i] != 0) last = i;
	// The last nonzero frame must lie within 50 frames of half the decoded length.
	EXPECT_NEAR((double)last, dec.size() / 2.0, 50.0);
}

TEST_F(VorbisPlayerTest, OriginalSpeedIsTheDecodedFileBitForBit)
{
	for (int channels : { 1, 2 }) {
		SCOPED_TRACE(channels);
		std::vector<int16_t> dec;
		int ch = 0;
		std::string file = encoded(6000, channels, channels == 1 ? "mono" : "stereo", &dec, &ch);
		ASSERT_EQ(ch, channels);
		put_file(file);
		const long frames = (long)dec.size() / ch;
		// A note other than NOTE_60 still plays at the file's rate, so with original speed on the
		// pitch of the note is ignored.
		std::vector<float> r, l = render(frames + 3000, { note_on_at(100, mod, 1, NOTE_60 - 7 * 256) }, &r);
		for (long i = 0; i < frames; i++) {
			ASSERT_EQ(l[(size_t)(100 + i)], dec_at(dec, ch, i, 0)) << "frame " << i;
			ASSERT_EQ(r[(size_t)(100 + i)], dec_at(dec, ch, i, 1)) << "frame " << i;
		}
		// Nothing sounds before the note-on at frame 100.
		EXPECT_EQ(peak(l, 0, 100), 0.0f);
		EXPECT_EQ(peak(l, (size_t)(100 + frames), l.size()), 0.0f) << "the voice stops at the end";
		// Clearing voices before the next channel count; put_file then replaces chunk 0.
		tsynth_do_command(mod, TSYNTH_CMD_CLEAN, net);
	}
}

TEST_F(VorbisPlayerTest, RepeatJoinsTheEndToTheStartWithoutAGap)
{
	std::vector<int16_t> dec;
	int ch = 0;
	put_file(encoded(3000, 1, "loop", &dec, &ch));
	set_real(net, mod, C_REPEAT, 1);
	const long n = (long)dec.size();
	std::vector<float> out = render(3 * n + 500, { note_on_at(0, mod, 1, NOTE_60) });
	// Frame i must equal decoded frame i mod n across three passes and 500 frames more, so the
	// join neither drops nor repeats a frame.
	for (long i = 0; i < 3 * n + 500; i++) ASSERT_EQ(out[(size_t)i], dec_at(dec, 1, i % n, 0)) << "frame " << i;
}

TEST_F(VorbisPlayerTest, RelativeOffsetContinuesFromTheMiddleAfterTheRing)
{
	std::vector<int16_t> dec;
	int ch = 0;
	put_file(encoded(40000, 1, "jump", &dec, &ch));
	// A relative offset of 16384 is half of 32768, so mid = 16384 × n >> 15 = n / 2; n = 40000
	// would give 20000.
	const long n = (long)dec.size(), mid = (16384 * n) >> 15;
	timed_event jump = command_at(1000, mod, TSYNTH_CMD_SAMPLE_OFFSET_REL, 1);
	jump.ev.value = 16384;
	std::vector<float> out = render(6000, { note_on_at(0, mod, 1, NOTE_60), jump });
	for (long i = 0; i < 1000; i++) ASSERT_EQ(out[(size_t)i], dec_at(dec, 1, i, 0));
	// What the ring held still plays; then the middle follows.
	long from = -1;
	// Within 256 frames after the jump a run of 2000 frames matching the file from mid must begin;
	// the frames before it must continue the old position, as already-decoded frames still play
	// out.
	for (long j = 1000; j <= 1000 + 256 && from < 0; j++) {
		bool same = true;
		for (long k = 0; k < 2000 && same; k++) same = out[(size_t)(j + k)] == dec_at(dec, 1, mid + k, 0);
		if (same) from = j;
	}
	ASSERT_GE(from, 1000) << "the middle of the file never follows";
	for (long i = 1000; i < from; i++) ASSERT_EQ(out[(size_t)i], dec_at(dec, 1, i, 0)) << "ring frame " << i;
	// Beyond the end is held to the last frame.
	tsynth_do_command(mod, TSYNTH_CMD_CLEAN, net);
	// An absolute offset far past the end must leave silence from frame 600 on.
	timed_event far = command_at(10, mod, TSYNTH_CMD_SAMPLE_OFFSET, 1);
	far.ev.value = 0x7FFFFFFF;
	out = render(2000, { note_on_at(0, mod, 1, NOTE_60), far });
	EXPECT_EQ(peak(out, 600, 2000), 0.0f);
}

TEST_F(VorbisPlayerTest, VoicesNoteOffSuspendAndPolyphony)
{
	std::vector<int16_t> dec;
	int ch = 0;
	put_file(encoded(20000, 1, "voices", &dec, &ch));
	// Polyphony 1: the second note restarts the file instead of adding.
	std::vector<float> out = render(4000, { note_on_at(0, mod, 1, NOTE_60), note_on_at(1500, mod, 2, NOTE_60) });
	// With the default polyphony the output from 1500 on is the file from its start again.
	for (long i = 1500; i < 4000; i++) ASSERT_EQ(out[(size_t)i], dec_at(dec, 1, i - 1500, 0)) << "frame " << i;
	// Polyphony 2: both sound and add.
	tsynth_do_command(mod, TSYNTH_CMD_CLEAN, net);
	set_real(net, mod, C_POLYPHONY, 2);
	out = render(4000, { note_on_at(0, mod, 1, NOTE_60), note_on_at(1500, mod, 2, NOTE_60) });
	// Every seventh frame is checked as the sum of both voices, the first 1500 frames ahead of the
	// second.
	for (long i = 1500; i < 4000; i += 7)
		ASSERT_NEAR(out[(size_t)i], dec_at(dec, 1, i, 0) + dec_at(dec, 1, i - 1500, 0), 1e-6) << "frame " << i;
	// Note-off stops at once.
	tsynth_do_command(mod, TSYNTH_CMD_CLEAN, net);
	out = render(3000, { note_on_at(0, mod, 1, NOTE_60), note_off_at(1000, mod, 1) });
	EXPECT_GT(peak(out, 0, 1000), 0.1f);
	EXPECT_EQ(peak(out, 1000, 3000), 0.0f);
	// The hidden controller 152 suspends the module.
	tsynth_do_command(mod, TSYNTH_CMD_CLEAN, net);
	// The note played while suspended is silent, yet after controller 152 returns to 0 the voice
	// sounds, so the note-on was kept through the suspension.
	EXPECT_EQ(send_ctl(net, mod, TSYNTH_CMD_SET_GLOBAL_CTL, 0, 152, 1), 1);
	out = render(2000, { note_on_at(0, mod, 1, NOTE_60) });
	EXPECT_EQ(peak(out, 0, 2000), 0.0f);
	send_ctl(net, mod, TSYNTH_CMD_SET_GLOBAL_CTL, 0, 152, 0);
	out = render(2000, {});
	EXPECT_GT(peak(out, 0, 2000), 0.1f) << "the voice goes on after the suspension";
}

TEST_F(VorbisPlayerTest, ChunksThatAreNoPlayableFileStaySilent)
{
	std::string good = encoded(8000, 1, "cut", nullptr, nullptr);
	ASSERT_GT(good.size(), 2000u);
	std::string garbage(5000, '\0');
	// Deterministic filler bytes, so every run feeds the same data.
	for (size_t i = 0; i < garbage.size(); i++) garbage[i] = (char)(i * 7919 >> 3);
	std::string fake_magic = "OggS" + garbage;
	// Each case must load without sound: empty, random bytes, only the page magic, truncated at 60
	// and 1000 bytes, and a three-channel file.
	const std::pair<const char*, std::string> cases[] = {
		{ "empty", "" },
		{ "garbage", garbage },
		{ "page magic then garbage", fake_magic },
		{ "first page only", good.substr(0, 60) },
		{ "headers cut", good.substr(0, 1000) },
		{ "three channels", make_ogg(ogg_test_frames(3000, 3), 3, 44100, "three") },
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.first);
		tsynth_do_command(mod, TSYNTH_CMD_CLEAN, net);
		put_file(c.second);
		tsynth_event ev = note_on_at(0, mod, 1, NOTE_60).ev;
		// A note-on handled directly, before any render, must also be taken without trouble.
		EXPECT_EQ(tsynth_handle_event(mod, &ev, net), 1);
		std::vector<float> out = render(3000, { note_on_at(10, mod, 2, NOTE_60) });
		EXPECT_EQ(peak(out, 0, 3000), 0.0f);
		// size starts at 1 so that the empty case proves the call writes 0.
		size_t size = 1;
		EXPECT_EQ(tsynth_get_chunk_info(mod, 0, net, &size, nullptr, nullptr), 0);
		EXPECT_EQ(size, c.second.size()) << "the chunk is kept";
	}
}
