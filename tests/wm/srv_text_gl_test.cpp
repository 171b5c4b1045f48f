// Text drawn by GL on the X11/EGL device against a private Xvfb: the text
// scene of the software pictures, at font zoom 256 (plain atlases, nearest
// filtering) and 368 (atlases upscaled twice, smoothed, linear filtering).
// GL blends and filters differently from the software path, so the pictures
// are matched within a tolerance: per pixel at 1:1, over 8 x 8 blocks at 368.
#include "base/image.h"
#include "base/omem.h"
#include "base/oprofile.h"
#include "text_scene.h"
#include "wm/image.h"
#include "x11_fixture.h"
#include <GLES2/gl2.h>
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const std::string g_fixture_dir = KALDER_SOURCE_DIR "/tests/wm/fixtures/";
const uint32_t BACKGROUND = 0x202020;   // the scene's root colour

struct TextGlTest : X11GlTest
{
	void SetUp() override
	{
		ASSERT_NO_FATAL_FAILURE(start_xvfb({ "Xvfb" }));
		oprofile_set_int_value("ppi", 110, nullptr);
		oprofile_set_int_value("fixedppi", 110, nullptr);
		watch_draws();
		ASSERT_NO_FATAL_FAILURE(start_wm("kalder text", 320, 240));
		ASSERT_EQ(wm.font_zoom, 256);
		ASSERT_NO_FATAL_FAILURE(settle());
	}
	void TearDown() override { stop({ "ppi", "fixedppi" }); }
	// The top-left 128 x 128 pixels of the back buffer as 0x00BBGGRR words.
	std::vector<uint32_t> read_scene()
	{
		const int w = wm.device_xsize, h = wm.device_ysize;
		std::vector<uint8_t> px((size_t)w * h * 4);
		glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
		std::vector<uint32_t> out(128 * 128);
		for (int y = 0; y < 128; y++)
			for (int x = 0; x < 128; x++) {
				const uint8_t* p = &px[((size_t)(h - 1 - y) * w + x) * 4];
				out[y * 128 + x] = p[0] | p[1] << 8 | p[2] << 16;
			}
		return out;
	}
	std::vector<uint32_t> picture(int zoom)
	{
		const std::string path = g_fixture_dir + "text_scene_" + std::to_string(zoom) + ".png";
		image_desc d = {};
		d.format = IMAGE_FORMAT_COLOR;
		if (ofs_load_png(path.c_str(), 0, &d) != 0 || d.width != 128 || d.height != 128) {
			ADD_FAILURE() << path;
			omem_free(d.pixels);
			return {};
		}
		std::vector<uint32_t> out((const uint32_t*)d.pixels, (const uint32_t*)d.pixels + 128 * 128);
		omem_free(d.pixels);
		return out;
	}
	std::vector<uint32_t> draw_scene_at(int zoom)
	{
		for (image*& img : wm.font_images) {
			remove_image(img);
			img = nullptr;
		}
		wm.font_zoom = zoom;
		create_font_images(&wm);
		draw_text_scene(&wm);
		device_screen_lock(nullptr, &wm);
		std::vector<uint32_t> got = read_scene();
		device_screen_unlock(nullptr, &wm);
		remove_window(wm.root, &wm);
		wm.root = nullptr;
		return got;
	}
};

int channel_diff(uint32_t a, uint32_t b)
{
	int d = 0;
	for (int shift = 0; shift < 24; shift += 8) d = std::max(d, std::abs((int)(a >> shift & 255) - (int)(b >> shift & 255)));
	return d;
}

// Mean of each channel over the 8 x 8 block at (bx, by).
uint32_t block_mean(const std::vector<uint32_t>& px, int bx, int by)
{
	uint32_t out = 0;
	for (int shift = 0; shift < 24; shift += 8) {
		int sum = 0;
		for (int y = 0; y < 8; y++)
			for (int x = 0; x < 8; x++) sum += px[(by + y) * 128 + bx + x] >> shift & 255;
		out |= (uint32_t)(sum / 64) << shift;
	}
	return out;
}

} // namespace

TEST_F(TextGlTest, SceneAtOneToOneMatchesTheSoftwarePicture)
{
	std::vector<uint32_t> want = picture(256);
	ASSERT_FALSE(want.empty());
	std::vector<uint32_t> got = draw_scene_at(256);
	ASSERT_EQ(wm.fonts[0].step_x, 9);
	// Nearest filtering at whole scales puts every glyph pixel where software
	// does; only blending rounds differently (alpha / 255 against / 256).
	auto in_fraction = [](int x, int y) {
		return x >= TEXT_SCENE_FRACTION_X && x < TEXT_SCENE_FRACTION_X + TEXT_SCENE_FRACTION_XSIZE &&
			y >= TEXT_SCENE_FRACTION_Y && y < TEXT_SCENE_FRACTION_Y + TEXT_SCENE_FRACTION_YSIZE;
	};
	int wrong = 0, max_diff = 0, ink_got = 0, ink_want = 0;
	for (int i = 0; i < 128 * 128; i++) {
		if (in_fraction(i % 128, i / 128)) {
			ink_got += got[i] != BACKGROUND;
			ink_want += want[i] != BACKGROUND;
			continue;
		}
		int d = channel_diff(got[i], want[i]);
		max_diff = std::max(max_diff, d);
		if (d > 2 && wrong++ < 10)
			ADD_FAILURE() << "pixel " << i % 128 << "," << i / 128 << ": " << std::hex << got[i] << " want " << want[i];
	}
	EXPECT_EQ(wrong, 0) << "largest channel difference " << max_diff;
	// At scale 1.5 the two pick different source pixels, but about as many.
	EXPECT_GT(ink_want, 30);
	EXPECT_NEAR(ink_got, ink_want, ink_want / 4);
}

TEST_F(TextGlTest, SceneAtZoom368StaysCloseToTheSoftwarePicture)
{
	std::vector<uint32_t> want = picture(368);
	ASSERT_FALSE(want.empty());
	std::vector<uint32_t> got = draw_scene_at(368);
	ASSERT_EQ(wm.fonts[0].step_x, 19);   // upscaled twice
	// Smoothed, filtered glyph edges differ from nearest-neighbour pixels, but
	// every 8 x 8 block keeps about the same amount of ink: a glyph missing,
	// taken from a wrong cell or turned the wrong way moves a block's mean by
	// 90 and more, a shifted edge by less than 50.
	int far_blocks = 0, worst = 0;
	for (int by = 0; by < 128; by += 8)
		for (int bx = 0; bx < 128; bx += 8) {
			int d = channel_diff(block_mean(got, bx, by), block_mean(want, bx, by));
			worst = std::max(worst, d);
			if (d > 64 && far_blocks++ < 10) ADD_FAILURE() << "block " << bx << "," << by << " differs by " << d;
		}
	EXPECT_EQ(far_blocks, 0) << "worst block difference " << worst;
	// Outside the text the pictures are the same.
	EXPECT_EQ(got[127 * 128 + 0], want[127 * 128 + 0]);
}
