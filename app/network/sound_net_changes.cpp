// The network view's tracking of what moved since it was drawn: which boxes
// would now show otherwise (their activity, status, meters, scope), whether
// the spectrum strip would, and the list of rectangles that covers them, the
// current module's links and every box reaching into them. The view is drawn
// alone in those parts while anything moves, and not at all at rest.
#include "app/network/sound_net_draw.h"
#include "app/network/sound_net_draw_ctx.h"
#include "app/network/sound_net.h"
#include "app/shell/main_window.h"
#include "base/omem.h"
#include "engine/engine.h"
#include "modwin/net_grids.h"
#include "synth/net.h"
#include "wm/region.h"
#include "wm/text.h"
#include "wm/wm.h"
#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>

using namespace net_draw;

namespace {

// A rectangle of window pixels, x1 <= X < x2, y1 <= Y < y2.
struct clip_rect
{
	int64_t x1, y1, x2, y2;
};

bool rects_meet(const clip_rect& a, const clip_rect& b)
{
	return a.x1 < b.x2 && b.x1 < a.x2 && a.y1 < b.y2 && b.y1 < a.y2;
}

// Where a box draws: its outline and corners, its number, its buttons, and
// its shadow and glow when it has them.
clip_rect box_extent(const draw_ctx& c, const sound_net_mod_rec* r)
{
	int64_t left = rec_left(r), top = rec_top(r), w = r->xsize, h = r->ysize;
	sound_net_box_reach m = sound_net_box_reach_of(w, (uint32_t)c.net->mods[r->mod_num].visualizer_pars, c.fh, c.wm);
	clip_rect e = { left - m.side, top - m.above, left + w + m.side, top + h + m.below };
	if (r->msb_count > 0) e.y2 = std::max<int64_t>(e.y2, top + h + 3 + c.d->msb_size);
	char hex[8];
	if (module_num_to_hex(hex, sizeof(hex), (int)r->mod_num) == 0)
		e.x2 = std::max<int64_t>(e.x2, left + string_x_size(hex, c.d->win->font, c.wm));
	return e;
}

bool box_drawn(const draw_ctx& c, const sound_net_mod_rec* r)
{
	return !r->hidden && !r->off_screen && tsynth_module_used((int)r->mod_num, c.net);
}

// True when the render last wrote only zeros into the module's scope rings,
// all through them: there is no level and nothing to draw.
bool scope_quiet(tsynth_module* m)
{
	for (int ch = 0; ch < 2; ch++)
		if (m->scope[ch] && std::atomic_ref<int32_t>(m->scope_zero[ch]).load(std::memory_order_relaxed) < TSYNTH_SCOPE_SIZE)
			return false;
	return true;
}

// True when the box would now show other than it showed when last drawn: the
// module fell silent or woke, its status or MIDI mark changed, its meters
// moved (also falling to rest, or a peak let go) or its oscilloscope has or
// had something to show.
bool box_changes(const draw_ctx& c, const sound_net_mod_rec* r)
{
	tsynth_module* m = &c.net->mods[r->mod_num];
	uint8_t activity = std::atomic_ref<uint8_t>(m->shown_state).load(std::memory_order_relaxed);
	if (activity != r->drawn_activity) return true;
	if (__atomic_load_n(&m->status, __ATOMIC_ACQUIRE) != r->drawn_status) return true;
	if (r->scope_drawn) return true;
	uint32_t word = (uint32_t)m->visualizer_pars;
	scope_src s = {};
	bool silent = activity & (TSYNTH_SHOWN_SILENCED | TSYNTH_SHOWN_BYPASSED);
	bool have = !silent && scope_of(c, (int)r->mod_num, word, r->xsize, &s);
	bool meters = have && meters_on(c, word);
	if (meters != (bool)r->meters_drawn) return true;
	if (have && scope_quiet(m)) {
		// Nothing to show in the scope: only meters still falling or
		// holding a peak move.
		for (int ch = 0; meters && ch < meter_channels(word); ch++)
			if (std::clamp(r->shown_level[ch], 0, 32768) != 0 || (VIS_PEAK_ON(word) && r->peak[ch] != 0)) return true;
		return false;
	}
	if (meters) {
		sound_net_mod_rec next = *r;
		advance_meters(c, &next, word, s);
		for (int ch = 0; ch < meter_channels(word); ch++) {
			if (std::clamp(next.shown_level[ch], 0, 32768) != std::clamp(r->shown_level[ch], 0, 32768)) return true;
			if (VIS_PEAK_ON(word) && next.peak[ch] != r->peak[ch]) return true;
		}
	}
	return have && scope_on(c, word, r->xsize) && scope_has_signal(s, word);
}

// True when the spectrum strip would now show other than it shows: its
// curve still falls, or a new spectrum waits with something in it or with a
// row the waterfall would scroll in.
bool strip_changes(const draw_ctx& c)
{
	const sound_net_data* d = c.d;
	if (d->handle_y <= 0) return false;
	tsynth_net* net = c.net;
	int n = net->fft_size;
	if (d->peaks && n >= 4 && omem_get_size(d->peaks) >= (size_t)n / 2 * sizeof(uint16_t))
		for (int k = 1; k < n / 2; k++)
			if (d->peaks[k] > 0) return true;
	if (!tsynth_fft_ready(net) || !net->fft_buf) return false;
	if (d->spectrogram && d->spectrogram_quiet < d->spectrogram->ysize) return true;
	for (int k = 0; k < n; k++)
		if (net->fft_buf[k] != 0 && std::isfinite(net->fft_buf[k])) return true;
	return false;
}

// The rectangles of the view's moving parts, kept in the view's scratch.
struct clip_list
{
	sound_net_data* d;
	int count;
	bool failed;   // out of memory: the whole view is drawn
};

void add_clip(clip_list* l, const clip_rect& r)
{
	if (l->failed || r.x2 <= r.x1 || r.y2 <= r.y1) return;
	size_t need = ((size_t)l->count + 1) * sizeof(clip_rect);
	void* p = l->d->clip_rects;
	if (!p || omem_get_size(p) < need) {
		size_t grown = std::max(need * 2, (size_t)64 * sizeof(clip_rect));
		p = p ? omem_resize(p, grown) : omem_new(grown, "sound_net_activity_redraw");
		if (!p) {
			l->failed = true;
			return;
		}
		l->d->clip_rects = p;
	}
	((clip_rect*)p)[l->count++] = r;
}

bool meets_clip(const clip_list* l, const clip_rect& r)
{
	const clip_rect* rects = (const clip_rect*)l->d->clip_rects;
	for (int i = 0; i < l->count; i++)
		if (rects_meet(rects[i], r)) return true;
	return false;
}

void add_box(clip_list* l, const draw_ctx& c, sound_net_mod_rec* r)
{
	r->in_clip = 1;
	add_clip(l, box_extent(c, r));
}

// The signal dots run along every link of the current module: each link is
// covered by short pieces, so that little besides it is drawn again.
void add_current_links(clip_list* l, const draw_ctx& c)
{
	const sound_net_data* d = c.d;
	tsynth_net* net = c.net;
	for (int i = 0; i < d->recs_num; i++) {
		const sound_net_mod_rec* rd = &d->recs[i];
		if (rd->mod_num >= net->mods_num) continue;
		const tsynth_module* md = &net->mods[rd->mod_num];
		for (int k = 0; k < md->input_links_num; k++) {
			int a = md->input_links ? md->input_links[k] : -1;
			if (a != c.e->sel_module && (int)rd->mod_num != c.e->sel_module) continue;
			if (!tsynth_module_used(a, net) || (tsynth_flags_get(&net->mods[a]) & TSYNTH_FLAG_PREVIEW)) continue;
			const sound_net_mod_rec* ra = find_rec(d, a);
			if (!ra || (rd->hidden && ra->hidden)) continue;
			int64_t dx = (int64_t)rd->x - ra->x, dy = (int64_t)rd->y - ra->y;
			int64_t pieces = std::clamp<int64_t>(std::max(std::abs(dx), std::abs(dy)) / 32 + 1, 1, 64);
			for (int64_t p = 0; p < pieces; p++) {
				int64_t f0 = p * 2048 / pieces, f1 = (p + 1) * 2048 / pieces;
				int64_t x0 = ra->x + dx * f0 / 2048, x1 = ra->x + dx * f1 / 2048;
				int64_t y0 = ra->y + dy * f0 / 2048, y1 = ra->y + dy * f1 / 2048;
				// a dot is a pixel with a 3 x 3 square around it
				add_clip(l, { std::min(x0, x1) - 1, std::min(y0, y1) - 1, std::max(x0, x1) + 2, std::max(y0, y1) + 2 });
			}
		}
	}
}

// Every box that reaches into what is drawn is drawn whole as well: a box is
// either drawn with all that moved in it, or left as the screen holds it.
void close_over_boxes(clip_list* l, const draw_ctx& c)
{
	sound_net_data* d = c.d;
	for (bool grew = true; grew && !l->failed;) {
		grew = false;
		for (int i = 0; i < d->recs_num; i++) {
			sound_net_mod_rec* r = &d->recs[i];
			if (r->in_clip || !box_drawn(c, r)) continue;
			clip_rect e = box_extent(c, r);
			if (!meets_clip(l, e)) continue;
			r->in_clip = 1;
			add_clip(l, e);
			grew = true;
		}
	}
}

// The rectangles as a region of screen pixels; null when out of memory.
region* clip_region(const clip_list* l, const window* win)
{
	region* clip = GdAllocRegion();
	const clip_rect* rects = (const clip_rect*)l->d->clip_rects;
	for (int i = 0; clip && i < l->count; i++) {
		auto at = [](int64_t v, int64_t base) {
			return (int32_t)std::clamp<int64_t>(v + base, INT32_MIN, INT32_MAX);
		};
		const clip_rect& r = rects[i];
		region* box = region_alloc_rect(at(r.x1, win->screen_x), at(r.y1, win->screen_y), at(r.x2, win->screen_x),
			at(r.y2, win->screen_y));
		if (!box || region_union(clip, clip, box)) {
			region_free(clip);
			clip = nullptr;
		}
		region_free(box);
	}
	return clip;
}

}

void sound_net_activity_redraw(window* main_win)
{
	sound_net_data* d = sound_net_get_data(main_win);
	if (!d || !d->win || !is_window_visible(d->win) || !d->main || !d->main->engine || !d->main->engine->net) return;
	window* win = d->win;
	window_manager* wm = win->wm;
	// Covered all over: what it shows is drawn when it is uncovered.
	if (!win->reg || win->reg->count <= 0) return;
	// The layout as the drawing will find it: a box that moved or changed
	// its looks since the view was drawn makes all of it drawn.
	if (sound_net_redraw(d, 0, nullptr) < 0) return;
	draw_ctx c;
	start_draw_ctx(&c, d);
	// Outside a drawing: the view's font, not the drawing's.
	c.fh = char_y_size(win->font, wm);

	// The highlight animation may scroll the view: all of it is drawn.
	bool all = d->layout_changed ||
		(c.ms - d->highlight_time < HIGHLIGHT_MS && tsynth_module_used(d->highlight_module, c.net));
	clip_list l = { d, 0, false };
	bool moving = all;
	for (int i = 0; i < d->recs_num; i++) {
		sound_net_mod_rec* r = &d->recs[i];
		r->in_clip = 0;
		if (all || !box_drawn(c, r) || !box_changes(c, r)) continue;
		add_box(&l, c, r);
		moving = true;
	}
	for (int i = 0; i < 2; i++) {
		if (!std::atomic_ref<uint32_t>(c.net->activity_time[i]).load(std::memory_order_relaxed)) continue;
		int b = c.S > 17 ? c.S / 6 : 2;
		add_clip(&l, { 0, 0, c.G * 2 + 2 * (b + 1), c.G * 2 + b });
		moving = true;
	}
	moving = moving || strip_changes(c);
	if (!moving) return;
	d->pulse_ticks = c.ticks;
	region* clip = nullptr;
	if (!all) {
		// While anything moves, the current module's corners pulse, its
		// links' dots run and the analyser runs.
		for (int i = 0; i < d->recs_num; i++)
			if ((int)d->recs[i].mod_num == c.e->sel_module && box_drawn(c, &d->recs[i])) add_box(&l, c, &d->recs[i]);
		add_current_links(&l, c);
		if (d->handle_y > 0) add_clip(&l, { 0, c.H - (int64_t)(c.H - c.S) * d->handle_y / 4096, c.W, c.H });
		close_over_boxes(&l, c);
		if (!l.failed) clip = clip_region(&l, win);
	}
	region_free(d->live_clip);
	d->live_clip = clip;
	if (!clip) {
		draw_window_alone(win, wm);
	} else {
		// Asked for by parts, so that the view's buttons are left alone too.
		const clip_rect* rects = (const clip_rect*)d->clip_rects;
		auto at = [](int64_t v) { return (int)std::clamp<int64_t>(v, -EDGE_LIMIT, EDGE_LIMIT); };
		for (int i = 0; i < l.count; i++) {
			const clip_rect& r = rects[i];
			draw_window_part_alone(win, at(r.x1), at(r.y1), at(r.x2 - r.x1), at(r.y2 - r.y1), wm);
		}
	}
	wm_keep_awake(wm);
}
