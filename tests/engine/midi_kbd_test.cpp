// The MIDI keyboard decoder: byte streams with running status, channel filter,
// octave offset, parameters and system messages, and what each turns into:
// MIDI-in messages (seen through the learn queue), window key events, live notes
// (seen through their echo) and commands for the render.
#include "render_fixture.h"
#include "base/omem.h"
#include "base/oring.h"
#include "engine/midi_kbd.h"
#include <gtest/gtest.h>
#include <string>

namespace {

// Runs each case's bytes through kalder_midi_kbd_decode on a fresh engine and compares a printed
// summary of what came out. decode prints the learn queue first, then window key and live note
// echo messages, then render commands, then clock state. So an expect string lists kinds in that
// order, whatever order the bytes gave them in. kbd_case holds the bytes and the engine settings
// that a case changes.
struct kbd_case
{
	const char* name;
	std::vector<uint8_t> bytes;
	std::string expect;
	int channel = 0;          // entry 0's filter, -1 every channel
	// At 1, note 50 is echoed live as 62 while the learn and key entries keep 50; at 3, note 100
	// gets no live echo at all.
	int oct_off = 0;
	uint32_t song_flags = KALDER_SONG_FLAGS_DEFAULT;
	// When false, clock, start, stop and song position bytes give nothing, while the sync system
	// exclusive cases still give commands.
	bool sync = true;
	// Song position scales by 6 / speed: 16 sixteenths give 16 at speed 6 and 32 at speed 3.
	int speed = 6;
};

// As the note-bound hook, this makes note 60 get a learn entry and a key event but no live echo.
bool bound_60(int note, int, kalder_engine*)
{
	return note == 60;
}

// Everything the bytes produced, in a fixed order of kinds.
std::string decode(const kbd_case& c)
{
	engine_fixture f(KALDER_ENGINE_FLAG_NO_MIDI);
	kalder_engine* e = &f.e;
	kalder_midi_kbd* k = (kalder_midi_kbd*)omem_znew(sizeof(kalder_midi_kbd), "test");
	// With rpn and nrpn starting at 0x3FFF, controller 100 followed by 6, with no 101, stays a
	// plain controller 6, as the "RPN LSB without MSB" case expects.
	for (int i = 0; i < KALDER_MIDI_KBDS; i++) {
		k->port[i] = -1;
		k->last_cc[i] = 255;
		k->data_msb[i] = -1;
		k->rpn[i] = k->nrpn[i] = 0x3FFF;
	}
	k->channel[0] = (int8_t)c.channel;
	k->oct_off = c.oct_off;
	// Room for four learn entries; the NRPN case uses all four.
	k->learn_cap = 4;
	e->midi_kbd = k;
	e->song_flags = c.song_flags;
	e->speed = (uint8_t)c.speed;
	e->selected_module = f.probe;
	// Continue reports this line: the continue cases expect c136,5, where start gives c136,0.
	e->line = 5;
	// A non-null window, so that window key events appear; it points at a local int, so it is
	// cleared again right after decoding.
	int fake_window;
	e->win = (window*)&fake_window;
	kalder_midi_note_bound_hook = bound_60;

	// Port 0 and time 1234, which every printed command carries as @1234.
	kalder_midi_kbd_decode(0, c.bytes.data(), (int)c.bytes.size(), 1234, 0, c.sync, e);

	kalder_midi_note_bound_hook = nullptr;
	e->win = nullptr;
	std::string out;
	char b[64];
	for (int i = 0; i < k->learn_num; i++) {
		const kalder_midi_msg& m = k->learn[i];
		snprintf(b, sizeof(b), "m%d,%d,%d,%d ", m.kind, m.number, m.value, m.channel);
		out += b;
	}
	kalder_ui_msg u;
	while (kalder_get_ui_msg(&u, e)) {
		if (u.kind == KALDER_UI_MSG_WINDOW) {
			// y is the channel, and pressure is velocity times 8 with 127 giving 1024: 100 gives
			// 800 and 90 gives 720.
			snprintf(b, sizeof(b), "%s%X,%d,%d,%d ", u.win.type == 18 ? "kd" : "ku", u.win.key, u.win.x, u.win.y,
				u.win.pressure);
		} else if (u.kind == KALDER_UI_MSG_ECHO) {
			// Velocity 127 echoes as 128; the flags print 61 for on and 60 for off, and channel 3
			// adds C00.
			snprintf(b, sizeof(b), "n%d%s,%d,%X ", u.echo.note, (u.echo.flags & KALDER_LIVE_FLAG_ON) ? "+" : "-",
				u.echo.velocity, u.echo.flags & 0x7FFF);
		} else {
			continue;
		}
		out += b;
	}
	kalder_user_event cmd;
	// Each record is read and then dropped with oring_buf_next, so the next read sees the
	// following one.
	while (oring_buf_read(e->user_cmds, &cmd, sizeof(cmd)) == sizeof(cmd)) {
		oring_buf_next(e->user_cmds, sizeof(cmd));
		snprintf(b, sizeof(b), "c%d,%d,%X@%u ", cmd.note, cmd.value, cmd.ctl_effect, cmd.time);
		out += b;
	}
	// Three F8 bytes under the MIDI clock flag give clock1,3; two under the default flags give
	// nothing.
	if (e->clock_sync || e->clock_ticks) {
		snprintf(b, sizeof(b), "clock%d,%d ", e->clock_sync, e->clock_ticks);
		out += b;
	}
	if (!out.empty()) out.pop_back();
	return out;
}

TEST(EngineMidiKbdTest, DecodesByteStreams)
{
	// When 0x91 is filtered out, its data bytes are dropped with it; a clock byte between status
	// and data leaves nothing at all, not even the note.
	const kbd_case cases[] = {
		{ "note on", { 0x90, 60 + 2, 100 }, "m1,62,100,0 kd97,62,0,800 n62+,100,61" },
		{ "note on at full velocity", { 0x90, 64, 127 }, "m1,64,127,0 kd97,64,0,1024 n64+,128,61" },
		{ "running status, velocity 0 ends the note",
			{ 0x90, 62, 100, 62, 0 }, "m1,62,100,0 m1,62,0,0 kd97,62,0,800 n62+,100,61 ku97,62,0,0 n62-,0,60" },
		{ "note off", { 0x80, 62, 64 }, "m1,62,0,0 ku97,62,0,1024 n62-,64,60" },
		{ "other channel ignored with its data", { 0x91, 62, 100, 0x90, 63, 1 }, "m1,63,1,0 kd97,63,0,8 n63+,1,61" },
		{ "every channel", { 0x93, 62, 100 }, "m1,62,100,3 kd97,62,3,800 n62+,100,C61", -1 },
		{ "clock between status and data", { 0x90, 0xF8, 62, 100 }, "" },
		{ "octave offset out of range: no live note", { 0x90, 100, 90 }, "m1,100,90,0 kd97,100,0,720", 0, 3 },
		{ "octave offset", { 0x90, 50, 90 }, "m1,50,90,0 kd97,50,0,720 n62+,90,61", 0, 1 },
		{ "note bound to a shortcut", { 0x90, 60, 90 }, "m1,60,90,0 kd97,60,0,720" },
		{ "controller 127", { 0xB0, 7, 127 }, "m3,7,127,0 kd98,7,0,1024 ku98,7,0,1024" },
		{ "controller 126", { 0xB0, 7, 126 }, "m3,7,126,0" },
		{ "NRPN, then a plain data entry",
			{ 0xB0, 99, 1, 98, 2, 6, 127, 6, 127 },
			"m3,99,1,0 m3,98,2,0 m4,130,127,0 m3,6,127,0 kd99,130,0,1024 ku99,130,0,1024 kd98,6,0,1024 ku98,6,0,1024" },
		{ "RPN", { 0xB0, 101, 0, 100, 3, 6, 5 }, "m3,101,0,0 m3,100,3,0 m5,3,5,0" },
		{ "RPN LSB without MSB", { 0xB0, 100, 3, 6, 5 }, "m3,100,3,0 m3,6,5,0" },
		{ "key and channel pressure", { 0xA0, 60, 30, 0xD0, 40 }, "m2,60,30,0 m7,40,0,0" },
		{ "program change", { 0xC0, 5, 6 }, "m6,5,0,0 m6,6,0,0 kd9B,5,0,1024 ku9B,5,0,1024 kd9B,6,0,1024 ku9B,6,0,1024" },
		{ "pitch bend", { 0xE0, 0, 64 }, "m8,40960,0,0" },
		{ "clock ignored by the default flags", { 0xF8, 0xF8 }, "" },
		{ "clock", { 0xF8, 0xF8, 0xF8 }, "clock1,3", 0, 0, KALDER_SONG_FLAG_MIDI_CLOCK },
		{ "start and stop", { 0xFA, 0xFC }, "c136,0,0@1234 c132,0,0@1234 c131,0,0@1234", 0, 0, 0x3 },
		{ "continue under clock", { 0xFB }, "c136,5,0@1234 c132,0,0@1234 clock1,0", 0, 0, 0x3 },
		{ "song position of 16 sixteenths", { 0xF2, 16, 0 }, "c137,16,0@1234", 0, 0, 0x4 },
		{ "song position at speed 3", { 0xF2, 16, 0 }, "c137,32,0@1234", 0, 0, 0x4, true, 3 },
		{ "not the sync source", { 0xF8, 0xFA, 0xF2, 16, 0, 0xFC }, "", 0, 0, 0x7, false },
		{ "sync message: start and tempo", { 0xF0, 0x6E, 0x6D, 1, 0, 0, 0, 1, 12, 0xF7 },
			"c136,0,0@1234 c132,0,0@1234 c0,140,1F@1234", 0, 0, 0x18, false },
		{ "sync message: continue", { 0xF0, 0x6E, 0x6D, 2, 0, 0, 0, 0, 0, 0xF7 }, "c136,5,0@1234 c132,0,0@1234", 0, 0,
			0x8 },
		{ "sync message: stop", { 0xF0, 0x6E, 0x6D, 3, 0, 0, 0, 0, 0, 0xF7 }, "c131,0,0@1234" },
		{ "sync message: position", { 0xF0, 0x6E, 0x6D, 4, 0, 0, 0, 0, 16, 0xF7 }, "c137,64,0@1234", 0, 0, 0x20 },
		{ "sync message: tempo not accepted", { 0xF0, 0x6E, 0x6D, 0, 0, 0, 0, 1, 12, 0xF7 }, "" },
		{ "other system exclusive", { 0xF0, 0x7E, 0x6D, 3, 0, 0, 0, 0, 0, 0xF7 }, "" },
		{ "data before any status", { 60, 100, 0x90, 61, 1 }, "m1,61,1,0 kd97,61,0,8 n61+,1,61" },
	};
	for (const kbd_case& c : cases) EXPECT_EQ(decode(c), c.expect) << c.name;
}

}
