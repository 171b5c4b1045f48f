// The pattern icon over the in-process application: the "Icon" window's
// pixels and its tap, the editor's bitmap geometry, strokes and colour drags
// as undo actions through the engine's real journal, and the colour buttons
// the undo feedback names.
#include "support/pat_harness.h"
#include "app/pattern/icon_editor.h"
#include "base/undo.h"
#include "wm/decorator.h"
#include "wm/widgets/button.h"
#include "wm/widgets/scrollbar.h"

namespace {

struct icon_editor_test : pat_harness
{
	kalder_pattern* p = nullptr;
	icon_editor_data* ed = nullptr;

	void SetUp() override
	{
		pat_harness::SetUp();
		p = kalder_get_pattern(pat, e);
		ASSERT_NE(p, nullptr);
		memset(p->icon, 0, sizeof(p->icon));
	}
	// A tap on the frame's "Icon" window opens the editor; its inner window is
	// then sized to 400 x 250.
	void open_editor(int inner_ysize = 250)
	{
		window* icon = ped->icon;
		ASSERT_NE(icon, nullptr);
		int x = icon->screen_x + icon->xsize / 2, y = icon->screen_y + icon->ysize / 2;
		pat_harness::press(x, y);
		pat_harness::release(x, y);
		pump();
		ASSERT_NE(ped->icon_editor_win, nullptr);
		window* inner = find_window_by_handler(ped->icon_editor_win, icon_editor_handler);
		ASSERT_NE(inner, nullptr);
		ed = (icon_editor_data*)inner->data;
		window* content = ped->icon_editor_win->children[0];
		resize_window_with_decorator(content, 400 + 2 * wm.interelement_space,
			inner_ysize + 2 * wm.interelement_space, &wm);
		recalc_regions(&wm);
		ASSERT_EQ(inner->xsize, 400);
		ASSERT_EQ(inner->ysize, inner_ysize);
	}
	// Pointer events straight to the editor, in its coordinates.
	void pointer(int type, int x, int y, int key = MOUSE_BUTTON_LEFT)
	{
		wm_event ev = {};
		ev.type = (uint16_t)type;
		ev.x = (int16_t)x;
		ev.y = (int16_t)y;
		ev.key = (uint16_t)key;
		ev.window = ed->win;
		icon_editor_handler(&ev, &wm);
	}
	void stroke(std::initializer_list<std::pair<int, int>> points, int key = MOUSE_BUTTON_LEFT)
	{
		bool first = true;
		for (auto [x, y] : points) {
			pointer(first ? EVT_MOUSE_DOWN : EVT_MOUSE_MOVE, x, y, key);
			first = false;
		}
		pointer(EVT_MOUSE_UP, 0, 0, key);
	}
	int actions() const { return (int)e->undo.done; }
	const undo_action& last() const { return e->undo.ring[(e->undo.first + e->undo.done - 1) % e->undo.capacity]; }
	static std::string caption(window* b)
	{
		button_data* bd = (button_data*)b->data;
		return bd->caption ? bd->caption : b->name;
	}
	void set_colors(uint8_t r, uint8_t g, uint8_t b, uint8_t br, uint8_t bg, uint8_t bb)
	{
		p->fg_color[0] = r;
		p->fg_color[1] = g;
		p->fg_color[2] = b;
		p->bg_color[0] = br;
		p->bg_color[1] = bg;
		p->bg_color[2] = bb;
	}
	void drag(window* bar, int value)
	{
		scrollbar_set_value(bar, value);
		scrollbar_apply_value(bar);
	}
};

TEST_F(icon_editor_test, GeometryAndATooSmallEditor)
{
	icon_editor_data g = {};
	icon_editor_geometry(&g, 400, 250, 2);
	EXPECT_EQ(g.cell, 14);
	EXPECT_EQ(g.bitmap_x, 8);
	EXPECT_EQ(g.bitmap_y, 13);
	EXPECT_EQ(g.bitmap_size, 224);
	icon_editor_geometry(&g, 400, 19, 2);
	EXPECT_EQ(g.cell, 0);

	open_editor(19);
	int n = actions();
	stroke({ { 0, 0 }, { 2, 2 }, { 10, 10 } });
	redraw();
	EXPECT_EQ(actions(), n);
	for (uint16_t row : p->icon) EXPECT_EQ(row, 0);
}

TEST_F(icon_editor_test, AStrokeIsOneActionAndOneUndo)
{
	open_editor();
	int n = actions();
	pointer(EVT_MOUSE_DOWN, 51, 42);
	EXPECT_EQ(p->icon[2], 0x1000);   // painted live
	pointer(EVT_MOUSE_MOVE, 65, 42);
	pointer(EVT_MOUSE_MOVE, 79, 42);
	pointer(EVT_MOUSE_UP, 79, 42);
	ASSERT_EQ(actions(), n + 1);
	EXPECT_EQ(last().type, KALDER_ACTION_PATTERN_ICON);
	EXPECT_EQ(last().par0, pat);
	EXPECT_EQ(p->icon[2], 0x1C00);
	execute_undo(&e->undo);
	EXPECT_EQ(p->icon[2], 0);
	execute_redo(&e->undo);
	EXPECT_EQ(p->icon[2], 0x1C00);

	// Off the bitmap: nothing.
	stroke({ { 3, 3 }, { 300, 100 }, { 8 + 224, 13 } });
	EXPECT_EQ(actions(), n + 1);

	// In BG mode the left button clears and the right one sets.
	window* bg = ed->bg;
	bg->action_handler(bg->action_user_data, bg, &wm);
	EXPECT_EQ(ed->fg_mode, 0);
	EXPECT_EQ(caption(ed->fg), "FG");
	EXPECT_EQ(caption(ed->bg), "[BG]");
	stroke({ { 65, 42 } });
	EXPECT_EQ(p->icon[2], 0x1400);
	stroke({ { 8, 13 } }, MOUSE_BUTTON_RIGHT);
	EXPECT_EQ(p->icon[0], 0x8000);
	EXPECT_EQ(actions(), n + 3);

	// "Clear" records even over an empty icon.
	memset(p->icon, 0, sizeof(p->icon));
	window* clear = ed->clear;
	clear->action_handler(clear->action_user_data, clear, &wm);
	EXPECT_EQ(actions(), n + 4);
	EXPECT_EQ(last().type, KALDER_ACTION_PATTERN_ICON);
}

TEST_F(icon_editor_test, AColourDragIsOneActionWithTheMode)
{
	set_colors(10, 20, 30, 1, 2, 3);
	open_editor();
	redraw();
	EXPECT_EQ(scrollbar_get_value(ed->red, &wm), 10);
	int n = actions();
	drag(ed->red, 255);
	ASSERT_EQ(actions(), n + 1);
	EXPECT_EQ(last().type, KALDER_ACTION_PATTERN_ICON_COLOR);
	// The engine exchanged the colours: the record holds the old ones now,
	// the mode byte stays.
	EXPECT_EQ((uint32_t)last().par2, 0x011E140Au);
	EXPECT_EQ((uint32_t)last().par3, 0x030201u);
	EXPECT_EQ(p->fg_color[0], 255);
	EXPECT_EQ(p->fg_color[1], 20);
	execute_undo(&e->undo);
	EXPECT_EQ(p->fg_color[0], 10);
	EXPECT_EQ(caption(ed->fg), "[FG]");

	// Made in BG mode, undone in FG mode: the buttons follow the action's mode.
	window* bg = ed->bg;
	bg->action_handler(bg->action_user_data, bg, &wm);
	drag(ed->blue, 7);
	EXPECT_EQ(p->bg_color[2], 7);
	EXPECT_EQ((uint32_t)last().par2 >> 24, 0u);
	window* fg = ed->fg;
	fg->action_handler(fg->action_user_data, fg, &wm);
	EXPECT_EQ(caption(ed->fg), "[FG]");
	execute_undo(&e->undo);
	EXPECT_EQ(p->bg_color[2], 3);
	EXPECT_EQ(caption(ed->fg), "FG");
	EXPECT_EQ(caption(ed->bg), "[BG]");

	// A drag that ends where it began records nothing.
	n = actions();
	drag(ed->blue, 3);
	EXPECT_EQ(actions(), n);
}

TEST_F(icon_editor_test, IconWindowTintsTheBackground)
{
	set_colors(255, 255, 255, 200, 100, 0);
	window* icon = ped->icon;
	icon->color = 0x202020;
	redraw();
	EXPECT_EQ(pixel(icon->screen_x, icon->screen_y) & 0xFFFFFF, 179u | 91u << 8 | 4u << 16);
}

}
