// The file dialog's Edit menu: delete, rename, cut, copy, paste, create a
// directory and delete the current directory. Every question carries the file
// dialog's window and its id: an answer that comes after the dialog has gone
// (its record perhaps reused by another window) does nothing. The first
// delete of each kind in a run asks twice.
#include "wm/dialogs/fdialog.h"
#include "wm/theme.h"
#include "wm/widgets/dialog.h"
#include "wm/widgets/widgets.h"
#include "base/ofs.h"
#include "base/ofs_ops.h"
#include "base/olog.h"
#include "base/omem.h"
#include <cstring>
#include <string>

namespace {
// Id of the single text item in the rename and new-directory dialogs; take_item_text finds the
// typed text by it.
const uint32_t ITEM_NAME = 0x6E616D65;   // "name"

// The current directory as a full path: the disk name followed by the stored relative path, which
// ends with '/'. With a null path (the disk root) it is the disk name alone, so a name appended to
// it lies at the root.
std::string dir_of(const fdialog_data* d)
{
	std::string s = ofs_get_disk_name(d->cur_disk);
	if (d->paths[d->cur_disk]) s += d->paths[d->cur_disk];
	return s;
}

// The file dialog behind a question, or null when it has gone.
fdialog_data* owner(void* user_data, window* question)
{
	window* w = (window*)user_data;
	// A question can outlive its file dialog. The window must still exist, still be a file dialog,
	// and carry the id saved in the question's parameter 0 (compared as 16 bits); otherwise the
	// answer is dropped.
	if (!w || (w->flags & WIN_FLAG_REMOVED) || w->handler != fdialog_handler) return nullptr;
	if (w->id != (uint16_t)dialog_get_par(question, 0)) return nullptr;
	return (fdialog_data*)w->data;
}

window* ask(fdialog_data* d, const char* title, const std::string& text, const char* buttons,
	window_action_handler handler, window_manager* wm)
{
	window* decor = dialog_open(title, text.c_str(), buttons, 0, wm);
	// The question window is the decorator's first child. A null return lets attach and the
	// callers skip the rest.
	window* q = decor && decor->children_count ? decor->children[0] : nullptr;
	if (!q) return nullptr;
	// The handler receives the file dialog's window, not its data, so owner can check it later.
	set_window_action_handler(q, handler, d->win);
	dialog_set_par(q, 0, d->win->id);
	return q;
}

void attach(window* q, const char* name, const std::string& value)
{
	// The question keeps its own omem copy of the value; a null question is ignored.
	if (q) set_window_string_value(q, name, omem_strdup(value.c_str()));
}

// The name field corrected and shown; false (after the notice) when it is empty.
bool file_target(fdialog_data* d, std::string* name, std::string* full)
{
	window_manager* wm = d->win->wm;
	const char* typed = text_get_text(d->name_field, wm);
	// An empty name field shows notice 141 and stops the operation.
	if (!typed || !typed[0]) {
		dialog_open(nullptr, wm_get_string(141), wm_get_string(0), 0, wm);
		return false;
	}
	char* fixed = fdialog_fix_name(typed, d->mask);
	if (!fixed) return false;
	// The name with the mask's extension replaces the field text, so the user sees the exact name
	// that is acted on.
	text_set_text(d->name_field, fixed, wm);
	*name = fixed;
	omem_free(fixed);
	*full = dir_of(d) + *name;
	return true;
}

const char* question_text(window* q)
{
	dialog_data* dd = dialog_get_data(q);
	return dd && dd->text ? dd->text : "";
}

// Asks the same question again headed by "Are you sure...", the first time in
// the run; true when it did.
bool ask_twice(fdialog_data* d, window* q, uint8_t* confirmed, const char* value_name, window_action_handler handler,
	window_manager* wm)
{
	const char* text = question_text(q);
	const char* sure = wm_get_string(37);
	// Skips the repeat when the first confirmation was already given in this run, or when this
	// question already carries the "sure" heading, meaning it is the repeat.
	if (*confirmed || strstr(text, sure)) return false;
	const char* value = get_window_string_value(q, value_name);
	// The repeat has the same handler and value. Its text keeps the original question, so checks
	// on the text, such as the directory test in the delete handler, still match.
	window* again = ask(d, nullptr, std::string("!") + sure + "\n" + text, wm_get_string(3), handler, wm);
	attach(again, value_name, value ? value : "");
	return true;
}

void refresh(fdialog_data* d)
{
	fdialog_refresh_list(d);
	draw_window(d->win, d->win->wm);
}

dialog_item* name_items(const char* text)
{
	dialog_item* items = nullptr;
	dialog_item* it = dialog_new_item(&items);
	// When no item can be made, the list is freed and the dialog gets no items.
	if (!it) return (dialog_item*)omem_free(items);
	it->type = DIALOG_ITEM_TEXT;
	it->id = ITEM_NAME;
	it->text = text;
	return items;
}

// The typed text of a name dialog, taken out of its item (freed by the caller).
std::string take_item_text(window* q)
{
	dialog_item* it = dialog_get_item(dialog_get_items(q), ITEM_NAME);
	if (!it) return std::string();
	std::string s = it->text ? it->text : "";
	// The pointer is cleared after freeing, so the item no longer points at freed memory.
	it->text = (const char*)omem_free((void*)it->text);
	return s;
}

void rename_now(fdialog_data* d, const std::string& from, const std::string& to)
{
	// The rename result is not checked; the list is refreshed either way.
	ofs_rename(from.c_str(), to.c_str());
	refresh(d);
}
}

char* fdialog_edit_get_menu()
{
	std::string m;
	// Seven newline-separated lines, one per FDIALOG_EDIT_ value.
	for (int id : { 20, 22, 25, 27, 30, 32, 34 }) {
		if (!m.empty()) m += '\n';
		m += wm_get_string(id);
	}
	return omem_strdup(m.c_str());
}

void fdialog_edit(fdialog_data* d, int op)
{
	if (!d || !d->win) return;
	window_manager* wm = d->win->wm;
	std::string name, full;
	switch (op) {
	case FDIALOG_EDIT_DELETE: {
		olist* l = list_get_items(d->files);
		int i = list_get_selected(d->files);
		std::string text;
		// A selected entry with attribute 1 is deleted as a directory and asked about with string
		// 33. Otherwise the name field names the file.
		if (l && i >= 0 && (uint32_t)i < olist_get_count(l) && olist_get_attr(i, l) == 1) {
			name = olist_get_item(i, l);
			full = dir_of(d) + name;
			text = std::string("!") + wm_get_string(33) + " " + name + "?";
		} else {
			if (!file_target(d, &name, &full)) return;
			text = std::string("!") + wm_get_string(21) + " " + name + "?";
		}
		if (full.empty()) return;
		attach(ask(d, nullptr, text, wm_get_string(3), del_file_dialog_action_handler, wm), "filename", full);
		break;
	}
	case FDIALOG_EDIT_RENAME: {
		if (!file_target(d, &name, &full)) return;
		// The items go to the next dialog_open through the window manager, with the current name
		// as the initial text.
		wm->dialog.items = name_items(name.c_str());
		window* q = ask(d, wm_get_string(23), std::string(), wm_get_string(1), rename_file_dialog_action_handler, wm);
		if (!q) return;
		dialog_set_flags(q, DIALOG_FLAG_FREE_ITEMS);
		attach(q, "filename", full);
		attach(q, "prevname", name);
		break;
	}
	case FDIALOG_EDIT_CUT:
	case FDIALOG_EDIT_COPY:
		if (!file_target(d, &name, &full)) return;
		// The clipboard is held in the window manager, shared by every file dialog; a new cut or
		// copy replaces the previous one.
		omem_free(wm->fdialog.clip_path);
		omem_free(wm->fdialog.clip_name);
		wm->fdialog.clip_path = omem_strdup(full.c_str());
		wm->fdialog.clip_name = omem_strdup(name.c_str());
		wm->fdialog.clip_cut = op == FDIALOG_EDIT_CUT;
		break;
	case FDIALOG_EDIT_PASTE:
		// Paste does nothing while the clipboard is empty.
		if (!wm->fdialog.clip_path) return;
		fdialog_paste(dir_of(d).c_str(), wm);
		refresh(d);
		break;
	case FDIALOG_EDIT_MKDIR: {
		wm->dialog.items = name_items(nullptr);
		window* q = ask(d, wm_get_string(32), std::string(), wm_get_string(1), mkdir_dialog_action_handler, wm);
		if (q) dialog_set_flags(q, DIALOG_FLAG_FREE_ITEMS);
		break;
	}
	case FDIALOG_EDIT_DELETE_DIR: {
		const char* p = d->paths[d->cur_disk];
		// A null or empty path is the disk root, which is never offered for deletion.
		if (!p || !p[0]) return;
		std::string path = p;
		// Example: "music/old/" gives path "music/old", last "old", and dirname is the disk name
		// plus "music/old", without the trailing slash.
		if (path.back() == '/') path.pop_back();
		size_t slash = path.rfind('/');
		std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
		std::string text = std::string("!") + wm_get_string(35) + " (" + last + ") " + wm_get_string(36) + "?";
		std::string dirname = std::string(ofs_get_disk_name(d->cur_disk)) + path;
		attach(ask(d, nullptr, text, wm_get_string(3), deldir_dialog_action_handler, wm), "dirname", dirname);
		break;
	}
	}
}

int del_file_dialog_action_handler(void* user_data, window* q, window_manager* wm)
{
	fdialog_data* d = owner(user_data, q);
	if (!d || q->action_result != 0) return 1;
	if (ask_twice(d, q, &wm->fdialog.del_confirmed, "filename", del_file_dialog_action_handler, wm)) return 1;
	// The flag is set once the question is answered a second time, so later deletes in the run ask
	// only once.
	wm->fdialog.del_confirmed = 1;
	const char* path = get_window_string_value(q, "filename");
	if (!path) return 1;
	int r;
	// Directory or file removal is chosen by whether the question text contains string 33, which
	// is used only for selected directory entries.
	if (strstr(question_text(q), wm_get_string(33))) {
		olog_message("Deleting directory: %s\n", path);
		r = ofs_remove(path);
	} else {
		olog_message("Deleting file: %s\n", path);
		r = ofs_remove_file(path);
	}
	olog_message("Ret.val = %d\n", r);
	refresh(d);
	return 1;
}

int deldir_dialog_action_handler(void* user_data, window* q, window_manager* wm)
{
	fdialog_data* d = owner(user_data, q);
	if (!d || q->action_result != 0) return 1;
	if (ask_twice(d, q, &wm->fdialog.deldir_confirmed, "dirname", deldir_dialog_action_handler, wm)) return 1;
	wm->fdialog.deldir_confirmed = 1;
	const char* path = get_window_string_value(q, "dirname");
	if (!path) return 1;
	olog_message("Deleting directory: %s\n", path);
	int r = ofs_remove(path);
	olog_message("Ret.val = %d\n", r);
	if (r == 0) {
		// After a successful removal the dialog moves to the parent. "music/old/" becomes
		// "music/"; "old/" has no slash left, so the path becomes null, the disk root.
		std::string p = d->paths[d->cur_disk] ? d->paths[d->cur_disk] : "";
		if (!p.empty() && p.back() == '/') p.pop_back();
		size_t slash = p.rfind('/');
		p = slash == std::string::npos ? std::string() : p.substr(0, slash + 1);
		d->paths[d->cur_disk] = (char*)omem_free(d->paths[d->cur_disk]);
		if (!p.empty()) d->paths[d->cur_disk] = omem_strdup(p.c_str());
		// The saved list position belonged to the removed directory, so it is reset and the new
		// location is written to the props file.
		d->positions[d->cur_disk] = -1;
		text_set_text(d->path_field, dir_of(d).c_str(), wm);
		fdialog_props_write(d->props_file, d->paths, d->positions, d->cur_disk);
	}
	refresh(d);
	return 1;
}

int rename_file_dialog_action_handler(void* user_data, window* q, window_manager* wm)
{
	fdialog_data* d = owner(user_data, q);
	// The typed text is taken before the checks, so it is freed even when the dialog has gone or
	// the answer was Cancel.
	std::string typed = take_item_text(q);
	if (!d || q->action_result != 0) return 1;
	const char* prev = get_window_string_value(q, "prevname");
	const char* from = get_window_string_value(q, "filename");
	// Nothing is done when the name is empty or unchanged; the typed text is compared before the
	// extension is added.
	if (typed.empty() || !prev || !from || typed == prev) return 1;
	char* fixed = fdialog_fix_name(typed.c_str(), d->mask);
	if (!fixed) return 1;
	std::string to = dir_of(d) + fixed;
	omem_free(fixed);
	// Only an existing target with a non-zero size asks about overwriting. The overwrite question
	// stores the full target as "filename" and the full source as "prevname".
	if (fdialog_file_size(to.c_str()) > 0) {
		window* decor = fdialog_overwrite_open(to.c_str(), wm);
		window* o = decor && decor->children_count ? decor->children[0] : nullptr;
		if (o) {
			set_window_action_handler(o, rename_overwrite_dialog_action_handler, d->win);
			dialog_set_par(o, 0, d->win->id);
			attach(o, "filename", to);
			attach(o, "prevname", from);
		}
		return 1;
	}
	rename_now(d, from, to);
	return 1;
}

int rename_overwrite_dialog_action_handler(void* user_data, window* q, window_manager*)
{
	fdialog_data* d = owner(user_data, q);
	if (!d || q->action_result != 0) return 1;
	const char* to = get_window_string_value(q, "filename");
	const char* from = get_window_string_value(q, "prevname");
	if (to && from) rename_now(d, from, to);
	return 1;
}

int mkdir_dialog_action_handler(void* user_data, window* q, window_manager*)
{
	fdialog_data* d = owner(user_data, q);
	std::string typed = take_item_text(q);
	if (!d || q->action_result != 0 || typed.empty()) return 1;
	// The typed name is used as given, without the mask's extension. The mkdir result is not
	// checked.
	ofs_mkdir((dir_of(d) + typed).c_str(), 0777);
	refresh(d);
	return 1;
}
