// The "main" shortcut section: every action the application's views resolve
// through the keymap, with the keys a fresh installation starts with.
#include "app/shell/main_keymap.h"
#include "app/strings.h"
#include "wm/keymap.h"
#include "wm/theme.h"
#include "wm/wm.h"
#include "wm/x11_device.h"
#include <cstdint>

namespace {

// A title id with this bit comes from the framework's text table, else from the
// application's.
const int WM_TEXT = 0x10000;

// An entry's position in k_actions is its action number, which the header declares fixed, so
// inserting or reordering entries renumbers every later action and shifts what its default
// bindings point at.
struct action_def
{
	const char* name;   // profile key part; never changes between versions
	int title;          // text id, | WM_TEXT for a framework text
};

// Indexed by action number.
const action_def k_actions[MAIN_KEYMAP_ACTIONS] = {
	// General
	{ "undo", 99 }, { "redo", 98 }, { "new", WM_TEXT | 19 }, { "left", 377 }, { "right", 378 }, { "up", 379 },
	{ "down", 380 }, { "pgup", 381 }, { "pgdown", 382 }, { "home", 383 }, { "end", 384 }, { "tab", 385 },
	{ "select_begin", 196 }, { "select_end", 197 }, { "select_all", 194 }, { "cut", WM_TEXT | 25 },
	{ "copy", WM_TEXT | 27 }, { "paste", WM_TEXT | 30 }, { "duplicate", 213 }, { "detach", 434 }, { "ins", 386 },
	{ "backspace", 387 }, { "del", WM_TEXT | 20 },
	// Application (23)
	{ "exit", 109 },
	// Project (24)
	{ "newprj", 75 }, { "load", WM_TEXT | 13 }, { "save", WM_TEXT | 14 }, { "save_backup", 388 },
	// Musical keyboard (28): four octaves of notes, titles 326..373 in this order;
	// a lower-case letter is the sharp of its natural note
	{ "C0", 326 }, { "c0", 327 }, { "D0", 328 }, { "d0", 329 }, { "E0", 330 }, { "F0", 331 }, { "f0", 332 },
	{ "G0", 333 }, { "g0", 334 }, { "A0", 335 }, { "a0", 336 }, { "B0", 337 },
	{ "C1", 338 }, { "c1", 339 }, { "D1", 340 }, { "d1", 341 }, { "E1", 342 }, { "F1", 343 }, { "f1", 344 },
	{ "G1", 345 }, { "g1", 346 }, { "A1", 347 }, { "a1", 348 }, { "B1", 349 },
	{ "C2", 350 }, { "c2", 351 }, { "D2", 352 }, { "d2", 353 }, { "E2", 354 }, { "F2", 355 }, { "f2", 356 },
	{ "G2", 357 }, { "g2", 358 }, { "A2", 359 }, { "a2", 360 }, { "B2", 361 },
	{ "C3", 362 }, { "c3", 363 }, { "D3", 364 }, { "d3", 365 }, { "E3", 366 }, { "F3", 367 }, { "f3", 368 },
	{ "G3", 369 }, { "g3", 370 }, { "A3", 371 }, { "a3", 372 }, { "B3", 373 },
	{ "oct0", 311 }, { "oct1", 312 }, { "oct2", 313 }, { "oct3", 314 }, { "oct4", 315 }, { "oct5", 316 },
	{ "oct6", 317 }, { "oct7", 318 }, { "oct8", 319 }, { "oct_inc", 320 }, { "oct_dec", 321 },
	// Brush (87)
	{ "playnote", 469 }, { "playline", 470 }, { "playbrush", 452 }, { "copy2brush", 471 }, { "pastebrush", 472 },
	// Pattern editor (92)
	{ "edit", 374 }, { "edit_step_inc", 375 }, { "edit_step_dec", 376 }, { "note_off", 322 }, { "set_pitch", 323 },
	{ "prev_track", 324 }, { "clean_mod", 325 }, { "paste_and_mix", 198 }, { "select_track", 195 }, { "interp", 206 },
	{ "interp_val", 204 }, { "interp_vel", 205 }, { "transp", 199 }, { "transp_up", 200 }, { "transp_down", 202 },
	{ "transp_up2", 201 }, { "transp_down2", 203 }, { "place_evenly", 216 }, { "cyclic_shift", 217 },
	{ "cyclic_shift1", 218 }, { "cyclic_shift2", 219 }, { "reverse", 220 }, { "remap", 215 }, { "seteff", 225 },
	{ "draw", 453 }, { "pat_clear", 226 }, { "pat_shrink", 227 }, { "pat_expand", 228 }, { "pat_slice", 231 },
	{ "pat_props", 121 }, { "addcols", 232 }, { "patscale", 149 },
	// Modules (routing) (124)
	{ "random", 69 }, { "next_mod", 395 }, { "prev_mod", 396 }, { "next_syn", 397 }, { "prev_syn", 398 },
	{ "next_modx", 399 }, { "prev_modx", 400 }, { "next_mody", 401 }, { "prev_mody", 402 }, { "mute_mod", 403 },
	{ "solo_mod", 404 }, { "bypass_mod", 405 }, { "unmute_mods", 406 }, { "find_mod", 413 },
	{ "make_metamod", 437 },
	// Timeline (139)
	{ "play", 304 }, { "play2", 306 }, { "play3", 307 }, { "stop", 305 }, { "rec", 309 }, { "play4", 308 },
	{ "gostart", 310 }, { "tslice", 63 }, { "mute_pat", 407 }, { "solo_pat", 408 }, { "unmute_pats", 409 },
	{ "set_rpos", 133 }, { "tstracks", 136 }, { "torient", 140 }, { "tsnap", 131 },
};

// Marks where a titled group of actions begins; a group runs up to the next entry's first_action,
// and the last group runs to the end of the table.
struct group_def
{
	int first_action;
	int title;   // application text id
};

// Must stay sorted by first_action, with every value below MAIN_KEYMAP_ACTIONS: app_keymap_init
// walks it with one index that only advances on an exact match, so an out-of-order entry leaves it
// and every later group unset. The values equal the numbers in the k_actions section comments,
// e.g. 28 is the note "C0".
const group_def k_groups[] = {
	{ 0, 425 }, { 23, 426 }, { 24, 427 }, { 28, 428 }, { 87, 451 }, { 92, 429 }, { 124, 141 }, { 139, 122 },
};

// One default key for one action; an action with several default keys has one entry per key with a
// different slot, e.g. redo is Ctrl+Shift+Z in slot 0 and Ctrl+Y in slot 1.
struct binding_def
{
	// Index into k_actions, so it follows that table's numbering.
	int16_t action;
	// For example, Shift+'=' for transp_up (action 105) is stored as '=' with S, not as '+'.
	uint16_t key;   // printable keys by their unshifted lower-case character
	uint8_t flags;  // EVT_FLAG_SHIFT / EVT_FLAG_CTRL
	// Which of the action's key slots this default fills; it is 1 only for an action that already
	// has a key in slot 0.
	uint8_t slot;
};

// Short names so that each table row stays on one line.
const uint8_t S = EVT_FLAG_SHIFT;
const uint8_t C = EVT_FLAG_CTRL;
// Used by the note_off row below (action 95), whose second key in slot 1 is caps lock.
const uint16_t GRAVE = 96;

// Rows are in action order. Actions without a row start unbound: the notes 62 to 75 and oct8 (84),
// for example. The note rows use two keyboard rows that overlap: actions 40 to 44 have ',' 'l' '.'
// ';' '/' in slot 0 and 'q' '2' 'w' '3' 'e' in slot 1. F1 to F8 select oct0 to oct7 (76 to 83).
const binding_def k_bindings[] = {
	{ 0, 'z', C, 0 }, { 1, 'z', C | S, 0 }, { 1, 'y', C, 1 }, { 2, 'n', C, 0 },
	{ 3, KEY_LEFT, 0, 0 }, { 4, KEY_RIGHT, 0, 0 }, { 5, KEY_UP, 0, 0 }, { 6, KEY_DOWN, 0, 0 },
	{ 7, KEY_PAGEUP, 0, 0 }, { 8, KEY_PAGEDOWN, 0, 0 }, { 9, KEY_HOME, 0, 0 }, { 10, KEY_END, 0, 0 },
	{ 11, KEY_TAB, 0, 0 }, { 12, '9', C, 0 }, { 13, '0', C, 0 }, { 14, 'a', C, 0 },
	{ 15, 'x', C, 0 }, { 15, KEY_DELETE, S, 1 }, { 16, 'c', C, 0 }, { 17, 'v', C, 0 }, { 17, KEY_INSERT, S, 1 },
	{ 18, 'd', C, 0 }, { 19, 'h', C, 0 }, { 20, KEY_INSERT, 0, 0 }, { 21, KEY_BACKSPACE, 0, 0 },
	{ 22, KEY_DELETE, 0, 0 },
	{ 23, KEY_ESCAPE, 0, 0 },
	{ 24, 'n', C | S, 0 }, { 25, 'o', C, 0 }, { 26, 's', C, 0 }, { 27, 'b', C, 0 },
	// Notes: two rows of a computer keyboard per octave and a half
	{ 28, 'z', 0, 0 }, { 29, 's', 0, 0 }, { 30, 'x', 0, 0 }, { 31, 'd', 0, 0 }, { 32, 'c', 0, 0 },
	{ 33, 'v', 0, 0 }, { 34, 'g', 0, 0 }, { 35, 'b', 0, 0 }, { 36, 'h', 0, 0 }, { 37, 'n', 0, 0 },
	{ 38, 'j', 0, 0 }, { 39, 'm', 0, 0 },
	{ 40, ',', 0, 0 }, { 41, 'l', 0, 0 }, { 42, '.', 0, 0 }, { 43, ';', 0, 0 }, { 44, '/', 0, 0 },
	{ 40, 'q', 0, 1 }, { 41, '2', 0, 1 }, { 42, 'w', 0, 1 }, { 43, '3', 0, 1 }, { 44, 'e', 0, 1 },
	{ 45, 'r', 0, 0 }, { 46, '5', 0, 0 }, { 47, 't', 0, 0 }, { 48, '6', 0, 0 }, { 49, 'y', 0, 0 },
	{ 50, '7', 0, 0 }, { 51, 'u', 0, 0 }, { 52, 'i', 0, 0 }, { 53, '9', 0, 0 }, { 54, 'o', 0, 0 },
	{ 55, '0', 0, 0 }, { 56, 'p', 0, 0 }, { 57, '[', 0, 0 }, { 58, '=', 0, 0 }, { 59, ']', 0, 0 },
	{ 60, '\\', 0, 0 }, { 61, KEY_ENTER, 0, 0 },
	{ 76, KEY_F1, 0, 0 }, { 77, KEY_F1 + 1, 0, 0 }, { 78, KEY_F1 + 2, 0, 0 }, { 79, KEY_F1 + 3, 0, 0 },
	{ 80, KEY_F1 + 4, 0, 0 }, { 81, KEY_F1 + 5, 0, 0 }, { 82, KEY_F1 + 6, 0, 0 }, { 83, KEY_F1 + 7, 0, 0 },
	{ 85, '0', S, 0 }, { 86, '9', S, 0 },
	{ 87, 'e', C, 0 }, { 88, 'l', C, 0 }, { 91, 'g', C, 0 },
	{ 92, KEY_SPACE, 0, 0 }, { 93, '=', C, 0 }, { 94, '-', C, 0 },
	{ 95, GRAVE, 0, 0 }, { 95, KEY_CAPS, 0, 1 },
	{ 96, 'k', 0, 0 }, { 97, 'k', S, 0 }, { 99, 'm', C, 0 }, { 100, 't', C, 0 },
	{ 102, 'i', C, 0 }, { 103, 'u', C, 0 },
	{ 105, '=', S, 0 }, { 106, '-', S, 0 }, { 107, ']', S, 0 }, { 108, '[', S, 0 },
	{ 109, 'p', C, 0 }, { 111, '7', S, 0 }, { 112, '8', S, 0 },
	{ 124, 'r', C, 0 }, { 125, '.', S, 0 }, { 126, ',', S, 0 }, { 127, '.', C, 0 }, { 128, ',', C, 0 },
	{ 129, KEY_RIGHT, C, 0 }, { 130, KEY_LEFT, C, 0 }, { 131, KEY_DOWN, C, 0 }, { 132, KEY_UP, C, 0 },
	{ 133, '1', C, 0 }, { 134, '2', C, 0 }, { 135, '3', C, 0 }, { 136, '4', C, 0 }, { 137, 'f', C, 0 },
	{ 139, KEY_F1 + 8, 0, 0 }, { 140, KEY_F1 + 9, 0, 0 }, { 141, KEY_F1 + 10, 0, 0 }, { 142, KEY_F12, 0, 0 },
	{ 143, KEY_F1 + 8, S, 0 }, { 144, KEY_F1 + 9, S, 0 }, { 145, KEY_F12, S, 0 },
};
// The build fails when the number of rows changes, so any added or dropped default key has to be
// matched here.
static_assert(sizeof(k_bindings) / sizeof(k_bindings[0]) == 122);

const char* action_title(int title)
{
	// The WM_TEXT bit selects the table and is masked off before the lookup: WM_TEXT | 19 ("new")
	// reads framework text 19, while 99 ("undo") reads application text 99.
	return title & WM_TEXT ? wm_get_string(title & ~WM_TEXT) : app_get_string((unsigned)title);
}

} // namespace

// Registers every action before any binding, so each binding and each profile entry refers to an
// action that already exists.
int app_keymap_init(window_manager* wm)
{
	const int sec = MAIN_KEYMAP_SECTION;
	// This is the only failure reported, and it returns before anything is registered.
	if (keymap_add_section(nullptr, "Main", "main", sec, MAIN_KEYMAP_ACTIONS, wm)) return -1;
	size_t group = 0;
	// A group's title is set just before its first action is added: at a = 23 the group titled 426
	// is set, then "exit" is added.
	for (int a = 0; a < MAIN_KEYMAP_ACTIONS; a++) {
		if (group < sizeof(k_groups) / sizeof(k_groups[0]) && k_groups[group].first_action == a) {
			keymap_set_group(nullptr, sec, app_get_string((unsigned)k_groups[group].title), wm);
			group++;
		}
		keymap_add_action(nullptr, sec, action_title(k_actions[a].title), k_actions[a].name, a, wm);
	}
	// Each default is registered with KEYMAP_BIND_DEFAULT, and all of them are registered before
	// the profile is read.
	for (const binding_def& b : k_bindings)
		keymap_bind(nullptr, sec, b.key, b.flags, b.action, b.slot, KEYMAP_BIND_DEFAULT, wm);
	// This runs last, after all actions and defaults exist.
	keymap_load(nullptr, nullptr, wm);
	return 0;
}
