// The MetaModule's data record, shared by its handler (engine/metamodule.cpp)
// and its windows (modwin/metamodule_window.cpp): the visual window with the
// inner project's summary and its load, save and edit buttons, and the editor
// of the user controllers.
#pragma once
#include "synth/net.h"
#include <cstdint>

struct kalder_engine;
struct tsynth_kalder;
struct window_manager;

#define MM_USER_CTLS 96
#define MM_FIXED_CTLS 5
#define MM_HELD 16
#define MM_LINKS_BYTES (MM_USER_CTLS * 4)
#define MM_OPTIONS_BYTES 8
#define MM_NAME_CHUNK 8             // chunks 8..103: user controller names

struct metamodule_held
{
	uint8_t active;
	int32_t id;   // -1 free
};

struct metamodule_data
{
	// Controller values, in controller order.
	int32_t volume;          // 256 = 100 %
	int32_t input_module;    // inner module number
	int32_t play_patterns;   // 0 off, 1 repeat, 2 no repeat, 3 repeat endless, 4 no repeat endless
	int32_t bpm;             // mirror of the inner tempo
	int32_t tpl;
	int32_t user[MM_USER_CTLS];

	metamodule_held held[MM_HELD];
	int32_t held_num;
	tsynth_kalder* kalder;   // null: creation failed or nested too deep
	int64_t loaded_size;     // bytes of the project last loaded, 0 none
	uint32_t* links;         // chunk 1: inner module | controller << 16; null before setup
	char* names[MM_USER_CTLS];   // omem copies, null = none
	uint8_t* options;        // chunk 2, or default_options before setup
	uint8_t default_options[MM_OPTIONS_BYTES];
	window_manager* wm;      // null: no user interface
	void* kept;              // omem: a chunk 0 that did not load, null none
	int32_t depth;           // inner engines above this module's network
};

enum { MM_O_COUNT, MM_O_ARP, MM_O_VELOCITY, MM_O_NO_EVENTS, MM_O_KBD };
// Hidden option switches: controller events only, never registered.
// 122 sets keyboard mode 2 (don't receive notes), 123 mode 1 (receive them).
enum { MM_H_KBD_IGNORE = 122, MM_H_KBD_RECEIVE = 123, MM_H_EVENTS = 124, MM_H_VELOCITY = 125, MM_H_ARP = 126 };

// The inner engine, or null (no wrapper or engine).
kalder_engine* metamodule_engine_of(const metamodule_data* d);
// The inner engine while it may be used (alive, with a network), else null.
kalder_engine* metamodule_live_engine(const metamodule_data* d);
// Keyboard mode bits of the options (0 automatic, 1 receive, 2 don't).
uint32_t metamodule_kbd_mode(const metamodule_data* d);
// After the links, names or count changed: the user controllers' names, groups
// and ranges, and the type flags.
void metamodule_rebuild(int mod_num, metamodule_data* d, tsynth_net* net);

// The windows (modwin/metamodule_window.cpp) register for tsynth_metamodule
// (synth/module_window.h); without them the module runs without windows. At
// init the visual window "MetaModule GUI" and the hidden editor open, at close
// both are removed. What the module tells them besides:
// After setup and loading: the editor's count control from options byte 0,
// its lists refreshed, the visual window redrawn.
#define METAMODULE_WINDOW_REFRESH 1
// The inner project could not be saved with the outer one (arg: the error
// code; no network): the error dialog.
#define METAMODULE_WINDOW_SAVE_ERROR 2
