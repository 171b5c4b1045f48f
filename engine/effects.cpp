// The cell interpreter: one pattern cell, jam cell or live note becomes network
// events and transport changes in the context of the track that plays it.
//
// A cell is read once into a local copy (the main thread may replace a cell with
// one 8-byte store while the render reads), and the effects that write cells
// write whole cells the same way. The seeded generator on `rand_seed` makes
// random effects repeatable from a known seed.
#include "engine/patterns.h"
#include "engine/playback.h"
#include "engine/playback_internal.h"
#include "engine/record.h"
#include "engine/render.h"
#include "engine/rings.h"
#include "engine/transport.h"
#include "base/osys.h"
#include "synth/midi_io.h"
#include <cstdio>
#include <cstring>

namespace {

// Effect codes of the cell's low effect byte.
enum
{
	FX_SLIDE_UP = 0x01,
	FX_SLIDE_DOWN = 0x02,
	FX_SLIDE_TO_NOTE = 0x03,
	FX_VIBRATO = 0x04,
	FX_BEND_UP = 0x05,
	FX_BEND_DOWN = 0x06,
	FX_SAMPLE_OFFSET_REL = 0x07,
	FX_ARPEGGIO = 0x08,
	FX_SAMPLE_OFFSET = 0x09,
	FX_VEL_SLIDE = 0x0A,
	FX_TEMPO = 0x0F,
	FX_FINE_SLIDE_UP = 0x11,
	FX_FINE_SLIDE_DOWN = 0x12,
	FX_SET_MSB = 0x13,
	FX_CLEAR_MSB = 0x14,
	FX_TUNE = 0x15,
	FX_REPEAT = 0x19,
	FX_FINE_VEL = 0x1A,
	FX_CUT = 0x1C,
	FX_DELAY = 0x1D,
	FX_BPM = 0x1F,
	FX_RANDOM_NOTE = 0x20,
	FX_RANDOM_NOTE_VEL = 0x21,
	FX_RANDOM_VALUE = 0x22,
	FX_RANDOM_RANGE = 0x23,
	// Codes 0x24..0x29 form three pairs in note_from_elsewhere (line, track, track 0); the odd
	// code of each pair draws its index between the value's two bytes instead of taking the whole
	// value.
	FX_NOTE_FROM_LINE = 0x24,        // .. 0x29
	FX_NOTE_FROM_TRACK = 0x26,
	FX_NOTE_FROM_TRACK0 = 0x28,
	FX_NOTE_FROM_LAST = 0x29,
	FX_STOP = 0x30,
	FX_JUMP = 0x31,
	FX_JUMP_MODE = 0x32,
	FX_SLOT_SYNC = 0x33,
	FX_OPTIONS = 0x34,
	FX_MIDI_SLOT = 0x35,
	FX_CLEAR_CELL = 0x38,
	FX_ROTATE = 0x39,
	FX_POLYRHYTHM = 0x3A,
	FX_COPY_TO = 0x3B,
	FX_COPY_FROM = 0x3C,
	FX_RANDOM_WRITE = 0x3D,
	// For codes 0x41..0x5F the effect code itself becomes the track's counter, with the delay flag
	// set.
	FX_DELAY_FRACTION_FIRST = 0x41,
	FX_DELAY_FRACTION_LAST = 0x5F,
};

#define TEMPO_BPM_MAX 16000
// Projects whose version lies below this slide a 133 note over 6 ticks instead of over the current
// speed.
#define SLIDE_VERSION_SPEED 0x01090600u    // older projects slide a 133 note over 6 ticks
// Compared for equality: only projects of exactly this version load a zero value into the vibrato.
#define VIBRATO_ALWAYS_VERSION 0x01070000u // that version takes 0x04 0000 as rate 0, depth 0
// A remainder of exactly 16384 still rounds down in scale_random.
#define RAND_ROUND 0x4000                  // remainders above half of 32768 round up

// Where a cell plays: the track state, its note id and the placement whose
// render-side word follows the sounding notes.
struct place
{
	kalder_engine* e;
	tsynth_net* net;
	int slot;                    // KALDER_JAM_SLOT for the jam tracks
	kalder_pattern* pat;         // null for the jam tracks
	kalder_pattern_info* info;   // jam_info for the jam tracks
	kalder_play_state* ps;
	int play_track;              // 0xFFFF for the jam tracks
	int track;
	// Derived from the cell's address; while unknown, 134 lookups, borrowed notes and the
	// pattern-rewriting effects are skipped.
	int line;                    // the cell's pattern line, -1 unknown
	bool jam;
};

kalder_track_state* track_of(const place* pl)
{
	// No bounds check here: kalder_handle_pattern_event limits track to KALDER_MAX_TRACKS before
	// any place is built.
	return &pl->ps->tracks[pl->track];
}

int32_t id_of(const place* pl)
{
	return kalder_note_id(pl->play_track, pl->track);
}

kalder_pattern_event load_cell(const kalder_pattern_event* p)
{
	kalder_pattern_event c;
	// Every cell the interpreter reads passes through here, so its fields are decoded from one
	// local copy.
	memcpy(&c, p, sizeof(c));
	return c;
}

void store_cell(kalder_pattern_event* p, const kalder_pattern_event& c)
{
	memcpy(p, &c, sizeof(c));
}

kalder_pattern_event* pattern_cell(const kalder_pattern* pat, int line, int track)
{
	// Both the logical size (lines, channels) and the allocated grid (data_ysize, data_xsize)
	// bound the lookup, so a pattern whose sizes differ keeps reads inside its data.
	if (!pat || line < 0 || line >= pat->lines || line >= pat->data_ysize) return nullptr;
	if (track < 0 || track >= pat->channels || track >= pat->data_xsize) return nullptr;
	return &pat->data[(size_t)line * (size_t)pat->data_xsize + (size_t)track];
}

int cell_velocity(int v, const kalder_engine* e)
{
	// Byte 0 means full volume 256; byte b gives (b - 1) * 2, so 1 is silent and 129 is 256.
	// Example: byte 65 gives 128, and a velocity_scale of 128 halves it to 64.
	int r = v == 0 ? 256 : (v - 1) * 2;
	if (e->velocity_scale != 256) r = r * e->velocity_scale / 256;
	return r;
}

int next_random(kalder_engine* e)
{
	// Every call advances e->rand_seed, so the number and order of draws within a cell decide all
	// later random results.
	return pseudo_random_seeded(&e->rand_seed);
}

// a * r / 32768 with r = 0..32767, rounded up when the remainder exceeds half.
int64_t scale_random(int64_t a, int r)
{
	int64_t v = a * r;
	int64_t q = v / 32768;
	// Example: a = 3, r = 20000 gives 60000 = 1 * 32768 + 27232; the remainder exceeds 16384, so
	// the result is 2.
	if (v % 32768 > RAND_ROUND) q++;
	return q;
}

// lo + (hi - lo + 1) scaled by r: lo..hi.
int random_between(int a, int b, int r)
{
	int lo = a < b ? a : b;
	int hi = a < b ? b : a;
	// Equals lo + r * (hi - lo + 1) / 32768. Example: bytes 20 and 10 with r = 32767 give 10 +
	// 360437 / 32768 = 20, and r = 0 gives 10.
	return lo + (int)(((int64_t)r + (int64_t)(hi - lo) * r) / 32768);
}

bool valid_module(int mod, const place* pl)
{
	return tsynth_module_used(mod, pl->net);
}

void send_to_flagged(uint32_t command, uint32_t flag, int32_t id, int offset, tsynth_net* net)
{
	if (!net) return;
	for (uint32_t m = 0; m < net->mods_num; m++) {
		uint32_t f = net->mods[m].flags;
		// A module gets the event only when its flags hold every bit of `flag`; with USED |
		// STOP_NOTICE a used module without the notice bit is left out.
		if ((f & TSYNTH_FLAG_USED) && (f & flag) == flag)
			kalder_queue_note_event((int)m, command, id, offset, 0, 0, 0, net);
	}
}

void send_ctl(int mod, uint32_t command, int ctl, int value, int32_t id, int offset, tsynth_net* net)
{
	tsynth_event ev;
	memset(&ev, 0, sizeof(ev));
	ev.command = command;
	ev.id = id;
	ev.offset = offset;
	ev.ctl_num = (uint16_t)ctl;
	ev.ctl_val = (uint16_t)value;
	tsynth_add_event(mod, &ev, net);
}

uint32_t tick_length(const kalder_engine* e)
{
	// The running network's sampling rate takes precedence over the engine's own freq.
	return kalder_tick_size(e->net ? e->net->sampling_freq : e->freq, e->bpm);
}

// --- Transport codes -------------------------------------------------------

void transport_stop(int offset, kalder_engine* e)
{
	// Notes end first; the release store on playing then makes the stores above visible to a
	// thread that reads playing with acquire.
	kalder_all_pattern_notes_off(offset, e);
	kalder_shared(e->loop_pat).store(-1, std::memory_order_relaxed);
	e->next_loop_pat = -1;
	send_to_flagged(TSYNTH_CMD_STOP, TSYNTH_FLAG_USED | TSYNTH_FLAG_STOP_NOTICE, -1, offset, e->net);
	kalder_shared(e->playing).store(0, std::memory_order_release);
	kalder_send_notice(KALDER_NOTICE_STOP, e);
}

// `sync_start`: a jam play with effect 0x1D starts half a frame early, so that
// its first tick falls on this frame even after rounding.
void transport_play(int offset, int value, bool sync_start, kalder_engine* e)
{
	uint32_t len = tick_length(e);
	int64_t pos = len;
	// tick_pos at the full tick length matches what transport_set_position sets. With sync_start
	// it moves back 512 and wraps by whole ticks: a length of 300 gives -212 and then 88.
	if (sync_start && len > 0) {
		pos -= 512;
		while (pos < 0) pos += len;
	}
	e->tick_pos = (uint32_t)pos;
	// A value n stores n - 1 as the loop pattern, so 0 stores -1, the same as transport_stop.
	kalder_shared(e->loop_pat).store(value - 1, std::memory_order_relaxed);
	e->next_loop_pat = -1;
	e->tick = e->speed - 1;
	send_to_flagged(TSYNTH_CMD_PLAY, TSYNTH_FLAG_USED | TSYNTH_FLAG_PLAY_NOTICE, -1, offset, e->net);
	kalder_shared(e->playing).store(1, std::memory_order_release);
	kalder_send_notice(KALDER_NOTICE_PLAY, e);
}

// The next tick enters line `line` on its first frame.
void transport_set_position(int offset, int line, kalder_engine* e)
{
	if (kalder_shared(e->playing).load(std::memory_order_relaxed)) transport_stop(offset, e);
	e->tick_pos = tick_length(e);
	kalder_set_position(line, e);
	e->jump_request = 0;
	// The line steps one back after kalder_set_position, so the advance on the next tick lands on
	// `line` itself; clearing jump_request keeps a pending jump from overriding it.
	kalder_shared(e->line).store(kalder_shared(e->line).load(std::memory_order_relaxed) - 1,
		std::memory_order_relaxed);
	e->tick = e->speed - 1;
}

void transport_clean(int offset, int32_t id, kalder_engine* e)
{
	send_to_flagged(TSYNTH_CMD_CLEAN, TSYNTH_FLAG_USED, id, offset, e->net);
	if (e->live_events) {
		// Forgets all held live keys and restarts the jam round robin at track 0, since
		// free_jam_track starts after last_jam_track.
		memset(e->live_events->live_notes, 0, sizeof(e->live_events->live_notes));
		e->live_events->live_notes_num = 0;
		e->live_events->last_jam_track = -1;
	}
	kalder_reset_play_state(&e->jam, e);
	e->jam_tracks = 0;
	kalder_send_notice(KALDER_NOTICE_CLEAN, e);
}

// --- Notes -----------------------------------------------------------------

// Code 128: ends the track's note, or only sets its velocity when none sounds.
void track_note_off(int offset, int cell_vel, const place* pl)
{
	kalder_track_state* ts = track_of(pl);
	uint32_t bit = 1u << pl->track;
	int mod = pl->ps->track_mod[pl->track];
	// A velocity byte of 0 on a note-off gives 256 through cell_velocity.
	int vel = cell_velocity(cell_vel, pl->e);
	// Both the render state (notes_on) and the placement's notes_tracks word lose the track bit.
	if (pl->ps->notes_on & bit) {
		kalder_queue_note_event(mod, TSYNTH_CMD_NOTE_OFF, id_of(pl), offset, 0, vel, 0, pl->net);
		pl->ps->notes_on &= ~bit;
		pl->info->notes_tracks &= ~(int32_t)bit;
	} else if (cell_vel) {
		ts->velocity = (int16_t)vel;
		kalder_queue_note_event(mod, TSYNTH_CMD_SET_VELOCITY, id_of(pl), offset, 0, vel, 0, pl->net);
	}
}

// A cell's velocity without a note: the track's sounding note takes it.
void track_set_velocity(int offset, int cell_vel, const place* pl)
{
	uint32_t bit = 1u << pl->track;
	int mod = pl->ps->track_mod[pl->track];
	// Nothing happens without a sounding note or with an unused module.
	if (!(pl->ps->notes_on & bit) || !valid_module(mod, pl)) return;
	int vel = cell_velocity(cell_vel, pl->e);
	track_of(pl)->velocity = (int16_t)vel;
	kalder_queue_note_event(mod, TSYNTH_CMD_SET_VELOCITY, id_of(pl), offset, 0, vel, 0, pl->net);
}

// Pitch of note 1..127, or of code 133 with `value`, on module `mod`.
int32_t note_pitch_of(int note, int32_t value, int mod, const place* pl)
{
	const kalder_engine* e = pl->e;
	const tsynth_module* m = &pl->net->mods[mod];
	// 64 bits: tuning and 133 values come from files and effects unbounded.
	int64_t tune = (int64_t)e->pitch_offset - (int64_t)m->relative_note * 256 - m->finetune;
	int64_t p = note == 133 ? tune + value : tune + (int64_t)(121 - note) * 256;
	p = p > INT32_MAX ? INT32_MAX : (p < INT32_MIN ? INT32_MIN : p);
	// A 133 pitch is its value plus the tune, without the older-version clamp below.
	if (note == 133) return (int32_t)p;
	// Before KALDER_VERSION_PITCH_CLAMP, pitch values above KALDER_PITCH_LOWEST are held at it.
	if (e->version < KALDER_VERSION_PITCH_CLAMP && p > KALDER_PITCH_LOWEST) p = KALDER_PITCH_LOWEST;
	return (int32_t)p;
}

// What a cell plays once its before-the-note effects are applied.
struct note_play
{
	int note;        // 1..127, 133, or 0 = none
	int32_t value;   // the pitch value of a 133 note (may exceed 16 bits after 0x24..0x29)
	int mod;         // -1 none
	// Raw byte, converted by cell_velocity only when the note starts.
	int velocity;    // cell velocity byte
};

// Starts the note (or only aims a slide at it). Returns true when the cell
// carried a playable note.
bool play_note(int offset, const note_play& np, const kalder_pattern_event& c, const place* pl)
{
	// An unused module or none (-1) drops the note, and the caller treats the cell as carrying no
	// note.
	if (np.note == 0 || !valid_module(np.mod, pl)) return false;
	kalder_track_state* ts = track_of(pl);
	int fx = c.ctl_effect & 0xFF;
	int32_t pitch = note_pitch_of(np.note, np.value, np.mod, pl);
	// base_pitch keeps the unbent pitch: later 0x05/0x06 effects bend from it, so repeated bends
	// do not add up.
	ts->base_pitch = pitch;
	ts->note_pitch = pitch;
	// 0x05 lowers the pitch value (a higher sound) by the cell value, 0x06 raises it.
	if (fx == FX_BEND_UP) ts->note_pitch = pitch - c.value;
	if (fx == FX_BEND_DOWN) ts->note_pitch = pitch + c.value;
	bool slide = fx == FX_SLIDE_TO_NOTE;
	if (!pl->jam && pl->line >= 0) {
		// Cells marked 134 to the right lend their bends and slide to this note.
		for (int t = pl->track + 1;; t++) {
			const kalder_pattern_event* p = pattern_cell(pl->pat, pl->line, t);
			if (!p) break;
			kalder_pattern_event n = load_cell(p);
			// The run stops at the first cell that is not 134 or lies outside the pattern.
			if (n.note != 134) break;
			int nfx = n.ctl_effect & 0xFF;
			if (nfx == FX_BEND_UP) ts->note_pitch -= n.value;
			else if (nfx == FX_BEND_DOWN) ts->note_pitch += n.value;
			else if (nfx == FX_SLIDE_TO_NOTE) slide = true;
		}
	}
	// Set even for a slide, so effect_after_note still treats the cell as carrying a note.
	ts->flags |= KALDER_TRACK_FLAG_NOTE;
	// No note-on goes out; with effect 0x03 on the cell, effect_after_note aims the slide at
	// note_pitch.
	if (slide) {
		// The glide keeps the sounding note, so what the cell says about its
		// volume goes to that note, as from a cell without a note.
		if (np.velocity) track_set_velocity(offset, np.velocity, pl);
		return true;
	}

	int vel = cell_velocity(np.velocity, pl->e);
	ts->velocity = (int16_t)vel;
	uint32_t bit = 1u << pl->track;
	kalder_play_state* ps = pl->ps;
	int old = ps->track_mod[pl->track];
	// A note still sounding on another valid module is ended at full velocity, as the new note-on
	// goes to a different module.
	if ((ps->notes_on & bit) && old != np.mod && valid_module(old, pl))
		kalder_queue_note_event(old, TSYNTH_CMD_NOTE_OFF, id_of(pl), offset, 0, 256, 0, pl->net);
	// Example: note 61 sends MIDI note 60; a 133 pitch converts back through KALDER_PITCH_LOWEST
	// in whole semitones.
	int midi_note = np.note == 133 ? (KALDER_PITCH_LOWEST - pitch) / 256 : np.note - 1;
	kalder_queue_note_event(np.mod, TSYNTH_CMD_NOTE_ON, id_of(pl), offset, midi_note, vel, ts->note_pitch, pl->net);
	ts->cur_pitch = ts->note_pitch;
	ps->track_mod[pl->track] = (int16_t)np.mod;
	ps->notes_on |= bit;
	pl->info->notes_tracks |= (int32_t)bit;
	ts->vib_phase = 0;
	return true;
}

// Effects 0x24..0x29: the note comes from another cell of the same pattern.
// Returns false when the note is dropped.
bool note_from_elsewhere(int offset, int fx, const kalder_pattern_event& c, note_play* np, const place* pl)
{
	const kalder_pattern* pat = pl->pat;
	int n = c.value;
	// Without a draw the whole 16-bit value is the index; odd codes draw between its high and low
	// byte.
	if (fx & 1) n = random_between(c.value >> 8, c.value & 0xFF, next_random(pl->e));
	const kalder_pattern_event* src = nullptr;
	if (fx == FX_NOTE_FROM_TRACK || fx == FX_NOTE_FROM_TRACK + 1) src = pattern_cell(pat, pl->line, n);
	else if (fx == FX_NOTE_FROM_LINE || fx == FX_NOTE_FROM_LINE + 1) src = pattern_cell(pat, n, pl->track);
	else src = pattern_cell(pat, n, 0);
	if (!src) return true;   // no such cell: the cell plays as it is
	kalder_pattern_event s = load_cell(src);
	int32_t pitch;
	if (s.note >= 1 && s.note <= 127) {
		// The source note becomes a raw pitch without module tune; note_pitch_of adds the tune of
		// the playing module, because np turns into a 133 note.
		pitch = (121 - s.note) * 256;
		if (pl->e->version < KALDER_VERSION_PITCH_CLAMP && pitch > KALDER_PITCH_LOWEST) pitch = KALDER_PITCH_LOWEST;
	} else if (s.note == 133) {
		pitch = s.value;
	} else {
		// A source note-off ends this track's note with the cell's velocity; any other code drops
		// the note.
		if (s.note == 128) track_note_off(offset, c.velocity, pl);
		return false;
	}
	// The cell's own note transposes around 61: source 49 gives 72 * 256 = 18432, and cell note 63
	// subtracts 512, two semitones higher.
	if ((c.note >= 1 && c.note <= 127) || c.note == 133) pitch -= (c.note - 61) * 256;
	np->note = 133;
	np->value = pitch;
	// The cell's own module takes precedence; otherwise the source cell's module is used.
	np->mod = c.module ? c.module - 1 : s.module - 1;
	return true;
}

// Effect 0x23: a random value between two bytes, in the controller's own range
// when it takes direct values.
int random_range(const kalder_pattern_event& c, int mod, const place* pl)
{
	// The draw comes first, so the seed advances even when the controller check fails.
	int r = next_random(pl->e);
	int xx = c.value >> 8, yy = c.value & 0xFF;
	int lo = xx < yy ? xx : yy;
	int hi = xx < yy ? yy : xx;
	int ctl = (c.ctl_effect >> 8) - 1;
	if (ctl >= 0 && valid_module(mod, pl)) {
		const tsynth_module* m = &pl->net->mods[mod];
		// Direct controllers get the two bytes clamped to their min..max and scaled across that
		// span.
		if ((uint32_t)ctl < m->ctls_num && m->ctls[ctl].type == TSYNTH_CTL_DIRECT) {
			const tsynth_ctl* k = &m->ctls[ctl];
			lo = lo < k->min ? k->min : lo > k->max ? k->max : lo;
			hi = hi < k->min ? k->min : hi > k->max ? k->max : hi;
			return lo + (int)scale_random(hi - lo, r);
		}
	}
	// Otherwise the bytes map 0..255 onto 0..32768: bytes 64 and 128 start at 64 * 32768 / 255 =
	// 8224.
	return lo * 32768 / 255 + (int)scale_random((int64_t)(hi - lo) * 32768 / 255, r);
}

// --- Effects after the note -------------------------------------------------

void set_tempo(int value, bool bpm_only, kalder_engine* e)
{
	// Values below 0x20 set ticks per line, 0 becoming 1. Effect 0x1F (bpm_only) skips these
	// branches, so small values there are BPMs.
	if (!bpm_only && value < 0x20) {
		int speed = (value & 0xFF) ? (value & 0xFF) : 1;
		if (speed != e->speed) {
			e->speed = (uint8_t)speed;
			kalder_shared(e->tempo_counter).fetch_add(1, std::memory_order_relaxed);
			e->change_counter++;
		}
		return;
	}
	// 0xF0xx and 0xF1xx set the two time grids, each at least 2; these bump the counters even when
	// the grid is unchanged.
	if (!bpm_only && (value & 0xFF00) == 0xF000) {
		int g = value & 0xFF;
		e->tgrid = (uint8_t)(g < 2 ? 2 : g);
		kalder_shared(e->tempo_counter).fetch_add(1, std::memory_order_relaxed);
		kalder_shared(e->tgrid_counter).fetch_add(1, std::memory_order_relaxed);
		e->change_counter++;
		return;
	}
	if (!bpm_only && (value & 0xFF00) == 0xF100) {
		int g = value & 0xFF;
		e->tgrid2 = (uint8_t)(g < 2 ? 2 : g);
		kalder_shared(e->tempo_counter).fetch_add(1, std::memory_order_relaxed);
		kalder_shared(e->tgrid_counter).fetch_add(1, std::memory_order_relaxed);
		e->change_counter++;
		return;
	}
	// All other values are a BPM, 0 becoming 1 and values above 16000 held at 16000; the counters
	// move only when it changes.
	int bpm = value == 0 ? 1 : value > TEMPO_BPM_MAX ? TEMPO_BPM_MAX : value;
	if (bpm != e->bpm) {
		e->bpm = (uint16_t)bpm;
		kalder_shared(e->tempo_counter).fetch_add(1, std::memory_order_relaxed);
		e->change_counter++;
	}
}

void set_slide_speed(int value, kalder_track_state* ts)
{
	// 0 keeps the previous speed; otherwise the low 14 bits times 4, so 0x0010 gives 64.
	if (value) ts->slide_speed = (uint16_t)((value & 0x3FFF) * 4);
}

int jump_target(int value, const place* pl)
{
	kalder_engine* e = pl->e;
	int64_t line = kalder_shared(e->line).load(std::memory_order_relaxed);
	int64_t t;
	switch (e->jump_mode) {
	case 1: t = (int64_t)pl->info->x + value; break;
	case 2: t = (int64_t)pl->info->x - value; break;
	case 3: t = line + 1 + value; break;
	case 4: t = line + 1 - value; break;
	default: t = value; break;
	}
	return t > INT32_MAX ? INT32_MAX : (t < INT32_MIN ? INT32_MIN : (int)t);
}

// Effects 0x3B, 0x3C: track `track` of the whole shorter pattern. False when
// either pattern lacks the track.
bool copy_track(const kalder_pattern* from, kalder_pattern* to, int track)
{
	if (!from || !to || !from->data || !to->data) return false;
	if (track >= from->channels || track >= to->channels) return false;
	// Only the shorter pattern's lines are copied, and cells outside either grid are skipped.
	int lines = from->lines < to->lines ? from->lines : to->lines;
	for (int l = 0; l < lines; l++) {
		const kalder_pattern_event* s = pattern_cell(from, l, track);
		kalder_pattern_event* d = pattern_cell(to, l, track);
		if (s && d) store_cell(d, load_cell(s));
	}
	return true;
}

kalder_pattern* pattern_named_by(int yy, kalder_engine* e)
{
	char name[3];
	// The byte becomes two upper-case hex digits, 10 giving 0A; three bytes hold them and the
	// terminator.
	snprintf(name, sizeof(name), "%02X", yy & 0xFF);
	return kalder_get_pattern(kalder_find_pattern_by_name(name, e), e);
}

// Effect 0x3D: a random value from the range and kind on track 0 of lines
// XX .. XX + 2, written into track YY of this line.
void random_write(const kalder_pattern_event& c, const place* pl)
{
	kalder_pattern* pat = pl->pat;
	int xx = c.value >> 8, yy = c.value & 0xFF;
	// The draw comes before the bounds checks, so the seed advances even when nothing is written.
	int r = next_random(pl->e);
	// Lines XX and XX + 1 give the bounds in their values, line XX + 2 the kind 0..7; any other
	// kind writes the cell back unchanged.
	if (xx + 2 >= pat->lines || yy >= pat->channels) return;
	const kalder_pattern_event* pa = pattern_cell(pat, xx, 0);
	const kalder_pattern_event* pb = pattern_cell(pat, xx + 1, 0);
	const kalder_pattern_event* pk = pattern_cell(pat, xx + 2, 0);
	kalder_pattern_event* dst = pattern_cell(pat, pl->line, yy);
	if (!pa || !pb || !pk || !dst) return;
	int v = random_between(load_cell(pa).value, load_cell(pb).value, r);
	kalder_pattern_event d = load_cell(dst);
	switch (load_cell(pk).value) {
	case 0: d.note = (uint8_t)(v > 127 ? 127 : v); break;
	// Kind 1 stores a velocity byte: values are held at 128 and raised by 1, so 200 becomes 129.
	case 1: d.velocity = (uint8_t)((v > 128 ? 128 : v) + 1); break;
	case 2: d.module = (uint16_t)(v + 1); break;
	case 3: d.ctl_effect = (uint16_t)((d.ctl_effect & 0xFF) | ((v & 0xFF) << 8)); break;
	case 4: d.ctl_effect = (uint16_t)((d.ctl_effect & 0xFF00) | (v & 0xFF)); break;
	case 5: d.value = (uint16_t)((d.value & 0xFF) | ((v & 0xFF) << 8)); break;
	case 6: d.value = (uint16_t)((d.value & 0xFF00) | (v & 0xFF)); break;
	case 7: d.value = (uint16_t)v; break;
	default: break;
	}
	store_cell(dst, d);
	// change_counter rises whenever the bounds hold, whether or not the cell changed.
	pl->e->change_counter++;
}

void effect_after_note(int offset, const kalder_pattern_event& c, int value, int fx_mod, bool carried_note,
	const place* pl)
{
	kalder_engine* e = pl->e;
	kalder_track_state* ts = track_of(pl);
	int fx = c.ctl_effect & 0xFF;
	int xx = (value >> 8) & 0xFF, yy = value & 0xFF;
	tsynth_net* net = pl->net;
	switch (fx) {
	case FX_SLIDE_UP:
		ts->flags |= KALDER_TRACK_FLAG_SLIDE;
		ts->target_pitch = -KALDER_PITCH_LOWEST;
		set_slide_speed(value, ts);
		break;
	case FX_SLIDE_DOWN:
		ts->flags |= KALDER_TRACK_FLAG_SLIDE;
		ts->target_pitch = e->version >= KALDER_VERSION_PITCH_CLAMP ? 0xF000 : KALDER_PITCH_LOWEST;
		set_slide_speed(value, ts);
		break;
	case FX_SLIDE_TO_NOTE:
		ts->flags |= KALDER_TRACK_FLAG_SLIDE;
		set_slide_speed(value, ts);
		// The target moves only when the cell carried a note or a delayed one set the note flag;
		// otherwise the old target stays.
		if (carried_note) {
			ts->target_pitch = ts->note_pitch;
			if (c.note == 133) {
				// For a 133 note the speed covers the distance in one line: from 15360 to 14336 at
				// speed 4 gives 256 per tick, held to 1..0xFFFF; older versions divide by 6.
				int64_t d = (int64_t)ts->note_pitch - ts->cur_pitch;
				if (d < 0) d = -d;
				int ticks = e->version < SLIDE_VERSION_SPEED ? 6 : (e->speed ? e->speed : 1);
				d /= ticks;
				ts->slide_speed = (uint16_t)(d < 1 ? 1 : d > 0xFFFF ? 0xFFFF : d);
			}
		}
		break;
	case FX_VIBRATO:
		ts->flags |= KALDER_TRACK_FLAG_VIBRATO;
		// A zero value keeps the last rate and depth, except in projects of exactly
		// VIBRATO_ALWAYS_VERSION.
		if (value || e->version == VIBRATO_ALWAYS_VERSION) {
			ts->vib_rate = (uint8_t)xx;
			ts->vib_depth = (uint8_t)yy;
		}
		break;
	case FX_BEND_UP:
	case FX_BEND_DOWN: {
		// Bends count from base_pitch: base 15360 bent up by 256 gives 15104; cur and target pitch
		// shift by the same difference, so a running slide keeps its distance.
		int32_t np = fx == FX_BEND_UP ? ts->base_pitch - value : ts->base_pitch + value;
		int32_t d = np - ts->note_pitch;
		if (d) {
			ts->note_pitch = np;
			ts->cur_pitch += d;
			ts->target_pitch += d;
			ts->flags |= KALDER_TRACK_FLAG_SEND_PITCH;
		}
		break;
	}
	case FX_SAMPLE_OFFSET_REL:
	case FX_SAMPLE_OFFSET: {
		tsynth_event ev;
		memset(&ev, 0, sizeof(ev));
		ev.command = fx == FX_SAMPLE_OFFSET ? TSYNTH_CMD_SAMPLE_OFFSET : TSYNTH_CMD_SAMPLE_OFFSET_REL;
		ev.id = id_of(pl);
		ev.offset = offset;
		// 0x09 takes the value in units of 256, 0x07 as it is.
		ev.value = fx == FX_SAMPLE_OFFSET ? value * 256 : value;
		tsynth_add_event(fx_mod, &ev, net);
		break;
	}
	case FX_ARPEGGIO: ts->arpeggio = (uint16_t)value; break;
	case FX_VEL_SLIDE:
		// xx slides up and yy down; when both are set yy wins.
		if (xx) ts->vel_slide = (int16_t)xx;
		if (yy) ts->vel_slide = (int16_t)-yy;
		break;
	case FX_TEMPO: set_tempo(value, false, e); break;
	case FX_BPM: set_tempo(value, true, e); break;
	case FX_FINE_SLIDE_UP:
	case FX_FINE_SLIDE_DOWN: {
		// A zero value reuses the last slide speed; the step is applied once now, within plus or
		// minus KALDER_PITCH_LOWEST.
		int step = ts->slide_speed;
		if (value) {
			step = (value & 0x3FFF) * 4;
			ts->slide_speed = (uint16_t)step;
		}
		if (fx == FX_FINE_SLIDE_UP) {
			int32_t p = ts->cur_pitch - step;
			ts->cur_pitch = p < -KALDER_PITCH_LOWEST ? -KALDER_PITCH_LOWEST : p;
		} else {
			int32_t p = ts->cur_pitch + step;
			ts->cur_pitch = p > KALDER_PITCH_LOWEST ? KALDER_PITCH_LOWEST : p;
		}
		ts->flags |= KALDER_TRACK_FLAG_SEND_PITCH;
		break;
	}
	case FX_SET_MSB:
	case FX_CLEAR_MSB: {
		tsynth_event ev;
		memset(&ev, 0, sizeof(ev));
		ev.command = fx == FX_SET_MSB ? TSYNTH_CMD_SET_FLAGS : TSYNTH_CMD_CLEAR_FLAGS;
		ev.id = id_of(pl);
		ev.offset = offset;
		// Bit 0x1 mutes, 0x10 solos, 0x100 bypasses: 0x0011 gives mute and solo.
		ev.msb = (uint8_t)(((value & 0x1) ? TSYNTH_MSB_MUTE : 0) | ((value & 0x10) ? TSYNTH_MSB_SOLO : 0) |
			((value & 0x100) ? TSYNTH_MSB_BYPASS : 0));
		tsynth_add_event(fx_mod, &ev, net);
		break;
	}
	case FX_TUNE:
		if (value) {
			tsynth_event ev;
			memset(&ev, 0, sizeof(ev));
			ev.command = TSYNTH_CMD_SET_TUNE;
			ev.id = id_of(pl);
			ev.offset = offset;
			// Bytes centre on 128: xx 0x80 and yy 0x90 give relative note 0 and finetune 32, and a
			// zero byte gives -512.
			ev.finetune = (int16_t)(yy ? (yy - 128) * 2 : -512);   // below -256: keep
			ev.relative_note = (int16_t)(xx ? xx - 128 : -512);
			tsynth_add_event(fx_mod, &ev, net);
		}
		break;
	case FX_REPEAT:
		// The low 5 bits of yy give the count, stored plus one; zero clears the counter but leaves
		// the repeat flag as it was.
		if (yy & 31) {
			ts->counter = (uint8_t)((yy & 31) + 1);
			ts->flags |= KALDER_TRACK_FLAG_REPEAT;
		} else {
			ts->counter = 0;
		}
		break;
	case FX_FINE_VEL: {
		// xx is added and capped at 256, then yy subtracted and floored at 0: velocity 200 with
		// 0x4010 gives 240.
		int v = ts->velocity + xx;
		if (v > 256) v = 256;
		v -= yy;
		if (v < 0) v = 0;
		if (v != ts->velocity) {
			ts->velocity = (int16_t)v;
			ts->flags |= KALDER_TRACK_FLAG_SEND_VELOCITY;
		}
		break;
	}
	case FX_CUT:
		// A top nibble of 1 cuts the velocity instead of the note; the count is the low 5 bits of
		// yy plus one.
		ts->counter = (uint8_t)((yy & 31) + 1);
		ts->flags |= (value & 0xF000) == 0x1000 ? KALDER_TRACK_FLAG_CUT_VELOCITY : KALDER_TRACK_FLAG_CUT;
		break;
	// Nonzero 0x1D values return before the note in handle_cell, so only value 0 reaches here.
	case FX_DELAY: ts->counter = 0; break;
	case FX_JUMP:
		// The jump is only requested here; the line changes where jump_request is read.
		e->jump_line = jump_target(value, pl);
		e->jump_request = 1;
		break;
	case FX_JUMP_MODE: e->jump_mode = (uint8_t)yy; break;
	case FX_SLOT_SYNC:
		if (!(e->flags & KALDER_ENGINE_FLAG_NO_OUTPUT)) {
			// The offset becomes absolute by adding the piece's start; nothing is reported when
			// the engine has no output.
			e->sync_offset = e->piece_offset + offset;
			kalder_host(KALDER_CB_SYNC_OFFSET, e);
		}
		break;
	case FX_OPTIONS: {
		static const uint32_t bits[3] = { KALDER_ENGINE_FLAG_NO_TICK0_SLIDES, KALDER_ENGINE_FLAG_NO_TICK0_VEL_SLIDES,
			KALDER_ENGINE_FLAG_STRICT_LIVE_ROUND_ROBIN };
		uint32_t f = e->flags;
		// xx bits set flags and yy bits clear them; clearing comes second, so a bit present in
		// both ends cleared.
		for (int i = 0; i < 3; i++)
			if (xx & (1 << i)) f |= bits[i];
		for (int i = 0; i < 3; i++)
			if (yy & (1 << i)) f &= ~bits[i];
		if (f != e->flags) {
			e->flags = f;
			e->change_counter++;
		}
		break;
	}
	case FX_MIDI_SLOT: {
		tsynth_event ev;
		memset(&ev, 0, sizeof(ev));
		ev.command = TSYNTH_CMD_SET_SLOT;
		ev.id = id_of(pl);
		ev.offset = offset;
		ev.slot_kind = (uint8_t)xx;
		ev.slot_ctl = (uint8_t)yy;
		tsynth_add_event(fx_mod, &ev, net);
		break;
	}
	default: break;
	}
	// Jam cells and cells without a known line stop here, since what follows rewrites the pattern.
	if (pl->jam || pl->line < 0) return;

	// Effects that rewrite the pattern itself.
	kalder_pattern* pat = pl->pat;
	switch (fx) {
	case FX_CLEAR_CELL: {
		int r = next_random(e);
		// yy 0xFF clears whenever track xx exists; the draw happens either way.
		if (((r / 128) & 255) <= yy && xx < pat->channels) {
			kalder_pattern_event* d = pattern_cell(pat, pl->line, xx);
			if (d) {
				store_cell(d, kalder_pattern_event {});
				e->change_counter++;
			}
		}
		break;
	}
	case FX_ROTATE:
		kalder_rotate_pattern_track(pl->slot, xx, 0, 0, yy, 0, e);
		e->change_counter++;
		break;
	case FX_POLYRHYTHM:
		// Acts only when the line count is not a multiple of yy: 16 lines with yy 3 leave 1 and
		// pass 2 and 3.
		if (yy && yy < pat->lines) {
			int rest = pat->lines % yy;
			if (rest) {
				kalder_rotate_pattern_track(pl->slot, xx, 0, 0, yy - rest, yy, e);
				e->change_counter++;
			}
		}
		break;
	case FX_COPY_TO:
	case FX_COPY_FROM: {
		kalder_pattern* other = pattern_named_by(yy, e);
		// 0x3B copies track xx of this pattern into the pattern named by yy, 0x3C the other way; a
		// null pattern copies nothing.
		bool done = fx == FX_COPY_TO ? copy_track(pat, other, xx) : copy_track(other, pat, xx);
		if (done) e->change_counter++;
		break;
	}
	case FX_RANDOM_WRITE: random_write(c, pl); break;
	default: break;
	}
}

// --- The interpreter ---------------------------------------------------------

void handle_cell(int offset, const kalder_pattern_event& c, place* pl)
{
	kalder_engine* e = pl->e;
	tsynth_net* net = pl->net;

	// 134 on a pattern: the controller and effect act on the nearest track to the
	// left that is not 134 itself.
	if (c.note == 134 && !pl->jam) {
		// Without a line, or with only 134 cells to the left, the whole cell is ignored.
		if (pl->line < 0) return;
		int t = pl->track - 1;
		while (t >= 0) {
			const kalder_pattern_event* p = pattern_cell(pl->pat, pl->line, t);
			if (!p || load_cell(p).note != 134) break;
			t--;
		}
		if (t < 0) return;
		// From here on the place plays on the found track, for the controller and effects as well.
		pl->track = t;
	}
	kalder_track_state* ts = track_of(pl);
	kalder_play_state* ps = pl->ps;
	const int fx = c.ctl_effect & 0xFF;
	const int ctl = c.ctl_effect >> 8;
	const bool has_note = (c.note >= 1 && c.note <= 127) || c.note == 133;
	// np starts from the cell: no note unless 1..127 or 133, and the one-based module field
	// becomes -1 when it is 0.
	note_play np = { has_note ? c.note : 0, c.value, c.module ? c.module - 1 : -1, c.velocity };
	// The random effects may replace value; the controller part then sends the replaced value.
	int value = c.value;
	int code = c.note;
	bool carried_note = false;
	// A replay runs the repeat, cut and delay actions stored in the track flags instead of the
	// cell's own effects.
	const bool replay = ts->flags & KALDER_TRACK_FLAG_REPLAY;

	if (replay) {
		if (ts->flags & KALDER_TRACK_FLAG_REPEAT) {
			// The repeat counter reloads from the low 5 bits of the value each time, without the
			// plus one of the first pass.
			ts->counter = (uint8_t)((c.value & 0xFF) & 31);
			play_note(offset, np, c, pl);
		}
		if (ts->flags & KALDER_TRACK_FLAG_CUT) track_note_off(offset, 0, pl);
		if (ts->flags & KALDER_TRACK_FLAG_CUT_VELOCITY) {
			ts->velocity = 0;
			kalder_queue_note_event(ps->track_mod[pl->track], TSYNTH_CMD_SET_VELOCITY, id_of(pl), offset, 0, 0, 0,
				net);
		}
		if ((ts->flags & KALDER_TRACK_FLAG_DELAY) && !(ts->flags & KALDER_TRACK_FLAG_REPEAT)) {
			// A delayed note-off (recorded takes write them) must still end its
			// note; a delayed volume without a note reaches the sounding one.
			if (c.note == 128) track_note_off(offset, c.velocity, pl);
			else if (c.note == 0 && c.velocity) track_set_velocity(offset, c.velocity, pl);
			else play_note(offset, np, c, pl);
		}
	} else {
		// Effects that act before the note.
		if ((fx == FX_DELAY && value) || (fx >= FX_DELAY_FRACTION_FIRST && fx <= FX_DELAY_FRACTION_LAST)) {
			// Marks that the waiting cell carries a note, so its later effect part treats it as
			// carried.
			if (has_note) ts->flags |= KALDER_TRACK_FLAG_NOTE;
			if (fx != FX_DELAY) {
				// 0x41..0x5F store their own code as the counter; 0x1D stores the low 5 bits of
				// the value plus one.
				ts->counter = (uint8_t)fx;
				ts->flags |= KALDER_TRACK_FLAG_DELAY;
			} else if (value & 31) {
				ts->counter = (uint8_t)((value & 31) + 1);
				ts->flags |= KALDER_TRACK_FLAG_DELAY;
			}
			return;   // the whole cell waits, the controller too
		}
		switch (fx) {
		case FX_RANDOM_NOTE:
			// The note survives only when the draw stays below the value.
			if (next_random(e) >= value) np.note = 0;
			break;
		case FX_RANDOM_NOTE_VEL: {
			int r = next_random(e);
			if (r >= value) np.note = 0;
			// With a velocity byte the draw scales it: byte 129 with r = 16384 gives 65; without
			// one the velocity is r / 256 + 1.
			np.velocity = c.velocity ? ((c.velocity - 1) * r / 32768) + 1 : r / 256 + 1;
			break;
		}
		// The value is capped at 0x8000 and then scaled by the draw.
		case FX_RANDOM_VALUE: value = (int)scale_random(value < 0x8000 ? value : 0x8000, next_random(e)); break;
		case FX_RANDOM_RANGE: {
			// The cell's module, or else the track's current one, decides whether a direct
			// controller range applies.
			int mod = np.mod >= 0 ? np.mod : ps->track_mod[pl->track];
			value = random_range(c, mod, pl);
			break;
		}
		case FX_STOP:
			transport_stop(offset, e);
			// The stop's own velocity is sent here, which is why case 0 below skips 0x30.
			if (c.velocity)
				kalder_queue_note_event(ps->track_mod[pl->track], TSYNTH_CMD_SET_VELOCITY, id_of(pl), offset, 0,
					cell_velocity(c.velocity, e), 0, net);
			break;
		default:
			if (fx >= FX_NOTE_FROM_LINE && fx <= FX_NOTE_FROM_LAST && !pl->jam && pl->line >= 0) {
				if (!note_from_elsewhere(offset, fx, c, &np, pl)) np.note = 0;
				else if (np.note == 133) code = 133;   // the borrowed pitch replaces the cell's own note or code
			}
			break;
		}
		// Runs for every cell that did not wait; with no note in np it returns false, and the
		// codes below still run.
		carried_note = play_note(offset, np, c, pl);

		switch (code) {
		case 128: track_note_off(offset, c.velocity, pl); break;
		// 129 silences every used module, 130 cleans the modules and the jam state, 131 stops.
		case 129: send_to_flagged(TSYNTH_CMD_ALL_NOTES_OFF, TSYNTH_FLAG_USED, id_of(pl), offset, net); break;
		case 130: transport_clean(offset, id_of(pl), e); break;
		case 131: transport_stop(offset, e); break;
		// c.value becomes the loop pattern plus one; only jam cells with 0x1D start half a frame
		// early.
		case 132: transport_play(offset, c.value, pl->jam && fx == FX_DELAY, e); break;
		case 135:
			kalder_shared(e->loop_pat).store(-1, std::memory_order_relaxed);
			e->next_loop_pat = -1;
			kalder_send_notice(KALDER_NOTICE_LOOP_LEFT, e);
			break;
		case 136: transport_set_position(offset, c.value, e); break;
		case 137:
			// Stopped: only the position moves. Playing: it stops, moves and starts again with no
			// loop pattern.
			if (!kalder_shared(e->playing).load(std::memory_order_relaxed)) {
				kalder_set_position(c.value, e);
			} else {
				transport_set_position(offset, c.value, e);   // stops first
				transport_play(offset, 0, false, e);
			}
			break;
		case 140:
			// Code 140 cleans the cell's module, or the track's current one when the cell names
			// none.
			kalder_queue_note_event(c.module ? c.module - 1 : ps->track_mod[pl->track], TSYNTH_CMD_CLEAN, id_of(pl),
				offset, 0, 0, 0, net);
			break;
		case 0:
			// A volume written without a note (imported volume commands, a bare
			// instrument) changes the note that sounds. A speed or tempo cell only
			// carries the channel's volume along; a stop sends it itself.
			if (c.velocity && np.note == 0 && fx != FX_TEMPO && fx != FX_STOP)
				track_set_velocity(offset, c.velocity, pl);
			break;
		default: break;
		}
	}

	// Controller part.
	if (ctl) {
		// Without a module the track's current module gets a local controller for this note id; a
		// module with any note code gets a local one, a module without a note a global one,
		// numbered from the high effect byte minus one.
		if (!c.module) {
			int mod = ps->track_mod[pl->track];
			if (valid_module(mod, pl)) send_ctl(mod, TSYNTH_CMD_SET_LOCAL_CTL, ctl - 1, value, id_of(pl), offset, net);
		} else if (c.note) {
			send_ctl(c.module - 1, TSYNTH_CMD_SET_LOCAL_CTL, ctl - 1, value, id_of(pl), offset, net);
		} else {
			send_ctl(c.module - 1, TSYNTH_CMD_SET_GLOBAL_CTL, ctl - 1, value, id_of(pl), offset, net);
		}
	}
	// Replays and cells without an effect end here.
	if (replay || fx == 0) return;
	// Effects go to the cell's module, or else to the module the track last played.
	int fx_mod = c.module ? c.module - 1 : ps->track_mod[pl->track];
	// A delayed note that set the note flag counts as carried, so a slide on it still gets its
	// target.
	effect_after_note(offset, c, value, fx_mod, carried_note || (ts->flags & KALDER_TRACK_FLAG_NOTE), pl);
}

// --- Live notes --------------------------------------------------------------

// A MIDI copy reaches module `mod` only when its MIDI-input settings take it.
bool midi_copy_accepted(int mod, const kalder_live_event* ev, const kalder_engine* e)
{
	if (!tsynth_module_used(mod, e->net)) return false;
	uint32_t f = e->net->mods[mod].midi_in_flags;
	if (f & TSYNTH_MIDI_IN_NEVER) return false;
	// Without the always bit only the selected module takes MIDI copies.
	if (!(f & TSYNTH_MIDI_IN_ALWAYS) && mod != e->selected_module) return false;
	uint32_t want = (f & TSYNTH_MIDI_IN_CHANNEL_MASK) >> TSYNTH_MIDI_IN_CHANNEL_SHIFT;
	uint32_t channel = (ev->flags >> KALDER_LIVE_CHANNEL_SHIFT) & 31;
	// Channel setting 0 takes all; setting 3 takes channel field 2, the event's channel being
	// zero-based.
	return want == 0 || want == channel + 1;
}

// The first jam track after the last one given whose note does not sound; -1 none.
int free_jam_track(const kalder_engine* e)
{
	int last = e->live_events->last_jam_track;
	for (int i = 1; i <= KALDER_JAM_TRACKS; i++) {
		// Round robin from the track after the last one; the double modulo lets last = -1 start at
		// track 0.
		int t = ((last + i) % KALDER_JAM_TRACKS + KALDER_JAM_TRACKS) % KALDER_JAM_TRACKS;
		if (!(e->jam.notes_on & (1u << t))) return t;
	}
	return -1;
}

void jam_cell(int offset, int note, int velocity, int module, int fx, int value, int track, kalder_engine* e)
{
	kalder_pattern_event c;
	memset(&c, 0, sizeof(c));
	c.note = (uint8_t)note;
	c.velocity = (uint8_t)velocity;
	c.module = (uint16_t)module;
	c.ctl_effect = (uint16_t)fx;
	c.value = (uint16_t)value;
	// Goes through kalder_handle_jam_event, which widens jam_tracks to cover the track.
	kalder_handle_jam_event(offset, &c, e->net, track, e);
}

void record_live(int kind, const kalder_live_event* ev, int v, int track, kalder_engine* e)
{
	if (!kalder_shared(e->recording).load(std::memory_order_relaxed) || !e->rec_buf) return;
	if ((ev->flags & KALDER_LIVE_FLAG_NO_RECORD) || !kalder_record_has_space(e)) return;
	// Kind 1 events record under KALDER_REC_SOURCE_THEREMIN; with source field 2 their track is
	// the event's channel.
	bool pitch = ((ev->flags >> KALDER_LIVE_KIND_SHIFT) & 3) == 1;
	int source = pitch ? KALDER_REC_SOURCE_THEREMIN : KALDER_REC_SOURCE_KEYS;
	if (pitch && ((ev->flags >> KALDER_LIVE_SOURCE_SHIFT) & 7) == 2)
		track = (int)((ev->flags >> KALDER_LIVE_CHANNEL_SHIFT) & 31);
	kalder_record_put_time(source, 0, 1, e);
	// The kind byte packs source * 8 + kind.
	kalder_record_put_byte((uint8_t)(source * 8 + kind), e);
	if (kind == KALDER_REC_NOTE_ON) {
		kalder_record_put_byte((uint8_t)ev->note, e);
		// v is a cell velocity byte of 1..129, so v - 1 fits a byte as 0..128.
		kalder_record_put_byte((uint8_t)(v - 1), e);
		kalder_record_put_varint(ev->module, e);
	} else if (kind == KALDER_REC_PITCH || kind == KALDER_REC_GLIDE) {
		kalder_record_put_varint((uint32_t)ev->note, e);
		kalder_record_put_byte((uint8_t)(v - 1), e);
		kalder_record_put_varint(ev->module, e);
	}
	kalder_record_put_varint((uint32_t)track, e);
	// rec_tracks grows to cover every track recorded for the source.
	if (track + 1 > e->rec_tracks[source]) e->rec_tracks[source] = track + 1;
}

void echo_live(const kalder_live_event* ev, int track, bool first, kalder_engine* e)
{
	if (!e->ui_msgs) return;
	kalder_ui_msg m;
	memset(&m, 0, sizeof(m));
	m.kind = KALDER_UI_MSG_ECHO;
	m.echo = *ev;
	// Bits 15..20 of the flags are replaced: the track goes into bits 16..20 and bit 15 marks a
	// key that found no jam note sounding.
	m.echo.flags = (ev->flags & ~0x1F8000u) | ((uint32_t)(track & 31) << 16) | (first ? 0x8000u : 0);
	kalder_send_ui_msg(&m, e);
}

}

void kalder_reset_track_for_line(kalder_track_state* ts)
{
	// Only the arpeggio-pitch flag survives; every other track flag, the velocity slide and the
	// arpeggio are cleared.
	ts->flags &= KALDER_TRACK_FLAG_ARPEGGIO_PITCH;
	ts->vel_slide = 0;
	ts->arpeggio = 0;
}

void kalder_handle_pattern_event(int offset, const kalder_pattern_event* cell, tsynth_net* net, int slot, int track,
	kalder_engine* engine)
{
	// Jam cells arrive through kalder_handle_jam_event with its own track bound; a slot that
	// kalder_get_playing_pattern does not find is ignored.
	if (!engine || !cell || !net || track < 0 || track >= KALDER_MAX_TRACKS) return;
	place pl;
	memset(&pl, 0, sizeof(pl));
	pl.e = engine;
	pl.net = net;
	pl.slot = slot;
	pl.track = track;
	pl.line = -1;
	if (slot == KALDER_JAM_SLOT) {
		pl.jam = true;
		pl.info = &engine->jam_info;
		pl.ps = &engine->jam;
		pl.play_track = 0xFFFF;
	} else {
		kalder_playing_pattern pp;
		if (!kalder_get_playing_pattern(slot, engine, &pp)) return;
		pl.pat = pp.pat;
		pl.info = pp.info;
		pl.ps = pp.ps;
		pl.play_track = pp.play_track;
		const kalder_pattern_event* first = pp.pat->data;
		size_t cells = (size_t)pp.pat->data_xsize * (size_t)pp.pat->data_ysize;
		if (cell >= first && cell < first + cells) pl.line = (int)((size_t)(cell - first) / (size_t)pp.pat->data_xsize);
	}
	kalder_pattern_event c = load_cell(cell);
	handle_cell(offset, c, &pl);
}

void kalder_handle_jam_event(int offset, const kalder_pattern_event* cell, tsynth_net* net, int track,
	kalder_engine* engine)
{
	if (!engine || !cell || track < 0 || track >= KALDER_JAM_TRACKS) return;
	// jam_tracks holds the highest jam track used plus one.
	if (track + 1 > engine->jam_tracks) engine->jam_tracks = track + 1;
	kalder_handle_pattern_event(offset, cell, net, KALDER_JAM_SLOT, track, engine);
}

void kalder_handle_live_event(int offset, const kalder_live_event* event, int mod_num, kalder_engine* engine)
{
	kalder_engine* e = engine;
	if (!e || !event || !e->live_events || !e->net) return;
	kalder_live_events* le = e->live_events;
	kalder_live_event ev = *event;
	// A positive mod_num marks a MIDI copy: it is filtered by that module's MIDI settings and
	// played on it.
	if (mod_num > 0) {
		if (!midi_copy_accepted(mod_num, &ev, e)) return;
		ev.module = (uint16_t)mod_num;
	}
	const bool on = ev.flags & KALDER_LIVE_FLAG_ON;
	const int kind = (ev.flags >> KALDER_LIVE_KIND_SHIFT) & 3;
	const bool recording = kalder_shared(e->recording).load(std::memory_order_relaxed) != 0;
	const int line = kalder_shared(e->line).load(std::memory_order_relaxed);
	// In strict mode last_jam_track is not reset here, so the tracks keep rotating.
	if (!(e->flags & KALDER_ENGINE_FLAG_STRICT_LIVE_ROUND_ROBIN)) {
		// Chords go to neighbouring jam tracks; a new chord starts over.
		if (!recording && !on) le->last_jam_track = -1;
		if (recording && on && line != le->last_rec_line) {
			le->last_jam_track = -1;
			le->last_rec_line = line;
		}
	}

	int v = ev.velocity * le->velocity_scale;
	// Velocity becomes a cell byte 1..129: velocity 100 with scale 128 gives 12800 / 128 + 1 =
	// 101, and products from 129 * 128 up give 129.
	v = v >= 129 * 128 ? 129 : v / 128 + 1;
	int echo_track = 0;
	bool first = false;
	if (kind <= 1 && on) {
		// first holds when no jam note sounded before this key; echo_track 31 stays when the key
		// gets no track.
		first = e->jam.notes_on == 0;
		echo_track = 31;
		kalder_live_note* ln = kalder_live_note_lookup(&ev, KALDER_LIVE_NOTE_ADD, e);
		bool sounding = ln && ln->active && ln->jam_track >= 0;
		// Pitch values go into a 16-bit cell value.
		int32_t pitch = ev.note < 0 ? 0 : ev.note > 0xFFFF ? 0xFFFF : ev.note;
		if (sounding && kind == 1) {
			// A new pitch of a sounding pitch note glides there.
			int t = ln->jam_track;
			jam_cell(offset, 133, v, ev.module + 1, FX_SLIDE_TO_NOTE, pitch, t, e);
			record_live(KALDER_REC_GLIDE, &ev, v, t, e);
			echo_track = t;
		} else if (sounding && (ev.flags & KALDER_LIVE_FLAG_NO_RETRIGGER)) {
			echo_track = ln->jam_track;   // echo only
		} else if (ln) {
			// A sounding key without the no-retrigger flag is ended on its old track before it
			// plays on a free one.
			if (sounding) jam_cell(offset, 128, 0, 0, 0, 0, ln->jam_track, e);
			// Cell notes are 1..127: a key outside them cannot be played as a cell.
			bool playable = kind == 1 || (ev.note >= 0 && ev.note <= 126);
			// With no free track the key is still held, with jam_track -1, so its release sends
			// nothing.
			int t = playable ? free_jam_track(e) : -1;
			ln->note = ev.note;
			ln->module = (int16_t)ev.module;
			ln->flags = ev.flags;
			ln->jam_track = (int8_t)t;
			ln->active = 1;
			if (t >= 0) {
				le->last_jam_track = t;
				kalder_reset_track_for_line(&e->jam.tracks[t]);
				if (kind == 0) {
					// Key numbers are zero-based, cell notes one-based.
					jam_cell(offset, ev.note + 1, v, ev.module + 1, 0, 0, t, e);
					record_live(KALDER_REC_NOTE_ON, &ev, v, t, e);
				} else {
					jam_cell(offset, 133, v, ev.module + 1, 0, pitch, t, e);
					record_live(KALDER_REC_PITCH, &ev, v, t, e);
				}
				echo_track = t;
			}
		}
	} else if (kind <= 1) {
		kalder_live_note* ln = kalder_live_note_lookup(&ev, KALDER_LIVE_NOTE_RELEASE, e);
		if (ln && ln->jam_track >= 0) {
			int t = ln->jam_track;
			kalder_reset_track_for_line(&e->jam.tracks[t]);
			jam_cell(offset, 128, 0, 0, 0, 0, t, e);
			record_live(KALDER_REC_NOTE_OFF, &ev, v, t, e);
			echo_track = t;
		}
	}
	// Events that pass the filters above are echoed even when nothing played.
	echo_live(&ev, echo_track, first, e);
}
