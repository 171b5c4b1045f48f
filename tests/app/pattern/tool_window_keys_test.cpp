// The windows over the pattern editor that hold a text field (and the icon
// editor): opened, the field has the keyboard, and no key typed while the
// window has the focus reaches the grid behind it (no note is written or
// played), also after a click on one of the window's buttons.
#include "support/pat_harness.h"
#include "app/network/module_props.h"
#include "app/pattern/pat_props.h"
#include "app/project/proj_props.h"
#include "wm/decorator.h"
#include "wm/widgets/button.h"
#include "wm/widgets/text_field.h"
#include "wm/x11_device.h"
#include <functional>

namespace {

struct tool_window_keys_test : pat_harness
{
	// Keys as the display device queues them: to whatever has the focus.
	void typed(int code) { widget_fixture::key(code); }
	std::vector<pat_cell> cells() const
	{
		std::vector<pat_cell> all;
		for (int t = 0; t < 4; t++)
			for (int l = 0; l < 16; l++) all.push_back(cell(t, l));
		return all;
	}
	int notes_played() const
	{
		int n = 0;
		for (const probe_event& p : g_probe_events) n += p.command == TSYNTH_CMD_NOTE_ON;
		return n;
	}
	// The decorated window over the main window that holds the focus.
	window* focused_top() const
	{
		window* w = wm.focus_window;
		while (w && w->parent && w->parent != wm.root) w = w->parent;
		return w && w->handler == decorator_handler ? w : nullptr;
	}
	// A button inside the window: its focus after a click leaves the field.
	static window* some_button(window* w)
	{
		if (!w) return nullptr;
		if (w->handler == button_handler) return w;
		for (int i = 0; i < w->children_count; i++)
			if (window* b = some_button(w->children[i])) return b;
		return nullptr;
	}
};

TEST_F(tool_window_keys_test, AWindowWithAFieldTakesTheTypingAndNoKeyReachesThePattern)
{
	set_edit_state(main, 1);
	// Without a window over it the grid writes the typed note: what the cases
	// below look for.
	std::vector<pat_cell> empty = cells();
	typed('z');
	render();
	frame();
	ASSERT_NE(cells(), empty) << "the grid wrote no note";
	ASSERT_GT(notes_played(), 0);
	set_cell(0, 0, { 0, 0, 0, 0, 0 });
	ASSERT_EQ(cells(), empty);

	const struct
	{
		const char* name;
		std::function<void()> open;
		bool field;   // the focus is in a text field
	} cases[] = {
		{ "pattern properties", [&] { show_pattern_properties(main); }, true },
		{ "project properties", [&] { show_proj_props(main); }, true },
		{ "module properties", [&] { show_module_props(main); }, true },
		{ "icon editor",
			[&] {
				show_pattern_properties(main);
				window* icon = ped->icon;
				ASSERT_NE(icon, nullptr);
				int x = icon->screen_x + icon->xsize / 2, y = icon->screen_y + icon->ysize / 2;
				press(x, y);
				release(x, y);
				pump();
			},
			false },
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		set_focus_window(g->win, &wm);
		set_cursor(0, 0, 0);
		c.open();
		pump();
		window* top = focused_top();
		ASSERT_NE(top, nullptr) << "the window did not take the focus";
		if (c.field) {
			ASSERT_NE(wm.focus_window, nullptr);
			EXPECT_EQ(wm.focus_window->handler, text_handler) << "the focus is not in a text field";
		}
		g_probe_events.clear();
		for (int k : { (int)'z', (int)'x', (int)'1', KEY_DOWN, KEY_DELETE }) typed(k);
		render();
		frame();
		EXPECT_EQ(cells(), empty) << "a key typed in the window reached the pattern";
		EXPECT_EQ(notes_played(), 0) << "a key typed in the window played a note";
		// A click on a button moves the focus off the field, still inside.
		if (window* b = some_button(top)) {
			set_focus_window(b, &wm);
			for (int k : { 'c', 'v' }) typed(k);
			render();
			frame();
			EXPECT_EQ(cells(), empty) << "a key typed after a click on a button reached the pattern";
			EXPECT_EQ(notes_played(), 0);
		}
		// Escape closes the window: nothing stays in front.
		typed(KEY_ESCAPE);
		pump();
		EXPECT_FALSE(top->visible) << "Escape did not close the window";
		// The icon editor came over pattern properties.
		if (ped->props_win && ped->props_win->visible) {
			typed(KEY_ESCAPE);
			pump();
		}
	}
}

}
