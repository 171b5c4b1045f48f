#include "base/midi.h"

int ombrel_midi_global_init() { return 0; }
int ombrel_midi_global_deinit() { return 0; }
