// Pattern storage: numbered slots, each empty or referring to a pattern record,
// with a placement record beside it; slots sharing one record are clones.
//
// Invariants:
// - `pats` and `pats_info` have `pats_num` entries; they grow by 16 slots and
//   never shrink. `sorted_pats` always has room for `pats_num` entries and the
//   play states room for what sorting can ask (kalder_reserve_play_states), so
//   sorting and the playing list never allocate: the render calls them.
// - A clone slot holds its parent's record pointer; its parent holds its own
//   record. Whoever frees a record empties every slot that refers to it.
// - Tracks 1..KALDER_MAX_TRACKS and lines 1..KALDER_MAX_LINES for every pattern;
//   sizes outside are brought into range.
// - Bad slot numbers and empty slots make an operation do nothing and return its
//   failure value (-1, 0 or null).
// All of it runs on the main thread, except kalder_sort_patterns and
// kalder_select_playing_patterns, which the transport and the render also run.
#pragma once
#include "engine/engine.h"
#include <cstddef>
#include <cstdint>

// What a slot reserved by kalder_reserve_clone_slot holds until the loader puts
// the parent's record there: a read-only empty record, never freed or written.
extern const kalder_pattern kalder_pattern_placeholder;
#define KALDER_PATTERN_PLACEHOLDER ((kalder_pattern*)&kalder_pattern_placeholder)

// The record of a used slot (placeholders excluded), or null.
kalder_pattern* kalder_get_pattern(int slot, kalder_engine* engine);

int kalder_get_free_pattern_num(kalder_engine* engine);
// The slot, or -1 (negative slot, no memory: the slot stays empty).
int kalder_new_pattern_with_num(int slot, int lines, int tracks, int x, int y, uint32_t icon_seed,
	kalder_engine* engine);
int kalder_new_pattern(int lines, int tracks, int x, int y, uint32_t icon_seed, kalder_engine* engine);
int kalder_clone_pattern(int slot, int x, int y, kalder_engine* engine);
// 0 when the slot now holds its own copy (also when it was not a clone), -1 else.
// The caller draws the copy's icon.
int kalder_detach_pattern(int slot, kalder_engine* engine);
void kalder_make_clone(int slot, int parent, kalder_engine* engine);
void kalder_remove_pattern(int slot, kalder_engine* engine);
int kalder_reserve_clone_slot(int parent, int x, int y, kalder_engine* engine);
void kalder_set_pattern_flags(int slot, uint32_t pat_flags, uint32_t info_flags, int set, kalder_engine* engine);
void kalder_set_pattern_name(int slot, const char* name, kalder_engine* engine);
int kalder_find_pattern_by_name(const char* name, kalder_engine* engine);
kalder_pattern_event* kalder_get_pattern_cell(int slot, int track, int line, kalder_engine* engine);
// 1 note, 2 velocity, 4 module, 8 controller, 0x10 effect, 0x20 value XX, 0x40 value YY.
uint32_t kalder_get_pattern_region_mask(int slot, int x, int y, int xsize, int ysize, kalder_engine* engine);

int kalder_pattern_set_number_of_lines(int slot, int lines, int rescale, kalder_engine* engine);
void kalder_pattern_set_number_of_tracks(int slot, int tracks, kalder_engine* engine);
// Rotates lines first .. first+count-1 (count 0 = to the end) of a track down by
// shift; period non-zero takes the wrapped cells from first+period-m instead of
// the range end. 0, or -1 when nothing can be rotated. Never allocates.
int kalder_rotate_pattern_track(int slot, int track, int first, int count, int shift, int period,
	kalder_engine* engine);

void kalder_sort_patterns(kalder_engine* engine);
int kalder_count_overlapping_patterns(kalder_engine* engine);
void kalder_select_playing_patterns(int first, kalder_engine* engine);
void kalder_update_solo_flag(kalder_engine* engine);
// Main thread: makes room for the play states sorting may need (all 64 in
// supertrack mode, else one per slot up to 64). Called when the slot arrays grow;
// call it after switching supertrack mode on. 0, or -1 when memory ran out.
int kalder_reserve_play_states(kalder_engine* engine);

// Pairs (first slot, count) of the removed runs, owned by the caller, or null.
int32_t* kalder_optimize_patterns_and_save_holes(size_t* bytes, kalder_engine* engine);
void kalder_insert_pattern_holes(size_t bytes, const int32_t* list, kalder_engine* engine);

// Pattern icons. The atlas is one alpha image 1024 pixels wide of 16 x 16 cells,
// 64 per row; only engines with a host window and a user interface keep one.
// The image belongs to the window manager, above the engine: the user interface
// installs these at start-up; without them no engine keeps an atlas.
struct kalder_image_hooks
{
	// An alpha image (one byte per pixel) of the host window's window manager.
	image* (*alpha_new)(int xsize, int ysize, window* host);
	image* (*resize)(image* img, int xsize, int ysize);   // null keeps the old one in use
	uint8_t* (*pixels)(image* img);
	void (*upload)(image* img);
	void (*remove)(image* img);
};
// Null removes them; the record must live as long as it is set.
void kalder_set_image_hooks(const kalder_image_hooks* hooks);
const kalder_image_hooks* kalder_get_image_hooks();
#define KALDER_ICON_ATLAS_XSIZE 1024
#define KALDER_ICON_CELLS_PER_ROW 64
void kalder_make_pattern_icon(uint16_t* icon, uint32_t seed);   // 16 rows
int kalder_get_free_icon_number(kalder_engine* engine);
void kalder_draw_pattern_icon(int slot, kalder_engine* engine);
void kalder_update_pattern_icons(kalder_engine* engine);
// Marks an atlas cell free again (its pixels stay until the cell is drawn again).
void kalder_free_icon_number(int icon_num, kalder_engine* engine);
// Frees the atlas and its cell table (engine close).
void kalder_remove_pattern_icons(kalder_engine* engine);
// Atlas layout: the pixel position of cell n.
void kalder_icon_cell_pos(int n, int* x, int* y);
// The lowest free cell of a cell table (one byte per cell), marked taken; the table
// is made with 64 cells and doubled when full. -1 when it cannot grow.
int kalder_icon_cell_take(uint8_t** used);
// Writes an icon into cell n of an alpha pixel buffer: 255 where a bit is set, else 0.
void kalder_draw_icon_pixels(const uint16_t* icon, int n, uint8_t* pixels, int pitch);
