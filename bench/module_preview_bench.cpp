// Previewing a 50 MB WAV in the file dialog: the whole preview (read, new
// Sampler, link) per iteration, and "max_lock_ms", the longest time the host
// lock (which the audio thread needs for every piece) was held in one go.
#include "bench/bench_common.h"
#include "bench/main_window_bench.h"
#include "app/network/ctl_panel.h"
#include "app/shell/main_window.h"
#include "app/network/net_editor.h"
#include "base/ofs.h"
#include "base/omem.h"
#include "base/othread.h"
#include "base/sound.h"
#include "engine/engine.h"
#include "wm/dialogs/fdialog.h"
#include "wm/region.h"
#include "wm/widgets/widgets.h"
#include "wm/wm.h"
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

// Shared by watching_callback and BM_PreviewLargeWav: the engine's own callback and its data, to
// which every call is forwarded, the lock nesting depth, the tick at which the outermost lock
// began and the longest hold seen so far.
struct lock_watch
{
	kalder_engine_callback next;
	void* next_data;
	int depth;
	uint32_t since;       // ticks
	uint32_t longest;     // ticks
};
lock_watch g_watch;

int watching_callback(int code, void*, kalder_engine* e)
{
	// Only the outermost of nested locks starts the clock and only the matching outermost unlock
	// stops it, so a re-entrant hold counts as one span; the unsigned tick difference stays right
	// across a counter wrap.
	if (code == KALDER_CB_LOCK && g_watch.depth++ == 0) g_watch.since = otime_ticks();
	int r = g_watch.next ? g_watch.next(code, g_watch.next_data, e) : 0;
	if (code == KALDER_CB_UNLOCK && --g_watch.depth == 0)
		g_watch.longest = std::max(g_watch.longest, otime_ticks() - g_watch.since);
	return r;
}

bool write_wav(const char* path, uint32_t bytes)
{
	std::vector<uint8_t> h = { 'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0,
		1, 0, 0x44, 0xAC, 0, 0, 0x88, 0x58, 1, 0, 2, 0, 16, 0, 'd', 'a', 't', 'a', 0, 0, 0, 0 };
	// Writes v lowest byte first, so the 44-byte header gets the file size less its first 8 bytes
	// at offset 4 and the data size at offset 40.
	auto put32 = [&](size_t at, uint32_t v) {
		for (int i = 0; i < 4; i++) h[at + i] = (uint8_t)(v >> (8 * i));
	};
	put32(4, 36 + bytes);
	put32(40, bytes);
	int f = ofs_open(path, "wb");
	if (!f) return false;
	bool ok = ofs_write(h.data(), 1, h.size(), f) == h.size();
	std::vector<uint8_t> block(1 << 20);
	for (size_t i = 0; i < block.size(); i++) block[i] = (uint8_t)(i * 37);
	// For 50 MB this is 50 writes of the 1 MB block; a failed write ends the loop and the result
	// is false.
	for (uint32_t left = bytes; ok && left > 0;) {
		uint32_t n = std::min<uint32_t>(left, (uint32_t)block.size());
		ok = ofs_write(block.data(), 1, n, f) == n;
		left -= n;
	}
	ofs_close(f);
	return ok;
}

void BM_PreviewLargeWav(benchmark::State& state)
{
	const char* path = "3:/module_preview_bench.wav";
	if (!write_wav(path, 50u << 20)) {
		state.SkipWithError("cannot write the WAV file");
		return;
	}
	bench_main_window b;
	if (!bench_main_window_open(&b, true)) {
		state.SkipWithError("no window-less device");
		return;
	}
	window_manager* wm = b.wm.get();
	window* main = b.main;
	kalder_window_data* d = b.d;
	if (!d) {
		state.SkipWithError("no main window");
	} else {
		kalder_engine* e = d->engine;
		// The previous callback is saved here and put back after the loop, so the engine stops
		// calling the watch before the window closes; longest is never reset, so the counter is
		// the maximum over all iterations.
		g_watch = { e->callback, e->callback_data, 0, 0, 0 };
		e->callback = watching_callback;
		fdialog_preview p = {};
		p.user_data = main;
		for (auto _ : state) {
			p.status = FDIALOG_PREVIEW_FILE;
			p.name = path;
			module_preview_handler(&p, wm);
			state.PauseTiming();
			// Removing the preview module untimed makes each iteration create it anew.
			remove_preview_module(main);
			state.ResumeTiming();
		}
		e->callback = g_watch.next;
		state.counters["max_lock_ms"] = g_watch.longest / 50.0;
	}
	bench_main_window_close(&b);
	ofs_remove_file(path);
}
BENCHMARK(BM_PreviewLargeWav)->Unit(benchmark::kMillisecond)->Iterations(3);
} // namespace

int main(int argc, char** argv)
{
	return bench_main(argc, argv);
}
