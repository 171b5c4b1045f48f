// Tracker song conversion: an XM or MOD song read into the tracker song model
// becomes one Sampler per instrument that has sample data (all through one
// Amplifier into the Output), one pattern per XM pattern and 32-channel group
// placed along the order list (a pattern played again becomes a clone), and a
// last pattern that switches on the playback options old tracker songs need.
//
// Units: the engine's controller effects take pitch steps of 1/4 of a tracker
// slide unit and volume slides in 1/4 steps, hence the factors of 4 below.
// Velocity is volume x 2 + 1 (volume 0..64), 0 meaning "as the module plays".
#include "base/ofs.h"
#include "base/olog.h"
#include "base/omem.h"
#include "engine/engine.h"
#include "engine/import.h"
#include "engine/patterns.h"
#include "engine/project.h"
#include "engine/xm.h"
#include "synth/modules/modules.h"
#include "synth/net.h"
#include "synth/sampler_files.h"
#include <cstdio>
#include <cstring>

namespace {

const char* const OPTIONS_PATTERN_NAME = "Options (compatibility with old tracker formats)";
const uint32_t OPTIONS_ICON_SEED = 1894;
const uint16_t MODULE_NONE = 255;   // module field of an instrument without a module

struct channel_state
{
	int instrument;    // last instrument, 1-based; 0 none
	int module;        // last module field written; -1 none yet
	int volume;        // 0..64
	uint8_t slide;     // last volume slide parameter, as effect A takes it
};

struct convert_state
{
	kalder_engine* e;
	xm_song* song;
	uint32_t options;
	int instr_map[XM_MAX_INSTRUMENTS];        // module numbers, -1 none
	int pat_map[XM_MAX_PATTERNS][2];          // engine slots per 32-channel group, -1 none
	channel_state ch[XM_MAX_CHANNELS];
	int amp;
};

void mark_module(int m, convert_state* s)
{
	if (s->options & KALDER_LOAD_KEEP_MARKS) tsynth_change_module_flags2(m, TSYNTH_FLAG2_LOADED, 0, s->e->net);
}

void mark_pattern(int slot, convert_state* s)
{
	if (s->options & KALDER_LOAD_KEEP_MARKS) kalder_set_pattern_flags(slot, 0, KALDER_PATTERN_INFO_FLAG_LOADED, 1, s->e);
}

bool has_sample_data(const xm_instrument* ins)
{
	for (int k = 0; ins && k < ins->samples_num; k++)
		if (ins->samples[k] && ins->samples[k]->length && ins->samples[k]->data) return true;
	return false;
}

bool blank(const char* name, size_t size)
{
	for (size_t i = 0; i < size && name[i]; i++)
		if (name[i] != ' ') return false;
	return true;
}

// The instrument as an XI file in memory, handed to the Sampler: no file of a
// fixed name in a shared directory, and nothing left behind on any path. The
// block has the file's size from the start, so writing the samples never moves
// what was written before.
void load_instrument(int m, int i, convert_state* s)
{
	int64_t size = xm_instrument_file_size(i, s->song);
	if (size <= 0) return;
	void* block = omem_new((size_t)size, "kalder_import_xm");
	int f = block ? ofs_open_in_memory(block, (size_t)size) : 0;
	if (!f) {
		omem_free(block);
		return;
	}
	ofs_set_size(f, 0);
	if (xm_write_instrument(i, f, s->song) == 0) {
		ofs_rewind(f);
		sampler_load(nullptr, f, m, s->e->net, -1, 0);
	}
	block = ofs_get_data(f);
	ofs_close(f);
	omem_free(block);
}

void make_modules(convert_state* s)
{
	tsynth_net* net = s->e->net;
	int bpm = s->e->bpm, speed = s->e->speed;
	int created = 0;
	for (int i = 0; i < XM_MAX_INSTRUMENTS; i++) {
		const xm_instrument* ins = s->song->instruments[i];
		if (!has_sample_data(ins)) continue;
		char name[23] = {};
		memcpy(name, ins->name, 22);
		if (blank(name, sizeof(name))) snprintf(name, sizeof(name), "%02x", (created + 1) & 0xFF);
		int c = created;
		int m = tsynth_add_module(-1, tsynth_sampler, name, 0, (c % 6 - 2) * 128, (c / 6) * 144, 0, bpm, speed, net);
		if (m < 0) continue;
		created++;
		s->instr_map[i] = m;
		mark_module(m, s);
		if (s->amp < 0) {
			s->amp = tsynth_add_module(-1, tsynth_amplifier, "Amplifier", 0, 512, 656, 0, bpm, speed, net);
			if (s->amp >= 0) {
				mark_module(s->amp, s);
				tsynth_do_command(s->amp, TSYNTH_CMD_SETUP_FINISHED, net);
				tsynth_make_link(0, s->amp, net);
			}
		}
		memcpy(net->mods[m].color, kalder_import_colors[i % 32], 3);
		tsynth_do_command(m, TSYNTH_CMD_SETUP_FINISHED, net);
		if (s->amp >= 0) tsynth_make_link(s->amp, m, net);
		load_instrument(m, i, s);
	}
}

// Rows played of a pattern and the order position that follows it.
int rows_played(const xm_pattern* p, int pos, int song_length, int* next)
{
	*next = pos + 1;
	for (int row = 0; row < p->rows; row++) {
		for (int k = 0; k < p->channels; k++) {
			const xm_cell* c = xm_get_cell(p, row, k);
			if (!c) break;
			if (c->effect == 0xD && c->parameter == 0) return row + 1;
			if (c->effect == 0xB) {
				if (c->parameter > pos && c->parameter < song_length) *next = c->parameter;
				return row + 1;
			}
		}
	}
	return p->rows;
}

void convert_cell(const xm_cell* in, int k, kalder_pattern_event* out, convert_state* s)
{
	channel_state* ch = &s->ch[k];
	kalder_pattern_event ev = {};
	int instrument = 0;
	if (in->instrument) {
		ch->volume = 64;
		instrument = in->instrument;
	} else if (in->note >= 1 && in->note <= 96) {
		instrument = ch->instrument;
	}
	if (in->note >= 1 && in->note <= 96) ev.note = in->note;
	else if (in->note == XM_NOTE_OFF) ev.note = 128;
	bool trigger = false;
	if (instrument) {
		int m = instrument <= XM_MAX_INSTRUMENTS ? s->instr_map[instrument - 1] : -1;
		ev.module = m >= 0 ? (uint16_t)(m + 1) : MODULE_NONE;
		ch->instrument = instrument;
		ch->module = ev.module;
		trigger = true;
	}
	bool set_volume = false;
	if (in->volume >= 0x10 && in->volume <= 0x50) {
		ch->volume = in->volume - 0x10;
		set_volume = true;
	}
	int P = in->parameter, x = P >> 4, y = P & 0x0F;
	uint16_t fx = 0, value = 0;
	switch (in->effect) {
	case 0x0:
		if (P) {
			fx = 0x08;
			value = (uint16_t)(s->song->mod ? x * 256 + y : y * 256 + x);
		}
		break;
	case 0x1:
	case 0x2:
	case 0x3:
		fx = in->effect;
		value = (uint16_t)(P * 4);
		break;
	case 0x4:
		fx = 0x04;
		value = (uint16_t)(x * 256 + y);
		break;
	case 0x8:
		if (ch->module >= 0) {
			fx = 0x0200;
			value = (uint16_t)((P / 2) * 256);
			if (!ev.note) ev.module = 0;
		}
		break;
	case 0x9:
		fx = 0x09;
		value = (uint16_t)P;
		break;
	case 0xA:
		if (P) ch->slide = (uint8_t)P;
		else P = ch->slide;
		fx = 0x0A;
		value = (uint16_t)((P >> 4) * 4 * 256 + (P & 0x0F) * 4);
		break;
	case 0xC:
		ch->volume = P > 64 ? 64 : P;
		set_volume = true;
		break;
	case 0xE:
		switch (x) {
		case 0x1: fx = 0x11; value = (uint16_t)(y * 4); break;
		case 0x2: fx = 0x12; value = (uint16_t)(y * 4); break;
		case 0x9: fx = 0x19; value = (uint16_t)y; break;
		case 0xA:
			ch->slide = (uint8_t)(y << 4);
			fx = 0x1A;
			value = (uint16_t)(y * 4 * 256);
			break;
		case 0xB:
			ch->slide = (uint8_t)y;
			fx = 0x1A;
			value = (uint16_t)(y * 4);
			break;
		case 0xC: fx = 0x1C; value = (uint16_t)(0x1000 + y); break;
		case 0xD: fx = 0x1D; value = (uint16_t)y; break;
		default: break;
		}
		break;
	case 0xF:
		// The engine reads speed 0 as 1; a tracker's F00 changes nothing here.
		if (P) {
			fx = 0x0F;
			value = (uint16_t)P;
			set_volume = true;
		}
		break;
	default: break;
	}
	ev.ctl_effect = fx;
	ev.value = value;
	if (fx == 0x03 && ev.note >= 1 && ev.note <= 96) {
		// A note with tone portamento only aims the sounding note's glide, and
		// that note takes the cell's velocity: the one the cell would carry
		// without its note. An instrument number or a volume sets it (full
		// level included); a bare note leaves the level the glide has.
		if (in->instrument || set_volume) ev.velocity = (uint8_t)(ch->volume * 2 + 1);
	} else if (set_volume || trigger) {
		if (ch->volume == 64 && ev.module && ev.note) ev.velocity = 0;
		else ev.velocity = (uint8_t)(ch->volume * 2 + 1);
	}
	*out = ev;
}

// The engine pattern of channel group g (channels 32g..32g+31) of an XM
// pattern at line x, its cells converted: the slot, or -1.
int convert_group(const xm_pattern* p, int g, int rows, int channels, int x, convert_state* s)
{
	kalder_engine* e = s->e;
	int tracks = channels - 32 * g > 32 ? 32 : channels - 32 * g;
	int slot = kalder_new_pattern(rows, tracks, x, 32 * g, (uint32_t)(x + 256 * g), e);
	if (slot < 0) {
		olog_message("XM: Can't create a new pattern\n");
		return -1;
	}
	mark_pattern(slot, s);
	if (e->flags & KALDER_ENGINE_FLAG_SUPERTRACKS) kalder_set_pattern_flags(slot, KALDER_PATTERN_FLAG_NO_NOTES_OFF, 0, 1, e);
	kalder_draw_pattern_icon(slot, e);
	for (int row = 0; row < rows; row++) {
		for (int t = 0; t < tracks; t++) {
			const xm_cell* c = xm_get_cell(p, row, 32 * g + t);
			kalder_pattern_event* out = kalder_get_pattern_cell(slot, t, row, e);
			if (c && out) convert_cell(c, 32 * g + t, out, s);
		}
	}
	return slot;
}

// The song's patterns on the timeline; the lines they cover.
int make_patterns(convert_state* s)
{
	kalder_engine* e = s->e;
	xm_song* song = s->song;
	int length = song->song_length > 256 ? 256 : song->song_length;
	int x = 0;
	int pos = 0;
	while (pos < length) {
		int n = song->order[pos];
		const xm_pattern* p = n < song->patterns_num ? song->patterns[n] : nullptr;
		if (!p || !p->rows) {
			pos++;
			continue;
		}
		int next;
		int rows = rows_played(p, pos, length, &next);
		int channels = song->channels;
		if (channels > XM_MAX_CHANNELS) channels = XM_MAX_CHANNELS;
		if (s->pat_map[n][0] < 0 && s->pat_map[n][1] < 0) {
			for (int g = 0; g < 2 && channels > 32 * g; g++) s->pat_map[n][g] = convert_group(p, g, rows, channels, x, s);
		} else {
			for (int g = 0; g < 2; g++) {
				if (s->pat_map[n][g] < 0) continue;
				int clone = kalder_clone_pattern(s->pat_map[n][g], x, 32 * g, e);
				if (clone >= 0) mark_pattern(clone, s);
			}
		}
		x += rows;
		pos = next;
	}
	return x;
}

// The options pattern sets its two flags on its first lines; it is no longer
// than the song (at most 64 lines), so it never makes the song longer. A song of
// one line gets both flags on that line, in two tracks; a song without lines
// gets none.
void make_options_pattern(convert_state* s, int song_lines)
{
	kalder_engine* e = s->e;
	if (song_lines < 1) return;   // no song to play them for
	const int lines = song_lines > 64 ? 64 : song_lines;
	const int tracks = lines < 2 ? 2 : 1;
	int slot = kalder_new_pattern(lines, tracks, 0, -32, OPTIONS_ICON_SEED, e);
	if (slot < 0) return;
	kalder_set_pattern_name(slot, OPTIONS_PATTERN_NAME, e);
	kalder_set_pattern_flags(slot, KALDER_PATTERN_FLAG_NO_ICON, 0, 1, e);
	mark_pattern(slot, s);
	const uint16_t values[2] = { 0x0100, 0x0200 };   // no tick-0 slides, no tick-0 velocity slides
	for (int k = 0; k < 2; k++) {
		kalder_pattern_event* c = tracks == 2 ? kalder_get_pattern_cell(slot, k, 0, e) : kalder_get_pattern_cell(slot, 0, k, e);
		if (!c) continue;
		c->ctl_effect = 0x34;
		c->value = values[k];
	}
	kalder_draw_pattern_icon(slot, e);
}

}

void kalder_import_xm(xm_song* song, uint32_t options, kalder_engine* e)
{
	if (!song || !e) return;
	convert_state* s = (convert_state*)omem_znew(sizeof(convert_state), "kalder_import_xm");
	if (!s) return;
	s->e = e;
	s->song = song;
	s->options = options;
	s->amp = -1;
	for (int& m : s->instr_map) m = -1;
	for (auto& p : s->pat_map) p[0] = p[1] = -1;
	for (channel_state& c : s->ch) {
		c.module = -1;
		c.volume = 64;
	}
	bool merge = (options & (KALDER_LOAD_MERGE_MODULES | KALDER_LOAD_MERGE_PATTERNS)) != 0;
	bool patterns = !merge || (options & KALDER_LOAD_MERGE_PATTERNS);
	bool modules = e->net && (!merge || (options & KALDER_LOAD_MERGE_MODULES));
	if (!merge) {
		if (!(options & KALDER_LOAD_KEEP_NAME)) {
			char name[21] = {};
			memcpy(name, song->name, 20);
			for (size_t n = strlen(name); n > 0 && name[n - 1] == ' '; n--) name[n - 1] = 0;
			kalder_rename(e, name);
		}
		e->bpm = kalder_clamp_bpm(song->bpm ? song->bpm : 125);
		e->speed = kalder_clamp_speed(song->speed ? song->speed : 6);
		e->flags |= KALDER_ENGINE_FLAG_SUPERTRACKS;
		kalder_reserve_play_states(e);
	} else if (!modules) {
		for (int i = 0; i < XM_MAX_INSTRUMENTS; i++) s->instr_map[i] = i + 1;
	}
	if (modules) make_modules(s);
	if (patterns) {
		make_options_pattern(s, make_patterns(s));
	}
	omem_free(s);
}
