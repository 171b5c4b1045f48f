// Answers to nested loops (popup menus, dialogs, file dialogs) in tests: once
// armed, a timer of the window manager polls every 10 ms for the window to
// answer, fails the test after 200 polls without it, and else runs `before`
// with that window and then posts the steps: keys, or clicks on the dialog's
// buttons (dialog_answer_click).
#pragma once
#include "wm/widgets/dialog.h"
#include "wm/wm.h"
#include <functional>
#include <gtest/gtest.h>
#include <utility>
#include <vector>

// A step that presses and releases the left button on button i of the dialog answered.
constexpr int dialog_answer_click(int i)
{
	return -1 - i;
}

struct dialog_answer
{
	// Options, kept from one arm to the next.
	// When set, what is waited for instead of a window of the handler: true once
	// there is something to answer, with the window the keys go to in *to
	// (nullptr: the focus window).
	std::function<bool(window_manager*, window** to)> ready;
	bool visible = false;      // a window of the handler counts once it is visible
	bool focus_keys = false;   // keys go down and up to the focus window, as the device sends them
	const char* missing = "nothing opened to answer";

	// The arm.
	window_handler handler = nullptr;
	std::vector<int> steps;
	std::function<void(window*)> before;

	// What happened.
	bool answered = false;
	int waits = 0;
	window* target = nullptr;
};

inline void dialog_answer_post(dialog_answer* a, window_manager* wm)
{
	for (int s : a->steps) {
		if (s < 0) {
			dialog_data* d = dialog_get_data(a->target);
			ASSERT_NE(d, nullptr) << "a click step needs a dialog";
			const int i = -1 - s;
			ASSERT_LT(i, d->buttons_count);
			window* b = d->buttons[i];
			const int x = b->screen_x + b->xsize / 2, y = b->screen_y + b->ysize / 2;
			send_event_full(nullptr, EVT_MOUSE_DOWN, 0, x, y, MOUSE_BUTTON_LEFT, 0, 1024, wm);
			send_event_full(nullptr, EVT_MOUSE_UP, 0, x, y, MOUSE_BUTTON_LEFT, 0, 1024, wm);
		} else if (a->focus_keys) {
			send_event_full(nullptr, EVT_KEY_DOWN, 0, 0, 0, s, 0, 1024, wm);
			send_event_full(nullptr, EVT_KEY_UP, 0, 0, 0, s, 0, 1024, wm);
		} else {
			wm_event e = {};
			e.type = EVT_KEY_DOWN;
			e.key = (uint16_t)s;
			e.window = a->target;
			push_event(&e, wm);
		}
	}
}

inline void dialog_answer_timer(void* user_data, wm_timer* t, window_manager* wm)
{
	dialog_answer* a = (dialog_answer*)user_data;
	window* to = nullptr;
	bool ready = false;
	if (a->ready) {
		ready = a->ready(wm, &to);
	} else {
		to = wm->root ? find_window_by_handler(wm->root, a->handler) : nullptr;
		ready = to && (!a->visible || is_window_visible(to));
	}
	if (!ready) {
		if (++a->waits > 200) {
			ADD_FAILURE() << a->missing;
			remove_timer(t->id, wm);
		}
		return;
	}
	remove_timer(t->id, wm);
	a->answered = true;
	a->target = to;
	if (a->before) a->before(to);
	dialog_answer_post(a, wm);
}

// Arms the answer to the next window of `handler` (or to what `ready` waits
// for); the timer's id, or -1 when the window manager has no timer left.
inline int dialog_answer_arm(dialog_answer* a, window_manager* wm, window_handler handler, std::vector<int> steps,
	std::function<void(window*)> before = {})
{
	a->handler = handler;
	a->steps = std::move(steps);
	a->before = std::move(before);
	a->answered = false;
	a->waits = 0;
	a->target = nullptr;
	return add_timer(dialog_answer_timer, a, 10, wm);
}
