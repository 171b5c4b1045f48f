#include "base/sound.h"

int ombrel_sound_global_init() { return 0; }
int ombrel_sound_global_deinit() { return 0; }
