// The sound stream with its render slots and drivers.
#pragma once

int ombrel_sound_global_init();
int ombrel_sound_global_deinit();
