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

void timeline_autoselect(window*) { note("timeline_autoselect"); }  // owner: timeline operations
void execute_timeline_menu_op(int op, window*)  // owner: timeline operations
{
	char t[16];
	snprintf(t, sizeof(t), "%d", op);
	note("execute_timeline_menu_op", t);
}
void timeline_make_menu(timeline_data*, window_manager*) { note("timeline_make_menu"); }  // owner: timeline operations
void timeline_menu_op(timeline_editor_data*, int op, int x, int y, window_manager*)  // owner: timeline operations
{
	char t[48];
	snprintf(t, sizeof(t), "%d %d %d", op, x, y);
	note("timeline_menu_op", t);
}
