// The button-icon atlas (8 x 8 icons in one greyscale alpha mask, coloured
// with c_3) and the two light-spot images. The atlas is picked by the window
// manager's scroll-bar size S: 16-pixel icons for S 16..31, 32-pixel for
// 32..63, 64-pixel for 64..79; from S 80 on the 64-pixel icons are scaled to
// 16 x floor(S / 16) pixels. Icon n lies at column n % 8, row n / 8.
#pragma once
#include <cstddef>
#include <cstdint>

struct window_manager;
struct image;

#define ICONS_GRID 8
#define LIGHT_SPOT_SIZE 64

// The PNG atlases compiled into the program (app/icons/icons_<side>.png).
extern const uint8_t icons_png_128[];
extern const size_t icons_png_128_size;
extern const uint8_t icons_png_256[];
extern const size_t icons_png_256_size;
extern const uint8_t icons_png_512[];
extern const size_t icons_png_512_size;

// Icon side in pixels for scroll-bar size S; 0 below 16 (no atlas).
int icons_cell_size(int scrollbar_size);
// Icon side of the PNG the cell is made from (16, 32 or 64); 0 below 16.
int icons_source_cell_size(int cell_size);
// Scales an 8 x 8 atlas of src_cell icons to dst_cell icons, each icon on its
// own: bilinear, with source positions clamped to the icon's cell.
void icons_scale_atlas(const uint8_t* src, int src_cell, uint8_t* dst, int dst_cell);
// The atlas for the window manager's scroll-bar size as an alpha image in
// c_3, and its icon side in *cell_size. Null (and 0) below S 16 or on failure.
image* icons_make_atlas(window_manager* wm, int32_t* cell_size);

// Pixel position of icon n in an atlas of cell_size icons.
void icons_get_position(int n, int cell_size, int* x, int* y);
// Makes icon n of the atlas the normal and pressed image of the next button
// the window manager creates (source in 1/2048 pixel, shown at cell size).
void icons_set_next_button(int n, image* atlas, int cell_size, window_manager* wm);

// Pixels of light spot 1 or 2 (64 x 64 bytes).
void light_spot_pixels(int which, uint8_t* pixels);
// Light spot 1 or 2 as an alpha image (linear filter, clamped) in c_3.
image* light_spot_make(int which, window_manager* wm);
