// Cost of the Vorbis player and SpectraVoice in an offline network at
// 44100 Hz, one 20 ms piece per iteration: 4 Vorbis voices decoding a stereo
// file made by the declared encoder (oggenc) and repeating it; 32 SpectraVoice
// voices in HQspline; and one SpectraVoice table recalculation at the largest
// spectrum resolution; the 4 Vorbis voices at the top pitch against pitch 0.
// Items are voice frames; "omem_delta" is the change in the allocator's bytes
// in use over the measured pieces.
#include "bench/bench_common.h"
#include "tests/support/net_harness.h"
#include "synth/modules/modules.h"
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// A 2-second stereo file from oggenc, or empty.
std::string make_file()
{
	const char* tmp = getenv("TMPDIR");
	const std::string dir = tmp && tmp[0] ? tmp : "/tmp";
	const std::string raw = dir + "/kalder_bench_vp.raw", ogg = dir + "/kalder_bench_vp.ogg";
	std::vector<int16_t> x(2 * 88200);
	for (size_t i = 0; i < x.size(); i++) x[i] = (int16_t)(10000 * sin((double)i * 0.013) + 2000 * sin((double)i * 0.7));
	FILE* f = fopen(raw.c_str(), "wb");
	if (!f) return "";
	fwrite(x.data(), 2, x.size(), f);
	fclose(f);
	const std::string cmd = "oggenc -Q -r -B 16 -C 2 -R 44100 --raw-endianness 0 -q 4 -o '" + ogg + "' '" + raw + "'";
	std::string out;
	if (system(cmd.c_str()) == 0 && (f = fopen(ogg.c_str(), "rb"))) {
		char buf[65536];
		size_t n;
		while ((n = fread(buf, 1, sizeof(buf), f)) > 0) out.append(buf, n);
		fclose(f);
	}
	remove(raw.c_str());
	remove(ogg.c_str());
	return out;
}

void bm_render(benchmark::State& state, bool vorbis)
{
	tsynth_net* net = harness_net_new(44100, TSYNTH_NET_FLAG_NO_MIDI | TSYNTH_NET_FLAG_NO_VISUAL);
	if (!net) {
		state.SkipWithError("network could not be built");
		return;
	}
	net->global_volume = 256;
	net->host_value = 0x02010002;
	int mod = tsynth_add_module(-1, vorbis ? tsynth_vplayer : tsynth_spectravoice, nullptr, 0, 0, 0, 0, 125, 6, net);
	tsynth_make_link(0, mod, net);
	int voices = 32;
	if (vorbis) {
		std::string file = make_file();
		if (file.empty()) {
			state.SkipWithError("oggenc (vorbis-tools) is missing");
			tsynth_close(net);
			return;
		}
		memcpy(tsynth_new_chunk(mod, 0, file.size(), 0, 0, net), file.data(), file.size());
		voices = 4;
		tsynth_set_ctl(mod, 5, 4, net);   // Polyphony
		tsynth_set_ctl(mod, 6, 1, net);   // Repeat
		tsynth_set_ctl(mod, 1, 0, net);   // pitched, interpolated
	} else {
		tsynth_set_ctl(mod, 4, 32, net);   // Polyphony
		tsynth_set_ctl(mod, 5, 4, net);    // HQspline
	}
	tsynth_do_command(mod, TSYNTH_CMD_SETUP_FINISHED, net);
	const int piece = net->max_buf_size;
	uint32_t time = 0;
	long n = 0;
	auto run_piece = [&]() {
		tsynth_clear_events(net);
		if (n == 0)
			for (int v = 0; v < voices; v++) harness_note_on(net, mod, v, 48 + v, 200, 0);
		tsynth_set_render_piece(piece, time, nullptr, 0, 0, net);
		tsynth_render_all(net);
		time += 1000;
		n++;
		benchmark::DoNotOptimize(net->mods[0].channels_in[0][piece - 1]);
	};
	for (int i = 0; i < 5; i++) run_piece();
	uint64_t in_use = omem_get_in_use();
	for (auto _ : state) run_piece();
	state.counters["omem_delta"] = (double)((int64_t)omem_get_in_use() - (int64_t)in_use);
	state.SetItemsProcessed(state.iterations() * piece * voices);
	tsynth_close(net);
}

// 4 Vorbis voices of the stereo file at the top pitch (the top of the
// frequency table, Transpose +128: a step of 2^20 frames per frame), one piece
// per iteration; "ratio_to_pitch0" is the CPU time of a piece over that of the
// same voices at pitch 0 with Transpose 0 (12 frames per frame), measured
// just before; "ratio_to_own_rate" likewise against the file at its own rate.
// CPU time of the calling thread: other programs on the machine do not count.
double thread_seconds()
{
	timespec t;
	clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
	return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

struct vp_voices
{
	tsynth_net* net = nullptr;
	uint32_t time = 0;

	bool start(const std::string& file, int pitch, int transpose)
	{
		net = harness_net_new(44100, TSYNTH_NET_FLAG_NO_MIDI | TSYNTH_NET_FLAG_NO_VISUAL);
		if (!net) return false;
		net->global_volume = 256;
		net->host_value = 0x02010002;
		const int mod = tsynth_add_module(-1, tsynth_vplayer, nullptr, 0, 0, 0, 0, 125, 6, net);
		tsynth_make_link(0, mod, net);
		memcpy(tsynth_new_chunk(mod, 0, file.size(), 0, 0, net), file.data(), file.size());
		tsynth_set_ctl(mod, 5, 4, net);           // Polyphony
		tsynth_set_ctl(mod, 6, 1, net);           // Repeat
		tsynth_set_ctl(mod, 1, 0, net);           // pitched, interpolated
		tsynth_set_ctl(mod, 3, transpose, net);   // Transpose, 128 = none
		tsynth_do_command(mod, TSYNTH_CMD_SETUP_FINISHED, net);
		for (int v = 0; v < 4; v++) {
			tsynth_event ev;
			memset(&ev, 0, sizeof(ev));
			ev.command = TSYNTH_CMD_NOTE_ON;
			ev.id = v;
			ev.velocity = 200;
			ev.pitch = pitch;
			tsynth_add_event(mod, &ev, net);
		}
		return true;
	}
	void piece()
	{
		const int n = net->max_buf_size;
		tsynth_set_render_piece(n, time, nullptr, 0, 0, net);
		tsynth_render_all(net);
		tsynth_clear_events(net);
		time += 1000;
		benchmark::DoNotOptimize(net->mods[0].channels_in[0][n - 1]);
	}
	// Seconds of this thread's CPU per piece over `pieces`.
	double seconds(int pieces)
	{
		const double t0 = thread_seconds();
		for (int i = 0; i < pieces; i++) piece();
		return (thread_seconds() - t0) / pieces;
	}
	~vp_voices()
	{
		if (net) tsynth_close(net);
	}
};

void bm_vorbis_top_pitch(benchmark::State& state)
{
	const std::string file = make_file();
	if (file.empty()) {
		state.SkipWithError("oggenc (vorbis-tools) is missing");
		return;
	}
	vp_voices zero, own, top;
	// The file's rate is 44100: C5 (pitch 15360) after the load's tuning
	// (Finetune 100, Transpose 144) plays it at its own rate.
	if (!zero.start(file, 0, 128) || !own.start(file, 15360 - 400, 144) || !top.start(file, -0x7000000, 256)) {
		state.SkipWithError("network could not be built");
		return;
	}
	const int pieces = 200;
	const double t_zero = zero.seconds(pieces), t_own = own.seconds(pieces);
	for (int i = 0; i < 5; i++) top.piece();
	const double t0 = thread_seconds();
	long n = 0;
	for (auto _ : state) {
		top.piece();
		n++;
	}
	const double t_top = (thread_seconds() - t0) / (double)n;
	state.counters["ratio_to_pitch0"] = t_top / t_zero;
	state.counters["ratio_to_own_rate"] = t_top / t_own;
	state.SetItemsProcessed(state.iterations() * top.net->max_buf_size * 4);
}

// One table built at resolution 5 (131072 values) through setup.
void bm_recalc(benchmark::State& state)
{
	tsynth_net* net = harness_net_new(44100, TSYNTH_NET_FLAG_NO_MIDI | TSYNTH_NET_FLAG_NO_VISUAL);
	if (!net) {
		state.SkipWithError("network could not be built");
		return;
	}
	net->host_value = 0x02010002;
	int mod = tsynth_add_module(-1, tsynth_spectravoice, nullptr, 0, 0, 0, 0, 125, 6, net);
	tsynth_set_ctl(mod, 7, 5, net);   // Spectrum resolution
	for (auto _ : state) tsynth_do_command(mod, TSYNTH_CMD_SETUP_FINISHED, net);
	state.SetItemsProcessed(state.iterations() * 131072);
	tsynth_close(net);
}

void register_all()
{
	benchmark::RegisterBenchmark("vorbis_player/rate:44100/voices:4", bm_render, true);
	benchmark::RegisterBenchmark("vorbis_player/top_pitch/rate:44100/voices:4", bm_vorbis_top_pitch);
	benchmark::RegisterBenchmark("spectravoice/HQspline/rate:44100/voices:32", bm_render, false);
	benchmark::RegisterBenchmark("spectravoice/recalc/resolution:5", bm_recalc)->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv)
{
	return bench_main(argc, argv, register_all);
}
