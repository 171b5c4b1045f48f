// MIDI clients on the ALSA sequencer and JACK MIDI.
//
// A client gives its owner up to 64 ports, each tied to one outside device, that
// receive or send raw MIDI messages stamped in ticks (1/50000 s). Received
// messages wait in a per-port ring until the audio thread takes them with
// get-event / next-event; sent messages are scheduled on the sequencer queue
// (ALSA) or placed into the coming JACK periods by the JACK process callback.
//
// Threads: the main thread opens and closes clients and ports; the audio thread
// calls get-event, next-event and send. With OMBREL_MIDI_CLIENT_FLAG_LOCK the port
// table is guarded by the client mutex, which get-event and next-event only try
// (a busy table reads as empty), so the audio thread never waits there.
//
// A JACK MIDI client lives inside the JACK client of its sound stream: open it
// after the stream and close it before the stream.
#pragma once
#include "base/othread.h"
#include <cstdint>

struct ombrel_sound;

#define OMBREL_MIDI_PORTS 64

// ombrel_midi_client.flags
#define OMBREL_MIDI_CLIENT_FLAG_LOCK 1     // guard the port table with the client mutex
#define OMBREL_MIDI_CLIENT_FLAG_OPENED 2

// ombrel_midi_port.flags (and the flags of ombrel_midi_client_open_port)
#define OMBREL_MIDI_PORT_FLAG_INPUT 1      // receives from the device; else sends to it
#define OMBREL_MIDI_PORT_FLAG_OUTPUT 2
#define OMBREL_MIDI_PORT_FLAG_NO_DEVICE 4  // setting up the device side failed: an inert port

// ombrel_midi_client.driver
#define OMBREL_MIDI_DRIVER_ALSA 0
#define OMBREL_MIDI_DRIVER_JACK 1

// ombrel_midi_client_get_devices flags
#define OMBREL_MIDI_DEVICES_SOURCES 1        // devices an input port can listen to
#define OMBREL_MIDI_DEVICES_DESTINATIONS 2   // devices an output port can play to

struct ombrel_midi_event
{
	uint32_t time;   // ticks: when received, or when to be sent
	int32_t size;    // bytes
	uint8_t* data;   // raw MIDI bytes, status byte first
};

struct ombrel_midi_port
{
	uint8_t open;
	uint32_t flags;   // OMBREL_MIDI_PORT_FLAG_*
	char* name;       // the owner's port name
	char* device;     // the outside device to connect
	void* device_specific;   // the driver's port state; null with OMBREL_MIDI_PORT_FLAG_NO_DEVICE
};

// The owner provides the record; ombrel_midi_client_open zero-fills it.
struct ombrel_midi_client
{
	void* user_data;
	ombrel_sound* ss;   // needed for JACK; may be null for ALSA
	uint32_t flags;     // OMBREL_MIDI_CLIENT_FLAG_*
	ombrel_midi_port* ports[OMBREL_MIDI_PORTS];   // allocated on first use, reused after close
	int32_t ports_cnt;   // highest open port index + 1
	char* name;
	uint32_t driver;     // OMBREL_MIDI_DRIVER_*
	void* device_specific;   // the driver's client state
	omutex mutex;        // only with OMBREL_MIDI_CLIENT_FLAG_LOCK
	uint32_t last_receive_time;   // ticks
	uint32_t last_send_time;      // ticks
};

int ombrel_midi_global_init();
int ombrel_midi_global_deinit();

// 0, or the driver's negative code (after logging "ombrel_midi_client_open() error
// %d"); -1 for a null record. The driver follows the stream (ALSA or JACK) unless
// the profile key "mididriver" says "alsa" or "jack".
int ombrel_midi_client_open(ombrel_midi_client* c, void* user_data, ombrel_sound* ss, const char* name,
	uint32_t flags);
// 0; -1 when closing the sequencer failed. A client that is not open is left alone.
int ombrel_midi_client_close(ombrel_midi_client* c);
// The port index 0..63, or -1 (client not open, a null name, no free slot). A port
// whose device could not be set up still opens, inert.
int ombrel_midi_client_open_port(ombrel_midi_client* c, const char* port_name, const char* dev_name,
	uint32_t flags);
// 0, or -1 for a bad client or a port outside 0..63 or not open.
int ombrel_midi_client_close_port(ombrel_midi_client* c, int port);
// The oldest received message, not consumed, or null. It and its bytes stay valid
// until the matching next-event call. JACK: only inside the JACK process callback.
ombrel_midi_event* ombrel_midi_client_get_event(ombrel_midi_client* c, int port);
// Consumes the oldest message: 0 (also when the table was busy), -1 for a bad port.
int ombrel_midi_client_next_event(ombrel_midi_client* c, int port);
// 0 when queued or sent (an inert port swallows it), -1 for bad arguments or a
// message that does not fit the JACK output queue.
int ombrel_midi_client_send_event(ombrel_midi_client* c, int port, const ombrel_midi_event* evt);
// The audio thread's send (one such thread per client): neither waits nor logs.
// ALSA hands the message to the client's thread through a lock-free ring; JACK
// queues it as ombrel_midi_client_send_event does. -1 also when the ring is full.
int ombrel_midi_client_send_event_rt(ombrel_midi_client* c, int port, const ombrel_midi_event* evt);
// Names of the devices that can be connected (OMBREL_MIDI_DEVICES_* flags): a new
// array of new texts in *devices (omem; the caller frees each name and the array,
// which is null when the count is 0). Returns the count.
int ombrel_midi_client_get_devices(ombrel_midi_client* c, char*** devices, uint32_t flags);
