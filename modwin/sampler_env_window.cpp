// The Sampler's envelope editor "Envelopes editor R" (the current envelope
// over a time grid, edited with the pointer, keys, buttons and the envelope
// menu) and its controls panel "Envelopes editor L" (instrument vibrato and
// fade-out, the envelope list, gain and velocity influence).
//
// Every envelope write goes through synth/envelope_edit.* or takes the module
// mutex here, and rebuilds that envelope's table before releasing it.
#include "base/olist.h"
#include "base/olog.h"
#include "synth/net.h"
#include "modwin/sampler_window.h"
#include "modwin/modwin.h"
#include "synth/strings.h"
#include "wm/draw.h"
#include "wm/keymap.h"
#include "wm/placement.h"
#include "wm/text.h"
#include "wm/theme.h"
#include "wm/widgets/button.h"
#include "wm/widgets/list.h"
#include "wm/widgets/scrollbar.h"
#include "wm/wm.h"
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The bytes of envelope `e`, read from chunk SAMPLER_CHUNK_ENV + e. Null when `e` is outside
// 0..SAMPLER_ENVS-1, the chunk is missing or it is shorter than the header, so callers may read
// header fields without another size check.
const uint8_t* env_chunk(const envelope_edit_state* st, int e)
{
	size_t size = 0;
	const int n = SAMPLER_CHUNK_ENV + e;
	if (e < 0 || e >= SAMPLER_ENVS || tsynth_get_chunk_info(st->mod_num, n, st->net, &size, nullptr, nullptr) != 0 ||
		size < SAMPLER_ENV_HDR)
		return nullptr;
	return (const uint8_t*)tsynth_get_chunk(st->mod_num, n, st->net);
}

// True only with a network and an instrument chunk 0 of at least SAMPLER_INSTR_SIZE bytes. Key
// editing and the panel's bar values depend on this.
bool has_instrument(const envelope_edit_state* st)
{
	size_t size = 0;
	return st->net && tsynth_get_chunk_info(st->mod_num, 0, st->net, &size, nullptr, nullptr) == 0 &&
		size >= SAMPLER_INSTR_SIZE;
}

// Points follow the header at 4 bytes each: the tick in the first 16 bits, the value in the next.
// For example, point 2 starts at header + 8. There is no bounds check, so callers keep `i` below
// sampler_env_points.
int px(const uint8_t* env, int i)
{
	return sampler_rd16(env + SAMPLER_ENV_HDR + 4 * i);
}

int py(const uint8_t* env, int i)
{
	return sampler_rd16(env + SAMPLER_ENV_HDR + 4 * i + 2);
}

// Tick `scroll` lands at the window's centre, and 512 ticks span zoom * w pixels. Example: w =
// 400, zoom = 2, scroll = 100, t = 164 gives 200 + 800 * 64 / 512 = 300. The value is computed in
// 64 bits and clamped, so far-off ticks still give a drawable int.
int tick_x(int t, int zoom, int scroll, int w)
{
	const int64_t x = w / 2 + (int64_t)w * zoom * ((int64_t)t - scroll) / 512;
	return (int)std::clamp<int64_t>(x, -2147000000, 2147000000);
}

void place(window* w, int x1, int y1, int x2, int y2, window_manager* wm)
{
	set_window_controller(w, CONTROLLER_X1, wm, x1);
	set_window_controller(w, CONTROLLER_Y1, wm, y1);
	set_window_controller(w, CONTROLLER_X2, wm, x2);
	set_window_controller(w, CONTROLLER_Y2, wm, y2);
}

// Non-null only for a window run by envelope_editor_handler, so a panel whose editor pointer names
// some other window finds no state and does nothing.
sampler_env_window_data* editor_of(window* w)
{
	return w && w->handler == envelope_editor_handler ? (sampler_env_window_data*)w->data : nullptr;
}

// The selected point of the current envelope, or -1.
int valid_selection(const sampler_env_window_data* e)
{
	// The selection is kept per envelope and can outlast removed points, so it is checked against
	// the current point count.
	const uint8_t* env = env_chunk(&e->st, e->st.current);
	const int n = sampler_env_points(env);
	const int s = e->st.selected[e->st.current];
	return s >= 0 && s < n ? s : -1;
}

}  // namespace

// Two modes. With x >= 0 nothing is drawn: it returns the point nearest (x, y) inside a square of
// half-side one line height, or -1. With x < 0 it draws the curve, the point squares, a frame on
// `selected`, and the loop and sustain markers. It returns -1 without a window, without points or
// with a height of 0 or less.
int sampler_draw_envelope(const uint8_t* env, int selected, int top, int height, uint32_t color, int x, int y,
	int zoom, int scroll, window* win)
{
	const int n = sampler_env_points(env);
	if (!win || n < 1 || height <= 0) return -1;
	window_manager* wm = win->wm;
	const int w = win->xsize, bottom = top + height;
	// Value 0..32768 maps from the bottom up to the top; height 200 and value 16384 give bottom -
	// 100. The min keeps value 0 one pixel inside the area.
	auto yy = [&](int i) { return std::min(bottom - (int)((int64_t)height * py(env, i) / 32768), bottom - 1); };
	const int half = std::max(1, char_y_size(win->font, wm) / 8);
	if (x >= 0) {
		// Hit test: the point whose square holds the pointer, nearest first.
		const int h = std::max(1, char_y_size(win->font, wm));
		int best = -1;
		int64_t best_d = 0;
		for (int i = 0; i < n; i++) {
			// 64-bit distances, because tick_x may return clamped values near the int limits.
			const int64_t dx = x - tick_x(px(env, i), zoom, scroll, w), dy = y - yy(i);
			if (dx < -h || dx > h || dy < -h || dy > h) continue;
			// A strict comparison keeps the lower index when two points are equally near.
			if (best < 0 || dx * dx + dy * dy < best_d) {
				best = i;
				best_d = dx * dx + dy * dy;
			}
		}
		return best;
	}
	// The curve starts at tick 0, at point 0's height, with a 3x3 dot there; segments then join
	// each point in order.
	draw_frect(tick_x(0, zoom, scroll, w) - 1, yy(0) - 1, 3, 3, color, wm);
	int lx = tick_x(0, zoom, scroll, w), ly = yy(0);
	for (int i = 0; i < n; i++) {
		const int cx = tick_x(px(env, i), zoom, scroll, w), cy = yy(i);
		draw_line(lx, ly, cx, cy, color, wm);
		lx = cx;
		ly = cy;
	}
	// Point squares use the curve colour blended halfway toward color3.
	const uint32_t pc = draw_blend(color, wm->color3, 128);
	for (int i = 0; i < n; i++) {
		const int cx = tick_x(px(env, i), zoom, scroll, w), cy = yy(i);
		draw_frect(cx - half, cy - half, 2 * half + 1, 2 * half + 1, pc, wm);
		if (i == selected) draw_frame(cx - half - 2, cy - half - 2, 2 * half + 5, 2 * half + 5, color, wm);
	}
	// Loop markers appear only with the loop flag and the sustain marker only with the sustain
	// flag. A marker index outside 0..n-1 is skipped.
	const int flags = sampler_rd16(env + SAMPLER_E_FLAGS);
	auto marker = [&](int i, uint32_t c, const char* label) {
		if (i < 0 || i >= n) return;
		const int cx = tick_x(px(env, i), zoom, scroll, w);
		for (int k = -1; k <= 1; k++) draw_line(cx + 2 * k, top, cx + 2 * k, bottom - 1, c, wm);
		const uint32_t saved = wm->cur_color;
		wm->cur_color = c;
		draw_string(label, cx + 4, top, wm);
		wm->cur_color = saved;
	};
	if (flags & SAMPLER_ENV_LOOP) {
		marker(sampler_rd16(env + SAMPLER_E_LOOP_START), wm->color3, "L");
		marker(sampler_rd16(env + SAMPLER_E_LOOP_END), wm->color3, "L");
	}
	if (flags & SAMPLER_ENV_SUSTAIN) marker(sampler_rd16(env + SAMPLER_E_SUSTAIN), 0x0000FF, "S");
	return -1;
}

// Text for the selected point: line and tick from the song speed, and Y scaled by the gain
// percent. False without a valid selection or with size 0. Pitch shows (v - 16384) / 256 times
// gain%, so v = 18944 at gain 100 gives 10.00. An effect envelope whose controller exists on the
// effect's first module uses that controller's own text. Panning gives -1..1, and the others give
// v / 32768.
bool envelope_info_text(const sampler_env_window_data* e, bool two_lines, char* out, size_t size)
{
	const int sel = valid_selection(e);
	if (sel < 0 || !size) return false;
	const int cur = e->st.current;
	const uint8_t* env = env_chunk(&e->st, cur);
	const sampler_song_info song = sampler_get_song_info(e->st.net);
	const int t = px(env, sel), v = py(env, sel), gain = env[SAMPLER_E_GAIN];
	char y[TSYNTH_CTL_TEXT_SIZE];
	y[0] = 0;
	bool done = false;
	if (cur == SAMPLER_ENV_PITCH) {
		snprintf(y, sizeof(y), "%.2f", gain * 0.01 * (v - 16384) / 256);
		done = true;
	} else if (cur >= SAMPLER_ENV_EFFECT1 && e->data && e->data->effect) {
		const sampler_effect_hooks* fx = sampler_get_effect_hooks();
		tsynth_module* m = fx ? fx->first_module(e->data->effect) : nullptr;
		const int ctl = env[SAMPLER_E_CTL];
		if (m && (uint32_t)ctl < m->ctls_num) {
			tsynth_get_ctl_val_str(1, ctl, (int)(gain * 0.01 * v), y, m->net);
			done = true;
		}
	}
	if (!done) {
		const double f = cur == SAMPLER_ENV_PANNING ? (v - 16384) / 16384.0 : v / 32768.0;
		snprintf(y, sizeof(y), "%.2f", f * gain * 0.01);
	}
	const int line = t / song.speed, tick = t % song.speed;
	// The two-line form adds the point index and puts Y on its own line.
	if (two_lines)
		snprintf(out, size, "%d, %s:%d, %s:%d\nY:%s", sel, tsynth_get_string(297), line, tsynth_get_string(298), tick, y);
	else
		snprintf(out, size, "%s:%d, %s:%d, Y:%s", tsynth_get_string(297), line, tsynth_get_string(298), tick, y);
	return true;
}

// Arrow buttons 0 and 1 move the selected point by +1 and -1 tick; buttons 2 and 3 change its
// value by +128 and -128. The editor is redrawn only when envelope_point_step returns 0.
int sampler_env_point_button_handler(void* user_data, window* button, window_manager* wm)
{
	sampler_env_window_data* e = (sampler_env_window_data*)user_data;
	if (!e || !button) return 0;
	int dt = 0, dv = 0;
	if (button == e->arrows[0]) dt = 1;
	else if (button == e->arrows[1]) dt = -1;
	else if (button == e->arrows[2]) dv = 128;
	else if (button == e->arrows[3]) dv = -128;
	if (envelope_point_step(&e->st, dt, dv) == 0) draw_window(e->win, wm);
	return 0;
}

namespace {

// --- Envelope editor buttons ---------------------------------------------------

int redraw_after(sampler_env_window_data* e, window_manager* wm)
{
	// Returns 0 so every button action can end with it.
	draw_window(e->win, wm);
	return 0;
}

int on_off_action(void* u, window*, window_manager* wm)
{
	sampler_env_window_data* e = (sampler_env_window_data*)u;
	sample_editor_enable_handler(&e->st);
	return redraw_after(e, wm);
}

// The envelope menu at screen (x, y); the popup runs before the mutex is taken.
void editor_menu(sampler_env_window_data* e, int x, int y, window_manager* wm)
{
	// The window id, data block, module number and network are copied before the popup, so the
	// check after it compares against values the event loop cannot change.
	const window* win = e->win;
	const uint16_t win_id = win->id;
	void* data = e->data;
	const int mod_num = e->st.mod_num;
	tsynth_net* net = e->st.net;
	const uint8_t* env = env_chunk(&e->st, e->st.current);
	// With no envelope the flags are 0 and both toggles show as off.
	const int flags = env ? sampler_rd16(env + SAMPLER_E_FLAGS) : 0;
	std::string items;
	// The three point items come first only when they apply, so the index the popup returns is
	// counted from the first line shown. envelope_editor_menu gets it unchanged.
	if (envelope_menu_has_point_items(&e->st))
		for (int id = 294; id <= 296; id++) items += std::string(tsynth_get_string(id)) + "\n";
	// A toggle line's prefix differs only in its middle byte between on and off.
	auto check = [](bool on) { return std::string("\x01") + (on ? "\x1C" : " ") + "\x01"; };
	items += check(flags & SAMPLER_ENV_LOOP) + tsynth_get_string(305) + "\n";
	items += check(flags & SAMPLER_ENV_SUSTAIN) + tsynth_get_string(82);
	// String ids of the envelope names, indexed by the current envelope, for the menu title.
	static const int names[SAMPLER_ENVS] = { 70, 75, 256, 284, 285, 286, 287 };
	const std::string title = std::string(tsynth_get_string(310)) + ": " + tsynth_get_string(names[e->st.current]);
	const int item = popup_menu(title.c_str(), items.c_str(), x, y, wm->menu_color, wm);
	// The popup ran the event loop: the editor or the module may be gone.
	if (win->id != win_id || (win->flags & WIN_FLAG_REMOVED) || !tsynth_module_used(mod_num, net) ||
		net->mods[mod_num].data != data)
		return;
	envelope_editor_menu(&e->st, item);
}

// Opens the menu at the button. The redraw follows only when the window kept its id and was not
// removed during the popup.
int menu_action(void* u, window* button, window_manager* wm)
{
	sampler_env_window_data* e = (sampler_env_window_data*)u;
	window* win = e->win;
	const uint16_t id = win->id;
	editor_menu(e, button->screen_x, button->screen_y, wm);
	if (win->id == id && !(win->flags & WIN_FLAG_REMOVED)) draw_window(win, wm);
	return 0;
}

int add_action(void* u, window*, window_manager* wm)
{
	sampler_env_window_data* e = (sampler_env_window_data*)u;
	sample_editor_new_point_handler(&e->st);
	return redraw_after(e, wm);
}

int del_action(void* u, window*, window_manager* wm)
{
	sampler_env_window_data* e = (sampler_env_window_data*)u;
	sample_editor_remove_point_handler(&e->st);
	return redraw_after(e, wm);
}

int next_action(void* u, window*, window_manager* wm)
{
	sampler_env_window_data* e = (sampler_env_window_data*)u;
	envelope_select_next_point(&e->st);
	return redraw_after(e, wm);
}

int prev_action(void* u, window*, window_manager* wm)
{
	sampler_env_window_data* e = (sampler_env_window_data*)u;
	envelope_select_prev_point(&e->st);
	return redraw_after(e, wm);
}

int zoom_in_action(void* u, window*, window_manager* wm)
{
	sampler_env_window_data* e = (sampler_env_window_data*)u;
	envelope_zoom_in(&e->st);
	return redraw_after(e, wm);
}

int zoom_out_action(void* u, window*, window_manager* wm)
{
	sampler_env_window_data* e = (sampler_env_window_data*)u;
	envelope_zoom_out(&e->st);
	return redraw_after(e, wm);
}

int scroll_action(void* u, window* bar, window_manager* wm)
{
	sampler_env_window_data* e = (sampler_env_window_data*)u;
	e->st.scroll = std::max(0, scrollbar_get_value(bar, wm));
	return redraw_after(e, wm);
}

// A square button of scrollbar size, child of the editor, with its action bound to the editor
// data. The icon is set on the host only when the host is the main window.
window* icon_button(sampler_env_window_data* e, const char* name, int icon, window_action_handler action,
	window_manager* wm)
{
	window* host = module_gui_host_window((tsynth_net*)e->win->host);
	if (modwin_is_main_window(host)) modwin_set_button_icon(icon, host);
	const int s = wm->scrollbar_size;
	window* b = new_window(name, 0, 0, s, s, wm->button_color, e->win, button_handler, wm);
	if (b) set_window_action_handler(b, action, e);
	return b;
}

// The two button rows at y = min(height - 2 S, 20 S).
void layout_buttons(sampler_env_window_data* e, window_manager* wm)
{
	// Rows sit at min(height - 2S, 20S) plus row * S. With S = 20 and height 300 they span
	// 260..300; with height 600 they start at 400. There are four button columns of width S, and
	// the scrollbar runs from 4S to the right edge in row 0.
	const int s = wm->scrollbar_size;
	window* row0[4] = { e->on_off, e->add, e->next, e->zoom_in };
	window* row1[4] = { e->menu, e->del, e->prev, e->zoom_out };
	for (int i = 0; i < 4; i++)
		for (int r = 0; r < 2; r++) {
			window* b = r ? row1[i] : row0[i];
			if (!b) continue;
			set_window_controller(b, CONTROLLER_X1, wm, i * s);
			set_window_controller(b, CONTROLLER_X2, wm, (i + 1) * s);
			set_window_controller(b, CONTROLLER_Y1, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, 2 * s, LAYOUT_MIN, 20 * s,
				LAYOUT_ADD, r * s);
			set_window_controller(b, CONTROLLER_Y2, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, 2 * s, LAYOUT_MIN, 20 * s,
				LAYOUT_ADD, (r + 1) * s);
		}
	if (e->scroll) {
		set_window_controller(e->scroll, CONTROLLER_X1, wm, 4 * s);
		set_window_controller(e->scroll, CONTROLLER_X2, wm, LAYOUT_PERCENT, 100);
		set_window_controller(e->scroll, CONTROLLER_Y1, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, 2 * s, LAYOUT_MIN, 20 * s);
		set_window_controller(e->scroll, CONTROLLER_Y2, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, 2 * s, LAYOUT_MIN, 20 * s,
			LAYOUT_ADD, s);
	}
	// Arrows: right column row 0, left column row 0, right column row 1, left column row 1.
	for (int i = 0; i < 4; i++) {
		window* b = e->arrows[i];
		if (!b) continue;
		// Column 1 is the rightmost S-wide strip (100% - S .. 100%) and column 2 the one left of
		// it.
		const int col = (i % 2 == 0) ? 1 : 2, row = i / 2;
		set_window_controller(b, CONTROLLER_X1, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, col * s);
		set_window_controller(b, CONTROLLER_X2, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, (col - 1) * s);
		set_window_controller(b, CONTROLLER_Y1, wm, row * s);
		set_window_controller(b, CONTROLLER_Y2, wm, (row + 1) * s);
	}
}

// The state starts with module -1 on the host network. first_drawing makes the first draw fit the
// view. The arrows start hidden and are shown by a click below the area, through toggle_arrows.
void editor_create(sampler_env_window_data* e, window* win, window_manager* wm)
{
	e->win = win;
	e->first_drawing = 1;
	envelope_edit_init(&e->st, -1, (tsynth_net*)win->host);
	e->on_off = icon_button(e, "on/off", 16, on_off_action, wm);
	e->menu = icon_button(e, "Menu", 0, menu_action, wm);
	e->add = icon_button(e, "p+", 17, add_action, wm);
	e->del = icon_button(e, "p-", 18, del_action, wm);
	e->next = icon_button(e, ">", 19, next_action, wm);
	e->prev = icon_button(e, "<", 20, prev_action, wm);
	e->zoom_in = icon_button(e, "+", 14, zoom_in_action, wm);
	e->zoom_out = icon_button(e, "-", 15, zoom_out_action, wm);
	e->scroll = new_window("envelope scroll", 0, 0, 1, wm->scrollbar_size, wm->button_color, win, scrollbar_handler, wm);
	if (e->scroll) set_window_action_handler(e->scroll, scroll_action, e);
	static const int icons[4] = { 32, 31, 27, 28 };
	for (int i = 0; i < 4; i++) {
		e->arrows[i] = icon_button(e, "env point move", icons[i], sampler_env_point_button_handler, wm);
		if (e->arrows[i]) e->arrows[i]->flags |= WIN_FLAG_HIDDEN;
	}
	e->arrows_shown = 0;
	layout_buttons(e, wm);
}

uint32_t song_grid_color(window_manager* wm)
{
	return wm->color3;
}

// The envelope area ends at the top of the on/off button. Drawing order is background, guide
// lines, the tick grid, the other envelopes faint, the current one solid, the removal overlay, the
// point text, then the off notice or the voice positions.
int editor_draw(sampler_env_window_data* e, window* win, window_manager* wm)
{
	envelope_edit_state& st = e->st;
	const int w = win->xsize, s = wm->scrollbar_size;
	e->area_height = e->on_off ? e->on_off->y : win->ysize;
	// The view is fitted once, on the first draw that has a network and a positive module number.
	if (e->first_drawing && st.net && st.mod_num > 0) {
		envelope_view_fit(&st);
		e->first_drawing = 0;
	}
	const uint8_t* env = env_chunk(&st, st.current);
	const int n = sampler_env_points(env);
	// The drawn span is up to the last point's tick, but at least 512 ticks.
	const int E = std::max(512, n > 0 ? px(env, n - 1) : 0);
	const int zoom = std::max(1, st.zoom);
	if (e->scroll) scrollbar_set_parameters(e->scroll, st.scroll, E, std::max(1, w / zoom), std::max(1, 32 / zoom), wm);
	e->pixel_scale = zoom * w * 2;
	e->tick0_x = tick_x(0, zoom, st.scroll, w);
	const int h = e->area_height, x0 = e->tick0_x, xe = tick_x(E, zoom, st.scroll, w);
	wbd_lock(win);
	draw_frect(0, 0, w, win->ysize, win->color, wm);
	const uint32_t c3 = song_grid_color(wm);
	wm->cur_transparency = 64;
	draw_line(x0, h / 4, xe, h / 4, c3, wm);
	draw_line(x0, h * 3 / 4, xe, h * 3 / 4, c3, wm);
	const sampler_song_info song = sampler_get_song_info(st.net);
	const int64_t zw = (int64_t)zoom * w;
	// A grid step is drawn only when it is at least 3 pixels (step * zoom * w / 512) and at least
	// S/8 pixels. With w = 512, zoom 1 and speed 6, line steps are 6 px and drawn, while single
	// ticks at 1 px are not.
	auto grid = [&](int64_t step) { return step * zw >= 1536 && step * zw / 512 >= s / 8; };
	const int64_t g1 = song.speed, g12 = (int64_t)song.speed * song.grid;
	// Every tick from 0 is visited. The loop stops at the first x past the right edge, and ticks
	// left of the view are skipped.
	for (int64_t t = 0; t <= E; t++) {
		const int x = tick_x((int)t, zoom, st.scroll, w);
		if (x >= w) break;
		int tr = 0;
		// Pattern rows alternate between 32 and 64 transparency; line starts and single ticks use
		// 16.
		if (grid(g12) && t % g12 == 0) tr = ((t / g12) % 2 == 0) ? 32 : 64;
		else if (grid(g1) && t % g1 == 0) tr = 16;
		else if (grid(1)) tr = 16;
		if (!tr || x < 0) continue;
		wm->cur_transparency = (uint8_t)tr;
		draw_line(x, 0, x, h - 1, c3, wm);
	}
	wm->cur_transparency = 128;
	draw_line(x0, h / 2, xe, h / 2, c3, wm);
	wm->cur_transparency = 60;
	// The other envelopes are drawn at transparency 60 behind the current one.
	for (int k = 0; k < SAMPLER_ENVS; k++)
		if (k != st.current)
			sampler_draw_envelope(env_chunk(&st, k), st.selected[k], 0, h, c3, -1, 0, zoom, st.scroll, win);
	wm->cur_transparency = 255;
	sampler_draw_envelope(env, st.selected[st.current], 0, h, c3, -1, 0, zoom, st.scroll, win);
	// The red overlay marks a dragged point pulled out far enough to be removed on release.
	if (e->remove) {
		wm->cur_transparency = 200;
		draw_frect(0, 0, w, h, wm->red, wm);
		wm->cur_transparency = 255;
	}
	char info[TSYNTH_CTL_TEXT_SIZE + 64];
	const int lh = char_y_size(win->font, wm);
	// Two lines are used when a button row, S high, has room for two text lines less the element
	// spacing. The text sits below the scrollbar.
	if (n > 0 && envelope_info_text(e, !(s < 2 * lh - wm->interelement_space), info, sizeof(info))) {
		wm->cur_color = wm->color2;
		const int ix = (e->scroll ? e->scroll->x : 4 * s) + wm->interelement_space;
		draw_string(info, ix, h + s + wm->interelement_space, wm);
	}
	// A disabled envelope shows string 299 in red over a 1 px shadow. Otherwise each playing voice
	// gets a line at its position in this envelope; the flags are read with a relaxed atomic load
	// because no mutex is held.
	if (env && !(sampler_rd16(env + SAMPLER_E_FLAGS) & SAMPLER_ENV_ON)) {
		wm->cur_color = wm->dark_theme ? wm->color0 : wm->color3;
		draw_string(tsynth_get_string(299), 1, 0, wm);
		wm->cur_color = wm->red;
		draw_string(tsynth_get_string(299), 0, 0, wm);
	} else if (env && e->data) {
		wm->cur_transparency = 120;
		for (const auto& v : e->data->voices) {
			if (!(__atomic_load_n(&v.flags, __ATOMIC_RELAXED) & SAMPLER_V_PLAYING)) continue;
			const int x = tick_x(v.env_pos[st.current], zoom, st.scroll, w);
			draw_line(x, 0, x, h - 1, c3, wm);
		}
		wm->cur_transparency = 255;
	}
	wbd_draw(wm);
	wbd_unlock(wm);
	return 1;
}

// Moves the dragged point to (tick, value) under the module mutex.
void drag_point(sampler_env_window_data* e, int x, int y, uint32_t mods, window_manager* wm)
{
	// Vertical movement over the full area height changes the value by 32768: with h = 256, 32 px
	// up adds 4096. Without Shift the value is snapped down to a multiple of 512. The point is
	// marked for removal when the pointer is more than 2S above or below the area.
	envelope_edit_state& st = e->st;
	const int w = std::max(1, (int)e->win->xsize), zoom = std::max(1, st.zoom), s = wm->scrollbar_size;
	const int h = std::max(1, e->area_height);
	int64_t value = e->start_value - (int64_t)(y - e->press_y) * 32768 / h;
	value = std::clamp<int64_t>(value, 0, 32768);
	if (!(mods & EVT_FLAG_SHIFT)) value -= value % 512;
	e->remove = y < -2 * s || y > h + 2 * s;
	const int sel = valid_selection(e);
	if (sel >= 0) {
		const uint8_t* env = env_chunk(&st, st.current);
		const int n = sampler_env_points(env);
		// With w = 512 and zoom 2, 10 px right adds 5 ticks. The tick stays strictly between the
		// neighbouring points and within 0..0xFFFF.
		int64_t tick = e->start_tick + (int64_t)(x - e->press_x) * 512 / w / zoom;
		tick = std::max<int64_t>(tick, 0);
		if (sel > 0) tick = std::max<int64_t>(tick, px(env, sel - 1) + 1);
		if (sel < n - 1) tick = std::min<int64_t>(tick, px(env, sel + 1) - 1);
		tick = std::clamp<int64_t>(tick, 0, 0xFFFF);
		// On a lock failure the error is logged and nothing is written, redrawn or counted.
		omutex* m = tsynth_get_module_mutex(st.mod_num, st.net);
		const int err = m ? omutex_lock(m) : -1;
		if (err) {
			olog_message("changing env. point position: mutex lock error %d\n", err);
			return;
		}
		// The chunk and the point count are read again under the mutex, since they may have
		// changed after the unlocked read. Point 0's tick is never written, so only its value
		// moves.
		uint8_t* wenv = (uint8_t*)env_chunk(&st, st.current);
		if (wenv && sel < sampler_env_points(wenv)) {
			uint8_t* p = wenv + SAMPLER_ENV_HDR + 4 * sel;
			if (sel > 0) sampler_wr16(p, (uint32_t)tick);
			sampler_wr16(p + 2, (uint32_t)value);
			if (e->data) sampler_rebuild_env_tables(e->data, 1 << st.current);
		}
		omutex_unlock(m);
	}
	draw_window(e->win, wm);
	// The change counter rises after every drag step, even without a valid selection.
	st.net->change_counter++;
}

// Flips the arrow buttons' visibility, then recomputes the regions so the change takes effect.
void toggle_arrows(sampler_env_window_data* e, window_manager* wm)
{
	e->arrows_shown = !e->arrows_shown;
	for (window* b : e->arrows) {
		if (!b) continue;
		if (e->arrows_shown) unhide_window(b, wm);
		else hide_window_persistently(b, wm);
	}
	recalc_regions(wm);
}

// The wheel zooms around the pointer's offset from the centre. The middle button starts a scroll
// drag. A left press below the area and scrollbar toggles the arrows on release. A left press in
// the area picks a point, storing its start tick and value for drag_point, or else starts a scroll
// drag. The right button opens the menu at screen coordinates.
int editor_mouse_down(sampler_env_window_data* e, wm_event* evt, window_manager* wm)
{
	envelope_edit_state& st = e->st;
	window* win = e->win;
	const int x = evt->x, y = evt->y, w = std::max(1, (int)win->xsize);
	if (evt->key & (MOUSE_BUTTON_SCROLLUP | MOUSE_BUTTON_SCROLLDOWN)) {
		envelope_wheel_zoom(&st, (evt->key & MOUSE_BUTTON_SCROLLUP) ? 1 : -1, x - w / 2, w);
	} else if (evt->key & MOUSE_BUTTON_MIDDLE) {
		e->drag = ENV_DRAG_SCROLL;
		e->press_x = x;
		e->press_y = y;
		e->start_scroll = st.scroll;
	} else if (evt->key & MOUSE_BUTTON_LEFT) {
		if (y > e->area_height + wm->scrollbar_size) {
			e->drag = ENV_DRAG_BELOW;
		} else {
			e->press_x = x;
			e->press_y = y;
			e->start_scroll = st.scroll;
			const uint8_t* env = env_chunk(&st, st.current);
			const int i = sampler_draw_envelope(env, st.selected[st.current], 0, e->area_height, 0, x, y,
				std::max(1, st.zoom), st.scroll, win);
			if (i >= 0) {
				st.selected[st.current] = i;
				e->start_tick = px(env, i);
				e->start_value = py(env, i);
				e->drag = ENV_DRAG_POINT;
			} else {
				e->drag = ENV_DRAG_SCROLL;
			}
		}
	} else if (evt->key & MOUSE_BUTTON_RIGHT) {
		const uint16_t id = win->id;
		editor_menu(e, win->screen_x + x, win->screen_y + y, wm);
		// The popup ran the event loop, so a removed window is not drawn.
		if (win->id != id || (win->flags & WIN_FLAG_REMOVED)) return 1;
	}
	draw_window(win, wm);
	return 1;
}

// A flagged point is removed on release, and a release below the area toggles the arrows; then the
// drag and the remove mark are cleared.
int editor_mouse_up(sampler_env_window_data* e, window_manager* wm)
{
	if (e->drag == ENV_DRAG_NONE) return 1;
	if (e->remove) sample_editor_remove_point_handler(&e->st);
	if (e->drag == ENV_DRAG_BELOW) toggle_arrows(e, wm);
	e->drag = ENV_DRAG_NONE;
	e->remove = 0;
	draw_window(e->win, wm);
	return 1;
}

int editor_mouse_move(sampler_env_window_data* e, wm_event* evt, window_manager* wm)
{
	// With both touch pointers down, envelope_view_drag handles the gesture, so mouse moves are
	// ignored.
	if (e->ptr_down[0] && e->ptr_down[1]) return 1;
	const int w = std::max(1, (int)e->win->xsize), zoom = std::max(1, e->st.zoom);
	if (e->drag == ENV_DRAG_POINT && (evt->key & MOUSE_BUTTON_LEFT)) {
		drag_point(e, evt->x, evt->y, evt->flags, wm);
	} else if (e->drag == ENV_DRAG_SCROLL && (evt->key & (MOUSE_BUTTON_LEFT | MOUSE_BUTTON_MIDDLE))) {
		// Dragging right moves the view back: with w = 512 and zoom 1, 64 px right lowers scroll
		// by 64 ticks, never below 0.
		const int64_t s = e->start_scroll - (int64_t)(evt->x - e->press_x) * 512 / w / zoom;
		e->st.scroll = (int32_t)std::clamp<int64_t>(s, 0, INT32_MAX);
		draw_window(e->win, wm);
	}
	return 1;
}

int editor_touch(sampler_env_window_data* e, wm_event* evt, window_manager* wm)
{
	// Only pointers 0 and 1 are used; their down state gates editor_mouse_move.
	const int p = evt->scancode;
	if (p > 1) return 1;
	const int what = evt->type == EVT_TOUCH_DOWN ? ENVELOPE_PTR_DOWN : evt->type == EVT_TOUCH_UP ? ENVELOPE_PTR_UP
																								  : ENVELOPE_PTR_MOVE;
	if (what != ENVELOPE_PTR_MOVE) e->ptr_down[p] = what == ENVELOPE_PTR_DOWN;
	envelope_view_drag(&e->st, p, what, evt->x, evt->y, std::max(1, (int)e->win->xsize));
	draw_window(e->win, wm);
	return 1;
}

int editor_key(sampler_env_window_data* e, wm_event* evt, window_manager* wm)
{
	if (!e->win->visible || !wm->keymap) return 0;
	// Undo is tried before the instrument check, so it works without an instrument.
	if (sampler_editor_undo_key(evt, wm)) return 1;
	if (!has_instrument(&e->st)) return 0;
	const int shift = evt->flags & EVT_FLAG_SHIFT;
	int a = keymap_get_action(wm->keymap, 0, evt->key, evt->flags & EVT_FLAG_MODS, 0, 0, wm);
	// With no binding for the key with Shift, the binding without Shift is used; Shift then
	// selects the previous point or the 128 value step.
	if (a < 0 && shift) a = keymap_get_action(wm->keymap, 0, evt->key, (evt->flags & EVT_FLAG_MODS) & ~EVT_FLAG_SHIFT, 0, 0, wm);
	envelope_edit_state& st = e->st;
	switch (a) {
	case 20: sample_editor_new_point_handler(&st); break;
	case 21:
	case 22: sample_editor_remove_point_handler(&st); break;
	case 11:
		if (shift) envelope_select_prev_point(&st);
		else envelope_select_next_point(&st);
		break;
	case 3: envelope_point_step(&st, -1, 0); break;
	case 4: envelope_point_step(&st, 1, 0); break;
	case 5: envelope_point_step(&st, 0, shift ? 128 : 512); break;
	case 6: envelope_point_step(&st, 0, shift ? -128 : -512); break;
	default: return 0;
	}
	draw_window(e->win, wm);
	return 1;
}

}  // namespace

// Dispatches the editor window's events. On EVT_UNFOCUS it clears both touch pointers, the edit
// state's pointer flags, the drag and the remove mark. Without that, a release lost outside the
// window would leave a drag or a pending removal running.
int envelope_editor_handler(wm_event* evt, window_manager* wm)
{
	window* win = evt->window;
	sampler_env_window_data* e = (sampler_env_window_data*)win->data;
	switch (evt->type) {
	case EVT_GET_DATA_SIZE: return sizeof(sampler_env_window_data);
	case EVT_AFTER_CREATE: editor_create(e, win, wm); return 1;
	case EVT_DRAW: return editor_draw(e, win, wm);
	case EVT_UNFOCUS:
		e->ptr_down[0] = e->ptr_down[1] = 0;
		e->st.down[0] = e->st.down[1] = 0;
		e->drag = ENV_DRAG_NONE;
		e->remove = 0;
		return 1;
	case EVT_MOUSE_DOWN: return editor_mouse_down(e, evt, wm);
	case EVT_MOUSE_UP: return editor_mouse_up(e, wm);
	case EVT_MOUSE_MOVE: return editor_mouse_move(e, evt, wm);
	case EVT_TOUCH_DOWN:
	case EVT_TOUCH_UP:
	case EVT_TOUCH_MOVE: return editor_touch(e, evt, wm);
	case EVT_KEY_DOWN: return editor_key(e, evt, wm);
	default: return 0;
	}
}

// --- Controls panel "Envelopes editor L" ---------------------------------------

namespace {

// name is a string id, max the bar's range top, offset the instrument byte the bar shows.
struct bar_def
{
	int name;       // module string
	int max;
	int offset;     // instrument byte
};
// Each bar's value is read as one instrument byte, except the last, which panel_draw reads as 16
// bits. The first bar gets three named values in panel_create.
const bar_def g_bars[SAMPLER_ENV_BARS] = {
	{ 278, 2, SAMPLER_I_VIB_TYPE },
	{ 280, 255, SAMPLER_I_VIB_TYPE + 1 },
	{ 281, 255, SAMPLER_I_VIB_TYPE + 2 },
	{ 282, 63, SAMPLER_I_VIB_TYPE + 3 },
	{ 283, 8192, SAMPLER_I_FADEOUT },
};

sampler_env_panel_data* panel_of(void* u)
{
	return (sampler_env_panel_data*)u;
}

// Null when the panel has no editor or its editor window is not an envelope editor.
envelope_edit_state* editor_state(sampler_env_panel_data* p)
{
	sampler_env_window_data* e = editor_of(p->editor);
	return e ? &e->st : nullptr;
}

// Bar i sets panel value i; gain and velocity use their own indices.
int bar_action(void* u, window* bar, window_manager* wm)
{
	sampler_env_panel_data* p = panel_of(u);
	envelope_edit_state* st = editor_state(p);
	if (!st) return 0;
	for (int i = 0; i < SAMPLER_ENV_BARS; i++)
		if (bar == p->bars[i]) envelope_panel_set(st, i, scrollbar_get_value(bar, wm));
	if (bar == p->gain) envelope_panel_set(st, ENVELOPE_PANEL_GAIN, scrollbar_get_value(bar, wm));
	if (bar == p->velocity) envelope_panel_set(st, ENVELOPE_PANEL_VELOCITY, scrollbar_get_value(bar, wm));
	return 0;
}

// Selects the envelope. The controller selector is shown only for effect envelopes and set to that
// envelope's controller; regions are recomputed after the visibility change, and both panel and
// editor are redrawn.
int list_action(void* u, window* list, window_manager* wm)
{
	sampler_env_panel_data* p = panel_of(u);
	envelope_edit_state* st = editor_state(p);
	const int sel = list_get_selected(list);
	if (!st || sel < 0 || sel >= SAMPLER_ENVS) return 0;
	envelope_panel_select(st, sel);
	if (p->selector) {
		const bool eff = sel >= SAMPLER_ENV_EFFECT1;
		if (eff) unhide_window(p->selector, wm);
		else hide_window_persistently(p->selector, wm);
		const uint8_t* env = env_chunk(st, sel);
		if (eff && env) tsynth_submod_set_ctl(p->selector, env[SAMPLER_E_CTL]);
		recalc_regions(wm);
	}
	draw_window(p->win, wm);
	if (p->editor) draw_window(p->editor, wm);
	return 0;
}

// A controller choice of the selector becomes the current envelope's controller.
int selector_action(void* u, window* sel, window_manager*)
{
	sampler_env_panel_data* p = panel_of(u);
	envelope_edit_state* st = editor_state(p);
	const int v = sel->action_result;
	// Only an action result with bit value 2 set, on an effect envelope, changes the controller.
	if (st && (v & 2) && st->current >= SAMPLER_ENV_EFFECT1) {
		const int ctl = tsynth_submod_get_ctl(sel);
		if (ctl >= 0) envelope_panel_set(st, ENVELOPE_PANEL_CTL, ctl);
	}
	return 0;
}

window* new_bar(sampler_env_panel_data* p, const char* name, int max, window_manager* wm)
{
	// The option is set just before new_window so that this bar is created as a controller-style
	// bar; its range is 0..max in steps of 1.
	wm->widgets.next_scrollbar_options = SCROLLBAR_OPT_CONTROLLER;
	window* b = new_window("ctl", 0, 0, 1, wm->text_field_ysize, wm->button_color, p->win, scrollbar_handler, wm);
	if (!b) return nullptr;
	scrollbar_set_parameters(b, 0, max, 1, 1, wm);
	scrollbar_set_name(b, name, wm);
	set_window_action_handler(b, bar_action, p);
	return b;
}

// Stacks the controls from y = 0: the five bars (row height plus spacing each), one text line for
// the envelope label, the list high enough for every envelope, gain, velocity and the hidden
// selector. The total becomes content_height. With r = 20, g = 4 and 16 px text, the list starts
// at 140.
void panel_create(sampler_env_panel_data* p, window* win, window_manager* wm)
{
	p->win = win;
	p->mod_num = -1;
	p->net = (tsynth_net*)win->host;
	const int r = wm->text_field_ysize, g = wm->interelement_space;
	int y = 0;
	for (int i = 0; i < SAMPLER_ENV_BARS; i++) {
		p->bars[i] = new_bar(p, tsynth_get_string(g_bars[i].name), g_bars[i].max, wm);
		if (i == 0 && p->bars[0]) scrollbar_set_values(p->bars[0], "sin;saw;square", ';');
		if (p->bars[i]) place(p->bars[i], 0, y, 0, y + r, wm);
		if (p->bars[i]) set_window_controller(p->bars[i], CONTROLLER_X2, wm, LAYOUT_PERCENT, 100);
		y += r + g;
	}
	y += char_y_size(win->font, wm) + g;   // the "Envelope:" label
	const int lh = wm->list_item_ysize * SAMPLER_ENVS;
	p->list = new_window("envelopes", 0, y, 1, lh, wm->button_color, win, list_handler, wm);
	if (p->list) {
		olist* items = list_get_items(p->list);
		for (int e = 0; e < SAMPLER_ENVS; e++)
			if (items) olist_add_item(envelope_name(e), 0, items);
		list_select_item(p->list, 0, 0);
		set_window_action_handler(p->list, list_action, p);
		place(p->list, 0, y, 0, y + lh, wm);
		set_window_controller(p->list, CONTROLLER_X2, wm, LAYOUT_PERCENT, 100);
	}
	y += lh + g;
	char title[64];
	snprintf(title, sizeof(title), "%s (%%)", tsynth_get_string(110));
	p->gain = new_bar(p, title, 100, wm);
	if (p->gain) {
		set_window_name(p->gain, "env.gain");
		scrollbar_set_name(p->gain, title, wm);
		place(p->gain, 0, y, 0, y + r, wm);
		set_window_controller(p->gain, CONTROLLER_X2, wm, LAYOUT_PERCENT, 100);
	}
	y += r + g;
	snprintf(title, sizeof(title), "%s (%%)", tsynth_get_string(111));
	p->velocity = new_bar(p, title, 100, wm);
	if (p->velocity) {
		set_window_name(p->velocity, "env.velocity_influence");
		scrollbar_set_name(p->velocity, title, wm);
		place(p->velocity, 0, y, 0, y + r, wm);
		set_window_controller(p->velocity, CONTROLLER_X2, wm, LAYOUT_PERCENT, 100);
	}
	y += r + g;
	p->selector = new_window(tsynth_get_string(292), 0, y, 1, 1, wm->button_color, win, tsynth_submod_handler, wm);
	if (p->selector) {
		// The selector gets room for two list items and two rows, plus spacing.
		const int sh = 2 * wm->list_item_ysize + 2 * (r + g) + g;
		place(p->selector, 0, y, 0, y + sh, wm);
		set_window_controller(p->selector, CONTROLLER_X2, wm, LAYOUT_PERCENT, 100);
		set_window_action_handler(p->selector, selector_action, p);
		p->selector->flags |= WIN_FLAG_HIDDEN;
		y += sh + g;
	}
	p->content_height = y;
}

int panel_draw(sampler_env_panel_data* p, window* win, window_manager* wm)
{
	// On each draw the bars take the instrument's values, capped at each bar's max; gain and
	// velocity take the current envelope's bytes, capped at 100.
	envelope_edit_state* st = editor_state(p);
	const uint8_t* ins = st ? (const uint8_t*)tsynth_get_chunk(st->mod_num, 0, st->net) : nullptr;
	if (st && ins && has_instrument(st)) {
		for (int i = 0; i < SAMPLER_ENV_BARS; i++) {
			const int v = i == 4 ? sampler_rd16(ins + SAMPLER_I_FADEOUT) : ins[g_bars[i].offset];
			if (p->bars[i]) scrollbar_set_value(p->bars[i], std::min(v, g_bars[i].max));
		}
		if (const uint8_t* env = env_chunk(st, st->current)) {
			if (p->gain) scrollbar_set_value(p->gain, std::min<int>(env[SAMPLER_E_GAIN], 100));
			if (p->velocity) scrollbar_set_value(p->velocity, std::min<int>(env[SAMPLER_E_VELOCITY], 100));
		}
	}
	if (sampler_frame_data* frame = sampler_frame_of_pane(win)) sampler_frame_fit_divider(wm, frame);
	wbd_lock(win);
	draw_frect(0, 0, win->xsize, win->ysize, win->color, wm);
	wm->cur_color = wm->color2;
	const std::string label = std::string(tsynth_get_string(310)) + ":";
	// The label sits one text line plus half the spacing above the list.
	const int y = p->list ? p->list->y - char_y_size(win->font, wm) - wm->interelement_space / 2 : 0;
	draw_string(label.c_str(), 0, y, wm);
	wbd_draw(wm);
	wbd_unlock(wm);
	return 1;
}

}  // namespace

// Pointer events are taken so they do not reach windows below; keys only reach undo.
int envelope_panel_handler(wm_event* evt, window_manager* wm)
{
	window* win = evt->window;
	sampler_env_panel_data* p = (sampler_env_panel_data*)win->data;
	switch (evt->type) {
	case EVT_GET_DATA_SIZE: return sizeof(sampler_env_panel_data);
	case EVT_AFTER_CREATE: panel_create(p, win, wm); return 1;
	case EVT_DRAW: return panel_draw(p, win, wm);
	case EVT_KEY_DOWN: return win->visible && wm->keymap && sampler_editor_undo_key(evt, wm) ? 1 : 0;
	default: return is_pointer_event(evt->type) ? 1 : 0;
	}
}
