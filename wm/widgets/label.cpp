// The label: static text, its window's name, on the parent's background.
// It hands the keyboard focus back when clicked.
#include "wm/widgets/layout_widgets.h"
#include "wm/text.h"

namespace {
label_data* data_of(window* win)
{
	return widget_data_of<label_data>(win, label_handler);
}

void draw(window* win, const label_data* d, window_manager* wm)
{
	// The background is the parent's colour, so the label blends into it; a window with no parent
	// uses its own colour.
	uint32_t parent_color = win->parent ? win->parent->color : win->color;
	const char* text = win->name ? win->name : "";
	wbd_lock(win);
	draw_frect(0, 0, win->xsize, win->ysize, parent_color, wm);
	int h = font_string_y_size(text, wm);
	// Centres the text vertically, e.g. ysize 20 and text height 12 give y 4; LABEL_FLAG_TOP is
	// tested first, so it wins when both alignment flags are set.
	int y = (win->ysize - h) / 2;
	if (d->flags & LABEL_FLAG_TOP) y = 0;
	else if (d->flags & LABEL_FLAG_BOTTOM) y = win->ysize - h;
	// Without LABEL_FLAG_OWN_COLOR the text is color2 mixed about half and half (128) with the
	// parent colour, which gives a dimmed tone.
	wm->cur_color = (d->flags & LABEL_FLAG_OWN_COLOR) ? win->color : draw_blend(wm->color2, parent_color, 128);
	if (d->flags & LABEL_FLAG_WRAP) draw_string_wrap(text, 0, y, win->xsize, nullptr, nullptr, 0, wm);
	else draw_string(text, 0, y, wm);
	wbd_draw(wm);
	wbd_unlock(wm);
}
}

int label_handler(wm_event* evt, window_manager* wm)
{
	window* win = evt->window;
	if (evt->type == EVT_GET_DATA_SIZE) return (int)sizeof(label_data);
	label_data* d = (label_data*)win->data;
	if (!d) return widget_no_data(win);
	switch (evt->type) {
	case EVT_AFTER_CREATE:
		*d = {};
		return 0;
	case EVT_DRAW:
		draw(win, d, wm);
		return 1;
	case EVT_FOCUS:
		// Keeps the window that had the focus before the label, so that releasing the mouse hands
		// the focus back to it.
		d->prev_focus = prev_focus_ref(wm);
		return 1;
	case EVT_MOUSE_UP:
		widget_refocus(d->prev_focus, wm);
		return 1;
	// Touch events are taken as handled and do nothing.
	case EVT_TOUCH_DOWN:
	case EVT_TOUCH_UP:
	case EVT_TOUCH_MOVE:
		return 1;
	}
	return 0;
}

void label_set_flags(window* win, int flags)
{
	if (label_data* d = data_of(win)) d->flags = flags;
}

int label_get_flags(window* win)
{
	label_data* d = data_of(win);
	return d ? d->flags : 0;
}
