// XM and MOD songs: the reader's model, the XI instrument file, and the songs
// the project loader makes of them (patterns, clones, cells, Samplers, length,
// sound). Fixtures are built here; real songs come from the shared corpus.
#include "base/ofs.h"
#include "base/olog.h"
#include "base/omem.h"
#include "engine/engine.h"
#include "engine/export.h"
#include "engine/import.h"
#include "engine/patterns.h"
#include "engine/project.h"
#include "engine/render.h"
#include "engine/transport.h"
#include "engine/xm.h"
#include "engine/xm_fixture.h"
#include "support/corpus.h"
#include "support/engine_host.h"
#include "support/test_env.h"
#include "synth/modules/modules.h"
#include "synth/net.h"
#include "synth/sampler.h"
#include "synth/sampler_files.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include <dirent.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using namespace xm_fixture;

// ---- MOD fixture ----

struct mod_cell
{
	// Fields in MOD order: period is the 12-bit period, and instrument is a 1-based number that
	// build splits into two nibbles.
	int row, channel, period, instrument, effect, param;
};

struct mod_song
{
	// The four-byte tag after the order table; build lays out the patterns with `channels`,
	// whatever the tag says.
	std::string tag = "M.K.";
	int channels = 4;
	std::vector<int> orders = { 0 };
	std::vector<std::vector<mod_cell>> patterns = { {} };
	// Only instrument 1 gets sample data, appended after all the patterns. Its byte count should
	// be even, because the header stores it in words.
	std::vector<int8_t> sample = std::vector<int8_t>(1000);   // instrument 1; others empty

	bytes build() const
	{
		bytes f;
		text(f, "fixture", 20);
		// 31 sample headers of 30 bytes each: name, length and loop length in 16-bit words,
		// finetune 0, volume 64, loop start 0. Empty samples get loop length 1. Sample 1 loops
		// whole, so 1000 bytes give a length and loop length of 500.
		for (int k = 0; k < 31; k++) {
			text(f, k == 0 ? "square" : "", 22);
			be(f, k == 0 ? (uint32_t)sample.size() / 2 : 0, 2);
			f.push_back(0);
			f.push_back(64);
			be(f, 0, 2);
			be(f, k == 0 ? (uint32_t)sample.size() / 2 : 1, 2);
		}
		// Song length, then a byte of 127, then 128 orders padded with 0.
		f.push_back((uint8_t)orders.size());
		f.push_back(127);
		for (int i = 0; i < 128; i++) f.push_back(i < (int)orders.size() ? (uint8_t)orders[i] : 0);
		text(f, tag, 4);
		for (const auto& p : patterns) {
			// Each pattern is 64 rows of `channels` cells of 4 bytes each, left zero where no cell
			// is given.
			std::vector<uint8_t> cells((size_t)64 * channels * 4);
			for (const mod_cell& c : p) {
				uint8_t* d = &cells[(size_t)(c.row * channels + c.channel) * 4];
				// Instrument 17 (0x11) puts 0x10 into byte 0 beside the period's top nibble and
				// 0x1 into byte 2 beside the effect; period 428 (0x1AC) gives bytes 0x01 and 0xAC.
				d[0] = (uint8_t)((c.instrument & 0xF0) | ((c.period >> 8) & 0x0F));
				d[1] = (uint8_t)c.period;
				d[2] = (uint8_t)((c.instrument & 0x0F) << 4 | c.effect);
				d[3] = (uint8_t)c.param;
			}
			f.insert(f.end(), cells.begin(), cells.end());
		}
		for (int8_t v : sample) f.push_back((uint8_t)v);
		return f;
	}
};

// A signed 8-bit square of ±100 with 50 frames per half period.
std::vector<int8_t> square(int frames)
{
	std::vector<int8_t> s((size_t)frames);
	for (int i = 0; i < frames; i++) s[(size_t)i] = (i / 50) % 2 ? 100 : -100;
	return s;
}

// ---- engine fixture ----

struct placed
{
	// x is the pattern's start line on the timeline and y its vertical place; clone is set when
	// the pattern is flagged as a clone.
	int slot, x, y, lines, tracks;
	bool clone;
};

struct XmImport : testing::Test
{
	framework_scope fw;
	kalder_engine e {};

	void SetUp() override
	{
		// Every frame count in these tests rests on this 44100 Hz rate: at speed 6 and 125 BPM a
		// line is 5292 frames, so 192 lines make 1016064.
		kalder_engine_init(KALDER_ENGINE_FLAG_NO_GUI | KALDER_ENGINE_FLAG_NO_MIDI | KALDER_ENGINE_FLAG_NO_VISUAL |
				KALDER_ENGINE_FLAG_NO_UNDO,
			44100, nullptr, nullptr, export_host, nullptr, &e);
	}
	void TearDown() override { kalder_engine_close(&e); }

	int load_fd(int fd, uint32_t options)
	{
		// Every load also sorts. Global volume is then set to 256, so the renders below use that
		// level whatever the file set.
		int r = kalder_load_proj_from_fd(fd, options | KALDER_LOAD_SORT, &e);
		if (e.net) e.net->global_volume = 256;
		return r;
	}

	int load(const bytes& file, uint32_t options = 0)
	{
		// The file is copied into a block of at least 1 byte, so an empty vector still gets a
		// block, and is read through an in-memory descriptor; the block is freed only after the
		// descriptor closes.
		void* block = omem_new(file.size() ? file.size() : 1, "test");
		memcpy(block, file.data(), file.size());
		int fd = ofs_open_in_memory(block, file.size());
		int r = load_fd(fd, options);
		ofs_close(fd);
		omem_free(block);
		return r;
	}

	int load_path(const std::string& path)
	{
		int fd = ofs_open(path.c_str(), "rb");
		// -100 for a file that does not open, kept apart from the loader's 0 and -1 that the tests
		// check.
		if (!fd) return -100;
		int r = load_fd(fd, 0);
		ofs_close(fd);
		return r;
	}

	// Song patterns (the options pattern at y -32 left out), in timeline order.
	std::vector<placed> song_patterns()
	{
		std::vector<placed> r;
		for (int i = 0; i < (int)e.pats_num; i++) {
			kalder_pattern* p = kalder_get_pattern(i, &e);
			// Empty slots are skipped, and so is every pattern above the timeline, with y below 0.
			if (!p || e.pats_info[i].y < 0) continue;
			r.push_back({ i, e.pats_info[i].x, e.pats_info[i].y, p->lines, p->channels,
				(e.pats_info[i].flags & KALDER_PATTERN_INFO_FLAG_CLONE) != 0 });
		}
		// Sorted by start line, then by y, so patterns stacked at one x (the groups of a wide
		// song) come top first.
		std::sort(r.begin(), r.end(), [](const placed& a, const placed& b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
		return r;
	}

	kalder_pattern_event cell(int slot, int track, int line)
	{
		kalder_pattern_event* c = kalder_get_pattern_cell(slot, track, line, &e);
		// A cell out of range reads as an all-zero event instead of failing.
		return c ? *c : kalder_pattern_event {};
	}

	std::vector<int> modules_named(const char* name)
	{
		std::vector<int> r;
		for (int i = 0; i < (int)e.net->mods_num; i++)
			if (tsynth_module_used(i, e.net) && !strcmp(e.net->mods[i].name, name)) r.push_back(i);
		return r;
	}

	// `seconds` of the song from its start, interleaved stereo.
	std::vector<float> render(double seconds)
	{
		kalder_rewind(0, -1, &e);
		kalder_play(0, 1, -1, &e);
		const int frames = 1024;
		std::vector<float> all;
		std::vector<float> buf(2 * frames);
		// Only whole pieces of 1024 frames: 0.5 s gives 21 pieces, which is 21504 frames or 43008
		// floats.
		int pieces = (int)(seconds * 44100 / frames);
		for (int i = 0; i < pieces; i++) {
			kalder_render_req req;
			memset(&req, 0, sizeof(req));
			req.out_type = 2;
			req.out_buf = buf.data();
			req.out_channels = 2;
			req.frames = frames;
			req.out_time = (uint32_t)i * 1161;
			kalder_render_piece_of_sound(&req, &e);
			all.insert(all.end(), buf.begin(), buf.end());
		}
		kalder_stop(&e);
		return all;
	}

	// Peak of `seconds` of the song from its start; false on NaN or infinity.
	bool render_peak(double seconds, float* peak)
	{
		*peak = 0;
		bool finite = true;
		for (float v : render(seconds)) {
			// A NaN or infinity makes the result false, but the peak still covers the finite
			// values.
			if (!std::isfinite(v)) finite = false;
			else *peak = std::max(*peak, std::fabs(v));
		}
		return finite;
	}
};

// Log text after a mark written now.
std::string mark_log()
{
	// The counter makes each mark unique, so a search for the last one never matches an earlier
	// mark.
	static int n = 0;
	std::string m = "--xm mark " + std::to_string(++n) + "--";
	olog_message("%s\n", m.c_str());
	return m;
}

std::string log_since(const std::string& mark)
{
	char* t = olog_get_latest(4096);
	std::string s = t ? t : "";
	omem_free(t);
	// The last copy of the mark counts; if the mark is not in the latest log text, the whole text
	// is returned.
	size_t at = s.rfind(mark);
	return at == std::string::npos ? s : s.substr(at + mark.size());
}

// The frequency of channel c from its zero crossings, from frame `from` on.
double crossings_hz(const std::vector<float>& st, int c, size_t from)
{
	size_t frames = st.size() / 2, n = 0;
	// A crossing is a sign change between neighbouring frames of channel c, and a period holds
	// two, so 100 crossings over 44100 frames give 50 Hz.
	for (size_t i = from + 1; i < frames; i++) n += (st[2 * (i - 1) + c] < 0) != (st[2 * i + c] < 0);
	return (double)n * 0.5 * 44100.0 / (double)(frames - from);
}

double rms(const std::vector<float>& st, int c, size_t from)
{
	double sum = 0;
	size_t frames = st.size() / 2;
	// Root mean square of channel c from frame `from` to the end.
	for (size_t i = from; i < frames; i++) sum += (double)st[2 * i + c] * st[2 * i + c];
	return std::sqrt(sum / (double)(frames - from));
}

xm_song* read_song(const bytes& file)
{
	void* block = omem_new(file.size() ? file.size() : 1, "test");
	memcpy(block, file.data(), file.size());
	int fd = ofs_open_in_memory(block, file.size());
	// The reader alone, without the project loader: the result is null when the file is declined,
	// and the caller frees it with xm_remove_song.
	xm_song* s = xm_load(fd);
	ofs_close(fd);
	omem_free(block);
	return s;
}

}

TEST_F(XmImport, ModPeriodsEffectsAndTags)
{
	mod_song m;
	// Periods 856, 428 and 113, then the out-of-range periods 1 and 4095. Row 1's A00 and row 4's
	// effect 2 carry zero parameters, and instrument 17 needs both nibbles.
	m.patterns[0] = {
		{ 0, 0, 856, 1, 0, 0 }, { 1, 0, 428, 1, 0xA, 0 }, { 2, 0, 113, 1, 0xA, 1 }, { 3, 0, 1, 1, 1, 0 },
		{ 4, 0, 0, 0, 2, 0 }, { 5, 0, 4095, 17, 3, 0 },
	};
	xm_song* s = read_song(m.build());
	ASSERT_NE(s, nullptr);
	EXPECT_EQ(s->mod, 1);
	EXPECT_EQ(s->channels, 4);
	EXPECT_EQ(s->instruments_num, 31);
	const xm_pattern* p = s->patterns[0];
	ASSERT_NE(p, nullptr);
	// Periods 856 and 428 read as notes 37 and 49, an octave apart; period 1 is held at 96 and
	// 4095 at 10. A00 and 200 read as no effect, while A01 and 300 stay as they are.
	struct { int row; uint8_t note, instrument, effect, param; } want[] = {
		{ 0, 37, 1, 0, 0 }, { 1, 49, 1, 0, 0 }, { 2, 72, 1, 0xA, 1 }, { 3, 96, 1, 0, 0 }, { 4, 0, 0, 0, 0 },
		{ 5, 10, 17, 3, 0 },
	};
	for (auto& w : want) {
		const xm_cell* c = xm_get_cell(p, w.row, 0);
		ASSERT_NE(c, nullptr);
		EXPECT_EQ(c->note, w.note) << w.row;
		EXPECT_EQ(c->instrument, w.instrument) << w.row;
		EXPECT_EQ(c->effect, w.effect) << w.row;
		EXPECT_EQ(c->parameter, w.param) << w.row;
	}
	xm_sample* smp = s->instruments[0]->samples[0];
	ASSERT_NE(smp, nullptr);
	// Lengths read in words are doubled: 500 words make 1000 frames, and the loop covers them all.
	EXPECT_EQ(smp->length, 1000u);
	EXPECT_EQ(smp->loop_length, 1000u);
	EXPECT_EQ(smp->type, 1);
	// Instrument 2 has length 0, so it has no sample.
	EXPECT_EQ(s->instruments[1]->samples[0], nullptr);
	xm_remove_song(s);

	// FLT8 and FEST are expected to read as four channels; each other tag reads as the channel
	// count it names.
	struct { const char* tag; int channels; } tags[] = {
		{ "M.K.", 4 }, { "6CHN", 6 }, { "8CHN", 8 }, { "OKTA", 8 }, { "FLT8", 4 }, { "CD81", 8 }, { "FEST", 4 },
	};
	// The pattern block is rebuilt for each tag's channel count, so the file's size matches what
	// the tag asks for.
	for (auto& t : tags) {
		m.tag = t.tag;
		m.channels = t.channels;
		xm_song* song = read_song(m.build());
		ASSERT_NE(song, nullptr) << t.tag;
		EXPECT_EQ(song->channels, t.channels) << t.tag;
		EXPECT_EQ(song->instruments_num, 31) << t.tag;
		xm_remove_song(song);
	}
}

TEST_F(XmImport, UntaggedFilesAreFifteenSampleModsOnlyWhenTheyHoldTogether)
{
	// 15 samples, song length 1, order 0, one pattern of 1024 bytes.
	bytes f;
	text(f, "old song", 20);
	for (int k = 0; k < 15; k++) {
		text(f, "", 22);
		be(f, 0, 2);
		f.push_back(0);
		f.push_back(64);
		be(f, 0, 4);
	}
	// Song length 1 at byte 470 (20 + 15 × 30), restart 0 at 471, and the 128 orders from 472.
	f.push_back(1);
	f.push_back(0);
	text(f, "", 128);
	// One pattern of 64 rows × 4 channels × 4 bytes.
	text(f, "", 1024);
	xm_song* s = read_song(f);
	ASSERT_NE(s, nullptr);
	EXPECT_EQ(s->instruments_num, 15);
	EXPECT_EQ(s->channels, 4);
	xm_remove_song(s);

	bytes cut(f.begin(), f.end() - 1);   // pattern data not all in the file
	// Each variant breaks one rule of the 15-sample layout: offset 45 is the first sample's volume
	// (20 title + 22 name + 2 length + 1 finetune), 470 is the song length and 472 the first
	// order.
	bytes loud = f;
	loud[20 + 25] = 65;                   // a volume above 64
	bytes long_song = f;
	long_song[470] = 129;                 // song length above 128
	bytes far_order = f;
	far_order[472] = 128;                 // an order above 127
	// 2000 bytes of plain text make no MOD either.
	const bytes text_file(2000, 'a');
	for (const bytes* b : std::vector<const bytes*> { &cut, &loud, &long_song, &far_order, &text_file }) {
		xm_song* none = read_song(*b);
		EXPECT_EQ(none, nullptr);
		xm_remove_song(none);
	}
}

TEST_F(XmImport, ModOrdersMakePatternsClonesAndExactLength)
{
	mod_song m;
	// 2000 bytes of square are 1000 words in the header and 2000 frames in the Sampler.
	m.sample = square(2000);
	m.orders = { 0, 1, 0 };
	m.patterns = { { { 0, 0, 428, 1, 0, 0 } }, { { 0, 1, 214, 1, 0, 0 } } };
	ASSERT_EQ(load(m.build()), 0);
	std::vector<placed> p = song_patterns();
	ASSERT_EQ(p.size(), 3u);
	EXPECT_EQ(p[0].x, 0);
	EXPECT_EQ(p[1].x, 64);
	EXPECT_EQ(p[2].x, 128);
	EXPECT_FALSE(p[0].clone);
	EXPECT_FALSE(p[1].clone);
	EXPECT_TRUE(p[2].clone);
	EXPECT_EQ(e.pats_info[p[2].slot].parent, p[0].slot);
	EXPECT_EQ(p[0].tracks, 4);
	EXPECT_EQ(kalder_get_proj_frames(&e), 1016064);   // 192 lines of 6 ticks at 125 BPM
	EXPECT_TRUE(e.flags & KALDER_ENGINE_FLAG_SUPERTRACKS);
	EXPECT_EQ(std::string(e.name), "fixture");

	int opts = kalder_find_pattern_by_name("Options (compatibility with old tracker formats)", &e);
	ASSERT_GE(opts, 0);
	EXPECT_EQ(e.pats_info[opts].y, -32);
	EXPECT_EQ(kalder_get_pattern(opts, &e)->lines, 64);
	EXPECT_EQ(cell(opts, 0, 0).ctl_effect, 0x34);
	EXPECT_EQ(cell(opts, 0, 0).value, 0x0100);
	EXPECT_EQ(cell(opts, 0, 1).value, 0x0200);

	// One Sampler named after its instrument, through the Amplifier into the Output.
	std::vector<int> sq = modules_named("square"), amp = modules_named("Amplifier");
	ASSERT_EQ(sq.size(), 1u);
	ASSERT_EQ(amp.size(), 1u);
	EXPECT_EQ(e.net->mods[amp[0]].x, 512);
	EXPECT_EQ(e.net->mods[amp[0]].y, 656);
	EXPECT_TRUE(tsynth_check_link(amp[0], sq[0], e.net) || tsynth_check_link(sq[0], amp[0], e.net));
	// Colours go by instrument index, so the first instrument takes colour 0.
	EXPECT_EQ(memcmp(e.net->mods[sq[0]].color, kalder_import_colors[0], 3), 0);
	const uint8_t* h = (const uint8_t*)tsynth_get_chunk(sq[0], 1, e.net);
	ASSERT_NE(h, nullptr);
	// Chunk 1 of the Sampler is its sample header, read with sampler_rd32.
	EXPECT_EQ(sampler_rd32(h + SAMPLER_S_LENGTH), 2000u);
	// The instrument keeps its own name, not that of the file it came through.
	const char* instr = (const char*)tsynth_get_chunk(sq[0], 0, e.net);
	ASSERT_NE(instr, nullptr);
	EXPECT_EQ(std::string(instr + SAMPLER_I_NAME, strnlen(instr + SAMPLER_I_NAME, 22)), "square");
	kalder_pattern_event c = cell(p[0].slot, 0, 0);
	// Period 428 gives note 49, as in the reader above; a cell stores a module as its index plus
	// one.
	EXPECT_EQ(c.note, 49);
	EXPECT_EQ(c.module, sq[0] + 1);
	EXPECT_EQ(c.velocity, 0);   // volume 64 with a module and a note

	float peak = 0;
	EXPECT_TRUE(render_peak(0.5, &peak));
	// Half a second of sound must be finite and peak above 0.01.
	EXPECT_GT(peak, 0.01f);
}

TEST_F(XmImport, BreaksAndJumpsEndPatternsAndPickTheNextPosition)
{
	struct Case
	{
		const char* what;
		std::vector<int> orders;
		int effect, param, row;
		std::vector<int> xs;        // start lines of the song patterns
		std::vector<int> lines;
	} cases[] = {
		{ "D00 at row 15", { 0, 1 }, 0xD, 0, 15, { 0, 16 }, { 16, 64 } },
		{ "D05 is ignored", { 0, 1 }, 0xD, 5, 15, { 0, 64 }, { 64, 64 } },
		{ "B02 skips position 1", { 0, 1, 2, 3 }, 0xB, 2, 0, { 0, 1, 65 }, { 1, 64, 64 } },
		{ "B00 goes on at position 1", { 0, 1, 2, 3 }, 0xB, 0, 0, { 0, 1, 65, 129 }, { 1, 64, 64, 64 } },
	};
	for (const Case& k : cases) {
		mod_song m;
		m.orders = k.orders;
		// One pattern for each order number up to the highest.
		m.patterns.assign((size_t)*std::max_element(k.orders.begin(), k.orders.end()) + 1, {});
		// The break or jump goes on channel 2 of pattern 0, with no note.
		m.patterns[0] = { { k.row, 2, 0, 0, k.effect, k.param } };
		for (int i = 1; i < (int)m.patterns.size(); i++) m.patterns[(size_t)i] = { { 0, 0, 428 + i, 1, 0, 0 } };   // tell them apart
		// Each load replaces the previous case's song, which the pattern counts below rely on.
		ASSERT_EQ(load(m.build()), 0) << k.what;
		std::vector<placed> p = song_patterns();
		ASSERT_EQ(p.size(), k.xs.size()) << k.what;
		for (size_t i = 0; i < p.size(); i++) {
			EXPECT_EQ(p[i].x, k.xs[i]) << k.what << " " << i;
			EXPECT_EQ(p[i].lines, k.lines[i]) << k.what << " " << i;
		}
	}
}

TEST_F(XmImport, FortyChannelsMakeTwoGroups)
{
	xm_file x;
	x.channels = 40;
	x.orders = { 0, 0 };
	// Orders 0, 0 play the 32-row pattern twice, with notes on channel 0 and on channel 39, the
	// two ends of the 40.
	x.patterns = { { 32, { { 0, 0, 49, 1, 0, 0, 0 }, { 0, 39, 61, 1, 0, 0, 0 } } } };
	x.instruments = { tone("lead") };
	ASSERT_EQ(load(x.build()), 0);
	std::vector<placed> p = song_patterns();
	ASSERT_EQ(p.size(), 4u);
	// Forty channels split into a group of 32 tracks at y 0 and one of 8 at y 32, and each group
	// is cloned at the second position, x 32.
	struct { int x, y, tracks; bool clone; } want[] = { { 0, 0, 32, false }, { 0, 32, 8, false }, { 32, 0, 32, true },
		{ 32, 32, 8, true } };
	for (size_t i = 0; i < 4; i++) {
		EXPECT_EQ(p[i].x, want[i].x) << i;
		EXPECT_EQ(p[i].y, want[i].y) << i;
		EXPECT_EQ(p[i].tracks, want[i].tracks) << i;
		EXPECT_EQ(p[i].clone, want[i].clone) << i;
	}
	// Channel 39 is track 39 - 32 = 7 of the second group.
	EXPECT_EQ(cell(p[1].slot, 7, 0).note, 61);
	// Two positions of 32 rows give 64 lines.
	EXPECT_EQ(kalder_get_proj_frames(&e), 64 * 5292);
}

TEST_F(XmImport, CellsBecomeNotesModulesVelocitiesAndEffects)
{
	xm_file x;
	x.patterns = { { 64,
		{
			{ 0, 0, 49, 2, 0x30, 0, 0 },      // note, instrument 2, volume column 0x30
			{ 0, 1, 50, 1, 0, 0, 0 },         // instrument 1 has no samples
			{ 0, 2, 51, 2, 0, 0, 0 },         // volume 64, a note and a module
			{ 1, 2, 0, 2, 0, 0, 0 },          // the same without a note
			{ 2, 2, 52, 0, 0, 0, 0 },         // takes the channel's last instrument
			{ 3, 2, 97, 0, 0, 0, 0 },         // note off
			{ 4, 0, 0, 0, 0, 0x0, 0x37 },     // arpeggio
			{ 5, 0, 0, 0, 0, 0x1, 0x10 },
			{ 6, 0, 0, 0, 0, 0x4, 0x58 },
			{ 7, 0, 0, 0, 0, 0xA, 0x21 },
			{ 8, 0, 0, 0, 0, 0xA, 0x00 },     // the last slide parameter
			{ 9, 0, 0, 0, 0, 0xC, 0x70 },     // volume above 64 counts as 64
			{ 10, 0, 0, 0, 0, 0xE, 0xC3 },
			{ 11, 0, 0, 0, 0, 0xF, 0x00 },    // F00 writes nothing
			{ 12, 0, 0, 0, 0, 0xF, 0x07 },
			{ 13, 0, 0, 0, 0, 0x8, 0x80 },    // panning of the channel's module
			{ 14, 3, 0, 0, 0, 0x8, 0x80 },    // a channel that had no module
			{ 15, 0, 0, 0, 0, 0x7, 0x11 },    // not converted
			{ 16, 0, 53, 2, 0, 0x3, 0x20 },   // a glide with an instrument: full level
			{ 17, 2, 54, 0, 0, 0x3, 0x20 },   // a bare glide keeps the level
			{ 18, 2, 55, 0, 0x18, 0x3, 0 },   // a glide with a volume
		} } };
	// Instrument 1 has no samples and so makes no module; `lead` is instrument 2.
	x.instruments = { xm_instr { "silent", {}, {} }, tone("lead") };
	ASSERT_EQ(load(x.build()), 0);
	std::vector<int> lead = modules_named("lead");
	ASSERT_EQ(lead.size(), 1u);
	EXPECT_TRUE(modules_named("silent").empty());
	std::vector<placed> p = song_patterns();
	ASSERT_EQ(p.size(), 1u);
	int s = p[0].slot;
	// Cells store a module as its index plus one.
	uint16_t L = (uint16_t)(lead[0] + 1);
	// The velocities fit volume × 2 + 1: volume column 0x30 is volume 32 and gives 65, 0x18 gives
	// 17, and a full 64 gives 129, while a note with a module at volume 64 leaves 0. An instrument
	// without a module gives module 255, and note off 97 becomes 128. Effect values keep both
	// nibbles apart (0x37 becomes 7 × 256 + 3) or scale slide speeds by 4 (0x10 becomes 0x40, A21
	// becomes 8 × 256 + 4); panning 0x80 lands as 64 in the high byte.
	struct { int track, line; uint8_t note, velocity; uint16_t module, ctl_effect, value; } want[] = {
		{ 0, 0, 49, 65, L, 0, 0 },
		{ 1, 0, 50, 0, 255, 0, 0 },
		{ 2, 0, 51, 0, L, 0, 0 },
		{ 2, 1, 0, 129, L, 0, 0 },
		{ 2, 2, 52, 0, L, 0, 0 },
		{ 2, 3, 128, 0, 0, 0, 0 },
		{ 0, 4, 0, 0, 0, 0x08, 7 * 256 + 3 },
		{ 0, 5, 0, 0, 0, 0x01, 0x40 },
		{ 0, 6, 0, 0, 0, 0x04, 5 * 256 + 8 },
		{ 0, 7, 0, 0, 0, 0x0A, 2 * 4 * 256 + 4 },
		{ 0, 8, 0, 0, 0, 0x0A, 2 * 4 * 256 + 4 },
		{ 0, 9, 0, 129, 0, 0, 0 },
		{ 0, 10, 0, 0, 0, 0x1C, 0x1003 },
		{ 0, 11, 0, 0, 0, 0, 0 },
		{ 0, 12, 0, 129, 0, 0x0F, 7 },
		{ 0, 13, 0, 0, 0, 0x0200, 64 * 256 },
		{ 3, 14, 0, 0, 0, 0, 0 },
		{ 0, 15, 0, 0, 0, 0, 0 },
		{ 0, 16, 53, 129, L, 0x03, 0x80 },
		{ 2, 17, 54, 0, L, 0x03, 0x80 },
		{ 2, 18, 55, 17, L, 0x03, 0 },
	};
	for (auto& w : want) {
		kalder_pattern_event c = cell(s, w.track, w.line);
		EXPECT_EQ(c.note, w.note) << w.track << ":" << w.line;
		EXPECT_EQ(c.velocity, w.velocity) << w.track << ":" << w.line;
		EXPECT_EQ(c.module, w.module) << w.track << ":" << w.line;
		EXPECT_EQ(c.ctl_effect, w.ctl_effect) << w.track << ":" << w.line;
		EXPECT_EQ(c.value, w.value) << w.track << ":" << w.line;
	}
	// The second instrument's module is placed at x -256 and takes colour 1.
	EXPECT_EQ(e.net->mods[lead[0]].x, -256);
	EXPECT_EQ(e.net->mods[lead[0]].y, 0);
	EXPECT_EQ(memcmp(e.net->mods[lead[0]].color, kalder_import_colors[1], 3), 0);
}

TEST_F(XmImport, MergingOnlyPatternsPlaysTheExistingModules)
{
	xm_file x;
	// Instrument 3 plays on row 0; with the merge option its cells point at module 3 of the
	// existing net, stored as 4.
	x.patterns = { { 16, { { 0, 0, 49, 3, 0, 0, 0 } } } };
	x.instruments = { tone("a"), tone("b"), tone("c") };
	int mods_before = 0;
	// Counted before and after the load: merging patterns adds no module.
	for (int i = 0; i < (int)e.net->mods_num; i++) mods_before += tsynth_module_used(i, e.net) ? 1 : 0;
	ASSERT_EQ(load(x.build(), KALDER_LOAD_MERGE_PATTERNS), 0);
	int mods_after = 0;
	for (int i = 0; i < (int)e.net->mods_num; i++) mods_after += tsynth_module_used(i, e.net) ? 1 : 0;
	EXPECT_EQ(mods_after, mods_before);
	std::vector<placed> p = song_patterns();
	ASSERT_FALSE(p.empty());
	bool found = false;
	for (const placed& q : p)
		if (cell(q.slot, 0, 0).note == 49) {
			EXPECT_EQ(cell(q.slot, 0, 0).module, 4);   // instrument 3 plays module 3
			found = true;
		}
	EXPECT_TRUE(found);
}

TEST_F(XmImport, LoadOptionsKeepTheNameAndMarkWhatWasAdded)
{
	xm_file x;
	x.orders = { 0, 0 };
	x.speed = 0;   // 6
	x.bpm = 0;     // 125
	// One empty name and one of spaces only.
	x.instruments = { tone("") , tone("   ") };
	ASSERT_EQ(load(x.build(), KALDER_LOAD_KEEP_NAME | KALDER_LOAD_KEEP_MARKS), 0);
	// KALDER_LOAD_KEEP_NAME keeps the project's own name instead of the file's.
	EXPECT_NE(std::string(e.name ? e.name : ""), "xm fixture");
	EXPECT_EQ(e.speed, 6);
	EXPECT_EQ(e.bpm, 125);
	// nameless instruments are numbered by the modules made so far
	std::vector<int> first = modules_named("01"), second = modules_named("02");
	ASSERT_EQ(first.size(), 1u);
	ASSERT_EQ(second.size(), 1u);
	EXPECT_EQ(e.net->mods[second[0]].x, -128);
	// KEEP_MARKS flags each added module as loaded, the Amplifier too.
	for (int m : { first[0], second[0], modules_named("Amplifier")[0] })
		EXPECT_TRUE(e.net->mods[m].flags2 & TSYNTH_FLAG2_LOADED) << m;
	int marked = 0;
	for (int i = 0; i < (int)e.pats_num; i++)
		if (kalder_get_pattern(i, &e) && (e.pats_info[i].flags & KALDER_PATTERN_INFO_FLAG_LOADED)) marked++;
	EXPECT_EQ(marked, 3);   // the pattern, its clone and the options pattern
	for (const placed& p : song_patterns())
		EXPECT_TRUE(kalder_get_pattern(p.slot, &e)->flags & KALDER_PATTERN_FLAG_NO_NOTES_OFF);

	// Loading again without the options takes the file's name and leaves the new modules
	// unflagged.
	ASSERT_EQ(load(x.build()), 0);
	EXPECT_EQ(std::string(e.name), "xm fixture");
	for (int m : modules_named("01")) EXPECT_FALSE(e.net->mods[m].flags2 & TSYNTH_FLAG2_LOADED);
}

TEST_F(XmImport, XiRoundTripKeepsFramesLoopAndMemory)
{
	xm_song* s = xm_new_song();
	ASSERT_NE(s, nullptr);
	ASSERT_NE(xm_new_instrument(0, "sixteen", 1, s), nullptr);
	const uint32_t frames = 3000;
	// The length is given in bytes, 2 per 16-bit frame. xm_bytes_to_frames turns the length 6000
	// into 3000 frames, and the loop's 2000 and 3000 bytes into 1000 and 1500 frames.
	xm_sample* smp = xm_new_sample(0, 0, "wave", frames * 2, XM_SAMPLE_16BIT | 1, s);
	ASSERT_NE(smp, nullptr);
	int16_t* d = (int16_t*)smp->data;
	for (uint32_t i = 0; i < frames; i++) d[i] = (int16_t)(20000 * std::sin(i * 0.05) + (i % 7) * 1000);
	smp->loop_start = 1000 * 2;
	smp->loop_length = 1500 * 2;
	xm_bytes_to_frames(smp);
	EXPECT_EQ(smp->length, frames);
	std::vector<int16_t> before(d, d + frames);

	const char* path = "3:/xm_round_trip.xi";
	xm_save_instrument(0, path, s);
	// Saving leaves the sample in memory as it was, still counted in frames.
	EXPECT_EQ(std::vector<int16_t>(d, d + frames), before);
	EXPECT_EQ(smp->length, frames);
	EXPECT_EQ(smp->loop_start, 1000u);
	EXPECT_EQ(smp->loop_length, 1500u);

	char* real = ofs_make_filename(path, 1);
	std::string file = read_file(real);
	omem_free(real);
	// A 40-byte sample header starts at 298, and 2 bytes per frame of data follow it.
	ASSERT_EQ(file.size(), 298u + 40 + frames * 2);
	EXPECT_EQ(file.compare(0, 21, "Extended Instrument: "), 0);
	EXPECT_EQ(file.compare(21, 7, "sixteen"), 0);
	EXPECT_EQ((uint8_t)file[64], 0x02);
	EXPECT_EQ((uint8_t)file[65], 0x01);
	auto u32 = [&](size_t at) { uint32_t v; memcpy(&v, file.data() + at, 4); return v; };
	auto i16 = [&](size_t at) { int16_t v; memcpy(&v, file.data() + at, 2); return v; };
	EXPECT_EQ(file[296], 1);
	EXPECT_EQ(u32(298), frames * 2);        // lengths in bytes
	EXPECT_EQ(u32(302), 2000u);
	EXPECT_EQ(u32(306), 3000u);
	EXPECT_EQ(i16(338), d[0]);              // deltas from 0
	EXPECT_EQ(i16(340), (int16_t)(d[1] - d[0]));

	// A Sampler module loads the saved file back: chunk 1 holds its sample header and chunk 2 its
	// frames, which must equal the values from before saving.
	int m = tsynth_add_module(-1, tsynth_sampler, "s", 0, 0, 0, 0, e.bpm, e.speed, e.net);
	ASSERT_GE(m, 0);
	tsynth_do_command(m, TSYNTH_CMD_SETUP_FINISHED, e.net);
	EXPECT_EQ(sampler_load(path, 0, m, e.net, -1, 0), 0);
	const uint8_t* h = (const uint8_t*)tsynth_get_chunk(m, 1, e.net);
	ASSERT_NE(h, nullptr);
	EXPECT_EQ(sampler_rd32(h + SAMPLER_S_LENGTH), frames);
	EXPECT_EQ(sampler_rd32(h + SAMPLER_S_LOOP_START), 1000u);
	EXPECT_EQ(sampler_rd32(h + SAMPLER_S_LOOP_LEN), 1500u);
	EXPECT_EQ(h[SAMPLER_S_TYPE] & SAMPLER_TYPE_LOOP, 1);
	EXPECT_EQ(h[SAMPLER_S_TYPE] & SAMPLER_TYPE_FORMAT, 0x10);
	const int16_t* loaded = (const int16_t*)tsynth_get_chunk(m, 2, e.net);
	ASSERT_NE(loaded, nullptr);
	EXPECT_EQ(std::vector<int16_t>(loaded, loaded + frames), before);
	ofs_remove_file(path);
	xm_remove_song(s);
}

TEST_F(XmImport, CorpusSongsHaveTheirLengthAndSound)
{
	struct
	{
		const char* file;
		int frames;   // -1: not fixed
	} cases[] = {
		{ "xm/milky.xm", 5411355 },
		{ "mod/Gaffeltruck.mod", 9737280 },
		{ "xm/slumberjack.xm", 4662000 },
		{ "mod/listen.mod", -1 },
	};
	// All four files are asked for before the first load.
	for (auto& c : cases) CORPUS_NEEDED(c.file);
	for (auto& c : cases) {
		ASSERT_EQ(load_path(corpus_path(c.file)), 0) << c.file;
		kalder_sort_patterns(&e);
		int frames = kalder_get_proj_frames(&e);
		// -1 only asks for more than a minute, 44100 × 60 frames.
		if (c.frames >= 0) EXPECT_EQ(frames, c.frames) << c.file;
		else EXPECT_GT(frames, 44100 * 60) << c.file;
		float peak = 0;
		// Four seconds from the start must be finite and audible.
		EXPECT_TRUE(render_peak(4.0, &peak)) << c.file;
		EXPECT_GT(peak, 0.01f) << c.file;
	}
}

TEST_F(XmImport, MalformedCorpusImportsOrDeclines)
{
	CORPUS_NEEDED("malformed");
	const std::string dir = corpus_path("malformed");
	DIR* d = opendir(dir.c_str());
	ASSERT_NE(d, nullptr);
	int seen = 0;
	while (struct dirent* ent = readdir(d)) {
		std::string name = ent->d_name;
		// Entries starting with a dot, such as . and .., are skipped.
		if (name[0] == '.') continue;
		int r = load_path(dir + "/" + name);
		// Each file must either load (0) or be declined (-1), with no other result, and a loaded
		// one must render 0.2 s of finite samples.
		EXPECT_TRUE(r == 0 || r == -1) << name << " " << r;
		float peak = 0;
		if (r == 0) {
			EXPECT_TRUE(render_peak(0.2, &peak)) << name;
		}
		seen++;
	}
	closedir(d);
	// More than five files must have been tried.
	EXPECT_GT(seen, 5);
}

TEST_F(XmImport, ShortSampleDataDeclinesTheXmAndKeepsTheProject)
{
	xm_file x;
	x.instruments = { tone("lead") };
	bytes f = x.build();
	// Cutting 10 bytes shortens the last sample's data.
	f.resize(f.size() - 10);
	kalder_rename(&e, "kept");
	EXPECT_EQ(load(f), -1);
	// A declined file leaves the project's name as it was.
	EXPECT_EQ(std::string(e.name), "kept");
}

TEST_F(XmImport, CommandLineRendersAMod)
{
	mod_song m;
	m.sample = square(2000);
	// D00 on row 0 ends the pattern after that line.
	m.patterns[0] = { { 0, 0, 428, 1, 0xD, 0 } };   // one line long
	std::string path = test_dir() + "/work/one.mod";
	std::string out = test_dir() + "/work/one.wav";
	bytes b = m.build();
	ASSERT_TRUE(write_file(path, std::string(b.begin(), b.end())));
	std::string log;
	// run_kalder renders the file to the WAV named after -o: 44 header bytes, then 5292 frames of
	// 4 bytes for each line.
	EXPECT_EQ(run_kalder({ path, "-o", out }, &log, true), 0) << log;
	// the options pattern does not make the song longer
	EXPECT_EQ(read_file(out).size(), 44u + 1 * 5292 * 4) << log;
}

TEST_F(XmImport, CommandLineRendersAnUntaggedFifteenSampleMod)
{
	// 15 samples (the first a square), song length 2, orders 0 0, one pattern
	// with a note on row 0 and a break on row 3, then the sample data.
	const std::vector<int8_t> smp = square(2000);
	bytes f;
	text(f, "old song", 20);
	for (int k = 0; k < 15; k++) {
		text(f, k == 0 ? "square" : "", 22);
		be(f, k == 0 ? (uint32_t)smp.size() / 2 : 0, 2);
		f.push_back(0);
		f.push_back(64);
		be(f, 0, 2);
		be(f, k == 0 ? (uint32_t)smp.size() / 2 : 1, 2);
	}
	// Song length 2 and restart 0; the 128 orders stay 0, so both positions play pattern 0.
	f.push_back(2);
	f.push_back(0);
	text(f, "", 128);
	bytes cells((size_t)64 * 4 * 4);
	cells[0] = 0x01;          // period 428 (0x1AC), instrument 1
	cells[1] = 0xAC;
	// Instrument 1's low nibble goes into the high half of byte 2, with effect 0.
	cells[2] = 0x10;
	cells[3 * 16 + 2] = 0x0D; // D00 on row 3
	f.insert(f.end(), cells.begin(), cells.end());
	for (int8_t v : smp) f.push_back((uint8_t)v);

	std::string path = test_dir() + "/work/old.mod";
	std::string out = test_dir() + "/work/old.wav";
	ASSERT_TRUE(write_file(path, std::string(f.begin(), f.end())));
	std::string log;
	ASSERT_EQ(run_kalder({ path, "-o", out }, &log, true), 0) << log;
	std::string wav = read_file(out);
	ASSERT_EQ(wav.size(), 44u + 8 * 5292 * 4) << log;   // two positions of 4 lines
	int peak = 0;
	// Past the 44-byte header each pair of bytes is one 16-bit sample, and the square must peak
	// above 300.
	for (size_t i = 44; i + 1 < wav.size(); i += 2) {
		int16_t v;
		memcpy(&v, wav.data() + i, 2);
		peak = std::max(peak, std::abs((int)v));
	}
	EXPECT_GT(peak, 300);
}

// The corpus files whose orders name only patterns past their end: refused,
// the project unchanged.
TEST_F(XmImport, CorpusFilesWhoseOrdersNameNoPatternAreRefused)
{
	CORPUS_NEEDED("malformed/load_mod_no_valid_orders.mod", "malformed/load_flt_umr.mod");
	for (const char* name : { "malformed/load_mod_no_valid_orders.mod", "malformed/load_flt_umr.mod" }) {
		kalder_rename(&e, "kept");
		// A fresh mark in the log, so the message found below comes from this load.
		const std::string mark = mark_log();
		EXPECT_EQ(load_path(corpus_path(name)), -1) << name;
		EXPECT_EQ(std::string(e.name), "kept") << name;
		EXPECT_NE(log_since(mark).find("not a MOD file: the song's orders name no pattern the file holds"), std::string::npos)
			<< name;
	}
}

TEST_F(XmImport, OrdersNamingPatternsPastTheFileAreDropped)
{
	// Orders 0, 5, 0 with only pattern 0 in the file: two positions of 64 lines.
	mod_song m;
	// No sample data: only the layout is checked.
	m.sample.clear();
	m.orders = { 0, 5, 0 };
	m.patterns = { { { 0, 0, 428, 1, 0, 0 } } };
	ASSERT_EQ(load(m.build()), 0);
	kalder_sort_patterns(&e);
	// Order 5 is dropped, leaving 0 and 0: 128 lines of 5292 frames.
	EXPECT_EQ(kalder_get_proj_frames(&e), 128 * 5292);
	std::vector<placed> p = song_patterns();
	ASSERT_EQ(p.size(), 2u);
	EXPECT_EQ(p[1].x, 64);
	EXPECT_TRUE(p[1].clone);
}

TEST_F(XmImport, TheOptionsPatternIsNoLongerThanTheSong)
{
	// 4 rows once give 4 lines on one track. 1 row gives one line, so the two settings go on two
	// tracks. 48 rows twice give 96 song lines but only 64 option lines.
	struct { int rows; std::vector<int> orders; int lines, opt_lines, opt_tracks; } cases[] = {
		{ 4, { 0 }, 4, 4, 1 },
		{ 1, { 0 }, 1, 1, 2 },
		{ 48, { 0, 0 }, 96, 64, 1 },
	};
	for (auto& c : cases) {
		xm_file x;
		x.orders = c.orders;
		x.patterns = { { c.rows, { { 0, 0, 49, 1, 0, 0, 0 } } } };
		x.instruments = { tone("lead") };
		ASSERT_EQ(load(x.build()), 0) << c.rows;
		kalder_sort_patterns(&e);
		EXPECT_EQ(kalder_get_proj_frames(&e), c.lines * 5292) << c.rows;   // 4 rows: 0.48 s
		int opts = kalder_find_pattern_by_name("Options (compatibility with old tracker formats)", &e);
		ASSERT_GE(opts, 0) << c.rows;
		EXPECT_EQ(kalder_get_pattern(opts, &e)->lines, c.opt_lines) << c.rows;
		ASSERT_EQ(kalder_get_pattern(opts, &e)->channels, c.opt_tracks) << c.rows;
		// Both flags are set on the first lines, whatever the shape.
		std::vector<std::pair<uint16_t, uint16_t>> fx;
		for (int t = 0; t < c.opt_tracks; t++)
			for (int l = 0; l < c.opt_lines && l < 2; l++)
				if (cell(opts, t, l).ctl_effect) fx.push_back({ cell(opts, t, l).ctl_effect, cell(opts, t, l).value });
		EXPECT_EQ(fx, (std::vector<std::pair<uint16_t, uint16_t>> { { 0x34, 0x0100 }, { 0x34, 0x0200 } })) << c.rows;
	}
}

TEST_F(XmImport, StereoSamplesPlayAtTheirPitchInBothChannels)
{
	// Left: a square of 80 frames per period; right: the same tone at half its
	// level and inverted. The mono reference is the left half alone.
	xm_instr mono;
	mono.name = "mono";
	mono.sixteen = true;
	// A 16-bit square of ±12000, 80 frames a period, with all 4000 frames looped.
	for (int i = 0; i < 4000; i++) mono.data.push_back((int16_t)((i / 40) % 2 ? 12000 : -12000));
	mono.loop_length = 4000;
	auto play = [&](const xm_instr& ins) {
		xm_file x;
		x.patterns = { { 64, { { 0, 0, 49, 1, 0, 0, 0 } } } };
		x.instruments = { ins };
		EXPECT_EQ(load(x.build()), 0);
		return render(1.0);
	};
	// The first 4410 frames, a tenth of a second, are left out of every measure.
	const size_t from = 4410;
	std::vector<float> ref = play(mono);
	const double f = crossings_hz(ref, 0, from);
	ASSERT_GT(f, 50.0);
	// Both stereo marks must give the same result.
	for (uint8_t mark : { 0x20, 0x40 }) {
		xm_instr st = mono;
		st.name = "stereo";
		st.stereo_mark = mark;
		// The right half is the left inverted at half level, with as many values as the left.
		for (int16_t v : mono.data) st.right.push_back((int16_t)(-v / 2));
		std::vector<float> out = play(st);
		std::vector<int> mods = modules_named("stereo");
		ASSERT_EQ(mods.size(), 1u) << (int)mark;
		const uint8_t* h = (const uint8_t*)tsynth_get_chunk(mods[0], 1, e.net);
		ASSERT_NE(h, nullptr);
		// The Sampler's length counts frames, not the values of both halves.
		EXPECT_EQ(sampler_rd32(h + SAMPLER_S_LENGTH), 4000u) << (int)mark;
		EXPECT_TRUE(h[SAMPLER_S_TYPE] & SAMPLER_TYPE_STEREO) << (int)mark;
		EXPECT_NEAR(crossings_hz(out, 0, from), f, f * 0.02) << (int)mark;
		EXPECT_NEAR(crossings_hz(out, 1, from), f, f * 0.02) << (int)mark;
		// Right plays at half the level of left, so the RMS ratio is 2 within 0.1.
		EXPECT_NEAR(rms(out, 0, from) / rms(out, 1, from), 2.0, 0.1) << (int)mark;
		// No buzz: the right channel is the left one inverted at half level.
		double err = 0;
		// out[2i+1] + out[2i] / 2 is zero when right is exactly minus half of left.
		for (size_t i = from; i < out.size() / 2; i++) err = std::max(err, (double)std::fabs(out[2 * i + 1] + out[2 * i] / 2));
		EXPECT_LT(err, 0.02 * rms(out, 0, from)) << (int)mark;
	}
}
