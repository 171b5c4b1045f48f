// Images: blocks of pixels the window manager draws, scaled and clipped, into
// any window (glyph atlases, icon atlases, pictures). In GL mode every image
// with pixels also owns a texture whose sides are powers of two (made by the
// GL device, wm/gl.h); with a device framebuffer images have pixels only and
// are drawn by software.
//
// An image belongs to whoever created it and is freed only by remove_image or
// resize_image. An image without pixels (a failed allocation, a size below 1,
// a null static source) is ignored by every routine here.
#pragma once
#include <cstdint>

struct window_manager;

#define IMAGE_RGBA 0x1           // 4 bytes per pixel R, G, B, A (word 0xAABBGGRR); else 1 byte
#define IMAGE_ALPHA 0x2          // the bytes are an alpha mask drawn in the image colour
#define IMAGE_STATIC_SOURCE 0x4  // the caller's buffer is the pixels: never copied nor freed here
#define IMAGE_INTERP 0x8         // linear texture filtering
#define IMAGE_CLEAN 0x10         // a new buffer is zero-filled (new buffers always are)
#define IMAGE_CLAMP_X 0x20       // the texture clamps horizontally instead of repeating
#define IMAGE_CLAMP_Y 0x40
#define IMAGE_WRAP_Y 0x100       // software drawing of alpha images: source row & (ysize - 1)

struct image
{
	window_manager* wm;
	int32_t xsize;           // pixels
	int32_t ysize;
	void* pixels;            // rows of xsize pixels, top row first; omem unless static
	int32_t pixel_size;      // bytes per pixel: 4 with IMAGE_RGBA, else 1
	uint32_t color;          // 0x00BBGGRR: the colour of an alpha mask
	uint32_t color2;
	uint8_t opacity;         // set from cur_transparency before each draw
	uint32_t texture;        // GL texture name, 0 without one
	int32_t texture_xsize;   // power-of-two storage sides; 0 before the storage exists
	int32_t texture_ysize;
	uint32_t flags;          // IMAGE_
};

// What draw_image draws: a source rectangle in 1/2048 pixel stretched over a
// destination size in screen pixels. 1:1 is source (0, 0, xsize << 11,
// ysize << 11) onto (xsize, ysize).
struct image_view
{
	image* img;
	int32_t src_x;
	int32_t src_y;
	int32_t src_xsize;
	int32_t src_ysize;
	int32_t dest_xsize;
	int32_t dest_ysize;
};
static_assert(sizeof(image_view) == 32);

// Null only when the record cannot be allocated. The top-left
// min(src_ysize, ysize) rows of min(src_xsize, xsize) source pixels are copied.
image* new_image(int xsize, int ysize, const void* src, int src_xsize, int src_ysize, uint32_t flags,
	window_manager* wm);
// A new image of the new size with the same flags and the old pixels in its
// top-left part; the old one is removed. Null for an image without pixels or
// with IMAGE_STATIC_SOURCE, and when the new pixels cannot be allocated: the
// old image is then left as it was.
image* resize_image(image* img, int reserved, int xsize, int ysize);
// Upload all pixels, or a part: xsize 0 is the full width, ysize 0 the full
// height; several rows go up whole, a single row from position x.
void update_image(image* img);
void update_image_rect(image* img, int x, int y, int xsize, int ysize);
void remove_image(image* img);
// Draws the view at window position (x, y) in the current drawing context.
void draw_image(int x, int y, const image_view* view, window_manager* wm);

// Smallest power of two at least n (1 for n below 2): the texture side.
int32_t image_texture_side(int32_t n);
