// The standard dialog: the one message box, question box and small form of
// the program. A decorated window with a word-wrapped text, an optional array
// of items (number fields, sliders, text fields, labels, menu buttons,
// checkboxes) in rows, and a row of buttons along its bottom edge.
//
// Answers: a pressed button (index from 0) or a key chosen sets the dialog
// window's action result (-1 for Escape) and calls its action handler; a
// return of 1, or no handler, closes the dialog. A text beginning with '!' is
// shown without it and makes the dialog pulse in the attention colour c_2.
//
// Items are handed to the next dialog through the window manager's
// dialog_items slot (dialog_new_item builds the array); the dialog writes the
// user's changes back into them. The three pending slots are cleared by every
// dialog_open, whether it opens or not.
#pragma once
#include "wm/wm.h"
#include "wm/widgets/widget_common.h"
#include <cstdint>

#define DIALOG_ITEM_END 0
#define DIALOG_ITEM_EMPTY 1          // an empty row of the standard spacing
#define DIALOG_ITEM_NUM 2            // decimal number field, min..max
#define DIALOG_ITEM_NUM_HEX 3        // hexadecimal number field
#define DIALOG_ITEM_SLIDER 4         // controller-look scroll bar showing min..max
#define DIALOG_ITEM_TEXT 5           // text field
#define DIALOG_ITEM_LABEL 6
#define DIALOG_ITEM_POPUP 7          // menu button
#define DIALOG_ITEM_CHECKBOX 8       // a button whose colour shows value != 0

#define DIALOG_ITEM_FLAG_FOCUS 0x1   // takes the keyboard focus when the dialog is shown
#define DIALOG_ITEM_ROW_SHIFT 1      // bits 1-4 of the row's first item: n > 0 makes the row n + 1 items wide
#define DIALOG_ITEM_ROW_MASK 0xF

#define DIALOG_FLAG_FREE_ITEMS 0x1   // the item array belongs to the dialog
#define DIALOG_OPEN_UNIQUE 0x1       // dialog_open: nothing when a dialog of that name exists
#define DIALOG_PARS 8

// One element of an item array; the array ends with a zeroed element
// (type DIALOG_ITEM_END).
struct dialog_item
{
	int32_t type = 0;            // DIALOG_ITEM_
	int32_t min = 0;
	int32_t max = 0;
	int32_t value = 0;           // written back when the user changes the item
	int32_t normal = 0;          // slider's default value
	// Caption, label text, slider name or the text field's text. A text item's
	// text is replaced by an omem copy when its window is built and by a new
	// copy (null when the field is empty) at every edit; those copies belong
	// to the array's owner.
	const char* text = nullptr;
	const char* menu = nullptr;  // menu button items ('\n'); copied by the button, then set to null
	uint32_t id = 0;             // four characters, the first in the highest byte ("name" 0x6E616D65)
	uint32_t flags = 0;          // DIALOG_ITEM_FLAG_FOCUS, row width in bits 1-4
	window* win = nullptr;       // built for the item; null when none (cleared when the dialog closes)
};

struct dialog_data
{
	window* win;
	char* text;                  // omem copy without the leading '!'
	char** button_names;         // omem array of buttons_count omem names; an empty name is null
	window** buttons;            // omem array of buttons_count windows
	int32_t buttons_count;
	dialog_item* items;          // owned only with DIALOG_FLAG_FREE_ITEMS
	uint8_t items_built;
	int32_t pulse_timer;         // -1 none
	uint32_t pulse_start;        // ms
	uint32_t pulse_base;         // the dialog's colour when the pulse started
	window_ref focus_item;       // focused on SHOW
	uint32_t flags;              // DIALOG_FLAG_
	int32_t pars[DIALOG_PARS];   // the caller's integers
	window* text_bar;            // scrolls a text taller than its room
	int32_t text_offset;         // pixels of the text scrolled away
};

int dialog_handler(wm_event* evt, window_manager* wm);
// The data of a dialog, given the dialog window or its decorator; null for
// other windows.
dialog_data* dialog_get_data(window* win);

// Opens without blocking; returns the decorator, or null. The dialog window
// (the decorator's first child, named by the title, else the text, else "")
// takes the caller's action handler. flags: DIALOG_OPEN_UNIQUE.
window* dialog_open(const char* title, const char* text, const char* buttons, uint32_t flags, window_manager* wm);
// Modal: the pressed button's index; -1 for Escape, for an exit request before
// an answer, and when the dialog could not open (also when a dialog of the
// same name is open).
int dialog(const char* title, const char* text, const char* buttons, window_manager* wm);
int dialog_ex(const char* title, const char* text, const char* buttons, int unused, window_manager* wm);
// "Overwrite?" with the file-name part of the path; 0 Yes, 1 No, -1 closed.
int dialog_overwrite(const char* path, window_manager* wm);
// The same question without blocking; the decorator, or null.
window* fdialog_overwrite_open(const char* path, window_manager* wm);
// Removes a dialog with its decorator, recalculates the regions and redraws
// the root.
void dialog_close(window* win, window_manager* wm);

// Item arrays. dialog_new_item appends a zeroed item (null when memory runs
// out), allocating the array (8 items) when *items is null; the item returned
// is valid until the next call.
dialog_item* dialog_new_item(dialog_item** items);
// An array of copies of `n` items, closed by an END item; null when memory
// runs out. Built this way it is the caller's, like one from dialog_new_item.
dialog_item* dialog_items_copy(const dialog_item* rows, int n);
dialog_item* dialog_get_item(dialog_item* items, uint32_t id);
// Given the dialog window or its decorator; null for other windows.
dialog_item* dialog_get_items(window* win);
// Builds the item windows, or refreshes them from the items once built; with
// relayout it also shows the dialog, brings it to the front and recalculates
// the regions.
void dialog_build_items(window* win, int relayout);
// Total height of the item rows (0 without items).
int dialog_items_ysize(const dialog_item* items, window_manager* wm);
int dialog_item_handler(void* user_data, window* win, window_manager* wm);
// The colour of a checkbox that is on or off.
uint32_t dialog_checkbox_color(int on, window_manager* wm);
void dialog_set_flags(window* win, uint32_t flags);
// Indices outside 0..7 are ignored (get gives 0, also for other windows).
void dialog_set_par(window* win, int index, int value);
int dialog_get_par(window* win, int index);

// The error dialog: the texts, a blank line and the end of the log, with
// "Close" and "Save log"; it does not block.
void edialog_open(const char* text, const char* text2, window_manager* wm);
int edialog_action_handler(void* user_data, window* win, window_manager* wm);
