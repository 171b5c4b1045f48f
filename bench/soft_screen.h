// A window-less window manager with a software screen of 1024 x 768 and one
// window covering it, its drawing context open: the set-up of the software
// drawing benchmarks.
#pragma once
#include "wm/draw.h"
#include "wm/region.h"
#include "wm/text.h"
#include "wm/wm.h"
#include <memory>
#include <vector>

struct soft_screen
{
	std::unique_ptr<window_manager> wm { new window_manager() };
	std::vector<uint32_t> fb;
	window* win = nullptr;
	uint32_t* own_fb = nullptr;
	bool ok = false;

	// A font_zoom above 0 makes the font images at that zoom (256 = 1:1).
	explicit soft_screen(int font_zoom = 0)
	{
		if (wm_init("bench", 800, 600, WM_FLAG_NOWINDOW, wm.get())) return;
		own_fb = wm->fb_pixels;
		wm->screen_xsize = 1024;
		wm->screen_ysize = 768;
		fb.assign(1024 * 768, 0);
		wm->fb_pixels = fb.data();
		wm->fb_xstride = 1;
		wm->fb_ystride = 1024;
		if (font_zoom > 0) {
			wm->font_zoom = font_zoom;
			create_font_images(wm.get());
		}
		win = new_window("bench", 0, 0, 1024, 768, 0, nullptr, nullptr, wm.get());
		if (!win) return;
		region_free(win->reg);
		win->reg = region_alloc_rect(0, 0, 1024, 768);
		win->visible = 1;
		wbd_lock(win);
		ok = !wm->skip_drawing;
	}
	~soft_screen()
	{
		wbd_unlock(wm.get());
		if (win) remove_window(win, wm.get());
		wm->fb_pixels = own_fb;
		wm_deinit(wm.get());
	}
};
