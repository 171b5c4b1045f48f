// Option popups of module windows: a text of marked, numbered lines that the
// popup menu widget reads.
//
// One line is 0x01, a mark (0x1C when checked, else a space), 0x01, '|', the
// item number in upper-case hexadecimal, a space and the item text; lines are
// separated by '\n'. The chosen line's index (0 = first) is what the popup
// gives back, so callers add lines in the order of their item numbers or keep
// their own index map.
#pragma once
#include <cstdint>

struct window;

#define OPT_MENU_MARK_CHECKED 0x1C

struct opt_menu
{
	char* text;     // omem block string; starts with 256 bytes and grows per line
	window* win;    // owner window: the popup is shown at its position
};

opt_menu* opt_menu_new(window* win);
void opt_menu_remove(opt_menu* menu);
// Append a line; 0 on success, 1 when the text could not grow (the menu is then
// unchanged). A null text gives an empty item text.
int opt_menu_add(opt_menu* menu, const char* text, bool checked, int number);
// The same with the item text taken from the module text table.
int opt_menu_add_str(opt_menu* menu, int str_id, bool checked, int number);
