// MetaModule: a whole project inside one module. Its own song engine plays the
// inner project; the outer sound enters through one inner module (the input
// module), the inner Output's sound leaves as the module's output, notes and
// controllers are passed in, user controllers are mapped onto inner modules'
// controllers, and incoming notes may start the inner song (looped, transposed
// like an arpeggiator, scaled by velocity). Events the inner project sends to its
// own Output come out as events for the modules on the MetaModule's outputs.
//
// Threads: setup, saving and loading run on the main thread under the module's
// mutex; notes, controllers and the render on the audio thread, which only tries
// that mutex (the network does), so the inner engine is never rebuilt under a
// running render. Commands to the inner engine use the ring's non-waiting send.
//
// The inner project lives in chunk 0 only around a save and between a load and
// setup; a chunk 0 that did not load is kept aside and written back unchanged.
#include "engine/metamodule.h"
#include "engine/metamodule_data.h"
#include "base/ofs.h"
#include "base/olog.h"
#include "base/omem.h"
#include "engine/engine.h"
#include "engine/nested.h"
#include "engine/project.h"
#include "engine/render.h"
#include "engine/rings.h"
#include "engine/transport.h"
#include "synth/module_window.h"
#include "synth/strings.h"
#include <cstdint>
#include <cstring>

#define MM_BASE_PITCH 15360         // C5, 1/256 semitone
#define MM_VERSION_PITCH 0x01090000u   // from here notes are tuned to the input module
#define MM_VERSION_SYNC 0x01090300u    // from here the start is synchronised (play field 29)
#define MM_PLAY_SYNC 29
#define MM_EVENT_ID_BASE 0x14B0000u

enum { C_VOLUME, C_INPUT, C_PLAY, C_BPM, C_TPL };
enum { O_COUNT = MM_O_COUNT, O_ARP = MM_O_ARP, O_VELOCITY = MM_O_VELOCITY, O_NO_EVENTS = MM_O_NO_EVENTS, O_KBD = MM_O_KBD };
enum { H_KBD_RECEIVE = MM_H_KBD_RECEIVE, H_KBD_IGNORE = MM_H_KBD_IGNORE, H_EVENTS = MM_H_EVENTS,
	H_VELOCITY = MM_H_VELOCITY, H_ARP = MM_H_ARP };

static_assert(METAMODULE_MAX_DEPTH == KALDER_NESTING_MAX_DEPTH, "one depth limit for every kind of nesting");

namespace {

int clamp(int64_t v, int lo, int hi)
{
	return (int)(v < lo ? lo : v > hi ? hi : v);
}

kalder_engine* engine_of(const metamodule_data* d)
{
	return d->kalder && d->kalder->engines && d->kalder->engines_num > 0 ? d->kalder->engines[0] : nullptr;
}

// The inner engine when it may be used (alive, with a network), else null.
kalder_engine* live_engine(const metamodule_data* d)
{
	kalder_engine* e = engine_of(d);
	if (!e || !kalder_shared(e->alive).load(std::memory_order_acquire) || !e->net) return nullptr;
	return e;
}

uint32_t kbd_mode(const metamodule_data* d)
{
	uint32_t v;
	memcpy(&v, d->options + O_KBD, 4);
	return v & 3;
}

void set_kbd_mode(metamodule_data* d, uint32_t mode)
{
	uint32_t v;
	memcpy(&v, d->options + O_KBD, 4);
	v = (v & ~3u) | mode;
	memcpy(d->options + O_KBD, &v, 4);
}

// The inner controller a link names, or null.
tsynth_ctl* linked_ctl(uint32_t link, kalder_engine* e)
{
	int mod = (int)(link & 0xFFFF);
	uint32_t ctl = link >> 16;
	if (!e || mod == 0 || !tsynth_module_used(mod, e->net)) return nullptr;
	tsynth_module* t = &e->net->mods[mod];
	return ctl < t->ctls_num ? &t->ctls[ctl] : nullptr;
}

uint32_t capacity_of(const tsynth_module* m)
{
	return m->ctls ? (uint32_t)(omem_get_size(m->ctls) / sizeof(tsynth_ctl)) : 0;
}

// A copy of the text in chunk n, read within the chunk; null when absent or empty.
char* chunk_text(int mod_num, int n, tsynth_net* net)
{
	size_t size = 0;
	const char* p = (const char*)tsynth_get_chunk(mod_num, n, net);
	if (!p || tsynth_get_chunk_info(mod_num, n, net, &size, nullptr, nullptr) != 0 || size == 0 || !p[0]) return nullptr;
	size_t len = strnlen(p, size);
	char* s = (char*)omem_new(len + 1, "tsynth_metamodule");
	if (!s) return nullptr;
	memcpy(s, p, len);
	s[len] = 0;
	return s;
}

char* copy_text(const char* t)
{
	if (!t || !t[0]) return nullptr;
	size_t len = strlen(t);
	char* s = (char*)omem_new(len + 1, "tsynth_metamodule");
	if (s) memcpy(s, t, len + 1);
	return s;
}

int hex_digit(char c)
{
	if (c >= '0' && c <= '9') return c - '0';
	if (c >= 'a' && c <= 'f') return c - 'a' + 10;
	if (c >= 'A' && c <= 'F') return c - 'A' + 10;
	return -1;
}

// Names, groups and ranges of the 96 user controllers from the name chunks and
// the linked inner controllers.
void rebuild_user_ctls(int mod_num, metamodule_data* d, tsynth_net* net)
{
	tsynth_module* m = &net->mods[mod_num];
	m->layout_counter++;
	if (capacity_of(m) < MM_FIXED_CTLS + MM_USER_CTLS) return;
	kalder_engine* e = engine_of(d);
	if (e && !e->net) e = nullptr;
	for (int i = 0; i < MM_USER_CTLS; i++) {
		uint32_t link = d->links ? d->links[i] : 0;
		const tsynth_ctl* target = linked_ctl(link, e);
		d->names[i] = (char*)omem_free(d->names[i]);
		d->names[i] = chunk_text(mod_num, MM_NAME_CHUNK + i, net);
		if (!d->names[i] && target) d->names[i] = copy_text(target->name);

		tsynth_ctl* c = &m->ctls[MM_FIXED_CTLS + i];
		const char* name = d->names[i];
		c->group = 2;
		if (!name) {
			c->name = "...";
		} else if (name[0] == '@' && hex_digit(name[1]) >= 0) {
			c->group = (uint8_t)hex_digit(name[1]);
			c->name = name + 2;
		} else {
			c->name = name;
		}
		if (target) {
			c->label = target->label ? target->label : "";
			c->min = target->min;
			c->max = target->max;
			c->def = target->def;
			if (target->val) d->user[i] = *target->val;
			c->show_offset = target->show_offset;
			c->normal_value = target->normal_value;
			c->type = target->type;
		} else {
			// No target (any more): the plain range, so that no record points
			// into an inner module that is gone.
			c->label = "";
			c->min = 0;
			c->max = 256;
			c->def = 0;
			c->show_offset = 0;
			c->normal_value = 256;
			c->type = TSYNTH_CTL_SCALED;
			d->user[i] = clamp(d->user[i], 0, 256);
		}
	}
}

// The generator bit marks a module that takes the keyboard's notes.
void update_type_flags(int mod_num, metamodule_data* d, tsynth_net* net)
{
	const uint32_t both = TSYNTH_FLAG_GENERATOR | TSYNTH_FLAG_EFFECT;
	uint32_t set = 0;
	kalder_engine* e = engine_of(d);
	if (e && e->net && tsynth_module_used(d->input_module, e->net)) set = e->net->mods[d->input_module].flags & both;
	if (d->play_patterns != 0) set |= TSYNTH_FLAG_GENERATOR;
	uint32_t kbd = kbd_mode(d);
	if (kbd == 1) set |= TSYNTH_FLAG_GENERATOR;
	if (kbd == 2) set &= ~(uint32_t)TSYNTH_FLAG_GENERATOR;
	tsynth_change_module_flags(mod_num, set, both & ~set, net);
}

void register_ctls(int mod_num, metamodule_data* d, tsynth_net* net)
{
	auto S = tsynth_get_string;
	tsynth_resize_ctls_storage(mod_num, MM_FIXED_CTLS + MM_USER_CTLS, net);
	tsynth_register_ctl(mod_num, S(70), "", 0, 1024, 256, TSYNTH_CTL_SCALED, &d->volume, 256, 0, net);
	tsynth_register_ctl(mod_num, S(141), "", 1, 256, 1, TSYNTH_CTL_DIRECT, &d->input_module, -1, 1, net);
	tsynth_register_ctl(mod_num, S(142), S(37), 0, 4, 0, TSYNTH_CTL_DIRECT, &d->play_patterns, -1, 1, net);
	int c = tsynth_register_ctl(mod_num, S(136), "", 1, 1000, 125, TSYNTH_CTL_DIRECT, &d->bpm, 125, 1, net);
	tsynth_set_ctl_flags(mod_num, c, 1, net);
	tsynth_register_ctl(mod_num, S(137), "", 1, 31, 6, TSYNTH_CTL_DIRECT, &d->tpl, 6, 1, net);
	for (int i = 0; i < MM_USER_CTLS; i++)
		tsynth_register_ctl(mod_num, S(138), "", 0, 256, 0, TSYNTH_CTL_SCALED, &d->user[i], 256, 2, net);
}

void free_held(metamodule_data* d)
{
	for (metamodule_held& h : d->held) h = { 0, -1 };
	d->held_num = 0;
}

// A command to the inner engine's ring, without waiting: the callers run on the
// audio thread. Lost only when another thread writes the ring at that instant.
void send_command(uint8_t code, uint16_t value, uint16_t ctl_effect, kalder_engine* e)
{
	kalder_user_event c;
	memset(&c, 0, sizeof(c));
	c.note = code;
	c.value = value;
	c.ctl_effect = ctl_effect;
	kalder_try_send_user_command(&c, e);
}

uint16_t play_field(tsynth_net* net)
{
	return (uint32_t)net->host_value >= MM_VERSION_SYNC ? MM_PLAY_SYNC : 0;
}

void set_pitch_offset(const metamodule_data* d, const tsynth_event* ev, kalder_engine* e)
{
	// 64 bits: a pitch from a file or a peer may lie anywhere in 32 bits.
	e->pitch_offset = d->options[O_ARP] == 1 ? clamp((int64_t)ev->pitch - MM_BASE_PITCH, INT32_MIN, INT32_MAX) : 0;
}

void set_velocity_factor(const metamodule_data* d, const tsynth_event* ev, kalder_engine* e)
{
	e->velocity_scale = d->options[O_VELOCITY] == 1 ? clamp(ev->velocity, 0, 256) : 256;
}

void start_song(const metamodule_data* d, const tsynth_event* ev, kalder_engine* e, tsynth_net* net)
{
	send_command(KALDER_CMD_SET_POSITION, 0, 0, e);
	e->stop_at_end = (d->play_patterns == 2 || d->play_patterns == 4) ? 1 : 0;
	send_command(KALDER_CMD_PLAY, 0, play_field(net), e);
	set_pitch_offset(d, ev, e);
	set_velocity_factor(d, ev, e);
}

// The event for the input module, tuned to it for notes of newer projects.
void pass_on(const metamodule_data* d, const tsynth_event* ev, bool tune, kalder_engine* e, tsynth_net* net)
{
	tsynth_event copy = *ev;
	tsynth_net* in = e->net;
	if (tune && (uint32_t)net->host_value >= MM_VERSION_PITCH && tsynth_module_used(d->input_module, in)) {
		const tsynth_module* t = &in->mods[d->input_module];
		copy.pitch = clamp((int64_t)copy.pitch - t->finetune - (int64_t)t->relative_note * 256, INT32_MIN, INT32_MAX);
	}
	kalder_add_tsynth_event_UNSAFE(d->input_module, &copy, e);
}

int64_t note_on(const tsynth_event* ev, metamodule_data* d, kalder_engine* e, tsynth_net* net)
{
	if (d->play_patterns == 0) {
		e->velocity_scale = 256;
		pass_on(d, ev, true, e, net);
		return 1;
	}
	bool start = false;
	if (d->held_num == 0) {
		free_held(d);
		d->held[0] = { 1, ev->id };
		d->held_num = 1;
		start = true;
	} else {
		for (const metamodule_held& h : d->held)
			if (h.active && h.id == ev->id) start = true;
		for (int i = 0; i < MM_HELD && !start; i++) {
			if (d->held[i].active) continue;
			d->held[i] = { 1, ev->id };
			d->held_num++;
			start = true;
		}
	}
	if (start) start_song(d, ev, e, net);
	pass_on(d, ev, true, e, net);
	return 1;
}

int64_t note_off(const tsynth_event* ev, metamodule_data* d, kalder_engine* e, tsynth_net* net)
{
	if (d->play_patterns != 0 && d->held_num > 0) {
		for (metamodule_held& h : d->held) {
			if (!h.active || h.id != ev->id) continue;
			h = { 0, -1 };
			d->held_num--;
			if (d->held_num == 0 && (d->play_patterns == 1 || d->play_patterns == 2))
				send_command(KALDER_CMD_STOP, 0, 0, e);
			break;
		}
	}
	pass_on(d, ev, false, e, net);
	return 1;
}

int64_t sample_offset(const tsynth_event* ev, metamodule_data* d, kalder_engine* e, tsynth_net* net)
{
	if (d->play_patterns != 0) {
		int64_t line = ev->command == TSYNTH_CMD_SAMPLE_OFFSET
			? (int64_t)ev->value >> 8
			: (((int64_t)ev->value & 0x7FFF) * e->proj_lines) >> 15;
		send_command(KALDER_CMD_SET_POSITION, (uint16_t)clamp(line, 0, 0xFFFF), 0, e);
		send_command(KALDER_CMD_PLAY, 0, play_field(net), e);
	}
	pass_on(d, ev, false, e, net);
	return 1;
}

int64_t handle_note(tsynth_event* ev, metamodule_data* d, tsynth_net* net)
{
	kalder_engine* e = live_engine(d);
	if (!e) {
		if (ev->command == TSYNTH_CMD_ALL_NOTES_OFF) free_held(d);
		return 1;
	}
	switch (ev->command) {
	case TSYNTH_CMD_NOTE_ON: return note_on(ev, d, e, net);
	case TSYNTH_CMD_SET_PITCH:
		if (d->play_patterns != 0 && d->held_num > 0) set_pitch_offset(d, ev, e);
		pass_on(d, ev, true, e, net);
		return 1;
	case TSYNTH_CMD_SET_VELOCITY:
		if (d->play_patterns != 0 && d->held_num > 0) set_velocity_factor(d, ev, e);
		pass_on(d, ev, false, e, net);
		return 1;
	case TSYNTH_CMD_SAMPLE_OFFSET:
	case TSYNTH_CMD_SAMPLE_OFFSET_REL: return sample_offset(ev, d, e, net);
	case TSYNTH_CMD_NOTE_OFF: return note_off(ev, d, e, net);
	case TSYNTH_CMD_ALL_NOTES_OFF:
		send_command(KALDER_CMD_STOP, 0, 0, e);
		pass_on(d, ev, false, e, net);
		free_held(d);
		return 1;
	default: return 1;
	}
}

int64_t handle_ctl(int mod_num, tsynth_event* ev, metamodule_data* d, tsynth_net* net)
{
	int ctl = ev->ctl_num;
	bool on = ev->ctl_val != 0;
	switch (ctl) {
	case H_KBD_IGNORE:
		set_kbd_mode(d, on ? 2 : 0);
		update_type_flags(mod_num, d, net);
		return 1;
	case H_KBD_RECEIVE:
		set_kbd_mode(d, on ? 1 : 0);
		update_type_flags(mod_num, d, net);
		return 1;
	case H_EVENTS: d->options[O_NO_EVENTS] = on ? 0 : 1; return 1;
	case H_VELOCITY: d->options[O_VELOCITY] = on ? 1 : 0; return 1;
	case H_ARP: d->options[O_ARP] = on ? 1 : 0; return 1;
	default: break;
	}
	kalder_engine* e = live_engine(d);
	if (!e) return 0;
	switch (ctl) {
	case C_INPUT:
	case C_PLAY:
		tsynth_set_ctl_from_event(&net->mods[mod_num], ev);
		update_type_flags(mod_num, d, net);
		break;
	case C_BPM:
		if (ev->ctl_val != 0) e->bpm = kalder_clamp_bpm(clamp(ev->ctl_val, 1, 1000));
		break;
	case C_TPL:
		if (ev->ctl_val & 0xFF) e->speed = (uint8_t)(ev->ctl_val & 0xFF);
		break;
	default:
		if (ctl >= MM_FIXED_CTLS && ctl < MM_FIXED_CTLS + MM_USER_CTLS && d->links) {
			uint32_t link = d->links[ctl - MM_FIXED_CTLS];
			if (link & 0xFFFF) {
				tsynth_event copy = *ev;
				copy.ctl_num = (uint16_t)(link >> 16);
				kalder_add_tsynth_event_UNSAFE((int)(link & 0xFFFF), &copy, e);
			}
		}
		break;
	}
	return 0;
}

// ---- render ----

// The inner input module's inputs while the MetaModule's are lent to it.
struct lent_inputs
{
	tsynth_module* mod;   // null: nothing lent
	float* bufs[2];
	int32_t empty[2];
};

bool input_path(const tsynth_module* m, const metamodule_data* d, tsynth_net* in, int end)
{
	if (!tsynth_module_used(d->input_module, in)) return false;
	const tsynth_module* t = &in->mods[d->input_module];
	if (!(t->flags & TSYNTH_FLAG_EFFECT) || (t->flags & TSYNTH_FLAG_SECOND_INPUT)) return false;
	for (int i = 0; i < t->input_links_num; i++)
		if (t->input_links[i] >= 0) return false;
	int n = clamp(m->input_num, 0, 2);
	for (int c = 0; c < n; c++)
		if (m->channels_in[c] && m->in_empty[c] < end) return true;
	return false;
}

// Points the input module's channels into the MetaModule's inputs at `from`.
void lend_inputs(const tsynth_module* m, lent_inputs* l, int from)
{
	tsynth_module* t = l->mod;
	int n = clamp(m->input_num, 1, 2);
	int ins = clamp(t->input_num, 0, 2);
	for (int c = 0; c < ins; c++) {
		int src = c < n ? c : n - 1;
		if (!m->channels_in[src]) src = 0;
		if (!m->channels_in[src]) continue;
		t->channels_in[c] = m->channels_in[src] + from;
		t->in_empty[c] = m->in_empty[src] - from > 0 ? m->in_empty[src] - from : 0;
	}
}

void restore_inputs(lent_inputs* l)
{
	if (!l->mod) return;
	l->mod->render_state &= ~TSYNTH_RS_EXT_INPUTS;
	for (int c = 0; c < 2; c++) {
		l->mod->channels_in[c] = l->bufs[c];
		l->mod->in_empty[c] = l->empty[c];
	}
}

// The inner Output's events for the modules on the MetaModule's outputs.
void pass_events_out(int mod_num, int from, tsynth_net* in, tsynth_net* net)
{
	const tsynth_module* o = &in->mods[0];
	uint32_t m = (uint32_t)mod_num;
	for (int i = 0; i < o->events_num; i++) {
		int idx = o->events[i];
		if (idx < 0 || idx >= in->events_num) continue;
		tsynth_event ev = in->events[idx];
		uint32_t id = (uint32_t)ev.id;
		id = ((id + (m << 5)) ^ ((m & 15) << 12) ^ (m << ((m & 3) + 26))) + MM_EVENT_ID_BASE;
		ev.id = (int32_t)id;
		ev.offset += from;
		if (ev.command == TSYNTH_CMD_NOTE_ON || ev.command == TSYNTH_CMD_SET_PITCH)
			tsynth_add_note_to_outputs(&net->mods[mod_num], &ev, net, ev.pitch);
		else
			tsynth_add_event_to_outputs(&net->mods[mod_num], &ev, net);
	}
}

int64_t render_inner(int mod_num, metamodule_data* d, tsynth_net* net)
{
	kalder_engine* e = live_engine(d);
	if (!e) return 0;
	tsynth_net* in = e->net;
	tsynth_module* m = &net->mods[mod_num];
	const int offset = m->offset, frames = m->frames;
	const int n = clamp(m->output_num, 1, 2);
	in->global_volume = d->volume;
	int bpm = clamp(e->bpm, 1, 1000), tpl = clamp(e->speed, 1, 31);
	if (d->bpm != bpm || d->tpl != tpl) {
		d->bpm = bpm;
		d->tpl = tpl;
		m->values_counter++;
	}

	lent_inputs lent;
	memset(&lent, 0, sizeof(lent));
	if (input_path(m, d, in, offset + frames)) {
		lent.mod = &in->mods[d->input_module];
		for (int c = 0; c < 2; c++) {
			lent.bufs[c] = lent.mod->channels_in[c];
			lent.empty[c] = lent.mod->in_empty[c];
		}
		lent.mod->render_state |= TSYNTH_RS_EXT_INPUTS;
		// Sound lent from outside reaches no request field: the inner song
		// must not take itself for at rest.
		e->quiet_frames = 0;
	}
	bool events = d->options[O_NO_EVENTS] != 1 && !(m->render_state & TSYNTH_RS_SILENCED);

	// The inner network renders at most max_buf_size frames at once.
	const int piece = in->max_buf_size > 0 ? in->max_buf_size : frames;
	bool written = false;
	for (int done = 0; done < frames;) {
		int k = frames - done < piece ? frames - done : piece;
		int at = offset + done;
		if (lent.mod) lend_inputs(m, &lent, at);
		kalder_render_req req;
		memset(&req, 0, sizeof(req));
		req.in_type = KALDER_SAMPLE_INT16;
		req.frames = k;
		req.out_channels = n;
		req.out_time = net->stream_time;
		if (!kalder_render_piece_of_sound(&req, e)) {
			restore_inputs(&lent);
			return written ? 1 : 0;
		}
		const tsynth_module* o = &in->mods[0];
		bool sound = false;
		for (int c = 0; c < (n > 1 ? 2 : 1); c++)
			if (o->channels_in[c] && o->in_empty[c] < k) sound = true;
		int ch = clamp(o->input_num, 0, 2);
		for (int c = 0; c < n && (sound || frames > k); c++) {
			float* dst = m->channels_out[c];
			if (!dst) continue;
			const float* src = ch > 0 ? o->channels_in[c < ch ? c : ch - 1] : nullptr;
			if (sound && src) memcpy(dst + at, src, (size_t)k * sizeof(float));
			else memset(dst + at, 0, (size_t)k * sizeof(float));
		}
		if (sound) written = true;
		if (events) pass_events_out(mod_num, at, in, net);
		m = &net->mods[mod_num];
		done += k;
	}
	restore_inputs(&lent);
	// A song that plays on through silent lines, or an inner network still
	// busy, needs the next piece although nothing was heard in this one.
	if (kalder_shared(e->playing).load(std::memory_order_relaxed) || e->quiet_frames == 0) net->awake = 1;
	return written ? TSYNTH_RENDER_WRITTEN : TSYNTH_RENDER_NOTHING;
}

// ---- chunks ----

// Loads the project in memory into the inner engine under the module's mutex.
int load_from_memory(void* data, size_t size, int mod_num, metamodule_data* d, tsynth_net* net)
{
	kalder_engine* e = engine_of(d);
	if (!e) return -1;
	int fd = ofs_open_in_memory(data, size);
	if (fd <= 0) return -1;
	omutex* mx = tsynth_get_module_mutex(mod_num, net);
	if (mx) omutex_lock(mx);
	int r = kalder_load_proj_from_fd(fd, KALDER_LOAD_SORT, e);
	if (mx) omutex_unlock(mx);
	ofs_close(fd);
	return r;
}

// Chunk 0 into the inner engine; what does not load is kept for the next save.
void load_chunk0(int mod_num, metamodule_data* d, tsynth_net* net)
{
	void* data = tsynth_get_chunk(mod_num, 0, net);
	size_t size = 0;
	if (!data || tsynth_get_chunk_info(mod_num, 0, net, &size, nullptr, nullptr) != 0) return;
	int r;
	if (!d->kalder) r = -2;
	else if ((uint64_t)size > METAMODULE_CHUNK_MAX) r = -3;
	else r = load_from_memory(data, size, mod_num, d, net);
	d->loaded_size = (int64_t)size;
	if (r == 0) {
		d->kept = omem_free(d->kept);
	} else {
		if (r == -2 && d->depth >= METAMODULE_MAX_DEPTH)
			olog_message("MetaModule %x: nested deeper than %d projects; its project is kept unloaded\n", mod_num,
				METAMODULE_MAX_DEPTH);
		else
			olog_message("MetaModule %x: project not loaded (error %d); it is kept as it is\n", mod_num, r);
		void* copy = omem_new(size, "tsynth_metamodule");
		if (copy) {
			memcpy(copy, data, size);
			omem_free(d->kept);
			d->kept = copy;
		}
	}
	tsynth_remove_chunk(mod_num, 0, net);
}

int64_t setup_finished(int mod_num, metamodule_data* d, tsynth_net* net)
{
	load_chunk0(mod_num, d, net);
	d->links = (uint32_t*)tsynth_get_or_new_chunk(mod_num, 1, MM_LINKS_BYTES, nullptr, 0, net);
	int created = 0;
	uint8_t* opt = (uint8_t*)tsynth_get_or_new_chunk(mod_num, 2, MM_OPTIONS_BYTES, &created, 1, net);
	if (opt && created) memcpy(opt, d->default_options, MM_OPTIONS_BYTES);
	d->options = opt ? opt : d->default_options;
	if (d->options[O_COUNT] > MM_USER_CTLS) d->options[O_COUNT] = MM_USER_CTLS;
	tsynth_set_number_of_ctls(mod_num, MM_FIXED_CTLS + d->options[O_COUNT], net);
	rebuild_user_ctls(mod_num, d, net);
	update_type_flags(mod_num, d, net);
	tsynth_module_window_notify(tsynth_metamodule, mod_num, METAMODULE_WINDOW_REFRESH, 0, d, net);
	return 1;
}

// The project is saved without the inner one; the user is told.
int64_t save_error(int mod_num, int code, metamodule_data* d)
{
	olog_message("MetaModule %x save error %d\n", mod_num, code);
	tsynth_module_window_notify(tsynth_metamodule, mod_num, METAMODULE_WINDOW_SAVE_ERROR, code, d, nullptr);
	return -1;
}

// The inner project into chunk 0, or the kept one. -1 when the inner save failed.
int64_t before_save(int mod_num, metamodule_data* d, tsynth_net* net)
{
	if (d->kept) {
		size_t size = (size_t)omem_get_size(d->kept);
		void* c = tsynth_new_chunk(mod_num, 0, size, 0, 0, net);
		if (!c) return save_error(mod_num, 1, d);
		memcpy(c, d->kept, size);
		return 1;
	}
	kalder_engine* e = engine_of(d);
	if (!e) return 1;
	void* block = omem_new(4, "tsynth_metamodule");
	int fd = block ? ofs_open_in_memory(block, 4) : 0;
	if (fd <= 0) {
		omem_free(block);
		return save_error(mod_num, 1, d);
	}
	omutex* mx = tsynth_get_module_mutex(mod_num, net);
	if (mx) omutex_lock(mx);
	int r = kalder_save_proj_to_fd(fd, KALDER_SAVE_TRIM, e);
	if (mx) omutex_unlock(mx);
	int64_t len = ofs_tell(fd);
	block = ofs_get_data(fd);
	ofs_close(fd);
	if (r != 0 || len <= 0) {
		omem_free(block);
		return save_error(mod_num, r ? r : 1, d);
	}
	void* data = omem_resize(block, (size_t)len);
	if (!data) {
		omem_free(block);
		return save_error(mod_num, 1, d);
	}
	tsynth_chunk c = { data, 0, 0 };
	if (tsynth_insert_chunk(mod_num, 0, &c, net) != 0) return save_error(mod_num, 1, d);
	return 1;
}

int64_t init_module(int mod_num, metamodule_data* d, tsynth_net* net)
{
	register_ctls(mod_num, d, net);
	tsynth_set_number_of_ctls(mod_num, MM_FIXED_CTLS + 6, net);
	free_held(d);
	d->depth = tsynth_kalder_depth(net);
	d->kalder = d->depth < METAMODULE_MAX_DEPTH ? tsynth_kalder_new(net, mod_num, 1, 0) : nullptr;
	d->loaded_size = 0;
	for (char*& name : d->names) name = nullptr;
	memset(d->default_options, 0, sizeof(d->default_options));
	d->default_options[O_COUNT] = 3;
	d->options = d->default_options;
	d->links = nullptr;
	d->wm = nullptr;
	d->kept = nullptr;
	tsynth_module_window_open(tsynth_metamodule, mod_num, d, net);
	return 1;
}

int64_t close_module(int mod_num, metamodule_data* d, tsynth_net* net)
{
	tsynth_module_window_close(tsynth_metamodule, mod_num, d, net);
	tsynth_kalder_remove(d->kalder);
	d->kalder = nullptr;
	for (char*& name : d->names) name = (char*)omem_free(name);
	d->kept = omem_free(d->kept);
	d->links = nullptr;
	d->options = d->default_options;
	return 1;
}

}  // namespace

int64_t tsynth_metamodule(int mod_num, tsynth_event* ev, tsynth_net* net)
{
	switch (ev->command) {
	case TSYNTH_CMD_GET_DATA_SIZE: return sizeof(metamodule_data);
	case TSYNTH_CMD_GET_NAME: return (int64_t)(intptr_t) "MetaModule";
	case TSYNTH_CMD_GET_INFO:
		return (int64_t)(intptr_t)tsynth_lang_text(
			"MetaModule is a full-featured copy of Kalder. With this module you can include some .kalder file to "
			"your project and then use this file as synth or effect.",
			"Модуль, внутри которого находится отдельная независимая копия Kalder. Можно взять композицию в формате "
			".kalder, загрузить ее в MetaModule, после чего либо проиграть эту композицию (без изменений или с "
			"изменением тона в режиме арпеджиатора), либо играть отдельными ее модулями.");
	case TSYNTH_CMD_GET_COLOR: return (int64_t)(intptr_t) "#FF7800";
	case TSYNTH_CMD_GET_INPUTS:
	case TSYNTH_CMD_GET_OUTPUTS: return 2;
	case TSYNTH_CMD_GET_FLAGS: return TSYNTH_FLAG_EFFECT | TSYNTH_FLAG_MUTEX;
	default: break;
	}
	if (!tsynth_module_used(mod_num, net) || !net->mods[mod_num].data) return 0;
	metamodule_data* d = (metamodule_data*)net->mods[mod_num].data;

	switch (ev->command) {
	case TSYNTH_CMD_INIT: return init_module(mod_num, d, net);
	case TSYNTH_CMD_SETUP_FINISHED: return setup_finished(mod_num, d, net);
	case TSYNTH_CMD_BEFORE_SAVE: return before_save(mod_num, d, net);
	case TSYNTH_CMD_AFTER_SAVE: tsynth_remove_chunk(mod_num, 0, net); return 1;
	case TSYNTH_CMD_CLEAN:
		if (kalder_engine* e = live_engine(d)) {
			send_command(KALDER_CMD_STOP, 0, 0, e);
			send_command(KALDER_CMD_CLEAN, 0, 0, e);
		}
		free_held(d);
		return 1;
	case TSYNTH_CMD_RENDER: return render_inner(mod_num, d, net);
	case TSYNTH_CMD_NOTE_ON:
	case TSYNTH_CMD_SET_PITCH:
	case TSYNTH_CMD_SET_VELOCITY:
	case TSYNTH_CMD_SAMPLE_OFFSET:
	case TSYNTH_CMD_SAMPLE_OFFSET_REL:
	case TSYNTH_CMD_NOTE_OFF:
	case TSYNTH_CMD_ALL_NOTES_OFF: return handle_note(ev, d, net);
	case TSYNTH_CMD_SET_LOCAL_CTL:
	case TSYNTH_CMD_SET_GLOBAL_CTL: return handle_ctl(mod_num, ev, d, net);
	case TSYNTH_CMD_CLOSE: return close_module(mod_num, d, net);
	default: return 0;
	}
}

int metamodule_load(const char* path, int fd, int mod_num, tsynth_net* net)
{
	if (mod_num < 0 || !tsynth_module_used(mod_num, net) || net->mods[mod_num].handler != tsynth_metamodule ||
		!net->mods[mod_num].data)
		return -1;
	metamodule_data* d = (metamodule_data*)net->mods[mod_num].data;
	kalder_engine* e = engine_of(d);
	if (!e) return -1;
	int64_t size = path && path[0] ? (int64_t)ofs_get_file_size(path) : 0;
	omutex* mx = tsynth_get_module_mutex(mod_num, net);
	if (mx) omutex_lock(mx);
	int r = fd ? kalder_load_proj_from_fd(fd, KALDER_LOAD_SORT, e) : kalder_load_proj(path, KALDER_LOAD_SORT, e);
	if (mx) omutex_unlock(mx);
	if (r != 0) {
		// A load that broke off rebuilt the inner network all the same: no user
		// controller may keep pointing into a module that is gone.
		rebuild_user_ctls(mod_num, d, net);
		update_type_flags(mod_num, d, net);
		return r;
	}
	d->loaded_size = size;
	d->kept = omem_free(d->kept);
	if (e->net) d->volume = clamp(e->net->global_volume, 0, 1024);
	rebuild_user_ctls(mod_num, d, net);
	update_type_flags(mod_num, d, net);
	tsynth_module_window_notify(tsynth_metamodule, mod_num, METAMODULE_WINDOW_REFRESH, 0, d, net);
	net->mods[mod_num].draw_counter++;
	net->change_counter++;
	return 0;
}

kalder_engine* metamodule_get_engine(int mod_num, tsynth_net* net)
{
	if (!tsynth_module_used(mod_num, net) || net->mods[mod_num].handler != tsynth_metamodule || !net->mods[mod_num].data)
		return nullptr;
	return engine_of((const metamodule_data*)net->mods[mod_num].data);
}

kalder_engine* metamodule_engine_of(const metamodule_data* d)
{
	return engine_of(d);
}

kalder_engine* metamodule_live_engine(const metamodule_data* d)
{
	return live_engine(d);
}

uint32_t metamodule_kbd_mode(const metamodule_data* d)
{
	return kbd_mode(d);
}

void metamodule_rebuild(int mod_num, metamodule_data* d, tsynth_net* net)
{
	rebuild_user_ctls(mod_num, d, net);
	update_type_flags(mod_num, d, net);
}
