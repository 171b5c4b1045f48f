// What the Sampler's sample editor does to a sample slot, apart from drawing:
// the property bars, the note map's key width, the waveform view's zoom, drag
// and paint, and the numbered menu commands (selection, Cut, Copy, Paste,
// Delete, Crop, Clear, Set loop, the effects and the conversions) with the raw
// sample clipboard. The windows call these with what the user chose in their
// dialogs; no dialog runs here, so no mutex is ever held while one is open.
//
// Lengths and positions are frames of the current slot's data; every read stays
// within L = min(header length, data frames). Commands that grow or replace
// the data allocate first and change the slot only once that worked. Edits of
// the data and the loop hold the module mutex; painting and the bars write
// single values without it, as the render may read either value.
#pragma once
#include "synth/sampler.h"

#define SAMPLE_CLIPBOARD_PATH "1:/.kalder_clipboard.rawsmp"
#define SAMPLE_CLIPBOARD_HEADER 32   // byte 0 bits 8/16/32, byte 1 channels 1/2, then zeros

// The editor's own state: what the panel and the waveform view keep.
struct sample_edit_view
{
	int mod_num;
	tsynth_net* net;
	int slot;                  // current sample 0..127
	int32_t first_slot;        // 0, 16, .., 112: first slot of the slot grid
	int32_t key_width;         // note map pixels per key, 2..64
	int32_t zoom;              // 32 x frames per pixel; -1 = fit at the next drawing
	int32_t centre;            // frame at the view's middle
	int32_t sel_start;         // frames
	int32_t sel_len;           // frames, negative after a leftward drag; 0 = none
	uint8_t sel_begin_mode;    // the next selection command ends the selection
	int32_t anchor;
	uint8_t paint_mode;
	int32_t fade_initial;      // percent, 0..1000
	int32_t fade_final;
	int32_t paint_frame;       // the stroke's last point
	int32_t paint_value;       // -511..511
	int32_t paint_channel;     // 0 left, 1 right
	// Drag and pinch of the view.
	int32_t start_zoom, start_centre;
	int32_t start_x[2], start_y[2];
	int32_t cur_x[2], cur_y[2];
	uint8_t down[2];
};

// Slot 0, key width 8, zoom -1, no selection, Fade 100 % / 100 %.
void sample_edit_view_init(sample_edit_view* v, int mod_num, tsynth_net* net);

// Property bars 0 volume (0..64), 1 panning (0..255), 2 finetune and
// 3 relative note (value - 128 of 0..255), 4 loop type 0..2 (under the mutex).
// Counts a change. 0 stored, -1 (no instrument or sample header, lock failed).
int sample_editor_ctl_handler(int bar, int value, sample_edit_view* v);

// Note map zoom buttons (key width 2..64) and the slot grid's page 0..7.
void sample_editor_keys_zoom(sample_edit_view* v, int direction);
void sample_editor_show_page(sample_edit_view* v, int page);

// Waveform view `width` pixels wide. Zoom out (-1) or in (1) keeping the frame
// under `offset` (pixels from the middle) where it is; out stops once the whole
// sample fits and then centres it.
void sample_view_zoom(sample_edit_view* v, int direction, int offset, int width);
// The "+" button: zoom in around the middle.
void sample_view_zoom_in_button(sample_edit_view* v);
// Pointer `p` (0, 1) pressed, moved or released: one pointer scrolls, two
// pinch the zoom (at least 1) keeping the frame under their midpoint.
#define SAMPLE_PTR_DOWN 0
#define SAMPLE_PTR_MOVE 1
#define SAMPLE_PTR_UP 2
void sample_view_drag(sample_edit_view* v, int p, int what, int x, int y, int width);
// Paints at pointer (x, y) of a view `width` wide whose waveform area is
// `area` pixels high: a new stroke (`cont` 0) picks the channel (the lower half
// of a stereo sample paints the right one) and writes max(1, zoom / 32)
// frames; a continued stroke draws the line from its last point. Values
// -511..511 go in as 8-bit v >> 2, 16-bit v x 64, float v / 512.
void sample_view_paint(sample_edit_view* v, int cont, int x, int y, int width, int area);

// Commands of the "Sample" menu, in its order.
enum
{
	SAMPLE_CMD_DELETE_ALL = 0,
	SAMPLE_CMD_NEW,
	SAMPLE_CMD_LOAD,
	SAMPLE_CMD_SAVE,
	SAMPLE_CMD_SELECT_ALL,
	SAMPLE_CMD_SELECTION,       // begin, or end while the mode is on
	SAMPLE_CMD_CUT,
	SAMPLE_CMD_DELETE,
	SAMPLE_CMD_COPY,
	SAMPLE_CMD_PASTE,
	SAMPLE_CMD_PASTE_MIX,
	SAMPLE_CMD_CROP,
	SAMPLE_CMD_CLEAR,
	SAMPLE_CMD_SET_LOOP,
	SAMPLE_CMD_PAINT_MODE,
	SAMPLE_CMD_EFFECTS,         // choice 0..8 = commands 17..25
	SAMPLE_CMD_MISC,            // choice SAMPLE_MISC_
	SAMPLE_CMD_SMOOTH,
	SAMPLE_CMD_FADE,
	SAMPLE_CMD_FADE_IN,
	SAMPLE_CMD_FADE_OUT,
	SAMPLE_CMD_NORMALIZE,
	SAMPLE_CMD_REVERSE,
	SAMPLE_CMD_INVERT,
	SAMPLE_CMD_CENTER,
	SAMPLE_CMD_CROSSFADE_LOOP,
	SAMPLE_CMD_COUNT
};
#define SAMPLE_MISC_BASE_RATE 0
#define SAMPLE_MISC_RESAMPLE_RATE 1
#define SAMPLE_MISC_RESAMPLE_LENGTH 2
#define SAMPLE_MISC_STEREO_TO_MONO 3

// What the user answered in the command's popups and dialogs. A null record
// answers every question with Cancel.
struct sample_edit_answers
{
	int ok;                 // 1 = OK / Yes
	int choice;             // popup item of Effects or Misc, -1 = cancelled
	const char* path;       // Load, Save: the chosen file (virtual path)
	int bits, channels, frames, rate;   // New
	int fade_initial, fade_final;       // Fade, percent 0..1000
	int crossfade_button;   // 0..4 = 100, 75, 50, 25, 1 %; else Cancel
	int number;             // Misc: the new base rate, new rate or new length
};

// Results of a command.
#define SAMPLE_EDIT_DONE 0
#define SAMPLE_EDIT_NOTHING 1       // no sample, cancelled, or nothing to change
#define SAMPLE_EDIT_FAILED -1       // lock, memory, file or the called core failed
#define SAMPLE_EDIT_LOOP_OFF 2      // Crossfade loop: "!Please turn on the loop"
#define SAMPLE_EDIT_PING_PONG 3     // "!Wrong loop type: ping pong is not supported by this effect"

// Carries out `command` on the view's current slot. Commands 4..25 and numbers
// outside 0..25 count one change first. The caller redraws.
int sample_editor_do_menu_command(int command, sample_edit_view* v, const sample_edit_answers* a);

// Shared by the editor's own files: the current slot as the commands see it.
struct sample_edit_target
{
	uint8_t* header;       // SAMPLER_SHDR_SIZE bytes
	uint8_t* data;
	size_t data_bytes;
	uint32_t flags;        // data chunk flags
	int rate;              // data chunk rate, 0 = 44100
	int bits;              // 8, 16, 32
	int B, C, F;           // bytes per value, channels, bytes per frame
	int64_t L;             // frames: min(header length, data frames)
	int64_t lo, hi;        // the command's range
};
// The view's slot with a header and data of a known format; 0 when there is none.
int sample_edit_get_target(const sample_edit_view* v, sample_edit_target* t);
// Effects 17..25 on [lo, hi) (Crossfade loop on the loop); the mutex is held.
int sample_edit_effect(int command, sample_edit_view* v, sample_edit_target* t, const sample_edit_answers* a);
// The "Misc" conversions; they take the mutex where they need it.
int sample_edit_misc(sample_edit_view* v, sample_edit_target* t, const sample_edit_answers* a);
