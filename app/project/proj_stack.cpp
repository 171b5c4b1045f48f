// The project stack of the main window: one project file per entered level,
// "1:/.kalder_prev_session[_<instance>_][<level>].kalder". The file of the
// current level doubles as the session file.
#include "app/project/proj_stack.h"
#include "app/shell/main_window.h"
#include "app/pattern/pat_editor.h"
#include "app/project/project_files.h"
#include "app/project/session.h"
#include "app/strings.h"
#include "base/ofs.h"
#include "base/olog.h"
#include "base/omem.h"
#include "base/othread.h"
#include "engine/engine.h"
#include "engine/metamodule.h"
#include "engine/project.h"
#include "synth/net.h"
#include "wm/decorator.h"
#include "wm/placement.h"
#include "wm/region.h"
#include "wm/wm.h"
#include <cstdio>
#include <cstring>

namespace {

const char STACK_PREFIX[] = "1:/.kalder_prev_session";

bool file_exists(const char* name)
{
	int f = name ? ofs_open(name, "rb") : 0;
	if (!f) return false;
	ofs_close(f);
	return true;
}

void remove_level_file(window* win, int level)
{
	char* name = kalder_stack_get_name(win, level);
	if (name) ofs_remove_file(name);
	omem_free(name);
}

}

char* kalder_stack_get_name(window* win, int level)
{
	if (!check_kalder_win(win, "kalder_stack_get_name")) return nullptr;
	// Room for the prefix and its terminator plus 32 bytes for the instance infix, the level
	// digits and ".kalder"; instance 0 adds no infix and level 0 no digits, so instance 0x1a at
	// level 0 gives "1:/.kalder_prev_session_1a_.kalder" and instance 0 at level 2 gives
	// "1:/.kalder_prev_session2.kalder".
	size_t size = sizeof(STACK_PREFIX) + 32;
	char* name = (char*)omem_new(size, "kalder_stack_get_name");
	if (!name) return nullptr;
	int len = snprintf(name, size, "%s", STACK_PREFIX);
	int instance = win->wm->instance;
	if (instance) len += snprintf(name + len, size - (size_t)len, "_%x_", (unsigned)instance);
	if (level) len += snprintf(name + len, size - (size_t)len, "%d", level);
	snprintf(name + len, size - (size_t)len, ".kalder");
	return name;
}

void kalder_stack_reinit_ui(window* win)
{
	kalder_window_data* d = check_kalder_win(win, "kalder_stack_reinit_ui");
	if (!d || !d->back_button) return;
	window* b = d->back_button;
	bool hidden = b->flags & WIN_FLAG_HIDDEN;
	bool hide = d->stack_level < 1;
	// Only a change of visibility moves the pattern editor and redraws; otherwise nothing is done.
	if (hidden == hide) return;
	window_manager* wm = win->wm;
	if (hide) hide_window_persistently(b, wm);
	else unhide_window(b, wm);
	// The button sits on the top edge where the grid's header row is: the
	// pattern editor starts below it while it is shown.
	if (d->pat_editor) set_window_controller(d->pat_editor, CONTROLLER_Y1, wm, hide ? 0 : (int)b->ysize);
	recalc_regions(wm);
	draw_window(win, wm);
}

void kalder_stack_init(window* win)
{
	kalder_window_data* d = check_kalder_win(win, "kalder_stack_init");
	if (!d) return;
	// Files planted beyond the deepest level must not index past the saved names.
	int level = -1;
	// The level is the last of an unbroken run of files from level 0: files for levels 0, 1 and 3
	// give level 1, and no file at all gives level 0.
	for (int n = 0; n <= PROJ_STACK_MAX; n++) {
		char* name = kalder_stack_get_name(win, n);
		bool found = file_exists(name);
		omem_free(name);
		if (!found) break;
		level = n;
	}
	d->stack_level = level < 0 ? 0 : level;
	// Names live only in memory, so every level found on disk pops back to an unnamed project.
	for (char*& n : d->saved_names) {
		omem_free(n);
		n = nullptr;
	}
	kalder_stack_reinit_ui(win);
	olog_message("Stack ptr: %d\n", d->stack_level);
}

void kalder_stack_clear(window* win)
{
	kalder_window_data* d = check_kalder_win(win, "kalder_stack_clear");
	if (!d) return;
	// Removes every level file up to the current level, the session file of level 0 included.
	for (int n = 0; n <= d->stack_level && n <= PROJ_STACK_MAX; n++) remove_level_file(win, n);
	d->stack_level = 0;
	kalder_stack_reinit_ui(win);
	olog_message("Stack is clean\n");
}

int kalder_stack_push(kalder_engine* inner, int mod_num, window* win)
{
	kalder_window_data* d = check_kalder_win(win, "kalder_stack_push");
	if (!d || !d->engine || !inner) return -1;
	// Levels stay within 0 .. PROJ_STACK_MAX, the bound that init and pop also keep.
	if (d->stack_level < 0 || d->stack_level >= PROJ_STACK_MAX) {
		olog_message("Stack push refused: %d levels\n", d->stack_level);
		return -1;
	}
	window_manager* wm = win->wm;
	tsynth_net* net = d->engine->net;
	if (net) {
		// Exactly one module, the one entered, carries the meta-editing mark in the saved outer
		// project; pop looks for that mark to know where the inner project goes back.
		for (uint32_t m = 0; m < net->mods_num; m++)
			if (tsynth_flags_get(&net->mods[m]) & TSYNTH_FLAG_USED) tsynth_flags_clear(&net->mods[m], TSYNTH_FLAG_META_EDITING);
		if (tsynth_module_used(mod_num, net)) tsynth_flags_set(&net->mods[mod_num], TSYNTH_FLAG_META_EDITING);
	}

	// The engine saves atomically: a failed save leaves the previous file,
	// which may be the last good session.
	char* name = kalder_stack_get_name(win, d->stack_level);
	int r = name ? save_proj_with_ui_info(name, win, KALDER_SAVE_OWN_FILE) : -1;
	omem_free(name);
	if (r != 0) return -1;

	// The level is raised before the inner project is saved and loaded, and put back at each
	// failure below, so the level number always names the file being edited.
	int level = d->stack_level;
	omem_free(d->saved_names[level]);
	d->saved_names[level] = d->proj_name ? omem_strdup(d->proj_name) : nullptr;
	d->stack_level = level + 1;

	char* inner_name = kalder_stack_get_name(win, level + 1);
	show_status_message(app_get_string(119), PROJ_STATUS_UNTIL_HIDDEN, wm);
	// The MetaModule renders its engine under its mutex.
	omutex* mx = tsynth_get_module_mutex(mod_num, net);
	if (mx) omutex_lock(mx);
	// The inner engine is written to the new level's file, which the main window then loads as its
	// own project.
	r = inner_name ? kalder_save_proj(inner_name, KALDER_SAVE_OWN_FILE, inner) : -1;
	if (mx) omutex_unlock(mx);
	hide_status_message(wm);
	if (r != 0) {
		if (inner_name) ofs_remove_file(inner_name);
		omem_free(inner_name);
		d->stack_level = level;
		return -1;
	}
	// Entering and leaving a level is no reason to leave edit mode.
	int edit = get_edit_state(win);
	r = load_proj_with_name(inner_name, 0, 0, win);
	omem_free(inner_name);
	if (r != 0) {
		d->stack_level = level;
		return -1;
	}
	set_edit_state(win, edit);
	// The entered project starts without a name; the outer name waits in saved_names until pop.
	omem_free(d->proj_name);
	d->proj_name = nullptr;
	kalder_stack_reinit_ui(win);
	olog_message("Stack push %d\n", d->stack_level);
	return 0;
}

int kalder_stack_pop(window* win)
{
	kalder_window_data* d = check_kalder_win(win, "kalder_stack_pop");
	if (!d || !d->engine || d->stack_level < 1) return -1;
	int level = d->stack_level;
	// A level above the bound is cut back to it, so the names and files used below stay within the
	// stack.
	if (level > PROJ_STACK_MAX) level = d->stack_level = PROJ_STACK_MAX;
	char* name = kalder_stack_get_name(win, level);
	// The inner project is saved to its own level's file first, since that file is what the
	// MetaModule reloads below.
	int r = name ? save_proj_with_ui_info(name, win, KALDER_SAVE_OWN_FILE) : -1;
	omem_free(name);
	if (r != 0) return -1;

	// The outer level's file is loaded, so the current level then names the outer project and
	// level + 1 the inner file.
	level--;
	d->stack_level = level;
	name = kalder_stack_get_name(win, level);
	int edit = get_edit_state(win);
	r = name ? load_proj_with_name(name, 0, PROJ_LOAD_USER, win) : -1;
	omem_free(name);
	if (r != 0) return -1;
	set_edit_state(win, edit);

	omem_free(d->proj_name);
	d->proj_name = d->saved_names[level] ? omem_strdup(d->saved_names[level]) : nullptr;

	kalder_engine* e = d->engine;
	tsynth_net* net = e->net;
	char* inner_name = kalder_stack_get_name(win, level + 1);
	// Only the first used module with the mark is handled: the mark is cleared and, when it is a
	// MetaModule, the edited inner project is read back into it.
	for (uint32_t m = 0; net && m < net->mods_num; m++) {
		tsynth_module* mod = &net->mods[m];
		if (!(mod->flags & TSYNTH_FLAG_USED) || !(mod->flags & TSYNTH_FLAG_META_EDITING)) continue;
		tsynth_flags_clear(mod, TSYNTH_FLAG_META_EDITING);
		if (mod->handler == tsynth_metamodule) {
			if (inner_name) metamodule_load(inner_name, 0, (int)m, net);
			// A selected generator module becomes the selected module again.
			if ((int)m == e->sel_module && (mod->flags & TSYNTH_FLAG_GENERATOR)) e->selected_module = (int)m;
		}
		break;
	}
	// The inner file is removed once read back, so files on disk end at the current level, as init
	// expects.
	if (inner_name) ofs_remove_file(inner_name);
	omem_free(inner_name);
	kalder_stack_reinit_ui(win);
	olog_message("Stack pop %d\n", level);
	return 0;
}

int kalder_stack_back_action(void*, window* win, window_manager* wm)
{
	// The main window is the button's ancestor with the main handler; without one it is found
	// through the window manager.
	window* main = win ? find_parent_by_handler(win, kalder_handler) : nullptr;
	if (!main) main = find_kalder_win(wm);
	kalder_stack_pop(main);
	return 0;
}

void kalder_stack_try_save_last_session(window* win)
{
	kalder_window_data* d = check_kalder_win(win, "kalder_stack_try_save_last_session");
	if (d) session_save(d);
}
