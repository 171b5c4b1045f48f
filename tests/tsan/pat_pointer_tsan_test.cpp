// Pointer drawing against playback: a reader thread loads one cell while the
// main thread draws 10^4 levels into it and its neighbour line. Every direct
// write is one 8-byte store, so each value read is a whole old or new cell;
// a field-by-field write would be reported as a race.
#include "support/pat_harness.h"
#include "app/pattern/draw_tbar.h"
#include <atomic>
#include <thread>

namespace {

struct pat_pointer_tsan : pat_harness
{
};

TEST_F(pat_pointer_tsan, ReadersSeeWholeCells)
{
	kalder_pattern_event* c = kalder_get_pattern_cell(pat, 3, 4, e);
	ASSERT_NE(c, nullptr);
	*c = { 37, 0x41, 3, 0x0102, 0x1234 };
	*kalder_get_pattern_cell(pat, 3, 5, e) = *c;
	set_cursor(0, 0, 4);
	set_edit_state(main, 1);
	draw_tbar_open(main);
	draw_tbar_select_mode(draw_tbar_of(main), 2, &wm);
	redraw();
	int w = g->char_xsize, h = g->line_ysize, rows = g->win->ysize / h;
	int x0 = g->win->screen_x + g->linenum_xsize + 3 * g->track_xsize;
	int y0 = g->win->screen_y + (rows / 2) * h + h / 2;   // line 4, the cursor line

	std::atomic<bool> stop { false };
	std::atomic<int> torn { 0 }, seen { 0 };
	std::thread reader([&] {
		while (!stop.load(std::memory_order_acquire)) {
			uint64_t v = __atomic_load_n((uint64_t*)(void*)c, __ATOMIC_RELAXED);
			kalder_pattern_event r;
			memcpy(&r, &v, sizeof(r));
			if (r.note != 37 || r.module != 3 || r.ctl_effect != 0x0102 || r.value != 0x1234 || r.velocity < 1 ||
				r.velocity > 129)
				torn++;
			seen++;
		}
	});
	press(x0, y0);
	dispatch_all();
	for (int i = 1; i < 10000; i++) {
		move(x0 + (i % 14) * w, y0 + (i & 1) * h);
		dispatch_all();
	}
	release(x0, y0);
	dispatch_all();
	stop.store(true, std::memory_order_release);
	reader.join();
	EXPECT_EQ(torn.load(), 0);
	EXPECT_GT(seen.load(), 0);
	EXPECT_NE(c->velocity, 0x41);
}

}
