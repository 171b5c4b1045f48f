// The timeline surface's drawing and its scroll bars. Elements are placed in
// (time-axis, track-axis) pixels and turned into window coordinates by the
// orientation, so one routine serves both.
#include "app/timeline/timeline.h"
#include "app/shell/main_window.h"
#include "app/strings.h"
#include "base/ostring.h"
#include "base/othread.h"
#include "engine/engine.h"
#include "engine/patterns.h"
#include "engine/rings.h"
#include "synth/net.h"
#include "wm/draw.h"
#include "wm/text.h"
#include "wm/theme.h"
#include "wm/widgets/scrollbar.h"
#include "wm/wm.h"
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Pixel coordinates far outside the window are cut to this: drawing clips
// anyway, and the window's 16-bit geometry must not wrap.
constexpr int64_t FAR_PX = 30000;

// Cuts a 64-bit pixel to ±FAR_PX before narrowing, so 100000 becomes 30000 and -70000 becomes
// -30000 instead of wrapping.
int clampi(int64_t v)
{
	return (int)std::clamp<int64_t>(v, -FAR_PX, FAR_PX);
}

// Packs three bytes with c[0] in the low byte and c[2] in bits 16..23, e.g. {0x10, 0x20, 0x30}
// gives 0x302010.
uint32_t rgb(const uint8_t* c)
{
	return (uint32_t)c[0] | (uint32_t)c[1] << 8 | (uint32_t)c[2] << 16;
}

// One draw pass's geometry, built by timeline_draw. Callers place things in (time-axis,
// track-axis) pixels and these helpers swap the pair into window x and y when orientation is 1.
struct view
{
	timeline_editor_data* d;
	window_manager* wm;
	int text;   // time-axis extent, pixels
	int kext;   // track-axis extent
	int64_t ts; // scales, pixels per 128 units
	int64_t ks;
	int64_t tc; // centres
	int64_t kc;

	// Time-axis pixel of a line; kp is the same for a track unit on the track axis.
	int64_t tp(int64_t line) const { return timeline_to_pixel(line, tc, ts, text); }
	int64_t kp(int64_t track) const { return timeline_to_pixel(track, kc, ks, kext); }
	// rectangle at (t, k) of tl by kl pixels along the axes
	void rect(int64_t t, int64_t k, int64_t tl, int64_t kl, uint32_t color) const
	{
		// Clips to one pixel beyond each edge (-1..extent+1) before the int casts, so a box
		// stretched by a large zoom cannot overflow the arguments. A rectangle that clips to
		// nothing draws nothing.
		int64_t t1 = std::max<int64_t>(t, -1), t2 = std::min<int64_t>(t + tl, text + 1);
		int64_t k1 = std::max<int64_t>(k, -1), k2 = std::min<int64_t>(k + kl, kext + 1);
		if (t2 <= t1 || k2 <= k1) return;
		if (d->orientation) draw_frect((int)k1, (int)t1, (int)(k2 - k1), (int)(t2 - t1), color, wm);
		else draw_frect((int)t1, (int)k1, (int)(t2 - t1), (int)(k2 - k1), color, wm);
	}
	void line(int64_t t1, int64_t k1, int64_t t2, int64_t k2, uint32_t color) const
	{
		// Each coordinate is cut separately with clampi; with orientation 1 the track pixel
		// becomes window x.
		if (d->orientation) draw_line(clampi(k1), clampi(t1), clampi(k2), clampi(t2), color, wm);
		else draw_line(clampi(t1), clampi(k1), clampi(t2), clampi(k2), color, wm);
	}
	void text_at(const char* s, int64_t t, int64_t k) const
	{
		// Vertical orientation draws the string with draw_string_vertical, the track pixel as x.
		if (d->orientation) draw_string_vertical(s, clampi(k), clampi(t), wm);
		else draw_string(s, clampi(t), clampi(k), wm);
	}
	int char_h() const { return font_char_y_size(wm); }
	int str_len(const char* s) const { return font_string_x_size(s, wm); }
};

// Sets colour and opacity for the draws that follow. Opacity is clamped to 0..255 first, so 300
// becomes 255 rather than wrapping in the uint8_t.
void set_pen(window_manager* wm, uint32_t color, int opacity)
{
	wm->cur_color = color;
	wm->cur_transparency = (uint8_t)std::clamp(opacity, 0, 255);
}

// The centre along the time axis that keeps the play position in view.
int32_t followed_centre(const timeline_editor_data* d, kalder_engine* e, int text, int S)
{
	// While playing, the line and marker come from the main window's data; when stopped, they come
	// from the engine's shared fields.
	const kalder_window_data* m = d->main;
	// The render moves these while the frame work asks.
	bool playing = kalder_shared(e->playing).load(std::memory_order_relaxed);
	int32_t line = playing ? m->play_line : kalder_shared(e->line).load(std::memory_order_relaxed);
	bool marker = playing ? m->play_marker : kalder_shared(e->play_marker).load(std::memory_order_relaxed);
	int32_t tc = d->orientation ? d->centre_y : d->centre_x;
	// Only with the marker on and a positive zoom, which the division below needs.
	if (marker && d->zoom > 0) {
		int64_t off = (((int64_t)line - tc) * d->zoom) >> 7;
		if (off >= text / 2 - S)
			tc = (int32_t)std::clamp<int64_t>(line + (int64_t)(text / 2 - S) * 128 / d->zoom, INT32_MIN, INT32_MAX);
	}
	// A restored position overrides everything and centres the view on the line.
	if (e->restored_pos) tc = line;
	return tc;
}

// Writes the followed centre to whichever of centre_x and centre_y is the time axis. Clearing
// restored_pos makes the centring on a restored position happen on one pass only.
void follow(timeline_editor_data* d, kalder_engine* e, int text, int S)
{
	(d->orientation ? d->centre_y : d->centre_x) = followed_centre(d, e, text, S);
	e->restored_pos = 0;
}

// Half sine of 256 steps: 0 at both ends, 255 in the middle.
int half_sine(int i)
{
	// For i in 0..256, sin(pi*i/256)*255 rounded, e.g. i = 64 gives 180 and i = 128 gives 255.
	return (int)std::lround(std::sin(M_PI * i / 256.0) * 255.0);
}

// Curve from a clone to its parent. Each end sits at the time-axis middle of its box (ts*lines >>
// 8 is half the box length). It uses both top edges when the clone lies above the parent,
// otherwise both bottom edges. The curve is built from 16 segments that bulge outwards by up to S
// pixels along a half sine.
void connector(const view& v, kalder_engine* e, int slot, int S)
{
	const kalder_pattern_info& ci = e->pats_info[slot];
	int parent = ci.parent;
	// Nothing is drawn when the parent index is out of range or its slot is empty.
	if (parent < 0 || parent >= e->pats_num || !e->pats[parent]) return;
	const kalder_pattern_info& pi = e->pats_info[parent];
	kalder_pattern* cp = e->pats[slot];
	kalder_pattern* pp = e->pats[parent];
	bool top = ci.y < pi.y;
	int64_t t1 = v.tp(ci.x) + ((v.ts * cp->lines) >> 8), t2 = v.tp(pi.x) + ((v.ts * pp->lines) >> 8);
	int64_t k1 = v.kp(top ? ci.y : (int64_t)ci.y + cp->ysize), k2 = v.kp(top ? pi.y : (int64_t)pi.y + pp->ysize);
	set_pen(v.wm, v.wm->color3, 64);
	int64_t pt = t1, pk = k1;
	for (int i = 1; i <= 16; i++) {
		// push peaks at the middle segment: at i = 8, half_sine(128) is 255, so the offset is
		// S*255/256.
		int64_t push = (int64_t)S * half_sine(i * 16) / 256;
		int64_t nt = t1 + (t2 - t1) * i / 16, nk = k1 + (k2 - k1) * i / 16 + (top ? -push : push);
		v.line(pt, pk, nt, nk, v.wm->color3);
		pt = nt;
		pk = nk;
	}
}

// Draws the name one character at a time from (t, k). It wraps only at spaces and stops entirely,
// not just for the line, at the first character that would reach t_end or at a byte that does not
// decode.
void pattern_name(const view& v, const char* name, int64_t t, int64_t k, int64_t t_end, int64_t k_end,
	uint32_t color, int opacity)
{
	window_manager* wm = v.wm;
	set_pen(wm, color, opacity);
	int h = v.char_h();
	int64_t x = t, y = k;
	for (const char* p = name; *p;) {
		uint32_t cp;
		int n = utf8_decode_char(p, &cp);
		if (n <= 0) break;
		// Wrapping is allowed only while at least three character heights remain below the current
		// line's top.
		if (cp == ' ' && y + 3 * (int64_t)h <= k_end) {
			// a word that fits a whole line but not the rest of this one starts the next
			const char* w = p + n;
			int ww = 0;
			while (*w && *w != ' ') {
				uint32_t c2;
				int m = utf8_decode_char(w, &c2);
				if (m <= 0) break;
				ww += font_char_x_size(c2, wm);
				w += m;
			}
			int space = font_char_x_size(' ', wm);
			// The word moves to the next line only when the space plus the word would reach t_end
			// and the word alone fits from t. The space itself is skipped. A word too long for any
			// line is drawn until it runs out of room.
			if (x + space + ww >= t_end && t + ww < t_end) {
				x = t;
				y += h;
				p += n;
				continue;
			}
		}
		int cw = font_char_x_size(cp, wm);
		if (x + cw >= t_end) break;
		if (v.d->orientation) draw_char_vertical(cp, clampi(y), clampi(x), wm);
		else draw_char(cp, clampi(x), clampi(y), wm);
		x += cw;
		p += n;
	}
}

// The current pattern's box in axis pixels; set stays false unless that box is on screen.
struct box_rect
{
	bool set;
	int64_t t, k, tl, kl;
};

void draw_patterns(const view& v, kalder_engine* e, int S, box_rect* cur)
{
	timeline_editor_data* d = v.d;
	window_manager* wm = v.wm;
	int64_t lo_t = 0, hi_t = 0, lo_k = 0, hi_k = 0;
	for (int s = 0; s < e->pats_num; s++) {
		kalder_pattern* p = e->pats[s];
		if (!p) continue;
		const kalder_pattern_info& in = e->pats_info[s];
		lo_t = std::min<int64_t>(lo_t, in.x);
		hi_t = std::max<int64_t>(hi_t, (int64_t)in.x + p->lines);
		lo_k = std::min<int64_t>(lo_k, in.y);
		hi_k = std::max<int64_t>(hi_k, (int64_t)in.y + p->ysize);
		// The marks bit is consulted only when mark_count is nonzero and word s >> 5 exists in the
		// bit set.
		bool marked = d->mark_count && d->marks && (s >> 5) < d->marks_words && ((d->marks[s >> 5] >> (s & 31)) & 1);
		bool hl = (in.flags & KALDER_PATTERN_INFO_FLAG_SELECTED) || marked;
		bool clone = in.flags & KALDER_PATTERN_INFO_FLAG_CLONE;
		// The connector is drawn before the visibility test, so it still shows when only the
		// parent is on screen.
		if (hl && clone) connector(v, e, s, S);
		int64_t t0 = v.tp(in.x), k0 = v.kp(in.y);
		// Box length in pixels: zoom 256 and 32 lines give (256*32) >> 7 = 64.
		int64_t tl = (v.ts * p->lines) >> 7, kl = (v.ks * p->ysize) >> 7;
		if (t0 + tl <= 0 || t0 >= v.text || k0 + kl <= 0 || k0 >= v.kext) continue;
		bool current = s == e->cur_pattern;
		int op = 255;
		// Only a visible current pattern is reported for the ruler shading and the corner marks.
		if (current) *cur = { true, t0, k0, tl, kl };
		// The current pattern dims to 190 while blink is 0. A muted pattern, or any unsoloed one
		// while some pattern is soloed, drops to 63 (47 while blinking).
		bool blinking = current && d->blink == 0;
		if (blinking) op = 190;
		if ((in.flags & KALDER_PATTERN_INFO_FLAG_MUTE) || (e->pats_solo && !(in.flags & KALDER_PATTERN_INFO_FLAG_SOLO)))
			op = blinking ? 47 : 63;
		uint32_t bg = rgb(p->bg_color), fg = rgb(p->fg_color);
		set_pen(wm, 0, 255);
		{
			int64_t a1 = std::max<int64_t>(t0, -1), a2 = std::min<int64_t>(t0 + tl, v.text + 1);
			int64_t b1 = std::max<int64_t>(k0, -1), b2 = std::min<int64_t>(k0 + kl, v.kext + 1);
			// the gradient runs over the whole box; only its visible part is drawn
			int ga = (int)(255 - (b1 - k0) * 75 / std::max<int64_t>(1, kl)) * op / 255;
			int gb = (int)(255 - (b2 - k0) * 75 / std::max<int64_t>(1, kl)) * op / 255;
			uint32_t c = hl ? wm->selection_color : bg;
			if (a2 > a1 && b2 > b1) {
				// The gradient runs along the track axis, so vertical orientation uses the
				// horizontal gradient.
				if (d->orientation) draw_hgradient((int)b1, (int)a1, (int)(b2 - b1), (int)(a2 - a1), c, ga, gb, wm);
				else draw_vgradient((int)a1, (int)b1, (int)(a2 - a1), (int)(b2 - b1), c, ga, gb, wm);
			}
		}
		int margin = d->margin;
		// zoom/4 is the pixel length of 32 lines, so the icon is that square less the margins on
		// both sides.
		int i = d->zoom / 4 - 2 * margin;
		// At the icon's full size a 32-line box is all icon: a named pattern
		// keeps half its length for the name.
		if (p->name && p->name[0]) i = (int)std::min<int64_t>(i, tl / 2 - 2 * margin);
		bool icon = false;
		// The icon is drawn only when it would be at least 12 pixels, the pattern has an icon
		// number and allows one, and the atlas is loaded.
		if (!(p->flags & KALDER_PATTERN_FLAG_NO_ICON) && i >= 12 && p->icon_num >= 0 && e->pat_icons) {
			int64_t it = t0 + margin, ik = k0 + margin;
			// A box shorter than the icon cuts it along the time axis. part is the drawn share of
			// the 16-pixel cell in 11-bit fixed point: i 40 and il 20 give (16 << 11) / 2 = 16384.
			int64_t il = std::min<int64_t>(i, tl - margin);
			if (il > 0 && it + il > 0 && it < v.text && ik + i > 0 && ik < v.kext) {
				int sx, sy;
				kalder_icon_cell_pos(p->icon_num, &sx, &sy);
				image* atlas = e->pat_icons;
				// Clones get the icon colour blended between fg and bg instead of plain fg.
				atlas->color = clone ? draw_blend(fg, bg, 156) : fg;
				int32_t part = (int32_t)((16 << 11) * il / i);
				if (d->orientation) {
					image_view iv = { atlas, sx << 11, sy << 11, 16 << 11, part, i, (int32_t)il };
					draw_image(clampi(ik), clampi(it), &iv, wm);
				} else {
					image_view iv = { atlas, sx << 11, sy << 11, part, 16 << 11, (int32_t)il, i };
					draw_image(clampi(it), clampi(ik), &iv, wm);
				}
				icon = true;
			}
		}
		// The name starts after the icon and its margins, or at the box start when no icon was
		// drawn.
		int64_t icon_space = icon ? i + 2 * margin : 0;
		// The name needs room along the time axis past the icon and a box taller than one
		// character.
		if (p->name && p->name[0] && tl > icon_space && kl > v.char_h()) {
			uint32_t nc = clone ? draw_blend(fg, bg, 128) : fg;
			pattern_name(v, p->name, t0 + icon_space, k0 + margin, t0 + tl, k0 + kl, nc, op);
		}
	}
	// The 64-bit extents are narrowed to int32 with clamping.
	d->bounds[0] = (int32_t)std::max<int64_t>(lo_t, INT32_MIN);
	d->bounds[1] = (int32_t)std::min<int64_t>(hi_t, INT32_MAX);
	d->bounds[2] = (int32_t)std::max<int64_t>(lo_k, INT32_MIN);
	d->bounds[3] = (int32_t)std::min<int64_t>(hi_k, INT32_MAX);
}

void draw_supertrack_rows(const view& v, kalder_engine* e)
{
	timeline_editor_data* d = v.d;
	window_manager* wm = v.wm;
	// rowh is the pixel height of one supertrack of 32 track units; 64 rows cover units 0..2047,
	// and every second row is shaded.
	int64_t rowh = (v.ks * 32) >> 7;
	for (int n = 0; n < 64; n += 2) {
		set_pen(wm, wm->color3, 16);
		v.rect(0, v.kp(n * 32), v.text, rowh, wm->color3);
	}
	int h = v.char_h();
	// Numbers are drawn only if they fit a row: across the row's width ("00" plus spacing) when
	// vertical, else its height.
	bool fits = d->orientation ? v.str_len("00") + wm->interelement_space < rowh : h < rowh;
	if (fits) {
		for (int n = 0; n < 64; n++) {
			int64_t k = v.kp(n * 32);
			if (k + rowh <= 0 || k >= v.kext) continue;
			char t[8];
			snprintf(t, sizeof(t), "%d", n);
			set_pen(wm, wm->color2, n % 2 ? 100 : 160);
			// Each number sits at column_size along the time axis, just after the supertrack
			// column.
			v.text_at(t, d->column_size, k + (rowh - h) / 2);
		}
	}
	// While a pattern is dragged, the supertrack its top would snap to is highlighted.
	if (d->ptr0_down && d->on_pattern && e->cur_pattern >= 0 && e->cur_pattern < e->pats_num && e->pats[e->cur_pattern]) {
		int64_t top = e->pats_info[e->cur_pattern].y;
		// Rounds half away from zero to a multiple of 32 (top 47 gives 32, top 50 gives 64), then
		// clamps to rows 0..63 (2016 = 63*32).
		top = std::clamp<int64_t>((top + (top >= 0 ? 16 : -16)) / 32 * 32, 0, 2016);
		set_pen(wm, wm->selection_color, 64);
		v.rect(0, v.kp(top), v.text, rowh, wm->selection_color);
	}
}

void draw_supertrack_column(const view& v, kalder_engine* e, uint32_t W)
{
	timeline_editor_data* d = v.d;
	window_manager* wm = v.wm;
	int64_t rowh = (v.ks * 32) >> 7;
	int64_t cs = d->column_size;
	// The column spans the track axis below the ruler.
	set_pen(wm, W, 160);
	v.rect(0, d->ruler_size, cs, v.kext - d->ruler_size, W);
	int h = v.char_h();
	// The two 32-bit mute words form one mask in which bit n is supertrack n.
	uint64_t mute = (uint64_t)e->supertrack_mute[0] | (uint64_t)e->supertrack_mute[1] << 32;
	tsynth_net* net = e->net;
	for (int n = 0; n < 64; n++) {
		int64_t k = v.kp(n * 32);
		if (k + rowh <= 0 || k >= v.kext) continue;
		bool muted = (mute >> n) & 1;
		if (muted) {
			set_pen(wm, 0, 255);
			uint32_t c = highlight_color(wm);
			v.rect(0, k, cs, rowh, c);
		}
		// Each playing note of the supertrack's 32 tracks gets a sliver a quarter of the column
		// wide, at least one pixel high, in its module's colour. Modules the net reports unused
		// are skipped.
		if (n < e->pat_state_size && e->pat_state && net) {
			const kalder_play_state& ps = e->pat_state[n];
			set_pen(wm, 0, 255);
			for (int j = 0; j < 32; j++) {
				if (!((ps.notes_on >> j) & 1)) continue;
				int mod = ps.track_mod[j];
				if (!tsynth_module_used(mod, net)) continue;
				int64_t a = k + rowh * j / 32, b = std::max(k + rowh * (j + 1) / 32, a + 1);
				v.rect(0, a, std::max<int64_t>(1, cs / 4), b - a, rgb(net->mods[mod].color));
			}
		}
		if (h < rowh) {
			uint32_t c = wm->color2;
			int op = 160;
			if (muted) {
				c = wm->color3;
				uint32_t c0 = wm->color0, c3 = wm->color3;
				// For a muted row the "M" takes color0 or color3, whichever has the smaller byte
				// sum, at full opacity.
				auto lum = [](uint32_t x) { return (x & 0xFF) + ((x >> 8) & 0xFF) + ((x >> 16) & 0xFF); };
				if (lum(c3) < lum(c0)) c = c0;
				op = 255;
			}
			set_pen(wm, c, op);
			v.text_at("M", (cs - v.str_len("M")) / 2, k + (rowh - h) / 2);
		}
	}
}

void draw_ruler(const view& v, kalder_engine* e, uint32_t W, int S, int g1, int64_t G, const box_rect& cur)
{
	timeline_editor_data* d = v.d;
	window_manager* wm = v.wm;
	// The ruler band spans the time axis for ruler_size pixels and is tinted more strongly during
	// a ruler resize or position gesture.
	int R = d->ruler_size;
	set_pen(wm, 0, 200);
	bool active = d->gesture == 1 || d->gesture == 2;
	v.rect(0, 0, v.text, R, active ? draw_blend(wm->color2, W, 64) : draw_blend(wm->color2, W, 32));
	// The current pattern's time span is shaded across the ruler.
	if (cur.set) {
		set_pen(wm, wm->color3, 20);
		v.rect(cur.t, 0, cur.tl, R, wm->color3);
	}
	// Tick height is 38% of the scroll-bar size, at most what the text leaves below it.
	int T = std::min(S * 38 / 100, R - v.char_h() - 2);
	if (T > 0 && g1 > 0) {
		int64_t step = g1;
		// The step doubles when half a tick is at least the pixel spacing of g1 lines: zoom 64 and
		// g1 4 give 2 pixels, so T 7 (3 >= 2) gives a step of 8.
		if (T / 2 >= (int64_t)d->zoom * g1 / 128) step = 2 * g1;
		// first multiple at or after the corner's end
		int64_t first = timeline_from_pixel(d->corner_size, v.tc, v.ts, v.text);
		// Rounds up to a multiple of step in both signs: 5 with step 4 gives 8, -5 gives -4.
		first = first >= 0 ? (first + step - 1) / step * step : -((-first) / step * step);
		for (int64_t l = first;; l += step) {
			int64_t t = v.tp(l);
			if (t >= v.text) break;
			if (t < d->corner_size) continue;
			// A tall tick falls every 2G lines; the short ones are drawn only above zoom 64.
			if (l % (2 * G) == 0) {
				set_pen(wm, wm->color3, 64);
				v.line(t, R - T, t, R - 1, wm->color3);
			} else if (d->zoom > 64) {
				set_pen(wm, wm->color3, 40);
				v.line(t, R - T / 2, t, R - 1, wm->color3);
			}
		}
	}
	// The corner is painted after the ticks, with arrows in its middle pointing along the track
	// axis.
	set_pen(wm, wm->color3, 16);
	v.rect(0, 0, d->corner_size, R, wm->color3);
	set_pen(wm, wm->color2, 255);
	int cx = d->corner_size / 2, cy = R / 2;
	if (d->orientation) draw_leftright_arrows(cy, cx, wm->color2, 2, wm);
	else draw_updown_arrows(cx, cy, wm->color2, 2, wm);
	(void)e;
}

// The time text the ruler shows now (`ms` gets the milliseconds played).
void time_text(const timeline_editor_data* d, const kalder_engine* e, const window* win, char* t, size_t size,
	uint32_t* ms)
{
	window_manager* wm = win->wm;
	const kalder_window_data* m = d->main;
	// Played frames from the song position at the current tempo; the time
	// since the start from the play request's clock.
	uint64_t frames = 0;
	if (e->line > 0 && e->bpm > 0) {
		uint64_t tick256 = (uint64_t)e->freq * 15360 / e->bpm / 24;
		frames = (uint64_t)e->line * e->speed * tick256 / 256;
	}
	*ms = e->playing ? otime_ms() - e->play_request_ms[0] : 0;
	// During a ruler position drag the dragged line is shown instead of the play line, shifted by
	// the display offset.
	int line = (d->gesture == 2 ? d->ruler_pos : m->play_line) + m->linenum_offset;
	// The line number is included only when half the window's width holds 20 '#' characters.
	bool with_line = win->xsize / 2 >= 20 * std::max(1, char_x_size('#', win->font, wm));
	timeline_time_text(t, size, frames, e->freq, *ms, line, m->linenum_hex, with_line, app_get_string(4));
}

void draw_time(const view& v, kalder_engine* e, window* win)
{
	timeline_editor_data* d = v.d;
	window_manager* wm = v.wm;
	char t[96];
	uint32_t ms = 0;
	time_text(d, e, win, t, sizeof(t), &ms);
	// Whole seconds of the shown time are stored in the main window's data.
	d->main->play_seconds_drawn = ms / 1000;
	set_pen(wm, wm->color2, 255);
	int64_t at = d->corner_size + wm->interelement_space;
	v.text_at(t, at, (d->ruler_size - v.char_h()) / 2);
	// The end pixel is kept for timeline_draw_play_position, which must cover the old text when it
	// redraws only the time.
	d->time_text_end = (int32_t)std::min<int64_t>(at + v.str_len(t), INT32_MAX);
}

void draw_lines(const view& v, kalder_engine* e)
{
	timeline_editor_data* d = v.d;
	window_manager* wm = v.wm;
	kalder_window_data* m = d->main;
	// A restart position of 0 draws nothing. Otherwise its line is drawn with its label just
	// before it, starting at the ruler's edge.
	if (e->restart_pos) {
		int64_t t = v.tp(e->restart_pos);
		char s[64];
		snprintf(s, sizeof(s), "%s:", app_get_string(132));
		set_pen(wm, wm->color2, 128);
		v.text_at(s, t - v.str_len(s) - wm->interelement_space2, d->ruler_size);
		set_pen(wm, wm->color3, 64);
		v.line(t, 0, t, v.kext, wm->color3);
	}
	// Playing shows the render's play line, stopped shows the engine line. Its arrows sit half a
	// scroll bar in on the ruler.
	int32_t shown = e->playing ? m->play_line : e->line;
	if (shown != KALDER_NO_PLAY_LINE) {
		int64_t t = v.tp(shown);
		set_pen(wm, wm->color3, 132);
		v.line(t, 0, t, v.kext, wm->color3);
		set_pen(wm, wm->color2, 255);
		int half = wm->scrollbar_size / 2;
		if (d->orientation) draw_updown_arrows(half, clampi(t), wm->color2, 2, wm);
		else draw_leftright_arrows(clampi(t), half, wm->color2, 2, wm);
	}
	// A ruler position drag draws its line at full opacity over the play line.
	if (d->gesture == 2) {
		int64_t t = v.tp(d->ruler_pos);
		set_pen(wm, wm->color3, 255);
		v.line(t, 0, t, v.kext, wm->color3);
	}
}

}

void timeline_time_text(char* out, size_t size, uint64_t frames, int freq, uint32_t ms, int line, bool hex,
	bool with_line, const char* line_word)
{
	// A null buffer or zero size writes nothing.
	if (!out || !size) return;
	// Song seconds come from frames (0 when freq is not positive), play seconds from ms. Minutes
	// are capped at 999: 84672 frames at 44100 Hz print "000:01".
	uint64_t sec = freq > 0 ? frames / (uint64_t)freq : 0, sec2 = ms / 1000;
	char a[16], b[16];
	snprintf(a, sizeof(a), "%03u:%02u", (unsigned)std::min<uint64_t>(sec / 60, 999), (unsigned)(sec % 60));
	snprintf(b, sizeof(b), "%03u:%02u", (unsigned)std::min<uint64_t>(sec2 / 60, 999), (unsigned)(sec2 % 60));
	if (!with_line) snprintf(out, size, "%s %s", a, b);
	else if (hex) snprintf(out, size, "%s %s (%s %x)", a, b, line_word, (unsigned)line);
	else snprintf(out, size, "%s %s (%s %d)", a, b, line_word, line);
}

int timeline_draw(timeline_editor_data* d, window* win)
{
	// Returns 0 without drawing when data, window, engine or a live engine is missing, 1 after a
	// full draw.
	if (!d || !win || !d->main || !d->main->engine) return 0;
	kalder_engine* e = d->main->engine;
	if (!e->alive) return 0;
	window_manager* wm = win->wm;
	int S = wm->scrollbar_size;
	view v;
	v.d = d;
	v.wm = wm;
	v.text = d->orientation ? win->ysize : win->xsize;
	v.kext = d->orientation ? win->xsize : win->ysize;
	// Follow runs before the centres are read, so this pass already uses the followed centre.
	follow(d, e, v.text, S);
	v.ts = d->zoom;
	// Track-axis scale, e.g. zoom 256 with track_k 64 gives 128 pixels per 128 units.
	v.ks = (int64_t)d->zoom * d->track_k / 128;
	v.tc = d->orientation ? d->centre_y : d->centre_x;
	v.kc = d->orientation ? d->centre_x : d->centre_y;
	int g1 = std::max(1, (int)e->tgrid), g2 = std::max(1, (int)e->tgrid2);
	int64_t G = (int64_t)g1 * g2;
	uint32_t W = win->color;
	bool st = e->flags & KALDER_ENGINE_FLAG_SUPERTRACKS;

	// Everything is drawn under wbd_lock in painting order: background, label, grid, supertrack
	// rows, axes, cursor cross, patterns, band, supertrack column, ruler, time and lines. Each one
	// covers the earlier ones.
	wbd_lock(win);
	set_pen(wm, 0, 255);
	draw_frect(0, 0, win->xsize, win->ysize, W, wm);
	{
		char label[64];
		snprintf(label, sizeof(label), "%s:", app_get_string(122));
		set_pen(wm, wm->color2, 160);
		v.text_at(label, v.tp(0) - wm->interelement_space - v.str_len(label),
			v.kp(0) - (v.char_h() - wm->interelement_space));
	}
	// time grid
	if (v.ts > 0) {
		// Grid lines fall every 4G lines, brighter on multiples of 8G. The start is one step
		// before the near edge, rounded down in both signs (-5 with step 4 gives -8).
		int64_t step = 4 * G;
		int64_t first = timeline_from_pixel(0, v.tc, v.ts, v.text) - step;
		first = first >= 0 ? first / step * step : -((-first + step - 1) / step * step);
		for (int64_t l = first;; l += step) {
			int64_t t = v.tp(l);
			if (t >= v.text) break;
			if (t < 0) continue;
			set_pen(wm, wm->color3, l % (8 * G) == 0 ? 20 : 16);
			v.line(t, 0, t, v.kext, wm->color3);
		}
	}
	if (st) draw_supertrack_rows(v, e);
	set_pen(wm, wm->color3, 64);
	v.line(0, v.kp(0), v.text, v.kp(0), wm->color3);
	v.line(v.tp(0), 0, v.tp(0), v.kext, wm->color3);
	{
		// The cursor cross reaches G lines and 16 track units either side of the cursor, the area
		// new_pattern fills at the cursor.
		int64_t ct = v.tp(d->cursor_line), ck = v.kp(d->cursor_track);
		v.line(v.tp((int64_t)d->cursor_line - G), ck, v.tp((int64_t)d->cursor_line + G), ck, wm->color3);
		v.line(ct, v.kp((int64_t)d->cursor_track - 16), ct, v.kp((int64_t)d->cursor_track + 16), wm->color3);
	}
	box_rect cur = {};
	draw_patterns(v, e, S, &cur);
	// Corner marks one pixel outside the current pattern, brighter while blink is nonzero.
	if (cur.set) {
		set_pen(wm, wm->color3, d->blink ? 255 : 128);
		int64_t t = cur.t - 1, k = cur.k - 1, tl = cur.tl + 2, kl = cur.kl + 2;
		if (d->orientation) draw_corners(clampi(k), clampi(t), clampi(kl), clampi(tl), wm->corners_size, wm->corners_len, wm->color3, wm);
		else draw_corners(clampi(t), clampi(k), clampi(tl), clampi(kl), wm->corners_size, wm->corners_len, wm->color3, wm);
	}
	// The band is drawn in window coordinates straight from press_x/press_y; a negative width or
	// height is turned into a normal rectangle.
	if (d->band_w || d->band_h) {
		int x = std::min(d->press_x, d->press_x + d->band_w), y = std::min(d->press_y, d->press_y + d->band_h);
		int w = std::abs(d->band_w), h = std::abs(d->band_h);
		set_pen(wm, wm->selection_color, 100);
		draw_frect(x, y, w, h, wm->selection_color, wm);
		set_pen(wm, wm->color3, 200);
		draw_frame(x, y, w, h, wm->color3, wm);
	}
	// The supertrack column is drawn after the patterns, so it covers them.
	if (st) draw_supertrack_column(v, e, W);
	draw_ruler(v, e, W, S, g1, G, cur);
	draw_time(v, e, win);
	draw_lines(v, e);
	set_pen(wm, 0, 255);
	wbd_draw(wm);
	wbd_unlock(wm);
	// The scroll bars are refreshed from the bounds this pass just computed.
	if (win->parent) timeline_update_scrollbars(win->parent, wm);
	return 1;
}

void timeline_draw_play_position(window* main_win, int32_t from, int32_t to)
{
	kalder_window_data* m = check_kalder_win(main_win, "timeline_draw_play_position");
	timeline_editor_data* d = m ? (timeline_editor_data*)m->timeline_editor : nullptr;
	window* ed = d ? d->win : nullptr;
	kalder_engine* e = m ? m->engine : nullptr;
	// Nothing happens without the editor window or a live engine.
	if (!ed || !e || !e->alive) return;
	window_manager* wm = ed->wm;
	int S = wm->scrollbar_size;
	int text = d->orientation ? ed->ysize : ed->xsize, kext = d->orientation ? ed->xsize : ed->ysize;
	int32_t tc = d->orientation ? d->centre_y : d->centre_x;
	// Scrolling to follow it, or showing the ruler's dragged position: all of it.
	if (followed_centre(d, e, text, S) != tc || d->gesture == 2) {
		if (m->timeline) draw_window_alone(m->timeline, wm);
		return;
	}
	// A rectangle along the axes (time t1..t2, tracks k1..k2).
	auto part = [&](int64_t t1, int64_t t2, int64_t k1, int64_t k2) {
		// Each part is clipped to the window and swapped into window axes like view::rect.
		t1 = std::max<int64_t>(t1, 0);
		t2 = std::min<int64_t>(t2, text);
		k1 = std::max<int64_t>(k1, 0);
		k2 = std::min<int64_t>(k2, kext);
		if (t2 <= t1 || k2 <= k1) return;
		if (d->orientation) draw_window_part_alone(ed, (int)k1, (int)t1, (int)(k2 - k1), (int)(t2 - t1), wm);
		else draw_window_part_alone(ed, (int)t1, (int)k1, (int)(t2 - t1), (int)(k2 - k1), wm);
	};
	// The play line across the tracks with its arrows on the ruler.
	int glyph = std::max(char_x_size('#', ed->font, wm), char_y_size(ed->font, wm));
	// Reach pixels on either side of each line position (plus its own pixel) cover the line and
	// its arrows on the ruler.
	int64_t reach = 2 * (int64_t)S + 3 * glyph;
	for (int32_t line : { from, to }) {
		if (line == KALDER_NO_PLAY_LINE) continue;
		int64_t t = timeline_to_pixel(line, tc, d->zoom, text);
		part(t - reach, t + reach + 1, 0, kext);
	}
	// The time, as long as it was or as the longest it can be (what the
	// render counts is not read here).
	char s[96];
	// Measures a time text formatted from fixed large values and takes the larger of that and the
	// end last drawn, so both a longer and a shorter new text are covered.
	timeline_time_text(s, sizeof(s), 59999, 1, 59999999, -9999999, false, true, app_get_string(4));
	int64_t end = d->corner_size + wm->interelement_space + string_x_size(s, ed->font, wm);
	part(0, std::max<int64_t>(end, d->time_text_end) + glyph, 0, d->ruler_size);
}

void timeline_update_scrollbars(window* container, window_manager* wm)
{
	// Only a container run by timeline_handler with an editor holding data is updated.
	if (!container || container->handler != timeline_handler || !container->data) return;
	timeline_data* c = (timeline_data*)container->data;
	if (!c->editor || !c->editor->data) return;
	timeline_editor_data* d = (timeline_editor_data*)c->editor->data;
	int64_t ks = (int64_t)d->zoom * d->track_k / 128;
	auto set = [&](window* bar, int64_t centre, bool time, int extent) {
		if (!bar) return;
		// The range is the bounds span on the bar's axis, the position is the centre's distance
		// from the low bound, and the page is the extent in timeline units. 640 pixels at zoom 256
		// give 320 lines. Values are clamped to 0..INT32_MAX, so a centre before the low bound
		// reports 0, and a zero scale gives a zero page.
		int64_t lo = time ? d->bounds[0] : d->bounds[2], hi = time ? d->bounds[1] : d->bounds[3];
		int64_t scale = time ? d->zoom : ks;
		int64_t page = scale ? (int64_t)extent * 128 / scale : 0;
		auto c32 = [](int64_t x) { return (int)std::clamp<int64_t>(x, 0, INT32_MAX); };
		scrollbar_set_parameters(bar, c32(centre - lo), c32(hi - lo), c32(page), 16, wm);
	};
	window* ed = c->editor;
	set(c->hscroll, d->centre_x, d->orientation == 0, ed->xsize);
	set(c->vscroll, d->centre_y, d->orientation == 1, ed->ysize);
}
