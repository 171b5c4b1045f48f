// A pointer or touch event as a window's handler gets it (window-relative
// coordinates), for tests that call a handler directly.
#pragma once
#include "wm/wm.h"

// `index`: the touch point; pressure full.
inline wm_event test_pointer_event(window* win, int type, int x, int y, int key, uint32_t flags = 0, int index = 0)
{
	wm_event ev {};
	ev.type = (uint16_t)type;
	ev.flags = (uint16_t)flags;
	ev.x = (int16_t)x;
	ev.y = (int16_t)y;
	ev.key = (uint16_t)key;
	ev.scancode = (uint16_t)index;
	ev.pressure = 1024;
	ev.window = win;
	return ev;
}
