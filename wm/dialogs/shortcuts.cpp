// The "Shortcuts" window: the actions of section 0 of the window manager's
// keymap under their group titles, and the four binding slots of the
// selected action. A slot button starts a capture: the keys pressed until all
// are released (or a MIDI message) become the slot's binding. Every change is
// saved to the profile at once.
#include "wm/dialogs/prefs.h"
#include "wm/decorator.h"
#include "wm/draw.h"
#include "wm/keymap.h"
#include "wm/placement.h"
#include "wm/region.h"
#include "wm/theme.h"
#include "wm/widgets/widgets.h"
#include "wm/x11_device.h"
#include <cstdio>
#include <string>

namespace {

// Bind flags: release the slot's old binding and hand it back to another
// action that lists it; with the reset flag the default comes back instead.
const int BIND_FLAGS = KEYMAP_BIND_RELEASE | KEYMAP_BIND_HANDOVER;
// Used by the reset button on every slot of the selected action.
const int RESET_FLAGS = KEYMAP_BIND_RESET | KEYMAP_BIND_HANDOVER;

// One per open editor; wm->prefs.keymap_win points to its window.
struct keymap_editor_data
{
	window* win;
	// Read by keymap_editor_capturing as well as by this file.
	uint8_t capturing;
	// Group title rows carry attribute 1 and action rows carry attribute 0.
	window* list;
	window* slots[KEYMAP_SLOTS];
	window* clear[KEYMAP_SLOTS];
	char captions[KEYMAP_SLOTS][128];
	window* reset;
	window* close;
	int32_t action;       // -1 while a group title is selected
	int32_t slot;
	// Counted presses minus releases since the capture began; the capture ends when it returns to
	// 0.
	int32_t keys_held;
	// The last non-modifier key pressed during the capture.
	int32_t key;
	uint16_t flags;       // EVT_FLAG_ modifiers gathered
	int32_t x;            // a MIDI message's number
	int32_t y;            // a MIDI message's channel
	int32_t scancode;
	window_ref opener;    // had the focus before the editor
};

const char* str(int id)
{
	const char* s = wm_get_string(id);
	return s ? s : "";
}

keymap_editor_data* editor_of(window* win)
{
	return widget_data_of<keymap_editor_data>(win, keymap_handler);
}

bool modifier_key(int key)
{
	// capture_key ignores key codes in this range, so they count only through the modifier flags
	// of other keys.
	return key >= 156 && key <= 161;
}

void caption_of(const keymap_binding* b, char* buf, size_t size)
{
	std::string s;
	const struct
	{
		uint16_t flag;
		const char* name;
	} mods[5] = { { EVT_FLAG_CTRL, "Ctrl" }, { EVT_FLAG_ALT, "Alt" }, { EVT_FLAG_SHIFT, "Shift" },
		{ EVT_FLAG_MODE, "Mode" }, { EVT_FLAG_CMD, "Cmd" } };
	for (const auto& m : mods)
		if (b->flags & m.flag) s += std::string(m.name) + "+";
	// The five MIDI kinds must be consecutive codes from KEY_MIDI_NOTE, since they index formats
	// in that order.
	if (b->key >= KEY_MIDI_NOTE && b->key <= KEY_MIDI_PROG) {
		static const char* const formats[5] = { "%d:Note%d", "%d:CC%d", "%d:NRPN%d", "%d:RPN%d", "%d:Prog%d" };
		char msg[64];
		// The high 16 bits of par1 are shown plus one and the low 16 bits as they are; for
		// example, KEY_MIDI_NOTE with par1 = 60 and Ctrl gives "Ctrl+MIDI: 1:Note60".
		snprintf(msg, sizeof msg, formats[b->key - KEY_MIDI_NOTE], (int)(((uint32_t)b->par1 >> 16) + 1),
			b->par1 & 0xFFFF);
		s += std::string("MIDI: ") + msg;
	} else if (const char* name = get_key_name(b->key)) {
		s += name;
	} else {
		// A key with no name is shown by its code.
		s += std::to_string(b->key);
	}
	snprintf(buf, size, "%s", s.c_str());
}

void refresh(keymap_editor_data* d, window_manager* wm)
{
	for (int j = 0; j < KEYMAP_SLOTS; j++) {
		snprintf(d->captions[j], sizeof d->captions[j], "...");
		// Resetting the colour also removes the highlight left by a capture.
		if (d->slots[j]) d->slots[j]->color = wm->button_color;
	}
	d->action = -1;
	olist* items = list_get_items(d->list);
	int sel = list_get_selected(d->list);
	if (items && sel >= 0 && sel < (int)olist_get_count(items) && olist_get_attr(sel, items) == 0) {
		int groups = 0;
		// The action index is the row minus the group titles at or before it; for example, in rows
		// [G1:, a0, a1, G2:, a2], row 4 has 2 titles and gives action 2.
		for (int i = 0; i <= sel; i++) groups += olist_get_attr(i, items) != 0;
		d->action = sel - groups;
		for (int j = 0; j < KEYMAP_SLOTS; j++) {
			const keymap_binding* b = keymap_get_binding(nullptr, 0, d->action, j, wm);
			// An empty binding, with no key and no flags, keeps the "..." caption.
			if (b && (b->key || b->flags)) caption_of(b, d->captions[j], sizeof d->captions[j]);
		}
	}
	for (int j = 0; j < KEYMAP_SLOTS; j++) button_set_text(d->slots[j], d->captions[j]);
	draw_window(d->win, wm);
}

void end_capture(keymap_editor_data* d)
{
	// Only the flag is cleared; callers refresh the captions themselves.
	d->capturing = 0;
}

void close_editor(keymap_editor_data* d, window_manager* wm)
{
	end_capture(d);
	window* win = d->win;
	// The decorator frame is removed when there is one, so the whole tool window goes.
	remove_window(win->parent && win->parent->handler == decorator_handler ? win->parent : win, wm);
	recalc_regions(wm);
	draw_window(wm->root, wm);
}

void finish_capture(keymap_editor_data* d, window_manager* wm)
{
	end_capture(d);
	// Without a selected action, the captured keys are dropped.
	if (d->action < 0) return;
	// Packs the channel into the high 16 bits and the number into the low 16, the layout
	// caption_of reads back.
	int par1 = d->key >= KEY_MIDI_NOTE && d->key <= KEY_MIDI_PROG ? (d->y << 16) | (d->x & 0xFFFF) : 0;
	keymap_bind_key(nullptr, 0, d->key, d->flags, par1, 0, d->action, d->slot, BIND_FLAGS, wm);
	keymap_save(nullptr, nullptr, wm);
	refresh(d, wm);
}

int list_action(void* user_data, window* list, window_manager* wm)
{
	keymap_editor_data* d = (keymap_editor_data*)user_data;
	if (list_get_action(list, wm) == LIST_ACTION_ESCAPE) {
		close_editor(d, wm);
		return 1;
	}
	// Any other list action cancels a capture and shows the new selection's slots.
	end_capture(d);
	refresh(d, wm);
	return 1;
}

int button_action(void* user_data, window* w, window_manager* wm)
{
	keymap_editor_data* d = (keymap_editor_data*)user_data;
	if (w == d->close) {
		close_editor(d, wm);
		return 1;
	}
	for (int j = 0; j < KEYMAP_SLOTS; j++) {
		if (w == d->slots[j]) {
			// Pressing a slot button during a capture, whichever slot it is, cancels that capture.
			if (d->capturing) {
				end_capture(d);
				refresh(d, wm);
				return 1;
			}
			d->capturing = 1;
			d->slot = j;
			d->keys_held = 0;
			d->flags = 0;
			d->key = 0;
			d->x = d->y = d->scancode = 0;
			// Takes the focus so that the key events reach keymap_handler.
			set_focus_window(d->win, wm);
			button_set_text(w, str(123));
			w->color = highlight_color(wm);
			draw_window(w, wm);
			return 1;
		}
		if (w == d->clear[j]) {
			end_capture(d);
			if (d->action >= 0) {
				// Key 0 with no flags empties the slot.
				keymap_bind(nullptr, 0, 0, 0, d->action, j, BIND_FLAGS, wm);
				keymap_save(nullptr, nullptr, wm);
			}
			refresh(d, wm);
			return 1;
		}
	}
	if (w == d->reset) {
		end_capture(d);
		if (d->action >= 0) {
			for (int j = 0; j < KEYMAP_SLOTS; j++) keymap_bind(nullptr, 0, 0, 0, d->action, j, RESET_FLAGS, wm);
			keymap_save(nullptr, nullptr, wm);
		}
		refresh(d, wm);
	}
	return 1;
}

window* slot_button(keymap_editor_data* d, const char* name, int y, int right_gap, int width, window_manager* wm)
{
	wm->widgets.next_button_flags = BUTTON_FLAG_NO_FRAME;
	window* b = new_window(name, 0, y, 1, wm->scrollbar_size, wm->button_color, d->win, button_handler, wm);
	wm->widgets.next_button_flags = 0;
	if (!b) return nullptr;
	// With a width the button is right-aligned and that wide; without one it spans from the
	// middle. For example, a clear button with gap g and width sb spans from 100%-(g+sb) to
	// 100%-g, inside the gap left by its slot button.
	if (width > 0) {
		set_window_controller(b, CONTROLLER_X1, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, right_gap + width);
	} else {
		set_window_controller(b, CONTROLLER_X1, wm, LAYOUT_PERCENT, 50);
	}
	set_window_controller(b, CONTROLLER_X2, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, right_gap);
	set_window_action_handler(b, button_action, d);
	return b;
}

void after_create(keymap_editor_data* d, window* win, window_manager* wm)
{
	d->win = win;
	// Recorded at creation, as the tool window contract requires.
	d->opener = prefs_tool_opener(wm);
	// Marks the editor as open; keymap_editor_open refuses a second one while this is set.
	wm->prefs.keymap_win = win;
	d->action = -1;
	const int g = wm->interelement_space, sb = wm->scrollbar_size;
	int line = char_y_size(win->font, wm) + 2;

	window* l1 = new_window(str(119), g, g, 1, line, win->color, win, label_handler, wm);
	if (l1) set_window_controller(l1, CONTROLLER_X2, wm, LAYOUT_PERCENT, 50, LAYOUT_SUB, g);
	window* l2 = new_window(str(120), 0, g, 1, line, win->color, win, label_handler, wm);
	if (l2) {
		set_window_controller(l2, CONTROLLER_X1, wm, LAYOUT_PERCENT, 50);
		set_window_controller(l2, CONTROLLER_X2, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, g);
	}

	int top = line + 2 * g;
	d->list = new_window("Actions", g, top, 1, 1, wm->list_background, win, list_handler, wm);
	if (d->list) {
		set_window_controller(d->list, CONTROLLER_X2, wm, LAYOUT_PERCENT, 50, LAYOUT_SUB, g);
		set_window_controller(d->list, CONTROLLER_Y2, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, wm->button_ysize + g);
		set_window_action_handler(d->list, list_action, d);
		olist* items = list_get_items(d->list);
		keymap* km = wm->keymap;
		// Actions 0..last_action are declared; the array has room beyond them.
		int count = km && km->sections_count > 0 ? km->sections[0].last_action + 1 : 0;
		const char* prev_group = nullptr;
		for (int a = 0; a < count && items; a++) {
			const char* title = keymap_get_action_title(nullptr, 0, a, wm);
			const char* group = keymap_get_action_group(nullptr, 0, a, wm);
			// Compared as the same text object: a group starts where the pointer changes.
			if (group != prev_group && group) {
				// Title rows get attribute 1 and a trailing colon.
				olist_add_item((std::string(group) + ":").c_str(), 1, items);
			}
			prev_group = group;
			olist_add_item(title ? title : "", 0, items);
		}
		// The first row may be a group title, which leaves action at -1.
		list_select_item(d->list, 0, 1);
	}
	for (int j = 0; j < KEYMAP_SLOTS; j++) {
		int y = top + j * (sb + g);
		d->slots[j] = slot_button(d, str(121), y, sb + g, 0, wm);
		d->clear[j] = slot_button(d, "x", y, g, sb, wm);
		if (button_data* bd = widget_data_of<button_data>(d->clear[j], button_handler)) bd->text_color = wm->color2;
	}
	// Placed one row below the last slot.
	d->reset = slot_button(d, str(122), top + KEYMAP_SLOTS * (sb + g), g, 0, wm);

	d->close = new_window(str(10), g, 0, wm->button_xsize, wm->button_ysize, wm->button_color, win, button_handler,
		wm);
	if (d->close) {
		// Pins the close button to the bottom edge of the window.
		set_window_controller(d->close, CONTROLLER_Y1, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, g + wm->button_ysize);
		set_window_controller(d->close, CONTROLLER_Y2, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, g);
		set_window_action_handler(d->close, button_action, d);
	}
	refresh(d, wm);
}

int capture_key(keymap_editor_data* d, wm_event* evt, window_manager* wm)
{
	// Modifier presses and releases are ignored; their state arrives through evt->flags on other
	// keys.
	if (modifier_key(evt->key)) return 1;
	if (evt->type == EVT_KEY_DOWN) {
		d->key = evt->key;
		d->x = evt->x;
		d->y = evt->y;
		d->scancode = evt->scancode;
		// Flags accumulate over every press and release, so a modifier counts even if released
		// before the capture ends.
		d->flags |= evt->flags & EVT_FLAG_MODS;
		d->keys_held++;
		return 1;
	}
	// A key held before the capture began has no counted press: its release
	// must neither end the capture nor bind the modifiers alone.
	if (d->keys_held <= 0) return 1;
	d->flags |= evt->flags & EVT_FLAG_MODS;
	d->keys_held--;
	// For example, while holding Ctrl, pressing A then B makes keys_held 2; releasing both brings
	// it to 0 and binds Ctrl+B, the last key pressed.
	if (d->keys_held == 0) finish_capture(d, wm);
	return 1;
}

}  // namespace

void keymap_editor_open(window_manager* wm)
{
	// Only one editor at a time, and only when a root window exists.
	if (wm->prefs.keymap_win || !wm->root) return;
	prefs_open_tool_window(str(90), wm->button_xsize * 7, keymap_handler, wm);
}

int keymap_editor_capturing(window_manager* wm)
{
	// Returns 0 when wm is null or no editor is open.
	keymap_editor_data* d = wm && wm->prefs.keymap_win ? editor_of(wm->prefs.keymap_win) : nullptr;
	return d && d->capturing ? 1 : 0;
}

int keymap_handler(wm_event* evt, window_manager* wm)
{
	window* win = evt->window;
	if (evt->type == EVT_GET_DATA_SIZE) return sizeof(keymap_editor_data);
	keymap_editor_data* d = editor_of(win);
	if (!d) return widget_no_data(win);
	switch (evt->type) {
	case EVT_AFTER_CREATE: after_create(d, win, wm); return 1;
	case EVT_CLOSE_REQUEST: close_editor(d, wm); return 1;
	case EVT_BEFORE_CLOSE:
		// Cleared only if the pointer is this window.
		if (wm->prefs.keymap_win == win) wm->prefs.keymap_win = nullptr;
		prefs_tool_return_focus(d->opener, win, wm);
		return 1;
	case EVT_KEY_DOWN:
	case EVT_KEY_UP:
		// During a capture every key goes to capture_key, Escape included, so Escape itself can be
		// bound.
		if (d->capturing) return capture_key(d, evt, wm);
		if (evt->type == EVT_KEY_DOWN && evt->key == KEY_ESCAPE) {
			close_editor(d, wm);
			return 1;
		}
		return 1;
	}
	// Event types from EVT_MOUSE_DOWN through EVT_KEY_DOWN are consumed; any other type is
	// returned unhandled.
	return evt->type >= EVT_MOUSE_DOWN && evt->type <= EVT_KEY_DOWN ? 1 : 0;
}
