// The module menu of the network view: its text and its 23 operations (create,
// delete, replace, load, save, cut, copy, paste, detach, pack into a MetaModule,
// mute, solo, bypass and the view toggles). Every change of the network is an
// undo action of the engine, one level per operation; only packing a selection
// into a MetaModule builds the new module itself, under the engine host lock.
//
// Main thread only; each entry finds the main data through check_kalder_win.
#pragma once
#include <cstdint>

struct window;
struct window_manager;
struct sound_net_data;
struct tsynth_net;

// Operation numbers (menu item indexes).
#define MODULE_MENU_NEW 0
#define MODULE_MENU_DELETE 1
#define MODULE_MENU_REPLACE 2
#define MODULE_MENU_LOAD 3
#define MODULE_MENU_SAVE 4
#define MODULE_MENU_FIND 5
#define MODULE_MENU_SELECT_ALL 6
#define MODULE_MENU_CUT 7
#define MODULE_MENU_COPY 8
#define MODULE_MENU_PASTE 9
#define MODULE_MENU_DETACH 10
#define MODULE_MENU_METAMODULE 11
#define MODULE_MENU_MUTE 12
#define MODULE_MENU_SOLO 13
#define MODULE_MENU_BYPASS 14
#define MODULE_MENU_UNMUTE_ALL 15
#define MODULE_MENU_PROPS 16
#define MODULE_MENU_INFO 17
#define MODULE_MENU_CPU 18
#define MODULE_MENU_LAYERS 19
#define MODULE_MENU_MSB 20
#define MODULE_MENU_SCALE 21
#define MODULE_MENU_SNAP 22
#define MODULE_MENU_ITEMS 23

#define MODULE_CLIPBOARD_FILE "1:/.kalder_clipboard.kalsynths"
#define METAMODULE_TEMP_FILE "3:/metamodule.kalder"

// Signal kinds of the path test.
#define NET_PATH_SOUND 1
#define NET_PATH_CONTROL 2

// Operations 0..22; other numbers (a cancelled popup's -1) do nothing.
void module_menu_op(sound_net_data* d, int op);
// Rebuilds the menu text and gives it to the menu button.
void sound_net_make_menu(sound_net_data* d);
// Operation 11 for the pattern editor's shortcut.
void sound_net_make_metamodule(window* main_win);

// Action handlers of the dialogs the operations open (user data: main window).
int del_mod_dialog_action_handler(void* user_data, window* win, window_manager* wm);
int save_mod_fdialog_action_handler(void* user_data, window* win, window_manager* wm);
int save_mods_fdialog_action_handler(void* user_data, window* win, window_manager* wm);
int mod_info_dialog_action_handler(void* user_data, window* win, window_manager* wm);

// 1 when a signal of one of the kinds can pass from module from to module to
// through selected modules only. Each module is visited once; no recursion.
int sound_net_path_exists(tsynth_net* net, int from, int to, int kinds);

// The web page anchor of a module info title "<hex>.<type name>": the text after
// the first '.', lower case (Latin and Cyrillic), blanks as '_'. Owned text.
char* module_info_anchor(const char* title);

// Test seams, each null for the real window: the modal question (answer: the
// button index, -1 closed), the save file dialog (owned path or null), the
// error dialog and the web page opener.
extern int (*module_menu_ask_hook)(const char* text, const char* buttons, window_manager* wm);
extern char* (*module_menu_fdialog_hook)(const char* title, const char* mask, const char* props_id, uint32_t flags,
	window_manager* wm);
extern void (*module_menu_error_hook)(const char* text, const char* text2, window_manager* wm);
