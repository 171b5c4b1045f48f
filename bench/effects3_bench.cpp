// Cost of the FFT and WaveShaper effects on a stereo noise input, one 20 ms
// piece per iteration at 44100 Hz: FFT at N = 8192 with 4x overlap, every
// spectral step on and an internal rate of 192000 Hz (the heaviest setting,
// through both converters), FFT at its defaults, and WaveShaper in its HQ and
// LQ modes. Items are network frames; "omem_delta" is the change in the
// allocator's bytes in use over the measured pieces (0: nothing allocated
// once running).
#include "bench/effect_bench.h"
#include "synth/modules/modules.h"
#include <string>
#include <utility>
#include <vector>

namespace {

void register_all()
{
	// Scaled controllers take 0..32768 onto their range; selectors the value itself.
	// FFT: 0 rate, 1 channels, 2 buffer, 3 overlap, 4 feedback, 5 noise reduction,
	// 6 phase gain, 7 all-pass, 8 spread, 9 random, 10 random lite, 11 shift,
	// 12 deform1, 13 deform2, 14 HP, 15 LP, 16 volume.
	const std::pair<const char*, effect_case> cases[] = {
		{ "fft/N8192/4x/all_steps/stereo/internal192000",
			{ tsynth_fft,
				{ { 0, 9 }, { 1, 1 }, { 2, 7 }, { 3, 2 }, { 4, 8192 }, { 5, 100 }, { 6, 12000 }, { 7, 4000 },
					{ 8, 8000 }, { 9, 2000 }, { 10, 3000 }, { 11, 18000 }, { 12, 1000 }, { 13, 8000 },
					{ 14, 500 }, { 15, 30000 }, { 16, 24000 } } } },
		{ "fft/defaults", { tsynth_fft, {} } },
		{ "waveshaper/HQ/symmetric", { tsynth_waveshaper, {} } },
		{ "waveshaper/LQ/bipolar/mix", { tsynth_waveshaper, { { 4, 2 }, { 3, 0 }, { 1, 16384 } } } },
	};
	register_effect_cases(cases, 44100);
}

}  // namespace

int main(int argc, char** argv)
{
	return bench_main(argc, argv, register_all);
}
