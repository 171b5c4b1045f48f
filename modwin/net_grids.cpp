/*
 * Computes and draws the grids of module windows: hexadecimal module numbers, horizontal lines
 * every step below a maximum, and vertical lines at powers of two on a logarithmic axis. The two
 * *_grid_lines functions fill caller arrays with pixel offsets and values. The draw calls fill
 * 64-entry stack arrays through them, draw each line in color3 at opacity 64, label the lines when
 * there is room, and restore the window manager's colour and transparency.
 */
#include "modwin/net_grids.h"
#include "wm/draw.h"
#include "wm/text.h"
#include "wm/theme.h"
#include "wm/wm.h"
#include <cmath>
#include <cstdio>

#define GRID_OPACITY 64
#define GRID_MAX_LINES 64
// Frequencies above this are not labelled as int and end the octave walk.
#define GRID_MAX_FREQ 1073741824.0

int module_num_to_hex(char* buf, size_t size, int number)
{
	if (!buf || size < 4) return -1;
	uint32_t n = (uint32_t)number;
	int digits = n < 256 ? 2 : n < 4096 ? 3 : 4;
	if ((size_t)digits + 1 > size) return -1;
	snprintf(buf, size, "%0*X", digits, n & 0xFFFF);
	return 0;
}

// Example: height 100, max 0, min -40, step 10 gives 25 pixels per step and lines at 25, 50 and 75
// with values -10, -20 and -30; -40 is not above min, so the count is 3.
int db_grid_lines(int height, int max, int min, int step, int* pos, int* values, int max_lines)
{
	if (step <= 0 || (int64_t)min >= (int64_t)max - step) return 0;
	float o = (float)step * (float)height / (float)((int64_t)max - min);
	int count = 0;
	int64_t v = (int64_t)max - step;
	for (int i = 1; v > min && count < max_lines; i++, v -= step) {
		pos[count] = (int)(i * o);
		values[count] = (int)v;
		count++;
	}
	return count;
}

int freq_grid_lines(int width, float highest, float lowest, int* pos, int* values, int max_lines)
{
	if (!std::isfinite(highest) || !std::isfinite(lowest) || lowest <= 0 || highest <= lowest) return 0;
	double octaves = std::log2((double)highest / lowest);
	// Starts at the smallest power of two above lowest. With lowest 20, highest 20480 and width
	// 600 there are 10 octaves, so the first line is 32 at offset 40 and the last is 16384.
	double f = 1;
	while (f <= lowest && f < GRID_MAX_FREQ) f *= 2;
	int count = 0;
	for (bool first = true; (first || f < highest) && f <= GRID_MAX_FREQ && count < max_lines; first = false, f *= 2) {
		pos[count] = (int)(std::log2(f / lowest) * width / octaves);
		values[count] = (int)f;
		count++;
	}
	return count;
}

void draw_db_grid(int x, int y, int width, int height, int max, int min, int step, window_manager* wm)
{
	int s = wm->scrollbar_size;
	if (height < s || width < s) return;
	int pos[GRID_MAX_LINES], values[GRID_MAX_LINES];
	int count = db_grid_lines(height, max, min, step, pos, values, GRID_MAX_LINES);
	if (!count) return;
	uint32_t text_color = wm->cur_color;
	uint8_t alpha = wm->cur_transparency;
	int fh = font_char_y_size(wm);
	// Labels are drawn only when each step gets at least one font height: a range of 40 in steps
	// of 10 with 12-pixel text needs a height of 48.
	bool labels = (int64_t)height >= ((int64_t)max - min) / step * fh;
	for (int i = 0; i < count; i++) {
		int ly = y + pos[i];
		wm->cur_transparency = GRID_OPACITY;
		draw_frect(x, ly, width, 1, wm->color3, wm);
		wm->cur_transparency = alpha;
		if (labels && values[i] != 0) {
			char text[32];
			snprintf(text, sizeof(text), "%d%s", values[i], wm_get_string(56));
			wm->cur_color = text_color;
			draw_string(text, x, ly - fh / 2, wm);
		}
	}
	wm->cur_color = text_color;
}

void draw_freq_grid(int x, int y, int width, int height, float highest, window_manager* wm, float lowest)
{
	int s = wm->scrollbar_size;
	if (height < s || width < s) return;
	int pos[GRID_MAX_LINES], values[GRID_MAX_LINES];
	int count = freq_grid_lines(width, highest, lowest, pos, values, GRID_MAX_LINES);
	if (!count) return;
	double octaves = std::log2((double)highest / lowest);
	int fh = font_char_y_size(wm);
	int mode = 0;
	if (height > 2 * fh) {
		double t = 3.0 * font_char_x_size(0x10, wm);
		// Mode 0 draws no labels, 1 labels the even-indexed lines and 2 labels all of them. With t
		// at 24 over 10 octaves, widths below 120 give mode 0 and widths below 240 give mode 1.
		mode = width < t * octaves / 2 ? 0 : width < t * octaves ? 1 : 2;
	}
	uint32_t text_color = wm->cur_color;
	uint8_t alpha = wm->cur_transparency;
	for (int i = 0; i < count; i++) {
		int lx = x + pos[i];
		wm->cur_transparency = GRID_OPACITY;
		draw_frect(lx, y, 1, height, wm->color3, wm);
		wm->cur_transparency = alpha;
		if (mode == 0 || (mode == 1 && (i & 1))) continue;
		char text[32];
		if (values[i] < 1000) snprintf(text, sizeof(text), "%d", values[i]);
		else snprintf(text, sizeof(text), "%dK", values[i] / 1000);
		if (mode == 2) wm->cur_color = (i & 1) ? wm->color2 : wm->color3;
		else wm->cur_color = (i & 2) ? wm->color2 : wm->color3;
		draw_string(text, lx - font_string_x_size(text, wm) / 2, y + 1, wm);
	}
	wm->cur_color = text_color;
}
