// Loading a module from a file. A module file is read by the engine's module
// loader; any other file goes into a new Sampler or MetaModule made through an
// undo action, so that a file it cannot read still leaves an undoable empty
// module and the error says why.
#include "app/project/module_load.h"
#include "app/shell/main_window.h"
#include "app/network/module_menu.h"
#include "app/network/module_selector.h"
#include "app/network/net_editor.h"
#include "app/network/sound_net.h"
#include "app/strings.h"
#include "base/oftype.h"
#include "base/omem.h"
#include "base/undo.h"
#include "engine/engine.h"
#include "engine/metamodule.h"
#include "engine/project.h"
#include "synth/net.h"
#include "synth/sampler_files.h"
#include "wm/dialogs/fdialog.h"
#include "wm/widgets/dialog.h"
#include <cstring>

namespace {

// The type index whose handler is named `name`, or -1.
int type_index(const char* name)
{
	tsynth_event ev;
	memset(&ev, 0, sizeof(ev));
	ev.command = TSYNTH_CMD_GET_NAME;
	ev.id = -1;
	for (int i = 0; i < KALDER_MODULE_TYPES; i++) {
		tsynth_handler h = kalder_module_types[i];
		const char* n = h ? (const char*)(intptr_t)h(-1, &ev, nullptr) : nullptr;
		if (n && strcmp(n, name) == 0) return i;
	}
	return -1;
}

void show_error(const char* text, window_manager* wm)
{
	if (module_menu_error_hook) module_menu_error_hook(text, nullptr, wm);
	else edialog_open(text, nullptr, wm);
}

// The chosen file (owned), or null when the dialog was cancelled.
char* ask_file(window* main_win, window_manager* wm)
{
	if (module_menu_fdialog_hook)
		return module_menu_fdialog_hook(app_get_string(189), nullptr, ".kalder_synth_l", FDIALOG_FLAG_OPEN, wm);
	wm->fdialog.preview_name = app_get_string(192);
	wm->fdialog.preview_hook = module_preview_handler;
	wm->fdialog.preview_data = main_win;
	const char* path = fdialog(app_get_string(189), nullptr, ".kalder_synth_l", nullptr, FDIALOG_FLAG_OPEN, wm);
	return path ? omem_strdup(path) : nullptr;
}

int load(const char* path, int replace, window* main_win, kalder_window_data* d)
{
	kalder_engine* e = d->engine;
	window_manager* wm = main_win->wm;
	int old = e->sel_module;
	int x, y;
	module_new_position(d, &x, &y);
	int c = kalder_load_module(-1, x, y, e->cur_layer, path, KALDER_MODLOAD_UNMUTE, e);
	if (c >= 0) {
		sound_net_select_module(main_win, c, -1, 0);
		undo_action a;
		memset(&a, 0, sizeof(a));
		a.type = KALDER_ACTION_LOAD_MODULE;
		a.par0 = c;
		a.par1 = old;
		undo_add_action(&a, &e->undo);
	} else {
		bool song = kalder_is_song_format(ofs_get_file_format(path, 0));
		if (module_add_new(type_index(song ? "MetaModule" : "Sampler"), 0, !replace, main_win) != 0) return -1;
		int m = e->sel_module;
		tsynth_net* net = e->net;
		int r = song ? metamodule_load(path, 0, m, net) : sampler_load(path, 0, m, net, -1, 1);
		if (r != 0) {
			show_error(app_get_string(song ? 541 : 542), wm);
			undo_next_level(&e->undo);
			return -1;
		}
		tsynth_rename(m, module_load_name_part(path), net);
	}
	if (replace) module_add_exchange_action(old, e->sel_module, main_win);
	undo_next_level(&e->undo);
	if (wm && wm->root) draw_window(wm->root, wm);
	return 0;
}

}  // namespace

const char* module_load_name_part(const char* path)
{
	const char* p = path;
	size_t n = strlen(path);
	for (size_t i = 0; i + 1 < n; i++)
		if (path[i] == '/') p = path + i + 1;
	return p;
}

int module_load(const char* path, int ask, int replace, window* main_win)
{
	kalder_window_data* d = check_kalder_win(main_win, "module_load");
	if (!d || !d->engine || !d->engine->net) return -1;
	char* chosen = nullptr;
	if (ask) {
		chosen = ask_file(main_win, main_win->wm);
		if (!chosen) return -1;
		path = chosen;
	}
	int r = path ? load(path, replace, main_win, d) : -1;
	omem_free(chosen);
	return r;
}
