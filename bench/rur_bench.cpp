// Cost of the RUR synthesizer in an offline network, one 20 ms piece per
// iteration: 32 voices of five operators, every operator to the output with
// the "phase+" modulation type and feedback, at 44100 Hz (no conversion) and
// 48000 Hz (module at 44100 Hz through the resampler). Items are voice frames
// at the network rate; "omem_delta" is the change in the allocator's bytes in
// use over the measured pieces (0: the render allocates nothing once running).
#include "bench/bench_common.h"
#include "tests/support/net_harness.h"
#include "synth/modules/modules.h"
#include "synth/rur.h"

namespace {

constexpr int VOICES = 32;

void bm_rur(benchmark::State& state, int rate)
{
	tsynth_net* net = harness_net_new(rate, TSYNTH_NET_FLAG_NO_MIDI | TSYNTH_NET_FLAG_NO_VISUAL);
	if (!net) {
		state.SkipWithError("network could not be built");
		return;
	}
	net->global_volume = 256;
	int mod = tsynth_add_module(-1, tsynth_fm2, nullptr, 0, 0, 0, 0, 125, 6, net);
	tsynth_make_link(0, mod, net);
	tsynth_do_command(mod, TSYNTH_CMD_SETUP_FINISHED, net);
	tsynth_set_ctl(mod, 3, VOICES, net);   // Polyphony (direct)
	tsynth_set_ctl(mod, 2, 5, net);        // Sample rate 44100
	for (int op = 0; op < FM2_OPS; op++) {
		tsynth_set_ctl(mod, FM2_OP_CTL(FM2_ROW_MOD_TYPE, op), FM2_MOD_PHASE_PLUS, net);
		tsynth_set_ctl(mod, FM2_OP_CTL(FM2_ROW_SUSTAIN, op), 1, net);
		// Scaled controllers take event values 0..32768: feedback at one quarter.
		tsynth_set_ctl(mod, FM2_OP_CTL(FM2_ROW_FEEDBACK, op), 8192, net);
		if (op < FM2_OPS - 1) tsynth_set_ctl(mod, FM2_OP_CTL(FM2_ROW_OUTPUT_MODE, op), 1, net);
	}

	bench_render_loop(state, net, [&](long piece) {
		if (piece == 0)
			for (int v = 0; v < VOICES; v++) harness_note_on(net, mod, v, 36 + v, 200, 0);
	}, VOICES);
	tsynth_close(net);
}

void register_all()
{
	for (int rate : { 44100, 48000 }) {
		std::string name = "rur/phase+/feedback/rate:" + std::to_string(rate) + "/voices:32/operators:5";
		benchmark::RegisterBenchmark(name.c_str(), bm_rur, rate);
	}
}

}  // namespace

int main(int argc, char** argv)
{
	return bench_main(argc, argv, register_all);
}
