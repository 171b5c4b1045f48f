// A fixture for effect-module tests: a source module that plays a signal
// given as a function of channel and absolute frame (or stays silent), the
// effect under test between it and Output, and a piece-by-piece render that
// keeps the effect's own outputs and its answer to every render call.
#pragma once
#include "support/net_harness.h"
#include "support/test_env.h"
#include "module_helpers.h"
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

namespace effect_test {

// Signal of the source: value of channel `ch` at absolute frame `frame`.
using signal_fn = std::function<float(int ch, long frame)>;

inline signal_fn g_signal;   // empty: the source renders nothing
inline long g_pos;           // absolute frame of the current piece
inline int64_t g_answer;     // the effect's answer to the last render call
inline tsynth_handler g_effect;

inline int64_t source_handler(int mod_num, tsynth_event* ev, tsynth_net* net)
{
	switch (ev->command) {
	case TSYNTH_CMD_GET_OUTPUTS: return 2;
	case TSYNTH_CMD_GET_FLAGS: return TSYNTH_FLAG_GENERATOR;
	case TSYNTH_CMD_RENDER: {
		if (!g_signal) return TSYNTH_RENDER_NOTHING;
		tsynth_module* m = &net->mods[mod_num];
		for (int ch = 0; ch < 2; ch++)
			for (int i = 0; i < m->frames; i++)
				m->channels_out[ch][m->offset + i] = g_signal(ch, g_pos + m->offset + i);
		return TSYNTH_RENDER_WRITTEN;
	}
	default: return 0;
	}
}

// The effect's handler, keeping its render answers.
inline int64_t recording_handler(int mod_num, tsynth_event* ev, tsynth_net* net)
{
	int64_t r = g_effect(mod_num, ev, net);
	if (ev->command == TSYNTH_CMD_RENDER) g_answer = r;
	return r;
}

}  // namespace effect_test

// Effect under test at 44100 Hz (or `rate`), fed by the source.
struct effect_fixture
{
	framework_scope fw;
	tsynth_net* net = nullptr;
	int src = -1, mod = -1;
	long pos = 0;                    // frames rendered so far
	std::vector<int64_t> answers;    // one per piece of the last render()

	effect_fixture(tsynth_handler h, int rate = 44100, int host_value = 0x02010002)
	{
		effect_test::g_signal = nullptr;
		effect_test::g_effect = h;
		net = harness_net_new(rate, TSYNTH_NET_FLAG_NO_MIDI | TSYNTH_NET_FLAG_NO_VISUAL);
		if (!net) return;
		net->global_volume = 256;
		net->host_value = host_value;
		src = tsynth_add_module(-1, effect_test::source_handler, "src", 0, 0, 0, 0, 125, 6, net);
		mod = tsynth_add_module(-1, effect_test::recording_handler, nullptr, 0, 0, 0, 0, 125, 6, net);
		tsynth_make_link(mod, src, net);
		tsynth_make_link(0, mod, net);
		tsynth_do_command(mod, TSYNTH_CMD_SETUP_FINISHED, net);
	}
	~effect_fixture()
	{
		effect_test::g_signal = nullptr;
		if (net) tsynth_close(net);
	}
	void play(effect_test::signal_fn f) { effect_test::g_signal = std::move(f); }
	void silence() { effect_test::g_signal = nullptr; }

	// Renders `frames` frames in pieces of `piece` (0 = the longest) and appends
	// the effect's outputs (zeros where it reported nothing) to l and r.
	void render(long frames, std::vector<float>* l, std::vector<float>* r = nullptr, int piece = 0,
		const std::function<void(long pos, int n)>& before = nullptr)
	{
		if (piece <= 0 || piece > net->max_buf_size) piece = net->max_buf_size;
		answers.clear();
		for (long done = 0; done < frames; done += piece) {
			const int n = frames - done < piece ? (int)(frames - done) : piece;
			tsynth_clear_events(net);
			if (before) before(pos, n);
			effect_test::g_pos = pos;
			effect_test::g_answer = -1;
			tsynth_set_render_piece(n, (uint32_t)pos, nullptr, 0, 0, net);
			tsynth_render_all(net);
			answers.push_back(effect_test::g_answer);
			const tsynth_module* m = &net->mods[mod];
			std::vector<float>* dst[2] = { l, r };
			for (int ch = 0; ch < 2; ch++) {
				if (!dst[ch]) continue;
				const float* o = m->channels_out[ch];
				const bool quiet = effect_test::g_answer == TSYNTH_RENDER_NOTHING || !o;
				for (int i = 0; i < n; i++) dst[ch]->push_back(quiet ? 0.0f : o[i]);
			}
			pos += n;
		}
	}
	void set(int ctl, int real) { set_real(net, mod, ctl, real); }
	// Tells the effect the song's tempo: `bpm` beats a minute of 24 ticks, `tpl` ticks per line.
	void speed(int bpm, int tpl)
	{
		tsynth_event ev;
		memset(&ev, 0, sizeof(ev));
		ev.command = TSYNTH_CMD_SPEED_CHANGED;
		ev.tick_size = (uint32_t)((int64_t)net->sampling_freq * 60 * 256 / bpm / 24);
		ev.ticks_per_line = (uint8_t)tpl;
		tsynth_handle_event(mod, &ev, net);
	}
	void event(uint32_t command, int ctl = 0, int val = 0) { send_ctl(net, mod, command, 0, ctl, val); }
	template <class T> T* data() { return (T*)net->mods[mod].data; }
};
