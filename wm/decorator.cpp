// The decorator: a frame the user drags by its header to move a floating
// window, drags by its left, right and bottom edges to resize it, double
// clicks to fill the parent and back, and closes, minimises or asks help for
// through the header's buttons.
//
// Positions during a drag come from the pointer's screen position: the
// decorator moves under the pointer, so positions relative to it would feed
// the movement back into itself. Edge hits use the press relative to the
// decorator.
#include "wm/decorator.h"
#include "wm/draw.h"
#include "wm/placement.h"
#include "wm/text.h"
#include "wm/x11_device.h"
#include "wm/widgets/widgets.h"
#include "base/olog.h"
#include "base/omem.h"
#include <algorithm>

namespace {
// With a border of 4 on a decorator 200 wide, start_drag adds the left edge for presses at x 0 to
// 10 and the right edge for presses at x 188 or more (200 - 4 - 8).
const int EDGE_LEFT = 7;    // pixels inside the border that still grab the left edge
const int EDGE_FAR = 8;     // the same for the right and bottom edges

// Returns the data block only when the window really runs decorator_handler, so a content window
// or any other window passed here gives null instead of having its own data block read as a
// decorator's; a null window also gives null.
decorator_data* data_of(window* d)
{
	return d && d->handler == decorator_handler ? (decorator_data*)d->data : nullptr;
}

// The content is the first child unless that is one of the buttons (the
// content was removed).
window* content_of(window* d)
{
	// Gives null for a non-decorator, a childless decorator and a removed first child; the button
	// check matters because once the content has gone, a button can become children[0].
	decorator_data* data = data_of(d);
	if (!data || d->children_count <= 0) return nullptr;
	window* c = d->children[0];
	if (!c || (c->flags & WIN_FLAG_REMOVED)) return nullptr;
	for (window* b : data->buttons)
		if (b == c) return nullptr;
	return c;
}

// Saturates instead of wrapping, because window coordinates and sizes are int16_t: 40000 becomes
// 32767 and -40000 becomes -32768.
int16_t clamp16(int64_t v)
{
	return (int16_t)std::clamp<int64_t>(v, INT16_MIN, INT16_MAX);
}

// Queues the event rather than calling the content's handler, addressed both by the content's id
// and by its pointer; nothing is posted when there is no content or the manager is not ready.
void post_to_content(window* d, int type, window_manager* wm)
{
	window* c = content_of(d);
	if (!c || !wm_is_ready(wm)) return;
	wm_event e = {};
	e.type = (uint16_t)type;
	e.flags = EVT_FLAG_WINDOW_ID;
	e.scancode = c->id;
	e.window = c;
	push_event(&e, wm);
}

// Regions are recalculated before the whole tree is redrawn from the root, because moving or
// resizing a frame changes which parts of the windows beneath it are visible.
void relayout(window_manager* wm)
{
	recalc_regions(wm);
	draw_window(wm->root, wm);
}

// Centred in the parent; a side that does not fit takes the parent's size at 0.
void size_to_content(window* d, decorator_data* data)
{
	// Worked example: content 300x200 with border 4 and header 20 gives a 308x228 frame; in a
	// 1024x768 parent dx is 716 and dy is 540, so the frame sits at (358, 270). In a parent only
	// 250 wide, dx is -58, so x becomes 0 and the width becomes 250.
	int64_t w = (int64_t)data->content_xsize + 2 * data->border;
	int64_t h = (int64_t)data->content_ysize + 2 * data->border + data->header;
	d->xsize = clamp16(w);
	d->ysize = clamp16(h);
	window* p = d->parent;
	if (!p) return;
	int64_t dx = (int64_t)p->xsize - w;
	int64_t dy = (int64_t)p->ysize - h;
	if (dx < 0) {
		d->x = 0;
		d->xsize = p->xsize;
	} else {
		d->x = clamp16(dx / 2);
	}
	if (dy < 0) {
		d->y = 0;
		d->ysize = p->ysize;
	} else {
		d->y = clamp16(dy / 2);
	}
}

// The button is anchored to the decorator's right edge, with X1 at 100% minus (offset + button
// width) and X2 at 100% minus offset, so it follows every resize; its height of border plus header
// makes it fill the top strip.
window* add_button(window* d, const char* caption, window_action_handler action, int right_offset,
	window_manager* wm)
{
	decorator_data* data = data_of(d);
	wm->widgets.next_button_flags = 64;   // no outline frame
	window* b = new_window_with_host(caption, 0, 0, wm->small_button_xsize, data->border + data->header, d->color, d,
		d->host, button_handler, wm);
	if (!b) return nullptr;
	// The action receives the decorator's data block as user data, which is how the
	// decorator_*_action functions get back to the decorator through data->win.
	set_window_action_handler(b, action, data);
	set_window_controller(b, CONTROLLER_X1, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB,
		right_offset + wm->small_button_xsize);
	set_window_controller(b, CONTROLLER_X2, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, right_offset);
	return b;
}

// The title is the content's name, not the decorator's, drawn in the header colour. It is centred
// vertically in the header, or in border plus header when there is a border. Only the middle strip
// takes the content's colour; the two side columns are then painted in the border colour.
void draw_decorator(window* d, decorator_data* data, window* c, window_manager* wm)
{
	wbd_lock(d);
	wm->cur_color = wm->header_color;
	const char* title = c->name;
	bool titled = title && title[0] && !(data->flags & DECOR_FLAG_NO_HEADER);
	int b = data->border;
	if (data->flags & DECOR_FLAG_NO_BORDER) {
		draw_frect(0, 0, d->xsize, d->ysize, c->color, wm);
		if (titled) draw_string(title, wm->interelement_space, (data->header - font_char_y_size(wm)) / 2, wm);
	} else {
		draw_frect(b, 0, d->xsize - 2 * b, d->ysize, c->color, wm);
		if (titled) draw_string(title, b + wm->interelement_space, (b + data->header - font_char_y_size(wm)) / 2, wm);
		draw_frect(0, 0, b, d->ysize, wm->decorator_border_color, wm);
		draw_frect(d->xsize - b, 0, b, d->ysize, wm->decorator_border_color, wm);
	}
	wbd_draw(wm);
	wbd_unlock(wm);
}

// Records the frame's geometry and the pointer's screen position at the press; drag() measures
// every later move against these.
void start_drag(window* d, decorator_data* data, const wm_event* evt, window_manager* wm)
{
	data->start_x = d->x;
	data->start_y = d->y;
	data->start_xsize = d->xsize;
	data->start_ysize = d->ysize;
	data->press_x = wm->pointer_x;
	data->press_y = wm->pointer_y;
	// Every press starts as a move. Edges are added only for presses below the top border, and
	// only when the frame has a border and may be resized. A press in the bottom-right corner sets
	// both RIGHT and BOTTOM, which resizes diagonally.
	data->drag_mode = DECOR_DRAG_MOVE;
	int b = data->border;
	if (evt->y < b || (data->flags & (DECOR_FLAG_NO_BORDER | DECOR_FLAG_NO_RESIZE))) return;
	if (evt->x < b + EDGE_LEFT) data->drag_mode |= DECOR_DRAG_LEFT;
	if (evt->x >= d->xsize - b - EDGE_FAR) data->drag_mode |= DECOR_DRAG_RIGHT;
	if (evt->y >= d->ysize - b - EDGE_FAR) data->drag_mode |= DECOR_DRAG_BOTTOM;
}

// Sizes first, so that a frame shrunk by its left edge keeps its place
// instead of jumping by the size it lost.
void clamp_to_parent(window* d, decorator_data* data, window_manager* wm)
{
	// Keeps a scrollbar's width of the frame over the parent on each side and keeps the header
	// reachable. Example with scrollbar 20, parent 800 wide and frame 300 wide: x is held in
	// [-280, 780], and y is held between 0 and the parent's height minus border and header.
	window* p = d->parent;
	if (!p) return;
	int32_t x = d->x, y = d->y, xs = d->xsize, ys = d->ysize;
	int32_t sb = wm->scrollbar_size;
	xs = std::max(xs, sb + 2 * data->border);
	ys = std::max(ys, wm->decor_border_size + wm->decor_header_size);
	y = std::min(y, p->ysize - wm->decor_border_size - wm->decor_header_size);
	y = std::max(y, 0);
	x = std::min(x, p->xsize - sb);
	x = std::max(x, sb - xs);
	d->x = clamp16(x);
	d->y = clamp16(y);
	d->xsize = clamp16(xs);
	d->ysize = clamp16(ys);
}

// The new geometry is the start geometry plus the pointer's total offset since the press, not the
// sum of per-move steps, so clamping never accumulates. Example: start x 100, pressed at screen x
// 400, pointer now at 430, gives x 130.
void drag(window* d, decorator_data* data, window_manager* wm)
{
	int64_t dx = (int64_t)wm->pointer_x - data->press_x;
	int64_t dy = (int64_t)wm->pointer_y - data->press_y;
	if (dx == 0 && dy == 0) return;
	// Only a pure move compares equal to DECOR_DRAG_MOVE; any added edge makes the drag a resize.
	if (data->drag_mode == DECOR_DRAG_MOVE) {
		d->x = (int16_t)(data->start_x + dx);
		d->y = (int16_t)(data->start_y + dy);
		// Dragging a maximised frame away un-maximises it, giving back its saved size at the new
		// position.
		if (data->flags & DECOR_FLAG_MAXIMIZED) {
			d->xsize = clamp16(data->saved_xsize);
			d->ysize = clamp16(data->saved_ysize);
			data->flags &= ~DECOR_FLAG_MAXIMIZED;
		}
	} else if (!(data->flags & DECOR_FLAG_NO_BORDER)) {
		bool changed = false;
		// For the left edge, the position follows the pointer while the width shrinks by the same
		// amount, so the right edge stays put: start width 300 with dx 50 gives x + 50 and width
		// 250.
		if (data->drag_mode & DECOR_DRAG_LEFT) {
			d->x = clamp16(data->start_x + dx);
			d->xsize = clamp16(data->start_xsize - dx);
			changed = true;
		}
		if (data->drag_mode & DECOR_DRAG_RIGHT) {
			d->xsize = clamp16(data->start_xsize + dx);
			changed = true;
		}
		if (data->drag_mode & DECOR_DRAG_BOTTOM) {
			d->ysize = clamp16(data->start_ysize + dy);
			changed = true;
		}
		if (changed) data->flags &= ~DECOR_FLAG_MAXIMIZED;
	}
	// For a non-maximised frame this frees the decorator's own controllers, so the layout does not
	// overwrite the geometry just set; a maximised frame skips the clamp because its controllers
	// place it.
	set_decorator_controllers(d);
	if (!(data->flags & DECOR_FLAG_MAXIMIZED)) clamp_to_parent(d, data, wm);
	relayout(wm);
}

// Restoring puts back all four saved values. Maximising saves them first and then leaves the
// filling of the parent to the percentage controllers that set_decorator_controllers gives it.
void toggle_maximized(window* d, decorator_data* data, window_manager* wm)
{
	if (data->flags & DECOR_FLAG_MAXIMIZED) {
		data->flags &= ~DECOR_FLAG_MAXIMIZED;
		d->x = clamp16(data->saved_x);
		d->y = clamp16(data->saved_y);
		d->xsize = clamp16(data->saved_xsize);
		d->ysize = clamp16(data->saved_ysize);
	} else {
		data->flags |= DECOR_FLAG_MAXIMIZED;
		data->saved_x = d->x;
		data->saved_y = d->y;
		data->saved_xsize = d->xsize;
		data->saved_ysize = d->ysize;
	}
	set_decorator_controllers(d);
	relayout(wm);
}

// New size of one side of a saved geometry: at most the parent's, moved by
// half the change so that the frame stays centred.
void resize_saved(int32_t* pos, int32_t* size, int64_t want, int32_t parent_size, bool has_parent)
{
	// Example: position 100 and size 300, with 400 wanted in a parent 350 wide. The wanted size is
	// cut to 350, the change is 50, the position becomes 75 and the size becomes 350. A shrink
	// moves the position right by half the loss. Without a parent the wanted size is not cut.
	if (has_parent) want = std::min<int64_t>(want, parent_size);
	int64_t change = want - *size;
	*pos = (int32_t)std::clamp<int64_t>(*pos - change / 2, INT16_MIN, INT16_MAX);
	*size = (int32_t)std::clamp<int64_t>(want, INT16_MIN, INT16_MAX);
}
}

window* new_window_with_decorator(const char* name, int xsize, int ysize, uint32_t color, window* parent,
	void* host, window_handler handler, uint32_t flags, window_manager* wm)
{
	// The content is created as the decorator's first child, which makes it children[0] as
	// content_of expects; the buttons are added after it.
	window* d = new_window_with_host("decorator", 0, 0, xsize, ysize, wm->decorator_color, parent, host,
		decorator_handler, wm);
	if (!d) return nullptr;
	decorator_data* data = data_of(d);
	window* c = data ? new_window_with_host(name, 0, 0, xsize, ysize, color, d, host, handler, wm) : nullptr;
	// If the content cannot be created, the decorator is removed, so no empty frame is left
	// behind.
	if (!c) {
		remove_window(d, wm);
		return nullptr;
	}
	data->content_xsize = xsize;
	data->content_ysize = ysize;
	// Created minimised or maximised: restoring gives the frame it would have had.
	const uint32_t shrunk_or_full = DECOR_FLAG_MINIMIZED | DECOR_FLAG_MAXIMIZED;
	// EVT_AFTER_CREATE zeroed the flags, so they are set here. The frame is laid out first as a
	// normal window, which makes the saved geometry the centred, content-sized frame. Then the
	// real flags go in, and if the frame is minimised or maximised the layout is invalidated and
	// computed again.
	data->flags = flags & ~shrunk_or_full;
	recalc_decorator(d);
	data->saved_x = d->x;
	data->saved_y = d->y;
	data->saved_xsize = d->xsize;
	data->saved_ysize = d->ysize;
	data->flags = flags;
	if (flags & shrunk_or_full) {
		invalidate_window_layout(d);
		recalc_decorator(d);
	}

	// Buttons go from right to left starting inside the border: close at the far right, then
	// minimise, then help, each one small_button_xsize further in. An absent button leaves no gap.
	int offset = data->border;
	static const struct {
		uint32_t flag;
		const char* caption;
		window_action_handler action;
	} buttons[3] = {
		{ DECOR_FLAG_CLOSE_BUTTON, "x", decorator_close_action },
		{ DECOR_FLAG_MINIMIZE_BUTTON, "-", decorator_minimize_action },
		{ DECOR_FLAG_HELP_BUTTON, "?", decorator_help_action },
	};
	for (int i = 0; i < 3; i++) {
		if (!(flags & buttons[i].flag)) continue;
		data->buttons[i] = add_button(d, buttons[i].caption, buttons[i].action, offset, wm);
		offset += wm->small_button_xsize;
	}
	// Created minimised: the button being shown as the one that restores.
	if ((flags & DECOR_FLAG_MINIMIZED) && data->buttons[1]) set_window_name(data->buttons[1], "+");
	return d;
}

window* new_window_with_decorator_inherit_host(const char* name, int xsize, int ysize, uint32_t color,
	window* parent, window_handler handler, uint32_t flags, window_manager* wm)
{
	// Without a parent, the host is null.
	return new_window_with_decorator(name, xsize, ysize, color, parent, parent ? parent->host : nullptr, handler,
		flags, wm);
}

void set_decorator_controllers(window* d)
{
	// Border and header are recomputed from the flags and the manager's sizes on every call;
	// add_button, draw_decorator and size_to_content read them back from data.
	decorator_data* data = data_of(d);
	window* c = content_of(d);
	if (!c) return;
	window_manager* wm = d->wm;
	int32_t b = (data->flags & DECOR_FLAG_NO_BORDER) ? 0 : wm->decor_border_size;
	int32_t h = (data->flags & DECOR_FLAG_NO_HEADER) ? 0 : wm->decor_header_size;
	data->border = b;
	data->header = h;
	// The content spans from the border to 100% minus the border horizontally, and from top to
	// 100% minus the border vertically. The LAYOUT_MAX term keeps its bottom from rising above top
	// when the frame is shrunk to its header.
	int32_t top = (data->flags & DECOR_FLAG_NO_HEADER) ? b : b + h;
	set_window_controller(c, CONTROLLER_X1, wm, b);
	set_window_controller(c, CONTROLLER_Y1, wm, top);
	set_window_controller(c, CONTROLLER_X2, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, b);
	set_window_controller(c, CONTROLLER_Y2, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, b, LAYOUT_MAX, top);

	// When maximised, the decorator fills 0 to 100% of its parent. Otherwise all its controllers
	// are freed and controllers_set is cleared, so the x, y and sizes stored in the window are
	// used as they are.
	if (data->flags & DECOR_FLAG_MAXIMIZED) {
		set_window_controller(d, CONTROLLER_X1, wm, 0);
		set_window_controller(d, CONTROLLER_Y1, wm, 0);
		set_window_controller(d, CONTROLLER_X2, wm, LAYOUT_PERCENT, 100);
		set_window_controller(d, CONTROLLER_Y2, wm, LAYOUT_PERCENT, 100);
	} else {
		for (int64_t*& p : d->controllers) p = (int64_t*)omem_free(p);
		d->controllers_set = 0;
	}
	if (data->flags & DECOR_FLAG_MINIMIZED) {
		// Minimised width is one scrollbar size plus two borders, plus one scrollbar size each for
		// the close and minimise buttons. Example: scrollbar 20, border 4 and both buttons give
		// 68; the height is just border plus header.
		int64_t xs = (int64_t)wm->scrollbar_size + 2 * b;
		if (data->flags & DECOR_FLAG_CLOSE_BUTTON) xs += wm->scrollbar_size;
		if (data->flags & DECOR_FLAG_MINIMIZE_BUTTON) xs += wm->scrollbar_size;
		d->xsize = clamp16(xs);
		d->ysize = clamp16((int64_t)b + h);
	}
}

void recalc_decorator(window* d)
{
	decorator_data* data = data_of(d);
	if (!data) return;
	window_manager* wm = d->wm;
	// Order matters. The controllers come first because they set border and header, which
	// size_to_content reads. Next comes the content-derived size of a normal frame. Last, the
	// decorator's geometry is computed before its content's.
	set_decorator_controllers(d);
	if (!(data->flags & (DECOR_FLAG_MINIMIZED | DECOR_FLAG_MAXIMIZED))) size_to_content(d, data);
	calc_window_geometry(d, wm);
	calc_window_geometry(content_of(d), wm);
}

void resize_window_with_decorator(window* c, int xsize, int ysize, window_manager*)
{
	// Takes the content, not the decorator, and reaches the frame through the content's parent; a
	// content without a decorator as parent is logged and left alone.
	window* d = c ? c->parent : nullptr;
	decorator_data* data = data_of(d);
	if (!data) {
		olog_message("Can't get decorator data of window %s\n", c && c->name ? c->name : "");
		return;
	}
	if (xsize >= 1) data->content_xsize = xsize;
	if (ysize >= 1) data->content_ysize = ysize;
	window* p = d->parent;
	int64_t want_x = (int64_t)data->content_xsize + 2 * data->border;
	int64_t want_y = (int64_t)data->content_ysize + 2 * data->border + data->header;
	// While the frame is minimised or maximised only the saved geometry changes, so the new size
	// shows when the frame is restored.
	if (data->flags & (DECOR_FLAG_MINIMIZED | DECOR_FLAG_MAXIMIZED)) {
		if (xsize >= 1) resize_saved(&data->saved_x, &data->saved_xsize, want_x, p ? p->xsize : 0, p);
		if (ysize >= 1) resize_saved(&data->saved_y, &data->saved_ysize, want_y, p ? p->ysize : 0, p);
		return;
	}
	// A normal frame grows by the content's change and stays centred. Example: content 300 becomes
	// 360 on a frame at x 100 that is 308 wide, giving width 368 and x 70.
	if (xsize >= 1 && xsize != c->xsize) {
		int32_t pos = d->x, size = d->xsize;
		resize_saved(&pos, &size, (int64_t)d->xsize + xsize - c->xsize, p ? p->xsize : 0, p);
		d->x = (int16_t)pos;
		d->xsize = (int16_t)size;
	}
	if (ysize >= 1 && ysize != c->ysize) {
		int32_t pos = d->y, size = d->ysize;
		resize_saved(&pos, &size, (int64_t)d->ysize + ysize - c->ysize, p ? p->ysize : 0, p);
		d->y = (int16_t)pos;
		d->ysize = (int16_t)size;
	}
}

int decorator_handler(wm_event* evt, window_manager* wm)
{
	window* d = evt->window;
	// Answered before the data check, because the manager asks for the size before the block
	// exists.
	if (evt->type == EVT_GET_DATA_SIZE) return (int)sizeof(decorator_data);
	decorator_data* data = (decorator_data*)d->data;
	if (!data) {
		olog_message("ERROR: Event to window (%s) without data\n", d->name ? d->name : "");
		return 0;
	}
	bool fixed = data->flags & DECOR_FLAG_FIXED;
	switch (evt->type) {
	case EVT_AFTER_CREATE:
		// Flags start at zero here; new_window_with_decorator stores the caller's flags once
		// creation returns.
		data->win = d;
		data->drag_mode = 0;
		data->flags = 0;
		return 1;
	case EVT_DRAW: {
		window* c = content_of(d);
		if (!c) {
			// removing a window and redrawing the tree from inside the tree's
			// own draw would shift the siblings being drawn: do it from the queue
			if (!(data->flags & DECOR_FLAG_REMOVAL_POSTED) && wm_is_ready(wm)) {
				wm_event e = {};
				e.type = EVT_CLOSE_REQUEST;
				e.flags = EVT_FLAG_WINDOW_ID;
				e.scancode = d->id;
				e.window = d;
				if (push_event(&e, wm) == 0) data->flags |= DECOR_FLAG_REMOVAL_POSTED;
			}
			return 1;
		}
		draw_decorator(d, data, c, wm);
		return 1;
	}
	case EVT_CLOSE_REQUEST:
		// posted by the draw above; with a content the request is the content's
		if (content_of(d)) return 0;
		remove_window(d, wm);
		relayout(wm);
		return 1;
	case EVT_UNFOCUS:
		// Losing focus ends any drag, so a later move with the button held does not continue an
		// old one.
		data->drag_mode = 0;
		return 1;
	case EVT_MOUSE_DOWN:
		// A left press raises the frame and recomputes regions before a drag starts. Only this
		// window is redrawn; the full redraw waits for the first move.
		if (!(evt->key & MOUSE_BUTTON_LEFT)) return 1;
		bring_window_to_front(d);
		recalc_regions(wm);
		if (!fixed) start_drag(d, data, evt, wm);
		draw_window(d, wm);
		return 1;
	case EVT_MOUSE_MOVE:
		if ((evt->key & MOUSE_BUTTON_LEFT) && !fixed && data->drag_mode) drag(d, data, wm);
		return 1;
	case EVT_MOUSE_UP:
		data->drag_mode = 0;
		// A fixed or borderless frame never toggles maximised on a double click.
		if (fixed || (data->flags & DECOR_FLAG_NO_BORDER)) return 1;
		if ((evt->key & MOUSE_BUTTON_LEFT) && (evt->flags & EVT_FLAG_DOUBLE_CLICK)) toggle_maximized(d, data, wm);
		return 1;
	case EVT_TOUCH_DOWN:
	case EVT_TOUCH_UP:
	case EVT_TOUCH_MOVE:
		return 1;
	case EVT_KEY_DOWN:
		// Returning 0 for other keys lets them reach other handlers.
		if (evt->key != KEY_ESCAPE || !(data->flags & DECOR_FLAG_ESCAPE_CLOSES)) return 0;
		post_to_content(d, EVT_CLOSE_REQUEST, wm);
		return 1;
	case EVT_SCREEN_RESIZE:
		// Returns 0 so that the event still reaches other windows after the frame is re-laid out.
		if (wm->flags & WM_FLAG_FULLSCREEN) recalc_decorator(d);
		return 0;
	}
	return 0;
}

int decorator_close_action(void* user_data, window*, window_manager* wm)
{
	decorator_data* data = (decorator_data*)user_data;
	// Closing is left to the content's own EVT_CLOSE_REQUEST handling; the decorator only forwards
	// the request.
	if (data) post_to_content(data->win, EVT_CLOSE_REQUEST, wm);
	return 0;
}

int decorator_help_action(void* user_data, window*, window_manager* wm)
{
	decorator_data* data = (decorator_data*)user_data;
	if (data) post_to_content(data->win, EVT_HELP_REQUEST, wm);
	return 0;
}

int decorator_minimize_action(void* user_data, window* button, window_manager* wm)
{
	// Minimising saves only the sizes, so the frame shrinks in place and restores at wherever it
	// was dragged meanwhile. The caption shows the action the next press performs.
	decorator_data* data = (decorator_data*)user_data;
	if (!data) return 0;
	window* d = data->win;
	if (data->flags & DECOR_FLAG_MINIMIZED) {
		data->flags &= ~DECOR_FLAG_MINIMIZED;
		d->xsize = clamp16(data->saved_xsize);
		d->ysize = clamp16(data->saved_ysize);
		set_window_name(button, "-");
	} else {
		data->flags |= DECOR_FLAG_MINIMIZED;
		data->saved_xsize = d->xsize;
		data->saved_ysize = d->ysize;
		set_window_name(button, "+");
	}
	// Gives the minimised frame its header-only size, or frees the controllers so the restored
	// sizes are kept.
	set_decorator_controllers(d);
	relayout(wm);
	return 0;
}
