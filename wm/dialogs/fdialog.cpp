// The file dialog window. The user walks directories in the list (Enter or a
// click enters one, ".." and the home button move up or back to the working
// directory), picks or types a name and presses OK; recent files and
// directories sit on the left, an optional preview pane on top belongs to the
// caller's hook. The dialog remembers where it was per dialog kind.
//
// The dialog keeps one path per disk; the disk list of this system is the one
// disk "/", so paths are relative to "/" and disk 0 is always current.
#include "wm/dialogs/fdialog.h"
#include "wm/decorator.h"
#include "wm/draw.h"
#include "wm/placement.h"
#include "wm/text.h"
#include "wm/theme.h"
#include "wm/webserver/webserver.h"
#include "wm/widgets/dialog.h"
#include "wm/widgets/widgets.h"
#include "wm/x11_device.h"
#include "base/ofs.h"
#include "base/ofs_ops.h"
#include "base/olog.h"
#include "base/omem.h"
#include "base/oprofile.h"
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {
// Every action below receives the dialog's content window as user data, which build_tree sets, and
// gets the dialog's record back through this helper.
fdialog_data* data_of(window* win) { return widget_data_of<fdialog_data>(win, fdialog_handler); }

std::string disk_path(const fdialog_data* d)
{
	// Disk name followed by the current disk's relative path; with no stored path the result is
	// the disk's root.
	std::string s = ofs_get_disk_name(d->cur_disk);
	if (d->paths[d->cur_disk]) s += d->paths[d->cur_disk];
	return s;
}

// The list item's name: its text before the tab.
std::string item_name(olist* l, int i)
{
	// A null list or an index out of range gives an empty string; an entry without a tab gives its
	// whole text.
	if (!l || i < 0 || (uint32_t)i >= olist_get_count(l)) return std::string();
	const char* t = olist_get_item(i, l);
	return std::string(t, strcspn(t, "\t"));
}

void set_full_name(fdialog_data* d, const std::string& s)
{
	// The buffer grows with 256 bytes to spare: a 300-character name on a 256-byte buffer resizes
	// it to 556. If the resize fails, the old name stays as it was.
	if (s.size() + 1 > d->full_name_size) {
		size_t n = s.size() + 256;
		char* p = (char*)omem_resize(d->full_name, n);
		if (!p) return;
		d->full_name = p;
		d->full_name_size = n;
	}
	memcpy(d->full_name, s.c_str(), s.size() + 1);
}

void set_path(fdialog_data* d, int disk, const char* rel)
{
	// A null or empty rel leaves the path null, which disk_path reads as the disk's root.
	d->paths[disk] = (char*)omem_free(d->paths[disk]);
	if (rel && rel[0]) d->paths[disk] = omem_strdup(rel);
}

// From a full path (virtual or real): its disk becomes current with the rest
// as the path.
void set_path_from(fdialog_data* d, const char* full)
{
	// The name becomes a real path, and a disk prefix ending in ':' within the first five
	// characters is cut off, then one leading slash. Example: "x:/dir/" is stored as "dir/" for
	// disk x.
	char* real = ofs_make_filename(full, 1);
	if (!real) return;
	int disk = ofs_get_disk_num(real);
	if (disk < 0 || disk >= FDIALOG_DISKS) {
		olog_message("Can't get disk number from: %s\n", real);
		omem_free(real);
		return;
	}
	const char* p = real;
	for (int i = 0; i < 5 && p[i]; i++)
		if (p[i] == ':') {
			p += i + 1;
			break;
		}
	if (*p == '/') p++;
	set_path(d, disk, p);
	d->cur_disk = disk;
	omem_free(real);
}

void save_props(fdialog_data* d)
{
	// Paths, row positions and the current disk are written only when the dialog kind has a props
	// file.
	if (d->props_file) fdialog_props_write(d->props_file, d->paths, d->positions, d->cur_disk);
}

void show_path(fdialog_data* d)
{
	text_set_text(d->path_field, disk_path(d).c_str(), d->win->wm);
}

void redraw_all(window_manager* wm)
{
	recalc_regions(wm);
	draw_window(wm->root, wm);
}

void call_hook(fdialog_data* d, int status, const char* name)
{
	// The name pointer is valid only during the hook and is cleared right after, since it may
	// point into full_name, which is reused.
	if (!d->preview_hook) return;
	d->preview.status = status;
	d->preview.name = name;
	d->preview.pane = d->pane;
	d->preview_hook(&d->preview, d->win->wm);
	d->preview.name = nullptr;
}

void preview_file(fdialog_data* d)
{
	// Builds path plus typed name in full_name only for the hook and empties it afterwards; ok()
	// fills it again for an accepted name.
	if (!d->preview_open) return;
	std::string full = disk_path(d) + text_get_text(d->name_field, d->win->wm);
	set_full_name(d, full);
	call_hook(d, FDIALOG_PREVIEW_FILE, d->full_name);
	if (d->full_name) d->full_name[0] = 0;
}

void preview_open(fdialog_data* d, bool write)
{
	// write is true when the user toggles the pane, so the choice is stored, and false when
	// creation reopens it from the stored setting.
	window_manager* wm = d->win->wm;
	d->preview_open = 1;
	if (write) oprofile_set_int_value("fpreview", 1, nullptr);
	// a negative stored height would push the name field and the list out of the dialog
	int ys = std::max(scale_by_screen_zoom(oprofile_get_int_value("fpreview_ys", 0, nullptr), 0, wm), 0);
	int maxy = std::max((int)(d->win->ysize * 0.9), 0);
	d->pane->ysize = (int16_t)(ys < maxy ? ys : maxy);
	d->preview_button->color = highlight_color(wm);
	if (write) oprofile_save(nullptr);
	call_hook(d, FDIALOG_PREVIEW_OPEN, nullptr);
}

void preview_close(fdialog_data* d, bool write)
{
	window_manager* wm = d->win->wm;
	d->preview_open = 0;
	if (write) oprofile_remove_key("fpreview", nullptr);
	// The current height is stored back in unzoomed units whenever the pane closes, including the
	// close on shutdown.
	oprofile_set_int_value("fpreview_ys", scale_by_screen_zoom(d->pane->ysize, 1, wm), nullptr);
	d->preview_button->color = wm->button_color;
	if (write) oprofile_save(nullptr);
	call_hook(d, FDIALOG_PREVIEW_CLOSE, nullptr);
}

void select_position(fdialog_data* d)
{
	// Reselects the remembered row of the current disk; -1 or a row beyond the list is ignored.
	int pos = d->positions[d->cur_disk];
	olist* l = list_get_items(d->files);
	if (pos >= 0 && l && (uint32_t)pos < olist_get_count(l)) list_select_item(d->files, pos, 1);
}

void go_to(fdialog_data* d)
{
	// Every navigation forgets the row, shows the new path, refills the list and stores the paths.
	d->positions[d->cur_disk] = -1;
	show_path(d);
	fdialog_refresh_list(d);
	save_props(d);
	draw_window(d->win, d->win->wm);
}

void go_up(fdialog_data* d)
{
	// "a/b/" becomes "a/" and "a/" becomes empty, which is the root; at the root the path stays
	// empty.
	std::string p = d->paths[d->cur_disk] ? d->paths[d->cur_disk] : "";
	if (!p.empty() && p.back() == '/') p.pop_back();
	size_t slash = p.rfind('/');
	p = slash == std::string::npos ? std::string() : p.substr(0, slash + 1);
	set_path(d, d->cur_disk, p.c_str());
	go_to(d);
}

void enter_dir(fdialog_data* d, const std::string& name)
{
	// The path always ends with a slash or is empty, so the name is appended directly: "a/" plus
	// "c" gives "a/c/".
	std::string p = d->paths[d->cur_disk] ? d->paths[d->cur_disk] : "";
	p += name + "/";
	set_path(d, d->cur_disk, p.c_str());
	go_to(d);
}

void close_dialog(fdialog_data* d)
{
	window_manager* wm = d->win->wm;
	// The decorator is removed along with its content, so the frame disappears too.
	window* top = d->win->parent ? d->win->parent : d->win;
	remove_window(top, wm);
	redraw_all(wm);
}

void accept(fdialog_data* d)
{
	window_manager* wm = d->win->wm;
	// The chosen name goes into the recent lists before the caller's handler runs.
	fdialog_recent_accept(&d->recent_files, &d->recent_dirs, d->recent_files_file, d->recent_dirs_file, d->full_name);
	window_ref self = window_ref_of(d->win);
	d->win->action_handler(d->win->action_user_data, d->win, wm);
	// The handler may have removed the dialog already.
	if (window_ref_get(self)) close_dialog(d);
}

void ok(fdialog_data* d)
{
	window_manager* wm = d->win->wm;
	// An empty name shows a message and accepts nothing.
	const char* typed = text_get_text(d->name_field, wm);
	if (!typed || !typed[0]) {
		dialog_open(nullptr, wm_get_string(141), wm_get_string(0), 0, wm);
		return;
	}
	// The name is normalised against the mask and written back into the field before the path is
	// joined to it.
	char* fixed = fdialog_fix_name(typed, d->mask);
	if (!fixed) return;
	text_set_text(d->name_field, fixed, wm);
	set_full_name(d, disk_path(d) + fixed);
	omem_free(fixed);
	int64_t size = fdialog_file_size(d->full_name);
	// An open dialog refuses a name whose reported size is 0.
	if ((d->flags & FDIALOG_FLAG_OPEN) && size == 0) {
		dialog_open(nullptr, wm_get_string(142), wm_get_string(0), 0, wm);
		return;
	}
	// Without an action handler nothing is accepted and the dialog stays open.
	if (!d->win->action_handler) return;
	// A save dialog with ASK_OVERWRITE asks before replacing an existing file; the answer returns
	// through accept_overwrite_dialog_action_handler.
	if ((d->flags & FDIALOG_FLAG_ASK_OVERWRITE) && !(d->flags & FDIALOG_FLAG_OPEN) && size > 0) {
		window* q = fdialog_overwrite_open(d->full_name, wm);
		window* c = q && q->children_count ? q->children[0] : nullptr;
		if (c) {
			// The question carries a copy of the full name, the dialog as action user data, and
			// the dialog's id as parameter 0, which the answer handler compares.
			set_window_string_value(c, "filename", omem_strdup(d->full_name));
			set_window_action_handler(c, accept_overwrite_dialog_action_handler, d->win);
			dialog_set_par(c, 0, d->win->id);
		}
		return;
	}
	accept(d);
}

int ok_action(void* user_data, window*, window_manager*)
{
	if (fdialog_data* d = data_of((window*)user_data)) ok(d);
	return 0;
}

int cancel_action(void* user_data, window*, window_manager* wm)
{
	// The request goes through fdialog_handler, which closes the frame.
	send_event((window*)user_data, EVT_CLOSE_REQUEST, wm);
	return 0;
}

int up_action(void* user_data, window*, window_manager*)
{
	if (fdialog_data* d = data_of((window*)user_data)) go_up(d);
	return 0;
}

int home_action(void* user_data, window*, window_manager*)
{
	if (fdialog_data* d = data_of((window*)user_data)) {
		// Home returns to the working directory and forgets the row.
		set_path_from(d, ofs_get_work_path());
		go_to(d);
	}
	return 0;
}

int edit_action(void* user_data, window* win, window_manager*)
{
	// The button's action_result picks the edit command.
	if (fdialog_data* d = data_of((window*)user_data)) fdialog_edit(d, win->action_result);
	return 0;
}

int popup_edit_action(void* user_data, window* popup, window_manager*)
{
	// Only the menu this dialog opened answers: the dialog's record may have
	// been reused by another file dialog since.
	fdialog_data* d = data_of((window*)user_data);
	// edit_popup is cleared before acting, so a second answer from the same menu is ignored.
	if (!d || window_ref_get(d->edit_popup) != popup) return 0;
	d->edit_popup = {};
	fdialog_edit(d, popup->action_result);
	return 0;
}

void edit_menu(fdialog_data* d)
{
	window_manager* wm = d->win->wm;
	char* menu = fdialog_edit_get_menu();
	if (!menu) return;
	window* p = popup_menu_open(wm_get_string(18), menu, -12345, -12345, wm->menu_color, -1, wm);
	// The menu text is freed as soon as the popup has it; the popup is remembered by reference for
	// the check in popup_edit_action.
	omem_free(menu);
	if (!p) return;
	d->edit_popup = window_ref_of(p);
	set_window_action_handler(p, popup_edit_action, d->win);
}

int wifi_action(void*, window*, window_manager* wm)
{
	webserver_open(wm);
	return 0;
}

int preview_action(void* user_data, window*, window_manager* wm)
{
	fdialog_data* d = data_of((window*)user_data);
	if (!d) return 0;
	// Toggling stores the choice in the profile, then redraws everything because the pane's height
	// moves the panels below it.
	if (d->preview_open) preview_close(d, true);
	else preview_open(d, true);
	redraw_all(wm);
	return 0;
}

int pane_resize_action(void* user_data, window* win, window_manager* wm)
{
	fdialog_data* d = data_of((window*)user_data);
	if (!d) return 0;
	int x, y;
	// The resizer reports its dragged position; a negative y becomes a height of 0.
	resizer_get_values(win, &x, &y);
	d->pane->ysize = (int16_t)(y < 0 ? 0 : y);
	redraw_all(wm);
	return 0;
}

int pane_header_action(void* user_data, window*, window_manager* wm)
{
	// A click on the resizer's header toggles the pane's contents through EVT_TOGGLE.
	if (fdialog_data* d = data_of((window*)user_data)) send_event(d->pane, EVT_TOGGLE, wm);
	return 0;
}

int name_action(void* user_data, window* win, window_manager* wm)
{
	fdialog_data* d = data_of((window*)user_data);
	// Only Enter acts; other text actions from the field are ignored.
	if (!d || text_get_action(win) != TEXT_ACTION_ENTER) return 0;
	char* fixed = fdialog_fix_name(text_get_text(win, wm), d->mask);
	if (fixed) text_set_text(win, fixed, wm);
	omem_free(fixed);
	// Enter after typing a name accepts it, as Enter in the list does.
	ok(d);
	return 0;
}

// The dialog of a recent list and the list's action in *action; null when
// there is none, or after Escape has asked the dialog to close.
fdialog_data* recent_list_owner(void* user_data, window* list, int* action, window_manager* wm)
{
	fdialog_data* d = data_of((window*)user_data);
	if (!d) return nullptr;
	*action = list_get_action(list, wm);
	if (*action == LIST_ACTION_ESCAPE) {
		send_event(d->win, EVT_CLOSE_REQUEST, wm);
		return nullptr;
	}
	return d;
}

int recent_dirs_action(void* user_data, window* win, window_manager* wm)
{
	// Any click, activation or double click on a recent directory jumps there and forgets the row.
	int a = 0;
	fdialog_data* d = recent_list_owner(user_data, win, &a, wm);
	if (!d) return 0;
	if (a != LIST_ACTION_CLICK && a != LIST_ACTION_ACTIVATE && a != LIST_ACTION_DOUBLE_CLICK) return 0;
	int i = list_get_selected(win);
	if (i < 0 || (uint32_t)i >= olist_get_count(&d->recent_dirs)) return 0;
	set_path_from(d, olist_get_item(i, &d->recent_dirs));
	go_to(d);
	return 0;
}

int recent_files_action(void* user_data, window* win, window_manager* wm)
{
	int a = 0;
	fdialog_data* d = recent_list_owner(user_data, win, &a, wm);
	if (!d) return 0;
	// Activating a recent file accepts the name already in the name field, which an earlier click
	// put there.
	if (a == LIST_ACTION_ACTIVATE || a == LIST_ACTION_DOUBLE_CLICK) {
		ok(d);
		return 0;
	}
	if (a != LIST_ACTION_CLICK) return 0;
	int i = list_get_selected(win);
	if (i < 0 || (uint32_t)i >= olist_get_count(&d->recent_files)) return 0;
	// The entry is split at its last slash: "x:/docs/a.txt" gives directory "x:/docs/" and name
	// "a.txt".
	std::string entry = olist_get_item(i, &d->recent_files);
	size_t slash = entry.rfind('/');
	std::string dir = slash == std::string::npos ? std::string() : entry.substr(0, slash + 1);
	std::string name = slash == std::string::npos ? entry : entry.substr(slash + 1);
	set_path_from(d, dir.c_str());
	// go_to is not used here because it stores the props before the file's row is known; the row
	// is found first and then saved.
	d->positions[d->cur_disk] = -1;
	show_path(d);
	fdialog_refresh_list(d);
	olist* l = list_get_items(d->files);
	for (uint32_t k = 0; l && k < olist_get_count(l); k++) {
		// Only file rows (attribute 0) whose name matches are chosen, so a directory with the same
		// name is passed over.
		if (olist_get_attr((int)k, l) == 0 && item_name(l, (int)k) == name) {
			d->positions[d->cur_disk] = (int32_t)k;
			list_select_item(d->files, (int)k, 1);
			text_set_text(d->name_field, name.c_str(), wm);
			preview_file(d);
			break;
		}
	}
	save_props(d);
	draw_window(d->win, wm);
	return 0;
}

// A child window placed by the caller (size or placement programs); null on failure.
window* add(const char* name, window* parent, window_handler handler, uint32_t color, window_manager* wm)
{
	// Created 1x1; the caller sizes it directly or through controllers.
	return new_window(name, 0, 0, 1, 1, color, parent, handler, wm);
}

void fill_recent_lists(fdialog_data* d)
{
	olist* f = list_get_items(d->recent_files_list);
	olist* r = list_get_items(d->recent_dirs_list);
	// The file list shows only each recent file's name part.
	if (f) {
		olist_clear(f);
		for (uint32_t i = 0; i < olist_get_count(&d->recent_files); i++)
			olist_add_item(ofs_get_name_part(olist_get_item((int)i, &d->recent_files)), 0, f);
	}
	if (r) {
		olist_clear(r);
		for (uint32_t i = 0; i < olist_get_count(&d->recent_dirs); i++) {
			std::string s = olist_get_item((int)i, &d->recent_dirs);
			// Recent directories drop a leading "digit:/" and a trailing slash, so "x:/home/docs/"
			// is shown as "home/docs"; attribute 1 marks them as directories.
			if (s.size() >= 3 && s[0] >= '0' && s[0] <= '9' && s[1] == ':' && s[2] == '/') s.erase(0, 3);
			if (!s.empty() && s.back() == '/') s.pop_back();
			olist_add_item(s.c_str(), 1, r);
		}
	}
}

void build_tree(fdialog_data* d, window_manager* wm)
{
	window* win = d->win;
	int sp = wm->interelement_space, sp2 = wm->interelement_space2, sb = wm->scrollbar_size;
	int th = wm->text_ysize, bh = wm->button_ysize;

	// The preview pane starts at height 0, right of the resizer's column (space plus scrollbar),
	// and spans to the right edge.
	d->pane = add("fdialog preview", win, null_handler, wm->dialog_color, wm);
	set_window_controller(d->pane, CONTROLLER_X1, wm, sp + sb);
	set_window_controller(d->pane, CONTROLLER_Y1, wm, sp);
	set_window_controller(d->pane, CONTROLLER_X2, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, sp);
	if (d->pane) d->pane->ysize = 0;

	// The recent panel starts below the pane; its right edge is set in after_create, depending on
	// whether there are recent entries to show.
	d->recent_panel = add("fdialog panel: recent", win, null_handler, wm->dialog_color, wm);
	set_window_controller(d->recent_panel, CONTROLLER_X1, wm, sp);
	set_window_controller(d->recent_panel, CONTROLLER_Y1, wm, LAYOUT_REF_WINDOW, d->pane, LAYOUT_REF_Y2);
	set_window_controller(d->recent_panel, CONTROLLER_Y2, wm, LAYOUT_PERCENT, 100);

	d->recent_label = add(wm_get_string(140), d->recent_panel, label_handler, wm->dialog_color, wm);
	set_window_controller(d->recent_label, CONTROLLER_X1, wm, 0);
	set_window_controller(d->recent_label, CONTROLLER_Y1, wm, 0);
	set_window_controller(d->recent_label, CONTROLLER_X2, wm, LAYOUT_PERCENT, 100);
	set_window_controller(d->recent_label, CONTROLLER_Y2, wm, th);
	// The divider's y splits recent files (above) from recent directories (below); its width
	// becomes the panel's width through the controller set in after_create.
	d->div = add("fdialog div", d->recent_panel, divider_handler, wm->button_color, wm);
	// Dragging sideways changes the divider's width, which the panel follows.
	divider_set_flags(d->div, DIVIDER_FLAG_X_SIZE);
	if (d->div) d->div->ysize = (int16_t)sb;

	d->recent_files_list = add("recent files", d->recent_panel, list_handler, wm->list_background, wm);
	list_set_flags(d->recent_files_list, LIST_FLAG_DIM_EXT);
	set_window_controller(d->recent_files_list, CONTROLLER_X1, wm, 0);
	set_window_controller(d->recent_files_list, CONTROLLER_Y1, wm, th);
	set_window_controller(d->recent_files_list, CONTROLLER_X2, wm, LAYOUT_PERCENT, 100);
	set_window_controller(d->recent_files_list, CONTROLLER_Y2, wm, LAYOUT_REF_WINDOW, d->div, LAYOUT_REF_Y);
	set_window_action_handler(d->recent_files_list, recent_files_action, win);

	d->recent_dirs_list = add("recent dirs", d->recent_panel, list_handler, wm->list_background, wm);
	list_set_flags(d->recent_dirs_list, LIST_FLAG_RIGHT_ALIGN | LIST_FLAG_DIM_DIR);
	set_window_controller(d->recent_dirs_list, CONTROLLER_X1, wm, 0);
	set_window_controller(d->recent_dirs_list, CONTROLLER_Y1, wm, LAYOUT_REF_WINDOW, d->div, LAYOUT_REF_Y2);
	set_window_controller(d->recent_dirs_list, CONTROLLER_X2, wm, LAYOUT_PERCENT, 100);
	set_window_controller(d->recent_dirs_list, CONTROLLER_Y2, wm, LAYOUT_PERCENT, 100);
	set_window_action_handler(d->recent_dirs_list, recent_dirs_action, win);

	d->main_panel = add("fdialog panel: main", win, null_handler, wm->dialog_color, wm);
	// The main panel starts at the recent panel's right edge, so collapsing or widening that panel
	// moves all the main controls.
	set_window_controller(d->main_panel, CONTROLLER_X1, wm, LAYOUT_REF_WINDOW, d->recent_panel, LAYOUT_REF_X2);
	set_window_controller(d->main_panel, CONTROLLER_Y1, wm, LAYOUT_REF_WINDOW, d->pane, LAYOUT_REF_Y2);
	set_window_controller(d->main_panel, CONTROLLER_X2, wm, LAYOUT_PERCENT, 100);
	set_window_controller(d->main_panel, CONTROLLER_Y2, wm, LAYOUT_PERCENT, 100);
	window* mp = d->main_panel;

	d->pane_resizer = add("fdialog preview resizer", win, resizer_handler, wm->button_color, wm);
	resizer_set_flags(d->pane_resizer, RESIZER_FLAG_DOWN | RESIZER_FLAG_HEADER);
	resizer_set_min(d->pane_resizer, 0, sb);
	resizer_set_click_handler(d->pane_resizer, pane_header_action, win);
	set_window_action_handler(d->pane_resizer, pane_resize_action, win);
	set_window_controller(d->pane_resizer, CONTROLLER_X1, wm, sp);
	set_window_controller(d->pane_resizer, CONTROLLER_Y1, wm, sp);
	set_window_controller(d->pane_resizer, CONTROLLER_X2, wm, sp + sb);
	// The resizer runs down the pane's left side to the pane's bottom minus the space, but never
	// above the space itself, so it stays visible while the pane is closed.
	set_window_controller(d->pane_resizer, CONTROLLER_Y2, wm, LAYOUT_REF_WINDOW, d->pane, LAYOUT_REF_Y2, LAYOUT_SUB,
		sp, LAYOUT_MAX, sp);

	int x = sp;
	const char* home_name = "\x17\x18";
	int w1 = string_x_size("..", 0, wm) + 2 * sp;
	d->up_button = add("..", mp, button_handler, wm->button_color, wm);
	if (d->up_button) {
		d->up_button->x = (int16_t)x;
		// Each top button is at least a scrollbar size wide and advances x, which later decides
		// where the path field goes.
		d->up_button->xsize = (int16_t)(w1 > sb ? w1 : sb);
		d->up_button->ysize = (int16_t)sb;
		x += d->up_button->xsize + sp2;
	}
	set_window_action_handler(d->up_button, up_action, win);
	int w2 = string_x_size(home_name, 0, wm) + 2 * sp;
	d->home_button = add(home_name, mp, button_handler, wm->button_color, wm);
	if (d->home_button) {
		d->home_button->x = (int16_t)x;
		d->home_button->xsize = (int16_t)(w2 > sb ? w2 : sb);
		d->home_button->ysize = (int16_t)sb;
		x += d->home_button->xsize + sp2;
	}
	set_window_action_handler(d->home_button, home_action, win);

	int y;
	wm->widgets.next_widget_options |= 2;   // read-only
	// When the two buttons take more than half the dialog's width, the path moves to its own
	// labelled row below them; otherwise it sits in the button row, right of the buttons.
	if (x > win->xsize / 2) {
		y = sb + sp;
		const char* pl = wm_get_string(139);
		int lw = string_x_size(pl, 0, wm) + string_x_size(" ", 0, wm);
		d->path_label = add(pl, mp, label_handler, wm->dialog_color, wm);
		if (d->path_label) {
			d->path_label->x = (int16_t)sp;
			d->path_label->y = (int16_t)y;
			d->path_label->xsize = (int16_t)lw;
			d->path_label->ysize = (int16_t)th;
		}
		d->path_field = add("pathn", mp, text_handler, wm->text_background, wm);
		set_window_controller(d->path_field, CONTROLLER_X1, wm, sp + lw);
		set_window_controller(d->path_field, CONTROLLER_Y1, wm, y);
		set_window_controller(d->path_field, CONTROLLER_Y2, wm, y + th);
		y += th + sp;
	} else {
		d->path_field = add("pathn", mp, text_handler, wm->text_background, wm);
		set_window_controller(d->path_field, CONTROLLER_X1, wm, x);
		set_window_controller(d->path_field, CONTROLLER_Y1, wm, 0);
		set_window_controller(d->path_field, CONTROLLER_Y2, wm, sb);
		y = sb + sp;
	}
	// The option is cleared so that the name field and later widgets are editable.
	wm->widgets.next_widget_options &= (uint8_t)~2;
	set_window_controller(d->path_field, CONTROLLER_X2, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, sp);
	text_set_color(d->path_field, wm->color2);

	const char* nl = wm_get_string(138);
	int nw = string_x_size(nl, 0, wm) + string_x_size(" ", 0, wm);
	d->name_label = add(nl, mp, label_handler, wm->dialog_color, wm);
	if (d->name_label) {
		d->name_label->x = (int16_t)sp;
		d->name_label->y = (int16_t)y;
		d->name_label->xsize = (int16_t)nw;
		d->name_label->ysize = (int16_t)th;
	}
	d->name_field = add("namen", mp, text_handler, wm->text_background, wm);
	set_window_controller(d->name_field, CONTROLLER_X1, wm, sp + nw);
	set_window_controller(d->name_field, CONTROLLER_Y1, wm, y);
	set_window_controller(d->name_field, CONTROLLER_X2, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, sp);
	set_window_controller(d->name_field, CONTROLLER_Y2, wm, y + th);
	set_window_action_handler(d->name_field, name_action, win);
	y += th + sp;

	d->files = add("files", mp, list_handler, wm->list_background, wm);
	list_set_flags(d->files, LIST_FLAG_DIM_EXT);
	set_window_controller(d->files, CONTROLLER_X1, wm, sp);
	set_window_controller(d->files, CONTROLLER_Y1, wm, y);
	set_window_controller(d->files, CONTROLLER_X2, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, sp);
	// The file list fills the space down to above the button row.
	set_window_controller(d->files, CONTROLLER_Y2, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, bh + 2 * sp);
	set_window_action_handler(d->files, fdialog_list_handler, win);

	struct { window** w; const char* name; window_action_handler h; } buttons[] = {
		{ &d->ok_button, wm_get_string(0), ok_action },
		{ &d->cancel_button, wm_get_string(2), cancel_action },
		{ &d->edit_button, wm_get_string(18), edit_action },
		{ &d->preview_button, d->preview_name, preview_action },
		{ &d->wifi_button, "Wi-Fi", wifi_action },
	};
	// In a window narrower than the row the buttons shrink together, so that
	// none of them falls off its right edge.
	int row = sp;
	// row is the natural width of the whole button row; a button with a null name, such as preview
	// without a hook, is skipped here and below.
	for (auto& b : buttons)
		if (b.name) row += button_optimal_width(b.name, 0, 0, wm) + sp2;
	row += sp - sp2;
	// Each edge is the smaller of its natural position and a fraction in 256ths of the width. With
	// row 600, an edge at 300 gets 128/256: in a 400-wide window it lands at 200 instead of 300,
	// while in a wide window the natural 300 wins.
	auto fit = [&](int at) { return row > 0 ? (int64_t)at * 256 / row : 0; };
	x = sp;
	for (auto& b : buttons) {
		if (!b.name) continue;
		int bw = button_optimal_width(b.name, 0, 0, wm);
		*b.w = add(b.name, mp, button_handler, wm->button_color, wm);
		if (!*b.w) continue;
		set_window_controller(*b.w, CONTROLLER_X1, wm, LAYOUT_PERCENT, 100, LAYOUT_MUL256, fit(x), LAYOUT_MIN, x);
		set_window_controller(*b.w, CONTROLLER_X2, wm, LAYOUT_PERCENT, 100, LAYOUT_MUL256, fit(x + bw), LAYOUT_MIN,
			x + bw);
		set_window_controller(*b.w, CONTROLLER_Y1, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, bh + sp);
		set_window_controller(*b.w, CONTROLLER_Y2, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, sp);
		set_window_action_handler(*b.w, b.h, win);
		x += bw + sp2;
	}
	if (d->edit_button) {
		char* menu = fdialog_edit_get_menu();
		// The edit button offers the same menu as a right click in the list.
		button_set_menu(d->edit_button, menu);
		omem_free(menu);
	}
}

void after_create(fdialog_data* d, window* win, window_manager* wm)
{
	// Everything the call passed in is read from wm->fdialog, which fdialog_open fills just before
	// creating this window and clears afterwards, so strings that must outlive the call are
	// copied.
	d->win = win;
	olist_init(&d->recent_files);
	olist_init(&d->recent_dirs);
	// -1 means no remembered row on that disk.
	for (int32_t& p : d->positions) p = -1;
	d->full_name = (char*)omem_znew(256, "fdialog_handler");
	d->full_name_size = d->full_name ? 256 : 0;
	d->show_hidden = oprofile_get_str_value("showhf", nullptr, nullptr) ? 1 : 0;
	ofs_refresh_disks();
	if (wm->fdialog.props_id) {
		// The props file and the two recent-list files are named after the dialog kind in the
		// configuration directory, so each kind remembers its own places.
		std::string props = std::string(ofs_get_conf_path()) + wm->fdialog.props_id;
		d->props_file = omem_strdup(props.c_str());
		d->recent_dirs_file = omem_strdup((props + "_recent_dirs").c_str());
		d->recent_files_file = omem_strdup((props + "_recent_files").c_str());
	}
	if (wm->fdialog.mask) d->mask = omem_strdup(wm->fdialog.mask);
	// The preview is set up only when both a hook and a button caption were given.
	if (wm->fdialog.preview_hook && wm->fdialog.preview_name) {
		d->preview_name = omem_strdup(wm->fdialog.preview_name);
		d->preview_hook = wm->fdialog.preview_hook;
		d->preview.user_data = wm->fdialog.preview_data;
	}
	d->flags = (int32_t)wm->fdialog.flags;

	// build_tree needs flags, preview_name and the hook already set.
	build_tree(d, wm);

	// A list that fails to load is emptied, so a partly read file leaves no stray entries.
	if (d->recent_files_file && olist_load(d->recent_files_file, &d->recent_files) != 0) olist_clear(&d->recent_files);
	if (d->recent_dirs_file && olist_load(d->recent_dirs_file, &d->recent_dirs) != 0) olist_clear(&d->recent_dirs);
	bool any = olist_get_count(&d->recent_files) || olist_get_count(&d->recent_dirs);
	if (any && !oprofile_get_str_value("nofrecent", nullptr, nullptr)) {
		// apply_recent_sizes makes show() apply the stored split and width once the window has its
		// real size. With recent lists, the panel's width follows the divider's width plus the
		// space; without them, the panel shrinks to the space alone.
		d->apply_recent_sizes = 1;
		fill_recent_lists(d);
		set_window_controller(d->recent_panel, CONTROLLER_X2, wm, wm->interelement_space, LAYOUT_ADD, LAYOUT_REF_WINDOW,
			d->div, LAYOUT_REF_XSIZE);
	} else {
		set_window_controller(d->recent_panel, CONTROLLER_X2, wm, wm->interelement_space);
	}
	if (d->preview_hook && oprofile_get_int_value("fpreview", 0, nullptr) != 0) preview_open(d, false);

	recalc_regions(wm);
	// The working directory is only the default; the stored props of this dialog kind override it
	// when they can be read.
	set_path_from(d, ofs_get_work_path());
	fdialog_props_read(d->props_file, d->paths, d->positions, &d->cur_disk);
	fdialog_refresh_list(d);
	show_path(d);
	// A suggested name wins over the name of the remembered row, which fills the field only when
	// it is a file.
	if (wm->fdialog.default_name) text_set_text(d->name_field, wm->fdialog.default_name, wm);
	int pos = d->positions[d->cur_disk];
	olist* l = list_get_items(d->files);
	if (pos >= 0 && l && (uint32_t)pos < olist_get_count(l)) {
		list_select_item(d->files, pos, 1);
		if (!wm->fdialog.default_name && olist_get_attr(pos, l) == 0)
			text_set_text(d->name_field, item_name(l, pos).c_str(), wm);
	}
	// The remembered row is selected again at the first draw.
	d->reselect = 1;
	// The dialog joins the modal stack here and leaves it in before_close.
	modal_stack_push(win);
	set_focus_window(d->files, wm);
}

void before_close(fdialog_data* d, window_manager* wm)
{
	bool changed = false;
	// The split and width are stored only after show() has applied them, and only when they differ
	// from the defaults, in unzoomed units.
	if (d->apply_recent_sizes == 0 && d->div && d->recent_panel && d->recent_panel->xsize > 0) {
		if (d->div->y != d->default_split || d->div->xsize != d->default_width) {
			oprofile_set_int_value("frecent_y", scale_by_screen_zoom(d->div->y, 1, wm), nullptr);
			oprofile_set_int_value("frecent_xs", scale_by_screen_zoom(d->div->xsize, 1, wm), nullptr);
			changed = true;
		}
	}
	// An open pane is closed through the hook, but the "fpreview" setting is kept, so the next
	// dialog reopens it.
	if (d->preview_open && d->preview_button) {
		oprofile_set_int_value("fpreview_ys", scale_by_screen_zoom(d->pane->ysize, 1, wm), nullptr);
		d->preview_button->color = wm->button_color;
		call_hook(d, FDIALOG_PREVIEW_CLOSE, nullptr);
		d->preview_open = 0;
		changed = true;
	}
	if (changed) oprofile_save(nullptr);
	save_props(d);
	// Then every string the dialog owns is freed, the recent lists are released, and the dialog
	// leaves the modal stack.
	for (char*& p : d->paths) p = (char*)omem_free(p);
	d->full_name = (char*)omem_free(d->full_name);
	d->full_name_size = 0;
	d->mask = (char*)omem_free(d->mask);
	d->preview_name = (char*)omem_free(d->preview_name);
	d->props_file = (char*)omem_free(d->props_file);
	d->recent_dirs_file = (char*)omem_free(d->recent_dirs_file);
	d->recent_files_file = (char*)omem_free(d->recent_files_file);
	olist_deinit(&d->recent_files);
	olist_deinit(&d->recent_dirs);
	modal_stack_pop(d->win);
}

// A letter typed while the file list has the focus (the list moves and
// opens, but does not type) starts the name: the name field takes the focus
// and the key, so a name can be typed as soon as the dialog opens. The name
// there (the suggested one, or the file last chosen in the list) gives way to
// the typed one, as a selected text would.
int type_into_name(const wm_event* evt, fdialog_data* d, window_manager* wm)
{
	window* field = d->name_field;
	if (!field || wm->focus_window == field) return 0;
	// Only plain printable ASCII from 32 to 126, without Ctrl, Alt or Cmd, qualifies; other keys
	// return 0 and stay with the list.
	if (evt->flags & (EVT_FLAG_CTRL | EVT_FLAG_ALT | EVT_FLAG_CMD)) return 0;
	if (evt->key < 32 || evt->key > 126) return 0;
	set_focus_window(field, wm);
	// If the focus could not move, the key is not passed on.
	if (wm->focus_window != field) return 0;
	text_set_text(field, "", wm);
	// The field gets a copy of the event addressed to itself, after being emptied.
	wm_event key = *evt;
	key.window = field;
	return field->handler ? field->handler(&key, wm) : 0;
}

void show(fdialog_data* d, window_manager* wm)
{
	// Runs once, on the first EVT_SHOW with recent lists. A 500x600 dialog defaults to a split at
	// 300 and a width of 150. Stored values are scaled, the split is capped at height minus a
	// scrollbar and the width at 90% of the dialog's width.
	if (!d->apply_recent_sizes || !d->div) return;
	d->apply_recent_sizes = 0;
	window* win = d->win;
	d->default_split = win->ysize / 2;
	d->default_width = (int)(win->xsize * 0.3);
	int y = oprofile_get_int_value("frecent_y", -1, nullptr);
	y = y < 0 ? d->default_split : scale_by_screen_zoom(y, 0, wm);
	int maxy = win->ysize - wm->scrollbar_size;
	if (y > maxy) y = maxy;
	int xs = oprofile_get_int_value("frecent_xs", -1, nullptr);
	xs = xs < 0 ? d->default_width : scale_by_screen_zoom(xs, 0, wm);
	int maxx = (int)(win->xsize * 0.9);
	if (xs > maxx) xs = maxx;
	divider_set_limits(d->div, wm->text_ysize, win->ysize - wm->scrollbar_size);
	d->div->y = (int16_t)y;
	d->div->xsize = (int16_t)xs;
}
}

int fdialog_handler(wm_event* evt, window_manager* wm)
{
	window* win = evt->window;
	fdialog_data* d = (fdialog_data*)win->data;
	// Answered before the data check, because the block does not exist yet when the manager asks.
	if (evt->type == EVT_GET_DATA_SIZE) return (int)sizeof(fdialog_data);
	if (!d) return widget_no_data(win);
	switch (evt->type) {
	case EVT_AFTER_CREATE:
		after_create(d, win, wm);
		return 1;
	case EVT_SHOW:
		show(d, wm);
		// Returns 0 so the show event still reaches the other windows.
		return 0;
	case EVT_DRAW:
		// The remembered row is selected at the first draw, when the list has its items.
		if (d->reselect) {
			d->reselect = 0;
			select_position(d);
		}
		wbd_lock(win);
		draw_frect(0, 0, win->xsize, win->ysize, win->color, wm);
		wbd_draw(wm);
		wbd_unlock(wm);
		return 1;
	case EVT_MOUSE_DOWN:
	case EVT_MOUSE_UP:
	case EVT_MOUSE_MOVE:
	case EVT_TOUCH_DOWN:
	case EVT_TOUCH_UP:
	case EVT_TOUCH_MOVE:
		// Pointer and touch events on the dialog's background are consumed so nothing behind it
		// reacts.
		return 1;
	case EVT_CLOSE_REQUEST:
		close_dialog(d);
		return 1;
	case EVT_BEFORE_CLOSE:
		before_close(d, wm);
		return 1;
	case EVT_KEY_DOWN:
		return type_into_name(evt, d, wm);
	}
	return 0;
}

int fdialog_list_handler(void* user_data, window* list, window_manager* wm)
{
	fdialog_data* d = data_of((window*)user_data);
	if (!d) return 0;
	int a = list_get_action(list, wm);
	olist* l = list_get_items(list);
	int i = list_get_selected(list);
	// Attribute 1 marks a directory row, as fdialog_refresh_list stores it.
	bool dir = l && i >= 0 && (uint32_t)i < olist_get_count(l) && olist_get_attr(i, l) == 1;
	std::string name = item_name(l, i);
	// The row is remembered for every action from MOVE to DOUBLE_CLICK in the list's action
	// numbering.
	if (a >= LIST_ACTION_MOVE && a <= LIST_ACTION_DOUBLE_CLICK) d->positions[d->cur_disk] = i;
	// The first click of a double click on a folder opened it; the second
	// press lands on whatever the new listing shows there and must not act.
	bool spent = a == LIST_ACTION_DOUBLE_CLICK && d->entered_by_click;
	d->entered_by_click = 0;
	if (spent) return 0;
	switch (a) {
	case LIST_ACTION_MOVE:
	case LIST_ACTION_CLICK:
	case LIST_ACTION_RIGHT_CLICK:
	case LIST_ACTION_DOUBLE_CLICK:
		// A right click on a directory opens the edit menu; a click or double click enters it, and
		// only a single click marks the entry so the next double click is spent.
		if (dir && a == LIST_ACTION_RIGHT_CLICK) edit_menu(d);
		else if (dir && a != LIST_ACTION_MOVE) {
			enter_dir(d, name);
			d->entered_by_click = a == LIST_ACTION_CLICK;
		} else if (!dir && i >= 0) {
			text_set_text(d->name_field, name.c_str(), wm);
			if (a == LIST_ACTION_DOUBLE_CLICK) ok(d);
			else {
				preview_file(d);
				if (a == LIST_ACTION_RIGHT_CLICK) edit_menu(d);
			}
		}
		break;
	case LIST_ACTION_ACTIVATE:
		// Enter opens a directory or accepts a file.
		if (dir) enter_dir(d, name);
		else ok(d);
		break;
	case LIST_ACTION_ESCAPE:
		send_event(d->win, EVT_CLOSE_REQUEST, wm);
		break;
	case LIST_ACTION_GO_UP:
		go_up(d);
		break;
	}
	return 0;
}

void fdialog_refresh_list(fdialog_data* d)
{
	// Without an item list there is nothing to fill.
	olist* l = list_get_items(d->files);
	if (!l) return;
	olist_clear(l);
	std::string dir = disk_path(d);
	ofs_find_item item;
	memset(&item, 0, sizeof(item));
	item.flags = OFS_FIND_FLAG_SIZE;
	item.path = (char*)dir.c_str();
	item.mask = d->mask;
	char text[4200];
	std::vector<std::pair<uint32_t, std::string>> found;
	if (ofs_find_first(&item)) {
		do {
			// "." and ".." are always skipped, and names starting with a dot are shown only with
			// the "showhf" setting.
			if (!strcmp(item.name, ".") || !strcmp(item.name, "..")) continue;
			if (item.name[0] == '.' && !d->show_hidden) continue;
			// Directories keep their bare name with attribute 1; files get the text
			// fdialog_size_text builds from name and size, with attribute 0.
			if (item.type == 1) found.emplace_back(1, item.name);
			else {
				fdialog_size_text(text, sizeof(text), item.name, item.size);
				found.emplace_back(0, text);
			}
		} while (ofs_find_next(&item));
	}
	ofs_find_close(&item);
	// The list's own sort swaps neighbours (quadratic): it gets the entries in
	// its order already, directories first, then by bytes, and only checks.
	std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
		if (a.first != b.first) return a.first == 1;
		return a.second < b.second;
	});
	for (const auto& f : found) olist_add_item(f.second.c_str(), f.first, l);
	olist_sort(l);
	// The remembered row is restored on the new list, if it still exists.
	select_position(d);
}

window* fdialog_open(const char* title, const char* mask, const char* props_id, const char* default_name,
	uint32_t flags, window_manager* wm)
{
	// Passes the call through wm->fdialog, where after_create reads it during
	// new_window_with_decorator; afterwards everything is cleared, including the preview fields
	// the caller set beforehand, so the next dialog starts clean.
	wm->fdialog.title = title;
	wm->fdialog.mask = mask;
	wm->fdialog.props_id = props_id;
	wm->fdialog.default_name = default_name;
	wm->fdialog.flags = flags;
	window* decor = nullptr;
	if (wm->root) {
		// Seven button widths, plus four scrollbar sizes when the recent panel is enabled.
		int xs = 7 * wm->button_xsize;
		if (!oprofile_get_str_value("nofrecent", nullptr, nullptr)) xs += 4 * wm->scrollbar_size;
		int ys = 2 * (wm->button_ysize + 16 * wm->list_item_ysize + wm->text_field_ysize);
		// 0x200 is DECOR_FLAG_ESCAPE_CLOSES; with touch control or FDIALOG_FLAG_MAXIMIZED, 0x223
		// adds FIXED, NO_BORDER and MAXIMIZED, giving an immovable frame that fills the root.
		uint32_t dflags = (wm->touch_control || (flags & FDIALOG_FLAG_MAXIMIZED)) ? 0x223 : 0x200;
		decor = new_window_with_decorator(title ? title : "", xs, ys, wm->dialog_color, wm->root, nullptr,
			fdialog_handler, dflags, wm);
		if (decor) {
			show_window(decor, wm);
			bring_window_to_front(decor);
			recalc_regions(wm);
			draw_window(decor, wm);
		}
	}
	wm->fdialog.title = wm->fdialog.mask = wm->fdialog.props_id = wm->fdialog.default_name = nullptr;
	wm->fdialog.flags = 0;
	wm->fdialog.preview_name = nullptr;
	wm->fdialog.preview_hook = nullptr;
	wm->fdialog.preview_data = nullptr;
	return decor;
}

char* fdialog(const char* title, const char* mask, const char* props_id, const char* default_name,
	uint32_t flags, window_manager* wm)
{
	// A second call while one is running returns null at once.
	if (wm->fdialog.busy) return nullptr;
	wm->fdialog.busy++;
	char*& result = wm->result_strings[WM_RESULT_FDIALOG];
	// The previous result is freed here, so it stays valid only until the next call.
	result = (char*)omem_free(result);
	window* decor = fdialog_open(title, mask, props_id, default_name, flags, wm);
	window* win = decor && decor->children_count ? decor->children[0] : nullptr;
	if (win) {
		// The frame and content are held by reference, so the modal runner and this code can tell
		// whether they were removed meanwhile.
		window_ref frame = window_ref_of(decor), content = window_ref_of(win);
		set_window_action_handler(win, fdialog_modal_action_handler, nullptr);
		window_ref refs[2] = { frame, content };
		wm_run_modal(framed_window_open, refs, wm);
		// If the content still exists, its modal action handler is detached again.
		if (window* w = window_ref_get(content)) set_window_action_handler(w, nullptr, nullptr);
	}
	wm->fdialog.busy--;
	return result;
}

const char* fdialog_get_filename(window* win)
{
	fdialog_data* d = data_of(win);
	return d ? d->full_name : nullptr;
}

int accept_overwrite_dialog_action_handler(void* user_data, window* q, window_manager*)
{
	window* w = (window*)user_data;
	// Returns 1 in every case. It acts only while the dialog window still exists as a file dialog,
	// the question's parameter matches its id and the answer's action_result is 0.
	if (!w || (w->flags & WIN_FLAG_REMOVED) || w->handler != fdialog_handler) return 1;
	if (w->id != (uint16_t)dialog_get_par(q, 0) || q->action_result != 0) return 1;
	fdialog_data* d = (fdialog_data*)w->data;
	const char* name = get_window_string_value(q, "filename");
	if (!d || !name || !w->action_handler) return 1;
	// The name comes from the question, not from the dialog, whose full_name may have changed
	// since the question opened.
	set_full_name(d, name);
	accept(d);
	return 1;
}
