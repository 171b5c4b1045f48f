// MetaModule: a module type that holds a whole project, played by a song engine
// nested in the module (engine/nested.h). It lives on the engine side because
// its whole job is that engine: the module handler contract is the network's,
// the inner project, its files and its transport are the engine's.
#pragma once
#include "synth/net.h"

struct kalder_engine;
struct window;

// Inner engines a chain of MetaModules may nest: a MetaModule deeper than this
// gets no engine and keeps its inner project unloaded (saved back unchanged).
#define METAMODULE_MAX_DEPTH 8
// Largest inner project (chunk 0) a MetaModule loads; a larger one is kept.
#define METAMODULE_CHUNK_MAX ((uint64_t)512 << 20)

int64_t tsynth_metamodule(int mod_num, tsynth_event* ev, tsynth_net* net);

// Loads a project into MetaModule mod_num's inner engine from the open handle
// `fd`, or, with fd 0, from the file at `path`. 0 on success; the loader's error
// code otherwise; -1 for a negative or foreign module number.
int metamodule_load(const char* path, int fd, int mod_num, tsynth_net* net);

// The inner engine of MetaModule mod_num (for the shell's editing of the inner
// project), or null: no such MetaModule, or it has no engine.
kalder_engine* metamodule_get_engine(int mod_num, tsynth_net* net);

// The window's Edit button: the application shell saves the current project on
// its stack and opens the inner project `inner` of MetaModule mod_num in the
// main window `main_win`. The shell installs it at start-up; null: Edit does
// nothing. 0 entered.
inline int (*metamodule_edit_hook)(kalder_engine* inner, int mod_num, window* main_win) = nullptr;
