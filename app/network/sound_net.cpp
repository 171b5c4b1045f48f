// The network view's model: the net <-> window mapping, the box sizes, the
// layout pass that also answers hit tests, the selection and the recording of
// moves and links. Input lives in sound_net_input.cpp, drawing in
// sound_net_draw.cpp.
//
// Positions, zoom and offsets come from project files and from the user
// without bounds: the mapping is done in 128-bit arithmetic and saturated to
// int32, so no position can overflow; W, H and the zoom are at least 1 (32)
// wherever they divide.
#include "app/network/sound_net.h"
#include "app/shell/main_window.h"
#include "app/network/sound_net_draw.h"
#include "app/network/visualizer_settings.h"
#include "app/network/ctl_panel.h"
#include "base/olog.h"
#include "base/omem.h"
#include "base/oprofile.h"
#include "base/undo.h"
#include "engine/engine.h"
#include "synth/net.h"
#include "wm/wm.h"
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>

namespace {

// Clamps a 128-bit intermediate to the int32 range, so every mapping result fits an int whatever
// the offsets and zoom: 3000000000 becomes INT32_MAX.
int32_t sat32(__int128 v)
{
	if (v > INT32_MAX) return INT32_MAX;
	if (v < INT32_MIN) return INT32_MIN;
	return (int32_t)v;
}

// Arithmetic shift right of a signed value: floors, as the 32-bit original does.
__int128 shr(__int128 v, int n)
{
	// For negative v the magnitude is rounded up before shifting, so the result rounds toward
	// minus infinity: shr(-1, 8) is -1, not 0.
	return v >= 0 ? v >> n : -((-v + ((__int128)1 << n) - 1) >> n);
}

int zoom_of(const kalder_engine* e)
{
	// The engine's zoom is used with a floor of SOUND_NET_MIN_ZOOM (32), so map_from_window never
	// divides by zero or by a negative zoom.
	return std::max(e->mod_zoom, (int32_t)SOUND_NET_MIN_ZOOM);
}

int map_to_window(int v, int off, int zoom, int size)
{
	// Offsets move v about the centre 512, the zoom scales by zoom/256, and the result is
	// re-centred and scaled from 0..1024 to size pixels. Example: v 768, offset 0, zoom 256, size
	// 800 gives t 768, then 768 x 800 >> 10 = 600.
	__int128 t = shr((__int128)zoom * ((__int128)off + v - 512), 8) + 512;
	return sat32(shr(t * std::max(size, 1), 10));
}

int map_from_window(int p, int off, int zoom, int size)
{
	// Inverse of map_to_window: pixels to the 0..1024 square, uncentre, undo the zoom, recentre,
	// remove the offset. Example: p 600, size 800 gives 768, then 256, then 256, then 768 again.
	__int128 t = ((__int128)p * 1024) / std::max(size, 1) - 512;
	t = (t * 256) / zoom;   // truncates toward zero
	return sat32(t + 512 - off);
}

tsynth_net* net_of(const sound_net_data* d)
{
	// A null at any link of view, main window data or engine yields null, so callers test one
	// pointer.
	return d && d->main && d->main->engine ? d->main->engine->net : nullptr;
}

bool selectable(const tsynth_module* m)
{
	uint32_t f = tsynth_flags_get(m);
	// Preview modules and unused slots are never selectable.
	return (f & TSYNTH_FLAG_USED) && !(f & TSYNTH_FLAG_PREVIEW);
}

bool selected(const tsynth_module* m)
{
	uint32_t f = tsynth_flags_get(m);
	// The same test as selectable plus the SELECTED bit, so a leftover SELECTED bit on an unused
	// or preview module is never counted.
	return (f & TSYNTH_FLAG_USED) && !(f & TSYNTH_FLAG_PREVIEW) && (f & TSYNTH_FLAG_SELECTED);
}

// floor((v + step / 2) / step) x step; step 0 keeps v.
int snap_value(int v, int step)
{
	// Non-positive steps leave v alone, which also keeps the divisions below away from zero.
	if (step <= 0) return v;
	__int128 t = (__int128)v + step / 2;
	// Floor division: v 5, step 10 gives 10; v -5 gives 0; v -6 gives t -1, q -1, so -10.
	__int128 q = t >= 0 ? t / step : -((-t + step - 1) / step);
	return sat32(q * step);
}

bool add_action(kalder_engine* e, int type, int p0, int p1, void* payload)
{
	undo_action a;
	// Fields not set below stay zero.
	memset(&a, 0, sizeof(a));
	a.type = type;
	a.par0 = p0;
	a.par1 = p1;
	a.data = payload;
	int32_t r = undo_add_action(&a, &e->undo);
	// The journal advances a level after each action, so every call is its own undo step; the
	// result reports only whether undo_add_action returned 0.
	undo_next_level(&e->undo);
	return r == 0;
}

bool grow_recs(sound_net_data* d, int32_t need)
{
	// Capacity comes from the omem block's size, not from recs_num.
	int32_t cap = d->recs ? (int32_t)(omem_get_size(d->recs) / sizeof(sound_net_mod_rec)) : 0;
	if (need <= cap) return true;
	// Rounded up to whole groups of 16 records: need 17 gives 32.
	int32_t n = (need + 15) / 16 * 16;
	size_t bytes = (size_t)n * sizeof(sound_net_mod_rec);
	sound_net_mod_rec* r =
		(sound_net_mod_rec*)(d->recs ? omem_resize(d->recs, bytes) : omem_new(bytes, "sound_net_redraw"));
	if (!r) return false;
	// Only the new tail is zeroed, so records already built keep their meter state.
	memset(r + cap, 0, (size_t)(n - cap) * sizeof(sound_net_mod_rec));
	d->recs = r;
	return true;
}

bool point_in(int64_t px, int64_t py, int64_t x, int64_t y, int64_t w, int64_t h)
{
	// 64-bit arithmetic keeps x + w from overflowing for int32 positions and uint16 sizes; right
	// and bottom edges are exclusive.
	return px >= x && px < x + w && py >= y && py < y + h;
}

}  // namespace

sound_net_data* sound_net_get_data(window* main_win)
{
	kalder_window_data* d = check_kalder_win(main_win, "sound_net_get_data");
	return d ? (sound_net_data*)d->net_view : nullptr;
}

void sound_net_show_all(window* main_win)
{
	sound_net_data* d = sound_net_get_data(main_win);
	if (!d || !d->win || d->win->xsize < 1 || d->win->ysize < 1 || !d->main || !d->main->engine) return;
	kalder_engine* e = d->main->engine;
	tsynth_net* net = e->net;
	const int64_t W = d->win->xsize, H = d->win->ysize;
	// Each check runs a fresh layout pass, so the records follow the zoom and offsets just
	// changed; a failed pass (-1) counts as inside, which ends both the early test and the zoom
	// loop.
	auto all_inside = [&] {
		if (sound_net_redraw(d, 0, nullptr) < 0) return true;
		for (int32_t i = 0; i < d->recs_num; i++) {
			const sound_net_mod_rec* r = &d->recs[i];
			if (r->hidden) continue;
			int64_t left = (int64_t)r->x - r->xsize / 2, top = (int64_t)r->y - (r->ysize >> 1);
			if (left < 0 || top < 0 || left + r->xsize > W || top + r->ysize > H) return false;
		}
		return true;
	};
	if (!net || all_inside()) return;
	int64_t min_x = INT64_MAX, min_y = INT64_MAX, max_x = INT64_MIN, max_y = INT64_MIN;
	for (int32_t i = 0; i < d->recs_num; i++) {
		const sound_net_mod_rec* r = &d->recs[i];
		// Bounds are taken in net units from the modules' positions, skipping hidden records and
		// records whose module number is past the net.
		if (r->hidden || r->mod_num >= net->mods_num) continue;
		const tsynth_module* m = &net->mods[r->mod_num];
		min_x = std::min<int64_t>(min_x, m->x);
		max_x = std::max<int64_t>(max_x, m->x);
		min_y = std::min<int64_t>(min_y, m->y);
		max_y = std::max<int64_t>(max_y, m->y);
	}
	// No shown module: the minima are still INT64_MAX and nothing changes.
	if (min_x > max_x) return;
	// The map adds the offset to the position, so this offset brings the cloud's centre to 512.
	// Example: x from 100 to 900 gives centre 500 and offset 12. The clamp keeps the offset in
	// half the int32 range.
	e->mod_xoff = (int32_t)std::clamp<int64_t>(512 - (min_x + max_x) / 2, INT32_MIN / 2, INT32_MAX / 2);
	e->mod_yoff = (int32_t)std::clamp<int64_t>(512 - (min_y + max_y) / 2, INT32_MIN / 2, INT32_MAX / 2);
	// Each round zooms out by one eighth and lays out again: 256, 224, 196, down to 32 at least,
	// where the loop stops even if boxes still lie outside.
	while (!all_inside() && e->mod_zoom > SOUND_NET_MIN_ZOOM)
		e->mod_zoom = std::max<int32_t>(SOUND_NET_MIN_ZOOM, e->mod_zoom * 7 / 8);
}

void sound_net_to_window(int x, int y, int* wx, int* wy, const kalder_engine* e, int xsize, int ysize)
{
	// Uses the sizes passed in, with no centring, unlike sound_net_view_to_window.
	int z = zoom_of(e);
	*wx = map_to_window(x, e->mod_xoff, z, xsize);
	*wy = map_to_window(y, e->mod_yoff, z, ysize);
}

void sound_net_from_window(int wx, int wy, int* x, int* y, const kalder_engine* e, int xsize, int ysize)
{
	int z = zoom_of(e);
	*x = map_from_window(wx, e->mod_xoff, z, xsize);
	*y = map_from_window(wy, e->mod_yoff, z, ysize);
}

void sound_net_map_sizes(sound_net_data* d, int* xsize, int* ysize)
{
	int w = std::max<int>(d->win->xsize, 1), h = std::max<int>(d->win->ysize, 1);
	// A view still being laid out is no measure of the scale.
	int least = std::max(2, d->win->wm ? 2 * (int)d->win->wm->scrollbar_size : 2);
	// The mapping size is captured once, from the first pane large enough; until then the current
	// size is used.
	if (!d->map_xsize && w >= least && h >= least) {
		d->map_xsize = w;
		d->map_ysize = h;
	}
	*xsize = d->map_xsize ? d->map_xsize : w;
	*ysize = d->map_ysize ? d->map_ysize : h;
}

namespace {

// The width of a module box of scale 256 at the view's zoom, pixels.
int64_t box_base(const sound_net_data* d, int mapW)
{
	const kalder_engine* e = d->main->engine;
	// Base width is the smaller of mapW / divider and max_xsize, then scaled by mod_scale / 256
	// and mod_zoom / 256. Example: mapW 800, divider 8, max 120, scale 256, zoom 128 gives 100,
	// then 50.
	int64_t base = std::min<int64_t>(mapW / std::max(d->xsize_divider, 1), d->max_xsize);
	if (e->mod_scale != 256) base = (int64_t)e->mod_scale * base / 256;
	return e->mod_zoom == 256 ? base : base * e->mod_zoom / 256;
}

}

void sound_net_keep_box_inside(sound_net_data* d, int* x, int* y)
{
	if (!d || !d->win || !d->main || !d->main->engine) return;
	int mapW, mapH;
	sound_net_map_sizes(d, &mapW, &mapH);
	// The same width rule as the layout pass, with the height from ysize_mul: width 100 and
	// ysize_mul 80 give height 62.
	int64_t w = std::max<int64_t>(box_base(d, mapW), d->min_xsize);
	int64_t h = w * d->ysize_mul / 128;
	int wx, wy;
	sound_net_view_to_window(d, *x, *y, &wx, &wy);
	// The box is drawn around its position, its number above it: keep all
	// it draws in the pane, or centre that where the pane is smaller. lo..hi:
	// where its position may lie, pixels.
	window_manager* wm = d->win->wm;
	// The box's decorations are measured with the profile's default visualizer word; without a
	// window manager they reach nowhere.
	const uint32_t word = (uint32_t)oprofile_get_int_value("visualizer_pars", VIS_DEFAULT_WORD, nullptr);
	const sound_net_box_reach reach =
		wm ? sound_net_box_reach_of(w, word, char_y_size(d->win->font, wm), wm) : sound_net_box_reach { 0, 0, 0 };
	// lo and hi bound the centre. Example: size 100, 10 on each side, pane 800 gives 60..740; in a
	// pane of 100 it gives 60..40, so both become 50.
	auto range = [](int64_t size, int64_t before, int64_t after, int64_t pane, int64_t* lo, int64_t* hi) {
		*lo = size / 2 + before;
		*hi = pane - (size - size / 2) - after;
		if (*lo > *hi) *lo = *hi = (*lo + *hi) / 2;
	};
	int64_t lx, hx, ly, hy;
	range(w, reach.side, reach.side, std::max<int>(d->win->xsize, 1), &lx, &hx);
	range(h, reach.above, reach.below, std::max<int>(d->win->ysize, 1), &ly, &hy);
	// A position already in range is left exactly as given.
	if (wx >= lx && wx <= hx && wy >= ly && wy <= hy) return;
	// Clamped in pixels, then mapped back; rounding in the inverse can leave it a few net units
	// outside.
	sound_net_view_from_window(d, (int)std::clamp<int64_t>(wx, lx, hx), (int)std::clamp<int64_t>(wy, ly, hy), x, y);
	// Net units are coarser or finer than pixels: step the last units in.
	for (int i = 0; i < 64; i++) {
		sound_net_view_to_window(d, *x, *y, &wx, &wy);
		int sx = wx < lx ? 1 : wx > hx ? -1 : 0, sy = wy < ly ? 1 : wy > hy ? -1 : 0;
		if (!sx && !sy) break;
		*x += sx;
		*y += sy;
	}
}

void sound_net_view_to_window(sound_net_data* d, int x, int y, int* wx, int* wy)
{
	int W, H;
	sound_net_map_sizes(d, &W, &H);
	const kalder_engine* e = d->main->engine;
	int z = zoom_of(e);
	*wx = sat32((int64_t)map_to_window(x, e->mod_xoff, z, W) + (std::max<int>(d->win->xsize, 1) - W) / 2);
	*wy = sat32((int64_t)map_to_window(y, e->mod_yoff, z, H) + (std::max<int>(d->win->ysize, 1) - H) / 2);
}

void sound_net_view_from_window(sound_net_data* d, int wx, int wy, int* x, int* y)
{
	int W, H;
	sound_net_map_sizes(d, &W, &H);
	const kalder_engine* e = d->main->engine;
	int z = zoom_of(e);
	*x = map_from_window(sat32((int64_t)wx - (std::max<int>(d->win->xsize, 1) - W) / 2), e->mod_xoff, z, W);
	*y = map_from_window(sat32((int64_t)wy - (std::max<int>(d->win->ysize, 1) - H) / 2), e->mod_yoff, z, H);
}

int sound_net_msb_size(int scrollbar_size, int msb_scale, int font_ysize, int gap)
{
	// Example: S 40 and msb_scale 256 give 204, then 40 x 204 / 256 = 31; a font of 14 with gap 4
	// asks at least 22, so 31. Capped to fit the int16 field.
	int64_t s = (int64_t)scrollbar_size * ((int64_t)msb_scale * 204 / 256) / 256;
	s = std::max<int64_t>(s, font_ysize + 2 * gap);
	return (int)std::min<int64_t>(s, INT16_MAX);
}

void sound_net_calc_module_size(sound_net_data* d, window_manager* wm)
{
	int font = d->win ? d->win->font : 0;
	// Without reported values 160 ppi and scale 1 are assumed.
	int ppi = wm->screen_ppi > 0 ? wm->screen_ppi : 160;
	float scale = wm->screen_scale > 0 ? wm->screen_scale : 1.0f;
	int maxw;
	if (wm->flags & WM_FLAG_TOUCHCONTROL || wm->touch_control) {
		maxw = (int)(0.4f * ppi * scale);
		// Touch boxes are 0.4 inch scaled; when more than 15 fit across the screen 0.5 inch
		// unscaled is used. Example: 160 ppi gives 64, a 1920 screen fits 30, so 80.
		if (maxw > 0 && wm->screen_xsize / maxw > 15) maxw = (int)(0.5f * ppi);
	} else {
		maxw = (int)(0.73f * ppi * scale);
	}
	int gen = string_x_size("Generator", font, wm);
	// Keeps the widest label, "Generator", inside the box with 2 pixels spare.
	if (gen + 1 >= maxw) maxw = gen + 2;
	int v = oprofile_get_int_value("synth_max_xsize", -1, nullptr);
	// The profile value, -1 meaning unset, overrides every rule above; a negative result is stored
	// as 0.
	if (v != -1) maxw = v;
	d->max_xsize = std::max(maxw, 0);

	v = oprofile_get_int_value("synth_min_xsize", -1, nullptr);
	// Default minimum: three '#' characters plus 2 pixels.
	d->min_xsize = v != -1 ? std::clamp(v, 0, 65535) : 3 * char_x_size('#', font, wm) + 2;

	int touch = wm->touch_control != 0;
	int smin = oprofile_get_int_value("synths_min_num", touch ? 6 : 8, nullptr);
	// The divider defaults to synths_min_num (6 on touch, 8 otherwise) and is at least 1, as
	// box_base divides by it.
	d->xsize_divider = std::max(1, (int)oprofile_get_int_value("synth_xsize_divider", smin, nullptr));
	d->ysize_mul = oprofile_get_int_value("synth_ysize_multiplier", 80, nullptr);
	d->msb_size = (int16_t)sound_net_msb_size(wm->scrollbar_size, d->msb_scale, char_y_size(font, wm),
		wm->interelement_space);
	d->screen_xsize = wm->screen_xsize;
}

int sound_net_rec_in_band(const sound_net_mod_rec* r, int left, int top, int right, int bottom)
{
	int64_t x = (int64_t)r->x - r->xsize / 2, y = (int64_t)r->y - r->ysize / 2;
	// True only when the whole box, from its centre and size, lies inside; right and bottom are
	// exclusive.
	return x >= left && y >= top && x + r->xsize < right && y + r->ysize < bottom;
}

int sound_net_redraw(sound_net_data* d, int draw, sound_net_probe* probe)
{
	// The probe is reset first, so it reads -1 even when the pass ends early.
	if (probe) probe->mod_num = -1;
	tsynth_net* net = net_of(d);
	if (!net || !d->win) return -1;
	kalder_engine* e = d->main->engine;
	// The floor is written back into the engine's zoom.
	if (e->mod_zoom < SOUND_NET_MIN_ZOOM) e->mod_zoom = SOUND_NET_MIN_ZOOM;
	window_manager* wm = d->win->wm;
	int W = std::max<int>(d->win->xsize, 1), H = std::max<int>(d->win->ysize, 1);
	int mapW, mapH;
	sound_net_map_sizes(d, &mapW, &mapH);
	int S = wm ? wm->scrollbar_size : 0;

	int64_t zbase = box_base(d, mapW);

	// The band runs from the press to the last pointer position, normalised; it marks records only
	// in the BAND state.
	int band_l = std::min(d->press_x, d->prev_x), band_r = std::max(d->press_x, d->prev_x);
	int band_t = std::min(d->press_y, d->prev_y), band_b = std::max(d->press_y, d->prev_y);
	bool band = d->state == SOUND_NET_BAND;

	int result = SOUND_NET_HIT_NONE, hit = -1;
	int32_t n = 0;
	// Records are compact: one per selectable module, in module order, n counting them.
	for (uint32_t i = 0; i < net->mods_num; i++) {
		tsynth_module* m = &net->mods[i];
		if (!selectable(m)) continue;
		// Out of memory ends the pass; recs_num becomes the records built so far.
		if (!grow_recs(d, n + 1)) break;
		sound_net_mod_rec* r = &d->recs[n++];
		// A slot that held another module, or lies past the last pass's count (zeroed, so its
		// mod_num 0 would match module 0), starts afresh from the module's position.
		if (r->mod_num != i || n > d->recs_num) {
			// Another module in this place: its meters and start position are not ours.
			memset(r, 0, sizeof(*r));
			r->start_x = m->x;
			r->start_y = m->y;
			r->z = m->z;
			d->layout_changed = 1;
		}
		// A copy of the old record, to tell which visible parts changed.
		const sound_net_mod_rec was = *r;
		r->mod_num = i;
		sound_net_view_to_window(d, m->x, m->y, &r->x, &r->y);
		// Example: base 100 and module scale 384 give 150 pixels; clamped to uint16, then raised
		// to min_xsize.
		int64_t w = zbase * m->scale / 256;
		w = std::clamp<int64_t>(w, 0, UINT16_MAX);
		if (w < d->min_xsize) w = d->min_xsize;
		r->xsize = (uint16_t)w;
		r->ysize = (uint16_t)std::clamp<int64_t>(w * d->ysize_mul / 128, 0, UINT16_MAX);
		r->color = m->color[0] | (m->color[1] << 8) | ((uint32_t)m->color[2] << 16);
		r->flags = tsynth_flags_get(m);
		r->activity = std::atomic_ref<uint8_t>(m->shown_state).load(std::memory_order_relaxed);
		// Module 0 and the current module are always shown; others when on the current layer or
		// when the bit z & 7 is set in layers_mask: z 3 with mask 0x08 is shown.
		bool shown = i == 0 || (int)i == e->sel_module || m->z == e->cur_layer || ((e->layers_mask >> (m->z & 7)) & 1);
		r->hidden = !shown;

		int64_t left = (int64_t)r->x - r->xsize / 2, top = (int64_t)r->y - (r->ysize >> 1);
		r->off_screen = left - r->xsize / 2 >= W || top - r->ysize / 2 >= H || left + r->xsize < 0 ||
			top + r->xsize < 0;
		r->in_band = band && shown && sound_net_rec_in_band(r, band_l, band_t, band_r, band_b);
		r->msb_count = 0;
		// Buttons need a box twice their size: xsize 70 and msb_size 31 give 2 buttons; module 0
		// gets none.
		if (shown && d->show_msb && i != 0 && d->msb_size > 0 && r->xsize >= 2 * d->msb_size)
			r->msb_count = (int8_t)std::min(3, r->xsize / d->msb_size);
		const uint32_t looks = TSYNTH_FLAG_SELECTED | TSYNTH_FLAG_MUTE | TSYNTH_FLAG_SOLO | TSYNTH_FLAG_BYPASS;
		// Any visible change makes layout_changed, so the next drawing of the view alone draws all
		// of it; of the flags, only the selected, mute, solo and bypass bits count.
		if (r->x != was.x || r->y != was.y || r->xsize != was.xsize || r->ysize != was.ysize ||
			r->color != was.color || ((r->flags ^ was.flags) & looks) || r->hidden != was.hidden ||
			r->off_screen != was.off_screen || r->in_band != was.in_band || r->msb_count != was.msb_count)
			d->layout_changed = 1;
		if (!probe || !shown) continue;
		// Every match overwrites the last, so the highest module number under the point wins.
		if (point_in(probe->x, probe->y, left, top, r->xsize, r->ysize)) {
			result = SOUND_NET_HIT_MODULE;
			hit = (int)i;
		}
		static const int k_buttons[3] = { SOUND_NET_HIT_SOLO, SOUND_NET_HIT_MUTE, SOUND_NET_HIT_BYPASS };
		for (int k = 0; k < r->msb_count; k++) {
			// Buttons run right to left under the box, solo rightmost, ending 2 pixels past its
			// right edge.
			int64_t bx = left + r->xsize + 2 - (int64_t)d->msb_size * (k + 1);
			if (point_in(probe->x, probe->y, bx, top + r->ysize + 2, d->msb_size, d->msb_size)) {
				result = k_buttons[k];
				hit = (int)i;
			}
		}
	}
	if (n != d->recs_num) d->layout_changed = 1;
	d->recs_num = n;

	if (probe) {
		// The handle sits at handle_x / 4096 across and handle_y / 4096 up the height less S: H
		// 600, S 20, handle_y 2048 gives 310. Its hit area is 2S wide and S high above that line,
		// and it and the layer strip override module hits.
		int64_t hx = (int64_t)W * d->handle_x / 4096, hy = H - (int64_t)(H - S) * d->handle_y / 4096;
		if (point_in(probe->x, probe->y, hx - S, hy - S, 2 * S, S)) {
			result = SOUND_NET_HIT_HANDLE;
			hit = -1;
		}
		if (d->show_layers && probe->x < 2 * S && probe->y < 8 * S) {
			result = SOUND_NET_HIT_LAYERS;
			hit = -1;
		}
		probe->mod_num = hit;
	}
	// When sound_net_draw returns false the pane is filled with its colour.
	if (draw && !sound_net_draw(d)) draw_window_frect(d->win, 0, 0, d->win->xsize, d->win->ysize, d->win->color, wm);
	return result;
}

void sound_net_select_module(window* main_win, int mod_num, int add, int update)
{
	kalder_window_data* d = check_kalder_win(main_win, "sound_net_select_module");
	if (!d || !d->engine) return;
	kalder_engine* e = d->engine;
	tsynth_net* net = e->net;
	// Flags are read atomically: the audio thread may be changing mute or solo.
	if (!net || mod_num < 0 || (uint32_t)mod_num >= net->mods_num || !selectable(&net->mods[mod_num])) return;
	if (e->sel_module != mod_num) {
		e->sel_module = mod_num;
		// Generators also become the engine's selected_module.
		if (tsynth_flags_get(&net->mods[mod_num]) & TSYNTH_FLAG_GENERATOR) e->selected_module = mod_num;
	} else {
		// Choosing the current module again does not reinit or redraw.
		update = 0;
	}
	// add -1 always clears the rest; add 0 clears only when the module was not selected yet, so
	// clicking inside a selection keeps it; other values add.
	if (add == -1 || (!add && !(tsynth_flags_get(&net->mods[mod_num]) & TSYNTH_FLAG_SELECTED))) {
		for (uint32_t i = 0; i < net->mods_num; i++)
			if (selectable(&net->mods[i])) tsynth_flags_clear(&net->mods[i], TSYNTH_FLAG_SELECTED);
	}
	tsynth_flags_set(&net->mods[mod_num], TSYNTH_FLAG_SELECTED);
	if (update) {
		// The control panel is rebuilt, a layout pass records the new selection, then the whole
		// root window is drawn.
		module_ctls_reinit(0, main_win);
		sound_net_data* v = (sound_net_data*)d->net_view;
		if (v) sound_net_redraw(v, 0, nullptr);
		if (main_win->wm && main_win->wm->root) draw_window(main_win->wm->root, main_win->wm);
	}
}

void sound_net_highlight_module(int mod_num, int value, window* main_win)
{
	sound_net_data* v = sound_net_get_data(main_win);
	if (!v) return;
	// Stamped with the window manager's clock in ms.
	v->highlight_time = wm_time_ms(main_win->wm);
	v->highlight_module = mod_num;
	v->highlight_value = value;
}

int sound_net_autoselect(window* main_win, int not_output)
{
	kalder_window_data* d = check_kalder_win(main_win, "sound_net_autoselect");
	if (!d || !d->engine || !d->engine->net) return 0;
	tsynth_net* net = d->engine->net;
	int count = 0, only = -1;
	for (uint32_t i = 0; i < net->mods_num; i++)
		if (selected(&net->mods[i])) {
			count++;
			only = (int)i;
		}
	if (count > 1) return count;
	// One selected module answers 1 unless it is module 0 and not_output is set; then the
	// new-module position decides.
	if (count == 1 && !(not_output && only == 0)) return 1;
	sound_net_data* v = (sound_net_data*)d->net_view;
	// Needs a set new-module position and a visible view.
	if (d->new_module_x == KALDER_NEW_MODULE_UNSET || !v || !v->win || !is_window_visible(v->win)) return 0;
	sound_net_redraw(v, 0, nullptr);
	int px, py;
	sound_net_view_to_window(v, d->new_module_x, d->new_module_y, &px, &py);
	// Searched from the last record down, so the same box wins as in the layout pass's hit test.
	for (int32_t i = v->recs_num - 1; i >= 0; i--) {
		const sound_net_mod_rec* r = &v->recs[i];
		if (r->hidden || (not_output && r->mod_num == 0)) continue;
		if (point_in(px, py, (int64_t)r->x - r->xsize / 2, (int64_t)r->y - (r->ysize >> 1), r->xsize, r->ysize)) {
			sound_net_select_module(main_win, (int)r->mod_num, 0, 1);
			return 1;
		}
	}
	return 0;
}

int32_t* sound_net_get_selected_modules(kalder_window_data* d)
{
	if (!d || !d->engine || !d->engine->net) return nullptr;
	tsynth_net* net = d->engine->net;
	size_t n = 0;
	for (uint32_t i = 0; i < net->mods_num; i++) n += selected(&net->mods[i]);
	if (!n) return nullptr;
	int32_t* list = (int32_t*)omem_new(n * sizeof(int32_t), "sound_net_get_selected_modules");
	if (!list) return nullptr;
	size_t k = 0;
	// A second pass fills exactly the n slots counted; k < n keeps the list in bounds.
	for (uint32_t i = 0; i < net->mods_num && k < n; i++)
		if (selected(&net->mods[i])) list[k++] = (int32_t)i;
	return list;
}

void sound_net_convert_selected_to_selected2(window* main_win, int first)
{
	kalder_window_data* d = check_kalder_win(main_win, "sound_net_convert_selected_to_selected2");
	if (!d || !d->engine || !d->engine->net) return;
	tsynth_net* net = d->engine->net;
	// A negative first counts as 0.
	for (uint32_t i = (uint32_t)std::max(first, 0); i < net->mods_num; i++)
		if (selected(&net->mods[i])) net->mods[i].flags2 |= TSYNTH_FLAG2_SAVE_MARK;
}

void sound_net_get_selection_bounds(tsynth_net* net, int* min_x, int* min_y, int* max_x, int* max_y)
{
	int x1 = INT32_MAX, y1 = INT32_MAX, x2 = INT32_MIN, y2 = INT32_MIN;
	bool any = false;
	for (uint32_t i = 0; net && i < net->mods_num; i++) {
		const tsynth_module* m = &net->mods[i];
		if (!selected(m)) continue;
		any = true;
		x1 = std::min(x1, m->x);
		y1 = std::min(y1, m->y);
		x2 = std::max(x2, m->x);
		y2 = std::max(y2, m->y);
	}
	// No selection yields a zero-sized box at the origin.
	if (!any) x1 = y1 = x2 = y2 = 0;
	*min_x = x1;
	*min_y = y1;
	*max_x = x2;
	*max_y = y2;
}

void sound_net_snap_to_grid(int* x, int* y, const sound_net_data* d)
{
	// Snapping only while snap is on; a grid step of 0 leaves that axis as it is.
	if (!d || !d->snap) return;
	*x = snap_value(*x, d->grid_x);
	*y = snap_value(*y, d->grid_y);
}

void sound_net_finish_moving_modules(sound_net_data* d)
{
	tsynth_net* net = net_of(d);
	if (!net || !d->moved) return;
	size_t n = 0;
	for (int32_t i = 0; i < d->recs_num; i++) {
		const sound_net_mod_rec* r = &d->recs[i];
		// Only visible records of selected modules are recorded, with their positions from the
		// press.
		if (!r->hidden && r->mod_num < net->mods_num && selected(&net->mods[r->mod_num])) n++;
	}
	if (!n) return;
	// Triples of module number, start x and start y, handed to the undo action as its data; with
	// no module or no memory moved stays set.
	int32_t* p = (int32_t*)omem_new(n * 3 * sizeof(int32_t), "sound_net_finish_moving_modules");
	if (!p) return;
	size_t k = 0;
	for (int32_t i = 0; i < d->recs_num && k < n; i++) {
		const sound_net_mod_rec* r = &d->recs[i];
		if (r->hidden || r->mod_num >= net->mods_num || !selected(&net->mods[r->mod_num])) continue;
		p[k * 3] = (int32_t)r->mod_num;
		p[k * 3 + 1] = r->start_x;
		p[k * 3 + 2] = r->start_y;
		k++;
	}
	// One undo step for the whole move, par0 the current module.
	add_action(d->main->engine, KALDER_ACTION_MOVE_MODULE, d->main->engine->sel_module, 0, p);
	d->moved = 0;
}

void sound_net_link_at(int x, int y, sound_net_data* d)
{
	tsynth_net* net = net_of(d);
	if (!net) return;
	sound_net_probe probe = { x, y, -1 };
	// A layout pass answers the hit test at the window point.
	int r = sound_net_redraw(d, 0, &probe);
	int cur = d->main->engine->sel_module;
	// Only a module box counts, not its buttons, and never the current module itself.
	if (r != SOUND_NET_HIT_MODULE || probe.mod_num == cur) return;
	if (!tsynth_module_used(cur, net) || !tsynth_module_used(probe.mod_num, net)) return;
	// One undo step that toggles the link between the current module (par0) and the hit one
	// (par1).
	add_action(d->main->engine, KALDER_ACTION_TOGGLE_LINK, cur, probe.mod_num, nullptr);
}

int sound_net_snap(int v, int step)
{
	// The public name of snap_value: the nearest multiple, halves up.
	return snap_value(v, step);
}
