// A kept screen for a started window-less window manager, as the X11
// device keeps its picture between swaps: windows asked for alone are drawn
// alone, and the test keeps what the device is given (each window's pieces of
// its region, copied from the composition buffer, which is scratch beyond
// them), with the clock of the last frame that drew anything.
#pragma once
#include "wm/image.h"
#include "wm/wm.h"
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct kept_screen
{
	static inline int xsize, ysize;
	static inline std::vector<uint32_t> picture;
	static inline uint32_t (*clock_ms)();
	static inline uint32_t drawn_ms;   // the clock at the last frame that drew
	static inline void (*show)(window_manager*);

	static void put_image(int x, int y, int w, int h, int src_x, int src_y, image* img, window_manager*)
	{
		const uint32_t* src = (const uint32_t*)img->pixels;
		for (int row = 0; row < h; row++)
			for (int col = 0; col < w; col++) {
				int64_t dx = (int64_t)x + col, dy = (int64_t)y + row, sx = (int64_t)src_x + col, sy = (int64_t)src_y + row;
				if (dx < 0 || dy < 0 || dx >= xsize || dy >= ysize || sx < 0 || sy < 0 || sx >= img->xsize ||
					sy >= img->ysize)
					continue;
				picture[(size_t)dy * xsize + (size_t)dx] = src[(size_t)sy * img->xsize + (size_t)sx];
			}
	}
	static void put_frect(int x, int y, int w, int h, uint32_t color, window_manager*)
	{
		for (int64_t dy = std::max(y, 0); dy < std::min<int64_t>((int64_t)y + h, ysize); dy++)
			for (int64_t dx = std::max(x, 0); dx < std::min<int64_t>((int64_t)x + w, xsize); dx++)
				picture[(size_t)dy * xsize + (size_t)dx] = color;
	}
	static void note_frame(window_manager* wm)
	{
		if (wm->screen_changed) drawn_ms = clock_ms();
		show(wm);
	}
	// Takes over the device's output of a started window manager.
	static void attach(window_manager* wm, int screen_x, int screen_y, uint32_t (*ms)())
	{
		wm->screen_kept = 1;
		if (wm->dev_redraw_framebuffer != note_frame) {
			show = wm->dev_redraw_framebuffer;
			wm->dev_redraw_framebuffer = note_frame;
		}
		wm->dev_draw_image = put_image;
		wm->dev_draw_frect = put_frect;
		xsize = screen_x;
		ysize = screen_y;
		clock_ms = ms;
		drawn_ms = ms();
		picture.assign((size_t)xsize * ysize, 0);
	}
	// "" when the pictures are alike, else how many pixels differ and the first few.
	static std::string differences(const std::vector<uint32_t>& shown, const std::vector<uint32_t>& whole)
	{
		int off = 0;
		std::string first;
		for (size_t k = 0; k < whole.size() && k < shown.size(); k++) {
			if (whole[k] == shown[k]) continue;
			if (off++ < 4) {
				char line[96];
				snprintf(line, sizeof(line), " (%d, %d): whole %06x, shown %06x", (int)(k % xsize), (int)(k / xsize),
					whole[k], shown[k]);
				first += line;
			}
		}
		return off ? std::to_string(off) + " pixels differ:" + first : "";
	}
};
