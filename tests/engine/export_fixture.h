// Songs for the export tests, built with the engine API: an engine without
// interface whose host callback answers that slot 0 is stopped (the caller
// renders), Generator modules linked into the Output, and pattern cells. Also
// readers of the WAV header and its samples.
#pragma once
#include "base/ofs.h"
#include "base/omem.h"
#include "engine/engine.h"
#include "engine/patterns.h"
#include "support/engine_host.h"
#include "support/test_env.h"
#include <cstdint>
#include <cstring>
#include <string>

constexpr int EXPORT_GENERATOR_TYPE = 5;   // "Generator" in the module type table

struct export_song
{
	framework_scope fw;
	kalder_engine e;

	explicit export_song(int freq = 44100)
	{
		kalder_engine_init(KALDER_ENGINE_FLAG_NO_GUI | KALDER_ENGINE_FLAG_NO_MIDI | KALDER_ENGINE_FLAG_NO_VISUAL |
				KALDER_ENGINE_FLAG_NO_UNDO,
			freq, nullptr, nullptr, export_host, nullptr, &e);
		e.net->global_volume = 256;
	}
	~export_song() { kalder_engine_close(&e); }

	// A Generator linked into `to` (the Output by default).
	int generator(const char* name = "Generator", int to = 0)
	{
		int n = tsynth_add_module(-1, kalder_module_types[EXPORT_GENERATOR_TYPE], name, 0, 0, 0, 0, e.bpm, e.speed,
			e.net);
		if (n < 0) return n;
		tsynth_do_command(n, TSYNTH_CMD_SETUP_FINISHED, e.net);
		tsynth_make_link(to, n, e.net);
		return n;
	}

	int pattern(int lines, int tracks = 4, int x = 0, int y = 0)
	{
		int slot = kalder_new_pattern(lines, tracks, x, y, 1, &e);
		kalder_sort_patterns(&e);
		return slot;
	}

	kalder_pattern_event* cell(int slot, int track, int line) { return kalder_get_pattern_cell(slot, track, line, &e); }

	// note 1..127 (a note), 128 note off; velocity 0 none, else 1..129.
	void note(int slot, int track, int line, int note, int mod, int velocity = 0)
	{
		kalder_pattern_event* c = cell(slot, track, line);
		c->note = (uint8_t)note;
		c->velocity = (uint8_t)velocity;
		c->module = (uint16_t)(mod + 1);
	}

	void effect(int slot, int track, int line, int effect, int value)
	{
		kalder_pattern_event* c = cell(slot, track, line);
		c->ctl_effect = (uint16_t)((c->ctl_effect & 0xFF00) | effect);
		c->value = (uint16_t)value;
	}

	// A 64-line song at the default 125 BPM, speed 6: one note held throughout.
	int one_pattern_song(int lines = 64)
	{
		int g = generator();
		int slot = pattern(lines);
		note(slot, 0, 0, 58, g);
		return slot;
	}
};

// The fields of a 44-byte WAV header.
struct wav_header
{
	std::string riff, wave, fmt, data;
	uint32_t riff_size, fmt_size, rate, byte_rate, data_size;
	uint16_t tag, channels, block_align, bits;
};

inline uint32_t le32(const std::string& s, size_t o)
{
	return (uint32_t)(uint8_t)s[o] | (uint32_t)(uint8_t)s[o + 1] << 8 | (uint32_t)(uint8_t)s[o + 2] << 16 |
		(uint32_t)(uint8_t)s[o + 3] << 24;
}

inline uint16_t le16(const std::string& s, size_t o)
{
	return (uint16_t)((uint8_t)s[o] | (uint8_t)s[o + 1] << 8);
}

inline bool parse_wav(const std::string& f, wav_header* h)
{
	if (f.size() < 44) return false;
	h->riff = f.substr(0, 4);
	h->riff_size = le32(f, 4);
	h->wave = f.substr(8, 4);
	h->fmt = f.substr(12, 4);
	h->fmt_size = le32(f, 16);
	h->tag = le16(f, 20);
	h->channels = le16(f, 22);
	h->rate = le32(f, 24);
	h->byte_rate = le32(f, 28);
	h->block_align = le16(f, 32);
	h->bits = le16(f, 34);
	h->data = f.substr(36, 4);
	h->data_size = le32(f, 40);
	return true;
}

// The largest |sample| of a 16-bit file's data.
inline int peak16(const std::string& f)
{
	int peak = 0;
	for (size_t o = 44; o + 1 < f.size(); o += 2) {
		int v = (int16_t)le16(f, o);
		if (v < 0) v = -v;
		if (v > peak) peak = v;
	}
	return peak;
}
