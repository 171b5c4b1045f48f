// Pattern playback and the cell interpreter, played through the real render: a
// project built in the test, two logger modules that write down every event they
// receive (with its frame since playback started), and songs played line by line.
//
// At 44100 Hz, 125 BPM and speed 6 a tick is 882 frames and a line 5292, so the
// frame of line l, tick k is l * 5292 + k * 882.
#include "base/osys.h"
#include "engine/engine.h"
#include "engine/patterns.h"
#include "engine/playback.h"
#include "engine/record.h"
#include "engine/render.h"
#include "engine/rings.h"
#include "engine/transport.h"
#include "support/net_harness.h"
#include "support/test_env.h"
#include "synth/tables.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

const int kLine = 5292;
const int kTick = 882;

// FR(2, 3) = 2 * 5292 + 3 * 882 = 13230.
int FR(int line, int tick = 0)
{
	return line * kLine + tick * kTick;
}

struct logged
{
	int mod;
	uint32_t cmd;
	int64_t frame;
	int32_t id;
	tsynth_event ev;
};

// The handler is a plain function with no user pointer, so the log, the engine and the frame base
// are globals that play_fix sets and clears.
std::vector<logged> g_log;
kalder_engine* g_engine = nullptr;
int64_t g_base = 0;   // frame of the current request since playback started

// The event as the tests write it: what each command carries, at its frame.
std::string describe(int mod, uint32_t cmd, int64_t frame, const tsynth_event& ev)
{
	char b[128];
	// Each command prints only the fields it carries. An expected string built by ON, OFF and the
	// other helpers therefore compares equal to a logged event, whatever else that event holds.
	switch (cmd) {
	case TSYNTH_CMD_NOTE_ON:
		snprintf(b, sizeof(b), "m%d on @%lld n%d v%d p%d", mod, (long long)frame, ev.note, ev.velocity, ev.pitch);
		break;
	case TSYNTH_CMD_SET_PITCH:
		snprintf(b, sizeof(b), "m%d pitch @%lld v%d p%d", mod, (long long)frame, ev.velocity, ev.pitch);
		break;
	case TSYNTH_CMD_SET_VELOCITY: snprintf(b, sizeof(b), "m%d vel @%lld v%d", mod, (long long)frame, ev.velocity); break;
	case TSYNTH_CMD_NOTE_OFF: snprintf(b, sizeof(b), "m%d off @%lld v%d", mod, (long long)frame, ev.velocity); break;
	case TSYNTH_CMD_SET_LOCAL_CTL:
	case TSYNTH_CMD_SET_GLOBAL_CTL:
		snprintf(b, sizeof(b), "m%d ctl%u @%lld c%d v%d", mod, cmd, (long long)frame, ev.ctl_num, ev.ctl_val);
		break;
	case TSYNTH_CMD_SAMPLE_OFFSET:
	case TSYNTH_CMD_SAMPLE_OFFSET_REL:
		snprintf(b, sizeof(b), "m%d ofs%u @%lld %d", mod, cmd, (long long)frame, ev.value);
		break;
	case TSYNTH_CMD_SET_FLAGS:
	case TSYNTH_CMD_CLEAR_FLAGS:
		snprintf(b, sizeof(b), "m%d msb%u @%lld %d", mod, cmd, (long long)frame, ev.msb);
		break;
	case TSYNTH_CMD_SET_TUNE:
		snprintf(b, sizeof(b), "m%d tune @%lld f%d r%d", mod, (long long)frame, ev.finetune, ev.relative_note);
		break;
	case TSYNTH_CMD_SET_SLOT:
		snprintf(b, sizeof(b), "m%d slot @%lld k%d c%d", mod, (long long)frame, ev.slot_kind, ev.slot_ctl);
		break;
	default: snprintf(b, sizeof(b), "m%d cmd%u @%lld", mod, cmd, (long long)frame); break;
	}
	return b;
}

// The helpers below fill just the fields that describe prints for their command, so an expected
// string is built the same way as a logged one.
std::string ON(int mod, int frame, int note, int vel, int pitch)
{
	tsynth_event ev {};
	ev.note = (int16_t)note;
	ev.velocity = (int16_t)vel;
	ev.pitch = pitch;
	return describe(mod, TSYNTH_CMD_NOTE_ON, frame, ev);
}
std::string PITCH(int mod, int frame, int vel, int pitch)
{
	tsynth_event ev {};
	ev.velocity = (int16_t)vel;
	ev.pitch = pitch;
	return describe(mod, TSYNTH_CMD_SET_PITCH, frame, ev);
}
std::string VEL(int mod, int frame, int vel)
{
	tsynth_event ev {};
	ev.velocity = (int16_t)vel;
	return describe(mod, TSYNTH_CMD_SET_VELOCITY, frame, ev);
}
// 256 is the velocity a note off carries when the cell gives none.
std::string OFF(int mod, int frame, int vel = 256)
{
	tsynth_event ev {};
	ev.velocity = (int16_t)vel;
	return describe(mod, TSYNTH_CMD_NOTE_OFF, frame, ev);
}
std::string CTL(int mod, uint32_t cmd, int frame, int ctl, int val)
{
	tsynth_event ev {};
	ev.ctl_num = (uint16_t)ctl;
	ev.ctl_val = (uint16_t)val;
	return describe(mod, cmd, frame, ev);
}
std::string CMD(int mod, uint32_t cmd, int frame, int a = 0, int b = 0)
{
	tsynth_event ev {};
	if (cmd == TSYNTH_CMD_SAMPLE_OFFSET || cmd == TSYNTH_CMD_SAMPLE_OFFSET_REL) ev.value = a;
	if (cmd == TSYNTH_CMD_SET_FLAGS || cmd == TSYNTH_CMD_CLEAR_FLAGS) ev.msb = (uint8_t)a;
	if (cmd == TSYNTH_CMD_SET_TUNE) {
		ev.finetune = (int16_t)a;
		ev.relative_note = (int16_t)b;
	}
	if (cmd == TSYNTH_CMD_SET_SLOT) {
		ev.slot_kind = (uint8_t)a;
		ev.slot_ctl = (uint8_t)b;
	}
	return describe(mod, cmd, frame, ev);
}

// The handler answers the queries the network makes of a module (name, generator flag, one
// output). It records every other event except render calls, close, commands numbered below CLEAN,
// and calls with no module number.
int64_t logger_handler(int mod_num, tsynth_event* ev, tsynth_net* net)
{
	switch (ev->command) {
	case TSYNTH_CMD_GET_NAME: return (int64_t)(intptr_t) "Logger";
	case TSYNTH_CMD_GET_FLAGS: return TSYNTH_FLAG_GENERATOR;
	case TSYNTH_CMD_GET_OUTPUTS: return 1;
	default: break;
	}
	if (mod_num < 0 || ev->command < TSYNTH_CMD_CLEAN || ev->command == TSYNTH_CMD_RENDER ||
		ev->command == TSYNTH_CMD_RENDER_BEGIN || ev->command == TSYNTH_CMD_CLOSE)
		return 0;
	// The frame counts from the start of playback: the request's base, plus piece_offset, plus the
	// event's offset. An event at offset 10 in the third 1000-frame request, with no piece offset,
	// is frame 2010.
	int64_t frame = g_base + (g_engine ? g_engine->piece_offset : 0) + ev->offset;
	g_log.push_back({ mod_num, ev->command, frame, ev->id, *ev });
	(void)net;
	return 0;
}

// Module and controller are stored one higher, so 0 means none. The controller takes the high byte
// and the effect the low one. For example, C(61, 0, A, 3, 0, 0x1234) has module 2 and ctl_effect
// 0x0400.
kalder_pattern_event C(int note, int vel = 0, int mod = 0, int ctl = 0, int fx = 0, int value = 0)
{
	kalder_pattern_event c;
	c.note = (uint8_t)note;
	c.velocity = (uint8_t)vel;
	c.module = (uint16_t)(mod ? mod + 1 : 0);
	c.ctl_effect = (uint16_t)(((ctl ? ctl + 1 : 0) << 8) | fx);
	c.value = (uint16_t)value;
	return c;
}

// Modules 1 and 2 are loggers; cells name them by number (C() adds the 1).
const int A = 1;
const int B = 2;

// An engine with the two logger modules and a fixed random seed, so random effects repeat, with
// the globals reset for this test.
struct play_fix
{
	framework_scope fw;
	kalder_engine e;

	explicit play_fix(uint32_t flags = KALDER_ENGINE_FLAG_NO_MIDI)
	{
		kalder_engine_init(flags, 44100, nullptr, nullptr, nullptr, nullptr, &e);
		for (int i = 0; i < 2; i++) tsynth_add_module(-1, logger_handler, "Logger", 0, 0, 0, 0, e.bpm, e.speed, e.net);
		e.rand_seed = 12345;
		g_log.clear();
		g_engine = &e;
		g_base = 0;
	}
	~play_fix()
	{
		kalder_engine_close(&e);
		g_engine = nullptr;
	}

	int pattern(int lines, int tracks, int x, int y = 0)
	{
		int slot = kalder_new_pattern(lines, tracks, x, y, 1, &e);
		// Play states are reserved and the patterns re-sorted after each new pattern, so the
		// render sees it without further calls.
		kalder_reserve_play_states(&e);
		kalder_sort_patterns(&e);
		return slot;
	}
	void set(int slot, int line, int track, const kalder_pattern_event& c)
	{
		// The engine call takes the track before the line.
		kalder_pattern_event* p = kalder_get_pattern_cell(slot, track, line, &e);
		ASSERT_NE(p, nullptr);
		*p = c;
	}
	kalder_pattern_event get(int slot, int line, int track)
	{
		kalder_pattern_event* p = kalder_get_pattern_cell(slot, track, line, &e);
		return p ? *p : kalder_pattern_event {};
	}

	// The user event starts with the cell's bytes, then names the jam track.
	void command(const kalder_pattern_event& c, int track = 0)
	{
		kalder_user_event u;
		memset(&u, 0, sizeof(u));
		memcpy(&u, &c, sizeof(c));
		u.track = (uint8_t)track;
		kalder_send_user_command(&u, &e);
	}
	// Starts playback at `line` as the transport does: the first tick of the next
	// render enters that line on its first frame.
	void start(int line = 0, int loop_slot = -1)
	{
		kalder_sort_patterns(&e);
		kalder_set_position(line, &e);
		// The line is set one before so that the first tick advances into `line`. Note 132 starts
		// playback, and its value loop_slot + 1 names a loop pattern, with 0 for none.
		e.line = line - 1;
		command(C(132, 0, 0, 0, 0, loop_slot + 1));
	}
	void render(int frames)
	{
		// Requests are at most 1000 frames each. g_base moves on after each one, so logged frames
		// count from the start of playback.
		while (frames > 0) {
			int n = frames < 1000 ? frames : 1000;
			kalder_render_req req;
			memset(&req, 0, sizeof(req));
			req.frames = n;
			kalder_render_piece_of_sound(&req, &e);
			g_base += n;
			frames -= n;
		}
	}
	// Plays n more lines: up to the frame before the next line starts (a tick at
	// the very end of a request is processed by that request).
	void lines(int n)
	{
		played += n;
		render((int)(played * kLine - 1 - g_base));
	}
	int64_t played = 0;

	std::vector<std::string> log(int mod = -1, uint32_t only = 0)
	{
		std::vector<std::string> v;
		// mod < 0 keeps every module, and only == 0 keeps every command.
		for (const logged& l : g_log)
			if ((mod < 0 || l.mod == mod) && (!only || l.cmd == only)) v.push_back(describe(l.mod, l.cmd, l.frame, l.ev));
		return v;
	}
	// The notes started, in order.
	std::vector<int> notes()
	{
		std::vector<int> v;
		// Logged notes are one below the cell's note code, so adding 1 gives back the codes the
		// cells used.
		for (const logged& l : g_log)
			if (l.cmd == TSYNTH_CMD_NOTE_ON) v.push_back(l.ev.note + 1);
		return v;
	}
	std::vector<kalder_ui_msg> ui()
	{
		std::vector<kalder_ui_msg> v;
		kalder_ui_msg m;
		while (kalder_get_ui_msg(&m, &e)) v.push_back(m);
		return v;
	}
};

// One line of cells on tracks 0.. of a pattern.
using cells = std::vector<kalder_pattern_event>;

struct effect_case
{
	const char* name;
	std::vector<cells> lines;   // from line 0
	std::vector<std::string> expected;
	std::function<void(play_fix&)> setup = nullptr;
	std::function<void(play_fix&)> check = nullptr;
	// The number of lines played before the log is compared.
	int play_lines = 2;
};

void run_case(const effect_case& c)
{
	SCOPED_TRACE(c.name);
	play_fix f;
	size_t tracks = 1;
	for (const cells& l : c.lines) tracks = l.size() > tracks ? l.size() : tracks;
	// A 16-line pattern at x 0, as wide as the widest line of cells.
	int slot = f.pattern(16, (int)tracks, 0);
	for (size_t l = 0; l < c.lines.size(); l++)
		for (size_t t = 0; t < c.lines[l].size(); t++) f.set(slot, (int)l, (int)t, c.lines[l][t]);
	if (c.setup) c.setup(f);
	f.start();
	f.lines(c.play_lines);
	EXPECT_EQ(f.log(), c.expected);
	if (c.check) c.check(f);
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b)
{
	a.insert(a.end(), b.begin(), b.end());
	return a;
}

}

TEST(PlaybackNotesTest, NoteCodesPitchVelocityAndModules)
{
	// Pitch is (120 - (note - 1)) * 256: note 61 is 60 * 256 = 15360, note 1 is 0x7800 and note
	// 127 is -6 * 256 = -1536. Cell velocity v plays as (v - 1) * 2, so 1 gives 0, 65 gives 128
	// and 129 gives 256, while 0 plays the full 256.
	const int N61 = 15360;   // note 61, untuned
	// Module tuning subtracts relative_note * 256 and finetune, and the project's pitch_offset is
	// added, giving 15360 + 100 - 3072 - 10. Notes with no module, or with a module that does not
	// exist, play nothing.
	const effect_case cases[] = {
		{ "note 61, no velocity", { { C(61, 0, A) } }, { ON(A, 0, 60, 256, N61) } },
		{ "note 1 is the lowest pitch", { { C(1, 0, A) } }, { ON(A, 0, 0, 256, 0x7800) } },
		{ "note 127", { { C(127, 0, A) } }, { ON(A, 0, 126, 256, -1536) } },
		{ "velocity 1 plays 0", { { C(61, 1, A) } }, { ON(A, 0, 60, 0, N61) } },
		{ "velocity 129 plays 256", { { C(61, 129, A) } }, { ON(A, 0, 60, 256, N61) } },
		{ "velocity 65 plays 128", { { C(61, 65, A) } }, { ON(A, 0, 60, 128, N61) } },
		{ "velocity scale halves", { { C(61, 0, A) }, { C(61, 129, A) }, { C(61, 1, A) } },
			{ ON(A, 0, 60, 128, N61), ON(A, FR(1), 60, 128, N61), ON(A, FR(2), 60, 0, N61) },
			[](play_fix& f) { f.e.velocity_scale = 128; }, nullptr, 3 },
		{ "module tuning and the project transpose",
			{ { C(61, 0, B) } }, { ON(B, 0, 60, 256, N61 + 100 - 12 * 256 - 10) },
			[](play_fix& f) {
				f.e.net->mods[B].relative_note = 12;
				f.e.net->mods[B].finetune = 10;
				f.e.pitch_offset = 100;
			} },
		{ "old projects clamp at 0x7800", { { C(1, 0, A) } }, { ON(A, 0, 0, 256, 0x7800) },
			[](play_fix& f) {
				// Version 0x01070000 counts as an old project, so its pitch stays capped at 0x7800
				// even with pitch_offset 1024 added.
				f.e.version = 0x01070000;
				f.e.pitch_offset = 1024;
			} },
		{ "note 133 plays the value", { { C(133, 0, A, 0, 0, 0x1000) } }, { ON(A, 0, 104, 256, 0x1000) } },
		{ "a note without a module is not played", { { C(61) } }, {} },
		{ "a note for a missing module is not played", { { C(61, 0, 7) } }, {} },
		{ "note off", { { C(61, 0, A) }, { C(128, 0, A) } }, { ON(A, 0, 60, 256, N61), OFF(A, FR(1)) } },
		{ "note off goes to the module that plays, with the cell's velocity",
			{ { C(61, 0, A) }, { C(128, 33, B) } }, { ON(A, 0, 60, 256, N61), OFF(A, FR(1), 64) } },
		{ "note off with a velocity on a silent track sets the velocity",
			{ { C(61, 0, A) }, { C(128, 0, A) }, { C(128, 33, A) } },
			{ ON(A, 0, 60, 256, N61), OFF(A, FR(1)), VEL(A, FR(2), 64) }, nullptr, nullptr, 3 },
		{ "a new module ends the old one's note first", { { C(61, 0, A) }, { C(49, 0, B) } },
			{ ON(A, 0, 60, 256, N61), OFF(A, FR(1)), ON(B, FR(1), 48, 256, 72 * 256) } },
		{ "the same module only retriggers", { { C(61, 0, A) }, { C(49, 0, A) } },
			{ ON(A, 0, 60, 256, N61), ON(A, FR(1), 48, 256, 72 * 256) } },
		{ "all notes off reaches every module", { { C(129) } },
			{ CMD(A, TSYNTH_CMD_ALL_NOTES_OFF, 0), CMD(B, TSYNTH_CMD_ALL_NOTES_OFF, 0) } },
		{ "clean one module", { { C(61, 0, A) }, { C(140, 0, B) }, { C(140) } },
			{ ON(A, 0, 60, 256, N61), CMD(B, TSYNTH_CMD_CLEAN, FR(1)), CMD(A, TSYNTH_CMD_CLEAN, FR(2)) }, nullptr,
			nullptr, 3 },
		{ "controller with a module and no note: global", { { C(0, 0, A, 3, 0, 0x1234) } },
			{ CTL(A, TSYNTH_CMD_SET_GLOBAL_CTL, 0, 3, 0x1234) } },
		{ "controller with a note: local, after the note", { { C(61, 0, A, 3, 0, 0x1234) } },
			{ ON(A, 0, 60, 256, N61), CTL(A, TSYNTH_CMD_SET_LOCAL_CTL, 0, 3, 0x1234) } },
		{ "controller without module: the track's module", { { C(61, 0, B) }, { C(0, 0, 0, 5, 0, 7) } },
			{ ON(B, 0, 60, 256, N61), CTL(B, TSYNTH_CMD_SET_LOCAL_CTL, FR(1), 5, 7) } },
		{ "134 lends its bend to the note on its left", { { C(61, 0, A), C(134, 0, 0, 0, 0x05, 0x100) } },
			{ ON(A, 0, 60, 256, N61 - 0x100) } },
		{ "134 controllers act on the track on its left",
			{ { C(61, 0, A), C(134), C(134, 0, 0, 2, 0, 77) } },
			{ ON(A, 0, 60, 256, N61), CTL(A, TSYNTH_CMD_SET_LOCAL_CTL, 0, 2, 77) } },
		{ "134 on track 0 does nothing", { { C(134, 0, A, 2, 0, 77) } }, {} },
	};
	// Each case builds a fresh fixture, so nothing carries over from one case to the next.
	for (const effect_case& c : cases) run_case(c);
}

TEST(PlaybackEffectsTest, EffectsOfTheLineAndTheTicks)
{
	const int N61 = 15360;
	// Builds the strings for one line's six ticks from each tick's frame.
	auto ticks = [](int line, std::function<std::string(int)> f) {
		std::vector<std::string> v;
		for (int k = 0; k < 6; k++) v.push_back(f(FR(line, k)));
		return v;
	};
	std::vector<std::string> slide_up = { ON(A, 0, 60, 256, N61) };
	// Value 0x100 slides by 1024 on every tick, tick 0 included, lowering the pitch number each
	// time.
	for (int k = 0; k < 6; k++) slide_up.push_back(PITCH(A, FR(0, k), 256, N61 - 1024 * (k + 1)));
	std::vector<std::string> slide_down = { ON(A, 0, 1, 256, 0x7700) };
	// Note 2 is 119 * 256 = 0x7700. Value 0x40 raises the pitch number by 256 per tick, going past
	// 0x7800 in new projects.
	for (int k = 0; k < 6; k++) slide_down.push_back(PITCH(A, FR(0, k), 256, 0x7700 + 256 * (k + 1)));
	std::vector<std::string> arp = { ON(A, 0, 60, 256, N61) };
	// The 0x0407 arpeggio cycles through 0, 4 and 7 semitones (256 each) on ticks where k % 3 is
	// 0, 1 and 2.
	for (int k = 0; k < 6; k++) arp.push_back(PITCH(A, FR(0, k), 256, N61 - (k % 3 == 1 ? 4 * 256 : k % 3 == 2 ? 7 * 256 : 0)));
	arp.push_back(PITCH(A, FR(1), 256, N61));   // the plain pitch once the arpeggio ends
	std::vector<std::string> vibrato = { ON(A, 0, 60, 256, N61) };
	for (int k = 0; k < 6; k++) {
		// Rate 16 advances the phase by 16 * 4096 / 6 = 10922 per tick. The table index is phase /
		// 256 (42 at tick 1), bit 8 of it picks the half-sine's sign, and depth 64 scales by 64 /
		// 64.
		int q = k * (16 * 4096 / 6) / 256;
		int s = half_sine_table[q & 255] * ((q & 256) ? -1 : 1);
		vibrato.push_back(PITCH(A, FR(0, k), 256, N61 + 64 * s / 64));
	}
	std::vector<std::string> vel_slide = { ON(A, 0, 60, 128, N61) };
	// Velocity 65 plays 128, and 0x10 lowers it by 16 on every tick, tick 0 included.
	for (int k = 0; k < 6; k++) vel_slide.push_back(VEL(A, FR(0, k), 128 - 16 * (k + 1)));

	const effect_case cases[] = {
		{ "0x01 slide up", { { C(61, 0, A, 0, 0x01, 0x100) } }, slide_up },
		{ "0x02 slide down stops at 0x7800 in old projects", { { C(2, 0, A, 0, 0x02, 0x40) } },
			{ ON(A, 0, 1, 256, 0x7700), PITCH(A, 0, 256, 0x7800) },
			[](play_fix& f) { f.e.version = 0x01070000; } },
		{ "0x02 slide down goes on past it in new projects", { { C(2, 0, A, 0, 0x02, 0x40) } }, slide_down },
		{ "0x03 slide to a note without starting it", { { C(61, 0, A) }, { C(73, 0, A, 0, 0x03, 0x40) } },
			concat({ ON(A, 0, 60, 256, N61) },
				ticks(1, [&](int fr) { return PITCH(A, fr, 256, N61 - 256 * ((fr - FR(1)) / kTick + 1)); })) },
		{ "0x03 slide ends on the target", { { C(61, 0, A) }, { C(62, 0, A, 0, 0x03, 0x40) } },
			{ ON(A, 0, 60, 256, N61), PITCH(A, FR(1), 256, N61 - 256) } },
		{ "0x04 vibrato rate 16 depth 64", { { C(61, 0, A, 0, 0x04, 0x1040) } }, vibrato },
		{ "0x05 bend up on the note", { { C(61, 0, A, 0, 0x05, 0x100) } }, { ON(A, 0, 60, 256, N61 - 0x100) } },
		{ "0x06 bend down of a sounding note", { { C(61, 0, A) }, { C(0, 0, 0, 0, 0x06, 0x200) } },
			{ ON(A, 0, 60, 256, N61), PITCH(A, FR(1), 256, N61 + 0x200) } },
		{ "0x07 relative sample offset", { { C(61, 0, A, 0, 0x07, 0x4000) } },
			{ ON(A, 0, 60, 256, N61), CMD(A, TSYNTH_CMD_SAMPLE_OFFSET_REL, 0, 0x4000) } },
		{ "0x09 sample offset in 256ths", { { C(61, 0, A, 0, 0x09, 0x12) } },
			{ ON(A, 0, 60, 256, N61), CMD(A, TSYNTH_CMD_SAMPLE_OFFSET, 0, 0x1200) } },
		{ "0x08 arpeggio 0x0407", { { C(61, 0, A, 0, 0x08, 0x0407) } }, arp },
		{ "0x0A velocity slide down", { { C(61, 65, A, 0, 0x0A, 0x0010) } }, vel_slide },
		{ "0x0A velocity slide stops at 256", { { C(61, 129, A, 0, 0x0A, 0x1000) } }, { ON(A, 0, 60, 256, N61) } },
		{ "0x11 fine slide up once", { { C(61, 0, A, 0, 0x11, 0x10) } },
			{ ON(A, 0, 60, 256, N61), PITCH(A, 0, 256, N61 - 64) } },
		{ "0x12 fine slide down with the last speed", { { C(61, 0, A, 0, 0x11, 0x10) }, { C(0, 0, 0, 0, 0x12, 0) } },
			{ ON(A, 0, 60, 256, N61), PITCH(A, 0, 256, N61 - 64), PITCH(A, FR(1), 256, N61) } },
		{ "0x13 and 0x14 mute, solo, bypass", { { C(0, 0, A, 0, 0x13, 0x0111) }, { C(0, 0, A, 0, 0x14, 0x0010) } },
			{ CMD(A, TSYNTH_CMD_SET_FLAGS, 0, 7), CMD(A, TSYNTH_CMD_CLEAR_FLAGS, FR(1), 2) } },
		{ "0x15 tuning, and 0 in a half keeps it", { { C(0, 0, A, 0, 0x15, 0x8D82) }, { C(0, 0, A, 0, 0x15, 0x0082) } },
			{ CMD(A, TSYNTH_CMD_SET_TUNE, 0, 4, 13), CMD(A, TSYNTH_CMD_SET_TUNE, FR(1), 4, -512) } },
		{ "0x19 repeats every 2 ticks", { { C(61, 0, A, 0, 0x19, 2) } },
			{ ON(A, 0, 60, 256, N61), ON(A, FR(0, 2), 60, 256, N61), ON(A, FR(0, 4), 60, 256, N61) } },
		{ "0x1A fine velocity", { { C(61, 65, A, 0, 0x1A, 0x2010) } },
			{ ON(A, 0, 60, 128, N61), VEL(A, 0, 144) } },
		{ "0x1C cut by note off after 3 ticks", { { C(61, 0, A, 0, 0x1C, 3) } },
			{ ON(A, 0, 60, 256, N61), OFF(A, FR(0, 3)) } },
		{ "0x1C 0x1000 cuts by velocity", { { C(61, 0, A, 0, 0x1C, 0x1003) } },
			{ ON(A, 0, 60, 256, N61), VEL(A, FR(0, 3), 0) } },
		{ "0x1D delays note and controller by 3 ticks", { { C(61, 0, A, 2, 0x1D, 3) } },
			{ ON(A, FR(0, 3), 60, 256, N61), CTL(A, TSYNTH_CMD_SET_LOCAL_CTL, FR(0, 3), 2, 3) } },
		{ "0x50 delays half a line", { { C(61, 0, A, 0, 0x50) } }, { ON(A, FR(0, 3), 60, 256, N61) } },
		{ "0x45 is less than a tick: tick 0", { { C(61, 0, A, 0, 0x45) } }, { ON(A, 0, 60, 256, N61) } },
		{ "a delayed note off still ends the note", { { C(61, 0, A) }, { C(128, 0, 0, 0, 0x50) } },
			{ ON(A, 0, 60, 256, N61), OFF(A, FR(1, 3)) } },
		{ "0x20 always and never", { { C(61, 0, A, 0, 0x20, 0x8000) }, { C(61, 0, A, 0, 0x20, 0) } },
			{ ON(A, 0, 60, 256, N61) } },
		{ "0x22 scales the controller by chance", { { C(0, 0, A, 1, 0x22, 0) } },
			{ CTL(A, TSYNTH_CMD_SET_GLOBAL_CTL, 0, 1, 0) } },
		{ "0x23 equal bounds give that value", { { C(0, 0, A, 1, 0x23, 0xFFFF) } },
			{ CTL(A, TSYNTH_CMD_SET_GLOBAL_CTL, 0, 1, 32768) } },
		{ "0x30 stops the song", { { C(61, 0, A) }, { C(0, 0, 0, 0, 0x30) }, { C(61, 0, A) } },
			{ ON(A, 0, 60, 256, N61), OFF(A, FR(1)) }, nullptr,
			[](play_fix& f) { EXPECT_EQ(f.e.playing, 0); }, 3 },
		{ "0x33 hands the frame of the request to the host", { {}, { C(0, 0, 0, 0, 0x33) } }, {}, nullptr,
			[](play_fix& f) { EXPECT_EQ(f.e.sync_offset, FR(1) % 1000); } },
		{ "0x35 MIDI slot", { { C(0, 0, A, 0, 0x35, 0x0205) } }, { CMD(A, TSYNTH_CMD_SET_SLOT, 0, 2, 5) } },
		{ "0x0F speed 3 shortens the line", { { C(0, 0, 0, 0, 0x0F, 3) }, { C(61, 0, A) } },
			{ ON(A, 3 * kTick, 60, 256, N61) }, nullptr,
			[](play_fix& f) {
				EXPECT_EQ(f.e.speed, 3);
				EXPECT_EQ(f.e.tempo_counter, 1u);
			} },
		{ "0x0F grids", { { C(0, 0, 0, 0, 0x0F, 0xF003), C(0, 0, 0, 0, 0x0F, 0xF101) } }, {}, nullptr,
			[](play_fix& f) {
				// The grids come from one line: the track 0 cell with 0xF003 and the track 1 cell
				// with 0xF101.
				EXPECT_EQ(f.e.tgrid, 3);
				EXPECT_EQ(f.e.tgrid2, 2);
				EXPECT_EQ(f.e.tgrid_counter, 2u);
				EXPECT_EQ(f.e.tempo_counter, 2u);
			},
			1 },
		{ "0x1F tempo at most 16000", { { C(0, 0, 0, 0, 0x1F, 20000) } }, {}, nullptr,
			[](play_fix& f) { EXPECT_EQ(f.e.bpm, 16000); }, 1 },
		{ "0x0F 0 is speed 1, 0x20 is a tempo", { { C(0, 0, 0, 0, 0x0F, 0), C(0, 0, 0, 0, 0x0F, 0x20) } }, {},
			nullptr,
			[](play_fix& f) {
				// Speed 0 is raised to 1, and 0x20 (32) is read as a tempo rather than a speed.
				EXPECT_EQ(f.e.speed, 1);
				EXPECT_EQ(f.e.bpm, 32);
			},
			1 },
		{ "0x34 options", { { C(0, 0, 0, 0, 0x34, 0x0701) } }, {}, nullptr,
			[](play_fix& f) {
				// Value 0x0701 leaves tick-0 slides on and sets the other two options.
				EXPECT_FALSE(f.e.flags & KALDER_ENGINE_FLAG_NO_TICK0_SLIDES);
				EXPECT_TRUE(f.e.flags & KALDER_ENGINE_FLAG_NO_TICK0_VEL_SLIDES);
				EXPECT_TRUE(f.e.flags & KALDER_ENGINE_FLAG_STRICT_LIVE_ROUND_ROBIN);
			} },
		{ "no slide on tick 0 with the option", { { C(61, 0, A, 0, 0x01, 0x100) } },
			concat({ ON(A, 0, 60, 256, N61) },
				{ PITCH(A, FR(0, 1), 256, N61 - 1024), PITCH(A, FR(0, 2), 256, N61 - 2048),
					PITCH(A, FR(0, 3), 256, N61 - 3072), PITCH(A, FR(0, 4), 256, N61 - 4096),
					PITCH(A, FR(0, 5), 256, N61 - 5120) }),
			[](play_fix& f) { f.e.flags |= KALDER_ENGINE_FLAG_NO_TICK0_SLIDES; } },
	};
	for (const effect_case& c : cases) run_case(c);
}

TEST(PlaybackEffectsTest, SlideToA133NoteTakesOneLineInNewProjects)
{
	// Pitch notes glide over `speed` ticks (6 in projects before 1.9.6).
	for (uint32_t version : { 0x02010002u, 0x01090000u }) {
		play_fix f;
		f.e.version = version;
		int s = f.pattern(4, 1, 0);
		f.set(s, 0, 0, C(133, 0, A, 0, 0, 0x3000));
		f.set(s, 1, 0, C(133, 0, A, 0, 0x03, 0x3600));
		f.e.speed = 3;
		f.start();
		f.render(3 * kTick * 2);
		std::vector<std::string> pitches = f.log(A, TSYNTH_CMD_SET_PITCH);
		ASSERT_EQ(pitches.size(), 3u) << version;
		// With the newer version value, the 0x600 gap between 0x3000 and 0x3600 is covered in 3
		// ticks of 0x200 each. With the older one it takes 6 ticks of 0x100 each.
		int step = version >= 0x01090600 ? 0x600 / 3 : 0x600 / 6;
		EXPECT_EQ(pitches[0], PITCH(A, 3 * kTick, 256, 0x3000 + step)) << version;
	}
}

TEST(PlaybackEffectsTest, RandomEffectsFollowTheSeed)
{
	auto play = [](uint32_t seed) {
		play_fix f;
		int s = f.pattern(32, 2, 0);
		for (int l = 0; l < 32; l++) {
			f.set(s, l, 0, C(61, 0, A, 0, 0x21, 0x4000));
			// Every line has a 0x21 note on track 0 and a 0x23 controller of B on track 1, both
			// driven by the engine's random seed.
			f.set(s, l, 1, C(0, 0, B, 2, 0x23, 0x10F0));
		}
		f.e.rand_seed = seed;
		f.start();
		f.lines(32);
		return f.log();
	};
	std::vector<std::string> a = play(7), b = play(7), c = play(8);
	// The same seed repeats the whole log, and another seed changes it.
	EXPECT_EQ(a, b);
	EXPECT_NE(a, c);
	// About half of the notes play.
	size_t on = 0;
	for (const std::string& s : a) on += s.find(" on ") != std::string::npos;
	// Of the 32 lines, between 7 and 25 notes must play.
	EXPECT_GT(on, 6u);
	EXPECT_LT(on, 26u);
}

TEST(PlaybackEffectsTest, RandomRangeUsesADirectControllersLimits)
{
	play_fix f;
	// The array is static so the pointers handed to the network stay valid while the engine runs.
	static int32_t values[2] = { 0, 0 };
	// A first controller is registered so that Level gets number 1, which the cells address as ctl
	// 1 through C().
	tsynth_register_ctl(A, "Other", "", 0, 100, 0, TSYNTH_CTL_SCALED, &values[0], -1, 0, f.e.net);
	int ctl = tsynth_register_ctl(A, "Level", "", 10, 20, 15, TSYNTH_CTL_DIRECT, &values[1], -1, 0, f.e.net);
	ASSERT_EQ(ctl, 1);
	int s = f.pattern(64, 1, 0);
	// Each of the 64 lines applies 0x23 with value 0x00FF to controller 1.
	for (int l = 0; l < 64; l++) f.set(s, l, 0, C(0, 0, A, 1, 0x23, 0x00FF));
	f.start();
	f.lines(64);
	std::vector<std::string> log = f.log();
	ASSERT_EQ(log.size(), 64u);
	bool low = false, high = false;
	for (const logged& l : g_log) {
		EXPECT_GE(l.ev.ctl_val, 10);
		EXPECT_LE(l.ev.ctl_val, 20);
		low |= l.ev.ctl_val == 10;
		high |= l.ev.ctl_val == 20;
	}
	// Values must stay within the direct controller's limits of 10..20 and reach both ends over
	// the 64 draws.
	EXPECT_TRUE(low && high);
}

TEST(PlaybackEffectsTest, NotesTakenFromOtherCells)
{
	// With a cell note, 0x26 shifts the source by the cell's distance from 61: source 49 under
	// cell 63 plays 49 + 2 = 51, which is logged as 50.
	const int N61 = 15360;
	// Line 0: a source note on track 1; 0x26 takes the note of track n, 0x24 of line n.
	const struct
	{
		const char* name;
		kalder_pattern_event cell;
		std::vector<std::string> expected;
	} cases[] = {
		{ "0x26 track 1's note", C(0, 0, A, 0, 0x26, 1), { ON(A, 0, 48, 256, 72 * 256) } },
		{ "0x26 transposed by the cell's own note", C(63, 0, A, 0, 0x26, 1), { ON(A, 0, 50, 256, 70 * 256) } },
		{ "0x24 line 2 of this track", C(0, 0, A, 0, 0x24, 2), { ON(A, 0, 60, 256, N61) } },
		{ "0x28 line 3 of track 0: a 133 value", C(0, 0, A, 0, 0x28, 3), { ON(A, 0, 104, 256, 0x1000) } },
		{ "0x28 module of the source cell", C(0, 0, 0, 0, 0x28, 2), { ON(B, 0, 60, 256, N61) } },
		{ "0x26 an empty source drops the note", C(61, 0, A, 0, 0x26, 2), {} },
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		play_fix f;
		int s = f.pattern(8, 3, 0);
		f.set(s, 0, 0, c.cell);
		f.set(s, 0, 1, C(49));       // no module: never plays by itself
		f.set(s, 2, 0, C(61, 0, B));   // source lines are only read
		f.set(s, 3, 0, C(133, 0, 0, 0, 0, 0x1000));
		f.start();
		f.render(kLine / 2);
		EXPECT_EQ(f.log(), c.expected);
	}
}

TEST(PlaybackEffectsTest, CellWritingEffects)
{
	{
		SCOPED_TRACE("0x38 clears a later track of the same line before it plays");
		play_fix f;
		int s = f.pattern(4, 2, 0);
		// 0x38 with 0x01FF clears track 1 of this line before track 1 is played, and counts one
		// change.
		f.set(s, 0, 0, C(0, 0, 0, 0, 0x38, 0x01FF));
		f.set(s, 0, 1, C(61, 0, A));
		uint32_t changes = f.e.change_counter;
		f.start();
		f.render(100);
		EXPECT_TRUE(f.log().empty());
		EXPECT_EQ(f.get(s, 0, 1).note, 0);
		EXPECT_EQ(f.e.change_counter, changes + 1);
	}
	{
		SCOPED_TRACE("0x39 rotates a track, 0x3A aligns it to a period");
		play_fix f;
		int s = f.pattern(8, 3, 0);
		f.set(s, 0, 0, C(0, 0, 0, 0, 0x39, 0x0101));
		f.set(s, 0, 2, C(0, 0, 0, 0, 0x3A, 0x0203));
		for (int l = 0; l < 8; l++) {
			f.set(s, l, 1, C(l + 1));
			f.set(s, l, 2, l == 0 ? f.get(s, 0, 2) : C(l + 1));
		}
		f.start();
		f.render(100);
		// Track 1 rotated down by one line.
		std::vector<int> t1, t2;
		for (int l = 0; l < 8; l++) t1.push_back(f.get(s, l, 1).note);
		EXPECT_EQ(t1, (std::vector<int> { 8, 1, 2, 3, 4, 5, 6, 7 }));
		// 8 lines modulo 3 leaves 2: track 2 rotates by 1 taking its wrapped cell from line 2.
		for (int l = 0; l < 8; l++) t2.push_back(f.get(s, l, 2).note);
		EXPECT_EQ(t2, (std::vector<int> { 3, 0, 2, 3, 4, 5, 6, 7 }));
	}
	{
		SCOPED_TRACE("0x3B and 0x3C copy a track to and from a named pattern");
		play_fix f;
		int s = f.pattern(4, 2, 0);
		int other = f.pattern(2, 2, 100);
		// The target is named "1F", matching the low byte 0x1F of both copy cells' values.
		kalder_set_pattern_name(other, "1F", &f.e);
		f.set(s, 0, 0, C(0, 0, 0, 0, 0x3B, 0x011F));
		f.set(s, 0, 1, C(5));
		f.set(s, 1, 1, C(6));
		f.set(other, 0, 0, C(9));
		f.set(other, 1, 0, C(10));
		f.set(s, 1, 0, C(0, 0, 0, 0, 0x3C, 0x001F));
		f.start();
		f.render(kLine + 10);
		EXPECT_EQ(f.get(other, 0, 1).note, 5);
		EXPECT_EQ(f.get(other, 1, 1).note, 6);
		EXPECT_EQ(f.get(s, 0, 0).note, 9);
		EXPECT_EQ(f.get(s, 1, 0).note, 10);
		EXPECT_EQ(f.get(s, 2, 0).note, 0);   // only the shorter pattern's lines
	}
	{
		SCOPED_TRACE("0x3D writes a value of the range on track 0 into this line");
		play_fix f;
		int s = f.pattern(8, 2, 0);
		f.set(s, 3, 0, C(0, 0, 0, 0, 0, 40));   // A
		f.set(s, 4, 0, C(0, 0, 0, 0, 0, 40));   // B
		f.set(s, 5, 0, C(0, 0, 0, 0, 0, 0));    // K: the note
		f.set(s, 0, 0, C(0, 0, 0, 0, 0x3D, 0x0301));
		f.set(s, 0, 1, C(0, 0, A));
		f.start();
		f.render(100);
		EXPECT_EQ(f.get(s, 0, 1).note, 40);
		EXPECT_EQ(f.log(), (std::vector<std::string> { ON(A, 0, 39, 256, (121 - 40) * 256) }));
	}
	{
		SCOPED_TRACE("jam cells never write patterns");
		play_fix f;
		int s = f.pattern(4, 2, 0);
		f.set(s, 0, 1, C(61));
		// A jam command runs through the jam tracks and leaves the pattern cells unchanged.
		f.command(C(0, 0, 0, 0, 0x38, 0x01FF));
		f.render(100);
		EXPECT_EQ(f.get(s, 0, 1).note, 61);
	}
}

TEST(PlaybackSongTest, NoteIdsFrameOffsetsAndTempo)
{
	// 48000 Hz at 120 BPM: 1000 frames per tick; speed 4: 4000 per line.
	framework_scope fw;
	kalder_engine e;
	kalder_engine_init(KALDER_ENGINE_FLAG_NO_MIDI, 48000, nullptr, nullptr, nullptr, nullptr, &e);
	int mod = tsynth_add_module(-1, logger_handler, "Logger", 0, 0, 0, 0, e.bpm, e.speed, e.net);
	e.bpm = 120;
	e.speed = 4;
	g_log.clear();
	g_engine = &e;
	g_base = 0;
	// Two overlapping patterns play through play states 0 and 1.
	int p0 = kalder_new_pattern(4, 2, 0, 0, 1, &e);
	int p1 = kalder_new_pattern(4, 2, 2, 32, 1, &e);
	// Cells by (slot, track, line).
	*kalder_get_pattern_cell(p0, 0, 1, &e) = C(61, 0, mod);
	*kalder_get_pattern_cell(p0, 1, 1, &e) = C(62, 0, mod);
	*kalder_get_pattern_cell(p1, 1, 1, &e) = C(63, 0, mod);
	kalder_reserve_play_states(&e);
	kalder_sort_patterns(&e);
	kalder_set_position(0, &e);
	e.line = -1;
	kalder_user_event u;
	memset(&u, 0, sizeof(u));
	u.note = 132;
	kalder_send_user_command(&u, &e);
	// 20 requests of 1000 frames make 5 lines at 4000 frames per line.
	for (int i = 0; i < 20; i++) {
		kalder_render_req req;
		memset(&req, 0, sizeof(req));
		req.frames = 1000;
		kalder_render_piece_of_sound(&req, &e);
		g_base += 1000;
	}
	std::vector<std::pair<int64_t, int32_t>> ons;
	for (const logged& l : g_log)
		if (l.cmd == TSYNTH_CMD_NOTE_ON) ons.push_back({ l.frame, l.id });
	// p1 starts at line 2; its line 1 is song line 3. Song end at line 6 (restart at 0).
	std::vector<std::pair<int64_t, int32_t>> want = { { 4000, 0 }, { 4000, 1 }, { 12000, 65536 + 1 } };
	// A note id is the play track times 65536 plus the track, so p1's track 1 gives 65537.
	EXPECT_EQ(ons, want);
	EXPECT_EQ(e.pats_info[p1].play_track, 1);
	kalder_engine_close(&e);
	g_engine = nullptr;
}

TEST(PlaybackSongTest, LoopJumpsAndSongEnd)
{
	{
		SCOPED_TRACE("a pattern loop at x 16 with 32 lines wraps from 47 to 16 and ends its notes");
		play_fix f;
		int a = f.pattern(16, 1, 0);
		int b = f.pattern(32, 1, 16);
		for (int l = 0; l < 32; l++) f.set(b, l, 0, C(l + 1, 0, A));
		f.set(a, 0, 0, C(100, 0, A));
		f.start(16, b);
		// 34 lines: all 32 loop lines, then the loop's first two again.
		f.lines(34);
		std::vector<int> want;
		for (int l = 0; l < 32; l++) want.push_back(l + 1);
		want.push_back(1);
		want.push_back(2);
		EXPECT_EQ(f.notes(), want);
		EXPECT_EQ(f.e.loop_pat, b);
		// At the wrap the sounding note ends before the loop's first line plays.
		std::vector<std::string> at_wrap;
		for (const logged& l : g_log)
			if (l.frame == FR(32)) at_wrap.push_back(describe(l.mod, l.cmd, l.frame, l.ev));
		EXPECT_EQ(at_wrap, (std::vector<std::string> { OFF(A, FR(32)), ON(A, FR(32), 0, 256, 0x7800) }));
	}
	{
		SCOPED_TRACE("leaving the loop lets the song go on");
		play_fix f;
		int a = f.pattern(4, 1, 0);
		int b = f.pattern(4, 1, 4);
		for (int l = 0; l < 4; l++) f.set(a, l, 0, C(10 + l, 0, A));
		for (int l = 0; l < 4; l++) f.set(b, l, 0, C(20 + l, 0, A));
		f.start(0, a);
		// Six lines play the loop a as 10..13, then 10 and 11. 135 then leaves the loop, so after
		// 12 and 13 the song goes on into b.
		f.lines(6);
		f.command(C(135));
		f.lines(4);
		EXPECT_EQ(f.notes(), (std::vector<int> { 10, 11, 12, 13, 10, 11, 12, 13, 20, 21 }));
		auto m = f.ui();
		ASSERT_FALSE(m.empty());
		EXPECT_EQ(m.back().notice.code, KALDER_NOTICE_LOOP_LEFT);
	}
	{
		SCOPED_TRACE("0x31 jumps at the next line; 0x32 mode 3 counts from the next line");
		play_fix f;
		int s = f.pattern(16, 2, 0);
		for (int l = 0; l < 16; l++) f.set(s, l, 0, C(l + 1, 0, A));
		f.set(s, 2, 1, C(0, 0, 0, 0, 0x31, 10));
		f.set(s, 11, 0, C(12, 0, A, 0, 0x32, 3));
		f.set(s, 11, 1, C(0, 0, 0, 0, 0x31, 2));
		f.start();
		f.lines(6);
		EXPECT_EQ(f.notes(), (std::vector<int> { 1, 2, 3, 11, 12, 15 }));
	}
	{
		SCOPED_TRACE("restart_pos 8 after line 63");
		play_fix f;
		int s = f.pattern(64, 1, 0);
		for (int l = 0; l < 64; l++) f.set(s, l, 0, C(l + 1, 0, A));
		f.e.restart_pos = 8;
		f.start(62);
		f.lines(4);
		EXPECT_EQ(f.notes(), (std::vector<int> { 63, 64, 9, 10 }));
		EXPECT_EQ(f.e.playing, 1);
	}
	{
		SCOPED_TRACE("stop_at_end stops after line 63 and tells the modules");
		play_fix f;
		// Only module B asks for the stop notice, so only B gets TSYNTH_CMD_STOP, at the song end
		// two lines in.
		f.e.net->mods[B].flags |= TSYNTH_FLAG_STOP_NOTICE;
		int s = f.pattern(64, 1, 0);
		for (int l = 0; l < 64; l++) f.set(s, l, 0, C(l + 1, 0, A));
		f.e.stop_at_end = 1;
		f.start(62);
		f.lines(4);
		EXPECT_EQ(f.notes(), (std::vector<int> { 63, 64 }));
		EXPECT_EQ(f.e.playing, 0);
		EXPECT_EQ(f.log(B), (std::vector<std::string> { CMD(B, TSYNTH_CMD_STOP, FR(2)) }));
		EXPECT_EQ(f.log(A, TSYNTH_CMD_NOTE_OFF), (std::vector<std::string> { OFF(A, FR(2)) }));
		auto m = f.ui();
		ASSERT_EQ(m.size(), 2u);
		EXPECT_EQ(m[0].notice.code, KALDER_NOTICE_PLAY);
		EXPECT_EQ(m[1].kind, KALDER_UI_MSG_NOTICE);
		EXPECT_EQ(m[1].notice.code, KALDER_NOTICE_STOP);
	}
	{
		SCOPED_TRACE("while recording the song plays past its end");
		play_fix f(KALDER_ENGINE_FLAG_NO_MIDI);
		int s = f.pattern(4, 1, 0);
		f.set(s, 0, 0, C(1, 0, A));
		f.e.recording = 1;
		f.start();
		f.lines(6);
		f.e.recording = 0;
		EXPECT_EQ(f.e.line, 5);
		EXPECT_EQ(f.notes(), (std::vector<int> { 1 }));
	}
	{
		SCOPED_TRACE("set position while playing stops there; play goes on from it");
		play_fix f;
		int s = f.pattern(16, 1, 0);
		for (int l = 0; l < 16; l++) f.set(s, l, 0, C(l + 1, 0, A));
		f.start();
		f.lines(2);
		f.command(C(136, 0, 0, 0, 0, 8));
		f.render(kLine);
		EXPECT_EQ(f.e.playing, 0);
		EXPECT_EQ(f.e.line, 7);
		EXPECT_EQ(f.log(A, TSYNTH_CMD_NOTE_OFF).size(), 1u);
		f.command(C(132));
		f.render(kLine / 2);
		EXPECT_EQ(f.notes(), (std::vector<int> { 1, 2, 9 }));
		// 131 stops playback, and no more notes play.
		f.command(C(131));
		f.render(kLine);
		EXPECT_EQ(f.e.playing, 0);
		EXPECT_EQ(f.notes(), (std::vector<int> { 1, 2, 9 }));
	}
	{
		SCOPED_TRACE("jump command while playing");
		play_fix f;
		int s = f.pattern(16, 1, 0);
		for (int l = 0; l < 16; l++) f.set(s, l, 0, C(l + 1, 0, A));
		f.start();
		f.lines(2);
		f.command(C(137, 0, 0, 0, 0, 8));
		f.render(kLine + kLine / 2);   // the jump starts line 8 one frame early
		EXPECT_EQ(f.notes(), (std::vector<int> { 1, 2, 9, 10 }));
	}
}

TEST(PlaybackSongTest, MetronomeMarksBeatsAndBars)
{
	const struct
	{
		int line;
		int click;   // -1 none, 0 beat, 1 bar
	} cases[] = { { 0, 1 }, { 4, 0 }, { 5, -1 }, { 16, 1 }, { -3, -1 } };
	for (const auto& c : cases) {
		play_fix f;
		f.pattern(64, 1, 0);
		f.e.recording = 1;
		f.e.metronome = 256;
		kalder_sort_patterns(&f.e);
		// The line is set one before and the tick to the last of the line, so this tick enters
		// c.line.
		f.e.line = c.line - 1;
		f.e.playing = 1;
		f.e.tick = f.e.speed - 1;
		kalder_tick_info info = { -1, 0, 0 };
		kalder_process_tick(17, &info, &f.e);
		EXPECT_EQ(f.e.line, c.line);
		EXPECT_EQ(info.click_offset, c.click < 0 ? -1 : 17) << c.line;
		if (c.click >= 0) {
			EXPECT_EQ(info.click_bar, c.click) << c.line;
		}
		f.e.recording = 0;
	}
}

TEST(PlaybackSongTest, MuteSoloAndSupertracks)
{
	{
		SCOPED_TRACE("a muted pattern ends its notes at the next line and plays no more");
		play_fix f;
		int s = f.pattern(8, 1, 0);
		for (int l = 0; l < 8; l++) f.set(s, l, 0, C(l + 1, 0, A));
		f.start();
		f.lines(2);
		kalder_set_pattern_flags(s, 0, KALDER_PATTERN_INFO_FLAG_MUTE, 1, &f.e);
		f.lines(2);
		EXPECT_EQ(f.notes(), (std::vector<int> { 1, 2 }));
		EXPECT_EQ(f.log(A, TSYNTH_CMD_NOTE_OFF), (std::vector<std::string> { OFF(A, FR(2)) }));
	}
	{
		SCOPED_TRACE("solo silences the other patterns");
		play_fix f;
		int s0 = f.pattern(4, 1, 0);
		int s1 = f.pattern(4, 1, 0, 32);
		f.set(s0, 0, 0, C(1, 0, A));
		f.set(s1, 0, 0, C(2, 0, B));
		// Solo on s1 only takes effect after update_solo_flag recomputes the engine's solo state.
		kalder_set_pattern_flags(s1, 0, KALDER_PATTERN_INFO_FLAG_SOLO, 1, &f.e);
		kalder_update_solo_flag(&f.e);
		f.start();
		f.lines(1);
		EXPECT_EQ(f.notes(), (std::vector<int> { 2 }));
	}
	{
		SCOPED_TRACE("a muted supertrack plays nothing and its notes end every line");
		play_fix f(KALDER_ENGINE_FLAG_NO_MIDI | KALDER_ENGINE_FLAG_SUPERTRACKS);
		int s0 = f.pattern(4, 1, 0, 0);
		int s1 = f.pattern(4, 1, 0, 32);
		for (int l = 0; l < 4; l++) {
			f.set(s0, l, 0, C(1 + l, 0, A));
			f.set(s1, l, 0, C(10 + l, 0, B));
		}
		f.start();
		f.lines(1);
		f.e.supertrack_mute[0] = 2;   // supertrack 1: the pattern at y 32
		f.lines(2);
		EXPECT_EQ(f.notes(), (std::vector<int> { 1, 10, 2, 3 }));
		EXPECT_EQ(f.log(B, TSYNTH_CMD_NOTE_OFF), (std::vector<std::string> { OFF(B, FR(1)) }));
	}
}

TEST(PlaybackLiveTest, LiveNotesSpreadOverJamTracks)
{
	play_fix f;
	// Each live event is followed by a 10-frame render so the engine processes it.
	auto live = [&](int note, bool on, uint32_t flags = 0, int velocity = 128) {
		kalder_live_event ev;
		memset(&ev, 0, sizeof(ev));
		ev.note = note;
		ev.velocity = (uint8_t)velocity;
		ev.module = A;
		ev.flags = (on ? KALDER_LIVE_FLAG_ON : 0) | flags;
		kalder_send_live_event(&ev, &f.e);
		f.render(10);
	};
	auto ids = [&]() {
		std::vector<std::string> v;
		for (const logged& l : g_log) {
			char b[64];
			// Jam ids are 0xFFFF0000 plus the jam track, so the printed t is the track.
			snprintf(b, sizeof(b), "%s t%d n%d", l.cmd == TSYNTH_CMD_NOTE_ON ? "on" : l.cmd == TSYNTH_CMD_NOTE_OFF ? "off" : "?",
				l.id - (int32_t)0xFFFF0000, l.ev.note);
			v.push_back(b);
		}
		g_log.clear();
		return v;
	};
	// A chord takes neighbouring tracks; a note off starts the next chord at track 0.
	live(60, true);
	live(64, true);
	EXPECT_EQ(ids(), (std::vector<std::string> { "on t0 n60", "on t1 n64" }));
	// A note off is logged with note 0.
	live(60, false);
	live(67, true);
	EXPECT_EQ(ids(), (std::vector<std::string> { "off t0 n0", "on t0 n67" }));
	// The same key again turns its first note off and takes another track.
	live(67, true);
	EXPECT_EQ(ids(), (std::vector<std::string> { "off t0 n0", "on t2 n67" }));
	// Unless it asks not to retrigger.
	live(67, true, KALDER_LIVE_FLAG_NO_RETRIGGER);
	EXPECT_TRUE(ids().empty());
	EXPECT_EQ(f.e.jam_tracks, 3);

	// Echo: track in bits 16..20, bit 15 when nothing sounded before.
	std::vector<kalder_ui_msg> m = f.ui();
	ASSERT_EQ(m.size(), 6u);
	EXPECT_EQ(m[0].kind, KALDER_UI_MSG_ECHO);
	// 0x8000 marks the first note, sent when nothing sounded before.
	EXPECT_EQ(m[0].echo.flags, KALDER_LIVE_FLAG_ON | 0x8000u);
	EXPECT_EQ(m[1].echo.flags, KALDER_LIVE_FLAG_ON | (1u << 16));
	EXPECT_EQ(m[4].echo.flags, KALDER_LIVE_FLAG_ON | (2u << 16));

	// Velocity with the live scale: 128 x 100 % is full; 64 x 50 % is 32 (cell 33 -> 64).
	live(67, false);
	live(64, false);
	g_log.clear();
	f.e.live_events->velocity_scale = 64;
	live(50, true, 0, 64);
	ASSERT_EQ(g_log.size(), 1u);
	EXPECT_EQ(g_log[0].ev.velocity, 64);
	live(50, false);
	f.e.live_events->velocity_scale = 128;
	g_log.clear();

	// With all 32 jam tracks sounding a further note is dropped; its note off does nothing.
	for (int n = 0; n < 32; n++) live(n, true);
	// One note per jam track fills all 32 bits of notes_on.
	EXPECT_EQ(f.e.jam.notes_on, 0xFFFFFFFFu);
	g_log.clear();
	f.ui();
	live(100, true);
	live(100, false);
	EXPECT_TRUE(g_log.empty());
	m = f.ui();
	ASSERT_EQ(m.size(), 2u);
	// The dropped note is still echoed: its note on with track 31 in bits 16..20, and its note off
	// with track 0.
	EXPECT_EQ((m[0].echo.flags >> 16) & 31, 31u);
	EXPECT_EQ((m[1].echo.flags >> 16) & 31, 0u);

	// Clean (130) forgets every live note and resets the jam tracks.
	f.command(C(130));
	// 130 clears the live notes and the jam tracks.
	f.render(10);
	EXPECT_EQ(f.e.jam.notes_on, 0u);
	EXPECT_EQ(f.e.jam_tracks, 0);
	EXPECT_EQ(f.e.live_events->live_notes_num, 0u);
}

TEST(PlaybackLiveTest, PitchNotesGlideAndMidiCopies)
{
	play_fix f;
	auto live = [&](int pitch, bool on, int mod_num, uint32_t channel = 0) {
		kalder_live_event ev;
		memset(&ev, 0, sizeof(ev));
		ev.note = pitch;
		ev.velocity = 128;
		ev.module = A;
		// Kind 1 in the flags makes the note field a pitch, and the channel goes in its own bit
		// field.
		ev.flags = (on ? KALDER_LIVE_FLAG_ON : 0) | (1u << KALDER_LIVE_KIND_SHIFT) | (channel << KALDER_LIVE_CHANNEL_SHIFT);
		kalder_handle_live_event(0, &ev, mod_num, &f.e);
	};
	live(0x3000, true, 0);
	live(0x3600, true, 0);
	// A second pitch note while one is sounding slides track 0 to the new pitch instead of taking
	// a new track.
	EXPECT_EQ(f.e.jam.tracks[0].target_pitch, 0x3600);
	EXPECT_TRUE(f.e.jam.tracks[0].flags & KALDER_TRACK_FLAG_SLIDE);
	EXPECT_EQ(f.e.jam.notes_on, 1u);
	live(0, false, 0);
	EXPECT_EQ(f.e.jam.notes_on, 0u);

	// A MIDI copy for module B plays only when B takes MIDI input on that channel.
	f.e.net->mods[B].midi_in_flags = 0x1 | (3 << 1);   // always, channel 2 (0-based)
	live(0x3000, true, B, 1);
	// Channel 1 does not match B's MIDI channel, so no jam track plays it.
	EXPECT_EQ(f.e.jam.notes_on, 0u);
	live(0x3000, true, B, 2);
	EXPECT_EQ(f.e.jam.track_mod[0], B);
	f.e.net->mods[B].midi_in_flags |= 0x40;   // never
	// With 0x40 set, B takes no MIDI copies, so the count of sounding notes stays at 1.
	live(0x3100, true, B, 2);
	EXPECT_EQ(f.e.jam.notes_on, 1u);
}

TEST(PlaybackLiveTest, JamCommandsCarryJamIdsAndEffects)
{
	play_fix f;
	// A note with a velocity slide on jam track 3, stopped song: the jam tracks
	// still run their effects every tick.
	f.command(C(61, 65, A, 0, 0x0A, 0x0040), 3);
	// Velocity 65 plays 128, and 0x40 slides it down by 64 per tick, logging 64 and then 0.
	f.render(3 * kTick);
	ASSERT_GE(g_log.size(), 3u);
	EXPECT_EQ(g_log[0].id, (int32_t)0xFFFF0003);
	EXPECT_EQ(g_log[0].cmd, TSYNTH_CMD_NOTE_ON);
	EXPECT_EQ(g_log[1].ev.velocity, 64);
	EXPECT_EQ(g_log[2].ev.velocity, 0);
	// Using track 3 raises jam_tracks to 4.
	EXPECT_EQ(f.e.jam_tracks, 4);
	// A delayed jam note is armed but never plays.
	g_log.clear();
	f.command(C(62, 0, A, 0, 0x1D, 2), 5);
	// Ten ticks are more than enough for a 2-tick delay to have come due.
	f.render(10 * kTick);
	EXPECT_TRUE(g_log.empty());
}

TEST(PlaybackLiveTest, LiveNotesAreRecorded)
{
	play_fix f;
	ASSERT_NE(f.e.rec_buf, nullptr);
	f.e.recording = 1;
	f.e.rec_first = 1;
	f.e.line = 5;
	f.e.tick = 3;
	kalder_live_event ev;
	memset(&ev, 0, sizeof(ev));
	ev.note = 60;
	ev.velocity = 128;
	ev.module = 2;
	ev.flags = KALDER_LIVE_FLAG_ON;
	kalder_handle_live_event(0, &ev, 0, &f.e);
	ev.flags = 0;
	f.e.tick = 5;
	kalder_handle_live_event(0, &ev, 0, &f.e);
	ev.flags = KALDER_LIVE_FLAG_ON | KALDER_LIVE_FLAG_NO_RECORD;
	// NO_RECORD keeps this note out of the buffer.
	kalder_handle_live_event(0, &ev, 0, &f.e);
	f.e.recording = 0;
	// Time difference, code, note - 1, velocity - 1, module, track; then the release.
	// Line 5 tick 3 is 176 in 1/32 lines, tick 5 is 186.
	std::vector<int> want = { 0, 0, 60, 128, 2, 0, 10, 1, 0 };
	std::vector<int> got(f.e.rec_buf, f.e.rec_buf + f.e.rec_wp);
	EXPECT_EQ(got, want);
	EXPECT_EQ(f.e.rec_start_time, 5 * 32 + 16);
	EXPECT_EQ(f.e.rec_tracks[KALDER_REC_SOURCE_KEYS], 1);
	EXPECT_EQ(f.e.rec_first_line[KALDER_REC_SOURCE_KEYS], 5);
}

TEST(PlaybackRecordTest, WritersOfTheRecordRing)
{
	play_fix f;
	f.e.rec_first = 1;
	kalder_record_put_time(KALDER_REC_SOURCE_CTLS, 100, 0, &f.e);
	// The second time is 5 earlier, so -5 is written as the 32-bit varint FB FF FF FF 0F.
	kalder_record_put_time(KALDER_REC_SOURCE_CTLS, 95, 0, &f.e);
	// 300 = 0x12C is written 7 bits at a time, low bits first: 0xAC (0x2C with the continue bit),
	// then 0x02.
	kalder_record_put_varint(300, &f.e);
	std::vector<int> got(f.e.rec_buf, f.e.rec_buf + f.e.rec_wp);
	EXPECT_EQ(got, (std::vector<int> { 0, 0xFB, 0xFF, 0xFF, 0xFF, 0x0F, 0xAC, 0x02 }));
	EXPECT_EQ(f.e.rec_tracks[KALDER_REC_SOURCE_CTLS], 32);
	// Room for a record: at most 16367 bytes waiting.
	f.e.rec_rp = 0;
	// With the reader at 0, 16367 waiting bytes still leave room for a record, and 16368 do not.
	f.e.rec_wp = 16367;
	EXPECT_TRUE(kalder_record_has_space(&f.e));
	f.e.rec_wp = 16368;
	EXPECT_FALSE(kalder_record_has_space(&f.e));
	f.e.rec_rp = 16000;
	// With the writer wrapped, the waiting bytes are counted across the end of the ring.
	f.e.rec_wp = 100;   // wrapped
	EXPECT_TRUE(kalder_record_has_space(&f.e));
	kalder_record_put_byte(7, &f.e);
	EXPECT_EQ(f.e.rec_wp, 101);
	f.e.rec_wp = KALDER_REC_BUF_SIZE - 1;
	// Writing at the last index wraps the writer back to 0.
	kalder_record_put_byte(7, &f.e);
	EXPECT_EQ(f.e.rec_wp, 0);
}

TEST(PlaybackSongTest, TwoRendersAreBitIdentical)
{
	auto render = []() {
		framework_scope fw;
		kalder_engine e;
		kalder_engine_init(KALDER_ENGINE_FLAG_NO_MIDI, 44100, nullptr, nullptr, nullptr, nullptr, &e);
		int mod = tsynth_add_module(-1, harness_sine_handler, "Sine", 0, 0, 0, 0, e.bpm, e.speed, e.net);
		// Links the sine module with module 0; the peak check below shows that the sine reaches
		// the output.
		tsynth_make_link(0, mod, e.net);
		int s = kalder_new_pattern(16, 3, 0, 0, 1, &e);
		auto set = [&](int l, int t, kalder_pattern_event c) { *kalder_get_pattern_cell(s, t, l, &e) = c; };
		set(0, 0, C(61, 100, mod, 0, 0x04, 0x0820));
		set(0, 1, C(65, 80, mod, 0, 0x08, 0x0407));
		set(4, 0, C(73, 0, mod, 0, 0x03, 0x20));
		set(6, 2, C(49, 60, mod, 0, 0x19, 3));
		set(8, 1, C(128));
		set(12, 0, C(61, 0, mod, 0, 0x0A, 0x0004));
		kalder_sort_patterns(&e);
		kalder_set_position(0, &e);
		e.line = -1;
		kalder_user_event u;
		memset(&u, 0, sizeof(u));
		u.note = 132;
		kalder_send_user_command(&u, &e);
		// 16 lines of interleaved stereo floats.
		std::vector<float> out((size_t)16 * kLine * 2);
		for (size_t o = 0; o < out.size() / 2; o += 1024) {
			kalder_render_req req;
			memset(&req, 0, sizeof(req));
			req.out_type = KALDER_SAMPLE_FLOAT;
			req.out_channels = 2;
			req.frames = (int)std::min<size_t>(1024, out.size() / 2 - o);
			req.out_buf = &out[o * 2];
			kalder_render_piece_of_sound(&req, &e);
		}
		kalder_engine_close(&e);
		return out;
	};
	std::vector<float> a = render(), b = render();
	ASSERT_EQ(a.size(), b.size());
	// Two fresh engines given the same song must produce identical bits, and the output must be
	// finite and not silent.
	EXPECT_EQ(memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0);
	double peak = 0;
	for (float v : a) {
		ASSERT_TRUE(std::isfinite(v));
		peak = std::max(peak, (double)std::fabs(v));
	}
	EXPECT_GT(peak, 0.05);
}
