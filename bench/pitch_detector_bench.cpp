// Cost of the Pitch Detector's two analysing detectors in an offline network
// at 48000 Hz, one 20 ms piece per iteration: a sine at A4 into the detector,
// analysis at 44100 Hz with the longest buffer (4096 frames), the buffers
// overlapping by 50 % (an analysis every 2048 frames) and by 100 % (the
// shortest hop), the worst setting. Items are frames; "core_pct" is the share
// of one core the module takes in real time (it must stay under 25 %);
// "omem_delta" is the change in the allocator's bytes in use over the measured
// pieces (0: nothing allocated).
#include "bench/bench_common.h"
#include "tests/support/net_harness.h"
#include "synth/modules/modules.h"

namespace {

void bm_pitch_detector(benchmark::State& state, int algorithm, int overlap)
{
	const int rate = 48000;
	tsynth_net* net = harness_net_new(rate, TSYNTH_NET_FLAG_NO_MIDI | TSYNTH_NET_FLAG_NO_VISUAL);
	if (!net) {
		state.SkipWithError("network could not be built");
		return;
	}
	int src = tsynth_add_module(-1, harness_sine_handler, nullptr, 0, 0, 0, 0, 125, 6, net);
	int pd = tsynth_add_module(-1, tsynth_pitch_detector, nullptr, 0, 0, 0, 0, 125, 6, net);
	int sink = tsynth_add_module(-1, harness_silent_handler, nullptr, 0, 0, 0, 0, 125, 6, net);
	tsynth_make_link(pd, src, net);
	tsynth_make_link(sink, pd, net);
	tsynth_make_link(0, sink, net);
	tsynth_do_command(pd, TSYNTH_CMD_SETUP_FINISHED, net);
	tsynth_set_ctl(pd, 0, algorithm, net);           // 1 autocorrelation, 2 cepstrum
	tsynth_set_ctl(pd, 7, 2, net);                   // 44100 Hz
	tsynth_set_ctl(pd, 8, 4, net);                   // 4096 frames
	tsynth_set_ctl(pd, 9, overlap * 32768 / 100, net);
	bench_render_loop(state, net, [&](long piece) {
		if (piece != 0) return;
		tsynth_event ev;
		memset(&ev, 0, sizeof(ev));
		ev.command = TSYNTH_CMD_NOTE_ON;
		ev.id = 1;
		ev.velocity = 1024;
		ev.pitch = (120 - 69) * 256;
		tsynth_add_event(src, &ev, net);
	}, 1);
	// Seconds of sound per iteration over 100: the inverted rate is the percentage.
	state.counters["core_pct"] = benchmark::Counter((double)state.iterations() * net->max_buf_size / rate / 100.0,
		benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
	tsynth_close(net);
}

void register_all()
{
	benchmark::RegisterBenchmark("pitch_detector/autocorrelation/n:4096/overlap:50",
		[](benchmark::State& s) { bm_pitch_detector(s, 1, 50); });
	benchmark::RegisterBenchmark("pitch_detector/autocorrelation/n:4096/overlap:100",
		[](benchmark::State& s) { bm_pitch_detector(s, 1, 100); });
	benchmark::RegisterBenchmark("pitch_detector/cepstrum/n:4096/overlap:100",
		[](benchmark::State& s) { bm_pitch_detector(s, 2, 100); });
}

}  // namespace

int main(int argc, char** argv)
{
	return bench_main(argc, argv, register_all);
}
