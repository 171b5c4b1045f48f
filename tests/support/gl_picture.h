// The picture GL holds for a window: what the window shows when nothing is
// lost on the way to the X server.
#pragma once
#include "wm/gl.h"
#include "wm/wm.h"
#include <cstdint>
#include <vector>

// 0xRRGGBB, rows from the top.
inline std::vector<uint32_t> gl_kept_picture(window_manager* wm)
{
	gl_flush_batch(wm);
	int w = wm->device_xsize, h = wm->device_ysize;
	std::vector<uint8_t> px((size_t)w * h * 4);
	glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
	std::vector<uint32_t> out((size_t)w * h);
	for (int y = 0; y < h; y++)
		for (int x = 0; x < w; x++) {
			const uint8_t* p = &px[((size_t)(h - 1 - y) * w + x) * 4];
			out[(size_t)y * w + x] = (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2];
		}
	return out;
}
