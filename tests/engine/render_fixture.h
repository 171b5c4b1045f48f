// A song engine for render and transport tests: the framework started on fresh
// directories, an engine without MIDI, a host callback that records its calls and
// offers a real lock, and a probe module linked into Output that logs the events
// it gets and plays a programmable signal.
#pragma once
#include "engine/engine.h"
#include "engine/patterns.h"
#include "engine/render.h"
#include "engine/rings.h"
#include "support/test_env.h"
#include <cstring>
#include <mutex>
#include <vector>

struct probe_event
{
	int mod;
	uint32_t command;
	int offset;
	uint32_t tick_size;   // command 30
	int ticks_per_line;   // command 30
	int16_t velocity;     // notes
};

// Events every probe got, in delivery order (render thread only).
inline std::vector<probe_event> g_probe_events;
// buf_size of every piece the probe rendered (render thread only).
inline std::vector<int> g_probe_pieces;
// Samples of the probe's output by frame of the piece (index modulo size); empty
// = the probe stays silent.
inline std::vector<float> g_probe_signal;

inline int64_t probe_handler(int mod_num, tsynth_event* ev, tsynth_net* net)
{
	switch (ev->command) {
	case TSYNTH_CMD_GET_NAME: return (int64_t)(intptr_t) "Probe";
	case TSYNTH_CMD_GET_FLAGS:
		return TSYNTH_FLAG_GENERATOR | TSYNTH_FLAG_TEMPO | TSYNTH_FLAG_PLAY_NOTICE | TSYNTH_FLAG_STOP_NOTICE;
	case TSYNTH_CMD_GET_OUTPUTS: return 1;
	default: break;
	}
	if (mod_num < 0) return 0;
	tsynth_module* m = &net->mods[mod_num];
	switch (ev->command) {
	case TSYNTH_CMD_RENDER: {
		if (m->offset == 0) g_probe_pieces.push_back(net->buf_size);
		if (g_probe_signal.empty()) return TSYNTH_RENDER_NOTHING;
		size_t n = g_probe_signal.size();
		for (int i = m->offset; i < m->offset + m->frames; i++) m->channels_out[0][i] = g_probe_signal[(size_t)i % n];
		return TSYNTH_RENDER_WRITTEN;
	}
	case TSYNTH_CMD_RENDER_BEGIN:
	case TSYNTH_CMD_INIT:
	case TSYNTH_CMD_SETUP_FINISHED:
	case TSYNTH_CMD_CLOSE: return 0;
	default:
		if (ev->command >= TSYNTH_CMD_CLEAN)
			g_probe_events.push_back({ mod_num, ev->command, ev->offset, ev->command == 30 ? ev->tick_size : 0,
				ev->command == 30 ? ev->ticks_per_line : 0, ev->velocity });
		return 0;
	}
}

// Host callback: a real lock (as the sound stream's mutex), slot start/stop and
// the slot-stopped answer the test chooses.
struct test_host
{
	std::recursive_mutex lock;
	std::vector<int> calls;   // codes other than lock and unlock, and KALDER_CB_LOCK when taken by the engine
	std::mutex calls_lock;
	int slot_stopped = 0;        // the answer to KALDER_CB_SLOT_STOPPED while the slot runs
	bool slot_running = true;    // changed and read under `lock`
};

inline int test_host_callback(int code, void* data, kalder_engine* engine)
{
	test_host* h = (test_host*)data;
	switch (code) {
	case KALDER_CB_LOCK: h->lock.lock(); break;
	case KALDER_CB_UNLOCK: h->lock.unlock(); return 0;
	// The slot flag changes under the lock, as the stream stops a slot: once the
	// call returns, no render of the slot is running or starts.
	case KALDER_CB_STOP_SLOT:
		h->lock.lock();
		h->slot_running = false;
		h->lock.unlock();
		break;
	case KALDER_CB_START_SLOT:
		h->lock.lock();
		h->slot_running = true;
		h->lock.unlock();
		break;
	case KALDER_CB_SLOT_STOPPED: return h->slot_stopped || !h->slot_running;
	default: break;
	}
	if (engine) {
		std::lock_guard<std::mutex> g(h->calls_lock);
		h->calls.push_back(code);
	}
	return 0;
}

struct engine_fixture
{
	framework_scope fw;
	test_host host;
	kalder_engine e;
	int probe = -1;

	explicit engine_fixture(uint32_t flags = KALDER_ENGINE_FLAG_NO_MIDI, int freq = 44100)
	{
		g_probe_events.clear();
		g_probe_signal.clear();
		g_probe_pieces.clear();
		kalder_engine_init(flags, freq, nullptr, nullptr, test_host_callback, &host, &e);
		probe = tsynth_add_module(-1, probe_handler, "Probe", 0, 0, 0, 0, e.bpm, e.speed, e.net);
		tsynth_make_link(0, probe, e.net);
		e.net->global_volume = 256;   // Output passes its inputs unscaled
		g_probe_events.clear();       // what the module got at its creation
	}
	~engine_fixture() { kalder_engine_close(&e); }

	// A request of `frames` into `out` (may be null) of the given type and channels.
	int render(int frames, uint32_t out_time, void* out = nullptr, int type = KALDER_SAMPLE_INT16, int channels = 2,
		int latency = 0)
	{
		kalder_render_req req;
		memset(&req, 0, sizeof(req));
		req.out_type = type;
		req.out_buf = out;
		req.out_channels = channels;
		req.frames = frames;
		req.out_time = out_time;
		req.out_latency[0] = latency;
		last_silent = 0;
		int r = kalder_render_piece_of_sound(&req, &e);
		last_silent = req.silent;
		return r;
	}
	int last_silent = 0;

	void command(uint8_t code, uint16_t value, uint32_t time, uint8_t track = 0)
	{
		kalder_user_event c;
		memset(&c, 0, sizeof(c));
		c.note = code;
		c.value = value;
		c.time = time;
		c.track = track;
		kalder_send_user_command(&c, &e);
	}

	// A pattern long enough that the song does not wrap during a test.
	void long_song(int lines = 4096)
	{
		kalder_new_pattern(lines, 1, 0, 0, 1, &e);
		kalder_sort_patterns(&e);
	}

	std::vector<int> notices()
	{
		std::vector<int> v;
		kalder_ui_msg m;
		while (kalder_get_ui_msg(&m, &e))
			if (m.kind == KALDER_UI_MSG_NOTICE) v.push_back(m.notice.code);
		return v;
	}

	std::vector<probe_event> events_of(uint32_t command)
	{
		std::vector<probe_event> v;
		for (const probe_event& p : g_probe_events)
			if (p.command == command) v.push_back(p);
		return v;
	}
};
