// The MIDI client: the port table and the choice of driver; the drivers live in
// midi_alsa.cpp and midi_jack.cpp. Also the receive ring both drivers fill.
#include "base/midi.h"
#include "base/midi_device.h"
#include "base/olog.h"
#include "base/omem.h"
#include "base/oprofile.h"
#include "base/sound.h"
#include <cstring>

// Both global hooks hold no state and always return 0.
int ombrel_midi_global_init() { return 0; }
int ombrel_midi_global_deinit() { return 0; }

// --- receive ring ---

int midi_in_ring_init(midi_in_ring* r, const char* owner)
{
	// The byte buffer is left unfilled while the queue is zero-filled; if either allocation fails,
	// deinit frees whichever succeeded and nulls both, so put and get then refuse the ring.
	r->data = (uint8_t*)omem_new(MIDI_RING_BYTES, owner);
	r->queue = (ombrel_midi_event*)omem_znew(MIDI_QUEUE_LEN * sizeof(ombrel_midi_event), owner);
	r->data_wp = 0;
	r->data_rp.store(0);
	r->queue_wp.store(0);
	r->queue_rp.store(0);
	if (!r->data || !r->queue) {
		midi_in_ring_deinit(r);
		return -1;
	}
	return 0;
}

void midi_in_ring_deinit(midi_in_ring* r)
{
	omem_free(r->data);
	omem_free(r->queue);
	r->data = nullptr;
	r->queue = nullptr;
}

// A message needs size bytes in one piece, so an empty one or one of MIDI_RING_BYTES or more can
// never fit and is refused at once.
int midi_in_ring_put(midi_in_ring* r, uint32_t time, const uint8_t* bytes, int size)
{
	if (!r->data || size <= 0 || size >= MIDI_RING_BYTES) return -1;
	uint32_t wp = r->data_wp;
	uint32_t need = (uint32_t)size;
	uint32_t at = wp;
	// Wrap example: with wp 32760 and size 10 the bytes would cross the end, so they go to offset
	// 0 and need becomes 18, the 8 skipped tail bytes plus the 10 written.
	if (wp + need > MIDI_RING_BYTES) {
		need += MIDI_RING_BYTES - wp;   // the tail left unused until the consumer passes it
		at = 0;
	}
	uint32_t rp = r->data_rp.load(std::memory_order_acquire);
	// One byte is always kept in reserve so that rp == wp only means empty; e.g. rp 100 and wp
	// 32760 give (100 - 32761) & 0x7FFF = 107 free bytes.
	uint32_t free_bytes = (rp - wp - 1) & MIDI_RING_MASK;
	uint32_t qw = r->queue_wp.load(std::memory_order_relaxed);
	uint32_t qr = r->queue_rp.load(std::memory_order_acquire);
	// The queue counts as full when its write index sits one behind the read index, which leaves
	// one of the 2048 slots unused; either shortage drops the message.
	if (free_bytes < need || ((qr - qw) & MIDI_QUEUE_MASK) == 1) return -1;
	memcpy(r->data + at, bytes, (size_t)size);
	ombrel_midi_event* e = &r->queue[qw];
	e->time = time;
	e->size = size;
	e->data = r->data + at;
	// The bytes and the entry are both filled before queue_wp is stored, so the consumer never
	// reaches an entry whose data is still being written.
	r->data_wp = (at + (uint32_t)size) & MIDI_RING_MASK;
	r->queue_wp.store((qw + 1) & MIDI_QUEUE_MASK, std::memory_order_seq_cst);
	return 0;
}

// The returned entry and its bytes stay in place until midi_in_ring_next, because put never reuses
// a queue slot or bytes before queue_rp and data_rp have moved past them.
ombrel_midi_event* midi_in_ring_get(midi_in_ring* r)
{
	if (!r->queue) return nullptr;
	std::atomic_thread_fence(std::memory_order_seq_cst);
	uint32_t qr = r->queue_rp.load(std::memory_order_relaxed);
	if (qr == r->queue_wp.load(std::memory_order_acquire)) return nullptr;
	return &r->queue[qr];
}

void midi_in_ring_next(midi_in_ring* r)
{
	if (!r->queue) return;
	uint32_t qr = r->queue_rp.load(std::memory_order_relaxed);
	if (qr == r->queue_wp.load(std::memory_order_acquire)) return;
	ombrel_midi_event* e = &r->queue[qr];
	// Entries are consumed in order, so the end of this entry's bytes is where the bytes still in
	// use begin; a wrapped entry at offset 0 of size 10 sets data_rp to 10, which also releases
	// the skipped tail.
	uint32_t end = (uint32_t)(e->data - r->data) + (uint32_t)e->size;
	// data_rp is stored before queue_rp, so by the time a queue slot is seen free, its bytes are
	// free as well.
	r->data_rp.store(end & MIDI_RING_MASK, std::memory_order_release);
	r->queue_rp.store((qr + 1) & MIDI_QUEUE_MASK, std::memory_order_release);
}

// --- ALSA time ---

void midi_alsa_ticks_to_real(uint32_t ticks_since_start, uint32_t* sec, uint32_t* nsec)
{
	*sec = ticks_since_start / OTIME_TICKS_PER_SECOND;
	*nsec = (ticks_since_start % OTIME_TICKS_PER_SECOND) * 20000;   // 20000 ns per tick
}

// Inverse of midi_alsa_ticks_to_real at 20000 ns per tick: start_time 1000 with 2 s and 500000 ns
// gives 1000 + 2 * 50000 + 25 = 101025.
uint32_t midi_alsa_real_to_ticks(uint32_t start_time, uint32_t sec, uint32_t nsec)
{
	return start_time + sec * OTIME_TICKS_PER_SECOND + nsec / 20000;
}

// --- client ---

namespace {

// Without OMBREL_MIDI_CLIENT_FLAG_LOCK all three table helpers do nothing and report success, so
// the table is then unguarded.
bool table_lock(ombrel_midi_client* c)
{
	if (c->flags & OMBREL_MIDI_CLIENT_FLAG_LOCK) return omutex_lock(&c->mutex) == 0;
	return true;
}

// The audio thread never waits for the port table.
bool table_trylock(ombrel_midi_client* c)
{
	if (c->flags & OMBREL_MIDI_CLIENT_FLAG_LOCK) return omutex_trylock(&c->mutex) == 0;
	return true;
}

void table_unlock(ombrel_midi_client* c)
{
	if (c->flags & OMBREL_MIDI_CLIENT_FLAG_LOCK) omutex_unlock(&c->mutex);
}

// Also accepts null; OPENED is set only after the driver opened and is cleared by close or a
// failed open.
bool is_open(const ombrel_midi_client* c) { return c && (c->flags & OMBREL_MIDI_CLIENT_FLAG_OPENED); }

ombrel_midi_port* open_port_at(ombrel_midi_client* c, int port)
{
	if (port < 0 || port >= OMBREL_MIDI_PORTS) return nullptr;
	ombrel_midi_port* p = c->ports[port];
	return (p && p->open) ? p : nullptr;
}

// ports_cnt is the highest open index plus one, not the number of open ports: with ports 0 and 5
// open it is 6.
void count_ports(ombrel_midi_client* c)
{
	int n = 0;
	for (int i = 0; i < OMBREL_MIDI_PORTS; i++)
		if (c->ports[i] && c->ports[i]->open) n = i + 1;
	c->ports_cnt = n;
}

// Any driver value other than JACK goes to ALSA.
int device_midi_client_open(ombrel_midi_client* c)
{
	if (c->driver == OMBREL_MIDI_DRIVER_JACK) return device_midi_client_open_jack(c);
	return device_midi_client_open_alsa(c);
}

int device_midi_client_open_port(ombrel_midi_client* c, ombrel_midi_port* p)
{
	if (c->driver == OMBREL_MIDI_DRIVER_JACK) return device_midi_client_open_port_jack(c, p);
	return device_midi_client_open_port_alsa(c, p);
}

// The driver is asked to close only when its side was set up; the record itself stays in the table
// for the next open_port to reuse.
void close_port(ombrel_midi_client* c, ombrel_midi_port* p)
{
	if (!(p->flags & OMBREL_MIDI_PORT_FLAG_NO_DEVICE) && p->device_specific) {
		if (c->driver == OMBREL_MIDI_DRIVER_JACK)
			device_midi_client_close_port_jack(c, p);
		else
			device_midi_client_close_port_alsa(c, p);
	}
	p->device_specific = nullptr;
	omem_free(p->name);
	omem_free(p->device);
	p->name = nullptr;
	p->device = nullptr;
	p->open = 0;
}

}  // namespace

int ombrel_midi_client_open(ombrel_midi_client* c, void* user_data, ombrel_sound* ss, const char* name,
	uint32_t flags)
{
	if (!c) return -1;
	// The record is wiped first, so whatever it held is discarded; of the caller's flags only the
	// LOCK bit is kept.
	memset(c, 0, sizeof(*c));
	c->user_data = user_data;
	c->ss = ss;
	c->flags = flags & OMBREL_MIDI_CLIENT_FLAG_LOCK;
	c->name = omem_strdup(name);
	if (c->flags & OMBREL_MIDI_CLIENT_FLAG_LOCK) omutex_init(&c->mutex, 0);

	// ALSA by default, JACK when the sound stream runs on JACK, and the profile key overrides
	// both; any other profile value leaves the earlier choice.
	c->driver = OMBREL_MIDI_DRIVER_ALSA;
	if (ss && ss->driver == OMBREL_SOUND_DRIVER_JACK) c->driver = OMBREL_MIDI_DRIVER_JACK;
	const char* drv = oprofile_get_str_value("mididriver", nullptr, nullptr);
	if (drv) {
		if (strcmp(drv, "alsa") == 0) c->driver = OMBREL_MIDI_DRIVER_ALSA;
		if (strcmp(drv, "jack") == 0) c->driver = OMBREL_MIDI_DRIVER_JACK;
	}

	int r = device_midi_client_open(c);
	// On failure flags drop to 0, so is_open is false and a later close leaves the record alone.
	if (r != 0) {
		olog_message("ombrel_midi_client_open() error %d", r);
		omem_free(c->name);
		c->name = nullptr;
		if (c->flags & OMBREL_MIDI_CLIENT_FLAG_LOCK) omutex_destroy(&c->mutex);
		c->flags = 0;
		return r;
	}
	c->flags |= OMBREL_MIDI_CLIENT_FLAG_OPENED;
	return 0;
}

int ombrel_midi_client_close(ombrel_midi_client* c)
{
	if (!is_open(c)) return 0;
	int result = 0;
	// Unlike close_port, this frees every port record and empties the table.
	table_lock(c);
	for (int i = 0; i < OMBREL_MIDI_PORTS; i++) {
		ombrel_midi_port* p = c->ports[i];
		if (!p) continue;
		if (p->open) close_port(c, p);
		omem_free(p);
		c->ports[i] = nullptr;
	}
	c->ports_cnt = 0;
	if (c->driver == OMBREL_MIDI_DRIVER_JACK)
		result = device_midi_client_close_jack(c);
	else
		result = device_midi_client_close_alsa(c);
	c->flags &= ~(uint32_t)OMBREL_MIDI_CLIENT_FLAG_OPENED;
	omem_free(c->name);
	c->name = nullptr;
	table_unlock(c);
	// The mutex is destroyed only after it was unlocked; the LOCK bit is still set here because
	// only OPENED was cleared.
	if (c->flags & OMBREL_MIDI_CLIENT_FLAG_LOCK) omutex_destroy(&c->mutex);
	return result;
}

int ombrel_midi_client_open_port(ombrel_midi_client* c, const char* port_name, const char* dev_name,
	uint32_t flags)
{
	if (!is_open(c) || !port_name || !dev_name) return -1;
	table_lock(c);
	int slot = -1;
	// Takes the lowest slot that is either empty, where a zeroed record is allocated, or holds a
	// closed record; a failed allocation ends the search and is reported as no free slot.
	for (int i = 0; i < OMBREL_MIDI_PORTS; i++) {
		if (!c->ports[i]) {
			c->ports[i] = (ombrel_midi_port*)omem_znew(sizeof(ombrel_midi_port), "ombrel_midi_client_open_port");
			if (!c->ports[i]) break;
			slot = i;
			break;
		}
		if (!c->ports[i]->open) {
			slot = i;
			break;
		}
	}
	if (slot < 0) {
		olog_message("Not enough free slots for the new MIDI port.\n");
		table_unlock(c);
		return -1;
	}
	ombrel_midi_port* p = c->ports[slot];
	// The caller cannot set NO_DEVICE; it is set only below, when the driver fails.
	p->flags = flags & ~(uint32_t)OMBREL_MIDI_PORT_FLAG_NO_DEVICE;
	omem_free(p->name);
	omem_free(p->device);
	p->name = omem_strdup(port_name);
	p->device = omem_strdup(dev_name);
	p->device_specific = nullptr;
	// A driver failure still opens the port: with NO_DEVICE and no driver state, get-event returns
	// null for it and send returns 0.
	if (device_midi_client_open_port(c, p) != 0) {
		p->device_specific = nullptr;
		p->flags |= OMBREL_MIDI_PORT_FLAG_NO_DEVICE;
	}
	p->open = 1;
	count_ports(c);
	table_unlock(c);
	return slot;
}

int ombrel_midi_client_close_port(ombrel_midi_client* c, int port)
{
	if (!is_open(c)) return -1;
	table_lock(c);
	// open_port_at also rejects indexes outside 0..63 and slots whose port is closed.
	ombrel_midi_port* p = open_port_at(c, port);
	if (!p) {
		table_unlock(c);
		return -1;
	}
	close_port(c, p);
	count_ports(c);
	table_unlock(c);
	return 0;
}

ombrel_midi_event* ombrel_midi_client_get_event(ombrel_midi_client* c, int port)
{
	if (!is_open(c)) return nullptr;
	// A busy table reads as no message, so the audio thread never waits here.
	if (!table_trylock(c)) return nullptr;
	ombrel_midi_event* e = nullptr;
	ombrel_midi_port* p = open_port_at(c, port);
	if (p && p->device_specific) {
		if (c->driver == OMBREL_MIDI_DRIVER_JACK)
			e = device_midi_client_get_event_jack(c, p);
		else
			e = device_midi_client_get_event_alsa(c, p);
	}
	table_unlock(c);
	return e;
}

int ombrel_midi_client_next_event(ombrel_midi_client* c, int port)
{
	if (!is_open(c)) return -1;
	if (port < 0 || port >= OMBREL_MIDI_PORTS) return -1;
	// A busy table returns 0 without consuming anything, so the same message comes back from the
	// next get-event.
	if (!table_trylock(c)) return 0;
	int r = 0;
	ombrel_midi_port* p = open_port_at(c, port);
	if (!p) {
		r = -1;
	} else if (p->device_specific) {
		if (c->driver == OMBREL_MIDI_DRIVER_JACK)
			device_midi_client_next_event_jack(c, p);
		else
			device_midi_client_next_event_alsa(c, p);
	}
	table_unlock(c);
	return r;
}

int ombrel_midi_client_send_event(ombrel_midi_client* c, int port, const ombrel_midi_event* evt)
{
	if (!c || port < 0 || port >= OMBREL_MIDI_PORTS || !evt || evt->size <= 0 || !evt->data) return -1;
	if (!is_open(c)) return -1;
	// JACK sends come from the process thread holding the stream mutex, while port
	// closing holds the table and then takes that mutex: waiting here could deadlock.
	if (c->driver == OMBREL_MIDI_DRIVER_JACK) {
		if (!table_trylock(c)) return -1;
	} else {
		table_lock(c);
	}
	int r = -1;
	// An inert port swallows the message with 0; an unknown or closed port gives -1.
	ombrel_midi_port* p = open_port_at(c, port);
	if (p) {
		if (!p->device_specific)
			r = 0;
		else if (c->driver == OMBREL_MIDI_DRIVER_JACK)
			r = device_midi_client_send_event_jack(c, p, evt);
		else
			r = device_midi_client_send_event_alsa(c, p, evt);
	}
	table_unlock(c);
	return r;
}

int ombrel_midi_client_send_event_rt(ombrel_midi_client* c, int port, const ombrel_midi_event* evt)
{
	if (!c || port < 0 || port >= OMBREL_MIDI_PORTS || !evt || evt->size <= 0 || !evt->data) return -1;
	if (!is_open(c)) return -1;
	// JACK sends are placed into the periods by the process thread itself.
	if (c->driver == OMBREL_MIDI_DRIVER_JACK) return ombrel_midi_client_send_event(c, port, evt);
	// The ALSA path touches neither the table nor the sequencer: the port is checked later, when
	// the client's thread resends the message through ombrel_midi_client_send_event.
	return device_midi_client_queue_event_alsa(c, port, evt);
}

int ombrel_midi_client_get_devices(ombrel_midi_client* c, char*** devices, uint32_t flags)
{
	// *devices is nulled before the open check, so a caller passing a pointer always gets a
	// defined array even when the count is 0.
	if (!devices) return 0;
	*devices = nullptr;
	if (!is_open(c)) return 0;
	if (c->driver == OMBREL_MIDI_DRIVER_JACK) return device_midi_client_get_devices_jack(c, devices, flags);
	return device_midi_client_get_devices_alsa(c, devices, flags);
}
