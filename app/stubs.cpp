#include "app/stubs.h"
#include "wm/wm.h"

void (*app_stub_hook)(const char* name, const char* text);

namespace {
void note(const char* name, const char* text = nullptr)
{
	if (app_stub_hook) app_stub_hook(name, text);
}
}

void kalder_stack_init(window*) { note("kalder_stack_init"); }  // owner: project files
void kalder_stack_clear(window*) { note("kalder_stack_clear"); }  // owner: project files
char* kalder_stack_get_name(window*)  // owner: project files
{
	note("kalder_stack_get_name");
	return nullptr;
}
int kalder_stack_pop(void*, window*, window_manager*)  // owner: project files
{
	note("kalder_stack_pop");
	return 0;
}
void kalder_stack_try_save_last_session(window_manager*) { note("kalder_stack_try_save_last_session"); }  // owner: project files
int load_proj_with_name(const char* name, int, uint32_t, window*)  // owner: project files
{
	note("load_proj_with_name", name);
	return -1;
}
int load_proj_template(window*)  // owner: project files
{
	note("load_proj_template");
	return -1;
}
int save_proj_with_ui_info(const char* name, window*)  // owner: project files
{
	note("save_proj_with_ui_info", name);
	return -1;
}
int toolbar_widgets_global_init()  // owner: toolbars and main menu
{
	note("toolbar_widgets_global_init");
	return 0;
}
void toolbar_widgets_global_deinit() { note("toolbar_widgets_global_deinit"); }  // owner: toolbars and main menu
void add_kalder_widgets(window*) { note("add_kalder_widgets"); }  // owner: toolbars and main menu
void make_main_menu(window*) { note("make_main_menu"); }  // owner: toolbars and main menu
int main_menu_action(void*, window*, window_manager*)  // owner: toolbars and main menu
{
	note("main_menu_action");
	return 0;
}
void main_reset_buttons(int, window*) { note("main_reset_buttons"); }  // owner: toolbars and main menu
int pat_editor_container_handler(wm_event*, window_manager*) { return 0; }  // owner: pattern editor
int sound_net_main_win_handler(wm_event*, window_manager*) { return 0; }  // owner: controller panel
int timeline_handler(wm_event*, window_manager*) { return 0; }  // owner: timeline view
int handle_kbd_out_event(const void*, window*)  // owner: keyboard note entry
{
	note("handle_kbd_out_event");
	return 0;
}
void set_edit_state(int, window*) { note("set_edit_state"); }  // owner: pattern editor
void piano_clean(window*) { note("piano_clean"); }  // owner: piano and brushes
void piano_redraw_all(window*) { note("piano_redraw_all"); }  // owner: piano and brushes
void load_prev_brush(window*) { note("load_prev_brush"); }  // owner: piano and brushes
void save_prev_brush(window*) { note("save_prev_brush"); }  // owner: piano and brushes
void module_ctls_reinit(int, window*) { note("module_ctls_reinit"); }  // owner: controller panel
void sound_net_activity_redraw(window*) { note("sound_net_activity_redraw"); }  // owner: network drawing
int module_load(const char* name, int, int, window*)  // owner: module menu
{
	note("module_load", name);
	return -1;
}
