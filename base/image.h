// PNG and JPEG files decoded into a plain pixel block in the format the caller
// asks for. Rows run top to bottom without gaps.
#pragma once
#include <cstdint>

#define IMAGE_FORMAT_BYTE 0    // one byte per pixel (grey, or alpha for the caller)
#define IMAGE_FORMAT_RGBA 1    // bytes R, G, B, A
#define IMAGE_FORMAT_COLOR 2   // one 32-bit colour 0x00BBGGRR (bytes R, G, B, 0)

// Larger pixel blocks are refused: a header can claim any size.
#define IMAGE_MAX_BYTES (256u * 1024 * 1024)

struct image_desc
{
	void* pixels;     // omem block of width x height pixels; the caller's after a successful load
	int32_t format;   // IMAGE_FORMAT_, set by the caller before loading
	int32_t width;
	int32_t height;
};

// With a name and f = 0 the file is opened and closed here; with a handle and no
// name it is read from its current position and left open; with both, the handle
// is read and closed. Return 0 with the pixels set, or -1 with the pixels untouched.
int ofs_load_png(const char* name, int f, image_desc* desc);
int ofs_load_jpeg(const char* name, int f, image_desc* desc);
