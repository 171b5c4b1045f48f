// The main menu: the list behind the main window's top-left button and what
// each of its fifteen items does.
#include "app/shell/main_menu.h"
#include "app/prefs/app_prefs.h"
#include "app/shell/frame_work.h"
#include "app/shell/main_window.h"
#include "app/project/proj_props.h"
#include "app/project/project_files.h"
#include "app/shell/theremin.h"
#include "app/strings.h"
#include "app/shell/toolbars.h"
#include "base/omem.h"
#include "base/sound.h"
#include "base/undo.h"
#include "engine/engine.h"
#include "engine/transport.h"
#include "synth/net.h"
#include "wm/theme.h"
#include "wm/widgets/button.h"
#include "wm/widgets/dialog.h"
#include "wm/wm.h"
#include <cstdio>
#include <cstring>

#ifndef KALDER_VERSION_TEXT
// Fallback version text for the About box when the build defines none.
#define KALDER_VERSION_TEXT "0"
#endif

namespace {

// Texts shorter than MENU_ITEM_LONG fit here with every decoration: 239 characters plus newline,
// the three-byte prefix, " ...", "@" and terminator make 249 bytes.
#define MENU_ITEM_BUF 256
#define MENU_ITEM_LONG 240      // texts this long take a block of their own
#define MENU_ITEM_EXTRA 17      // separator, prefix, " ...", "@" and the end fit
#define ABOUT_SIZE 2048

// The values are the line indexes of the items that make_main_menu builds, in the same order, so a
// new item needs its operation at the same position.
enum main_menu_ops {
	OP_NEW,
	OP_LOAD,
	OP_MERGE,
	OP_SAVE,
	OP_SAVE_AS,
	OP_EXPORT,
	OP_PROJ_PROPS,
	OP_UNDO,
	OP_REDO,
	OP_TOOLBAR,
	OP_THEREMIN,
	OP_PREFS,
	OP_ABOUT,
	OP_HELP,
	OP_EXIT
};

void about(kalder_window_data* d, window_manager* wm)
{
	// snprintf cuts the text at ABOUT_SIZE bytes if the strings run long.
	char* text = (char*)omem_new(ABOUT_SIZE, "main_menu_op");
	if (!text) return;
	// With no sound the driver shows empty, and with no engine or network the rate shows as 0.
	const char* driver = wm->sound ? ombrel_sound_get_driver_info(wm->sound) : nullptr;
	int rate = d->engine && d->engine->net ? d->engine->net->sampling_freq : 0;
	snprintf(text, ABOUT_SIZE, "Kalder v%s (%s %s)\n%s\n\n%s\n\n%s: %s\n32bit floating-point %d %s", KALDER_VERSION_TEXT,
		__DATE__, __TIME__, app_get_string(105), app_get_string(106), wm_get_string(101), driver ? driver : "",
		rate, wm_get_string(54));
	dialog_open(nullptr, text, wm_get_string(10), DIALOG_OPEN_UNIQUE, wm);
	omem_free(text);
}

} // namespace

// The whole item is formatted first, and only then appended in one step, so a failed allocation
// leaves the list untouched.
char* add_menu_item(char* list, const char* text, uint32_t flags)
{
	if (!text) text = "";
	size_t len = strlen(text);
	char buf[MENU_ITEM_BUF];
	char* item = buf;
	size_t size = sizeof(buf);
	if (len >= MENU_ITEM_LONG) {
		size = len + MENU_ITEM_EXTRA;
		item = (char*)omem_new(size, "add_menu_item");
		if (!item) return list;
	}
	// No newline goes before the first item: a null list or one emptied to "" gets none, which is
	// why make_main_menu empties its old text instead of freeing it.
	const char* sep = (list && list[0] && !(flags & MENU_ITEM_CONTINUE)) ? "\n" : "";
	const char* prefix = "";
	if (flags & MENU_ITEM_CHECKED)
		prefix = "\x01\x1c\x01";
	else if (flags & MENU_ITEM_UNCHECKED)
		prefix = "\x01 \x01";
	snprintf(item, size, "%s%s%s%s%s", sep, prefix, text, (flags & MENU_ITEM_DIALOG) ? " ..." : "",
		(flags & MENU_ITEM_MARK) ? "@" : "");
	char* r = list;
	// An empty item is never appended to an existing list, but a null list still becomes an
	// allocated empty string.
	if (!list)
		r = omem_strdup(item);
	else if (item[0])
		r = omem_strcat_resize(list, item);
	if (item != buf) omem_free(item);
	// Out of memory: the list stays as it was.
	return r ? r : list;
}

// Items must come out one line each in main_menu_ops order. Undo and redo are each a glyph item
// followed by a MENU_ITEM_CONTINUE text, so each pair stays on one line and the count stays at
// fifteen.
void make_main_menu(window* win)
{
	kalder_window_data* d = check_kalder_win(win, "main_menu_op");
	if (!d) return;
	char* m = d->main_menu_text;
	// The allocated text is reused, and emptying it keeps add_menu_item from putting a newline
	// before the first item.
	if (m) m[0] = 0;
	for (int id : { 75, 76, 78, 79, 80 }) m = add_menu_item(m, app_get_string(id));
	m = add_menu_item(m, app_get_string(81), MENU_ITEM_DIALOG);
	m = add_menu_item(m, app_get_string(97));
	m = add_menu_item(m, "\x15 ");
	m = add_menu_item(m, app_get_string(99), MENU_ITEM_MARK | MENU_ITEM_CONTINUE);
	m = add_menu_item(m, "\x16 ");
	m = add_menu_item(m, app_get_string(98), MENU_ITEM_MARK | MENU_ITEM_CONTINUE);
	// The label reflects the toolbar's visibility at the moment the menu is built.
	m = add_menu_item(m, app_get_string(tbar_visible(win) ? 101 : 102));
	m = add_menu_item(m, app_get_string(103));
	m = add_menu_item(m, wm_get_string(59));
	for (int id : { 104, 107, 109 }) m = add_menu_item(m, app_get_string(id));
	// Stored back because appending may have moved the text.
	d->main_menu_text = m;
	button_set_menu(d->main_menu_button, m);
}

void main_menu_op(window* win, int op)
{
	kalder_window_data* d = check_kalder_win(win, "main_menu_op");
	if (!d) return;
	window_manager* wm = win->wm;
	kalder_engine* e = d->engine;
	// op is the chosen line, matched against main_menu_ops; an unknown value does nothing except
	// the redraw below.
	switch (op) {
	case OP_NEW: new_proj(win); break;
	case OP_LOAD: load_proj(win, 0); break;
	case OP_MERGE: merge_proj(win); break;
	case OP_SAVE: save_proj(0, win, 2); break;
	case OP_SAVE_AS: save_proj(1, win, 2); break;
	case OP_EXPORT: export_project(win); break;
	case OP_PROJ_PROPS: show_proj_props(win); break;
	case OP_UNDO:
		// Undo and redo work on the engine's history; without an engine they do nothing.
		if (!e) break;
		// Undo while recording drops the take instead of the last edit.
		if (e->recording)
			kalder_stop_and_discard_record(e);
		else
			execute_undo(&e->undo);
		break;
	case OP_REDO:
		if (e) execute_redo(&e->undo);
		break;
	case OP_TOOLBAR:
		if (tbar_visible(win))
			tbar_close(win);
		else
			tbar_open(win);
		break;
	case OP_THEREMIN: theremin_open(win); break;
	case OP_PREFS: show_app_prefs(win); break;
	case OP_ABOUT: about(d, wm); break;
	case OP_HELP: kalder_brief_instruction(wm); break;
	case OP_EXIT: app_quit_request(wm); break;
	default: break;
	}
	// The whole tree is redrawn after every operation, including those that open a window.
	if (wm->root) draw_window(wm->root, wm);
}

int main_menu_action(void*, window* win, window_manager*)
{
	// Escape in the menu reports too, with the menu value still at the last
	// choice: running that would repeat it (an export, an undo) unasked.
	if (!win || win->action_result < 0) return 0;
	// main_menu_op checks the host again through check_kalder_win, which logs and ignores any host
	// that is not the main window.
	main_menu_op((window*)win->host, button_get_menu_val(win));
	return 0;
}
