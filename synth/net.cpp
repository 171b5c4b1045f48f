// Module slots, links and the network's lifecycle.
//
// Slot 0 always holds "Output". A free slot keeps its old handler and type_num
// so that the next module of that type is numbered past every earlier one (FM,
// FM2, FM3; removing FM2 and adding an FM gives FM4). Link lists hold module
// numbers with -1 for empty places; they grow and never shrink while the module
// lives, because the project files refer to links by their place.
#include "synth/net.h"
#include "base/olog.h"
#include "base/omem.h"
#include "base/oprofile.h"
#include "base/ostring.h"
#include "base/osymtab.h"
#include "base/othread.h"
#include "synth/midi_io.h"
#include "synth/net_internal.h"
#include "synth/load_budget.h"
#include <atomic>
#include <cstdio>
#include <cstring>

// Module numbers and link places come from files too; beyond these a file is
// not trusted (an absurd number would otherwise make a giant slot array).
#define TSYNTH_MAX_MODULES 65536
// tsynth_add_link refuses any slot at or above this, so a place read from a file can grow a link
// list to at most this many entries plus the two spare places it adds.
#define TSYNTH_MAX_LINK_PLACES 65536

namespace {
// Set by tsynth_set_midi_hooks and shared by every net in the process; while it is null,
// tsynth_init opens no MIDI client and module removal closes no port.
const tsynth_midi_hooks* g_midi_hooks;

// Loads run on the main thread; the atomics only keep a stray caller safe.
std::atomic<int> g_budget_depth;
// Memory in use when the outermost load began, and how many bytes that load may add before
// tsynth_budget_spent reports true.
std::atomic<uint64_t> g_budget_start, g_budget_bytes;
// Set by the first logged refusal of a load, so the message appears once per outermost load;
// tsynth_budget_last_load_spent reports it afterwards.
std::atomic<bool> g_budget_logged;
// Growth after a project's start: what the last outermost load left of its
// budget, or the whole budget of a new project (-1: none yet), what modules have
// grown into it, and whether a refusal was logged.
std::atomic<int64_t> g_grow_room { -1 }, g_grown;
// Cleared whenever the growth room is set again, so the growth refusal is logged at most once per
// room.
std::atomic<bool> g_grow_logged;

// True for any slot number, used or free; the unsigned comparison is reached only after mod_num >=
// 0 is known.
bool valid_num(int mod_num, const tsynth_net* net)
{
	return net && mod_num >= 0 && (uint32_t)mod_num < net->mods_num;
}

// Copies at most TSYNTH_NAME_MAX bytes, cut on a UTF-8 character boundary.
void copy_name(char* dst, const char* src)
{
	// Scanning one byte past the limit is enough to tell whether the name must be cut.
	size_t len = strnlen(src, TSYNTH_NAME_MAX + 1);
	// When cut, src[len] is the first dropped byte; while it is a UTF-8 continuation byte, len
	// backs up, so a two-byte character starting at TSYNTH_NAME_MAX - 1 is dropped whole.
	if (len > TSYNTH_NAME_MAX) {
		len = TSYNTH_NAME_MAX;
		while (len > 0 && ((uint8_t)src[len] & 0xC0) == 0x80) len--;
	}
	memcpy(dst, src, len);
	// dst needs TSYNTH_NAME_MAX + 1 bytes: the terminator lands at most at index TSYNTH_NAME_MAX.
	dst[len] = 0;
}

int clamp_channels(int64_t n)
{
	// Handlers answer in int64; every answer becomes 0, 1 or 2, matching the two buffer places per
	// direction.
	return n < 0 ? 0 : n > 2 ? 2 : (int)n;
}

// Grows the slot array to `num` zero-filled slots (num > mods_num).
bool grow_slots(tsynth_net* net, uint32_t num)
{
	// The old slots keep their contents through the resize; only the new tail is zeroed, so every
	// new slot reads flags 0 and counts as free.
	tsynth_module* mods = net->mods
		? (tsynth_module*)omem_resize(net->mods, (size_t)num * sizeof(tsynth_module))
		: (tsynth_module*)omem_new((size_t)num * sizeof(tsynth_module), "tsynth_add_module");
	if (!mods) return false;
	memset(mods + net->mods_num, 0, (size_t)(num - net->mods_num) * sizeof(tsynth_module));
	net->mods = mods;
	net->mods_num = num;
	// The render walks the network on this stack: no module can be on it twice.
	if (net->render_stack_cap < (int32_t)num) {
		// Two entries per module: the capacity is kept in modules and the bytes are for twice
		// that.
		size_t bytes = (size_t)num * 2 * sizeof(int32_t);
		int32_t* st = net->render_stack ? (int32_t*)omem_resize(net->render_stack, bytes)
		                                : (int32_t*)omem_new(bytes, "tsynth_add_module");
		if (!st) return false;
		net->render_stack = st;
		net->render_stack_cap = (int32_t)num;
	}
	return true;
}

// Replaces every `num` in the list by -1; true when one was there.
bool unlink_from(int32_t* list, int32_t list_num, int num)
{
	// Every occurrence is replaced, not removed, so the other links keep their places.
	bool found = false;
	for (int i = 0; i < list_num; i++) {
		if (list[i] == num) {
			list[i] = -1;
			found = true;
		}
	}
	return found;
}

bool list_has(const int32_t* list, int32_t list_num, int num)
{
	for (int i = 0; i < list_num; i++)
		if (list[i] == num) return true;
	return false;
}

// Grows a link list to `num` places, the new ones empty.
bool grow_list(int32_t** list, int32_t* list_num, int num)
{
	int32_t* l = *list ? (int32_t*)omem_resize(*list, (size_t)num * sizeof(int32_t))
	                   : (int32_t*)omem_new((size_t)num * sizeof(int32_t), "tsynth_add_link");
	if (!l) return false;
	// New places are -1, the empty mark that tsynth_add_link looks for.
	for (int i = *list_num; i < num; i++) l[i] = -1;
	*list = l;
	*list_num = num;
	return true;
}

// Drops the MIDI binding of every bound controller of the module. A binding
// name is the channel's hex digit, the kind's hex digit and, for kinds 1..6, the
// message number in upper-case hex; its list holds (module | controller << 16).
void unbind_midi_ctls(tsynth_module* m, int mod_num, tsynth_net* net)
{
	// Nets made with TSYNTH_NET_FLAG_NO_MIDI have no map, so there is nothing to unbind.
	if (!net->midi_in_map) return;
	for (uint32_t c = 0; c < m->ctls_num; c++) {
		// The low byte is the kind (0 = unbound); bits 8..11 are the channel, so p1 = 0x0302 gives
		// a name starting "32".
		uint32_t p1 = m->ctls[c].midi_pars1;
		uint32_t kind = p1 & 0xFF;
		if (!kind) continue;
		char name[16];
		snprintf(name, sizeof(name), "%X%X", (p1 >> 8) & 0xF, kind & 0xF);
		if (kind >= 1 && kind <= 6) hex_int_to_string(m->ctls[c].midi_pars2 & 0xFFFF, name + 2);
		osymtab_val none;
		none.i = 0;
		osymtab_item* s = osymtab_lookup(name, -1, false, 0, none, nullptr, net->midi_in_map);
		// A name with no symbol or no list has no binding to drop.
		if (!s || !s->val.p) continue;
		int32_t* list = (int32_t*)s->val.p;
		// The lists store no count: their length comes from the block size.
		int n = (int)(omem_get_size(list) / sizeof(int32_t));
		// The entry packs the module number in the low 16 bits and the controller number above
		// them.
		int32_t entry = (int32_t)((uint32_t)mod_num | (c << 16));
		for (int i = 0; i < n; i++)
			if (list[i] == entry) list[i] = -1;
	}
}
}

void tsynth_set_midi_hooks(const tsynth_midi_hooks* hooks)
{
	g_midi_hooks = hooks;
}

const tsynth_midi_hooks* tsynth_get_midi_hooks()
{
	return g_midi_hooks;
}

// Sends a zeroed event carrying only the command, for queries and lifecycle steps that need no
// arguments; the handler is read from the slot at call time.
int64_t net_call(int mod_num, uint32_t command, tsynth_net* net)
{
	tsynth_event ev;
	memset(&ev, 0, sizeof(ev));
	ev.command = command;
	return net->mods[mod_num].handler(mod_num, &ev, net);
}

// Clears floats from..to-1; a null buffer or an empty range does nothing.
void net_clear(float* buf, int from, int to)
{
	if (buf && from < to) memset(buf + from, 0, (size_t)(to - from) * sizeof(float));
}

// Used by tsynth_add_module in place of a null handler: two inputs, two outputs and 0 for every
// other command, so such a module gets no data block.
int64_t tsynth_empty_handler(int, tsynth_event* ev, tsynth_net*)
{
	switch (ev->command) {
	case TSYNTH_CMD_GET_INPUTS:
	case TSYNTH_CMD_GET_OUTPUTS: return 2;
	default: return 0;
	}
}

int tsynth_init(uint32_t flags, int sampling_freq, int bpm, int speed, kalder_engine* host, int host_value,
	tsynth_net* net)
{
	if (!net) return -1;
	// Every field not set below starts at zero or null.
	memset(net, 0, sizeof(*net));
	net->flags = flags;
	omutex_init(&net->mutex, 0);
	// -1: no module owns the FFT.
	net->fft_mod = -1;
	net->sampling_freq = sampling_freq;
	net->global_volume = 80;
	net->host = host;
	net->host_value = host_value;
	// Single-precision product on purpose: 44100 Hz gives 882 frames, 48000 Hz 960.
	net->max_buf_size = (int)((float)sampling_freq * 0.02f);
	// A negative rate would otherwise give a negative buffer size.
	if (net->max_buf_size < 0) net->max_buf_size = 0;

	// Four free slots to start; the Output module added at the end takes slot 0.
	if (!grow_slots(net, 4)) return -1;
	net->events = (tsynth_event*)omem_new(256 * sizeof(tsynth_event), "tsynth_init");
	// A failed allocation leaves capacity 0; the check after setup turns it into a failed init.
	net->events_cap = net->events ? 256 : 0;
	net->sort_buf = (int32_t*)omem_new(128 * sizeof(int32_t), "tsynth_init");
	net->sort_cap = net->sort_buf ? 128 : 0;
	// One thread record, whose two temporary buffers hold max_buf_size floats each.
	net->th = (tsynth_thread*)omem_znew(sizeof(tsynth_thread), "tsynth_init");
	if (net->th) {
		net->th_num = 1;
		net->th[0].net = net;
		// Made here so that no module's first render has to allocate them.
		if (!(flags & TSYNTH_NET_FLAG_NO_BUFFERS)) {
			for (int i = 0; i < 2; i++)
				net->th[0].temp_buf[i] =
					(float*)omem_znew((size_t)net->max_buf_size * sizeof(float), "tsynth_init");
		}
	}

	if (!(flags & TSYNTH_NET_FLAG_NO_MIDI)) {
		// No client (no sequencer, no hooks) only means no MIDI.
		if (g_midi_hooks && g_midi_hooks->client_open) {
			// A client that fails to open leaves midi_client null; the binding map below is still
			// made.
			if (g_midi_hooks->client_open(net, "Kalder") != 0) net->midi_client = nullptr;
		}
		net->midi_in_map = osymtab_new(3);
	}

	if (!(flags & TSYNTH_NET_FLAG_NO_VISUAL)) {
		int size = oprofile_get_int_value("fft", 1024, nullptr);
		if (size < 64) size = 64;
		if (size > 32768) size = 32768;
		// the analysis transforms work on powers of two only
		while (size & (size - 1)) size &= size - 1;
		net->fft_size = size;
		net->fft_buf = (float*)omem_znew((size_t)size * sizeof(float), "tsynth_init");
	}

	// Only these three are required; missing temporary or FFT buffers do not fail the init.
	if (!net->events || !net->th || !net->sort_buf) return -1;
	// On a fresh net the first free slot is 0, and the call returns the slot number, so success
	// means Output sits in slot 0; its given name skips the type numbering.
	int r = tsynth_add_module(-1, nullptr, "Output", TSYNTH_FLAG_NO_OUTPUT_BUFFERS, 512, 512, 0, bpm, speed, net);
	return r == 0 ? 0 : -1;
}

int tsynth_close(tsynth_net* net)
{
	if (!net) return -1;
	net->closing = 1;
	if (net->events_capped)
		olog_message("tsynth_close(): a piece had more than %d events; the rest were dropped\n", TSYNTH_EVENTS_PER_PIECE);
	// Every slot, Output included; free slots are refused by tsynth_remove_module and cost
	// nothing.
	for (uint32_t i = 0; i < net->mods_num; i++) tsynth_remove_module((int)i, net);
	omem_free(net->mods);
	net->mods = nullptr;
	net->mods_num = 0;
	if (net->midi_client && g_midi_hooks && g_midi_hooks->client_close) g_midi_hooks->client_close(net);
	net->midi_client = nullptr;
	if (net->midi_in_map) {
		// Each binding's module list is freed, then the entry list, then the table.
		osymtab_entry* list = osymtab_get_list(net->midi_in_map);
		if (list) {
			size_t n = omem_get_size(list) / sizeof(osymtab_entry);
			for (size_t i = 0; i < n; i++) omem_free(list[i].val.p);
			omem_free(list);
		}
		osymtab_remove(net->midi_in_map);
	}
	omem_free(net->midi_in_mods);
	omem_free(net->fft_buf);
	omutex_destroy(&net->mutex);
	omem_free(net->events);
	omem_free(net->sort_buf);
	omem_free(net->render_stack);
	for (int t = 0; t < net->th_num; t++) {
		for (int i = 0; i < 2; i++) omem_free(net->th[t].temp_buf[i]);
		for (int i = 0; i < 4; i++) omem_free(net->th[t].rs_buf[i]);
	}
	omem_free(net->th);
	// The net itself is freed, so it must have come from omem and the caller's pointer is dead
	// after this.
	omem_free(net);
	return 0;
}

int tsynth_clear(tsynth_net* net)
{
	if (!net) return -1;
	// Starts at 1 so Output survives; the slot array keeps its length until
	// tsynth_trim_module_slots.
	for (uint32_t i = 1; i < net->mods_num; i++) tsynth_remove_module((int)i, net);
	return 0;
}

void tsynth_budget_begin(uint64_t bytes)
{
	// Loads may nest; only the outermost one records the starting point and the budget.
	if (g_budget_depth.fetch_add(1) != 0) return;
	g_budget_start = omem_get_in_use();
	g_budget_bytes = bytes;
	g_budget_logged = false;
}

void tsynth_budget_end()
{
	int d = g_budget_depth.load();
	// The counter never drops below zero; d holds the value before the decrement, so d == 1 means
	// the outermost load has ended.
	while (d > 0 && !g_budget_depth.compare_exchange_weak(d, d - 1)) {
	}
	if (d != 1) return;
	uint64_t used = omem_get_in_use(), start = g_budget_start.load(), bytes = g_budget_bytes.load();
	uint64_t spent = used > start ? used - start : 0;
	// What the load did not spend becomes the room for later growth: a 100 MB budget with 70 MB
	// spent leaves 30 MB; overspending leaves 0.
	g_grow_room = spent < bytes ? (int64_t)(bytes - spent) : 0;
	g_grow_logged = false;
}

void tsynth_budget_new_project(uint64_t bytes)
{
	// Ignored while a load is running, so the load keeps its own budget.
	if (g_budget_depth.load() > 0) return;
	g_budget_bytes = bytes;
	g_grow_room = (int64_t)bytes;
	g_grow_logged = false;
}

bool tsynth_budget_last_load_spent()
{
	return g_budget_logged.load();
}

// Returns the bytes granted, 0 when nothing is counted (no room set yet, or a load within budget,
// whose growth shows in the memory in use), or -1 when refused.
int64_t tsynth_budget_charge(int64_t bytes)
{
	if (bytes <= 0) return 0;
	if (g_budget_depth.load() > 0) return tsynth_budget_spent() ? -1 : 0;
	const int64_t room = g_grow_room.load();
	if (room < 0) return 0;
	int64_t grown = g_grown.load();
	do {
		// With 30 MB of room and 28 MB grown, a 4 MB request is refused; a failed exchange reloads
		// grown and checks again.
		if (grown + bytes > room) {
			if (!g_grow_logged.exchange(true))
				olog_message("The project needs more than %llu MB of memory: a module keeps its size\n",
					(unsigned long long)(g_budget_bytes.load() >> 20));
			return -1;
		}
	} while (!g_grown.compare_exchange_weak(grown, grown + bytes));
	return bytes;
}

void tsynth_budget_refund(int64_t bytes)
{
	if (bytes <= 0) return;
	int64_t grown = g_grown.load();
	// The total never drops below zero, whatever is refunded.
	while (!g_grown.compare_exchange_weak(grown, grown > bytes ? grown - bytes : 0)) {
	}
}

bool tsynth_budget_spent()
{
	if (g_budget_depth.load() <= 0) return false;
	uint64_t used = omem_get_in_use(), start = g_budget_start.load();
	// Spent only past the budget: starting at 10 MB with a 100 MB budget, 111 MB in use is spent
	// and 110 MB is not.
	if (used <= start || used - start <= g_budget_bytes.load()) return false;
	if (!g_budget_logged.exchange(true))
		olog_message("The project needs more than %llu MB of memory: it is loaded only in part\n",
			(unsigned long long)(g_budget_bytes.load() >> 20));
	return true;
}

int tsynth_add_module(int mod_num, tsynth_handler handler, const char* name, uint32_t flags, int x, int y,
	int z, int bpm, int speed, tsynth_net* net)
{
	if (!net) return -1;
	// Once a load overspends, every further module is refused.
	if (tsynth_budget_spent()) return -1;
	if (!handler) handler = tsynth_empty_handler;

	int n = -1;
	// An explicit slot, as restored from a file.
	if (mod_num >= 0) {
		if (mod_num >= TSYNTH_MAX_MODULES) {
			olog_message("tsynth_add_module() error: slot %d out of range\n", mod_num);
			return -1;
		}
		if ((uint32_t)mod_num < net->mods_num) {
			if (net->mods[mod_num].flags & TSYNTH_FLAG_USED) {
				olog_message("tsynth_add_module() error: slot %d is in use\n", mod_num);
				return -1;
			}
		} else if (!grow_slots(net, ((uint32_t)mod_num + 4) & ~3u)) {
			return -1;
		}
		n = mod_num;
	} else {
		// Without a slot, the first free one is taken, or the array grows by four.
		for (uint32_t i = 0; i < net->mods_num; i++) {
			if (!(net->mods[i].flags & TSYNTH_FLAG_USED)) {
				n = (int)i;
				break;
			}
		}
		if (n < 0) {
			n = (int)net->mods_num;
			if (!grow_slots(net, net->mods_num + 4)) return -1;
		}
	}

	tsynth_module* m = &net->mods[n];
	// The reused slot is wiped, so nothing of the previous module survives into the new one.
	memset(m, 0, sizeof(*m));
	m->net = net;
	m->flags = flags | TSYNTH_FLAG_USED;
	m->handler = handler;
	m->midi_out = -1;
	m->midi_out_bank = -1;
	m->midi_out_prog = -1;
	for (int i = 0; i < TSYNTH_MIDI_OUT_NOTES; i++) m->midi_out_note_id[i] = -1;
	for (int ch = 0; ch < 2; ch++) {
		m->in_empty[ch] = net->max_buf_size;
		m->out_empty[ch] = net->max_buf_size;
	}

	// Type queries come before the data block exists.
	m->flags |= (uint32_t)net_call(n, TSYNTH_CMD_GET_FLAGS, net);
	m->flags2 |= (uint32_t)net_call(n, TSYNTH_CMD_GET_FLAGS2, net);
	m->x = x;
	m->y = y;
	m->z = (uint8_t)z;
	m->scale = 256;
	m->visualizer_pars = oprofile_get_int_value("visualizer_pars", 0xC0101, nullptr);
	const char* color = (const char*)(intptr_t)net_call(n, TSYNTH_CMD_GET_COLOR, net);
	color_from_string(color, &m->color[0], &m->color[1], &m->color[2]);

	m->events = (int32_t*)omem_new(128 * sizeof(int32_t), "tsynth_add_module");
	if (!m->events) goto failed;
	m->events_cap = 128;

	// Unnamed modules with TSYNTH_FLAG_NO_OUTPUT_BUFFERS keep the empty name left by the wipe.
	if (name) {
		copy_name(m->name, name);
	} else if (!(flags & TSYNTH_FLAG_NO_OUTPUT_BUFFERS)) {
		const char* type_name = (const char*)(intptr_t)net_call(n, TSYNTH_CMD_GET_NAME, net);
		if (!type_name || !type_name[0]) type_name = "MODULE";
		int t = 0;
		// t becomes one past the highest type_num of this handler in any other slot, used or free:
		// with FM (0) and FM3 (2) present, t = 3 and the name is FM4.
		for (uint32_t i = 0; i < net->mods_num; i++) {
			if ((int)i == n || net->mods[i].handler != handler) continue;
			if (net->mods[i].type_num + 1 > t) t = net->mods[i].type_num + 1;
		}
		net->mods[n].type_num = t;
		char full[TSYNTH_NAME_MAX + 16];
		size_t len = strnlen(type_name, TSYNTH_NAME_MAX);
		if (t > 0) {
			// A type name ending in a digit gets an underscore before the number, so a type named
			// X2 with t = 1 gives X2_2.
			const char* sep = len > 0 && type_name[len - 1] >= '0' && type_name[len - 1] <= '9' ? "_" : "";
			snprintf(full, sizeof(full), "%.*s%s%d", (int)len, type_name, sep, t + 1);
		} else {
			snprintf(full, sizeof(full), "%.*s", (int)len, type_name);
		}
		copy_name(m->name, full);
	}

	if (m->flags & TSYNTH_FLAG_MUTEX) {
		m->mutex = (omutex*)omem_new(sizeof(omutex), "tsynth_add_module");
		if (!m->mutex) goto failed;
		omutex_init(m->mutex, 0);
		m->pending = (tsynth_pending*)omem_znew(sizeof(tsynth_pending), "tsynth_add_module");
		if (!m->pending) goto failed;
	}

	{
		int64_t size = net_call(n, TSYNTH_CMD_GET_DATA_SIZE, net);
		if (size > 0) {
			m->data = omem_znew((size_t)size, "tsynth_add_module");
			if (!m->data) goto failed;
		}
	}

	// The handler may add modules during init, which can move the slot array, so m is taken again.
	net_call(n, TSYNTH_CMD_INIT, net);
	m = &net->mods[n];
	m->flags |= TSYNTH_FLAG_INITIALISED;
	// Channel counts are asked after init, so the handler's setup decides them.
	m->input_num = clamp_channels(net_call(n, TSYNTH_CMD_GET_INPUTS, net));
	m->output_num = clamp_channels(net_call(n, TSYNTH_CMD_GET_OUTPUTS, net));

	{
		// Buffers cover the larger count, so set_channel_count can later raise either count up to
		// it.
		int chans = m->input_num > m->output_num ? m->input_num : m->output_num;
		size_t bytes = (size_t)net->max_buf_size * sizeof(float);
		if (!(net->flags & TSYNTH_NET_FLAG_NO_BUFFERS)) {
			for (int ch = 0; ch < chans; ch++) {
				m->channels_in[ch] = (float*)omem_znew(bytes, "tsynth_add_module");
				if (!m->channels_in[ch]) goto failed;
				if (!(m->flags & TSYNTH_FLAG_NO_OUTPUT_BUFFERS)) {
					m->channels_out[ch] = (float*)omem_znew(bytes, "tsynth_add_module");
					if (!m->channels_out[ch]) goto failed;
				}
			}
		}
		if (!(net->flags & TSYNTH_NET_FLAG_NO_VISUAL) && !(m->flags & TSYNTH_FLAG_NO_SCOPE)) {
			for (int ch = 0; ch < chans; ch++) {
				m->scope[ch] = (float*)omem_znew(TSYNTH_SCOPE_SIZE * sizeof(float), "tsynth_add_module");
				if (!m->scope[ch]) goto failed;
				m->scope_zero[ch] = TSYNTH_SCOPE_SIZE;
			}
		}
	}

	if (m->flags & TSYNTH_FLAG_TEMPO) {
		tsynth_event ev;
		memset(&ev, 0, sizeof(ev));
		ev.command = TSYNTH_CMD_SPEED_CHANGED;
		// Frames per tick in 1/256 units, at 24 ticks per beat: 44100 Hz at 125 bpm gives 225792,
		// that is 882 frames.
		ev.tick_size = bpm ? (uint32_t)((int64_t)net->sampling_freq * 60 * 256 / bpm / 24) : 0;
		ev.ticks_per_line = (uint8_t)speed;
		m->handler(n, &ev, net);
	}
	return n;

failed:
	// Frees whatever was made; CLOSE is skipped because the init never ran.
	tsynth_remove_module(n, net);
	return -1;
}

int tsynth_remove_module(int mod_num, tsynth_net* net)
{
	if (!tsynth_module_used(mod_num, net)) return -1;
	tsynth_module* m = &net->mods[mod_num];

	// A handler whose init never ran has nothing to close (and no data yet).
	if (m->flags & TSYNTH_FLAG_INITIALISED) net_call(mod_num, TSYNTH_CMD_CLOSE, net);
	// Taken again after the handler ran, since it may have moved the slot array.
	m = &net->mods[mod_num];

	m->events = (int32_t*)omem_free(m->events);
	m->events_num = 0;
	m->events_cap = 0;
	m->data = omem_free(m->data);
	if (m->chunks) {
		size_t n = omem_get_size(m->chunks) / sizeof(tsynth_chunk*);
		for (size_t i = 0; i < n; i++) {
			if (!m->chunks[i]) continue;
			omem_free(m->chunks[i]->data);
			omem_free(m->chunks[i]);
		}
		m->chunks = (tsynth_chunk**)omem_free(m->chunks);
		// Counts chunk changes whenever the module had chunks.
		net->chunk_changes++;
	}
	for (int ch = 0; ch < 2; ch++) {
		m->channels_in[ch] = (float*)omem_free(m->channels_in[ch]);
		m->channels_out[ch] = (float*)omem_free(m->channels_out[ch]);
		m->scope[ch] = (float*)omem_free(m->scope[ch]);
	}

	if (!(net->flags & TSYNTH_NET_FLAG_NO_MIDI) && m->midi_out >= 0) {
		// Notes are switched off before the port is closed.
		net_midi_notes_off(m, otime_ticks(), net, false);
		if (g_midi_hooks && g_midi_hooks->close_port) g_midi_hooks->close_port(net, m->midi_out);
	}
	m->midi_out_name = (char*)omem_free(m->midi_out_name);
	m->midi_out = -1;

	unbind_midi_ctls(m, mod_num, net);
	// The slot may be reused: its next module must not take the keyboard's notes.
	if (m->midi_in_flags) {
		m->midi_in_flags = 0;
		tsynth_handle_midi_in_flags(mod_num, net);
		m = &net->mods[mod_num];
	}

	// The module itself is past its close: only the modules it was linked with
	// hear that their lists changed.
	for (int i = 0; i < m->input_links_num; i++) {
		int src = m->input_links[i];
		// Links to itself are skipped: its own lists are freed just below.
		if (!tsynth_module_used(src, net) || src == mod_num) continue;
		tsynth_module* s = &net->mods[src];
		// Only a module that really held the link is told.
		if (unlink_from(s->output_links, s->output_links_num, mod_num))
			tsynth_do_command(src, TSYNTH_CMD_OUTPUTS_CHANGED, net);
	}
	m = &net->mods[mod_num];
	m->input_links = (int32_t*)omem_free(m->input_links);
	m->input_links_num = 0;
	for (int i = 0; i < m->output_links_num; i++) {
		int dst = m->output_links[i];
		if (!tsynth_module_used(dst, net) || dst == mod_num) continue;
		tsynth_module* d = &net->mods[dst];
		if (unlink_from(d->input_links, d->input_links_num, mod_num))
			tsynth_do_command(dst, TSYNTH_CMD_INPUTS_CHANGED, net);
	}
	m = &net->mods[mod_num];
	m->output_links = (int32_t*)omem_free(m->output_links);
	m->output_links_num = 0;

	m->ctls = (tsynth_ctl*)omem_free(m->ctls);
	m->ctls_num = 0;
	if (m->mutex) {
		omutex_destroy(m->mutex);
		m->mutex = (omutex*)omem_free(m->mutex);
	}
	m->pending = (tsynth_pending*)omem_free(m->pending);
	// Clearing the flags frees the slot; handler and type_num stay for numbering.
	m->flags = 0;
	return 0;
}

int tsynth_trim_module_slots(tsynth_net* net)
{
	if (!net || net->mods_num <= 1) return 0;
	uint32_t num = net->mods_num;
	while (num > 1 && !(net->mods[num - 1].flags & TSYNTH_FLAG_USED)) num--;
	if (num == net->mods_num) return 0;
	// The count is lowered first, so a failed shrink still leaves a consistent array.
	net->mods_num = num;
	tsynth_module* mods = (tsynth_module*)omem_resize(net->mods, (size_t)num * sizeof(tsynth_module));
	if (mods) net->mods = mods;   // a failed shrink keeps the longer block
	return 0;
}

int tsynth_rename(int mod_num, const char* name, tsynth_net* net)
{
	if (!tsynth_module_used(mod_num, net) || !name) return -1;
	copy_name(net->mods[mod_num].name, name);
	return 0;
}

int tsynth_change_module_flags(int mod_num, uint32_t set, uint32_t clear, tsynth_net* net)
{
	if (!tsynth_module_used(mod_num, net)) return -1;
	// The audio thread may change mute, solo or bypass at the same moment.
	std::atomic_ref<uint32_t> flags(net->mods[mod_num].flags);
	uint32_t old = flags.load(std::memory_order_relaxed);
	while (!flags.compare_exchange_weak(old, (old & ~clear) | set, std::memory_order_relaxed)) {}
	return 0;
}

int tsynth_change_module_flags2(int mod_num, uint32_t set, uint32_t clear, tsynth_net* net)
{
	if (!tsynth_module_used(mod_num, net)) return -1;
	tsynth_module* m = &net->mods[mod_num];
	m->flags2 = (m->flags2 & ~clear) | set;
	return 0;
}

omutex* tsynth_get_module_mutex(int mod_num, tsynth_net* net)
{
	if (!tsynth_module_used(mod_num, net)) return nullptr;
	tsynth_module* m = &net->mods[mod_num];
	// Logged, and the null is still returned to the caller.
	if (!m->mutex) olog_message("Module %s has no mutex!\n", m->name);
	return m->mutex;
}

int tsynth_check_link(int mod1, int mod2, tsynth_net* net)
{
	if (!tsynth_module_used(mod2, net)) return 0;
	tsynth_module* m = &net->mods[mod2];
	// 2: mod1 is among mod2's inputs; 1: among its outputs; inputs are checked first.
	if (list_has(m->input_links, m->input_links_num, mod1)) return 2;
	if (list_has(m->output_links, m->output_links_num, mod1)) return 1;
	return 0;
}

int tsynth_add_link(int to_inputs, int mod_num, int linked_mod, int slot, tsynth_net* net)
{
	if (!tsynth_module_used(mod_num, net) || !valid_num(linked_mod, net)) return -1;
	if (slot >= TSYNTH_MAX_LINK_PLACES) return -1;
	tsynth_module* m = &net->mods[mod_num];
	int32_t** list = to_inputs ? &m->input_links : &m->output_links;
	int32_t* num = to_inputs ? &m->input_links_num : &m->output_links_num;
	// An existing link returns 0 with no notification.
	if (list_has(*list, *num, linked_mod)) return 0;

	// A first list gets slot + 1 places, or two without a slot.
	if (!*list && !grow_list(list, num, slot < 0 ? 2 : slot + 1)) return -1;
	if (slot >= 0) {
		// Grown to slot + 2 places, leaving one spare past the slot.
		if (slot >= *num && !grow_list(list, num, slot + 2)) return -1;
		// A link restored at its old place finds another module there when the
		// list changed in between (an undo after later edits): that link stays,
		// moved to a free place, or the two modules would disagree about it.
		int32_t held = (*list)[slot];
		// With [3, 5, -1], restoring 7 at place 1 moves 5 to place 2, giving [3, 7, 5].
		if (held >= 0 && held != linked_mod) {
			int place = -1;
			for (int i = 0; i < *num && place < 0; i++)
				if ((*list)[i] < 0) place = i;
			if (place < 0) {
				place = *num;
				if (!grow_list(list, num, *num + 2)) return -1;
			}
			(*list)[place] = held;
		}
		(*list)[slot] = linked_mod;
	} else {
		// Without a slot, the first empty place is taken, or the list grows by two.
		int place = -1;
		for (int i = 0; i < *num; i++) {
			if ((*list)[i] < 0) {
				place = i;
				break;
			}
		}
		if (place < 0) {
			place = *num;
			if (!grow_list(list, num, *num + 2)) return -1;
		}
		(*list)[place] = linked_mod;
	}
	// Only this module is told; the partner's list changes by a separate call.
	tsynth_do_command(mod_num, to_inputs ? TSYNTH_CMD_INPUTS_CHANGED : TSYNTH_CMD_OUTPUTS_CHANGED, net);
	return 0;
}

int tsynth_remove_link(int mod1, int mod2, tsynth_net* net)
{
	if (!net) return 0;
	// Links in both directions on both modules are dropped, and the notifications follow once
	// every list is updated.
	bool in2 = false, out2 = false, in1 = false, out1 = false;
	if (tsynth_module_used(mod2, net)) {
		tsynth_module* b = &net->mods[mod2];
		in2 = unlink_from(b->input_links, b->input_links_num, mod1);
		out2 = unlink_from(b->output_links, b->output_links_num, mod1);
	}
	if (tsynth_module_used(mod1, net)) {
		tsynth_module* a = &net->mods[mod1];
		in1 = unlink_from(a->input_links, a->input_links_num, mod2);
		out1 = unlink_from(a->output_links, a->output_links_num, mod2);
	}
	if (in2) tsynth_do_command(mod2, TSYNTH_CMD_INPUTS_CHANGED, net);
	if (out2) tsynth_do_command(mod2, TSYNTH_CMD_OUTPUTS_CHANGED, net);
	if (in1) tsynth_do_command(mod1, TSYNTH_CMD_INPUTS_CHANGED, net);
	if (out1) tsynth_do_command(mod1, TSYNTH_CMD_OUTPUTS_CHANGED, net);
	return in2 || out2 || in1 || out1 ? 1 : 0;
}

int tsynth_make_link_with_slots(int dst, int src, int dst_slot, int src_slot, tsynth_net* net)
{
	if (!net) return -1;
	// Acts as a toggle: an existing link is removed and not made again.
	if (tsynth_remove_link(dst, src, net) == 1) return 1;
	tsynth_add_link(1, dst, src, dst_slot, net);
	// The reverse link needs both numbers to name slots; tsynth_add_link checks only the module it
	// changes.
	if (valid_num(dst, net) && valid_num(src, net)) tsynth_add_link(0, src, dst, src_slot, net);
	return 0;
}

int tsynth_make_link(int dst, int src, tsynth_net* net)
{
	return tsynth_make_link_with_slots(dst, src, -1, -1, net);
}

int tsynth_get_number_of_inputs(int mod_num, tsynth_net* net)
{
	return tsynth_module_used(mod_num, net) ? net->mods[mod_num].input_num : 0;
}

int tsynth_get_number_of_outputs(int mod_num, tsynth_net* net)
{
	return tsynth_module_used(mod_num, net) ? net->mods[mod_num].output_num : 0;
}

namespace {
// Channels from `count` up lose their sound: cleared and known silent.
int set_channel_count(int count, int mod_num, tsynth_net* net, bool inputs)
{
	if (!tsynth_module_used(mod_num, net)) return -1;
	tsynth_module* m = &net->mods[mod_num];
	count = clamp_channels(count);
	float** bufs = inputs ? m->channels_in : m->channels_out;
	// A module with TSYNTH_FLAG_NO_OUTPUT_BUFFERS has no output buffers to limit the count.
	bool has_bufs = !inputs && (m->flags & TSYNTH_FLAG_NO_OUTPUT_BUFFERS) ? false : true;
	if (!(net->flags & TSYNTH_NET_FLAG_NO_BUFFERS) && (m->flags & TSYNTH_FLAG_INITIALISED) && has_bufs) {
		// The render reads every counted channel: no more than the buffers there are
		// (made once after init, for the larger of the two counts).
		int have = bufs[0] ? (bufs[1] ? 2 : 1) : 0;
		if (count > have) count = have;
	}
	(inputs ? m->input_num : m->output_num) = count;
	if (net->flags & TSYNTH_NET_FLAG_NO_BUFFERS) return 0;
	int32_t* empty = inputs ? m->in_empty : m->out_empty;
	for (int ch = count; ch < 2; ch++) {
		if (!bufs[ch]) continue;
		// A negative marker clears from frame 0; the marker then says the whole buffer is silent.
		net_clear(bufs[ch], empty[ch] < 0 ? 0 : empty[ch], net->max_buf_size);
		empty[ch] = net->max_buf_size;
	}
	return 0;
}
}

int tsynth_set_number_of_inputs(int count, int mod_num, tsynth_net* net)
{
	return set_channel_count(count, mod_num, net, true);
}

int tsynth_set_number_of_outputs(int count, int mod_num, tsynth_net* net)
{
	return set_channel_count(count, mod_num, net, false);
}
