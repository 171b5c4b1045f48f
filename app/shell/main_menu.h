// The main menu: the popup list of the main window's top-left button, its
// fifteen operations, and the item-text builder the application's menus share.
#pragma once
#include <cstdint>

struct window;
struct window_manager;

#define MENU_ITEM_MARK 1        // "@" after the text
#define MENU_ITEM_CONTINUE 2    // no '\n' before the item
#define MENU_ITEM_DIALOG 4      // " ..." after the text
#define MENU_ITEM_UNCHECKED 8
#define MENU_ITEM_CHECKED 0x10

// Appends one item to an owned, growable text (null starts one); returns the
// possibly moved text, or the old one unchanged when memory runs out.
char* add_menu_item(char* list, const char* text, uint32_t flags = 0);
// Rebuilds the menu text in the main data and gives it to the menu button.
void make_main_menu(window* win);
// Runs operation op (the item's index), then redraws the tree.
void main_menu_op(window* win, int op);
// The menu button's action handler.
int main_menu_action(void* user_data, window* win, window_manager* wm);
