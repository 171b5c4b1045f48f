// Cost of the drum and FM modules in an offline network, one 20 ms piece per
// iteration, at 44100 Hz and (through the resampler where the module has one)
// at 48000 Hz: DrumSynth with 8 voices, Kicker with 4, FM with 16. Drums are
// struck again every few pieces so that all voices keep sounding. Items are
// voice frames at the network rate; "omem_delta" is the change in the
// allocator's bytes in use over the measured pieces (0: the render allocates
// nothing once running).
#include "bench/bench_common.h"
#include "tests/support/net_harness.h"
#include "synth/modules/modules.h"
#include <string>
#include <vector>

namespace {

struct ctl_value
{
	int ctl, value;   // direct event value (0..32768 for scaled controllers)
};

struct module_case
{
	const char* name;
	tsynth_handler handler;
	int voices;
	int first_note, note_step;
	int restrike;   // pieces between strikes; 0: notes held from the start
	std::vector<ctl_value> ctls;
};

void bm_module(benchmark::State& state, module_case c, int rate)
{
	tsynth_net* net = harness_net_new(rate, TSYNTH_NET_FLAG_NO_MIDI | TSYNTH_NET_FLAG_NO_VISUAL);
	if (!net) {
		state.SkipWithError("network could not be built");
		return;
	}
	net->global_volume = 256;
	net->host_value = 0x02000005;
	int mod = tsynth_add_module(-1, c.handler, nullptr, 0, 0, 0, 0, 125, 6, net);
	tsynth_make_link(0, mod, net);
	tsynth_do_command(mod, TSYNTH_CMD_SETUP_FINISHED, net);
	for (const auto& cv : c.ctls) tsynth_set_ctl(mod, cv.ctl, cv.value, net);

	const int piece = net->max_buf_size;
	uint32_t time = 0;
	long n = 0;
	auto run_piece = [&]() {
		tsynth_clear_events(net);
		const bool strike = n == 0 || (c.restrike > 0 && n % c.restrike == 0);
		if (strike)
			for (int v = 0; v < c.voices; v++) harness_note_on(net, mod, v, c.first_note + v * c.note_step, 200, 0);
		tsynth_set_render_piece(piece, time, nullptr, 0, 0, net);
		tsynth_render_all(net);
		time += 1000;
		n++;
		benchmark::DoNotOptimize(net->mods[0].channels_in[0][piece - 1]);
	};
	for (int i = 0; i < 5; i++) run_piece();
	uint64_t in_use = omem_get_in_use();
	for (auto _ : state) run_piece();
	state.counters["omem_delta"] = (double)((int64_t)omem_get_in_use() - (int64_t)in_use);
	state.SetItemsProcessed(state.iterations() * piece * c.voices);
	tsynth_close(net);
}

void register_all()
{
	// DrumSynth: 2 Polyphony (direct); octave-3 hi-hats and snares, about 0.3 s long.
	// Kicker: 4 Release (scaled: 2 s), 7 Polyphony (direct).
	// FM: 15 Polyphony, 16 Mode (direct).
	const module_case cases[] = {
		{ "drumsynth/mixed", tsynth_drumsynth, 8, 36, 1, 8, { { 2, 8 } } },
		{ "kicker/sin", tsynth_kicker, 4, 36, 5, 32, { { 4, 32768 }, { 7, 4 } } },
		{ "fm/HQ", tsynth_fm, 16, 36, 2, 0, { { 15, 16 }, { 16, 0 } } },
		{ "fm/LQmono", tsynth_fm, 16, 36, 2, 0, { { 15, 16 }, { 16, 3 } } },
	};
	for (int rate : { 44100, 48000 })
		for (const auto& c : cases) {
			std::string name = std::string(c.name) + "/rate:" + std::to_string(rate) + "/voices:" +
				std::to_string(c.voices);
			benchmark::RegisterBenchmark(name.c_str(), bm_module, c, rate);
		}
}

}  // namespace

int main(int argc, char** argv)
{
	return bench_main(argc, argv, register_all);
}
