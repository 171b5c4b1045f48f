// Toolbars: rows of small widgets (transport and edit buttons, master volume,
// output level meter, tempo display, clock, CPU-load graph) laid out in a parent
// window from a comma-separated configuration, and the floating toolbar.
//
// Configuration: tokens separated by ',', leading spaces skipped, the name ends
// at the next space, at most 31 characters; unknown names and empty tokens are
// ignored. "<" and ">" choose the side the next widgets are added on: left
// widgets run rightwards in list order, right widgets leftwards (the first is
// the rightmost).
#pragma once
#include <cstddef>
#include <cstdint>

struct window;
struct window_manager;
struct wm_event;
struct kalder_window_data;

#define TOOLBAR_WIDGET_KINDS 21

// The widget names in kind order.
extern const char* const toolbar_widget_names[TOOLBAR_WIDGET_KINDS];

// Every widget record starts with these.
struct toolbar_widget_head
{
	window* win;
	window* main_win;
	kalder_window_data* main;
};

struct tbar_data
{
	toolbar_widget_head h;
	int32_t total_xsize;   // of its widgets, margins included
};

#define BPMTPL_SHOW_BPM 1
#define BPMTPL_SHOW_TPL 2
struct bpmtpl_data
{
	toolbar_widget_head h;
	uint8_t flags;   // BPMTPL_SHOW_
};

#define CPU_HISTORY 16
struct tiny_cpu_monitor_data
{
	toolbar_widget_head h;
	int32_t timer;              // -1 none
	int8_t history[CPU_HISTORY];   // percent
	uint8_t pos;                // newest entry, 0..15
	uint8_t resting;            // the timer is put off until woken
	tiny_cpu_monitor_data* next;   // the main data's list of graphs
};

struct volume_data
{
	toolbar_widget_head h;
	uint8_t dragging;
	uint8_t compact;            // narrower than 128 px or touch control: drags across the parent
	int32_t start_volume;
	int32_t start_x;            // screen x
	int32_t last_x;             // screen x
	int32_t x_inside;           // pointer x in the widget
	int32_t range;              // pixels for the full 0..512
	int64_t saved_x1[3];        // first words of the placement programs during a compact drag
	int64_t saved_x2[3];
	window* prev_focus;
	uint16_t prev_focus_id;
};

// Process start and end: the name table. 0, or -1 without memory.
int toolbar_widgets_global_init();
void toolbar_widgets_global_deinit();
// Builds the widgets of cfg in parent, left widgets after left_offset, right
// ones before right_offset; the total width used (offsets and margins
// included), or 0 with nothing made for a null parent, a window that is not
// the main window or an empty cfg.
int add_kalder_widgets(window* win, window* parent, int left_offset, int right_offset, const char* cfg);
// "<,>,play,..." in kind order: a new block the caller frees.
char* get_kalder_widget_names_str();
// Show and hide the floating toolbar; both rebuild the main menu.
void tbar_open(window* win);
void tbar_close(window* win);
// The floating toolbar exists and is shown.
bool tbar_visible(window* win);

// The texts the tempo display and the CPU-load graph draw.
void bpmtpl_text(const bpmtpl_data* d, char* out, size_t size);
void tiny_cpu_monitor_text(const tiny_cpu_monitor_data* d, char* out, size_t size);
// A graph that shows only zeros while nothing plays stops sampling; the frame
// work calls this every frame to start the resting graphs again as soon as
// the song plays or the network has been rendered.
void tiny_cpu_monitors_wake(kalder_window_data* d, window_manager* wm);

int tbar_handler(wm_event* evt, window_manager* wm);
int main_menu_ghost_handler(wm_event* evt, window_manager* wm);
int bpmtpl_handler(wm_event* evt, window_manager* wm);
int clock_handler(wm_event* evt, window_manager* wm);
int tiny_cpu_monitor_handler(wm_event* evt, window_manager* wm);
int level_indicator_handler(wm_event* evt, window_manager* wm);
int volume_handler(wm_event* evt, window_manager* wm);
