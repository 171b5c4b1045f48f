// Cost of the first sound modules in an offline network, one 20 ms piece per
// iteration: 32 Analog generator voices at 44100 Hz and, through the
// resampler, at 48000 Hz (HQ and LQ, with and without the 24 dB filter), and
// 16 Generator voices. Items are voice frames at the network rate, so the
// items-per-second figure is frames per second per voice; "omem_delta" is the
// change in the allocator's bytes in use over the measured pieces (0: the
// render allocates nothing once running).
#include "bench/bench_common.h"
#include "tests/support/net_harness.h"
#include "synth/modules/modules.h"

namespace {

struct module_case
{
	tsynth_handler handler;
	int voices;
	int waveform_ctl, waveform;
	int polyphony_ctl;
	int mode_ctl, mode;
	int filter_ctl, filter;   // -1: none
};

void set_direct(tsynth_net* net, int mod, int ctl, int value)
{
	if (ctl >= 0) tsynth_set_ctl(mod, ctl, value, net);
}

void bm_module(benchmark::State& state, module_case c, int rate)
{
	tsynth_net* net = harness_net_new(rate, TSYNTH_NET_FLAG_NO_MIDI | TSYNTH_NET_FLAG_NO_VISUAL);
	if (!net) {
		state.SkipWithError("network could not be built");
		return;
	}
	net->global_volume = 256;
	int mod = tsynth_add_module(-1, c.handler, nullptr, 0, 0, 0, 0, 125, 6, net);
	tsynth_make_link(0, mod, net);
	tsynth_do_command(mod, TSYNTH_CMD_SETUP_FINISHED, net);
	set_direct(net, mod, c.waveform_ctl, c.waveform);
	set_direct(net, mod, c.polyphony_ctl, c.voices);
	set_direct(net, mod, c.mode_ctl, c.mode);
	set_direct(net, mod, c.filter_ctl, c.filter);

	bench_render_loop(state, net, [&](long piece) {
		if (piece == 0)
			for (int v = 0; v < c.voices; v++) harness_note_on(net, mod, v, 36 + v, 200, 0);
	}, c.voices);
	tsynth_close(net);
}

void register_all()
{
	// Analog generator controllers: 1 Waveform, 9 Filter, 16 Polyphony, 17 Mode.
	for (int rate : { 44100, 48000 })
		for (int mode : { 0, 2 })
			for (int filter : { 0, 5 }) {
				module_case c = { tsynth_analog_generator, 32, 1, 1, 16, 17, mode, 9, filter };
				std::string name = "analog_generator/saw/rate:" + std::to_string(rate) + (mode ? "/LQ" : "/HQ") +
					(filter ? "/LP24" : "/nofilter") + "/voices:32";
				benchmark::RegisterBenchmark(name.c_str(), bm_module, c, rate);
			}
	for (int wf : { 5, 16 }) {
		module_case c = { tsynth_analog_generator, 32, 1, wf, 16, 17, 0, 9, 0 };
		std::string name = std::string("analog_generator/") + (wf == 5 ? "sin" : "harmonics") + "/rate:44100/HQ/voices:32";
		benchmark::RegisterBenchmark(name.c_str(), bm_module, c, 44100);
	}
	// Generator controllers: 1 Waveform, 5 Polyphony, 6 Mode.
	for (int rate : { 44100, 48000 })
		for (int wf : { 1, 5 }) {
			module_case c = { tsynth_generator, 16, 1, wf, 5, 6, 0, -1, 0 };
			std::string name = std::string("generator/") + (wf == 1 ? "saw" : "sin") + "/rate:" + std::to_string(rate) +
				"/stereo/voices:16";
			benchmark::RegisterBenchmark(name.c_str(), bm_module, c, rate);
		}
}

}  // namespace

int main(int argc, char** argv)
{
	return bench_main(argc, argv, register_all);
}
