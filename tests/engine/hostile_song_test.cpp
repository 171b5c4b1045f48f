// Songs whose numbers lie at the edges of 32 bits: positions, restart lines,
// placements, tunings and volumes from hand-made project files. Each one loads,
// plays, renders and exports without overflow, with bounded memory and a WAV
// header that matches its data.
#include "export_fixture.h"
#include "project_fixture.h"
#include "engine/export.h"
#include "engine/render.h"
#include "engine/rings.h"
#include "engine/transport.h"
#include <climits>

using namespace fixture;

namespace {

// A cell as it lies in a file.
std::string cell_bytes(uint8_t note, uint16_t module, uint16_t ctl_effect, uint16_t value)
{
	kalder_pattern_event c = { note, 0, module, ctl_effect, value };
	return std::string((const char*)&c, sizeof(c));
}

// One 16-line pattern at x, y whose cells play a note and reach the position
// effects: 0x31 jumps (mode from "JAMD") and 0x39 / 0x3A rotations.
std::string busy_pattern(int32_t x, int32_t y)
{
	std::string cells;
	for (int l = 0; l < 16; l++) {
		std::string row = cell_bytes(l == 0 ? 49 : 0, l == 0 ? 1 : 0, 0, 0);
		row += cell_bytes(0, 0, l == 12 ? 0x31 : (l == 5 ? 0x39 : 0x3A), l == 12 ? 0x7FFF : 0x0003);
		cells += row;
	}
	uint16_t icon[16] = { 0x8001 };
	return block("PDTA", cells) + int_block("PCHN", 2) + int_block("PLIN", 16) + int_block("PYSZ", 32) +
		block("PICO", icon, 32) + int_block("PFFF", 0) + int_block("PXXX", x) + int_block("PYYY", y) +
		empty_block("PEND");
}

struct hostile_case
{
	const char* what;
	const char* id;      // project block, or null
	int32_t value;
	int32_t x, y;        // the pattern's placement
	int32_t jump_mode;
};

std::string hostile_file(const hostile_case& c)
{
	std::string f = project_header() + int_block("JAMD", c.jump_mode);
	if (c.id) f += int_block(c.id, c.value);
	return f + busy_pattern(c.x, c.y);
}

TEST(HostileSongTest, EdgeValuesLoadPlayRenderAndExport)
{
	const hostile_case cases[] = {
		{ "TIME at INT_MAX", "TIME", INT_MAX, 0, 0, 0 },
		{ "TIME at INT_MIN", "TIME", INT_MIN, 0, 0, 0 },
		{ "REPS at INT_MAX", "REPS", INT_MAX, 0, 0, 0 },
		{ "REPS at INT_MIN", "REPS", INT_MIN, 0, 0, 0 },
		{ "GVOL at INT_MAX", "GVOL", INT_MAX, 0, 0, 0 },
		{ "GVOL negative", "GVOL", INT_MIN, 0, 0, 0 },
		{ "PXXX at INT_MAX", nullptr, 0, INT_MAX, 0, 0 },
		{ "PXXX at INT_MIN", nullptr, 0, INT_MIN, 0, 0 },
		{ "PXXX at 0x7FFFFFF0", nullptr, 0, 0x7FFFFFF0, 0, 0 },
		{ "PYYY at INT_MAX", nullptr, 0, 0, INT_MAX, 0 },
		{ "PYYY at INT_MIN", nullptr, 0, 0, INT_MIN, 0 },
		{ "jump beside the pattern near the range end", nullptr, 0, KALDER_SONG_LINE_MAX - 8, 0, 1 },
		{ "jump from the line near the range start", "TIME", -KALDER_SONG_LINE_MAX, -KALDER_SONG_LINE_MAX, 0, 4 },
	};
	for (const hostile_case& c : cases) {
		SCOPED_TRACE(c.what);
		export_song s;
		uint64_t base = omem_get_in_use();
		s.generator();
		ASSERT_EQ(load_string(hostile_file(c), KALDER_LOAD_KEEP_NAME, &s.e), 0);
		EXPECT_TRUE(kalder_song_line_valid(s.e.line));
		EXPECT_TRUE(kalder_song_line_valid(s.e.restart_pos));
		EXPECT_GE(s.e.net->global_volume, 0);
		EXPECT_LE(s.e.net->global_volume, KALDER_GLOBAL_VOLUME_MAX);
		for (int p = 0; p < s.e.pats_num; p++) {
			if (!kalder_get_pattern(p, &s.e)) continue;
			EXPECT_TRUE(kalder_song_line_valid(s.e.pats_info[p].x));
			EXPECT_TRUE(kalder_song_line_valid(s.e.pats_info[p].y));
		}
		kalder_sort_patterns(&s.e);
		int frames = kalder_get_proj_frames(&s.e);
		EXPECT_GE(frames, 0);

		// Play from where the file left the position, then from the start.
		s.e.metronome = INT_MAX;
		kalder_shared(s.e.recording).store(1);
		int16_t buf[2 * 256];
		for (int from : { -2, 0 }) {
			if (from >= 0) kalder_rewind(from, -1, &s.e);
			kalder_play(0, 0, -1, &s.e);
			for (int i = 0; i < 16; i++) {
				kalder_render_req req;
				memset(&req, 0, sizeof(req));
				req.out_type = KALDER_SAMPLE_INT16;
				req.out_buf = buf;
				req.out_channels = 2;
				req.frames = 256;
				kalder_render_piece_of_sound(&req, &s.e);
			}
			kalder_stop(&s.e);
		}
		kalder_shared(s.e.recording).store(0);

		// Short songs are exported whole; the one near the range end only has
		// its length checked (hours of sound at this tempo).
		if (frames < 44100 * 60) {
			ASSERT_EQ(kalder_export_to_wav("hostile.wav", KALDER_EXPORT_INT16, KALDER_EXPORT_MIX, 0, nullptr, nullptr, &s.e),
				0);
			std::string f = read_file("hostile.wav");
			wav_header h;
			ASSERT_TRUE(parse_wav(f, &h));
			EXPECT_EQ(h.data_size, (uint32_t)frames * 4);
			EXPECT_EQ(f.size(), 44 + (size_t)h.data_size);
			ofs_remove_file("hostile.wav");
		}
		EXPECT_LT(omem_get_peak() - base, 100u << 20);
	}
}

// Tunings beyond what the tuning command sets are brought into its range.
TEST(HostileSongTest, ModuleTuningIsBoundedAtLoad)
{
	for (int32_t v : { INT_MIN, INT_MAX }) {
		engine_env env;
		test_engine t;
		std::string f = project_header() + int_block("SFFF", TSYNTH_FLAG_USED) + block("SNAM", "Out\0", 4) +
			int_block("SFIN", v) + int_block("SREL", v) + empty_block("SEND");
		ASSERT_EQ(load_string(f, 0, &t.e), 0);
		const tsynth_module& m = t.e.net->mods[0];
		EXPECT_EQ(m.finetune, v < 0 ? -KALDER_FINETUNE_MAX : KALDER_FINETUNE_MAX);
		EXPECT_EQ(m.relative_note, v < 0 ? -KALDER_RELATIVE_NOTE_MAX : KALDER_RELATIVE_NOTE_MAX);
	}
}

// The song length walks the tempo cells: a pattern far out on the timeline
// costs no table of its lines, and the length stops at the 32-bit frame cap.
TEST(HostileSongTest, SongLengthWithoutALineTable)
{
	export_song s;
	int far = s.pattern(4, 1, KALDER_SONG_LINE_MAX - 4);
	ASSERT_GE(far, 0);
	uint64_t base = omem_get_in_use();
	int frames = kalder_get_proj_frames(&s.e);
	EXPECT_EQ(frames, INT32_MAX);   // 2^24 lines of 0.12 s pass 2^31 frames
	EXPECT_LT(omem_get_peak() - base, 1u << 20);
}

// Spans between tempo cells add up as line by line: at 16000 BPM, speed 1
// then 2, lines of about 7 and 14 frames.
TEST(HostileSongTest, SongLengthAcrossTempoCells)
{
	export_song fast;
	int p = fast.pattern(64, 2);
	fast.effect(p, 0, 0, 0x1F, 16000);
	fast.effect(p, 1, 0, 0x0F, 1);
	fast.effect(p, 1, 32, 0x0F, 2);
	uint64_t a = (uint64_t)(44100 * 15360 / 16000 / 24);
	EXPECT_EQ((uint64_t)kalder_get_proj_frames(&fast.e), (32 * a + 32 * 2 * a) / 256);
}

}

namespace {

// The blocks of a saved file after `from` whose identifier is one of `ids`, as
// bytes.
std::string blocks_named(const std::string& file, std::initializer_list<const char*> ids)
{
	std::string out;
	for (size_t o : block_offsets(file)) {
		uint32_t size;
		memcpy(&size, file.data() + o + 4, 4);
		for (const char* id : ids)
			if (file.compare(o, 4, id) == 0) out += file.substr(o, 8 + size);
	}
	return out;
}

// A module of a type this program does not know keeps its type name,
// controller values and bindings through a project save, as the file had them.
TEST(UnknownModuleTypeTest, ProjectSaveWritesItsBlocksBack)
{
	engine_env env;
	const uint32_t midi[4] = { 0x103, 7, 0, 0 };
	std::string typed = text_block("STYP", "Theremin 9000") + int_block("CVAL", 77) + int_block("CVAL", -5) +
		block("CMID", midi, sizeof(midi));
	std::string file = project_header() + int_block("SFFF", TSYNTH_FLAG_USED) + empty_block("SEND") +
		int_block("SFFF", TSYNTH_FLAG_USED) + block("SNAM", "Odd\0", 4) + typed + empty_block("SEND");
	test_engine t;
	ASSERT_EQ(load_string(file, 0, &t.e), 0);
	ASSERT_TRUE(tsynth_module_used(1, t.e.net));
	EXPECT_EQ(t.e.net->mods[1].handler, tsynth_empty_handler);
	std::string saved = save_to_string(&t.e, 0);
	EXPECT_EQ(blocks_named(saved, { "STYP", "CVAL", "CMID" }), typed);

	// And again after a second load of what was saved.
	test_engine again;
	ASSERT_EQ(load_string(saved, 0, &again.e), 0);
	EXPECT_EQ(blocks_named(save_to_string(&again.e, 0), { "STYP", "CVAL", "CMID" }), typed);

	// A module of a known type later made in that slot writes its own blocks.
	tsynth_remove_module(1, t.e.net);
	int n = tsynth_add_module(1, amp_handler, "Amp", 0, 0, 0, 0, t.e.bpm, t.e.speed, t.e.net);
	ASSERT_EQ(n, 1);
	EXPECT_EQ(kalder_kept_module_blocks(1, &t.e), nullptr);
	EXPECT_EQ(blocks_named(save_to_string(&t.e, 0), { "STYP" }).find("Theremin"), std::string::npos);
}

// The same for a module file.
TEST(UnknownModuleTypeTest, ModuleFileSaveWritesItsBlocksBack)
{
	engine_env env;
	std::string typed = text_block("STYP", "Theremin 9000") + int_block("CVAL", 12);
	std::string file = module_header() + int_block("SFFF", TSYNTH_FLAG_USED) + block("SNAM", "Mine", 4) + typed +
		empty_block("SEND");
	test_engine t;
	void* in = omem_new(file.size(), "test");
	memcpy(in, file.data(), file.size());
	int fd = ofs_open_in_memory(in, file.size());
	int m = kalder_load_module_from_fd(-1, 0, 0, 0, fd, 0, &t.e);
	ofs_close(fd);
	omem_free(in);
	ASSERT_GT(m, 0);
	std::string saved = save_to_memory([&](int fd) { return kalder_save_module_to_fd(m, fd, 0, &t.e, nullptr); });
	EXPECT_EQ(blocks_named(saved, { "STYP", "CVAL", "CMID" }), typed);
}

}
