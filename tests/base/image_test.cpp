/*
 * Builds PNG and JPEG files in memory with libpng and libjpeg and feeds them to ofs_load_png and
 * ofs_load_jpeg. The tests check the decoded pixels in each target format, the refusal of
 * unsupported bit depths, and how the loaders open, read and close file handles. They also check
 * the exact log text of JPEG decode failures, and that cut, damaged or oversized files fail with
 * no pixels left. The ImageTest fixture brings up memory, file system and log in SetUp. In
 * TearDown it requires every omem byte allocated during the test to be freed and no handle left
 * open, so each test frees the pixels it gets.
 */
#include "base/image.h"
#include "base/ofs.h"
#include "base/olog.h"
#include "base/omem.h"
#include "support/test_env.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>
#include <string>
#include <vector>
#include <zlib.h>

namespace {
// Expected colour of one source pixel; make_png keeps only r, g and b of palette entries, so a is
// unused there.
struct rgba
{
	uint8_t r, g, b, a;
};

// ---- fixture writers: the real libraries make the files ----

void png_append(png_structp png, png_bytep data, size_t len)
{
	((std::string*)png_get_io_ptr(png))->append((const char*)data, len);
}
// libpng write callbacks: png_append adds each written block to the std::string given as the io
// pointer, and a string has nothing to flush.
void png_no_flush(png_structp) {}

// rows: packed samples as the PNG stores them (16-bit big-endian).
std::string make_png(int w, int h, int color_type, int depth, const std::vector<uint8_t>& rows, bool interlace = false,
	const std::vector<rgba>& palette = {}, const std::vector<uint8_t>& trns = {})
{
	// Collects the encoded bytes; png_set_write_fn points libpng's writes at this string.
	std::string out;
	png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
	png_infop info = png_create_info_struct(png);
	png_set_write_fn(png, &out, png_append, png_no_flush);
	png_set_IHDR(png, info, w, h, depth, color_type, interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
		PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
	// png_color has only r, g and b, so palette alpha is dropped; transparency reaches the file
	// only through trns.
	if (!palette.empty()) {
		std::vector<png_color> p;
		for (const rgba& c : palette) p.push_back({ c.r, c.g, c.b });
		png_set_PLTE(png, info, p.data(), (int)p.size());
	}
	// trns gives one alpha per palette entry from the first and may be shorter than the palette,
	// e.g. {0, 10} covers entries 0 and 1 only.
	if (!trns.empty()) png_set_tRNS(png, info, trns.data(), (int)trns.size(), nullptr);
	png_write_info(png, info);
	// Row size comes from dividing the buffer by h, so rows must hold exactly h equal rows: 5 x 3
	// RGBA at 8 bits gives 60 / 3 = 20 bytes a row.
	size_t row_bytes = rows.size() / h;
	std::vector<png_bytep> ptrs;
	for (int y = 0; y < h; y++) ptrs.push_back((png_bytep)rows.data() + row_bytes * y);
	png_write_image(png, ptrs.data());
	png_write_end(png, info);
	png_destroy_write_struct(&png, &info);
	return out;
}

// pixels: components bytes per pixel.
std::string make_jpeg(int w, int h, int components, const std::vector<uint8_t>& pixels, bool progressive)
{
	jpeg_compress_struct c;
	jpeg_error_mgr err;
	c.err = jpeg_std_error(&err);
	jpeg_create_compress(&c);
	unsigned char* buf = nullptr;
	unsigned long size = 0;
	jpeg_mem_dest(&c, &buf, &size);
	c.image_width = w;
	c.image_height = h;
	c.input_components = components;
	// in_color_space must be set before jpeg_set_defaults, which picks the output colour space and
	// tables from it.
	c.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
	jpeg_set_defaults(&c);
	jpeg_set_quality(&c, 95, TRUE);
	// Sampling factor 1 in every component turns off chroma subsampling, so flat 8x8 blocks are
	// not mixed with their neighbours' chroma.
	for (int i = 0; i < c.num_components; i++) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
	// Replaces the single scan with libjpeg's default progressive script; it must come after the
	// defaults and before jpeg_start_compress.
	if (progressive) jpeg_simple_progression(&c);
	jpeg_start_compress(&c, TRUE);
	while (c.next_scanline < c.image_height) {
		// Rows are w * components bytes, e.g. row 2 of a 32-wide RGB image starts at byte 192.
		JSAMPROW row = (JSAMPROW)pixels.data() + c.next_scanline * w * components;
		jpeg_write_scanlines(&c, &row, 1);
	}
	jpeg_finish_compress(&c);
	jpeg_destroy_compress(&c);
	// jpeg_mem_dest allocated buf and set size at jpeg_finish_compress; the bytes are copied out
	// before free releases it.
	std::string out((const char*)buf, size);
	free(buf);
	return out;
}

// A test picture whose every pixel differs from its neighbours.
rgba model(int x, int y)
{
	// Components wrap through the uint8_t casts; e.g. model(1, 2) = {52, 184, 74, 225}.
	return { (uint8_t)(10 + 40 * x + y), (uint8_t)(200 - 30 * x + 7 * y), (uint8_t)((x * y * 37) & 255),
		(uint8_t)(255 - 20 * x - 5 * y) };
}

// What a loader must produce for a source pixel in each target format.
void expect_pixel(const image_desc& d, int x, int y, rgba s, const std::string& what)
{
	// Images are tightly packed, width pixels a row with no padding, which the omem_get_size check
	// in the PNG test also requires.
	size_t i = (size_t)y * d.width + x;
	const uint8_t* p = (const uint8_t*)d.pixels;
	// BYTE is the mean of r, g and b rounded down with alpha unused, e.g. (10 + 200 + 0) / 3 = 70;
	// RGBA is an exact copy; any other format is one 32-bit word with r in the low byte, then g,
	// then b, and byte 3 zero.
	switch (d.format) {
	case IMAGE_FORMAT_BYTE: ASSERT_EQ(p[i], (s.r + s.g + s.b) / 3) << what << " at " << x << "," << y; break;
	case IMAGE_FORMAT_RGBA:
		ASSERT_EQ(p[i * 4], s.r) << what << " at " << x << "," << y;
		ASSERT_EQ(p[i * 4 + 1], s.g) << what << " at " << x << "," << y;
		ASSERT_EQ(p[i * 4 + 2], s.b) << what << " at " << x << "," << y;
		ASSERT_EQ(p[i * 4 + 3], s.a) << what << " at " << x << "," << y;
		break;
	default:
		ASSERT_EQ(((const uint32_t*)d.pixels)[i], s.r | s.g << 8 | s.b << 16u) << what << " at " << x << "," << y;
		ASSERT_EQ(p[i * 4 + 3], 0) << what;
		break;
	}
}

struct ImageTest : testing::Test
{
	// Taken after the subsystems are up, so memory allocated by the init calls is not counted by
	// TearDown.
	uint64_t mem_at_start = 0;
	void SetUp() override
	{
		omem_global_init();
		ofs_global_init();
		// log() reads this file back through ofs_get_temp_path(), so the "3:/" path and the
		// temporary path must name the same file.
		olog_global_init("3:/kalder_log.txt");
		mem_at_start = omem_get_in_use();
	}
	void TearDown() override
	{
		// Both checks run before the deinits, while omem and ofs can still answer.
		EXPECT_EQ(omem_get_in_use(), mem_at_start);
		EXPECT_EQ(open_handles(), 0);
		olog_global_deinit();
		ofs_global_deinit();
		omem_global_deinit();
	}
	static int open_handles()
	{
		int n = 0;
		// Only handle numbers from 1 up to, but not including, OFS_STDERR are looked at.
		for (int f = 1; f < OFS_STDERR; f++) n += ofs_get_file(f) != nullptr;
		return n;
	}
	// Rereads the whole log each time; callers that need only new text take a substring from a
	// size saved earlier.
	std::string log() { return read_file(std::string(ofs_get_temp_path()) + "kalder_log.txt"); }

	// Loads a file image from memory through a handle; the handle is closed here.
	// An empty memory file would stand for a whole omem block, so that one comes
	// from the disk.
	int load(int (*loader)(const char*, int, image_desc*), const std::string& file, image_desc* d)
	{
		if (file.empty()) {
			write_file("empty", "");
			// By name the loader opens and closes its own handle, so nothing is left to close
			// here.
			return loader("1:/empty", 0, d);
		}
		// -99 keeps a failed open apart from the loaders' -1.
		int f = ofs_open_in_memory((void*)file.data(), file.size());
		if (!f) return -99;
		// With no name the loader reads the caller's handle and leaves it open, so it is closed
		// here whatever the result.
		int r = loader(nullptr, f, d);
		ofs_close(f);
		return r;
	}
};
}

TEST_F(ImageTest, PngColourTypesConvertToEveryFormat)
{
	// At 13 x 11 all seven Adam7 passes hold pixels and the last 8-pixel block of each row and
	// column is partial.
	const int w = 5, h = 3, iw = 13, ih = 11;
	std::vector<uint8_t> rgba_rows, rgb_rows, grey_rows, ga_rows, index_rows, interlaced_rows;
	// Indices (x + y) % 4 pick these entries, e.g. pixel (3, 2) uses entry 1, {0, 128, 0}.
	std::vector<rgba> palette = { { 255, 0, 0, 0 }, { 0, 128, 0, 0 }, { 1, 2, 250, 0 }, { 90, 90, 91, 0 } };
	for (int y = 0; y < h; y++)
		for (int x = 0; x < w; x++) {
			rgba s = model(x, y);
			rgba_rows.insert(rgba_rows.end(), { s.r, s.g, s.b, s.a });
			rgb_rows.insert(rgb_rows.end(), { s.r, s.g, s.b });
			// Grey samples reuse r, so the BYTE mean (r + r + r) / 3 is r again.
			grey_rows.push_back(s.r);
			ga_rows.insert(ga_rows.end(), { s.r, s.a });
			index_rows.push_back((uint8_t)((x + y) % 4));
		}
	for (int y = 0; y < ih; y++)
		for (int x = 0; x < iw; x++) {
			rgba s = model(x, y);
			interlaced_rows.insert(interlaced_rows.end(), { s.r, s.g, s.b, s.a });
		}

	struct fixture
	{
		const char* what;
		std::string file;
		int w, h;
		// A plain function pointer cannot capture, so the palette is passed in as an argument.
		rgba (*source)(int x, int y, const std::vector<rgba>& palette);
	};
	fixture fixtures[] = {
		{ "rgba", make_png(w, h, PNG_COLOR_TYPE_RGBA, 8, rgba_rows), w, h,
			[](int x, int y, const std::vector<rgba>&) { return model(x, y); } },
		{ "rgb", make_png(w, h, PNG_COLOR_TYPE_RGB, 8, rgb_rows), w, h,
			[](int x, int y, const std::vector<rgba>&) { rgba s = model(x, y); s.a = 255; return s; } },
		{ "grey", make_png(w, h, PNG_COLOR_TYPE_GRAY, 8, grey_rows), w, h,
			[](int x, int y, const std::vector<rgba>&) { rgba s = model(x, y); return rgba{ s.r, s.r, s.r, 255 }; } },
		{ "grey+alpha", make_png(w, h, PNG_COLOR_TYPE_GRAY_ALPHA, 8, ga_rows), w, h,
			[](int x, int y, const std::vector<rgba>&) { rgba s = model(x, y); return rgba{ s.r, s.r, s.r, s.a }; } },
		// The transparency chunk is present but not applied: alpha stays 255.
		{ "palette", make_png(w, h, PNG_COLOR_TYPE_PALETTE, 8, index_rows, false, palette, { 0, 10 }), w, h,
			[](int x, int y, const std::vector<rgba>& p) { rgba s = p[(x + y) % 4]; s.a = 255; return s; } },
		{ "interlaced rgba", make_png(iw, ih, PNG_COLOR_TYPE_RGBA, 8, interlaced_rows, true), iw, ih,
			[](int x, int y, const std::vector<rgba>&) { return model(x, y); } },
	};
	for (const fixture& fx : fixtures)
		for (int format = 0; format < 3; format++) {
			image_desc d{};
			d.format = format;
			ASSERT_EQ(load(ofs_load_png, fx.file, &d), 0) << fx.what;
			ASSERT_NE(d.pixels, nullptr);
			EXPECT_EQ(d.width, fx.w);
			EXPECT_EQ(d.height, fx.h);
			// omem_get_size gives the exact block size, so padding or a wrong format shows here:
			// 13 x 11 RGBA must be 572 bytes.
			EXPECT_EQ(omem_get_size(d.pixels), (uint64_t)fx.w * fx.h * (format == 0 ? 1 : 4));
			for (int y = 0; y < fx.h; y++)
				for (int x = 0; x < fx.w; x++)
					expect_pixel(d, x, y, fx.source(x, y, palette), std::string(fx.what) + " format " + std::to_string(format));
			// Freed for each format; anything left would fail TearDown's memory check.
			omem_free(d.pixels);
		}
}

TEST_F(ImageTest, PngWithOtherBitDepthsIsRefused)
{
	// row_bytes is one 4-pixel row at each depth: 16-bit RGB 4 x 6, 16-bit grey 4 x 2, 4-bit
	// indices 2 bytes, 1-bit grey rounded up to 1 byte; logged is the depth the message must name.
	struct { const char* what; int color_type, depth, row_bytes; int logged; } cases[] = {
		{ "16-bit rgb", PNG_COLOR_TYPE_RGB, 16, 4 * 6, 16 },
		{ "16-bit grey", PNG_COLOR_TYPE_GRAY, 16, 4 * 2, 16 },
		{ "4-bit palette", PNG_COLOR_TYPE_PALETTE, 4, 2, 4 },
		{ "1-bit grey", PNG_COLOR_TYPE_GRAY, 1, 1, 1 },
	};
	for (const auto& c : cases) {
		std::vector<uint8_t> rows(c.row_bytes * 2, 0);
		// A palette PNG needs a PLTE chunk, so one entry is given for the zero indices to point
		// at.
		std::string file = make_png(4, 2, c.color_type, c.depth, rows, false,
			c.color_type == PNG_COLOR_TYPE_PALETTE ? std::vector<rgba>{ { 1, 2, 3, 0 } } : std::vector<rgba>{});
		image_desc d{};
		d.format = IMAGE_FORMAT_RGBA;
		EXPECT_EQ(load(ofs_load_png, file, &d), -1) << c.what;
		EXPECT_EQ(d.pixels, nullptr);
		std::string line = "PNG load: unsupported number of bits per channel " + std::to_string(c.logged) + "\n";
		// The log grows across cases, so find searches all of it for this case's line.
		EXPECT_NE(log().find(line), std::string::npos) << c.what;
	}
}

TEST_F(ImageTest, JpegBaselineProgressiveAndGrey)
{
	// Flat 8x8 blocks come back almost exactly; colours pass through YCbCr.
	const int w = 32, h = 16;
	const rgba colours[4] = { { 250, 10, 10, 255 }, { 10, 240, 20, 255 }, { 20, 30, 230, 255 }, { 250, 250, 250, 255 } };
	const uint8_t greys[4] = { 0, 85, 170, 255 };
	// Index of the 8x8 tile, stepping diagonally: pixel (9, 3) is in tile (1, 0), index 1, the
	// green {10, 240, 20}; 32 x 16 gives 4 x 2 tiles aligned with JPEG's blocks.
	auto block = [](int x, int y) { return ((x / 8) + (y / 8)) % 4; };
	std::vector<uint8_t> rgb, grey;
	for (int y = 0; y < h; y++)
		for (int x = 0; x < w; x++) {
			const rgba& c = colours[block(x, y)];
			rgb.insert(rgb.end(), { c.r, c.g, c.b });
			grey.push_back(greys[block(x, y)]);
		}
	struct { const char* what; std::string file; bool is_grey; } cases[] = {
		{ "baseline", make_jpeg(w, h, 3, rgb, false), false },
		{ "progressive", make_jpeg(w, h, 3, rgb, true), false },
		{ "grey", make_jpeg(w, h, 1, grey, false), true },
		{ "progressive grey", make_jpeg(w, h, 1, grey, true), true },
	};
	for (const auto& c : cases) {
		// Each file is decoded into all three formats: only RGBA is compared with the source,
		// within 4 levels, and BYTE and COLOR must match the RGBA result exactly.
		image_desc rgba_img{}, byte_img{}, colour_img{};
		rgba_img.format = IMAGE_FORMAT_RGBA;
		byte_img.format = IMAGE_FORMAT_BYTE;
		colour_img.format = IMAGE_FORMAT_COLOR;
		ASSERT_EQ(load(ofs_load_jpeg, c.file, &rgba_img), 0) << c.what;
		ASSERT_EQ(load(ofs_load_jpeg, c.file, &byte_img), 0) << c.what;
		ASSERT_EQ(load(ofs_load_jpeg, c.file, &colour_img), 0) << c.what;
		ASSERT_NE(rgba_img.pixels, nullptr);
		EXPECT_EQ(rgba_img.width, w);
		EXPECT_EQ(rgba_img.height, h);
		const uint8_t* p = (const uint8_t*)rgba_img.pixels;
		const uint8_t* b = (const uint8_t*)byte_img.pixels;
		const uint32_t* col = (const uint32_t*)colour_img.pixels;
		for (int y = 0; y < h; y++)
			for (int x = 0; x < w; x++) {
				int i = y * w + x;
				rgba want = c.is_grey ? rgba{ greys[block(x, y)], greys[block(x, y)], greys[block(x, y)], 255 }
									  : colours[block(x, y)];
				ASSERT_NEAR(p[i * 4], want.r, 4) << c.what << " at " << x << "," << y;
				ASSERT_NEAR(p[i * 4 + 1], want.g, 4) << c.what << " at " << x << "," << y;
				ASSERT_NEAR(p[i * 4 + 2], want.b, 4) << c.what << " at " << x << "," << y;
				// Alpha must come out as 255 from a JPEG.
				ASSERT_EQ(p[i * 4 + 3], 255);
				if (c.is_grey) {
					// A grey file puts one level in r, g and b, and the COLOR word repeats it in
					// its three low bytes, e.g. 85 gives 0x555555.
					ASSERT_EQ(b[i], p[i * 4]);
					ASSERT_EQ(col[i], p[i * 4] * 0x010101u);
				} else {
					// Same rules as expect_pixel: BYTE is the truncated mean and COLOR packs r, g,
					// b from the low byte up.
					ASSERT_EQ(b[i], (p[i * 4] + p[i * 4 + 1] + p[i * 4 + 2]) / 3);
					ASSERT_EQ(col[i], p[i * 4] | p[i * 4 + 1] << 8 | p[i * 4 + 2] << 16u);
				}
			}
		omem_free(rgba_img.pixels);
		omem_free(byte_img.pixels);
		omem_free(colour_img.pixels);
	}
}

TEST_F(ImageTest, HandlesAreOpenedAndClosedAsAsked)
{
	// Contents do not matter here, only whether each load succeeds: a 4 x 4 RGBA PNG and a 16 x 16
	// grey JPEG.
	std::vector<uint8_t> rows(4 * 4 * 4, 77), grey(16 * 16, 100);
	struct { const char* what; int (*loader)(const char*, int, image_desc*); std::string file; } cases[] = {
		{ "png", ofs_load_png, make_png(4, 4, PNG_COLOR_TYPE_RGBA, 8, rows) },
		{ "jpeg", ofs_load_jpeg, make_jpeg(16, 16, 1, grey, false) },
	};
	for (const auto& c : cases) {
		// Written where "1:/pic" finds it.
		ASSERT_TRUE(write_file("pic", c.file));
		image_desc d{};

		// By name: opened and closed here.
		ASSERT_EQ(c.loader("1:/pic", 0, &d), 0) << c.what;
		EXPECT_EQ(open_handles(), 0) << c.what;
		d.pixels = omem_free(d.pixels);
		// A missing file and a call with neither name nor handle both return -1.
		EXPECT_EQ(c.loader("1:/no such file", 0, &d), -1) << c.what;
		EXPECT_EQ(c.loader(nullptr, 0, &d), -1) << c.what;

		// A caller's handle is read from its current position and left open.
		std::string with_prefix = "prefix" + c.file;
		int f = ofs_open_in_memory((void*)with_prefix.data(), with_prefix.size());
		// Skips the 6-byte "prefix"; success shows the loader started from the handle's current
		// position.
		ofs_seek(f, 6, SEEK_SET);
		ASSERT_EQ(c.loader(nullptr, f, &d), 0) << c.what;
		EXPECT_NE(ofs_get_file(f), nullptr) << c.what;
		ofs_close(f);
		d.pixels = omem_free(d.pixels);

		// Both given: the handle is read and closed.
		f = ofs_open("1:/pic", "rb");
		// With both a name and a handle the handle is read and then closed, so ofs_get_file no
		// longer finds it.
		ASSERT_EQ(c.loader("1:/pic", f, &d), 0) << c.what;
		EXPECT_EQ(ofs_get_file(f), nullptr) << c.what;
		d.pixels = omem_free(d.pixels);

		// A format the loaders do not know.
		d.format = 3;
		// The file is valid, so the refusal comes from format 3 alone, past the 0 to 2 used
		// elsewhere.
		EXPECT_EQ(c.loader("1:/pic", 0, &d), -1) << c.what;
		EXPECT_EQ(d.pixels, nullptr);
	}
}

TEST_F(ImageTest, TruncatedJpegFailsWithOneDecodeMessage)
{
	const int w = 64, h = 64;
	std::vector<uint8_t> rgb;
	for (int y = 0; y < h; y++)
		for (int x = 0; x < w; x++) rgb.insert(rgb.end(), { (uint8_t)(x * 4), (uint8_t)(y * 4), (uint8_t)(x ^ y) });
	std::string baseline = make_jpeg(w, h, 3, rgb, false);
	std::string progressive = make_jpeg(w, h, 3, rgb, true);
	// The expected lines show where each cut is met: baseline in jd_decode(), progressive already
	// in jd_begin_decoding(), and a short header and foreign data in jd_init(), with different
	// error numbers.
	struct { const char* what; std::string file; const char* message; } cases[] = {
		{ "baseline cut in the scan", baseline.substr(0, baseline.size() * 2 / 3), "JPEG loading: jd_decode() error 3\n" },
		{ "progressive cut in a scan", progressive.substr(0, progressive.size() * 2 / 3),
			"JPEG loading: jd_begin_decoding() error 3\n" },
		{ "cut in the headers", baseline.substr(0, 30), "JPEG loading: jd_init() error 3\n" },
		{ "not a JPEG", std::string(100, 'x'), "JPEG loading: jd_init() error 5\n" },
	};
	for (const auto& c : cases) {
		// Taken before each load so added holds only this load's text; comparing it whole checks
		// that exactly one line was written.
		size_t log_start = log().size();
		image_desc d{};
		d.format = IMAGE_FORMAT_COLOR;
		EXPECT_EQ(load(ofs_load_jpeg, c.file, &d), -1) << c.what;
		EXPECT_EQ(d.pixels, nullptr);
		std::string added = log().substr(log_start);
		EXPECT_EQ(added, c.message) << c.what;
	}
}

TEST_F(ImageTest, CutCorruptAndOversizedFilesFailCleanly)
{
	std::vector<uint8_t> rows;
	for (int i = 0; i < 13 * 11; i++) rows.insert(rows.end(), { (uint8_t)i, (uint8_t)(i * 3), (uint8_t)(i * 7), 200 });
	std::string png = make_png(13, 11, PNG_COLOR_TYPE_RGBA, 8, rows, true);
	std::vector<uint8_t> rgb;
	for (int i = 0; i < 48 * 40; i++) rgb.insert(rgb.end(), { (uint8_t)i, (uint8_t)(i >> 3), (uint8_t)(i * 5) });
	std::string jpegs[2] = { make_jpeg(48, 40, 3, rgb, false), make_jpeg(48, 40, 3, rgb, true) };

	// Asks for RGBA and needs -1 with no pixels.
	auto must_fail = [&](int (*loader)(const char*, int, image_desc*), const std::string& file, const std::string& what) {
		image_desc d{};
		d.format = IMAGE_FORMAT_RGBA;
		EXPECT_EQ(load(loader, file, &d), -1) << what;
		EXPECT_EQ(d.pixels, nullptr) << what;
		omem_free(d.pixels);
	};
	// Asks for BYTE and accepts a failure or a success with pixels, never success without them.
	auto may_fail = [&](int (*loader)(const char*, int, image_desc*), const std::string& file) {
		image_desc d{};
		d.format = IMAGE_FORMAT_BYTE;
		int r = load(loader, file, &d);
		EXPECT_TRUE(r == -1 || (r == 0 && d.pixels)) << r;
		omem_free(d.pixels);
	};

	// Every cut that loses image data fails: for PNG up to the end of the last
	// IDAT chunk (IEND is 12 bytes), for JPEG up to the end of the entropy data.
	for (size_t n = 0; n < png.size() - 12; n++) must_fail(ofs_load_png, png.substr(0, n), "png cut at " + std::to_string(n));
	// JPEG lengths step by 3 and stop before the 2-byte end marker; n = 0 in both loops is an
	// empty file, which load takes from disk.
	for (const std::string& j : jpegs)
		for (size_t n = 0; n < j.size() - 2; n += 3) must_fail(ofs_load_jpeg, j.substr(0, n), "jpeg cut at " + std::to_string(n));

	// Damaged IDAT data fails on its checksum; a marker in the middle of the
	// entropy data means lost pixels.
	std::string bad_png = png;
	// IEND takes the last 12 bytes and the last IDAT's CRC the 4 before them, so size - 20 lies in
	// that chunk's compressed data.
	bad_png[png.size() - 20] ^= 0x55;
	must_fail(ofs_load_png, bad_png, "png with a damaged IDAT");
	std::string bad_jpeg = jpegs[0];
	bad_jpeg[bad_jpeg.size() - 60] = (char)0xFF;
	bad_jpeg[bad_jpeg.size() - 59] = (char)0xD9;
	must_fail(ofs_load_jpeg, bad_jpeg, "jpeg with an end marker in the scan");

	// Headers claiming huge images are refused before anything is allocated.
	std::string huge_png = make_png(1, 1, PNG_COLOR_TYPE_RGBA, 8, { 1, 2, 3, 4 });
	uint8_t dims[8] = { 0, 1, 0x86, 0xA0, 0, 1, 0x86, 0xA0 };   // 100000 x 100000
	// Offset 16 is past the 8-byte signature, the 4-byte IHDR length and the "IHDR" type; width
	// and height follow as big-endian 32-bit values.
	memcpy(&huge_png[16], dims, 8);
	// The CRC covers the 4-byte type and 13 data bytes, 17 bytes from offset 12, and sits right
	// after them at 29; recomputing it leaves only the size to refuse.
	uint32_t crc = (uint32_t)crc32(0, (const Bytef*)&huge_png[12], 17);
	uint8_t crc_bytes[4] = { (uint8_t)(crc >> 24), (uint8_t)(crc >> 16), (uint8_t)(crc >> 8), (uint8_t)crc };
	memcpy(&huge_png[29], crc_bytes, 4);
	must_fail(ofs_load_png, huge_png, "png of 100000 x 100000");
	std::string huge_jpeg = jpegs[0];
	size_t sof = huge_jpeg.find("\xFF\xC0");
	ASSERT_NE(sof, std::string::npos);
	const char big[4] = { (char)0xEA, (char)0x60, (char)0xEA, (char)0x60 };   // 60000 x 60000
	// In SOF0, after the marker come a 2-byte length and 1-byte precision, so height and width
	// start at offset 5, each big-endian 16-bit.
	memcpy(&huge_jpeg[sof + 5], big, 4);
	must_fail(ofs_load_jpeg, huge_jpeg, "jpeg of 60000 x 60000");

	// Flipped bytes anywhere: either a clean failure or a whole image.
	for (const std::string* src : { &png, &jpegs[0], &jpegs[1] })
		for (size_t i = 0; i < src->size(); i += 5) {
			std::string bad = *src;
			// Every fifth byte is changed, by a value that shifts with the position.
			bad[i] ^= (char)(0x5A + i);
			may_fail(src == &png ? ofs_load_png : ofs_load_jpeg, bad);
		}
}
