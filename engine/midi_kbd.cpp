// MIDI keyboard input (see midi_kbd.h): a running-status decoder per keyboard
// entry. Each complete channel message becomes a MIDI-in message (for controllers
// bound to MIDI and the learn queue), and notes become live notes for the
// selected module and the modules that take MIDI input; notes, full-value
// controllers, parameters and program changes become window key events for
// MIDI shortcuts. System real-time and common messages drive the transport and
// the MIDI clock, gated by the song flags.
//
// Runs on the render's thread: no allocation, no log line, no blocking lock (the
// MIDI client's port table and the command ring are only tried).
#include "engine/midi_kbd.h"
#include "base/midi.h"
#include "engine/playback.h"
#include "engine/rings.h"
#include "engine/transport.h"
#include "synth/midi_io.h"
#include <cstring>

kalder_midi_note_bound_fn kalder_midi_note_bound_hook = nullptr;

namespace {

#define KEY_NOTE 0x97
#define KEY_CTL 0x98
#define KEY_NRPN 0x99
#define KEY_RPN 0x9A
#define KEY_PROGRAM 0x9B
#define PARAM_NONE 0x3FFF
#define CC_NONE 255
#define LIVE_SOURCE_MIDI (3 << KALDER_LIVE_SOURCE_SHIFT)   // 0x60

struct decoder
{
	kalder_engine* e;
	kalder_midi_kbd* k;
	int i;            // keyboard entry
	uint32_t time;    // stamp of the event being decoded
	int offset;       // frame in the piece
	bool sync;
};

void command(const decoder& d, uint8_t note, uint16_t value, uint16_t ctl_effect = 0)
{
	kalder_user_event c;
	memset(&c, 0, sizeof(c));
	c.note = note;
	c.value = value;
	c.ctl_effect = ctl_effect;
	c.time = d.time;
	kalder_try_send_user_command(&c, d.e);
}

uint16_t line_value(int64_t line)
{
	return (uint16_t)line;   // the command's 16-bit line, as every transport command
}

void key_event(const decoder& d, int type, int key, int x, int channel, int pressure)
{
	kalder_engine* e = d.e;
	if (!e->win || !e->ui_msgs) return;
	kalder_ui_msg m;
	memset(&m, 0, sizeof(m));
	m.kind = KALDER_UI_MSG_WINDOW;
	m.win.type = (uint16_t)type;
	m.win.key = (uint16_t)key;
	m.win.x = (int16_t)x;
	m.win.y = (int16_t)channel;
	m.win.pressure = (int16_t)pressure;
	kalder_send_ui_msg(&m, e);
}

void key_press(const decoder& d, int key, int x, int channel)
{
	key_event(d, KALDER_UI_KEY_DOWN, key, x, channel, 1024);
	key_event(d, KALDER_UI_KEY_UP, key, x, channel, 1024);
}

void midi_in(const decoder& d, int kind, int number, int value, int channel)
{
	kalder_midi_msg m;
	memset(&m, 0, sizeof(m));
	m.kind = kind;
	m.number = (uint16_t)number;
	m.value = (uint16_t)value;
	m.channel = (uint8_t)channel;
	kalder_midi_kbd* k = d.k;
	// The user interface opens the learn queue with learn_cap and reads the
	// first learn_num entries: an entry is written before the count shows it.
	int cap = kalder_shared(k->learn_cap).load(std::memory_order_acquire);
	if (cap > KALDER_MIDI_LEARN) cap = KALDER_MIDI_LEARN;
	int num = kalder_shared(k->learn_num).load(std::memory_order_relaxed);
	if (num >= 0 && num < cap) {
		k->learn[num] = m;
		kalder_shared(k->learn_num).store(num + 1, std::memory_order_release);
	}
	tsynth_handle_midi_in(&m, d.offset, d.e->net);
}

bool note_bound(int note, int channel, kalder_engine* e)
{
	return kalder_midi_note_bound_hook && kalder_midi_note_bound_hook(note, channel, e);
}

// The live note for the event's own module, then a copy for every other module
// that takes MIDI input.
void live_note(const decoder& d, const kalder_live_event& ev)
{
	kalder_engine* e = d.e;
	kalder_handle_live_event(d.offset, &ev, 0, e);
	tsynth_net* net = e->net;
	for (int j = 0; net->midi_in_mods && j < net->midi_in_mods_num; j++) {
		int mod = (int)net->midi_in_mods[j];
		if (mod == 0 || mod == e->selected_module || !tsynth_module_used(mod, net)) continue;
		if (!(net->mods[mod].midi_in_flags & TSYNTH_MIDI_IN_ALWAYS)) continue;
		kalder_live_event copy = ev;
		copy.flags |= KALDER_LIVE_FLAG_MIDI_COPY;
		kalder_handle_live_event(d.offset, &copy, mod, e);
	}
}

// 0x8n, and 0x9n with velocity 0 (from_note_on).
void note_off(const decoder& d, int c, int note, int velocity, bool from_note_on)
{
	kalder_engine* e = d.e;
	midi_in(d, TSYNTH_MIDI_NOTE, note, 0, c);
	key_event(d, KALDER_UI_KEY_UP, KEY_NOTE, note, c, from_note_on ? velocity * 8 : 1024);
	int played = note + 12 * kalder_shared(d.k->oct_off).load(std::memory_order_relaxed);
	if (played < 128 && !note_bound(note, c, e)) {
		kalder_live_event ev;
		memset(&ev, 0, sizeof(ev));
		ev.note = played;
		ev.velocity = (uint8_t)(from_note_on ? 0 : velocity);
		ev.module = (uint16_t)(from_note_on ? e->selected_module : 0);
		ev.flags = LIVE_SOURCE_MIDI + (uint32_t)c * 1024;
		ev.time = d.time;
		live_note(d, ev);
	}
	d.k->last_cc[d.i] = CC_NONE;
}

void note_on(const decoder& d, int c, int note, int velocity)
{
	kalder_engine* e = d.e;
	kalder_midi_kbd* k = d.k;
	// The preferences store these while the render runs: one load each.
	bool no_vel = kalder_shared(k->no_vel).load(std::memory_order_relaxed) != 0;
	midi_in(d, TSYNTH_MIDI_NOTE, note, no_vel ? 127 : velocity, c);
	key_event(d, KALDER_UI_KEY_DOWN, KEY_NOTE, note, c, velocity == 127 ? 1024 : velocity * 8);
	int played = note + 12 * kalder_shared(k->oct_off).load(std::memory_order_relaxed);
	if (played < 128 && !note_bound(note, c, e)) {
		kalder_live_event ev;
		memset(&ev, 0, sizeof(ev));
		ev.note = played;
		ev.velocity = (uint8_t)(no_vel ? 128 : velocity * 128 / 127);
		ev.module = (uint16_t)e->selected_module;
		ev.flags = LIVE_SOURCE_MIDI + KALDER_LIVE_FLAG_ON + (uint32_t)c * 1024;
		ev.time = d.time;
		live_note(d, ev);
	}
	k->last_cc[d.i] = CC_NONE;
}

void controller(const decoder& d, int c, int cc, int v)
{
	kalder_midi_kbd* k = d.k;
	int i = d.i;
	int last = k->last_cc[i];
	switch (cc) {
	case 99: k->nrpn[i] = (uint16_t)(v * 128); break;
	case 98: k->nrpn[i] = last == 99 ? (uint16_t)(k->nrpn[i] | v) : PARAM_NONE; break;
	case 101: k->rpn[i] = (uint16_t)(v * 128); break;
	case 100: k->rpn[i] = last == 101 ? (uint16_t)(k->rpn[i] | v) : PARAM_NONE; break;
	default: break;
	}
	bool plain = true;
	if (cc == 6) {
		k->data_msb[i] = -1;
		if (last == 98 && k->nrpn[i] != PARAM_NONE) {
			k->data_msb[i] = (int16_t)v;
			midi_in(d, TSYNTH_MIDI_NRPN, k->nrpn[i], v, c);
			if (v == 127) key_press(d, KEY_NRPN, k->nrpn[i], c);
			plain = false;
		} else if (last == 100 && k->rpn[i] != PARAM_NONE) {
			k->data_msb[i] = (int16_t)v;
			midi_in(d, TSYNTH_MIDI_RPN, k->rpn[i], v, c);
			if (v == 127) key_press(d, KEY_RPN, k->rpn[i], c);
			plain = false;
		}
	}
	if (plain) {
		midi_in(d, TSYNTH_MIDI_CTL, cc, v, c);
		if (v == 127) key_press(d, KEY_CTL, cc, c);
	}
	k->last_cc[i] = (uint8_t)cc;
}

// A data byte under a channel status: returns when the message is not complete.
void channel_data(const decoder& d, uint8_t status, uint8_t b)
{
	kalder_midi_kbd* k = d.k;
	int i = d.i;
	int c = status & 15;
	if (k->channel[i] != -1 && k->channel[i] != c) return;
	uint8_t* msg = k->msg[i];
	if (k->msg_len[i] < KALDER_MIDI_MSG_BYTES) msg[k->msg_len[i]++] = b;
	int n = k->msg_len[i];
	int kind = status >> 4;
	int need = (kind == 0xC || kind == 0xD) ? 1 : 2;
	if (n < need) return;
	k->msg_len[i] = 0;
	switch (kind) {
	case 0x8: note_off(d, c, msg[0], msg[1], false); break;
	case 0x9:
		if (msg[1] == 0) note_off(d, c, msg[0], 0, true);
		else note_on(d, c, msg[0], msg[1]);
		break;
	case 0xA:
		midi_in(d, TSYNTH_MIDI_KEY_PRESSURE, msg[0], msg[1], c);
		k->last_cc[i] = CC_NONE;
		break;
	case 0xB: controller(d, c, msg[0], msg[1]); break;
	case 0xC:
		midi_in(d, TSYNTH_MIDI_PROGRAM, msg[0], 0, c);
		key_press(d, KEY_PROGRAM, msg[0], c);
		k->last_cc[i] = CC_NONE;
		break;
	case 0xD:
		midi_in(d, TSYNTH_MIDI_CHANNEL_PRESSURE, msg[0], 0, c);
		k->last_cc[i] = CC_NONE;
		break;
	case 0xE:
		midi_in(d, TSYNTH_MIDI_PITCH_BEND, (msg[0] + msg[1] * 128 + 0x8000) & 0xFFFF, 0, c);
		k->last_cc[i] = CC_NONE;
		break;
	default: break;
	}
}

// The system-exclusive sync message of other applications: 0x6E 0x6D, a code
// and a 35-bit number in five 7-bit groups, highest first.
void sync_message(const decoder& d, const uint8_t* msg)
{
	kalder_engine* e = d.e;
	uint32_t flags = e->song_flags;
	int code = msg[2];
	float n = (float)((uint64_t)msg[3] << 28 | (uint64_t)msg[4] << 21 | (uint64_t)msg[5] << 14 |
		(uint64_t)msg[6] << 7 | msg[7]);
	switch (code) {
	case 0:
	case 1:
	case 2:
		if (code != 0 && (flags & KALDER_SONG_FLAG_SYSEX_START_STOP)) {
			int line = kalder_shared(e->line).load(std::memory_order_relaxed);
			command(d, KALDER_CMD_SET_POSITION, code == 1 ? 0 : line_value(line));
			command(d, KALDER_CMD_PLAY, 0);
		}
		if (n != 0.0f && (flags & KALDER_SONG_FLAG_SYSEX_TEMPO))
			command(d, 0, n > 65535.0f ? 65535 : (uint16_t)n, 0x1F);   // effect 0x1F: set the tempo
		break;
	case 3:
		if (flags & KALDER_SONG_FLAG_SYSEX_START_STOP) command(d, KALDER_CMD_STOP, 0);
		break;
	case 4:
		if (flags & KALDER_SONG_FLAG_SYSEX_POS) {
			float line = n * 24.0f / (float)(e->speed ? e->speed : 1);
			command(d, KALDER_CMD_JUMP, line > 65535.0f ? 65535 : (uint16_t)line);
		}
		break;
	default: break;
	}
}

void system_data(const decoder& d, uint8_t status, uint8_t b)
{
	kalder_midi_kbd* k = d.k;
	int i = d.i;
	uint8_t* msg = k->msg[i];
	if (k->msg_len[i] < KALDER_MIDI_MSG_BYTES) msg[k->msg_len[i]++] = b;
	int n = k->msg_len[i];
	kalder_engine* e = d.e;
	if (status == 0xF2 && n == 2) {
		if (d.sync && (e->song_flags & KALDER_SONG_FLAG_MIDI_SONG_POS)) {
			int64_t sixteenths = msg[0] + msg[1] * 128;
			int64_t line = e->speed ? sixteenths * 6 / e->speed : 0;
			command(d, KALDER_CMD_JUMP, line_value(line));
		}
		k->msg_len[i] = 0;
	} else if (status == 0xF0 && n == 8) {
		k->msg_len[i] = 0;
		if (msg[0] == 0x6E && msg[1] == 0x6D) sync_message(d, msg);
	}
}

// A status byte of 0xF0 or above acts at once.
void system_status(const decoder& d, uint8_t b)
{
	kalder_engine* e = d.e;
	uint32_t flags = e->song_flags;
	switch (b) {
	case 0xF8:   // clock: 24 per beat, one tick each
		if (d.sync && (flags & KALDER_SONG_FLAG_MIDI_CLOCK)) {
			e->clock_sync = 1;
			e->clock_ticks++;
		}
		break;
	case 0xFA:   // start
	case 0xFB:   // continue
		if (d.sync && (flags & KALDER_SONG_FLAG_MIDI_START_STOP)) {
			if (flags & KALDER_SONG_FLAG_MIDI_CLOCK) e->clock_sync = 1;
			int line = kalder_shared(e->line).load(std::memory_order_relaxed);
			command(d, KALDER_CMD_SET_POSITION, b == 0xFA ? 0 : line_value(line));
			command(d, KALDER_CMD_PLAY, 0);
		}
		break;
	case 0xFC:   // stop
		if (d.sync && (flags & KALDER_SONG_FLAG_MIDI_START_STOP)) {
			e->clock_sync = 0;
			command(d, KALDER_CMD_STOP, 0);
		}
		break;
	default: break;
	}
}

}

void kalder_midi_kbd_decode(int kbd, const uint8_t* data, int size, uint32_t time, int offset, bool sync,
	kalder_engine* engine)
{
	if (!engine || !engine->midi_kbd || !engine->net || !data || kbd < 0 || kbd >= KALDER_MIDI_KBDS) return;
	decoder d = { engine, engine->midi_kbd, kbd, time, offset, sync };
	kalder_midi_kbd* k = d.k;
	for (int j = 0; j < size; j++) {
		uint8_t b = data[j];
		if (b >= 0x80) {
			k->status[kbd] = b;
			k->msg_len[kbd] = 0;
			if (b >= 0xF0) system_status(d, b);
			continue;
		}
		uint8_t status = k->status[kbd];
		if (status < 0x80) continue;   // data before any status
		if (status < 0xF0) channel_data(d, status, b);
		else system_data(d, status, b);
	}
}

void kalder_read_midi_keyboards(int offset, uint32_t time, uint32_t latency, kalder_engine* engine)
{
	kalder_engine* e = engine;
	if (!e || !e->midi_kbd || !e->net || !e->net->midi_client) return;
	kalder_midi_kbd* k = e->midi_kbd;
	ombrel_midi_client* client = e->net->midi_client;
	for (;;) {
		int found = -1;
		ombrel_midi_event* ev = nullptr;
		for (int i = KALDER_MIDI_KBDS - 1; i >= 0 && found < 0; i--) {
			if (k->port[i] < 0) continue;
			ev = ombrel_midi_client_get_event(client, k->port[i]);
			if (ev && kalder_event_due(ev->time, time, latency)) found = i;
		}
		if (found < 0) return;
		int src = kalder_shared(k->sync_src).load(std::memory_order_relaxed);
		bool sync = src == KALDER_MIDI_SYNC_ANY || src == found;
		kalder_midi_kbd_decode(found, ev->data, ev->size, ev->time, offset, sync, e);
		ombrel_midi_client_next_event(client, k->port[found]);
	}
}
