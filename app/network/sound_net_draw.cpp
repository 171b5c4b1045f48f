/*
 * Paints one frame of the sound network window in painter's order. The frame starts with a
 * background fill and activity dots, then link lines, module numbers and module boxes with meters,
 * scopes and names. After those come the highlight flash, the selected-module pulse, the rubber
 * band, the spectrum handle and strip with its waterfall image, and the layer column.
 * sound_net_draw fills a draw_ctx once through start_draw_ctx and hands it by const reference to
 * every helper, so all passes share one time stamp and one set of sizes. Per-module meter and peak
 * state lives in the sound_net_mod_rec records, which must stay sorted by mod_num for find_rec.
 * Buffers and the spectrogram image live in sound_net_data and persist between frames. Every
 * primitive uses the transparency last set through set_alpha, so each pass sets it before drawing.
 */
#include "app/network/sound_net_draw.h"
#include "app/network/sound_net_draw_ctx.h"
#include "app/icons.h"
#include "app/shell/main_window.h"
#include "modwin/net_grids.h"
#include "app/network/sound_net.h"
#include "app/strings.h"
#include "base/omem.h"
#include "base/oprofile.h"
#include "base/ostring.h"
#include "engine/engine.h"
#include "synth/dsp.h"
#include "synth/net.h"
#include "wm/draw.h"
#include "wm/image.h"
#include "wm/region.h"
#include "wm/row_layout.h"
#include "wm/text.h"
#include "wm/theme.h"
#include "wm/wm.h"
#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace net_draw {

// Compared with the ticks since a stamp in activity_time was written; older stamps are cleared and
// their dot disappears.
constexpr uint32_t ACTIVITY_TICKS = 12500;    // 0.25 s
// How long a meter peak is held in advance_meters before it drops to the current level.
constexpr uint32_t PEAK_HOLD_TICKS = 150000;  // 3 s
constexpr int ICON_SPECTRUM = 26;
constexpr int ICON_LAYER = 35;
constexpr uint8_t GLYPH_MIDI = 0x14;
// Upper bound on the waterfall image height; sound_net_waterfall_rows never returns more.
constexpr int WATERFALL_MAX_ROWS = 4096;

// Clamps to 0..255 so callers can pass computed values such as a fade that goes negative. The
// value stays in force for every later primitive until the next call.
void set_alpha(window_manager* wm, int a)
{
	wm->cur_transparency = (uint8_t)std::clamp(a, 0, 255);
}

// Stretches the whole image to w by h, with the source rectangle given in units shifted left by
// 11. The tint is stored in img->color and stays there after the call. Nothing is drawn for a
// missing image, an empty size or zero alpha.
void draw_tinted(image* img, int x, int y, int w, int h, uint32_t color, int alpha, window_manager* wm)
{
	if (!img || !img->pixels || w <= 0 || h <= 0 || alpha <= 0) return;
	image_view v = { img, 0, 0, img->xsize << 11, img->ysize << 11, w, h };
	img->color = color;
	set_alpha(wm, alpha);
	draw_image(x, y, &v, wm);
}

// Takes cell n of the icon atlas, whose position comes from icons_get_position, and draws it
// tinted with color3 at its natural size.
void draw_icon(const draw_ctx& c, int n, int x, int y, int alpha)
{
	image* atlas = c.main->icons;
	int cell = c.main->icon_xsize;
	if (!atlas || !atlas->pixels || cell <= 0) return;
	int ix = 0, iy = 0;
	icons_get_position(n, cell, &ix, &iy);
	image_view v = { atlas, ix << 11, iy << 11, cell << 11, cell << 11, cell, cell };
	atlas->color = c.wm->color3;
	set_alpha(c.wm, alpha);
	draw_image(x, y, &v, c.wm);
}

// Sum of the three 8-bit channels, 0..765. It is used only to compare colours and to judge how
// light color1 is.
int brightness(uint32_t c)
{
	return (int)(c & 0xFF) + (int)((c >> 8) & 0xFF) + (int)((c >> 16) & 0xFF);
}

// Binary search that needs recs sorted ascending by mod_num. It returns null when the module has
// no record, including when recs_num is 0 (hi starts at -1).
const sound_net_mod_rec* find_rec(const sound_net_data* d, int mod_num)
{
	int lo = 0, hi = d->recs_num - 1;
	while (lo <= hi) {
		int mid = (lo + hi) / 2;
		int m = (int)d->recs[mid].mod_num;
		if (m == mod_num) return &d->recs[mid];
		if (m < mod_num) lo = mid + 1;
		else hi = mid - 1;
	}
	return nullptr;
}

// The box is centred on r->x; for example, x = 100 and xsize = 41 give 80. The clamp to
// ±EDGE_LIMIT keeps later sums such as left + w inside int.
int rec_left(const sound_net_mod_rec* r)
{
	return (int)std::clamp<int64_t>((int64_t)r->x - r->xsize / 2, -EDGE_LIMIT, EDGE_LIMIT);
}
// The same centring vertically; y = 50 and ysize = 20 give 40.
int rec_top(const sound_net_mod_rec* r)
{
	return (int)std::clamp<int64_t>((int64_t)r->y - (r->ysize >> 1), -EDGE_LIMIT, EDGE_LIMIT);
}

// A small string of one glyph.
void glyph_text(char* buf, uint32_t code)
{
	buf[0] = (char)code;
	buf[1] = 0;
}

// Integer centring. A text wider than the box gets a negative offset and starts left of x.
void draw_centred(const char* text, int x, int y, int w, int h, window_manager* wm)
{
	int tw = font_string_x_size(text, wm), th = font_char_y_size(wm);
	draw_string(text, x + (w - tw) / 2, y + (h - th) / 2, wm);
}

// ---- links ----

void draw_link_square(const draw_ctx& c, const sound_net_mod_rec* r)
{
	// The square marks the visible end of a link whose other end is hidden. It is 3 pixels at S ≤
	// 11, else S/4 (S = 20 gives 5). Its colour is the record's layer colour, taken from the
	// 8-entry table by z & 7.
	int q = c.S <= 11 ? 3 : c.S / 4;
	int x = r->x - q / 2, y = r->y - q / 2;
	set_alpha(c.wm, 140);
	draw_frect(x, y, q, q, c.d->layer_colors[r->z & 7], c.wm);
	set_alpha(c.wm, 255);
	draw_frame(x, y, q - 1, q - 1, c.wm->color3, c.wm);
}

// For each record, walks the input links of its module and draws each link from the source record
// ra to the destination rd. The source half is drawn in color3 and the destination half in a
// blend, so the direction is visible. Links from preview modules and links with both ends hidden
// are skipped. Links touching the selected module also get two travelling dots.
void draw_links(const draw_ctx& c)
{
	const sound_net_data* d = c.d;
	tsynth_net* net = c.net;
	uint32_t c3 = c.wm->color3;
	uint32_t dest_color = draw_blend(c3, c.wc, 96);   // 5/8 window + 3/8 c_3
	// Phase of the travelling dots, 0..2047, advancing one unit every 96 ticks.
	int f = (int)((d->pulse_ticks / 96) % 2048);
	for (int i = 0; i < d->recs_num; i++) {
		const sound_net_mod_rec* rd = &d->recs[i];
		// Records whose number lies beyond the net's module table are not looked up.
		if (rd->mod_num >= net->mods_num) continue;
		const tsynth_module* md = &net->mods[rd->mod_num];
		for (int l = 0; l < md->input_links_num; l++) {
			int a = md->input_links ? md->input_links[l] : -1;
			if (!tsynth_module_used(a, net) || (tsynth_flags_get(&net->mods[a]) & TSYNTH_FLAG_PREVIEW)) continue;
			const sound_net_mod_rec* ra = find_rec(d, a);
			if (!ra) continue;
			int alpha = 255;
			// When one end is hidden, the square goes at that end and the line is faded to alpha
			// 64.
			if (rd->hidden && ra->hidden) continue;
			if (rd->hidden) {
				draw_link_square(c, rd);
				alpha = 64;
			} else if (ra->hidden) {
				draw_link_square(c, ra);
				alpha = 64;
			}
			// The sum is taken in 64 bits because two coordinates near the int limits would
			// overflow.
			int mx = (int)(((int64_t)ra->x + rd->x) / 2), my = (int)(((int64_t)ra->y + rd->y) / 2);
			set_alpha(c.wm, alpha);
			draw_line(rd->x, rd->y, mx, my, dest_color, c.wm);
			draw_line(ra->x, ra->y, mx, my, c3, c.wm);
			if (a != c.e->sel_module && (int)rd->mod_num != c.e->sel_module) continue;
			for (int k = 0; k < 2; k++) {
				// The second dot runs half a trip (1024 of 2048) behind the first, so two dots are
				// always on the link.
				int64_t p = k == 0 ? f : (f + 1024) % 2048;
				// p / 2048 is the fraction of the way from source to destination; p = 512 puts the
				// dot a quarter of the way along.
				int px = (int)(ra->x + ((int64_t)rd->x - ra->x) * p / 2048);
				int py = (int)(ra->y + ((int64_t)rd->y - ra->y) * p / 2048);
				set_alpha(c.wm, alpha);
				draw_frect(px, py, 1, 1, c3, c.wm);
				// A 3 by 3 halo around the dot, never stronger than alpha 64.
				set_alpha(c.wm, std::min(alpha, 64));
				draw_frect(px - 1, py - 1, 3, 3, c3, c.wm);
			}
		}
	}
}

// ---- meters ----

bool finite_sample(float s)
{
	// The scope drawing skips samples that fail this test, so clipped or non-finite values leave
	// gaps instead of marks outside the box.
	return std::isfinite(s) && s >= -1.0f && s <= 1.0f;
}

// Level of one scope channel over the span: RMS or the largest magnitude.
float channel_level(const float* ring, int size, int start, int span, int step, bool rms)
{
	double sum = 0;
	float peak = 0;
	int count = 0;
	for (int i = 0; i < span; i += step) {
		float s = ring[(start + i) & (size - 1)];
		if (!std::isfinite(s)) continue;
		if (rms) sum += (double)s * s;
		else peak = std::max(peak, std::fabs(s));
		count++;
	}
	if (!rms) return peak;
	return count ? (float)std::sqrt(sum / count) : 0.0f;
}

int meter_channels(uint32_t word)
{
	return VIS_LEVEL(word) == LEVEL_STEREO ? 2 : 1;
}

// Moves the record's meter state on to the levels in the scope now.
void advance_meters(const draw_ctx& c, sound_net_mod_rec* r, uint32_t word, const scope_src& s)
{
	int mode = VIS_LEVEL(word);
	bool peak_on = VIS_PEAK_ON(word);
	int step = std::max(4, peak_on ? s.span / 64 : s.span / 32);
	float level[2];
	level[0] = channel_level(s.ring[0], s.size, s.start, s.span, step, VIS_RMS(word));
	level[1] = s.ring[1] ? channel_level(s.ring[1], s.size, s.start, s.span, step, VIS_RMS(word)) : level[0];
	if (mode != LEVEL_STEREO) level[0] = std::max(level[0], level[1]);

	for (int ch = 0; ch < meter_channels(word); ch++) {
		if (peak_on) {
			// A higher level, or a peak that is not finite, replaces the peak at once and restarts
			// its hold time. Otherwise the peak stays until PEAK_HOLD_TICKS have passed and then
			// drops to the current level.
			if (level[ch] > r->peak[ch] || !std::isfinite(r->peak[ch])) {
				r->peak[ch] = level[ch];
				r->peak_time[ch] = c.ticks;
			} else if (c.ticks - r->peak_time[ch] > PEAK_HOLD_TICKS) {
				r->peak[ch] = level[ch];
				r->peak_time[ch] = c.ticks;
			}
		}
		// The level becomes 0..32768 and then goes through the fall logic, which decides the value
		// actually shown.
		int v = sound_net_meter_value(level[ch], VIS_LEVEL_DB(word));
		sound_net_meter_fall(&r->held_level[ch], &r->shown_level[ch], &r->level_time[ch], v, c.ticks);
	}
}

// Meters are advanced before any mode check, so their state stays current in the colour and glow
// modes as well.
void draw_level_meter(const draw_ctx& c, sound_net_mod_rec* r, uint32_t word, const scope_src& s, int left,
	int top)
{
	window_manager* wm = c.wm;
	int mode = VIS_LEVEL(word);
	bool peak_on = VIS_PEAK_ON(word);
	int w = r->xsize, h = r->ysize;
	int channels = meter_channels(word);
	advance_meters(c, r, word, s);

	uint32_t mix = draw_blend(r->color, wm->color3, 128);
	int shown = std::clamp(r->shown_level[0], 0, 32768);
	// Colour mode fills the whole box, reaching alpha 140 at full level.
	if (mode == LEVEL_COLOR) {
		set_alpha(wm, shown * 140 / 32768);
		draw_frect(left, top, w, h, mix, wm);
		return;
	}
	if (mode == LEVEL_GLOW) {
		// The glow grows by up to half the box width: w = 80 at full level gives e = 40, a spot
		// 120 wide centred on the box.
		int e = (int)((int64_t)shown * (w / 2) / 32768);
		draw_tinted(c.main->light_spots[0], left - e / 2, top - e / 2, w + e, h + e, mix, shown * 220 / 32768, wm);
		return;
	}
	if (mode != LEVEL_MONO && mode != LEVEL_STEREO) return;
	bool vertical = VIS_LEVEL_VERTICAL(word);
	for (int ch = 0; ch < channels; ch++) {
		int sv = std::clamp(r->shown_level[ch], 0, 32768);
		// The channel's bar area.
		int bx = left, by = top, bw = w, bh = h;
		// With two channels the box is split in two, and the second half takes the odd pixel: w =
		// 41 gives 20 and 21.
		if (channels == 2) {
			if (vertical) {
				bw = w / 2;
				bx = left + ch * (w / 2);
				if (ch) bw = w - w / 2;
			} else {
				bh = h / 2;
				by = top + ch * (h / 2);
				if (ch) bh = h - h / 2;
			}
		}
		set_alpha(wm, 64);
		if (vertical) {
			int len = (int)((int64_t)sv * h / 32768);
			draw_frect(bx, top + h - len, bw, len, wm->color3, wm);
		} else {
			int len = (int)((int64_t)sv * w / 32768);
			draw_frect(left, by, len, bh, wm->color3, wm);
		}
		if (!peak_on) continue;
		float p = r->peak[ch];
		if (!(p > 0)) continue;
		int size = vertical ? h : w;
		// In dB mode, log10(p)/4 + 1 maps 1e-4 (−80 dB) to 0 and 1 (0 dB) to 1, the same scale as
		// sound_net_meter_value; p = 0.1 gives 0.75.
		float frac = VIS_LEVEL_DB(word) ? std::log10(p) / 4 + 1 : p;
		frac = std::clamp(frac, 0.0f, 1.0f);
		int pos = (int)(frac * size);
		if (pos <= 0) continue;
		int g = std::max(c.g, 1);
		// A peak within g pixels of the end snaps to the end and is drawn red, opaque and twice as
		// thick.
		bool at_end = pos >= size - g;
		int thick = at_end ? 2 * g : g;
		if (at_end) pos = size;
		uint32_t color = at_end ? wm->red : wm->color3;
		set_alpha(wm, at_end ? 255 : 128);
		if (vertical) draw_frect(bx, top + h - pos, bw, thick, color, wm);
		else draw_frect(left + pos - thick, by, thick, bh, color, wm);
	}
}

// Each point takes two int16 values, 4 bytes. The buffer only ever grows. On failure, null is
// returned and the old buffer stays in d.
int16_t* grow_points(sound_net_data* d, int count)
{
	size_t need = (size_t)count * 4;
	size_t have = d->scope_points ? (size_t)omem_get_size(d->scope_points) : 0;
	if (need <= have) return (int16_t*)d->scope_points;
	void* p = d->scope_points ? omem_resize(d->scope_points, need) : omem_new(need, "sound_net_redraw");
	if (!p) return nullptr;
	d->scope_points = p;
	return (int16_t*)p;
}

// Moves the start back to the most recent rising zero crossing of channel 0,
// searched two frames at a time within one span before the start.
int phase_sync(const scope_src& s)
{
	// The search reach is at most one span and never more than the ring holds beyond the span.
	// When no crossing is found, the start is unchanged.
	int reach = std::min(s.span, s.size - s.span);
	const float* ring = s.ring[0];
	for (int back = 0; back + 1 < reach; back += 2) {
		int i = s.start - back;
		float a = ring[i & (s.size - 1)], b = ring[(i + 1) & (s.size - 1)];
		// Returns the index of the sample at or below 0 whose successor is above 0.
		if (a <= 0 && b > 0) return i;
	}
	return s.start;
}

// s.n is samples per column in 8.8 fixed point, so column k reads start + k·n/256. With n = 384
// (1.5 samples per column), k = 10 reads start + 15. A missing second ring falls back to the
// first.
float column_sample(const scope_src& s, int start, int k, int ch)
{
	int idx = start + (int)(((int64_t)k * s.n) >> 8);
	const float* ring = s.ring[ch] ? s.ring[ch] : s.ring[0];
	return ring[idx & (s.size - 1)];
}

// True when it drew anything.
bool draw_scope(const draw_ctx& c, const sound_net_mod_rec* r, uint32_t word, const scope_src& s, int left, int top)
{
	window_manager* wm = c.wm;
	int mode = VIS_OSC(word);
	int w = r->xsize, h = r->ysize;
	int cy = top + h / 2;
	int start = VIS_PHASE_SYNC(word) ? phase_sync(s) : s.start;
	bool two = s.ring[1] != nullptr;
	// v·32768·(h−2) >> 16 equals v·(h−2)/2, so ±1 reaches one pixel inside the box; h = 42 and v =
	// 0.5 give cy − 10.
	auto y_of = [&](float v) { return cy - (int)(((int64_t)(v * 32768) * (h - 2)) >> 16); };
	uint32_t c3 = wm->color3;

	if (mode == OSC_POINTS || mode == OSC_LINES) {
		int16_t* pts = mode == OSC_POINTS ? grow_points(c.d, w) : nullptr;
		int count = 0, px = 0, py = 0;
		bool have_prev = false, drew = false;
		set_alpha(wm, 255);
		for (int k = 0; k < w; k++) {
			float v = column_sample(s, start, k, 0);
			// The two channels are averaged into one trace.
			if (two) v = (v + column_sample(s, start, k, 1)) / 2;
			if (v == 0 || !finite_sample(v)) continue;
			int x = left + k, y = y_of(v);
			if (mode == OSC_POINTS) {
				if (!pts) break;
				pts[count * 2] = (int16_t)std::clamp(x, -32768, 32767);
				pts[count * 2 + 1] = (int16_t)std::clamp(y, -32768, 32767);
				count++;
			} else {
				// Lines join each drawn column to the previous drawn one, so skipped columns are
				// bridged, not broken.
				if (have_prev) {
					draw_line(px, py, x, y, c3, wm);
					drew = true;
				}
				px = x;
				py = y;
				have_prev = true;
			}
		}
		if (count) draw_points(pts, c3, count, wm);
		return drew || count > 0;
	}
	if (mode == OSC_BARS || mode == OSC_BARS2) {
		bool drew = false;
		set_alpha(wm, 140);
		// Both channels are drawn over each other. Without a second ring, column_sample falls back
		// to the first, which is then drawn twice.
		for (int ch = 0; ch < 2; ch++) {
			for (int k = 0; k < w; k++) {
				float v = column_sample(s, start, k, ch);
				if (v == 0 || !finite_sample(v)) continue;
				if (mode == OSC_BARS) {
					int y = y_of(v);
					// Bars run from the centre line to the sample; the other bar mode draws a bar
					// |v|·h tall centred on the line.
					draw_frect(left + k, std::min(y, cy), 1, std::abs(y - cy) + 1, c3, wm);
				} else {
					int bh = (int)(std::fabs(v) * h);
					draw_frect(left + k, cy - bh / 2, 1, std::max(bh, 1), c3, wm);
				}
				drew = true;
			}
		}
		return drew;
	}
	if (mode < OSC_PHASE || mode > OSC_XY) return false;
	float factor = mode == OSC_PHASE ? 0.25f : 0.5f;
	float m = (float)std::min(w, h);
	int16_t* pts = grow_points(c.d, s.span);
	if (!pts) return false;
	int count = 0;
	int first = s.start;
	for (int i = 0; i < s.span; i++) {
		float l = s.ring[0][(first + i) & (s.size - 1)];
		float rr = two ? s.ring[1][(first + i) & (s.size - 1)] : l;
		if (!std::isfinite(l) || !std::isfinite(rr)) continue;
		float x, y;
		// XY puts left on x and right on y. For w = h = 100, l = 0.5 and rr = −0.5 give (75, 75).
		if (mode == OSC_XY) {
			if (l == 0 && rr == 0) continue;
			x = w / 2.0f + 0.5f * m * l;
			y = h / 2.0f - 0.5f * m * rr;
		} else if (two) {
			if (l == 0 && rr == 0) continue;
			x = w / 2.0f + factor * m * (rr - l);
			y = h / 2.0f - factor * m * (l + rr);
		} else {
			if (l == 0) continue;
			x = w / 2.0f;
			y = h / 2.0f - factor * m * 2 * l;
		}
		// Points outside the box are dropped, so the int16 casts only see box coordinates.
		if (!(x >= 0 && x < w && y >= 0 && y < h)) continue;
		pts[count * 2] = (int16_t)(left + (int)x);
		pts[count * 2 + 1] = (int16_t)(top + (int)y);
		count++;
	}
	set_alpha(wm, 255);
	if (count) draw_points(pts, c3, count, wm);
	return count > 0;
}

// True when the scope holds anything the oscilloscope could draw: a sample
// that is not 0 where its columns (moved back by the phase sync) read.
bool scope_has_signal(const scope_src& s, uint32_t word)
{
	// The scan starts as far back as phase_sync can move the start, and covers both rings up to
	// the end of the span.
	int from = s.start - (VIS_PHASE_SYNC(word) ? std::min(s.span, s.size - s.span) : 0);
	for (int ch = 0; ch < 2; ch++) {
		const float* ring = s.ring[ch];
		if (!ring) continue;
		for (int i = from; i < s.start + s.span; i++) {
			float v = ring[i & (s.size - 1)];
			if (v != 0 && std::isfinite(v)) return true;
		}
	}
	return false;
}

// ---- boxes ----

// Draws text from x so that it ends by `right`: characters while they fit
// before right - width(last), then dots up to there, then the last character.
// The characters leave room for one dot at least: a dot is not much
// narrower than a letter, and without that room a cut name showed no dot,
// only a gap ("Vib o") or nothing at all ("Comr").
void draw_cut_name(const char* text, int x, int y, int right, window_manager* wm)
{
	// A name that fits is drawn whole. Otherwise the first loop finds where the last UTF-8
	// character starts, stopping at a byte that does not decode.
	int total = font_string_x_size(text, wm);
	if (x + total <= right) {
		draw_string(text, x, y, wm);
		return;
	}
	const char* last = nullptr;
	for (const char* p = text; *p;) {
		uint32_t cp = 0;
		int len = utf8_decode_char(p, &cp);
		if (len <= 0) break;
		last = p;
		p += len;
	}
	if (!last) return;
	uint32_t last_cp = 0;
	utf8_decode_char(last, &last_cp);
	const int limit = right - font_char_x_size(last_cp, wm);
	const int dot = std::max(1, font_char_x_size('.', wm));
	int pen = x;
	const char* p = text;
	while (p < last) {
		uint32_t cp = 0;
		int len = utf8_decode_char(p, &cp);
		if (len <= 0) break;
		int cw = font_char_x_size(cp, wm);
		// The pen sum is taken in 64 bits so it cannot overflow near the int limits.
		if ((int64_t)pen + cw + dot > limit) break;
		char buf[8];
		memcpy(buf, p, (size_t)len);
		buf[len] = 0;
		draw_string(buf, pen, y, wm);
		pen += cw;
		p += len;
	}
	// The dots that fit between, centred there: what is left over is less
	// than a dot and goes to both sides alike.
	const int64_t gap = (int64_t)limit - pen, dots = gap / dot;
	for (int64_t i = 0, at = pen + (gap - dots * dot) / 2; i < dots; i++, at += dot) draw_string(".", (int)at, y, wm);
	char buf[8];
	int len = utf8_decode_char(last, &last_cp);
	// The length is clamped so the character and its terminator fit in buf.
	memcpy(buf, last, (size_t)std::clamp(len, 0, 7));
	buf[std::clamp(len, 0, 7)] = 0;
	draw_string(buf, limit, y, wm);
}

void draw_peak_texts(const draw_ctx& c, const sound_net_mod_rec* r, uint32_t word, int left, int top)
{
	window_manager* wm = c.wm;
	int w = r->xsize, h = r->ysize;
	int channels = VIS_LEVEL(word) == LEVEL_STEREO ? 2 : 1;
	// Drops rows until they fit the box height, so a short stereo box shows only channel 0.
	int rows = channels;
	while (rows > 0 && rows * c.fh > h) rows--;
	for (int ch = 0; ch < rows; ch++) {
		float p = r->peak[ch];
		char text[32];
		bool over;
		if (VIS_LEVEL_DB(word)) {
			// Peaks below −80 dB, or not positive, show no text; above 0 dB the text is drawn in
			// the alternative colour.
			if (!(p > 0) || !std::isfinite(p)) continue;
			float db = 20 * std::log10(p);
			if (!(db >= -80)) continue;
			snprintf(text, sizeof(text), "%.1f%s", db, wm_get_string(56));
			over = db > 0;
		} else {
			if (!(p > 0) || !std::isfinite(p)) continue;
			// The cap keeps the float-to-int conversion in range; above 100 % counts as over.
			int pct = (int)std::min(p * 100.0f, 1e6f);
			snprintf(text, sizeof(text), "%d%%", pct);
			over = pct > 100;
		}
		int tw = font_string_x_size(text, wm);
		// A text as wide as the box or wider is left out. The others are right-aligned and stacked
		// from the bottom, channel 0 on top.
		if (tw >= w) continue;
		wm->cur_color = over ? wm->alternative_color : wm->color3;
		set_alpha(wm, 255);
		draw_string(text, left + w - tw, top + h - (rows - ch) * c.fh, wm);
	}
}

void draw_msb(const draw_ctx& c, const sound_net_mod_rec* r, int left, int top)
{
	window_manager* wm = c.wm;
	static const uint32_t bits[3] = { TSYNTH_FLAG_SOLO, TSYNTH_FLAG_MUTE, TSYNTH_FLAG_BYPASS };
	static const char* letters[3] = { "S", "M", "B" };
	static const int states[3] = { SOUND_NET_SOLO, SOUND_NET_MUTE, SOUND_NET_BYPASS };
	int size = c.d->msb_size;
	for (int k = 0; k < r->msb_count && k < 3; k++) {
		// Buttons run right to left from the box's right edge, just below it. With left = 100,
		// xsize = 60 and size = 12, the first button sits at 150 and the second at 138.
		int x = left + r->xsize - size * (k + 1) + 2, y = top + r->ysize + 2;
		bool active = r->flags & bits[k];
		uint32_t bg, fg;
		int alpha;
		if (active) {
			bg = highlight_color(wm);
			// The active letter takes whichever of color3 and color0 is brighter, to contrast with
			// the highlight.
			fg = brightness(wm->color3) >= brightness(wm->color0) ? wm->color3 : wm->color0;
			alpha = 255;
		} else {
			bg = c.wc;
			fg = wm->color2;
			alpha = 140;
		}
		// The button being pressed on this module is blended toward the pressed colour by the
		// theme's opacity.
		if (c.d->state == states[k] && c.d->pressed_module == (int)r->mod_num) {
			int op = wm->pressed_button_opacity;
			bg = op >= 255 ? wm->pressed_button_color : draw_blend(wm->pressed_button_color, bg, (uint32_t)std::max(op, 0));
		}
		set_alpha(wm, alpha);
		draw_frect(x, y, size, size, bg, wm);
		wm->cur_color = fg;
		draw_centred(letters[k], x, y, size, size, wm);
	}
}

bool meters_on(const draw_ctx& c, uint32_t word)
{
	return VIS_LEVEL(word) != LEVEL_OFF && c.d->show_levels;
}

bool scope_on(const draw_ctx& c, uint32_t word, int w)
{
	// Scopes need a box wider than 32 pixels.
	return VIS_OSC(word) != OSC_OFF && c.d->show_scopes && w > 32;
}

bool scope_of(const draw_ctx& c, int mod_num, uint32_t word, int w, scope_src* s)
{
	int pos = 0, size = 0;
	s->ring[0] = tsynth_get_scope(0, &pos, &size, mod_num, c.ticks, c.net);
	// The ring size must be a positive power of two because every read masks with size − 1. A
	// second ring of another size is dropped.
	if (!s->ring[0] || size <= 0 || (size & (size - 1))) return false;
	int pos1 = 0, size1 = 0;
	s->ring[1] = tsynth_get_scope(1, &pos1, &size1, mod_num, c.ticks, c.net);
	if (size1 != size) s->ring[1] = nullptr;
	s->size = size;
	s->pos = pos;
	sound_net_scope_span(c.net->sampling_freq, VIS_OSC_MS(word), w, size, &s->n, &s->span);
	// The window ends at the write position, so the scope shows the newest span.
	s->start = pos - s->span;
	return true;
}

// Draws one box in layers: shadow, background, selection corners, meters and scope, then name or
// status, MIDI glyph, peak texts and the solo, mute and bypass buttons. Silenced or bypassed
// modules get no meters or scope and a faded name. meters_drawn and scope_drawn are reset each
// time so they record what this frame drew.
void draw_module_box(const draw_ctx& c, sound_net_mod_rec* r)
{
	window_manager* wm = c.wm;
	tsynth_module* m = &c.net->mods[r->mod_num];
	uint32_t word = (uint32_t)m->visualizer_pars;
	int w = r->xsize, h = r->ysize;
	int left = rec_left(r), top = rec_top(r);
	bool silent = r->activity & (TSYNTH_SHOWN_SILENCED | TSYNTH_SHOWN_BYPASSED);
	bool current = (int)r->mod_num == c.e->sel_module;

	static const int shadow_alpha[4] = { 0, 64, 192, 255 };
	int shadow = VIS_SHADOW(word);
	if (shadow)
		draw_tinted(c.main->light_spots[0], left - w / 4, top - w / 4, w + w / 2, h + w / 2, wm->color0,
			shadow_alpha[shadow], wm);

	static const int bg_alpha[4] = { 255, 192, 64, 0 };
	int bg = VIS_BACKGROUND(word);
	// Background 3 means no background. Option 0 draws fill and frame, 1 only the fill, 2 only the
	// frame.
	if (bg != 3) {
		uint32_t color = silent ? c.wc : draw_blend(c.wc, r->color, 200);
		int opt = VIS_BG_OPTIONS(word);
		set_alpha(wm, bg_alpha[bg]);
		if (opt == 0 || opt == 1) draw_frect(left - 1, top - 1, w + 2, h + 2, color, wm);
		if (opt == 0 || opt == 2) draw_frame(left - 2, top - 2, w + 3, h + 3, draw_blend(color, wm->color3, 128), wm);
	}

	if (((r->flags & TSYNTH_FLAG_SELECTED) || r->in_band) && !current) {
		set_alpha(wm, 100);
		draw_corners(left - 3, top - 3, w + 6, h + 6, wm->corners_size, wm->corners_len, wm->selection_color, wm);
	}

	scope_src s = {};
	r->meters_drawn = r->scope_drawn = 0;
	if (!silent && scope_of(c, (int)r->mod_num, word, w, &s)) {
		if (meters_on(c, word)) {
			draw_level_meter(c, r, word, s, left, top);
			r->meters_drawn = 1;
		}
		if (scope_on(c, word, w)) r->scope_drawn = draw_scope(c, r, word, s, left, top);
	}

	uint32_t name_color = r->color;
	// True when color1's channels sum to 466 or more, a light window; the name is then pulled
	// toward color3.
	if ((765 - brightness(wm->color1)) / 3 <= 99) name_color = draw_blend(name_color, wm->color3, 128);
	if (silent) name_color = draw_blend(c.wc, name_color, 180);
	// The render publishes it whenever it likes: read once, and kept to see
	// when it changes.
	const char* status = __atomic_load_n(&m->status, __ATOMIC_ACQUIRE);
	r->drawn_status = status;
	r->drawn_activity = r->activity;
	// An empty or absent status falls back to the module name.
	const char* text = status && status[0] ? status : m->name;
	wm->cur_color = name_color;
	set_alpha(wm, 255);
	draw_cut_name(text, left - 1, top, left + w, wm);

	// The MIDI glyph needs a box at least two text lines tall.
	if (h >= 2 * c.fh && (r->activity & (TSYNTH_SHOWN_MIDI_BOUND | TSYNTH_SHOWN_MIDI_SET))) {
		char g[2];
		glyph_text(g, GLYPH_MIDI);
		if (r->activity & TSYNTH_SHOWN_MIDI_SET) {
			wm->cur_color = wm->color3;
			set_alpha(wm, 255);
			// The render sets the bit again at the next MIDI change: clear it in
			// the module, not in this copy, without losing the render's bits.
			std::atomic_ref<uint8_t>(m->shown_state).fetch_and((uint8_t)~TSYNTH_SHOWN_MIDI_SET, std::memory_order_relaxed);
		} else {
			wm->cur_color = name_color;
			set_alpha(wm, 128);
		}
		draw_string(g, left - 1, top + h - c.fh, wm);
	}

	// Peak texts need the level meter on, peaks not limited to the bar, room for two lines, and a
	// module that is not silent.
	if (VIS_PEAK_ON(word) && !VIS_PEAK_LEVEL_ONLY(word) && VIS_LEVEL(word) != LEVEL_OFF && h >= 2 * c.fh && !silent)
		draw_peak_texts(c, r, word, left, top);

	if (r->msb_count > 0) draw_msb(c, r, left, top);
}

void draw_number(int mod_num, int x, int y, uint32_t color, int alpha, window_manager* wm)
{
	char hex[8];
	// Nothing is drawn when the number cannot be converted.
	if (module_num_to_hex(hex, sizeof(hex), mod_num)) return;
	wm->cur_color = color;
	set_alpha(wm, alpha);
	draw_string(hex, x, y, wm);
}

// ---- highlight, current module ----

int32_t add_offset(int32_t offset, int32_t delta)
{
	// Saturating add, so repeated scroll shifts cannot wrap the view offset.
	return (int32_t)std::clamp<int64_t>((int64_t)offset + delta, INT32_MIN, INT32_MAX);
}

// Flashes the highlighted module for HIGHLIGHT_MS, with t running 0..255 over that time. When bit
// 0 of highlight_value is set, a box lying wholly outside the window is scrolled in. The engine
// offset is changed and the record is moved at once, so this frame already draws it in place.
void draw_highlight(const draw_ctx& c)
{
	sound_net_data* d = c.d;
	uint32_t elapsed = c.ms - d->highlight_time;
	if (elapsed >= HIGHLIGHT_MS || !tsynth_module_used(d->highlight_module, c.net)) return;
	sound_net_mod_rec* r = const_cast<sound_net_mod_rec*>(find_rec(d, d->highlight_module));
	if (!r) return;
	int w = r->xsize, h = r->ysize;
	int t = (int)(elapsed * 256 / HIGHLIGHT_MS);
	kalder_engine* e = c.e;
	if (d->highlight_value & 1) {
		int left = rec_left(r), top = rec_top(r);
		int zoom = std::max(e->mod_zoom, 1);
		int mapW, mapH;
		sound_net_map_sizes(d, &mapW, &mapH);
		int64_t shift = 0;
		// A box wholly left gets its left edge at 0; a box wholly right gets its right edge at W.
		if (left + w <= 0) shift = (int64_t)w / 2 - r->x;
		else if (left >= c.W) shift = (int64_t)c.W - w - left;
		shift = std::clamp<int64_t>(shift, -EDGE_LIMIT, EDGE_LIMIT);
		if (shift) {
			e->mod_xoff = add_offset(e->mod_xoff, sound_net_shift_to_net((int)shift, zoom, mapW));
			r->x = (int32_t)std::clamp<int64_t>(r->x + shift, INT32_MIN, INT32_MAX);
		}
		shift = 0;
		if (top + h <= 0) shift = (int64_t)h / 2 - r->y;
		else if (top >= c.H) shift = (int64_t)c.H - h - top;
		shift = std::clamp<int64_t>(shift, -EDGE_LIMIT, EDGE_LIMIT);
		if (shift) {
			e->mod_yoff = add_offset(e->mod_yoff, sound_net_shift_to_net((int)shift, zoom, mapH));
			r->y = (int32_t)std::clamp<int64_t>(r->y + shift, INT32_MIN, INT32_MAX);
		}
	}
	// Quadratic fade: t = 128 gives 63.
	int a = (255 - t) * (255 - t) / 256;
	int side = std::max(w, h);
	draw_tinted(c.main->light_spots[0], r->x - side / 2, r->y - side / 2, side, side, c.wm->color3, a, c.wm);
	// The ring grows with time; w = 40 at t = 128 gives 120, and near the end it is almost five
	// times the box.
	int rw = w + t * w / 64, rh = h + t * h / 64;
	draw_tinted(c.main->light_spots[1], r->x - rw / 2, r->y - rh / 2, rw, rh, c.wm->color3, a / 2, c.wm);
}

void draw_current(const draw_ctx& c)
{
	const sound_net_mod_rec* r = find_rec(c.d, c.e->sel_module);
	if (!r || r->off_screen) return;
	window_manager* wm = c.wm;
	int left = rec_left(r), top = rec_top(r);
	uint32_t color = draw_blend(draw_blend(c.wc, r->color, 200), wm->color3, 128);
	// Runs only while anything moves, so that the view at rest looks the same
	// however it is drawn; from the strongest point on.
	int p = (int)((c.d->pulse_ticks / 97 + 255) % 512);
	int alpha = p < 256 ? p : 511 - p;
	if (!(r->flags & TSYNTH_FLAG_SELECTED) && !r->in_band) alpha /= 2;
	set_alpha(wm, alpha);
	draw_corners(left - 3, top - 3, r->xsize + 6, r->ysize + 6, wm->corners_size, wm->corners_len, color, wm);
	// The number is drawn twice, a dark copy one pixel lower as a shadow. The main loop leaves the
	// selected module's number to this pass.
	draw_number((int)r->mod_num, left - 1, top - c.fh, wm->color0, 128, wm);
	draw_number((int)r->mod_num, left - 1, top - c.fh - 1, wm->color3, 255, wm);
}

// ---- spectrum ----

bool alloc_floats(float** p, int n)
{
	size_t need = (size_t)n * sizeof(float);
	if (*p && omem_get_size(*p) >= need) return true;
	omem_free(*p);
	*p = (float*)omem_znew(need, "sound_net_redraw");
	return *p != nullptr;
}

// FFT buffers take n floats; peaks and their times take n/2 entries and are replaced together.
bool spectrum_buffers(sound_net_data* d, int n)
{
	if (!alloc_floats(&d->fft_re, n) || !alloc_floats(&d->fft_im, n)) return false;
	size_t half = (size_t)n / 2;
	if (!d->peaks || !d->peak_times || omem_get_size(d->peaks) < half * sizeof(uint16_t) ||
		omem_get_size(d->peak_times) < half * sizeof(int32_t)) {
		omem_free(d->peaks);
		omem_free(d->peak_times);
		d->peaks = (uint16_t*)omem_znew(half * sizeof(uint16_t), "sound_net_redraw");
		d->peak_times = (int32_t*)omem_znew(half * sizeof(int32_t), "sound_net_redraw");
		if (!d->peaks || !d->peak_times) return false;
	}
	return true;
}

// The window table, made on first use ("fftw" 1..5; else none and gain 1).
void spectrum_window(sound_net_data* d, int n)
{
	// A table big enough is reused, so the profile value is read only when the table is remade.
	if (d->fft_win && omem_get_size(d->fft_win) >= (size_t)n * sizeof(float)) return;
	omem_free(d->fft_win);
	d->fft_win = nullptr;
	d->fft_win_gain = 1.0f;
	int type = oprofile_get_int_value("fftw", 2, nullptr);
	if (type < 1 || type > 5) return;
	d->fft_win = (float*)omem_znew((size_t)n * sizeof(float), "sound_net_redraw");
	if (d->fft_win) d->fft_win_gain = make_window(d->fft_win, n, type);
}

// Writes one row per fresh FFT into the 8-bit waterfall image, at the row after the last one
// written. The row mask needs a power-of-two height, which sound_net_waterfall_rows gives. Bin k
// lands at x = iw·log2 k / log2(n/2), a log frequency axis. With n = 1024 and iw = 512, bin 2 goes
// to x 56 and bin 3 to x 90; the top bin reaches iw and is skipped.
void waterfall_row(const draw_ctx& c, const float* values, int n)
{
	sound_net_data* d = c.d;
	image* img = d->spectrogram;
	if (!img || !img->pixels) return;
	int iw = img->xsize, ih = img->ysize;
	int row = d->spectrogram_row & (ih - 1);
	uint8_t* px = (uint8_t*)img->pixels + (size_t)row * iw;
	memset(px, 0, (size_t)iw);
	double lg = std::log2((double)n / 2);
	int prev_x = -1, prev_i = 0;
	for (int k = 1; k <= n / 2; k++) {
		int x = (int)(iw * std::log2((double)k) / lg);
		int i = sound_net_waterfall_intensity((int)values[k]);
		if (x < 0 || x >= iw) {
			prev_x = -1;
			continue;
		}
		// Columns between two bins are filled by linear interpolation, and max keeps the strongest
		// value where bins share a column.
		if (prev_x >= 0 && x > prev_x + 1) {
			for (int j = prev_x + 1; j < x; j++) {
				int v = prev_i + (i - prev_i) * (j - prev_x) / (x - prev_x);
				px[j] = (uint8_t)std::max<int>(px[j], v);
			}
		}
		px[x] = (uint8_t)std::max<int>(px[x], i);
		prev_x = x;
		prev_i = i;
	}
	update_image_rect(img, 0, row, iw, 1);
	d->spectrogram_row = (row + 1) & (ih - 1);
	bool quiet = true;
	for (int x = 0; x < iw && quiet; x++) quiet = px[x] == 0;
	// Counts consecutive empty rows, up to the image height.
	d->spectrogram_quiet = quiet ? std::min(d->spectrogram_quiet + 1, ih) : 0;
}

// Builds the waterfall image once. Its width comes from profile "fftsx", kept between 64 and n/2:
// with n = 1024, 512 stays 512 and 10 becomes 64. Its height comes from "fftsy" rounded down to a
// power of two, and either value set to 0 turns the waterfall off.
void make_waterfall(const draw_ctx& c, int n)
{
	sound_net_data* d = c.d;
	if (d->spectrogram) return;
	int sx = oprofile_get_int_value("fftsx", 512, nullptr);
	int rows = sound_net_waterfall_rows(oprofile_get_int_value("fftsy", 256, nullptr));
	if (sx == 0 || rows == 0) return;
	int iw = std::min(n / 2, std::max(64, sx));
	if (iw < 1) return;
	image* img = new_image(iw, rows, nullptr, 0, 0, IMAGE_ALPHA | IMAGE_INTERP | IMAGE_WRAP_Y | IMAGE_CLAMP_X, c.wm);
	if (!img) return;
	if (!img->pixels) {
		remove_image(img);
		return;
	}
	const char* col = oprofile_get_str_value("fftsc", nullptr, nullptr);
	img->color = col ? get_color_from_string(col) : c.wm->color2;
	d->spectrogram = img;
	d->spectrogram_row = 0;
}

// Chooses the analysed module: the selected one if it has outputs, else the one already in
// fft_mod. It writes the choice back to fft_mod and reads the render's buffer only when one is
// ready. fft_mod and the buffer are shared with the render, hence the atomic_ref and the
// ready/release pair.
void update_spectrum(const draw_ctx& c)
{
	sound_net_data* d = c.d;
	tsynth_net* net = c.net;
	int n = net->fft_size;
	if (n < 4 || (n & (n - 1)) || !net->fft_buf) return;
	std::atomic_ref<int32_t> fft_mod(net->fft_mod);
	int cur = c.e->sel_module;
	int src = -1;
	if (tsynth_module_used(cur, net) && tsynth_get_number_of_outputs(cur, net) > 0) src = cur;
	else if (tsynth_module_used(fft_mod.load(std::memory_order_relaxed), net)) src = fft_mod.load(std::memory_order_relaxed);
	if (!spectrum_buffers(d, n)) return;
	// With no source, fft_mod becomes −1 and every buffer is zeroed so the strip goes flat.
	if (src < 0) {
		if (fft_mod.load(std::memory_order_relaxed) != -1) fft_mod.store(-1, std::memory_order_relaxed);
		memset(d->fft_re, 0, (size_t)n * sizeof(float));
		memset(d->fft_im, 0, (size_t)n * sizeof(float));
		memset(d->peaks, 0, (size_t)n / 2 * sizeof(uint16_t));
		return;
	}
	if (fft_mod.load(std::memory_order_relaxed) != src) fft_mod.store(src, std::memory_order_relaxed);

	int half = n / 2;
	bool fresh = false;
	if (tsynth_fft_ready(net)) {
		spectrum_window(d, n);
		memcpy(d->fft_re, net->fft_buf, (size_t)n * sizeof(float));
		// The buffer is released right after the copy, before the slow processing, so the render
		// can fill it again.
		tsynth_fft_release(net);
		sound_net_spectrum_values(d->fft_re, d->fft_im, n, d->fft_win, d->fft_win_gain);
		fresh = true;
		make_waterfall(c, n);
		waterfall_row(c, d->fft_re, n);
	}
	// A fresh value above the peak replaces it. Otherwise each frame subtracts the time since the
	// peak was set, in units of 250 ticks, so the drop speeds up the longer a peak stands. Stale
	// frames pass −1, which never wins.
	for (int k = 1; k < half; k++) {
		int v = fresh ? (int)d->fft_re[k] : -1;
		if (v > d->peaks[k]) {
			d->peaks[k] = (uint16_t)v;
			d->peak_times[k] = (int32_t)c.ticks;
		} else if (d->peaks[k] > 0) {
			int64_t fall = (int64_t)(uint32_t)(c.ticks - (uint32_t)d->peak_times[k]) / 250;
			d->peaks[k] = (uint16_t)std::max<int64_t>(0, d->peaks[k] - fall);
		}
	}
}

void draw_handle(const draw_ctx& c)
{
	sound_net_data* d = c.d;
	window_manager* wm = c.wm;
	int S = c.S;
	bool dragged = d->state == SOUND_NET_HANDLE;
	// handle_x and handle_y are in 1/4096 of the window; W = 800 and handle_x = 2048 give left =
	// 400 − S.
	int left = (int)((int64_t)c.W * d->handle_x / 4096) - S;
	int top = c.H - (int)((int64_t)(c.H - S) * d->handle_y / 4096) - S;
	// While dragged along the top, the handle is held left of the menu button and its zoom
	// buttons, and handle_x is recomputed to match the stopped position.
	if (dragged && top < S && d->menu_button && c.W > 0) {
		int z = wm->zoom_buttons ? 2 * S : 0;
		int limit = d->menu_button->x - S - z;
		if (left >= limit) {
			d->handle_x = (int32_t)(((int64_t)(d->menu_button->x - z) << 12) / c.W);
			left = (int)((int64_t)c.W * d->handle_x / 4096) - S;
		}
	}
	uint32_t btn = wm->button_color;
	if (dragged) {
		int op = wm->pressed_button_opacity;
		btn = op >= 255 ? wm->pressed_button_color : draw_blend(wm->pressed_button_color, btn, (uint32_t)std::max(op, 0));
	}
	set_alpha(wm, 200);
	draw_frect(left, top, 2 * S, S, draw_blend(btn, wm->color3, 248), wm);
	int cell = c.main->icon_xsize;
	draw_icon(c, ICON_SPECTRUM, left + (S - cell) / 2, top + (S - cell) / 2, 255);
}

void draw_strip(const draw_ctx& c)
{
	sound_net_data* d = c.d;
	window_manager* wm = c.wm;
	// The strip is as tall as the handle's height above the bottom.
	int Y = (int)((int64_t)(c.H - c.S) * d->handle_y / 4096);
	if (Y <= 0) return;
	int y0 = c.H - Y;
	set_alpha(wm, 200);
	draw_frect(0, y0, c.W, Y, draw_blend(wm->color1, wm->color2, 248), wm);
	set_alpha(wm, 32);
	draw_frect(0, y0, c.W, 1, wm->color3, wm);

	update_spectrum(c);
	tsynth_net* net = c.net;
	int n = net->fft_size;
	if (n >= 4 && !(n & (n - 1)) && d->peaks) {
		if (d->spectrogram && d->spectrogram->pixels) {
			image* img = d->spectrogram;
			// The waterfall fades in as the strip grows: S = 20 and Y = 40 give a = 127 and alpha
			// 63.
			int a = (int)((int64_t)Y * 255 / std::max(4 * c.S, 1));
			// The view starts at the next row to be written, the oldest one, so with Y wrapping
			// the newest row is drawn at the bottom.
			image_view v = { img, 0, d->spectrogram_row << 11, img->xsize << 11, img->ysize << 11, c.W, Y };
			set_alpha(wm, std::min(255, a * a / 256));
			draw_image(0, y0, &v, wm);
		}
		double lg = std::log2((double)n / 2);
		int px = 0, py = 0;
		for (int k = 1; k < n / 2; k++) {
			int x = (int)(c.W * std::log2((double)k) / lg);
			// Values of 2048 (0 dB) reach the top of the strip and 0 (−80 dB) the bottom, matching
			// the dB grid drawn below.
			int y = c.H - (int)((int64_t)Y * d->peaks[k] / 2048);
			if (k > 1) {
				// The curve fades from alpha 230 at the left to about 102 at the right.
				set_alpha(wm, 230 - (int)((int64_t)x * 128 / std::max(c.W, 1)));
				draw_line(px, py, x, y, wm->color3, wm);
			}
			px = x;
			py = y;
		}
	}
	if (Y >= c.S && c.W >= c.S && net->sampling_freq > 0 && n > 0) {
		set_alpha(wm, 255);
		draw_freq_grid(0, y0, c.W, Y, net->sampling_freq / 2.0f, wm, (float)net->sampling_freq / n);
		wm->cur_color = wm->color3;
		set_alpha(wm, 255);
		draw_db_grid(0, y0, c.W, Y, 0, -80, 20, wm);
	}
}

// ---- layers, activity, misc ----

void draw_layers(const draw_ctx& c)
{
	window_manager* wm = c.wm;
	int S = c.S;
	int cell = c.main->icon_xsize;
	for (int k = 0; k < SOUND_NET_LAYERS; k++) {
		int y = k * S;
		set_alpha(wm, 160);
		draw_frect(0, y, 2 * S, S, c.d->layer_colors[k], wm);
		set_alpha(wm, 255);
		draw_frect(0, y, S, S, wm->color1, wm);
		draw_icon(c, ICON_LAYER, (S - cell) / 2, y + (S - cell) / 2, ((c.e->layers_mask >> k) & 1) ? 255 : 32);
		char digit[2] = { (char)('1' + k), 0 };
		wm->cur_color = wm->color0;
		set_alpha(wm, 100);
		draw_centred(digit, S - 1, y + 1, S, S, wm);
		wm->cur_color = wm->color3;
		set_alpha(wm, 255);
		draw_centred(digit, S, y, S, S, wm);
		if (k == c.e->cur_layer) {
			int t = std::max(wm->corners_size, 1);
			draw_corners(t, y + t, 2 * S - 2 * t, S - 2 * t, t, std::max(wm->corners_len, 1), wm->color3, wm);
		}
	}
}

// The stamps are shared with the render through atomic_ref. Zero means none. Dots for recent
// stamps pack left to right, and stale stamps are cleared here.
void draw_activity(const draw_ctx& c)
{
	int b = c.S > 17 ? c.S / 6 : 2;
	int x = c.G;
	static const uint32_t colors[2] = { 0x00FF00, 0x0000FF };
	for (int i = 0; i < 2; i++) {
		std::atomic_ref<uint32_t> stamp(c.net->activity_time[i]);
		uint32_t t = stamp.load(std::memory_order_relaxed);
		if (!t) continue;
		if (c.ticks - t < ACTIVITY_TICKS) {
			set_alpha(c.wm, 255);
			draw_frect(x, c.G, b, b, colors[i], c.wm);
			x += b + 1;
		} else {
			stamp.store(0, std::memory_order_relaxed);
		}
	}
}

void draw_scroll_frame(const draw_ctx& c)
{
	int x0, y0, x1, y1, cx, cy;
	// Outlines the 0..1024 view square and crosses it at 512.
	sound_net_view_to_window(c.d, 0, 0, &x0, &y0);
	sound_net_view_to_window(c.d, 1024, 1024, &x1, &y1);
	sound_net_view_to_window(c.d, 512, 512, &cx, &cy);
	set_alpha(c.wm, 32);
	draw_frame(x0, y0, x1 - x0, y1 - y0, c.wm->color2, c.wm);
	draw_line(x0, cy, x1, cy, c.wm->color2, c.wm);
	draw_line(cx, y0, cx, y1, c.wm->color2, c.wm);
}

void draw_new_module_pos(const draw_ctx& c)
{
	int nx = c.main->new_module_x, ny = c.main->new_module_y;
	// Draws a plus sign of arm S/2 at the new-module position, unless it is unset.
	if (nx == KALDER_NEW_MODULE_UNSET) return;
	int x, y;
	sound_net_view_to_window(c.d, nx, ny, &x, &y);
	int l = c.S / 2;
	set_alpha(c.wm, 64);
	uint32_t c3 = c.wm->color3;
	draw_line(x, y, x - l, y, c3, c.wm);
	draw_line(x, y, x + l, y, c3, c.wm);
	draw_line(x, y, x, y - l, c3, c.wm);
	draw_line(x, y, x, y + l, c3, c.wm);
}

void draw_band(const draw_ctx& c)
{
	const sound_net_data* d = c.d;
	// The band shows only while band-selecting and only after the pointer has moved.
	if (d->state != SOUND_NET_BAND || (d->travel_x == 0 && d->travel_y == 0)) return;
	int l = std::min(d->press_x, d->prev_x), r = std::max(d->press_x, d->prev_x);
	int t = std::min(d->press_y, d->prev_y), b = std::max(d->press_y, d->prev_y);
	set_alpha(c.wm, 100);
	draw_frect(l, t, r - l, b - t, c.wm->selection_color, c.wm);
	set_alpha(c.wm, 200);
	draw_frame(l, t, r - l, b - t, c.wm->color3, c.wm);
}

}  // namespace net_draw

using namespace net_draw;

// Maps a level to 0..32768. The linear scale gives 0.5 as 16384. The dB scale is 32768 +
// 8192·log10, so 0 dB is full, each 20 dB is 8192, 0.1 gives 24576 and −80 dB gives 0.
int sound_net_meter_value(float level, int db)
{
	if (!std::isfinite(level) || level <= 0) return 0;
	double v = db ? std::log10((double)level) * 8192 + 32768 : (double)level * 32768;
	if (!(v > 0)) return 0;
	return v >= 32768 ? 32768 : (int)v;
}

// The held value falls by 512 for each 390.625 ticks since the stamp: 3125 ticks take 32768 to
// 28672. A value below both the shown value and the fallen one keeps falling; any other value
// restarts the hold.
void sound_net_meter_fall(int32_t* held, int32_t* shown, uint32_t* stamp, int v, uint32_t now)
{
	// floor(ticks / 390.625) = ticks x 8 / 3125
	int64_t fallen = (int64_t)*held - (int64_t)(uint32_t)(now - *stamp) * 8 / 3125 * 512;
	if (v < *shown && v < fallen) {
		*shown = (int32_t)fallen;
	} else {
		*held = v;
		*shown = v;
		*stamp = now;
	}
}

// Computes step, the samples per column in 8.8 fixed point, and span, the samples covered. 48000
// Hz, 20 ms and w = 100 give 960 samples, step 2457 and span 959. A span larger than the ring is
// squeezed to fit it. A step that rounds to 0 becomes the smallest step, with span w.
void sound_net_scope_span(int rate, int ms, int w, int ring_size, int32_t* n, int32_t* span)
{
	w = std::max(w, 1);
	int64_t step = (((int64_t)std::max(rate, 0) * std::max(ms, 0) / 1000) << 8) / w;
	int64_t sp = ((int64_t)w * step) >> 8;
	if (step <= 0) {
		step = 1;
		sp = w;
	}
	if (sp > ring_size) {
		step = ((int64_t)ring_size << 8) / w;
		if (step <= 0) step = 1;
		sp = std::min<int64_t>(((int64_t)w * step) >> 8, ring_size);
	}
	*n = (int32_t)step;
	*span = (int32_t)std::max<int64_t>(sp, 1);
}

// Turns a pixel shift into view offset units through the zoom (256 meaning 1:1) and the 1024-unit
// map scale. Shift 100, zoom 512 and size 1024 give 50. Zero zoom or size gives 0.
int32_t sound_net_shift_to_net(int shift, int zoom, int size)
{
	if (zoom <= 0 || size <= 0) return 0;
	int64_t v = ((int64_t)shift * 256 / zoom) * 1024 / size;
	return (int32_t)std::clamp<int64_t>(v, INT32_MIN, INT32_MAX);
}

// Applies the window, zeroes non-finite samples, transforms, then halves the DC and Nyquist bins.
// Each magnitude, normalised by n/2 and the window gain, is turned into 2048 + 512·log10, kept to
// 0..8192 and written over re[0..n/2]. A magnitude of 0.01 gives 1024; anything under 1e-4 gives
// 0.
void sound_net_spectrum_values(float* re, float* im, int n, const float* win, float gain)
{
	if (n < 2 || (n & (n - 1))) return;
	if (win)
		for (int i = 0; i < n; i++) re[i] *= win[i];
	for (int i = 0; i < n; i++)
		if (!std::isfinite(re[i])) re[i] = 0;
	memset(im, 0, (size_t)n * sizeof(float));
	fft(0, im, re, n);
	int half = n / 2;
	re[0] *= 0.5f;
	im[0] *= 0.5f;
	re[half] *= 0.5f;
	im[half] *= 0.5f;
	for (int k = 0; k <= half; k++) {
		double mag = std::sqrt((double)re[k] * re[k] + (double)im[k] * im[k]);
		double x = gain * mag / half;
		int v = 0;
		if (x > 0 && std::isfinite(x)) {
			double l = 512 * std::log10(x);
			if (l >= -2048) v = (int)std::min(8192.0, l + 2048);
		}
		re[k] = (float)v;
	}
}

// Values under 512 give 0. Above that the value is squared and scaled: 1024 gives 64, and 2048 (0
// dB) or more saturate at 255.
int sound_net_waterfall_intensity(int value)
{
	if (value < 512) return 0;
	int64_t i = ((int64_t)value * value) >> 14;
	return (int)std::min<int64_t>(i, 255);
}

// The largest power of two not above fftsy or 4096: 300 gives 256, and anything below 1 gives 0.
int sound_net_waterfall_rows(int fftsy)
{
	if (fftsy < 1) return 0;
	int rows = 1;
	while (rows * 2 <= fftsy && rows * 2 <= WATERFALL_MAX_ROWS) rows *= 2;
	return rows;
}

// Window sizes are kept at least 1. Ticks and milliseconds are read once, so every pass of the
// frame uses the same time.
void net_draw::start_draw_ctx(draw_ctx* c, sound_net_data* d)
{
	window* win = d->win;
	window_manager* wm = win->wm;
	c->d = d;
	c->wm = wm;
	c->main = d->main;
	c->e = d->main->engine;
	c->net = c->e->net;
	c->W = std::max<int>(win->xsize, 1);
	c->H = std::max<int>(win->ysize, 1);
	c->S = wm->scrollbar_size;
	c->G = wm->interelement_space;
	c->g = wm->interelement_space2;
	c->wc = win->color;
	c->ticks = wm_time_ticks(wm);
	c->ms = wm_time_ms(wm);
}

// How far a box's drawing reaches past its edges. The margin is corners_size + 4, plus a quarter
// of the width when a shadow or glow spreads out. The middle value adds a text line and two pixels
// for the number drawn above the box.
sound_net_box_reach sound_net_box_reach_of(int64_t w, uint32_t visualizer_pars, int font_ysize, window_manager* wm)
{
	int64_t m = (int64_t)wm->corners_size + 4;
	if (VIS_SHADOW(visualizer_pars) || VIS_LEVEL(visualizer_pars) == LEVEL_GLOW) m += std::max<int64_t>(w, 0) / 4;
	return { m, m + std::max(font_ysize, 0) + 2, m };
}

// Returns 0 without drawing when the window, engine or net is missing, else 1.
int sound_net_draw(sound_net_data* d)
{
	if (!d || !d->win || !d->main || !d->main->engine || !d->main->engine->net) return 0;
	window* win = d->win;
	window_manager* wm = win->wm;
	draw_ctx c;
	start_draw_ctx(&c, d);

	// Drawn alone for its meters: only the moving parts are painted, over
	// what the last swap kept. Those are whole boxes, which the activity
	// pass marked; no other box reaches into them.
	region* whole = win->reg;
	region* part = nullptr;
	// part is whole ∩ live_clip, built as whole − (whole − live_clip). If any region step fails,
	// the frame is drawn whole.
	if (d->live_clip && wm->drawing_alone && whole && !d->layout_changed) {
		region* outside = GdAllocRegion();
		part = GdAllocRegion();
		if (!outside || !part || region_subtract(outside, whole, d->live_clip) ||
			region_subtract(part, whole, outside)) {
			region_free(part);
			part = nullptr;
		}
		region_free(outside);
		if (part) win->reg = part;
	}
	// The live clip is used up every frame, whether or not it was applied.
	region_free(d->live_clip);
	d->live_clip = nullptr;

	// Both locks are taken before drawing and released in reverse order.
	screen_lock(win, wm);
	wbd_lock(win);
	c.fh = font_char_y_size(wm);
	uint32_t saved_color = wm->cur_color;
	set_alpha(wm, 255);
	draw_frect(0, 0, win->xsize, win->ysize, c.wc, wm);

	if (d->state == SOUND_NET_SCROLL) draw_scroll_frame(c);
	draw_activity(c);
	draw_new_module_pos(c);
	draw_links(c);

	// Numbers are drawn before the boxes, so a box covers any number that overlaps it.
	uint32_t number_color = draw_blend(wm->color2, c.wc, 224);
	for (int i = 0; i < d->recs_num; i++) {
		const sound_net_mod_rec* r = &d->recs[i];
		if (r->hidden || r->off_screen || (int)r->mod_num == c.e->sel_module) continue;
		draw_number((int)r->mod_num, rec_left(r) - 1, rec_top(r) - c.fh - 1, number_color, 255, wm);
	}
	for (int i = 0; i < d->recs_num; i++) {
		sound_net_mod_rec* r = &d->recs[i];
		if (r->hidden || r->off_screen || !tsynth_module_used((int)r->mod_num, c.net)) continue;
		// Not drawn at all: its meters wait for the drawing that shows them.
		if (part && !r->in_clip) continue;
		draw_module_box(c, r);
	}
	draw_highlight(c);
	draw_current(c);
	draw_band(c);
	// Link mode tints the whole window and shows its prompt in the corner.
	if (d->link_mode) {
		set_alpha(wm, 80);
		draw_frect(0, 0, win->xsize, win->ysize, wm->green, wm);
		set_alpha(wm, 255);
		wm->cur_color = wm->color3;
		draw_string(app_get_string(188), c.G, c.G, wm);
	}
	draw_handle(c);
	if (d->handle_y > 0) draw_strip(c);
	if (d->show_layers) draw_layers(c);
	if (d->link_line) {
		const sound_net_mod_rec* r = find_rec(d, d->link_src);
		if (r) {
			set_alpha(wm, 255);
			draw_line(r->x, r->y, d->link_x, d->link_y, wm->color3, wm);
		}
	}

	set_alpha(wm, 255);
	wm->cur_color = saved_color;
	wbd_draw(wm);
	wbd_unlock(wm);
	screen_unlock(win, wm);
	// The window region is restored. layout_changed is cleared only after a full frame, so a
	// pending layout change forces full frames until one is drawn.
	if (part) {
		win->reg = whole;
		region_free(part);
	} else {
		d->layout_changed = 0;
	}
	return 1;
}
