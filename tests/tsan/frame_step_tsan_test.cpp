// The application's frame step against the render: while one thread plays a
// song whose cells change the tempo and the grid, the main thread runs the
// frame work that follows the play line, the play marker and the tempo
// counters. What the two share without a lock must be atomic, or this reports
// a data race.
#include "support/pat_harness.h"
#include "engine/render.h"
#include "engine/transport.h"
#include <atomic>
#include <thread>

namespace {

// The probe as a module whose render changes its controller values on every
// piece and their ranges on every fourth, as filters and LFOs do: the frame
// work follows both counters of the current module while the render counts.
int64_t counting_probe(int mod_num, tsynth_event* ev, tsynth_net* net)
{
	if (ev->command == TSYNTH_CMD_RENDER && mod_num >= 0) {
		tsynth_module* m = &net->mods[mod_num];
		uint16_t n = m->values_counter++;
		if (n % 4 == 0) m->layout_counter++;
	}
	return probe_handler(mod_num, ev, net);
}

struct frame_step_tsan : pat_harness
{
};

TEST_F(frame_step_tsan, FrameWorkFollowsARenderThatChangesTempoAndGrid)
{
	// tempo, speed and both grids change on every line
	const int words[4][2] = { { 0x000F, 0x0078 }, { 0x000F, 0x0005 }, { 0x000F, 0xF003 }, { 0x000F, 0xF105 } };
	for (int line = 0; line < 16; line++) {
		const int* w = words[line % 4];
		set_cell(0, line, { 40 + line, 0, probe + 1, w[0], w[1] });
	}
	// the probe is the current module: the frame work follows its counters
	ASSERT_EQ(e->sel_module, probe);
	e->net->mods[probe].handler = counting_probe;
	const uint16_t values0 = e->net->mods[probe].values_counter;
	const uint16_t layouts0 = e->net->mods[probe].layout_counter;
	kalder_play(0, 1, -1, e);
	uint32_t counter0 = kalder_shared(e->tempo_counter).load();
	std::atomic<bool> stop { false };
	std::atomic<int> pieces { 0 };
	std::thread audio([&] {
		while (!stop.load(std::memory_order_acquire)) {
			kalder_render_req req;
			memset(&req, 0, sizeof(req));
			req.out_type = KALDER_SAMPLE_FLOAT;
			req.out_channels = 2;
			req.frames = 256;
			kalder_render_piece_of_sound(&req, e);
			pieces++;
		}
	});
	int frames = 0;
	while (frames < 2000 || kalder_shared(e->tempo_counter).load() - counter0 < 8) {
		app_frame_work(&wm);
		frames++;
		if (frames > 2000000) break;   // only a hang gets here
		std::this_thread::yield();
	}
	stop.store(true, std::memory_order_release);
	audio.join();
	EXPECT_GT(pieces.load(), 0);
	EXPECT_GE(kalder_shared(e->tempo_counter).load() - counter0, 8u) << "the song changed the tempo while rendered";
	kalder_stop(e);
	app_frame_work(&wm);
	EXPECT_EQ(d->song_par_counter, (int32_t)kalder_shared(e->tempo_counter).load());
	const tsynth_module& m = e->net->mods[probe];
	EXPECT_NE(m.values_counter.load(), values0) << "the render never changed the probe's values";
	EXPECT_NE(m.layout_counter.load(), layouts0) << "the render never changed the probe's ranges";
	EXPECT_EQ(m.values_counter_ui, m.values_counter.load());
	EXPECT_EQ(m.layout_counter_ui, m.layout_counter.load());
}

}
