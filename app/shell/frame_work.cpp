#include "app/shell/frame_work.h"
#include "app/pattern/brush.h"
#include "app/shell/main_window.h"
#include "app/shell/toolbars.h"
#include "app/pattern/pat_editor.h"
#include "app/pattern/pat_grid.h"
#include "app/pattern/pat_kbd.h"
#include "app/pattern/piano.h"
#include "app/network/sound_net_draw.h"
#include "app/network/ctl_panel.h"
#include "app/shell/undo_feedback.h"
#include "app/timeline/timeline.h"
#include "app/strings.h"
#include "base/oring.h"
#include "base/othread.h"
#include "base/sound.h"
#include "engine/engine.h"
#include "engine/rings.h"
#include "synth/net.h"
#include "wm/region.h"
#include "wm/theme.h"
#include "wm/widgets/dialog.h"
#include "wm/wm.h"
#include <algorithm>
#include <atomic>
#include <cstring>

int (*app_quit_dialog)(const char* title, const char* text, const char* buttons, window_manager* wm);

namespace {

#define REQ_PAT_EDITOR 1
#define REQ_TIMELINE 2
#define REQ_PIANO 4
#define REQ_BUTTONS 8
#define REQ_TIMELINE_BLINK 16
#define REQ_PLAY_ROWS 32       // the pattern editor's playing row moved
#define REQ_PLAY_POSITION 64   // the timeline's play position or time moved

uint32_t* pointer_mask(window_manager* wm)
{
	return wm->sound ? (uint32_t*)(wm->sound + 1) : nullptr;
}

void drain_ui_ring(kalder_window_data* d, uint32_t* req, window_manager* wm)
{
	oring_buf* ring = d->engine->ui_msgs;
	if (!ring) return;
	for (int n = 0; n < APP_FRAME_MAX_MSGS; n++) {
		if (oring_buf_avail(ring) < sizeof(kalder_ui_msg)) break;
		kalder_ui_msg m;
		oring_buf_read_lock(ring);
		size_t got = oring_buf_read(ring, &m, sizeof(m));
		oring_buf_read_unlock(ring);
		if (got != sizeof(m)) break;
		switch (m.kind) {
		case KALDER_UI_MSG_ECHO:
			if (handle_kbd_out_event(d->win, &m.echo)) *req |= REQ_PIANO;
			break;
		case KALDER_UI_MSG_NOTICE:
			switch (m.notice.code) {
			case KALDER_NOTICE_PLAY:
				set_edit_state(d->win, 0);
				*req |= REQ_BUTTONS;
				break;
			case KALDER_NOTICE_STOP:
			case KALDER_NOTICE_LOOP_LEFT: *req |= REQ_BUTTONS; break;
			case KALDER_NOTICE_CLEAN:
				if (pat_grid_data* g = pat_grid_of(d->win)) {
					memset(g->key_channels, 0, sizeof(g->key_channels));
					// nothing sounds any more: no cell stays marked as the brush's source
					g->brush_src_track = 255;
					g->brush_src_line = -1;
				}
				piano_clean(d->win);
				*req |= REQ_PIANO | REQ_PAT_EDITOR;
				break;
			default: break;
			}
			break;
		case KALDER_UI_MSG_WINDOW:
			send_event_full(nullptr, m.win.type, 0, m.win.x, m.win.y, m.win.key, 0, m.win.pressure, wm);
			break;
		default: break;
		}
		oring_buf_next(ring, sizeof(m));
	}
}

bool pattern_spans(kalder_engine* e, int32_t line)
{
	int p = e->cur_pattern;
	if (p < 0 || p >= e->pats_num || !e->pats[p] || !e->pats_info) return false;
	int64_t x = e->pats_info[p].x;
	return line >= x && line < x + e->pats[p]->lines;
}

void redraw_if_visible(window* w, window_manager* wm)
{
	if (w && is_window_visible(w)) draw_window(w, wm);
}

// Only when what it would show differs from what it drew last: a silent,
// stopped program draws nothing. The drawing notes what it drew, whoever
// asked for it, so the last levels on the way to rest are drawn too.
void redraw_level_indicator(kalder_window_data* d, kalder_engine* e, window_manager* wm)
{
	window* w = d->level_indicator;
	if (!w || !is_window_visible(w)) return;
	uint32_t now = wm_time_ticks(wm);
	int32_t v[3] = { std::clamp(kalder_get_history(0, now, e), 0, 255), std::clamp(kalder_get_history(1, now, e), 0, 255),
		std::atomic_ref<int32_t>(e->clip).load(std::memory_order_relaxed) };
	if (v[2] < 0) v[2] = 0;
	if (memcmp(v, d->level_drawn, sizeof(v)) == 0) return;
	draw_window_alone(w, wm);
	wm_keep_awake(wm);
}

}

int32_t app_play_line(int32_t position)
{
	return position / 32;
}

int app_frame_work(window_manager* wm)
{
	window* win = find_kalder_win(wm);
	kalder_window_data* d = win ? (kalder_window_data*)win->data : nullptr;
	if (!d || !d->engine || !d->engine->net) return 0;
	kalder_engine* e = d->engine;
	uint32_t req = 0;
	uint32_t now = wm_time_ms(wm);

	drain_ui_ring(d, &req, wm);
	// Meters, scopes and the play position move at the full frame rate.
	if (kalder_shared(e->playing).load(std::memory_order_relaxed)) wm_keep_awake(wm);
	if (d->sound) ombrel_sound_input_apply(d->sound);
	redraw_level_indicator(d, e, wm);
	tiny_cpu_monitors_wake(d, wm);
	// The view itself, not its editor: that one's children cover it, and a
	// window so covered has no region of its own.
	sound_net_activity_redraw(win);

	int32_t line = app_play_line(kalder_get_history(2, wm_time_ticks(wm), e));
	d->play_line = line;
	// The timeline counts the seconds played also while the line stays.
	if (kalder_shared(e->playing).load(std::memory_order_relaxed) &&
		(otime_ms() - e->play_request_ms[0]) / 1000 != d->play_seconds_drawn)
		req |= REQ_PLAY_POSITION;
	const int32_t last_line = d->last_play_line;
	if (line != last_line) {
		req |= REQ_PLAY_POSITION;
		if (pattern_spans(e, line) || pattern_spans(e, last_line)) req |= REQ_PLAY_ROWS;
		d->last_play_line = line;
		d->play_marker = kalder_shared(e->play_marker).load(std::memory_order_relaxed);
	}

	// Differences, not sums: the millisecond clock wraps every 49.7 days.
	if ((int32_t)(now - d->last_blink_time) >= APP_BLINK_MS) {
		int minute = otime_minutes();
		if (minute != d->last_minute) {
			d->last_minute = minute;
			if (d->clock) draw_window_alone(d->clock, wm);
		}
		// Only a current pattern blinks, and only while the program is in
		// use: idle, it rests in its steady look and nothing is drawn.
		uint8_t* blink = (uint8_t*)d->timeline_editor;
		bool current = e->cur_pattern >= 0 && e->cur_pattern < e->pats_num && e->pats[e->cur_pattern];
		if (blink && current && !wm_idle(wm)) {
			*blink ^= 1;
			req |= REQ_TIMELINE_BLINK;
		} else if (blink && *blink == 0) {
			*blink = 1;
			req |= REQ_TIMELINE_BLINK;
		}
		d->last_blink_time = now;
	}

	tsynth_net* net = e->net;
	if (e->sel_module >= 0 && (uint32_t)e->sel_module < net->mods_num) {
		tsynth_module* m = &net->mods[e->sel_module];
		// Read once: the render may count on while the panel refreshes, and
		// such a change must show at the next frame.
		const uint16_t layouts = m->layout_counter.load();
		const uint16_t values_seen = m->values_counter.load();
		bool layout = layouts != m->layout_counter_ui;
		bool values = values_seen != m->values_counter_ui;
		if (layout || values) {
			module_ctls_reinit(layout ? 0 : 1, win);
			if (layout) recalc_regions(wm);
			m->layout_counter_ui = layouts;
			m->values_counter_ui = values_seen;
			redraw_if_visible(d->module_props, wm);
		}
		// The module's own window (shown in the controller panel) redraws when
		// the module says what it shows changed; the render writes the counter.
		const uint16_t draws = std::atomic_ref<uint16_t>(m->draw_counter).load(std::memory_order_relaxed);
		if (draws != m->draw_counter_ui) {
			m->draw_counter_ui = draws;
			redraw_if_visible(m->visual, wm);
		}
	}

	// the audio thread counts these up while it plays
	const int32_t tempo_counter = (int32_t)kalder_shared(e->tempo_counter).load(std::memory_order_relaxed);
	const int32_t tgrid_counter = (int32_t)kalder_shared(e->tgrid_counter).load(std::memory_order_relaxed);
	if (tempo_counter != d->song_par_counter) {
		redraw_if_visible(d->proj_props, wm);
		if (d->bpm) draw_window(d->bpm, wm);
		if (d->bpmtpl) draw_window(d->bpmtpl, wm);
		if (tgrid_counter != d->tgrid_counter) {
			d->tgrid_counter = tgrid_counter;
			req |= REQ_PAT_EDITOR | REQ_TIMELINE;
		}
		d->song_par_counter = tempo_counter;
	}

	// The play position and the blink change these alone, the play position
	// only its rows, line and time.
	if ((req & REQ_PAT_EDITOR) && d->pat_editor) draw_window_alone(d->pat_editor, wm);
	else if (req & REQ_PLAY_ROWS) pat_grid_draw_play_rows(win, last_line, line);
	if ((req & (REQ_TIMELINE | REQ_TIMELINE_BLINK)) && d->timeline) draw_window_alone(d->timeline, wm);
	else if (req & REQ_PLAY_POSITION) timeline_draw_play_position(win, last_line, line);
	if (req & REQ_PIANO) piano_redraw_all(win);
	if (req & REQ_BUTTONS) main_reset_buttons(win, 1);
	return 1;
}

void app_pointer_event(const wm_event* evt, window_manager* wm)
{
	uint32_t* mask = pointer_mask(wm);
	if (!mask || evt->key != 1) return;
	uint32_t bit = 1u << (evt->scancode % 32);
	if (evt->type == EVT_MOUSE_DOWN || evt->type == EVT_TOUCH_DOWN) *mask |= bit;
	else *mask &= ~bit;
}

int app_quit_request(window_manager* wm)
{
	window* win = find_kalder_win(wm);
	kalder_window_data* d = win ? (kalder_window_data*)win->data : nullptr;
	if (!d || d->quit_question_open) return 0;
	d->quit_question_open = 1;
	auto ask = app_quit_dialog ? app_quit_dialog : dialog;
	int answer = ask(nullptr, app_get_string(521), wm_get_string(3), wm);
	// The dialog's loop may have removed the tree (a restart): look again.
	win = find_kalder_win(wm);
	if (answer == 0) wm_exit_request(wm);
	if (win) ((kalder_window_data*)win->data)->quit_question_open = 0;
	return 1;
}
