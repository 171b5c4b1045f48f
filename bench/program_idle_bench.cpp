// The real program from outside: CPU of build/kalder idle (window under Xvfb
// with a dummy JACK server; window-less with the dummy JACK server and with
// SDL's dummy driver), CPU while it plays a four-track song in its window, and
// the time from exec to the first drawn frame of the main window, read back
// from the X server (several starts, the median with the fastest and slowest;
// once with the GL driver's shader cache empty, as on an account's first start,
// and once with it kept, as on every later start),
// beside the same time for a client that only starts the GL driver and draws
// one rectangle: what no program using the driver can start below. Each
// figure is printed with its goal; the window-less
// JACK figure also with the cost of a client that does nothing on that server. CPU comes from
// /proc/<pid>/stat of the child over a fixed span after it settled. Ignores
// the benchmark library's arguments of `make bench`; the argument "start"
// measures the start time alone.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include "bench_process.h"

namespace {
using clock_type = std::chrono::steady_clock;

// utime + stime of the process, in clock ticks.
long long cpu_ticks(pid_t pid)
{
	return bench_stat_ticks("/proc/" + std::to_string(pid) + "/stat");
}

std::string fresh_home(const char* tag)
{
	static int made = 0;
	std::string dir = std::string("/tmp/kalder_bench_") + tag + "_" + std::to_string(getpid()) + "_" +
		std::to_string(made++);
	mkdir(dir.c_str(), 0700);
	return dir;
}

// A fresh home whose profile (in the working folder, where the program looks
// first) marks the first start as done: the main window without the
// instructions over it.
std::string started_home(const char* tag)
{
	std::string dir = fresh_home(tag);
	FILE* f = fopen((dir + "/kalder_config.txt").c_str(), "w");
	if (f) {
		fputs("startmsg 1\n", f);
		fclose(f);
	}
	return dir;
}

// CPU of one core, percent, over `seconds` after `settle` seconds; `then`,
// when given, runs once after the first half of the settling.
double idle_cpu(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& home,
	double settle, double seconds, const std::string& then = "")
{
	pid_t pid = bench_spawn(args, env, home);
	std::this_thread::sleep_for(std::chrono::duration<double>(settle / 2));
	if (!then.empty() && system(then.c_str()) != 0) printf("(failed: %s)\n", then.c_str());
	std::this_thread::sleep_for(std::chrono::duration<double>(settle / 2));
	long long a = cpu_ticks(pid);
	auto t0 = clock_type::now();
	std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
	long long b = cpu_ticks(pid);
	double wall = std::chrono::duration<double>(clock_type::now() - t0).count();
	bench_stop(&pid);
	if (a < 0 || b < 0) return -1;
	return (double)(b - a) / (double)sysconf(_SC_CLK_TCK) / wall * 100.0;
}

// The top-level window of the given instance name on the display, or 0.
Window find_window(Display* d, const char* name)
{
	Window root = DefaultRootWindow(d), parent, *children = nullptr;
	unsigned n = 0;
	Window found = 0;
	if (XQueryTree(d, root, &root, &parent, &children, &n)) {
		for (unsigned i = 0; i < n && !found; i++) {
			XClassHint hint = {};
			if (XGetClassHint(d, children[i], &hint)) {
				if (hint.res_name && !strcmp(hint.res_name, name)) found = children[i];
				if (hint.res_name) XFree(hint.res_name);
				if (hint.res_class) XFree(hint.res_class);
			}
		}
		if (children) XFree(children);
	}
	return found;
}

// True when the window's pixels, read from the server, are not all one colour.
// Seven rows across the window stand for it: reading the whole window every
// few milliseconds would keep the X server busy with the reading and delay the
// very frame it waits for.
bool drawn(Display* d, Window w)
{
	XWindowAttributes at;
	if (!XGetWindowAttributes(d, w, &at) || at.map_state != IsViewable) return false;
	bool varied = false;
	bool have_first = false;
	unsigned long first = 0;
	for (int row = 1; row < 8 && !varied; row++) {
		XImage* img = XGetImage(d, w, 0, at.height * row / 8, (unsigned)at.width, 1, AllPlanes, ZPixmap);
		if (!img) return false;
		if (!have_first) {
			first = XGetPixel(img, 0, 0);
			have_first = true;
		}
		for (int x = 0; x < at.width && !varied; x++) varied = XGetPixel(img, x, 0) != first;
		XDestroyImage(img);
	}
	return varied;
}

int ignore_x_error(Display*, XErrorEvent*)
{
	// A window of a client just stopped may be gone between two requests.
	return 0;
}

double since(clock_type::time_point t0)
{
	return std::chrono::duration<double>(clock_type::now() - t0).count();
}

// Seconds from exec to the first drawn frame of the window named `name`, and
// to the window's mapping. The mapping comes as an event; then the window is
// read every few milliseconds. Asking the server all the time would take the
// cores and the X server from the very start being measured.
bool start_time(bench_servers& s, const std::vector<std::string>& args, const char* name, const std::string& cache,
	double* to_frame, double* to_map)
{
	std::string home = fresh_home("start");
	// The driver keeps compiled shaders under the cache folder: a fresh one is
	// the very first start on an account, a kept one every start after it.
	std::string cache_dir = cache.empty() ? home + "/.cache" : cache;
	Display* d = XOpenDisplay(s.display.c_str());
	if (!d) return false;
	XSetErrorHandler(ignore_x_error);
	XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
	XSync(d, False);
	auto t0 = clock_type::now();
	pid_t pid = bench_spawn(args,
		{ "HOME=" + home, "XDG_CACHE_HOME=" + cache_dir, "DISPLAY=" + s.display, "JACK_DEFAULT_SERVER=" + s.jack_name },
		home);
	*to_frame = *to_map = -1;
	Window w = 0;
	// Mapped windows not yet known as the one: a program may name its window
	// only after mapping it.
	std::vector<Window> mapped;
	std::vector<double> mapped_at;
	while (since(t0) < 20) {
		while (!w && XPending(d) > 0) {
			XEvent e;
			XNextEvent(d, &e);
			if (e.type == MapNotify) {
				mapped.push_back(e.xmap.window);
				mapped_at.push_back(since(t0));
			}
		}
		if (!w) {
			Window found = mapped.empty() ? 0 : find_window(d, name);
			auto it = std::find(mapped.begin(), mapped.end(), found);
			if (found && it != mapped.end()) {
				w = found;
				*to_map = mapped_at[(size_t)(it - mapped.begin())];
			}
		}
		if (w) {
			if (drawn(d, w)) {
				*to_frame = since(t0);
				break;
			}
			std::this_thread::sleep_for(std::chrono::milliseconds(5));
		} else {
			pollfd p = { ConnectionNumber(d), POLLIN, 0 };
			poll(&p, 1, mapped.empty() ? 100 : 5);
		}
	}
	bench_stop(&pid);
	XCloseDisplay(d);
	return *to_frame >= 0;
}

std::string median_line(std::vector<double> v)
{
	std::sort(v.begin(), v.end());
	char line[128];
	snprintf(line, sizeof(line), "%.0f ms (fastest %.0f, slowest %.0f)", v[v.size() / 2], v.front(), v.back());
	return line;
}

// Starts the program and the GL driver's own client in turn and prints the
// median of each; `cache` is the driver's kept cache, or empty for a fresh
// one each start. The first start of each also fills the system's file cache:
// like a user's second start, not the first after a boot. The two alternate,
// so that a busy moment of the machine weighs on both alike.
void start_series(bench_servers& s, const std::string& cache)
{
	const char* kind = cache.empty() ? "first start on an account, the driver's shader cache empty"
					 : "later starts, the driver's shader cache kept";
	const int starts = 7;
	std::vector<double> frames, maps, floors;
	for (int i = 0; i < starts; i++) {
		double frame = -1, map = -1;
		if (start_time(s, { KALDER_BIN, "-cfg", "audiodriver=jack" }, "kalder", cache, &frame, &map) && i > 0) {
			frames.push_back(frame * 1000);
			maps.push_back(map * 1000);
		}
		if (start_time(s, { FLOOR_BIN }, "kalder_floor", cache, &frame, &map) && i > 0) floors.push_back(frame * 1000);
	}
	if (frames.empty()) {
		printf("start to first drawn frame (%s): no drawn frame within 20 s\n", kind);
	} else {
		std::sort(maps.begin(), maps.end());
		printf("start to first drawn frame (%s; Xvfb, median of %d, window mapped after %.0f ms): %s (goal < 250 ms)\n",
			kind, (int)frames.size(), maps[maps.size() / 2], median_line(frames).c_str());
	}
	if (floors.empty())
		printf("  for scale: the GL driver's own client drew no frame within 20 s\n");
	else
		printf("  for scale, a client that only starts the GL driver and draws one rectangle: %s\n",
			median_line(floors).c_str());
}
}

int main(int argc, char** argv)
{
	bool only_start = argc > 1 && !strcmp(argv[1], "start");
	setvbuf(stdout, nullptr, _IONBF, 0);
	printf("program_idle_bench: the real program %s\n", KALDER_BIN);
	// A clock tick is 0.1 % of a core over 10 s: the window-less figures, a few
	// ticks against a goal of 0.5 %, are taken over 30 s.
	const double quiet_span = 30;
	{
		bench_servers s;
		if (!s.start(true, 400, "bench")) {
			printf("could not start Xvfb and jackd\n");
			return 1;
		}
		start_series(s, "");
		// Both share one kept cache, filled by their first start.
		start_series(s, fresh_home("cache"));
		if (only_start) return 0;
		std::string home = started_home("win");
		double cpu = idle_cpu({ KALDER_BIN, "-cfg", "audiodriver=jack" },
			{ "HOME=" + home, "DISPLAY=" + s.display, "JACK_DEFAULT_SERVER=" + s.jack_name }, home, 5, 10);
		printf("idle CPU, window under Xvfb, stopped, dummy JACK: %.2f %% of one core (goal < 2 %%)\n", cpu);
		// F9 plays the song; with no window manager the keys go where the pointer is.
		if (bench_corpus_ready({ "mod/listen.mod" }, "program_idle_bench play")) {
			home = started_home("play");
			cpu = idle_cpu({ KALDER_BIN, "-cfg", "audiodriver=jack", corpus_path("mod/listen.mod") },
				{ "HOME=" + home, "DISPLAY=" + s.display, "JACK_DEFAULT_SERVER=" + s.jack_name }, home, 8, 10,
				"DISPLAY=" + s.display + " xdotool mousemove 400 300 key F9");
			printf("CPU, window under Xvfb, playing a four-track song, dummy JACK: %.2f %% of one core (goal < 25 %%)\n",
				cpu);
		}
		home = fresh_home("nowin_jack");
		// One "-cfg" with every override: a second one would replace the first.
		cpu = idle_cpu({ KALDER_BIN, "-cfg", "audiodriver=jack|nowin=1" },
			{ "HOME=" + home, "JACK_DEFAULT_SERVER=" + s.jack_name }, home, 4, quiet_span);
		printf("idle CPU, window-less, template, dummy JACK: %.2f %% of one core (goal < 0.5 %%)\n", cpu);
		// JACK wakes every client once a period whatever it does: the same
		// figure for a client that only copies its input shows that floor.
		home = fresh_home("thru");
		cpu = idle_cpu({ "jack_thru" }, { "HOME=" + home, "JACK_DEFAULT_SERVER=" + s.jack_name }, home, 2, quiet_span);
		printf("  for scale, a pass-through JACK client alone (jack_thru) on that server: %.2f %% of one core\n", cpu);
	}
	std::string home = fresh_home("nowin_sdl");
	double cpu = idle_cpu({ KALDER_BIN, "-cfg", "audiodriver=sdl|nowin=1" },
		{ "HOME=" + home, "SDL_AUDIODRIVER=dummy" }, home, 4, quiet_span);
	printf("idle CPU, window-less, template, SDL dummy driver: %.2f %% of one core (goal < 0.5 %%)\n", cpu);
	return 0;
}
