// Toolbars: the user lays out a row of small widgets by a configuration text;
// the transport buttons light up while the song plays or records, the level
// meter and the CPU graph follow the sound, the volume is dragged or wheeled.
#include "app/shell/toolbars.h"
#include "app/shell/main_keymap.h"
#include "app/shell/main_menu.h"
#include "app/shell/main_window.h"
#include "app/project/proj_props.h"
#include "app/strings.h"
#include "app/network/cpu_usage.h"
#include "app/shell/transport.h"
#include "app/shell/undo_feedback.h"
#include "base/omem.h"
#include "base/oprofile.h"
#include "base/osymtab.h"
#include "base/othread.h"
#include "engine/engine.h"
#include "engine/rings.h"
#include "synth/net.h"
#include "wm/decorator.h"
#include "wm/draw.h"
#include "wm/keymap.h"
#include "wm/placement.h"
#include "wm/region.h"
#include "wm/text.h"
#include "wm/theme.h"
#include "wm/widgets/button.h"
#include "wm/widgets/layout_widgets.h"
#include "wm/wm.h"
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

// Builds toolbars from configuration texts and runs their widgets. add_kalder_widgets splits a
// comma-separated text and looks up each name in the table that toolbar_widgets_global_init fills
// from these names, whose order must match widget_kind. It then places each widget made by
// make_widget either against the left edge, after a ghost window that is zero or S wide, or, after
// a ">" token, against the right edge. Buttons get the main data as their action's user data; the
// other widgets keep a head that holds their window, the main window (their host) and the main
// data, through which they reach the engine while it is alive. CPU graphs sample the network's
// peak load on a 500 ms timer, rest while idle and are woken by tiny_cpu_monitors_wake, and the
// floating toolbar builds its row from the profile entry tb3_cfg.
const char* const toolbar_widget_names[TOOLBAR_WIDGET_KINDS] = { "<", ">", "play", "play2", "play3", "stop", "rec",
	"vol", "svol", "lev", "undo", "redo", "cut", "copy", "paste", "dup", "bpm", "bpmtpl", "clock", "cpu", "cpu2" };

namespace {

// Each value equals the index of its name in toolbar_widget_names, which is what the symbol table
// maps names to.
enum widget_kind {
	W_LEFT,
	W_RIGHT,
	W_PLAY,
	W_PLAY2,
	W_PLAY3,
	W_STOP,
	W_REC,
	W_VOL,
	W_SVOL,
	W_LEV,
	W_UNDO,
	W_REDO,
	W_CUT,
	W_COPY,
	W_PASTE,
	W_DUP,
	W_BPM,
	W_BPMTPL,
	W_CLOCK,
	W_CPU,
	W_CPU2
};

#define TOKEN_MAX 32
#define COMPACT_VOLUME_XSIZE 128
#define VOLUME_MAX 512          // 256 = 100 %
// One wheel notch moves the volume by 4, about 1.6 % of 256.
#define VOLUME_WHEEL_STEP 4
#define CPU_TIMER_MS 500
// Text scale for doubled text; 256 is normal size, and volume_draw restores it at the end.
#define TEXT_SCALE_DOUBLE 512
// Shortcuts of section "main" the edit buttons post.
#define ACTION_CUT 15
#define ACTION_COPY 16
#define ACTION_PASTE 17
#define ACTION_DUPLICATE 18

// Maps widget names to kinds and is built once; while it is null, every token is skipped.
osymtab* toolbar_widget_symtab = nullptr;

uint32_t parent_color(const window* win)
{
	// Widgets paint their background in the parent's color so that they blend into the bar.
	return win->parent ? win->parent->color : win->color;
}

bool is_divider(const window* w)
{
	return w && w->handler == divider_handler;
}

// The events a widget takes so that presses do not reach the windows below.
bool pointer_event(int type)
{
	// Relies on the focus and pointer events lying in one range of type values; handlers return 1
	// for them to consume them.
	return type >= EVT_FOCUS && type <= EVT_TOUCH_MOVE;
}

// Fills the record's head from the window's host, the main window.
template <class T>
T* head_init(window* win, const char* caller)
{
	// The caller has already checked win->data, and T must have a head member h.
	T* d = (T*)win->data;
	d->h.win = win;
	d->h.main_win = (window*)win->host;
	d->h.main = check_kalder_win(d->h.main_win, caller);
	return d;
}

kalder_engine* engine_of(const toolbar_widget_head& h)
{
	// Also null while the engine exists but is not alive; the widgets then show no engine values.
	return h.main && h.main->engine && h.main->engine->alive ? h.main->engine : nullptr;
}

tsynth_net* net_of(const toolbar_widget_head& h)
{
	kalder_engine* e = engine_of(h);
	return e ? e->net : nullptr;
}

void draw_centered(const char* text, uint32_t color, window* win, window_manager* wm)
{
	wm->cur_color = color;
	// Offsets turn negative when the text is wider than the widget, so it overflows evenly on both
	// sides.
	int x = (win->xsize - font_string_x_size(text, wm)) / 2;
	int y = (win->ysize - font_char_y_size(wm)) / 2;
	draw_string(text, x, y, wm);
}

// --- buttons ---

kalder_window_data* action_data(void* user_data)
{
	// make_button passes the main data as user data, so win here is the main window.
	return (kalder_window_data*)user_data;
}

int toolbar_play_action(void* user_data, window*, window_manager*)
{
	main_play(action_data(user_data)->win);
	return 0;
}

int toolbar_play_from_beginning_action(void* user_data, window*, window_manager*)
{
	main_play_from_beginning(action_data(user_data)->win);
	return 0;
}

int toolbar_play_pattern_action(void* user_data, window*, window_manager*)
{
	main_play_pattern(action_data(user_data)->win);
	return 0;
}

int toolbar_stop_action(void* user_data, window*, window_manager*)
{
	main_stop(action_data(user_data)->win);
	return 0;
}

int toolbar_record_action(void* user_data, window*, window_manager*)
{
	main_record(action_data(user_data)->win);
	return 0;
}

int toolbar_undo_action(void* user_data, window*, window_manager*)
{
	kalder_undo(action_data(user_data)->win);
	return 0;
}

int toolbar_redo_action(void* user_data, window*, window_manager*)
{
	kalder_redo(action_data(user_data)->win);
	return 0;
}

// Posts the key of a shortcut so that it reaches the focused editor as typed.
void post_shortcut(int action, window_manager* wm)
{
	const keymap_binding* b = keymap_get_binding(wm->keymap, MAIN_KEYMAP_SECTION, action, 0, wm);
	// With no binding in the main section, the button does nothing.
	if (!b) return;
	// A press and a release with no target window, carrying the binding's key and modifier flags.
	send_event_full(nullptr, EVT_KEY_DOWN, b->flags, 0, 0, b->key, 0, 1024, wm);
	send_event_full(nullptr, EVT_KEY_UP, b->flags, 0, 0, b->key, 0, 1024, wm);
}

int toolbar_cut_action(void*, window*, window_manager* wm)
{
	post_shortcut(ACTION_CUT, wm);
	return 0;
}

int toolbar_copy_action(void*, window*, window_manager* wm)
{
	post_shortcut(ACTION_COPY, wm);
	return 0;
}

int toolbar_paste_action(void*, window*, window_manager* wm)
{
	post_shortcut(ACTION_PASTE, wm);
	return 0;
}

int toolbar_duplicate_action(void*, window*, window_manager* wm)
{
	post_shortcut(ACTION_DUPLICATE, wm);
	return 0;
}

struct button_kind
{
	int kind;
	const char* name;
	int icon;
	window_action_handler action;
};

// Kinds that are buttons; make_widget searches this list first, and each icon number goes to
// set_button_icon.
const button_kind button_kinds[] = {
	{ W_PLAY, "Play", 10, toolbar_play_action },
	{ W_PLAY2, "Play2", 12, toolbar_play_from_beginning_action },
	{ W_PLAY3, "Play3", 11, toolbar_play_pattern_action },
	{ W_STOP, "Stop", 13, toolbar_stop_action },
	{ W_REC, "Rec", 1, toolbar_record_action },
	{ W_UNDO, "Undo", 38, toolbar_undo_action },
	{ W_REDO, "Redo", 39, toolbar_redo_action },
	{ W_CUT, "Cut", 40, toolbar_cut_action },
	{ W_COPY, "Copy", 41, toolbar_copy_action },
	{ W_PASTE, "Paste", 42, toolbar_paste_action },
	{ W_DUP, "Duplicate", 43, toolbar_duplicate_action },
};

window* make_button(const button_kind& k, window* parent, window* main_win, kalder_window_data* d, window_manager* wm)
{
	// Undo, redo and duplicate repeat while they are held.
	bool repeat = k.kind == W_UNDO || k.kind == W_REDO || k.kind == W_DUP;
	uint32_t color = wm->button_color;
	// Play buttons use the highlight color, record uses red, and the rest use the button color.
	if (k.kind == W_PLAY || k.kind == W_PLAY2 || k.kind == W_PLAY3)
		color = highlight_color(wm);
	else if (k.kind == W_REC)
		color = wm->red;
	set_button_icon(k.icon, main_win);
	wm->widgets.next_button_flags = BUTTON_FLAG_PARENT_COLOR | BUTTON_FLAG_NO_FRAME | (repeat ? BUTTON_FLAG_AUTOREPEAT : 0);
	window* w = new_window_with_host(k.name, 0, 0, 1, 1, color, parent, main_win, button_handler, wm);
	if (!w) return nullptr;
	// Holding them must not take the keyboard focus from the editor.
	if (repeat) w->flags |= WIN_FLAG_NO_FOCUS_ON_CLICK;
	set_window_action_handler(w, k.action, d);
	return w;
}

// One widget of kind `kind`: the window and its width; m: its side margin.
window* make_widget(int kind, window* parent, window* main_win, kalder_window_data* d, int* w, int* m,
	window_manager* wm)
{
	// The width defaults to one scroll-bar size S and the margin to 0; each case overrides what it
	// needs.
	int S = wm->scrollbar_size;
	int sp = wm->interelement_space;
	int font = main_win->font;
	auto text_w = [&](const char* t) { return string_x_size(t, font, wm) + 2 * sp; };
	*w = S;
	*m = 0;
	// Button kinds return here even if creation failed; the play, pattern-play and record buttons
	// are remembered in the main data.
	for (const button_kind& k : button_kinds) {
		if (k.kind != kind) continue;
		window* b = make_button(k, parent, main_win, d, wm);
		if (kind == W_PLAY) d->play_button = b;
		if (kind == W_PLAY3) d->pat_play_button = b;
		if (kind == W_REC) d->rec_button = b;
		return b;
	}
	window* r = nullptr;
	switch (kind) {
	case W_VOL:
	case W_SVOL: {
		int base = 2 * S;
		// A full volume on a divider without touch control gets a quarter of the screen; either
		// kind is at least as wide as its label plus "100%".
		if (kind == W_VOL && !wm->touch_control && is_divider(parent)) base = wm->screen_xsize / 4;
		const char* vol = app_get_string(64);
		*w = std::max(base, string_x_size(vol, font, wm) + text_w("100%"));
		return new_window_with_host("Volume", 0, 0, 1, 1, wm->button_color, parent, main_win, volume_handler, wm);
	}
	// With S 30 the width is 30 / 5 * 2 = 12 plus the gap between the two bars; S of 24 or less
	// gives 10. One spacing of margin sits on each side.
	case W_LEV:
		*w = (S > 24 ? (S / 5) * 2 : 10) + wm->interelement_space2;
		*m = sp;
		r = new_window_with_host("Level indicator", 0, 0, 1, 1, wm->button_color, parent, main_win,
			level_indicator_handler, wm);
		d->level_indicator = r;
		return r;
	// The width fits sample text as wide as the widest value.
	case W_BPM:
	case W_BPMTPL:
		*w = text_w(kind == W_BPM ? "0000" : "0000/00");
		r = new_window_with_host(kind == W_BPM ? "BPM" : "BPMTPL", 0, 0, 1, 1, wm->button_color, parent, main_win,
			bpmtpl_handler, wm);
		// This runs after the handler's EVT_AFTER_CREATE set both flags, so the bpm kind ends up
		// showing only the BPM.
		if (r && kind == W_BPM) ((bpmtpl_data*)r->data)->flags = BPMTPL_SHOW_BPM;
		(kind == W_BPM ? d->bpm : d->bpmtpl) = r;
		return r;
	case W_CLOCK:
		*w = text_w("00:00");
		r = new_window_with_host("Clock", 0, 0, 1, 1, wm->button_color, parent, main_win, clock_handler, wm);
		d->clock = r;
		return r;
	case W_CPU:
	case W_CPU2:
		*w = text_w("100%");
		r = new_window_with_host("CPU", 0, 0, 1, 1, wm->button_color, parent, main_win, tiny_cpu_monitor_handler, wm);
		// The plain graph lets presses through to its parent.
		if (r && kind == W_CPU) r->flags |= WIN_FLAG_TRANSPARENT_FOR_POINTER;
		return r;
	// Also covers "<" and ">", which add_kalder_widgets handles before it calls here.
	default: return nullptr;
	}
}

// The next token of cfg (from *p): its name in out, or false at the end.
bool next_token(const char** p, char* out)
{
	// Example: "play, stop x,," yields "play", then "stop" (cut at its inner space), then "", and
	// then false at the end. A name is cut to 31 characters, and out must hold TOKEN_MAX bytes.
	const char* s = *p;
	if (!*s) return false;
	const char* end = strchr(s, ',');
	size_t len = end ? (size_t)(end - s) : strlen(s);
	*p = end ? end + 1 : s + len;
	size_t n = std::min(len, (size_t)TOKEN_MAX - 1);
	memcpy(out, s, n);
	out[n] = 0;
	char* name = out;
	while (*name == ' ') name++;
	if (char* sp = strchr(name, ' ')) *sp = 0;
	memmove(out, name, strlen(name) + 1);
	return true;
}

// --- level indicator ---

void level_indicator_draw(window* win, const toolbar_widget_head& h, window_manager* wm)
{
	kalder_engine* e = engine_of(h);
	uint32_t pc = parent_color(win);
	int p0 = 0, p1 = 0, overload = 0;
	if (e) {
		uint32_t now = wm_time_ticks(wm);
		// Levels are clamped to 0..255, and clip is read atomically.
		p0 = std::clamp(kalder_get_history(0, now, e), 0, 255);
		p1 = std::clamp(kalder_get_history(1, now, e), 0, 255);
		overload = std::atomic_ref<int32_t>(e->clip).load(std::memory_order_relaxed);
	}
	// What the screen now holds, for the frame work to see when it changes.
	if (h.main) {
		h.main->level_drawn[0] = p0;
		h.main->level_drawn[1] = p1;
		h.main->level_drawn[2] = std::max(overload, 0);
	}
	// When silent and not overloaded, only the background is drawn, without the lock.
	if (p0 == 0 && p1 == 0 && overload <= 0) {
		draw_window_frect(win, 0, 0, win->xsize, win->ysize, pc, wm);
		return;
	}
	uint32_t bright = wm->color3;
	uint32_t dim = draw_blend(wm->color3, pc, 128);
	if (overload > 0) {
		// The overload is scaled by the sample rate: at 44100 Hz an overload of 44100 gives u 256,
		// a half blend toward red (a 128). u of 510 or more, or no known rate, gives full red; u
		// of 0 or 1 leaves the colors unchanged.
		int rate = e->net && e->net->sampling_freq > 0 ? e->net->sampling_freq : e->freq;
		int64_t u = rate > 0 ? (int64_t)overload * 256 / rate : 510;
		if (u >= 510) {
			bright = dim = wm->red;
		} else if (u > 1) {
			uint32_t a = (uint32_t)(u / 2);
			bright = draw_blend(wm->red, bright, a);
			dim = draw_blend(wm->red, dim, a);
		}
	}
	int W = win->xsize, H = win->ysize;
	int ss = wm->interelement_space2;
	// b is the width of each bar; the two bars are separated by the gap ss.
	int b = (W - ss) / 2;
	wbd_lock(win);
	draw_frect(0, 0, W, H, pc, wm);
	// The left bar shows level 1 and the right bar level 0.
	const int bars[2][2] = { { 0, p1 }, { b + ss, p0 } };
	for (const auto& bar : bars) {
		int x = bar[0], P = bar[1];
		// The dim part is linear and the bright part four times as tall, capped at H: with H 40
		// and P 64, lin is 10 and mag is 40, a 10-pixel dim base under 30 bright pixels.
		int lin = P * H / 256;
		int mag = std::min(H, P * H / 64);
		draw_frect(x, H - lin, b, lin, dim, wm);
		draw_frect(x, H - mag, b, mag - lin, bright, wm);
	}
	wbd_draw(wm);
	wbd_unlock(wm);
}

// --- CPU-load graph ---

// Put off this long the timer never comes in practice, and the idle main
// loop, which sleeps no later than the next deadline, is not woken for it.
#define CPU_TIMER_RESTING_MS 0x7FFFFFFFu

void tiny_cpu_monitor_timer(void* user_data, wm_timer* timer, window_manager* wm)
{
	tiny_cpu_monitor_data* d = (tiny_cpu_monitor_data*)user_data;
	kalder_engine* e = engine_of(d->h);
	tsynth_net* net = e ? e->net : nullptr;
	if (!net) return;
	// Bit 1 of cpu_usage_enable is this graph's request and is set again on each tick; while
	// exporting, the whole byte is cleared and nothing is sampled.
	std::atomic_ref<uint8_t> enable(net->cpu_usage_enable);
	if (e->flags & KALDER_ENGINE_FLAG_EXPORTING) {
		enable.store(0, std::memory_order_relaxed);
		return;
	}
	// Bit 0 and cpu_usage2 belong to the CPU usage window.
	enable.fetch_or(0x02, std::memory_order_relaxed);
	// Peak since the last tick; it is reset so that each tick sees a fresh peak.
	std::atomic_ref<float> peak(net->cpu_usage1);
	float v = peak.load(std::memory_order_relaxed);
	peak.store(0, std::memory_order_relaxed);
	// NaN and out-of-range loads must not reach the integer conversion.
	int8_t load = (int8_t)(v > 0 ? (int)std::min(v, 100.0f) : 0);
	// A flat graph that stays flat looks the same: nothing to draw.
	bool same = true;
	// same compares the whole history with the new value before that value is written.
	for (int8_t h : d->history) same = same && h == load;
	// The mask needs CPU_HISTORY to be a power of two; pos always marks the newest entry.
	d->pos = (uint8_t)((d->pos + 1) & (CPU_HISTORY - 1));
	d->history[d->pos] = load;
	if (!same) {
		draw_window_alone(d->h.win, wm);
	} else if (load == 0 && !kalder_shared(e->playing).load(std::memory_order_relaxed)) {
		// Zeros drawn and nothing playing: sampling on would only wake the
		// idle main loop; tiny_cpu_monitors_wake starts it again. The timer
		// is put off rather than removed: a timer removed from its own
		// handler would make the one after it miss this frame.
		timer->delay = CPU_TIMER_RESTING_MS;
		d->resting = 1;
	}
}

void tiny_cpu_monitor_link(tiny_cpu_monitor_data* d, bool in)
{
	kalder_window_data* m = d->h.main;
	if (!m) return;
	// Walks by a pointer to each link, so the head and inner entries are handled alike; a present
	// entry is not added twice, and an absent one is left alone.
	tiny_cpu_monitor_data** p = &m->cpu_monitors;
	while (*p && *p != d) p = &(*p)->next;
	if (in && !*p) {
		d->next = nullptr;
		*p = d;
	} else if (!in && *p) {
		*p = d->next;
		d->next = nullptr;
	}
}

void tiny_cpu_monitor_draw(window* win, const tiny_cpu_monitor_data* d, window_manager* wm)
{
	uint32_t pc = parent_color(win);
	uint32_t bar = draw_blend(pc, wm->color2, 128);
	int W = win->xsize, H = win->ysize;
	wbd_lock(win);
	draw_frect(0, 0, W, H, pc, wm);
	// k 1 is the oldest entry (pos + 1) and k CPU_HISTORY the newest, at the right edge; loads
	// 0..100 map to heights 0..H, and each column is at least one pixel wide.
	for (int k = 1; k <= CPU_HISTORY; k++) {
		int x1 = W * (k - 1) / CPU_HISTORY;
		int x2 = W * k / CPU_HISTORY;
		int v = d->history[(d->pos + k) & (CPU_HISTORY - 1)];
		int h = v * H / 100;
		draw_frect(x1, H - h, std::max(1, x2 - x1), h, bar, wm);
	}
	int ss = wm->interelement_space2;
	// Half-transparent strips of the parent color soften both edges.
	wm->cur_transparency = 128;
	draw_frect(0, 0, ss, H, pc, wm);
	draw_frect(W - ss, 0, ss, H, pc, wm);
	wm->cur_transparency = 255;
	char text[16];
	tiny_cpu_monitor_text(d, text, sizeof(text));
	draw_centered(text, wm->color2, win, wm);
	wbd_draw(wm);
	wbd_unlock(wm);
}

// --- volume ---

int32_t get_volume(tsynth_net* net)
{
	// The volume is read and written atomically; without a network it reads as 0 and writes are
	// dropped.
	return net ? std::atomic_ref<int32_t>(net->global_volume).load(std::memory_order_relaxed) : 0;
}

void set_volume(tsynth_net* net, int32_t v)
{
	if (net) std::atomic_ref<int32_t>(net->global_volume).store(v, std::memory_order_relaxed);
}

void volume_end_drag(window* win, volume_data* d, window_manager* wm)
{
	if (!d->dragging) return;
	d->dragging = 0;
	int64_t* x1 = win->controllers[CONTROLLER_X1];
	int64_t* x2 = win->controllers[CONTROLLER_X2];
	// A compact drag had widened the widget: the three saved words of each horizontal program are
	// restored, and the parent is redrawn, since the widget now takes less room.
	if (d->compact && x1 && x2) {
		std::copy(d->saved_x1, d->saved_x1 + 3, x1);
		std::copy(d->saved_x2, d->saved_x2 + 3, x2);
		recalc_regions(wm);
		draw_window(win->parent, wm);
	} else {
		draw_window(win, wm);
	}
}

bool program_words(const int64_t* p, size_t n)
{
	// Controller programs are omem blocks; volume_press writes three words into each only when the
	// block holds that many.
	return p && omem_get_size(p) / sizeof(int64_t) >= n;
}

void volume_press(window* win, volume_data* d, const wm_event* evt, window_manager* wm)
{
	tsynth_net* net = net_of(d->h);
	if (evt->key & MOUSE_BUTTON_SCROLLUP) {
		// No upper limit, but a volume loaded from a file must not overflow.
		set_volume(net, (int32_t)std::min<int64_t>((int64_t)get_volume(net) + VOLUME_WHEEL_STEP, INT32_MAX));
		draw_window(win, wm);
		return;
	}
	if (evt->key & MOUSE_BUTTON_SCROLLDOWN) {
		set_volume(net, (int32_t)std::clamp<int64_t>((int64_t)get_volume(net) - VOLUME_WHEEL_STEP, 0, INT32_MAX));
		draw_window(win, wm);
		return;
	}
	// Only the left button starts a drag; positions are kept in screen coordinates, which do not
	// shift when the widget widens.
	if (!(evt->key & MOUSE_BUTTON_LEFT)) return;
	d->dragging = 1;
	d->start_volume = get_volume(net);
	d->start_x = d->last_x = evt->x + win->screen_x;
	d->x_inside = evt->x;
	int64_t* x1 = win->controllers[CONTROLLER_X1];
	int64_t* x2 = win->controllers[CONTROLLER_X2];
	if (!d->compact || !program_words(x1, 3) || !program_words(x2, 3)) {
		// Dragging across the widget's full width changes the volume by VOLUME_MAX.
		d->range = win->xsize;
		draw_window(win, wm);
		return;
	}
	// Compact: the widget covers its parent's width while dragged.
	std::copy(x1, x1 + 3, d->saved_x1);
	std::copy(x2, x2 + 3, d->saved_x2);
	// X1 becomes 0 and X2 100 percent, so the widget spans its parent while dragged.
	x1[0] = 0;
	x1[1] = LAYOUT_END;
	x2[0] = LAYOUT_PERCENT;
	x2[1] = 100;
	x2[2] = LAYOUT_END;
	// Dragging across the whole screen changes the volume by 512.
	d->range = wm->screen_xsize;
	recalc_regions(wm);
	// screen_x changed with the new layout, so the offset inside the widget is recomputed from the
	// press point.
	d->x_inside = d->start_x - win->screen_x;
	draw_window(win->parent, wm);
}

void volume_move(window* win, volume_data* d, const wm_event* evt, window_manager* wm)
{
	if (!d->dragging || !(evt->key & MOUSE_BUTTON_LEFT)) return;
	int x = evt->x + win->screen_x;
	d->last_x = x;
	d->x_inside = evt->x;
	if (d->range != 0) {
		// Example: with range 400, moving 100 pixels to the right adds 100 * 512 / 400 = 128, half
		// of 100 %. The clamp to 0..512 means any drag brings a wheel-raised volume above 512 back
		// to at most 512.
		int64_t v = d->start_volume + (int64_t)(x - d->start_x) * VOLUME_MAX / d->range;
		set_volume(net_of(d->h), (int32_t)std::clamp<int64_t>(v, 0, VOLUME_MAX));
	}
	draw_window(win, wm);
}

void volume_draw(window* win, const volume_data* d, window_manager* wm)
{
	int W = win->xsize, H = win->ysize;
	uint32_t pc = parent_color(win);
	int32_t volume = get_volume(net_of(d->h));
	bool compact_drag = d->dragging && d->compact;
	int ss = wm->interelement_space2;
	wbd_lock(win);
	wm->cur_transparency = 255;
	draw_frect(0, 0, W, H, pc, wm);
	if (compact_drag) {
		wm->cur_transparency = (uint8_t)std::clamp(wm->pressed_scroll_opacity, 0, 255);
		draw_frect(0, 0, W, H, wm->pressed_scroll_color, wm);
		wm->cur_transparency = 64;
		// Stripes every 32 pixels move with the pointer; the double modulo gives a start in
		// -32..-1 even for a negative last_x.
		for (int x = (d->last_x % 32 + 32) % 32 - 32; x < W; x += 32) draw_frect(x, 0, 2, H, wm->color3, wm);
		wm->cur_transparency = 90;
		// The band is centered vertically, and its height is H times volume over 512.
		int64_t band = (int64_t)H * std::max(0, volume) / VOLUME_MAX;
		draw_frect(0, (int)((H - band) / 2), W, (int)band, wm->color2, wm);
		wm->cur_transparency = 255;
	} else {
		uint32_t bar = draw_blend(pc, wm->color2, 180);
		if (d->dragging) {
			wm->cur_transparency = (uint8_t)std::clamp(wm->pressed_scroll_opacity, 0, 255);
			draw_frect(0, 0, W, H, wm->pressed_scroll_color, wm);
			wm->cur_transparency = 255;
			bar = draw_blend(pc, wm->color2, 140);
		}
		// Volume 512 fills the width, since (512 / 2) * W / 256 = W; higher volumes stay capped at
		// W.
		int64_t filled = std::min<int64_t>(W, (int64_t)(std::max(0, volume) / 2) * W / 256);
		draw_frect(0, 0, (int)filled, H, bar, wm);
		draw_frect(0, 0, 1, H, bar, wm);
	}
	if (d->dragging) draw_vertical_glow_line(win, d->x_inside);
	if (compact_drag && 2 * font_char_y_size(wm) <= H) wm->cur_text_scale = TEXT_SCALE_DOUBLE;
	char text[64];
	const char* vol = app_get_string(64);
	// Shown as a percent of 256, so volume 384 reads 150%.
	snprintf(text, sizeof(text), "%s%d%%", vol ? vol : "", (int)((int64_t)volume * 100 / 256));
	int x = compact_drag ? 2 : (W - font_string_x_size(text, wm)) / 2;
	int y = (H - font_char_y_size(wm)) / 2;
	wm->cur_transparency = 100;
	wm->cur_color = wm->color0;
	// A color0 shadow, offset by ss, under the text.
	draw_string(text, x - ss, y + ss, wm);
	wm->cur_transparency = 255;
	wm->cur_color = wm->color3;
	draw_string(text, x, y, wm);
	wm->cur_text_scale = 256;
	wbd_draw(wm);
	wbd_unlock(wm);
}

// --- floating toolbar ---

window* tbar_decorator(kalder_window_data* d)
{
	window* w = (window*)d->toolbar;
	// The decorator is kept in the main data and stops counting once it is removed.
	return w && !(w->flags & WIN_FLAG_REMOVED) ? w : nullptr;
}

void tbar_fit(window* content, const tbar_data* d, window_manager* wm)
{
	resize_window_with_decorator(content, d->total_xsize, 0, wm);
}

} // namespace

int toolbar_widgets_global_init()
{
	// Runs once, and later calls return 0; -1 means the table could not be made, and then no token
	// is recognised.
	if (toolbar_widget_symtab) return 0;
	toolbar_widget_symtab = osymtab_new(3);
	if (!toolbar_widget_symtab) return -1;
	for (int i = 0; i < TOOLBAR_WIDGET_KINDS; i++) osymtab_iset(toolbar_widget_names[i], i, toolbar_widget_symtab);
	return 0;
}

void toolbar_widgets_global_deinit()
{
	if (toolbar_widget_symtab) osymtab_remove(toolbar_widget_symtab);
	toolbar_widget_symtab = nullptr;
}

char* get_kalder_widget_names_str()
{
	size_t n = 0;
	// Each name's length plus one covers the commas between names and the terminator exactly; the
	// caller owns the returned omem block.
	for (const char* s : toolbar_widget_names) n += strlen(s) + 1;
	char* r = (char*)omem_new(n, "get_kalder_widget_names_str");
	if (!r) return nullptr;
	r[0] = 0;
	for (int i = 0; i < TOOLBAR_WIDGET_KINDS; i++) {
		if (i) strcat(r, ",");
		strcat(r, toolbar_widget_names[i]);
	}
	return r;
}

int add_kalder_widgets(window* win, window* parent, int left_offset, int right_offset, const char* cfg)
{
	if (!parent || !cfg || !cfg[0]) return 0;
	kalder_window_data* d = check_kalder_win(win, "add_kalder_widgets");
	if (!d) return 0;
	window_manager* wm = win->wm;
	int S = wm->scrollbar_size;
	// Reference point for the left side: its width, 0 or S after EVT_BEFORE_LAYOUT, shifts every
	// left widget.
	window* ghost = new_window_with_host("Main menu ghost", -8 * S, 0, 1, 1, wm->button_color, parent, win,
		main_menu_ghost_handler, wm);
	// On a divider, the widgets keep ss from its top and bottom.
	int margin = is_divider(parent) ? wm->interelement_space2 : 0;
	bool right = false;
	// 64-bit sums: a hostile configuration of many widgets must not overflow.
	int64_t L = left_offset, R = right_offset;
	char token[TOKEN_MAX];
	// Unknown and empty names are skipped; "<" and ">" pick the side for the names that follow.
	for (const char* p = cfg; next_token(&p, token);) {
		if (!token[0]) continue;
		int kind = toolbar_widget_symtab ? osymtab_iget(token, -1, toolbar_widget_symtab) : -1;
		if (kind < 0 || kind >= TOOLBAR_WIDGET_KINDS) continue;
		if (kind == W_LEFT || kind == W_RIGHT) {
			right = kind == W_RIGHT;
			continue;
		}
		int w = 0, m = 0;
		window* c = make_widget(kind, parent, win, d, &w, &m, wm);
		if (!c) continue;
		// Left side: positions count from the ghost's right edge. With offset 4, a play button (w
		// 30, m 0) takes 4..34, a level (w 14, m 4) then takes 38..52, and L ends at 56.
		if (!right) {
			L += m;
			set_window_controller(c, CONTROLLER_X1, wm, LAYOUT_REF_WINDOW, ghost, LAYOUT_REF_XSIZE, LAYOUT_ADD, (int)L);
			set_window_controller(c, CONTROLLER_X2, wm, LAYOUT_REF_WINDOW, ghost, LAYOUT_REF_XSIZE, LAYOUT_ADD,
				(int)(L + w));
			L += w + m;
		} else {
			R += m;
			// Right side: R counts from the right edge, so the first widget placed on the right is
			// the rightmost.
			set_window_controller(c, CONTROLLER_X1, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, (int)(R + w));
			set_window_controller(c, CONTROLLER_X2, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, (int)R);
			R += w + m;
		}
		set_window_controller(c, CONTROLLER_Y1, wm, margin);
		set_window_controller(c, CONTROLLER_Y2, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, margin);
	}
	// Total width used, offsets included; tbar_handler sizes its window by it.
	return (int)std::clamp<int64_t>(L + R, INT32_MIN, INT32_MAX);
}

void bpmtpl_text(const bpmtpl_data* d, char* out, size_t size)
{
	if (!out || size == 0) return;
	out[0] = 0;
	kalder_engine* e = d ? engine_of(d->h) : nullptr;
	if (!e) return;
	bool bpm = d->flags & BPMTPL_SHOW_BPM;
	bool tpl = d->flags & BPMTPL_SHOW_TPL;
	// With BPM 125 and speed 6 and both flags set, the text is the heart followed by 125/6; with
	// one flag the slash is dropped, and with no engine the text stays empty.
	char b[8] = "", t[8] = "";
	if (bpm) snprintf(b, sizeof(b), "%d", (int)e->bpm);
	if (tpl) snprintf(t, sizeof(t), "%d", (int)e->speed);
	// Glyph 0x0C is a heart in the built-in fonts.
	snprintf(out, size, "\x0c%s%s%s", b, bpm && tpl ? "/" : "", t);
}

void tiny_cpu_monitors_wake(kalder_window_data* main, window_manager* wm)
{
	kalder_engine* e = main && main->engine && main->engine->alive ? main->engine : nullptr;
	if (!e || !e->net) return;
	bool resting = false;
	// Nothing to do unless some graph is resting.
	for (tiny_cpu_monitor_data* d = main->cpu_monitors; d; d = d->next) resting = resting || d->resting;
	if (!resting) return;
	tsynth_net* net = e->net;
	// A new project's network has not been asked to measure yet.
	if (!(e->flags & KALDER_ENGINE_FLAG_EXPORTING))
		std::atomic_ref<uint8_t>(net->cpu_usage_enable).fetch_or(0x02, std::memory_order_relaxed);
	// A render that measured anything leaves a peak behind; a network at rest
	// is not rendered and leaves none.
	bool busy = kalder_shared(e->playing).load(std::memory_order_relaxed) ||
		std::atomic_ref<float>(net->cpu_usage1).load(std::memory_order_relaxed) > 0;
	// Still idle: the graphs keep resting and the main loop stays asleep.
	if (!busy) return;
	// Frame work runs after the timers: the list of timers may change here.
	for (tiny_cpu_monitor_data* d = main->cpu_monitors; d; d = d->next) {
		if (!d->resting) continue;
		// The put-off timer is replaced by a new one, so sampling resumes CPU_TIMER_MS from now.
		remove_timer(d->timer, wm);
		d->timer = add_timer(tiny_cpu_monitor_timer, d, CPU_TIMER_MS, wm);
		d->resting = 0;
	}
}

void tiny_cpu_monitor_text(const tiny_cpu_monitor_data* d, char* out, size_t size)
{
	if (!out || size == 0) return;
	// The newest sample, as a percent.
	snprintf(out, size, "%d%%", d ? (int)d->history[d->pos & (CPU_HISTORY - 1)] : 0);
}

int main_menu_ghost_handler(wm_event* evt, window_manager* wm)
{
	window* win = evt->window;
	switch (evt->type) {
	case EVT_AFTER_CREATE:
		// Starts zero wide and one scroll bar tall; the pointer passes through it, and it asks for
		// EVT_BEFORE_LAYOUT.
		win->xsize = 0;
		win->ysize = (int16_t)wm->scrollbar_size;
		win->flags |= WIN_FLAG_TRANSPARENT_FOR_POINTER | WIN_FLAG_BEFORE_LAYOUT;
		return 0;
	case EVT_BEFORE_LAYOUT: {
		// A toolbar at the top edge leaves room for the main menu button.
		window* p = win->parent;
		int S = wm->scrollbar_size;
		win->xsize = 0;
		// Example: with the root at 0 and S 30, a divider at y 10 that is 40 tall gives 10 + 10 <
		// 30, so the ghost grows to 30.
		if (is_divider(p) && wm->root && p->screen_y + p->ysize / 4 < wm->root->screen_y + S) win->xsize = (int16_t)S;
		return 1;
	}
	case EVT_DRAW:
		wbd_lock(win);
		draw_frect(0, 0, win->xsize, win->ysize, parent_color(win), wm);
		wbd_draw(wm);
		wbd_unlock(wm);
		return 1;
	default: return pointer_event(evt->type) ? 1 : 0;
	}
}

int bpmtpl_handler(wm_event* evt, window_manager* wm)
{
	window* win = evt->window;
	if (evt->type == EVT_GET_DATA_SIZE) return (int)sizeof(bpmtpl_data);
	bpmtpl_data* d = (bpmtpl_data*)win->data;
	if (!d) return 0;
	switch (evt->type) {
	case EVT_AFTER_CREATE:
		head_init<bpmtpl_data>(win, "bpmtpl_handler");
		// Both are shown by default; make_widget narrows the bpm kind afterwards.
		d->flags = BPMTPL_SHOW_BPM | BPMTPL_SHOW_TPL;
		return 0;
	case EVT_DRAW: {
		char text[32];
		bpmtpl_text(d, text, sizeof(text));
		wbd_lock(win);
		draw_frect(0, 0, win->xsize, win->ysize, parent_color(win), wm);
		draw_centered(text, wm->color2, win, wm);
		wbd_draw(wm);
		wbd_unlock(wm);
		return 1;
	}
	case EVT_MOUSE_UP:
		// A click opens the project properties.
		show_proj_props(d->h.main_win);
		return 1;
	default: return pointer_event(evt->type) ? 1 : 0;
	}
}

int clock_handler(wm_event* evt, window_manager* wm)
{
	window* win = evt->window;
	if (evt->type == EVT_GET_DATA_SIZE) return (int)sizeof(toolbar_widget_head);
	switch (evt->type) {
	case EVT_AFTER_CREATE: {
		// Unlike the other handlers this one has no early null check; the head is filled only when
		// data exists, and drawing does not use it.
		toolbar_widget_head* h = (toolbar_widget_head*)win->data;
		if (h) {
			h->win = win;
			h->main_win = (window*)win->host;
			h->main = check_kalder_win(h->main_win, "clock_handler");
		}
		// Presses fall through to the divider.
		win->flags |= WIN_FLAG_TRANSPARENT_FOR_POINTER;
		return 0;
	}
	case EVT_DRAW: {
		char text[16];
		// Hours and minutes are clamped so the text stays five characters long.
		snprintf(text, sizeof(text), "%02d:%02d", std::clamp(otime_hours(), 0, 99), std::clamp(otime_minutes(), 0, 99));
		uint32_t pc = parent_color(win);
		wbd_lock(win);
		draw_frect(0, 0, win->xsize, win->ysize, pc, wm);
		draw_centered(text, draw_blend(pc, wm->color2, 128), win, wm);
		wbd_draw(wm);
		wbd_unlock(wm);
		return 1;
	}
	default: return 0;
	}
}

int tiny_cpu_monitor_handler(wm_event* evt, window_manager* wm)
{
	window* win = evt->window;
	if (evt->type == EVT_GET_DATA_SIZE) return (int)sizeof(tiny_cpu_monitor_data);
	tiny_cpu_monitor_data* d = (tiny_cpu_monitor_data*)win->data;
	if (!d) return 0;
	switch (evt->type) {
	case EVT_AFTER_CREATE: {
		head_init<tiny_cpu_monitor_data>(win, "tiny_cpu_monitor_handler");
		// Asks for sampling at once, starts the 500 ms timer and joins the main data's list that
		// tiny_cpu_monitors_wake walks.
		if (tsynth_net* net = net_of(d->h))
			std::atomic_ref<uint8_t>(net->cpu_usage_enable).fetch_or(0x02, std::memory_order_relaxed);
		d->timer = add_timer(tiny_cpu_monitor_timer, d, CPU_TIMER_MS, wm);
		tiny_cpu_monitor_link(d, true);
		return 0;
	}
	case EVT_BEFORE_CLOSE:
		// The timer is removed and the graph unlinked, so neither keeps pointing at this data
		// after the window closes.
		if (d->timer >= 0) remove_timer(d->timer, wm);
		d->timer = -1;
		tiny_cpu_monitor_link(d, false);
		return 0;
	case EVT_DRAW: tiny_cpu_monitor_draw(win, d, wm); return 1;
	case EVT_MOUSE_UP:
		// A click opens the CPU usage window.
		show_cpu_usage(d->h.main_win);
		return 1;
	default: return pointer_event(evt->type) ? 1 : 0;
	}
}

int level_indicator_handler(wm_event* evt, window_manager* wm)
{
	window* win = evt->window;
	if (evt->type == EVT_GET_DATA_SIZE) return (int)sizeof(toolbar_widget_head);
	toolbar_widget_head* h = (toolbar_widget_head*)win->data;
	if (!h) return 0;
	switch (evt->type) {
	case EVT_AFTER_CREATE:
		h->win = win;
		h->main_win = (window*)win->host;
		h->main = check_kalder_win(h->main_win, "level_indicator_handler");
		return 0;
	case EVT_DRAW: level_indicator_draw(win, *h, wm); return 1;
	default: return pointer_event(evt->type) ? 1 : 0;
	}
}

int volume_handler(wm_event* evt, window_manager* wm)
{
	window* win = evt->window;
	if (evt->type == EVT_GET_DATA_SIZE) return (int)sizeof(volume_data);
	volume_data* d = (volume_data*)win->data;
	if (!d) return 0;
	switch (evt->type) {
	case EVT_AFTER_CREATE:
		head_init<volume_data>(win, "volume_handler");
		d->dragging = 0;
		d->compact = 0;
		// Asks for EVT_AFTER_LAYOUT, where the width decides whether the widget is compact.
		win->flags |= WIN_FLAG_AFTER_LAYOUT;
		return 0;
	case EVT_AFTER_LAYOUT:
		// Never cleared: the widget keeps its place, so the drag keeps its kind.
		if (win->xsize < COMPACT_VOLUME_XSIZE || wm->touch_control) d->compact = 1;
		return 0;
	case EVT_FOCUS:
		// Remembers which window had focus before the press, so the mouse-up after a drag can hand
		// focus back.
		d->prev_focus = wm->prev_focus_window;
		d->prev_focus_id = wm->prev_focus_id;
		return 1;
	case EVT_UNFOCUS: volume_end_drag(win, d, wm); return 1;
	case EVT_MOUSE_DOWN: volume_press(win, d, evt, wm); return 1;
	case EVT_MOUSE_MOVE: volume_move(win, d, evt, wm); return 1;
	case EVT_MOUSE_UP:
		if ((evt->key & MOUSE_BUTTON_LEFT) && d->dragging) {
			window* f = d->prev_focus;
			// Focus goes back only if that window still exists and still has the id it had when
			// remembered.
			if (f && !(f->flags & WIN_FLAG_REMOVED) && f->id == d->prev_focus_id) set_focus_window(f, wm);
		}
		// Runs for any button; volume_end_drag does nothing when no drag is under way.
		volume_end_drag(win, d, wm);
		return 1;
	case EVT_DRAW: volume_draw(win, d, wm); return 1;
	default: return pointer_event(evt->type) ? 1 : 0;
	}
}

int tbar_handler(wm_event* evt, window_manager* wm)
{
	window* win = evt->window;
	if (evt->type == EVT_GET_DATA_SIZE) return (int)sizeof(tbar_data);
	tbar_data* d = (tbar_data*)win->data;
	if (!d) return 0;
	switch (evt->type) {
	case EVT_AFTER_CREATE: {
		head_init<tbar_data>(win, "tbar_handler");
		// The default row holds undo, redo, cut, copy, paste and duplicate, aligned to the left.
		const char* cfg = oprofile_get_str_value("tb3_cfg", "<,undo,redo,cut,copy,paste,dup", nullptr);
		int sp = wm->interelement_space;
		// Widgets sit one spacing from each side, and the returned width sizes the window in
		// tbar_fit.
		d->total_xsize = add_kalder_widgets(d->h.main_win, win, sp, sp, cfg);
		return 0;
	}
	case EVT_SHOW: tbar_fit(win, d, wm); return 0;
	case EVT_SCREEN_RESIZE:
		if (is_window_visible(win)) tbar_fit(win, d, wm);
		return 0;
	// Closing only hides the window; it stays in main->toolbar for the next tbar_open.
	case EVT_CLOSE_REQUEST: tbar_close(d->h.main_win); return 1;
	case EVT_BEFORE_CLOSE:
		// Cleared only when the window is really destroyed.
		if (d->h.main) d->h.main->toolbar = nullptr;
		return 0;
	default: return 0;
	}
}

void tbar_open(window* win)
{
	kalder_window_data* d = check_kalder_win(win, "tbar_open");
	if (!d) return;
	window_manager* wm = win->wm;
	window* dec = tbar_decorator(d);
	int S = wm->scrollbar_size;
	if (!dec) {
		dec = new_window_with_decorator(app_get_string(100), 1, S, wm->dialog_color, wm->root, win, tbar_handler,
			DECOR_FLAG_NO_RESIZE | DECOR_FLAG_CLOSE_BUTTON | DECOR_FLAG_MINIMIZE_BUTTON, wm);
		if (!dec) return;
		d->toolbar = dec;
		// Neither the decorator nor its content takes focus on click, so the editor keeps the
		// keyboard.
		dec->flags |= WIN_FLAG_NO_FOCUS_ON_CLICK;
		if (dec->children_count > 0) dec->children[0]->flags |= WIN_FLAG_NO_FOCUS_ON_CLICK;
	} else {
		// At least S pixels stay on the screen on each axis.
		int x = std::min<int>(dec->x, wm->screen_xsize - S);
		int y = std::min<int>(dec->y, wm->screen_ysize - S);
		// Example with screen width 800 and S 30: x 790 becomes 770; raising x to at least S -
		// xsize keeps S pixels on screen at the left edge as well.
		x = std::max(x, S - dec->xsize);
		y = std::max(y, S - dec->ysize);
		dec->x = (int16_t)x;
		dec->y = (int16_t)y;
	}
	show_window(dec, wm);
	bring_window_to_front(dec);
	recalc_regions(wm);
	draw_window(wm->root, wm);
	// The main menu is rebuilt after each change of visibility.
	make_main_menu(win);
}

void tbar_close(window* win)
{
	kalder_window_data* d = check_kalder_win(win, "tbar_close");
	if (!d) return;
	window_manager* wm = win->wm;
	if (window* dec = tbar_decorator(d)) hide_window(dec, wm);
	recalc_regions(wm);
	draw_window(wm->root, wm);
	make_main_menu(win);
}

bool tbar_visible(window* win)
{
	kalder_window_data* d = check_kalder_win(win, "tbar_visible");
	window* dec = d ? tbar_decorator(d) : nullptr;
	return dec && is_window_visible(dec);
}
