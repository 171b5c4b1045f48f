// Module MIDI: output ports with bank, program and notes off, the list of
// modules that take MIDI notes, and MIDI messages bound to controllers.
//
// Everything that talks to the MIDI client goes through the network's MIDI
// hooks (net.h), so a network without a client simply sends nothing. A module's
// MIDI-out port number is an index of the network's client, -1 = none.
#include "synth/midi_io.h"
#include "base/omem.h"
#include "base/ostring.h"
#include "base/osymtab.h"
#include "base/othread.h"
#include "synth/dsp.h"
#include "synth/net_internal.h"
#include "synth/record_hooks.h"
#include <atomic>
#include <cstdio>
#include <cstring>

#define MIDI_REC_SOURCE 2   // record source "Ctls" of the engine's takes
#define MIDI_REC_CTL 20     // code byte: source * 8 + kind (controller)

namespace {
bool net_has_midi(const tsynth_net* net)
{
	return !(net->flags & TSYNTH_NET_FLAG_NO_MIDI);
}

bool port_open(const tsynth_module* m, const tsynth_net* net)
{
	return m->midi_out >= 0 && net_has_midi(net) && net->midi_client;
}

void send(tsynth_module* m, tsynth_net* net, uint32_t time, const uint8_t* data, int size)
{
	const tsynth_midi_hooks* h = tsynth_get_midi_hooks();
	if (h && h->send) h->send(net, m->midi_out, time, data, size);
}

// Silences what still sounds on the port, then lets it go.
void close_out_port(tsynth_module* m, tsynth_net* net)
{
	if (m->midi_out < 0) return;
	if (port_open(m, net)) {
		net_midi_notes_off(m, otime_ticks(), net, false);
		const tsynth_midi_hooks* h = tsynth_get_midi_hooks();
		if (h && h->close_port) h->close_port(net, m->midi_out);
	}
	m->midi_out = -1;
}

// Binding name of a message; `name` holds at least 16 bytes.
void binding_name(uint32_t kind, uint32_t channel, uint32_t number, char* name)
{
	static const char hex[] = "0123456789ABCDEF";
	name[0] = hex[channel & 0xF];
	name[1] = hex[kind & 0xF];
	name[2] = 0;
	if (kind >= 1 && kind <= 6) hex_int_to_string(number & 0xFFFF, name + 2);
}

void pars_name(uint32_t pars1, uint32_t pars2, char* name)
{
	binding_name(pars1 & 0xFF, (pars1 >> 8) & 0xFF, pars2 & 0xFFFF, name);
}

osymtab_item* find_binding(const char* name, bool create, tsynth_net* net)
{
	osymtab_val none;
	none.p = nullptr;
	return osymtab_lookup(name, -1, create, 0, none, nullptr, net->midi_in_map);
}

int list_len(const int32_t* list)
{
	return list ? (int)(omem_get_size(list) / sizeof(int32_t)) : 0;
}

void update_bound_mark(tsynth_module* m)
{
	bool bound = false;
	for (uint32_t c = 0; c < m->ctls_num && !bound; c++) bound = (m->ctls[c].midi_pars1 & 0xFF) != 0;
	std::atomic_ref<uint8_t> shown(m->shown_state);
	if (bound) shown.fetch_or(TSYNTH_SHOWN_MIDI_BOUND, std::memory_order_relaxed);
	else shown.fetch_and((uint8_t)~TSYNTH_SHOWN_MIDI_BOUND, std::memory_order_relaxed);
}

// 0..32768 of a 7-bit or 14-bit message value.
int32_t full_scale(uint32_t v)
{
	if (v & TSYNTH_MIDI_VALUE_14BIT) return (int32_t)((v & 0x3FFF) * 32768 / 16383);
	return (int32_t)((v & 0x7F) * 32768 / 127);
}

// Real value of the lower end of a controller's mapped range.
int64_t lower_end(const tsynth_ctl* c)
{
	int64_t lower = (c->midi_pars2 >> 16) & 0xFF;
	return c->min + lower * ((int64_t)c->max - c->min) / 200;
}

// A bound controller moved by MIDI belongs to the take like a dragged one:
// source "Ctls", kind controller, 0-based controller and module numbers.
void record_ctl(tsynth_net* net, int mod_num, int ctl_num, int value)
{
	const tsynth_record_hooks* h = tsynth_get_record_hooks();
	if (!h || !h->put_time_now || !h->recording(net) || !h->has_space(net)) return;
	h->put_time_now(MIDI_REC_SOURCE, net);
	h->put_byte(MIDI_REC_CTL, net);
	h->put_varint((uint32_t)ctl_num, net);
	h->put_varint((uint32_t)value, net);
	h->put_varint((uint32_t)mod_num, net);
}

// Toggle bindings start each piece from what the controllers show, so a value
// set meanwhile by other means is respected; later messages of the same piece
// flip the state they left.
void refresh_toggles(tsynth_module* m, tsynth_net* net)
{
	uint32_t stamp = net->render_counter + 1;   // a new module holds 0: never current
	if ((uint32_t)m->midi_toggle_piece == stamp) return;
	m->midi_toggle_piece = (int32_t)stamp;
	for (uint32_t i = 0; i < m->ctls_num; i++) {
		tsynth_ctl* c = &m->ctls[i];
		c->midi_toggle = c->val && *c->val != lower_end(c) ? 1 : 0;
	}
}
}

int tsynth_midi_out_port_new(int mod_num, const char* device, tsynth_net* net)
{
	if (!device || !tsynth_module_used(mod_num, net) || !net_has_midi(net) || !net->midi_client) return -1;
	const tsynth_midi_hooks* h = tsynth_get_midi_hooks();
	if (!h || !h->open_port) return -1;
	char port_name[TSYNTH_NAME_MAX + 32];
	snprintf(port_name, sizeof(port_name), "%d %s MIDI OUT", mod_num, net->mods[mod_num].name);
	int port = h->open_port(net, port_name, device);
	return port < 0 ? -1 : port;
}

int tsynth_swap_midi_out(int mod_num, const char* device, int channel, int port, tsynth_net* net)
{
	if (!tsynth_module_used(mod_num, net)) return port;
	tsynth_module* m = &net->mods[mod_num];
	int old = m->midi_out;
	if (port_open(m, net)) net_midi_notes_off(m, otime_ticks(), net, false);
	m->midi_out = -1;
	m->midi_out_ch = channel;
	if (!device) {
		// No device means no output: a saved project must not bring the old one back.
		m->midi_out_name = (char*)omem_free(m->midi_out_name);
	} else if (device != m->midi_out_name) {
		char* name = omem_strdup(device);
		if (name) {
			omem_free(m->midi_out_name);
			m->midi_out_name = name;
		}
	}
	m->midi_out = port < 0 ? -1 : port;
	if (m->midi_out >= 0) tsynth_set_midi_out_program(mod_num, m->midi_out_bank, m->midi_out_prog, net);
	return old;
}

void tsynth_midi_out_port_close(int port, tsynth_net* net)
{
	if (port < 0 || !net || !net_has_midi(net) || !net->midi_client) return;
	const tsynth_midi_hooks* h = tsynth_get_midi_hooks();
	if (h && h->close_port) h->close_port(net, port);
}

int tsynth_open_midi_out(int mod_num, const char* device, int channel, tsynth_net* net)
{
	if (!tsynth_module_used(mod_num, net)) return -1;
	tsynth_module* m = &net->mods[mod_num];
	// The old port goes before the new one opens: a client has few ports.
	close_out_port(m, net);
	tsynth_swap_midi_out(mod_num, device, channel, tsynth_midi_out_port_new(mod_num, device, net), net);
	return 0;
}

int tsynth_set_midi_out_program(int mod_num, int bank, int program, tsynth_net* net)
{
	if (!tsynth_module_used(mod_num, net)) return -1;
	tsynth_module* m = &net->mods[mod_num];
	m->midi_out_bank = bank < 0 ? -1 : bank;
	m->midi_out_prog = program < 0 ? -1 : program;
	if (!port_open(m, net)) return 0;
	uint8_t ch = (uint8_t)(m->midi_out_ch & 0xF);
	uint32_t time = otime_ticks();
	if (bank >= 0) {
		// Bank select MSB and LSB as two events: JACK MIDI carries one message per event.
		uint8_t msb[3] = { (uint8_t)(0xB0 | ch), 0, (uint8_t)((bank >> 7) & 0x7F) };
		uint8_t lsb[3] = { (uint8_t)(0xB0 | ch), 32, (uint8_t)(bank & 0x7F) };
		send(m, net, time, msb, 3);
		send(m, net, time, lsb, 3);
	}
	if (program >= 0) {
		uint8_t msg[2] = { (uint8_t)(0xC0 | ch), (uint8_t)(program & 0x7F) };
		send(m, net, time, msg, 2);
	}
	return 0;
}

int tsynth_midi_out_notes_off(int mod_num, uint32_t time, tsynth_net* net)
{
	if (!tsynth_module_used(mod_num, net)) return -1;
	tsynth_module* m = &net->mods[mod_num];
	if (port_open(m, net)) {
		net_midi_notes_off(m, time, net, false);
	} else {
		for (int i = 0; i < TSYNTH_MIDI_OUT_NOTES; i++) m->midi_out_note_id[i] = -1;
	}
	return 0;
}

int tsynth_handle_midi_in_flags(int mod_num, tsynth_net* net)
{
	if (!tsynth_module_used(mod_num, net)) return -1;
	if (!net_has_midi(net)) return 0;
	uint32_t* list = net->midi_in_mods;
	int cap = list ? (int)(omem_get_size(list) / sizeof(uint32_t)) : 0;
	for (int i = 0; i < cap; i++)
		if (list[i] == (uint32_t)mod_num) list[i] = 0;

	if (mod_num != 0 && (net->mods[mod_num].midi_in_flags & TSYNTH_MIDI_IN_ALWAYS)) {
		int place = -1;
		for (int i = 0; i < cap && place < 0; i++)
			if (list[i] == 0) place = i;
		if (place < 0) {
			size_t bytes = (size_t)(cap + 4) * sizeof(uint32_t);
			uint32_t* l = list ? (uint32_t*)omem_resize2(list, bytes)
			                   : (uint32_t*)omem_znew(bytes, "tsynth_handle_midi_in_flags");
			if (!l) return -1;
			list = l;
			net->midi_in_mods = l;
			place = cap;
			cap += 4;
		}
		list[place] = (uint32_t)mod_num;
	}

	int used = 0;
	for (int i = 0; i < cap; i++)
		if (list[i] != 0) used = i + 1;
	net->midi_in_mods_num = used;
	if (used == 0) net->midi_in_mods = (uint32_t*)omem_free(list);
	return 0;
}

int tsynth_set_ctl_midi_in(int mod_num, int ctl_num, uint32_t pars1, uint32_t pars2, tsynth_net* net)
{
	if (!tsynth_module_used(mod_num, net)) return -1;
	tsynth_module* m = &net->mods[mod_num];
	if (ctl_num < 0 || (uint32_t)ctl_num >= m->ctls_num) return -1;
	tsynth_ctl* c = &m->ctls[ctl_num];
	int32_t entry = (int32_t)((uint32_t)mod_num | ((uint32_t)ctl_num << 16));
	char name[16];

	if ((c->midi_pars1 & 0xFF) && net->midi_in_map) {
		pars_name(c->midi_pars1, c->midi_pars2, name);
		osymtab_item* s = find_binding(name, false, net);
		int32_t* list = s ? (int32_t*)s->val.p : nullptr;
		for (int i = 0, n = list_len(list); i < n; i++)
			if (list[i] == entry) list[i] = -1;
	}
	c->midi_pars1 = pars1;
	c->midi_pars2 = pars2;

	int result = 0;
	if ((pars1 & 0xFF) && net->midi_in_map) {
		pars_name(pars1, pars2, name);
		osymtab_item* s = find_binding(name, true, net);
		int32_t* list = s ? (int32_t*)s->val.p : nullptr;
		int n = list_len(list);
		int place = -1;
		for (int i = 0; i < n && place < 0; i++)
			if (list[i] == -1) place = i;
		if (s && place < 0) {
			size_t bytes = (size_t)(n + 1) * sizeof(int32_t);
			int32_t* l = list ? (int32_t*)omem_resize(list, bytes)
			                  : (int32_t*)omem_new(bytes, "tsynth_set_ctl_midi_in");
			if (l) {
				s->val.p = l;
				list = l;
				place = n;
			}
		}
		if (place >= 0) list[place] = entry;
		else result = -1;
	}
	update_bound_mark(m);
	return result;
}

void tsynth_handle_midi_in(const kalder_midi_msg* msg, int offset, tsynth_net* net)
{
	if (!msg || !net || !net_has_midi(net) || !net->midi_in_map) return;
	if (msg->kind < 0) return;
	char name[16];
	binding_name((uint32_t)msg->kind, msg->channel, msg->number, name);
	osymtab_item* s = find_binding(name, false, net);
	if (!s || !s->val.p) return;

	int32_t raw;
	switch (msg->kind) {
	case TSYNTH_MIDI_PROGRAM: raw = 32768; break;
	case TSYNTH_MIDI_CHANNEL_PRESSURE:
	case TSYNTH_MIDI_PITCH_BEND: raw = full_scale(msg->number); break;
	case TSYNTH_MIDI_NOTE:
	case TSYNTH_MIDI_KEY_PRESSURE:
	case TSYNTH_MIDI_CTL:
	case TSYNTH_MIDI_NRPN:
	case TSYNTH_MIDI_RPN: raw = full_scale(msg->value); break;
	default: raw = 0; break;
	}

	// Entries are read by index: queuing an event never touches the table.
	const int32_t* list = (const int32_t*)s->val.p;
	for (int i = 0, n = list_len(list); i < n; i++) {
		if (list[i] == -1) continue;
		int mod_num = list[i] & 0xFFFF;
		uint32_t ctl_num = (uint32_t)list[i] >> 16;
		if (!tsynth_module_used(mod_num, net)) continue;
		tsynth_module* m = &net->mods[mod_num];
		if (ctl_num >= m->ctls_num) continue;
		tsynth_ctl* c = &m->ctls[ctl_num];

		int32_t h = raw;
		int curve = (c->midi_pars1 >> 16) & 0xFF;
		if (curve >= 1 && curve <= 3) {
			h = fade_curve(h, curve);
		} else if (curve == TSYNTH_MIDI_CURVE_SWITCH) {
			h = h < 16384 ? 0 : 32768;
		} else if (curve == TSYNTH_MIDI_CURVE_TOGGLE) {
			refresh_toggles(m, net);
			if (h < 16384) continue;
			c->midi_toggle ^= 1;
			h = c->midi_toggle ? 32768 : 0;
		}

		int64_t lower = (c->midi_pars2 >> 16) & 0xFF;
		int64_t upper = (c->midi_pars2 >> 24) & 0xFF;
		int64_t v = (lower * 32768 + h * (upper - lower)) / 200;
		if (c->type == TSYNTH_CTL_DIRECT) {
			v = c->min + ((((int64_t)c->max - c->min) * v) >> 15);
			// A direct event carries the real value, which cannot go below 0: a
			// negative one would wrap to the top of the 16 bits and set the maximum.
			if (v < 0) v = 0;
			if (v > 32768) v = 32768;
		}

		tsynth_event ev;
		memset(&ev, 0, sizeof(ev));
		ev.command = TSYNTH_CMD_SET_GLOBAL_CTL;
		ev.offset = offset;
		ev.ctl_num = (uint16_t)ctl_num;
		ev.ctl_val = (uint16_t)v;
		tsynth_add_event(mod_num, &ev, net);
		std::atomic_ref<uint8_t>(net->mods[mod_num].shown_state).fetch_or(TSYNTH_SHOWN_MIDI_SET, std::memory_order_relaxed);
		record_ctl(net, mod_num, (int)ctl_num, (int)v);
	}
}
