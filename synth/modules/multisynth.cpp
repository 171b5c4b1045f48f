// MultiSynth: routes the notes it gets to the modules on its outputs, to all of
// them or, note by note, to one output chosen by a rule (note, voice, cycle or
// chance). On the way it transposes and detunes, can map every note onto a
// recorded scale through a pitch curve, and shapes the velocity by two curves
// and random variation. Its window edits the three curves.
#include "synth/modules/multisynth.h"
#include "synth/modules/modules.h"
#include "synth/module_window.h"
#include "base/clamp.h"
#include "base/omem.h"
#include "base/oprofile.h"
#include "base/osys.h"
#include "base/othread.h"
#include "synth/opt_menu.h"
#include "synth/raw_curve.h"
#include "synth/strings.h"
#include "synth/tables.h"
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

// Registers the eight controllers in the order of the enum C_TRANSPOSE..C_CURVE2, which is also
// the field order of multisynth_data, after sizing the controller storage to MS_CTLS.
void register_ctls(int mod_num, multisynth_data* d, tsynth_net* net)
{
	auto S = tsynth_get_string;
	tsynth_resize_ctls_storage(mod_num, MS_CTLS, net);
	// Transpose and finetune get show offsets of -128 and -256, so their neutral values (128 and
	// 256 per the field comments) are offset to 0.
	int c = tsynth_register_ctl(mod_num, S(108), "", 0, 256, 128, 1, &d->transpose, 128, 0, net);
	tsynth_set_ctl_show_offset(mod_num, c, -128, net);
	tsynth_register_ctl(mod_num, S(249), "", 0, 4096, 0, 0, &d->rand_pitch, -1, 1, net);
	tsynth_register_ctl(mod_num, S(250), "", 0, 256, 256, 0, &d->velocity, -1, 0, net);
	c = tsynth_register_ctl(mod_num, S(251), "", 0, 512, 256, 0, &d->finetune, 256, 0, net);
	tsynth_set_ctl_show_offset(mod_num, c, -256, net);
	tsynth_register_ctl(mod_num, S(252), "", 0, 32768, 0, 0, &d->rand_phase, -1, 1, net);
	tsynth_register_ctl(mod_num, S(254), "", 0, 32768, 0, 0, &d->rand_velocity, -1, 1, net);
	tsynth_register_ctl(mod_num, S(255), "", 0, 32768, 0, 0, &d->phase, -1, 0, net);
	tsynth_register_ctl(mod_num, S(248), "", 0, 256, 256, 0, &d->curve2_influence, -1, 0, net);
}

// Mixes the module number into the incoming note id. The result depends only on id and mod_num, so
// a later note-off or pitch event with the same id finds the record the note-on stored.
int32_t map_id(int32_t id, int mod_num)
{
	uint32_t m = (uint32_t)mod_num;
	return (int32_t)(((uint32_t)id + m * 32) ^ ((m & 15) << 12) ^ (m << ((m & 3) + 26)));
}

// Frees every record, the spare at MS_SPARE included, without sending any note-off (ms_silenced
// sends them first).
void free_all(multisynth_data* d)
{
	for (ms_note& r : d->n) r = { -1, 0, 0, 0, 0 };
	d->used = 0;
}

// The port mode sits in bits 6..9 of the options word; 0, meaning every output, when the options
// chunk is absent.
uint32_t port_mode(const multisynth_data* d)
{
	return d->options ? (d->options->word & MS_PORT_MASK) >> MS_PORT_SHIFT : 0;
}

uint32_t word(const multisynth_data* d)
{
	return d->options ? d->options->word : 0;
}

// Fetched or made with its default; a short chunk from a file is grown, the
// missing entries getting the default.
void* setup_curve(int mod_num, multisynth_data* d, int curve, tsynth_net* net)
{
	const ms_curve_def& c = g_curves[curve];
	size_t had = 0;
	// had is the byte size of an existing chunk, 0 when there is none.
	if (tsynth_get_chunk_info(mod_num, c.chunk, net, &had, nullptr, nullptr) != 0) had = 0;
	int created = 0;
	void* p = tsynth_get_or_new_chunk(mod_num, c.chunk, (size_t)(c.entries * c.bytes), &created, 0, net);
	if (!p) return nullptr;
	// A new chunk holds defaults, so the curve's user bit is cleared. Scale recording is also
	// switched off, since it writes into a curve.
	if (created) {
		d->curve_flags &= ~(1u << curve);
		if (d->options) d->options->word &= ~MS_RECORD_SCALE;
		net->change_counter++;
		had = 0;
	} else {
		d->curve_flags |= 1u << curve;
	}
	// Fills only the entries the existing bytes do not cover. For example, a 100-byte pitch curve
	// (2 bytes each) keeps entries 0..49, and entries 50..127 get 0x4000 + i*256. A full chunk is
	// left untouched, and a new one is filled from 0.
	for (int i = (int)(had / c.bytes); i < c.entries; i++) {
		if (c.bytes == 1) ((uint8_t*)p)[i] = (uint8_t)ms_curve_default(curve, i);
		else ((uint16_t*)p)[i] = (uint16_t)ms_curve_default(curve, i);
	}
	return p;
}

void setup(int mod_num, multisynth_data* d, tsynth_net* net)
{
	// Run on TSYNTH_CMD_SETUP_FINISHED; fetches or creates the 8-byte options chunk 1, then the
	// three curves.
	d->options = (ms_options*)tsynth_get_or_new_chunk(mod_num, 1, sizeof(ms_options), nullptr, 1, net);
	for (int c = 0; c < 3; c++) setup_curve(mod_num, d, c, net);
}

void mark_defaults(int mod_num, multisynth_data* d, bool saving, tsynth_net* net)
{
	// A curve whose user bit is clear still holds defaults. Around a save, its chunk's
	// TSYNTH_CHUNK_FLAG_NO_SAVE is passed in one flag argument when saving and in the other
	// afterwards.
	for (int c = 0; c < 3; c++) {
		if (d->curve_flags & (1u << c)) continue;
		if (saving) tsynth_change_chunk_flags(mod_num, g_curves[c].chunk, net, TSYNTH_CHUNK_FLAG_NO_SAVE, 0);
		else tsynth_change_chunk_flags(mod_num, g_curves[c].chunk, net, 0, TSYNTH_CHUNK_FLAG_NO_SAVE);
	}
}

// Two seeds keep random output choice (rand2) from shifting the pitch, velocity and phase sequence
// (rand1).
int rand1(multisynth_data* d)
{
	return pseudo_random_seeded(&d->seed1);
}

int rand2(multisynth_data* d)
{
	return pseudo_random_seeded(&d->seed2);
}

int32_t random_pitch(multisynth_data* d)
{
	if (d->rand_pitch == 0) return 0;
	// (rand1 & 0x1FFF) - 4096 spans -4096..4095, so the result lies in -rand_pitch..rand_pitch.
	// For example, rand_pitch 256 with a raw 6144 gives 256*2048/4096 = 128.
	return (int32_t)((int64_t)d->rand_pitch * ((rand1(d) & 0x1FFF) - 4096) / 4096);
}

void shrink_used(multisynth_data* d)
{
	while (d->used > 0 && d->n[d->used - 1].id == -1) d->used--;
}

// Slots of the output links that hold a module number.
int set_slots(const tsynth_module* m, int* slots)
{
	int e = 0;
	// At most 256 slots, matching the caller's array; slots with a negative link are skipped.
	for (int i = 0; i < m->output_links_num && e < 256; i++)
		if (m->output_links[i] >= 0) slots[e++] = i;
	return e;
}

// Sends `ev` with pitch M to the record's port (0: every output slot).
void route(int mod_num, const multisynth_data* d, const tsynth_event* ev, int port, int32_t M, tsynth_net* net)
{
	const tsynth_module* m = &net->mods[mod_num];
	const uint32_t version = (uint32_t)net->host_value;
	// A port above 0 sends to slot port-1 alone, and a port beyond the link count drops the event.
	int from = 0, to = m->output_links_num;
	if (port > 0) {
		if (port > m->output_links_num) return;
		from = port - 1;
		to = port;
	}
	(void)d;
	for (int i = from; i < to; i++) {
		const int t = m->output_links[i];
		if (!tsynth_module_used(t, net)) continue;
		tsynth_event out = *ev;
		if (ev->command == TSYNTH_CMD_NOTE_ON || ev->command == TSYNTH_CMD_SET_PITCH ||
			ev->command == TSYNTH_CMD_SET_VELOCITY || ev->command == TSYNTH_CMD_NOTE_OFF) {
			// Pitch-carrying events are re-based for each target. For example, M 15360 to a target
			// with relative_note 12 and finetune 0 gives 15360 - 3072 = 12288, which is note 72
			// instead of 60 under the 30720 - pitch rule. Other events pass unchanged.
			int64_t p = (int64_t)M - net->mods[t].finetune - 256 * (int64_t)net->mods[t].relative_note;
			// Projects older than MS_CLAMP_PITCH send any pitch above 30719 as 30720; otherwise
			// sat32 keeps the value in int32 range.
			if (version < MS_CLAMP_PITCH && p > 30719) p = 30720;
			out.pitch = sat32(p);
		}
		tsynth_add_event(t, &out, net);
	}
}

void send_off(int mod_num, multisynth_data* d, int32_t id, int port, int offset, tsynth_net* net)
{
	tsynth_event ev;
	memset(&ev, 0, sizeof(ev));
	ev.command = TSYNTH_CMD_NOTE_OFF;
	ev.id = id;
	ev.offset = offset;
	// Pitch is computed by route from M = 0 for each target, like any note-off.
	ev.velocity = 256;
	route(mod_num, d, &ev, port, 0, net);
}

void record_scale(int mod_num, multisynth_data* d, const tsynth_event* ev, tsynth_net* net)
{
	// 3072 is one octave (12 * 256), so r is the note's position within its octave. Pitches above
	// 30720 (dd < 0) are ignored, as is a short or missing curve.
	const int64_t dd = 30720 - (int64_t)ev->pitch;
	uint16_t* c = (uint16_t*)ms_curve_data(mod_num, 2, net);
	if (dd < 0 || !c) return;
	const int32_t r = (int32_t)(dd % 3072);
	for (int k = 0; k <= 10; k++) {
		const int lo = 12 * k, hi = 12 * k + 12 < 128 ? 12 * k + 12 : 128;
		const int32_t v = 0x4000 + r + 3072 * k;
		// The first recorded note fills every octave with its value. A later note starts at entry
		// 12k + r/256, then raises entries forward while they are below v, or lowers them backward
		// while above, so each octave stays a step function. For example, pitch 15360 gives r = 0,
		// so in octave 1 it writes 0x4000 + 3072 from entry 12.
		if (d->scale_count == 0) {
			for (int i = lo; i < hi; i++) c[i] = (uint16_t)v;
			continue;
		}
		const int j = 12 * k + (r >> 8);
		if (j >= 128) continue;
		if (c[j] < v)
			for (int i = j; i < hi && c[i] < v; i++) c[i] = (uint16_t)v;
		else if (c[j] > v)
			for (int i = j; i >= lo && c[i] > v; i--) c[i] = (uint16_t)v;
	}
	d->scale_count++;
	// Bit 2 makes output_pitch apply the curve and keeps the curve saved.
	d->curve_flags |= 4;
	net->mods[mod_num].values_counter++;
}

// Returns 0 for all outputs, slot+1 for one output, or -1 when no link exists, in which case the
// caller keeps the record's old port.
int choose_port(multisynth_data* d, const tsynth_module* m, int idx, int32_t M)
{
	const uint32_t mode = port_mode(d);
	int slots[256];
	const int e = set_slots(m, slots);
	if (mode == 0) return 0;
	if (e == 0) return -1;   // left as it was
	int k = 0;
	switch (mode) {
	// Mode 1 picks by note number. For example, with 4 slots, M 15360 (note 60) gives slot 0 and M
	// 15104 (note 61) gives slot 1. The second modulo keeps negative notes in range.
	case 1: k = (int)(((30720 - (int64_t)M) / 256 % e + e) % e); break;
	case 2: k = idx % e; break;
	case 3: {
		// Round robin starts at rr and takes the first slot that no other held record uses. If all
		// are busy it falls back to rr. rr then moves past the pick.
		if (d->rr >= e || d->rr < 0) d->rr = 0;
		k = -1;
		for (int s = 0; s < e && k < 0; s++) {
			const int c = (d->rr + s) % e;
			bool busy = false;
			for (int i = 0; i < d->used; i++)
				if (i != idx && d->n[i].id != -1 && d->n[i].port == slots[c] + 1) busy = true;
			if (!busy) k = c;
		}
		if (k < 0) k = d->rr;
		d->rr = k + 1;
		break;
	}
	case 4: k = (e * rand2(d)) >> 15; break;
	case 5: k = rand2(d) % e; break;
	// Like mode 4, but when there are 3 or more slots it redraws until the pick differs from the
	// previous one.
	case 6:
		k = (e * rand2(d)) >> 15;
		if (e >= 3)
			while (k == d->last_random3) k = (e * rand2(d)) >> 15;
		d->last_random3 = k;
		break;
	default: return 0;
	}
	return slots[k] + 1;
}

// The outgoing pitch of a record's stored pitch M (static note, scale curve, rounding, relative).
int32_t output_pitch(int mod_num, multisynth_data* d, const ms_note* r, int32_t M, tsynth_net* net)
{
	// From MS_STATIC_C5_NEW, the stored pitch is replaced by 15360 (note 60) with the same
	// transpose, finetune and random offsets as the input path.
	if (d->options && d->options->static_c5 && (uint32_t)net->host_value >= MS_STATIC_C5_NEW)
		M = 15360 - (d->finetune - 256) - (d->transpose - 128) * 256 + random_pitch(d);
	const uint32_t h = word(d);
	// The scale curve is used only when its user bit is set, i.e. it was recorded or written.
	const uint16_t* c = (d->curve_flags & 4) ? (const uint16_t*)ms_curve_data(mod_num, 2, net) : nullptr;
	if (c) {
		// a is note*256; MS_ROUND_NOTE adds 128 so truncation rounds to the nearest note. Adding
		// 0x10000 before dividing makes j a floor, so a = -1 gives j = -1.
		const int32_t a = ((h & MS_ROUND_NOTE) ? 30848 : 30720) - M;
		const int32_t j = (a + 0x10000) / 256 - 256;
		// Searches outward from the clamped index for the entry closest to a + 0x4000. On equal
		// distance the earlier candidate stays, since only a strictly smaller difference replaces
		// it. 0xB800 is 0x4000 + 30720, so a default curve (0x4000 + 256i) maps M back onto
		// itself.
		if (h & MS_ROUND_PITCH) {
			const int32_t want = a + 0x4000;
			const int s = j < 0 ? 0 : j > 127 ? 127 : j;
			int best = s;
			int64_t best_d = -1;
			for (int dist = 0; dist < 128; dist++) {
				for (int i : { s - dist, s + dist }) {
					if (i < 0 || i > 127) continue;
					int64_t diff = (int64_t)c[i] - want;
					if (diff < 0) diff = -diff;
					if (best_d < 0 || diff < best_d) {
						best_d = diff;
						best = i;
					}
				}
			}
			M = 0xB800 - c[best];
		} else {
			int32_t g;
			if (j < 0) g = c[0];
			else if (j >= 127) g = c[127];
			else if (h & MS_ROUND_NOTE) g = c[j];
			else g = ((256 - (a & 255)) * c[j] + (a & 255) * c[j + 1]) >> 8;
			M = 0xB800 - g;
		}
	} else if (h & (MS_ROUND_NOTE | MS_ROUND_PITCH)) {
		// 96384 is 376.5 * 256, so this rounds M to the nearest multiple of 256. For example,
		// 15300 becomes 15360 and 15200 becomes 15104.
		M = (376 - (96384 - M) / 256) * 256;
	}
	// Shifts by the input's offset from 15360; for example, in_pitch 15616 subtracts 256.
	if (h & MS_RELATIVE) M += 15360 - r->in_pitch;
	return M;
}

int64_t ms_note_event(int mod_num, tsynth_event* ev, multisynth_data* d, tsynth_net* net)
{
	tsynth_module* m = &net->mods[mod_num];
	const uint32_t version = (uint32_t)net->host_value;
	const bool note_on = ev->command == TSYNTH_CMD_NOTE_ON;
	// While recording a scale, note-ons only feed the curve and are not sent on.
	if (note_on && (word(d) & MS_RECORD_SCALE)) {
		record_scale(mod_num, d, ev, net);
		return 1;
	}
	const int32_t id = map_id(ev->id, mod_num);
	int idx = -1;
	for (int i = 0; i < d->used; i++)
		if (d->n[i].id == id) idx = i;
	const uint32_t mode = port_mode(d);
	// A repeated note-on first releases the held one when missed-off is set, or when its port may
	// change (mode 1 or 3..6).
	if (idx >= 0 && note_on && ((word(d) & MS_MISSED_OFF) || mode == 1 || mode >= 3))
		send_off(mod_num, d, id, d->n[idx].port, ev->offset, net);
	if (idx < 0) {
		// A new id takes the first free record, or the spare MS_SPARE when all 64 are busy.
		idx = MS_SPARE;
		for (int i = 0; i < MS_NOTES; i++)
			if (d->n[i].id == -1) {
				idx = i;
				break;
			}
	}
	ms_note* r = &d->n[idx];

	int32_t M;
	if (ev->command == TSYNTH_CMD_SET_VELOCITY) {
		M = r->pitch;
	} else {
		int64_t base = ev->pitch;
		if (d->options && d->options->static_c5 && version <= MS_STATIC_C5_OLD) base = 15360;
		// Transpose counts semitones of 256; for example, pitch 15360 with transpose 140 gives
		// 15360 - 12*256 = 12288.
		int64_t mm = base - (d->finetune - 256) - (int64_t)(d->transpose - 128) * 256;
		if (version == MS_OWN_FINETUNE) mm -= m->finetune;
		mm += random_pitch(d);
		// Clamped to half the int32 range so later offsets cannot overflow.
		M = (int32_t)(mm < INT32_MIN / 2 ? INT32_MIN / 2 : mm > INT32_MAX / 2 ? INT32_MAX / 2 : mm);
	}

	const int64_t note = 30720 - (int64_t)M;
	const int n = note < -255 ? 0 : note > 0x7FFF ? 127 : (int)(note / 256 < 0 ? 0 : note / 256 > 127 ? 127 : note / 256);
	// The velocity controller scales the input, then random variation cuts up to
	// rand_velocity/32768 of it. Next, curve 0 scales by c0[n]/255 per note, and curve 1 is
	// blended in by curve2_influence. For example, with velocity 256, input 200 and c0[n] 128, the
	// result is 100; influence 256 then gives c1[100].
	int64_t t = (int64_t)d->velocity * ev->velocity / 256;
	if (d->rand_velocity) t = ((0x8000 - (((int64_t)rand1(d) * d->rand_velocity) >> 15)) * t) >> 15;
	const uint8_t* c0 = (const uint8_t*)ms_curve_data(mod_num, 0, net);
	if (c0 && c0[n] != 255) t = t * c0[n] / 255;
	const uint8_t* c1 = (const uint8_t*)ms_curve_data(mod_num, 1, net);
	if (d->curve2_influence && c1) {
		const int i = t < 0 ? 0 : t > 256 ? 256 : (int)t;
		t = ((256 - d->curve2_influence) * t + d->curve2_influence * c1[i]) >> 8;
		if (t >= 255) t = 256;
	}
	tsynth_event out = *ev;
	out.id = id;
	out.velocity = (int16_t)t;

	// In trigger mode, a note-on at a pitch already held releases that note, sending the note-off
	// to its port, and starts nothing new.
	if (note_on && d->options && d->options->trigger) {
		for (int i = 0; i < d->used; i++) {
			if (d->n[i].id == -1 || d->n[i].pitch != M) continue;
			ms_note held = d->n[i];
			d->n[i] = { -1, 0, 0, 0, 0 };
			shrink_used(d);
			m->values_counter++;
			out.command = TSYNTH_CMD_NOTE_OFF;
			out.id = held.id;
			if (d->options->ignore_zero && t == 0) return 1;
			route(mod_num, d, &out, held.port, output_pitch(mod_num, d, &held, M, net), net);
			return 1;
		}
	}
	r->id = id;
	r->pitch = M;
	if (ev->command != TSYNTH_CMD_SET_VELOCITY) r->in_pitch = ev->pitch;
	if (note_on) {
		// Only note-ons choose a port; pitch and velocity changes go where the note went.
		const int port = choose_port(d, m, idx, M);
		if (port >= 0) r->port = (uint8_t)port;
	}
	r->velocity = (int16_t)t;
	// Capped at MS_NOTES, so the spare record stays outside the range that used covers.
	const int top = idx + 1 < MS_NOTES ? idx + 1 : MS_NOTES;
	if (d->used < top) d->used = top;
	m->values_counter++;

	const int32_t pitch = output_pitch(mod_num, d, r, M, net);
	// With ignore_zero, a zero velocity updates the record but is not sent.
	if (d->options && d->options->ignore_zero && t == 0) return 1;
	route(mod_num, d, &out, r->port, pitch, net);
	if (note_on && (d->phase || d->rand_phase)) {
		tsynth_event ph;
		memset(&ph, 0, sizeof(ph));
		ph.command = TSYNTH_CMD_SAMPLE_OFFSET_REL;
		ph.id = id;
		ph.offset = ev->offset;
		// Offset = phase + rand_phase * rand1 / 32768.
		ph.value = (int32_t)(d->phase + (int64_t)d->rand_phase * rand1(d) / 32768);
		route(mod_num, d, &ph, r->port, 0, net);
	}
	return 1;
}

int64_t ms_sample_offset(int mod_num, tsynth_event* ev, multisynth_data* d, tsynth_net* net)
{
	tsynth_event out = *ev;
	out.id = map_id(ev->id, mod_num);
	// Relative offsets gain the phase controller, capped at 0x8000.
	if (out.command == TSYNTH_CMD_SAMPLE_OFFSET_REL) {
		int64_t v = (int64_t)d->phase + ev->value;
		out.value = (int32_t)(v > 0x8000 ? 0x8000 : v);
	}
	// With a port mode, the offset goes only to the port of the held note with this id, and is
	// dropped if none is held.
	if (port_mode(d)) {
		for (int i = 0; i < d->used; i++)
			if (d->n[i].id == out.id) {
				route(mod_num, d, &out, d->n[i].port, 0, net);
				return 1;
			}
		return 1;
	}
	tsynth_add_event_to_outputs(&net->mods[mod_num], &out, net);
	return 1;
}

int64_t ms_note_off(int mod_num, tsynth_event* ev, multisynth_data* d, tsynth_net* net)
{
	// In trigger mode notes end only through repeated note-ons, so note-offs are ignored.
	if (d->options && d->options->trigger) return 1;
	tsynth_event out = *ev;
	out.id = map_id(ev->id, mod_num);
	int port = 0;
	for (int i = 0; i < d->used; i++) {
		if (d->n[i].id != out.id) continue;
		port = d->n[i].port;
		d->n[i] = { -1, 0, 0, 0, 0 };
		break;
	}
	shrink_used(d);
	net->mods[mod_num].values_counter++;
	const tsynth_module* m = &net->mods[mod_num];
	for (int i = 0; i < m->output_links_num; i++) {
		// Port 0, including when no record matched, sends to every used output. The pitch is not
		// re-based here.
		if (port > 0 && i != port - 1) continue;
		if (tsynth_module_used(m->output_links[i], net)) tsynth_add_event(m->output_links[i], &out, net);
	}
	return 1;
}

int64_t ms_silenced(int mod_num, multisynth_data* d, tsynth_net* net)
{
	// Sends a note-off for each held note to every output before freeing the records.
	for (int i = 0; i < d->used; i++)
		if (d->n[i].id != -1) send_off(mod_num, d, d->n[i].id, 0, 0, net);
	free_all(d);
	return 0;
}

int64_t ms_set_ctl(const tsynth_event* ev, multisynth_data* d)
{
	const int c = ev->ctl_num;
	// Only controllers 111..126 are option switches; any nonzero value means on. Other numbers
	// return 0.
	if (c < 111 || c > 126) return 0;
	if (!d->options) return 1;
	ms_options* o = d->options;
	const bool on = ev->ctl_val != 0;
	switch (c) {
	case 126: o->static_c5 = on; break;
	case 125: o->ignore_zero = on; break;
	case 124: o->shown_curve = (uint8_t)(ev->ctl_val % 3); break;
	case 123: o->trigger = on; break;
	case 122: o->word = on ? o->word | MS_MISSED_OFF : o->word & ~MS_MISSED_OFF; break;
	// Note and pitch rounding exclude each other; turning either on clears the other.
	case 121: o->word = (o->word & ~(MS_ROUND_NOTE | MS_ROUND_PITCH)) | (on ? MS_ROUND_NOTE : 0); break;
	case 120: o->word = (o->word & ~(MS_ROUND_NOTE | MS_ROUND_PITCH)) | (on ? MS_ROUND_PITCH : 0); break;
	case 119:
		o->word = on ? o->word | MS_RECORD_SCALE : o->word & ~MS_RECORD_SCALE;
		// Resetting the count makes the next recorded note fill whole octaves again.
		d->scale_count = 0;
		break;
	case 117: o->word = on ? o->word | MS_RELATIVE : o->word & ~MS_RELATIVE; break;
	case 118: break;
	default: {   // 111..116: port modes 6..1
		// 116..111 give modes 1..6; turning any of them off sets mode 0.
		const uint32_t mode = on ? (uint32_t)(117 - c) : 0;
		o->word = (o->word & ~MS_PORT_MASK) | (mode << MS_PORT_SHIFT);
		break;
	}
	}
	return 1;
}

// Curves as floats (36) or from them (37).
int64_t ms_data_io(int mod_num, const tsynth_event* ev, multisynth_data* d, tsynth_net* net)
{
	// ev->id picks curve 0..2, and ev->offset gives the entry count (full length when out of
	// range). Values are normalised by 255 or 65535. For example, writing 0.5 to curve 0 stores
	// 127.
	if (ev->id < 0 || ev->id > 2 || !ev->data) return 0;
	const ms_curve_def& c = g_curves[ev->id];
	void* p = ms_curve_data(mod_num, ev->id, net);
	if (!p) p = setup_curve(mod_num, d, ev->id, net);
	if (!p) return 0;
	const int len = ev->offset <= 0 || ev->offset > c.entries ? c.entries : ev->offset;
	const float scale = c.bytes == 1 ? 255.0f : 65535.0f;
	for (int i = 0; i < len; i++) {
		if (ev->command == TSYNTH_CMD_READ_DATA) {
			ev->data[i] = (c.bytes == 1 ? ((uint8_t*)p)[i] : ((uint16_t*)p)[i]) / scale;
			continue;
		}
		float v = ev->data[i] * scale;
		v = v > scale ? scale : v > 0.0f ? v : 0.0f;   // NaN gives 0
		if (c.bytes == 1) ((uint8_t*)p)[i] = (uint8_t)v;
		else ((uint16_t*)p)[i] = (uint16_t)v;
	}
	// A written curve counts as user data, so it is saved and, for curve 2, applied by
	// output_pitch.
	if (ev->command == TSYNTH_CMD_WRITE_DATA) d->curve_flags |= 1u << ev->id;
	return len;
}

}  // namespace

int64_t tsynth_multisynth(int mod_num, tsynth_event* ev, tsynth_net* net)
{
	// Descriptive queries are answered before the module's data is checked.
	switch (ev->command) {
	case TSYNTH_CMD_GET_DATA_SIZE: return sizeof(multisynth_data);
	case TSYNTH_CMD_GET_NAME: return (int64_t)(intptr_t) "MultiSynth";
	case TSYNTH_CMD_GET_INFO: {
		if (locale_lang_is_russian())
			return (int64_t)(intptr_t) "MultiSynth принятые звуковые сообщения (нота, высота тона, фаза, динамика) "
										"пересылает всем подключенным на его выход модулям-приемникам.\nФормула "
										"динамики: out=curve2(in*vel*random*curve1(pitch))";
		return (int64_t)(intptr_t) "MultiSynth sends the incoming events (note, pitch, phase, velocity) to any number "
									"of connected modules (receivers). It can also modify incoming events.\nVelocity "
									"formula: out=curve2(in*vel*random*curve1(pitch))";
	}
	case TSYNTH_CMD_GET_COLOR: return (int64_t)(intptr_t) "#DEFF00";
	case TSYNTH_CMD_GET_INPUTS:
	case TSYNTH_CMD_GET_OUTPUTS: return 0;
	case TSYNTH_CMD_GET_FLAGS: return TSYNTH_FLAG_GENERATOR | TSYNTH_FLAG_NO_SCOPE | TSYNTH_FLAG_NO_RENDER;
	case TSYNTH_CMD_GET_FLAGS2:
		return TSYNTH_FLAG2_SILENCED_NOTICE | TSYNTH_FLAG2_EVENT_OUTPUT | TSYNTH_FLAG2_EVENT_INPUT;
	default: break;
	}
	if (!tsynth_module_used(mod_num, net) || !net->mods[mod_num].data) return 0;
	multisynth_data* d = (multisynth_data*)net->mods[mod_num].data;
	// While silenced, note events return 0 without acting.
	const bool silenced = net->mods[mod_num].render_state & TSYNTH_RS_SILENCED;

	switch (ev->command) {
	case TSYNTH_CMD_INIT: {
		register_ctls(mod_num, d, net);
		const uint32_t now = otime_ticks();
		// The time and module number seed the two generators so instances differ.
		d->seed1 = (uint32_t)mod_num * 33 + now;
		d->seed2 = now + (uint32_t)mod_num * 72;
		free_all(d);
		tsynth_module_window_open(tsynth_multisynth, mod_num, d, net);
		return 1;
	}
	case TSYNTH_CMD_SETUP_FINISHED: setup(mod_num, d, net); return 1;
	case TSYNTH_CMD_BEFORE_SAVE: mark_defaults(mod_num, d, true, net); return 1;
	case TSYNTH_CMD_AFTER_SAVE: mark_defaults(mod_num, d, false, net); return 1;
	case TSYNTH_CMD_CLEAN:
		free_all(d);
		net->mods[mod_num].values_counter++;
		return 1;
	case TSYNTH_CMD_NOTE_ON:
	case TSYNTH_CMD_SET_PITCH:
	case TSYNTH_CMD_SET_VELOCITY: return silenced ? 0 : ms_note_event(mod_num, ev, d, net);
	case TSYNTH_CMD_SAMPLE_OFFSET:
	case TSYNTH_CMD_SAMPLE_OFFSET_REL: return silenced ? 0 : ms_sample_offset(mod_num, ev, d, net);
	case TSYNTH_CMD_NOTE_OFF: return silenced ? 0 : ms_note_off(mod_num, ev, d, net);
	case TSYNTH_CMD_ALL_NOTES_OFF:
		if (silenced) return 0;
		free_all(d);
		net->mods[mod_num].values_counter++;
		return 1;
	case TSYNTH_CMD_SET_LOCAL_CTL:
	case TSYNTH_CMD_SET_GLOBAL_CTL: return ms_set_ctl(ev, d);
	case TSYNTH_CMD_SILENCED: return ms_silenced(mod_num, d, net);
	case TSYNTH_CMD_READ_DATA:
	case TSYNTH_CMD_WRITE_DATA: return ms_data_io(mod_num, ev, d, net);
	// Clears the cached options and window pointers; port_mode, word and the handlers treat a null
	// options pointer as absent.
	case TSYNTH_CMD_CLOSE:
		tsynth_module_window_close(tsynth_multisynth, mod_num, d, net);
		d->options = nullptr;
		d->wm = nullptr;
		return 1;
	default: return 0;
	}
}
