// Cost of the first effect modules on a stereo noise input, one 20 ms piece
// per iteration at 44100 Hz: DC Blocker, EQ, Distortion (foldback with bit
// depth, sample and hold and noise), LFO (sine, high quality), Filter (HQ,
// 48 dB, LFO), Filter Pro (48 dB with smoothing and LFO) and Vocal filter
// (five formants). Items are frames; "omem_delta" is the change in the
// allocator's bytes in use over the measured pieces (0: the render
// allocates nothing once running).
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
		{ "dc_blocker", { tsynth_dc_blocker, {} } },
		{ "eq/low512_high128", { tsynth_eq, { { 0, 32768 }, { 2, 8192 } } } },
		{ "distortion/foldback_bits8_hold11025_noise",
			{ tsynth_distortion, { { 1, 1 }, { 2, 16384 }, { 3, 8 }, { 4, 8192 }, { 5, 8192 } } } },
		{ "lfo/sin_high", { tsynth_lfo, { { 4, 0 }, { 12, 3 } } } },
		{ "lfo/random_interpolated", { tsynth_lfo, { { 4, 7 } } } },
		{ "filter/HQ/LP48/lfo", { tsynth_filter, { { 12, 3 }, { 2, 16384 }, { 9, 16384 }, { 8, 8192 } } } },
		{ "filter/LQ/LP12", { tsynth_filter, { { 5, 2 } } } },
		{ "filter_pro/LP48/smoothing/lfo",
			{ tsynth_filter2, { { 8, 3 }, { 10, 2 }, { 13, 16384 }, { 12, 8192 }, { 2, 8192 } } } },
		{ "filter_pro/peaking/stereo", { tsynth_filter2, { { 1, 6 }, { 7, 24576 } } } },
		{ "vocal_filter/5_formants", { tsynth_vocal_filter, { { 4, 4096 } } } },
	};
	register_effect_cases(cases, 44100);
}

}  // namespace

int main(int argc, char** argv)
{
	return bench_main(argc, argv, register_all);
}
