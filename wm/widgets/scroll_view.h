// The scroll view: a window that shows a part of one taller child, its body,
// with a vertical scroll bar along its right edge while the body needs more
// height than the view has. Pages and dialog bodies laid out for a larger
// screen so stay reachable on a small one or at a large scale.
#pragma once

struct window;
struct window_manager;
struct wm_event;

int scroll_view_handler(wm_event* evt, window_manager* wm);
// Makes `body` (a child of the view) the part that scrolls and tells how high
// its content is; the body spans the view's width (less the scroll bar) and at
// least its height. The layout takes effect at the next recalc_regions.
void scroll_view_set_body(window* view, window* body, int content_ysize, window_manager* wm);
// How far the body is scrolled up, pixels (0 for a null or other window).
int scroll_view_get_offset(window* view);
