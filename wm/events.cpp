// The event ring and routing. Any thread may post (the ring is guarded by
// events_mutex, held only for the copy); taking, routing, focus, pointer capture
// and delivery run on the main thread.
//
// Pointer events keep screen coordinates in the ring, in pointer_x/y and for the
// global filter; each window handler gets its own copy moved into that window's
// coordinates, so handlers may change the event they get without effect on the
// dispatch.
#include "wm/wm.h"
#include "wm/frame.h"
#include "wm/widgets/modal.h"
#include "base/olog.h"

namespace {

// Key letters are delivered lower case: 'A'..'Z' -> 'a'..'z'.
int queue_event(const wm_event* evt, window_manager* wm)
{
	wm_event e = *evt;
	if ((e.type == EVT_KEY_DOWN || e.type == EVT_KEY_UP) && e.key >= 'A' && e.key <= 'Z') e.key += 'a' - 'A';
	// Timers belong to the main thread: elsewhere the repeat request is dropped.
	if ((e.flags & EVT_FLAG_AUTO_REPEAT) && !wm_on_init_thread(wm)) e.flags &= (uint16_t)~EVT_FLAG_AUTO_REPEAT;
	int r = 1;
	omutex_lock(&wm->events_mutex);
	if (wm->events_count < WM_EVENTS) {
		wm->events[(wm->events_first + wm->events_count) % WM_EVENTS] = e;
		wm->events_count++;
		r = 0;
	}
	// A key release that did not fit must still stop the repeat.
	if (e.flags & EVT_FLAG_AUTO_REPEAT) wm_auto_repeat_event(&e, wm);
	omutex_unlock(&wm->events_mutex);
	return r;
}

wm_event make_event(window* win, int type, uint32_t flags, int x, int y, int key, int scancode, int pressure)
{
	wm_event e = {};
	e.type = (uint16_t)type;
	e.flags = (uint16_t)flags;
	e.x = (int16_t)x;
	e.y = (int16_t)y;
	e.key = (uint16_t)key;
	e.scancode = (uint16_t)scancode;
	e.pressure = (int16_t)pressure;
	e.window = win;
	return e;
}

bool is_key_event(int type)
{
	return type == EVT_KEY_DOWN || type == EVT_KEY_UP;
}

// Delivers through process_event and returns 1 (the event was taken).
int deliver(wm_event* evt, window_manager* wm)
{
	const window* w = evt->window;
	if ((evt->flags & EVT_FLAG_WINDOW_ID) && ((w->flags & WIN_FLAG_REMOVED) || w->id != evt->scancode)) return 1;
	process_event(evt, wm);
	return 1;
}

// Double clicks on the focus window; times in ticks, unsigned so the clock may wrap.
void mark_double_click(wm_event* evt, window* focus, window_manager* wm)
{
	if (evt->type == EVT_MOUSE_DOWN) {
		uint32_t limit = (uint32_t)wm->double_click_time * 50000 / 1000;
		if (evt->time - focus->last_click_time < limit) {
			focus->flags |= WIN_FLAG_DOUBLE_CLICK;
			focus->last_click_time = evt->time - 500000;   // a third click does not pair again
		} else {
			focus->flags &= ~WIN_FLAG_DOUBLE_CLICK;
			focus->last_click_time = evt->time;
		}
	}
	if (focus->flags & WIN_FLAG_DOUBLE_CLICK) evt->flags |= EVT_FLAG_DOUBLE_CLICK;
}

void send_focus_event(window* win, int type, window_manager* wm)
{
	wm_event e = {};
	e.type = (uint16_t)type;
	e.time = wm_time_ticks(wm);
	e.window = win;
	process_event(&e, wm);
}
}

bool wm_is_ready(window_manager* wm)
{
	return wm && __atomic_load_n(&wm->ready, __ATOMIC_ACQUIRE);
}

void wm_set_ready(window_manager* wm, bool ready)
{
	__atomic_store_n(&wm->ready, (uint8_t)(ready ? 1 : 0), __ATOMIC_RELEASE);
}

int push_event(const wm_event* evt, window_manager* wm)
{
	return queue_event(evt, wm);
}

int device_send_event(window* win, int type, uint32_t flags, int x, int y, int key, int scancode, int pressure,
	window_manager* wm)
{
	return device_send_event_at(win, type, flags, x, y, key, scancode, pressure, wm_time_ticks(wm), wm);
}

int device_send_event_at(window* win, int type, uint32_t flags, int x, int y, int key, int scancode, int pressure,
	uint32_t ticks, window_manager* wm)
{
	wm_event e = make_event(win, type, flags, x, y, key, scancode, pressure);
	e.time = ticks;
	return queue_event(&e, wm);
}

int send_event_full(window* win, int type, uint32_t flags, int x, int y, int key, int scancode, int pressure,
	window_manager* wm)
{
	if (!wm_is_ready(wm)) return -1;
	return device_send_event(win, type, flags, x, y, key, scancode, pressure, wm);
}

int send_event(window* win, int type, window_manager* wm)
{
	if (!wm_is_ready(wm)) return -1;
	wm_event e = make_event(win, type, 0, 0, 0, 0, 0, 0);
	return queue_event(&e, wm);
}

int send_event_now(window* win, int type, window_manager* wm)
{
	wm_event e = make_event(win, type, 0, 0, 0, 0, 0, 0);
	return process_event(&e, wm);
}

int call_window_handler(window* win, int type)
{
	if (!win || !win->handler) return 0;
	wm_event e = make_event(win, type, 0, 0, 0, 0, 0, 0);
	return win->handler(&e, win->wm);
}

int process_next_event(wm_event* evt, window_manager* wm)
{
	evt->type = 0;
	omutex_lock(&wm->events_mutex);
	while (wm->events_count > 0 && evt->type == 0) {
		*evt = wm->events[wm->events_first];
		wm->events_first = (wm->events_first + 1) % WM_EVENTS;
		wm->events_count--;
	}
	omutex_unlock(&wm->events_mutex);
	if (evt->type == 0) return 0;
	if (evt->window) return deliver(evt, wm);
	if (!wm_is_ready(wm)) return 0;

	switch (evt->type) {
	case EVT_MOUSE_DOWN:
	case EVT_MOUSE_UP:
	case EVT_MOUSE_MOVE:
		wm->pointer_x = evt->x;
		wm->pointer_y = evt->y;
		if (window* cap = wm->capture_window) {
			if (evt->type == EVT_MOUSE_UP) wm->capture_window = nullptr;
			evt->window = cap;
			return deliver(evt, wm);
		}
		if (evt->type == EVT_MOUSE_DOWN) {
			window* hit = nullptr;
			if (!find_window_at_pointer(wm->root, &hit, wm)) return 0;
			if (evt->key & (MOUSE_BUTTON_SCROLLUP | MOUSE_BUTTON_SCROLLDOWN)) {
				evt->window = hit;
				return deliver(evt, wm);
			}
			if (hit->flags & WIN_FLAG_NO_FOCUS_ON_CLICK) {
				wm->capture_window = hit;
				evt->window = hit;
				return deliver(evt, wm);
			}
			set_focus_window(hit, wm);
		}
		break;
	case EVT_KEY_DOWN:
		if (evt->key == wm->last_key && evt->scancode == wm->last_key_scancode &&
			(evt->flags & 0xFF) == wm->last_key_flags) {
			evt->flags |= EVT_FLAG_REPEAT;
		} else {
			wm->last_key = evt->key;
			wm->last_key_scancode = evt->scancode;
			wm->last_key_flags = evt->flags & 0xFF;
		}
		break;
	case EVT_KEY_UP:
		wm->last_key = 0;
		break;
	}
	// a record removed (and perhaps reused) since it took the focus is no focus
	window* focus = wm->focus_window;
	if (focus && ((focus->flags & WIN_FLAG_REMOVED) || focus->id != wm->focus_id)) focus = nullptr;
	// While a modal window is open, a key belongs to it even when a click
	// behind it moved the focus: the editors there must not act on it.
	if (is_key_event(evt->type)) {
		window* top = modal_stack_top(wm);
		if (top && !window_is_inside(focus, top)) focus = top;
	}
	if (focus) {
		evt->window = focus;
		mark_double_click(evt, focus, wm);
	}
	return deliver(evt, wm);
}

int process_event(const wm_event* evt, window_manager* wm)
{
	wm_event filtered = *evt;
	if (wm->event_hook) wm->event_hook(&filtered, wm);
	int r = wm_app_event_filter ? wm_app_event_filter(&filtered, wm) : 0;
	if (r) return r;
	wm_event e = *evt;
	r = handle_event(&e, wm);
	if (r) return r;
	e = *evt;
	if (is_key_event(evt->type)) {
		// A key the focus inside a modal window leaves goes to that window
		// itself (a file dialog passes letters to its name field), never on to
		// the editors behind it.
		if (window* top = modal_stack_top(wm)) {
			if (evt->window == top || !top->handler || (top->flags & WIN_FLAG_REMOVED)) return 0;
			e.window = top;
			return top->handler(&e, wm);
		}
	}
	e.window = wm->fallback_window;
	return handle_event(&e, wm);
}

int handle_event(wm_event* evt, window_manager* wm)
{
	window* w = evt->window;
	if (!w) return 0;
	if (w->flags & WIN_FLAG_REMOVED) {
		olog_message("ERROR: can't handle event %d by removed window (%s)\n", evt->type, w->name ? w->name : "");
		return 1;
	}
	if (evt->type == EVT_DRAW) {
		draw_window(w, wm);
		return 1;
	}
	int r = 0;
	if (w->handler) {
		wm_event own = *evt;
		if (is_pointer_event(own.type)) {
			own.x = (int16_t)(own.x - w->screen_x);
			own.y = (int16_t)(own.y - w->screen_y);
		}
		if (w->handler(&own, wm)) {
			r = 1;
		} else {
			for (int i = 0; i < w->children_count; i++) {
				window* c = w->children[i];
				if (!c) continue;
				evt->window = c;
				if (handle_event(evt, wm)) {
					r = 1;
					break;
				}
			}
			evt->window = w;
		}
	}
	if (w == wm->root && evt->type == EVT_SCREEN_RESIZE) {
		recalc_regions(wm);
		draw_window(wm->root, wm);
	}
	return r;
}

void set_focus_window(window* n, window_manager* wm)
{
	if (n && (n->flags & WIN_FLAG_REMOVED)) n = nullptr;
	if (n && n == wm->focus_window && n->id == wm->focus_id) return;
	if (!n && !wm->focus_window && wm->focus_id == 0) return;

	uint16_t n_id = n ? n->id : 0;
	window* old = wm->focus_window;
	uint16_t old_id = wm->focus_id;
	if (old && !(old->flags & (WIN_FLAG_REMOVED | WIN_FLAG_UNFOCUS_BUSY)) && old->id == old_id) {
		old->flags |= WIN_FLAG_UNFOCUS_BUSY;
		send_focus_event(old, EVT_UNFOCUS, wm);
		old->flags &= ~WIN_FLAG_UNFOCUS_BUSY;
		// the handler may have moved the focus, or removed the new target
		old = wm->focus_window;
		old_id = wm->focus_id;
		if (n && ((n->flags & WIN_FLAG_REMOVED) || n->id != n_id)) n = nullptr;
	}
	if (n) {
		wm->focus_window = n;
		wm->focus_id = n->id;
		if (n == old && n->id == old_id) return;
		wm->prev_focus_window = old;
		wm->prev_focus_id = old_id;
		if (!(n->flags & WIN_FLAG_FOCUS_BUSY)) {
			n->flags |= WIN_FLAG_FOCUS_BUSY;
			send_focus_event(n, EVT_FOCUS, wm);
			n->flags &= ~WIN_FLAG_FOCUS_BUSY;
		}
		return;
	}
	wm->focus_window = nullptr;
	wm->focus_id = 0;
	if (old) {
		wm->prev_focus_window = old;
		wm->prev_focus_id = old_id;
	}
}
