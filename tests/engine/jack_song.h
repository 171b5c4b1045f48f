// The busy song that the JACK test plays and `make bench` times through the
// server: 8 Analog generators and 8 Generators into the Output; 4 patterns of
// 64 lines and 16 tracks, all from line 0 (a song of 64 lines), with a note on
// every track of every line.
#pragma once
#include "engine/engine.h"
#include "engine/patterns.h"
#include <vector>

// Server settings: 43 ms periods.
const int JACK_SONG_RATE = 48000;
const int JACK_SONG_PERIOD = 2048;

// False when a module or pattern could not be made.
inline bool jack_song_build(kalder_engine* e)
{
	const int analog_type = 1;      // "Analog generator" in the module type table
	const int generator_type = 5;   // "Generator"
	std::vector<int> mods;
	for (int i = 0; i < 16; i++) {
		int type = i < 8 ? analog_type : generator_type;
		int m = tsynth_add_module(-1, kalder_module_types[type], i < 8 ? "Analog" : "Generator", 0, 0, 0, 0, e->bpm,
			e->speed, e->net);
		if (m <= 0) return false;
		tsynth_do_command(m, TSYNTH_CMD_SETUP_FINISHED, e->net);
		tsynth_make_link(0, m, e->net);
		mods.push_back(m);
	}
	for (int p = 0; p < 4; p++) {
		int slot = kalder_new_pattern(64, 16, 0, p * 32, (uint32_t)p + 1, e);
		if (slot < 0) return false;
		for (int line = 0; line < 64; line++)
			for (int t = 0; t < 16; t++) {
				kalder_pattern_event* c = kalder_get_pattern_cell(slot, t, line, e);
				if (!c) return false;
				c->note = (uint8_t)(37 + (line + t * 7 + p * 3) % 36);
				c->velocity = 65;
				c->module = (uint16_t)(mods[(size_t)(t + p) % mods.size()] + 1);
			}
	}
	kalder_sort_patterns(e);
	e->net->global_volume = 16;
	return true;
}
