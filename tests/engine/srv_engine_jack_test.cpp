// The engine on slot 0 of the JACK driver against a private `jackd -d dummy`:
// a busy song plays through the server and sounds, and follows the transport
// this thread moves about meanwhile. Whether the render keeps within the
// server's period (xruns, the longest render) depends on the machine and its
// load: `make bench` reports it (engine_jack_bench).
#include "base/oprofile.h"
#include "base/sound.h"
#include "base/sound_device.h"
#include "engine/engine.h"
#include "engine/patterns.h"
#include "engine/rings.h"
#include "engine/transport.h"
#include "jack_song.h"
#include "stream_slot.h"
#include "support/jack_server.h"
#include "support/test_env.h"
#include <atomic>
#include <cstring>
#include <gtest/gtest.h>

namespace {

const int RATE = JACK_SONG_RATE;
const int PERIOD = JACK_SONG_PERIOD;
// How long the server lets a client take before it drops it: the client
// opening under the sanitizers on a loaded machine needs more than the default.
const int CLIENT_TIMEOUT_MS = 10000;

// What the JACK thread saw; each field written there only.
struct slot_watch
{
	kalder_engine* e = nullptr;
	std::atomic<int> renders { 0 };
	std::atomic<int> sounding { 0 };   // renders that wrote a sample other than 0
};

int watched_render(ombrel_sound* ss, int slot)
{
	slot_watch* w = (slot_watch*)ss->slots[slot].user_data;
	int r = slot_render_engine(ss, slot, w->e);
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

TEST(EngineJackTest, BusySongPlaysThroughJackAndFollowsTheTransport)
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
	ASSERT_TRUE(jack_song_build(&e));
	slot_watch w;
	w.e = &e;
	ombrel_sound_set_slot_callback(&ss, 0, watched_render, &w);
	ombrel_sound_play(&ss, 0);

	auto line = [&] { return kalder_shared(e.line).load(); };
	bool running = wait_for([&] { return w.renders >= 10; });
	int renders_before = w.renders, sounding_before = w.sounding;
	// Each move is followed until the song has played on from it, to a line the
	// song would not reach from where it was without a long way round.
	struct move
	{
		int to, from, below;
	};
	const move moves[] = { { 40, 44, 60 }, { 8, 12, 36 }, { 50, 54, 62 }, { 20, 24, 48 } };
	int moved = 0;
	if (running) {
		kalder_play(0, 1, -1, &e);
		running = wait_for([&] { return line() >= 4; });
		for (const move& m : moves) {
			if (!running) break;
			kalder_rewind(m.to, -1, &e);
			running = wait_for([&] { return line() >= m.from && line() < m.below; });
			moved += running;
		}
		kalder_stop(&e);
	}
	int renders = w.renders - renders_before, sounding = w.sounding - sounding_before;
	int at = line();

	ombrel_sound_stream_lock(&ss);
	ombrel_sound_remove_slot_callback(&ss, 0);
	ombrel_sound_stream_unlock(&ss);
	kalder_engine_close(&e);
	ombrel_sound_deinit(&ss);

	EXPECT_TRUE(running) << "line " << at << " after " << moved << " moves\n" << read_file(tmp_path("jackd.log"));
	EXPECT_EQ(moved, 4);
	// at least 20 lines of song (2.4 s, some 56 periods of 43 ms), most sounding
	EXPECT_GT(renders, 40);
	EXPECT_GT(sounding, renders / 2);
}

}
