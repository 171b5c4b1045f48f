// Note recording: the record format, a take of live notes played during
// playback becoming a pattern, and the conversion of hand-written records
// (fractions of a line, quantisation, note-offs, controllers, a code the reader
// does not know).
#include "render_fixture.h"
#include "record_take.h"
#include "base/ofs.h"
#include "base/omem.h"
#include "base/oprofile.h"
#include "engine/record.h"
#include "engine/transport.h"
#include <gtest/gtest.h>
#include <string>

namespace {

const uint32_t SELF = KALDER_ENGINE_FLAG_NO_MIDI | KALDER_ENGINE_FLAG_SELF_RENDER;
const int LINE_FRAMES = 5292;   // 44100 Hz, 125 bpm, speed 6: 6 ticks of 882 frames

bool take_file_exists()
{
	char* real = ofs_make_filename(KALDER_REC_FILE, 1);
	bool exists = real && file_exists(real);
	omem_free(real);
	return exists;
}

std::vector<uint8_t> ring_bytes(const kalder_engine& e)
{
	return std::vector<uint8_t>(e.rec_buf + e.rec_rp, e.rec_buf + e.rec_wp);
}

TEST(EngineRecordTest, VariableLengthNumbers)
{
	engine_fixture f(SELF);
	struct
	{
		uint32_t value;
		std::vector<uint8_t> bytes;
	} cases[] = {
		{ 0, { 0x00 } },
		{ 127, { 0x7F } },
		{ 128, { 0x80, 0x01 } },
		{ 300, { 0xAC, 0x02 } },
		{ (uint32_t)-5, { 0xFB, 0xFF, 0xFF, 0xFF, 0x0F } },
	};
	for (const auto& c : cases) {
		f.e.rec_rp = f.e.rec_wp = 0;
		kalder_record_put_varint(c.value, &f.e);
		EXPECT_EQ(ring_bytes(f.e), c.bytes) << c.value;
	}
	// A record's time difference: the first record of a take writes 0, the next
	// the difference in 1/32 lines, negative ones as their two's complement.
	f.e.rec_rp = f.e.rec_wp = 0;
	f.e.rec_first = 1;
	kalder_record_put_time(0, 100, 0, &f.e);
	kalder_record_put_time(0, 95, 0, &f.e);
	std::vector<uint8_t> expect = { 0x00, 0xFB, 0xFF, 0xFF, 0xFF, 0x0F };
	EXPECT_EQ(ring_bytes(f.e), expect);
	EXPECT_EQ(f.e.rec_start_time, 100);
	EXPECT_EQ(f.e.rec_prev_time, 95);

	// The ring keeps 16 bytes free: a record never wraps onto unread bytes.
	f.e.rec_rp = 0;
	f.e.rec_wp = KALDER_REC_BUF_SIZE - 17;
	EXPECT_TRUE(kalder_record_has_space(&f.e));
	f.e.rec_wp = KALDER_REC_BUF_SIZE - 16;
	EXPECT_FALSE(kalder_record_has_space(&f.e));
}

// The slots of patterns made by the take (the song's own pattern excluded).
std::vector<int> recorded_slots(kalder_engine* e, int song_slot)
{
	std::vector<int> v;
	for (int s = 0; s < e->pats_num; s++)
		if (s != song_slot && kalder_get_pattern(s, e)) v.push_back(s);
	return v;
}

void live(engine_fixture& f, int note, bool on)
{
	kalder_live_event ev;
	memset(&ev, 0, sizeof(ev));
	ev.note = note;
	ev.velocity = 100;
	ev.module = (uint16_t)f.probe;
	ev.flags = on ? KALDER_LIVE_FLAG_ON : 0;
	kalder_send_live_event(&ev, &f.e);
}

TEST(EngineRecordTest, LiveNotesBecomeAKeysPattern)
{
	struct
	{
		bool no_extend;
		int x, lines, note_line, off_line;
	} cases[] = {
		{ false, 32, 8, 5, 7 },   // moved back to the block of tgrid x 8 = 32 lines
		{ true, 37, 3, 0, 2 },
	};
	for (const auto& c : cases) {
		engine_fixture f(SELF);
		if (c.no_extend) oprofile_set_str_value("rec_no_pat_extend", "", nullptr);
		f.long_song();
		int song = 0;
		kalder_rewind(37, -1, &f.e);
		kalder_record_start(&f.e);
		ASSERT_EQ(f.e.recording, 1);
		ASSERT_EQ(f.e.playing, 1);
		ASSERT_EQ(f.e.line, 37);

		uint32_t t = otime_ticks();
		f.render(100, t);
		live(f, 48, true);
		f.render(LINE_FRAMES * 2, t);   // line 37 tick 0 .. into line 39
		ASSERT_EQ(f.e.line, 39);
		live(f, 48, false);
		f.render(100, t);   // the note-off goes into the ring ...
		kalder_stop_and_keep_record(&f.e);   // ... and the take stops right after it
		EXPECT_EQ(f.e.recording, 0);
		EXPECT_EQ(f.e.playing, 0);

		std::vector<int> made = recorded_slots(&f.e, song);
		ASSERT_EQ(made.size(), 1u);
		int s = made[0];
		kalder_pattern* p = kalder_get_pattern(s, &f.e);
		ASSERT_NE(p->name, nullptr);
		EXPECT_EQ(std::string(p->name), "Keys: 1.Probe");
		EXPECT_EQ(f.e.pats_info[s].x, c.x);
		EXPECT_EQ(f.e.pats_info[s].y, 32);   // under the song's pattern
		EXPECT_EQ(p->lines, c.lines);
		EXPECT_EQ(p->channels, 1);
		EXPECT_EQ(p->bg_color[0], 255);
		EXPECT_EQ(p->bg_color[1], 128);
		EXPECT_EQ(p->bg_color[2], 128);
		EXPECT_EQ(p->flags, (uint32_t)KALDER_PATTERN_FLAG_NO_ICON);
		for (int l = 0; l < p->lines; l++) {
			const kalder_pattern_event* cell = &p->data[l];
			if (l == c.note_line) {
				EXPECT_EQ(cell->note, 49);
				EXPECT_EQ(cell->velocity, 101);
				EXPECT_EQ(cell->module, f.probe + 1);
				EXPECT_EQ(cell->ctl_effect, 0);
			} else if (l == c.off_line) {
				EXPECT_EQ(cell->note, 128) << "the note-off at the very end of the take";
			} else {
				EXPECT_EQ(cell->note, 0) << l;
			}
		}
		EXPECT_FALSE(take_file_exists());

		// One undoable action.
		execute_undo(&f.e.undo);
		EXPECT_TRUE(recorded_slots(&f.e, song).empty());
		execute_redo(&f.e.undo);
		EXPECT_EQ(recorded_slots(&f.e, song).size(), 1u);
	}
}

// The take's undo step names the pattern the user was editing, where the
// editor goes back to after an undo or a redo of the take.
TEST(RecordTest, TheTakesUndoStepKeepsThePatternBeingEdited)
{
	engine_fixture f(SELF);
	f.long_song();
	const int edited = kalder_new_pattern(16, 1, 0, 64, 1, &f.e);
	ASSERT_GT(edited, 0);
	f.e.cur_pattern = edited;
	kalder_record_start(&f.e);
	uint32_t t = otime_ticks();
	f.render(100, t);
	live(f, 48, true);
	f.render(LINE_FRAMES, t);
	live(f, 48, false);
	f.render(100, t);
	kalder_stop_and_keep_record(&f.e);
	const undo_manager& u = f.e.undo;
	ASSERT_GE(u.done, 1u);
	const undo_action& take = u.ring[(u.first + u.done - 1) % u.capacity];
	ASSERT_EQ(take.type, KALDER_ACTION_INJECT_PATTERNS);
	EXPECT_EQ(take.par2, edited);
}

// A take written by hand: records at chosen times while the engine stands at
// `line` (the writers' bookkeeping follows the engine's line).
struct hand_take
{
	engine_fixture f{ SELF };
	explicit hand_take(int line, bool quantise = false)
	{
		oprofile_set_str_value("rec_no_pat_extend", "", nullptr);
		if (quantise) oprofile_set_str_value("rec_note_q", "", nullptr);
		f.long_song();
		kalder_rewind(line, -1, &f.e);
		kalder_record_start(&f.e);
	}
	void at(int line, int frac, int source)
	{
		kalder_shared(f.e.line).store(line);
		kalder_record_put_time(source, line * 32 + frac, 0, &f.e);
	}
	void note_on(int line, int frac, int note, int track, int module = 1)
	{
		at(line, frac, 0);
		kalder_record_put_byte(KALDER_REC_NOTE_ON, &f.e);
		kalder_record_put_byte((uint8_t)(note - 1), &f.e);
		kalder_record_put_byte(99, &f.e);
		kalder_record_put_varint((uint32_t)module, &f.e);
		kalder_record_put_varint((uint32_t)track, &f.e);
		if (track + 1 > f.e.rec_tracks[0]) f.e.rec_tracks[0] = track + 1;
	}
	void note_off(int line, int frac, int track)
	{
		at(line, frac, 0);
		kalder_record_put_byte(KALDER_REC_NOTE_OFF, &f.e);
		kalder_record_put_varint((uint32_t)track, &f.e);
	}
	void ctl(int line, int frac, int module, int ctl, int value)
	{
		at(line, frac, KALDER_REC_SOURCE_CTLS);
		kalder_record_put_byte(KALDER_REC_SOURCE_CTLS * 8 + KALDER_REC_CTL, &f.e);
		kalder_record_put_varint((uint32_t)ctl, &f.e);
		kalder_record_put_varint((uint32_t)value, &f.e);
		kalder_record_put_varint((uint32_t)module, &f.e);
	}
	// The take's patterns by name.
	std::vector<kalder_pattern*> stop() { return stop_take(&f.e); }
};

TEST(EngineRecordTest, NotesAtFractionsOfALine)
{
	struct
	{
		bool quantise;
		int frac;
		int line;     // of the note in the pattern
		uint16_t fx;
	} cases[] = {
		{ false, 8, 1, 0x48 },   // a quarter of a line late: a delay effect
		{ true, 8, 1, 0 },       // quantised to the nearest line
		{ true, 24, 2, 0 },
		{ false, 0, 1, 0 },
	};
	for (const auto& c : cases) {
		hand_take h(40, c.quantise);
		h.note_on(40, 0, 30, 0);
		h.note_on(41, c.frac, 60, 1);
		h.note_off(42, 0, 1);
		std::vector<kalder_pattern*> pats = h.stop();
		ASSERT_EQ(pats.size(), 1u);
		kalder_pattern* p = pats[0];
		ASSERT_EQ(p->channels, 2);
		ASSERT_GE(p->lines, 3);
		const kalder_pattern_event* cell = &p->data[c.line * p->data_xsize + 1];
		EXPECT_EQ(cell->note, 60);
		EXPECT_EQ(cell->velocity, 100);
		EXPECT_EQ(cell->module, 2);
		EXPECT_EQ(cell->ctl_effect, c.fx);
	}
}

TEST(EngineRecordTest, NoteOffOnANoteGoesToTheNextLine)
{
	hand_take h(0);
	h.note_on(0, 0, 40, 0);
	h.note_off(1, 0, 0);    // an empty line: the note-off stays
	h.note_on(2, 0, 41, 0);
	h.note_off(2, 16, 0);   // the line holds a note: one line later
	h.note_on(4, 0, 42, 0);
	std::vector<kalder_pattern*> pats = h.stop();
	ASSERT_EQ(pats.size(), 1u);
	kalder_pattern* p = pats[0];
	ASSERT_EQ(p->lines, 5);
	int notes[5] = { 40, 128, 41, 128, 42 };
	for (int l = 0; l < 5; l++) EXPECT_EQ(p->data[l].note, notes[l]) << l;
}

TEST(EngineRecordTest, ControllersGoToACtlsPattern)
{
	hand_take h(8);
	// The probe has no controllers: the pattern is named after the module only.
	h.ctl(8, 0, 1, 3, 1000);
	h.ctl(8, 0, 1, 4, 2000);    // the same line: another track
	h.ctl(9, 4, 1, 3, 3000);    // the track of its controller, with its fraction
	std::vector<kalder_pattern*> pats = h.stop();
	ASSERT_EQ(pats.size(), 1u);
	kalder_pattern* p = pats[0];
	EXPECT_EQ(std::string(p->name), "Ctls: 1.Probe");
	EXPECT_EQ(p->bg_color[2], 255);
	ASSERT_EQ(p->channels, 2);
	ASSERT_EQ(p->lines, 2);
	EXPECT_EQ(p->data[0].module, 2);
	EXPECT_EQ(p->data[0].ctl_effect, 0x0400);
	EXPECT_EQ(p->data[0].value, 1000);
	EXPECT_EQ(p->data[1].ctl_effect, 0x0500);
	EXPECT_EQ(p->data[1].value, 2000);
	EXPECT_EQ(p->data[2].ctl_effect, 0x0444);
	EXPECT_EQ(p->data[2].value, 3000);
	EXPECT_EQ(p->data[3].module, 0);
}

TEST(EngineRecordTest, ReaderStopsAtAnUnknownCode)
{
	hand_take h(0);
	h.note_on(0, 0, 50, 0);
	h.at(1, 0, 0);
	kalder_record_put_byte(5, &h.f.e);   // kind 5 does not occur
	kalder_record_put_byte(0xFF, &h.f.e);
	h.note_on(1, 0, 51, 0);              // unreadable after it
	std::vector<kalder_pattern*> pats = h.stop();
	ASSERT_EQ(pats.size(), 1u);
	EXPECT_EQ(pats[0]->data[0].note, 50);
	EXPECT_EQ(pats[0]->data[pats[0]->data_xsize].note, 0);
}

TEST(EngineRecordTest, DiscardAndEmptyTakes)
{
	{
		hand_take h(0);
		h.note_on(0, 0, 50, 0);
		kalder_stop_and_discard_record(&h.f.e);
		EXPECT_EQ(h.f.e.recording, 0);
		for (int s = 1; s < h.f.e.pats_num; s++) EXPECT_EQ(kalder_get_pattern(s, &h.f.e), nullptr);
		EXPECT_FALSE(take_file_exists());
	}
	{
		hand_take h(0);   // nothing recorded: no pattern, no action
		EXPECT_TRUE(h.stop().empty());
		EXPECT_EQ(h.f.e.undo.count, 0u);
	}
	{
		// An engine without journal has no ring and does not record.
		engine_fixture f(SELF | KALDER_ENGINE_FLAG_NO_UNDO);
		kalder_record_start(&f.e);
		EXPECT_EQ(f.e.recording, 0);
		kalder_record_stop(0, &f.e);
	}
}

}
