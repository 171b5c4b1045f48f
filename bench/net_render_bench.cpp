// Cost of the network render: offline networks (K sine sources into Output, a
// chain of K effects, a tree of K modules) at 44100 and 48000 Hz in pieces of
// max_buf_size, with V voices per source and E events per module per piece; and
// 128 silent modules in 256-frame pieces. One key=value line per case, with the
// allocations and blocking locks counted over the measured pieces (both must be
// 0 once the network has reached its steady size).
#define BENCH_COUNTING
#include "bench/bench_common.h"
#include "tests/support/net_harness.h"
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace {
// Indexes topology_name, so the two must keep the same order.
enum topology
{
	SOURCES,
	CHAIN,
	TREE
};
const char* topology_name[] = { "sources", "chain", "tree" };

// One network under test: generators receive note-ons, effects controller events; piece_num counts
// rendered pieces, and only at 0 are the sustained voices started.
struct bench_net
{
	tsynth_net* net;
	std::vector<int> generators;
	std::vector<int> effects;
	int voices;
	int events;
	uint32_t piece_num;
};

// Every module gets the same fixed arguments; the number returned identifies it in links and
// events.
int add_module(tsynth_net* net, tsynth_handler h)
{
	return tsynth_add_module(-1, h, nullptr, 0, 0, 0, 0, 125, 6, net);
}

bool build(bench_net& b, topology topo, int rate, int k, uint32_t flags)
{
	b.net = harness_net_new(rate, flags);
	if (!b.net) return false;
	tsynth_net* net = b.net;
	net->global_volume = 256;
	switch (topo) {
	case SOURCES:
		for (int i = 0; i < k; i++) {
			int g = add_module(net, harness_sine_handler);
			b.generators.push_back(g);
			// The first module of tsynth_make_link takes the second one's output; module 0 is
			// Output.
			tsynth_make_link(0, g, net);
		}
		break;
	case CHAIN: {
		int prev = add_module(net, harness_sine_handler);
		b.generators.push_back(prev);
		for (int i = 0; i < k; i++) {
			int fx = add_module(net, harness_copy_handler);
			b.effects.push_back(fx);
			tsynth_make_link(fx, prev, net);
			prev = fx;
		}
		tsynth_make_link(0, prev, net);
		break;
	}
	case TREE: {
		// Heap order: node i has the children 2i+1 and 2i+2; leaves are sources.
		std::vector<int> node(k);
		for (int i = 0; i < k; i++) {
			// For k = 8, nodes 4 to 7 are sources and 0 to 3 copies, node 3 having only child 7;
			// for k = 1 the single node is a source linked straight to Output.
			bool leaf = 2 * i + 1 >= k;
			node[i] = add_module(net, leaf ? harness_sine_handler : harness_copy_handler);
			(leaf ? b.generators : b.effects).push_back(node[i]);
		}
		for (int i = 1; i < k; i++) tsynth_make_link(node[(i - 1) / 2], node[i], net);
		tsynth_make_link(0, node[0], net);
		break;
	}
	}
	return true;
}

void queue_events(bench_net& b, int n)
{
	tsynth_net* net = b.net;
	tsynth_clear_events(net);
	if (b.piece_num == 0) {
		for (int g : b.generators)
			for (int v = 0; v < b.voices; v++) harness_note_on(net, g, v, 48 + v, 128, 0);
	}
	for (int j = 0; j < b.events; j++) {
		// Spreads the events evenly over the piece, in 64-bit arithmetic: n = 256 with 4 events
		// gives offsets 0, 64, 128, 192. The voice index cycles with piece_num, so voices must be
		// nonzero whenever events is.
		int offset = (int)((int64_t)j * n / b.events);
		for (int g : b.generators) harness_note_on(net, g, (j + (int)b.piece_num) % b.voices, 48 + j % 24, 128, offset);
		for (int fx : b.effects) {
			tsynth_event ev;
			memset(&ev, 0, sizeof(ev));
			ev.command = TSYNTH_CMD_SET_GLOBAL_CTL;
			ev.offset = offset;
			// j stays below 512, so j * 64 fits in 16 bits.
			ev.ctl_val = (uint16_t)(j * 64);
			tsynth_add_event(fx, &ev, net);
		}
	}
	b.piece_num++;
}

double thread_cpu_seconds()
{
	timespec t;
	// Counts only the calling thread's CPU time, so time it spends waiting adds nothing.
	clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
	return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

struct piece_stats
{
	long pieces;
	double cpu_s;
	double worst_us;
	double p99_us;
	double mean_us;
	long allocs;
	long locks;
	long writes;
};

// Renders warm-up pieces (the queue and lists reach their steady size), then
// measures pieces until enough time has passed.
piece_stats measure(bench_net& b, int piece)
{
	tsynth_net* net = b.net;
	auto run_piece = [&] {
		queue_events(b, piece);
		tsynth_set_render_piece(piece, b.piece_num * 1000, nullptr, 0, 0, net);
		tsynth_render_all(net);
		// Reading the last frame of Output's first input keeps the render's result in use.
		benchmark::DoNotOptimize(net->mods[0].channels_in[0][piece - 1]);
	};
	// Warm-up runs before the counters are reset and switched on, so growth of queues and lists to
	// their steady size is not counted.
	for (int i = 0; i < 4; i++) run_piece();

	std::vector<double> times;
	times.reserve(400);
	double wall = 0;
	bench_count_reset();
	bench_count(true);
	double cpu0 = thread_cpu_seconds();
	// At least 10 pieces, then until 400 are timed or their summed time reaches 0.1 s; wall adds
	// only the timed pieces, not the bookkeeping between them.
	while ((times.size() < 400 && wall < 0.1) || times.size() < 10) {
		auto t0 = std::chrono::steady_clock::now();
		run_piece();
		double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
		if (times.size() < times.capacity()) times.push_back(us);
		wall += us * 1e-6;
	}
	double cpu = thread_cpu_seconds() - cpu0;
	bench_count(false);
	piece_stats s;
	s.pieces = (long)times.size();
	s.cpu_s = cpu;
	double sum = 0;
	for (double t : times) sum += t;
	s.mean_us = sum / (double)times.size();
	std::sort(times.begin(), times.end());
	s.worst_us = times.back();
	// With 400 times the index is 396; with 10 it is 9, the worst.
	s.p99_us = times[std::min(times.size() - 1, (size_t)((double)times.size() * 0.99))];
	s.allocs = bench_allocs();
	s.locks = bench_locks();
	s.writes = bench_writes();
	return s;
}

void bm_net_render(benchmark::State& state, topology topo, int rate, int k, int voices, int events)
{
	for (auto _ : state) {
		bench_net b{};
		b.voices = voices;
		b.events = events;
		if (!build(b, topo, rate, k, TSYNTH_NET_FLAG_NO_MIDI)) {
			state.SkipWithError("network could not be built");
			return;
		}
		piece_stats s = measure(b, b.net->max_buf_size);
		// rtf is seconds of audio per CPU second: 400 pieces of 1024 frames at 48000 Hz are 8.53
		// s, and 0.01 s of CPU gives rtf 853.
		double audio_s = (double)s.pieces * b.net->max_buf_size / rate;
		// CPU time split over every measured piece and then over the k modules of the case.
		double ns_per_mod_piece = s.cpu_s * 1e9 / (double)s.pieces / k;
		printf("net_render topo=%s rate=%d mods=%d voices=%d ev=%d rtf=%.1f ns_per_mod_piece=%.0f worst_us=%.0f "
		       "p99_us=%.0f allocs=%ld locks=%ld writes=%ld\n",
			topology_name[topo], rate, k, voices, events, audio_s / s.cpu_s, ns_per_mod_piece, s.worst_us, s.p99_us,
			s.allocs, s.locks, s.writes);
		state.counters["rtf"] = audio_s / s.cpu_s;
		state.counters["allocs"] = (double)s.allocs;
		state.counters["locks"] = (double)s.locks;
		state.counters["writes"] = (double)s.writes;
		tsynth_close(b.net);
	}
}

// 128 silent modules into Output in 256-frame pieces: the cost of doing nothing.
void bm_silent(benchmark::State& state, uint32_t flags)
{
	const int rate = 48000, mods = 128, piece = 256;
	for (auto _ : state) {
		bench_net b{};
		b.net = harness_net_new(rate, flags | TSYNTH_NET_FLAG_NO_MIDI);
		if (!b.net) {
			state.SkipWithError("network could not be built");
			return;
		}
		// b{} leaves events at 0 and generators empty, so queue_events only clears the event list
		// here.
		for (int i = 0; i < mods; i++) tsynth_make_link(0, add_module(b.net, harness_silent_handler), b.net);
		b.voices = 1;
		piece_stats s = measure(b, piece);
		// 256 frames at 48000 Hz last 5333.3 µs; a mean of 5.33 µs gives period_pct 0.1.
		double period_us = piece * 1e6 / rate;
		printf("net_render_silent rate=%d mods=%d piece=%d scopes=%s mean_us=%.2f p99_us=%.2f period_pct=%.3f "
		       "allocs=%ld locks=%ld writes=%ld\n",
			rate, mods, piece, (flags & TSYNTH_NET_FLAG_NO_VISUAL) ? "off" : "on", s.mean_us, s.p99_us,
			100.0 * s.mean_us / period_us, s.allocs, s.locks, s.writes);
		state.counters["period_pct"] = 100.0 * s.mean_us / period_us;
		tsynth_close(b.net);
	}
}

void register_all()
{
	// NO_VISUAL names the case scopes_off and 0 scopes_on, matching the scopes= field bm_silent
	// prints.
	for (uint32_t flags : { (uint32_t)TSYNTH_NET_FLAG_NO_VISUAL, 0u }) {
		std::string name = std::string("net_render_silent/scopes_") + (flags ? "off" : "on");
		benchmark::RegisterBenchmark(name.c_str(), bm_silent, flags)->Iterations(1)->Unit(benchmark::kMillisecond);
	}
	// 2 rates times 3 topologies times 4 sizes times 3 voice counts times 4 event counts register
	// 288 cases, each a single iteration that builds and closes its own network.
	for (int rate : { 44100, 48000 })
		for (topology topo : { SOURCES, CHAIN, TREE })
			for (int k : { 1, 8, 32, 128 })
				for (int v : { 1, 8, 32 })
					for (int e : { 0, 4, 64, 512 }) {
						std::string name = std::string("net_render/") + topology_name[topo] + "/rate:" +
							std::to_string(rate) + "/mods:" + std::to_string(k) + "/voices:" + std::to_string(v) +
							"/ev:" + std::to_string(e);
						benchmark::RegisterBenchmark(name.c_str(), bm_net_render, topo, rate, k, v, e)
							->Iterations(1)
							->Unit(benchmark::kMillisecond);
					}
}
}

int main(int argc, char** argv)
{
	return bench_main(argc, argv, register_all, true);
}
