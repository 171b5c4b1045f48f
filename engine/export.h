// Song length and export of the song to files.
#pragma once
#include "engine/engine.h"

// The song length in frames at the engine's rate, following the tempo changes of
// the song; 0 for an empty song.
int kalder_get_proj_frames(kalder_engine* engine);
