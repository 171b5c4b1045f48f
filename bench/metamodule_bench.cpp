// Cost of a MetaModule: an outer engine whose one MetaModule holds a project of
// a Generator into an Amplifier into Output, with a held note passed to the
// Generator (Play patterns off), rendered in device buffers of 1024 16-bit
// stereo frames at 44100 Hz. Items are frames; "realtime_factor" is seconds of
// sound per second of rendering; allocations, blocking locks and stdio writes
// per buffer (counted inside the render only) must be 0.
#define BENCH_COUNTING
#include "bench/bench_common.h"
#include "base/ofs.h"
#include "base/omem.h"
#include "engine/engine.h"
#include "engine/metamodule.h"
#include "engine/project.h"
#include "engine/render.h"
#include "engine/rings.h"
#include "synth/modules/modules.h"
#include <chrono>
#include <cstring>
#include <vector>

namespace {

const int FREQ = 44100;
const int BUFFER = 1024;
const uint32_t FLAGS = KALDER_ENGINE_FLAG_NO_MIDI | KALDER_ENGINE_FLAG_NO_GUI | KALDER_ENGINE_FLAG_NO_UNDO;

int add(kalder_engine* e, tsynth_handler h)
{
	int m = tsynth_add_module(-1, h, nullptr, 0, 0, 0, 0, e->bpm, e->speed, e->net);
	tsynth_do_command(m, TSYNTH_CMD_SETUP_FINISHED, e->net);
	return m;
}

// The inner project into MetaModule `meta` of `outer`, through a memory file.
bool load_inner(kalder_engine* outer, int meta)
{
	kalder_engine p;
	kalder_engine_init(FLAGS, FREQ, nullptr, nullptr, nullptr, nullptr, &p);
	int gen = add(&p, tsynth_generator);
	int amp = add(&p, tsynth_amplifier);
	tsynth_make_link(amp, gen, p.net);
	tsynth_make_link(0, amp, p.net);
	void* block = omem_new(16, "bench");
	int fd = ofs_open_in_memory(block, 16);
	bool ok = kalder_save_proj_to_fd(fd, 0, &p) == 0;
	kalder_engine_close(&p);
	ofs_rewind(fd);
	ok = ok && metamodule_load(nullptr, fd, meta, outer->net) == 0;
	block = ofs_get_data(fd);
	ofs_close(fd);
	omem_free(block);
	return ok;
}

void BM_MetaModuleGeneratorAmplifier(benchmark::State& state)
{
	kalder_engine e;
	kalder_engine_init(FLAGS, FREQ, nullptr, nullptr, nullptr, nullptr, &e);
	int meta = add(&e, tsynth_metamodule);
	tsynth_make_link(0, meta, e.net);
	if (!load_inner(&e, meta)) {
		state.SkipWithError("inner project did not load");
		kalder_engine_close(&e);
		return;
	}
	tsynth_event on;
	memset(&on, 0, sizeof(on));
	on.command = TSYNTH_CMD_NOTE_ON;
	on.id = 1;
	on.note = 60;
	on.velocity = 256;
	on.pitch = 60 * 256;
	kalder_add_tsynth_event_UNSAFE(meta, &on, &e);

	std::vector<int16_t> out(2 * BUFFER);
	uint32_t time = 0;
	bool count = false;
	auto buffer = [&] {
		kalder_render_req req;
		memset(&req, 0, sizeof(req));
		req.out_type = KALDER_SAMPLE_INT16;
		req.out_buf = out.data();
		req.out_channels = 2;
		req.frames = BUFFER;
		req.out_time = time;
		bench_count(count);
		kalder_render_piece_of_sound(&req, &e);
		bench_count(false);
		time += BUFFER * 50000 / FREQ;
		benchmark::DoNotOptimize(out.data());
	};
	for (int i = 0; i < 20; i++) buffer();
	bench_count_reset();
	count = true;
	auto t0 = std::chrono::steady_clock::now();
	for (auto _ : state) buffer();
	double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
	count = false;
	double n = (double)state.iterations();
#if BENCH_COUNTS
	state.counters["allocs_per_buffer"] = (double)bench_allocs() / n;
	state.counters["locks_per_buffer"] = (double)bench_locks() / n;
	state.counters["writes_per_buffer"] = (double)bench_writes() / n;
#endif
	state.counters["realtime_factor"] = spent > 0 ? n * BUFFER / FREQ / spent : 0;
	state.SetItemsProcessed(state.iterations() * BUFFER);
	kalder_engine_close(&e);
}
BENCHMARK(BM_MetaModuleGeneratorAmplifier);

}

int main(int argc, char** argv)
{
	return bench_main(argc, argv);
}
