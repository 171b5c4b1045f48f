// The engine on slot 0 of the JACK driver against a private `jackd -d dummy`:
// a busy song plays for some 3 s, moved about from this thread meanwhile, and
// the server must not miss a period. The dummy server keeps time by the clock,
// so a render that blocks or stalls the process thread longer than a period
// shows as an xrun, which JACK reports to every active client; a second client
// of this process counts them.
#include "base/jack_api.h"
#include "base/oprofile.h"
#include "base/sound.h"
#include "base/sound_device.h"
#include "engine/engine.h"
#include "engine/patterns.h"
#include "engine/rings.h"
#include "engine/transport.h"
#include "stream_slot.h"
#include "support/jack_server.h"
#include "support/test_env.h"
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

const int RATE = 48000;
// 43 ms. The render of this song takes some 6 ms of it under the sanitizers
// (the longest some 15 ms); the margin covers a two-core machine busy with other
// tests, while a render that stalls for some 40 ms still misses a period.
const int PERIOD = 2048;
// How long the server lets a client take before it drops it: the client
// opening under the sanitizers on a loaded machine needs more than the default.
const int CLIENT_TIMEOUT_MS = 10000;
const int ANALOG_TYPE = 1;      // "Analog generator" in the module type table
const int GENERATOR_TYPE = 5;   // "Generator"

// What the JACK thread saw; each field written there only.
struct slot_watch
{
	kalder_engine* e = nullptr;
	std::atomic<int> renders { 0 };
	std::atomic<int> sounding { 0 };         // renders that wrote a sample other than 0
	std::atomic<int64_t> longest_us { 0 };   // longest render, for the failure message
};

int watched_render(ombrel_sound* ss, int slot)
{
	slot_watch* w = (slot_watch*)ss->slots[slot].user_data;
	auto t0 = std::chrono::steady_clock::now();
	int r = slot_render_engine(ss, slot, w->e);
	int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
	if (us > w->longest_us.load()) w->longest_us = us;
	if (r == 1) {
		const int16_t* s = (const int16_t*)ss->slots[slot].buffer;
		int n = ss->slots[slot].frames * ss->out_channels;
		for (int i = 0; i < n; i++)
			if (s[i] != 0) {
				w->sounding++;
				break;
			}
	}
	w->renders++;
	return r;
}

int count_xrun(void* arg)
{
	((std::atomic<int>*)arg)->fetch_add(1);
	return 0;
}

// 8 Analog generators and 8 Generators into the Output; 4 patterns of 64 lines
// and 16 tracks, all from line 0, with a note on every track of every line.
void build_song(kalder_engine* e)
{
	std::vector<int> mods;
	for (int i = 0; i < 16; i++) {
		int type = i < 8 ? ANALOG_TYPE : GENERATOR_TYPE;
		int m = tsynth_add_module(-1, kalder_module_types[type], i < 8 ? "Analog" : "Generator", 0, 0, 0, 0, e->bpm,
			e->speed, e->net);
		ASSERT_GT(m, 0);
		tsynth_do_command(m, TSYNTH_CMD_SETUP_FINISHED, e->net);
		tsynth_make_link(0, m, e->net);
		mods.push_back(m);
	}
	for (int p = 0; p < 4; p++) {
		int slot = kalder_new_pattern(64, 16, 0, p * 32, (uint32_t)p + 1, e);
		ASSERT_GE(slot, 0);
		for (int line = 0; line < 64; line++)
			for (int t = 0; t < 16; t++) {
				kalder_pattern_event* c = kalder_get_pattern_cell(slot, t, line, e);
				ASSERT_NE(c, nullptr);
				c->note = (uint8_t)(37 + (line + t * 7 + p * 3) % 36);
				c->velocity = 65;
				c->module = (uint16_t)(mods[(size_t)(t + p) % mods.size()] + 1);
			}
	}
	kalder_sort_patterns(e);
	e->net->global_volume = 16;
}

TEST(EngineJackTest, BusySongPlaysWithoutXruns)
{
	jack_server server;
	ASSERT_TRUE(server.start(RATE, PERIOD, false, CLIENT_TIMEOUT_MS)) << read_file(tmp_path("jackd.log"));
	framework_scope fw;
	oprofile_apply_overrides("audiodriver=jack", '|', nullptr);
	ombrel_sound ss;
	memset(&ss, 0, sizeof(ss));
	ASSERT_EQ(ombrel_sound_init(&ss, nullptr, OMBREL_SOUND_TYPE_INT16, -1, -1, 0), 0);
	ASSERT_STREQ(ombrel_sound_get_driver_name(&ss), "jack");
	ASSERT_EQ(sound_get_device(&ss)->jack_buffer_frames, (uint32_t)PERIOD);

	kalder_engine e;
	kalder_engine_init(KALDER_ENGINE_FLAG_NO_MIDI, ss.freq, nullptr, &ss, stream_host, &ss, &e);
	build_song(&e);
	slot_watch w;
	w.e = &e;
	ombrel_sound_set_slot_callback(&ss, 0, watched_render, &w);
	ombrel_sound_play(&ss, 0);

	std::atomic<int> xruns(0);
	jack_status_t status = (jack_status_t)0;
	jack_client_t* watch = ojack_client_open("xrun_watch", JackNoStartServer, &status);
	bool watching = watch && ojack_set_xrun_callback(watch, count_xrun, &xruns) == 0 && ojack_activate(watch) == 0;
	// Clients joining the graph may cost the server a period; counting starts after.
	bool running = watching && wait_for([&] { return w.renders >= 10; });
	otime_sleep(100);

	int xruns_before = xruns, renders_before = w.renders, furthest = 0;
	if (running) {
		kalder_play(0, 0, -1, &e);
		for (int i = 0; i < 6; i++) {
			otime_sleep(500);
			furthest = std::max(furthest, kalder_shared(e.line).load());
			kalder_rewind(i * 5 % 16, -1, &e);
		}
		kalder_stop(&e);
		otime_sleep(200);   // a late period is reported on the client's notification thread
	}
	int xruns_playing = xruns - xruns_before;
	int renders = w.renders - renders_before;

	if (watch) ojack_client_close(watch);
	ombrel_sound_stream_lock(&ss);
	ombrel_sound_remove_slot_callback(&ss, 0);
	ombrel_sound_stream_unlock(&ss);
	kalder_engine_close(&e);
	ombrel_sound_deinit(&ss);

	ASSERT_TRUE(watching) << "status " << status;
	ASSERT_TRUE(running);
	EXPECT_EQ(xruns_playing, 0) << "longest render " << w.longest_us.load() << " us of a "
								<< PERIOD * 1000000 / RATE << " us period\n"
								<< read_file(tmp_path("jackd.log"));
	EXPECT_GT(renders, 40);   // some 80 periods in the 3.2 s
	EXPECT_GT(w.sounding.load(), 20);
	EXPECT_GT(furthest, 4);   // the song moved on from each rewind
}

}
