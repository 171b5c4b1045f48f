// Widgets on a started window-less window manager: an 800 x 600 screen with
// metrics fixed by the test (scroll-bar size 20, spacings 2 and 1, list item
// height 20), a desktop root, pointer and key events queued as the device
// queues them, a pump of the queue and the frame, the fake clocks of
// loop_fixture, and the composition buffer's pixels.
#pragma once
#include "loop_fixture.h"
#include "wm/widgets/widgets.h"
#include "wm/draw.h"
#include <string>

struct widget_fixture : loop_fixture
{
	static constexpr int SCREEN_X = 800;
	static constexpr int SCREEN_Y = 600;
	window* desktop = nullptr;

	void SetUp() override
	{
		start();
		ASSERT_TRUE(wm.ready);
		set_metrics();
		desktop = new_window("desktop", 0, 0, 1, 1, 0x101010, nullptr, desktop_handler, &wm);
		ASSERT_NE(desktop, nullptr);
		show_window(desktop, &wm);
		recalc_regions(&wm);
	}

	void set_metrics()
	{
		wm.screen_xsize = SCREEN_X;
		wm.screen_ysize = SCREEN_Y;
		wm.scrollbar_size = 20;
		wm.interelement_space = 2;
		wm.interelement_space2 = 1;
		wm.list_item_ysize = 20;
		wm.small_button_xsize = 20;
		wm.button_xsize = 80;
		wm.button_ysize = 24;
		wm.text_ysize = 16;
		wm.text_field_ysize = 20;
		wm.menu_button_ysize = 20;
		wm.small_item_ysize = 20;
	}

	// A shown child window (of the desktop unless a parent is given), with
	// the regions recalculated.
	window* add(const char* name, window_handler handler, int x, int y, int xsize, int ysize, uint32_t color = 0x404040,
		window* parent = nullptr)
	{
		window* w = new_window(name, x, y, xsize, ysize, color, parent ? parent : desktop, handler, &wm);
		if (w) show_window(w, &wm);
		recalc_regions(&wm);
		return w;
	}

	// Pointer and key events in screen coordinates, routed as the device's are.
	void mouse(int type, int x, int y, int key = MOUSE_BUTTON_LEFT, uint32_t flags = 0)
	{
		ASSERT_EQ(send_event_full(nullptr, type, flags, x, y, key, 0, 1024, &wm), 0);
	}
	void press(int x, int y, int key = MOUSE_BUTTON_LEFT) { mouse(EVT_MOUSE_DOWN, x, y, key); }
	void move(int x, int y, int key = MOUSE_BUTTON_LEFT) { mouse(EVT_MOUSE_MOVE, x, y, key); }
	void release(int x, int y, int key = MOUSE_BUTTON_LEFT) { mouse(EVT_MOUSE_UP, x, y, key); }
	void click(int x, int y)
	{
		press(x, y);
		release(x, y);
		pump();
	}
	// A press at an explicit tick time (double clicks pair by these times).
	void press_at_time(int x, int y, uint32_t ticks)
	{
		wm_event e = {};
		e.type = EVT_MOUSE_DOWN;
		e.time = ticks;
		e.x = (int16_t)x;
		e.y = (int16_t)y;
		e.key = MOUSE_BUTTON_LEFT;
		e.pressure = 1024;
		ASSERT_EQ(push_event(&e, &wm), 0);
	}
	void key(int code, uint32_t flags = 0)
	{
		ASSERT_EQ(send_event_full(nullptr, EVT_KEY_DOWN, flags, 0, 0, code, 0, 1024, &wm), 0);
		ASSERT_EQ(send_event_full(nullptr, EVT_KEY_UP, flags, 0, 0, code, 0, 1024, &wm), 0);
		pump();
	}

	// Delivers everything queued (also what the handlers queue), then one frame
	// tick: due timers and the redraw of what asked for it.
	void pump()
	{
		dispatch_all();
		frame();
	}
	// Moves the clocks on by ms and runs a frame tick.
	void wait_ms(uint32_t ms)
	{
		advance(ms);
		pump();
	}
	// Redraws the whole tree into the composition buffer now.
	void redraw()
	{
		recalc_regions(&wm);
		draw_window(wm.root, &wm);
		frame();
	}
	uint32_t pixel(int x, int y) const
	{
		return wm.screen_buffer ? wm.screen_buffer[(size_t)y * SCREEN_X + (size_t)x] : 0xDEADBEEF;
	}

	window* focus() const { return wm.focus_window; }
	// The open popup menu (the desktop's child with the popup handler), or null.
	window* open_popup() const
	{
		for (int i = desktop->children_count - 1; i >= 0; i--)
			if (desktop->children[i]->handler == popup_handler) return desktop->children[i];
		return nullptr;
	}
};
