// Undo, redo and what the user sees after every executed undo action.
#include "app/shell/undo_feedback.h"
#include "app/shell/main_window.h"
#include "app/pattern/pat_editor.h"
#include "app/pattern/pat_grid.h"
#include "app/strings.h"
#include "app/network/ctl_panel.h"
#include "app/pattern/icon_editor.h"
#include "app/pattern/pat_props.h"
#include "base/omem.h"
#include "base/undo.h"
#include "engine/engine.h"
#include "engine/transport.h"
#include "synth/net.h"
#include "wm/decorator.h"
#include "wm/region.h"
#include "wm/widgets/button.h"
#include "wm/wm.h"
#include <cstdio>
#include <cstring>

namespace {

// Size of the heap buffer for the status line.
#define STATUS_TEXT_SIZE 2048
// Action types 0 to 46 have names at APP_STRING_UNDO_NAMES plus the type; any other type, or a
// missing string, shows "?".
#define LAST_NAMED_ACTION 46

// Shows "<label>: <action name>", with app string 99 as the label when undoing and 98 otherwise.
// If the buffer cannot be allocated, no message is shown.
void show_action_name(const undo_action* a, bool undo, window_manager* wm)
{
	char* text = (char*)omem_new(STATUS_TEXT_SIZE, "kalder_action_handler_gfx");
	if (!text) return;
	const char* name = a->type >= 0 && a->type <= LAST_NAMED_ACTION ? app_get_string(APP_STRING_UNDO_NAMES + a->type) : "?";
	snprintf(text, STATUS_TEXT_SIZE, "%s: %s", app_get_string(undo ? 99 : 98), name ? name : "?");
	show_status_message(text, 0, wm);
	omem_free(text);
}

// Parameter 1: pattern in the low 24 bits; parameter 2: the cursor code
// (track bits 0-7, column bits 8-11, line bits 12-31).
void set_cursor(const undo_action* a, window* win)
{
	uint32_t code = (uint32_t)a->par1;
	set_cursor_position2(win, a->par0 & 0xFFFFFF, (int)(code & 0xFF), (int)((code >> 8) & 0xF), (int)(code >> 12));
}

uint32_t payload_u32(const uint8_t* p, int offset)
{
	uint32_t v;
	// memcpy reads the field at any alignment, in native byte order.
	memcpy(&v, p + offset, 4);
	return v;
}

uint16_t payload_u16(const uint8_t* p, int offset)
{
	uint16_t v;
	memcpy(&v, p + offset, 2);
	return v;
}

// The payload starts with end track (16 bits), start track (16 bits) and three
// line numbers; parameter 3 names the selection operation.
void restore_selection(const undo_action* a, bool undo, window* win)
{
	pat_grid_data* g = pat_grid_of(win);
	if (!g) return;
	int op = a->par2 & 0xFF;
	const uint8_t* p = (const uint8_t*)a->data;
	// At least 16 bytes, so every field read below, at offsets 0 to 15, is inside the block.
	bool sized = p && omem_get_size(p) >= 16;
	// Op 3 restores the stored selection only on undo; on redo it falls to the branch that clears
	// the selection.
	bool restore = op == 8 || op == 9 || op == 12 || op == 13 || op == 24 || op == 25 || (op == 3 && undo);
	if (restore && sized) {
		g->sel_track1 = payload_u16(p, 2);
		// The stored end track minus one becomes the last track: end 4 and start 1 select tracks 1
		// to 3.
		g->sel_track2 = payload_u16(p, 0) - 1;
		g->sel_line1 = (int32_t)payload_u32(p, 4);
		g->sel_line2 = (int32_t)payload_u32(p, 8);
	} else if (op == 10 && sized) {
		g->sel_track1 = payload_u16(p, 2);
		g->sel_track2 = payload_u16(p, 0) - 1;
		// Op 10 takes its lines from offsets 12 and 4 rather than 4 and 8.
		g->sel_line1 = (int32_t)payload_u32(p, 12);
		g->sel_line2 = (int32_t)payload_u32(p, 4);
	} else if (op == 3) {
		// Also reached by an op 3 undo whose payload is shorter than 16 bytes.
		g->sel_track1 = g->sel_line1 = g->sel_track2 = g->sel_line2 = 0;
	}
}

void redraw_all(window_manager* wm)
{
	draw_window(wm->root, wm);
}

void module_feedback(const undo_action* a, kalder_window_data* d, window* win, window_manager* wm)
{
	kalder_engine* e = d->engine;
	int mod = a->par0;
	// This relies on the enum order: every type from NEW_MODULE to EXCHANGE_MODULES selects, as
	// does an action on a module other than the selected one.
	bool select = (a->type >= KALDER_ACTION_NEW_MODULE && a->type <= KALDER_ACTION_EXCHANGE_MODULES) ||
		mod != e->sel_module;
	if (select) {
		// The selection changes only for a module in use; a generator also becomes
		// selected_module. The controls and regions are rebuilt even when the module is not in
		// use.
		if (e->net && tsynth_module_used(mod, e->net)) {
			tsynth_module* m = &e->net->mods[mod];
			e->sel_module = mod;
			if (tsynth_flags_get(m) & TSYNTH_FLAG_GENERATOR) e->selected_module = mod;
			e->cur_layer = m->z;
		}
		module_ctls_reinit(0, win);
		recalc_regions(wm);
	}
	if (a->type == KALDER_ACTION_CTL_MIDI && is_ctl_props_visible(win)) {
		module_ctls_reinit(1, win);
		draw_window(d->net_editor, wm);
		show_ctl_props(a->par0, a->par1, win, 0);
	}
	if (a->type == KALDER_ACTION_PASTE_DATA) {
		// A negative par1 leaves cur_pattern unchanged and returns after a full redraw; otherwise
		// the redraw happens at the end.
		if (a->par1 < 0) {
			redraw_all(wm);
			return;
		}
		e->cur_pattern = a->par1;
	}
	// A full redraw for a selection change, the MODULE_TUNE to MODULE_COLOR range or a paste;
	// otherwise only the network editor is redrawn.
	if (select || (a->type >= KALDER_ACTION_MODULE_TUNE && a->type <= KALDER_ACTION_MODULE_COLOR) ||
		a->type == KALDER_ACTION_PASTE_DATA)
		redraw_all(wm);
	else
		draw_window(d->net_editor, wm);
}

}

int kalder_undo(window* win)
{
	kalder_window_data* d = check_kalder_win(win, "kalder_undo");
	if (!d || !d->engine) return -1;
	// While recording, undo discards the take instead of reversing a journal action.
	if (d->engine->recording)
		kalder_stop_and_discard_record(d->engine);
	else
		execute_undo(&d->engine->undo);
	return 0;
}

int kalder_redo(window* win)
{
	kalder_window_data* d = check_kalder_win(win, "kalder_redo");
	if (!d || !d->engine) return -1;
	execute_redo(&d->engine->undo);
	return 0;
}

// Finds the engine through the undo manager's user_data and acts only if the engine's window
// passes the check and its data holds that same engine. It returns 0 in every case.
int32_t kalder_action_handler_gfx(int, undo_action* a, undo_manager* m)
{
	if (!a || !m || !m->user_data) return 0;
	kalder_engine* e = (kalder_engine*)m->user_data;
	window* win = e->win;
	kalder_window_data* d = check_kalder_win(win, "kalder_action_handler_gfx");
	if (!d || d->engine != e) return 0;
	window_manager* wm = win->wm;
	// The journal's state, not the direction: the engine runs a first
	// execution forwards, as a redo.
	bool undo = m->status == UNDO_STATUS_UNDO;
	// Any other journal status shows no action name.
	if (m->status == UNDO_STATUS_UNDO || m->status == UNDO_STATUS_REDO) show_action_name(a, undo, wm);
	switch (a->type) {
	// After restoring the selection, it also moves the cursor and redraws the editor.
	case KALDER_ACTION_SELECTION_OP: restore_selection(a, undo, win); [[fallthrough]];
	case KALDER_ACTION_CHANGE_EVENT:
	case KALDER_ACTION_CHANGE_EVENT2:
	case KALDER_ACTION_INSERT:
	case KALDER_ACTION_BACKSPACE:
	case KALDER_ACTION_CLEAR_PATTERN:
	case KALDER_ACTION_EDIT_TRACK:
		set_cursor(a, win);
		draw_window(d->pat_editor, wm);
		break;
	case KALDER_ACTION_SHRINK:
	case KALDER_ACTION_EXPAND:
	case KALDER_ACTION_SLICE:
		get_pat_props_data(win);
		redraw_all(wm);
		break;
	case KALDER_ACTION_PATTERN_SIZE:
	case KALDER_ACTION_PATTERN_NAME:
	case KALDER_ACTION_PATTERN_FLAGS:
	case KALDER_ACTION_MOVE_PATTERNS:
		set_cursor(a, win);
		get_pat_props_data(win);
		redraw_all(wm);
		break;
	case KALDER_ACTION_PATTERN_ICON_COLOR:
		// The top byte of par2 goes to the icon editor's colour button before the cursor is moved.
		icon_editor_set_color_button((int)((uint32_t)a->par2 >> 24), win);
		[[fallthrough]];
	case KALDER_ACTION_PATTERN_ICON:
		set_cursor(a, win);
		redraw_all(wm);
		break;
	case KALDER_ACTION_UNMUTE_PATTERNS:
	case KALDER_ACTION_RESTART_POSITION:
	case KALDER_ACTION_TOGGLE_SUPERTRACKS:
	case KALDER_ACTION_SUPERTRACK_MUTE: redraw_all(wm); break;
	case KALDER_ACTION_PATTERN_MUTE_SOLO:
	case KALDER_ACTION_DELETE_PATTERNS:
	case KALDER_ACTION_CLONE_PATTERN:
	case KALDER_ACTION_DETACH_PATTERN:
	case KALDER_ACTION_INJECT_PATTERNS:
		// For these actions, par2 holds the pattern to select.
		e->cur_pattern = a->par2;
		redraw_all(wm);
		break;
	case KALDER_ACTION_NEW_PATTERN:
		// Undo selects par1; redo and a first execution select par0.
		e->cur_pattern = undo ? a->par1 : a->par0;
		redraw_all(wm);
		break;
	case KALDER_ACTION_MODULE_FLAGS: draw_window(d->net_editor, wm); break;
	case KALDER_ACTION_MOVE_MODULE:
	case KALDER_ACTION_UNMUTE_MODULES:
	case KALDER_ACTION_MODULE_TUNE:
	case KALDER_ACTION_MODULE_NAME:
	case KALDER_ACTION_MODULE_COLOR:
	case KALDER_ACTION_MODULE_MIDI_IN:
	case KALDER_ACTION_TOGGLE_LINK:
	case KALDER_ACTION_ADD_LINKS:
	case KALDER_ACTION_REMOVE_LINKS:
	case KALDER_ACTION_NEW_MODULE:
	case KALDER_ACTION_DELETE_MODULES:
	case KALDER_ACTION_CHANGE_MODULE:
	case KALDER_ACTION_LOAD_MODULE:
	case KALDER_ACTION_EXCHANGE_MODULES:
	case KALDER_ACTION_CTL_MIDI:
	case KALDER_ACTION_PASTE_DATA: module_feedback(a, d, win, wm); break;
	default: break;
	}
	return 0;
}

void main_reset_buttons(window* win, int redraw)
{
	kalder_window_data* d = check_kalder_win(win, "main_reset_buttons");
	if (!d) return;
	window* buttons[3] = { d->rec_button, d->play_button, d->pat_play_button };
	// First the three buttons take the parent colour, which clears any highlight; without redraw,
	// nothing more happens.
	for (window* b : buttons) button_set_flags(b, button_get_flags(b) | BUTTON_FLAG_PARENT_COLOR);
	if (!redraw) return;
	// A button without the flag shows its own highlight colour.
	if (kalder_engine* e = d->engine) {
		if (e->playing) {
			// A playing engine with no loop pattern lights play; one looping a pattern lights the
			// pattern-play button.
			window* lit = e->loop_pat < 0 ? d->play_button : d->pat_play_button;
			button_set_flags(lit, button_get_flags(lit) & ~BUTTON_FLAG_PARENT_COLOR);
		}
		if (e->recording) button_set_flags(d->rec_button, button_get_flags(d->rec_button) & ~BUTTON_FLAG_PARENT_COLOR);
	}
	for (window* b : buttons)
		if (b) draw_window(b, win->wm);
}
