// Images: creation, copying and resizing of pixels, the texture sizes of GL
// mode, software drawing (scaling, alpha masks, RGBA words, vertical wrap,
// sources reaching outside), and the pattern icon atlas of the song engine.
#include "draw_fixture.h"

#include "base/omem.h"
#include "engine/engine.h"
#include "engine/patterns.h"
#include <algorithm>
#include <numeric>

namespace {

struct ImageTest : draw_fixture
{
	window* win = nullptr;

	void SetUp() override
	{
		draw_fixture::SetUp();
		win = make("w", nullptr, 0, 0, 64, 64);
	}
	// Draws the view at window (x, y) over a screen of `background`.
	void draw(int x, int y, const image_view& v, uint8_t opacity = 255, uint32_t background = 0)
	{
		wbd_lock(win);
		clear_screen(background);
		wm.cur_transparency = opacity;
		draw_image(x, y, &v, &wm);
		wbd_unlock(&wm);
	}
};

} // namespace

TEST_F(ImageTest, NewImageCopiesTheTopLeftOfItsSource)
{
	std::vector<uint8_t> src(50 * 20);
	std::iota(src.begin(), src.end(), 1);
	gl_mode();
	image* img = new_image(100, 10, src.data(), 50, 20, IMAGE_CLEAN, &wm);
	ASSERT_NE(img, nullptr);
	ASSERT_NE(img->pixels, nullptr);
	EXPECT_EQ(img->pixel_size, 1);
	EXPECT_EQ(img->color, 0xFFFFFFu);
	EXPECT_EQ(img->opacity, 255);
	// Its texture would be 128 x 16; without a GL device there is none.
	EXPECT_EQ(std::make_pair(image_texture_side(100), image_texture_side(10)), std::make_pair(128, 16));
	EXPECT_EQ(img->texture, 0u);
	const uint8_t* p = (const uint8_t*)img->pixels;
	for (int y = 0; y < 10; y++)
		for (int x = 0; x < 100; x++)
			ASSERT_EQ(p[y * 100 + x], x < 50 ? src[y * 50 + x] : 0) << x << "," << y;
	// Same size: copied whole. Without a source: zero-filled, with or without CLEAN.
	uint32_t words[6] = { 1, 2, 3, 4, 5, 6 };
	image* same = new_image(3, 2, words, 3, 2, IMAGE_RGBA, &wm);
	EXPECT_TRUE(std::equal(words, words + 6, (uint32_t*)same->pixels));
	EXPECT_EQ(same->pixel_size, 4);
	image* blank = new_image(7, 5, nullptr, 0, 0, IMAGE_ALPHA, &wm);
	EXPECT_TRUE(std::all_of((uint8_t*)blank->pixels, (uint8_t*)blank->pixels + 35, [](uint8_t b) { return b == 0; }));
	remove_image(img);
	remove_image(same);
	remove_image(blank);
	// Framebuffer mode: pixels only.
	fb_mode();
	img = new_image(100, 10, src.data(), 50, 20, IMAGE_CLEAN, &wm);
	EXPECT_EQ(img->texture_xsize, 0);
	EXPECT_EQ(img->texture, 0u);
	remove_image(img);
	EXPECT_EQ(image_texture_side(1), 1);
	EXPECT_EQ(image_texture_side(1024), 1024);
	EXPECT_EQ(image_texture_side(1025), 2048);
}

TEST_F(ImageTest, ImagesWithoutPixelsAndResizing)
{
	// A null static source: no pixels, no texture, no resize.
	gl_mode();
	image* none = new_image(16, 16, nullptr, 16, 16, IMAGE_STATIC_SOURCE | IMAGE_ALPHA, &wm);
	ASSERT_NE(none, nullptr);
	EXPECT_EQ(none->pixels, nullptr);
	EXPECT_EQ(none->texture_xsize, 0);
	EXPECT_EQ(resize_image(none, 0, 32, 32), nullptr);
	update_image(none);
	update_image_rect(none, 0, 0, 0, 0);
	remove_image(none);
	// A static source is the caller's: used as it is, never freed here, never resized.
	uint32_t mine[4] = { 9, 8, 7, 6 };
	image* st = new_image(2, 2, mine, 2, 2, IMAGE_STATIC_SOURCE | IMAGE_RGBA, &wm);
	EXPECT_EQ(st->pixels, (void*)mine);
	EXPECT_EQ(resize_image(st, 0, 4, 4), nullptr);
	remove_image(st);
	// Sizes below 1: an image without pixels.
	for (auto [xs, ys] : { std::make_pair(0, 5), std::make_pair(5, 0), std::make_pair(-3, 4) }) {
		image* bad = new_image(xs, ys, mine, 2, 2, IMAGE_RGBA, &wm);
		ASSERT_NE(bad, nullptr);
		EXPECT_EQ(bad->pixels, nullptr);
		remove_image(bad);
	}
	// Resizing keeps the top-left pixels and the flags; a failed resize
	// leaves the old image as it was.
	uint8_t rows[4 * 3];
	std::iota(rows, rows + 12, 100);
	image* small = new_image(4, 3, rows, 4, 3, IMAGE_ALPHA, &wm);
	image* big = resize_image(small, 0, 6, 5);
	ASSERT_NE(big, nullptr);
	EXPECT_EQ(big->flags, (uint32_t)IMAGE_ALPHA);
	const uint8_t* p = (const uint8_t*)big->pixels;
	for (int y = 0; y < 5; y++)
		for (int x = 0; x < 6; x++) ASSERT_EQ(p[y * 6 + x], x < 4 && y < 3 ? rows[y * 4 + x] : 0) << x << "," << y;
	EXPECT_EQ(resize_image(big, 0, 0, 10), nullptr);
	EXPECT_EQ(big->xsize, 6);
	EXPECT_EQ(((const uint8_t*)big->pixels)[0], 100);
	update_image(big);
	update_image_rect(big, 5, 3, 10, 1);
	update_image_rect(big, 5, 3, 10, 2);
	update_image_rect(big, 50, 30, 10, 1);
	remove_image(big);
	remove_image(nullptr);
}

TEST_F(ImageTest, SoftwareDrawingOfMasksAndWords)
{
	// Two source pixels stretched over four: each doubled.
	uint32_t two[2] = { 0x0000FF, 0x00FF00 };
	image* pair = new_image(2, 1, two, 2, 1, IMAGE_RGBA, &wm);
	draw(3, 2, { pair, 0, 0, 2 * 2048, 2048, 4, 1 });
	EXPECT_EQ(std::vector<uint32_t>({ at(3, 2), at(4, 2), at(5, 2), at(6, 2), at(7, 2) }),
		std::vector<uint32_t>({ 0xFF, 0xFF, 0xFF00, 0xFF00, 0 }));

	// An alpha mask: 0 leaves, 255 stores the colour, 128 blends at 128, and
	// at opacity 128 at 64.
	uint8_t mask[3] = { 0, 255, 128 };
	image* m = new_image(3, 1, mask, 3, 1, IMAGE_ALPHA, &wm);
	m->color = 0xFFFFFF;
	const uint32_t bg = 0xFF000000;
	draw(0, 0, { m, 0, 0, 3 * 2048, 2048, 3, 1 }, 255, bg);
	EXPECT_EQ(at(0, 0), bg);
	EXPECT_EQ(at(1, 0), 0xFFFFFFu);
	EXPECT_EQ(at(2, 0), draw_blend(0xFFFFFF, bg, 128));
	EXPECT_EQ(m->opacity, 255);
	draw(0, 0, { m, 0, 0, 3 * 2048, 2048, 3, 1 }, 128, bg);
	EXPECT_EQ(at(0, 0), bg);
	EXPECT_EQ(at(1, 0), draw_blend(0xFFFFFF, bg, 127));
	EXPECT_EQ(at(2, 0), draw_blend(0xFFFFFF, bg, 64));
	EXPECT_EQ(m->opacity, 128);

	// RGBA at 255 stores the words, alpha byte included; below 255 it blends
	// and the source alpha plays no part.
	uint32_t words[2] = { 0x80112233, 0x00445566 };
	image* w = new_image(2, 1, words, 2, 1, IMAGE_RGBA, &wm);
	draw(0, 0, { w, 0, 0, 2 * 2048, 2048, 2, 1 }, 255, bg);
	EXPECT_EQ(at(0, 0), 0x80112233u);
	EXPECT_EQ(at(1, 0), 0x00445566u);
	draw(0, 0, { w, 0, 0, 2 * 2048, 2048, 2, 1 }, 100, bg);
	EXPECT_EQ(at(0, 0), draw_blend(0x112233, bg, 100));
	EXPECT_EQ(at(1, 0), draw_blend(0x445566, bg, 100));

	// Neither flag: nothing.
	image* plain = new_image(2, 1, mask, 2, 1, 0, &wm);
	draw(0, 0, { plain, 0, 0, 2 * 2048, 2048, 2, 1 }, 255, bg);
	EXPECT_TRUE(lit(bg).empty());
	remove_image(pair);
	remove_image(m);
	remove_image(w);
	remove_image(plain);
}

TEST_F(ImageTest, VerticalWrapClippingAndSourcesOutsideTheImage)
{
	// Rows 0..3 of a 1 x 4 mask; WRAP_Y repeats them for a view 8 rows high.
	uint8_t col[4] = { 255, 0, 255, 0 };
	image* m = new_image(1, 4, col, 1, 4, IMAGE_ALPHA | IMAGE_WRAP_Y, &wm);
	m->color = 0xFF;
	draw(0, 0, { m, 0, 2 * 2048, 2048, 8 * 2048, 1, 8 });
	for (int y = 0; y < 8; y++) EXPECT_EQ(at(0, y), y % 2 == 0 ? 0xFFu : 0u) << y;
	// An RGBA image does not wrap: its rows stop at the last one.
	uint32_t words[4] = { 1, 2, 3, 4 };
	image* w = new_image(1, 4, words, 1, 4, IMAGE_RGBA | IMAGE_WRAP_Y, &wm);
	draw(0, 0, { w, 0, 2 * 2048, 2048, 4 * 2048, 1, 4 });
	EXPECT_EQ(std::vector<uint32_t>({ at(0, 0), at(0, 1), at(0, 2), at(0, 3) }), std::vector<uint32_t>({ 3, 4, 4, 4 }));
	// Far outside the image on every side: the reads stay inside it.
	draw(0, 0, { w, -100 * 2048, -50 * 2048, 300 * 2048, 300 * 2048, 60, 60 });
	EXPECT_EQ(at(0, 0), 1u);
	EXPECT_EQ(at(59, 59), 4u);
	// Destination cut at the window's left and top: the source moves along.
	uint32_t ramp[8];
	std::iota(ramp, ramp + 8, 10);
	image* r = new_image(8, 1, ramp, 8, 1, IMAGE_RGBA, &wm);
	window* right = make("right", win, 20, 0, 30, 30);
	wbd_lock(right);
	clear_screen(0);
	image_view v = { r, 0, 0, 8 * 2048, 2048, 8, 1 };
	draw_image(-3, 0, &v, &wm);
	wbd_unlock(&wm);
	EXPECT_EQ(std::vector<uint32_t>({ at(19, 0), at(20, 0), at(24, 0), at(25, 0) }),
		std::vector<uint32_t>({ 0, 13, 17, 0 }));
	remove_image(m);
	remove_image(w);
	remove_image(r);
}

TEST_F(ImageTest, PatternIconAtlasIsAnAlphaImageOfTheHostWindowManager)
{
	kalder_engine e;
	kalder_engine_init(KALDER_ENGINE_FLAG_NO_MIDI | KALDER_ENGINE_FLAG_CREATE_PATTERN, 44100, win, nullptr, nullptr,
		nullptr, &e);
	kalder_pattern* p = kalder_get_pattern(0, &e);
	ASSERT_NE(p, nullptr);
	kalder_make_pattern_icon(p->icon, 7);
	kalder_draw_pattern_icon(0, &e);
	ASSERT_NE(e.pat_icons, nullptr);
	image* atlas = e.pat_icons;
	EXPECT_EQ(std::make_pair(atlas->xsize, atlas->ysize), std::make_pair(1024, 16));
	EXPECT_EQ(atlas->flags, (uint32_t)IMAGE_ALPHA);
	EXPECT_EQ(atlas->wm, &wm);
	ASSERT_GE(p->icon_num, 0);
	int cx, cy;
	kalder_icon_cell_pos(p->icon_num, &cx, &cy);
	const uint8_t* px = (const uint8_t*)atlas->pixels;
	for (int r = 0; r < 16; r++)
		for (int k = 0; k < 16; k++)
			ASSERT_EQ(px[(cy + r) * 1024 + cx + k], (p->icon[r] & (1u << (15 - k))) ? 255 : 0) << r << "," << k;
	// A full row of cells makes the atlas twice as high, the old cells on top.
	uint8_t first = px[cy * 1024 + cx + 3];
	for (int i = 0; i < KALDER_ICON_CELLS_PER_ROW; i++) ASSERT_GE(kalder_get_free_icon_number(&e), 0);
	ASSERT_NE(e.pat_icons, nullptr);
	EXPECT_EQ(e.pat_icons->ysize, 32);
	EXPECT_EQ(((const uint8_t*)e.pat_icons->pixels)[cy * 1024 + cx + 3], first);
	kalder_update_pattern_icons(&e);
	kalder_engine_close(&e);
	EXPECT_EQ(e.pat_icons, nullptr);
}
