// The MIDI event selector: "MIDI" shows the message ("1:CC7") and, pressed,
// waits for the next message that arrives on the MIDI keyboards; "Mode"
// cycles the mode, "x" clears, "Edit" asks for channel, type and number.
//
// Learning reads the engine's learn record, which the render thread fills:
// the selector opens it (capture mode 4), lets a timer look at the count, and
// closes it (capture mode 0) before it reads the captured messages.
#include "app/network/event_selector.h"
#include "app/shell/main_window.h"
#include "app/strings.h"
#include "base/omem.h"
#include "engine/engine.h"
#include "engine/rings.h"
#include "synth/net.h"
#include "wm/placement.h"
#include "wm/theme.h"
#include "wm/widgets/widgets.h"
#include <algorithm>
#include <cstdio>
#include <cstring>

// Points at dialog; edit_action calls through this pointer, so the dialog can be replaced.
int (*midi_evt_selector_dialog)(const char* title, const char* text, const char* buttons, window_manager* wm) =
	dialog;

namespace {

#define ICON_EDIT 0
#define ICON_MODES 48
// Used both as the dialog's upper limit and as a mask on learned numbers.
#define MAX_NUMBER 0x3FFF

// Returns the data only when the window's handler is the selector's, so a window of another kind
// gives null.
midi_evt_selector_data* sel_of(window* win)
{
	return widget_data_of<midi_evt_selector_data>(win, midi_evt_selector_handler);
}

// A missing string becomes empty, so labels and dialog items never get null.
const char* text(int id)
{
	const char* s = app_get_string((unsigned)id);
	return s ? s : "";
}

kalder_midi_kbd* learn_record(const midi_evt_selector_data* d)
{
	kalder_window_data* md = d->main_data;
	return md && md->engine ? md->engine->midi_kbd : nullptr;
}

// Tells the owner of the selector about a change; in the controller properties window this is
// midi_action, which records the mapping.
void report(midi_evt_selector_data* d, window_manager* wm)
{
	window* win = d->win;
	if (win->action_handler) win->action_handler(win->action_user_data, win, wm);
}

void stop_learning(midi_evt_selector_data* d, window_manager* wm)
{
	// A negative timer id means no learning is running, so a second call does nothing.
	if (d->learn_timer < 0) return;
	remove_timer(d->learn_timer, wm);
	d->learn_timer = -1;
	if (kalder_midi_kbd* k = learn_record(d)) kalder_shared(k->learn_cap).store(0, std::memory_order_release);
}

int learn_action(void* user_data, window*, window_manager* wm)
{
	midi_evt_selector_data* d = (midi_evt_selector_data*)user_data;
	kalder_midi_kbd* k = learn_record(d);
	if (!k) return 1;
	if (d->learn_timer < 0) {
		d->learn_ticks = 0;
		d->learn_timer = add_timer(midi_evt_sel_learn_timer, d, MIDI_EVT_LEARN_MS, wm);
		// When add_timer fails, capture is never opened and learn_timer stays negative, so the
		// refresh shows the message again.
		if (d->learn_timer >= 0) {
			// The count first: the render writes entries only below the capture mode.
			kalder_shared(k->learn_num).store(0, std::memory_order_relaxed);
			kalder_shared(k->learn_cap).store(KALDER_MIDI_LEARN, std::memory_order_release);
		}
		draw_window(d->win, wm);
	} else {
		// Pressing again while learning cancels it; the old message stays and nothing is reported.
		stop_learning(d, wm);
	}
	midi_evt_sel_refresh(d, wm);
	return 1;
}

int mode_action(void* user_data, window*, window_manager* wm)
{
	midi_evt_selector_data* d = (midi_evt_selector_data*)user_data;
	// Steps to the next mode and wraps to 0 after the last.
	d->mode = (d->mode + 1) % MIDI_EVT_MODES;
	if (d->mode < 0) d->mode = 0;
	midi_evt_sel_refresh(d, wm);
	report(d, wm);
	return 1;
}

int clear_action(void* user_data, window*, window_manager* wm)
{
	midi_evt_selector_data* d = (midi_evt_selector_data*)user_data;
	stop_learning(d, wm);
	// Clearing also stops learning and reports, so the owner records an empty mapping.
	memset(&d->msg, 0, sizeof(d->msg));
	d->mode = 0;
	midi_evt_sel_refresh(d, wm);
	report(d, wm);
	return 1;
}

// The slider's first channel (1..16): the message's, or with no message yet
// the current module's MIDI input channel when it has one.
int first_channel(const midi_evt_selector_data* d)
{
	// The stored channel is 0-based; the slider uses 1..16.
	int ch = d->msg.channel + 1;
	kalder_window_data* md = d->main_data;
	if (d->msg.type != MIDI_EVT_NONE || !md || !md->engine) return std::clamp(ch, 1, 16);
	tsynth_net* net = md->engine->net;
	int mod = md->engine->sel_module;
	if (tsynth_module_used(mod, net)) {
		// Bits 1..5 of midi_in_flags hold the module's channel; 0 leaves the message's channel.
		int module_ch = (int)((net->mods[mod].midi_in_flags >> 1) & 31);
		if (module_ch != 0) ch = module_ch;
	}
	return std::clamp(ch, 1, 16);
}

int edit_action(void* user_data, window* button, window_manager* wm)
{
	midi_evt_selector_data* d = (midi_evt_selector_data*)user_data;
	window* win = d->win;
	window_ref self = window_ref_of(win);
	(void)button;
	// The popup lists types 1..8 as indices 0..7, so the index is type - 1.
	const int channel0 = first_channel(d), type0 = d->msg.type - 1;
	const dialog_item rows[4] = {
		{ .type = DIALOG_ITEM_SLIDER, .min = 1, .max = 16, .value = channel0, .normal = channel0, .text = text(19) },
		{ .type = DIALOG_ITEM_POPUP, .max = 7, .value = type0, .normal = type0, .text = text(390),
			.menu = "Note\nKey pressure\nControl change\nNRPN\nRPN\nProgram change\nChannel pressure\nPitch bend" },
		{ .type = DIALOG_ITEM_LABEL, .text = text(391) },
		{ .type = DIALOG_ITEM_NUM, .max = MAX_NUMBER, .value = d->msg.number, .normal = d->msg.number },
	};
	dialog_item* items = dialog_items_copy(rows, 4);
	if (!items) return 1;
	wm->dialog.items = items;
	// An answer of 0 means the first button was pressed; any other answer leaves the message
	// unchanged.
	int answer = midi_evt_selector_dialog(text(389), nullptr, wm_get_string(1), wm);
	wm->dialog.items = nullptr;
	// Bounded here: the items hold what the dialog (or its seam) wrote.
	int channel = std::clamp(items[0].value, 1, 16) - 1;
	int index = items[1].value;
	int number = std::clamp(items[3].value, 0, MAX_NUMBER);
	omem_free(items);
	// The dialog runs a nested loop: the selector may be gone.
	if (answer != 0 || !window_ref_get(self) || !(d = sel_of(win))) return 1;
	int type = d->msg.type;
	// A different valid popup index sets the type, e.g. index 2 gives type 3; with the type
	// unchanged and equal number and channel, nothing is stored or reported.
	if (index >= 0 && index <= 7 && index != type - 1) type = index + 1;
	else if (number == d->msg.number && channel == d->msg.channel) return 1;
	d->msg.type = type;
	d->msg.number = (uint16_t)number;
	d->msg.channel = (uint8_t)channel;
	midi_evt_sel_refresh(d, wm);
	report(d, wm);
	return 1;
}

window* new_button(const char* name, int from_right, midi_evt_selector_data* d, window_action_handler action,
	window_manager* wm)
{
	// Each button is s wide: from_right k spans 100% - k*s to 100% - (k-1)*s, so Edit, x and Mode
	// fill the right end, and from_right 0 (MIDI) runs from 0 to 100% - 3s.
	const int s = wm->scrollbar_size;
	wm->widgets.next_button_flags = BUTTON_FLAG_NO_FRAME;
	window* b = new_window(name, 0, 0, s, 1, wm->button_color, d->win, button_handler, wm);
	if (!b) return nullptr;
	if (from_right > 0) set_window_controller(b, CONTROLLER_X1, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, from_right * s);
	set_window_controller(b, CONTROLLER_Y2, wm, LAYOUT_PERCENT, 100);
	set_window_controller(b, CONTROLLER_X2, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, (from_right > 0 ? from_right - 1 : 3) * s);
	set_window_action_handler(b, action, d);
	return b;
}

void after_create(midi_evt_selector_data* d, window* win, window_manager* wm)
{
	d->win = win;
	d->main_win = (window*)win->host;
	d->main_data = check_kalder_win(d->main_win, "midi_evt_selector_handler");
	d->learn_timer = -1;
	memset(&d->msg, 0, sizeof(d->msg));
	d->mode = 0;
	if (d->main_data) set_button_icon(ICON_EDIT, d->main_win);
	d->edit_button = new_button("Edit", 1, d, edit_action, wm);
	d->clear_button = new_button("x", 2, d, clear_action, wm);
	d->mode_button = new_button("Mode", 3, d, mode_action, wm);
	d->learn_button = new_button("MIDI", 0, d, learn_action, wm);
	// new_button sets the frameless flag each time and never clears it, so it is cleared here.
	wm->widgets.next_button_flags = 0;
	midi_evt_sel_refresh(d, wm);
}

}  // namespace

void midi_evt_sel_refresh(midi_evt_selector_data* d, window_manager* wm)
{
	if (!d) return;
	// While learning, the button shows text 73 in the highlight colour instead of the message.
	if (d->learn_timer < 0) {
		char* buf = (char*)omem_new(512, "midi_evt_sel_refresh");
		if (buf) {
			int c = d->msg.channel + 1, n = d->msg.number;
			switch (d->msg.type) {
			case MIDI_EVT_NOTE: snprintf(buf, 512, "%d:Note%d", c, n); break;
			case MIDI_EVT_KEY_PRESSURE: snprintf(buf, 512, "%d:KeyPressure%d", c, n); break;
			case MIDI_EVT_CTL: snprintf(buf, 512, "%d:CC%d", c, n); break;
			case MIDI_EVT_NRPN: snprintf(buf, 512, "%d:NRPN%d", c, n); break;
			case MIDI_EVT_RPN: snprintf(buf, 512, "%d:RPN%d", c, n); break;
			case MIDI_EVT_PROGRAM: snprintf(buf, 512, "%d:Prog%d", c, n); break;
			case MIDI_EVT_CHANNEL_PRESSURE: snprintf(buf, 512, "%d:Pressure", c); break;
			case MIDI_EVT_PITCH_BEND: snprintf(buf, 512, "%d:Pitch", c); break;
			default: snprintf(buf, 512, "..."); break;
			}
			button_set_text(d->learn_button, buf);
			omem_free(buf);
		}
		if (d->learn_button) d->learn_button->color = wm->button_color;
	} else {
		button_set_text(d->learn_button, text(73));
		if (d->learn_button) d->learn_button->color = highlight_color(wm);
	}
	if (d->main_data && d->mode_button) change_button_icon(d->mode_button, ICON_MODES + d->mode, d->main_win);
	draw_window(d->learn_button, wm);
	draw_window(d->mode_button, wm);
}

// Waits for the first captured message, then for one more tick, before it closes capture and
// rereads the count, capped at KALDER_MIDI_LEARN entries.
void midi_evt_sel_learn_timer(void* user_data, wm_timer*, window_manager* wm)
{
	midi_evt_selector_data* d = (midi_evt_selector_data*)user_data;
	kalder_midi_kbd* k = learn_record(d);
	if (!k) return;
	int num = kalder_shared(k->learn_num).load(std::memory_order_acquire);
	if (num <= 0) return;
	// One more period for the rest of an NRPN or RPN sequence.
	if (++d->learn_ticks < 2) return;
	kalder_shared(k->learn_cap).store(0, std::memory_order_release);
	// Capture is closed first, so the count read now no longer changes.
	num = std::min(kalder_shared(k->learn_num).load(std::memory_order_acquire), KALDER_MIDI_LEARN);
	kalder_midi_msg m = k->learn[0];
	// The first NRPN or RPN wins over the other messages captured with it; otherwise the first
	// message is used.
	for (int i = 0; i < num; i++)
		if (k->learn[i].kind == MIDI_EVT_NRPN || k->learn[i].kind == MIDI_EVT_RPN) {
			m = k->learn[i];
			break;
		}
	// Kinds outside NOTE..PITCH_BEND become MIDI_EVT_NONE, and only kinds up to PROGRAM keep a
	// number, masked to MAX_NUMBER; the channel keeps its low four bits (0..15).
	d->msg.type = (m.kind >= MIDI_EVT_NOTE && m.kind <= MIDI_EVT_PITCH_BEND) ? m.kind : MIDI_EVT_NONE;
	d->msg.number = (m.kind >= MIDI_EVT_NOTE && m.kind <= MIDI_EVT_PROGRAM) ? (uint16_t)(m.number & MAX_NUMBER) : 0;
	d->msg.channel = (uint8_t)(m.channel & 15);
	remove_timer(d->learn_timer, wm);
	d->learn_timer = -1;
	midi_evt_sel_refresh(d, wm);
	report(d, wm);
}

int midi_evt_selector_handler(wm_event* evt, window_manager* wm)
{
	window* win = evt->window;
	if (evt->type == EVT_GET_DATA_SIZE) return sizeof(midi_evt_selector_data);
	midi_evt_selector_data* d = sel_of(win);
	if (!d) return widget_no_data(win);
	switch (evt->type) {
	case EVT_AFTER_CREATE: after_create(d, win, wm); return 1;
	// Stopping here removes the timer and closes capture, so neither outlives the window.
	case EVT_BEFORE_CLOSE: stop_learning(d, wm); return 1;
	case EVT_TOUCH_DOWN:
	case EVT_TOUCH_UP:
	// Touches on the selector's own area are consumed; its buttons handle their own.
	case EVT_TOUCH_MOVE: return 1;
	}
	return 0;
}

void midi_evt_selector_set(window* win, const midi_evt_msg* msg, int mode)
{
	midi_evt_selector_data* d = sel_of(win);
	if (!d) return;
	// A null message changes only the mode.
	if (msg) d->msg = *msg;
	// Modes come from files: only 0..5 have an icon.
	d->mode = mode >= 0 && mode < MIDI_EVT_MODES ? mode : 0;
	midi_evt_sel_refresh(d, win->wm);
}

void midi_evt_selector_get(window* win, midi_evt_msg* msg, int* mode)
{
	midi_evt_selector_data* d = sel_of(win);
	if (msg) {
		// Without selector data the caller gets an all-zero message and mode 0.
		if (d) *msg = d->msg;
		else memset(msg, 0, sizeof(*msg));
	}
	if (mode) *mode = d ? d->mode : 0;
}
