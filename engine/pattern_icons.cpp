// Pattern icons: the 16 x 16 one-bit picture generated from a seed, and the
// shared atlas in which every pattern record with an icon owns one cell, so the
// timeline draws all icons from one texture.
//
// The atlas is an image of the host window's window manager, made through the
// image hooks; engines without a host window, a user interface or the hooks
// keep none, and for them everything here except the generator does nothing.
#include "engine/patterns.h"
#include "base/omem.h"
#include "base/osys.h"
#include <cstring>

namespace {

const kalder_image_hooks* volatile g_image;

image* atlas_new(kalder_engine* e, int ysize)
{
	return g_image->alpha_new(KALDER_ICON_ATLAS_XSIZE, ysize, e->win);
}

// Null keeps the old atlas in use.
image* atlas_resize(image* img, int ysize)
{
	return g_image->resize(img, KALDER_ICON_ATLAS_XSIZE, ysize);
}

uint8_t* atlas_pixels(image* img)
{
	return img ? g_image->pixels(img) : nullptr;
}

void atlas_upload(image* img)
{
	g_image->upload(img);
}

void atlas_remove(image* img)
{
	g_image->remove(img);
}

bool atlas_supported(const kalder_engine* e)
{
	return e && e->win && !(e->flags & KALDER_ENGINE_FLAG_NO_GUI) && g_image;
}

int lowest_free(const uint8_t* used)
{
	size_t n = used ? (size_t)omem_get_size(used) : 0;
	for (size_t i = 0; i < n; i++) {
		if (!used[i]) return (int)i;
	}
	return -1;
}

}

void kalder_make_pattern_icon(uint16_t* icon, uint32_t seed)
{
	if (!icon) return;
	uint32_t s = seed;
	int mode = pseudo_random_seeded(&s);
	for (int i = 0; i < 16; i++) {
		uint16_t v = (uint16_t)(pseudo_random_seeded(&s) * 233);
		if ((mode & 0x10) && i > 0) {
			uint16_t prev = icon[i - 1];
			if (mode & 2) {
				if (pseudo_random_seeded(&s) & 1) v = (uint16_t)(prev + 2);
			} else if (mode & 4) {
				if (pseudo_random_seeded(&s) & 1) v = (uint16_t)(prev << 1);
			} else if (mode & 8) {
				if (pseudo_random_seeded(&s) & 1) v = (uint16_t)(prev >> 1);
			}
		}
		// Left-right mirror: the right half (bits 0..7) is copied to the left.
		for (int k = 0; k < 8; k++) {
			uint16_t bit = (uint16_t)(1u << (15 - k));
			if (v & (1u << k)) v |= bit;
			else v &= (uint16_t)~bit;
		}
		icon[i] = v;
	}
	if (mode & 1) {
		for (int k = 0; k < 8; k++) icon[8 + k] = icon[7 - k];
	}
}

void kalder_icon_cell_pos(int n, int* x, int* y)
{
	if (x) *x = (n % KALDER_ICON_CELLS_PER_ROW) * 16;
	if (y) *y = (n / KALDER_ICON_CELLS_PER_ROW) * 16;
}

int kalder_icon_cell_take(uint8_t** used)
{
	if (!used) return -1;
	int n = lowest_free(*used);
	if (n < 0) {
		size_t old = *used ? (size_t)omem_get_size(*used) : 0;
		size_t size = old ? old * 2 : KALDER_ICON_CELLS_PER_ROW;
		uint8_t* grown = (uint8_t*)omem_resize2(*used, size);
		if (!grown) return -1;
		*used = grown;
		n = (int)old;
	}
	(*used)[n] = 1;
	return n;
}

void kalder_draw_icon_pixels(const uint16_t* icon, int n, uint8_t* pixels, int pitch)
{
	if (!icon || !pixels || n < 0) return;
	int cx, cy;
	kalder_icon_cell_pos(n, &cx, &cy);
	for (int r = 0; r < 16; r++) {
		uint8_t* row = pixels + (size_t)(cy + r) * pitch + cx;
		for (int k = 0; k < 16; k++) row[k] = (icon[r] & (1u << (15 - k))) ? 255 : 0;
	}
}

int kalder_get_free_icon_number(kalder_engine* engine)
{
	if (!atlas_supported(engine)) return 0;
	kalder_engine* e = engine;
	if (!e->pat_icons) {
		e->pat_icons = atlas_new(e, 16);
		if (!e->pat_icons) return -1;
		e->pat_icons_used = (uint8_t*)omem_free(e->pat_icons_used);
	}
	if (lowest_free(e->pat_icons_used) < 0) {
		size_t cells = e->pat_icons_used ? (size_t)omem_get_size(e->pat_icons_used) : 0;
		if (cells) {
			// Twice the height, the old pixels on top.
			int ysize = (int)(cells * 2 / KALDER_ICON_CELLS_PER_ROW) * 16;
			image* bigger = atlas_resize(e->pat_icons, ysize);
			if (!bigger) return -1;
			e->pat_icons = bigger;
		}
	}
	return kalder_icon_cell_take(&e->pat_icons_used);
}

void kalder_draw_pattern_icon(int slot, kalder_engine* engine)
{
	kalder_pattern* p = kalder_get_pattern(slot, engine);
	if (!p || !atlas_supported(engine)) return;
	if (p->icon_num < 0) {
		int n = kalder_get_free_icon_number(engine);
		if (n < 0) return;
		p->icon_num = n;
	}
	uint8_t* pixels = atlas_pixels(engine->pat_icons);
	if (pixels) kalder_draw_icon_pixels(p->icon, p->icon_num, pixels, KALDER_ICON_ATLAS_XSIZE);
}

void kalder_update_pattern_icons(kalder_engine* engine)
{
	if (atlas_supported(engine) && engine->pat_icons) atlas_upload(engine->pat_icons);
}

void kalder_free_icon_number(int icon_num, kalder_engine* engine)
{
	if (!engine || !engine->pat_icons_used || icon_num < 0) return;
	if ((uint64_t)icon_num < omem_get_size(engine->pat_icons_used)) engine->pat_icons_used[icon_num] = 0;
}

void kalder_remove_pattern_icons(kalder_engine* engine)
{
	if (!engine) return;
	if (engine->pat_icons) atlas_remove(engine->pat_icons);
	engine->pat_icons = nullptr;
	engine->pat_icons_used = (uint8_t*)omem_free(engine->pat_icons_used);
}

void kalder_set_image_hooks(const kalder_image_hooks* hooks)
{
	g_image = hooks;
}

const kalder_image_hooks* kalder_get_image_hooks()
{
	return g_image;
}
