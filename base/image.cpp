// Image loading: PNG through libpng, JPEG through the jd_ kit, both into one of
// the three pixel formats of image_desc. Grey from colour is (R + G + B) / 3,
// rounded down, everywhere.
//
// libpng reports errors by longjmp to the target set in decode_png. Every block
// is hung on the png_load record, which lives in the caller's frame, so the
// clean-up after a jump sees what was allocated and nothing with a destructor is
// skipped.
#include "base/image.h"
#include "base/jd.h"
#include "base/ofs.h"
#include "base/olog.h"
#include "base/omem.h"
#include <csetjmp>
#include <cstring>
#include <png.h>

namespace {
struct png_load
{
	int f;
	image_desc* desc;
	png_structp png;
	png_infop info;
	uint8_t** rows;      // height pointers into row_data
	uint8_t* row_data;   // height x row bytes
	uint8_t* palette;    // 256 converted entries of 4 bytes
	uint8_t* pixels;
};

bool format_ok(int32_t format)
{
	return format == IMAGE_FORMAT_BYTE || format == IMAGE_FORMAT_RGBA || format == IMAGE_FORMAT_COLOR;
}

uint32_t bytes_per_pixel(int32_t format)
{
	return format == IMAGE_FORMAT_BYTE ? 1 : 4;
}

uint8_t grey(uint32_t r, uint32_t g, uint32_t b)
{
	return (uint8_t)((r + g + b) / 3);
}

// The pixel block's size, or 0 when the image is empty or too large.
uint64_t pixel_bytes(uint64_t width, uint64_t height, int32_t format)
{
	uint64_t n = width * height * bytes_per_pixel(format);   // both below 2^31: no overflow
	if (n == 0 || n > IMAGE_MAX_BYTES) return 0;
	return n;
}

// Writes one pixel from R, G, B, A in the target format.
void put_rgba(uint8_t* out, int32_t format, uint32_t i, uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
	switch (format) {
	case IMAGE_FORMAT_BYTE: out[i] = grey(r, g, b); break;
	case IMAGE_FORMAT_RGBA:
		out[i * 4 + 0] = r;
		out[i * 4 + 1] = g;
		out[i * 4 + 2] = b;
		out[i * 4 + 3] = a;
		break;
	default: ((uint32_t*)out)[i] = (uint32_t)r | ((uint32_t)g << 8) | ((uint32_t)b << 16); break;
	}
}

// A grey sample in the target format: the byte itself, G, G, G, A, or G x 0x010101.
void put_grey(uint8_t* out, int32_t format, uint32_t i, uint8_t v, uint8_t a)
{
	switch (format) {
	case IMAGE_FORMAT_BYTE: out[i] = v; break;
	case IMAGE_FORMAT_RGBA:
		out[i * 4 + 0] = v;
		out[i * 4 + 1] = v;
		out[i * 4 + 2] = v;
		out[i * 4 + 3] = a;
		break;
	default: ((uint32_t*)out)[i] = v * 0x010101u; break;
	}
}

// Resolves the name/handle pair; *close_it says whether the loader closes the
// handle at the end. Returns 0 when there is nothing to read.
int open_source(const char* name, int f, bool* close_it)
{
	if (f) {
		*close_it = name != nullptr;
		return f;
	}
	*close_it = true;
	return name ? ofs_open(name, "rb") : 0;
}

void png_read_cb(png_structp png, png_bytep data, size_t length)
{
	png_load* l = (png_load*)png_get_io_ptr(png);
	if (ofs_read(data, 1, length, l->f) != length) png_error(png, "unexpected end of file");
}

void convert_png_row(const uint8_t* src, uint8_t* out, uint32_t width, int channels, const uint8_t* palette,
	int32_t format)
{
	uint32_t bpp = bytes_per_pixel(format);
	for (uint32_t x = 0; x < width; x++) {
		switch (channels) {
		case 1:
			if (palette) memcpy(out + x * bpp, palette + src[x] * 4, bpp);
			else put_grey(out, format, x, src[x], 255);
			break;
		case 2: put_grey(out, format, x, src[x * 2], src[x * 2 + 1]); break;
		case 3: put_rgba(out, format, x, src[x * 3], src[x * 3 + 1], src[x * 3 + 2], 255); break;
		default: put_rgba(out, format, x, src[x * 4], src[x * 4 + 1], src[x * 4 + 2], src[x * 4 + 3]); break;
		}
	}
}

// Everything that may jump back into setjmp; all changes go through l.
int decode_png(png_load* l)
{
	if (setjmp(png_jmpbuf(l->png))) return -1;
	png_set_read_fn(l->png, l, png_read_cb);
	png_read_info(l->png, l->info);
	uint32_t width = png_get_image_width(l->png, l->info);
	uint32_t height = png_get_image_height(l->png, l->info);
	int depth = png_get_bit_depth(l->png, l->info);
	int color_type = png_get_color_type(l->png, l->info);
	int channels = png_get_channels(l->png, l->info);
	image_desc* desc = l->desc;
	desc->width = (int32_t)width;
	desc->height = (int32_t)height;
	if (depth != 8) {
		olog_message("PNG load: unsupported number of bits per channel %d\n", depth);
		return -1;
	}
	uint64_t out_bytes = pixel_bytes(width, height, desc->format);
	if (out_bytes == 0 || channels < 1 || channels > 4) {
		olog_message("ofs_load_png(): unsupported image size %u x %u\n", width, height);
		return -1;
	}

	png_set_interlace_handling(l->png);
	png_read_update_info(l->png, l->info);
	uint64_t row_bytes = png_get_rowbytes(l->png, l->info);
	if (row_bytes < (uint64_t)width * (uint64_t)channels || row_bytes * height > IMAGE_MAX_BYTES) {
		olog_message("ofs_load_png(): unsupported image size %u x %u\n", width, height);
		return -1;
	}
	l->rows = (uint8_t**)omem_new(height * sizeof(uint8_t*), "ofs_load_png");
	l->row_data = (uint8_t*)omem_new(row_bytes * height, "ofs_load_png");
	if (!l->rows || !l->row_data) return -1;
	for (uint32_t y = 0; y < height; y++) l->rows[y] = l->row_data + row_bytes * y;
	png_read_image(l->png, l->rows);

	if (color_type == PNG_COLOR_TYPE_PALETTE) {
		png_colorp entries = nullptr;
		int count = 0;
		if (!png_get_PLTE(l->png, l->info, &entries, &count) || !entries) return -1;
		// 256 entries of 4 bytes, each in the target format at its start; indexes
		// past the palette's end read black rather than outside the table.
		l->palette = (uint8_t*)omem_znew(256 * 4, "ofs_load_png");
		if (!l->palette) return -1;
		for (int i = 0; i < count && i < 256; i++)
			put_rgba(l->palette + i * 4, desc->format, 0, entries[i].red, entries[i].green, entries[i].blue, 255);
	}

	l->pixels = (uint8_t*)omem_new(out_bytes, "ofs_load_png");
	if (!l->pixels) return -1;
	uint64_t out_row = (uint64_t)width * bytes_per_pixel(desc->format);
	for (uint32_t y = 0; y < height; y++)
		convert_png_row(l->rows[y], l->pixels + out_row * y, width, channels, l->palette, desc->format);
	return 0;
}

int decode_jpeg(int f, image_desc* desc, jd_decoder* d)
{
	jd_init(f, d);
	if (d->error_code) {
		olog_message("JPEG loading: jd_init() error %d\n", d->error_code);
		return -1;
	}
	desc->width = d->width;
	desc->height = d->height;
	uint64_t out_bytes = pixel_bytes((uint64_t)d->width, (uint64_t)d->height, desc->format);
	if (out_bytes == 0) {
		olog_message("ofs_load_jpeg(): unsupported image size %d x %d\n", d->width, d->height);
		return -1;
	}
	if (jd_begin_decoding(d) != 0) {
		olog_message("JPEG loading: jd_begin_decoding() error %d\n", d->error_code);
		return -1;
	}
	uint8_t* pixels = (uint8_t*)omem_new(out_bytes, "ofs_load_jpeg");
	if (!pixels) return -1;
	uint32_t width = (uint32_t)d->width;
	uint32_t src_bpp = d->components == 1 ? 1 : 4;
	uint64_t out_row = (uint64_t)width * bytes_per_pixel(desc->format);
	for (int32_t y = 0; y < d->height; y++) {
		const uint8_t* line = nullptr;
		uint32_t len = 0;
		if (jd_decode(&line, &len, d) != 0 || len < width * src_bpp) {
			olog_message("JPEG loading: jd_decode() error %d\n", d->error_code);
			omem_free(pixels);
			return -1;
		}
		uint8_t* out = pixels + out_row * (uint64_t)y;
		if (d->components == 1)
			for (uint32_t x = 0; x < width; x++) put_grey(out, desc->format, x, line[x], 255);
		else
			for (uint32_t x = 0; x < width; x++)
				put_rgba(out, desc->format, x, line[x * 4], line[x * 4 + 1], line[x * 4 + 2], 255);
	}
	desc->pixels = pixels;
	return 0;
}
}

int ofs_load_png(const char* name, int f, image_desc* desc)
{
	if (!desc || !format_ok(desc->format)) return -1;
	bool close_it = false;
	png_load l;
	memset(&l, 0, sizeof(l));
	l.desc = desc;
	l.f = open_source(name, f, &close_it);
	if (!l.f) return -1;
	int r = -1;
	l.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
	if (l.png) l.info = png_create_info_struct(l.png);
	if (l.info) r = decode_png(&l);
	if (r == 0) {
		desc->pixels = l.pixels;
		l.pixels = nullptr;
	}
	if (l.png) png_destroy_read_struct(&l.png, l.info ? &l.info : nullptr, nullptr);
	omem_free(l.pixels);
	omem_free(l.rows);
	omem_free(l.row_data);
	omem_free(l.palette);
	if (close_it) ofs_close(l.f);
	return r;
}

int ofs_load_jpeg(const char* name, int f, image_desc* desc)
{
	if (!desc || !format_ok(desc->format)) return -1;
	bool close_it = false;
	int h = open_source(name, f, &close_it);
	if (!h) return -1;
	jd_decoder d;
	int r = decode_jpeg(h, desc, &d);
	jd_free_all_blocks(&d);
	if (close_it) ofs_close(h);
	return r;
}
