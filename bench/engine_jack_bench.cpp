// The busy song of the JACK test (tests/engine/jack_song.h) played through a
// private `jackd -d dummy` for some 5 s while the transport moves about, as the
// program plays it: how near the render comes to the server's deadline. The
// dummy server keeps time by the clock, so a render that stalls the process
// thread past a period shows as an xrun, reported to every client; a second
// client counts them. Counters: "xruns" (goal 0), "longest_ms" (the longest
// render of one period, goal under half of "period_ms", leaving the other half
// to the rest of the machine) and "renders" (periods rendered). The time is
// the wall-clock time of the play.
//
// The second benchmark plays the same song beside a Sampler holding 100 MB of
// sample at periods of 256 frames, once as it is (/0) and once saving the
// Sampler to a file five times (/1): a save must not hold the process thread
// (goal: no more xruns with the saves than without, and "longest_gap_ms", the
// longest time between two renders' starts, near "period_ms" in both).
#include "bench/bench_common.h"
#include "base/jack_api.h"
#include "base/oprofile.h"
#include "base/othread.h"
#include "base/sound.h"
#include "base/sound_device.h"
#include "engine/project.h"
#include "engine/transport.h"
#include "synth/modules/modules.h"
#include "synth/sampler.h"
#include "tests/engine/jack_song.h"
#include "tests/engine/stream_slot.h"
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The dummy server, in a turn of the lock file that the tests share (servers
// side by side upset each other's clients).
struct dummy_server
{
	pid_t pid = -1;
	int lock_fd = -1;

	bool start(int period = JACK_SONG_PERIOD)
	{
		lock_fd = open("/tmp/kalder-jackd-tests.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
		if (lock_fd >= 0) flock(lock_fd, LOCK_EX);
		std::string name = "kalder_bench_" + std::to_string(getpid());
		setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
		setenv("JACK_NO_START_SERVER", "1", 1);
		pid = fork();
		if (pid == 0) {
			prctl(PR_SET_PDEATHSIG, SIGTERM);
			int fd = open("/dev/null", O_WRONLY);
			if (fd >= 0) {
				dup2(fd, 1);
				dup2(fd, 2);
			}
			std::string rate = std::to_string(JACK_SONG_RATE), frames = std::to_string(period);
			execlp("jackd", "jackd", "-n", name.c_str(), "-t", "10000", "-d", "dummy", "-r", rate.c_str(), "-p",
				frames.c_str(), (char*)nullptr);
			_exit(127);
		}
		if (pid < 0) return false;
		for (int i = 0; i < 600; i++) {
			if (waitpid(pid, nullptr, WNOHANG) == pid) {
				pid = -1;
				return false;
			}
			if (system("jack_wait -c 2>/dev/null | grep -qx running") == 0) return true;
			otime_sleep(100);
		}
		return false;
	}
	~dummy_server()
	{
		if (pid > 0) {
			kill(pid, SIGTERM);
			waitpid(pid, nullptr, 0);
		}
		if (lock_fd >= 0) close(lock_fd);
	}
};

struct watch
{
	kalder_engine* e = nullptr;
	std::atomic<int> renders { 0 };
	std::atomic<int64_t> longest_us { 0 };
	// The longest time from one render's start to the next one's: a process
	// thread held (by a lock, say) shows here even when each render is short.
	std::atomic<int64_t> last_start_us { 0 }, longest_gap_us { 0 };
};

int timed_render(ombrel_sound* ss, int slot)
{
	watch* w = (watch*)ss->slots[slot].user_data;
	auto t0 = std::chrono::steady_clock::now();
	int64_t start = std::chrono::duration_cast<std::chrono::microseconds>(t0.time_since_epoch()).count();
	int64_t last = w->last_start_us.exchange(start, std::memory_order_relaxed);
	if (last && start - last > w->longest_gap_us.load(std::memory_order_relaxed))
		w->longest_gap_us.store(start - last, std::memory_order_relaxed);
	int r = slot_render_engine(ss, slot, w->e);
	int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
	if (us > w->longest_us.load(std::memory_order_relaxed)) w->longest_us.store(us, std::memory_order_relaxed);
	w->renders++;
	return r;
}

int count_xrun(void* arg)
{
	((std::atomic<int>*)arg)->fetch_add(1);
	return 0;
}

// The benchmark's JACK stream on its dummy server; false (and the benchmark
// skipped) when the driver did not open.
bool open_stream(benchmark::State& state, ombrel_sound* ss)
{
	oprofile_apply_overrides("audiodriver=jack", '|', nullptr);
	memset(ss, 0, sizeof(*ss));
	if (ombrel_sound_init(ss, nullptr, OMBREL_SOUND_TYPE_INT16, -1, -1, 0) == 0) return true;
	state.SkipWithError("the JACK driver did not open");
	return false;
}

// A client of its own counts the server's late periods into *xruns.
bool count_xruns(std::atomic<int>* xruns, jack_client_t** counter)
{
	jack_status_t status = (jack_status_t)0;
	*counter = ojack_client_open("xrun_count", JackNoStartServer, &status);
	return *counter && ojack_set_xrun_callback(*counter, count_xrun, xruns) == 0 && ojack_activate(*counter) == 0;
}

void close_stream(ombrel_sound* ss, kalder_engine* e, jack_client_t* counter)
{
	if (counter) ojack_client_close(counter);
	ombrel_sound_stream_lock(ss);
	ombrel_sound_remove_slot_callback(ss, 0);
	ombrel_sound_stream_unlock(ss);
	kalder_engine_close(e);
	ombrel_sound_deinit(ss);
}

void BM_BusySongThroughJack(benchmark::State& state)
{
	dummy_server server;
	if (!server.start()) {
		state.SkipWithError("jackd -d dummy did not come up");
		return;
	}
	ombrel_sound ss;
	if (!open_stream(state, &ss)) return;
	kalder_engine e;
	kalder_engine_init(KALDER_ENGINE_FLAG_NO_MIDI, ss.freq, nullptr, &ss, stream_host, &ss, &e);
	watch w;
	w.e = &e;
	bool built = jack_song_build(&e);
	ombrel_sound_set_slot_callback(&ss, 0, timed_render, &w);
	ombrel_sound_play(&ss, 0);

	std::atomic<int> xruns(0);
	jack_client_t* counter = nullptr;
	const bool counting = count_xruns(&xruns, &counter);
	// Clients joining the graph may cost the server a period; counting starts after.
	for (int i = 0; i < 3000 && w.renders < 10; i++) otime_sleep(1);
	otime_sleep(100);
	int xruns_before = xruns, renders_before = w.renders;
	w.longest_us = 0;
	for (auto _ : state) {
		kalder_play(0, 1, -1, &e);
		for (int i = 0; i < 10; i++) {
			otime_sleep(500);
			kalder_rewind(i * 5 % 16, -1, &e);
		}
		kalder_stop(&e);
		otime_sleep(200);   // a late period is reported on the client's notification thread
	}
	state.counters["xruns"] = xruns - xruns_before;
	state.counters["longest_ms"] = (double)w.longest_us.load() / 1000.0;
	state.counters["period_ms"] = JACK_SONG_PERIOD * 1000.0 / JACK_SONG_RATE;
	state.counters["renders"] = w.renders - renders_before;
	state.SetLabel("goal: 0 xruns, longest_ms < period_ms / 2");

	close_stream(&ss, &e, counter);
	if (!built) state.SkipWithError("the song could not be built");
	if (!counting) state.SkipWithError("no xrun counting client");
}

void BM_SamplerSavedWhilePlaying(benchmark::State& state)
{
	const int period = 256;
	dummy_server server;
	if (!server.start(period)) {
		state.SkipWithError("jackd -d dummy did not come up");
		return;
	}
	ombrel_sound ss;
	if (!open_stream(state, &ss)) return;
	kalder_engine e;
	kalder_engine_init(KALDER_ENGINE_FLAG_NO_MIDI, ss.freq, nullptr, &ss, stream_host, &ss, &e);
	watch w;
	w.e = &e;
	bool built = jack_song_build(&e);
	ombrel_sound_stream_lock(&ss);
	int sampler = tsynth_add_module(-1, tsynth_sampler, "Sampler", 0, 0, 0, 0, e.bpm, e.speed, e.net);
	if (sampler > 0) tsynth_do_command(sampler, TSYNTH_CMD_SETUP_FINISHED, e.net);
	ombrel_sound_stream_unlock(&ss);
	const size_t bytes = (size_t)100 << 20;
	uint8_t* data = sampler > 0 ? (uint8_t*)sampler_new_sample_slot("big", sampler, bytes, 16, 1, 48000, e.net, 0) : nullptr;
	for (size_t i = 0; data && i < bytes; i++) data[i] = (uint8_t)(i * 7);
	ombrel_sound_set_slot_callback(&ss, 0, timed_render, &w);
	ombrel_sound_play(&ss, 0);

	std::atomic<int> xruns(0);
	jack_client_t* counter = nullptr;
	const bool counting = count_xruns(&xruns, &counter);
	for (int i = 0; i < 3000 && w.renders < 10; i++) otime_sleep(1);
	otime_sleep(100);
	int xruns_before = xruns, renders_before = w.renders;
	w.longest_us = 0;
	w.longest_gap_us = 0;
	std::string path = "/tmp/kalder_bench_sampler_" + std::to_string(getpid()) + ".kalsynth";
	int saved = 0;
	const bool saving = state.range(0) != 0;
	for (auto _ : state) {
		kalder_play(0, 1, -1, &e);
		otime_sleep(200);
		for (int i = 0; i < 5 && data; i++) {
			if (saving) saved += kalder_save_module(sampler, path.c_str(), 0x2, &e) == 0;
			else otime_sleep(500);
		}
		otime_sleep(200);
		kalder_stop(&e);
		otime_sleep(200);
	}
	unlink(path.c_str());
	state.counters["xruns"] = xruns - xruns_before;
	state.counters["longest_ms"] = (double)w.longest_us.load() / 1000.0;
	state.counters["period_ms"] = period * 1000.0 / JACK_SONG_RATE;
	state.counters["renders"] = w.renders - renders_before;
	state.counters["saves"] = saved;
	state.counters["longest_gap_ms"] = (double)w.longest_gap_us.load() / 1000.0;
	state.SetLabel(saving ? "goal: xruns as without saves" : "without saves");

	close_stream(&ss, &e, counter);
	if (!built || !data) state.SkipWithError("the song or the sample could not be built");
	if (!counting) state.SkipWithError("no xrun counting client");
}

}  // namespace

BENCHMARK(BM_BusySongThroughJack)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SamplerSavedWhilePlaying)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
	return bench_main(argc, argv);
}
