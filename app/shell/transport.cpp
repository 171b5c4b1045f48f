/*
 * Each command gets the engine through engine_of, which runs the main-window check under the
 * command's own name so that a failure logs that name, and then returns without effect. Every path
 * that stops playback goes through stop, so a running take is kept and the buttons' highlight is
 * cleared in the same step, without a redraw.
 */
#include "app/shell/transport.h"
#include "app/shell/main_window.h"
#include "app/pattern/pat_editor.h"
#include "app/shell/undo_feedback.h"
#include "engine/record.h"
#include "engine/transport.h"
#include <algorithm>
#include <cstdint>

namespace {

// Null when the window check fails or the window's data has no engine.
kalder_engine* engine_of(window* win, const char* caller)
{
	kalder_window_data* d = check_kalder_win(win, caller);
	return d ? d->engine : nullptr;
}

void stop(kalder_engine* e, window* win)
{
	kalder_stop_and_keep_record(e);
	main_reset_buttons(win, 0);
}

}

void main_play_from_beginning(window* win)
{
	if (kalder_engine* e = engine_of(win, "main_play_from_beginning")) kalder_play(0, 1, -1, e);
}

void main_play_from_pat_cursor(window* win)
{
	kalder_engine* e = engine_of(win, "main_play_from_pat_cursor");
	if (!e) return;
	int p = e->cur_pattern;
	// cur_pattern must index an existing pattern that has info; otherwise nothing plays.
	if (p < 0 || p >= e->pats_num || !e->pats || !e->pats[p] || !e->pats_info) return;
	int line = 0;
	get_cursor_position(win, nullptr, nullptr, &line);
	kalder_play((int)std::clamp<int64_t>((int64_t)e->pats_info[p].x + line, INT32_MIN, INT32_MAX), 1, -1, e);
}

void main_play(window* win)
{
	if (kalder_engine* e = engine_of(win, "main_play")) kalder_play_or_stop(e);
}

void main_play_pattern(window* win)
{
	if (kalder_engine* e = engine_of(win, "main_play_pattern")) kalder_play(0, 0, e->cur_pattern, e);
}

void main_stop(window* win)
{
	if (kalder_engine* e = engine_of(win, "main_stop")) stop(e, win);
}

void main_stop_timeline(window* win)
{
	kalder_engine* e = engine_of(win, "main_stop_timeline");
	if (e && e->playing) stop(e, win);
}

void main_record(window* win)
{
	kalder_engine* e = engine_of(win, "main_record");
	if (!e) return;
	if (e->recording)
		stop(e, win);
	else
		kalder_record_start(e);
}

void main_go_to_beginning(window* win)
{
	if (kalder_engine* e = engine_of(win, "main_go_to_beginning")) kalder_rewind(0, -1, e);
}
