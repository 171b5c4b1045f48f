// Cost of one device buffer through the sound stream (items are frames, so the
// time per item is ns per frame): one slot written in place, two slots mixed
// through the mix buffer; and the conversions to the device formats.
#include "bench/bench_common.h"
#include "base/sound.h"
#include "base/sound_device.h"
#include <cstring>
#include <vector>

namespace {
int fill_callback(ombrel_sound* ss, int slot)
{
	ombrel_sound_slot& s = ss->slots[slot];
	int n = s.frames * ss->out_channels;
	if (ss->out_type == OMBREL_SOUND_TYPE_FLOAT32)
		for (int i = 0; i < n; i++) ((float*)s.buffer)[i] = 0.25f;
	else
		for (int i = 0; i < n; i++) ((int16_t*)s.buffer)[i] = 20000;
	return 1;
}

// range(0): sample type; range(1): running slots.
void BM_SlotRender(benchmark::State& state)
{
	const int type = (int)state.range(0), slots = (int)state.range(1), frames = 2048;
	ombrel_sound ss {};
	ombrel_sound_init(&ss, nullptr, type, 48000, 2, OMBREL_SOUND_FLAG_OFFLINE);
	for (int i = 0; i < slots; i++) {
		ombrel_sound_set_slot_callback(&ss, i, fill_callback, nullptr);
		ombrel_sound_play(&ss, i);
	}
	std::vector<uint8_t> out((size_t)frames * 2 * ombrel_sound_get_sample_size(ss.out_type));
	ss.out_buffer = out.data();
	ss.out_frames = frames;
	for (auto _ : state) {
		ombrel_sound_render(&ss, 0);
		benchmark::DoNotOptimize(out.data());
	}
	state.SetItemsProcessed(state.iterations() * frames);
	ombrel_sound_deinit(&ss);
}
BENCHMARK(BM_SlotRender)->ArgsProduct({ { OMBREL_SOUND_TYPE_INT16, OMBREL_SOUND_TYPE_FLOAT32 }, { 1, 2 } });

// range(0): 0 float -> S16, 1 float -> S32, 2 S16 -> float, 3 S16 -> S32 (stereo).
// The conversions work in place, so each round starts from a fresh copy of the
// block (the copy is part of the time).
void BM_Convert(benchmark::State& state)
{
	const int kind = (int)state.range(0), frames = 2048, samples = frames * 2;
	std::vector<uint8_t> src((size_t)samples * 4), buf(src.size());
	for (int i = 0; i < samples; i++) {
		if (kind < 2) ((float*)src.data())[i] = (i & 255) / 128.0f - 1.0f;
		else ((int16_t*)src.data())[i] = (int16_t)(i * 97);
	}
	for (auto _ : state) {
		memcpy(buf.data(), src.data(), buf.size());
		switch (kind) {
		case 0: sound_convert_float_to_s16(buf.data(), samples); break;
		case 1: sound_convert_float_to_s32(buf.data(), samples); break;
		case 2: sound_convert_s16_to_float(buf.data(), samples); break;
		default: sound_convert_s16_to_s32(buf.data(), samples); break;
		}
		benchmark::DoNotOptimize(buf.data());
	}
	state.SetItemsProcessed(state.iterations() * frames);
}
BENCHMARK(BM_Convert)->DenseRange(0, 3);
}

int main(int argc, char** argv)
{
	return bench_main(argc, argv);
}
