// What the widgets share: window references that survive the reuse of window
// records, a widget's data block looked up by its handler, the report of an
// event that reached a window without its data block, and the pressed colour
// of the theme.
#pragma once
#include "wm/draw.h"
#include "wm/wm.h"
#include "base/olog.h"

// A window remembered across events. Removed records are reused with a new
// id, so only a live record with the stored id is the window that was meant.
struct window_ref
{
	window* win;
	uint16_t id;
};

inline window_ref window_ref_of(window* w)
{
	return { w, w ? w->id : (uint16_t)0 };
}

// The window while its record is alive with the stored id, else null.
inline window* window_ref_get(const window_ref& r)
{
	if (!r.win || (r.win->flags & WIN_FLAG_REMOVED) || r.win->id != r.id) return nullptr;
	return r.win;
}

// wm_run_modal's test for a dialog in its decorator: refs points to two window
// references, the decorator and the content; open while both live and the
// decorator is shown.
inline bool framed_window_open(void* refs)
{
	const window_ref* r = (const window_ref*)refs;
	const window* f = window_ref_get(r[0]);
	return f && f->visible && window_ref_get(r[1]);
}

// The previous focus window as the window manager records it while it moves
// the focus (valid in EVT_FOCUS and right after a press took the focus).
inline window_ref prev_focus_ref(window_manager* wm)
{
	return { wm->prev_focus_window, wm->prev_focus_id };
}

// Gives the focus back to a remembered window; a window that is gone leaves
// the focus to nobody rather than to a stranger in its record.
inline void widget_refocus(const window_ref& r, window_manager* wm)
{
	set_focus_window(window_ref_get(r), wm);
}

// The data block of `win` while it is a live window of the widget kind that
// `handler` serves, else null: a setter given another kind of window changes
// nothing.
template <class T>
inline T* widget_data_of(window* win, window_handler handler)
{
	if (!win || win->handler != handler || (win->flags & WIN_FLAG_REMOVED)) return nullptr;
	return (T*)win->data;
}

inline int widget_no_data(const window* win)
{
	olog_message("ERROR: Event to window (%s) without data\n", win && win->name ? win->name : "");
	return 0;
}

// The theme's pressed colour over a background: c_pbtn blended by its
// opacity c_pbtn_op (above 254 the colour itself, 0 or less none).
inline uint32_t widget_pressed_color(uint32_t background, const window_manager* wm)
{
	int32_t o = wm->pressed_button_opacity;
	if (o > 254) return wm->pressed_button_color;
	if (o <= 0) return background;
	return draw_blend(wm->pressed_button_color, background, (uint32_t)o);
}

// Colour c over background b at an 8-bit opacity: 255 gives c, 0 gives b.
inline uint32_t widget_over(uint32_t c, uint32_t b, int opacity)
{
	if (opacity >= 255) return c;
	if (opacity <= 0) return b;
	return draw_blend(c, b, (uint32_t)opacity);
}

inline bool widget_inside(int x, int y, const window* win, int tolerance)
{
	return x >= -tolerance && y >= -tolerance && x < win->xsize + tolerance && y < win->ysize + tolerance;
}
