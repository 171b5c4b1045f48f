// Shared by the engine's file and action tests: the module type that stands in
// for the Amplifier slot of the type table (so that its modules survive project
// and module files), adding a module as the editor does, and saving one module
// to memory.
#pragma once
#include "base/ofs.h"
#include "base/omem.h"
#include "engine/engine.h"
#include "engine/project.h"
#include "synth/net.h"
#include <functional>
#include <string>

namespace stand_in {

// Three controllers in its data; counters of the save and setup commands.
struct amp_data
{
	int32_t volume;
	int32_t mode;
	int32_t pan;
};
inline int g_before_save, g_after_save, g_setup_finished;
// The answer to TSYNTH_CMD_BEFORE_SAVE: negative when the module could not put
// its data into its chunks.
inline int g_before_save_answer = 1;

inline int64_t amp_handler(int mod_num, tsynth_event* ev, tsynth_net* net)
{
	switch (ev->command) {
	case TSYNTH_CMD_GET_NAME: return (int64_t)(intptr_t)"Amplifier";
	case TSYNTH_CMD_GET_DATA_SIZE: return sizeof(amp_data);
	case TSYNTH_CMD_GET_INPUTS:
	case TSYNTH_CMD_GET_OUTPUTS: return 2;
	case TSYNTH_CMD_GET_FLAGS: return TSYNTH_FLAG_EFFECT;
	case TSYNTH_CMD_INIT: {
		amp_data* d = (amp_data*)net->mods[mod_num].data;
		tsynth_register_ctl(mod_num, "Volume", "", 0, 1024, 256, TSYNTH_CTL_SCALED, &d->volume, -1, 0, net);
		tsynth_register_ctl(mod_num, "Mode", "a;b;c", 0, 2, 0, TSYNTH_CTL_DIRECT, &d->mode, -1, 0, net);
		tsynth_register_ctl(mod_num, "Pan", "", -128, 128, 0, TSYNTH_CTL_SCALED, &d->pan, -1, 0, net);
		return 1;
	}
	case TSYNTH_CMD_BEFORE_SAVE: g_before_save++; return g_before_save_answer;
	case TSYNTH_CMD_AFTER_SAVE: g_after_save++; return 1;
	case TSYNTH_CMD_SETUP_FINISHED: g_setup_finished++; return 1;
	default: return 0;
	}
}

// A type with no controllers and no data, under a real type's name, so that the
// files of its modules hold only the blocks every module has.
inline int64_t plain_handler(int, tsynth_event* ev, tsynth_net*)
{
	switch (ev->command) {
	case TSYNTH_CMD_GET_NAME: return (int64_t)(intptr_t)"Reverb";
	case TSYNTH_CMD_GET_INPUTS:
	case TSYNTH_CMD_GET_OUTPUTS: return 2;
	case TSYNTH_CMD_GET_FLAGS: return TSYNTH_FLAG_EFFECT;
	case TSYNTH_CMD_RENDER: return TSYNTH_RENDER_NOTHING;
	default: return 0;
	}
}

constexpr int AMP_SLOT = 12;      // "Amplifier" in the type table, replaced by amp_handler
constexpr int REVERB_SLOT = 27;   // "Reverb" in the type table, replaced by plain_handler

// Puts the two stand-in types into the type table for the life of the record.
struct stand_in_types
{
	tsynth_handler saved_amp, saved_reverb;
	stand_in_types()
	{
		saved_amp = kalder_module_types[AMP_SLOT];
		saved_reverb = kalder_module_types[REVERB_SLOT];
		kalder_module_types[AMP_SLOT] = amp_handler;
		kalder_module_types[REVERB_SLOT] = plain_handler;
	}
	~stand_in_types()
	{
		kalder_module_types[AMP_SLOT] = saved_amp;
		kalder_module_types[REVERB_SLOT] = saved_reverb;
	}
};

// A module of the type in `type_slot`, set up; its number, or < 0.
inline int add_module(kalder_engine* e, int type_slot, const char* name, int x = 0, int y = 0)
{
	int n = tsynth_add_module(-1, kalder_module_types[type_slot], name, 0, x, y, 0, e->bpm, e->speed, e->net);
	if (n >= 0) tsynth_do_command(n, TSYNTH_CMD_SETUP_FINISHED, e->net);
	return n;
}

// The bytes `save` wrote into the memory file it is given; *result (may be
// null) its return code.
inline std::string save_to_memory(const std::function<int(int fd)>& save, int* result = nullptr)
{
	void* block = omem_new(16, "test");
	int fd = ofs_open_in_memory(block, 16);
	int r = save(fd);
	if (result) *result = r;
	int64_t len = ofs_tell(fd);
	block = ofs_get_data(fd);
	std::string out((const char*)block, (size_t)len);
	ofs_close(fd);
	omem_free(block);
	return out;
}

// The bytes a save of module `mod` into a memory file produced.
inline std::string save_module_to_string(kalder_engine* e, int mod, uint32_t options, int* result = nullptr)
{
	return save_to_memory([&](int fd) { return kalder_save_module_to_fd(mod, fd, options, e, nullptr); }, result);
}

}
