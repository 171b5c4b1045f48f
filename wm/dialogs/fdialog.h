// The file dialog: the one window in which the user names a file to open or
// save. Recent files and directories on the left, the path, the name field and
// the current directory's list, OK / Cancel / Edit (a small file manager) /
// preview / "Wi-Fi" along the bottom. Per dialog kind it remembers the last
// directory and list position in a props file and keeps two recent lists.
#pragma once
#include "wm/wm.h"
#include "wm/widgets/widget_common.h"
#include "base/olist.h"
#include <cstddef>
#include <cstdint>

#define FDIALOG_FLAG_OPEN 1            // the file must exist with a non-zero size
#define FDIALOG_FLAG_MAXIMIZED 2       // maximised, fixed, without border
#define FDIALOG_FLAG_ASK_OVERWRITE 4   // ask before accepting an existing file

#define FDIALOG_PREVIEW_OPEN 1
#define FDIALOG_PREVIEW_CLOSE 2
#define FDIALOG_PREVIEW_FILE 3

#define FDIALOG_DISKS 16
#define FDIALOG_PROPS_STRING_MAX 4095  // bytes of a props string kept

// Handed to the preview hook; the three integers are the hook's own (zeroed at open).
struct fdialog_preview
{
	int32_t status;              // FDIALOG_PREVIEW_
	const char* name;            // status 3: full path, valid during the call only
	window* pane;                // "fdialog preview"
	void* user_data;
	int32_t hook_ints[3];
};

typedef void (*fdialog_preview_hook)(fdialog_preview* p, window_manager* wm);

struct fdialog_data
{
	window* win;
	int32_t flags;               // FDIALOG_FLAG_
	int32_t show_hidden;
	int32_t default_split;       // recent panel sizes, computed at SHOW
	int32_t default_width;
	window* recent_panel;
	window* main_panel;
	olist recent_files;          // full virtual paths, newest first
	olist recent_dirs;
	window* div;
	window* recent_files_list;
	window* recent_dirs_list;
	uint8_t apply_recent_sizes;
	window* up_button;
	window* home_button;
	window* path_field;
	window* name_field;
	window* files;
	window* ok_button;
	window* cancel_button;
	window* edit_button;
	window* preview_button;
	fdialog_preview_hook preview_hook;
	fdialog_preview preview;
	char* mask;                  // omem copies, or null
	char* preview_name;
	char* props_file;            // omem, or null without a props id
	char* recent_dirs_file;
	char* recent_files_file;
	char* paths[FDIALOG_DISKS];  // omem, relative to the disk root, ending with '/'; null = empty
	int32_t positions[FDIALOG_DISKS];   // -1 none
	int32_t cur_disk;
	char* full_name;             // omem, grows
	size_t full_name_size;
	uint8_t reselect;            // the next DRAW selects the list position again
	uint8_t preview_open;
	uint8_t entered_by_click;     // the last list click opened a folder: its double click is spent
	window* pane;
	window* pane_resizer;
	window* recent_label;
	window* path_label;
	window* name_label;
	window* wifi_button;
	window_ref edit_popup;       // the list's Edit menu while it is open
};

// Opening without blocking: the caller puts its action handler on the dialog
// window (the decorator's first child) and reads fdialog_get_filename there.
window* fdialog_open(const char* title, const char* mask, const char* props_id, const char* default_name,
	uint32_t flags, window_manager* wm);
// Modal: the chosen full path (the window manager's until the next call) or null.
char* fdialog(const char* title, const char* mask, const char* props_id, const char* default_name,
	uint32_t flags, window_manager* wm);
int fdialog_handler(wm_event* evt, window_manager* wm);
int fdialog_list_handler(void* user_data, window* win, window_manager* wm);
void fdialog_refresh_list(fdialog_data* d);

// Name and list helpers (no window needed).
// omem: the name, or the name + "." + the mask's first extension; null for null.
char* fdialog_fix_name(const char* name, const char* mask);
// "name\tSIZE": B up to 1024, K above 1024, M above 2^20, G above 2^30 bytes.
void fdialog_size_text(char* out, size_t out_size, const char* name, int64_t size);
// Size of a regular file (the link target's), without opening it; 0 for
// anything else or a missing entry.
int64_t fdialog_file_size(const char* path);

// Props file. Reading keeps what the file does not set; 0, or -1 when it
// could not be opened.
int fdialog_props_read(const char* file, char* paths[FDIALOG_DISKS], int32_t positions[FDIALOG_DISKS],
	int32_t* cur_disk);
int fdialog_props_write(const char* file, char* const paths[FDIALOG_DISKS], const int32_t positions[FDIALOG_DISKS],
	int32_t cur_disk);

// Recent lists: moves or inserts at the front and trims to max entries.
void fdialog_recent_add(olist* l, const char* entry, int max);
// Adds an accepted file and (unless it is a bare disk root) its directory;
// saves each list that has a file name.
void fdialog_recent_accept(olist* files, olist* dirs, const char* files_name, const char* dirs_name,
	const char* path);

// Edit menu operations.
#define FDIALOG_EDIT_DELETE 0
#define FDIALOG_EDIT_RENAME 1
#define FDIALOG_EDIT_CUT 2
#define FDIALOG_EDIT_COPY 3
#define FDIALOG_EDIT_PASTE 4
#define FDIALOG_EDIT_MKDIR 5
#define FDIALOG_EDIT_DELETE_DIR 6
void fdialog_edit(fdialog_data* d, int op);
char* fdialog_edit_get_menu();
// omem: the first free name for a pasted file: '_' before the last '.' of the
// last component (or at its end) while an entry of that name exists.
char* fdialog_paste_name(const char* dest);
// Copies a regular file into a new entry (never over an existing one); a
// failed copy leaves no destination. 0 or -1.
int fdialog_copy_new(const char* dest, const char* src);
// Pastes the window manager's file clipboard into a directory (full path
// ending with '/'), then empties the clipboard. 0, or -1 when nothing was copied.
int fdialog_paste(const char* dir, window_manager* wm);

int del_file_dialog_action_handler(void* user_data, window* win, window_manager* wm);
int deldir_dialog_action_handler(void* user_data, window* win, window_manager* wm);
int rename_file_dialog_action_handler(void* user_data, window* win, window_manager* wm);
int mkdir_dialog_action_handler(void* user_data, window* win, window_manager* wm);
int rename_overwrite_dialog_action_handler(void* user_data, window* win, window_manager* wm);
int accept_overwrite_dialog_action_handler(void* user_data, window* win, window_manager* wm);
