// Widgets used by the window manager itself: buttons and popup menus. The
// headers below hold the whole widget interfaces.
#pragma once
#include "wm/widgets/button.h"
#include "wm/widgets/dialog.h"
#include "wm/widgets/keyboard.h"
#include "wm/widgets/layout_widgets.h"
#include "wm/widgets/list.h"
#include "wm/widgets/modal.h"
#include "wm/widgets/popup.h"
#include "wm/widgets/scrollbar.h"
#include "wm/widgets/text_field.h"

struct wm_event;
struct window;
struct window_manager;

// Button: takes the window manager's next-button flags at creation (32 repeats
// while held, 64 no outline frame) and calls its action handler when the left
// button is released inside it; its caption is the window's name.
int button_handler(wm_event* evt, window_manager* wm);

// Popup menu: takes its item text ('\n' between items) from the window
// manager's popup_items slot while its window is created, reports the chosen
// item (-1 when cancelled) as the window's action result through the action
// handler, then removes its window.
int popup_handler(wm_event* evt, window_manager* wm);
// Marks the initially selected item (-1 none) and scrolls it into view.
void popup_set_item(window* win, int item);
void popup_clear_items_slot(window_manager* wm);
