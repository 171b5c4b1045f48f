// JACK MIDI: ports "8 bit raw midi" on the JACK client of the sound stream.
//
// Receiving happens lazily inside the process callback: the first get-event of a
// port in a period reads the port's JACK buffer into its receive ring. Sending
// appends to the stream's output queue; at the end of the process call the queue
// is sorted by time and every message due in this period is reserved in its port's
// buffer at its frame offset; later messages wait for their period.
//
// Everything the process thread touches is allocated when a port opens: the
// process callback itself never allocates.
//
// Input ports of a named client remember their connections across runs in
// "2:/.ombrel_jackmidi_<client>_<port>" (NUL-terminated source port names).
#include "base/midi_device.h"
#include "base/ofs.h"
#include "base/olog.h"
#include "base/omem.h"
#include "base/sound.h"
#include "base/sound_device.h"
#include <atomic>
#include <cstring>

struct device_midi_jack_port
{
	jack_port_t* port;
	uint8_t input;
	uint32_t stamp;   // period time when `buffer` was last fetched
	void* buffer;     // the JACK port buffer of that period
	midi_in_ring in;  // input ports only
};

namespace {

uint32_t ticks_of_frames(uint64_t frames, int freq)
{
	return freq > 0 ? (uint32_t)(frames * OTIME_TICKS_PER_SECOND / (uint64_t)freq) : 0;
}

// The connection file of a port, or null when the names cannot form one (a
// '/' would put the file into another directory).
char* connection_file_name(const char* client_name, const char* port_name)
{
	if (!client_name || !client_name[0] || !port_name) return nullptr;
	if (strchr(client_name, '/') || strchr(port_name, '/')) return nullptr;
	const char* prefix = "2:/.ombrel_jackmidi_";
	size_t len = strlen(prefix) + strlen(client_name) + 1 + strlen(port_name) + 1;
	char* name = (char*)omem_new(len, "connection_file_name");
	if (!name) return nullptr;
	name[0] = 0;
	omem_strcat(name, len, prefix);
	omem_strcat(name, len, client_name);
	omem_strcat(name, len, "_");
	omem_strcat(name, len, port_name);
	return name;
}

void restore_connections(ombrel_midi_client* c, jack_client_t* client, device_midi_jack_port* st, const char* port_name)
{
	char* fname = connection_file_name(c->name, port_name);
	if (!fname) return;
	size_t size = ofs_get_file_size(fname);
	int f = size ? ofs_open(fname, "rb") : 0;
	omem_free(fname);
	if (!f) return;
	char* text = (char*)omem_new(size + 1, "restore_connections");
	if (!text) {
		ofs_close(f);
		return;
	}
	size_t got = ofs_read(text, 1, size, f);
	ofs_close(f);
	text[got] = 0;
	const char* ours = ojack_port_name(st->port);
	for (size_t pos = 0; pos < got;) {
		const char* src = text + pos;
		size_t n = strlen(src);
		if (n && ours) {
			olog_message("JACK: restoring previous connection %s -> %s ...\n", src, ours);
			ojack_connect(client, src, ours);
		}
		pos += n + 1;
	}
	omem_free(text);
}

void save_connections(ombrel_midi_client* c, device_midi_jack_port* st, const char* port_name)
{
	char* fname = connection_file_name(c->name, port_name);
	if (!fname) return;
	const char** list = ojack_port_get_connections(st->port);
	if (list && list[0]) {
		int f = ofs_open(fname, "wb");
		if (f) {
			for (int i = 0; list[i]; i++) ofs_write(list[i], 1, strlen(list[i]) + 1, f);
			ofs_close(f);
		}
	} else {
		ofs_remove_file(fname);
	}
	ojack_free(list);
	omem_free(fname);
}

// Fetches (and for output ports clears) a port's buffer once per period.
void fetch_output_buffer(device_midi_jack_port* st, uint32_t period_time, uint32_t frames)
{
	st->stamp = period_time;
	st->buffer = ojack_port_get_buffer(st->port, frames);
	if (st->buffer) ojack_midi_clear_buffer(st->buffer);
}

// Oldest byte of the output data still referenced by a queued message.
void update_out_data_rp(device_midi_jack* jm)
{
	uint32_t wp = jm->out_data_wp;
	uint32_t oldest = 0;   // distance back from wp
	for (uint32_t i = jm->out_rp; i != jm->out_wp; i = (i + 1) & MIDI_QUEUE_MASK) {
		uint32_t off = (uint32_t)(jm->out_queue[i].data - jm->out_data);
		uint32_t back = (wp - off) & MIDI_RING_MASK;
		if (back > oldest) oldest = back;
	}
	jm->out_data_rp = (wp - oldest) & MIDI_RING_MASK;
}

bool earlier(const device_midi_jack_msg& a, const device_midi_jack_msg& b)
{
	return (int32_t)(a.time - b.time) < 0;
}

}  // namespace

// --- the JACK sound driver's side ---

void device_midi_jack_sort(device_midi_jack* jm)
{
	uint32_t rp = jm->out_rp;
	uint32_t n = (jm->out_wp - rp) & MIDI_QUEUE_MASK;
	if (n < 2) return;
	device_midi_jack_msg* q = jm->out_queue;
	bool sorted = true;
	for (uint32_t k = 1; k < n && sorted; k++)
		if (earlier(q[(rp + k) & MIDI_QUEUE_MASK], q[(rp + k - 1) & MIDI_QUEUE_MASK])) sorted = false;
	if (sorted) return;
	// Stable bottom-up merge sort, ping-ponging between the scratch array and the
	// start of the queue array (both linear here); equal times keep send order.
	device_midi_jack_msg* a = jm->out_sort;
	for (uint32_t k = 0; k < n; k++) a[k] = q[(rp + k) & MIDI_QUEUE_MASK];
	device_midi_jack_msg* b = q;
	for (uint32_t width = 1; width < n; width *= 2) {
		for (uint32_t lo = 0; lo < n; lo += 2 * width) {
			uint32_t mid = lo + width < n ? lo + width : n;
			uint32_t hi = lo + 2 * width < n ? lo + 2 * width : n;
			uint32_t i = lo, j = mid, o = lo;
			while (i < mid && j < hi) b[o++] = earlier(a[j], a[i]) ? a[j++] : a[i++];
			while (i < mid) b[o++] = a[i++];
			while (j < hi) b[o++] = a[j++];
		}
		device_midi_jack_msg* t = a;
		a = b;
		b = t;
	}
	if (a == q) {
		for (uint32_t k = 0; k < n; k++) jm->out_sort[k] = q[k];
		a = jm->out_sort;
	}
	for (uint32_t k = 0; k < n; k++) q[(rp + k) & MIDI_QUEUE_MASK] = a[k];
}

void device_midi_jack_process(ombrel_sound* ss, uint32_t frames)
{
	sound_device* d = ss ? sound_get_device(ss) : nullptr;
	if (!d || !frames || ss->freq <= 0) return;
	// Clients and ports opening and closing on the main thread change the state
	// under the stream mutex, which the caller holds for the whole period.
	device_midi_jack* jm = (device_midi_jack*)d->jack_midi_out;
	if (!jm || !d->jack_client) return;
	uint32_t period = d->jack_period_time;
	for (int i = 0; i < jm->prepared_cnt; i++) {
		device_midi_jack_port* st = jm->prepared[i];
		if (st->stamp != period) fetch_output_buffer(st, period, frames);
	}
	jm->prepared_cnt = 0;

	if (jm->out_rp != jm->out_wp) {
		device_midi_jack_sort(jm);
		uint32_t latency = ticks_of_frames((uint64_t)(uint32_t)ss->out_latency, ss->freq);
		uint32_t span = ticks_of_frames(frames, ss->freq);
		uint32_t i = jm->out_rp;
		for (; i != jm->out_wp; i = (i + 1) & MIDI_QUEUE_MASK) {
			device_midi_jack_msg* m = &jm->out_queue[i];
			device_midi_jack_port* st = m->port;
			if (!st) continue;
			if (st->stamp != period) fetch_output_buffer(st, period, frames);
			uint32_t t = m->time + 2 * latency;
			if ((int32_t)(t - span - period) >= 0) break;   // belongs to a later period
			int k = 0;
			while (k < jm->prepared_cnt && jm->prepared[k] != st) k++;
			if (k == jm->prepared_cnt) {
				// A port beyond the list would not be cleared next period and would
				// repeat the message: drop it instead.
				if (k == DEVICE_MIDI_JACK_PREPARED) continue;
				jm->prepared[jm->prepared_cnt++] = st;
			}
			uint32_t offset = 0;
			if ((int32_t)(t - period) >= 0)
				offset = (uint32_t)((uint64_t)(t - period) * (uint64_t)ss->freq / OTIME_TICKS_PER_SECOND);
			if (!st->buffer) continue;
			jack_midi_data_t* dst = ojack_midi_event_reserve(st->buffer, offset, (size_t)m->size);
			if (dst) memcpy(dst, m->data, (size_t)m->size);
		}
		jm->out_rp = i;
	}
	update_out_data_rp(jm);
}

// --- client side ---

namespace {

// The JACK client of the stream a MIDI client lives on, or null while it is not
// running.
jack_client_t* stream_client(ombrel_midi_client* c)
{
	sound_device* d = c->ss ? sound_get_device(c->ss) : nullptr;
	return d ? d->jack_client : nullptr;
}

}  // namespace

int device_midi_client_open_jack(ombrel_midi_client* c)
{
	ombrel_sound* ss = c->ss;
	sound_device* d = ss && ss->initialized && ss->driver == OMBREL_SOUND_DRIVER_JACK ? sound_get_device(ss) : nullptr;
	if (!d) {
		olog_message("JACK: MIDI client can not be opened if the sound stream is not specified / not initialized.\n");
		return -1;
	}
	// The first client of the stream brings the shared output state.
	device_midi_jack* fresh = nullptr;
	if (!d->jack_midi_out) {
		fresh = (device_midi_jack*)omem_znew(sizeof(device_midi_jack), "device_midi_client_open_jack");
		if (!fresh) return -1;
	}
	omutex_lock(&ss->mutex);
	if (!d->jack_midi_out && fresh) {
		d->jack_midi_out = fresh;
		fresh = nullptr;
	}
	device_midi_jack* jm = (device_midi_jack*)d->jack_midi_out;
	jm->users++;
	// The process thread reads the hook without the mutex.
	std::atomic_ref<void (*)(ombrel_sound*, uint32_t)>(d->jack_midi_process).store(device_midi_jack_process);
	omutex_unlock(&ss->mutex);
	omem_free(fresh);
	c->device_specific = jm;
	return 0;
}

int device_midi_client_close_jack(ombrel_midi_client* c)
{
	ombrel_sound* ss = c->ss;
	sound_device* d = ss ? sound_get_device(ss) : nullptr;
	device_midi_jack* jm = (device_midi_jack*)c->device_specific;
	c->device_specific = nullptr;
	if (!d || !jm) return 0;
	device_midi_jack* dead = nullptr;
	omutex_lock(&ss->mutex);
	if (--jm->users <= 0 && d->jack_midi_out == jm) {
		std::atomic_ref<void (*)(ombrel_sound*, uint32_t)>(d->jack_midi_process).store(nullptr);
		d->jack_midi_out = nullptr;
		dead = jm;
	}
	omutex_unlock(&ss->mutex);
	omem_free(dead);
	return 0;
}

int device_midi_client_open_port_jack(ombrel_midi_client* c, ombrel_midi_port* p)
{
	jack_client_t* client = stream_client(c);
	if (!client || !c->device_specific) return -1;
	device_midi_jack_port* st =
		(device_midi_jack_port*)omem_znew(sizeof(device_midi_jack_port), "device_midi_client_open_port_jack");
	if (!st) return -1;
	st->input = (p->flags & OMBREL_MIDI_PORT_FLAG_INPUT) ? 1 : 0;
	// Any stamp but the current period's; the sound callback writes the period meanwhile.
	st->stamp = std::atomic_ref<uint32_t>(sound_get_device(c->ss)->jack_period_time).load(std::memory_order_relaxed) - 1;
	if (st->input && midi_in_ring_init(&st->in, "device_midi_client_open_port_jack") != 0) {
		omem_free(st);
		return -1;
	}
	st->port = ojack_port_register(client, p->name, JACK_DEFAULT_MIDI_TYPE,
		st->input ? JackPortIsInput : JackPortIsOutput, 0);
	if (!st->port) {
		if (st->input) midi_in_ring_deinit(&st->in);
		omem_free(st);
		return -1;
	}
	p->device_specific = st;
	if (st->input) restore_connections(c, client, st, p->name);
	// The device the user chose is connected as on the sequencer; a connection
	// that already exists (restored above) is left as it is.
	const char* ours = ojack_port_name(st->port);
	if (p->device && p->device[0] && ours) {
		if (st->input) ojack_connect(client, p->device, ours);
		else ojack_connect(client, ours, p->device);
	}
	return 0;
}

void device_midi_client_close_port_jack(ombrel_midi_client* c, ombrel_midi_port* p)
{
	device_midi_jack* jm = (device_midi_jack*)c->device_specific;
	device_midi_jack_port* st = (device_midi_jack_port*)p->device_specific;
	if (!st) return;
	// Without a running client the port went away with it: nothing to save.
	jack_client_t* client = stream_client(c);
	if (client && st->input) save_connections(c, st, p->name);
	ombrel_sound* ss = c->ss;
	if (ss) omutex_lock(&ss->mutex);
	if (jm) {
		int n = 0;
		for (int i = 0; i < jm->prepared_cnt; i++)
			if (jm->prepared[i] != st) jm->prepared[n++] = jm->prepared[i];
		jm->prepared_cnt = n;
		for (uint32_t i = jm->out_rp; i != jm->out_wp; i = (i + 1) & MIDI_QUEUE_MASK)
			if (jm->out_queue[i].port == st) jm->out_queue[i].port = nullptr;
	}
	p->device_specific = nullptr;
	if (ss) omutex_unlock(&ss->mutex);
	if (client) ojack_port_unregister(client, st->port);
	if (st->input) midi_in_ring_deinit(&st->in);
	omem_free(st);
}

ombrel_midi_event* device_midi_client_get_event_jack(ombrel_midi_client* c, ombrel_midi_port* p)
{
	ombrel_sound* ss = c->ss;
	sound_device* d = ss ? sound_get_device(ss) : nullptr;
	device_midi_jack_port* st = (device_midi_jack_port*)p->device_specific;
	if (!d || !d->jack_client || !st) return nullptr;
	uint32_t frames = d->jack_period_frames;
	if (!frames) {
		olog_message("JACK: can't receive MIDI events outside of the sound callback.\n");
		return nullptr;
	}
	if (!st->input) return nullptr;
	uint32_t period = d->jack_period_time;
	if (st->stamp != period) {
		st->stamp = period;
		st->buffer = ojack_port_get_buffer(st->port, frames);
		uint32_t n = st->buffer ? ojack_midi_get_event_count(st->buffer) : 0;
		if (n > 0) c->last_receive_time = otime_ticks();
		uint32_t latency =
			ticks_of_frames((uint64_t)(uint32_t)ss->out_latency + (uint32_t)ss->out_latency2, ss->freq);
		for (uint32_t i = 0; i < n; i++) {
			jack_midi_event_t ev;
			if (ojack_midi_event_get(&ev, st->buffer, i) != 0 || !ev.size || !ev.buffer) continue;
			if (ev.size >= MIDI_RING_BYTES) continue;
			uint32_t time = period + ticks_of_frames(ev.time, ss->freq) - latency;
			midi_in_ring_put(&st->in, time, ev.buffer, (int)ev.size);
		}
	}
	return midi_in_ring_get(&st->in);
}

void device_midi_client_next_event_jack(ombrel_midi_client*, ombrel_midi_port* p)
{
	device_midi_jack_port* st = (device_midi_jack_port*)p->device_specific;
	if (st && st->input) midi_in_ring_next(&st->in);
}

namespace {
// Bytes of the MIDI message that starts with status byte s (a system-exclusive
// message runs to its end byte); at least 1, at most `left`.
int message_size(const uint8_t* data, int left)
{
	uint8_t s = data[0];
	int n;
	if (s == 0xF0) {
		n = 1;
		while (n < left && data[n] != 0xF7) n++;
		n++;
	} else if (s >= 0xF8 || s == 0xF6 || s < 0x80) {
		n = 1;
	} else if (s == 0xF1 || s == 0xF3 || (s & 0xF0) == 0xC0 || (s & 0xF0) == 0xD0) {
		n = 2;
	} else {
		n = 3;
	}
	return n < left ? n : left;
}

int queue_message(device_midi_jack* jm, device_midi_jack_port* st, uint32_t time, const uint8_t* data, uint32_t size)
{
	uint32_t wp = jm->out_data_wp;
	uint32_t at = wp;
	uint32_t need = size;
	if (wp + size > MIDI_RING_BYTES) {
		need += MIDI_RING_BYTES - wp;
		at = 0;
	}
	// Bytes of queued messages are never overwritten: the queue keeps them until
	// their period comes.
	if (((jm->out_data_rp - wp - 1) & MIDI_RING_MASK) < need) return -1;
	if (((jm->out_rp - jm->out_wp) & MIDI_QUEUE_MASK) == 1) return -1;
	memcpy(jm->out_data + at, data, size);
	device_midi_jack_msg* m = &jm->out_queue[jm->out_wp];
	m->port = st;
	m->time = time;
	m->size = (int32_t)size;
	m->data = jm->out_data + at;
	jm->out_data_wp = (at + size) & MIDI_RING_MASK;
	jm->out_wp = (jm->out_wp + 1) & MIDI_QUEUE_MASK;
	return 0;
}
}

int device_midi_client_send_event_jack(ombrel_midi_client* c, ombrel_midi_port* p, const ombrel_midi_event* evt)
{
	ombrel_sound* ss = c->ss;
	if (!ss || !ss->initialized) return -1;
	device_midi_jack* jm = (device_midi_jack*)c->device_specific;
	device_midi_jack_port* st = (device_midi_jack_port*)p->device_specific;
	// An input port's buffer is JACK's to fill: sending there goes nowhere.
	if (!jm || !stream_client(c) || !st || st->input) return 0;
	c->last_send_time = otime_ticks();
	if (evt->size >= MIDI_RING_BYTES) return -1;
	// JACK MIDI carries one message per event: bytes holding several (a
	// controller's MSB and LSB) become one event each.
	const uint8_t* data = evt->data;
	for (int left = evt->size; left > 0;) {
		int n = message_size(data, left);
		if (queue_message(jm, st, evt->time, data, (uint32_t)n) != 0) return -1;
		data += n;
		left -= n;
	}
	return 0;
}

int device_midi_client_get_devices_jack(ombrel_midi_client* c, char*** devices, uint32_t flags)
{
	jack_client_t* client = stream_client(c);
	if (!client) return 0;
	const char** lists[2] = {nullptr, nullptr};
	if (flags & OMBREL_MIDI_DEVICES_SOURCES)
		lists[0] = ojack_get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput);
	if (flags & OMBREL_MIDI_DEVICES_DESTINATIONS)
		lists[1] = ojack_get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput);
	int count = 0;
	for (const char** l : lists)
		for (int i = 0; l && l[i]; i++) count++;
	char** names = count ? (char**)omem_znew((size_t)count * sizeof(char*), "ombrel_midi_client_get_devices") : nullptr;
	int n = 0;
	for (const char** l : lists) {
		for (int i = 0; names && l && l[i]; i++) {
			char* s = omem_strdup(l[i]);
			if (s) names[n++] = s;
		}
		ojack_free(l);
	}
	if (names && n == 0) names = (char**)omem_free(names);
	*devices = names;
	return n;
}
