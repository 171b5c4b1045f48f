// What is shared by the effect and control modules' windows: the controller
// mappers' window (Velocity2Ctl, Pitch2Ctl, Sound2Ctl), a plain area in the
// button colour that tells which controller of which module the mapper
// drives over what range; the reference of a new module window; a row of
// buttons along a curve editor's top.
#pragma once

struct window;
struct wm_event;
struct window_manager;
struct tsynth_net;
typedef int (*window_action_handler)(void* user_data, window* win, window_manager* wm);

// The first module on the output links of `mod_num` that exists and is in use,
// or -1.
int mapper_first_target(int mod_num, tsynth_net* net);
// Fills the window with its colour and, when its module is still the one it
// was made for and has a target, draws the range label of controller `ctl`
// (number + 1, 0 = none) over from..to (+ offset) at the top left in `color2`.
// Makes its own drawing context.
void mapper_gui_draw(window* win, int ctl, int from, int to, int offset);
// What a mapper module drives, read from its data block for the window above.
struct mapper_target
{
	int ctl, from, to, offset;
};
// The whole handler of a mapper window that has no controls of its own.
int mapper_gui_handler(wm_event* evt, mapper_target (*target)(const void* mod_data));

// At EVT_AFTER_CREATE of a module window: its reference names the window and
// its host network, module number -1 until module_gui_open fills it in.
void module_window_ref_init(window* win);

// A button of a row at the top of `parent`, at *x, `list_item_ysize` high and
// as wide as its text needs (small buttons: a row of six fits narrow module
// windows), calling `action` with the parent window as user
// data; *x moves past it and the spacing. Null when it could not be made.
window* module_window_button(window* parent, const char* name, int* x, window_action_handler action);
