// Cost of the MultiCtl in an offline network at 44100 Hz, one 20 ms piece per
// iteration: Response below 1000 at its highest rate (32768 steps a second)
// with all 16 targets mapped, the Value moving every piece so that every step
// sends. Items are frames; "omem_delta" is the change in the allocator's bytes
// in use over the measured pieces (0: nothing allocated).
#include "bench/bench_common.h"
#include "tests/support/net_harness.h"
#include "synth/modules/modules.h"

namespace {

void bm_multictl(benchmark::State& state)
{
	tsynth_net* net = harness_net_new(44100, TSYNTH_NET_FLAG_NO_MIDI | TSYNTH_NET_FLAG_NO_VISUAL);
	if (!net) {
		state.SkipWithError("network could not be built");
		return;
	}
	int mc = tsynth_add_module(-1, tsynth_multictl, nullptr, 0, 0, 0, 0, 125, 6, net);
	tsynth_set_ctl(mc, 4, 32768 / 2, net);   // Response 500
	tsynth_set_ctl(mc, 5, 32768, net);       // Sample rate 32768 Hz
	for (int i = 0; i < 16; i++) {
		int sink = tsynth_add_module(-1, harness_silent_handler, nullptr, 0, 0, 0, 0, 125, 6, net);
		tsynth_make_link(sink, mc, net);
		tsynth_make_link(0, sink, net);
	}
	tsynth_do_command(mc, TSYNTH_CMD_SETUP_FINISHED, net);
	int32_t* map = (int32_t*)tsynth_get_chunk(mc, 0, net);
	for (int i = 0; map && i < 16; i++) map[i * 8 + 2] = 1;
	bench_render_loop(state, net, [&](long piece) {
		tsynth_event ev;
		memset(&ev, 0, sizeof(ev));
		ev.command = TSYNTH_CMD_SET_GLOBAL_CTL;
		ev.ctl_num = 0;
		ev.ctl_val = (uint16_t)(piece % 2 ? 32768 : 0);
		tsynth_add_event(mc, &ev, net);
	}, 1);
	tsynth_close(net);
}

void register_all()
{
	benchmark::RegisterBenchmark("multictl/targets:16/rate:32768", bm_multictl);
}

}  // namespace

int main(int argc, char** argv)
{
	return bench_main(argc, argv, register_all);
}
