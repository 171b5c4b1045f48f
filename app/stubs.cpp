#include "app/stubs.h"
#include "wm/wm.h"
#include "app/main_window.h"
#include "base/oprofile.h"
#include <algorithm>
#include <cstdio>

void (*app_stub_hook)(const char* name, const char* text);

namespace {
void note(const char* name, const char* text = nullptr)
{
	if (app_stub_hook) app_stub_hook(name, text);
}
}

void remove_module_props(window*) { note("remove_module_props"); }  // owner: module properties
int timeline_handler(wm_event*, window_manager*) { return 0; }  // owner: timeline view
void pat_editor_menu_op(pat_editor_data*, pat_grid_data*, int item, window_manager*)  // owner: pattern menus
{
	char t[16];
	snprintf(t, sizeof(t), "%d", item);
	note("pat_editor_menu_op", t);
}
void pat_editor_make_menu(pat_editor_data*) { note("pat_editor_make_menu"); }  // owner: pattern menus
int piano_handler(wm_event*, window_manager*) { return 0; }  // owner: piano and brushes
void piano_toggle_bar(window*) { note("piano_toggle_bar"); }  // owner: piano and brushes
int draw_tbar_get_column(window*)  // owner: pointer input
{
	note("draw_tbar_get_column");
	return 0;
}
void piano_clean(window*) { note("piano_clean"); }  // owner: piano and brushes
void piano_redraw_all(window*) { note("piano_redraw_all"); }  // owner: piano and brushes
int piano_handle_kbd_evts(window*, const kalder_live_event*)  // owner: piano and brushes
{
	note("piano_handle_kbd_evts");
	return 0;
}
void piano_get_brush_from_pat(window*, int on, int, int, int, int, int, int, int)  // owner: piano and brushes
{
	note("piano_get_brush_from_pat", on ? "1" : "0");
}
void piano_play_brush(window*, int on) { note("piano_play_brush", on ? "1" : "0"); }  // owner: piano and brushes
void piano_draw_on_pat(window*, int, int, int, int) { note("piano_draw_on_pat"); }  // owner: piano and brushes
void operation_with_selection(window*, int code, int par, int)  // owner: pattern menus
{
	char t[32];
	snprintf(t, sizeof(t), "%d %d", code, par);
	note("operation_with_selection", t);
}
void timeline_autoselect(window*) { note("timeline_autoselect"); }  // owner: timeline operations
void execute_timeline_menu_op(int op, window*)  // owner: timeline operations
{
	char t[16];
	snprintf(t, sizeof(t), "%d", op);
	note("execute_timeline_menu_op", t);
}
void load_prev_brush(window* win)  // owner: piano and brushes
{
	note("load_prev_brush");
	// The octave the note keys start with.
	if (kalder_window_data* d = check_kalder_win(win, "load_prev_brush"))
		d->octave = (uint32_t)std::clamp(oprofile_get_int_value("octave", 3, nullptr), 0, 9);
}
void save_prev_brush(window*) { note("save_prev_brush"); }  // owner: piano and brushes
void show_module_props(window*) { note("show_module_props"); }  // owner: module properties
void show_cpu_usage(window*) { note("show_cpu_usage"); }  // owner: module properties
const int* app_stub_selected_region;  // owner: pattern menus
int (*app_stub_interpolate)(window*, kalder_pattern_event*, int, int, int, int, int, int, int, uint32_t, int, int, int,
	int, int);  // owner: pattern menus
int get_pat_selected_region(int* x1, int* y1, int* x2, int* y2, window*)  // owner: pattern menus
{
	note("get_pat_selected_region");
	if (!app_stub_selected_region) return -1;
	*x1 = app_stub_selected_region[0];
	*y1 = app_stub_selected_region[1];
	*x2 = app_stub_selected_region[2];
	*y2 = app_stub_selected_region[3];
	return 0;
}
int pat_interpolate(window* main_win, kalder_pattern_event* out, int x, int y, int width, int height, int curve,
	int ping_pong, int step, uint32_t mask, int noise, int repeat, int env1, int env2, int envelope)  // owner: pattern menus
{
	note("pat_interpolate");
	if (!app_stub_interpolate) return -1;
	return app_stub_interpolate(main_win, out, x, y, width, height, curve, ping_pong, step, mask, noise, repeat, env1,
		env2, envelope);
}
int sample_editor_handler_left(wm_event*, window_manager*) { return 0; }  // owner: sample editor
int sample_editor_handler_right(wm_event*, window_manager*) { return 0; }  // owner: sample editor
int sampler_load_handler(void*, window*, window_manager*)  // owner: sample editor
{
	note("sampler_load_handler");
	return 0;
}
void sample_editor_attach(window*, window*, sampler_data*, int, tsynth_net*) {}  // owner: sample editor
int sample_editor_current_slot(window*) { return -1; }  // owner: sample editor
int sample_editor_content_height(window*) { return 0; }  // owner: sample editor
