// The desktop, the root window that covers the whole screen and follows its
// size, and the null window, which only takes space. Pointer events that
// reach the bare desktop end there.
#include "wm/widgets/layout_widgets.h"
#include <algorithm>

namespace {
int16_t to_i16(int32_t v)
{
	return (int16_t)std::clamp<int32_t>(v, 0, INT16_MAX);
}

void cover_screen(window* win, window_manager* wm)
{
	win->x = 0;
	win->y = 0;
	win->xsize = to_i16(wm->screen_xsize);
	win->ysize = to_i16(wm->screen_ysize);
	wm->widgets.desktop_xsize = win->xsize;
	wm->widgets.desktop_ysize = win->ysize;
}
}

int null_handler(wm_event*, window_manager*)
{
	return 0;
}

int desktop_handler(wm_event* evt, window_manager* wm)
{
	switch (evt->type) {
	case EVT_AFTER_CREATE:
		cover_screen(evt->window, wm);
		return 1;
	case EVT_SCREEN_RESIZE:
		cover_screen(evt->window, wm);
		return 0;   // the children resize too
	case EVT_MOUSE_DOWN:
	case EVT_MOUSE_UP:
	case EVT_MOUSE_MOVE:
	case EVT_TOUCH_DOWN:
	case EVT_TOUCH_UP:
	case EVT_TOUCH_MOVE:
		return 1;
	}
	return 0;
}
