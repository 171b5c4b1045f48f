// The device layer under the MIDI client: the receive ring both drivers share, the
// ALSA sequencer and JACK MIDI halves, and what the JACK sound driver shares with
// JACK MIDI.
#pragma once
#include "base/jack_api.h"
#include "base/midi.h"
#include <atomic>
#include <cstdint>

#define MIDI_RING_BYTES 32768
#define MIDI_RING_MASK 0x7FFF
#define MIDI_QUEUE_LEN 2048   // entries; at most 2047 are filled
#define MIDI_QUEUE_MASK 0x7FF

// Received messages of one port: a byte ring and a queue of entries pointing into
// it. Single producer (the receive thread, or the JACK process callback), single
// consumer (the audio thread). The producer publishes an entry by storing the queue
// write index after the bytes; the consumer frees space by storing the data read
// position and then the queue read index. Messages that do not fit are dropped.
struct midi_in_ring
{
	uint8_t* data;                // MIDI_RING_BYTES
	ombrel_midi_event* queue;     // MIDI_QUEUE_LEN
	uint32_t data_wp;             // producer's; masked by MIDI_RING_MASK
	std::atomic<uint32_t> data_rp;    // consumer's: end of the bytes consumed last
	std::atomic<uint32_t> queue_wp;   // masked by MIDI_QUEUE_MASK
	std::atomic<uint32_t> queue_rp;
};

// 0, or -1 when memory ran out (then nothing is held).
int midi_in_ring_init(midi_in_ring* r, const char* owner);
void midi_in_ring_deinit(midi_in_ring* r);
// Producer. A message that would run past the end of the byte ring is stored at
// its start (the skipped tail counts as used). 0 stored, -1 dropped.
int midi_in_ring_put(midi_in_ring* r, uint32_t time, const uint8_t* bytes, int size);
// Consumer: the oldest entry or null; `midi_in_ring_next` consumes it.
ombrel_midi_event* midi_in_ring_get(midi_in_ring* r);
void midi_in_ring_next(midi_in_ring* r);

// ALSA sequencer real time of a message stamped `ticks`, counted from the queue's
// start time (seconds + nanoseconds), and back.
void midi_alsa_ticks_to_real(uint32_t ticks_since_start, uint32_t* sec, uint32_t* nsec);
uint32_t midi_alsa_real_to_ticks(uint32_t start_time, uint32_t sec, uint32_t nsec);

// Device layer entry points by driver, called by the client code in midi.cpp.
int device_midi_client_open_alsa(ombrel_midi_client* c);
int device_midi_client_close_alsa(ombrel_midi_client* c);
int device_midi_client_open_port_alsa(ombrel_midi_client* c, ombrel_midi_port* p);
void device_midi_client_close_port_alsa(ombrel_midi_client* c, ombrel_midi_port* p);
ombrel_midi_event* device_midi_client_get_event_alsa(ombrel_midi_client* c, ombrel_midi_port* p);
void device_midi_client_next_event_alsa(ombrel_midi_client* c, ombrel_midi_port* p);
int device_midi_client_send_event_alsa(ombrel_midi_client* c, ombrel_midi_port* p, const ombrel_midi_event* evt);
int device_midi_client_get_devices_alsa(ombrel_midi_client* c, char*** devices, uint32_t flags);
// Audio thread (one producer): hands the message to the client's thread, which
// sends it. 0, or -1 when it does not fit.
int device_midi_client_queue_event_alsa(ombrel_midi_client* c, int port, const ombrel_midi_event* evt);
// Sequencer client and port of a device named "client:port" or by its port name
// (trailing spaces ignored): 0, or -1 with both set to -1.
int find_midi_client(ombrel_midi_client* c, const char* name, int* seq_client, int* seq_port);

int device_midi_client_open_jack(ombrel_midi_client* c);
int device_midi_client_close_jack(ombrel_midi_client* c);
int device_midi_client_open_port_jack(ombrel_midi_client* c, ombrel_midi_port* p);
void device_midi_client_close_port_jack(ombrel_midi_client* c, ombrel_midi_port* p);
ombrel_midi_event* device_midi_client_get_event_jack(ombrel_midi_client* c, ombrel_midi_port* p);
void device_midi_client_next_event_jack(ombrel_midi_client* c, ombrel_midi_port* p);
int device_midi_client_send_event_jack(ombrel_midi_client* c, ombrel_midi_port* p, const ombrel_midi_event* evt);
int device_midi_client_get_devices_jack(ombrel_midi_client* c, char*** devices, uint32_t flags);

// --- JACK: the output state the JACK MIDI clients of one stream share ---

struct device_midi_jack_port;

struct device_midi_jack_msg
{
	device_midi_jack_port* port;   // null once the port closed: skipped
	uint32_t time;                 // ticks
	int32_t size;
	uint8_t* data;                 // inside device_midi_jack.out_data
};

#define DEVICE_MIDI_JACK_PREPARED 128

// Created by the first JACK MIDI client of a stream and hung on the stream's
// device record (jack_midi_out, with jack_midi_process called at the end of every
// process call); freed when the last such client closes. Touched only on the
// process thread, except by port closing and client opening and closing, which
// take the stream mutex.
struct device_midi_jack
{
	int32_t users;   // open JACK MIDI clients on the stream
	// Sent messages not yet placed into a period.
	uint8_t out_data[MIDI_RING_BYTES];
	device_midi_jack_msg out_queue[MIDI_QUEUE_LEN];
	device_midi_jack_msg out_sort[MIDI_QUEUE_LEN];   // scratch of the time sort
	uint32_t out_rp;            // masked by MIDI_QUEUE_MASK
	uint32_t out_wp;
	uint32_t out_data_rp;       // oldest byte still queued; masked by MIDI_RING_MASK
	uint32_t out_data_wp;
	// Output ports whose buffers got messages this period: cleared next period.
	device_midi_jack_port* prepared[DEVICE_MIDI_JACK_PREPARED];
	int32_t prepared_cnt;
};

// The MIDI output of one JACK period (the stream device's jack_midi_process):
// places the queued messages due in this period into their ports' buffers. The
// caller holds the stream mutex (the process callback takes it once per period).
void device_midi_jack_process(ombrel_sound* ss, uint32_t frames);

// Orders the queued output messages by time, keeping the send order of equal
// times (part of the output step; separate for measuring).
void device_midi_jack_sort(device_midi_jack* jm);
