#include "base/ofs.h"
#include "base/omem.h"
#include "engine/engine.h"
#include "engine/import.h"
#include "engine/patterns.h"
#include "engine/project.h"
#include "support/corpus.h"
#include "support/test_env.h"
#include "synth/net.h"
#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

typedef std::vector<uint8_t> bytes;

void vlq(bytes& b, uint32_t v)
{
	uint8_t tmp[5];
	int n = 0;
	do {
		tmp[n++] = v & 0x7F;
		v >>= 7;
	} while (v);
	while (n--) b.push_back(tmp[n] | (n ? 0x80 : 0));
}

void be(bytes& b, uint32_t v, int n)
{
	for (int i = n - 1; i >= 0; i--) b.push_back((v >> (i * 8)) & 0xFF);
}

bytes smf(int format, int ntracks, int division, const std::vector<bytes>& tracks)
{
	bytes f = { 'M', 'T', 'h', 'd' };
	be(f, 6, 4);
	be(f, format, 2);
	be(f, ntracks, 2);
	be(f, division, 2);
	for (const bytes& t : tracks) {
		f.insert(f.end(), { 'M', 'T', 'r', 'k' });
		be(f, (uint32_t)t.size(), 4);
		f.insert(f.end(), t.begin(), t.end());
	}
	return f;
}

struct track_writer
{
	bytes b;
	track_writer& ev(uint32_t delta, std::initializer_list<uint8_t> data)
	{
		vlq(b, delta);
		b.insert(b.end(), data);
		return *this;
	}
	track_writer& meta(uint32_t delta, uint8_t type, const std::string& text)
	{
		vlq(b, delta);
		b.push_back(0xFF);
		b.push_back(type);
		vlq(b, (uint32_t)text.size());
		b.insert(b.end(), text.begin(), text.end());
		return *this;
	}
	track_writer& tempo(uint32_t delta, uint32_t us)
	{
		return ev(delta, { 0xFF, 0x51, 3, (uint8_t)(us >> 16), (uint8_t)(us >> 8), (uint8_t)us });
	}
	bytes end() { return ev(0, { 0xFF, 0x2F, 0 }).b; }
};

struct import_fixture : testing::Test
{
	framework_scope fw;
	kalder_engine e {};
	void SetUp() override { kalder_engine_init(0, 44100, nullptr, nullptr, nullptr, nullptr, &e); }
	void TearDown() override { kalder_engine_close(&e); }

	// Imports as a replacing load does, straight through the reader.
	bool import(const bytes& file, uint32_t options = 0)
	{
		void* block = omem_new(file.size(), "test");
		if (!file.empty()) memcpy(block, file.data(), file.size());
		int fd = ofs_open_in_memory(block, file.size());
		midi_file* mf = midi_file_load_from_fd(fd);
		if (mf) {
			kalder_import_midi(mf, options, &e);
			midi_file_remove(mf);
		}
		ofs_close(fd);
		omem_free(block);
		return mf != nullptr;
	}

	int find_pattern(const char* name)
	{
		for (int i = 0; i < (int)e.pats_num; i++) {
			kalder_pattern* p = kalder_get_pattern(i, &e);
			if (p && p->name && !strcmp(p->name, name)) return i;
		}
		return -1;
	}

	std::vector<int> modules_named(const char* name)
	{
		std::vector<int> r;
		for (int i = 0; i < (int)e.net->mods_num; i++)
			if (tsynth_module_used(i, e.net) && !strcmp(e.net->mods[i].name, name)) r.push_back(i);
		return r;
	}

	kalder_pattern_event cell(int slot, int track, int line)
	{
		kalder_pattern_event* c = kalder_get_pattern_cell(slot, track, line, &e);
		return c ? *c : kalder_pattern_event {};
	}
};

// Tempo track plus two instrument tracks at 96 ticks per quarter, 120 BPM.
bytes three_track_song()
{
	bytes tempo = track_writer().meta(0, 3, "Conductor").tempo(0, 500000).end();
	bytes a = track_writer()
				  .ev(0, { 0x90, 60, 100 })
				  .ev(96, { 0x80, 60, 0 })
				  .ev(6, { 0x90, 64, 127 })   // half a line later: on the same line, delayed
				  .ev(90, { 0x90, 64, 0 })    // note-on with velocity 0 ends it
				  .end();
	bytes b = track_writer().meta(0, 3, "Bass  ").ev(48, { 0x91, 36, 80 }).ev(48, { 0x81, 36, 0 }).end();
	return smf(1, 3, 96, { tempo, a, b });
}
}

TEST_F(import_fixture, FormatOneBuildsModulesPatternsAndLogs)
{
	testing::internal::CaptureStdout();
	ASSERT_TRUE(import(three_track_song()));
	std::string log = testing::internal::GetCapturedStdout();
	for (const char* line : { "MIDI Format: 1\n", "MIDI Number of tracks: 3\n", "MIDI Ticks per quarter note: 96\n",
			 "MIDI Meta Event: Track Name: Bass\n" })
		EXPECT_NE(log.find(line), std::string::npos) << line << log;

	EXPECT_EQ(e.bpm, 120);
	EXPECT_EQ(e.speed, 3);
	// the tempo track made no cells: its module is gone again
	std::vector<int> synths = modules_named("MIDI Track");
	EXPECT_EQ(synths.size(), 1u);
	EXPECT_EQ(modules_named("Bass").size(), 1u);
	std::vector<int> amps = modules_named("Amplifier");
	ASSERT_EQ(amps.size(), 1u);
	EXPECT_EQ(tsynth_check_link(0, amps[0], e.net) != 0 || tsynth_check_link(amps[0], 0, e.net) != 0, true);

	int tempo = find_pattern("Tempo");
	ASSERT_GE(tempo, 0);
	EXPECT_EQ(cell(tempo, 0, 0).ctl_effect, 0x1F);
	EXPECT_EQ(cell(tempo, 0, 0).value, 120);

	int bass = find_pattern("Bass");
	ASSERT_GE(bass, 0);
	// 48 ticks = half a beat = line 4 at 8 lines per beat
	kalder_pattern_event n = cell(bass, 0, 4);
	EXPECT_EQ(n.note, 37);
	EXPECT_EQ(n.velocity, 81);
	EXPECT_EQ(n.module, modules_named("Bass")[0] + 1);
	EXPECT_EQ(cell(bass, 0, 8).note, 128);
}

TEST_F(import_fixture, VelocityDelayAndNoteOffPlacement)
{
	ASSERT_TRUE(import(three_track_song()));
	// the conductor pattern is the first track pattern; the melody is the next one
	int melody = -1;
	for (int i = 0; i < (int)e.pats_num; i++) {
		kalder_pattern* p = kalder_get_pattern(i, &e);
		if (p && !p->name && e.pats_info[i].y == 64) melody = i;
	}
	ASSERT_GE(melody, 0);
	struct Case { int track, line; uint8_t note, velocity; uint16_t ctl_effect; } cases[] = {
		{ 0, 0, 61, 101, 0 },      // velocity 100 is stored as 101
		// the next note takes the free slot on the line of the first note's end,
		// which it cuts anyway; velocity 127 is stored as none, 6 ticks = 16/32 line
		{ 0, 8, 65, 0, 0x50 },
		{ 0, 16, 128, 0, 0 },
	};
	for (const Case& c : cases) {
		kalder_pattern_event got = cell(melody, c.track, c.line);
		EXPECT_EQ(got.note, c.note) << c.track << ":" << c.line;
		EXPECT_EQ(got.velocity, c.velocity) << c.track << ":" << c.line;
		EXPECT_EQ(got.ctl_effect, c.ctl_effect) << c.track << ":" << c.line;
	}
}

TEST_F(import_fixture, NoteOffOnItsOwnNoteMovesDownAndTheThirtyThirdNoteIsDropped)
{
	track_writer t;
	for (int n = 0; n < 33; n++) t.ev(0, { 0x90, (uint8_t)(40 + n), 90 });
	t.ev(96, { 0x80, 40, 0 });
	t.ev(0, { 0x90, 40, 90 });   // restarts in slot 0 on the line where its note-off is
	t.ev(0, { 0x80, 40, 0 });    // ends at once: moved one line down
	ASSERT_TRUE(import(smf(1, 1, 96, { t.end() })));
	int pat = -1;
	for (int i = 0; i < (int)e.pats_num; i++) {
		kalder_pattern* p = kalder_get_pattern(i, &e);
		if (p && !p->name && p->channels == 32) pat = i;
	}
	ASSERT_GE(pat, 0);
	for (int tr = 0; tr < 32; tr++) EXPECT_EQ(cell(pat, tr, 0).note, 41 + tr);
	EXPECT_EQ(cell(pat, 0, 8).note, 41);    // the restarted note takes the slot its note-off freed
	EXPECT_EQ(cell(pat, 0, 9).note, 128);   // and its immediate end moves down a line
}

TEST_F(import_fixture, FormatZeroKeepsTheChannelsThatPlayed)
{
	bytes t = track_writer().ev(0, { 0x90, 60, 90 }).ev(24, { 0x99, 36, 90 }).ev(24, { 0x80, 60, 0 }).ev(0, { 0x89, 36, 0 }).end();
	ASSERT_TRUE(import(smf(0, 1, 96, { t })));
	EXPECT_EQ(modules_named("MIDI Track").size(), 2u);
}

TEST_F(import_fixture, FormatZeroTracksMakeOnlyTheModulesTheyPlay)
{
	// Each track keeps the modules of its own channels that played, a note
	// never released included.
	bytes a = track_writer().ev(0, { 0x90, 60, 90 }).ev(24, { 0x80, 60, 0 }).ev(0, { 0xC5, 3 }).end();
	bytes b = track_writer().ev(0, { 0x93, 62, 90 }).end();
	ASSERT_TRUE(import(smf(0, 2, 96, { a, b })));
	EXPECT_EQ(modules_named("MIDI Track").size(), 2u);

	// 65,535 empty tracks: no module, and a bounded cost.
	kalder_engine_close(&e);
	kalder_engine_init(0, 44100, nullptr, nullptr, nullptr, nullptr, &e);
	std::vector<bytes> empty(65535, track_writer().end());
	bytes file = smf(0, 65535, 96, empty);
	uint64_t base = omem_get_in_use(), peak = omem_get_peak();
	testing::internal::CaptureStdout();
	ASSERT_TRUE(import(file));
	testing::internal::GetCapturedStdout();
	EXPECT_TRUE(modules_named("MIDI Track").empty());
	int patterns = 0;
	for (int i = 0; i < (int)e.pats_num; i++) patterns += kalder_get_pattern(i, &e) ? 1 : 0;
	EXPECT_LE(patterns, 2) << "the first track's and the tempo pattern at most";
	EXPECT_LT(omem_get_peak() - std::max(base, peak), (uint64_t)256 << 20);
}

TEST_F(import_fixture, MergeIntoAFastProjectPutsEverythingOnLineZero)
{
	e.speed = 12;
	bytes t = track_writer().ev(0, { 0x90, 60, 90 }).ev(96 * 4, { 0x80, 60, 0 }).end();
	ASSERT_TRUE(import(smf(1, 1, 96, { t }), KALDER_LOAD_MERGE_PATTERNS | KALDER_LOAD_MERGE_MODULES));
	EXPECT_EQ(e.speed, 12);
	int pat = -1;
	for (int i = 0; i < (int)e.pats_num; i++) {
		kalder_pattern* p = kalder_get_pattern(i, &e);
		if (p && !p->name && e.pats_info[i].y == 32) pat = i;
	}
	ASSERT_GE(pat, 0);
	EXPECT_EQ(cell(pat, 0, 0).note, 61);
	EXPECT_EQ(cell(pat, 0, 1).note, 128);   // the note-off on the same line moved down
	EXPECT_EQ(cell(pat, 0, 1).ctl_effect, 0);
}

TEST_F(import_fixture, MalformedFilesImportCleanlyOrAreDeclined)
{
	bytes good = track_writer().ev(0, { 0x90, 60, 90 }).tempo(10, 0).ev(10, { 0x80, 60, 0 }).end();
	struct Case { const char* what; bytes file; bool taken; } cases[] = {
		{ "no header", { 'R', 'I', 'F', 'F', 0, 0, 0, 4, 'W', 'A', 'V', 'E', 0, 0 }, false },
		{ "short header", { 'M', 'T', 'h', 'd', 0, 0 }, false },
		{ "division 0", smf(1, 1, 0, { good }), true },
		{ "SMPTE with 0 ticks per frame", smf(1, 1, 0xE700, { good }), true },
		{ "tempo 0", smf(1, 1, 96, { good }), true },
		{ "more tracks than declared", smf(1, 1, 96, { good, good, good }), true },
		{ "no tracks", smf(1, 0, 96, { good }), true },
		{ "huge beat unit", smf(1, 1, 1, { track_writer().ev(0, { 0xFF, 0x58, 4, 4, 31, 24, 8 }).tempo(0, 1).ev(5, { 0x90, 1, 1 }).end() }), true },
	};
	for (Case& c : cases) {
		SCOPED_TRACE(c.what);
		testing::internal::CaptureStdout();
		EXPECT_EQ(import(c.file), c.taken);
		testing::internal::GetCapturedStdout();
	}
	// truncations of a real song at every length
	bytes song = three_track_song();
	for (size_t n = 0; n < song.size(); n += 3) {
		testing::internal::CaptureStdout();
		import(bytes(song.begin(), song.begin() + n));
		testing::internal::GetCapturedStdout();
	}
	// a track length past the end of the file
	bytes lying = three_track_song();
	lying[14 + 4] = 0x7F;
	testing::internal::CaptureStdout();
	EXPECT_TRUE(import(lying));
	testing::internal::GetCapturedStdout();
}

TEST_F(import_fixture, RealSongImports)
{
	CORPUS_NEEDED("midi/wtc2p02.mid");
	const std::string path = corpus_path("midi/wtc2p02.mid");
	std::string data = read_file(path);
	ASSERT_FALSE(data.empty()) << path;
	testing::internal::CaptureStdout();
	ASSERT_TRUE(import(bytes(data.begin(), data.end())));
	std::string log = testing::internal::GetCapturedStdout();
	EXPECT_NE(log.find("MIDI Format: "), std::string::npos);
	int notes = 0;
	for (int i = 0; i < (int)e.pats_num; i++) {
		kalder_pattern* p = kalder_get_pattern(i, &e);
		if (!p) continue;
		for (int l = 0; l < p->lines; l++)
			for (int t = 0; t < p->channels; t++) {
				kalder_pattern_event c = cell(i, t, l);
				if (c.note >= 1 && c.note <= 127) notes++;
			}
	}
	EXPECT_GT(notes, 100);
	EXPECT_GE(modules_named("Amplifier").size(), 1u);
}

// One import allocates at most one project's worth of cells: forty tracks that
// each hold 32 notes across a quarter million lines fill the budget and the
// rest is dropped with a log line, instead of gigabytes.
TEST_F(import_fixture, ManyWideLongTracksStayWithinTheCellBudget)
{
	int lines_per_beat = 4 * (6 / (e.midi_import_speed ? e.midi_import_speed : 6));
	ASSERT_GT(lines_per_beat, 0);
	std::vector<bytes> tracks;
	for (int k = 0; k < 40; k++) {
		track_writer w;
		for (int n = 0; n < 32; n++) w.ev(0, { 0x90, (uint8_t)(30 + n), 100 });
		w.ev((uint32_t)(262000 * 96 / lines_per_beat), { 0x80, 30, 0 });   // 96 ticks a beat
		tracks.push_back(w.end());
	}
	uint64_t base = omem_get_in_use();
	testing::internal::CaptureStdout();
	ASSERT_TRUE(import(smf(1, 40, 96, tracks)));
	std::string log = testing::internal::GetCapturedStdout();
	int64_t cells = 0;
	int full = 0;
	for (int i = 0; i < (int)e.pats_num; i++) {
		kalder_pattern* p = kalder_get_pattern(i, &e);
		if (!p) continue;
		cells += (int64_t)p->data_xsize * p->data_ysize;
		if (p->lines > 260000) full++;
	}
	EXPECT_LE(cells, KALDER_LOAD_MAX_CELLS);
	EXPECT_GE(full, 2);
	EXPECT_LT(omem_get_peak() - base, (uint64_t)KALDER_LOAD_MAX_CELLS * 8 * 3 / 2);
	EXPECT_NE(log.find("the rest is dropped"), std::string::npos);
}

// Maximal delays at a beat unit finer than a tick move the position by 2^43
// units an event; a quarter million of them stay clear of overflow.
TEST_F(import_fixture, MaximalDelaysDoNotOverflowThePosition)
{
	track_writer w;
	w.ev(0, { 0xFF, 0x58, 4, 4, 16, 24, 8 }).ev(0, { 0x90, 60, 100 });
	for (int i = 0; i < 270000; i++) {
		vlq(w.b, 0x0FFFFFFF);
		w.b.insert(w.b.end(), { 61, 100 });   // running status: note-on
	}
	testing::internal::CaptureStdout();
	EXPECT_TRUE(import(smf(1, 1, 1, { w.end() })));
	testing::internal::GetCapturedStdout();
}
