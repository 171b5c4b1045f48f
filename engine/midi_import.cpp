// Standard MIDI file import.
//
// The reader keeps the raw track data only; the conversion walks every track
// twice: once for the tempo map (taken from the first track that changes the
// tempo or the time signature), once for the cells. Positions are counted in
// 1/32768 beat, so a line is 32768 / (lines per beat) units and an event between
// two lines keeps its offset as a delay effect of 1/32 line steps.
#include "engine/import.h"
#include "base/ofs.h"
#include "base/olog.h"
#include "base/omem.h"
#include "engine/patterns.h"
#include "engine/project.h"
#include "synth/midi_io.h"
#include "synth/modules/modules.h"
#include "synth/net.h"
#include <cstring>

struct midi_track
{
	uint8_t* data;   // omem block: the chunk's bytes
};

struct midi_file
{
	uint16_t format;
	uint16_t tracks;
	uint16_t division;
	uint16_t ticks_per_quarter;   // 0 for a SMPTE division
	float fps;
	int32_t ticks_per_frame;
	midi_track** track;           // `tracks` entries, each may be null
};

const uint8_t kalder_import_colors[32][3] = {
	{ 0xFF, 0x00, 0x00 }, { 0xFF, 0x60, 0x00 }, { 0xFF, 0xC0, 0x00 }, { 0xDE, 0xFF, 0x00 },
	{ 0x7E, 0xFF, 0x00 }, { 0x1E, 0xFF, 0x00 }, { 0x00, 0xFF, 0x43 }, { 0x00, 0xFF, 0xA3 },
	{ 0x00, 0xFB, 0xFF }, { 0x00, 0x9B, 0xFF }, { 0x00, 0x3A, 0xFF }, { 0x25, 0x00, 0xFF },
	{ 0x86, 0x00, 0xFF }, { 0xE6, 0x00, 0xFF }, { 0xFF, 0x00, 0xB8 }, { 0xFF, 0x00, 0x58 },
	{ 0xFF, 0xFF, 0xFF }, { 0xFF, 0xAF, 0x7F }, { 0xFF, 0xDF, 0x7F }, { 0xEE, 0xFF, 0x7F },
	{ 0xBE, 0xFF, 0x7F }, { 0x8E, 0xFF, 0x7F }, { 0x7F, 0xFF, 0xA0 }, { 0x7F, 0xFF, 0xCF },
	{ 0x7F, 0xFD, 0xFF }, { 0x7F, 0xCD, 0xFF }, { 0x7F, 0x9D, 0xFF }, { 0x90, 0x7F, 0xFF },
	{ 0xC0, 0x7F, 0xFF }, { 0xF0, 0x7F, 0xFF }, { 0xFF, 0x7F, 0xDC }, { 0xFF, 0x7F, 0xAD },
};

namespace {

// Lines of an imported pattern never go beyond this (hours of music at 8 lines
// per beat), whatever the file's times say; later events are dropped.
const int MAX_IMPORT_LINES = 1 << 18;
const int NOTE_SLOTS = 32;

uint32_t be32(const uint8_t* p)
{
	return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

uint16_t be16(const uint8_t* p)
{
	return (uint16_t)((p[0] << 8) | p[1]);
}

struct tempo_entry
{
	uint64_t tick;
	uint16_t bpm;
	uint16_t beat_unit;
};

struct tempo_list
{
	tempo_entry* e;   // omem block
	int num;
};

void tempo_add(tempo_list* t, uint64_t tick, int64_t bpm, uint32_t beat_unit)
{
	size_t cap = omem_get_size(t->e) / sizeof(tempo_entry);
	if ((size_t)t->num >= cap) {
		tempo_entry* n = (tempo_entry*)omem_resize(t->e, (cap + 256) * sizeof(tempo_entry));
		if (!n) return;   // further tempo changes are dropped
		t->e = n;
	}
	t->e[t->num].tick = tick;
	t->e[t->num].bpm = kalder_clamp_bpm(bpm);
	t->e[t->num].beat_unit = (uint16_t)(beat_unit > 0xFFFF ? 0xFFFF : beat_unit);
	t->num++;
}

// Reads a variable-length quantity; false at the end of the data.
bool read_vlq(const uint8_t* d, size_t size, size_t* pos, uint32_t* out)
{
	uint32_t v = 0;
	for (int i = 0; i < 4; i++) {
		if (*pos >= size) return false;
		uint8_t b = d[(*pos)++];
		v = (v << 7) | (b & 0x7F);
		if (!(b & 0x80)) {
			*out = v;
			return true;
		}
	}
	*out = v;   // longer than the format allows: take what was read
	return true;
}

// A format-0 channel whose module is made at its first event.
const int32_t CHAN_MOD_LATER = -2;

struct import_state
{
	kalder_engine* e;
	tsynth_net* net;
	midi_file* mf;
	uint32_t options;
	bool modules;    // modules are loaded
	bool patterns;   // patterns are loaded
	int L;           // lines per beat
	int U;           // line length in 1/32768 beat
	double bpm;      // the project's tempo, for SMPTE divisions
	tempo_list tempo;
	int tempo_pat;
	int amp;         // the Amplifier, -1 until the first module
	int32_t chan_mod[16];   // format 0: CHAN_MOD_LATER until the channel's first event

	// per track
	int track;                 // its number
	uint32_t track_channels;   // channels that put a cell into its pattern

	// per track
	int pat;
	int64_t pos;        // P, 1/32768 beat
	int64_t remainder;
	int tempo_idx;
	uint32_t beat_unit;
	uint32_t ts_beat_unit;
	uint32_t tempo_us;  // microseconds per quarter note
	uint8_t status;
	int bank;
	int program;
	bool cells;
	int32_t slot[NOTE_SLOTS];
	uint64_t tick;      // a track of maximal delays passes 2^32 ticks

	int64_t cells_left;   // cells the import may still allocate (KALDER_LOAD_MAX_CELLS in all)
	bool budget_logged;
};

// Beyond this the position (1/32768 beat) lies past every importable line; it
// stops growing there, so that line arithmetic stays far from overflow.
const int64_t MAX_IMPORT_POS = (int64_t)MAX_IMPORT_LINES * 32768 * 2;

int line_of(const import_state* s)
{
	int64_t line = (s->pos * s->L) >> 15;
	if (line < 0) return 0;
	return line >= MAX_IMPORT_LINES ? MAX_IMPORT_LINES : (int)line;   // out of range: dropped
}

uint8_t delay_effect(const import_state* s)
{
	if (s->U <= 0 || s->e->midi_import_no_delay) return 0;
	int64_t d = (((s->pos % 32768) % s->U) * 32) / s->U;
	if (d <= 0) return 0;
	return d >= 32 ? 0x5F : (uint8_t)(0x40 + d);
}

// Makes a pattern at least `lines` x `tracks` visible. The store grows
// geometrically in both directions so that a long or wide track is not one
// reallocation (and copy) per line or track; the visible counts follow exactly.
// `budget` (null: none) is the number of cells the import may still allocate.
// 0; -1 without memory; -2 beyond the budget.
int ensure_size(int slot, int lines, int tracks, int64_t* budget, kalder_engine* e)
{
	kalder_pattern* p = kalder_get_pattern(slot, e);
	if (!p) return -1;
	int vis_lines = lines > p->lines ? lines : p->lines;
	int vis_tracks = tracks > p->channels ? tracks : p->channels;
	int old_ys = p->data_ysize, old_xs = p->data_xsize;
	int ys = old_ys, xs = old_xs;
	if (lines > ys) {
		ys = ys * 2 > lines ? ys * 2 : lines;
		if (ys > MAX_IMPORT_LINES) ys = MAX_IMPORT_LINES;
	}
	if (tracks > xs) {
		xs = xs * 2 > tracks ? xs * 2 : tracks;
		if (xs > KALDER_MAX_TRACKS) xs = KALDER_MAX_TRACKS;
	}
	int64_t grow = (int64_t)xs * ys - (int64_t)old_xs * old_ys;
	if (budget && grow > *budget) return -2;
	if (ys > old_ys) kalder_pattern_set_number_of_lines(slot, ys, 0, e);
	if (xs > old_xs) kalder_pattern_set_number_of_tracks(slot, xs, e);
	p = kalder_get_pattern(slot, e);
	if (budget) *budget -= (int64_t)p->data_xsize * p->data_ysize - (int64_t)old_xs * old_ys;
	if (p->data_ysize < vis_lines || p->data_xsize < vis_tracks) return -1;
	kalder_pattern_set_number_of_lines(slot, vis_lines, 0, e);
	kalder_pattern_set_number_of_tracks(slot, vis_tracks, e);
	return 0;
}

// Puts a cell, growing the pattern within the budget (null: none). 0; -1 when
// the cell has no place; -2 when the budget does not allow the room.
int put_cell(int slot, int line, int track, const kalder_pattern_event* cell, int64_t* budget, kalder_engine* e)
{
	kalder_pattern* p = kalder_get_pattern(slot, e);
	if (!p || !cell || line < 0 || track < 0 || track >= 32 || line >= MAX_IMPORT_LINES - 1) return -1;
	if (line >= p->lines || track >= p->channels) {
		int r = ensure_size(slot, line + 1, track + 1, budget, e);
		if (r) return r;
	}
	kalder_pattern_event* c = kalder_get_pattern_cell(slot, track, line, e);
	if (!c) return -1;
	kalder_pattern_event v = *cell;
	if (v.note == 128 && c->note >= 1 && c->note <= 127) {
		// the note that starts here would be cut at once: end it a line later
		line++;
		if (line >= p->lines) {
			int r = ensure_size(slot, line + 1, track + 1, budget, e);
			if (r) return r;
		}
		c = kalder_get_pattern_cell(slot, track, line, e);
		if (!c) return -1;
		v.ctl_effect = 0;
	}
	*c = v;
	return 0;
}

kalder_pattern_event* cell_at(int slot, int line, int track, kalder_engine* e)
{
	kalder_pattern* p = kalder_get_pattern(slot, e);
	if (!p || line >= p->lines || track >= p->channels) return nullptr;
	return kalder_get_pattern_cell(slot, track, line, e);
}

int add_module(import_state* s, int i)
{
	tsynth_net* net = s->net;
	int bpm = s->e->bpm, speed = s->e->speed;
	int m = tsynth_add_module(-1, tsynth_analog_generator, "MIDI Track", 0, (i % 6 - 2) * 128, (i / 6) * 144, 0,
		bpm, speed, net);
	if (m < 0) return -1;
	if (s->options & KALDER_LOAD_KEEP_MARKS) tsynth_change_module_flags2(m, TSYNTH_FLAG2_LOADED, 0, net);
	if (s->amp < 0) {
		s->amp = tsynth_add_module(-1, tsynth_amplifier, "Amplifier", 0, 512, 656, 0, bpm, speed, net);
		if (s->amp >= 0) {
			if (s->options & KALDER_LOAD_KEEP_MARKS) tsynth_change_module_flags2(s->amp, TSYNTH_FLAG2_LOADED, 0, net);
			tsynth_do_command(s->amp, TSYNTH_CMD_SETUP_FINISHED, net);
			tsynth_make_link(0, s->amp, net);
		}
	}
	tsynth_module* mod = &net->mods[m];
	memcpy(mod->color, kalder_import_colors[i % 32], 3);
	// Waveform, Attack, Release, Sustain: a soft plucked voice that suits any track
	const struct { uint32_t ctl; int32_t value; } preset[] = { { 1, 5 }, { 3, 40 }, { 4, 225 }, { 5, 0 } };
	for (const auto& p : preset)
		if (p.ctl < mod->ctls_num && mod->ctls[p.ctl].val) *mod->ctls[p.ctl].val = p.value;
	tsynth_do_command(m, TSYNTH_CMD_SETUP_FINISHED, net);
	if (s->amp >= 0) tsynth_make_link(s->amp, m, net);
	return m;
}

void budget_spent(import_state* s)
{
	if (s->budget_logged) return;
	olog_message("MIDI: the file needs more pattern cells than a project may hold; the rest is dropped\n");
	s->budget_logged = true;
}

// Puts a cell of the import, within its budget.
void import_cell(import_state* s, int slot, int line, int track, const kalder_pattern_event* c)
{
	if (put_cell(slot, line, track, c, &s->cells_left, s->e) == -2) budget_spent(s);
}

int new_pattern(import_state* s, int y, uint32_t seed)
{
	if (s->cells_left < 32) {
		budget_spent(s);
		return -1;
	}
	int slot = kalder_new_pattern(32, 1, 0, y, seed, s->e);
	if (slot < 0) {
		olog_message("MIDI: Can't create a new pattern\n");
		return -1;
	}
	s->cells_left -= 32;
	if (s->options & KALDER_LOAD_KEEP_MARKS) kalder_set_pattern_flags(slot, 0, KALDER_PATTERN_INFO_FLAG_LOADED, 1, s->e);
	kalder_draw_pattern_icon(slot, s->e);
	return slot;
}

// A text meta event without its trailing blanks.
void meta_text(const uint8_t* d, uint32_t len, char* out, size_t out_size)
{
	size_t n = len < out_size - 1 ? len : out_size - 1;
	memcpy(out, d, n);
	while (n > 0 && out[n - 1] == ' ') n--;
	out[n] = 0;
}

int channel_module(import_state* s, int channel)
{
	if (s->mf->format != 0) return s->chan_mod[0];
	if (s->chan_mod[channel] == CHAN_MOD_LATER) s->chan_mod[channel] = add_module(s, s->track + channel);
	return s->chan_mod[channel];
}

// Moves P over `ticks` MIDI ticks at the current beat unit.
void advance_ticks(import_state* s, uint64_t ticks)
{
	if (s->pos >= MAX_IMPORT_POS) return;
	int64_t q = s->mf->ticks_per_quarter;
	int64_t per_beat = (4 * q) / (s->beat_unit ? s->beat_unit : 4);
	if (per_beat <= 0) per_beat = 1;   // a beat unit finer than a tick
	if (ticks > (uint64_t)MAX_IMPORT_POS) ticks = (uint64_t)MAX_IMPORT_POS;   // 2^34 x 2^15 still fits
	int64_t v = s->remainder + (int64_t)ticks * 32768;
	s->pos += v / per_beat;
	s->remainder = v % per_beat;
	if (s->pos > MAX_IMPORT_POS) s->pos = MAX_IMPORT_POS;
}

void advance(import_state* s, uint32_t delta)
{
	midi_file* mf = s->mf;
	uint64_t t_end = s->tick + delta;
	if (mf->ticks_per_quarter) {
		while (s->tempo_idx < s->tempo.num && s->tempo.e[s->tempo_idx].tick <= t_end) {
			const tempo_entry& te = s->tempo.e[s->tempo_idx];
			if (te.tick > s->tick) {
				advance_ticks(s, te.tick - s->tick);
				s->tick = te.tick;
			}
			s->beat_unit = te.beat_unit;
			if (s->patterns && s->tempo_pat >= 0) {
				kalder_pattern_event c = {};
				c.ctl_effect = 0x1F;
				c.value = te.bpm;
				import_cell(s, s->tempo_pat, line_of(s), 0, &c);
			}
			s->tempo_idx++;
		}
		if (t_end > s->tick) advance_ticks(s, t_end - s->tick);
	} else if (mf->ticks_per_frame > 0 && mf->fps > 0) {
		double units = ((s->bpm * 32768.0 / 60.0) * delta) / (mf->ticks_per_frame * (double)mf->fps);
		if (units > (double)MAX_IMPORT_LINES * 32768) units = (double)MAX_IMPORT_LINES * 32768;
		s->pos += (int64_t)units;
		if (s->pos > MAX_IMPORT_POS) s->pos = MAX_IMPORT_POS;
	}
	s->tick = t_end;
}

void put_track_cell(import_state* s, int line, int slot, const kalder_pattern_event* c)
{
	if (s->pat < 0) return;
	import_cell(s, s->pat, line, slot, c);
	s->cells = true;
}

// Returns false when the pass has to end (a pattern could not be made).
bool begin_track(import_state* s, int pass, int k)
{
	s->pat = -1;
	s->pos = 0;
	s->remainder = 0;
	s->tempo_idx = 0;
	s->beat_unit = 4;
	s->ts_beat_unit = 4;
	s->tempo_us = 500000;
	s->status = 0;
	s->bank = 0;
	s->program = 0;
	s->cells = false;
	s->tick = 0;
	for (int i = 0; i < NOTE_SLOTS; i++) s->slot[i] = -1;
	s->track = k;
	s->track_channels = 0;
	if (pass == 0) return true;
	if (s->modules) {
		// A format-0 track makes the module of a channel only when the channel
		// is used: thousands of tracks must not make sixteen modules each.
		if (s->mf->format == 0)
			for (int c = 0; c < 16; c++) s->chan_mod[c] = CHAN_MOD_LATER;
		else
			s->chan_mod[0] = add_module(s, k);
	} else if (s->mf->format == 0) {
		for (int c = 0; c < 16; c++) s->chan_mod[c] = c + 1;
	} else
		s->chan_mod[0] = k + 1;
	if (s->patterns) {
		s->pat = new_pattern(s, (k + 1) * 32, (uint32_t)k + 8);
		if (s->pat < 0) return false;
	}
	return true;
}

// Returns true when the track changed the tempo or the time signature.
bool parse_track(import_state* s, int pass, const uint8_t* d, size_t size)
{
	bool tempo_event = false;
	size_t pos = 0;
	while (pos < size) {
		uint32_t delta;
		if (!read_vlq(d, size, &pos, &delta)) break;
		if (pass == 1 && delta > 0) advance(s, delta);
		else s->tick += delta;
		if (pos >= size) break;
		uint8_t b = d[pos];
		uint8_t status;
		if (b & 0x80) {
			status = b;
			pos++;
			if (status < 0xF0) s->status = status;
		} else if (s->status) {
			status = s->status;
		} else {
			pos++;   // data before any status: skipped like a time
			continue;
		}
		int kind = status >> 4, channel = status & 15;
		bool channel_event = kind >= 8 && kind <= 0xE;
		int m = pass == 1 && channel_event ? channel_module(s, channel)
		                                   : s->mf->format != 0 ? s->chan_mod[0] : s->chan_mod[channel];
		if (pass == 1 && s->modules && channel_event && tsynth_module_used(m, s->net))
			s->net->mods[m].midi_out_ch = channel;
		int line = pass == 1 ? line_of(s) : 0;
		switch (kind) {
		case 0x8:
		case 0x9: {
			if (pos + 2 > size) return tempo_event;
			int note = d[pos] & 0x7F, vel = d[pos + 1] & 0x7F;
			pos += 2;
			if (pass != 1) break;
			int32_t key = channel << 8 | note;
			if (kind == 0x8 || vel == 0) {
				for (int i = 0; i < NOTE_SLOTS; i++) {
					if (s->slot[i] != key) continue;
					kalder_pattern_event c = {};
					c.note = 128;
					c.ctl_effect = delay_effect(s);
					put_track_cell(s, line, i, &c);
					s->slot[i] = -1;
					s->track_channels |= 1u << channel;
					break;
				}
			} else {
				for (int i = 0; i < NOTE_SLOTS; i++) {
					if (s->slot[i] != -1) continue;
					kalder_pattern_event* here = s->pat >= 0 ? cell_at(s->pat, line, i, s->e) : nullptr;
					if (here && here->module != 0) continue;
					kalder_pattern_event c = {};
					c.note = (uint8_t)(note + 1);
					c.velocity = vel == 127 ? 0 : (uint8_t)(vel + 1);
					c.module = (uint16_t)(m + 1);
					c.ctl_effect = delay_effect(s);
					put_track_cell(s, line, i, &c);
					s->slot[i] = key;
					// A note never released still plays its module.
					s->track_channels |= 1u << channel;
					break;
				}
			}
			break;
		}
		case 0xA:
		case 0xE:
			pos += 2;
			break;
		case 0xB: {
			if (pos + 2 > size) return tempo_event;
			int ctl = d[pos] & 0x7F, val = d[pos + 1] & 0x7F;
			pos += 2;
			if (pass != 1) break;
			if (ctl == 0 || ctl == 32) {
				s->bank = ctl == 0 ? (s->bank & 0x7F) | (val << 7) : (s->bank & 0x3F80) | val;
				if (s->modules) tsynth_set_midi_out_program(m, s->bank, s->program, s->net);
			}
			for (int i = 0; i < NOTE_SLOTS; i++) {
				if (s->slot[i] != -1) continue;
				kalder_pattern_event* here = s->pat >= 0 ? cell_at(s->pat, line, i, s->e) : nullptr;
				if (here && (here->module || here->ctl_effect || here->value)) continue;
				kalder_pattern_event c = {};
				c.module = (uint16_t)(m + 1);
				c.ctl_effect = (uint16_t)(((0x80 + ctl) << 8) | delay_effect(s));
				c.value = (uint16_t)(val << 8);
				put_track_cell(s, line, i, &c);
				s->track_channels |= 1u << channel;
				break;
			}
			break;
		}
		case 0xC:
			if (pos + 1 > size) return tempo_event;
			if (pass == 1) {
				s->program = d[pos] & 0x7F;
				if (s->modules) tsynth_set_midi_out_program(m, s->bank, s->program, s->net);
			}
			pos += 1;
			break;
		case 0xD:
			pos += 1;
			break;
		case 0xF: {
			if (status == 0xFF) {
				if (pos >= size) return tempo_event;
				uint8_t type = d[pos++];
				uint32_t len;
				if (!read_vlq(d, size, &pos, &len) || len > size - pos) return tempo_event;
				const uint8_t* md = d + pos;
				pos += len;
				if (type == 0x20 && len == 1) {
					if (pass == 1 && s->modules && tsynth_module_used(m, s->net)) s->net->mods[m].midi_out_ch = md[0] & 15;
				} else if (type >= 1 && type <= 7) {
					if (pass != 1) break;
					char text[256];
					meta_text(md, len, text, sizeof(text));
					static const char* const names[8] = { "", "Text Event", "Copyright Notice", "Track Name",
						"Instrument Name", "Lyrics", "Marker", "Cue Point" };
					olog_message("MIDI Meta Event: %s: %s\n", names[type], text);
					if (type == 2 && !(s->options & KALDER_LOAD_KEEP_NAME)) kalder_rename(s->e, text);
					if ((type == 3 || type == 4) && s->modules && tsynth_module_used(m, s->net)) tsynth_rename(m, text, s->net);
					if (type == 3 && s->pat >= 0) {
						kalder_set_pattern_name(s->pat, text, s->e);
						kalder_set_pattern_flags(s->pat, KALDER_PATTERN_FLAG_NO_ICON, 0, 1, s->e);
					}
				} else if (type == 0x51 && len == 3) {
					s->tempo_us = (uint32_t)md[0] << 16 | (uint32_t)md[1] << 8 | md[2];
					if (pass == 0 && s->tempo_us) {
						int64_t bpm = (int64_t)s->ts_beat_unit * 15000000 / s->tempo_us;
						tempo_add(&s->tempo, s->tick, bpm, s->ts_beat_unit);
						olog_message("MIDI Meta Event: Set Tempo %d. BPM %d\n", (int)s->tempo_us, (int)bpm);
					}
					tempo_event = true;
				} else if (type == 0x58 && len == 4) {
					// at most 1/65536 notes: anything finer is not a time signature
					int exp = md[1] % 32;
					if (exp > 16) exp = 16;
					s->ts_beat_unit = 1u << exp;
					if (pass == 0 && s->tempo_us) {
						int64_t bpm = ((int64_t)15000000 << exp) / s->tempo_us;
						tempo_add(&s->tempo, s->tick, bpm, s->ts_beat_unit);
						olog_message("MIDI Meta Event: Time Signature %d / %d; Metronome %d; Number of 32nd per quarter note: %d. BPM %d\n",
							md[0], (int)s->ts_beat_unit, md[2], md[3], (int)bpm);
					}
					tempo_event = true;
				}
			} else {
				uint32_t len;
				if (!read_vlq(d, size, &pos, &len) || len > size - pos) return tempo_event;
				pos += len;
			}
			break;
		}
		}
	}
	return tempo_event;
}

}

int kalder_import_put_cell(int slot, int line, int track, const kalder_pattern_event* cell, kalder_engine* e)
{
	return put_cell(slot, line, track, cell, nullptr, e);
}

midi_file* midi_file_load_from_fd(int fd)
{
	ofs_rewind(fd);
	uint8_t hdr[14];
	if (ofs_read(hdr, 1, 14, fd) != 14 || memcmp(hdr, "MThd", 4) != 0) return nullptr;
	midi_file* mf = (midi_file*)omem_znew(sizeof(midi_file), "midi_file_new");
	if (!mf) return nullptr;
	mf->format = be16(hdr + 8);
	mf->tracks = be16(hdr + 10);
	mf->division = be16(hdr + 12);
	if (mf->division & 0x8000) {
		int fps = -(int8_t)(mf->division >> 8);
		mf->fps = fps == 29 ? 29.97f : (float)fps;
		mf->ticks_per_frame = mf->division & 0xFF;
	} else
		mf->ticks_per_quarter = mf->division;
	olog_message("MIDI Format: %d\n", mf->format);
	olog_message("MIDI Number of tracks: %d\n", mf->tracks);
	olog_message("MIDI Time division: %x\n", mf->division);
	if (mf->division & 0x8000) olog_message("MIDI FPS: %f; Ticks per frame: %d\n", mf->fps, mf->ticks_per_frame);
	else olog_message("MIDI Ticks per quarter note: %d\n", mf->ticks_per_quarter);
	if (mf->tracks) {
		mf->track = (midi_track**)omem_znew(mf->tracks * sizeof(midi_track*), "midi_file_new");
		if (!mf->track) {
			midi_file_remove(mf);
			return nullptr;
		}
	}
	// The header's own length is not trusted: chunks follow its 6 bytes.
	size_t file_size = 0;
	{
		int64_t here = ofs_tell(fd);
		ofs_seek(fd, 0, 2);
		int64_t end = ofs_tell(fd);
		ofs_seek(fd, here, 0);
		file_size = end > here ? (size_t)(end - here) : 0;
	}
	int next = 0;
	uint8_t ch[8];
	while (ofs_read(ch, 1, 8, fd) == 8) {
		uint32_t len = be32(ch + 4);
		if (len > file_size) len = (uint32_t)file_size;   // a length past the end takes what is there
		if (memcmp(ch, "MTrk", 4) == 0 && next < mf->tracks) {
			midi_track* t = (midi_track*)omem_znew(sizeof(midi_track), "midi_track_new");
			uint8_t* data = t ? (uint8_t*)omem_new(len, "midi_track_new") : nullptr;
			if (!t || !data) {
				omem_free(t);
				omem_free(data);
				midi_file_remove(mf);
				return nullptr;
			}
			size_t got = ofs_read(data, 1, len, fd);
			if (got < len) data = (uint8_t*)omem_resize(data, got);
			t->data = data;
			mf->track[next] = t;
			olog_message("MIDI Track %d; %d bytes\n", next, (int)got);
			next++;
			if (got < len) break;
		} else if (ofs_seek(fd, len, 1) != 0)
			break;
	}
	return mf;
}

void midi_file_remove(midi_file* mf)
{
	if (!mf) return;
	for (int i = 0; mf->track && i < mf->tracks; i++) {
		if (!mf->track[i]) continue;
		omem_free(mf->track[i]->data);
		omem_free(mf->track[i]);
	}
	omem_free(mf->track);
	omem_free(mf);
}

void kalder_import_midi(midi_file* mf, uint32_t options, kalder_engine* e)
{
	if (!mf || !mf->track || mf->tracks == 0 || !e) return;
	bool merge = (options & (KALDER_LOAD_MERGE_MODULES | KALDER_LOAD_MERGE_PATTERNS)) != 0;
	import_state* s = (import_state*)omem_znew(sizeof(import_state), "kalder_import_midi");
	if (!s) return;
	s->e = e;
	s->net = e->net;
	s->mf = mf;
	s->options = options;
	s->patterns = !merge || (options & KALDER_LOAD_MERGE_PATTERNS);
	s->modules = e->net && (!merge || (options & KALDER_LOAD_MERGE_MODULES));
	s->amp = -1;
	s->cells_left = KALDER_LOAD_MAX_CELLS;
	if (!merge) {
		e->bpm = 120;
		e->speed = e->midi_import_speed;
	}
	int speed = e->speed;
	s->L = speed ? 4 * (6 / speed) : 0;
	s->U = s->L ? 32768 / s->L : 0;
	s->bpm = e->bpm;
	s->tempo_pat = -1;
	s->tempo.e = (tempo_entry*)omem_new(2048, "kalder_import_midi");
	if (!s->tempo.e) {
		omem_free(s);
		return;
	}
	tempo_add(&s->tempo, 0, 120, 4);
	if (s->patterns) {
		s->tempo_pat = kalder_new_pattern(32, 1, 0, 0, 1, e);
		s->cells_left -= 32;
		if (s->tempo_pat < 0) {
			olog_message("MIDI: Can't create a new pattern\n");
			omem_free(s->tempo.e);
			omem_free(s);
			return;
		}
		kalder_set_pattern_name(s->tempo_pat, "Tempo", e);
		kalder_set_pattern_flags(s->tempo_pat, KALDER_PATTERN_FLAG_NO_ICON,
			(options & KALDER_LOAD_KEEP_MARKS) ? KALDER_PATTERN_INFO_FLAG_LOADED : 0, 1, e);
		kalder_draw_pattern_icon(s->tempo_pat, e);
	}

	for (int pass = 0; pass < 2; pass++) {
		bool ended = false;
		for (int k = 0; k < mf->tracks && !ended; k++) {
			midi_track* t = mf->track[k];
			// A track the header announces but the file does not hold makes
			// nothing: a few bytes of header must not build thousands of them.
			if (!t) continue;
			olog_message("Track %d decoding...\n", k);
			if (!begin_track(s, pass, k)) break;
			size_t size = omem_get_size(t->data);
			bool tempo_event = size ? parse_track(s, pass, t->data, size) : false;
			if (pass == 0 && tempo_event) ended = true;
			if (pass == 1 && mf->format != 0 && s->modules && (!s->cells || !size)) {
				int m = s->chan_mod[0];
				if (tsynth_module_used(m, s->net)) tsynth_remove_module(m, s->net);
			}
			// A format-0 file holds one track; the pattern of any further track
			// that wrote nothing goes again, so that thousands of empty tracks
			// leave nothing behind and cost no more than one.
			if (pass == 1 && mf->format == 0 && k > 0 && s->pat >= 0 && !s->cells) {
				kalder_remove_pattern(s->pat, s->e);
				s->cells_left += 32;
				s->pat = -1;
			}
			if (pass == 1 && mf->format == 0 && s->modules)
				for (int c = 0; c < 16; c++) {
					if (!(s->track_channels & (1u << c)) && s->chan_mod[c] >= 0 && tsynth_module_used(s->chan_mod[c], s->net))
						tsynth_remove_module(s->chan_mod[c], s->net);
					s->chan_mod[c] = CHAN_MOD_LATER;
				}
		}
	}
	omem_free(s->tempo.e);
	omem_free(s);
}
