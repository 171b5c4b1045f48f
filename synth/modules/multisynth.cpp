// MultiSynth: routes the notes it gets to the modules on its outputs, to all of
// them or, note by note, to one output chosen by a rule (note, voice, cycle or
// chance). On the way it transposes and detunes, can map every note onto a
// recorded scale through a pitch curve, and shapes the velocity by two curves
// and random variation. Its window edits the three curves.
#include "synth/modules/modules.h"
#include "base/omem.h"
#include "base/oprofile.h"
#include "base/osys.h"
#include "base/othread.h"
#include "synth/module_gui.h"
#include "synth/module_window_common.h"
#include "synth/opt_menu.h"
#include "synth/raw_curve.h"
#include "synth/strings.h"
#include "synth/tables.h"
#include "wm/dialogs/fdialog.h"
#include "wm/draw.h"
#include "wm/text.h"
#include "wm/theme.h"
#include "wm/widgets/dialog.h"
#include "wm/widgets/widgets.h"
#include "wm/wm.h"
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#define MS_NOTES 64
#define MS_SPARE MS_NOTES            // record used when all others are busy
#define MS_STATIC_C5_OLD 0x0108FFFF  // up to this project version the static note replaces the input
#define MS_STATIC_C5_NEW 0x01090000  // from this one it replaces the output
#define MS_OWN_FINETUNE 0x01070000   // the one version that also subtracts the module's finetune
#define MS_CLAMP_PITCH 0x01080000    // below it pitches above 30719 go out as 30720

// Options word bits (chunk 1, bytes 4..7).
#define MS_MISSED_OFF 0x1
#define MS_ROUND_NOTE 0x2
#define MS_ROUND_PITCH 0x4
#define MS_RECORD_SCALE 0x8
#define MS_RELATIVE 0x20
#define MS_PORT_SHIFT 6
#define MS_PORT_MASK (15u << MS_PORT_SHIFT)

struct ms_options   // chunk 1, 8 bytes
{
	uint8_t static_c5;
	uint8_t ignore_zero;
	uint8_t shown_curve;   // 0..2
	uint8_t trigger;
	uint32_t word;         // MS_ bits and the port mode
};
static_assert(sizeof(ms_options) == 8, "MultiSynth options chunk");

struct ms_note
{
	int32_t id;         // mapped note id, -1 free
	int32_t pitch;      // stored pitch M, 1/256 semitone
	int32_t in_pitch;   // incoming pitch
	int16_t velocity;
	uint8_t port;       // 0 all outputs, k: output link slot k - 1
};

struct multisynth_data
{
	// Controller values, in controller order.
	int32_t transpose;       // 0..256, 128 none
	int32_t rand_pitch;      // 0..4096
	int32_t velocity;        // 0..256
	int32_t finetune;        // 0..512, 256 none
	int32_t rand_phase;      // 0..32768
	int32_t rand_velocity;   // 0..32768
	int32_t phase;           // 0..32768
	int32_t curve2_influence;   // 0..256

	uint32_t seed1;          // pitch, velocity and phase randomness
	uint32_t seed2;          // random output choice
	ms_options* options;     // chunk 1
	ms_note n[MS_NOTES + 1];
	int32_t used;            // one more than the highest record used, <= 64
	int32_t rr;              // round-robin counter
	int32_t last_random3;
	uint32_t curve_flags;    // bit i: curve i holds user data
	int32_t scale_count;
	window_manager* wm;      // null: no user interface
};

enum { C_TRANSPOSE, C_RAND_PITCH, C_VELOCITY, C_FINETUNE, C_RAND_PHASE, C_RAND_VELOCITY, C_PHASE, C_CURVE2,
	MS_CTLS };

// Curves: chunk, entries, bytes per entry.
struct ms_curve_def
{
	int chunk, entries, bytes;
};
const ms_curve_def g_curves[3] = { { 0, 128, 1 }, { 2, 257, 1 }, { 3, 128, 2 } };

namespace {

void register_ctls(int mod_num, multisynth_data* d, tsynth_net* net)
{
	auto S = tsynth_get_string;
	tsynth_resize_ctls_storage(mod_num, MS_CTLS, net);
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

int32_t map_id(int32_t id, int mod_num)
{
	uint32_t m = (uint32_t)mod_num;
	return (int32_t)(((uint32_t)id + m * 32) ^ ((m & 15) << 12) ^ (m << ((m & 3) + 26)));
}

void free_all(multisynth_data* d)
{
	for (ms_note& r : d->n) r = { -1, 0, 0, 0, 0 };
	d->used = 0;
}

uint32_t port_mode(const multisynth_data* d)
{
	return d->options ? (d->options->word & MS_PORT_MASK) >> MS_PORT_SHIFT : 0;
}

uint32_t word(const multisynth_data* d)
{
	return d->options ? d->options->word : 0;
}

int curve_default(int curve, int i)
{
	if (curve == 0) return 255;
	if (curve == 1) return i < 255 ? i : 255;
	return 0x4000 + i * 256;
}

// The curve's data when its chunk holds all entries, else null.
void* curve_data(int mod_num, int curve, tsynth_net* net)
{
	size_t size = 0;
	const ms_curve_def& c = g_curves[curve];
	if (tsynth_get_chunk_info(mod_num, c.chunk, net, &size, nullptr, nullptr) != 0) return nullptr;
	if (size < (size_t)(c.entries * c.bytes)) return nullptr;
	return tsynth_get_chunk(mod_num, c.chunk, net);
}

// Fetched or made with its default; a short chunk from a file is grown, the
// missing entries getting the default.
void* setup_curve(int mod_num, multisynth_data* d, int curve, tsynth_net* net)
{
	const ms_curve_def& c = g_curves[curve];
	size_t had = 0;
	if (tsynth_get_chunk_info(mod_num, c.chunk, net, &had, nullptr, nullptr) != 0) had = 0;
	int created = 0;
	void* p = tsynth_get_or_new_chunk(mod_num, c.chunk, (size_t)(c.entries * c.bytes), &created, 0, net);
	if (!p) return nullptr;
	if (created) {
		d->curve_flags &= ~(1u << curve);
		if (d->options) d->options->word &= ~MS_RECORD_SCALE;
		net->change_counter++;
		had = 0;
	} else {
		d->curve_flags |= 1u << curve;
	}
	for (int i = (int)(had / c.bytes); i < c.entries; i++) {
		if (c.bytes == 1) ((uint8_t*)p)[i] = (uint8_t)curve_default(curve, i);
		else ((uint16_t*)p)[i] = (uint16_t)curve_default(curve, i);
	}
	return p;
}

void setup(int mod_num, multisynth_data* d, tsynth_net* net)
{
	d->options = (ms_options*)tsynth_get_or_new_chunk(mod_num, 1, sizeof(ms_options), nullptr, 1, net);
	for (int c = 0; c < 3; c++) setup_curve(mod_num, d, c, net);
}

void mark_defaults(int mod_num, multisynth_data* d, bool saving, tsynth_net* net)
{
	for (int c = 0; c < 3; c++) {
		if (d->curve_flags & (1u << c)) continue;
		if (saving) tsynth_change_chunk_flags(mod_num, g_curves[c].chunk, net, TSYNTH_CHUNK_FLAG_NO_SAVE, 0);
		else tsynth_change_chunk_flags(mod_num, g_curves[c].chunk, net, 0, TSYNTH_CHUNK_FLAG_NO_SAVE);
	}
}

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
	for (int i = 0; i < m->output_links_num && e < 256; i++)
		if (m->output_links[i] >= 0) slots[e++] = i;
	return e;
}

// Sends `ev` with pitch M to the record's port (0: every output slot).
void route(int mod_num, const multisynth_data* d, const tsynth_event* ev, int port, int32_t M, tsynth_net* net)
{
	const tsynth_module* m = &net->mods[mod_num];
	const uint32_t version = (uint32_t)net->host_value;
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
			int64_t p = (int64_t)M - net->mods[t].finetune - 256 * (int64_t)net->mods[t].relative_note;
			if (version < MS_CLAMP_PITCH && p > 30719) p = 30720;
			out.pitch = (int32_t)(p < INT32_MIN ? INT32_MIN : p > INT32_MAX ? INT32_MAX : p);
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
	ev.velocity = 256;
	route(mod_num, d, &ev, port, 0, net);
}

void record_scale(int mod_num, multisynth_data* d, const tsynth_event* ev, tsynth_net* net)
{
	const int64_t dd = 30720 - (int64_t)ev->pitch;
	uint16_t* c = (uint16_t*)curve_data(mod_num, 2, net);
	if (dd < 0 || !c) return;
	const int32_t r = (int32_t)(dd % 3072);
	for (int k = 0; k <= 10; k++) {
		const int lo = 12 * k, hi = 12 * k + 12 < 128 ? 12 * k + 12 : 128;
		const int32_t v = 0x4000 + r + 3072 * k;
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
	d->curve_flags |= 4;
	net->mods[mod_num].values_counter++;
}

int choose_port(multisynth_data* d, const tsynth_module* m, int idx, int32_t M)
{
	const uint32_t mode = port_mode(d);
	int slots[256];
	const int e = set_slots(m, slots);
	if (mode == 0) return 0;
	if (e == 0) return -1;   // left as it was
	int k = 0;
	switch (mode) {
	case 1: k = (int)(((30720 - (int64_t)M) / 256 % e + e) % e); break;
	case 2: k = idx % e; break;
	case 3: {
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
	if (d->options && d->options->static_c5 && (uint32_t)net->host_value >= MS_STATIC_C5_NEW)
		M = 15360 - (d->finetune - 256) - (d->transpose - 128) * 256 + random_pitch(d);
	const uint32_t h = word(d);
	const uint16_t* c = (d->curve_flags & 4) ? (const uint16_t*)curve_data(mod_num, 2, net) : nullptr;
	if (c) {
		const int32_t a = ((h & MS_ROUND_NOTE) ? 30848 : 30720) - M;
		const int32_t j = (a + 0x10000) / 256 - 256;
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
		M = (376 - (96384 - M) / 256) * 256;
	}
	if (h & MS_RELATIVE) M += 15360 - r->in_pitch;
	return M;
}

int64_t ms_note_event(int mod_num, tsynth_event* ev, multisynth_data* d, tsynth_net* net)
{
	tsynth_module* m = &net->mods[mod_num];
	const uint32_t version = (uint32_t)net->host_value;
	const bool note_on = ev->command == TSYNTH_CMD_NOTE_ON;
	if (note_on && (word(d) & MS_RECORD_SCALE)) {
		record_scale(mod_num, d, ev, net);
		return 1;
	}
	const int32_t id = map_id(ev->id, mod_num);
	int idx = -1;
	for (int i = 0; i < d->used; i++)
		if (d->n[i].id == id) idx = i;
	const uint32_t mode = port_mode(d);
	if (idx >= 0 && note_on && ((word(d) & MS_MISSED_OFF) || mode == 1 || mode >= 3))
		send_off(mod_num, d, id, d->n[idx].port, ev->offset, net);
	if (idx < 0) {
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
		int64_t mm = base - (d->finetune - 256) - (int64_t)(d->transpose - 128) * 256;
		if (version == MS_OWN_FINETUNE) mm -= m->finetune;
		mm += random_pitch(d);
		M = (int32_t)(mm < INT32_MIN / 2 ? INT32_MIN / 2 : mm > INT32_MAX / 2 ? INT32_MAX / 2 : mm);
	}

	const int64_t note = 30720 - (int64_t)M;
	const int n = note < -255 ? 0 : note > 0x7FFF ? 127 : (int)(note / 256 < 0 ? 0 : note / 256 > 127 ? 127 : note / 256);
	int64_t t = (int64_t)d->velocity * ev->velocity / 256;
	if (d->rand_velocity) t = ((0x8000 - (((int64_t)rand1(d) * d->rand_velocity) >> 15)) * t) >> 15;
	const uint8_t* c0 = (const uint8_t*)curve_data(mod_num, 0, net);
	if (c0 && c0[n] != 255) t = t * c0[n] / 255;
	const uint8_t* c1 = (const uint8_t*)curve_data(mod_num, 1, net);
	if (d->curve2_influence && c1) {
		const int i = t < 0 ? 0 : t > 256 ? 256 : (int)t;
		t = ((256 - d->curve2_influence) * t + d->curve2_influence * c1[i]) >> 8;
		if (t >= 255) t = 256;
	}
	tsynth_event out = *ev;
	out.id = id;
	out.velocity = (int16_t)t;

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
		const int port = choose_port(d, m, idx, M);
		if (port >= 0) r->port = (uint8_t)port;
	}
	r->velocity = (int16_t)t;
	const int top = idx + 1 < MS_NOTES ? idx + 1 : MS_NOTES;
	if (d->used < top) d->used = top;
	m->values_counter++;

	const int32_t pitch = output_pitch(mod_num, d, r, M, net);
	if (d->options && d->options->ignore_zero && t == 0) return 1;
	route(mod_num, d, &out, r->port, pitch, net);
	if (note_on && (d->phase || d->rand_phase)) {
		tsynth_event ph;
		memset(&ph, 0, sizeof(ph));
		ph.command = TSYNTH_CMD_SAMPLE_OFFSET_REL;
		ph.id = id;
		ph.offset = ev->offset;
		ph.value = (int32_t)(d->phase + (int64_t)d->rand_phase * rand1(d) / 32768);
		route(mod_num, d, &ph, r->port, 0, net);
	}
	return 1;
}

int64_t ms_sample_offset(int mod_num, tsynth_event* ev, multisynth_data* d, tsynth_net* net)
{
	tsynth_event out = *ev;
	out.id = map_id(ev->id, mod_num);
	if (out.command == TSYNTH_CMD_SAMPLE_OFFSET_REL) {
		int64_t v = (int64_t)d->phase + ev->value;
		out.value = (int32_t)(v > 0x8000 ? 0x8000 : v);
	}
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
		if (port > 0 && i != port - 1) continue;
		if (tsynth_module_used(m->output_links[i], net)) tsynth_add_event(m->output_links[i], &out, net);
	}
	return 1;
}

int64_t ms_silenced(int mod_num, multisynth_data* d, tsynth_net* net)
{
	for (int i = 0; i < d->used; i++)
		if (d->n[i].id != -1) send_off(mod_num, d, d->n[i].id, 0, 0, net);
	free_all(d);
	return 0;
}

int64_t ms_set_ctl(const tsynth_event* ev, multisynth_data* d)
{
	const int c = ev->ctl_num;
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
	case 121: o->word = (o->word & ~(MS_ROUND_NOTE | MS_ROUND_PITCH)) | (on ? MS_ROUND_NOTE : 0); break;
	case 120: o->word = (o->word & ~(MS_ROUND_NOTE | MS_ROUND_PITCH)) | (on ? MS_ROUND_PITCH : 0); break;
	case 119:
		o->word = on ? o->word | MS_RECORD_SCALE : o->word & ~MS_RECORD_SCALE;
		d->scale_count = 0;
		break;
	case 117: o->word = on ? o->word | MS_RELATIVE : o->word & ~MS_RELATIVE; break;
	case 118: break;
	default: {   // 111..116: port modes 6..1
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
	if (ev->id < 0 || ev->id > 2 || !ev->data) return 0;
	const ms_curve_def& c = g_curves[ev->id];
	void* p = curve_data(mod_num, ev->id, net);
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
	if (ev->command == TSYNTH_CMD_WRITE_DATA) d->curve_flags |= 1u << ev->id;
	return len;
}

// --- Curve editor -----------------------------------------------------------------
// The window shows the curve chosen by options byte 2: drawn with the
// pointer, reset, smoothed, loaded and saved as raw files, or filled over a
// range by "Set".

#define MS_GUI_TEXT 16

struct multisynth_gui
{
	module_gui_ref ref;
	window* buttons[6];   // Options, Reset, Smooth, Load, Save, Set
	uint8_t drawing;
	int32_t last_index;   // -1: the next point starts the line
	int32_t last_value;
	// What "Set" asked last time.
	char start_note[MS_GUI_TEXT];
	char end_note[MS_GUI_TEXT];
	char freq[MS_GUI_TEXT];
	int32_t start_velocity, end_velocity, value, period;
};

struct ms_option_item
{
	int ctl;      // hidden controller
	int str_id;   // module string of its text
};
// In the order of the options menu.
const ms_option_item g_option_items[] = { { 126, 227 }, { 125, 228 }, { 123, 229 }, { 122, 230 }, { 121, 231 },
	{ 120, 232 }, { 119, 233 }, { 117, 234 }, { 116, 235 }, { 115, 236 }, { 114, 237 }, { 113, 238 },
	{ 112, 239 }, { 111, 240 } };
#define MS_CTL_SHOWN_CURVE 124
#define MS_OPTION_ITEMS ((int)(sizeof(g_option_items) / sizeof(g_option_items[0])))

bool option_on(const ms_options* o, int ctl)
{
	switch (ctl) {
	case 126: return o->static_c5;
	case 125: return o->ignore_zero;
	case 123: return o->trigger;
	case 122: return o->word & MS_MISSED_OFF;
	case 121: return o->word & MS_ROUND_NOTE;
	case 120: return o->word & MS_ROUND_PITCH;
	case 119: return o->word & MS_RECORD_SCALE;
	case 117: return o->word & MS_RELATIVE;
	default: return ((o->word & MS_PORT_MASK) >> MS_PORT_SHIFT) == (uint32_t)(117 - ctl);   // 111..116
	}
}

// The module's data while the window still belongs to it.
multisynth_data* gui_module(const multisynth_gui* g)
{
	return g && module_gui_alive(g->ref) ? (multisynth_data*)g->ref.mod_data : nullptr;
}

int shown_curve(const multisynth_data* d)
{
	return d->options ? d->options->shown_curve % 3 : 0;
}

int curve_get(const void* p, int curve, int i)
{
	return g_curves[curve].bytes == 1 ? ((const uint8_t*)p)[i] : ((const uint16_t*)p)[i];
}

void curve_put(void* p, int curve, int i, int v)
{
	if (g_curves[curve].bytes == 1) ((uint8_t*)p)[i] = (uint8_t)std::clamp(v, 0, 255);
	else ((uint16_t*)p)[i] = (uint16_t)std::clamp(v, 0, 65535);
}

// After an edit of curve `curve`: it holds user data, the project changed.
void curve_edited(const module_gui_ref& ref, int curve, window_manager* wm)
{
	multisynth_data* d = (multisynth_data*)ref.mod_data;
	d->curve_flags |= 1u << curve;
	ref.net->change_counter++;
	draw_window(ref.win, wm);
}

// The curve area: under the buttons, six scroll bars high when it fits.
void ms_curve_area(window* win, int* y, int* h)
{
	window_manager* wm = win->wm;
	*y = wm->list_item_ysize + wm->interelement_space;
	*h = std::max(module_gui_fit_height(*y, 6 * wm->scrollbar_size, win), 0);
}

// Height in the area of a value of the curve: from the bottom for the
// velocity curves, from the middle (0x8000) for the pitch curve.
int value_y(int curve, int v, int y, int h)
{
	if (curve == 2) return y + h / 2 - (int)((int64_t)(v - 0x8000) * h / 65536);
	return y + h - (int)((int64_t)v * h / 255);
}

void ms_gui_draw(multisynth_gui* g, window* win, window_manager* wm)
{
	wbd_lock(win);
	const int W = win->xsize;
	draw_frect(0, 0, W, win->ysize, win->color, wm);
	multisynth_data* d = gui_module(g);
	const int curve = d ? shown_curve(d) : 0;
	const void* C = d ? curve_data(g->ref.mod_num, curve, g->ref.net) : nullptr;
	int y, h;
	ms_curve_area(win, &y, &h);
	if (C && W > 0 && h > 0) {
		const int n = g_curves[curve].entries, group = curve == 1 ? 16 : 12;
		const uint32_t col[2] = { draw_blend(wm->color2, win->color, 96), draw_blend(wm->color2, win->color, 64) };
		const int base = curve == 2 ? y + h / 2 : y + h;
		for (int i = 0; i < n; i++) {
			const int xa = (int)((int64_t)i * W / n), xb = (int)((int64_t)(i + 1) * W / n);
			const int vy = value_y(curve, curve_get(C, curve, i), y, h);
			draw_frect(xa, std::min(vy, base), std::max(xb - xa, 1), std::abs(base - vy), col[(i / group) & 1], wm);
		}
		// Held notes: at their velocity on the velocity curve, else at their note.
		wm->cur_transparency = 128;
		for (int r = 0; r < d->used && r < MS_NOTES; r++) {
			const ms_note& note = d->n[r];
			if (note.id == -1) continue;
			const int i = curve == 1 ? std::clamp((int)note.velocity, 0, n - 1)
									 : (int)std::clamp((30720 - (int64_t)note.pitch) / 256, (int64_t)0, (int64_t)n - 1);
			const int xa = (int)((int64_t)i * W / n), xb = (int)((int64_t)(i + 1) * W / n);
			draw_frect(xa, y, std::max(xb - xa, 1), h, wm->color2, wm);
		}
		wm->cur_transparency = 255;
		wm->cur_color = wm->color2;
		module_gui_draw_curve_grid(0, y, W, h, win);
		char text[160];
		static const int axis[3] = { 245, 246, 247 };
		snprintf(text, sizeof(text), "%s %d %s %s", tsynth_get_string(curve == 2 ? 242 : 241), curve + 1,
			tsynth_get_string(243), tsynth_get_string(axis[curve]));
		draw_string(text, 0, y, wm);
		// Octaves of the note curves, entry numbers of the velocity curve,
		// as many as fit.
		const int line = font_char_y_size(wm), wide = font_string_x_size("000", wm);
		int step = curve == 1 ? 16 : 12;
		while (step < n && (int64_t)step * W / n < wide + 4) step *= 2;
		for (int i = 0; i < n; i += step) {
			snprintf(text, sizeof(text), "%d", curve == 1 ? i : i / 12);
			draw_string(text, (int)((int64_t)i * W / n) + 1, y + h - line, wm);
		}
	}
	wbd_draw(wm);
	wbd_unlock(wm);
}

// A pointer event over the curve area; true when it changed the curve.
bool ms_gui_pointer(multisynth_gui* g, wm_event* evt, window* win)
{
	multisynth_data* d = gui_module(g);
	if (!d) return false;
	const int curve = shown_curve(d);
	void* C = curve_data(g->ref.mod_num, curve, g->ref.net);
	int y, h;
	ms_curve_area(win, &y, &h);
	if (!C || h <= 0 || win->xsize <= 0) return false;
	if (evt->type == EVT_MOUSE_DOWN) {
		if (evt->x < 0 || evt->x >= win->xsize || evt->y < y || evt->y >= y + h) return false;
		g->drawing = 1;
		g->last_index = -1;
	} else if (!g->drawing) {
		return false;
	}
	const int n = g_curves[curve].entries;
	const int i = (int)std::clamp((int64_t)evt->x * n / win->xsize, (int64_t)0, (int64_t)n - 1);
	const int top = curve == 2 ? 65535 : 255;
	int v;
	if (curve == 2) v = 0x8000 + (int)((int64_t)(y + h / 2 - evt->y) * 65536 / h);
	else v = (int)((int64_t)(y + h - evt->y) * 255 / h);
	v = std::clamp(v, 0, top);
	if (g->last_index < 0 || g->last_index == i) {
		curve_put(C, curve, i, v);
	} else {
		const int a = g->last_index, b = i, va = g->last_value;
		const int step = a < b ? 1 : -1;
		for (int k = a; k != b + step; k += step)
			curve_put(C, curve, k, va + (int)((int64_t)(v - va) * (k - a) / (b - a)));
	}
	g->last_index = i;
	g->last_value = v;
	return true;
}

int ms_options_action(void* user_data, window* button, window_manager* wm)
{
	multisynth_gui* g = (multisynth_gui*)((window*)user_data)->data;
	const multisynth_data* d = gui_module(g);
	if (!d || !d->options) return 0;
	const module_gui_ref ref = g->ref;
	opt_menu* menu = opt_menu_new(button);
	if (!menu) return 0;
	for (const ms_option_item& it : g_option_items)
		opt_menu_add_str(menu, it.str_id, option_on(d->options, it.ctl), it.ctl + 1);
	static const int axis[3] = { 245, 246, 247 };
	for (int c = 0; c < 3; c++) {
		char line[128];
		snprintf(line, sizeof(line), "%s%d: %s@", tsynth_get_string(113), c + 1, tsynth_get_string(axis[c]));
		opt_menu_add(menu, line, shown_curve(d) == c, MS_CTL_SHOWN_CURVE + 1);
	}
	const int choice = opt_menu_show(menu);
	opt_menu_remove(menu);
	// The popup ran the event loop: the module may be gone.
	if (choice < 0 || choice >= MS_OPTION_ITEMS + 3 || !module_gui_alive(ref)) return 0;
	d = (const multisynth_data*)ref.mod_data;
	if (!d->options) return 0;
	if (choice < MS_OPTION_ITEMS) {
		const int ctl = g_option_items[choice].ctl;
		tsynth_set_ctl(ref.mod_num, ctl, option_on(d->options, ctl) ? 0 : 1, ref.net);
	} else {
		tsynth_set_ctl(ref.mod_num, MS_CTL_SHOWN_CURVE, choice - MS_OPTION_ITEMS, ref.net);
	}
	draw_window(ref.win, wm);
	return 0;
}

// The module, shown curve and its data of a curve button's window; false
// when the module or the curve's data is gone.
bool shown_curve_target(void* user_data, multisynth_gui** g, multisynth_data** d, int* curve, void** C)
{
	*g = (multisynth_gui*)((window*)user_data)->data;
	*d = gui_module(*g);
	if (!*d) return false;
	*curve = shown_curve(*d);
	*C = curve_data((*g)->ref.mod_num, *curve, (*g)->ref.net);
	return *C != nullptr;
}

int ms_reset_action(void* user_data, window*, window_manager* wm)
{
	multisynth_gui* g;
	multisynth_data* d;
	int curve;
	void* C;
	if (!shown_curve_target(user_data, &g, &d, &curve, &C)) return 0;
	for (int i = 0; i < g_curves[curve].entries; i++) curve_put(C, curve, i, curve_default(curve, i));
	d->curve_flags &= ~(1u << curve);
	if (d->options) d->options->word &= ~MS_RECORD_SCALE;
	g->ref.net->change_counter++;
	draw_window(g->ref.win, wm);
	return 0;
}

int ms_smooth_action(void* user_data, window*, window_manager* wm)
{
	multisynth_gui* g;
	multisynth_data* d;
	int curve;
	void* C;
	if (!shown_curve_target(user_data, &g, &d, &curve, &C)) return 0;
	const int n = g_curves[curve].entries;
	for (int pass = 0; pass < 2; pass++)
		for (int i = 1; i < n - 1; i++)
			curve_put(C, curve, i, (curve_get(C, curve, i - 1) + curve_get(C, curve, i) + curve_get(C, curve, i + 1)) / 3);
	curve_edited(g->ref, curve, wm);
	return 0;
}

// Title of the curve file dialogs: "Load RAW data (128 x 8bit unsigned int)".
void ms_file_title(char* buf, size_t size, int str_id, int curve)
{
	snprintf(buf, size, "%s (%d x %dbit unsigned int)", tsynth_get_string(str_id), g_curves[curve].entries,
		g_curves[curve].bytes * 8);
}

int ms_load_action(void* user_data, window*, window_manager* wm)
{
	multisynth_gui* g = (multisynth_gui*)((window*)user_data)->data;
	const multisynth_data* d = gui_module(g);
	if (!d) return 0;
	const module_gui_ref ref = g->ref;
	const int curve = shown_curve(d);
	char title[128], id[48];
	ms_file_title(title, sizeof(title), 214, curve);
	snprintf(id, sizeof(id), ".kalder_loadcurve_ms%d", curve);
	const char* name = fdialog(title, nullptr, id, nullptr, FDIALOG_FLAG_OPEN, wm);
	// The dialog ran the event loop: the module may be gone.
	if (!name || !module_gui_alive(ref)) return 0;
	const ms_curve_def& c = g_curves[curve];
	if (!curve_data(ref.mod_num, curve, ref.net)) return 0;
	if (tsynth_load_raw_curve(name, ref.mod_num, c.chunk, (size_t)(c.entries * c.bytes), ref.net) != 0) return 0;
	curve_edited(ref, curve, wm);
	return 0;
}

int ms_save_action(void* user_data, window*, window_manager* wm)
{
	multisynth_gui* g = (multisynth_gui*)((window*)user_data)->data;
	const multisynth_data* d = gui_module(g);
	if (!d) return 0;
	const module_gui_ref ref = g->ref;
	const int curve = shown_curve(d);
	char title[128], id[48];
	ms_file_title(title, sizeof(title), 215, curve);
	snprintf(id, sizeof(id), ".kalder_savecurve_ms%d", curve);
	const char* name = fdialog(title, g_curves[curve].bytes == 1 ? "curve8bit" : "curve16bit", id, nullptr, 0, wm);
	if (!name || !module_gui_alive(ref)) return 0;
	const ms_curve_def& c = g_curves[curve];
	tsynth_save_raw_curve(name, ref.mod_num, c.chunk, (size_t)(c.entries * c.bytes), ref.net);
	return 0;
}

// "Set" input: an entry index from a note name, -1 when it names no note.
int note_index(const char* text, int entries)
{
	const int note = tsynth_parse_note_name(text);
	if (note == TSYNTH_NOT_A_NOTE) return -1;
	return std::clamp(note, 0, entries - 1);
}

// The pitch curve's value from "Frequency (Hz) or note:", -1 for a note that
// does not parse and a frequency of 0 or less (no log2 of it).
int pitch_value(const char* text)
{
	const int note = tsynth_parse_note_name(text);
	if (note != TSYNTH_NOT_A_NOTE) return std::clamp((note + 64) * 256, 0, 65535);
	char* end = nullptr;
	const double f = text ? strtod(text, &end) : 0.0;
	if (!text || end == text || !(f > 0.0) || !std::isfinite(f)) return -1;
	return (int)std::clamp(log2(f * 0.06122205) * 3072.0 + 16384.0, 0.0, 65535.0);
}

// Sets entries from..to to v, repeated every `period` entries over the whole
// curve (0: once).
void fill_range(void* C, int curve, int from, int to, int v, int period)
{
	const int n = g_curves[curve].entries;
	if (from > to) std::swap(from, to);
	const int first = period > 0 ? from % period : from;
	for (int base = first; base < n; base += period > 0 ? period : n) {
		for (int i = base; i <= base + (to - from) && i < n; i++) curve_put(C, curve, i, v);
		if (period <= 0) break;
	}
}

// Takes a text item's text back: the dialog made it an omem copy (null when
// emptied); anything else is the text it was given.
void take_text(dialog_item* it, const char* given, char* out)
{
	const char* t = it->text ? it->text : "";
	snprintf(out, MS_GUI_TEXT, "%s", t);
	if (it->text != given) omem_free((void*)it->text);
	it->text = nullptr;
}

int ms_set_action(void* user_data, window*, window_manager* wm)
{
	multisynth_gui* g = (multisynth_gui*)((window*)user_data)->data;
	const multisynth_data* d = gui_module(g);
	if (!d) return 0;
	const module_gui_ref ref = g->ref;
	const int curve = shown_curve(d);
	const int n = g_curves[curve].entries;
	// Rows of a caption and its field; field j is item 2j + 1.
	dialog_item* items = nullptr;
	auto add = [&](int str_id, int type, int max, int value, const char* text) {
		dialog_item* label = dialog_new_item(&items);
		if (!label) return false;
		label->type = DIALOG_ITEM_LABEL;
		label->text = tsynth_get_string(str_id);
		label->flags = 1 << DIALOG_ITEM_ROW_SHIFT;
		dialog_item* it = dialog_new_item(&items);
		if (!it) return false;
		it->type = type;
		it->max = max;
		it->value = value;
		it->text = text;
		return true;
	};
	bool ok;
	if (curve == 1) {
		ok = add(389, DIALOG_ITEM_NUM, n - 1, g->start_velocity, nullptr) &&
			add(390, DIALOG_ITEM_NUM, n - 1, g->end_velocity, nullptr) &&
			add(250, DIALOG_ITEM_NUM, 255, g->value, nullptr);
	} else {
		ok = add(386, DIALOG_ITEM_TEXT, 0, 0, g->start_note) && add(387, DIALOG_ITEM_TEXT, 0, 0, g->end_note) &&
			(curve == 2 ? add(388, DIALOG_ITEM_TEXT, 0, 0, g->freq) : add(250, DIALOG_ITEM_NUM, 255, g->value, nullptr));
	}
	ok = ok && add(391, DIALOG_ITEM_NUM, 128, g->period, nullptr);
	if (!ok) {
		omem_free(items);
		return 0;
	}
	// Copies of the remembered texts: the dialog replaces what it is given.
	char start_text[MS_GUI_TEXT] = "", end_text[MS_GUI_TEXT] = "", freq_text[MS_GUI_TEXT] = "";
	const char* given[3] = { g->start_note, g->end_note, g->freq };
	wm->dialog_items = items;
	const int answer = dialog(tsynth_get_string(385), nullptr, wm_get_string(1), wm);
	wm->dialog_items = nullptr;
	int from = 0, to = 0, v = -1;
	if (curve == 1) {
		from = items[1].value;
		to = items[3].value;
		v = items[5].value;
	} else {
		take_text(&items[1], given[0], start_text);
		take_text(&items[3], given[1], end_text);
		if (curve == 2) take_text(&items[5], given[2], freq_text);
		else v = items[5].value;
	}
	const int period = std::clamp(items[7].value, 0, 128);
	omem_free(items);
	// The dialog ran the event loop: the module and this window may be gone.
	if (answer != 0 || !module_gui_alive(ref)) return 0;
	g->period = period;
	if (curve == 1) {
		g->start_velocity = from;
		g->end_velocity = to;
		g->value = v;
	} else {
		memcpy(g->start_note, start_text, MS_GUI_TEXT);
		memcpy(g->end_note, end_text, MS_GUI_TEXT);
		from = note_index(start_text, n);
		to = note_index(end_text, n);
		if (curve == 2) {
			memcpy(g->freq, freq_text, MS_GUI_TEXT);
			v = pitch_value(freq_text);
		} else {
			g->value = v;
		}
	}
	if (from < 0 || to < 0 || v < 0) return 0;   // the curve stays
	d = (const multisynth_data*)ref.mod_data;
	if (shown_curve(d) != curve) return 0;
	void* C = curve_data(ref.mod_num, curve, ref.net);
	if (!C) return 0;
	fill_range(C, curve, std::clamp(from, 0, n - 1), std::clamp(to, 0, n - 1), v, period);
	curve_edited(ref, curve, wm);
	return 0;
}

void ms_gui_create(multisynth_gui* g, window* win)
{
	module_window_ref_init(win);
	g->last_index = -1;
	snprintf(g->start_note, MS_GUI_TEXT, "C0");
	snprintf(g->end_note, MS_GUI_TEXT, "B9");
	snprintf(g->freq, MS_GUI_TEXT, "440");
	g->start_velocity = 0;
	g->end_velocity = 256;
	g->value = 255;
	g->period = 0;
	int x = 0;
	g->buttons[0] = module_window_button(win, wm_get_string(112), &x, ms_options_action);
	g->buttons[1] = module_window_button(win, wm_get_string(11), &x, ms_reset_action);
	g->buttons[2] = module_window_button(win, tsynth_get_string(314), &x, ms_smooth_action);
	g->buttons[3] = module_window_button(win, wm_get_string(13), &x, ms_load_action);
	g->buttons[4] = module_window_button(win, wm_get_string(14), &x, ms_save_action);
	g->buttons[5] = module_window_button(win, tsynth_get_string(385), &x, ms_set_action);
}

int multisynth_gui_handler(wm_event* evt, window_manager* wm)
{
	window* win = evt->window;
	multisynth_gui* g = (multisynth_gui*)win->data;
	switch (evt->type) {
	case EVT_GET_DATA_SIZE: return sizeof(multisynth_gui);
	case EVT_AFTER_CREATE: ms_gui_create(g, win); return 1;
	case EVT_DRAW: ms_gui_draw(g, win, wm); return 1;
	case EVT_MOUSE_DOWN:
	case EVT_MOUSE_MOVE:
		if (ms_gui_pointer(g, evt, win)) curve_edited(g->ref, shown_curve((multisynth_data*)g->ref.mod_data), wm);
		return 1;
	case EVT_MOUSE_UP: g->drawing = 0; return 1;
	default: return 0;
	}
}

}  // namespace

int64_t tsynth_multisynth(int mod_num, tsynth_event* ev, tsynth_net* net)
{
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
	const bool silenced = net->mods[mod_num].render_state & TSYNTH_RS_SILENCED;

	switch (ev->command) {
	case TSYNTH_CMD_INIT: {
		register_ctls(mod_num, d, net);
		const uint32_t now = otime_ticks();
		d->seed1 = (uint32_t)mod_num * 33 + now;
		d->seed2 = now + (uint32_t)mod_num * 72;
		free_all(d);
		d->wm = module_gui_wm(net);
		if (d->wm && !module_gui_open(mod_num, "MultiSynth GUI", multisynth_gui_handler,
				d->wm->list_item_ysize + d->wm->interelement_space + 6 * d->wm->scrollbar_size, net))
			d->wm = nullptr;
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
	case TSYNTH_CMD_CLOSE:
		if (d->wm) module_gui_close(mod_num, net);
		d->options = nullptr;
		d->wm = nullptr;
		return 1;
	default: return 0;
	}
}
