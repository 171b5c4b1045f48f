// Throughput of the Sampler's sample reader on one 20 ms piece (882 frames at
// 44100 Hz) of a looped sample played a little above its own rate, and of the
// whole render with 32 voices, with and without an Amplifier per voice; the
// render's allocator calls after warm-up are counted (they must stay 0).
#define BENCH_COUNTING
#include "bench/bench_common.h"
#include "base/othread.h"
#include "engine/engine.h"
#include "engine/sampler_effect.h"
#include "synth/modules/modules.h"
#include "synth/sampler.h"
#include <algorithm>
#include <cmath>
#include <cstring>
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

// range(0): 1 with an Amplifier per voice driven by the first effect envelope.
// Items are output frames of the Sampler (32 cubic voices of a 16-bit loop).
static void BM_SamplerVoices(benchmark::State& state)
{
	const bool effect = state.range(0) != 0;
	sampler_effect_install_hooks();
	kalder_engine e;
	kalder_engine_init(KALDER_ENGINE_FLAG_NO_MIDI | KALDER_ENGINE_FLAG_NO_GUI | KALDER_ENGINE_FLAG_NO_UNDO, 44100,
		nullptr, nullptr, nullptr, nullptr, &e);
	tsynth_net* net = e.net;
	const int mod = tsynth_add_module(-1, tsynth_sampler, "Sampler", 0, 0, 0, 0, e.bpm, e.speed, net);
	tsynth_do_command(mod, TSYNTH_CMD_SETUP_FINISHED, net);
	tsynth_make_link(0, mod, net);
	int16_t* p = (int16_t*)sampler_new_sample_slot("bench", mod, 2 * 44100, 16, 1, 44100, net, 0);
	for (int i = 0; p && i < 44100; i++) p[i] = (int16_t)(12000 * std::sin(i * 0.05));
	uint8_t* h = (uint8_t*)tsynth_get_chunk(mod, 1, net);
	sampler_wr32(h + SAMPLER_S_LOOP_START, 1000);
	sampler_wr32(h + SAMPLER_S_LOOP_LEN, 40000);
	h[SAMPLER_S_TYPE] |= 1;
	sampler_data* d = sampler_get_data(mod, net);
	d->polyphony = 32;
	d->sample_interp = 2;
	if (effect) {
		for (int i = 0; i < kalder_effect_handlers_num; i++)
			if (kalder_effect_handlers[i] == tsynth_amplifier) sampler_effect_choose(mod, net, i);
		uint8_t* env = (uint8_t*)tsynth_get_chunk(mod, SAMPLER_CHUNK_ENV + SAMPLER_ENV_EFFECT1, net);
		sampler_wr16(env + SAMPLER_E_FLAGS, SAMPLER_ENV_ON);
		tsynth_do_command(mod, TSYNTH_CMD_SETUP_FINISHED, net);
	}
	tsynth_event ev;
	for (int k = 0; k < 32; k++) {
		memset(&ev, 0, sizeof(ev));
		ev.command = TSYNTH_CMD_NOTE_ON;
		ev.id = k;
		ev.velocity = 256;
		ev.pitch = (120 - 40 - k) * 256;
		tsynth_handle_event(mod, &ev, net);
	}
	const int piece = 882;
	auto render = [&] {
		tsynth_clear_events(net);
		tsynth_set_render_piece(piece, 0, nullptr, 0, 0, net);
		tsynth_render_all(net);
	};
	for (int i = 0; i < 20; i++) render();   // warm-up
	bench_count_reset();
	bench_count(true);
	for (auto _ : state) render();
	bench_count(false);
	state.counters["allocs"] = (double)bench_allocs();
	state.SetItemsProcessed(state.iterations() * piece);
	kalder_engine_close(&e);
	sampler_set_effect_hooks(nullptr);
}
BENCHMARK(BM_SamplerVoices)->Arg(0)->Arg(1);

// Recording: an Input module into a recording Sampler, fed one 10 ms piece
// every 10 ms for 3 s as a sound device would, while the writer thread drains
// the ring into its file. Counters: "dropped" (frames the ring had no room
// for, goal 0), "behind_max_ms" (the most the writer was behind, at the end of
// a piece; goal: a small part of "ring_ms", what the ring holds).
static void BM_SamplerRecordWriter(benchmark::State& state)
{
	kalder_engine e;
	kalder_engine_init(KALDER_ENGINE_FLAG_NO_MIDI | KALDER_ENGINE_FLAG_NO_GUI | KALDER_ENGINE_FLAG_NO_UNDO, 44100,
		nullptr, nullptr, nullptr, nullptr, &e);
	tsynth_net* net = e.net;
	const int mod = tsynth_add_module(-1, tsynth_sampler, "Sampler", 0, 0, 0, 0, e.bpm, e.speed, net);
	const int input = tsynth_add_module(-1, tsynth_input, "Input", 0, 0, 0, 0, e.bpm, e.speed, net);
	tsynth_do_command(mod, TSYNTH_CMD_SETUP_FINISHED, net);
	tsynth_set_ctl(input, 1, 32768, net);   // stereo
	tsynth_make_link(mod, input, net);
	tsynth_make_link(0, mod, net);
	sampler_data* d = sampler_get_data(mod, net);
	const int piece = 441, pieces = 300;
	std::vector<float> block((size_t)piece * 2);
	sampler_rec_state rs {};
	int32_t behind_max = 0;
	uint32_t dropped = 0;
	for (auto _ : state) {
		if (!d || sampler_rec_start(&rs, mod, net) != 0) {
			state.SkipWithError("recording did not start");
			break;
		}
		const uint32_t t0 = otime_ms();
		for (int k = 0; k < pieces; k++) {
			for (int i = 0; i < piece * 2; i++) block[(size_t)i] = (float)((k * piece + i) % 1000) * 0.0005f + 0.1f;
			tsynth_clear_events(net);
			tsynth_set_render_piece(piece, 0, block.data(), 2, 2, net);
			tsynth_render_all(net);
			const int32_t w = __atomic_load_n(&d->rec_write_pos, __ATOMIC_ACQUIRE);
			const int32_t r = __atomic_load_n(&d->rec_read_pos, __ATOMIC_ACQUIRE);
			behind_max = std::max(behind_max, (w - r) & (SAMPLER_REC_FRAMES - 1));
			const int32_t wait = (int32_t)(t0 + (uint32_t)(k + 1) * 10 - otime_ms());
			if (wait > 0) otime_sleep(wait);
		}
		dropped = d->rec_dropped;   // stopping logs and clears it
		sampler_rec_stop(&rs, -1, 1);
	}
	state.counters["dropped"] = dropped;
	state.counters["behind_max_ms"] = behind_max * 1000.0 / 44100;
	state.counters["ring_ms"] = (SAMPLER_REC_FRAMES - 1) * 1000.0 / 44100;
	state.SetLabel("goal: 0 dropped, behind_max_ms a small part of ring_ms");
	kalder_engine_close(&e);
}
BENCHMARK(BM_SamplerRecordWriter)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
	return bench_main(argc, argv);
}
