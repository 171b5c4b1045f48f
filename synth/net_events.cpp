// The event queue of one render piece, immediate commands with the network's
// default actions, and the MIDI-out echo of module events.
//
// The queue is not locked: only the thread that renders the network queues.
// Every queue operation copies the event first, because a caller may pass an
// event that lives in the very array a growth is about to move.
#include "base/olog.h"
#include "base/omem.h"
#include "synth/net.h"
#include "synth/net_internal.h"
#include <cstring>

// Empties the shared queue and every used module's index list together, since module lists hold
// positions in net->events; capacities stay, so the next piece reuses the arrays.
void tsynth_clear_events(tsynth_net* net)
{
	if (!net || net->events_num == 0) return;
	net->events_num = 0;
	for (uint32_t i = 0; i < net->mods_num; i++)
		if (net->mods[i].flags & TSYNTH_FLAG_USED) net->mods[i].events_num = 0;
}

// Appends a copy of the event to the shared array and its position to the module's list, returning
// 0, or -1 for a null event, an unused module, a full piece or a failed allocation.
int tsynth_add_event(int mod_num, const tsynth_event* ev, tsynth_net* net)
{
	if (!ev || !tsynth_module_used(mod_num, net)) return -1;
	tsynth_event copy = *ev;
	tsynth_module* m = &net->mods[mod_num];
	if (net->events_num >= TSYNTH_EVENTS_PER_PIECE) {
		// Only a module feeding its own events back gets here. The render thread
		// writes no log: the network says it once, when it closes.
		net->events_capped = 1;
		return -1;
	}

	// Both arrays double and never shrink, so a network reaches its steady size
	// after the busiest piece and allocates nothing afterwards.
	if (net->events_num >= net->events_cap) {
		// Growth goes 256, 512, 1024 and so on; a failed resize returns before any count changes,
		// so the queue stays consistent.
		int cap = net->events_cap > 0 ? net->events_cap * 2 : 256;
		tsynth_event* e = (tsynth_event*)omem_resize(net->events, (size_t)cap * sizeof(tsynth_event));
		if (!e) return -1;
		net->events = e;
		net->events_cap = cap;
	}
	if (m->events_num >= m->events_cap) {
		// A module list grows 128, 256 and so on, separately from the shared array.
		int cap = m->events_cap > 0 ? m->events_cap * 2 : 128;
		int32_t* l = (int32_t*)omem_resize(m->events, (size_t)cap * sizeof(int32_t));
		if (!l) return -1;
		m->events = l;
		m->events_cap = cap;
		// The scratch follows the largest module list so sort_events can merge sort; if it fails
		// to grow, sort_events finds sort_cap below the count and uses insertion sort instead.
		if (net->sort_cap < cap) {
			int32_t* s = (int32_t*)omem_resize(net->sort_buf, (size_t)cap * sizeof(int32_t));
			if (s) {
				net->sort_buf = s;
				net->sort_cap = cap;
			}
		}
	}
	// Counts rise only after both arrays have room, so every index in a module list points at a
	// written event.
	int n = net->events_num++;
	m->events[m->events_num++] = n;
	net->events[n] = copy;
	return 0;
}

// Each output link gets the same event; a failed add to one destination is not reported, and 0 is
// returned regardless.
int tsynth_add_event_to_outputs(tsynth_module* mod, const tsynth_event* ev, tsynth_net* net)
{
	if (!mod || !ev || !net) return -1;
	tsynth_event copy = *ev;
	for (int i = 0; i < mod->output_links_num; i++) tsynth_add_event(mod->output_links[i], &copy, net);
	return 0;
}

int tsynth_add_note_to_outputs(tsynth_module* mod, const tsynth_event* ev, tsynth_net* net, int pitch)
{
	if (!mod || !ev || !net) return -1;
	tsynth_event copy = *ev;
	for (int i = 0; i < mod->output_links_num; i++) {
		int dst = mod->output_links[i];
		if (!tsynth_module_used(dst, net)) continue;
		const tsynth_module* t = &net->mods[dst];
		// The pitch is offset by each destination's own tune, for example pitch 1000, finetune 10
		// and relative_note 2 give 1000 - 10 - 512 = 478.
		copy.pitch = pitch - t->finetune - t->relative_note * 256;
		tsynth_add_event(dst, &copy, net);
	}
	return 0;
}

// Values above 32768 are capped; a scaled controller maps 0..32768 onto min..max, so min 0, max
// 100 and value 16384 give 50, while other types clamp the raw value into min..max.
void tsynth_set_ctl_from_event(tsynth_module* mod, const tsynth_event* ev)
{
	if (!mod || !ev || ev->ctl_num >= mod->ctls_num) return;
	tsynth_ctl* c = &mod->ctls[ev->ctl_num];
	if (!c->val) return;
	uint32_t v = ev->ctl_val > 32768 ? 32768 : ev->ctl_val;
	if (c->type == TSYNTH_CTL_SCALED) {
		*c->val = (int32_t)(c->min + ((((int64_t)c->max - c->min) * v) >> 15));
	} else {
		int32_t x = (int32_t)v;
		*c->val = x < c->min ? c->min : x > c->max ? c->max : x;
	}
}

void net_apply_default(int mod_num, const tsynth_event* ev, int64_t answer, tsynth_net* net, bool in_render)
{
	tsynth_module* m = &net->mods[mod_num];
	bool ignore_msb = tsynth_flags_get(m) & TSYNTH_FLAG_IGNORE_MSB;
	switch (ev->command) {
	case TSYNTH_CMD_SET_LOCAL_CTL:
	case TSYNTH_CMD_SET_GLOBAL_CTL:
		// Only answer 0 lets the default change the module; every other answer still counts a
		// network change below.
		if (answer == 0) {
			tsynth_ctl* c = ev->ctl_num < m->ctls_num ? &m->ctls[ev->ctl_num] : nullptr;
			const int32_t before = c && c->val ? *c->val : 0;
			tsynth_set_ctl_from_event(m, ev);
			// The controller panel and the controller's own window show the
			// value the module now has, typed or played.
			if (c && c->val && *c->val != before) m->values_counter++;
		}
		// Outside the render only the network counter rises.
		if (in_render) m->draw_counter++;
		net->change_counter++;
		break;
	case TSYNTH_CMD_SET_FLAGS:
		if (answer == 0) {
			if (ev->msb & TSYNTH_MSB_MUTE) {
				tsynth_flags_set(m, TSYNTH_FLAG_MUTE);
				// With IGNORE_MSB the flag is stored but the render state is left alone.
				if (!ignore_msb) m->render_state |= TSYNTH_RS_SILENCED;
			}
			if (ev->msb & TSYNTH_MSB_SOLO) tsynth_flags_set(m, TSYNTH_FLAG_SOLO);
			if (ev->msb & TSYNTH_MSB_BYPASS) {
				tsynth_flags_set(m, TSYNTH_FLAG_BYPASS);
				if (!ignore_msb) m->render_state |= TSYNTH_RS_BYPASSED;
			}
		}
		net->change_counter++;
		break;
	case TSYNTH_CMD_CLEAR_FLAGS:
		if (answer == 0) {
			if (ev->msb & TSYNTH_MSB_MUTE) {
				tsynth_flags_clear(m, TSYNTH_FLAG_MUTE);
				// While a solo is active the silenced state stays, because finish_module already
				// silenced modules off the solo path in this render.
				if (!ignore_msb && !net->solo_active) m->render_state &= ~TSYNTH_RS_SILENCED;
			}
			if (ev->msb & TSYNTH_MSB_SOLO) tsynth_flags_clear(m, TSYNTH_FLAG_SOLO);
			if (ev->msb & TSYNTH_MSB_BYPASS) {
				tsynth_flags_clear(m, TSYNTH_FLAG_BYPASS);
				m->render_state &= ~TSYNTH_RS_BYPASSED;
			}
		}
		net->change_counter++;
		break;
	case TSYNTH_CMD_SET_TUNE:
		if (answer == 0) {
			bool changed = false;
			// A value below -256 leaves that field as it is, so one event can set finetune or
			// relative_note alone.
			if (ev->finetune >= -256 && ev->finetune != m->finetune) {
				m->finetune = ev->finetune;
				changed = true;
			}
			if (ev->relative_note >= -256 && ev->relative_note != m->relative_note) {
				m->relative_note = ev->relative_note;
				changed = true;
			}
			if (changed) m->draw_counter++;
		}
		net->change_counter++;
		break;
	case TSYNTH_CMD_WRITE_DATA: net->change_counter++; break;
	case TSYNTH_CMD_SET_SLOT:
		// Slots 0..2 hold a controller number plus one, 0 meaning empty (net_midi_echo compares
		// ctl_num + 1); a number is first taken out of every slot so it sits in at most one.
		if (answer == 0 && ev->slot_kind <= 2) {
			for (int i = 0; i < 3; i++)
				if (m->midi_out_msb[i] == ev->slot_ctl) m->midi_out_msb[i] = 0;
			m->midi_out_msb[ev->slot_kind] = ev->slot_ctl;
			m->midi_out_msb_active = (m->midi_out_msb[0] || m->midi_out_msb[1] || m->midi_out_msb[2]) ? 1 : 0;
		}
		net->change_counter++;
		break;
	default: break;
	}
}

// Commands other than render go to the handler and then to the defaults with in_render false; a
// render covers the whole piece from offset 0.
int64_t tsynth_handle_event(int mod_num, tsynth_event* ev, tsynth_net* net)
{
	if (!ev || !tsynth_module_used(mod_num, net)) return 0;
	tsynth_module* m = &net->mods[mod_num];
	if (ev->command != TSYNTH_CMD_RENDER) {
		int64_t r = m->handler(mod_num, ev, net);
		net_apply_default(mod_num, ev, r, net, false);
		return r;
	}

	// Rendering one module at once (nested engines): its mutex is only tried.
	int n = net->buf_size;
	omutex* mutex = m->mutex;
	// A busy mutex means no render: each output is zeroed from its empty count to n and marked
	// wholly empty.
	if (mutex && omutex_trylock(mutex) != 0) {
		for (int ch = 0; ch < 2; ch++) {
			if (!m->channels_out[ch]) continue;
			net_clear(m->channels_out[ch], m->out_empty[ch] < 0 ? 0 : m->out_empty[ch], n);
			m->out_empty[ch] = n;
		}
		return 0;
	}
	m->frames = n;
	m->offset = 0;
	int64_t r = m->handler(mod_num, ev, net);
	// The module is fetched again after the handler, as in the render pass, because the module
	// array may have moved.
	m = &net->mods[mod_num];
	// The handler's answer turns into the outputs' empty counts.
	tsynth_update_output_silence(0, n, r, m);
	if (mutex) omutex_unlock(mutex);
	return r;
}

int64_t tsynth_set_ctl(int mod_num, int ctl_num, int ctl_val, tsynth_net* net)
{
	tsynth_event ev;
	memset(&ev, 0, sizeof(ev));
	ev.command = TSYNTH_CMD_SET_GLOBAL_CTL;
	ev.ctl_num = (uint16_t)ctl_num;
	// The value is clamped to 16 bits first, so -5 becomes 0 and 70000 becomes 65535.
	ev.ctl_val = (uint16_t)(ctl_val < 0 ? 0 : ctl_val > 0xFFFF ? 0xFFFF : ctl_val);
	return tsynth_handle_event(mod_num, &ev, net);
}

int64_t tsynth_do_command(int mod_num, uint32_t command, tsynth_net* net)
{
	tsynth_event ev;
	memset(&ev, 0, sizeof(ev));
	ev.command = command;
	return tsynth_handle_event(mod_num, &ev, net);
}

// What a module must not lose while its mutex is busy. Note-offs are the point:
// when the store is full they collapse into one all-notes-off, and controller
// values give way to notes; a controller keeps only its latest value.
void net_pending_keep(tsynth_module* m, const tsynth_event* ev)
{
	tsynth_pending* p = m->pending;
	if (!p) return;
	uint32_t cmd = ev->command;
	// Shifts the later entries down one place, keeping their order.
	auto remove_at = [p](int i) {
		memmove(&p->ev[i], &p->ev[i + 1], (size_t)(p->num - i - 1) * sizeof(tsynth_event));
		p->num--;
	};
	// With the store full, the oldest controller value gives way; with none stored, the store
	// stays full.
	auto make_room_for_note = [&]() {
		if (p->num < TSYNTH_PENDING_MAX) return;
		for (int i = 0; i < p->num; i++) {
			uint32_t c = p->ev[i].command;
			if (c == TSYNTH_CMD_SET_LOCAL_CTL || c == TSYNTH_CMD_SET_GLOBAL_CTL) {
				remove_at(i);
				return;
			}
		}
	};
	switch (cmd) {
	case TSYNTH_CMD_NOTE_OFF:
		// A note-off with id -1 names no note and is not kept.
		if (ev->id == -1) break;
		for (int i = 0; i < p->num; i++) {
			uint32_t c = p->ev[i].command;
			// A second note-off for the same id adds nothing.
			if (c == TSYNTH_CMD_NOTE_OFF && p->ev[i].id == ev->id) return;
		}
		make_room_for_note();
		// Still full means only notes and note-ends remain: all note-offs go and one all-notes-off
		// takes their place.
		if (p->num >= TSYNTH_PENDING_MAX) {
			// Only notes are kept: one all-notes-off silences them all.
			for (int i = p->num - 1; i >= 0; i--)
				if (p->ev[i].command == TSYNTH_CMD_NOTE_OFF) remove_at(i);
			tsynth_event all;
			memset(&all, 0, sizeof(all));
			all.command = TSYNTH_CMD_ALL_NOTES_OFF;
			all.id = -1;
			p->ev[p->num++] = all;
			return;
		}
		p->ev[p->num++] = *ev;
		return;
	case TSYNTH_CMD_ALL_NOTES_OFF:
	case TSYNTH_CMD_CLEAN:
		// Earlier note-offs and earlier entries of the same command are covered by this one.
		for (int i = p->num - 1; i >= 0; i--) {
			uint32_t c = p->ev[i].command;
			if (c == TSYNTH_CMD_NOTE_OFF || c == cmd) remove_at(i);
		}
		make_room_for_note();
		// If nothing could be freed, the oldest entry is dropped.
		if (p->num >= TSYNTH_PENDING_MAX) remove_at(0);
		p->ev[p->num++] = *ev;
		return;
	case TSYNTH_CMD_SET_LOCAL_CTL:
	case TSYNTH_CMD_SET_GLOBAL_CTL:
		for (int i = 0; i < p->num; i++) {
			const tsynth_event& e = p->ev[i];
			// Global controllers match by number alone, local ones also by id; the value is
			// replaced in place, keeping its position.
			if (e.command == cmd && e.ctl_num == ev->ctl_num && (cmd == TSYNTH_CMD_SET_GLOBAL_CTL || e.id == ev->id)) {
				p->ev[i] = *ev;
				return;
			}
		}
		// A new controller is dropped when the store is full.
		if (p->num < TSYNTH_PENDING_MAX) p->ev[p->num++] = *ev;
		return;
	default: return;
	}
}

namespace {
// `rt`: on the render's thread, which must not wait for the MIDI client.
void midi_send(tsynth_module* m, tsynth_net* net, uint32_t time, const uint8_t* data, int size, bool rt = true)
{
	// Without a real-time sender the plain sender is used even on the render's thread.
	const tsynth_midi_hooks* h = tsynth_get_midi_hooks();
	if (!h) return;
	if (rt && h->send_rt) h->send_rt(net, m->midi_out, time, data, size);
	else if (h->send) h->send(net, m->midi_out, time, data, size);
}

void note_off_slot(tsynth_module* m, int slot, uint32_t time, tsynth_net* net, bool rt)
{
	// The slot is freed before the message goes out, whether or not a sender exists.
	uint8_t msg[3] = { (uint8_t)(0x80 | (m->midi_out_ch & 0xF)), (uint8_t)(m->midi_out_note[slot] & 0x7F), 0x7F };
	m->midi_out_note_id[slot] = -1;
	midi_send(m, net, time, msg, 3, rt);
}
}

void net_midi_notes_off(tsynth_module* m, uint32_t time, tsynth_net* net, bool rt)
{
	for (int i = 0; i < TSYNTH_MIDI_OUT_NOTES; i++)
		if (m->midi_out_note_id[i] != -1) note_off_slot(m, i, time, net, rt);
}

void net_midi_echo(tsynth_module* m, const tsynth_event* ev, tsynth_net* net)
{
	// Offsets in frames become time units of 1/50000 s, so offset 441 at 44100 Hz adds 500.
	uint32_t time = net->stream_time +
		(net->sampling_freq > 0 ? (uint32_t)ev->offset * 50000u / (uint32_t)net->sampling_freq : 0);
	uint8_t ch = (uint8_t)(m->midi_out_ch & 0xF);
	bool silenced = m->render_state & TSYNTH_RS_SILENCED;
	switch (ev->command) {
	case TSYNTH_CMD_NOTE_ON: {
		// Id -1 marks a free slot: such a note could never be found to end, and
		// the device would hold it for ever.
		if (ev->id == -1) break;
		int slot = -1;
		for (int i = 0; i < TSYNTH_MIDI_OUT_NOTES; i++) {
			// A note with an id already sounding ends the old note first and reuses its slot.
			if (m->midi_out_note_id[i] == ev->id) {
				note_off_slot(m, i, time, net, true);
				slot = i;
				break;
			}
		}
		if (slot < 0) {
			for (int i = 0; i < TSYNTH_MIDI_OUT_NOTES; i++) {
				if (m->midi_out_note_id[i] == -1) {
					slot = i;
					break;
				}
			}
		}
		// No free slot, or a silenced module, sends no note-on; a retriggered note has still been
		// ended above.
		if (slot < 0 || silenced) break;
		// Pitch 0 gives note 120, 15360 gives 60 and 30720 gives 0; velocity is halved and capped,
		// so 256 gives 127.
		int note = (30720 - ev->pitch) / 256;
		int vel = ev->velocity / 2;
		if (vel >= 128) vel = 127;
		m->midi_out_note_id[slot] = ev->id;
		m->midi_out_note[slot] = (uint8_t)note;
		uint8_t msg[3] = { (uint8_t)(0x90 | ch), (uint8_t)(note & 0x7F), (uint8_t)(vel & 0x7F) };
		midi_send(m, net, time, msg, 3);
		break;
	}
	case TSYNTH_CMD_NOTE_OFF:
		if (ev->id == -1) break;
		for (int i = 0; i < TSYNTH_MIDI_OUT_NOTES; i++) {
			if (m->midi_out_note_id[i] == ev->id) {
				note_off_slot(m, i, time, net, true);
				break;
			}
		}
		break;
	case TSYNTH_CMD_ALL_NOTES_OFF: net_midi_notes_off(m, time, net, true); break;
	case TSYNTH_CMD_CLEAN:
		// A silenced module sends nothing, not even note-offs, so its slots keep their notes.
		if (silenced) break;
		net_midi_notes_off(m, time, net, true);
		{
			uint8_t msg[3] = { (uint8_t)(0xB0 | ch), 120, 0 };
			midi_send(m, net, time, msg, 3);
		}
		break;
	case TSYNTH_CMD_SET_LOCAL_CTL:
	case TSYNTH_CMD_SET_GLOBAL_CTL: {
		// Only controller numbers from 127 up are echoed, as MIDI controller ctl_num - 127, so 134
		// becomes controller 7.
		if (silenced || ev->ctl_num < 127) break;
		uint32_t c = ev->ctl_num - 127u;
		uint32_t v = ev->ctl_val;
		// w is a 14-bit value and b7 a 7-bit one, both capped, so ctl_val 32768 gives 16383 and
		// 127.
		uint32_t w = v >> 1 > 16383 ? 16383 : v >> 1;
		uint8_t b7 = (uint8_t)(v >> 8 > 127 ? 127 : v >> 8);
		uint32_t num1 = ev->ctl_num + 1u;
		if (m->midi_out_msb_active && num1 == m->midi_out_msb[0]) {
			uint8_t msg[2] = { (uint8_t)(0xC0 | ch), b7 };
			midi_send(m, net, time, msg, 2);
		} else if (m->midi_out_msb_active && num1 == m->midi_out_msb[1]) {
			uint8_t msg[2] = { (uint8_t)(0xD0 | ch), b7 };
			midi_send(m, net, time, msg, 2);
		} else if (m->midi_out_msb_active && num1 == m->midi_out_msb[2]) {
			uint8_t msg[3] = { (uint8_t)(0xE0 | ch), (uint8_t)(w & 0x7F), (uint8_t)(w >> 7) };
			midi_send(m, net, time, msg, 3);
		} else if (c < 32) {
			// MSB and LSB as two events: JACK MIDI carries one message per event.
			uint8_t msb[3] = { (uint8_t)(0xB0 | ch), (uint8_t)c, (uint8_t)(w >> 7) };
			uint8_t lsb[3] = { (uint8_t)(0xB0 | ch), (uint8_t)(c + 32), (uint8_t)(w & 0x7F) };
			midi_send(m, net, time, msb, 3);
			midi_send(m, net, time, lsb, 3);
		} else {
			// Controllers from 32 up are sent with one 7-bit value only.
			uint8_t msg[3] = { (uint8_t)(0xB0 | ch), (uint8_t)(c & 0x7F), b7 };
			midi_send(m, net, time, msg, 3);
		}
		break;
	}
	default: break;
	}
}
