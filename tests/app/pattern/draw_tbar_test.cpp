// The draw toolbar: modes and forced columns, the description, the active
// button's colour, hiding, and pulling it back on screen.
#include "support/pat_harness.h"
#include "app/pattern/col_selector.h"
#include "app/pattern/draw_tbar.h"
#include "app/strings.h"
#include "wm/decorator.h"

namespace {

struct draw_tbar_test : pat_harness
{
	draw_tbar_data* t = nullptr;
	window* decor = nullptr;

	void open_tbar()
	{
		draw_tbar_open(main);
		pump();
		t = draw_tbar_of(main);
		ASSERT_NE(t, nullptr);
		decor = (window*)d->draw_toolbar;
	}
	void press_mode(int mode) { draw_tbar_select_mode(t, mode, &wm); }
	uint32_t mask() const { return csel_get_mask(t->csel); }
};

TEST_F(draw_tbar_test, ModesAndColumns)
{
	EXPECT_EQ(draw_tbar_get_columns(main), 0u);
	EXPECT_EQ(draw_tbar_get_column(main), 0);
	open_tbar();
	EXPECT_EQ(draw_tbar_get_columns(main), 0x07u);
	EXPECT_EQ(((decorator_data*)decor->data)->flags, (uint32_t)DRAW_TBAR_DECOR_FLAGS);
	EXPECT_TRUE(decor->flags & WIN_FLAG_NO_FOCUS_ON_CLICK);
	EXPECT_TRUE(t->win->flags & WIN_FLAG_NO_FOCUS_ON_CLICK);
	EXPECT_EQ(std::string(decor->children[0]->name), app_get_string(454));

	csel_set_mask(t->csel, 0x11);
	press_mode(2);
	EXPECT_EQ(d->draw_mode, 2);
	EXPECT_EQ(t->mode, 2);
	EXPECT_EQ(mask(), 0x02u);
	EXPECT_EQ(t->saved_columns, 0x11u);
	EXPECT_EQ(draw_tbar_get_column(main), 1);
	press_mode(0);
	EXPECT_EQ(mask(), 0x11u);
	press_mode(2);
	press_mode(3);
	EXPECT_EQ(mask(), 0x60u);
	EXPECT_EQ(draw_tbar_get_column(main), 7);
	EXPECT_EQ(std::string(t->descr->name), app_get_string(458));
	press_mode(3);
	EXPECT_EQ(d->draw_mode, -1);
	EXPECT_EQ(mask(), 0x11u);
	EXPECT_EQ(std::string(t->descr->name), app_get_string(473));
	EXPECT_EQ(std::string(t->descr->name), "Pick some tool");

	// the active mode's button: c_sel over c_btn by 90/256 per channel
	press_mode(5);
	EXPECT_EQ(mask(), 0x7Fu);
	uint32_t want = 0;
	for (int sh = 0; sh < 24; sh += 8)
		want |= ((((wm.selection_color >> sh) & 0xFF) * 90 + ((wm.button_color >> sh) & 0xFF) * 166) / 256) << sh;
	for (int i = 0; i < DRAW_TBAR_MODES; i++)
		EXPECT_EQ(t->buttons[i]->color, i == 5 ? want : t->win->color) << i;

	// hiding (the piano's toggle) switches the mode off
	press_mode(3);
	draw_tbar_toggle(main);
	pump();
	EXPECT_FALSE(decor->visible);
	EXPECT_EQ(d->draw_mode, -1);
	EXPECT_EQ(mask(), 0x11u);
	draw_tbar_toggle(main);
	pump();
	EXPECT_TRUE(decor->visible);
	EXPECT_EQ(draw_tbar_of(main), t);
	// a screen resize while visible does the same
	press_mode(2);
	send_event(t->win, EVT_SCREEN_RESIZE, &wm);
	dispatch_all();
	EXPECT_EQ(d->draw_mode, -1);
	EXPECT_EQ(mask(), 0x11u);
}

TEST_F(draw_tbar_test, DescriptionAndPlacement)
{
	open_tbar();
	// the first open puts the grown frame's corner at (1, 1)
	EXPECT_EQ(decor->x, 1);
	EXPECT_EQ(decor->y, 1);
	EXPECT_GT(decor->xsize, t->xsize);
	int h = t->ysize, lh = t->descr->ysize;
	ASSERT_GT(lh, 0);
	EXPECT_EQ(t->win->ysize, h);
	// the description opens below the title, which stays where it was
	send_event(t->win, EVT_HELP_REQUEST, &wm);
	dispatch_all();
	EXPECT_EQ(t->ysize, h + lh);
	EXPECT_EQ(t->win->ysize, h + lh);
	EXPECT_EQ(decor->x, 1);
	EXPECT_EQ(decor->y, 1);
	send_event(t->win, EVT_HELP_REQUEST, &wm);
	dispatch_all();
	EXPECT_EQ(t->ysize, h);
	EXPECT_EQ(decor->y, 1);

	// the close button hides; reopening brings it fully back inside the screen
	send_event(t->win, EVT_CLOSE_REQUEST, &wm);
	dispatch_all();
	EXPECT_FALSE(decor->visible);
	int W = decor->xsize, H = decor->ysize;
	decor->x = 790;
	draw_tbar_open(main);
	EXPECT_TRUE(decor->visible);
	EXPECT_EQ(decor->x, SCREEN_X - W);
	decor->x = (int16_t)(-W - 500);
	decor->y = 700;
	draw_tbar_open(main);
	EXPECT_EQ(decor->x, 0);
	EXPECT_EQ(decor->y, SCREEN_Y - H);
	EXPECT_EQ(draw_tbar_of(main), t);
}

}
