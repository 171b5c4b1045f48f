// The Sampler's panel "Sampler GUI", its editor window "Multisample
// instrument" with the tabbed editor frame, the activity timer that redraws
// the editors while voices play, and the Record button's recording control.
#include "modwin/sampler_window.h"
#include "modwin/modwin.h"
#include "synth/module_window.h"
#include "synth/modules/modules.h"
#include "base/ofs.h"
#include "base/olog.h"
#include "synth/net.h"
#include "modwin/sample_editor_window.h"
#include "synth/strings.h"
#include "wm/decorator.h"
#include "wm/draw.h"
#include "wm/placement.h"
#include "wm/text.h"
#include "wm/theme.h"
#include "wm/widgets/button.h"
#include "wm/widgets/dialog.h"
#include "wm/widgets/layout_widgets.h"
#include "wm/widgets/scroll_view.h"
#include "wm/wm.h"
#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Period of the activity timer in milliseconds: 33 ms gives about 30 redraws per second while
// voices play.
#define ACTIVITY_MS 33
// Declared ahead because panel_close and sampler_rec_startstop call it before the later namespace
// block that defines it.
int rec_stop(sampler_panel_data* p, int flags, window_manager* wm);
// Period of the Record button's blink timer: the color flips once per tick, so one full red/off
// cycle takes 666 ms.
#define BLINK_MS 333

// Pins all four layout controllers to fixed coordinates, so the window keeps the rectangle x1..x2,
// y1..y2 whenever the regions are recomputed.
void place(window* w, int x1, int y1, int x2, int y2, window_manager* wm)
{
	set_window_controller(w, CONTROLLER_X1, wm, x1);
	set_window_controller(w, CONTROLLER_Y1, wm, y1);
	set_window_controller(w, CONTROLLER_X2, wm, x2);
	set_window_controller(w, CONTROLLER_Y2, wm, y2);
}

// Makes a button child at a fixed rectangle whose action receives `user`; for example x 10, w 40
// pins its sides at 10 and 50. It returns null if the window could not be made, and then no
// handler or layout is set.
window* new_button(const char* name, int x, int y, int w, int h, window* parent, window_action_handler action,
	void* user, window_manager* wm)
{
	window* b = new_window(name, x, y, w, h, wm->button_color, parent, button_handler, wm);
	if (!b) return nullptr;
	set_window_action_handler(b, action, user);
	place(b, x, y, x + w, y + h, wm);
	return b;
}

sampler_panel_data* panel_of(window* panel)
{
	return panel ? (sampler_panel_data*)panel->data : nullptr;
}

// The decorator of the editor window, while it is still the one we made.
window* editor_decor(sampler_panel_data* p)
{
	// All three checks must pass: the stored id still matches, the window is not marked removed,
	// and the frame handler is still attached. Any failure gives null, so callers never touch a
	// window record that now serves something else.
	window* c = p ? p->editor : nullptr;
	if (!c || c->id != p->editor_id || (c->flags & WIN_FLAG_REMOVED) || c->handler != sampler_editor_frame_handler)
		return nullptr;
	return c->parent;
}

// True only when the editor window is still ours, visible and not flagged hidden.
bool editor_shown(sampler_panel_data* p)
{
	window* d = editor_decor(p);
	return d && d->visible && !(d->flags & WIN_FLAG_HIDDEN);
}

// The frame's data is handed out only while editor_decor confirms the window, so a stale p->editor
// is never dereferenced.
sampler_frame_data* frame_of(sampler_panel_data* p)
{
	return editor_decor(p) ? (sampler_frame_data*)p->editor->data : nullptr;
}

// Accepts null and skips invisible windows, so callers can pass p->record without checking it.
void redraw_if_shown(window* w, window_manager* wm)
{
	if (w && w->visible) draw_window(w, wm);
}

// --- Panel buttons -----------------------------------------------------------

int options_action(void* user_data, window* button, window_manager* wm)
{
	// user_data is the panel window; the popup is placed against the pressed button.
	sampler_options_popup((window*)user_data, button, wm);
	return 0;
}

int record_action(void* user_data, window*, window_manager* wm)
{
	// Flags 0: stopping from the button keeps the recording rather than discarding it.
	sampler_rec_startstop(panel_of((window*)user_data), 0, wm);
	return 0;
}

int edit_action(void* user_data, window*, window_manager* wm)
{
	sampler_editors_toggle(panel_of((window*)user_data), wm);
	return 0;
}

// Can be called repeatedly; -1 marks "no timer", which sampler_editors_toggle tests before adding
// a new one.
void stop_activity_timer(sampler_panel_data* p, window_manager* wm)
{
	if (p->activity_timer >= 0) remove_timer(p->activity_timer, wm);
	p->activity_timer = -1;
}

// Ticks every ACTIVITY_MS while the editor is shown. Once the editor is gone or hidden it removes
// itself and resets the id, so the next show in sampler_editors_toggle starts a fresh one.
void activity_timer(void* user_data, wm_timer* t, window_manager* wm)
{
	sampler_panel_data* p = (sampler_panel_data*)user_data;
	sampler_frame_data* f = frame_of(p);
	if (!f || !editor_shown(p)) {
		remove_timer(t->id, wm);
		p->activity_timer = -1;
		return;
	}
	// Each voice's flags word is read with a relaxed atomic load; only the playing bit is needed
	// to decide whether to redraw.
	const sampler_data* d = (const sampler_data*)p->ref.mod_data;
	bool playing = false;
	for (const auto& v : d->voices)
		if (__atomic_load_n(&v.flags, __ATOMIC_RELAXED) & SAMPLER_V_PLAYING) playing = true;
	// It redraws on every playing tick and on one more tick after the last voice stops, while
	// activity_seen is still 1, so the idle state is drawn once. Ticks playing, stopped, stopped
	// give redraw, redraw, nothing.
	if (!playing && !p->activity_seen) return;
	p->activity_seen = playing;
	const sampler_env_window_data* e = f->env_r ? (const sampler_env_window_data*)f->env_r->data : nullptr;
	const sampler_env_panel_data* l = f->env_l ? (const sampler_env_panel_data*)f->env_l->data : nullptr;
	// The effect selector is refreshed only for the effect envelopes, indices SAMPLER_ENV_EFFECT1
	// up to SAMPLER_ENVS, and only when the envelope chunk parses and has its ON flag set.
	if (playing && e && l && l->selector && e->st.current >= SAMPLER_ENV_EFFECT1 && e->st.current < SAMPLER_ENVS) {
		const uint8_t* env = (const uint8_t*)tsynth_get_chunk(e->st.mod_num, SAMPLER_CHUNK_ENV + e->st.current, e->st.net);
		if (env && sampler_env_points(env) >= 0 && (sampler_rd16(env + SAMPLER_E_FLAGS) & SAMPLER_ENV_ON)) {
			// Flag 4 is bit 2, the value bar. A nonzero count means children were shown or hidden,
			// and the regions must be recomputed before drawing.
			if (tsynth_submod_update(l->selector, 4, 1)) recalc_regions(wm);
			draw_window(l->selector, wm);
		}
	}
	draw_window(f->sample_l, wm);
	draw_window(f->sample_r, wm);
	draw_window(f->env_r, wm);
}

// --- Panel ---------------------------------------------------------------------

void panel_create(sampler_panel_data* p, window* win, window_manager* wm)
{
	// mod_num stays -1 until the module binds the panel; panel_draw draws nothing until then.
	// rec.stop 1 and file 0 mean no recording is running.
	p->ref.win = win;
	p->ref.mod_num = -1;
	p->ref.net = (tsynth_net*)win->host;
	p->activity_timer = -1;
	p->blink_timer = -1;
	p->rec.file = 0;
	p->rec.stop = 1;
	// Options, Load and Record are laid out left to right on the first row, each at its text's
	// optimal width with a gap of g2. Edit sits alone on the second row.
	const int h = wm->list_item_ysize, g2 = wm->interelement_space2;
	const char* names[3] = { wm_get_string(112), wm_get_string(13), tsynth_ui_string(309) };
	// Each button gets the panel window as its user data; the actions recover the panel's data
	// from it with panel_of.
	window_action_handler actions[3] = { options_action, sampler_load_handler, record_action };
	window** buttons[3] = { &p->options, &p->load, &p->record };
	int x = 0;
	for (int i = 0; i < 3; i++) {
		const int w = button_optimal_width(names[i], win->font, 0, wm);
		*buttons[i] = new_button(names[i], x, 0, w, h, win, actions[i], win, wm);
		x += w + g2;
	}
	const char* edit = wm_get_string(18);
	p->edit = new_button(edit, 0, h + wm->interelement_space, button_optimal_width(edit, win->font, 0, wm), h, win,
		edit_action, win, wm);
	// The editor window is created at once but flagged hidden. p->editor is its content window,
	// the decorator's first child, and its id is kept for the checks in editor_decor.
	window* decor = new_window_with_decorator(tsynth_get_string(349), wm->large_window_xsize, 200, wm->dialog_color,
		wm->root, p->ref.net, sampler_editor_frame_handler, 0, wm);
	if (decor) {
		decor->flags |= WIN_FLAG_HIDDEN;
		p->editor = decor->children_count > 0 ? decor->children[0] : nullptr;
		if (p->editor) p->editor_id = p->editor->id;
	}
	// Two button rows plus spacing and scroll-bar room: the same formula gui_open passes as the
	// wanted height.
	p->wanted_height = 2 * wm->interelement_space + 2 * wm->list_item_ysize + 2 * wm->scrollbar_size;
}

void panel_close(sampler_panel_data* p, window_manager* wm)
{
	// Both timers go first, so no tick can run on this panel's data once closing starts.
	stop_activity_timer(p, wm);
	if (p->blink_timer >= 0) remove_timer(p->blink_timer, wm);
	p->blink_timer = -1;
	// The window may already be marked removed: stop without the alive check.
	if (p->ref.mod_num >= 0 && tsynth_module_used(p->ref.mod_num, p->ref.net) &&
		p->ref.net->mods[p->ref.mod_num].data == p->ref.mod_data) {
		if (((sampler_data*)p->ref.mod_data)->rec_ring && p->rec.net) rec_stop(p, SAMPLER_REC_DISCARD, wm);
		// The module status is cleared only while it points at this panel's elapsed buffer, which
		// goes away with the panel.
		if (p->ref.net->mods[p->ref.mod_num].status == p->elapsed) p->ref.net->mods[p->ref.mod_num].status = nullptr;
	}
	// The editor window belongs to the panel and is removed with it; the pointer is reset so later
	// lookups yield null.
	if (window* decor = editor_decor(p)) remove_window(decor, wm);
	p->editor = nullptr;
}

int panel_draw(sampler_panel_data* p, window* win, window_manager* wm)
{
	// Returns 0 (nothing drawn) before binding, and also when sampler_panel_texts finds no sample
	// data.
	if (p->ref.mod_num < 0) return 0;
	// Three characters per slot for "Nn " plus room for the prefix string.
	char bytes[64], notes[SAMPLER_SLOTS * 3 + 64];
	if (!sampler_panel_texts(p->ref.mod_num, p->ref.net, bytes, sizeof(bytes), notes, sizeof(notes))) return 0;
	wbd_lock(win);
	draw_frect(0, 0, win->xsize, win->ysize, win->color, wm);
	wm->cur_color = wm->color2;
	// The text starts below the two button rows.
	const int y = 2 * (wm->list_item_ysize + wm->interelement_space);
	draw_string(bytes, 0, y, wm);
	draw_string(notes, 0, y + char_y_size(win->font, wm), wm);
	wbd_draw(wm);
	wbd_unlock(wm);
	return 1;
}

}  // namespace

int sampler_panel_base_note(int slot, int mod_num, sampler_data* d, tsynth_net* net)
{
	// Chunk 2*slot+1 holds the slot's header with its signed finetune and relative-note bytes.
	const uint8_t* h = (const uint8_t*)tsynth_get_chunk(mod_num, 2 * slot + 1, net);
	if (!d || !h || slot < 0 || slot >= SAMPLER_SLOTS) return -1;
	const int ft = (int8_t)h[SAMPLER_S_FINETUNE], rn = (int8_t)h[SAMPLER_S_RELNOTE];
	// 30720 is 120*256, so pitch is counted in 256 steps per note down from note 120. For example,
	// base_pitch 15360 with zero finetune and relative note gives (30720-15360)/256 = 60, shown as
	// C5.
	int n = (30720 - d->base_pitch[slot] - 2 * ft) / 256 - rn;
	// -1 also means "none", so the result -1 is returned as it is, before any module tuning is
	// applied.
	if (n == -1) return -1;
	if (sampler_get_song_info(net).version != SAMPLER_VERSION_OLD_TUNING) {
		const tsynth_module& m = net->mods[mod_num];
		// Except in the old tuning version, the module's own tuning shifts the note: a finetune of
		// 128 or more lowers it by one, one below -128 raises it by one, and the relative note is
		// subtracted.
		n += (m.finetune >= 128 ? -1 : m.finetune < -128 ? 1 : 0) - m.relative_note;
	}
	return n;
}

bool sampler_panel_texts(int mod_num, tsynth_net* net, char* bytes, size_t bytes_size, char* notes, size_t notes_size)
{
	sampler_data* d = sampler_get_data(mod_num, net);
	if (!d || !bytes_size || !notes_size) return false;
	size_t sum = 0;
	int highest = -1;
	// Chunk 2k+2 is slot k's sample data. Empty or failing chunks are skipped; the sizes add up,
	// and highest ends as the last slot that has data.
	for (int k = 0; k < SAMPLER_SLOTS; k++) {
		size_t size = 0;
		if (tsynth_get_chunk_info(mod_num, 2 * k + 2, net, &size, nullptr, nullptr) != 0 || !size) continue;
		sum += size;
		highest = k;
	}
	if (!sum) return false;
	snprintf(bytes, bytes_size, "%zu %s\n", sum, wm_get_string(58));
	size_t len = (size_t)snprintf(notes, notes_size, "%s ", tsynth_get_string(351));
	// Each note writes three characters and a terminator, so the loop stops once fewer than 4
	// bytes remain.
	for (int k = 0; k <= highest && len + 4 <= notes_size; k++) {
		if (!tsynth_get_chunk(mod_num, 2 * k + 1, net)) continue;
		// A slot whose note is -1 writes nothing, as -1 also marks "no note".
		const uint8_t* h = (const uint8_t*)tsynth_get_chunk(mod_num, 2 * k + 1, net);
		const int ft = (int8_t)h[SAMPLER_S_FINETUNE], rn = (int8_t)h[SAMPLER_S_RELNOTE];
		if ((30720 - d->base_pitch[k] - 2 * ft) / 256 - rn == -1) continue;
		const int n = sampler_panel_base_note(k, mod_num, d, net);
		if (n >= 0 && n < 120) {
			notes[len++] = "CcDdEFfGgAaB"[n % 12];
			notes[len++] = (char)('0' + n / 12);
		} else {
			notes[len++] = '?';
			notes[len++] = '?';
		}
		notes[len++] = ' ';
		notes[len] = 0;
	}
	return true;
}

// Pointer events the panel does not handle are still reported as consumed.
int sampler_gui_handler(wm_event* evt, window_manager* wm)
{
	window* win = evt->window;
	sampler_panel_data* p = (sampler_panel_data*)win->data;
	switch (evt->type) {
	case EVT_GET_DATA_SIZE: return sizeof(sampler_panel_data);
	case EVT_AFTER_CREATE: panel_create(p, win, wm); return 1;
	case EVT_BEFORE_CLOSE: panel_close(p, wm); return 1;
	case EVT_DRAW: return panel_draw(p, win, wm);
	default: return is_pointer_event(evt->type) ? 1 : 0;
	}
}

namespace {

// At TSYNTH_CMD_INIT: the panel and its editor window when the network has a
// host window (sets d->wm).
void gui_open(int mod_num, void* data, tsynth_net* net)
{
	sampler_data* d = (sampler_data*)data;
	// d->wm doubles as the "GUI open" flag: gui_close and gui_notify do nothing while it is null.
	d->wm = module_gui_wm(net);
	if (!d->wm) return;
	window_manager* wm = d->wm;
	const int wanted = 2 * wm->interelement_space + 2 * wm->list_item_ysize + 2 * wm->scrollbar_size;
	window* panel = module_gui_open(mod_num, "Sampler GUI", sampler_gui_handler, wanted, net);
	sampler_panel_data* p = panel_of(panel);
	// If no panel came up, wm is reset so the module behaves as if it had no GUI.
	if (!p) {
		d->wm = nullptr;
		return;
	}
	// Without the editor frame the panel still works; only the editors stay unbound.
	sampler_frame_data* f = frame_of(p);
	if (!f) return;
	f->data = d;
	f->mod_num = mod_num;
	f->net = net;
	if (f->env_r) {
		sampler_env_window_data* e = (sampler_env_window_data*)f->env_r->data;
		e->data = d;
		envelope_edit_init(&e->st, mod_num, net);
	}
	if (f->env_l) {
		sampler_env_panel_data* l = (sampler_env_panel_data*)f->env_l->data;
		l->data = d;
		l->mod_num = mod_num;
		l->net = net;
		// The controls panel drives this envelope editor; its selector is hosted on the Sampler's
		// effect field d->effect.
		l->editor = f->env_r;
		tsynth_submod_set_host(l->selector, mod_num, net, SAMPLER_EFFECT_COPIES, SAMPLER_EFFECT_ENGINE_FLAGS, &d->effect);
	}
	sample_editor_attach(f->sample_l, f->sample_r, d, mod_num, net);
}

// At TSYNTH_CMD_CLOSE: both removed (a recording is discarded).
void gui_close(int mod_num, void* data, tsynth_net* net)
{
	sampler_data* d = (sampler_data*)data;
	if (!d->wm) return;
	module_gui_close(mod_num, net);
	// Cleared after closing, so a later notify finds no window manager and skips its dialog.
	d->wm = nullptr;
}

}  // namespace

// Either shows or hides the editor window. Showing brings it to the front, unhides it and
// recomputes regions before drawing, and starts the activity timer if none runs. Hiding keeps the
// window, persistently hidden, and redraws the root to repaint what it covered.
void sampler_editors_toggle(sampler_panel_data* p, window_manager* wm)
{
	window* decor = editor_decor(p);
	if (!decor) return;
	if (decor->flags & WIN_FLAG_HIDDEN || !decor->visible) {
		bring_window_to_front(decor);
		unhide_window(decor, wm);
		recalc_regions(wm);
		draw_window(decor, wm);
		if (p->activity_timer < 0) p->activity_timer = add_timer(activity_timer, p, ACTIVITY_MS, wm);
	} else {
		hide_window_persistently(decor, wm);
		recalc_regions(wm);
		draw_window(wm->root, wm);
	}
}

// --- Recording -------------------------------------------------------------------

namespace {

// An input counts only when the link is non-negative, indexes the module table and names a used
// module; -1 and stale links are ignored.
bool has_input(const tsynth_module* m, const tsynth_net* net)
{
	for (int i = 0; i < m->input_links_num; i++) {
		const int l = m->input_links[i];
		if (l >= 0 && (uint32_t)l < net->mods_num && tsynth_module_used(l, net)) return true;
	}
	return false;
}

// Stops itself once no recording ring exists. When the REC_STOP option is on and a stop signal
// arrived, it ends the recording as the button would, keeping it.
void blink_timer(void* user_data, wm_timer* t, window_manager* wm)
{
	sampler_panel_data* p = (sampler_panel_data*)user_data;
	sampler_data* d = (sampler_data*)p->ref.mod_data;
	if (!d->rec_ring) {
		remove_timer(t->id, wm);
		p->blink_timer = -1;
		return;
	}
	if (d->options && d->options[SAMPLER_OPT_REC_STOP] && sampler_rec_stop_received(d)) {
		sampler_rec_startstop(p, 0, wm);
		return;
	}
	const int32_t r = sampler_rec_frames(d);
	// Once frames arrive, the button shows the elapsed time in steady red and the module status
	// points at the same text. Before that, the button blinks between red and its normal color.
	if (r != 0) {
		// For example, 96000 frames at 48000 Hz give s 2 and "0:2", and 3725 s give "62:5"; the
		// seconds are not zero-padded. max(1, ...) keeps a zero rate from dividing by zero.
		const int s = r / std::max(1, p->ref.net->sampling_freq);
		snprintf(p->elapsed, sizeof(p->elapsed), "%d:%d", s / 60, s % 60);
		button_set_text(p->record, p->elapsed);
		p->ref.net->mods[p->ref.mod_num].status = p->elapsed;
		if (p->record) p->record->color = wm->red;
	} else {
		if (p->record) p->record->color = (p->blink_counter & 1) ? wm->red : wm->button_color;
		p->blink_counter++;
	}
	redraw_if_shown(p->record, wm);
}

}  // namespace

int sampler_rec_startstop(sampler_panel_data* p, int flags, window_manager* wm)
{
	// Every path returns 0. The ref is copied so it can be checked again after the dialog's nested
	// event loop.
	if (!p || p->ref.mod_num < 0 || !module_gui_alive(p->ref)) return 0;
	const module_gui_ref ref = p->ref;
	sampler_data* d = (sampler_data*)ref.mod_data;
	tsynth_net* net = ref.net;
	if (!d->rec_ring) {
		// With no connected input the user is asked first; only answer 0 continues to the start.
		if (!has_input(&net->mods[ref.mod_num], net)) {
			const int answer = dialog(nullptr, tsynth_get_string(347), tsynth_get_string(348), wm);
			// The dialog ran the event loop: the module or its window may be gone.
			if (answer != 0 || !module_gui_alive(ref)) return 0;
		}
		if (sampler_rec_start(&p->rec, ref.mod_num, net) != 0) return 0;
		// The counter restarts at 0, so the first blink tick turns the freshly red button back to
		// its normal color.
		p->blink_counter = 0;
		if (p->blink_timer < 0) p->blink_timer = add_timer(blink_timer, p, BLINK_MS, wm);
		if (p->record) p->record->color = wm->red;
		redraw_if_shown(p->record, wm);
		return 0;
	}
	return rec_stop(p, flags, wm);
}

namespace {

int rec_stop(sampler_panel_data* p, int flags, window_manager* wm)
{
	const module_gui_ref ref = p->ref;
	tsynth_net* net = ref.net;
	const bool discard = flags & SAMPLER_REC_DISCARD;
	// The finished recording goes to the slot selected in the left sample editor; with no editor
	// frame, a null pane is passed.
	const int slot = sample_editor_current_slot(frame_of(p) ? frame_of(p)->sample_l : nullptr);
	// The status message is shown only when a non-empty file is being kept, since that stop may
	// take a while to load it.
	const bool loading = !discard && p->rec.file && ofs_get_file_size(p->rec.path) > 0;
	if (loading) show_status_message(tsynth_ui_string(120), 0, wm);
	const int r = sampler_rec_stop(&p->rec, slot, discard);
	if (loading) hide_status_message(wm);
	if (r == -1) return 0;   // the mutex was not taken: still recording
	// A recording the user did not discard is never lost without a word.
	if (r == -3 && !discard) edialog_open(tsynth_get_string(440), nullptr, wm);
	// From here the recording has ended: the timer, the button's color and text, and the module
	// status are all reset.
	if (p->blink_timer >= 0) remove_timer(p->blink_timer, wm);
	p->blink_timer = -1;
	if (p->record) {
		p->record->color = wm->button_color;
		button_set_text(p->record, nullptr);
	}
	if (net->mods[ref.mod_num].status == p->elapsed) net->mods[ref.mod_num].status = nullptr;
	redraw_if_shown(p->record, wm);
	// A kept recording changes the sample data, so the panel's summary and a shown editor are
	// redrawn.
	if (!discard) {
		redraw_if_shown(ref.win, wm);
		if (editor_shown(p)) draw_window(editor_decor(p), wm);
	}
	return 0;
}

}  // namespace

// --- Editor frame ------------------------------------------------------------------

namespace {

int close_action(void* user_data, window*, window_manager* wm)
{
	// user_data is the frame's content window. Its decorator is hidden, not removed, so Edit can
	// show it again; the activity timer stops itself on its next tick.
	window* content = (window*)user_data;
	if (!content || !content->parent) return 0;
	hide_window_persistently(content->parent, wm);
	recalc_regions(wm);
	draw_window(wm->root, wm);
	return 0;
}

// The left panes, in their scroll views, follow the divider's value (a
// negative value scrolls them up).
void place_left_panes(sampler_frame_data* f, window_manager* wm)
{
	// Panes, or their scroll views when present, start g from the left and g+v from the top, where
	// v is at most 0. They end g left of the divider and leave room for the tab bar at the bottom.
	// For example, g 4 and v -50 put the top at -46.
	const int g = wm->interelement_space, c = wm->button_ysize;
	const int v = f->divider ? divider_get_value(f->divider) : 0;
	for (window* w : { f->sample_view ? f->sample_view : f->sample_l, f->env_view ? f->env_view : f->env_l }) {
		if (!w) continue;
		set_window_controller(w, CONTROLLER_X1, wm, g);
		set_window_controller(w, CONTROLLER_Y1, wm, g + v);
		set_window_controller(w, CONTROLLER_X2, wm, LAYOUT_REF_WINDOW, f->divider, LAYOUT_REF_X, LAYOUT_SUB, g);
		set_window_controller(w, CONTROLLER_Y2, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, c + 2 * g);
	}
}

// Called when the divider moves or its value changes: the panes are laid out again, then the
// regions are recomputed and the frame redrawn.
int divider_action(void* user_data, window*, window_manager* wm)
{
	sampler_frame_data* f = (sampler_frame_data*)user_data;
	place_left_panes(f, wm);
	recalc_regions(wm);
	draw_window(f->win, wm);
	return 0;
}

void frame_create(sampler_frame_data* f, window* win, window_manager* wm)
{
	f->win = win;
	f->net = (tsynth_net*)win->host;
	f->mod_num = -1;
	const int g = wm->interelement_space, b = wm->button_xsize, c = wm->button_ysize, s = wm->scrollbar_size;
	f->close = new_window(wm_get_string(10), 0, 0, b, c, wm->button_color, win, button_handler, wm);
	if (f->close) {
		set_window_action_handler(f->close, close_action, win);
		set_window_controller(f->close, CONTROLLER_X1, wm, g);
		set_window_controller(f->close, CONTROLLER_Y1, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, c + g);
		set_window_controller(f->close, CONTROLLER_X2, wm, g + b);
		set_window_controller(f->close, CONTROLLER_Y2, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, g);
	}
	wm->widgets.next_divider_min = 0;
	wm->widgets.next_divider_max = 0;
	// The divider starts at a third of the frame's width. Limits 0..0 give no vertical offset
	// until sampler_frame_fit_divider widens them.
	f->divider = new_window("Divider", win->xsize / 3, 0, s, win->ysize, wm->button_color, win, divider_handler, wm);
	if (f->divider) {
		divider_set_flags(f->divider, divider_get_flags(f->divider) | DIVIDER_FLAG_VALUE);
		divider_set_limits(f->divider, 0, 0);
		set_window_action_handler(f->divider, divider_action, f);
		// Dragged sideways, but kept inside the frame: out of reach, the panes
		// on its sides would vanish for good.
		set_window_controller(f->divider, CONTROLLER_X1, wm, LAYOUT_FAR_SIDE, LAYOUT_MIN, s, LAYOUT_NEAR_SIDE,
			LAYOUT_MAX, 0);
		set_window_controller(f->divider, CONTROLLER_X2, wm, LAYOUT_FAR_SIDE, LAYOUT_MIN, 0, LAYOUT_NEAR_SIDE,
			LAYOUT_MAX, s);
		set_window_controller(f->divider, CONTROLLER_Y1, wm, 0);
		// It ends above the tab bar: the tabs' labels and a click on them
		// stay clear of it wherever it stands.
		set_window_controller(f->divider, CONTROLLER_Y2, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, c + 2 * g);
	}
	// Each left pane lies in its scroll view when the view could be made, otherwise directly in
	// the frame; the view's body height is the pane's content height.
	f->sample_view = new_window("Sample editor L view", 0, 0, 1, 1, win->color, win, scroll_view_handler, wm);
	f->env_view = new_window("Envelopes editor L view", 0, 0, 1, 1, win->color, win, scroll_view_handler, wm);
	f->sample_l = new_window("Sample editor L", 0, 0, 1, 1, wm->button_color, f->sample_view ? f->sample_view : win,
		sample_editor_handler_left, wm);
	f->env_l = new_window("Envelopes editor L", 0, 0, 1, 1, wm->button_color, f->env_view ? f->env_view : win,
		envelope_panel_handler, wm);
	if (f->sample_view && f->sample_l)
		scroll_view_set_body(f->sample_view, f->sample_l, sample_editor_content_height(f->sample_l), wm);
	if (f->env_view && f->env_l)
		scroll_view_set_body(f->env_view, f->env_l, ((sampler_env_panel_data*)f->env_l->data)->content_height, wm);
	f->sample_r = new_window("Sample editor R", 0, 0, 1, 1, wm->button_color, win, sample_editor_handler_right, wm);
	f->env_r = new_window("Envelopes editor R", 0, 0, 1, 1, wm->button_color, win, envelope_editor_handler, wm);
	place_left_panes(f, wm);
	for (window* w : { f->sample_r, f->env_r }) {
		if (!w) continue;
		set_window_controller(w, CONTROLLER_X1, wm, LAYOUT_REF_WINDOW, f->divider, LAYOUT_REF_X2, LAYOUT_ADD, g);
		set_window_controller(w, CONTROLLER_Y1, wm, g);
		set_window_controller(w, CONTROLLER_X2, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, g);
		set_window_controller(w, CONTROLLER_Y2, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, c + 2 * g);
	}
	// The frame opens on the envelope tab, so the sample windows start hidden, and both tabs'
	// saved divider values start at 0.
	if (f->sample_l) f->sample_l->flags |= WIN_FLAG_HIDDEN;
	if (f->sample_view) f->sample_view->flags |= WIN_FLAG_HIDDEN;
	if (f->sample_r) f->sample_r->flags |= WIN_FLAG_HIDDEN;
	f->mode = SAMPLER_MODE_ENVELOPES;
	f->divider_value[0] = f->divider_value[1] = 0;
}

// A weighted mean of the three low bytes of two colors, each channel clamped to 255, with the top
// byte dropped. A channel 200 at weight 90 against 100 at weight 166, over 256, gives
// (18000+16600)/256 = 135.
uint32_t blend3(uint32_t a, int wa, uint32_t b, int wb, int div)
{
	uint32_t r = 0;
	for (int sh = 0; sh < 24; sh += 8) {
		const uint32_t v = (((a >> sh) & 255) * (uint32_t)wa + ((b >> sh) & 255) * (uint32_t)wb) / (uint32_t)div;
		r |= std::min(v, 255u) << sh;
	}
	return r;
}

int frame_draw(sampler_frame_data* f, window* win, window_manager* wm)
{
	const int g = wm->interelement_space, b = wm->button_xsize, c = wm->button_ysize;
	// x0 is where the tab bar starts, right of the Close button; w is its width, split into two
	// halves; top is the bar's y at the bottom of the frame.
	const int x0 = b + g + wm->interelement_space2, w = win->xsize - 2 * g - b - 1, top = win->ysize - c - g;
	wbd_lock(win);
	draw_frect(0, 0, win->xsize, win->ysize, win->color, wm);
	const uint32_t fill = blend3(wm->selection_color, 90, wm->button_color, 166, 256);
	const uint32_t frame = blend3(wm->color3, 1, fill, 7, 8);
	// The selected tab is filled: Samples covers the left half, Envelopes runs from the middle to
	// the right margin.
	const int tx = f->mode == SAMPLER_MODE_SAMPLES ? x0 : x0 + w / 2;
	const int tw = f->mode == SAMPLER_MODE_SAMPLES ? w / 2 : win->xsize - g - wm->interelement_space2 - tx;
	draw_frect(tx, top, tw, c - 1, fill, wm);
	draw_frame(tx, top, tw, c - 1, frame, wm);
	wm->cur_color = wm->color3;
	const int fh = char_y_size(win->font, wm);
	const char* labels[2] = { tsynth_get_string(309), tsynth_get_string(311) };
	for (int i = 0; i < 2; i++) {
		// Each label is centered in its half, at x0 + i*(w/2) + w/4, minus half the text width.
		const int lx = x0 + i * (w / 2) + w / 4 - string_x_size(labels[i], win->font, wm) / 2;
		draw_string(labels[i], lx, top + (c - 1 - fh) / 2, wm);
	}
	wbd_draw(wm);
	wbd_unlock(wm);
	return 1;
}

void frame_fit_height(sampler_frame_data* f, window* win, window_manager* wm)
{
	int wanted = 0;
	// The height fits the taller of the two left panes' contents, plus the button row and three
	// gaps.
	if (f->sample_l) wanted = std::max(wanted, sample_editor_content_height(f->sample_l));
	if (f->env_l) wanted = std::max(wanted, ((sampler_env_panel_data*)f->env_l->data)->content_height);
	resize_window_with_decorator(win, -1, wm->button_ysize + 3 * wm->interelement_space + wanted, wm);
}

}  // namespace

void sampler_frame_set_mode(sampler_frame_data* f, int mode, window_manager* wm)
{
	// Invalid modes and the current mode are ignored. Otherwise the leaving tab's divider value is
	// saved and the entering tab's value restored, so each tab keeps its own scroll.
	if (!f || (mode != SAMPLER_MODE_SAMPLES && mode != SAMPLER_MODE_ENVELOPES) || mode == f->mode) return;
	if (f->divider) f->divider_value[f->mode] = divider_get_value(f->divider);
	f->mode = mode;
	const bool samples = mode == SAMPLER_MODE_SAMPLES;
	window* show[3] = { samples ? f->sample_view : f->env_view, samples ? f->sample_l : f->env_l,
		samples ? f->sample_r : f->env_r };
	window* hide[3] = { samples ? f->env_view : f->sample_view, samples ? f->env_l : f->sample_l,
		samples ? f->env_r : f->sample_r };
	for (window* w : show)
		if (w) unhide_window(w, wm);
	for (window* w : hide)
		if (w) hide_window_persistently(w, wm);
	if (f->divider) divider_set_value(f->divider, f->divider_value[mode]);
	place_left_panes(f, wm);
	recalc_regions(wm);
	// The decorator is redrawn so the tab bar and both sides repaint together.
	if (f->win && f->win->parent) draw_window(f->win->parent, wm);
}

void sampler_frame_fit_divider(window_manager* wm, sampler_frame_data* f)
{
	if (!f || !f->divider) return;
	window* pane = f->mode == SAMPLER_MODE_SAMPLES ? f->sample_l : f->env_l;
	if (!pane) return;
	const int content = f->mode == SAMPLER_MODE_SAMPLES ? sample_editor_content_height(pane)
														 : ((sampler_env_panel_data*)pane->data)->content_height;
	// In its scroll view the pane scrolls there; the divider's value scrolls
	// only what the view cannot (a view too narrow for its scroll bar).
	window* view = f->mode == SAMPLER_MODE_SAMPLES ? f->sample_view : f->env_view;
	// A view wider than two scroll bars scrolls the pane itself, so the divider's lower limit
	// stays 0.
	const bool view_scrolls = view && view->xsize > 2 * wm->scrollbar_size;
	// over is how far the content reaches past the room. For example, content 500 in a narrow view
	// 300 high gives limits -200..0. The 64-bit math and the clamp keep the negation within int
	// range.
	const int64_t over = view_scrolls ? 0
		: view ? (int64_t)content - view->ysize
			   : (int64_t)content + wm->interelement_space - pane->y - pane->ysize;
	divider_set_limits(f->divider, (int)-std::max<int64_t>(0, std::min<int64_t>(over, INT32_MAX)), 0);
}

sampler_frame_data* sampler_frame_of_pane(window* pane)
{
	// The walk goes up only through scroll views. The first other ancestor must be the editor
	// frame, otherwise the result is null.
	for (window* w = pane ? pane->parent : nullptr; w; w = w->handler == scroll_view_handler ? w->parent : nullptr)
		if (w->handler == sampler_editor_frame_handler) return (sampler_frame_data*)w->data;
	return nullptr;
}

int sampler_editor_frame_handler(wm_event* evt, window_manager* wm)
{
	window* win = evt->window;
	sampler_frame_data* f = (sampler_frame_data*)win->data;
	switch (evt->type) {
	case EVT_GET_DATA_SIZE: return sizeof(sampler_frame_data);
	case EVT_AFTER_CREATE: frame_create(f, win, wm); return 1;
	case EVT_DRAW: return frame_draw(f, win, wm);
	case EVT_MOUSE_DOWN: {
		const int g = wm->interelement_space, b = wm->button_xsize, c = wm->button_ysize;
		const int x = evt->x, y = evt->y;
		// A press counts only in the bottom c+g pixels, right of the Close button. Its x picks the
		// half: left of x0 + w/2 is Samples, anything further right is Envelopes.
		if (y >= win->ysize - c - g && x > b + 2 * g) {
			const int x0 = b + g + wm->interelement_space2, w = win->xsize - 2 * g - b - 1;
			sampler_frame_set_mode(f, x < x0 + w / 2 ? SAMPLER_MODE_SAMPLES : SAMPLER_MODE_ENVELOPES, wm);
		}
		return 1;
	}
	case EVT_MOUSE_UP:
	case EVT_MOUSE_MOVE:
	case EVT_TOUCH_DOWN:
	case EVT_TOUCH_UP:
	case EVT_TOUCH_MOVE: return 1;
	case EVT_SCREEN_RESIZE:
		// A screen resize refits the height only while the frame is visible. Showing the frame
		// always refits it.
		if (!win->visible) return 0;
		[[fallthrough]];
	case EVT_SHOW: frame_fit_height(f, win, wm); return 0;
	default: return 0;
	}
}

namespace {

// The effect-save failure text goes to the error dialog when there is a window
// manager.
void gui_notify(int mod_num, int what, int arg, void* data, tsynth_net*)
{
	window_manager* wm = ((sampler_data*)data)->wm;
	// Only the effect-save error is handled; the module number is printed in hex.
	if (what != SAMPLER_WINDOW_EFFECT_SAVE_ERROR || !wm) return;
	char text[64];
	snprintf(text, sizeof(text), "Sampler %x effect save error %d", mod_num, arg);
	edialog_open(text, nullptr, wm);
}

// The table passes gui_open, gui_close and gui_notify, in that order, to the module-window hooks.
const tsynth_module_window g_window = { gui_open, gui_close, gui_notify };

}  // namespace

void modwin_register_sampler()
{
	// Binds the Sampler module type to this table, so its open, close and notify hooks run for
	// every Sampler.
	tsynth_register_module_window(tsynth_sampler, &g_window);
}
