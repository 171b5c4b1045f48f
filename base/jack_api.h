// The JACK library, opened at run time so the program starts and runs where no
// JACK is installed. Nothing here links libjack: `ojack_load` opens it with dlopen
// and every function is looked up by name the first time it is called.
//
// Each `ojack_*` function forwards to the `jack_*` function of the same tail name.
// When the library is not loaded or lacks the function, "JACK: Function %s()
// not found.\n" is logged and the call is skipped: pointers come back null,
// numbers 0, status words and error codes as failures. A function the loaded
// library lacks is remembered as missing, so it is logged once and a missing
// function never logs from the audio thread period after period.
//
// Addresses are cached in atomics: any thread may be the first caller (the
// process callback runs on JACK's thread), and a lookup stores one pointer.
#pragma once
#include <cstddef>
#include <cstdint>

#if __has_include(<jack/types.h>) && __has_include(<jack/midiport.h>)
#include <jack/midiport.h>
#include <jack/types.h>
#else
// Only the types and constants this program uses, with the library's layout.
typedef uint32_t jack_nframes_t;
typedef uint64_t jack_time_t;
typedef struct _jack_port jack_port_t;
typedef struct _jack_client jack_client_t;
enum JackOptions { JackNullOption = 0x00, JackNoStartServer = 0x01, JackUseExactName = 0x02, JackServerName = 0x04 };
typedef enum JackOptions jack_options_t;
enum JackStatus { JackFailure = 0x01, JackInvalidOption = 0x02, JackNameNotUnique = 0x04, JackServerStarted = 0x08,
	JackServerFailed = 0x10, JackServerError = 0x20, JackNoSuchClient = 0x40, JackLoadFailure = 0x80,
	JackInitFailure = 0x100, JackShmFailure = 0x200, JackVersionError = 0x400, JackBackendError = 0x800,
	JackClientZombie = 0x1000 };
typedef enum JackStatus jack_status_t;
enum JackLatencyCallbackMode { JackCaptureLatency, JackPlaybackLatency };
typedef enum JackLatencyCallbackMode jack_latency_callback_mode_t;
struct _jack_latency_range { jack_nframes_t min; jack_nframes_t max; };
typedef struct _jack_latency_range jack_latency_range_t;
typedef int (*JackProcessCallback)(jack_nframes_t nframes, void* arg);
typedef void (*JackShutdownCallback)(void* arg);
typedef int (*JackBufferSizeCallback)(jack_nframes_t nframes, void* arg);
typedef int (*JackXRunCallback)(void* arg);
typedef void (*JackInfoShutdownCallback)(jack_status_t code, const char* reason, void* arg);
enum JackPortFlags { JackPortIsInput = 0x1, JackPortIsOutput = 0x2, JackPortIsPhysical = 0x4,
	JackPortCanMonitor = 0x8, JackPortIsTerminal = 0x10 };
typedef float jack_default_audio_sample_t;
#define JACK_DEFAULT_AUDIO_TYPE "32 bit float mono audio"
#define JACK_DEFAULT_MIDI_TYPE "8 bit raw midi"
typedef unsigned char jack_midi_data_t;
typedef struct _jack_midi_event
{
	jack_nframes_t time;
	size_t size;
	jack_midi_data_t* buffer;
} jack_midi_event_t;
#endif

// Opens "libjack.so", else "libjack.so.0", with immediate binding; the library
// then stays loaded for the life of the process. 0 when loaded (also when it
// already was), -1 after logging "JACK: Can't open libjack\n".
int ojack_load();
// 1 once `ojack_load` has succeeded.
int ojack_is_loaded();
// Looks up every function listed below at once (after `ojack_load`): 0 when the
// library has them all, -1 after logging each missing one. An opener calls this
// first, so no later call can be skipped and hand back a null port buffer.
int ojack_resolve_all();

// Client.
jack_client_t* ojack_client_open(const char* client_name, jack_options_t options, jack_status_t* status);
int ojack_client_close(jack_client_t* client);
char* ojack_get_client_name(jack_client_t* client);
int ojack_set_process_callback(jack_client_t* client, JackProcessCallback callback, void* arg);
void ojack_on_shutdown(jack_client_t* client, JackShutdownCallback callback, void* arg);
void ojack_on_info_shutdown(jack_client_t* client, JackInfoShutdownCallback callback, void* arg);
int ojack_set_buffer_size_callback(jack_client_t* client, JackBufferSizeCallback callback, void* arg);
// Called on the client's notification thread (not the process thread) after the
// server missed a period; delivered only while the client is active.
int ojack_set_xrun_callback(jack_client_t* client, JackXRunCallback callback, void* arg);
int ojack_activate(jack_client_t* client);
int ojack_deactivate(jack_client_t* client);
jack_nframes_t ojack_get_sample_rate(jack_client_t* client);
jack_nframes_t ojack_get_buffer_size(jack_client_t* client);

// Time.
jack_nframes_t ojack_last_frame_time(const jack_client_t* client);
jack_nframes_t ojack_frame_time(const jack_client_t* client);
jack_time_t ojack_frames_to_time(const jack_client_t* client, jack_nframes_t frames);
// Only after a client was opened: the library sets up its clock in the open.
jack_time_t ojack_get_time();

// Ports.
jack_port_t* ojack_port_register(jack_client_t* client, const char* port_name, const char* port_type,
	unsigned long flags, unsigned long buffer_size);
int ojack_port_unregister(jack_client_t* client, jack_port_t* port);
void* ojack_port_get_buffer(jack_port_t* port, jack_nframes_t frames);
const char* ojack_port_name(const jack_port_t* port);
const char* ojack_port_short_name(const jack_port_t* port);
int ojack_port_flags(const jack_port_t* port);
const char* ojack_port_type(const jack_port_t* port);
jack_port_t* ojack_port_by_name(jack_client_t* client, const char* port_name);
int ojack_port_connected(const jack_port_t* port);
// Lists end with a null entry and are released with `ojack_free`.
const char** ojack_port_get_connections(const jack_port_t* port);
const char** ojack_port_get_all_connections(const jack_client_t* client, const jack_port_t* port);
void ojack_port_get_latency_range(jack_port_t* port, jack_latency_callback_mode_t mode, jack_latency_range_t* range);
const char** ojack_get_ports(jack_client_t* client, const char* port_name_pattern, const char* type_name_pattern,
	unsigned long flags);
int ojack_connect(jack_client_t* client, const char* source_port, const char* destination_port);
int ojack_disconnect(jack_client_t* client, const char* source_port, const char* destination_port);
void ojack_free(void* ptr);

// MIDI port buffers (inside the process callback only).
uint32_t ojack_midi_get_event_count(void* port_buffer);
int ojack_midi_event_get(jack_midi_event_t* event, void* port_buffer, uint32_t event_index);
void ojack_midi_clear_buffer(void* port_buffer);
jack_midi_data_t* ojack_midi_event_reserve(void* port_buffer, jack_nframes_t time, size_t data_size);
int ojack_midi_event_write(void* port_buffer, jack_nframes_t time, const jack_midi_data_t* data, size_t data_size);
uint32_t ojack_midi_get_lost_event_count(void* port_buffer);
