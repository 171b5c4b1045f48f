// A stand-in for the JACK library that times every period of a client's process
// callback and hands everything else to the real library. For a program that
// opens "libjack.so" itself (this one) it is found first through
// LD_LIBRARY_PATH under that name; for a program linked with the library it is
// given in LD_PRELOAD. Either way the real library is a dependency of this one,
// so every other function is found there.
//
// Per period it records: the period's start by the server's clock, when the
// callback was entered and left, the thread's processor time inside it, and
// the thread's voluntary and involuntary context switches and page faults
// inside it. A voluntary switch inside the callback means it blocked; the
// wall time it spent minus its processor time is the time it was not running
// (blocked, preempted, or its processor taken by interrupts or by the host of a
// virtual machine, which shows as no switch at all). Besides: the thread's
// total time spent runnable but not running (from the kernel's schedstat, read
// on entry), the page faults and voluntary switches since the previous period
// ended (1 switch: the wait for this period), the entry by CLOCK_MONOTONIC (to
// line up with a system-wide trace) and the processor. When the client closes
// (or the process ends), the records go to the file named by XRUN_PROBE_OUT,
// one period a line:
//   start_us entry_us exit_us cpu_us voluntary involuntary minor_faults major_faults
//   run_delay_us faults_between voluntary_between entry_monotonic_ns cpu
// with the first three relative to the first recorded period's start. The
// server's clock is estimated, so entry minus start carries a constant offset:
// only its changes mean something.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>
#include <jack/jack.h>
#include <sys/resource.h>
#include <time.h>

namespace {

struct period_record
{
	uint64_t start_us, entry_us, exit_us;
	uint64_t cpu_ns;
	int32_t voluntary, involuntary, minor_faults, major_faults;
	uint64_t run_delay_ns;   // the thread's time spent runnable but not running, since it started
	int32_t between_faults;   // minor faults since the previous period ended
	int32_t between_voluntary;   // voluntary switches since then (1: the wait for this period)
	uint64_t entry_mono_ns;   // the entry by CLOCK_MONOTONIC
	int32_t cpu;   // the processor the callback began on
};

constexpr uint32_t RECORDS = 1 << 17;   // about 6 minutes of 128-frame periods at 48 kHz
period_record g_records[RECORDS];
std::atomic<uint32_t> g_count;
JackProcessCallback g_callback;
void* g_arg;
jack_client_t* g_client;
bool g_written;

void* real(const char* name)
{
	static void* lib = dlopen("libjack.so.0", RTLD_NOW | RTLD_NOLOAD);
	if (!lib) lib = dlopen("libjack.so.0", RTLD_NOW);
	return lib ? dlsym(lib, name) : nullptr;
}

uint64_t thread_cpu_ns()
{
	timespec t;
	clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
	return (uint64_t)t.tv_sec * 1000000000u + (uint64_t)t.tv_nsec;
}

using get_time_fn = jack_time_t (*)();
using cycle_times_fn = int (*)(const jack_client_t*, jack_nframes_t*, jack_time_t*, jack_time_t*, float*);

uint64_t run_delay()
{
	static int fd = -2;
	if (fd == -2) {
		char path[64];
		snprintf(path, sizeof(path), "/proc/self/task/%d/schedstat", (int)gettid());
		fd = open(path, O_RDONLY);
	}
	if (fd < 0) return 0;
	char buf[128];
	ssize_t n = pread(fd, buf, sizeof(buf) - 1, 0);
	if (n <= 0) return 0;
	buf[n] = 0;
	unsigned long long a = 0, b = 0;
	sscanf(buf, "%llu %llu", &a, &b);
	return b;
}

long g_last_minflt, g_last_nvcsw;

int timed_process(jack_nframes_t frames, void* arg)
{
	static auto get_time = (get_time_fn)real("jack_get_time");
	static auto cycle_times = (cycle_times_fn)real("jack_get_cycle_times");
	uint64_t entry = get_time();
	timespec mono;
	clock_gettime(CLOCK_MONOTONIC, &mono);
	int cpu = sched_getcpu();
	rusage r0, r1;
	getrusage(RUSAGE_THREAD, &r0);
	uint64_t delay = run_delay();
	uint64_t cpu0 = thread_cpu_ns();
	int result = g_callback(frames, arg);
	uint64_t cpu1 = thread_cpu_ns();
	getrusage(RUSAGE_THREAD, &r1);
	uint64_t exit = get_time();
	uint32_t i = g_count.load(std::memory_order_relaxed);
	period_record* p = &g_records[i % RECORDS];
	jack_nframes_t frame = 0;
	jack_time_t start = 0, next = 0;
	float period = 0;
	cycle_times(g_client, &frame, &start, &next, &period);
	p->start_us = start;
	p->entry_us = entry;
	p->exit_us = exit;
	p->cpu_ns = cpu1 - cpu0;
	p->voluntary = (int32_t)(r1.ru_nvcsw - r0.ru_nvcsw);
	p->involuntary = (int32_t)(r1.ru_nivcsw - r0.ru_nivcsw);
	p->minor_faults = (int32_t)(r1.ru_minflt - r0.ru_minflt);
	p->major_faults = (int32_t)(r1.ru_majflt - r0.ru_majflt);
	p->run_delay_ns = delay;
	p->entry_mono_ns = (uint64_t)mono.tv_sec * 1000000000u + (uint64_t)mono.tv_nsec;
	p->cpu = cpu;
	p->between_faults = (int32_t)(r0.ru_minflt - g_last_minflt);
	g_last_minflt = r1.ru_minflt;
	p->between_voluntary = (int32_t)(r0.ru_nvcsw - g_last_nvcsw);
	g_last_nvcsw = r1.ru_nvcsw;
	g_count.store(i + 1, std::memory_order_release);
	return result;
}

void write_records()
{
	if (g_written) return;
	const char* path = getenv("XRUN_PROBE_OUT");
	uint32_t n = g_count.load(std::memory_order_acquire);
	if (!path || n == 0) return;
	g_written = true;
	FILE* f = fopen(path, "w");
	if (!f) return;
	uint32_t first = n > RECORDS ? n - RECORDS : 0;
	uint64_t base = g_records[first % RECORDS].start_us;
	for (uint32_t i = first; i < n; i++) {
		const period_record* p = &g_records[i % RECORDS];
		fprintf(f, "%lld %lld %lld %.1f %d %d %d %d %.1f %d %d %llu %d\n", (long long)(p->start_us - base),
			(long long)(p->entry_us - base), (long long)(p->exit_us - base), (double)p->cpu_ns / 1000.0,
			p->voluntary, p->involuntary, p->minor_faults, p->major_faults, (double)p->run_delay_ns / 1000.0,
			p->between_faults, p->between_voluntary, (unsigned long long)p->entry_mono_ns, p->cpu);
	}
	fclose(f);
}

__attribute__((destructor)) void at_end()
{
	write_records();
}

}

extern "C" {

__attribute__((visibility("default"))) int jack_set_process_callback(jack_client_t* client,
	JackProcessCallback callback, void* arg)
{
	using fn = int (*)(jack_client_t*, JackProcessCallback, void*);
	static auto f = (fn)real("jack_set_process_callback");
	if (!f) return -1;
	// Touched now, so that recording costs the callback no page fault.
	memset(g_records, 0, sizeof(g_records));
	g_client = client;
	g_callback = callback;
	g_arg = arg;
	return f(client, timed_process, arg);
}

__attribute__((visibility("default"))) int jack_client_close(jack_client_t* client)
{
	using fn = int (*)(jack_client_t*);
	static auto f = (fn)real("jack_client_close");
	int r = f ? f(client) : -1;
	if (client == g_client) write_records();
	return r;
}
}
