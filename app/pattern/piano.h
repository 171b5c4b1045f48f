// The piano keyboard: a panel that plays notes live through the engine's
// live-event ring, types digits into the pattern ("mpiano" with the cursor on a
// digit in edit mode), and plays, transposes, captures and pastes the brush.
// "mpiano" is the pattern editor's piano; "ppiano" sits under module windows and
// its notes are play-only.
#pragma once
#include "app/pattern/brush.h"
#include <cstdint>

struct window;
struct window_manager;
struct wm_event;
struct kalder_window_data;

#define PIANO_POINTERS 10
#define PIANO_NONE 0xFFFFFF

// Piano geometry and state, exposed for the drawing and the tests.
struct piano_data
{
	window* win;
	window* host;
	kalder_window_data* main;
	window* oct_dec;
	window* oct_inc;
	window* oct_sel;
	window* settings;
	window* draw;
	window* vel;
	window* play;
	window* brush_mode_btn;
	window* copy_evt;
	window* copy_line;
	window* paste;
	uint8_t state[PIANO_POINTERS];          // 0 idle, 1 note, 2 digit pad, 3 whole brush, 16 + k brush event k
	int32_t note[PIANO_POINTERS];           // held note or pitch; PIANO_NONE
	int32_t last_note[PIANO_POINTERS];      // last sent; PIANO_NONE
	int32_t press_x[PIANO_POINTERS];
	kalder_brush copy[PIANO_POINTERS];
	int32_t transp[PIANO_POINTERS];         // 1/256 semitone
	uint8_t module_piano;
	int32_t hover_digit;                    // -1 none
	int32_t last_digit;                     // -1 none
	int32_t magnifier_x;
	uint8_t brush_mode;
	uint8_t blink;
	int32_t blink_timer;                    // -1 none
	uint8_t bar_wanted;
	uint8_t bar_shown;
	int8_t type;                            // 0 Classic, 1 Uniform, 2 Free
	int8_t rows;                            // 1..4
	int8_t row_shift;                       // semitones 1..48
	int16_t key_width;                      // percent 0..200
	uint8_t fixed_width;
	uint8_t inverted;
	uint8_t auto_repeat;
	int32_t top;                            // bar strip height
	int32_t key_px;
	int32_t row_px;
	int32_t octave_px;
	uint8_t layout_applied;
	int32_t applied_code;
	int32_t wanted_code;
	int32_t repeat_timer;                   // -1 none
	uint8_t repeat_event[16];               // kalder_live_event
	int32_t repeat_code;
	int32_t repeat_start;                   // ms
	uint8_t pad_keys;                       // digit pad keys shown at the last draw (0 none)
};

int piano_handler(wm_event* evt, window_manager* wm);
// Drawing mode (hit_test 0): draws, returns PIANO_NONE. Hit test: the note
// (0..119), the pitch for Free, or PIANO_NONE; on the digit pad stores the
// hovered digit.
int piano_draw(piano_data* d, int x, int y, int hit_test, window_manager* wm);
// The layout step: bar, key width, octave width, row height, wanted code.
void piano_layout(piano_data* d, window_manager* wm);
// Redraws both registered pianos (and their octave menus).
void piano_redraw_all(window* main_win);
// The bar toggle; nothing for a window that is not a piano.
void piano_toggle_bar(window* piano);
void open_piano_kbd_settings(window* piano, window_manager* wm);
int piano_settings_dialog_handler(void* user_data, window* dialog, window_manager* wm);
