// The envelope editor's operations on the Sampler's envelope chunks: points
// added, removed and stepped, the switch and the sustain and loop menu, the
// view's zoom, fit and pinch, the hit test, and the controls panel's bytes.
#include "synth/envelope_edit.h"
#include "base/olog.h"
#include "base/othread.h"
#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Indexed by envelope number; envelope_name returns null outside this range.
const char* const g_names[SAMPLER_ENVS] = { "Volume", "Panning", "Pitch", "Eff.ctl1", "Eff.ctl2", "Eff.ctl3",
	"Eff.ctl4" };

// Header fields holding point indices, shifted along when points are inserted or removed.
const int g_index_fields[3] = { SAMPLER_E_SUSTAIN, SAMPLER_E_LOOP_START, SAMPLER_E_LOOP_END };

// Chunk 0 only when it holds at least SAMPLER_INSTR_SIZE bytes, so fixed offsets into it stay in
// range; most operations use it as a guard.
uint8_t* instrument(const envelope_edit_state* st)
{
	size_t size = 0;
	if (tsynth_get_chunk_info(st->mod_num, 0, st->net, &size, nullptr, nullptr) != 0 || size < SAMPLER_INSTR_SIZE)
		return nullptr;
	return (uint8_t*)tsynth_get_chunk(st->mod_num, 0, st->net);
}

bool valid_envelope(int e)
{
	return e >= 0 && e < SAMPLER_ENVS;
}

// The current envelope's chunk with at least its header, or null.
uint8_t* current_env(const envelope_edit_state* st)
{
	if (!valid_envelope(st->current)) return nullptr;
	const int n = SAMPLER_CHUNK_ENV + st->current;
	size_t size = 0;
	if (tsynth_get_chunk_info(st->mod_num, n, st->net, &size, nullptr, nullptr) != 0 || size < SAMPLER_ENV_HDR)
		return nullptr;
	return (uint8_t*)tsynth_get_chunk(st->mod_num, n, st->net);
}

// Points follow the header at 4 bytes each: a 16-bit tick x, then a 16-bit level y.
uint16_t point_x(const uint8_t* env, int i)
{
	return sampler_rd16(env + SAMPLER_ENV_HDR + 4 * i);
}

uint16_t point_y(const uint8_t* env, int i)
{
	return sampler_rd16(env + SAMPLER_ENV_HDR + 4 * i + 2);
}

void set_point(uint8_t* env, int i, uint32_t x, uint32_t y)
{
	sampler_wr16(env + SAMPLER_ENV_HDR + 4 * i, x);
	sampler_wr16(env + SAMPLER_ENV_HDR + 4 * i + 2, y);
}

// The module mutex, locked; null (logged with `fmt` and the error) when it cannot be.
omutex* lock(const envelope_edit_state* st, const char* fmt)
{
	omutex* m = tsynth_get_module_mutex(st->mod_num, st->net);
	// A module without a mutex is logged and reported like a lock error, with -1.
	const int err = m ? omutex_lock(m) : -1;
	if (err != 0) {
		olog_message(fmt, err);
		return nullptr;
	}
	return m;
}

// Rebuilds what the playback keeps of envelope e after its chunk changed.
void refresh(const envelope_edit_state* st, sampler_data* d, int e)
{
	sampler_refresh_envelopes(st->mod_num, d, st->net);
	sampler_rebuild_env_tables(d, 1 << e);
}

// Inserts after the selected point. Between two points it takes their midpoint: (100, 0) and (200,
// 32768) give (150, 16384). After the last point it goes 64 / zoom ticks further at the same
// level, 16 ticks at zoom 4 and 1 tick above zoom 64. An empty envelope gets (0, 16384) at index
// 0.
int add_point_locked(envelope_edit_state* st)
{
	sampler_data* d = sampler_get_data(st->mod_num, st->net);
	uint8_t* env = current_env(st);
	if (!d || !instrument(st) || !env) return -1;
	const int e = st->current;
	const int n = sampler_env_points(env);
	// The point count is a 16-bit field.
	if (n >= 0xFFFF) return -1;
	int c = 0;
	uint32_t x = 0, y = 16384;
	if (n > 0) {
		const int s = std::clamp(st->selected[e], 0, n - 1);
		c = s + 1;
		if (c < n) {
			x = ((uint32_t)point_x(env, s) + point_x(env, c)) / 2;
			y = ((uint32_t)point_y(env, s) + point_y(env, c)) / 2;
		} else {
			const int step = st->zoom > 0 ? std::max(1, 64 / st->zoom) : 64;
			x = (uint32_t)point_x(env, s) + (uint32_t)step;
			y = point_y(env, s);
			if (x > 0xFFFF) return -1;   // no tick left after the last point
		}
	}
	// The resized chunk may live elsewhere, so env is taken from the result; when the resize gives
	// null, the playback state is still rebuilt before -1 is returned.
	env = (uint8_t*)tsynth_resize_chunk(st->mod_num, SAMPLER_CHUNK_ENV + e, SAMPLER_ENV_HDR + 4 * (size_t)(n + 1),
		st->net);
	if (!env) {
		refresh(st, d, e);
		return -1;
	}
	uint8_t* pts = env + SAMPLER_ENV_HDR;
	// Moves points c..n-1 up one slot; when c is n nothing moves.
	memmove(pts + 4 * (c + 1), pts + 4 * c, 4 * (size_t)(n - c));
	set_point(env, c, x, y);
	sampler_wr16(env + SAMPLER_E_COUNT, (uint32_t)(n + 1));
	// Indices at or past c follow their points up: a sustain at 2 with an insert at 1 becomes 3.
	// The first point of an empty envelope sets all three to 0.
	for (int at : g_index_fields) {
		const uint32_t i = sampler_rd16(env + at);
		if (n == 0) sampler_wr16(env + at, 0);
		else if (i >= (uint32_t)c) sampler_wr16(env + at, i + 1);
	}
	st->selected[e] = c;
	refresh(st, d, e);
	return 0;
}

int remove_point_locked(envelope_edit_state* st)
{
	sampler_data* d = sampler_get_data(st->mod_num, st->net);
	uint8_t* env = current_env(st);
	if (!d || !instrument(st) || !env) return -1;
	const int e = st->current;
	const int n = sampler_env_points(env);
	const int a = st->selected[e];
	// The only remaining point cannot be removed.
	if (a < 0 || n <= 1 || a >= n) return -1;
	uint8_t* pts = env + SAMPLER_ENV_HDR;
	memmove(pts + 4 * a, pts + 4 * (a + 1), 4 * (size_t)(n - 1 - a));
	sampler_wr16(env + SAMPLER_E_COUNT, (uint32_t)(n - 1));
	// Indices above a move down with their points, then are kept within the new count. Example: 4
	// points, remove index 3; an index 3 stays 3 by the first test and is clamped to 2.
	for (int at : g_index_fields) {
		uint32_t i = sampler_rd16(env + at);
		if (i > (uint32_t)a) i--;
		if (i >= (uint32_t)(n - 1)) i = (uint32_t)(n - 2);
		sampler_wr16(env + at, i);
	}
	// Removing the last point selects the new last one; otherwise the same index now names the
	// point that followed.
	if (a == n - 1) st->selected[e] = n - 2;
	refresh(st, d, e);
	return 0;
}

int64_t tick_span(int dx, int width, int zoom)
{
	if (width <= 0 || zoom <= 0) return 0;
	// The view width spans 512 / zoom ticks: width 1024 at zoom 2 turns 100 pixels into 100 * 512
	// / 1024 / 2 = 25 ticks.
	return (int64_t)dx * 512 / width / zoom;
}

}  // namespace

void envelope_edit_init(envelope_edit_state* st, int mod_num, tsynth_net* net)
{
	memset(st, 0, sizeof(*st));
	st->mod_num = mod_num;
	st->net = net;
	// -1 marks an envelope with no point selected.
	for (auto& s : st->selected) s = -1;
	st->zoom = 1;
	st->scroll = ENVELOPE_SCROLL_HOME;
}

const char* envelope_name(int index)
{
	return valid_envelope(index) ? g_names[index] : nullptr;
}

int envelope_add_point(envelope_edit_state* st)
{
	// Unlocks the module mutex whatever the result, so the caller must have locked it, as the
	// handlers below do; the change counter moves only on success.
	const int r = add_point_locked(st);
	if (omutex* m = tsynth_get_module_mutex(st->mod_num, st->net)) omutex_unlock(m);
	if (r == 0) st->net->change_counter++;
	return r;
}

int envelope_remove_point(envelope_edit_state* st)
{
	const int r = remove_point_locked(st);
	if (omutex* m = tsynth_get_module_mutex(st->mod_num, st->net)) omutex_unlock(m);
	if (r == 0) st->net->change_counter++;
	return r;
}

int sample_editor_new_point_handler(envelope_edit_state* st)
{
	// When either check fails no lock is held and the add is not attempted.
	if (!instrument(st) || !lock(st, "sample_editor_new_point_handler: mutex lock error %d\n")) return -1;
	return envelope_add_point(st);
}

int sample_editor_remove_point_handler(envelope_edit_state* st)
{
	if (!instrument(st) || !lock(st, "sample_editor_remove_point_handler: mutex lock error %d\n")) return -1;
	return envelope_remove_point(st);
}

int sample_editor_enable_handler(envelope_edit_state* st)
{
	sampler_data* d = sampler_get_data(st->mod_num, st->net);
	// Checked before locking, then the chunk is read again under the lock.
	if (!d || !instrument(st) || !current_env(st)) return -1;
	omutex* m = lock(st, "sample_editor_enable_handler: mutex lock error %d\n");
	if (!m) return -1;
	uint8_t* env = current_env(st);
	sampler_wr16(env + SAMPLER_E_FLAGS, sampler_rd16(env + SAMPLER_E_FLAGS) ^ SAMPLER_ENV_ON);
	refresh(st, d, st->current);
	omutex_unlock(m);
	st->net->change_counter++;
	return 0;
}

void envelope_select_next_point(envelope_edit_state* st)
{
	const uint8_t* env = current_env(st);
	if (!instrument(st) || !env) return;
	const int n = sampler_env_points(env);
	int& s = st->selected[st->current];
	// With no points the selection becomes 0.
	s = std::max(0, std::min(s + 1, n - 1));
}

void envelope_select_prev_point(envelope_edit_state* st)
{
	if (!instrument(st) || !valid_envelope(st->current)) return;
	int& s = st->selected[st->current];
	// From -1 (nothing selected) this selects point 0.
	s = std::max(s - 1, 0);
}

int envelope_point_step(envelope_edit_state* st, int ticks, int value)
{
	sampler_data* d = sampler_get_data(st->mod_num, st->net);
	const uint8_t* env = current_env(st);
	if (!d || !instrument(st) || !env) return -1;
	const int n = sampler_env_points(env);
	const int i = st->selected[st->current];
	if (i < 0 || i >= n) return -1;
	int64_t x = point_x(env, i);
	// The first point keeps its tick and only its level moves. Others stay strictly between their
	// neighbours: with neighbours at 100 and 110, point 105 moved by +20 stops at 109.
	if (i > 0) {
		x += ticks;
		if (x <= point_x(env, i - 1)) x = (int64_t)point_x(env, i - 1) + 1;
		if (i < n - 1 && x >= point_x(env, i + 1)) x = (int64_t)point_x(env, i + 1) - 1;
		x = std::clamp<int64_t>(x, 0, 0xFFFF);
	}
	const int64_t y = std::clamp<int64_t>((int64_t)point_y(env, i) + value, 0, 32768);
	omutex* m = lock(st, "changing env. point position (2): mutex lock error %d\n");
	if (!m) return -1;
	// Read again under the lock, and the index checked against the count found there.
	uint8_t* w = current_env(st);
	if (w && i < sampler_env_points(w)) {
		set_point(w, i, (uint32_t)x, (uint32_t)y);
		refresh(st, d, st->current);
	}
	omutex_unlock(m);
	st->net->change_counter++;
	return 0;
}

int envelope_menu_has_point_items(const envelope_edit_state* st)
{
	const uint8_t* env = current_env(st);
	if (!env) return 0;
	const int i = st->selected[st->current];
	return i >= 0 && i < sampler_env_points(env) ? 1 : 0;
}

int envelope_editor_menu(envelope_edit_state* st, int item)
{
	const bool point_items = envelope_menu_has_point_items(st) != 0;
	int action = -1;
	// With a selected point the items map straight to the actions up to ENVELOPE_MENU_SUSTAIN;
	// without one the menu has two items, 0 loop and 1 sustain, and anything else does nothing.
	if (point_items) action = item >= 0 && item <= ENVELOPE_MENU_SUSTAIN ? item : -1;
	else action = item == 0 ? ENVELOPE_MENU_LOOP : item == 1 ? ENVELOPE_MENU_SUSTAIN : -1;
	omutex* m = lock(st, "envelope_editor_menu: mutex lock error %d\n");
	if (!m) return -1;
	sampler_data* d = sampler_get_data(st->mod_num, st->net);
	uint8_t* env = current_env(st);
	int r = -1;
	if (d && env && instrument(st) && action >= 0) {
		// With no point selected the index fields get 0.
		const uint32_t sel = (uint32_t)std::max(st->selected[st->current], 0);
		const uint16_t flags = sampler_rd16(env + SAMPLER_E_FLAGS);
		switch (action) {
		case ENVELOPE_MENU_SUSTAIN_POINT: sampler_wr16(env + SAMPLER_E_SUSTAIN, sel); break;
		case ENVELOPE_MENU_LOOP_START: sampler_wr16(env + SAMPLER_E_LOOP_START, sel); break;
		case ENVELOPE_MENU_LOOP_END: sampler_wr16(env + SAMPLER_E_LOOP_END, sel); break;
		case ENVELOPE_MENU_LOOP: sampler_wr16(env + SAMPLER_E_FLAGS, flags ^ SAMPLER_ENV_LOOP); break;
		case ENVELOPE_MENU_SUSTAIN: sampler_wr16(env + SAMPLER_E_FLAGS, flags ^ SAMPLER_ENV_SUSTAIN); break;
		}
		const uint16_t ls = sampler_rd16(env + SAMPLER_E_LOOP_START), le = sampler_rd16(env + SAMPLER_E_LOOP_END);
		// Loop start stays at or before loop end: setting the end to 2 while the start is 5 leaves
		// start 2 and end 5.
		if (le < ls) {
			sampler_wr16(env + SAMPLER_E_LOOP_START, le);
			sampler_wr16(env + SAMPLER_E_LOOP_END, ls);
		}
		refresh(st, d, st->current);
		r = 0;
	}
	// The change counter moves whether or not anything was written.
	st->net->change_counter++;
	omutex_unlock(m);
	return r;
}

void envelope_zoom_in(envelope_edit_state* st)
{
	if (!instrument(st)) return;
	// Doubles only while the result stays within ENVELOPE_ZOOM_MAX.
	if (st->zoom <= ENVELOPE_ZOOM_MAX / 2) st->zoom *= 2;
}

void envelope_zoom_out(envelope_edit_state* st)
{
	if (!instrument(st)) return;
	// Zooming out from 1 returns the scroll home instead.
	if (st->zoom >= 2) st->zoom /= 2;
	else st->scroll = ENVELOPE_SCROLL_HOME;
}

void envelope_wheel_zoom(envelope_edit_state* st, int direction, int dx, int width)
{
	if (!instrument(st) || width <= 0 || st->zoom < 1) return;
	const int old_zoom = st->zoom;
	if (direction > 0) {
		// The wheel doubles only below 16.
		if (st->zoom < 16) st->zoom = std::min(st->zoom * 2, ENVELOPE_ZOOM_MAX);
	} else if (direction < 0) {
		if (st->zoom > 1) st->zoom /= 2;
		else st->scroll = ENVELOPE_SCROLL_HOME;
	}
	if (st->zoom == old_zoom) return;
	// The tick under the pointer stays under it.
	const int64_t d = (int64_t)dx * 512 / width;
	const int64_t s = (int64_t)st->scroll + d / old_zoom - d / st->zoom;
	st->scroll = (int32_t)std::clamp<int64_t>(s, 0, INT32_MAX);
}

// Fits the view to the latest last point among the enabled envelopes, or 256 ticks when none is
// enabled. Example: last point at 100 raises z while 512 / (z + 1) >= 100, stopping at 5 (512 / 6
// = 85), and scrolls to 50.
void envelope_view_fit(envelope_edit_state* st)
{
	int last = 0;
	bool any = false;
	for (int e = 0; e < SAMPLER_ENVS; e++) {
		const uint8_t* env = (const uint8_t*)tsynth_get_chunk(st->mod_num, SAMPLER_CHUNK_ENV + e, st->net);
		const int n = sampler_env_points(env);
		if (n < 1 || !(sampler_rd16(env + SAMPLER_E_FLAGS) & SAMPLER_ENV_ON)) continue;
		last = any ? std::max(last, (int)point_x(env, n - 1)) : point_x(env, n - 1);
		any = true;
	}
	const int L = any ? last : 256;
	int z = 1;
	while (z < 16 && 512 / (z + 1) >= L) z++;
	st->zoom = z;
	if (z > 1) st->scroll = L / 2;
}

void envelope_view_drag(envelope_edit_state* st, int p, int what, int x, int y, int width)
{
	// Only pointers 0 and 1 are tracked.
	if (p < 0 || p > 1 || width <= 0) return;
	st->cur_x[p] = x;
	st->cur_y[p] = y;
	// A press or release starts a new gesture baseline from the current pointers and view.
	if (what == ENVELOPE_PTR_DOWN || what == ENVELOPE_PTR_UP) {
		st->down[p] = what == ENVELOPE_PTR_DOWN;
		// The gesture starts again from here with the pointers still down.
		st->start_zoom = st->zoom;
		st->start_scroll = st->scroll;
		for (int i = 0; i < 2; i++) {
			st->start_x[i] = st->cur_x[i];
			st->start_y[i] = st->cur_y[i];
		}
		return;
	}
	// Moves count only for a pointer that is down.
	if (what != ENVELOPE_PTR_MOVE || !st->down[p] || st->start_zoom < 1) return;
	if (st->down[0] && st->down[1]) {
		const double d0 = std::hypot((double)st->start_x[1] - st->start_x[0], (double)st->start_y[1] - st->start_y[0]);
		const double d1 = std::hypot((double)st->cur_x[1] - st->cur_x[0], (double)st->cur_y[1] - st->cur_y[0]);
		if (d0 < 1 || d1 < 1) return;
		// Zoom scales by start distance over current distance: start zoom 4 with the pointers
		// going from 100 to 200 pixels apart gives 2. The tick under the starting midpoint is then
		// placed under the current midpoint.
		const double z = st->start_zoom * d0 / d1;
		st->zoom = (int32_t)std::clamp(z, 1.0, (double)ENVELOPE_ZOOM_MAX);
		const int m0 = (int)(((int64_t)st->start_x[0] + st->start_x[1]) / 2);
		const int m1 = (int)(((int64_t)st->cur_x[0] + st->cur_x[1]) / 2);
		const int64_t tick = st->start_scroll + tick_span(m0 - width / 2, width, st->start_zoom);
		const int64_t s = tick - tick_span(m1 - width / 2, width, st->zoom);
		st->scroll = (int32_t)std::clamp<int64_t>(s, 0, INT32_MAX);
	} else {
		// The view follows the finger: at width 512 and zoom 1, dragging 128 pixels right scrolls
		// 128 ticks back, stopping at 0.
		const int64_t s = st->start_scroll - tick_span(x - st->start_x[p], width, st->zoom);
		st->scroll = (int32_t)std::clamp<int64_t>(s, 0, INT32_MAX);
	}
}

int envelope_point_at(const envelope_edit_state* st, int x, int y, int top, int height, int width, int half)
{
	const uint8_t* env = current_env(st);
	if (!env || width <= 0 || height <= 0) return -1;
	const int n = sampler_env_points(env);
	const int64_t bottom = (int64_t)top + height;
	int best = -1;
	int64_t best_d = 0;
	for (int i = 0; i < n; i++) {
		// The scroll tick is at the middle of the view; level 0 is at the bottom and 32768 at the
		// top, kept one pixel inside it.
		const int64_t px = width / 2 + (int64_t)width * st->zoom * ((int64_t)point_x(env, i) - st->scroll) / 512;
		const int64_t py = std::min(bottom - (int64_t)height * point_y(env, i) / 32768, bottom - 1);
		const int64_t dx = x - px, dy = y - py;
		// Only points within `half` pixels on both axes count; the nearest by squared distance
		// wins, and a tie keeps the lower index.
		if (dx < -half || dx > half || dy < -half || dy > half) continue;
		const int64_t dist = dx * dx + dy * dy;
		if (best < 0 || dist < best_d) {
			best = i;
			best_d = dist;
		}
	}
	return best;
}

int envelope_panel_set(envelope_edit_state* st, int control, int value)
{
	// Controls 0..3 are bytes from SAMPLER_I_VIB_TYPE on, control 4 the 16-bit fadeout; each value
	// is clamped to its maximum here.
	static const int max_of[5] = { 2, 255, 255, 63, 8192 };
	if (control >= 0 && control < 5) {
		uint8_t* h = instrument(st);
		if (!h) return -1;
		const int v = std::clamp(value, 0, max_of[control]);
		if (control == 4) sampler_wr16(h + SAMPLER_I_FADEOUT, (uint32_t)v);
		else h[SAMPLER_I_VIB_TYPE + control] = (uint8_t)v;
	} else if (control >= ENVELOPE_PANEL_GAIN && control <= ENVELOPE_PANEL_CTL) {
		uint8_t* env = current_env(st);
		if (!env) return -1;
		const int at = control == ENVELOPE_PANEL_GAIN ? SAMPLER_E_GAIN
			: control == ENVELOPE_PANEL_VELOCITY  ? SAMPLER_E_VELOCITY
												  : SAMPLER_E_CTL;
		// The current envelope's gain, velocity and controller bytes, clamped to 0..255.
		env[at] = (uint8_t)std::clamp(value, 0, 255);
	} else {
		return -1;
	}
	st->net->change_counter++;
	return 0;
}

void envelope_panel_select(envelope_edit_state* st, int envelope)
{
	// An invalid index leaves the current envelope unchanged.
	if (valid_envelope(envelope)) st->current = envelope;
}
