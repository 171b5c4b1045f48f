// The sample editor's cores on small slots: loop fix-ups of Delete, Cut, Crop
// and Paste, the raw clipboard (formats, malformed files, a failed write),
// the effects' exact per-format arithmetic, resampling and the conversions,
// painting, the property bars and the view's zoom.
#include "sampler_fixture.h"
#include "base/ofs.h"
#include "base/ofs_ops.h"
#include "support/trap_files.h"
#include "synth/sample_edit.h"
#include <cmath>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The clipboard path that Cut and Copy write and the Paste commands read, under the test's work
// folder.
std::string clip_file()
{
	return test_dir() + "/work/.kalder_clipboard.rawsmp";
}

// Builds a raw clipboard: a zeroed header of SAMPLE_CLIPBOARD_HEADER bytes whose byte 0 is the bit
// depth and byte 1 the channel count, followed by the sample bytes.
std::string clip_bytes(int bits, int channels, const std::string& data)
{
	std::string s(SAMPLE_CLIPBOARD_HEADER, '\0');
	s[0] = (char)bits;
	s[1] = (char)channels;
	return s + data;
}

// The vector's elements as bytes in host order, ready to follow a clipboard header.
template <class T> std::string raw(const std::vector<T>& v)
{
	return std::string((const char*)v.data(), v.size() * sizeof(T));
}

// The folders are emptied on both SetUp and TearDown, so a clipboard file left by one test never
// reaches the next.
struct SampleEdit : SamplerFixture
{
	sample_edit_view v;
	void SetUp() override
	{
		SamplerFixture::SetUp();
		test_env_empty_folders();
		sample_edit_view_init(&v, mod, net);
	}
	void TearDown() override
	{
		test_env_empty_folders();
		SamplerFixture::TearDown();
	}
	// Slot `k` (a new instrument when there is none) with `frames` frames.
	void* make(int bits, int channels, int frames, int rate = 44100, int k = 0)
	{
		// With no instrument chunk yet, slot -1 makes a new instrument; the byte size is frames ×
		// channels × bytes, so 4 stereo 16-bit frames take 16 bytes.
		const int slot = tsynth_get_chunk(mod, 0, net) ? k : -1;
		void* p = sampler_new_sample_slot("s", mod, (size_t)frames * channels * (bits / 8), bits, channels, rate, net,
			slot);
		EXPECT_NE(p, nullptr);
		return p;
	}
	// The frame count is values.size() / channels, so values must hold whole frames.
	template <class T> T* fill(int bits, int channels, const std::vector<T>& values)
	{
		T* p = (T*)make(bits, channels, (int)values.size() / channels);
		memcpy(p, values.data(), values.size() * sizeof(T));
		return p;
	}
	// Chunk 0 is the instrument; slot s keeps its header in chunk 2s + 1 and its data in 2s + 2,
	// so slot 5 uses 11 and 12 and slot 3 uses 7 and 8.
	uint8_t* header() { return chunk(2 * v.slot + 1); }
	void* data() { return chunk(2 * v.slot + 2); }
	uint32_t length() { return sampler_rd32(header() + SAMPLER_S_LENGTH); }
	uint32_t loop_start() { return sampler_rd32(header() + SAMPLER_S_LOOP_START); }
	uint32_t loop_len() { return sampler_rd32(header() + SAMPLER_S_LOOP_LEN); }
	// The low two type bits: 0 gives SAMPLE_EDIT_LOOP_OFF and 2 SAMPLE_EDIT_PING_PONG in the
	// crossfade test, and 1 is the forward loop.
	int loop_type() { return header()[SAMPLER_S_TYPE] & 3; }
	// Only the low two type bits change, so flags such as stereo or sustain loop survive.
	void set_loop(uint32_t start, uint32_t len, int type = 1)
	{
		sampler_wr32(header() + SAMPLER_S_LOOP_START, start);
		sampler_wr32(header() + SAMPLER_S_LOOP_LEN, len);
		header()[SAMPLER_S_TYPE] = (uint8_t)((header()[SAMPLER_S_TYPE] & ~3) | type);
	}
	// A negative sel_len selects leftward from sel_start.
	void select(int start, int len)
	{
		v.sel_start = start;
		v.sel_len = len;
	}
	int run(int cmd, const sample_edit_answers* a = nullptr) { return sample_editor_do_menu_command(cmd, &v, a); }
	int effect(int cmd, const sample_edit_answers* a = nullptr) { return run(cmd, a); }
	// Covers the whole data chunk, its length taken from the chunk's byte size, so inserts and
	// removals show up.
	template <class T> std::vector<T> values()
	{
		const T* p = (const T*)data();
		return std::vector<T>(p, p + chunk_bytes(2 * v.slot + 2) / sizeof(T));
	}
};

// 8-bit mono, L 1000, frame i holds i % 100, a forward loop at 200 + 400.
struct loop_case
{
	int cmd;
	int sel_start, sel_len;
	uint32_t L, ls, ll;
	int type;
};

TEST_F(SampleEdit, LoopFixUpsOfDeleteCutCropAndPaste)
{
	// Delete 300 + 100 lies inside the loop [200, 600) and shortens it to 300; 500 + 200 cuts the
	// loop end to 500, leaving 300; 100 + 600 covers the whole loop and turns it off; a paste of K
	// = 50 at 100 moves the loop start to 250, at 300 lengthens the loop to 450, at 700 leaves it.
	const loop_case cases[] = {
		{ SAMPLE_CMD_DELETE, 300, 100, 900, 200, 300, 1 },
		{ SAMPLE_CMD_DELETE, 400, -100, 900, 200, 300, 1 },   // leftward selection, same range
		{ SAMPLE_CMD_DELETE, 100, 600, 400, 100, 0, 0 },
		{ SAMPLE_CMD_DELETE, 500, 200, 800, 200, 300, 1 },    // range over the loop end
		{ SAMPLE_CMD_DELETE, 0, 100, 900, 100, 400, 1 },      // before the loop
		{ SAMPLE_CMD_DELETE, 800, 5000, 800, 200, 400, 1 },   // reaches beyond the end
		{ SAMPLE_CMD_CUT, 300, 100, 900, 200, 300, 1 },
		{ SAMPLE_CMD_CROP, 700, 200, 200, 0, 0, 0 },
		{ SAMPLE_CMD_CROP, 0, 100, 100, 0, 0, 0 },
		{ SAMPLE_CMD_CROP, 300, 200, 200, 0, 200, 1 },
		{ SAMPLE_CMD_CROP, 100, 300, 300, 100, 200, 1 },
		{ SAMPLE_CMD_CROP, 0, 0, 1000, 200, 400, 1 },          // no selection keeps everything
		{ SAMPLE_CMD_PASTE, 100, 0, 1050, 250, 400, 1 },
		{ SAMPLE_CMD_PASTE, 300, 0, 1050, 200, 450, 1 },
		{ SAMPLE_CMD_PASTE, 700, 0, 1050, 200, 400, 1 },
		{ SAMPLE_CMD_SET_LOOP, 10, 20, 1000, 10, 20, 1 },
	};
	for (const loop_case& c : cases) {
		std::vector<int8_t> s(1000);
		for (int i = 0; i < 1000; i++) s[i] = (int8_t)(i % 100);
		fill<int8_t>(8, 1, s);
		set_loop(200, 400);
		// Rewritten for each case because Cut replaces the clipboard; 50 bytes of 8-bit mono are
		// 50 frames.
		write_file(clip_file(), clip_bytes(8, 1, std::string(50, '\x05')));   // K = 50
		select(c.sel_start, c.sel_len);
		EXPECT_EQ(run(c.cmd), SAMPLE_EDIT_DONE) << c.cmd << " " << c.sel_start;
		EXPECT_EQ(length(), c.L) << c.cmd << " " << c.sel_start;
		// In 8-bit mono one frame is one byte, so the data chunk's size equals the length.
		EXPECT_EQ(chunk_bytes(2), c.L) << c.cmd << " " << c.sel_start;
		EXPECT_EQ(loop_start(), c.ls) << c.cmd << " " << c.sel_start;
		EXPECT_EQ(loop_len(), c.ll) << c.cmd << " " << c.sel_start;
		EXPECT_EQ(loop_type(), c.type) << c.cmd << " " << c.sel_start;
	}
}

TEST_F(SampleEdit, DeleteAndCropMoveTheRightFrames)
{
	std::vector<int16_t> s(20);
	for (int i = 0; i < 20; i++) s[i] = (int16_t)(i * 100);
	fill<int16_t>(16, 1, s);
	// Frames 5 to 14 go, and the selection collapses to an empty one at 5.
	select(5, 10);
	ASSERT_EQ(run(SAMPLE_CMD_DELETE), SAMPLE_EDIT_DONE);
	EXPECT_EQ(values<int16_t>(), (std::vector<int16_t>{ 0, 100, 200, 300, 400, 1500, 1600, 1700, 1800, 1900 }));
	EXPECT_EQ(v.sel_start, 5);
	EXPECT_EQ(v.sel_len, 0);
	select(3, 3);
	// Crop keeps frames 3 to 5 and selects all three; Clear with no selection zeroes the whole
	// sample.
	ASSERT_EQ(run(SAMPLE_CMD_CROP), SAMPLE_EDIT_DONE);
	EXPECT_EQ(values<int16_t>(), (std::vector<int16_t>{ 300, 400, 1500 }));
	EXPECT_EQ(v.sel_start, 0);
	EXPECT_EQ(v.sel_len, 3);
	select(0, 0);
	ASSERT_EQ(run(SAMPLE_CMD_CLEAR), SAMPLE_EDIT_DONE);
	EXPECT_EQ(values<int16_t>(), (std::vector<int16_t>{ 0, 0, 0 }));
}

TEST_F(SampleEdit, CutWritesTheClipboardThenRemoves)
{
	std::vector<int16_t> s = { 1, -2, 3, -4, 5, -6, 7, -8 };   // 4 stereo frames
	fill<int16_t>(16, 2, s);
	select(1, 2);
	// The clipboard gets the 16-bit stereo header and frames 1 and 2, four values in all.
	ASSERT_EQ(run(SAMPLE_CMD_CUT), SAMPLE_EDIT_DONE);
	EXPECT_EQ(read_file(clip_file()), clip_bytes(16, 2, raw<int16_t>({ 3, -4, 5, -6 })));
	EXPECT_EQ(values<int16_t>(), (std::vector<int16_t>{ 1, -2, 7, -8 }));
	EXPECT_EQ(length(), 2u);

	// No selection: the whole sample goes, leaving 0 frames.
	select(0, 0);
	ASSERT_EQ(run(SAMPLE_CMD_CUT), SAMPLE_EDIT_DONE);
	EXPECT_EQ(read_file(clip_file()), clip_bytes(16, 2, raw<int16_t>({ 1, -2, 7, -8 })));
	EXPECT_EQ(length(), 0u);
	EXPECT_EQ(chunk_bytes(2), 0u);
	// Every command and every popup choice on the emptied sample runs cleanly.
	for (int cmd = SAMPLE_CMD_SELECT_ALL; cmd < SAMPLE_CMD_COUNT; cmd++) {
		sample_edit_answers a = {};
		a.ok = 1;
		a.number = 22050;
		a.crossfade_button = 0;
		a.fade_initial = 0;
		a.fade_final = 100;
		for (a.choice = 0; a.choice < 4; a.choice++) run(cmd, &a);
	}
}

TEST_F(SampleEdit, FailedClipboardWriteLeavesTheSample)
{
	fill<int8_t>(8, 1, { 1, 2, 3, 4 });
	// Both Cut and Copy report failure, and Cut leaves the sample as it was.
	ASSERT_EQ(mkdir(clip_file().c_str(), 0755), 0);   // a directory cannot be replaced by the file
	select(1, 2);
	EXPECT_EQ(run(SAMPLE_CMD_CUT), SAMPLE_EDIT_FAILED);
	EXPECT_EQ(values<int8_t>(), (std::vector<int8_t>{ 1, 2, 3, 4 }));
	EXPECT_EQ(run(SAMPLE_CMD_COPY), SAMPLE_EDIT_FAILED);
	rmdir(clip_file().c_str());
}

// A paste into a fresh 4-frame sample whose frame 0 holds first; expect lists every value of the
// sample afterwards.
struct paste_case
{
	const char* what;
	int sample_bits, sample_channels;
	double first;   // frame 0's left value; the other three frames are 0
	std::string clip;
	int cmd, at;
	std::vector<double> expect;   // the sample's values afterwards
};

TEST_F(SampleEdit, PasteConvertsAndMixes)
{
	// Worked numbers: 8-bit 3 becomes 768 on both stereo channels; float 2.0 clamps to 32767 and
	// -0.5 gives -16384; 16-bit 16384 is 0.5; 8-bit 64 is 0.5, mixed onto 0.25 to give 0.75; 10000
	// + 30000 clamps to 32767; mixing 3 frames at frame 3 of 4 grows the sample to 6.
	const paste_case cases[] = {
		{ "stereo 16 into mono 8", 8, 1, 0, clip_bytes(16, 2, raw<int16_t>({ -1000, 500 })), SAMPLE_CMD_PASTE, 2,
			{ 0, 0, -4, 0, 0 } },
		{ "mono 8 into stereo 16", 16, 2, 0, clip_bytes(8, 1, raw<int8_t>({ 3 })), SAMPLE_CMD_PASTE, 1,
			{ 0, 0, 768, 768, 0, 0, 0, 0, 0, 0 } },
		{ "float into 16, clamped", 16, 1, 10000, clip_bytes(32, 1, raw<float>({ 2.0f, -0.5f })), SAMPLE_CMD_PASTE, 0,
			{ 32767, -16384, 10000, 0, 0, 0 } },
		{ "16 into float", 32, 1, 0, clip_bytes(16, 1, raw<int16_t>({ 16384 })), SAMPLE_CMD_PASTE, 3,
			{ 0, 0, 0, 0.5, 0 } },
		{ "8 into float adds", 32, 1, 0.25, clip_bytes(8, 1, raw<int8_t>({ 64 })), SAMPLE_CMD_PASTE_MIX, 0,
			{ 0.75, 0, 0, 0 } },
		{ "mix at the last frame grows to lo + K", 8, 1, 0, clip_bytes(8, 1, raw<int8_t>({ 1, 2, 3 })),
			SAMPLE_CMD_PASTE_MIX, 3, { 0, 0, 0, 1, 2, 3 } },
		{ "mix clamps", 16, 1, 10000, clip_bytes(16, 1, raw<int16_t>({ 30000, 100 })), SAMPLE_CMD_PASTE_MIX, 0,
			{ 32767, 100, 0, 0 } },
		{ "mix into 8-bit", 8, 1, -100, clip_bytes(16, 1, raw<int16_t>({ -10000 })), SAMPLE_CMD_PASTE_MIX, 0,
			{ -128, 0, 0, 0 } },
		{ "malformed bits paste nothing", 8, 1, 0, clip_bytes(24, 1, "abc"), SAMPLE_CMD_PASTE, 0, { 0, 0, 0, 0 } },
		{ "zero channels paste nothing", 8, 1, 0, clip_bytes(8, 0, "abc"), SAMPLE_CMD_PASTE_MIX, 0, { 0, 0, 0, 0 } },
		{ "header only pastes nothing", 8, 1, 0, clip_bytes(8, 1, ""), SAMPLE_CMD_PASTE, 0, { 0, 0, 0, 0 } },
	};
	for (const paste_case& c : cases) {
		write_file(clip_file(), c.clip);
		void* p = make(c.sample_bits, c.sample_channels, 4);
		if (c.sample_bits == 8) ((int8_t*)p)[0] = (int8_t)c.first;
		else if (c.sample_bits == 16) ((int16_t*)p)[0] = (int16_t)c.first;
		else ((float*)p)[0] = (float)c.first;
		select(c.at, 0);
		run(c.cmd);
		std::vector<double> got;
		if (c.sample_bits == 8)
			for (int8_t x : values<int8_t>()) got.push_back(x);
		else if (c.sample_bits == 16)
			for (int16_t x : values<int16_t>()) got.push_back(x);
		else
			for (float x : values<float>()) got.push_back(x);
		EXPECT_EQ(got, c.expect) << c.what;
		// The header's length times the channel count must match the number of values in the data
		// chunk.
		EXPECT_EQ(length() * (uint32_t)c.sample_channels, (uint32_t)got.size()) << c.what;
	}
}

// A pipe, a folder or a device planted under the clipboard's name: Paste
// refuses it with a line naming it, never waits, and leaves the sample.
TEST_F(SampleEdit, PasteRefusesAClipboardThatIsNoFileWithoutWaiting)
{
	for (trap_kind k : { TRAP_PIPE, TRAP_FOLDER, TRAP_DEVICE }) {
		SCOPED_TRACE(trap_name(k));
		// Clears whatever the previous trap left before planting the next one.
		ofs_remove_tree_at(AT_FDCWD, clip_file().c_str());
		ASSERT_TRUE(make_trap(k, clip_file()));
		fill<int8_t>(8, 1, { 1, 2, 3 });
		select(1, 0);
		// The fixture's emptied folders took the log file's folder: the line is
		// read where it is printed too.
		int r = -1;
		testing::internal::CaptureStdout();
		// Fails the check instead of hanging when Paste blocks on opening the pipe.
		bool returned = runs_without_blocking(clip_file(), [&] { r = run(SAMPLE_CMD_PASTE); });
		const std::string printed = testing::internal::GetCapturedStdout();
		EXPECT_TRUE(returned) << "Paste waited on the pipe";
		EXPECT_EQ(r, SAMPLE_EDIT_NOTHING);
		EXPECT_EQ(values<int8_t>(), (std::vector<int8_t>{ 1, 2, 3 }));
		EXPECT_NE(printed.find("Can't read " + clip_file() + ": "), std::string::npos) << printed;
		// Paste must neither remove nor replace the planted object.
		EXPECT_TRUE(trap_intact(k, clip_file()));
	}
	ofs_remove_tree_at(AT_FDCWD, clip_file().c_str());
}

TEST_F(SampleEdit, PasteSelectsWhatItInserted)
{
	write_file(clip_file(), clip_bytes(8, 1, raw<int8_t>({ 7, 8 })));
	fill<int8_t>(8, 1, { 1, 2, 3 });
	// The leftward selection covers [1, 2); the paste goes in at its lower end and then selects
	// the two inserted frames.
	select(2, -1);   // [1, 2): pastes at 1
	ASSERT_EQ(run(SAMPLE_CMD_PASTE), SAMPLE_EDIT_DONE);
	EXPECT_EQ(values<int8_t>(), (std::vector<int8_t>{ 1, 7, 8, 2, 3 }));
	EXPECT_EQ(v.sel_start, 1);
	EXPECT_EQ(v.sel_len, 2);
	// A start past the 5 frames appends at the end.
	select(99, 5);   // starts beyond the end: pastes at the end
	ASSERT_EQ(run(SAMPLE_CMD_PASTE), SAMPLE_EDIT_DONE);
	EXPECT_EQ(values<int8_t>(), (std::vector<int8_t>{ 1, 7, 8, 2, 3, 7, 8 }));

	write_file(clip_file(), clip_bytes(24, 1, "xyz"));
	select(0, 3);
	EXPECT_EQ(run(SAMPLE_CMD_PASTE), SAMPLE_EDIT_NOTHING);
	EXPECT_EQ(v.sel_len, 3);   // an empty clipboard leaves even the selection
}

TEST_F(SampleEdit, PasteIntoAnEmptySlotCreatesIt)
{
	make(8, 1, 4);   // the instrument
	v.slot = 5;
	const struct
	{
		std::string clip;
		uint32_t frames;
		int type;
	} cases[] = {
		{ clip_bytes(8, 1, raw<int8_t>({ 1, 2, 3 })), 4, 0x00 },   // the one zero frame of the new slot stays
		{ clip_bytes(16, 2, raw<int16_t>({ 1, 2, 3, 4 })), 2, 0x50 },
		{ clip_bytes(32, 1, raw<float>({ 0.25f })), 1, 0x20 },
	};
	for (const auto& c : cases) {
		// Both chunks of slot 5 are removed, so each case pastes into an empty slot.
		tsynth_remove_chunk(mod, 11, net);
		tsynth_remove_chunk(mod, 12, net);
		write_file(clip_file(), c.clip);
		select(0, 0);
		ASSERT_EQ(run(SAMPLE_CMD_PASTE), SAMPLE_EDIT_DONE);
		EXPECT_EQ(length(), c.frames);
		EXPECT_EQ(header()[SAMPLER_S_TYPE], c.type);
		EXPECT_STREQ((const char*)header() + SAMPLER_S_NAME, "sample");
	}
	// A slot number out of range never makes a new instrument.
	uint8_t* instr = chunk(0);
	// With slot -1, Paste and Load both do nothing and chunk 0 keeps its address.
	v.slot = -1;
	EXPECT_EQ(run(SAMPLE_CMD_PASTE), SAMPLE_EDIT_NOTHING);
	sample_edit_answers a = {};
	a.path = "1:/none.wav";
	EXPECT_EQ(run(SAMPLE_CMD_LOAD, &a), SAMPLE_EDIT_NOTHING);
	EXPECT_EQ(chunk(0), instr);
	v.slot = 5;
	// Without a clipboard nothing is created.
	tsynth_remove_chunk(mod, 11, net);
	unlink(clip_file().c_str());
	EXPECT_EQ(run(SAMPLE_CMD_PASTE), SAMPLE_EDIT_NOTHING);
	EXPECT_EQ(chunk(11), nullptr);
}

TEST_F(SampleEdit, SelectionCommands)
{
	make(8, 1, 50);
	ASSERT_EQ(run(SAMPLE_CMD_SELECT_ALL), SAMPLE_EDIT_DONE);
	EXPECT_EQ(v.sel_start, 0);
	EXPECT_EQ(v.sel_len, 50);
	select(30, 4);
	// The first Selection sets the anchor at 30 with an empty selection; the second, after a click
	// at 10, keeps the anchor and reaches back 10 - 30 = -20.
	run(SAMPLE_CMD_SELECTION);
	EXPECT_EQ(v.sel_begin_mode, 1);
	EXPECT_EQ(v.sel_len, 0);
	v.sel_start = 10;   // a click before the anchor
	run(SAMPLE_CMD_SELECTION);
	EXPECT_EQ(v.sel_begin_mode, 0);
	EXPECT_EQ(v.sel_start, 30);
	EXPECT_EQ(v.sel_len, -20);
	const uint32_t before = net->change_counter;
	// These two calls raise change_counter by one each.
	run(-1);
	run(26);
	EXPECT_EQ(net->change_counter, before + 2);
	run(SAMPLE_CMD_PAINT_MODE);
	EXPECT_EQ(v.paint_mode, 1);
}

// An effect on one sample; a selection of 0, 0 covers the whole sample.
template <class T> struct effect_case
{
	const char* what;
	int cmd;
	int channels;
	std::vector<T> in;
	std::vector<T> out;
	int sel_start = 0, sel_len = 0;
};

// Each case refills the slot, answers OK and fades from 0 to 200 %.
template <class T> void run_effects(SampleEdit* t, int bits, const std::vector<effect_case<T>>& cases)
{
	for (const auto& c : cases) {
		t->fill<T>(bits, c.channels, c.in);
		t->select(c.sel_start, c.sel_len);
		sample_edit_answers a = {};
		a.ok = 1;
		a.fade_initial = 0;
		a.fade_final = 200;
		t->run(c.cmd, &a);
		EXPECT_EQ(t->values<T>(), c.out) << c.what;
	}
}

TEST_F(SampleEdit, EffectsOnIntegers)
{
	// Center subtracts the midpoint of min and max, (10 + 30) / 2 = 20. Smooth sets each value to
	// half the sum of its new left and old right neighbours, treating a missing one as 0, so 0,
	// -3, 0 gives -1.5 floored to -2, then -1, then -1. Fade over 4 frames scales by 0, 50, 100
	// and 150 %, and 150 clamps to 127.
	run_effects<int8_t>(this, 8,
		{
			{ "center", SAMPLE_CMD_CENTER, 1, { 10, 30, 10 }, { -10, 10, -10 } },
			{ "invert keeps -128", SAMPLE_CMD_INVERT, 1, { -128, 5, 127 }, { -128, -5, -127 } },
			{ "smooth rounds down", SAMPLE_CMD_SMOOTH, 1, { 0, -3, 0 }, { -2, -1, -1 } },
			{ "normalize 8-bit", SAMPLE_CMD_NORMALIZE, 1, { 64, -32 }, { 127, -64 } },
			{ "normalize leaves -128", SAMPLE_CMD_NORMALIZE, 1, { -128, 3 }, { -128, 3 } },
			{ "reverse stereo frames", SAMPLE_CMD_REVERSE, 2, { 1, 2, 3, 4, 5, 6 }, { 5, 6, 3, 4, 1, 2 } },
			{ "reverse a range", SAMPLE_CMD_REVERSE, 1, { 1, 2, 3, 4 }, { 1, 3, 2, 4 }, 1, 2 },
			{ "fade 0..200 % clamps", SAMPLE_CMD_FADE, 1, { 100, 100, 100, 100 }, { 0, 50, 100, 127 } },
			{ "fade out", SAMPLE_CMD_FADE_OUT, 1, { 100, 100, 100, 100 }, { 100, 75, 50, 25 } },
			{ "fade in", SAMPLE_CMD_FADE_IN, 1, { 100, 100, 100, 100 }, { 0, 25, 50, 75 } },
			{ "effects via the popup", SAMPLE_CMD_EFFECTS, 1, { 9 }, { 0 } },   // choice 0: Smooth of one frame
		});
	// Smooth of 100, 50, 31: 50 / 2 = 25, (25 + 31) / 2 = 28, 28 / 2 = 14; the 16-bit path
	// truncates, so -3 / 2 is -1.
	run_effects<int16_t>(this, 16,
		{
			{ "normalize peak 16384", SAMPLE_CMD_NORMALIZE, 1, { 16384, -8192 }, { 32752, -16376 } },
			{ "normalize at full scale", SAMPLE_CMD_NORMALIZE, 1, { 32767, 5 }, { 32767, 5 } },
			{ "smooth", SAMPLE_CMD_SMOOTH, 1, { 100, 50, 31 }, { 25, 28, 14 } },
			{ "smooth truncates toward zero", SAMPLE_CMD_SMOOTH, 1, { 0, -3 }, { -1, 0 } },
			{ "invert keeps -32768", SAMPLE_CMD_INVERT, 1, { -32768, 1 }, { -32768, -1 } },
			{ "center of the full range", SAMPLE_CMD_CENTER, 1, { -32768, 32767 }, { -32768, 32767 } },
		});
}

TEST_F(SampleEdit, EffectsOnFloats)
{
	// Stereo fade in scales both channels of a frame alike: frame 0 by 0, frame 1 by 0.5.
	run_effects<float>(this, 32,
		{
			{ "normalize", SAMPLE_CMD_NORMALIZE, 1, { 0.5f, -0.25f }, { 1.0f, -0.5f } },
			{ "normalize leaves 1.5", SAMPLE_CMD_NORMALIZE, 1, { 1.5f, 0.1f }, { 1.5f, 0.1f } },
			{ "smooth", SAMPLE_CMD_SMOOTH, 1, { 1.0f, 0.5f, 0.25f }, { 0.25f, 0.25f, 0.125f } },
			{ "fade 0..200 % never clamps", SAMPLE_CMD_FADE, 1, { 1, 1, 1, 1 }, { 0, 0.5f, 1, 1.5f } },
			{ "fade in", SAMPLE_CMD_FADE_IN, 2, { 1, 1, 1, 1 }, { 0, 0, 0.5f, 0.5f } },
			{ "center", SAMPLE_CMD_CENTER, 1, { 0.5f, 1.0f }, { -0.25f, 0.25f } },
			{ "invert", SAMPLE_CMD_INVERT, 1, { 0.5f, -2 }, { -0.5f, 2 } },
		});
}

TEST_F(SampleEdit, SmoothOfTheWholeSample)
{
	// The first value becomes half its right neighbour, the last half its smoothed left one.
	std::vector<int16_t> s = { 1000, 400, -200, 800 };
	fill<int16_t>(16, 1, s);
	run(SAMPLE_CMD_SMOOTH);
	EXPECT_EQ(values<int16_t>(), (std::vector<int16_t>{ 200, 0, 400, 200 }));
}

TEST_F(SampleEdit, FadeInOfALongRangeUsesSteps)
{
	int16_t* p = (int16_t*)make(16, 1, 100000);
	for (int i = 0; i < 100000; i++) p[i] = 25000;
	run(SAMPLE_CMD_FADE_IN);
	const int16_t* q = (const int16_t*)data();
	// s = 4, M = 25000: the factor k / M with k = j / 4.
	for (int j : { 0, 3, 4, 7, 8, 50000, 99999 }) EXPECT_EQ(q[j], (j / 4) * 25000 / 25000) << j;
	EXPECT_EQ(v.fade_initial, 100);   // only Fade remembers its percentages
}

TEST_F(SampleEdit, FadeRemembersItsPercentagesAndCancelChangesNothing)
{
	fill<int16_t>(16, 1, { 1000, 1000 });
	// Without answers the dialog counts as cancelled and nothing changes.
	EXPECT_EQ(run(SAMPLE_CMD_FADE), SAMPLE_EDIT_NOTHING);
	EXPECT_EQ(values<int16_t>(), (std::vector<int16_t>{ 1000, 1000 }));
	sample_edit_answers a = {};
	a.ok = 1;
	a.fade_initial = 100;
	a.fade_final = 100;
	EXPECT_EQ(run(SAMPLE_CMD_FADE, &a), SAMPLE_EDIT_DONE);
	EXPECT_EQ(values<int16_t>(), (std::vector<int16_t>{ 1000, 1000 }));
	// An initial 5000 % is stored as 1000; 50 is kept as given.
	a.fade_initial = 5000;
	a.fade_final = 50;
	run(SAMPLE_CMD_FADE, &a);
	EXPECT_EQ(v.fade_initial, 1000);
	EXPECT_EQ(v.fade_final, 50);
}

TEST_F(SampleEdit, CrossfadeLoopChangesOnlyTheLoopEnd)
{
	std::vector<int16_t> s(2000);
	for (int i = 0; i < 2000; i++) s[i] = (int16_t)(i < 1000 ? 1000 : -1000);
	fill<int16_t>(16, 1, s);
	sample_edit_answers a = {};
	a.crossfade_button = 2;   // 50 %
	set_loop(1000, 400, 0);
	// Forward loops only: loop type 0 and ping-pong each return their own code and change nothing.
	EXPECT_EQ(run(SAMPLE_CMD_CROSSFADE_LOOP, &a), SAMPLE_EDIT_LOOP_OFF);
	set_loop(1000, 400, 2);
	EXPECT_EQ(run(SAMPLE_CMD_CROSSFADE_LOOP, &a), SAMPLE_EDIT_PING_PONG);
	set_loop(1000, 400, 1);
	// 50 % of the 400-frame loop gives X = 200, so frames 1200 to 1399, just before the loop end
	// at 1400, are blended.
	ASSERT_EQ(run(SAMPLE_CMD_CROSSFADE_LOOP, &a), SAMPLE_EDIT_DONE);
	const std::vector<int16_t> out = values<int16_t>();
	for (int i = 0; i < 2000; i++) {
		if (i >= 1200 && i < 1400) continue;
		ASSERT_EQ(out[i], s[i]) << i;
	}
	// X = 200: frame 1200 + k = 1000 k / 200 - 1000 (200 - k) / 200.
	for (int k : { 0, 1, 100, 199 }) EXPECT_EQ(out[1200 + k], 1000 * k / 200 - 1000 * (200 - k) / 200) << k;
	// Less than one frame to fade, or Cancel: nothing.
	set_loop(0, 400, 1);
	EXPECT_EQ(run(SAMPLE_CMD_CROSSFADE_LOOP, &a), SAMPLE_EDIT_NOTHING);
	set_loop(1000, 400, 1);
	a.crossfade_button = 5;
	EXPECT_EQ(run(SAMPLE_CMD_CROSSFADE_LOOP, &a), SAMPLE_EDIT_NOTHING);
}

TEST_F(SampleEdit, StereoToMono)
{
	const struct
	{
		int bits;
		std::vector<double> in, out;
	} cases[] = {
		{ 8, { -128, -127, 100, 50 }, { -127, 75 } },
		{ 16, { -32768, -32767, 3, 0 }, { -32767, 1 } },
		{ 32, { 1.0, 0.5, -1, 0 }, { 0.75, -0.5 } },
	};
	for (const auto& c : cases) {
		void* p = make(c.bits, 2, 2);
		for (size_t i = 0; i < c.in.size(); i++) {
			if (c.bits == 8) ((int8_t*)p)[i] = (int8_t)c.in[i];
			else if (c.bits == 16) ((int16_t*)p)[i] = (int16_t)c.in[i];
			else ((float*)p)[i] = (float)c.in[i];
		}
		sample_edit_answers a = {};
		a.choice = SAMPLE_MISC_STEREO_TO_MONO;
		EXPECT_EQ(run(SAMPLE_CMD_MISC, &a), SAMPLE_EDIT_NOTHING);   // "No"
		a.ok = 1;
		ASSERT_EQ(run(SAMPLE_CMD_MISC, &a), SAMPLE_EDIT_DONE);
		// Two frames remain, one sample wide; the chunk's flags hold the bytes per sample.
		EXPECT_EQ(chunk_bytes(2), 2u * (c.bits / 8));
		EXPECT_EQ(chunk_flags(2), (uint32_t)(c.bits / 8));
		EXPECT_EQ(header()[SAMPLER_S_TYPE] & SAMPLER_TYPE_STEREO, 0);
		EXPECT_EQ(length(), 2u);
		for (int i = 0; i < 2; i++) {
			const double got = c.bits == 8 ? ((int8_t*)data())[i] : c.bits == 16 ? ((int16_t*)data())[i] : ((float*)data())[i];
			EXPECT_EQ(got, c.out[i]) << c.bits;
		}
		EXPECT_EQ(run(SAMPLE_CMD_MISC, &a), SAMPLE_EDIT_NOTHING);   // mono now
	}
}

TEST_F(SampleEdit, ResampleToANewRate)
{
	int16_t* p = (int16_t*)make(16, 1, 1000, 44100);
	for (int i = 0; i < 1000; i++) p[i] = 8000;
	header()[SAMPLER_S_RELNOTE] = 16;
	header()[SAMPLER_S_FINETUNE] = 100;
	set_loop(200, 400);
	v.zoom = 50;
	sample_edit_answers a = {};
	a.ok = 1;
	a.choice = SAMPLE_MISC_RESAMPLE_RATE;
	a.number = 22050;
	// Halving the rate halves the length to 500 and the loop to 100 + 200, moves the relative note
	// from 16 to 4 and resets the zoom.
	ASSERT_EQ(run(SAMPLE_CMD_MISC, &a), SAMPLE_EDIT_DONE);
	EXPECT_EQ(length(), 500u);
	EXPECT_EQ(chunk_bytes(2), 1000u);
	EXPECT_EQ((int8_t)header()[SAMPLER_S_RELNOTE], 4);
	EXPECT_EQ((int8_t)header()[SAMPLER_S_FINETUNE], 100);
	EXPECT_EQ(d->base_pitch[0], 14136);
	EXPECT_EQ(d->sample_rate[0], 22050);
	EXPECT_EQ(loop_start(), 100u);
	EXPECT_EQ(loop_len(), 200u);
	EXPECT_EQ(v.zoom, -1);
	for (int16_t x : values<int16_t>()) ASSERT_NEAR(x, 8000, 1);
}

TEST_F(SampleEdit, ResampleToANewLength)
{
	make(8, 1, 100, 400000);
	sample_edit_answers a = {};
	a.ok = 1;
	a.choice = SAMPLE_MISC_RESAMPLE_LENGTH;
	a.number = 400;
	ASSERT_EQ(run(SAMPLE_CMD_MISC, &a), SAMPLE_EDIT_DONE);
	EXPECT_EQ(length(), 400u);
	int rate = 0;
	tsynth_get_chunk_info(mod, 2, net, nullptr, nullptr, &rate);
	// 100 frames at 400000 Hz stretched to 400 give 1600000.
	EXPECT_EQ(rate, 800000);   // 1600000 halved
	EXPECT_EQ(loop_len(), 0u);   // a loop of no frames gets none
}

TEST_F(SampleEdit, ResampleAndEffectsOfNoFramesEndAtOnce)
{
	// A 16-bit slot of one byte holds no frame.
	ASSERT_NE(sampler_new_sample_slot("s", mod, 1, 16, 1, 44100, net, -1), nullptr);
	sample_edit_answers a = {};
	a.ok = 1;
	a.choice = SAMPLE_MISC_RESAMPLE_RATE;
	a.number = 22050;
	v.zoom = 7;
	EXPECT_EQ(run(SAMPLE_CMD_MISC, &a), SAMPLE_EDIT_NOTHING);
	EXPECT_EQ(v.zoom, 7);
	EXPECT_EQ(chunk_bytes(2), 1u);
	for (int cmd = SAMPLE_CMD_SMOOTH; cmd <= SAMPLE_CMD_CENTER; cmd++)
		EXPECT_EQ(run(cmd, &a), SAMPLE_EDIT_NOTHING) << cmd;
	// These still report done and leave a length of 0.
	for (int cmd : { SAMPLE_CMD_DELETE, SAMPLE_CMD_CROP, SAMPLE_CMD_CLEAR, SAMPLE_CMD_SET_LOOP })
		EXPECT_EQ(run(cmd), SAMPLE_EDIT_DONE) << cmd;
	EXPECT_EQ(length(), 0u);
}

TEST_F(SampleEdit, ChangeBaseRate)
{
	make(16, 1, 10, 44100);
	sample_edit_answers a = {};
	a.ok = 1;
	a.choice = SAMPLE_MISC_BASE_RATE;
	a.number = 22050;
	ASSERT_EQ(run(SAMPLE_CMD_MISC, &a), SAMPLE_EDIT_DONE);
	int rate = 0;
	uint32_t flags = 0;
	tsynth_get_chunk_info(mod, 2, net, nullptr, &flags, &rate);
	EXPECT_EQ(rate, 22050);
	// The rate changes but the frames stay; 16-bit data keeps 2 in the chunk's flags.
	EXPECT_EQ(flags, 2u);
	EXPECT_EQ(d->base_pitch[0], 14136);
	EXPECT_EQ(length(), 10u);
	a.number = 500001;
	// A base rate of 500001 is refused.
	EXPECT_EQ(run(SAMPLE_CMD_MISC, &a), SAMPLE_EDIT_NOTHING);
}

TEST_F(SampleEdit, MissingSampleCountsTheChangeOnly)
{
	const uint32_t before = net->change_counter;
	// With no sample, every command does nothing but still counts one change.
	for (int cmd = SAMPLE_CMD_SELECT_ALL; cmd < SAMPLE_CMD_COUNT; cmd++) EXPECT_EQ(run(cmd), SAMPLE_EDIT_NOTHING);
	EXPECT_EQ(net->change_counter, before + (SAMPLE_CMD_COUNT - SAMPLE_CMD_SELECT_ALL));
}

TEST_F(SampleEdit, FileCommandsCallTheSlotCores)
{
	make(8, 1, 4);
	sample_edit_answers a = {};
	a.ok = 1;
	a.bits = 16;
	a.channels = 2;
	a.frames = 300;
	a.rate = 22050;
	v.slot = 3;
	// Slot 3 keeps its header in chunk 7; New, Save, Delete all and Load follow that slot, and
	// Load resets the zoom.
	ASSERT_EQ(run(SAMPLE_CMD_NEW, &a), SAMPLE_EDIT_DONE);
	EXPECT_EQ(length(), 300u);
	EXPECT_EQ(v.zoom, -1);
	a.path = "1:/slot3.wav";
	ASSERT_EQ(run(SAMPLE_CMD_SAVE, &a), SAMPLE_EDIT_DONE);
	ASSERT_EQ(run(SAMPLE_CMD_DELETE_ALL, &a), SAMPLE_EDIT_DONE);
	EXPECT_EQ(chunk(7), nullptr);
	v.zoom = 5;
	ASSERT_EQ(run(SAMPLE_CMD_LOAD, &a), SAMPLE_EDIT_DONE);
	EXPECT_EQ(length(), 300u);
	EXPECT_EQ(v.zoom, -1);
	// Without answers Delete all does nothing and chunk 7 remains.
	EXPECT_EQ(run(SAMPLE_CMD_DELETE_ALL, nullptr), SAMPLE_EDIT_NOTHING);
	EXPECT_NE(chunk(7), nullptr);
}

TEST_F(SampleEdit, PaintStoresEachFormat)
{
	const struct
	{
		int bits, channels;
		int y;
		double expect;
	} cases[] = {
		{ 16, 1, 0, 32704 }, { 8, 1, 0, 127 }, { 32, 1, 0, 511 / 512.0 }, { 16, 1, 100, -511 * 64 },
		{ 16, 1, 50, -64 },   // 511 - 512 = -1
		{ 8, 1, 99, -126 },   // 511 - 1013 = -502, >> 2
	};
	for (const auto& c : cases) {
		make(c.bits, c.channels, 64);
		v.zoom = 32;
		v.centre = 10;
		sample_view_paint(&v, 0, 50, c.y, 100, 100);   // the middle: frame 10
		const double got = c.bits == 8 ? ((int8_t*)data())[10] : c.bits == 16 ? ((int16_t*)data())[10] : ((float*)data())[10];
		EXPECT_EQ(got, c.expect) << c.bits << " " << c.y;
		// Only the frame under the pointer changes.
		EXPECT_EQ(c.bits == 16 ? ((int16_t*)data())[11] : 0, 0);
	}
}

TEST_F(SampleEdit, PaintStrokeKeepsItsChannelAndDrawsALine)
{
	make(16, 2, 64);
	v.zoom = 32;   // one frame per pixel
	v.centre = 32;
	// In stereo each channel gets half the height, 50 rows; y 75 is 25 rows into the right band,
	// 25 × 1024 / 50 = 512, so -1.
	sample_view_paint(&v, 0, 32, 75, 64, 100);   // lower half: right channel, value at its middle
	sample_view_paint(&v, 1, 36, 10, 64, 100);   // continues into the upper half, still right
	const int16_t* q = (const int16_t*)data();
	for (int f = 0; f < 64; f++) EXPECT_EQ(q[2 * f], 0) << f;
	// Right channel band 50..99: y 75 gives 511 - 512 = -1, y 10 gives 511 + 819 clamped to 511.
	EXPECT_EQ(q[2 * 32 + 1], -64);
	EXPECT_EQ(q[2 * 36 + 1], 511 * 64);
	// Frame 34 lies halfway along the stroke from frame 32 to 36, so it gets -1 + 512 × 2 / 4 =
	// 255, times 64.
	EXPECT_EQ(q[2 * 34 + 1], (-1 + (511 + 1) * 2 / 4) * 64);
	// Frames outside the sample are never written, and far strokes only touch what exists.
	sample_view_paint(&v, 1, -100000, 10, 64, 100);
	sample_view_paint(&v, 0, 100000, 10, 64, 100);
	// The data chunk stays 64 stereo 16-bit frames.
	EXPECT_EQ(chunk_bytes(2), 64u * 4);
}

TEST_F(SampleEdit, PropertyBars)
{
	make(8, 1, 4);
	const struct
	{
		int bar, value, at, expect;
	} cases[] = {
		{ 0, 40, SAMPLER_S_VOLUME, 40 }, { 0, 99, SAMPLER_S_VOLUME, 64 }, { 1, 200, SAMPLER_S_PANNING, 200 },
		{ 2, 0, SAMPLER_S_FINETUNE, -128 }, { 2, 255, SAMPLER_S_FINETUNE, 127 }, { 3, 140, SAMPLER_S_RELNOTE, 12 },
	};
	for (const auto& c : cases) {
		EXPECT_EQ(sample_editor_ctl_handler(c.bar, c.value, &v), 0);
		EXPECT_EQ((int)(c.at == SAMPLER_S_VOLUME || c.at == SAMPLER_S_PANNING ? header()[c.at] : (int8_t)header()[c.at]),
			c.expect);
	}
	header()[SAMPLER_S_TYPE] |= SAMPLER_TYPE_SUSTAIN_LOOP;
	// The loop-type bar sets the low bits and leaves the sustain flag alone.
	EXPECT_EQ(sample_editor_ctl_handler(4, 2, &v), 0);
	EXPECT_EQ(header()[SAMPLER_S_TYPE], SAMPLER_TYPE_SUSTAIN_LOOP | 2);
	const uint32_t before = net->change_counter;
	v.slot = 9;
	// Slot 9 holds no sample: -1 is returned, and the change is still counted.
	EXPECT_EQ(sample_editor_ctl_handler(0, 1, &v), -1);
	EXPECT_EQ(net->change_counter, before + 1);
}

TEST_F(SampleEdit, KeyWidthAndSlotPages)
{
	const int out_steps[] = { 4, 2, 2 };
	for (int w : out_steps) {
		// Zooming out halves the key width down to 2; zooming in doubles it up to 64.
		sample_editor_keys_zoom(&v, -1);
		EXPECT_EQ(v.key_width, w);
	}
	const int in_steps[] = { 4, 8, 16, 32, 64, 64 };
	for (int w : in_steps) {
		sample_editor_keys_zoom(&v, 1);
		EXPECT_EQ(v.key_width, w);
	}
	// Page 7 starts at slot 112, which is 7 × 16; page 8 stays there.
	sample_editor_show_page(&v, 7);
	EXPECT_EQ(v.first_slot, 112);
	sample_editor_show_page(&v, 8);
	EXPECT_EQ(v.first_slot, 112);
}

TEST_F(SampleEdit, ViewZoom)
{
	make(8, 1, 10000);
	const struct
	{
		int zoom, direction, offset, width;
		int new_zoom, new_centre;
	} cases[] = {
		{ 1, 1, 0, 100, 1, 500 },          // in at 1: nothing
		{ 1, -1, 0, 100, 2, 500 },          // 1.5 rounds to 1: doubled
		{ 10, -1, 32, 100, 15, 495 },       // the frame under the pointer stays
		{ 3, 1, 0, 100, 2, 500 },
		{ 2, 1, 0, 100, 1, 500 },
		{ 64, 1, -32, 100, 42, 478 },
		{ 400, -1, 0, 1000, 400, 5000 },    // fits: only centred
	};
	for (const auto& c : cases) {
		v.zoom = c.zoom;
		v.centre = 500;
		sample_view_zoom(&v, c.direction, c.offset, c.width);
		EXPECT_EQ(v.zoom, c.new_zoom) << c.zoom << " " << c.direction;
		EXPECT_EQ(v.centre, c.new_centre) << c.zoom << " " << c.direction;
	}
	v.zoom = 9;
	sample_view_zoom_in_button(&v);
	// Zooming in divides by 1.5 and rounds down: 9 gives 6.
	EXPECT_EQ(v.zoom, 6);
}

TEST_F(SampleEdit, ViewDragAndPinch)
{
	make(8, 1, 10000);
	v.zoom = 64;   // 2 frames per pixel
	v.centre = 1000;
	sample_view_drag(&v, 0, SAMPLE_PTR_DOWN, 100, 0, 200);
	sample_view_drag(&v, 0, SAMPLE_PTR_MOVE, 110, 0, 200);
	// Dragging 10 pixels right at 2 frames per pixel moves the centre back 20 frames.
	EXPECT_EQ(v.centre, 980);
	sample_view_drag(&v, 1, SAMPLE_PTR_DOWN, 150, 0, 200);   // midpoint 130 over frame 980 + 30 x 2
	sample_view_drag(&v, 1, SAMPLE_PTR_MOVE, 190, 0, 200);   // twice the distance, midpoint 150
	// The pointer distance doubles from 40 to 80 pixels, so the zoom halves; frame 1040 stays
	// under the new midpoint 150, 50 pixels right of the middle.
	EXPECT_EQ(v.zoom, 32);
	EXPECT_EQ(v.centre, 1040 - 50);
	sample_view_drag(&v, 1, SAMPLE_PTR_MOVE, 100000, 0, 200);
	// The zoom stops at 1 however far the pinch spreads.
	EXPECT_EQ(v.zoom, 1);
}

}  // namespace
