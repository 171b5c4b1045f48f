// Cost of the first control modules in an offline network at 44100 Hz, one
// 20 ms piece per iteration: the ADSR as a repeating generator and as a stereo
// amplitude modulator, a Feedback pair in a loop, and a Glide moving 32 voices
// at 3000 steps a second. Items are frames; "omem_delta" is the change in the
// allocator's bytes in use over the measured pieces (0: nothing allocated).
#include "bench/bench_common.h"
#include "tests/support/net_harness.h"
#include "synth/modules/modules.h"

namespace {

enum bench_case { ADSR_REPEAT, ADSR_STEREO_MODULATOR, FEEDBACK_LOOP, GLIDE_32 };

// Builds the network of a case; returns the module that takes the notes.
int build(bench_case c, tsynth_net* net)
{
	auto add = [net](tsynth_handler h) {
		int m = tsynth_add_module(-1, h, nullptr, 0, 0, 0, 0, 125, 6, net);
		tsynth_do_command(m, TSYNTH_CMD_SETUP_FINISHED, net);
		return m;
	};
	switch (c) {
	case ADSR_REPEAT: {
		int a = add(tsynth_adsr);
		tsynth_set_ctl(a, 1, 30, net);   // short stages, Sustain "repeat"
		tsynth_set_ctl(a, 2, 30, net);
		tsynth_set_ctl(a, 4, 30, net);
		tsynth_set_ctl(a, 8, 2, net);
		tsynth_make_link(0, a, net);
		return a;
	}
	case ADSR_STEREO_MODULATOR: {
		int src = add(harness_sine_handler);
		int a = add(tsynth_adsr);
		tsynth_set_ctl(a, 13, 2, net);
		tsynth_set_ctl(a, 8, 2, net);
		tsynth_make_link(a, src, net);
		tsynth_make_link(0, a, net);
		tsynth_set_ctl(a, 10, 1, net);   // State "start": the envelope runs without notes
		return src;
	}
	case FEEDBACK_LOOP: {
		int src = add(harness_sine_handler);
		int mix = add(harness_copy_handler);
		int s = add(tsynth_feedback), r = add(tsynth_feedback);
		tsynth_make_link(mix, src, net);
		tsynth_make_link(s, mix, net);
		tsynth_make_link(r, s, net);
		tsynth_make_link(mix, r, net);
		tsynth_make_link(0, mix, net);
		return src;
	}
	case GLIDE_32: {
		int g = add(tsynth_glide);
		tsynth_set_ctl(g, 0, 33, net);      // Response: a slow glide keeps every voice moving
		tsynth_set_ctl(g, 1, 3000, net);    // Sample rate 3000 Hz: 60 steps a piece
		int sink = add(harness_silent_handler);
		tsynth_make_link(sink, g, net);
		tsynth_make_link(0, sink, net);
		return g;
	}
	}
	return -1;
}

void bm_control(benchmark::State& state, bench_case c)
{
	tsynth_net* net = harness_net_new(44100, TSYNTH_NET_FLAG_NO_MIDI | TSYNTH_NET_FLAG_NO_VISUAL);
	if (!net) {
		state.SkipWithError("network could not be built");
		return;
	}
	net->global_volume = 256;
	int target = build(c, net);
	auto start_notes = [&](int lap) {
		int voices = c == GLIDE_32 ? 32 : 1;
		for (int v = 0; v < voices; v++) harness_note_on(net, target, v, 36 + (v + lap) % 48, 200, 0);
	};
	bench_render_loop(state, net, [&](long piece) {
		// The Glide's voices get new targets now and then, so that they keep moving.
		const long lap = piece - 4;
		if (piece == 0) start_notes(0);
		else if (c == GLIDE_32 && lap > 0 && lap % 16 == 0) start_notes((int)lap);
	}, 1);
	tsynth_close(net);
}

void register_all()
{
	benchmark::RegisterBenchmark("adsr/generator/repeat", bm_control, ADSR_REPEAT);
	benchmark::RegisterBenchmark("adsr/modulator/stereo", bm_control, ADSR_STEREO_MODULATOR);
	benchmark::RegisterBenchmark("feedback/loop", bm_control, FEEDBACK_LOOP);
	benchmark::RegisterBenchmark("glide/voices:32/rate:3000", bm_control, GLIDE_32);
}

}  // namespace

int main(int argc, char** argv)
{
	return bench_main(argc, argv, register_all);
}
