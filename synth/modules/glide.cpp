// Glide: passes the notes it gets on to the modules on its outputs, as a router
// does, and adds portamento: instead of letting a receiver jump to a note's
// pitch, it sends a stream of set-pitch events at a controller rate of its own
// that moves the sounding pitch smoothly there. With Polyphony on every held
// note glides on its own voice; with it off one voice glides from note to note,
// legato while notes overlap.
#include "synth/modules/modules.h"
#include "synth/ctl_steps.h"
#include "synth/strings.h"
#include <cstring>

#define GLIDE_VOICES 32
#define GLIDE_MONO GLIDE_VOICES   // the monophonic record follows the polyphonic ones
#define GLIDE_FADING 0.999f       // level of a released voice that still glides

struct glide_voice
{
	float level;        // 1 held, below 1 fading after its release, 0 free
	int32_t id;         // mapped note id, -1 none
	int32_t velocity;   // 0..256
	int32_t pitch;      // incoming pitch, 1/256 semitone
	float current;      // sounding pitch, 1/256 semitone
	int32_t spare;      // -1; monophonic record: the polyphonic record it plays
	int32_t serial;     // order of starting
};

struct glide_data
{
	// Controller values, in controller order.
	int32_t response;      // 0..1000: share of the way done per step, 1/1000
	int32_t rate;          // steps per second
	int32_t reset_first;   // 0/1: the first note after silence starts at its own pitch
	int32_t polyphony;     // 0/1
	int32_t pitch;         // 0..1200, 600 = none, 1/10 semitone at 100 % scale
	int32_t pitch_scale;   // 0..200 %
	int32_t reset;         // 0/1, sets itself back to 0

	int32_t phase;         // 1/256 frames into the running step
	glide_voice v[GLIDE_VOICES + 1];
	uint32_t held;         // bit v: voice v's note is held
	int32_t search;        // where the search for a free voice starts
	int32_t last;          // voice started last, -1 none
	int32_t serial;
};

enum { C_RESPONSE, C_RATE, C_RESET_FIRST, C_POLYPHONY, C_PITCH, C_PITCH_SCALE, C_RESET, GLIDE_CTLS };

namespace {

void register_ctls(int mod_num, glide_data* d, tsynth_net* net)
{
	auto S = tsynth_get_string;
	tsynth_resize_ctls_storage(mod_num, GLIDE_CTLS, net);
	tsynth_register_ctl(mod_num, S(124), "", 0, 1000, 500, 0, &d->response, -1, 0, net);
	int c = tsynth_register_ctl(mod_num, S(301), S(57), 1, 32768, 150, 0, &d->rate, 150, 0, net);
	tsynth_set_ctl_flags(mod_num, c, 2, net);
	tsynth_register_ctl(mod_num, S(382), S(0), 0, 1, 0, 1, &d->reset_first, -1, 0, net);
	tsynth_register_ctl(mod_num, S(80), S(0), 0, 1, 1, 1, &d->polyphony, -1, 0, net);
	c = tsynth_register_ctl(mod_num, S(256), S(64), 0, 1200, 600, 0, &d->pitch, 600, 1, net);
	tsynth_set_ctl_show_offset(mod_num, c, -600, net);
	tsynth_register_ctl(mod_num, S(257), "%", 0, 200, 100, 0, &d->pitch_scale, 100, 1, net);
	tsynth_register_ctl(mod_num, S(383), S(0), 0, 1, 0, 1, &d->reset, -1, 2, net);
}

// Ids of their own, so that notes of different routers never meet in a receiver.
int32_t map_id(int32_t id, int mod_num)
{
	uint32_t m = (uint32_t)mod_num;
	return (int32_t)(((uint32_t)id + m * 32) ^ ((m & 15) << 12) ^ (m << ((m & 3) + 26)));
}

void free_all(glide_data* d)
{
	for (glide_voice& v : d->v) v = { 0.0f, -1, 0, 0, 0.0f, -1, 0 };
	d->held = 0;
	d->last = -1;
}

void release(glide_voice* v)
{
	if (v->level >= 1.0f) v->level = GLIDE_FADING;
}

int32_t target_of(const glide_data* d, const glide_voice* v)
{
	int64_t scale = d->pitch_scale > 1 ? d->pitch_scale : 1;
	return (int32_t)((int64_t)v->pitch - (int64_t)(d->pitch - 600) * scale * 256 / 1000);
}

// A note event for every output: a copy of `ev` with the id and the pitch (shifted per target).
void send_note(int mod_num, const tsynth_event* ev, int32_t id, int pitch, tsynth_net* net)
{
	tsynth_event out = *ev;
	out.id = id;
	tsynth_add_note_to_outputs(&net->mods[mod_num], &out, net, pitch);
}

void send_set_pitch(int mod_num, const glide_voice* v, int pitch, int offset, tsynth_net* net)
{
	tsynth_event ev;
	memset(&ev, 0, sizeof(ev));
	ev.command = TSYNTH_CMD_SET_PITCH;
	ev.offset = offset;
	ev.velocity = (int16_t)v->velocity;
	ev.note = (int16_t)((30720 - (int64_t)pitch) / 256);
	send_note(mod_num, &ev, v->id, pitch, net);
}

void send_plain(int mod_num, const tsynth_event* ev, tsynth_net* net)
{
	tsynth_add_event_to_outputs(&net->mods[mod_num], ev, net);
}

void send_note_off(int mod_num, int32_t id, int offset, tsynth_net* net)
{
	tsynth_event ev;
	memset(&ev, 0, sizeof(ev));
	ev.command = TSYNTH_CMD_NOTE_OFF;
	ev.id = id;
	ev.offset = offset;
	ev.velocity = 256;
	send_plain(mod_num, &ev, net);
}

// Silenced by a solo elsewhere: the held notes end at the receivers.
void release_all_silenced(int mod_num, glide_data* d, int offset, tsynth_net* net)
{
	if (!d->polyphony && d->held && d->v[GLIDE_MONO].level != 0.0f) {
		// The receivers hold the monophonic note, whichever records are held.
		send_note_off(mod_num, d->v[GLIDE_MONO].id, offset, net);
		release(&d->v[GLIDE_MONO]);
	}
	for (int i = 0; i < GLIDE_VOICES; i++) {
		if (!(d->held & (1u << i))) continue;
		send_note_off(mod_num, d->v[i].id, offset, net);
		release(&d->v[i]);
	}
	d->held = 0;
}

void step_voices(int mod_num, glide_data* d, int at, tsynth_net* net)
{
	const float k = (float)(d->response > 1 ? d->response : 1) * 0.001f;
	const int from = d->polyphony ? 0 : GLIDE_MONO;
	const int to = d->polyphony ? GLIDE_VOICES : GLIDE_MONO + 1;
	for (int i = from; i < to; i++) {
		glide_voice* v = &d->v[i];
		if (v->level == 0.0f) continue;
		if (v->level < 1.0f) {
			v->level *= 1.0f - k;
			if (v->level < 0.01f) {
				v->level = 0.0f;
				continue;
			}
		}
		int before = (int)v->current;
		v->current = v->current * (1.0f - k) + (float)target_of(d, v) * k;
		int now = (int)v->current;
		if (now != before) send_set_pitch(mod_num, v, now, at, net);
	}
}

int64_t glide_render(int mod_num, glide_data* d, tsynth_net* net)
{
	tsynth_module* m = &net->mods[mod_num];
	const int off = m->offset, n = m->frames;
	if (m->render_state & TSYNTH_RS_SILENCED) {
		release_all_silenced(mod_num, d, off, net);
		return 0;
	}
	tsynth_step_walk w = tsynth_step_begin(&d->phase, tsynth_step_length(net->sampling_freq, d->rate), off, n);
	int at;
	while (tsynth_step_next(&w, &at)) step_voices(mod_num, d, at, net);
	return 0;
}

// A free voice from the search start on; when all are busy, the next fading one
// after the search start, else the one right after it.
int choose_voice(glide_data* d)
{
	for (int i = 0; i < GLIDE_VOICES; i++) {
		int k = (d->search + i) % GLIDE_VOICES;
		if (d->v[k].level == 0.0f) {
			d->search = k;
			return k;
		}
	}
	int k = (d->search + 1) % GLIDE_VOICES;
	for (int i = 0; i < GLIDE_VOICES; i++) {
		int c = (d->search + 1 + i) % GLIDE_VOICES;
		if (d->v[c].level < 1.0f) {
			k = c;
			break;
		}
	}
	d->search = k;
	return k;
}

int64_t glide_note_on(int mod_num, const tsynth_event* ev, glide_data* d, tsynth_net* net)
{
	const int32_t id = map_id(ev->id, mod_num);
	bool was_held = false;
	for (int i = 0; i < GLIDE_VOICES; i++) {
		if (d->v[i].id != id) continue;
		d->v[i].level = 0.0f;
		d->v[i].id = -1;
		if (d->held & (1u << i)) was_held = true;
		d->held &= ~(1u << i);
	}
	const bool others_held = d->held != 0;

	glide_voice* mono = &d->v[GLIDE_MONO];
	// Read before the choice: the voice started last may be the one chosen.
	const float from = d->last < 0 ? 0.0f : d->polyphony ? d->v[d->last].current : mono->current;
	const int k = choose_voice(d);
	glide_voice* v = &d->v[k];
	*v = { 1.0f, id, ev->velocity, ev->pitch, 0.0f, -1, ++d->serial };
	if ((d->reset_first && !others_held) || d->last < 0 || d->response >= 1000)
		v->current = (float)target_of(d, v);
	else
		v->current = from;
	d->last = k;
	d->held |= 1u << k;

	if (d->polyphony) {
		send_note(mod_num, ev, id, (int)v->current, net);
		return 1;
	}
	if (others_held) {
		// Legato: the sounding note glides to the new one.
		mono->velocity = ev->velocity;
		mono->pitch = ev->pitch;
		mono->spare = k;
		return 1;
	}
	if (was_held && mono->id != id && mono->level != 0.0f) send_note_off(mod_num, mono->id, ev->offset, net);
	*mono = *v;
	mono->spare = k;
	send_note(mod_num, ev, id, (int)mono->current, net);
	return 1;
}

int find_voice(const glide_data* d, int32_t id)
{
	for (int i = 0; i < GLIDE_VOICES; i++)
		if (d->v[i].id == id) return i;
	return -1;
}

int64_t glide_set_pitch(int mod_num, const tsynth_event* ev, glide_data* d)
{
	const int k = find_voice(d, map_id(ev->id, mod_num));
	if (k < 0) return 1;
	auto retarget = [ev](glide_voice* v) {
		v->velocity = ev->velocity;
		v->pitch = ev->pitch;
		if (v->level > 0.0f && v->level < 1.0f) v->level = GLIDE_FADING;   // a free voice stays free
	};
	retarget(&d->v[k]);
	if (!d->polyphony && d->v[GLIDE_MONO].spare == k) retarget(&d->v[GLIDE_MONO]);
	return 1;   // nothing passed on: the steps move the pitch
}

int64_t glide_set_velocity(int mod_num, const tsynth_event* ev, glide_data* d, tsynth_net* net)
{
	tsynth_event out = *ev;
	out.id = map_id(ev->id, mod_num);
	const int k = find_voice(d, out.id);
	if (k >= 0) {
		d->v[k].velocity = ev->velocity;
		glide_voice* mono = &d->v[GLIDE_MONO];
		if (!d->polyphony && mono->spare == k) {
			mono->velocity = ev->velocity;
			out.id = mono->id;
		}
	}
	send_plain(mod_num, &out, net);
	return 1;
}

int64_t glide_note_off(int mod_num, const tsynth_event* ev, glide_data* d, tsynth_net* net)
{
	if (!d->held) return 0;
	const int32_t id = map_id(ev->id, mod_num);
	int k = -1;
	for (int i = 0; i < GLIDE_VOICES && k < 0; i++)
		if ((d->held & (1u << i)) && d->v[i].id == id) k = i;
	if (k >= 0) {
		release(&d->v[k]);
		d->held &= ~(1u << k);
	}
	if (d->polyphony) {
		tsynth_event out = *ev;
		out.id = id;
		send_plain(mod_num, &out, net);
		return 1;
	}
	glide_voice* mono = &d->v[GLIDE_MONO];
	if (k < 0 || mono->spare != k) return 1;
	if (d->held) {
		// Back to the most recent of the notes still held.
		int best = -1;
		for (int i = 0; i < GLIDE_VOICES; i++)
			if ((d->held & (1u << i)) && (best < 0 || d->v[i].serial > d->v[best].serial)) best = i;
		mono->velocity = d->v[best].velocity;
		mono->pitch = d->v[best].pitch;
		mono->spare = best;
		return 1;
	}
	release(mono);
	send_note_off(mod_num, mono->id, ev->offset, net);
	return 1;
}

int64_t glide_all_notes_off(int mod_num, const tsynth_event* ev, glide_data* d, tsynth_net* net)
{
	for (glide_voice& v : d->v) release(&v);
	d->held = 0;
	send_plain(mod_num, ev, net);
	return 1;
}

// Polyphony and Reset start afresh: every receiver's notes end.
void reset(int mod_num, glide_data* d, tsynth_net* net)
{
	tsynth_event ev;
	memset(&ev, 0, sizeof(ev));
	ev.command = TSYNTH_CMD_ALL_NOTES_OFF;
	send_plain(mod_num, &ev, net);
	free_all(d);
}

int64_t glide_set_ctl(int mod_num, const tsynth_event* ev, glide_data* d, tsynth_net* net)
{
	if (ev->ctl_num == C_POLYPHONY) {
		reset(mod_num, d, net);
		return 0;
	}
	if (ev->ctl_num == C_RESET) {
		reset(mod_num, d, net);
		d->reset = 0;
		return 1;
	}
	return 0;
}

}  // namespace

int64_t tsynth_glide(int mod_num, tsynth_event* ev, tsynth_net* net)
{
	switch (ev->command) {
	case TSYNTH_CMD_GET_DATA_SIZE: return sizeof(glide_data);
	case TSYNTH_CMD_GET_NAME: return (int64_t)(intptr_t) "Glide";
	case TSYNTH_CMD_GET_INFO:
		return (int64_t)(intptr_t) tsynth_lang_text(
			"Glide is similar to the MultiSynth (which sends the input events to the "
			"connected output modules), but it also adds the commands of smooth transition "
			"between the notes.",
			"Glide принимает на вход ноты, а на выходе выдает команды плавного перехода "
			"между этими нотами. К выходу нужно подключать, например, модули-генераторы.");
	case TSYNTH_CMD_GET_COLOR: return (int64_t)(intptr_t) "#4EFF00";
	case TSYNTH_CMD_GET_INPUTS:
	case TSYNTH_CMD_GET_OUTPUTS: return 0;
	case TSYNTH_CMD_GET_FLAGS: return TSYNTH_FLAG_GENERATOR | TSYNTH_FLAG_NO_SCOPE | TSYNTH_FLAG_NO_SOUND_OUTPUT;
	case TSYNTH_CMD_GET_FLAGS2: return TSYNTH_FLAG2_EVENT_OUTPUT;
	default: break;
	}
	if (!tsynth_module_used(mod_num, net) || !net->mods[mod_num].data) return 0;
	glide_data* d = (glide_data*)net->mods[mod_num].data;

	switch (ev->command) {
	case TSYNTH_CMD_INIT:
		register_ctls(mod_num, d, net);
		free_all(d);
		d->search = 0;
		d->serial = 0;
		return 1;
	case TSYNTH_CMD_SETUP_FINISHED:
	case TSYNTH_CMD_CLOSE: return 1;
	case TSYNTH_CMD_CLEAN:
		d->phase = 0;
		free_all(d);
		return 1;
	case TSYNTH_CMD_RENDER: return glide_render(mod_num, d, net);
	case TSYNTH_CMD_NOTE_ON: return glide_note_on(mod_num, ev, d, net);
	case TSYNTH_CMD_SET_PITCH: return glide_set_pitch(mod_num, ev, d);
	case TSYNTH_CMD_SET_VELOCITY: return glide_set_velocity(mod_num, ev, d, net);
	case TSYNTH_CMD_NOTE_OFF: return glide_note_off(mod_num, ev, d, net);
	case TSYNTH_CMD_ALL_NOTES_OFF: return glide_all_notes_off(mod_num, ev, d, net);
	case TSYNTH_CMD_SET_LOCAL_CTL:
	case TSYNTH_CMD_SET_GLOBAL_CTL: return glide_set_ctl(mod_num, ev, d, net);
	default: return 0;
	}
}
