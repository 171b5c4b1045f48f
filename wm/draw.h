// The drawing context and its primitives: points, lines, outlines, filled
// rectangles, corner marks, image copies, polygons and gradients, all in
// window coordinates and clipped to the window's visible region.
//
// Two modes, told apart by fb_pixels: with a device framebuffer (fb_pixels
// not null) primitives write the composition buffer screen_buffer, clipped to
// the extents of the visible region and the screen, and wbd_draw copies the
// window's rectangle to the device through the region (device operation 6).
// Without one each primitive is drawn once per region rectangle: lines and
// rectangles through device operations 4 and 5, points, polygons and image
// parts by the GL routines (wm/gl.h).
//
// A handler draws between wbd_lock and wbd_unlock; outside that bracket, at
// opacity 0 and for a window with nothing visible every primitive returns at
// once. Colours are 0x00BBGGRR; rectangles are half-open; lines include both
// end points.
#pragma once
#include "wm/wm.h"
#include <cstdint>

// Blend of colour c into pixel d with opacity a (0..256): red and blue as one
// pair, green apart. The top byte of the result is 0.
inline uint32_t draw_blend(uint32_t c, uint32_t d, uint32_t a)
{
	uint32_t rb = (((c & 0xFF00FFu) * a + (d & 0xFF00FFu) * (256u - a)) >> 8) & 0xFF00FFu;
	uint32_t g = (((c & 0x00FF00u) * a + (d & 0x00FF00u) * (256u - a)) >> 8) & 0x00FF00u;
	return rb | g;
}

void wbd_lock(window* win);
void wbd_draw(window_manager* wm);
void wbd_unlock(window_manager* wm);

// points: count pairs of x, y.
void draw_points(const int16_t* points, uint32_t color, int count, window_manager* wm);
void draw_line(int x1, int y1, int x2, int y2, uint32_t color, window_manager* wm);
// Outline through (x, y) and (x + xsize, y + ysize): xsize + 1 by ysize + 1 pixels.
void draw_frame(int x, int y, int xsize, int ysize, uint32_t color, window_manager* wm);
void draw_frect(int x, int y, int xsize, int ysize, uint32_t color, window_manager* wm);
// L-shaped marks just outside the four corners of the rectangle.
void draw_corners(int x, int y, int xsize, int ysize, int thickness, int length, uint32_t color,
	window_manager* wm);
// Clips the segment to cx1 <= x < cx2, cy1 <= y < cy2 in place: 1 when a part
// is visible, 0 when none is.
int clip_line(int* x1, int* y1, int* x2, int* y2, int cx1, int cy1, int cx2, int cy2);
// Copies a rectangle of a 32-bit pixel image to window position (x, y) once
// per rectangle of the window's visible region, through device operation 6.
void device_draw_image_clipped(window* win, int x, int y, int xsize, int ysize, int src_x, int src_y,
	image* img, window_manager* wm);

// Framebuffer device operations 4 to 6: opaque writes to fb_pixels through its
// offset and strides, without clipping; nothing unless the screen is locked.
void fb_draw_line(int x1, int y1, int x2, int y2, uint32_t color, window_manager* wm);
void fb_draw_frect(int x, int y, int xsize, int ysize, uint32_t color, window_manager* wm);
void fb_draw_image(int x, int y, int xsize, int ysize, int src_x, int src_y, image* img, window_manager* wm);

// Polygons: convex, 3 or 4 vertices, each with its own colour and alpha.
#define POLYGON_ONE_COLOR 1   // every vertex takes vertex 0's colour
#define POLYGON_ONE_ALPHA 2   // every vertex takes vertex 0's alpha
#define POLYGON_MAX_VERTICES 8   // room of the clipping buffers: 4 edges add 4 at most

struct polygon_vertex
{
	int16_t x;        // window coordinates on input, screen coordinates after clipping
	int16_t y;
	uint32_t color;   // 0x00BBGGRR
	uint8_t alpha;    // 255 = opaque
};

struct polygon
{
	int32_t count;
	polygon_vertex* v;   // room for POLYGON_MAX_VERTICES when clipping writes it
};

void draw_polygon(const polygon* poly, window_manager* wm);
// Copies count source vertices into result, moves them by (dx, dy), applies the
// opacity, clips to left <= x < left + width, top <= y < top + height and
// applies polygon_flags. Returns the vertex count of the result, 0 when nothing
// is visible.
int clip_polygon_rect(int count, const polygon_vertex* src, polygon* result, polygon* temp, int dx, int dy,
	int left, int top, int width, int height, window_manager* wm);
// One clipping step: axis 1 clips x, axis 0 clips y; side 0 keeps
// coordinates >= edge, side 1 keeps those < edge.
void clip_polygon_edge(polygon* poly, polygon* temp, int edge, int side, int axis, window_manager* wm);
void draw_hgradient(int x, int y, int xsize, int ysize, uint32_t color, int left_alpha, int right_alpha,
	window_manager* wm);
void draw_vgradient(int x, int y, int xsize, int ysize, uint32_t color, int top_alpha, int bottom_alpha,
	window_manager* wm);

// The software clip box of the current window: its visible extents limited to
// the screen. 0 when the box lies beyond the screen's right or bottom edge.
struct draw_box
{
	int32_t left;
	int32_t top;
	int32_t right;
	int32_t bottom;
};
int draw_clip_box(draw_box* box, window_manager* wm);
// Drawing is possible at all: a context is open, not skipped, opacity above 0.
int draw_active(window_manager* wm);
inline int draw_fb_mode(const window_manager* wm)
{
	return wm->fb_pixels != nullptr;
}
