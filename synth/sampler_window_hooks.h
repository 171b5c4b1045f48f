// What the Sampler's windows (modwin/sampler_window.h) need of the engine that
// owns the network, and what the Sampler tells them. The windows register for
// tsynth_sampler (synth/module_window.h): at TSYNTH_CMD_INIT the panel and its
// editor window open when the network has a host window (setting the data
// block's `wm`); at TSYNTH_CMD_CLOSE they are removed, and a recording with
// them.
#pragma once
#include "synth/net.h"
#include <cstdint>

struct tsynth_kalder;

// The hosted effect could not be saved with the module (arg: the error code;
// no network): its error dialog.
#define SAMPLER_WINDOW_EFFECT_SAVE_ERROR 1

// The song facts the envelope grid and the base notes need, from the engine
// that owns the network. The engine layer installs the hook; without it (or
// without an engine) the answers are those of a network without engine.
struct sampler_song_info
{
	uint32_t version;   // project format version of the data
	int speed;          // ticks per line, >= 1
	int grid;           // lines per time-grid step, >= 1
};
#define SAMPLER_VERSION_OLD_TUNING 0x01070000   // projects whose notes ignore the module's tuning
// 0 and *out filled; -1 without an engine.
inline int (*sampler_song_info_hook)(tsynth_net* net, sampler_song_info* out) = nullptr;
// The hook's answer, or version 0, speed 6, grid 4.
inline sampler_song_info sampler_get_song_info(tsynth_net* net)
{
	sampler_song_info s = { 0, 6, 4 };
	sampler_song_info h = {};
	if (net && sampler_song_info_hook && sampler_song_info_hook(net, &h) == 0) {
		s.version = h.version;
		s.speed = h.speed > 1 ? h.speed : 1;
		s.grid = h.grid > 1 ? h.grid : 1;
	}
	return s;
}

// The effect selector's decisions, carried out by the engine layer that owns
// the nested engine (it installs them; without them the selector offers no
// types and decides nothing). Each takes the Sampler's module mutex itself.
struct sampler_selector_hooks
{
	int (*types)();                              // effect types offered
	tsynth_handler (*type_handler)(int type);
	int (*choose)(int mod_num, tsynth_net* net, int type);
	int (*load_file)(int mod_num, tsynth_net* net, const char* path);
	int (*save_file)(int mod_num, tsynth_net* net, const char* path);
	int (*remove)(int mod_num, tsynth_net* net);
	int (*send_value)(int mod_num, tsynth_net* net, int ctl_num, int value);
	uint32_t* (*ui_flags)(tsynth_kalder* w);     // the wrapper's refresh request word
};
inline const sampler_selector_hooks* sampler_selector_hooks_ptr = nullptr;
