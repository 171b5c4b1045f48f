// Loading a module from a file: a module file becomes its module, a song file
// (MIDI, project, XM, MOD) a MetaModule and any other file a Sampler, named
// after the file. Each load is one undo level.
#pragma once

struct window;

// path null with ask 1: the file dialog chooses. replace 1: the loaded module
// takes the current module's place. 0, or -1 (nothing chosen, load failed).
int module_load(const char* path, int ask, int replace, window* main_win);
// The name part of a path: after the last '/' that is not its last character
// (the whole path without one). Points into path.
const char* module_load_name_part(const char* path);
