// The render's real-time discipline on a busy song: every module type the
// program has, notes and controller changes on every line, a clean in the middle,
// MIDI keyboard input and MIDI-out echo on every module, a module whose mutex
// another thread holds half of the time, bypassed effects and the CPU meter. After
// warm-up, the render allocates nothing, takes no blocking lock and writes no log
// line (counted on the render's thread by support/rt_count.h).
//
// A new module type adds its name to g_busy_types; a type of the type table
// that is missing here fails EveryModuleTypeIsInTheSong.
#include "support/rt_count.h"
#include "base/midi.h"
#include "base/olog.h"
#include "base/omem_refuse.h"
#include "base/othread.h"
#include "engine/engine.h"
#include "engine/midi_kbd.h"
#include "engine/patterns.h"
#include "engine/render.h"
#include "engine/sampler_effect.h"
#include "engine/transport.h"
#include "support/net_harness.h"
#include "support/ogg_file.h"
#include "support/test_env.h"
#include "synth/midi_io.h"
#include "synth/modules/modules.h"
#include "synth/sampler.h"
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace {

// One line per module type.
const char* const g_busy_types[] = {
	"Analog generator",
	"DrumSynth",
	"FM",
	"RUR",
	"Generator",
	"Input",
	"Kicker",
	"Sampler",
	"Amplifier",
	"DC Blocker",
	"EQ",
	"Distortion",
	"LFO",
	"Filter",
	"Filter Pro",
	"Vocal filter",
	"FFT",
	"WaveShaper",
	"ADSR",
	"Feedback",
	"Glide",
	"Pitch2Ctl",
	"Velocity2Ctl",
	"Ctl2Note",
	"MultiCtl",
	"Sound2Ctl",
	"GPIO",
	"Pitch Detector",
	"MultiSynth",
	"Delay",
	"Echo",
	"Reverb",
	"Compressor",
	"Flanger",
	"Vibrato",
	"Modulator",
	"Loop",
	"Pitch shifter",
	"MetaModule",
	"Vorbis player",
	"SpectraVoice",
};

const char* type_text(tsynth_handler h, uint32_t command)
{
	tsynth_event ev;
	memset(&ev, 0, sizeof(ev));
	ev.command = command;
	return (const char*)(intptr_t)h(-1, &ev, nullptr);
}

bool listed(const char* name)
{
	for (const char* t : g_busy_types)
		if (strcmp(t, name) == 0) return true;
	return false;
}

// MIDI hooks with a client that has no device: ports open, echoes are counted.
ombrel_midi_client g_fake_client;   // zero: not open, so nothing reaches a driver
std::atomic<long> g_echoes;
int fake_open(tsynth_net* net, const char*)
{
	net->midi_client = &g_fake_client;
	return 0;
}
void fake_close(tsynth_net* net)
{
	net->midi_client = nullptr;
}
int fake_send(tsynth_net*, int, uint32_t, const uint8_t*, int)
{
	g_echoes++;
	return 0;
}
void fake_close_port(tsynth_net*, int) {}
int fake_open_port(tsynth_net*, const char*, const char*)
{
	return 0;
}
const tsynth_midi_hooks g_fake_hooks = { fake_open, fake_close, fake_send, fake_close_port, fake_open_port, fake_send };

int64_t locked_copy_handler(int mod_num, tsynth_event* ev, tsynth_net* net)
{
	if (ev->command == TSYNTH_CMD_GET_FLAGS) return TSYNTH_FLAG_EFFECT | TSYNTH_FLAG_MUTEX;
	if (ev->command == TSYNTH_CMD_GET_NAME) return (int64_t)(intptr_t) "Locked copy";
	return harness_copy_handler(mod_num, ev, net);
}

// Allocates, locks and logs in its render while g_probe_misbehaves is set: shows
// that the counting sees the render.
std::atomic<bool> g_probe_misbehaves;
int64_t misbehaving_handler(int mod_num, tsynth_event* ev, tsynth_net* net)
{
	if (ev->command == TSYNTH_CMD_GET_NAME) return (int64_t)(intptr_t) "Misbehaving";
	if (ev->command == TSYNTH_CMD_RENDER && g_probe_misbehaves) {
		void* volatile p = malloc(32);
		free(p);
		olog_message("%s", "");
	}
	return harness_silent_handler(mod_num, ev, net);
}

bool is_generator(int mod, tsynth_net* net)
{
	return net->mods[mod].flags & TSYNTH_FLAG_GENERATOR;
}

// The Sampler gets a looped sample and an Amplifier per voice driven by its
// first effect envelope, so that its voices, envelopes and hosted effect render.
void give_sample(int mod, tsynth_net* net)
{
	int16_t* p = (int16_t*)sampler_new_sample_slot("busy", mod, 2 * 4410, 16, 1, 44100, net, 0);
	ASSERT_NE(p, nullptr);
	for (int i = 0; i < 4410; i++) p[i] = (int16_t)(8000 * std::sin(i * 0.0571));
	uint8_t* h = (uint8_t*)tsynth_get_chunk(mod, 1, net);
	sampler_wr32(h + SAMPLER_S_LOOP_LEN, 4410);
	h[SAMPLER_S_TYPE] |= 1;
	for (int i = 0; i < kalder_effect_handlers_num; i++) {
		if (strcmp(type_text(kalder_effect_handlers[i], TSYNTH_CMD_GET_NAME), "Amplifier") == 0) {
			ASSERT_EQ(sampler_effect_choose(mod, net, i), 0);
		}
	}
	uint8_t* e = (uint8_t*)tsynth_get_chunk(mod, SAMPLER_CHUNK_ENV + SAMPLER_ENV_EFFECT1, net);
	sampler_wr16(e + SAMPLER_E_FLAGS, SAMPLER_ENV_ON);
	tsynth_do_command(mod, TSYNTH_CMD_SETUP_FINISHED, net);
}

}

TEST(BusySongTest, EveryModuleTypeIsInTheSong)
{
	framework_scope fw;
	for (int i = 0; i < KALDER_MODULE_TYPES; i++) {
		tsynth_handler h = kalder_module_types[i];
		if (!h) continue;
		const char* name = type_text(h, TSYNTH_CMD_GET_NAME);
		ASSERT_NE(name, nullptr) << "type " << i;
		EXPECT_TRUE(listed(name)) << "add \"" << name << "\" to g_busy_types";
	}
	for (const char* t : g_busy_types) {
		tsynth_handler h = kalder_find_module_handler(t, nullptr);
		EXPECT_NE(h, tsynth_empty_handler) << t;
	}
}

TEST(BusySongTest, CountingSeesEveryKind)
{
	framework_scope fw;
	rt_count_reset();
	rt_count(true);
	auto allocs = [] { return rt_count_read().allocs; };
	auto locks = [] { return rt_count_read().locks; };
	auto writes = [] { return rt_count_read().writes; };
	// Each case must move its count; opaque pointers keep the calls.
	long a = allocs();
	void* volatile p = malloc(16);
	free(p);
	EXPECT_GE(allocs(), a + 2) << "malloc, free";
	a = allocs();
	int* volatile q = new int[4];
	delete[] q;
	EXPECT_GE(allocs(), a + 2) << "new, delete";
	struct alignas(256) wide
	{
		char b[256];
	};
	a = allocs();
	wide* volatile w = new wide;
	delete w;
	EXPECT_GE(allocs(), a + 2) << "aligned new";
	a = allocs();
	void* r = nullptr;
	ASSERT_EQ(posix_memalign(&r, 64, 100), 0);
	free(r);
	EXPECT_GE(allocs(), a + 2) << "posix_memalign";
	a = allocs();
	p = aligned_alloc(64, 128);
	free(p);
	EXPECT_GE(allocs(), a + 2) << "aligned_alloc";
	a = allocs();
	void* m = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	ASSERT_NE(m, MAP_FAILED);
	munmap(m, 4096);
	EXPECT_GE(allocs(), a + 2) << "mmap";

	long l = locks();
	omutex mx;
	omutex_init(&mx, 0);
	omutex_lock(&mx);
	omutex_unlock(&mx);
	EXPECT_GE(locks(), l + 1) << "mutex";
	omutex_destroy(&mx);
	l = locks();
	pthread_rwlock_t rw = PTHREAD_RWLOCK_INITIALIZER;
	pthread_rwlock_rdlock(&rw);
	pthread_rwlock_unlock(&rw);
	pthread_rwlock_wrlock(&rw);
	pthread_rwlock_unlock(&rw);
	EXPECT_GE(locks(), l + 2) << "rwlock";
	l = locks();
	sem_t sem;
	sem_init(&sem, 0, 1);
	sem_wait(&sem);
	sem_destroy(&sem);
	EXPECT_GE(locks(), l + 1) << "semaphore";
	l = locks();
	pthread_mutex_t cm = PTHREAD_MUTEX_INITIALIZER;
	pthread_cond_t cv = PTHREAD_COND_INITIALIZER;
	timespec past = { 0, 0 };
	pthread_mutex_lock(&cm);
	pthread_cond_timedwait(&cv, &cm, &past);
	pthread_mutex_unlock(&cm);
	EXPECT_GE(locks(), l + 2) << "condition wait";
	l = locks();
	timespec none = { 0, 0 };
	nanosleep(&none, nullptr);
	EXPECT_GE(locks(), l + 1) << "sleep";

	long s = writes();
	olog_message("%s", "");
	EXPECT_GE(writes(), s + 1) << "log";
	s = writes();
	fputs("", stdout);
	fwrite("", 1, 0, stdout);
	EXPECT_GE(writes(), s + 2) << "stdio";
	rt_count(false);

	// Another thread's calls are not counted.
	rt_count_reset();
	std::thread other([] {
		void* volatile x = malloc(8);
		free(x);
	});
	other.join();
	EXPECT_EQ(rt_count_read().allocs, 0);
}

TEST(BusySongTest, RenderAllocatesLocksAndLogsNothing)
{
	framework_scope fw;
	tsynth_set_midi_hooks(&g_fake_hooks);
	tsynth_gpio_set_sysfs_root((test_dir() + "/tmp/busy_gpio").c_str());   // never the board's pins
	sampler_effect_install_hooks();
	kalder_engine e;
	kalder_engine_init(KALDER_ENGINE_FLAG_NO_GUI | KALDER_ENGINE_FLAG_NO_UNDO | KALDER_ENGINE_FLAG_SELF_RENDER, 44100,
		nullptr, nullptr, nullptr, nullptr, &e);
	tsynth_net* net = e.net;
	ASSERT_EQ(net->midi_client, &g_fake_client);

	// Every type once; effects twice, the second one bypassed. Generators go to
	// Output, effects take the first generator and go to Output.
	std::vector<int> gens, fxs;
	for (const char* t : g_busy_types) {
		tsynth_handler h = kalder_find_module_handler(t, &e);
		for (int copy = 0; copy < 2; copy++) {
			int m = tsynth_add_module(-1, h, t, 0, 0, 0, 0, e.bpm, e.speed, net);
			ASSERT_GE(m, 0) << t;
			if (strcmp(t, "Vorbis player") == 0) {   // plays only with a file in chunk 0
				std::string ogg = make_ogg(ogg_test_frames(30000, 2), 2, 44100, "busy");
				ASSERT_FALSE(ogg.empty()) << "oggenc (vorbis-tools) is missing";
				memcpy(tsynth_new_chunk(m, 0, ogg.size(), 0, 0, net), ogg.data(), ogg.size());
			}
			tsynth_do_command(m, TSYNTH_CMD_SETUP_FINISHED, net);
			if (strcmp(t, "Sampler") == 0) give_sample(m, net);
			tsynth_open_midi_out(m, "busy", 0, net);
			ASSERT_GE(net->mods[m].midi_out, 0);
			if (is_generator(m, net)) {
				gens.push_back(m);
				break;
			}
			fxs.push_back(m);
			if (copy == 1) tsynth_change_module_flags(m, TSYNTH_FLAG_BYPASS, 0, net);
		}
	}
	ASSERT_FALSE(gens.empty());
	int probe = tsynth_add_module(-1, misbehaving_handler, "Misbehaving", 0, 0, 0, 0, e.bpm, e.speed, net);
	tsynth_make_link(0, probe, net);
	int locked = tsynth_add_module(-1, locked_copy_handler, "Locked copy", 0, 0, 0, 0, e.bpm, e.speed, net);
	ASSERT_GE(locked, 0);
	ASSERT_NE(net->mods[locked].mutex, nullptr);
	fxs.push_back(locked);
	for (int g : gens) tsynth_make_link(0, g, net);
	for (int f : fxs) {
		tsynth_make_link(f, gens[0], net);
		tsynth_make_link(0, f, net);
	}
	// MIDI in: every generator takes the keyboard's notes, and controller 7 moves
	// the first controller of every module that has one.
	for (int g : gens) {
		net->mods[g].midi_in_flags = TSYNTH_MIDI_IN_ALWAYS;
		ASSERT_EQ(tsynth_handle_midi_in_flags(g, net), 0);
	}
	e.selected_module = gens[0];
	for (uint32_t m = 1; m < net->mods_num; m++)
		if (tsynth_module_used((int)m, net) && net->mods[m].ctls_num > 0)
			tsynth_set_ctl_midi_in((int)m, 0, TSYNTH_MIDI_CTL, 7u | 200u << 24, net);

	// Four copies of one 32-line pattern in a row: a note on every generator every
	// other line (and its note-off between), a controller change on every effect
	// every line, a clean of one module in the middle.
	int tracks = std::min((int)(gens.size() + fxs.size()), KALDER_MAX_TRACKS);   // the last effects may go without
	for (int p = 0; p < 4; p++) {
		int slot = kalder_new_pattern(32, tracks, p * 32, 0, (uint32_t)p + 1, &e);
		ASSERT_GE(slot, 0);
		for (int line = 0; line < 32; line++) {
			for (size_t t = 0; t < gens.size(); t++) {
				kalder_pattern_event* c = kalder_get_pattern_cell(slot, (int)t, line, &e);
				c->module = (uint16_t)(gens[t] + 1);
				c->note = line % 2 == 0 ? (uint8_t)(36 + (line * 7 + (int)t * 5) % 48) : 128;
				c->velocity = 100;
				if (line == 16 && t == 0) c->note = 140;
			}
			for (size_t f = 0; f < fxs.size() && (int)(gens.size() + f) < tracks; f++) {
				kalder_pattern_event* c = kalder_get_pattern_cell(slot, (int)(gens.size() + f), line, &e);
				c->module = (uint16_t)(fxs[f] + 1);
				c->ctl_effect = 1 << 8;
				c->value = (uint16_t)((line * 1024) & 0x7FFF);
			}
		}
	}
	kalder_sort_patterns(&e);
	net->cpu_usage_enable = 3;

	// Holds the locked module's mutex while `hold` is set.
	std::atomic<bool> hold { false }, held { false }, quit { false };
	std::thread holder([&] {
		while (!quit) {
			if (hold && !held) {
				omutex_lock(net->mods[locked].mutex);
				held = true;
				while (hold && !quit) std::this_thread::yield();
				omutex_unlock(net->mods[locked].mutex);
				held = false;
			}
			std::this_thread::yield();
		}
	});

	kalder_play(0, 1, -1, &e);
	const int frames = 1024;
	std::vector<int16_t> out(2 * frames);
	uint32_t time = 0;
	bool sound = false, finite = true;
	auto buffer = [&](int i, bool count) {
		bool want_hold = (i / 8) % 2 == 1;
		hold = want_hold;
		while (held != want_hold) std::this_thread::yield();
		static const uint8_t note_on[] = { 0x90, 60, 100, 0xB0, 7, 90 };
		static const uint8_t note_off[] = { 0x80, 60, 0, 0xB0, 7, 20 };
		kalder_render_req req;
		memset(&req, 0, sizeof(req));
		req.out_type = KALDER_SAMPLE_INT16;
		req.out_buf = out.data();
		req.out_channels = 2;
		req.frames = frames;
		req.out_time = time;
		rt_count(count);
		tsynth_cpu_meter_begin(time, net);
		kalder_midi_kbd_decode(0, i % 2 ? note_off : note_on, 6, time, 0, true, &e);
		kalder_render_piece_of_sound(&req, &e);
		tsynth_cpu_meter_end(frames, net);
		rt_count(false);
		time += frames * 50000 / 44100;
		for (int16_t v : out) sound = sound || v != 0;
	};
	// Warm-up: the first pattern and a half, every kind of event and the busy
	// mutex at least once.
	int i = 0;
	g_probe_misbehaves = true;
	rt_count_reset();
	buffer(i++, true);
	rt_counts first = rt_count_read();
	g_probe_misbehaves = false;
	for (; i < 260; i++) buffer(i, false);
	rt_count_reset();
	g_echoes = 0;
	sound = false;
	for (; i < 420; i++) buffer(i, true);
	rt_counts c = rt_count_read();
	quit = true;
	hold = false;
	holder.join();

	// The counting does see the render.
	EXPECT_GE(first.allocs, 2);
	EXPECT_GE(first.writes, 1);
	EXPECT_EQ(c.allocs, 0);
	EXPECT_EQ(c.locks, 0);
	EXPECT_EQ(c.writes, 0);
	EXPECT_GT(g_echoes.load(), 0) << "MIDI echo ran";
	EXPECT_TRUE(sound);
	for (uint32_t m = 0; m < net->mods_num; m++) {
		if (!tsynth_module_used((int)m, net)) continue;
		for (int ch = 0; ch < 2; ch++) {
			const float* b = net->mods[m].channels_out[ch];
			for (int k = 0; b && k < net->buf_size; k++) finite = finite && std::isfinite(b[k]);
		}
	}
	EXPECT_TRUE(finite);
	kalder_stop(&e);
	kalder_engine_close(&e);
	sampler_set_effect_hooks(nullptr);
	tsynth_set_midi_hooks(nullptr);
	tsynth_gpio_set_sysfs_root(nullptr);
}

// The Delay's lengths at their longest in every unit, and the FFT's frame size
// and internal rate through their ranges, changed between pieces on the render's
// thread: lines, buffers and converters were all made at set-up.
TEST(BusySongTest, LongestDelaysAndEveryFftSizeAndRateAllocateNothing)
{
	framework_scope fw;
	tsynth_net* net = harness_net_new(48000, TSYNTH_NET_FLAG_NO_MIDI | TSYNTH_NET_FLAG_NO_VISUAL);
	ASSERT_NE(net, nullptr);
	net->host_value = 0x02010002;   // the one-minute cap
	const int sine = tsynth_add_module(-1, harness_sine_handler, "Sine", 0, 0, 0, 0, 125, 6, net);
	const int delay = tsynth_add_module(-1, tsynth_delay, "Delay", 0, 0, 0, 0, 125, 6, net);
	const int fft = tsynth_add_module(-1, tsynth_fft, "FFT", 0, 0, 0, 0, 125, 6, net);
	ASSERT_GE(sine, 0);
	ASSERT_GE(delay, 0);
	ASSERT_GE(fft, 0);
	for (int m : { delay, fft }) {
		tsynth_make_link(m, sine, net);
		tsynth_make_link(0, m, net);
		tsynth_do_command(m, TSYNTH_CMD_SETUP_FINISHED, net);
	}
	enum { D_DELAY_L = 2, D_DELAY_R = 3, D_UNIT = 8, D_MULTIPLIER = 9, F_RATE = 0, F_CHANNELS = 1, F_BUFFER = 2,
		F_OVERLAP = 3 };
	tsynth_set_ctl(fft, F_CHANNELS, 1, net);   // stereo: the channel count is not what is tested
	struct step
	{
		int mod, ctl, value;
	};
	std::vector<step> steps;
	for (int unit = 0; unit <= 9; unit++) {
		steps.push_back({ delay, D_UNIT, unit });
		steps.push_back({ delay, D_MULTIPLIER, 15 });
		steps.push_back({ delay, D_DELAY_L, 32768 });   // scaled: the controller's maximum
		steps.push_back({ delay, D_DELAY_R, 32768 });
	}
	for (int rate = 0; rate <= 9; rate++) {
		steps.push_back({ fft, F_RATE, rate });
		for (int size = 0; size <= 7; size++) steps.push_back({ fft, F_BUFFER, rate % 2 ? 7 - size : size });
		steps.push_back({ fft, F_OVERLAP, rate % 3 });
	}
	std::vector<float> l(1024), r(1024);
	bool sound = false;
	auto piece = [&](const step* s, bool note = false) {
		tsynth_clear_events(net);
		if (note) harness_note_on(net, sine, 1, 60, 256, 0);
		if (s) tsynth_set_ctl(s->mod, s->ctl, s->value, net);
		tsynth_set_render_piece(256, 0, nullptr, 0, 0, net);
		tsynth_render_all(net);
		for (int ch = 0; ch < 2; ch++)
			for (int k = 0; k < 256; k++)
				if (net->mods[0].channels_in[ch]) (ch ? r : l)[k] = net->mods[0].channels_in[ch][k];
		for (int k = 0; k < 256; k++) sound = sound || l[k] != 0.0f;
	};
	for (int i = 0; i < 8; i++) piece(nullptr, i == 0);   // warm-up: the render's own scratch
	rt_count_reset();
	bool finite = true;
	for (const step& s : steps) {
		rt_count(true);
		piece(&s);
		piece(nullptr);
		rt_count(false);
		for (int k = 0; k < 256; k++) finite = finite && std::isfinite(l[k]) && std::isfinite(r[k]);
	}
	const rt_counts c = rt_count_read();
	EXPECT_EQ(c.allocs, 0);
	EXPECT_EQ(c.locks, 0);
	EXPECT_EQ(c.writes, 0);
	EXPECT_TRUE(finite);
	EXPECT_TRUE(sound);
	tsynth_close(net);
}

// An Echo whose lines could not be made when it was created gets them at
// set-up, as long as its period then; a longer period asked while it plays is
// held to those lines, never grown on the render's thread.
TEST(BusySongTest, AnEchoWithoutItsFullLinesAllocatesNothingWhenItsPeriodGrows)
{
	framework_scope fw;
	tsynth_net* net = harness_net_new(44100, TSYNTH_NET_FLAG_NO_MIDI | TSYNTH_NET_FLAG_NO_VISUAL);
	ASSERT_NE(net, nullptr);
	net->host_value = 0x02010002;
	const int sine = tsynth_add_module(-1, harness_sine_handler, "Sine", 0, 0, 0, 0, 125, 6, net);
	omem_set_refuse_hook([](size_t, const char* owner) { return owner && !strcmp(owner, "echo_init"); });
	const int echo = tsynth_add_module(-1, tsynth_echo, "Echo", 0, 0, 0, 0, 125, 6, net);
	omem_set_refuse_hook(nullptr);
	omem_take_failure_size();
	ASSERT_GE(sine, 0);
	ASSERT_GE(echo, 0);
	enum { E_DELAY = 3, E_UNIT = 5 };
	tsynth_make_link(echo, sine, net);
	tsynth_make_link(0, echo, net);
	tsynth_set_ctl(echo, E_DELAY, 64, net);   // a quarter second
	tsynth_do_command(echo, TSYNTH_CMD_SETUP_FINISHED, net);
	bool sound = false, finite = true;
	auto piece = [&](int ctl, int value, bool note) {
		tsynth_clear_events(net);
		if (note) harness_note_on(net, sine, 1, 60, 256, 0);
		if (ctl >= 0) tsynth_set_ctl(echo, ctl, value, net);
		tsynth_set_render_piece(256, 0, nullptr, 0, 0, net);
		tsynth_render_all(net);
		for (int ch = 0; ch < 2; ch++)
			for (int k = 0; net->mods[0].channels_in[ch] && k < 256; k++) {
				const float v = net->mods[0].channels_in[ch][k];
				sound = sound || v != 0.0f;
				finite = finite && std::isfinite(v);
			}
	};
	for (int i = 0; i < 8; i++) piece(-1, 0, i == 0);   // warm-up
	rt_count_reset();
	rt_count(true);
	piece(E_UNIT, 1, false);      // ms
	piece(E_DELAY, 32768, false);  // scaled: four seconds
	for (int i = 0; i < 400; i++) piece(-1, 0, false);
	rt_count(false);
	const rt_counts c = rt_count_read();
	EXPECT_EQ(c.allocs, 0);
	EXPECT_EQ(c.locks, 0);
	EXPECT_EQ(c.writes, 0);
	EXPECT_TRUE(sound);
	EXPECT_TRUE(finite);
	tsynth_close(net);
}
