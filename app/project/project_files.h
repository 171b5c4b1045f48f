// The user-interface side of project files: saving with a status line, an
// overwrite question and a one-time backup; loading with the refresh of every
// view; merging; the start project; a new project; the "Export/import" menu.
// The formats, loaders and savers themselves are the engine's (engine/project.h).
#pragma once
#include <cstdint>

struct window;
struct window_manager;
struct wm_event;

// Loader flags of the application's loads (the engine's KALDER_LOAD_ bits).
#define PROJ_LOAD_USER 256        // a file the user chose, a session
#define PROJ_LOAD_TEMPLATE 512    // the user's "template"
#define PROJ_LOAD_BUILTIN 15      // the built-in template
#define PROJ_LOAD_MERGE_MODULES 0x50
#define PROJ_LOAD_MERGE_PATTERNS 0x60
#define PROJ_LOAD_MERGE_ALL 0x70

// The display time (s) of a status message that stays until it is hidden.
#define PROJ_STATUS_UNTIL_HIDDEN 1000

// Null restores the device window's default title; session and backup files
// leave the title as it is.
void set_kalder_window_name(const char* path, window* win);
// 0, or the saver's error (-1 without a main window).
int save_proj_with_ui_info(const char* path, window* win, uint32_t flags);
// Mode 0 "Save project", 1 "Save project as"; other modes do nothing.
void save_proj(int mode, window* win, uint32_t flags);
// From the handle fd when it is not 0, else from the path. 0 or an error.
int load_proj_with_name(const char* path, int fd, uint32_t flags, window* win);
// "Load project" (import 0) and "Import project" (import non-zero).
void load_proj(window* win, int import);
void merge_proj(window* win);
// The user's "template", else the built-in one; the project gets no file name.
int load_proj_template(window* win);
void new_proj(window* win);
// The merge of path with the choice of the merge dialog (0 modules, 1 patterns,
// 2 all): selects what came in and records it as one undo level. 0 merged.
int merge_proj_file(const char* path, int choice, window* win);
// The "Export/import" popup menu (main menu operation 5).
void export_project(window* win);
// The WAV export's progress window.
int export_wav_handler(wm_event* evt, window_manager* wm);

// The backup name of a project file: cut at the last '.' of the last path
// component (a leading '.' does not count) plus ".BACKUP.kalder". Owned text.
char* proj_backup_name(const char* path);

// The built-in template file, embedded in the program.
const uint8_t* proj_template_data(uint32_t* size);

// Test seams, each null for the real window: the modal question, the modal
// file dialog, the overwrite question, the popup menu, the error dialog and
// the WAV export dialog (result 0 Export, 1 Test, else cancel; format 1 or
// 2, mode 0..5 in and out).
extern int (*proj_ask_hook)(const char* title, const char* text, const char* buttons, window_manager* wm);
extern char* (*proj_fdialog_hook)(const char* title, const char* mask, const char* props_id,
	const char* default_name, uint32_t flags, window_manager* wm);
extern int (*proj_overwrite_hook)(const char* path, window_manager* wm);
extern int (*proj_popup_hook)(const char* name, const char* items, window_manager* wm);
extern void (*proj_error_hook)(const char* text, const char* text2, window_manager* wm);
extern int (*proj_export_dialog_hook)(int* format, int* mode, window_manager* wm);
// The modal question through its seam.
int proj_ask(const char* title, const char* text, const char* buttons, window_manager* wm);
// Runs one item of the "Export/import" menu (0 import .. 3 web server).
void export_project_op(int op, window* win);
