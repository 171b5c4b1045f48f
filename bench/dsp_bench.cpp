// Throughput of the shared DSP routines on one 20 ms piece: the rate converter
// per kind, one voice through the output mixer, one envelope render.
#include "bench/bench_common.h"
#include "synth/envelope.h"
#include "synth/mixer.h"
#include "synth/net.h"
#include "synth/resampler.h"
#include <cmath>
#include <vector>

static tsynth_net* bench_net(int rate)
{
	tsynth_net* net = (tsynth_net*)omem_new(sizeof(tsynth_net), "bench");
	tsynth_init(TSYNTH_NET_FLAG_NO_MIDI | TSYNTH_NET_FLAG_NO_VISUAL, rate, 125, 6, nullptr, 0, net);
	return net;
}

// range(0): kind; output-driven 44100 -> 48000 for kinds 0 and 2, input-driven
// 48000 -> 16000 with the carry for kind 1. Items are network frames.
static void BM_Resampler(benchmark::State& state)
{
	const int kind = (int)state.range(0);
	tsynth_net* net = bench_net(48000);
	const int piece = net->max_buf_size;
	tsynth_resampler* rs = kind == TSYNTH_RS_CARRY ? tsynth_resampler_new(net, 0, 48000, 16000, 0, (uint32_t)kind)
	                                               : tsynth_resampler_new(net, 0, 44100, 48000, 0, (uint32_t)kind);
	std::vector<float> out_l(piece), out_r(piece);
	float* out[2] = { out_l.data(), out_r.data() };
	float* in[2] = { tsynth_resampler_input_buf(rs, 0), tsynth_resampler_input_buf(rs, 1) };
	const int first = kind == TSYNTH_RS_CARRY ? 2 + rs->carry_len : 2;
	uint32_t phase = 0;
	for (auto _ : state)
	{
		int l = kind == TSYNTH_RS_CARRY ? tsynth_resampler_begin(rs, piece, 0) : tsynth_resampler_begin(rs, 0, piece);
		for (int c = 0; c < 2; c++)
			for (int j = 0; j < l; j++) in[c][first + j] = (float)((phase + j) & 255) / 128.0f - 1.0f;
		phase += l;
		tsynth_resampler_process(rs, 1, in, out, 2, 0);
		benchmark::DoNotOptimize(out_l.data());
	}
	state.SetItemsProcessed(state.iterations() * piece);
	tsynth_resampler_remove(rs);
	tsynth_close(net);
}
BENCHMARK(BM_Resampler)->Arg(TSYNTH_RS_LINEAR)->Arg(TSYNTH_RS_CARRY)->Arg(TSYNTH_RS_LINEAR_EARLY);

// range(0): 0 settled gain written, 1 settled gain added, 2 gain always moving
// (volume toggles every piece), 3 restart cross-fade every piece. Items are
// voice frames.
static void BM_MixVoice(benchmark::State& state)
{
	const int mode = (int)state.range(0);
	const int n = 882;
	std::vector<float> src(n), l(n), r(n);
	for (int i = 0; i < n; i++) src[i] = sinf((float)i * 0.05f);
	float* outs[2] = { l.data(), r.data() };
	const float q = expf(-2.0f * (float)M_PI * 100.0f / 44100.0f);
	const float coefs[2] = { 1.0f - q, q };
	voice_mix_state st{};
	st.set_now = 1;
	int volume = 20000;
	for (auto _ : state)
	{
		if (mode == 2) volume = volume == 20000 ? 30000 : 20000;
		if (mode == 3) st.start_fade = 1;
		render_buf_to_outputs(mode == 1, outs, 2, 0, n, src.data(), nullptr, n, volume, 40000, &st, coefs, 44100);
		benchmark::DoNotOptimize(l.data());
	}
	state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_MixVoice)->DenseRange(0, 3);

static void BM_Envelope(benchmark::State& state)
{
	const int n = 882;
	std::vector<float> buf(n);
	tsynth_envelope e;
	env_init(&e, 0, 44100);
	e.sustain_mode = 2;   // repeats, so every stage is rendered
	e.attack_curve = (int8_t)state.range(0);
	e.decay_curve = (int8_t)state.range(0);
	e.release_curve = (int8_t)state.range(0);
	env_restart(&e);
	int got;
	for (auto _ : state)
	{
		env_render(&e, buf.data(), n, &got);
		benchmark::DoNotOptimize(buf.data());
	}
	state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_Envelope)->Arg(ENV_CURVE_LINEAR)->Arg(ENV_CURVE_SIN);

int main(int argc, char** argv)
{
	return bench_main(argc, argv);
}
