// MIDI export: the patterns read line by line against the song's tempo map.
//
// A track is built for one module at a time in a growing buffer, walking the
// lines 0..n (n = song length, so the line after the song closes the last
// patterns). The patterns covering a line are kept in timeline order with the
// note sounding in each of their first 32 tracks; a note sounds from its note on
// until a note off, a new note of the module on the same track, or the end of
// its pattern. Delta times are variable-length quantities of whole ticks.
#include "engine/export_midi.h"
#include "base/ofs.h"
#include "base/ofs_save.h"
#include "base/olog.h"
#include "base/omem.h"
#include "engine/export_wav.h"
#include "engine/patterns.h"
#include "engine/transport.h"
#include <cstring>

namespace {

struct midi_buf
{
	uint8_t* data;   // omem, grows
	size_t size;
	bool failed;     // out of memory: the track is incomplete
};

struct midi_track
{
	midi_buf buf;
	int64_t time;    // running time, ticks
	int64_t last;    // time of the last written event
};

// A pattern covering the current line, and the MIDI note sounding in each of
// its tracks (-1 none).
struct midi_pat
{
	int32_t slot;
	int16_t note[KALDER_MIDI_EXPORT_MAX_TRACKS];
};

void put(midi_buf* b, const void* src, size_t n)
{
	if (b->failed) return;
	size_t cap = b->data ? (size_t)omem_get_size(b->data) : 0;
	if (b->size + n > cap) {
		size_t want = (b->size + n) * 2 + 256;
		uint8_t* d = (uint8_t*)(b->data ? omem_resize(b->data, want) : omem_new(want, "kalder_export_to_midi"));
		if (!d) {
			b->failed = true;
			return;
		}
		b->data = d;
	}
	memcpy(b->data + b->size, src, n);
	b->size += n;
}

void put_bytes(midi_buf* b, uint8_t a0, uint8_t a1, uint8_t a2)
{
	uint8_t v[3] = { a0, a1, a2 };
	put(b, v, 3);
}

void put_bytes(midi_buf* b, uint8_t a0, uint8_t a1)
{
	uint8_t v[2] = { a0, a1 };
	put(b, v, 2);
}

// Variable-length quantity: 7 bits per byte, most significant first.
void put_vlq(midi_buf* b, uint32_t v)
{
	uint8_t tmp[5];
	int n = 0;
	do {
		tmp[4 - n] = (uint8_t)((v & 0x7F) | (n ? 0x80 : 0));
		v >>= 7;
		n++;
	} while (v && n < 5);
	put(b, tmp + 5 - n, (size_t)n);
}

// The delta before an event at `time`. An event before the last one is written
// at the last one's time; `kind` names it in the log.
void put_time(midi_track* t, int64_t time, int kind)
{
	int64_t delta = time - t->last;
	if (delta < 0) {
		olog_message("Wrong event delta! [%d]\n", kind);
		delta = 0;
	} else {
		t->last = time;
	}
	put_vlq(&t->buf, delta > 0x0FFFFFFF ? 0x0FFFFFFF : (uint32_t)delta);
}

enum
{
	DELTA_TEMPO = 0,
	DELTA_PATTERN_END = 1,
	DELTA_NOTE_REPLACED = 2,
	DELTA_NOTE = 3,
	DELTA_CTL = 4,
};

uint8_t cell_velocity(const kalder_pattern_event* c)
{
	return c->velocity == 0 ? 127 : (uint8_t)(((c->velocity - 1) * 127) >> 7);
}

void put_be32(uint8_t* p, uint32_t v)
{
	p[0] = (uint8_t)(v >> 24);
	p[1] = (uint8_t)(v >> 16);
	p[2] = (uint8_t)(v >> 8);
	p[3] = (uint8_t)v;
}

int visible_tracks(const kalder_pattern* p)
{
	return p->channels < p->data_xsize ? p->channels : p->data_xsize;
}

int visible_lines(const kalder_pattern* p)
{
	return p->lines < p->data_ysize ? p->lines : p->data_ysize;
}

// Marks the modules that unmuted (or soloed), non-clone patterns name.
// Returns the count.
int find_used_modules(uint8_t* used, int limit, kalder_engine* e)
{
	tsynth_net* net = e->net;
	for (int s = 0; e->pats && e->pats_info && s < e->pats_num; s++) {
		kalder_pattern* p = kalder_get_pattern(s, e);
		const kalder_pattern_info* info = &e->pats_info[s];
		if (!p || !p->data || p->lines <= 0 || (int64_t)info->x + p->lines <= 0) continue;
		if (info->flags & (KALDER_PATTERN_INFO_FLAG_CLONE | KALDER_PATTERN_INFO_FLAG_MUTE)) continue;
		if (e->pats_solo && !(info->flags & KALDER_PATTERN_INFO_FLAG_SOLO)) continue;
		int tracks = visible_tracks(p), lines = visible_lines(p);
		for (int l = 0; l < lines; l++) {
			const kalder_pattern_event* row = p->data + (size_t)l * p->data_xsize;
			for (int c = 0; c < tracks; c++) {
				int m = (int)row[c].module - 1;
				if (m > 0 && m < limit && tsynth_module_used(m, net)) used[m] = 1;
			}
		}
	}
	int count = 0;
	for (int m = 0; m < limit; m++) count += used[m];
	return count;
}

void note_offs(midi_track* t, midi_pat* mp, int ch)
{
	for (int c = 0; c < KALDER_MIDI_EXPORT_MAX_TRACKS; c++) {
		if (mp->note[c] < 0) continue;
		put_time(t, t->time, DELTA_PATTERN_END);
		put_bytes(&t->buf, (uint8_t)(0x80 | ch), (uint8_t)mp->note[c], 127);
		mp->note[c] = -1;
	}
}

// The events of one cell of module `mod` on its pattern's track c.
void cell_events(midi_track* t, midi_pat* mp, int c, const kalder_pattern_event* cell, int64_t time, int mod, int ch)
{
	bool mine = cell->module == mod + 1;
	int sounding = mp->note[c];
	if (mine && cell->note >= 1 && cell->note <= 127) {
		if (sounding >= 0) {
			put_time(t, time, DELTA_NOTE_REPLACED);
			put_bytes(&t->buf, (uint8_t)(0x80 | ch), (uint8_t)sounding, 127);
		}
		put_time(t, time, DELTA_NOTE);
		put_bytes(&t->buf, (uint8_t)(0x90 | ch), (uint8_t)(cell->note - 1), cell_velocity(cell));
		mp->note[c] = (int16_t)(cell->note - 1);
	} else if (cell->note == 128 && sounding >= 0) {
		put_time(t, time, DELTA_NOTE);
		put_bytes(&t->buf, (uint8_t)(0x80 | ch), (uint8_t)sounding, cell_velocity(cell));
		mp->note[c] = -1;
	} else if (cell->note == 0 && cell->velocity && sounding >= 0) {
		put_time(t, time, DELTA_NOTE);
		put_bytes(&t->buf, (uint8_t)(0xA0 | ch), (uint8_t)sounding, cell_velocity(cell));
	}
	int ctl = cell->ctl_effect >> 8;
	if (mine && ctl >= 0x80) {
		int v = cell->value >> 8;
		put_time(t, time, DELTA_CTL);
		put_bytes(&t->buf, (uint8_t)(0xB0 | ch), (uint8_t)(ctl - 0x80), (uint8_t)(v >= 128 ? 127 : v));
	}
}

// One line of a covering pattern: its tracks in order of their delay (stable).
void line_events(midi_track* t, midi_pat* mp, const kalder_pattern* p, int line, int speed, int mod, int ch)
{
	if (line < 0 || line >= p->data_ysize) return;
	const kalder_pattern_event* row = p->data + (size_t)line * p->data_xsize;
	int tracks = visible_tracks(p);
	if (tracks > KALDER_MIDI_EXPORT_MAX_TRACKS) tracks = KALDER_MIDI_EXPORT_MAX_TRACKS;
	int order[KALDER_MIDI_EXPORT_MAX_TRACKS];
	int delay[KALDER_MIDI_EXPORT_MAX_TRACKS];
	for (int c = 0; c < tracks; c++) {
		int effect = row[c].ctl_effect & 0xFF;
		delay[c] = effect >= 0x41 && effect <= 0x5F ? effect - 0x40 : 0;
		int j = c;
		while (j > 0 && delay[order[j - 1]] > delay[c]) {
			order[j] = order[j - 1];
			j--;
		}
		order[j] = c;
	}
	for (int i = 0; i < tracks; i++) {
		int c = order[i];
		cell_events(t, mp, c, &row[c], t->time + (int64_t)delay[c] * speed / 32, mod, ch);
	}
}

// Builds module `mod`'s track into t (lines 0..lines, map with lines + 1 entries).
void build_track(midi_track* t, int mod, bool first, const kalder_tempo* map, int lines, kalder_engine* e)
{
	const tsynth_module* m = &e->net->mods[mod];
	int ch = m->midi_out_ch & 15;
	midi_buf* b = &t->buf;

	size_t name_len = strnlen(m->name, sizeof(m->name));
	put_time(t, 0, DELTA_NOTE);
	put_bytes(b, 0xFF, 0x03);
	put_vlq(b, (uint32_t)name_len);
	put(b, m->name, name_len);
	int bank = m->midi_out_bank;
	if (bank >= 0) {
		if (bank > 127) {
			put_time(t, 0, DELTA_CTL);
			put_bytes(b, (uint8_t)(0xB0 | ch), 0, (uint8_t)((bank >> 7) & 127));
		}
		put_time(t, 0, DELTA_CTL);
		put_bytes(b, (uint8_t)(0xB0 | ch), 32, (uint8_t)(bank & 127));
	}
	if (m->midi_out_prog >= 0) {
		put_time(t, 0, DELTA_CTL);
		put_bytes(b, (uint8_t)(0xC0 | ch), (uint8_t)(m->midi_out_prog & 127));
	}

	midi_pat pats[KALDER_MIDI_EXPORT_MAX_PATS];
	int pats_num = 0;
	int walk = 0;   // next index of sorted_pats to consider
	uint32_t last_bpm = 0;
	for (int k = 0; k <= lines && !b->failed; k++) {
		int speed = map[k].speed;
		if (first && map[k].bpm != last_bpm) {
			last_bpm = map[k].bpm;
			uint32_t us = 60000000u / last_bpm;
			if (us > 0xFFFFFF) us = 0xFFFFFF;   // three bytes: tempos below 4 BPM play at the slowest
			put_time(t, t->time, DELTA_TEMPO);
			uint8_t v[6] = { 0xFF, 0x51, 0x03, (uint8_t)(us >> 16), (uint8_t)(us >> 8), (uint8_t)us };
			put(b, v, 6);
		}
		while (walk < e->sorted_pats_num) {
			int slot = e->sorted_pats[walk];
			kalder_pattern* p = kalder_get_pattern(slot, e);
			if (p && e->pats_info[slot].x > k) break;
			walk++;
			if (!p || (int64_t)e->pats_info[slot].x + p->lines <= k || pats_num >= KALDER_MIDI_EXPORT_MAX_PATS) continue;
			midi_pat* mp = &pats[pats_num++];
			mp->slot = slot;
			for (int c = 0; c < KALDER_MIDI_EXPORT_MAX_TRACKS; c++) mp->note[c] = -1;
		}
		int kept = 0;
		for (int i = 0; i < pats_num; i++) {
			midi_pat* mp = &pats[i];
			kalder_pattern* p = kalder_get_pattern(mp->slot, e);
			int64_t x = e->pats_info[mp->slot].x;
			if (!p || !p->data || x + p->lines <= k) {
				note_offs(t, mp, ch);
				continue;
			}
			line_events(t, mp, p, (int)(k - x), speed, mod, ch);
			if (kept != i) pats[kept] = *mp;
			kept++;
		}
		pats_num = kept;
		t->time += speed;
	}
	uint8_t end[4] = { 0x00, 0xFF, 0x2F, 0x00 };   // at the last event's time
	put(b, end, 4);
}

bool write_all(const void* data, size_t n, int f)
{
	return n == 0 || ofs_write(data, 1, n, f) == n;
}

int export_file(const char* path, kalder_engine* e)
{
	tsynth_net* net = e->net;
	int lines = 0;
	for (int s = 0; e->pats && e->pats_info && s < e->pats_num; s++) {
		kalder_pattern* p = kalder_get_pattern(s, e);
		if (!p) continue;
		int64_t end = (int64_t)e->pats_info[s].x + p->lines;
		if (end > lines) lines = end > INT32_MAX - 1 ? INT32_MAX - 1 : (int)end;
	}
	kalder_tempo* map = (kalder_tempo*)omem_new(((size_t)lines + 1) * sizeof(kalder_tempo), "kalder_export_to_midi");
	if (!map) return KALDER_MIDI_EXPORT_ERR_MEMORY;
	kalder_get_tempo_map(map, nullptr, 0, lines + 1, e);

	int limit = net ? (int)(net->mods_num < 0x8000 ? net->mods_num : 0x8000) : 0;
	uint8_t* used = (uint8_t*)omem_znew((size_t)(limit ? limit : 1), "kalder_export_to_midi");
	if (!used) {
		omem_free(map);
		return KALDER_MIDI_EXPORT_ERR_MEMORY;
	}
	int count = net ? find_used_modules(used, limit, e) : 0;
	olog_message("MIDI export used modules: ");
	bool first = true;
	for (int m = 0; m < limit; m++) {
		if (!used[m]) continue;
		olog_message(first ? "%x" : ", %x", m);
		first = false;
	}
	olog_message("\n");
	olog_message("Total: %d\n", count);

	int result = 0;
	int f = ofs_save_open(path);
	if (f <= 0) {
		olog_message("Can't open file %s for writing\n", path);
		result = KALDER_MIDI_EXPORT_ERR_OPEN;
	} else {
		uint8_t h[14] = { 'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, (uint8_t)(count >> 8), (uint8_t)count, 0,
			KALDER_MIDI_EXPORT_PPQN };
		if (!write_all(h, sizeof(h), f)) result = KALDER_MIDI_EXPORT_ERR_WRITE;
		first = true;
		for (int m = 0; m < limit && result == 0; m++) {
			if (!used[m]) continue;
			midi_track t;
			memset(&t, 0, sizeof(t));
			build_track(&t, m, first, map, lines, e);
			first = false;
			if (t.buf.failed) {
				result = KALDER_MIDI_EXPORT_ERR_MEMORY;
			} else {
				uint8_t th[8] = { 'M', 'T', 'r', 'k' };
				put_be32(th + 4, (uint32_t)t.buf.size);
				if (!write_all(th, 8, f) || !write_all(t.buf.data, t.buf.size, f)) result = KALDER_MIDI_EXPORT_ERR_WRITE;
			}
			omem_free(t.buf.data);
		}
		if (ofs_save_close(f, result == 0) != 0 && result == 0) result = KALDER_MIDI_EXPORT_ERR_WRITE;
	}
	omem_free(used);
	omem_free(map);
	return result;
}

}

int kalder_export_to_midi(const char* path, kalder_engine* engine)
{
	kalder_engine* e = engine;
	if (!e || !path) return KALDER_MIDI_EXPORT_ERR_OPEN;
	kalder_stop_and_keep_record(e);
	kalder_host(KALDER_CB_STOP_SLOT, e);
	kalder_sort_patterns(e);
	int result = export_file(path, e);
	kalder_host(KALDER_CB_START_SLOT, e);
	if (result) olog_message("kalder_export_to_midi() error %d\n", result);
	return result;
}
