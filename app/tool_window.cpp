#include "app/tool_window.h"
#include "wm/decorator.h"
#include "wm/placement.h"
#include "wm/region.h"
#include "wm/widgets/button.h"
#include "wm/wm.h"

void tool_window_show(window* decorator, window* focus, window_manager* wm)
{
	show_window(decorator, wm);
	bring_window_to_front(decorator);
	if (focus) set_focus_window(focus, wm);
	recalc_regions(wm);
	if (wm->root) draw_window(wm->root, wm);
}

void tool_window_hide(window* decorator, window* focus, window_manager* wm)
{
	set_focus_window(focus, wm);
	if (decorator) hide_window(decorator, wm);
	recalc_regions(wm);
	if (wm->root) draw_window(wm->root, wm);
}

window* tool_window_button(window* parent, const char* text, int* x, window_action_handler action, void* user_data,
	window_manager* wm)
{
	int g = wm->interelement_space, B = wm->button_ysize;
	int w = button_optimal_width(text, parent->font, 0, wm);
	window* b = new_window(text, *x, parent->ysize - (B + g), w, B, wm->button_color, parent, button_handler, wm);
	*x += w + wm->interelement_space2;
	if (!b) return nullptr;
	set_window_action_handler(b, action, user_data);
	set_window_controller(b, CONTROLLER_Y1, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, B + g);
	set_window_controller(b, CONTROLLER_Y2, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, g);
	return b;
}

int tool_window_event(wm_event* evt, int xsize, int ysize, window_manager* wm)
{
	window* win = evt->window;
	switch (evt->type) {
	case EVT_SHOW: resize_window_with_decorator(win, xsize, ysize, wm); return 0;
	case EVT_SCREEN_RESIZE:
		if (win->visible) resize_window_with_decorator(win, xsize, ysize, wm);
		return 0;
	case EVT_KEY_DOWN:
		if (evt->key != 27) return 0;
		send_event(win, EVT_CLOSE_REQUEST, wm);
		return 1;
	}
	return is_pointer_event(evt->type) ? 1 : 0;
}
