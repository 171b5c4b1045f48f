// The JACK library opened at run time; see jack_api.h for the contract.
#include "base/jack_api.h"
#include "base/olog.h"
#include <atomic>
#include <cerrno>
#include <dlfcn.h>
#include <pthread.h>

namespace {

// X-macro listing each wrapped function once. The enum ids and the "jack_" symbol names below are
// both expanded from this single list, so they stay at matching indexes. Adding a function here
// gives it an id, a name and a slot in g_fn, and puts it in the ojack_resolve_all sweep.
#define OJACK_FUNCTIONS(X) \
	X(client_open) X(client_close) X(get_client_name) X(set_process_callback) X(on_shutdown) \
	X(on_info_shutdown) X(set_buffer_size_callback) X(set_xrun_callback) \
	X(activate) X(deactivate) X(get_sample_rate) X(get_buffer_size) \
	X(last_frame_time) X(frame_time) X(frames_to_time) X(get_time) \
	X(port_register) X(port_unregister) X(port_get_buffer) X(port_name) X(port_short_name) \
	X(port_flags) X(port_type) X(port_by_name) X(port_connected) X(port_get_connections) \
	X(port_get_all_connections) X(port_get_latency_range) X(get_ports) X(connect) X(disconnect) \
	X(free) \
	X(midi_get_event_count) X(midi_event_get) X(midi_clear_buffer) X(midi_event_reserve) \
	X(midi_event_write) X(midi_get_lost_event_count)

// Ids index both g_fn and g_fn_names. OJACK_FN_COUNT follows the last entry, so it equals the
// number of listed functions.
enum ojack_fn_id
{
#define OJACK_ENUM(n) OJACK_FN_##n,
	OJACK_FUNCTIONS(OJACK_ENUM)
#undef OJACK_ENUM
	OJACK_FN_COUNT
};

// Each name is the symbol handed to dlsym; for example X(client_open) expands to
// "jack_client_open".
const char* const g_fn_names[OJACK_FN_COUNT] = {
#define OJACK_NAME(n) "jack_" #n,
	OJACK_FUNCTIONS(OJACK_NAME)
#undef OJACK_NAME
};

// Guards only the dlopen in ojack_load. Lookups never take it and rely on the atomics instead.
pthread_mutex_t g_load_mutex = PTHREAD_MUTEX_INITIALIZER;
// Null until ojack_load succeeds. Nothing here stores null again or calls dlclose, so once set the
// handle stays valid for every later dlsym.
std::atomic<void*> g_lib;
// Per function: null = not looked up yet, &g_missing = the loaded library lacks it.
std::atomic<void*> g_fn[OJACK_FN_COUNT];
// Only its address is used, as a sentinel that cannot equal a real function address; its value is
// never read.
char g_missing;

// Resolves and caches one symbol. Two threads may both miss the cache and both call dlsym, but
// they store the same result, so the race does no harm.
void* lookup(ojack_fn_id id)
{
	void* p = g_fn[id].load(std::memory_order_acquire);
	// Must come before the non-null test below, because the sentinel address is itself non-null.
	if (p == &g_missing) return nullptr;
	if (p) return p;
	void* lib = g_lib.load(std::memory_order_acquire);
	// With no library loaded, p stays null and the call falls through to the not-found path.
	if (lib) p = dlsym(lib, g_fn_names[id]);
	if (!p) {
		// Logs on every call while no library is loaded, because nothing is cached then. After a
		// load, a missing function is logged only once.
		olog_message("JACK: Function %s() not found.\n", g_fn_names[id]);
		// Without a library nothing is remembered: a later load must still find it.
		if (lib) g_fn[id].store(&g_missing, std::memory_order_release);
		return nullptr;
	}
	// The release store pairs with the acquire load at the top, so another thread that reads the
	// pointer can call it at once.
	g_fn[id].store(p, std::memory_order_release);
	return p;
}

// The cast is unchecked. The type F given at each call site must match the prototype of the jack_
// function it names.
template <typename F> F fn(ojack_fn_id id) { return reinterpret_cast<F>(lookup(id)); }

}  // namespace

int ojack_load()
{
	// Fast path: once the library is loaded, later calls return without taking the mutex.
	if (g_lib.load(std::memory_order_acquire)) return 0;
	pthread_mutex_lock(&g_load_mutex);
	// Checks again under the lock, so two threads racing past the fast path do not both open and
	// publish the library.
	void* lib = g_lib.load(std::memory_order_acquire);
	if (!lib) {
		// RTLD_NOW resolves all of the library's own symbols now, so a broken install fails here
		// rather than in the middle of a later call.
		lib = dlopen("libjack.so", RTLD_NOW);
		// Falls back to the versioned file name when the unversioned one is absent.
		if (!lib) lib = dlopen("libjack.so.0", RTLD_NOW);
		if (lib) g_lib.store(lib, std::memory_order_release);
	}
	pthread_mutex_unlock(&g_load_mutex);
	// Tests the local copy, so the log call happens outside the lock.
	if (!lib) {
		olog_message("JACK: Can't open libjack\n");
		return -1;
	}
	return 0;
}

int ojack_is_loaded() { return g_lib.load(std::memory_order_acquire) ? 1 : 0; }

// Does not stop at the first miss. Every id is looked up, so each missing function is logged and
// marked, and the result is -1 if any lookup failed. Called before ojack_load, every name fails
// and is logged.
int ojack_resolve_all()
{
	int result = 0;
	for (int i = 0; i < OJACK_FN_COUNT; i++)
		if (!lookup((ojack_fn_id)i)) result = -1;
	return result;
}

jack_client_t* ojack_client_open(const char* client_name, jack_options_t options, jack_status_t* status)
{
	// jack_client_open is variadic, so the pointer type keeps the trailing ... and the call uses
	// the variadic calling convention.
	auto f = fn<jack_client_t* (*)(const char*, jack_options_t, jack_status_t*, ...)>(OJACK_FN_client_open);
	if (!f) {
		// Sets JackFailure so a caller that checks the status word sees a failure, just as it
		// would for a failed open.
		if (status) *status = JackFailure;
		return nullptr;
	}
	return f(client_name, options, status);
}

int ojack_client_close(jack_client_t* client)
{
	auto f = fn<int (*)(jack_client_t*)>(OJACK_FN_client_close);
	return f ? f(client) : -1;
}

char* ojack_get_client_name(jack_client_t* client)
{
	auto f = fn<char* (*)(jack_client_t*)>(OJACK_FN_get_client_name);
	return f ? f(client) : nullptr;
}

int ojack_set_process_callback(jack_client_t* client, JackProcessCallback callback, void* arg)
{
	auto f = fn<int (*)(jack_client_t*, JackProcessCallback, void*)>(OJACK_FN_set_process_callback);
	return f ? f(client, callback, arg) : -1;
}

void ojack_on_shutdown(jack_client_t* client, JackShutdownCallback callback, void* arg)
{
	auto f = fn<void (*)(jack_client_t*, JackShutdownCallback, void*)>(OJACK_FN_on_shutdown);
	if (f) f(client, callback, arg);
}

void ojack_on_info_shutdown(jack_client_t* client, JackInfoShutdownCallback callback, void* arg)
{
	auto f = fn<void (*)(jack_client_t*, JackInfoShutdownCallback, void*)>(OJACK_FN_on_info_shutdown);
	if (f) f(client, callback, arg);
}

int ojack_set_buffer_size_callback(jack_client_t* client, JackBufferSizeCallback callback, void* arg)
{
	auto f = fn<int (*)(jack_client_t*, JackBufferSizeCallback, void*)>(OJACK_FN_set_buffer_size_callback);
	return f ? f(client, callback, arg) : -1;
}

int ojack_set_xrun_callback(jack_client_t* client, JackXRunCallback callback, void* arg)
{
	auto f = fn<int (*)(jack_client_t*, JackXRunCallback, void*)>(OJACK_FN_set_xrun_callback);
	return f ? f(client, callback, arg) : -1;
}

int ojack_activate(jack_client_t* client)
{
	auto f = fn<int (*)(jack_client_t*)>(OJACK_FN_activate);
	return f ? f(client) : -1;
}

int ojack_deactivate(jack_client_t* client)
{
	auto f = fn<int (*)(jack_client_t*)>(OJACK_FN_deactivate);
	return f ? f(client) : -1;
}

jack_nframes_t ojack_get_sample_rate(jack_client_t* client)
{
	auto f = fn<jack_nframes_t (*)(jack_client_t*)>(OJACK_FN_get_sample_rate);
	// A rate of 0 means the call was skipped; callers must not divide by it.
	return f ? f(client) : 0;
}

jack_nframes_t ojack_get_buffer_size(jack_client_t* client)
{
	auto f = fn<jack_nframes_t (*)(jack_client_t*)>(OJACK_FN_get_buffer_size);
	return f ? f(client) : 0;
}

jack_nframes_t ojack_last_frame_time(const jack_client_t* client)
{
	auto f = fn<jack_nframes_t (*)(const jack_client_t*)>(OJACK_FN_last_frame_time);
	return f ? f(client) : 0;
}

jack_nframes_t ojack_frame_time(const jack_client_t* client)
{
	auto f = fn<jack_nframes_t (*)(const jack_client_t*)>(OJACK_FN_frame_time);
	return f ? f(client) : 0;
}

jack_time_t ojack_frames_to_time(const jack_client_t* client, jack_nframes_t frames)
{
	auto f = fn<jack_time_t (*)(const jack_client_t*, jack_nframes_t)>(OJACK_FN_frames_to_time);
	return f ? f(client, frames) : 0;
}

jack_time_t ojack_get_time()
{
	auto f = fn<jack_time_t (*)()>(OJACK_FN_get_time);
	return f ? f() : 0;
}

jack_port_t* ojack_port_register(jack_client_t* client, const char* port_name, const char* port_type,
	unsigned long flags, unsigned long buffer_size)
{
	auto f = fn<jack_port_t* (*)(jack_client_t*, const char*, const char*, unsigned long, unsigned long)>(
		OJACK_FN_port_register);
	return f ? f(client, port_name, port_type, flags, buffer_size) : nullptr;
}

int ojack_port_unregister(jack_client_t* client, jack_port_t* port)
{
	auto f = fn<int (*)(jack_client_t*, jack_port_t*)>(OJACK_FN_port_unregister);
	return f ? f(client, port) : -1;
}

void* ojack_port_get_buffer(jack_port_t* port, jack_nframes_t frames)
{
	auto f = fn<void* (*)(jack_port_t*, jack_nframes_t)>(OJACK_FN_port_get_buffer);
	return f ? f(port, frames) : nullptr;
}

const char* ojack_port_name(const jack_port_t* port)
{
	auto f = fn<const char* (*)(const jack_port_t*)>(OJACK_FN_port_name);
	return f ? f(port) : nullptr;
}

const char* ojack_port_short_name(const jack_port_t* port)
{
	auto f = fn<const char* (*)(const jack_port_t*)>(OJACK_FN_port_short_name);
	return f ? f(port) : nullptr;
}

int ojack_port_flags(const jack_port_t* port)
{
	auto f = fn<int (*)(const jack_port_t*)>(OJACK_FN_port_flags);
	return f ? f(port) : 0;
}

const char* ojack_port_type(const jack_port_t* port)
{
	auto f = fn<const char* (*)(const jack_port_t*)>(OJACK_FN_port_type);
	return f ? f(port) : nullptr;
}

jack_port_t* ojack_port_by_name(jack_client_t* client, const char* port_name)
{
	auto f = fn<jack_port_t* (*)(jack_client_t*, const char*)>(OJACK_FN_port_by_name);
	return f ? f(client, port_name) : nullptr;
}

int ojack_port_connected(const jack_port_t* port)
{
	auto f = fn<int (*)(const jack_port_t*)>(OJACK_FN_port_connected);
	return f ? f(port) : 0;
}

const char** ojack_port_get_connections(const jack_port_t* port)
{
	auto f = fn<const char** (*)(const jack_port_t*)>(OJACK_FN_port_get_connections);
	return f ? f(port) : nullptr;
}

const char** ojack_port_get_all_connections(const jack_client_t* client, const jack_port_t* port)
{
	auto f = fn<const char** (*)(const jack_client_t*, const jack_port_t*)>(OJACK_FN_port_get_all_connections);
	return f ? f(client, port) : nullptr;
}

void ojack_port_get_latency_range(jack_port_t* port, jack_latency_callback_mode_t mode, jack_latency_range_t* range)
{
	auto f = fn<void (*)(jack_port_t*, jack_latency_callback_mode_t, jack_latency_range_t*)>(
		OJACK_FN_port_get_latency_range);
	// The library fills in the range itself. When the function is missing, the range is zeroed so
	// the caller still reads defined values.
	if (f) {
		f(port, mode, range);
	} else if (range) {
		range->min = 0;
		range->max = 0;
	}
}

const char** ojack_get_ports(jack_client_t* client, const char* port_name_pattern, const char* type_name_pattern,
	unsigned long flags)
{
	auto f = fn<const char** (*)(jack_client_t*, const char*, const char*, unsigned long)>(OJACK_FN_get_ports);
	return f ? f(client, port_name_pattern, type_name_pattern, flags) : nullptr;
}

int ojack_connect(jack_client_t* client, const char* source_port, const char* destination_port)
{
	auto f = fn<int (*)(jack_client_t*, const char*, const char*)>(OJACK_FN_connect);
	return f ? f(client, source_port, destination_port) : -1;
}

int ojack_disconnect(jack_client_t* client, const char* source_port, const char* destination_port)
{
	auto f = fn<int (*)(jack_client_t*, const char*, const char*)>(OJACK_FN_disconnect);
	return f ? f(client, source_port, destination_port) : -1;
}

void ojack_free(void* ptr)
{
	// Checked first, so freeing null does no lookup and cannot log.
	if (!ptr) return;
	auto f = fn<void (*)(void*)>(OJACK_FN_free);
	// Memory the library handed out must go back through the library, so without
	// its free the block is leaked rather than passed to another allocator.
	if (f) f(ptr);
}

uint32_t ojack_midi_get_event_count(void* port_buffer)
{
	auto f = fn<uint32_t (*)(void*)>(OJACK_FN_midi_get_event_count);
	return f ? f(port_buffer) : 0;
}

int ojack_midi_event_get(jack_midi_event_t* event, void* port_buffer, uint32_t event_index)
{
	auto f = fn<int (*)(jack_midi_event_t*, void*, uint32_t)>(OJACK_FN_midi_event_get);
	// Any non-zero result means no event, so a loop reading events by index stops here.
	return f ? f(event, port_buffer, event_index) : ENODATA;
}

void ojack_midi_clear_buffer(void* port_buffer)
{
	auto f = fn<void (*)(void*)>(OJACK_FN_midi_clear_buffer);
	if (f) f(port_buffer);
}

jack_midi_data_t* ojack_midi_event_reserve(void* port_buffer, jack_nframes_t time, size_t data_size)
{
	auto f = fn<jack_midi_data_t* (*)(void*, jack_nframes_t, size_t)>(OJACK_FN_midi_event_reserve);
	return f ? f(port_buffer, time, data_size) : nullptr;
}

int ojack_midi_event_write(void* port_buffer, jack_nframes_t time, const jack_midi_data_t* data, size_t data_size)
{
	auto f = fn<int (*)(void*, jack_nframes_t, const jack_midi_data_t*, size_t)>(OJACK_FN_midi_event_write);
	// Non-zero, so the caller treats the event as not written.
	return f ? f(port_buffer, time, data, data_size) : ENOBUFS;
}

uint32_t ojack_midi_get_lost_event_count(void* port_buffer)
{
	auto f = fn<uint32_t (*)(void*)>(OJACK_FN_midi_get_lost_event_count);
	// Reports no lost events when the function cannot be called.
	return f ? f(port_buffer) : 0;
}
