// Committed reference pictures of 128 x 128 in tests/wm/fixtures/: a drawn
// screen is compared with its picture, and KALDER_REWRITE_FIXTURES=1 rewrites
// the picture from what is drawn instead.
#pragma once
#include "base/image.h"
#include "base/omem.h"
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <png.h>
#include <string>
#include <vector>

inline const std::string g_fixture_dir = KALDER_SOURCE_DIR "/tests/wm/fixtures/";

inline bool rewrite_fixtures()
{
	const char* v = getenv("KALDER_REWRITE_FIXTURES");
	return v && *v && strcmp(v, "0") != 0;
}

// RGB picture of 0x00BBGGRR words.
inline bool write_rgb_png(const std::string& path, const uint32_t* px, int w, int h)
{
	FILE* f = fopen(path.c_str(), "wb");
	if (!f) return false;
	png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
	png_infop info = png_create_info_struct(png);
	png_init_io(png, f);
	png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
		PNG_FILTER_TYPE_DEFAULT);
	png_write_info(png, info);
	std::vector<uint8_t> row((size_t)w * 3);
	for (int y = 0; y < h; y++) {
		for (int x = 0; x < w; x++) {
			uint32_t c = px[y * w + x];
			row[x * 3] = (uint8_t)c;
			row[x * 3 + 1] = (uint8_t)(c >> 8);
			row[x * 3 + 2] = (uint8_t)(c >> 16);
		}
		png_write_row(png, row.data());
	}
	png_write_end(png, info);
	png_destroy_write_struct(&png, &info);
	return fclose(f) == 0;
}

// The 128 x 128 screen `px` against fixtures/<name>; the top byte of each word
// is ignored. Reports the first ten wrong pixels. Call it inside
// ASSERT_NO_FATAL_FAILURE so a missing picture ends the test.
inline void expect_fixture_picture(const std::string& name, const uint32_t* px)
{
	const std::string path = g_fixture_dir + name;
	if (rewrite_fixtures()) {
		ASSERT_TRUE(write_rgb_png(path, px, 128, 128));
	}
	image_desc d = {};
	d.format = IMAGE_FORMAT_COLOR;
	ASSERT_EQ(ofs_load_png(path.c_str(), 0, &d), 0) << path << " (KALDER_REWRITE_FIXTURES=1 writes it)";
	const uint32_t* want = (const uint32_t*)d.pixels;
	int wrong = 0;
	if (d.width == 128 && d.height == 128) {
		for (int i = 0; i < 128 * 128; i++)
			if ((px[i] & 0xFFFFFF) != want[i] && wrong++ < 10)
				ADD_FAILURE() << "pixel " << i % 128 << "," << i / 128 << ": " << std::hex << px[i] << " want "
							  << want[i];
	}
	omem_free(d.pixels);
	ASSERT_EQ(d.width, 128);
	ASSERT_EQ(d.height, 128);
	EXPECT_EQ(wrong, 0);
}
