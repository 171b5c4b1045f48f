// Cost of the second group of effect modules on a stereo noise input, one
// 20 ms piece per iteration at 48000 Hz: Delay, Echo, Reverb (HQ with the
// largest room, LQ), Flanger, Vibrato, Modulator (one input), Compressor (peak, RMS, zero latency), Loop
// (endless) and Pitch shifter (HQ, LQ). Items are
// frames; "omem_delta" is the change in the allocator's bytes in use over the
// measured pieces (0: the render allocates nothing once running).
#include "bench/effect_bench.h"
#include "synth/modules/modules.h"
#include <string>
#include <utility>
#include <vector>

namespace {

void register_all()
{
	// Scaled controllers take 0..32768 onto their range; selectors the value itself.
	const std::pair<const char*, effect_case> cases[] = {
		{ "delay/default", { tsynth_delay, {} } },
		{ "delay/feedback_half", { tsynth_delay, { { 10, 16384 } } } },
		{ "echo/default", { tsynth_echo, {} } },
		{ "echo/LP", { tsynth_echo, { { 7, 1 } } } },
		{ "reverb/HQ/room128", { tsynth_reverb, { { 8, 32768 } } } },
		{ "reverb/LQ/room16", { tsynth_reverb, { { 6, 2 } } } },
		{ "flanger/default", { tsynth_flanger, {} } },
		{ "vibrato/default", { tsynth_vibrato, {} } },
		{ "modulator/amplitude", { tsynth_modulator, {} } },
		{ "compressor/peak", { tsynth_compressor, { { 1, 8192 } } } },
		{ "compressor/RMS", { tsynth_compressor, { { 1, 8192 }, { 5, 1 } } } },
		{ "compressor/peak_zero_latency", { tsynth_compressor, { { 1, 8192 }, { 5, 2 } } } },
		{ "loop/endless", { tsynth_loop, { { 3, 128 } } } },
		{ "pitch_shifter/HQ/octave_up", { tsynth_pitch_shifter, { { 1, 19661 } } } },
		{ "pitch_shifter/LQ/octave_up", { tsynth_pitch_shifter, { { 1, 19661 }, { 5, 2 } } } },
	};
	register_effect_cases(cases, 48000);
}

}  // namespace

int main(int argc, char** argv)
{
	return bench_main(argc, argv, register_all);
}
