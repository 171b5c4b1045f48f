// A Ctl2Note played by controller moves while the engine records: its notes,
// moves and note-off reach a "Ctl2Note" pattern with one track per output
// module, and nothing is written while its "Record notes" is off.
#include "render_fixture.h"
#include "record_take.h"
#include "base/oprofile.h"
#include "engine/record.h"
#include "engine/transport.h"
#include "synth/modules/modules.h"
#include <gtest/gtest.h>
#include <string>

namespace {

const uint32_t SELF = KALDER_ENGINE_FLAG_NO_MIDI | KALDER_ENGINE_FLAG_SELF_RENDER;
// Rendering this many frames moves the song by one pattern line, so each pitch change below lands
// on its own line.
const int LINE_FRAMES = 5292;   // 44100 Hz, 125 bpm, speed 6
// These are controller indices on the Ctl2Note module: its pitch input and its Record notes
// switch.
enum { C_PITCH = 0, C_RECORD = 9 };

// One recording session: an engine with a long song and a Ctl2Note feeding the fixture's probe and
// a second module. Recording is started by construction.
struct ctl2note_take
{
	engine_fixture f{ SELF };
	int c2n = -1, second = -1;
	// The output time passed to each render; render() advances it.
	uint32_t time = 1000;

	explicit ctl2note_take(bool record)
	{
		oprofile_set_str_value("rec_no_pat_extend", "", nullptr);
		f.long_song();
		c2n = tsynth_add_module(-1, tsynth_ctl2note, "Ctl2Note", 0, 0, 0, 0, f.e.bpm, f.e.speed, f.e.net);
		second = tsynth_add_module(-1, probe_handler, "Second", 0, 0, 0, 0, f.e.bpm, f.e.speed, f.e.net);
		// The first argument is the destination. The Ctl2Note feeds both the probe and the second
		// module, and the second module goes on to Output.
		tsynth_make_link(f.probe, c2n, f.e.net);
		tsynth_make_link(second, c2n, f.e.net);
		tsynth_make_link(0, second, f.e.net);
		// Record notes is set from the constructor's argument before kalder_record_start runs.
		tsynth_set_ctl(c2n, C_RECORD, record ? 1 : 0, f.e.net);
		kalder_rewind(16, -1, &f.e);
		kalder_record_start(&f.e);
	}
	void render(int frames)
	{
		f.render(frames, time);
		// The time advances by frames × 50000 / 44100 in 64-bit arithmetic. One line of 5292
		// frames adds exactly 6000.
		time += (uint32_t)((int64_t)frames * 50000 / 44100);
	}
	// Queues a global controller change on the pitch input. The Ctl2Note turns it into a note-on,
	// a pitch move or a note-off on the next render.
	void pitch(int value)
	{
		tsynth_event ev;
		memset(&ev, 0, sizeof(ev));
		ev.command = TSYNTH_CMD_SET_GLOBAL_CTL;
		ev.ctl_num = C_PITCH;
		ev.ctl_val = (uint16_t)value;
		kalder_add_tsynth_event_UNSAFE(c2n, &ev, &f.e);
	}
	std::vector<kalder_pattern*> stop() { return stop_take(&f.e); }
};

TEST(Ctl2NoteRecordTest, NotesBecomeACtl2NotePattern)
{
	ctl2note_take t(true);
	t.render(100);
	t.pitch(16384);   // note-on, note 60
	t.render(LINE_FRAMES);
	t.pitch(16384 + 273);   // a move of about a semitone
	t.render(LINE_FRAMES);
	t.pitch(0);   // note-off
	t.render(LINE_FRAMES);
	// stop() ends the take and returns the patterns it created.
	std::vector<kalder_pattern*> pats = t.stop();
	ASSERT_EQ(pats.size(), 1u);
	kalder_pattern* p = pats[0];
	ASSERT_NE(p->name, nullptr);
	EXPECT_EQ(std::string(p->name), "Ctl2Note") << "two modules play it";
	EXPECT_EQ(p->bg_color[0], 255);
	EXPECT_EQ(p->bg_color[1], 194);
	ASSERT_EQ(p->channels, 2) << "one track per output module";
	ASSERT_GE(p->lines, 3);
	for (int track = 0; track < 2; track++) {
		SCOPED_TRACE(track);
		const int module = (track == 0 ? t.f.probe : t.second) + 1;
		const kalder_pattern_event* on = &p->data[0 * p->data_xsize + track];
		EXPECT_EQ(on->note, 61) << "note 60";
		EXPECT_EQ(on->module, module);
		EXPECT_EQ(on->velocity, 129);
		const kalder_pattern_event* move = &p->data[1 * p->data_xsize + track];
		EXPECT_EQ(move->module, module);
		EXPECT_NE(move->note, 0) << "the move to the next pitch";
		EXPECT_EQ(p->data[2 * p->data_xsize + track].note, 128) << "note-off";
	}
}

TEST(Ctl2NoteRecordTest, NothingRecordedWithRecordNotesOff)
{
	ctl2note_take t(false);
	t.render(100);
	t.pitch(16384);
	t.render(LINE_FRAMES);
	t.pitch(0);
	t.render(LINE_FRAMES);
	EXPECT_TRUE(t.stop().empty());
	// Turning recording off leaves playback unchanged: one note-on reaches each of the two
	// outputs.
	EXPECT_EQ(t.f.events_of(TSYNTH_CMD_NOTE_ON).size(), 2u) << "the notes still play, at both outputs";
}

}  // namespace
