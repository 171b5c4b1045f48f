// Shared by the effect benchmarks: one effect behind a stereo noise source,
// one piece of the network's largest size per iteration. Items are frames;
// "omem_delta" is the change in the allocator's bytes in use over the measured
// pieces (0: the render allocates nothing once running).
#pragma once
#include "bench/bench_common.h"
#include "tests/support/net_harness.h"
#include <string>
#include <utility>
#include <vector>

inline int64_t bench_noise_source(int mod_num, tsynth_event* ev, tsynth_net* net)
{
	switch (ev->command) {
	case TSYNTH_CMD_GET_OUTPUTS: return 2;
	case TSYNTH_CMD_GET_FLAGS: return TSYNTH_FLAG_GENERATOR;
	case TSYNTH_CMD_RENDER: {
		static uint32_t seed = 1;
		tsynth_module* m = &net->mods[mod_num];
		for (int ch = 0; ch < 2; ch++)
			for (int i = m->offset; i < m->offset + m->frames; i++) {
				seed = seed * 1103515245u + 12345u;
				m->channels_out[ch][i] = (float)(int32_t)seed * (0.5f / 2147483648.0f);
			}
		return TSYNTH_RENDER_WRITTEN;
	}
	default: return 0;
	}
}

struct effect_case
{
	tsynth_handler handler;
	std::vector<std::pair<int, int>> ctls;   // controller, event value
};

inline void bm_effect(benchmark::State& state, effect_case c, int rate)
{
	tsynth_net* net = harness_net_new(rate, TSYNTH_NET_FLAG_NO_MIDI | TSYNTH_NET_FLAG_NO_VISUAL);
	if (!net) {
		state.SkipWithError("network could not be built");
		return;
	}
	net->global_volume = 256;
	net->host_value = 0x02010002;
	int src = tsynth_add_module(-1, bench_noise_source, "noise", 0, 0, 0, 0, 125, 6, net);
	int mod = tsynth_add_module(-1, c.handler, nullptr, 0, 0, 0, 0, 125, 6, net);
	tsynth_make_link(mod, src, net);
	tsynth_make_link(0, mod, net);
	tsynth_do_command(mod, TSYNTH_CMD_SETUP_FINISHED, net);
	for (auto& v : c.ctls) tsynth_set_ctl(mod, v.first, v.second, net);

	const int piece = net->max_buf_size;
	uint32_t time = 0;
	auto run_piece = [&] {
		tsynth_clear_events(net);
		tsynth_set_render_piece(piece, time, nullptr, 0, 0, net);
		tsynth_render_all(net);
		time += 1000;
		benchmark::DoNotOptimize(net->mods[0].channels_in[0][piece - 1]);
	};
	for (int i = 0; i < 8; i++) run_piece();
	uint64_t in_use = omem_get_in_use();
	for (auto _ : state) run_piece();
	state.counters["omem_delta"] = (double)((int64_t)omem_get_in_use() - (int64_t)in_use);
	state.SetItemsProcessed(state.iterations() * piece);
	tsynth_close(net);
}

// Registers each case as "<name>/rate:<rate>".
template <size_t N> void register_effect_cases(const std::pair<const char*, effect_case> (&cases)[N], int rate)
{
	for (const auto& c : cases) {
		std::string name = std::string(c.first) + "/rate:" + std::to_string(rate);
		benchmark::RegisterBenchmark(name.c_str(), bm_effect, c.second, rate);
	}
}
