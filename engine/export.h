// Song length and export of the song to files.
#pragma once
#include "engine/export_midi.h"
#include "engine/export_wav.h"
