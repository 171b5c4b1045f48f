// Project file operations of the main window: save with a status line, an
// overwrite question and a one-time backup; load with the refresh of the views;
// merge as one undoable step; the start project; a new project; export.
#include "app/project/project_files.h"
#include "app/shell/main_window.h"
#include "app/pattern/pat_editor.h"
#include "app/strings.h"
#include "app/network/ctl_panel.h"
#include "app/pattern/pat_props.h"
#include "app/network/sound_net.h"
#include "app/timeline/timeline.h"
#include "app/network/module_props.h"
#include "app/shell/transport.h"
#include "base/ofs.h"
#include "base/ofs_ops.h"
#include "base/oftype.h"
#include "base/olog.h"
#include "base/omem.h"
#include "base/oprofile.h"
#include "base/sound.h"
#include "engine/engine.h"
#include "engine/export_midi.h"
#include "engine/export_wav.h"
#include "engine/project.h"
#include "wm/decorator.h"
#include "wm/dialogs/fdialog.h"
#include "wm/draw.h"
#include "wm/placement.h"
#include "wm/region.h"
#include "wm/theme.h"
#include "wm/webserver/webserver.h"
#include "wm/widgets/button.h"
#include "wm/widgets/dialog.h"
#include "wm/widgets/layout_widgets.h"
#include "wm/widgets/modal.h"
#include "wm/wm.h"
#include "wm/x11_device.h"
#include <cstdio>
#include <cstring>

// Generated from app/project/template/template.kalder.
extern const uint8_t proj_template_bytes[];
extern const size_t proj_template_size;

// Each hook left null makes its caller open the real window instead; ask_file, ask_overwrite,
// show_error, proj_ask, export_wav_dialog and export_project check their hook first.
int (*proj_ask_hook)(const char*, const char*, const char*, window_manager*);
char* (*proj_fdialog_hook)(const char*, const char*, const char*, const char*, uint32_t, window_manager*);
int (*proj_overwrite_hook)(const char*, window_manager*);
int (*proj_popup_hook)(const char*, const char*, window_manager*);
void (*proj_error_hook)(const char*, const char*, window_manager*);
int (*proj_export_dialog_hook)(int*, int*, window_manager*);

namespace {


// Returns the hook's text or the file dialog's text unchanged; the callers here copy it with
// omem_strdup before they open any further window.
char* ask_file(const char* title, const char* mask, const char* props_id, const char* default_name, uint32_t flags,
	window_manager* wm)
{
	if (proj_fdialog_hook) return proj_fdialog_hook(title, mask, props_id, default_name, flags, wm);
	return fdialog(title, mask, props_id, default_name, flags, wm);
}

int ask_overwrite(const char* path, window_manager* wm)
{
	return proj_overwrite_hook ? proj_overwrite_hook(path, wm) : dialog_overwrite(path, wm);
}

void show_error(const char* text, const char* text2, window_manager* wm)
{
	if (proj_error_hook) proj_error_hook(text, text2, wm);
	else edialog_open(text, text2, wm);
}

// Never returns null: a null path, or a null from ofs_get_name_part, gives "", so the result can
// go straight into show_error or strstr.
const char* name_part(const char* path)
{
	const char* n = path ? ofs_get_name_part(path) : nullptr;
	return n ? n : "";
}

// The program closes or restarts: no status line and no dialog may open.
bool closing(window_manager* wm)
{
	// Any one of three signals counts: a restart request, an exit request (read with a
	// sequentially consistent atomic load), or a window-manager state of closing or suspending.
	return wm->restart_request || __atomic_load_n(&wm->exit_request, __ATOMIC_SEQ_CST) ||
		(wm->state & (WM_STATE_CLOSING | WM_STATE_SUSPENDING));
}

// Another project starts at its beginning: the timeline must not stay
// scrolled to where the old one was being edited.
void reset_timeline_view(kalder_window_data* d, window_manager* wm)
{
	if (!d->timeline_editor) return;
	((timeline_editor_data*)d->timeline_editor)->centre_x = 0;
	timeline_update_scrollbars(d->timeline, wm);
}

// The copy is made before the old name is freed, so passing d->proj_name itself would still work;
// a null path clears the name.
void set_proj_name(kalder_window_data* d, const char* path)
{
	char* copy = path ? omem_strdup(path) : nullptr;
	omem_free(d->proj_name);
	d->proj_name = copy;
}

// Replaces the selection rather than adding to it: every used module from index 1 up and every
// pattern is marked exactly when the loader flagged it as loaded, so after a merge only what came
// in stays selected. Modules are handled only when the network exists.
void select_merged(kalder_engine* e, uint32_t flags)
{
	tsynth_net* net = e->net;
	if ((flags & KALDER_LOAD_MERGE_MODULES) && net) {
		for (uint32_t m = 1; m < net->mods_num; m++) {
			tsynth_module* mod = &net->mods[m];
			if (!(mod->flags & TSYNTH_FLAG_USED)) continue;
			if (mod->flags2 & TSYNTH_FLAG2_LOADED) tsynth_flags_set(mod, TSYNTH_FLAG_SELECTED);
			else tsynth_flags_clear(mod, TSYNTH_FLAG_SELECTED);
		}
	}
	if (flags & KALDER_LOAD_MERGE_PATTERNS) {
		for (int p = 0; p < e->pats_num; p++) {
			kalder_pattern_info* info = &e->pats_info[p];
			if (info->flags & KALDER_PATTERN_INFO_FLAG_LOADED) info->flags |= KALDER_PATTERN_INFO_FLAG_SELECTED;
			else info->flags &= ~(uint32_t)KALDER_PATTERN_INFO_FLAG_SELECTED;
		}
	}
}

// The merge-choice dialog's action: win->action_result is the index of the pressed button and goes
// on as the choice, and merge_proj_file rejects anything outside 0..2. user_data is the main
// window.
int merge_action(void* user_data, window* win, window_manager*)
{
	const char* name = get_window_string_value(win, "filename");
	if (name) merge_proj_file(name, win->action_result, (window*)user_data);
	return 1;
}

// The file dialog's action: an empty or missing name does nothing, otherwise a copy of the name is
// stored under "filename" on the choice dialog for merge_action to read. Returns 0 on every path.
int merge_file_chosen(void* user_data, window* win, window_manager* wm)
{
	const char* name = fdialog_get_filename(win);
	if (!name || !name[0]) return 0;
	window* decorator = dialog_open(nullptr, app_get_string(78), app_get_string(3), 0, wm);
	window* dlg = decorator ? find_child_by_handler(decorator, dialog_handler) : nullptr;
	if (!dlg) return 0;
	set_window_string_value(dlg, "filename", omem_strdup(name));
	set_window_action_handler(dlg, merge_action, user_data);
	return 0;
}

// The WAV export's progress window.
struct export_progress
{
	// Set to the content window on EVT_AFTER_CREATE; in export_wav's zeroed fallback it stays
	// null, which makes the progress callback do nothing.
	window* win;
	window* main;
	kalder_window_data* d;
	int32_t progress;   // 0..256
	window* cancel;
};

// Sets the engine's export_cancel flag with an atomic store; when the window was created without
// main-window data the engine is null and the button does nothing.
int export_cancel_action(void* user_data, window*, window_manager*)
{
	kalder_engine* e = (kalder_engine*)user_data;
	if (e) __atomic_store_n(&e->export_cancel, 1, __ATOMIC_SEQ_CST);
	return 0;
}

// Called by the WAV renderer at each step: stores the clamped progress, redraws the bar, runs one
// round of events so the Cancel button can be pressed, and hands back the window manager's
// frame-and-exit check.
int export_progress_callback(void* data, int progress)
{
	export_progress* p = (export_progress*)data;
	if (!p || !p->win) return 0;
	window_manager* wm = p->win->wm;
	// Clamped into 0..256: 300 becomes 256 and -5 becomes 0.
	p->progress = progress < 0 ? 0 : (progress > 256 ? 256 : progress);
	draw_window(p->win, wm);
	wm_do_events(nullptr, wm);
	return wm_frame_and_exit_check(wm);
}

// Asks for the format and mode of a WAV export: 0 Export, 1 Test, else cancel.
int export_wav_dialog(int* format, int* mode, window_manager* wm)
{
	if (proj_export_dialog_hook) return proj_export_dialog_hook(format, mode, wm);
	// An incoming format of 1 shows row value 0 and any other shows 1; on return row value 1
	// becomes KALDER_EXPORT_FLOAT and anything else KALDER_EXPORT_INT16. Format and mode are
	// written back even when the dialog is cancelled.
	const dialog_item rows[2] = {
		{ .type = DIALOG_ITEM_POPUP, .max = 1, .value = *format != 1 ? 1 : 0, .text = app_get_string(85),
			.menu = app_get_string(86) },
		{ .type = DIALOG_ITEM_POPUP, .max = 5, .value = *mode, .text = app_get_string(87), .menu = app_get_string(88) },
	};
	// The dialog edits the items in place through wm->dialog.items, so a writable copy is handed
	// over and the pointer is cleared again before the block is freed.
	dialog_item* items = dialog_items_copy(rows, 2);
	if (!items) return -1;
	wm->dialog.items = items;
	int answer = dialog(app_get_string(89), nullptr, app_get_string(0), wm);
	wm->dialog.items = nullptr;
	*format = items[0].value == 1 ? KALDER_EXPORT_FLOAT : KALDER_EXPORT_INT16;
	*mode = items[1].value < 0 ? 0 : (items[1].value > 5 ? 5 : items[1].value);
	omem_free(items);
	return answer;
}

// The progress callback dispatches one event per step: keys pressed during the
// render may still be queued when it ends. They were meant for the progress
// window and go to it while it is still held modal; dispatched after it is gone
// they would reach the editors (a new project, loading, notes). Only what the
// device has read by now: typing on does not hold the export window open.
void dispatch_queued_input(window_manager* wm)
{
	// Lets the device read its pending input, then counts the queue under the mutex and processes
	// only that many events; events added while this runs are not counted, so the loop always
	// ends. An exit request stops it early.
	if (wm->dev_event_handler) wm->dev_event_handler(wm);
	omutex_lock(&wm->events_mutex);
	uint32_t n = wm->events_count;
	omutex_unlock(&wm->events_mutex);
	for (; n > 0 && !__atomic_load_n(&wm->exit_request, __ATOMIC_RELAXED); n--) {
		wm_event evt;
		process_next_event(&evt, wm);
	}
}

void export_wav(const char* name, kalder_window_data* d, window* main)
{
	window_manager* wm = main->wm;
	kalder_engine* e = d->engine;
	// The test name makes the renderer produce no file, and at the end an error dialog with no
	// text is shown instead of a failure report.
	bool test = !strcmp(name, KALDER_EXPORT_TEST_NAME);
	// A full-root background window whose percent controllers keep it at full size; the progress
	// window is its child and gets the main window as host.
	window* back = wm->root ? new_window("Export background", 0, 0, wm->root->xsize, wm->root->ysize, wm->color1,
	                                     wm->root, desktop_handler, wm)
	                        : nullptr;
	window* progress = nullptr;
	if (back) {
		set_window_controller(back, CONTROLLER_X2, wm, LAYOUT_PERCENT, 100);
		set_window_controller(back, CONTROLLER_Y2, wm, LAYOUT_PERCENT, 100);
		// Height of the progress window's content: the bar (one scrollbar size), the Cancel button
		// and three spaces.
		int ys = wm->scrollbar_size + wm->button_ysize + 3 * wm->interelement_space;
		progress = new_window_with_decorator(app_get_string(test ? 93 : 92), wm->normal_window_xsize, ys,
			wm->dialog_color, back, main, export_wav_handler, 0, wm);
		show_window(back, wm);
		recalc_regions(wm);
		draw_window(wm->root, wm);
	}
	window* content = progress ? find_child_by_handler(progress, export_wav_handler) : nullptr;
	export_progress* p = content ? (export_progress*)content->data : nullptr;
	// Without a progress window the renderer still gets a valid struct; its null win makes every
	// callback return 0 at once.
	export_progress fallback = {};
	if (!p) p = &fallback;
	p->main = main;
	p->d = d;
	// The progress callback runs the event loop: while the render goes on, no
	// key may reach the editors, whose commands (a new project, loading, undo,
	// notes) would change the engine under it. Held as a modal window, the
	// progress window takes every key and leaves them.
	if (content) modal_stack_push(content);
	// Renders with the stored format and mode, passing the engine's selected module.
	int r = kalder_export_to_wav(name, d->wav_format, d->wav_mode, e->sel_module, export_progress_callback, p, e);
	if (content) {
		// Queued keys are dispatched while the window is still modal, so they reach it and not the
		// editors; only then is it popped.
		dispatch_queued_input(wm);
		modal_stack_pop(content);
	}
	// Regions are recalculated and the root redrawn whether or not the background window was made.
	if (back) remove_window(back, wm);
	recalc_regions(wm);
	draw_window(wm->root, wm);
	// A render stopped through Cancel (KALDER_EXPORT_ERR_STOPPED) reports nothing; any other
	// non-zero result shows the save error with the file name.
	if (test) show_error(nullptr, nullptr, wm);
	else if (r != 0 && r != KALDER_EXPORT_ERR_STOPPED) show_error(app_get_string(546), name_part(name), wm);
}

}

// EVT_GET_DATA_SIZE makes the window manager allocate an export_progress as win->data. On creation
// the Cancel button is pinned to the bottom left: its top at 100% minus button height plus one
// space, its bottom at 100% minus one space.
int export_wav_handler(wm_event* evt, window_manager* wm)
{
	window* win = evt->window;
	export_progress* p = (export_progress*)win->data;
	int sp = wm->interelement_space;
	switch (evt->type) {
	case EVT_GET_DATA_SIZE: return (int)sizeof(export_progress);
	case EVT_AFTER_CREATE: {
		p->win = win;
		kalder_window_data* d = check_kalder_win((window*)win->host, "export_wav_handler");
		p->cancel = new_window(wm_get_string(2), sp, 0, wm->button_xsize, wm->button_ysize, wm->button_color, win,
			button_handler, wm);
		if (p->cancel) {
			set_window_action_handler(p->cancel, export_cancel_action, d ? d->engine : nullptr);
			set_window_controller(p->cancel, CONTROLLER_X1, wm, sp);
			set_window_controller(p->cancel, CONTROLLER_X2, wm, sp + wm->button_xsize);
			set_window_controller(p->cancel, CONTROLLER_Y1, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB,
				wm->button_ysize + sp);
			set_window_controller(p->cancel, CONTROLLER_Y2, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, sp);
		}
		return 0;
	}
	case EVT_DRAW: {
		wbd_lock(win);
		draw_frect(0, 0, win->xsize, win->ysize, win->color, wm);
		// The bar spans the width minus a space on each side, scaled by progress/256, with the
		// product taken in 64 bits: width 420, space 10 and progress 128 give 400*128/256 = 200.
		int w = (int)((int64_t)(win->xsize - 2 * sp) * p->progress / 256);
		if (w > 0) draw_frect(sp, sp, w, wm->scrollbar_size, wm->color2, wm);
		wbd_draw(wm);
		wbd_unlock(wm);
		return 1;
	}
	default: return 0;
	}
}

int proj_ask(const char* title, const char* text, const char* buttons, window_manager* wm)
{
	return proj_ask_hook ? proj_ask_hook(title, text, buttons, wm) : dialog(title, text, buttons, wm);
}

// Only the name part is searched, so a session file such as ".kalder_prev_session3.kalder" or
// "/x/song.BACKUP.kalder" leaves the title as it is.
void set_kalder_window_name(const char* path, window* win)
{
	if (!check_kalder_win(win, "set_kalder_window_name")) return;
	if (!path) {
		set_device_window_title(nullptr, win->wm);
		return;
	}
	const char* name = name_part(path);
	if (strstr(name, ".kalder_prev_session") || strstr(name, "BACKUP.kalder")) return;
	set_device_window_title(name, win->wm);
}

// The pattern cursor is copied into the engine before saving so the file records it. While the
// program is closing the save runs with no status line and no error dialog; otherwise a failure
// with a path shows a dialog and logs the path, and the title changes only after a successful save
// with a path.
int save_proj_with_ui_info(const char* path, window* win, uint32_t flags)
{
	kalder_window_data* d = check_kalder_win(win, "save_proj_with_ui_info");
	if (!d || !d->engine) return -1;
	window_manager* wm = win->wm;
	kalder_engine* e = d->engine;
	int track = 0, line = 0;
	get_cursor_position(win, &track, nullptr, &line);
	e->pat_cursor_track = track;
	e->pat_cursor_line = line;
	if (closing(wm)) return kalder_save_proj(path, flags, e);
	show_status_message(app_get_string(119), PROJ_STATUS_UNTIL_HIDDEN, wm);
	int r = kalder_save_proj(path, flags, e);
	hide_status_message(wm);
	if (r != 0) {
		if (path) {
			show_error(app_get_string(546), name_part(path), wm);
			olog_message("%s\n", path);
		}
		return r;
	}
	if (path) set_kalder_window_name(path, win);
	return 0;
}

// Worked cases: "/a/song.kalder" gives "/a/song.BACKUP.kalder"; "/a/.hidden" gives
// "/a/.hidden.BACKUP.kalder" because the scan stops before the first character of the name;
// "/a/b.c/song" gives "/a/b.c/song.BACKUP.kalder" because dots in earlier components are never
// scanned.
char* proj_backup_name(const char* path)
{
	if (!path) return nullptr;
	size_t len = strlen(path);
	const char* name = name_part(path);
	size_t start = (size_t)(name - path);
	if (start > len) start = len;
	size_t cut = len;
	// A '.' that begins the last component names a hidden file, not an extension.
	for (size_t i = len; i > start + 1; i--) {
		if (path[i - 1] == '.') {
			cut = i - 1;
			break;
		}
	}
	static const char suffix[] = ".BACKUP.kalder";
	// sizeof(suffix) counts the terminating zero, so the second memcpy also ends the string.
	char* out = (char*)omem_new(cut + sizeof(suffix), "proj_backup_name");
	if (!out) return nullptr;
	memcpy(out, path, cut);
	memcpy(out + cut, suffix, sizeof(suffix));
	return out;
}

// Mode 0 with a known name saves straight away; otherwise the file dialog is offered with the
// engine's project name as default. An overwrite is asked only for a non-empty file, and any
// answer other than 0 cancels.
void save_proj(int mode, window* win, uint32_t flags)
{
	kalder_window_data* d = check_kalder_win(win, "save_proj");
	if (!d || !d->engine || (mode != 0 && mode != 1)) return;
	window_manager* wm = win->wm;
	remove_preview_module(win);
	char* name = nullptr;
	if (mode == 0 && d->proj_name) {
		name = omem_strdup(d->proj_name);
	} else {
		const char* def = d->engine->name && d->engine->name[0] ? d->engine->name : nullptr;
		const char* chosen = ask_file(app_get_string(79), "kalder", ".kalder_song_s", def, 0, wm);
		if (chosen && chosen[0]) name = omem_strdup(chosen);
	}
	if (!name) return;
	if (ofs_get_file_size(name) > 0) {
		if (ask_overwrite(name, wm) != 0) {
			omem_free(name);
			return;
		}
		// A backup is made only when the "proj_backup" profile key exists, whatever its value, and
		// only when the backup's size reads as 0.
		if (oprofile_get_str_value("proj_backup", nullptr, nullptr)) {
			char* backup = proj_backup_name(name);
			// An existing backup keeps the state before the first overwrite.
			if (backup && ofs_get_file_size(backup) == 0) ofs_copy_to_own_file(backup, name);
			omem_free(backup);
		}
	}
	save_proj_with_ui_info(name, win, flags);
	// The window's project name follows the path just saved to, as "Save project as" needs.
	if (!d->proj_name || strcmp(d->proj_name, name) != 0) set_proj_name(d, name);
	omem_free(name);
}

// A non-zero fd wins over the path, which then only names errors and the title. Without fd a null
// path fails silently and an empty one shows the load error.
int load_proj_with_name(const char* path, int fd, uint32_t flags, window* win)
{
	kalder_window_data* d = check_kalder_win(win, "load_proj_with_name");
	if (!d || !d->engine) return -1;
	window_manager* wm = win->wm;
	kalder_engine* e = d->engine;
	if (!fd) {
		if (!path) {
			hide_status_message(wm);
			return -1;
		}
		if (!path[0]) {
			hide_status_message(wm);
			show_error(app_get_string(545), name_part(path), wm);
			return -1;
		}
	}
	bool merge = flags & (KALDER_LOAD_MERGE_MODULES | KALDER_LOAD_MERGE_PATTERNS);
	bool modules_only = (flags & KALDER_LOAD_MERGE_MODULES) && !(flags & KALDER_LOAD_MERGE_PATTERNS);
	// Only a modules-only merge leaves the timeline playing; patterns change what it plays.
	if (!modules_only) main_stop_timeline(win);
	show_status_message(app_get_string(120), PROJ_STATUS_UNTIL_HIDDEN, wm);
	// a project brings its own view of the network; an imported song has none
	bool imported = ofs_get_file_format(fd ? nullptr : path, fd) != OFS_FORMAT_KALDER;
	int r = fd ? kalder_load_proj_from_fd(fd, flags, e) : kalder_load_proj(path, flags, e);
	if (r != 0) {
		hide_status_message(wm);
		if (path) show_error(app_get_string(545), name_part(path), wm);
		return r;
	}
	// A merge keeps the file name, title, cursor and property windows; only the pattern properties
	// and module controls are refreshed.
	if (merge) {
		get_pat_props_data(win);
		module_ctls_reinit(0, win);
		recalc_regions(wm);
		if (flags & KALDER_LOAD_KEEP_MARKS) select_merged(e, flags);
		hide_status_message(wm);
		return 0;
	}
	// A load from a handle leaves no file name, so a later "Save project" asks for one.
	set_proj_name(d, fd ? nullptr : path);
	reset_timeline_view(d, wm);
	get_pat_props_data(win);
	remove_ctl_props(win);
	remove_module_props(win);
	module_ctls_reinit(0, win);
	recalc_regions(wm);
	// the conversion puts an imported song's modules where the view may not reach
	if (imported) sound_net_show_all(win);
	set_edit_state(win, 0);
	set_cursor_position2(win, e->cur_pattern, e->pat_cursor_track, 0, e->pat_cursor_line);
	// The project's own name is shown as a status message unless KALDER_LOAD_KEEP_NAME is set;
	// otherwise the loading message is hidden.
	if (e->name && e->name[0] && !(flags & KALDER_LOAD_KEEP_NAME)) show_status_message(e->name, 0, wm);
	else hide_status_message(wm);
	if (path && !fd) set_kalder_window_name(path, win);
	return 0;
}

void load_proj(window* win, int import)
{
	kalder_window_data* d = check_kalder_win(win, "load_proj");
	if (!d) return;
	window_manager* wm = win->wm;
	// "Import project" leaves the native format out of the mask. A null from the dialog only hides
	// the status line, while an empty name reaches load_proj_with_name and shows the load error.
	const char* chosen = ask_file(app_get_string(import ? 77 : 76), import ? "mod/xm/mid/midi" : "kalder/mod/xm/mid/midi",
		".kalder_song_l", nullptr, FDIALOG_FLAG_OPEN, wm);
	if (!chosen) {
		hide_status_message(wm);
		return;
	}
	char* name = omem_strdup(chosen);
	if (name) load_proj_with_name(name, 0, PROJ_LOAD_USER, win);
	omem_free(name);
}

// choice indexes modes: 0 modules, 1 patterns, 2 all. A failed load records nothing; a successful
// one adds a single paste action with -1 parameters and closes the undo level, so one undo removes
// the whole merge.
int merge_proj_file(const char* path, int choice, window* win)
{
	kalder_window_data* d = check_kalder_win(win, "merge_proj");
	if (!d || !d->engine || !path) return -1;
	static const uint32_t modes[3] = { PROJ_LOAD_MERGE_MODULES, PROJ_LOAD_MERGE_PATTERNS, PROJ_LOAD_MERGE_ALL };
	if (choice < 0 || choice > 2) return -1;
	char* name = omem_strdup(path);   // the caller's text may live in a window being removed
	int r = name ? load_proj_with_name(name, 0, modes[choice], win) : -1;
	omem_free(name);
	if (r != 0) return r;
	undo_action a = {};
	a.type = KALDER_ACTION_PASTE_DATA;
	a.par1 = -1;
	a.par2 = -1;
	undo_add_action(&a, &d->engine->undo);
	undo_next_level(&d->engine->undo);
	return 0;
}

// With the file-dialog hook both questions run modally one after the other. Without it the steps
// chain through non-modal windows: file dialog, merge_file_chosen, the choice dialog,
// merge_action, merge_proj_file.
void merge_proj(window* win)
{
	if (!check_kalder_win(win, "merge_proj")) return;
	window_manager* wm = win->wm;
	if (proj_fdialog_hook) {
		const char* chosen = proj_fdialog_hook(app_get_string(78), "kalder/mod/xm/mid/midi", ".kalder_song_l", nullptr,
			FDIALOG_FLAG_OPEN, wm);
		if (!chosen || !chosen[0]) return;
		char* name = omem_strdup(chosen);
		int choice = proj_ask(nullptr, app_get_string(78), app_get_string(3), wm);
		if (name) merge_proj_file(name, choice, win);
		omem_free(name);
		return;
	}
	window* decorator =
		fdialog_open(app_get_string(78), "kalder/mod/xm/mid/midi", ".kalder_song_l", nullptr, FDIALOG_FLAG_OPEN, wm);
	window* dlg = decorator ? find_child_by_handler(decorator, fdialog_handler) : nullptr;
	if (dlg) set_window_action_handler(dlg, merge_file_chosen, win);
}

const uint8_t* proj_template_data(uint32_t* size)
{
	*size = (uint32_t)proj_template_size;
	return proj_template_bytes;
}

int load_proj_template(window* win)
{
	kalder_window_data* d = check_kalder_win(win, "load_proj_template");
	if (!d) return -1;
	int r;
	// A "template" key that exists but is empty gives -1 and an error with empty text; a missing
	// key loads the built-in template. A built-in size of 0 means no block and no handle, so the
	// result is -1.
	const char* user = oprofile_get_str_value("template", nullptr, nullptr);
	if (user) {
		r = user[0] ? load_proj_with_name(user, 0, PROJ_LOAD_TEMPLATE, win) : -1;
		if (!user[0]) show_error(app_get_string(545), "", win->wm);
	} else {
		uint32_t size = 0;
		const uint8_t* data = proj_template_data(&size);
		// The loader only reads, but a memory file takes a writable block.
		void* copy = size ? omem_new(size, "load_proj_template") : nullptr;
		int fd = 0;
		if (copy) {
			memcpy(copy, data, size);
			fd = ofs_open_in_memory(copy, size);
		}
		r = fd ? load_proj_with_name(nullptr, fd, PROJ_LOAD_BUILTIN, win) : -1;
		// The engine reads flag 1 as "keep the name" and leaves the date of its
		// re-creation; the template's own name is the empty one.
		if (r == 0 && d->engine) kalder_rename(d->engine, "");
		// The memory file is closed before the block it reads from is freed.
		if (fd) ofs_close(fd);
		omem_free(copy);
	}
	// A template is never saved over.
	set_proj_name(d, nullptr);
	return r;
}

// Answer 0 loads the template and 1 leaves an empty project; any other answer changes nothing. The
// engine is stopped, closed and initialised again in place, at the sound device's rate or else at
// the old engine's rate, before the property windows and controls are rebuilt for it.
void new_proj(window* win)
{
	kalder_window_data* d = check_kalder_win(win, "new_proj");
	if (!d || !d->engine) return;
	window_manager* wm = win->wm;
	int answer = proj_ask(nullptr, app_get_string(529), app_get_string(2), wm);
	if (answer != 0 && answer != 1) return;
	set_proj_name(d, nullptr);
	reset_timeline_view(d, wm);
	main_stop(win);
	kalder_engine* e = d->engine;
	int freq = d->sound ? d->sound->freq : e->freq;
	kalder_engine_close(e);
	kalder_engine_init(KALDER_MAIN_ENGINE_FLAGS, freq, win, d->sound, kalder_sound_stream_control, d, e);
	remove_ctl_props(win);
	remove_module_props(win);
	module_ctls_reinit(0, win);
	get_pat_props_data(win);
	if (answer == 0) load_proj_template(win);
	set_kalder_window_name(nullptr, win);
	recalc_regions(wm);
	if (wm->root) draw_window(wm->root, wm);
}

// Op 0 repeats "Import project", 1 exports WAV, 2 exports MIDI, 3 opens the web server; any other
// value, such as a cancelled popup, does nothing. The overwrite question and the playback stop
// come before either export.
void export_project_op(int op, window* win)
{
	kalder_window_data* d = check_kalder_win(win, "export_project");
	if (!d || !d->engine) return;
	window_manager* wm = win->wm;
	char* name = nullptr;
	switch (op) {
	case 0: {
		const char* chosen =
			ask_file(app_get_string(77), "mod/xm/mid/midi", ".kalder_song_l", nullptr, FDIALOG_FLAG_OPEN, wm);
		if (!chosen) {
			hide_status_message(wm);
			return;
		}
		name = omem_strdup(chosen);
		if (name) load_proj_with_name(name, 0, PROJ_LOAD_USER, win);
		omem_free(name);
		return;
	}
	case 1: {
		int format = d->wav_format, mode = d->wav_mode;
		int answer = export_wav_dialog(&format, &mode, wm);
		if (answer != 0 && answer != 1) return;
		// The chosen WAV settings are kept in the window data even for a test run; a format other
		// than KALDER_EXPORT_FLOAT becomes KALDER_EXPORT_INT16 and the mode is clamped to 0..5.
		d->wav_format = format == KALDER_EXPORT_FLOAT ? KALDER_EXPORT_FLOAT : KALDER_EXPORT_INT16;
		d->wav_mode = mode < 0 ? 0 : (mode > 5 ? 5 : mode);
		if (answer == 1) {
			name = omem_strdup(KALDER_EXPORT_TEST_NAME);
		} else {
			const char* chosen = ask_file(app_get_string(90), "wav", ".kalder_song_w", nullptr, 0, wm);
			if (chosen && chosen[0]) name = omem_strdup(chosen);
		}
		break;
	}
	case 2: {
		const char* chosen = ask_file(app_get_string(91), "mid/midi", ".kalder_song_m", nullptr, 0, wm);
		if (chosen && chosen[0]) name = omem_strdup(chosen);
		break;
	}
	case 3: webserver_open(wm); return;
	default: return;
	}
	if (!name) return;
	if (ofs_get_file_size(name) > 0 && ask_overwrite(name, wm) != 0) {
		omem_free(name);
		return;
	}
	main_stop(win);
	if (op == 1) {
		export_wav(name, d, win);
	} else {
		show_status_message(app_get_string(94), PROJ_STATUS_UNTIL_HIDDEN, wm);
		int r = kalder_export_to_midi(name, d->engine);
		hide_status_message(wm);
		if (r != 0) show_error(app_get_string(546), name_part(name), wm);
	}
	omem_free(name);
}

void export_project(window* win)
{
	if (!check_kalder_win(win, "export_project")) return;
	window_manager* wm = win->wm;
	// The zeroed 256-byte block holds the two item texts joined by a newline; snprintf cuts longer
	// text and always ends it with a zero.
	char* items = (char*)omem_znew(256, "export_project");
	if (!items) return;
	snprintf(items, 256, "%s\n%s", app_get_string(82), app_get_string(83));
	// The popup's result goes straight to export_project_op, which ignores values outside 0..3.
	int op = proj_popup_hook ? proj_popup_hook(app_get_string(81), items, wm)
	                         : popup_menu(app_get_string(81), items, -12346, -12346, wm->menu_color, wm);
	omem_free(items);
	export_project_op(op, win);
}
