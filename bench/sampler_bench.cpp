// Throughput of the Sampler's sample reader on one 20 ms piece (882 frames at
// 44100 Hz) of a looped sample played a little above its own rate.
#include "bench/bench_common.h"
#include "synth/sampler.h"
#include <vector>

// range(0): interpolation 0 none, 1 linear, 2 cubic; range(1): type byte
// (0x11 16-bit mono forward loop, 0x52 16-bit stereo ping-pong, 0x21 float
// mono forward loop). Items are output frames.
static void BM_SamplerReader(benchmark::State& state)
{
	const int interp = (int)state.range(0);
	const uint8_t type = (uint8_t)state.range(1);
	const int frames = 44100, piece = 882;
	const int ch = (type & SAMPLER_TYPE_STEREO) ? 2 : 1;
	const int bpv = (type & SAMPLER_TYPE_FORMAT) == 0x20 ? 4 : 2;
	std::vector<uint8_t> data((size_t)frames * ch * bpv);
	for (size_t i = 0; i < data.size(); i++) data[i] = (uint8_t)(i * 37);
	if (bpv == 4)
		for (size_t i = 0; i < data.size() / 4; i++) ((float*)data.data())[i] = (float)(i % 200) / 100.0f - 1.0f;
	uint8_t hdr[SAMPLER_SHDR_SIZE] = {};
	hdr[SAMPLER_S_TYPE] = type;
	sampler_wr32(hdr + SAMPLER_S_LENGTH, (uint32_t)frames);
	sampler_wr32(hdr + SAMPLER_S_LOOP_START, 1000);
	sampler_wr32(hdr + SAMPLER_S_LOOP_LEN, 20000);
	sampler_voice v{};
	v.flags = SAMPLER_V_PLAYING | SAMPLER_V_KEY;
	v.step = 1;
	v.step_fraction = 3900;   // about a semitone up
	std::vector<float> l((size_t)piece), r((size_t)piece);
	float* out[2] = { l.data(), r.data() };
	for (auto _ : state) {
		sampler_render_voice_samples(&v, hdr, data.data(), data.size(), interp, out, piece);
		benchmark::DoNotOptimize(l.data());
	}
	state.SetItemsProcessed(state.iterations() * piece);
}
BENCHMARK(BM_SamplerReader)
	->Args({ 0, 0x11 })
	->Args({ 1, 0x11 })
	->Args({ 2, 0x11 })
	->Args({ 1, 0x52 })
	->Args({ 2, 0x52 })
	->Args({ 2, 0x21 });

int main(int argc, char** argv)
{
	return bench_main(argc, argv);
}
