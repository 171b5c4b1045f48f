// Refreshing the file dialog's list of a directory of 10 000 files: the scan,
// the size texts and the sort (the list's own sort is quadratic when it does
// the ordering itself).
#include "bench/bench_common.h"
#include "wm/dialogs/fdialog.h"
#include "wm/region.h"
#include "wm/widgets/widgets.h"
#include "wm/wm.h"
#include "base/ofs.h"
#include "base/omem.h"
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {
void BM_FdialogRefresh(benchmark::State& state)
{
	int count = (int)state.range(0);
	std::string dir = std::string(ofs_get_temp_path());
	if (dir.empty() || dir.back() != '/') dir += '/';
	dir += "fdialog_bench/";
	mkdir(dir.c_str(), 0777);
	// Names in a scrambled order, so that the scan does not deliver them sorted.
	for (int i = 0; i < count; i++) {
		std::string n = dir + std::to_string((i * 7919) % count) + ".wav";
		int fd = open(n.c_str(), O_WRONLY | O_CREAT, 0644);
		if (fd >= 0) close(fd);
	}
	std::unique_ptr<window_manager> wm(new window_manager());
	if (wm_init("bench", 800, 600, WM_FLAG_NOWINDOW, wm.get())) {
		state.SkipWithError("no window-less device");
		return;
	}
	window* root = new_window("desktop", 0, 0, 1, 1, 0, nullptr, desktop_handler, wm.get());
	show_window(root, wm.get());
	recalc_regions(wm.get());
	window* decor = fdialog_open("Bench", nullptr, nullptr, nullptr, 0, wm.get());
	window* c = decor ? find_child_by_handler(decor, fdialog_handler) : nullptr;
	if (!c) {
		state.SkipWithError("no file dialog");
	} else {
		fdialog_data* d = (fdialog_data*)c->data;
		omem_free(d->paths[0]);
		d->paths[0] = omem_strdup(dir.c_str() + 1);
		for (auto _ : state) {
			fdialog_refresh_list(d);
			benchmark::DoNotOptimize(list_get_items(d->files)->count);
		}
		state.SetItemsProcessed(state.iterations() * count);
	}
	remove_window(root, wm.get());
	wm_deinit(wm.get());
	std::string rm = "rm -rf '" + dir + "'";
	if (system(rm.c_str()) != 0) state.SkipWithError("cleanup failed");
}
BENCHMARK(BM_FdialogRefresh)->ArgName("files")->Arg(10000)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv)
{
	return bench_main(argc, argv);
}
