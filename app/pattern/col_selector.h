// The column vocabulary of a pattern cell and the column selector: a row of
// toggle cells "NN" .. "YY" and "XXYY" with an "All" and a "+" button, used by
// the draw toolbar and the interpolator to choose the columns they act on.
#pragma once
#include <cstdint>

struct window;
struct window_manager;
struct wm_event;
struct kalder_window_data;
struct kalder_pattern_event;

// Column indexes and mask bits (bit = 1 << index).
#define PAT_COL_NN 0
#define PAT_COL_VV 1
#define PAT_COL_MM 2
#define PAT_COL_CC 3
#define PAT_COL_EE 4
#define PAT_COL_XX 5
#define PAT_COL_YY 6
#define PAT_COL_XXYY 7
#define PAT_MASK_XX 0x20u
#define PAT_MASK_YY 0x40u
#define PAT_MASK_XXYY 0x80u
#define PAT_MASK_BYTES 0x7Fu   // the seven byte columns

// 0, 1, 3, 4, 5, 6: the byte; 2: the 16-bit module; other indexes: the 16-bit value.
uint32_t pat_cell_get_field(const kalder_pattern_event* cell, int field);
void pat_cell_set_field(kalder_pattern_event* cell, int field, uint32_t value);
// Clears every byte field (bits 0x01..0x40) missing from the mask.
void pat_cell_keep_fields(kalder_pattern_event* cell, uint32_t mask);

struct csel_data
{
	window* win;
	window* host;
	kalder_window_data* main;
	window* plus;
	window* all;
	int32_t col_xsize;
	int32_t xxyy_xsize;
	int32_t all_xsize;
	int32_t plus_xsize;
	int32_t ysize;
	int32_t columns;      // 8 with XXYY shown, else 7
	int32_t total_xsize;
	int32_t last_col;     // touched last in the current drag; -1 between drags
	uint32_t mask;
	uint8_t multi;        // "+" on: clicks add and remove columns
};

// The selector's window action handler (with the window's user data) is called
// after every change the user makes.
int pat_csel_win_handler(wm_event* evt, window_manager* wm);
// Neither redraws nor calls the action handler.
void csel_set_mask(window* csel, uint32_t mask);
uint32_t csel_get_mask(window* csel);
void csel_set_state(window* csel, uint32_t mask, int multi);
void csel_show_xxyy(window* csel, int show);
// The single column of the mask: lowest of NN..EE, else XX 5, YY 6, both or XXYY 7;
// 0 for an empty mask.
int csel_get_column(window* csel);
int csel_mask_column(uint32_t mask);
