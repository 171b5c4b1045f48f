// The frame loop: the two calls the framework main repeats (wm_do_events, then
// wm_frame_and_exit_check), the frame step with its timers, frame event,
// redraw and move merging, and the drawing entry points that count or serve
// redraw requests. Modal dialogs and menus run the same steps in nested loops.
// Main thread only; the event ring is touched under events_mutex.
#include "wm/frame.h"
#include "wm/draw.h"
#include "wm/widgets/dialog.h"
#include "wm/wm.h"
#include "wm/region.h"
#include "base/olog.h"
#include "base/omem.h"
#include "base/othread.h"
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {
bool exit_requested(window_manager* wm)
{
	return __atomic_load_n(&wm->exit_request, __ATOMIC_RELAXED) != 0;
}

// The memory manager keeps the size of the first failed allocation not yet
// shown; it is shown once, at the next frame.
void report_memory_failure(window_manager* wm)
{
	uint64_t size = omem_take_failure_size();
	if (size == 0) return;
	char text[96];
	snprintf(text, sizeof(text), "Memory allocation error\nCan't allocate %zu bytes", (size_t)size);
	// Also logged: without a window tree (a render from the command line) the
	// dialog cannot open, and the log is all the user gets.
	olog_message("%s\n", text);
	dialog(nullptr, text, "Close", wm);
}

// Of each run of queued moves not separated by a press or release only the
// newest survives; the others become cleared slots that the dispatcher skips.
// Walked events are marked, so the next frame looks only at newer ones.
void merge_moves(window_manager* wm)
{
	omutex_lock(&wm->events_mutex);
	uint32_t n = wm->events_count;
	if (n > 0 && !(wm->events[(wm->events_first + n - 1) % WM_EVENTS].flags & EVT_FLAG_MERGED)) {
		bool mark = !(wm->events[wm->events_first].flags & EVT_FLAG_MERGED);
		bool move_seen = false;
		for (uint32_t i = n; i-- > 0;) {
			wm_event* e = &wm->events[(wm->events_first + i) % WM_EVENTS];
			if (e->flags & EVT_FLAG_MERGED) break;
			if (e->type == EVT_MOUSE_MOVE) {
				if (move_seen) e->type = 0;
				move_seen = true;
			} else if (e->type == EVT_MOUSE_DOWN || e->type == EVT_MOUSE_UP) {
				move_seen = false;
			}
			if (mark) e->flags |= EVT_FLAG_MERGED;
		}
	}
	omutex_unlock(&wm->events_mutex);
}
}

namespace {
// After this long without anything happening the loop slows down to the idle
// period; input, drawing or a keep-awake bring the full rate back at once.
constexpr uint32_t IDLE_AFTER_TICKS = 50000;    // 1 s
// Long: input wakes the wait, and so does whatever another thread hands the
// loop (othread_wake_main).
constexpr uint32_t IDLE_PERIOD_TICKS = 50000;   // 1 s
}

void wm_keep_awake(window_manager* wm)
{
	wm->last_busy_ticks = wm_time_ticks(wm);
}

bool wm_idle(window_manager* wm)
{
	return wm_time_ticks(wm) - wm->last_busy_ticks >= IDLE_AFTER_TICKS;
}

uint32_t wm_frame_period(uint32_t now, window_manager* wm)
{
	uint32_t period = wm->frame_period_ticks;
	if (period == 0 || now - wm->last_busy_ticks < IDLE_AFTER_TICKS) return period;
	uint32_t slow = std::max(period, IDLE_PERIOD_TICKS);
	// A timer keeps its time: the frame comes no later than its deadline.
	uint32_t since = now - wm->last_frame_ticks;
	uint32_t ms = wm_time_ms(wm);
	for (int i = 0; i < wm->timers_count; i++) {
		const wm_timer& t = wm->timers[i];
		if (!t.handler) continue;
		int32_t left = (int32_t)(t.deadline - ms);
		uint64_t due = (uint64_t)since + (uint64_t)std::max(left, 0) * 50;
		if (due < slow) slow = (uint32_t)due;
	}
	return std::max(slow, period);
}

namespace {
// Takes the visible regions of the window and its shown descendants away from `left`.
bool take_subtree(region* left, const window* w)
{
	if (!w->visible || !w->reg) return true;
	if (region_subtract(left, left, w->reg)) return false;
	for (int i = 0; i < w->children_count; i++)
		if (!take_subtree(left, w->children[i])) return false;
	return true;
}

// True when some window outside its subtree (a dialog, a popup) covers part
// of the window's box. Drawn alone, such a window's primitives stay inside
// its region on the screen, but a composition buffer keeps only the extents
// (which reach under the window above), and a window above that blends onto
// what lies below it must be drawn after it: only a whole redraw draws them
// in order. Out of memory counts as covered. Without a composition buffer
// every primitive is clipped to the window's own region, which no other
// window shares: there a covered window is drawn alone as well.
bool covered_from_above(const window* w, window_manager* wm)
{
	int64_t x1 = w->screen_x, y1 = w->screen_y;
	int64_t x2 = x1 + w->xsize, y2 = y1 + w->ysize;
	// The box as the region pass clips it: inside every ancestor and the screen.
	for (const window* p = w->parent; p; p = p->parent) {
		x1 = std::max<int64_t>(x1, p->screen_x);
		y1 = std::max<int64_t>(y1, p->screen_y);
		x2 = std::min<int64_t>(x2, (int64_t)p->screen_x + p->xsize);
		y2 = std::min<int64_t>(y2, (int64_t)p->screen_y + p->ysize);
	}
	x1 = std::max<int64_t>(x1, 0);
	y1 = std::max<int64_t>(y1, 0);
	x2 = std::min<int64_t>(x2, wm->screen_xsize);
	y2 = std::min<int64_t>(y2, wm->screen_ysize);
	if (x2 <= x1 || y2 <= y1) return false;
	region* left = region_alloc_rect((int32_t)x1, (int32_t)y1, (int32_t)x2, (int32_t)y2);
	if (!left) return true;
	bool covered = !take_subtree(left, w) || left->count > 0;
	region_free(left);
	return covered;
}
}

namespace {
// Asks for the window alone, all of it (`part` null) or that region of screen
// pixels more (taken over).
void ask_alone(window* win, region* part, window_manager* wm)
{
	if (!win) {
		region_free(part);
		return;
	}
	if (wm->per_window_redraw || !wm->screen_kept) {
		region_free(part);
		// Not a reason to keep the loop at full rate (see wm_frame).
		wm->alone_fallbacks++;
		draw_window(win, wm);
		return;
	}
	if (wm->screen_changed) {   // the whole tree is drawn at the next frame
		region_free(part);
		return;
	}
	for (int i = 0; i < wm->alone_count; i++) {
		if (wm->alone[i] != win || wm->alone_ids[i] != win->id) continue;
		region*& had = wm->alone_parts[i];
		if (had && (!part || region_union(had, had, part))) {
			// All of it, or out of memory: all of it.
			region_free(had);
			had = nullptr;
		}
		region_free(part);
		return;
	}
	if (wm->alone_count >= WM_ALONE_MAX) {
		region_free(part);
		draw_window(win, wm);
		return;
	}
	wm->alone[wm->alone_count] = win;
	wm->alone_ids[wm->alone_count] = win->id;
	wm->alone_parts[wm->alone_count] = part;
	wm->alone_count++;
}
}

void draw_window_alone(window* win, window_manager* wm)
{
	ask_alone(win, nullptr, wm);
}

void draw_window_part_alone(window* win, int x, int y, int xsize, int ysize, window_manager* wm)
{
	if (!win || xsize <= 0 || ysize <= 0) return;
	auto at = [](int64_t v) { return (int32_t)std::clamp<int64_t>(v, INT32_MIN, INT32_MAX); };
	int64_t x1 = (int64_t)win->screen_x + x, y1 = (int64_t)win->screen_y + y;
	// Out of memory: a null part, which is all of it.
	ask_alone(win, region_alloc_rect(at(x1), at(y1), at(x1 + xsize), at(y1 + ysize)), wm);
}

void wm_forget_alone(window_manager* wm)
{
	for (int i = 0; i < wm->alone_count; i++) {
		region_free(wm->alone_parts[i]);
		wm->alone_parts[i] = nullptr;
	}
	wm->alone_count = 0;
}

uint32_t wm_queued_events(window_manager* wm)
{
	omutex_lock(&wm->events_mutex);
	uint32_t n = wm->events_count;
	omutex_unlock(&wm->events_mutex);
	return n;
}

bool wm_sleep_ms(uint32_t ms, window_manager* wm)
{
	if (wm->sleep_ms) {
		wm->sleep_ms(ms);
		return false;
	}
	return othread_wait_main(-1, (int)std::min<uint32_t>(ms, 0x7FFFFFFF)) == 2;
}

void wm_woken(window_manager* wm)
{
	wm_keep_awake(wm);
	wm->frame_ready = 1;
	wm->last_frame_ticks = wm_time_ticks(wm);
}

int wm_do_events(void*, window_manager* wm)
{
	if (wm->dev_event_handler) wm->dev_event_handler(wm);
	if (exit_requested(wm) || wm_queued_events(wm) == 0) return 0;
	wm_keep_awake(wm);
	wm_event evt;
	return process_next_event(&evt, wm);
}

namespace {
// A window and its shown descendants, with their regions.
void collect_subtree(window* w, std::vector<window*>* out)
{
	if (!w->visible || !w->reg) return;
	out->push_back(w);
	for (int i = 0; i < w->children_count; i++) collect_subtree(w->children[i], out);
}

// Draws a window asked for alone: all of it, or (part not null) only that
// part of it and of its subtree, each region cut down to it while they draw.
// Out of memory: all of it.
void draw_part(window* w, region* part, window_manager* wm)
{
	std::vector<window*> subtree;
	std::vector<region*> kept;
	if (part) {
		collect_subtree(w, &subtree);
		kept.reserve(subtree.size());
		for (window* s : subtree) {
			region* outside = GdAllocRegion();
			region* cut = GdAllocRegion();
			if (!outside || !cut || region_subtract(outside, s->reg, part) || region_subtract(cut, s->reg, outside)) {
				region_free(outside);
				region_free(cut);
				break;
			}
			region_free(outside);
			kept.push_back(s->reg);
			s->reg = cut;
		}
	}
	if (kept.size() < subtree.size()) {
		for (size_t i = 0; i < kept.size(); i++) {
			region_free(subtree[i]->reg);
			subtree[i]->reg = kept[i];
		}
		kept.clear();
	}
	std::vector<uint16_t> ids;
	for (window* s : subtree) ids.push_back(s->id);
	draw_window(w, wm);
	// A handler may have removed a window of the subtree while it drew (its
	// region went with it): the regions are put back only into records that
	// are still these windows'.
	for (size_t i = 0; i < kept.size(); i++) {
		window* s = subtree[i];
		if ((s->flags & WIN_FLAG_REMOVED) || s->id != ids[i]) {
			region_free(kept[i]);
			continue;
		}
		region_free(s->reg);
		s->reg = kept[i];
	}
}

// On a device that does not keep the screen between swaps, draw_window only
// marks the screen changed: this draws it.
void draw_whole_tree(window_manager* wm)
{
	uint8_t was = wm->per_window_redraw;
	wm->per_window_redraw = 1;
	draw_window(wm->root, wm);
	wm->per_window_redraw = was;
	wm->tree_drawn = 1;
}
}

void wm_show_screen_now(window_manager* wm)
{
	// Nothing would be seen: the next frame draws it as for any other change.
	if (wm->flags & WM_FLAG_NOWINDOW) {
		draw_window(wm->root, wm);
		return;
	}
	draw_whole_tree(wm);
	if (wm->dev_redraw_framebuffer) wm->dev_redraw_framebuffer(wm);
}

int wm_frame(window_manager* wm)
{
	if (wm->frame_ready) {
		report_memory_failure(wm);
		wm_run_timers(wm);
		wm_event frame = wm->frame_event;
		if (wm->event_hook) wm->event_hook(&frame, wm);
		if (wm_app_event_filter) wm_app_event_filter(&frame, wm);
		wm->frame_ready = 0;
	}
	// Drawing asked for by anything but a window that changes by itself
	// (a clock, a meter) keeps the frames at full rate for a while; the
	// application keeps them so while something plays.
	if (wm->screen_changed > wm->alone_fallbacks) wm_keep_awake(wm);
	wm->alone_fallbacks = 0;
	// A device that does not keep the screen between swaps redraws the whole
	// tree once, whatever number of windows asked.
	if (!wm->per_window_redraw && wm->screen_changed) {
		draw_whole_tree(wm);
	} else if (wm->alone_count > 0 && !wm->per_window_redraw) {
		// The screen kept from the last swap holds everything else, unless a
		// window asked for lies partly under another one: then all is drawn.
		bool whole = false;
		for (int i = 0; i < wm->alone_count && !whole; i++) {
			window* w = wm->alone[i];
			if (!(w->flags & WIN_FLAG_REMOVED) && w->id == wm->alone_ids[i])
				whole = draw_fb_mode(wm) && covered_from_above(w, wm);
		}
		wm->per_window_redraw = 1;
		if (whole) {
			draw_window(wm->root, wm);
			wm->tree_drawn = 1;
		} else {
			wm->drawing_alone = 1;
			for (int i = 0; i < wm->alone_count; i++) {
				window* w = wm->alone[i];
				if (!(w->flags & WIN_FLAG_REMOVED) && w->id == wm->alone_ids[i]) draw_part(w, wm->alone_parts[i], wm);
			}
			wm->drawing_alone = 0;
		}
		wm->per_window_redraw = 0;
	}
	wm_forget_alone(wm);
	if (wm->dev_redraw_framebuffer) wm->dev_redraw_framebuffer(wm);
	if ((wm->flags & WM_FLAG_OPTIMIZE_MOVE_EVENTS) && wm_queued_events(wm)) merge_moves(wm);
	return 0;
}

int wm_frame_and_exit_check(window_manager* wm)
{
	if (exit_requested(wm)) return 1;
	return wm_frame(wm);
}

void wm_run_modal(bool (*open)(void* user), void* user, window_manager* wm)
{
	for (;;) {
		wm_do_events(nullptr, wm);
		if (wm_frame_and_exit_check(wm)) break;
		if (!open(user)) break;
	}
}

void draw_window(window* win, window_manager* wm)
{
	if (!wm->per_window_redraw) {
		wm->screen_changed++;
		return;
	}
	// A region record that exists counts, rectangles or not: a window covered
	// by its children still has them to draw.
	if (!exit_requested(wm) && win && win->visible && win->reg) draw_window_now(win, wm);
}

void draw_window_now(window* win, window_manager* wm)
{
	if (!win) return;
	wm->cur_transparency = 255;
	wm->dev_screen_lock(win, wm);
	if ((win->reg && win->reg->count > 0) || (win->flags & WIN_FLAG_DRAW_WHEN_COVERED)) {
		// draws nest (a handler may draw another window): each gets its own event
		wm_event evt = {};
		evt.type = EVT_DRAW;
		evt.window = win;
		if (!win->handler || !win->handler(&evt, wm)) draw_window_frect(win, 0, 0, win->xsize, win->ysize, win->color, wm);
	}
	// A handler may change the children while they are drawn: the count is read every turn.
	for (int i = 0; i < win->children_count; i++) draw_window(win->children[i], wm);
	wm->dev_screen_unlock(win, wm);
}

void draw_window_frect(window* win, int x, int y, int xsize, int ysize, uint32_t color, window_manager* wm)
{
	if (!win || !win->visible || !win->reg || win->reg->count <= 0) return;
	// 64 bits: window coordinates plus sizes may leave the 32-bit range.
	int64_t x1 = (int64_t)win->screen_x + x, y1 = (int64_t)win->screen_y + y;
	int64_t x2 = x1 + xsize, y2 = y1 + ysize;
	const region* r = win->reg;
	for (int i = 0; i < r->count; i++) {
		const region_rect& rc = r->rects[i];
		int64_t px1 = std::max<int64_t>(x1, rc.x1), py1 = std::max<int64_t>(y1, rc.y1);
		int64_t px2 = std::min<int64_t>(x2, rc.x2), py2 = std::min<int64_t>(y2, rc.y2);
		if (px2 <= px1 || py2 <= py1) continue;
		wm->dev_draw_frect((int)px1, (int)py1, (int)(px2 - px1), (int)(py2 - py1), color, wm);
		wm->screen_changed++;
	}
}
