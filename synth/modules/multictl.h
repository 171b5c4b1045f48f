// The MultiCtl module's data record, shared by its handler (synth/modules/multictl.cpp)
// and its window (modwin/multictl_window.cpp).
#pragma once
#include "synth/net.h"

struct window;
struct window_manager;

#define MULTICTL_TARGETS 16
#define MULTICTL_MAP_SIZE 32                      // bytes per mapping record
#define MULTICTL_CURVE_ENTRIES 257
#define MULTICTL_CURVE_SIZE (MULTICTL_CURVE_ENTRIES * 2)

struct window_manager;

// Chunk 0, one per output link slot.
struct multictl_map
{
	int32_t min;   // 0..32768 of the target controller
	int32_t max;
	int32_t ctl;   // target controller number + 1; 0 = not mapped
	uint8_t spare[20];
};
static_assert(sizeof(multictl_map) == MULTICTL_MAP_SIZE, "mapping record layout");

struct multictl_data
{
	// Controller values, in controller order.
	int32_t value;          // 0..32768
	int32_t gain;           // 256 = 1.0
	int32_t quantization;   // levels; above 32767 = none
	int32_t out_offset;     // 16384 = none
	int32_t response;       // 0..1000; 1000 = jump
	int32_t rate;           // steps per second

	tsynth_event ev;        // the event being sent
	multictl_map* map;      // chunk 0, MULTICTL_TARGETS records
	float smoothed;         // 0..32768
	int32_t phase;          // 1/256 frames into the running step
	int32_t step_length;    // 1/256 frames
	int32_t recompute;      // step length to be recomputed by the render
	window_manager* wm;     // null: no user interface
};

// The value a target of mapping `mp` receives for v (0..0x8000), through the
// response curve (null: straight).
int32_t multictl_target_value(const multictl_data* d, const multictl_map* mp, const uint16_t* curve, int32_t v);

// What the module tells its window (synth/module_window.h): new output links.
#define MULTICTL_WINDOW_OUTPUTS_CHANGED 1
