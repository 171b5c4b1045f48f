// "Pattern properties": the user renames the current pattern, moves it on the
// timeline, sets its tracks and lines (also from six presets made from the
// time grids), halves or doubles it, and toggles its icon and its notes-off
// flag. Every change is one undo level the engine executes; the fields reload
// at the next draw whenever the current pattern differs from the one shown.
#include "app/pattern/pat_props.h"
#include "app/pattern/icon_editor.h"
#include "app/shell/main_window.h"
#include "app/pattern/pat_editor.h"
#include "app/strings.h"
#include "app/tool_window.h"
#include "app/timeline/timeline_ops.h"
#include "base/omem.h"
#include "base/undo.h"
#include "engine/engine.h"
#include "engine/patterns.h"
#include "wm/decorator.h"
#include "wm/draw.h"
#include "wm/placement.h"
#include "wm/region.h"
#include "wm/theme.h"
#include "wm/widgets/widgets.h"
#include <cstdio>
#include <cstring>

namespace {

// Expand is recorded only while the current pattern has fewer lines than this; at or above it the
// button does nothing.
#define EXPAND_MAX_LINES 0x20000000

// Looks under the decorator for the child made with pat_props_handler and returns that child's
// data; a null decorator or a decorator without such a child gives null.
pat_props_data* content_data(window* decorator)
{
	window* w = decorator ? find_child_by_handler(decorator, pat_props_handler) : nullptr;
	return w ? (pat_props_data*)w->data : nullptr;
}

// The engine while the window still belongs to a living pattern editor.
kalder_engine* engine_of(pat_props_data* d)
{
	// The main window must still run kalder_handler and its data must still be the record that
	// after_create saved. If either check fails, the result is null and the window counts as
	// detached from any editor.
	if (!d || !d->main || !d->main_win || d->main_win->handler != kalder_handler) return nullptr;
	kalder_window_data* m = (kalder_window_data*)d->main_win->data;
	if (m != d->main) return nullptr;
	return m->engine;
}

// The current pattern, or null (beyond the table or an empty slot).
kalder_pattern* current(pat_props_data* d, int* slot)
{
	kalder_engine* e = engine_of(d);
	// Without an engine the slot stays -1, so the function returns before it reads e; an empty
	// slot still sets *slot and then yields null from the table.
	int s = e ? get_pat_num(d->main_win) : -1;
	if (s < 0) return nullptr;
	if (slot) *slot = s;
	return e->pats[s];
}

// A zeroed record for the current pattern; false when there is none.
bool new_action(pat_props_data* d, undo_action* a, int type)
{
	int slot;
	if (!current(d, &slot)) return false;
	// create_pat_action fills in the type, the slot and the cursor code, and returns 1 on success;
	// any other result counts as failure.
	return create_pat_action(a, slot, type, d->main_win) == 1;
}

// Adds the action and closes the undo level at once, so each properties change undoes on its own.
// Every caller gets here only after new_action succeeded, and that success already proved
// engine_of non-null.
void record(pat_props_data* d, undo_action* a)
{
	kalder_engine* e = engine_of(d);
	undo_add_action(a, &e->undo);
	undo_next_level(&e->undo);
}

void record_simple(pat_props_data* d, int type, int par2, int par3)
{
	undo_action a;
	if (!new_action(d, &a, type)) return;
	a.par2 = par2;
	a.par3 = par3;
	record(d, &a);
}

// The name field reports its changes, so this runs while the user edits. An unreadable text, a
// missing pattern or a text equal to the current name records nothing; a pattern without a name
// always takes the action.
int name_action(void* user_data, window* field, window_manager* wm)
{
	pat_props_data* d = (pat_props_data*)user_data;
	kalder_pattern* p = current(d, nullptr);
	char* text = text_get_text(field, wm);
	if (!p || !text) return 0;
	if (p->name && strcmp(p->name, text) == 0) return 0;
	undo_action a;
	if (!new_action(d, &a, KALDER_ACTION_PATTERN_NAME)) return 0;
	// The whole block, terminator included: the engine takes it as the name.
	uint64_t size = omem_get_size(text);
	void* copy = omem_new(size, "pat_props_name_handler");
	// If the copy fails, nothing is recorded and the rename is dropped.
	if (!copy) return 0;
	memcpy(copy, text, size);
	a.data = copy;
	record(d, &a);
	return 0;
}

// The X and Y fields share this handler. It reads both fields, so editing either one moves the
// pattern and keeps the other coordinate as typed.
int xy_action(void* user_data, window*, window_manager* wm)
{
	pat_props_data* d = (pat_props_data*)user_data;
	int slot;
	if (!current(d, &slot)) return 0;
	kalder_engine* e = engine_of(d);
	kalder_pattern_info* info = &e->pats_info[slot];
	int32_t x = kalder_clamp_song_line(text_get_value(d->x, wm));
	int32_t y = kalder_clamp_song_line(text_get_value(d->y, wm));
	// The clamped values are compared with the stored placement, and equal values record nothing.
	if (x == info->x && y == info->y) return 0;
	undo_action a;
	if (!new_action(d, &a, KALDER_ACTION_MOVE_PATTERNS)) return 0;
	// The payload is three int32 values, 12 bytes in all: the slot, the old x and the old y.
	int32_t* rec = (int32_t*)omem_new(12, "pat_props_xy_handler");
	if (!rec) return 0;
	rec[0] = slot;
	rec[1] = info->x;
	rec[2] = info->y;
	// The engine's first execution leaves the placement as written here.
	info->x = x;
	info->y = y;
	a.par2 = 1;
	a.data = rec;
	record(d, &a);
	return 0;
}

int tracks_action(void* user_data, window* field, window_manager* wm)
{
	// The track count goes in par2 with par3 zero; lines_action uses the opposite slots.
	record_simple((pat_props_data*)user_data, KALDER_ACTION_PATTERN_SIZE, text_get_value(field, wm), 0);
	return 0;
}

int lines_action(void* user_data, window* field, window_manager* wm)
{
	record_simple((pat_props_data*)user_data, KALDER_ACTION_PATTERN_SIZE, 0, text_get_value(field, wm));
	return 0;
}

// Finds the pressed button by pointer among the six presets. A button that is not in the list does
// nothing.
int preset_action(void* user_data, window* button, window_manager* wm)
{
	pat_props_data* d = (pat_props_data*)user_data;
	for (int i = 0; i < 6; i++) {
		if (d->presets[i] != button) continue;
		// The field must be written first, because lines_action reads the count back from it.
		text_set_text_if_changed(d->lines, d->preset_names[i], wm);
		lines_action(d, d->lines, wm);
	}
	return 0;
}

int shrink_action(void* user_data, window*, window_manager*)
{
	record_simple((pat_props_data*)user_data, KALDER_ACTION_SHRINK, 0, 0);
	return 0;
}

int expand_action(void* user_data, window*, window_manager*)
{
	pat_props_data* d = (pat_props_data*)user_data;
	kalder_pattern* p = current(d, nullptr);
	// This needs both a current pattern and a line count below EXPAND_MAX_LINES.
	if (p && p->lines < EXPAND_MAX_LINES) record_simple(d, KALDER_ACTION_EXPAND, 0, 0);
	return 0;
}

int no_icon_action(void* user_data, window*, window_manager*)
{
	// par2 carries the flag bit, and notes_off_action uses the same action type with a different
	// bit.
	record_simple((pat_props_data*)user_data, KALDER_ACTION_PATTERN_FLAGS, KALDER_PATTERN_FLAG_NO_ICON, 0);
	return 0;
}

// Leaving the notes on only makes sense when supertracks keep the tracks apart.
int notes_off_action(void* user_data, window*, window_manager* wm)
{
	pat_props_data* d = (pat_props_data*)user_data;
	kalder_pattern* p = current(d, nullptr);
	if (!p) return 0;
	// The action is recorded when the flag is already set or when supertracks are on. Otherwise a
	// unique dialog opens and the pattern stays unchanged.
	if ((p->flags & KALDER_PATTERN_FLAG_NO_NOTES_OFF) || (engine_of(d)->flags & KALDER_ENGINE_FLAG_SUPERTRACKS))
		record_simple(d, KALDER_ACTION_PATTERN_FLAGS, KALDER_PATTERN_FLAG_NO_NOTES_OFF, 0);
	else
		dialog_open(nullptr, app_get_string(539), wm_get_string(10), DIALOG_OPEN_UNIQUE, wm);
	return 0;
}

int close_action(void* user_data, window*, window_manager* wm)
{
	// Queues a close request, and pat_props_handler answers it by hiding the tool window.
	send_event(((pat_props_data*)user_data)->win, EVT_CLOSE_REQUEST, wm);
	return 0;
}

int delete_action(void* user_data, window*, window_manager* wm)
{
	pat_props_data* d = (pat_props_data*)user_data;
	// Uses send_event_now, unlike the queued send_event in close_action, and then runs timeline
	// menu operation 1 on the main window.
	send_event_now(d->win, EVT_CLOSE_REQUEST, wm);
	execute_timeline_menu_op(1, d->main_win);
	return 0;
}

// Sets the horizontal placement: the left edge sits at x1_percent of the parent plus x1, and the
// right edge at x2_percent minus x2. For example, span(w, 0, G, 50, 0) covers G to the middle, and
// span(w, 50, G, 100, G) covers the middle plus G to the width minus G.
void span(window* w, int x1_percent, int x1, int x2_percent, int x2, window_manager* wm)
{
	if (!w) return;
	set_window_controller(w, CONTROLLER_X1, wm, LAYOUT_PERCENT, x1_percent, LAYOUT_ADD, x1);
	set_window_controller(w, CONTROLLER_X2, wm, LAYOUT_PERCENT, x2_percent, LAYOUT_SUB, x2);
}

window* numeric_field(pat_props_data* d, const char* name, const char* caption, int y, int min, int max,
	window_action_handler action, window_manager* wm)
{
	// The next_text_* settings apply to the next text window that is made, so they are set right
	// before new_window. The width of 1 is later replaced by the caller's span.
	wm->widgets.next_text_numeric = TEXT_NUMERIC_DEC;
	wm->widgets.next_text_min = min;
	wm->widgets.next_text_max = max;
	window* w = new_window(name, 0, y, 1, wm->text_field_ysize, wm->button_color, d->win, text_handler, wm);
	if (!w) return nullptr;
	text_set_caption(w, caption);
	set_window_action_handler(w, action, d);
	return w;
}

window* flat_button(pat_props_data* d, const char* name, int y, int ysize, window_action_handler action,
	window_manager* wm)
{
	// The no-frame flag is taken by the next button created, so it is set just before new_window.
	wm->widgets.next_button_flags = BUTTON_FLAG_NO_FRAME;
	window* b = new_window(name, 0, y, 1, ysize, wm->button_color, d->win, button_handler, wm);
	if (b) set_window_action_handler(b, action, d);
	return b;
}

void place_bottom(window* w, window_manager* wm)
{
	if (!w) return;
	// The window's top sits at the height minus the button height minus G, and its bottom at the
	// height minus G: a button-high strip one gap above the bottom edge.
	int G = wm->interelement_space;
	set_window_controller(w, CONTROLLER_Y1, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, wm->button_ysize + G);
	set_window_controller(w, CONTROLLER_Y2, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, G);
}

// Preset i holds g1 x g2 x 2^i lines; rebuilt only when a grid changed.
void update_presets(pat_props_data* d)
{
	kalder_engine* e = engine_of(d);
	// The -1 values that after_create stores make the first call rebuild the names.
	if (!e || (e->tgrid == d->shown_grid1 && e->tgrid2 == d->shown_grid2)) return;
	d->shown_grid1 = e->tgrid;
	d->shown_grid2 = e->tgrid2;
	for (int i = 0; i < 6; i++) {
		// Multiplication binds tighter than the shift, so the grids' product is doubled i times.
		// For example, grids 4 and 4 give 16, 32, 64, 128, 256 and 512.
		snprintf(d->preset_names[i], sizeof(d->preset_names[i]), "%d", (int)e->tgrid * (int)e->tgrid2 << i);
		button_set_text(d->presets[i], d->preset_names[i]);
		// Each existing button is redrawn so it shows its new text.
		if (d->presets[i]) draw_window(d->presets[i], d->win->wm);
	}
}

// Builds the content from the top down with a running y. Each row adds its height plus the gap G.
void after_create(pat_props_data* d, window* win, window_manager* wm)
{
	d->win = win;
	d->main_win = (window*)win->host;
	// The data that check_kalder_win returns is kept so engine_of can later notice that the main
	// window's data was replaced.
	d->main = check_kalder_win(d->main_win, "pat_props_handler");
	d->shown_grid1 = -1;
	d->shown_grid2 = -1;
	int G = wm->interelement_space, T = wm->small_item_ysize, F = wm->text_field_ysize;
	int y = G;

	const char* name_label = app_get_string(113);
	// The label is as wide as its text plus one space character.
	int lw = char_x_size(' ', win->font, wm) + string_x_size(name_label, win->font, wm);
	new_window(name_label, G, y, lw, T, win->color, win, label_handler, wm);
	d->name = new_window("PatName", G + lw, y, 1, T, wm->text_background, win, text_handler, wm);
	if (d->name) {
		// With change reporting on, name_action runs as the text changes.
		text_set_flags(d->name, text_get_flags(d->name) | TEXT_FLAG_REPORT_CHANGES);
		set_window_action_handler(d->name, name_action, d);
		set_window_controller(d->name, CONTROLLER_X2, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, G);
	}
	y += T + G;

	// X and Y accept any int32 except the most negative; xy_action clamps them to song lines.
	d->x = numeric_field(d, "XPos", app_get_string(293), y, -2147483647, 2147483647, xy_action, wm);
	span(d->x, 0, G, 50, 0, wm);
	d->y = numeric_field(d, "YPos", app_get_string(294), y, -2147483647, 2147483647, xy_action, wm);
	span(d->y, 50, G, 100, G, wm);
	y += F + G;
	d->tracks = numeric_field(d, "NumTracks", app_get_string(289), y, 1, KALDER_MAX_TRACKS, tracks_action, wm);
	span(d->tracks, 0, G, 100, G, wm);
	y += F + G;
	d->lines = numeric_field(d, "NumLines", app_get_string(290), y, 1, KALDER_MAX_LINES, lines_action, wm);
	span(d->lines, 0, G, 100, G, wm);
	y += F + G;

	// The presets alternate between color2 and a blend of color1 and color2, so frameless
	// neighbours stay apart.
	uint32_t odd_color = draw_blend(wm->color1, wm->color2, 100);
	for (int i = 0; i < 6; i++) {
		window* b = flat_button(d, "Preset", y, T, preset_action, wm);
		d->presets[i] = b;
		if (!b) continue;
		button_set_color(b, i % 2 ? odd_color : wm->color2);
		// Sixths of the width, in the whole percents the placement language takes.
		set_window_controller(b, CONTROLLER_X1, wm, LAYOUT_PERCENT, i * 100 / 6, LAYOUT_ADD, G);
		// The last button ends at the right margin, so the rounding of i*100/6 leaves no gap. For
		// example, i=1 spans 16 percent plus G to 33 percent.
		if (i == 5) set_window_controller(b, CONTROLLER_X2, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, G);
		else set_window_controller(b, CONTROLLER_X2, wm, LAYOUT_PERCENT, (i + 1) * 100 / 6);
	}
	y += T + G;

	d->shrink = flat_button(d, "ShrinkPat", y, T, shrink_action, wm);
	button_set_text(d->shrink, app_get_string(229));
	button_set_color(d->shrink, wm->color2);
	span(d->shrink, 0, G, 50, 0, wm);
	d->expand = flat_button(d, "ExpandPat", y, T, expand_action, wm);
	button_set_text(d->expand, app_get_string(230));
	button_set_color(d->expand, wm->color2);
	span(d->expand, 50, G, 100, G, wm);
	y += T + G;

	const char* notes_off = app_get_string(297);
	d->notes_off = new_window(notes_off, G, y, button_optimal_width(notes_off, win->font, 0, wm), T, win->color, win,
		button_handler, wm);
	if (d->notes_off) set_window_action_handler(d->notes_off, notes_off_action, d);
	// This is the sum of the rows, their gaps and the bottom button row; pat_props_handler passes
	// it to tool_window_event as the content height.
	d->ysize = y + T + 2 * G + wm->button_ysize;

	// x is passed on by address from one bottom button to the next, and the icon square is placed
	// at its final value.
	int x = G;
	d->close = tool_window_button(win, wm_get_string(10), &x, close_action, d, wm);
	d->del = tool_window_button(win, wm_get_string(20), &x, delete_action, d, wm);
	d->no_icon = tool_window_button(win, app_get_string(295), &x, no_icon_action, d, wm);
	d->icon = new_window_with_host("Icon", x, 0, wm->button_ysize, wm->button_ysize, wm->button_color, win,
		d->main_win, icon_handler, wm);
	place_bottom(d->icon, wm);

	update_presets(d);
	// Forces the first draw to load every field.
	d->shown_pattern = PAT_PROPS_RELOAD;
}

void set_text_value(window* field, int value, window_manager* wm)
{
	// 16 bytes hold any int in decimal: at most 11 characters plus the terminator.
	char t[16];
	snprintf(t, sizeof(t), "%d", value);
	text_set_text_if_changed(field, t, wm);
}

// Reload every field when the current pattern is not the one shown.
void refresh(pat_props_data* d, window_manager* wm)
{
	kalder_engine* e = engine_of(d);
	if (!e) return;
	update_presets(d);
	// Only a new pattern number reloads the fields; get_pat_props_data forces a reload of the same
	// pattern.
	if (e->cur_pattern == d->shown_pattern) return;
	// shown_pattern is set before the lookup, so an empty slot is not looked up again at every
	// draw.
	d->shown_pattern = e->cur_pattern;
	int slot;
	kalder_pattern* p = current(d, &slot);
	if (!p) return;
	text_set_text_if_changed(d->name, p->name ? p->name : "", wm);
	set_text_value(d->tracks, p->channels, wm);
	set_text_value(d->lines, p->lines, wm);
	set_text_value(d->x, e->pats_info[slot].x, wm);
	set_text_value(d->y, e->pats_info[slot].y, wm);
	uint32_t highlight = highlight_color(wm);
	// The no-icon button is highlighted while its flag is set. The notes-off button is highlighted
	// while NO_NOTES_OFF is clear.
	if (d->no_icon) d->no_icon->color = (p->flags & KALDER_PATTERN_FLAG_NO_ICON) ? highlight : wm->button_color;
	bool notes_off = !(p->flags & KALDER_PATTERN_FLAG_NO_NOTES_OFF);
	if (d->notes_off) d->notes_off->color = notes_off ? highlight : d->win->color;
	button_set_color(d->notes_off, notes_off ? wm->color3 : wm->color2);
}

void close_request(pat_props_data* d, window_manager* wm)
{
	// Hides the decorator, the content's parent, so show_pattern_properties can reuse it.
	tool_window_hide(d->win->parent, wm->root, wm);
}

}

int pat_props_handler(wm_event* evt, window_manager* wm)
{
	window* win = evt->window;
	// This event arrives before any data exists, so it is answered first; any later event without
	// data goes to widget_no_data.
	if (evt->type == EVT_GET_DATA_SIZE) return (int)sizeof(pat_props_data);
	pat_props_data* d = (pat_props_data*)win->data;
	if (!d) return widget_no_data(win);
	switch (evt->type) {
	case EVT_AFTER_CREATE: after_create(d, win, wm); return 1;
	case EVT_DRAW: refresh(d, wm); return 0;
	case EVT_CLOSE_REQUEST: close_request(d, wm); return 1;
	case EVT_BEFORE_CLOSE:
	case EVT_FOCUS:
	case EVT_UNFOCUS: return 1;
	}
	// Every other event goes to the shared tool-window handling, with zero width and the height
	// built in after_create.
	return tool_window_event(evt, 0, d->ysize, wm);
}

void show_pattern_properties(window* main_win)
{
	kalder_window_data* m = check_kalder_win(main_win, "show_pattern_properties");
	pat_editor_data* ped = m ? (pat_editor_data*)m->pat_editor_frame : nullptr;
	if (!ped) return;
	window_manager* wm = main_win->wm;
	// The decorated window is made once per editor frame and kept in props_win; later calls only
	// show it again.
	if (!ped->props_win) {
		ped->props_win = new_window_with_decorator(app_get_string(121), wm->normal_window_xsize, 200,
			wm->dialog_color, wm->root, main_win, pat_props_handler, DECOR_FLAG_ESCAPE_CLOSES, wm);
		if (!ped->props_win) return;
	}
	pat_props_data* d = content_data(ped->props_win);
	// Typing goes to the name at once, never to the pattern behind.
	tool_window_show(ped->props_win, d ? (d->name ? d->name : d->win) : nullptr, wm);
}

void* get_pat_props_data(window* main_win)
{
	kalder_window_data* m = check_kalder_win(main_win, "get_pat_props_data");
	pat_editor_data* ped = m ? (pat_editor_data*)m->pat_editor_frame : nullptr;
	pat_props_data* d = ped ? content_data(ped->props_win) : nullptr;
	// Resetting shown_pattern makes the next draw reload the fields even when the pattern number
	// has not changed.
	if (d) d->shown_pattern = PAT_PROPS_RELOAD;
	return d;
}
