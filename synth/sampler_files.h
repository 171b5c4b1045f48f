// Sample files of the Sampler: XI instruments, WAV and AIFF/AIFC samples and,
// through an external converter, anything it can read; WAV export; the cores
// of the new, delete, raw-data and picture operations; and `sampler_load`, the
// one entry point that loads a file into a Sampler under its mutex.
//
// Every number read from a file is checked where it is read; data blocks never
// exceed what the file still holds (24-bit data grows by 4/3 when stored as
// float). A failed load puts back what it removed: the old slot or instrument
// stays as it was.
#pragma once
#include "synth/net.h"
#include <cstdint>

struct window_manager;

// Slot -1: a whole instrument; 0..127: one sample into that slot. With a handle
// (path null) the file is read from its position and the rest counts as its
// size. 0 success, 1 failure. The caller holds the module mutex.
int load_instrument_or_sample(const char* path, int f, int mod_num, tsynth_net* net, int slot);
// `f` stands after the 12-byte RIFF header; `file_size` is the whole file's.
// 0 success, 1 failure.
int load_wav_sample(int f, const char* name, int64_t file_size, int mod_num, tsynth_net* net, int slot);
// The external converter is looked for once per process; this forgets what was
// found, so that the next conversion looks again.
void sampler_forget_converter();

// Loads under the module mutex, stopping all voices; `fallback` (low byte)
// offers the picture and raw-data import for a file no reader takes, whose
// questions are asked with the old slot back in place and the mutex free.
// 0 success, -1 failure (also when the fallback declines or is cancelled).
int sampler_load(const char* path, int f, int mod_num, tsynth_net* net, int slot, int fallback);

// Writes slot `slot` as a WAV file (virtual path), replacing a file of that
// name only once the new one is complete. 0, or -1 (logged).
int sampler_save_wav(const char* path, int mod_num, int slot, tsynth_net* net);

// A zero-filled sample named "kdsmp": bits 8/16/32, channels 1..2, frames
// 1..2000000, rate 1..500000. 0 or -1.
int sampler_new_sample(int mod_num, int slot, tsynth_net* net, int bits, int channels, int frames, int rate);
// Removes the slot's header and data under the module mutex and stops every
// voice. 0, or -1 (no such sample, or the mutex failed).
int sampler_remove_sample(int mod_num, int slot, tsynth_net* net);

// Raw data types of the "Data format" dialog, in its order.
#define SAMPLER_RAW_FLOAT32 0
#define SAMPLER_RAW_INT16 1
#define SAMPLER_RAW_INT8 2
#define SAMPLER_RAW_UINT8 3
#define SAMPLER_RAW_EMPTY -3   // the file holds no byte
// The whole file as a sample of that type. 0, -1, or SAMPLER_RAW_EMPTY.
int sampler_load_raw(const char* path, int mod_num, tsynth_net* net, int slot, int type, int channels, int rate);
// A JPEG picture as an 8-bit mono 44100 Hz sample of width x height frames,
// each grey value - 128. 0 or -1.
int sampler_load_image(const char* path, int mod_num, tsynth_net* net, int slot);

// The questions of the raw-data import, installed by the user interface.
struct sampler_raw_format
{
	int type;       // SAMPLER_RAW_
	int channels;   // 1..2
	int rate;       // 1..500000
};
struct sampler_file_dialogs
{
	// "!File format not recognized", then "Data format" (defaults in *fmt):
	// 1 chosen, 0 the format dialog was cancelled, -1 declined; -2 when the
	// questions' event loop took module `mod_num` away (its window, or without
	// one its data block, is not the one it was).
	int (*ask_raw_format)(int mod_num, tsynth_net* net, window_manager* wm, sampler_raw_format* fmt);
	// A notice with one close button ("!File is empty", "JPEG loading error", ...).
	void (*notice)(window_manager* wm, const char* text);
};
void sampler_set_file_dialogs(const sampler_file_dialogs* dialogs);   // null: none
const sampler_file_dialogs* sampler_get_file_dialogs();

// A picture, or raw data after the questions. 0 loaded or cancelled, -1 failed
// or declined (always without a window manager or dialogs), -2 the module is no
// longer a Sampler after the questions.
int sampler_load_raw_or_image(const char* path, int mod_num, tsynth_net* net, window_manager* wm, int slot);
// The same, for sampler_load: 1 loaded, 0 the format dialog was cancelled, -1,
// -2. The questions are asked without the module mutex; the load takes it.
int sampler_load_fallback(const char* path, int mod_num, tsynth_net* net, window_manager* wm, int slot);

// Clears the playing flag of all voices (ids stay); the caller holds the mutex.
void sampler_stop_all_voices(int mod_num, tsynth_net* net);
