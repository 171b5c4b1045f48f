// The button-icon atlases (the drawing tool against the committed PNGs, the
// compiled-in copies, atlas choice and scaling by scroll-bar size, the next
// button's image) and the light-spot images.
#include "app/icons.h"

#include "base/image.h"
#include "base/omem.h"
#include "wm/image.h"
#include "wm/wm_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The icons the program uses; every other cell stays empty.
bool icon_used(int n)
{
	// Of the 64 cells (8 rows of 8), 48 hold an icon.
	return (n >= 0 && n <= 5) || n == 7 || (n >= 10 && n <= 15) || (n >= 21 && n <= 23) || (n >= 26 && n <= 43)
		|| (n >= 48 && n <= 54) || (n >= 56 && n <= 62);
}

std::vector<uint8_t> file_bytes(const std::string& name)
{
	// A file that cannot be opened leaves the stream failed, so the range is empty and callers see
	// an empty vector.
	std::ifstream f(name, std::ios::binary);
	return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Decoded grey pixels of a PNG file; empty when it does not load.
std::vector<uint8_t> png_pixels(const std::string& name, int* side)
{
	// IMAGE_FORMAT_BYTE asks for one byte per pixel, so width x height bytes are copied out before
	// the decoder's buffer is freed.
	image_desc d = { nullptr, IMAGE_FORMAT_BYTE, 0, 0 };
	if (ofs_load_png(name.c_str(), 0, &d) != 0) return {};
	std::vector<uint8_t> px((uint8_t*)d.pixels, (uint8_t*)d.pixels + (size_t)d.width * d.height);
	*side = d.width == d.height ? d.width : -1;
	omem_free(d.pixels);
	return px;
}

// Brightest pixel of icon n in an atlas of cell-sized squares, with n running along rows of 8. For
// example, cell 16 and n 36 give row 4, column 4, so the square starts at pixel (64, 64) of the
// 128-wide atlas.
int cell_max(const std::vector<uint8_t>& px, int cell, int n)
{
	int side = cell * ICONS_GRID, m = 0;
	for (int y = 0; y < cell; y++)
		for (int x = 0; x < cell; x++) m = std::max<int>(m, px[(size_t)((n / 8) * cell + y) * side + (n % 8) * cell + x]);
	return m;
}

// wm_fixture supplies the wm that the atlas, next-button and light-spot calls take.
struct IconsTest : wm_fixture
{
};

} // namespace

TEST(Icons, ToolOutputEqualsTheCommittedAndCompiledInAtlases)
{
	// The icon tool writes its PNGs into a folder under TMPDIR; a nonzero status from the shell
	// stops the test.
	const char* tmp = getenv("TMPDIR");
	ASSERT_NE(tmp, nullptr);
	std::string dir = std::string(tmp) + "/icons_out";
	ASSERT_EQ(system(("mkdir -p '" + dir + "' && '" KALDER_MAKE_ICONS "' '" + dir + "'").c_str()), 0);
	struct
	{
		int side;
		const uint8_t* data;
		size_t size;
	} atlases[] = { { 128, icons_png_128, icons_png_128_size }, { 256, icons_png_256, icons_png_256_size },
		{ 512, icons_png_512, icons_png_512_size } };
	for (auto& a : atlases) {
		SCOPED_TRACE(a.side);
		std::string name = "/icons_" + std::to_string(a.side) + ".png";
		std::string committed = std::string(KALDER_SOURCE_DIR) + "/app/icons" + name;
		std::vector<uint8_t> bytes = file_bytes(committed);
		ASSERT_FALSE(bytes.empty());
		// The compiled-in copy must match the committed file byte for byte.
		EXPECT_EQ(std::vector<uint8_t>(a.data, a.data + a.size), bytes);
		// Compared decoded: another zlib may pack the same pixels differently.
		int side_new = 0, side_old = 0;
		std::vector<uint8_t> made = png_pixels(dir + name, &side_new);
		std::vector<uint8_t> kept = png_pixels(committed, &side_old);
		// A decode that fails leaves the side at 0, and a non-square one sets it to -1, so both
		// fail here.
		ASSERT_EQ(side_new, a.side);
		ASSERT_EQ(side_old, a.side);
		EXPECT_TRUE(made == kept);
		int cell = a.side / ICONS_GRID;
		// Each used icon must reach full 255 somewhere in its cell, and each unused cell must be
		// all 0.
		for (int n = 0; n < 64; n++) {
			int m = cell_max(kept, cell, n);
			if (icon_used(n))
				EXPECT_EQ(m, 255) << "icon " << n;
			else
				EXPECT_EQ(m, 0) << "icon " << n;
		}
	}
}

TEST_F(IconsTest, AtlasFollowsTheScrollBarSize)
{
	wm.color3 = 0x123456;
	struct
	{
		int s, side, cell;
	} cases[] = { { 15, 0, 0 }, { 16, 128, 16 }, { 31, 128, 16 }, { 32, 256, 32 }, { 63, 256, 32 }, { 64, 512, 64 },
		{ 79, 512, 64 }, { 80, 640, 80 }, { 95, 640, 80 }, { 100, 768, 96 } };
	for (auto& c : cases) {
		SCOPED_TRACE(c.s);
		wm.scrollbar_size = c.s;
		int32_t cell = -1;
		image* img = icons_make_atlas(&wm, &cell);
		EXPECT_EQ(cell, c.cell);
		if (c.side == 0) {
			EXPECT_EQ(img, nullptr);
			continue;
		}
		ASSERT_NE(img, nullptr);
		EXPECT_EQ(img->xsize, c.side);
		EXPECT_EQ(img->ysize, c.side);
		// A one-byte alpha mask tinted with wm.color3.
		EXPECT_EQ(img->flags & IMAGE_ALPHA, (uint32_t)IMAGE_ALPHA);
		EXPECT_EQ(img->pixel_size, 1);
		EXPECT_EQ(img->color, 0x123456u);
		std::vector<uint8_t> px((uint8_t*)img->pixels, (uint8_t*)img->pixels + (size_t)c.side * c.side);
		// Scaled atlases are judged by a threshold: a used icon needs a pixel above 128, an unused
		// one none.
		for (int n = 0; n < 64; n++) EXPECT_EQ(cell_max(px, c.cell, n) > 128, icon_used(n)) << "icon " << n;
		remove_image(img);
	}
}

TEST(Icons, ScalingStaysInsideEachCell)
{
	// A checkerboard of full and empty icons: bilinear scaling that read a
	// neighbour would blur the borders.
	const int src = 64, side = src * ICONS_GRID;
	std::vector<uint8_t> in((size_t)side * side);
	for (int y = 0; y < side; y++)
		for (int x = 0; x < side; x++) in[(size_t)y * side + x] = ((x / src + y / src) & 1) ? 255 : 0;
	// Each size is an enlargement of the 64-pixel source. The output starts filled with 77, so a
	// pixel left unwritten fails as well as one blurred across a border.
	for (int dst : { 80, 96, 160 }) {
		SCOPED_TRACE(dst);
		const int dside = dst * ICONS_GRID;
		std::vector<uint8_t> out((size_t)dside * dside, 77);
		icons_scale_atlas(in.data(), src, out.data(), dst);
		for (int y = 0; y < dside; y++)
			for (int x = 0; x < dside; x++)
				ASSERT_EQ(out[(size_t)y * dside + x], ((x / dst + y / dst) & 1) ? 255 : 0) << x << "," << y;
	}
	// A ramp inside one icon is interpolated, not copied: values between steps.
	std::vector<uint8_t> ramp((size_t)side * side, 0);
	// The ramp lies only on the first row of icon 0: 0, 4, ..., 252.
	for (int x = 0; x < src; x++) ramp[x] = (uint8_t)(x * 4);
	std::vector<uint8_t> out((size_t)640 * 640);
	icons_scale_atlas(ramp.data(), src, out.data(), 80);
	EXPECT_EQ(out[0], 0);
	// The ends are kept: the last of the 80 output pixels gets the last source value, 63 x 4 =
	// 252.
	EXPECT_EQ(out[79], 252);
	int between = 0;
	for (int x = 1; x < 80; x++) {
		EXPECT_GE(out[x], out[x - 1]);
		// A value that is not a multiple of 4 matches no source pixel, so it was blended.
		between += out[x] % 4 != 0;
	}
	EXPECT_GT(between, 10);
}

TEST_F(IconsTest, NextButtonShowsTheIconCell)
{
	wm.scrollbar_size = 16;
	int32_t cell = 0;
	image* atlas = icons_make_atlas(&wm, &cell);
	ASSERT_NE(atlas, nullptr);
	ASSERT_EQ(cell, 16);
	// Icon 36 at cell 16 sits at (64, 64). The view fields hold that offset and the 16-pixel size
	// times 2048: 64 x 2048 = 131072 and 16 x 2048 = 32768.
	icons_set_next_button(36, atlas, cell, &wm);
	for (const image_view* v : { &wm.widgets.next_button_image, &wm.widgets.next_button_pressed_image }) {
		EXPECT_EQ(v->img, atlas);
		EXPECT_EQ(v->src_x, 131072);
		EXPECT_EQ(v->src_y, 131072);
		EXPECT_EQ(v->src_xsize, 32768);
		EXPECT_EQ(v->src_ysize, 32768);
		EXPECT_EQ(v->dest_xsize, 16);
		EXPECT_EQ(v->dest_ysize, 16);
	}
	struct
	{
		int n, cell, x, y;
	} pos[] = { { 0, 16, 0, 0 }, { 7, 32, 224, 0 }, { 8, 32, 0, 32 }, { 62, 64, 384, 448 }, { 43, 80, 240, 400 } };
	for (auto& p : pos) {
		int x = -1, y = -1;
		icons_get_position(p.n, p.cell, &x, &y);
		EXPECT_EQ(std::make_pair(x, y), std::make_pair(p.x, p.y)) << p.n;
	}
	// The views are cleared first so that neither keeps pointing at the atlas freed next.
	wm.widgets.next_button_image = {};
	wm.widgets.next_button_pressed_image = {};
	remove_image(atlas);
}

TEST_F(IconsTest, LightSpots)
{
	uint8_t a[64 * 64], b[64 * 64];
	light_spot_pixels(1, a);
	light_spot_pixels(2, b);
	EXPECT_EQ(a[31 * 64 + 31], 254);
	EXPECT_EQ(b[31 * 64 + 31], 0);
	EXPECT_EQ(a[10 * 64 + 31], 125);
	EXPECT_EQ(b[10 * 64 + 31], 248);
	// Symmetric about the centre; the first fades out to the border, the
	// second is a ring (dark at the centre and the border, bright between).
	for (int y = 0; y < 64; y++)
		for (int x = 0; x < 64; x++) {
			// Spot 1 is checked for mirroring top to bottom and about the diagonal, spot 2 only
			// for mirroring left to right.
			ASSERT_EQ(a[y * 64 + x], a[(63 - y) * 64 + x]);
			ASSERT_EQ(a[y * 64 + x], a[x * 64 + y]);
			ASSERT_EQ(b[y * 64 + x], b[y * 64 + 63 - x]);
		}
	EXPECT_LT(a[0], 2);
	EXPECT_EQ(b[0], 0);
	wm.color3 = 0xABCDEF;
	for (int which : { 1, 2 }) {
		image* img = light_spot_make(which, &wm);
		ASSERT_NE(img, nullptr);
		EXPECT_EQ(img->flags & 0x6A, 0x6Au);
		EXPECT_EQ(img->color, 0xABCDEFu);
		// The made image carries the same pixels as light_spot_pixels.
		EXPECT_EQ(((uint8_t*)img->pixels)[10 * 64 + 31], which == 1 ? 125 : 248);
		remove_image(img);
	}
}
