// The application in-process for pattern-editor tests, without a display: the
// main window on the window-less device (800 x 600) with its "Pattern editor"
// pane over the whole screen, the "main" shortcuts, the action feedback hook,
// sound slot 0 stopped (only the test renders), a probe module as the current
// synth (its events in g_probe_events) and a current pattern of 4 tracks x 16
// lines with the cursor at (0, 0, 0). Octave 3, edit step 1, live velocity 128.
//
// key()/down()/up() deliver key events to the grid as the device does;
// render(frames) runs the engine, which plays the live ring and echoes it;
// frame() runs the application's frame work (the echo drain) and the window
// manager's frame. Readers: cells, cursor, selection, journal, live ring.
#pragma once
#include "../engine/render_fixture.h"
#include "../wm/widget_fixture.h"
#include "app/pattern/brush.h"
#include "app/shell/frame_work.h"
#include "app/shell/main_keymap.h"
#include "app/shell/main_window.h"
#include "app/pattern/pat_editor.h"
#include "app/pattern/pat_grid.h"
#include "app/pattern/pat_kbd.h"
#include "app/shell/undo_feedback.h"
#include "base/ofs.h"
#include "base/omem.h"
#include "base/oprofile.h"
#include "base/sound.h"
#include "engine/engine.h"
#include "engine/patterns.h"
#include "engine/render.h"
#include "synth/net.h"
#include "wm/placement.h"
#include "wm/region.h"
#include <algorithm>
#include <cstring>
#include <vector>

struct pat_cell
{
	int note, velocity, module, word, value;
	bool operator==(const pat_cell&) const = default;
};

inline std::ostream& operator<<(std::ostream& o, const pat_cell& c)
{
	return o << "{" << c.note << ", " << c.velocity << ", " << c.module << ", 0x" << std::hex << c.word << ", 0x"
			 << c.value << std::dec << "}";
}

struct pat_cursor
{
	int track, character, line;
	bool operator==(const pat_cursor&) const = default;
};

inline std::ostream& operator<<(std::ostream& o, const pat_cursor& c)
{
	return o << "(" << c.track << ", " << c.character << ", " << c.line << ")";
}

struct pat_harness : widget_fixture
{
	ombrel_sound* ss = nullptr;
	window* main = nullptr;
	kalder_window_data* d = nullptr;
	pat_editor_data* ped = nullptr;
	pat_grid_data* g = nullptr;
	kalder_engine* e = nullptr;
	int probe = -1;
	int pat = -1;

	void SetUp() override
	{
		widget_fixture::SetUp();
		ofs_remove_file(PAT_EDITOR_SETTINGS_FILE);
		ofs_remove_file(BRUSH_PREV_FILE);   // the brush starts empty
		keys.push_back("octave");
		oprofile_remove_key("octave", nullptr);
		kalder_action_gfx_hook = kalder_action_handler_gfx;
		ASSERT_EQ(app_keymap_init(&wm), 0);
		advance(1000);   // key times are never 0 ("at the next piece")
		open();
	}
	void open(int tracks = 4, int lines = 16)
	{
		ss = (ombrel_sound*)omem_znew(sizeof(ombrel_sound) + sizeof(uint32_t), "pat_harness");
		ASSERT_NE(ss, nullptr);
		ASSERT_EQ(ombrel_sound_init(ss, &wm, 0, 44100, 2, OMBREL_SOUND_FLAG_OFFLINE), 0);
		wm.sound = ss;
		main = new_window("Kalder", 0, 0, SCREEN_X, SCREEN_Y, 0, desktop, kalder_handler, &wm);
		ASSERT_NE(main, nullptr);
		ombrel_sound_stop(ss, 0);
		d = check_kalder_win(main, "pat_harness");
		ASSERT_NE(d, nullptr);
		ASSERT_NE(d->pat_editor, nullptr);
		set_window_controller(d->pat_editor, CONTROLLER_Y2, &wm, LAYOUT_PERCENT, 100);
		for (window* w : { d->divider, d->divider2, d->net_editor, d->timeline })
			if (w) w->flags |= WIN_FLAG_HIDDEN;
		show_window(main, &wm);
		recalc_regions(&wm);
		ped = (pat_editor_data*)d->pat_editor_frame;
		g = (pat_grid_data*)d->pat_grid;
		e = d->engine;
		ASSERT_NE(ped, nullptr);
		ASSERT_NE(g, nullptr);
		ASSERT_NE(e, nullptr);
		ASSERT_NE(e->live_events, nullptr);

		g_probe_events.clear();
		g_probe_signal.clear();
		g_probe_pieces.clear();
		probe = tsynth_add_module(-1, probe_handler, "Probe", 0, 0, 0, 0, e->bpm, e->speed, e->net);
		ASSERT_GT(probe, 0);
		tsynth_make_link(0, probe, e->net);
		e->net->global_volume = 256;
		e->selected_module = probe;
		e->sel_module = probe;

		pat = kalder_new_pattern(lines, tracks, 0, 0, 1, e);
		ASSERT_GE(pat, 0);
		kalder_sort_patterns(e);
		d->octave = 3;
		d->edit_step = 1;
		e->live_events->velocity_scale = 128;
		set_cursor_position2(main, pat, 0, 0, 0);
		set_focus_window(g->win, &wm);
		pump();
		g_probe_events.clear();
	}
	void TearDown() override
	{
		if (main) remove_window(main, &wm);
		main = nullptr;
		if (ss) {
			ombrel_sound_deinit(ss);
			omem_free(ss);
			ss = nullptr;
			wm.sound = nullptr;
		}
		kalder_action_gfx_hook = nullptr;
		__atomic_store_n(&wm.exit_request, 0, __ATOMIC_RELAXED);
		widget_fixture::TearDown();
	}

	// Key events straight to the grid, stamped with the tick clock.
	void send_key(int type, int code, uint32_t flags)
	{
		wm_event k = {};
		k.type = (uint16_t)type;
		k.flags = (uint16_t)flags;
		k.time = key_time();
		k.key = (uint16_t)code;
		k.pressure = 1024;
		k.window = g->win;
		ASSERT_EQ(push_event(&k, &wm), 0);
		dispatch_all();
	}
	uint32_t key_time() const { return s_ticks; }
	void down(int code, uint32_t flags = 0) { send_key(EVT_KEY_DOWN, code, flags); }
	void up(int code, uint32_t flags = 0) { send_key(EVT_KEY_UP, code, flags); }
	void key(int code, uint32_t flags = 0)
	{
		down(code, flags);
		up(code, flags);
	}

	// The engine renders `frames` (it reads the live ring and echoes it).
	int render(int frames = 256)
	{
		kalder_render_req req;
		memset(&req, 0, sizeof(req));
		req.out_type = KALDER_SAMPLE_FLOAT;
		req.out_channels = 2;
		req.frames = frames;
		req.out_time = s_ticks + 50;
		return kalder_render_piece_of_sound(&req, e);
	}
	// The application's frame work (echoes into the pattern), then a window frame.
	void frame()
	{
		app_frame_work(&wm);
		dispatch_all();
		widget_fixture::frame();
	}

	pat_cell cell(int track, int line) const
	{
		const kalder_pattern_event* c = kalder_get_pattern_cell(pat, track, line, e);
		if (!c) return { -1, -1, -1, -1, -1 };
		return { c->note, c->velocity, c->module, c->ctl_effect, c->value };
	}
	void set_cell(int track, int line, pat_cell v)
	{
		kalder_pattern_event* c = kalder_get_pattern_cell(pat, track, line, e);
		ASSERT_NE(c, nullptr);
		c->note = (uint8_t)v.note;
		c->velocity = (uint8_t)v.velocity;
		c->module = (uint16_t)v.module;
		c->ctl_effect = (uint16_t)v.word;
		c->value = (uint16_t)v.value;
	}
	pat_cursor cursor() const
	{
		pat_cursor c = {};
		get_cursor_position(main, &c.track, &c.character, &c.line);
		return c;
	}
	void set_cursor(int track, int character, int line) { set_cursor_position2(main, pat, track, character, line); }
	// The first character of a column (0 note .. 6 value low).
	int column_char(int column) const
	{
		int ch = 0;
		for (int i = 0; i < column; i++) ch += g->col_xsize[i];
		return ch;
	}
	// The selection normalised: first track, first line, last track, end line (exclusive).
	std::vector<int> selection() const
	{
		return { std::min(g->sel_track1, g->sel_track2), std::min(g->sel_line1, g->sel_line2),
			std::max(g->sel_track1, g->sel_track2), std::max(g->sel_line1, g->sel_line2) };
	}

	// Undo levels in effect (the journal's done actions grouped by level).
	int levels() const
	{
		int n = 0;
		int last = -1;
		for (uint64_t k = 0; k < e->undo.done; k++) {
			const undo_action& a = e->undo.ring[(e->undo.first + k) % e->undo.capacity];
			if (k == 0 || a.level != last) n++;
			last = a.level;
		}
		return n;
	}
	// Live events waiting in the ring, oldest first (not taken).
	std::vector<kalder_live_event> ring() const
	{
		std::vector<kalder_live_event> r;
		kalder_live_events* l = e->live_events;
		uint32_t w = __atomic_load_n(&l->write, __ATOMIC_ACQUIRE);
		for (uint32_t i = __atomic_load_n(&l->read, __ATOMIC_ACQUIRE); i != w; i = (i + 1) % KALDER_LIVE_EVENTS)
			r.push_back(l->slots[i]);
		return r;
	}
	// Probe events of one command (TSYNTH_CMD_NOTE_ON, ...).
	int probe_count(uint32_t command) const
	{
		return (int)std::count_if(g_probe_events.begin(), g_probe_events.end(),
			[&](const probe_event& p) { return p.command == command; });
	}
};
