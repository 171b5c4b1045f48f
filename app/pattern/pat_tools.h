// The pattern editor's small tool dialogs: "Transpose" and "Cyclic shift" (one
// row of buttons each), "Module remapping", and the grid scale control. Each is
// made once per editor frame and hidden, not removed, when closed.
#pragma once

struct window;
struct window_manager;
struct wm_event;
struct pat_editor_data;

int transp_handler(wm_event* evt, window_manager* wm);
int shift_handler(wm_event* evt, window_manager* wm);
void pat_tools_open_transpose(pat_editor_data* ped, window_manager* wm);
void pat_tools_open_shift(pat_editor_data* ped, window_manager* wm);
// Proposes the selection's first module as source and target, then opens the
// dialog (or shows it again with the new values).
void pat_tools_open_remap(pat_editor_data* ped, window_manager* wm);
// Nothing when the control is open already.
void pat_tools_open_scale(pat_editor_data* ped, window_manager* wm);
// Grid scale (256 = 100 %) of the scale control's percent value.
int pat_scale_of_percent(int v);
// The number a tool button's text names: an optional sign, then digits.
int pat_tool_button_number(const char* text);
