// The engine on slot 0 of the JACK driver against a private `jackd -d dummy`:
// a busy song plays through the server and sounds, and follows the transport
// this thread moves about meanwhile; a stopped network that fell silent is
// left out of the periods and still plays a live note at once. Whether the render keeps within the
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
#include "synth/modules/modules.h"
#include "stream_slot.h"
#include "support/jack_server.h"
#include "support/test_env.h"
#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <optional>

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
	std::atomic<int> last_sound { -1 };   // `renders` before the latest sounding render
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
				w->last_sound = w->renders.load();
				break;
			}
	}
	w->renders++;
	return r;
}

// A private dummy server and the framework's sound stream playing through it.
struct EngineJackTest : testing::Test
{
	jack_server server;
	std::optional<framework_scope> fw;
	ombrel_sound ss = {};

	void open_stream()
	{
		ASSERT_TRUE(server.start(RATE, PERIOD, false, CLIENT_TIMEOUT_MS)) << read_file(tmp_path("jackd.log"));
		fw.emplace();
		oprofile_apply_overrides("audiodriver=jack", '|', nullptr);
		ASSERT_EQ(ombrel_sound_init(&ss, nullptr, OMBREL_SOUND_TYPE_INT16, -1, -1, 0), 0);
		ASSERT_STREQ(ombrel_sound_get_driver_name(&ss), "jack");
	}
};

TEST_F(EngineJackTest, BusySongPlaysThroughJackAndFollowsTheTransport)
{
	ASSERT_NO_FATAL_FAILURE(open_stream());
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


// Stopped, a Generator through a Delay of 1.37 s: once everything has fallen
// silent the periods go on without the network, a live note sounds in the next
// period, its echo comes after a silence longer than the one that lets the
// network rest, and the meters (the CPU load's too) come back to rest.
TEST_F(EngineJackTest, StoppedNetworkRestsAndALiveNoteWakesIt)
{
	ASSERT_NO_FATAL_FAILURE(open_stream());

	kalder_engine e;
	kalder_engine_init(KALDER_ENGINE_FLAG_NO_MIDI, ss.freq, nullptr, &ss, stream_host, &ss, &e);
	const int generator_type = 5;   // "Generator" in the module type table
	int gen = tsynth_add_module(-1, kalder_module_types[generator_type], "Generator", 0, 0, 0, 0, e.bpm, e.speed, e.net);
	int delay = tsynth_add_module(-1, tsynth_delay, "Delay", 0, 0, 0, 0, e.bpm, e.speed, e.net);
	ASSERT_GT(gen, 0);
	ASSERT_GT(delay, 0);
	tsynth_do_command(gen, TSYNTH_CMD_SETUP_FINISHED, e.net);
	tsynth_make_link(delay, gen, e.net);
	tsynth_make_link(0, delay, e.net);
	tsynth_do_command(delay, TSYNTH_CMD_SETUP_FINISHED, e.net);
	enum { D_DELAY_L = 2, D_DELAY_R = 3, D_UNIT = 8, D_MULTIPLIER = 9 };
	// Frames at 48 kHz: a unit whose lines (and so the Delay's work after its
	// input fell silent) last ten seconds, where milliseconds would take a minute.
	tsynth_set_ctl(delay, D_UNIT, 8, e.net);
	tsynth_set_ctl(delay, D_DELAY_L, 32768, e.net);   // the maximum: 32768 frames
	tsynth_set_ctl(delay, D_DELAY_R, 32768, e.net);
	tsynth_set_ctl(delay, D_MULTIPLIER, 2, e.net);
	const int delay_periods = 2 * 32768 / PERIOD;   // 1.37 s
	const int held_periods = 3;

	slot_watch w;
	w.e = &e;
	// Both CPU meters on, as with the window's monitors shown.
	e.net->cpu_usage_enable = 3;
	std::atomic_ref<float> cpu_peak(e.net->cpu_usage1);
	ombrel_sound_set_slot_callback(&ss, 0, watched_render, &w);
	ombrel_sound_play(&ss, 0);
	auto resting = [&] { return kalder_shared(e.quiet_frames).load() >= e.freq; };
	auto live = [&](bool on) {
		kalder_live_event ev;
		memset(&ev, 0, sizeof(ev));
		ev.note = 48;
		ev.velocity = 128;
		ev.module = (uint16_t)gen;
		ev.flags = on ? KALDER_LIVE_FLAG_ON : 0;
		kalder_send_live_event(&ev, &e);
	};

	bool rested = wait_for(resting);
	// The render that brought the network to rest may still raise the peak.
	int rested_at = w.renders;
	rested = rested && wait_for([&] { return w.renders >= rested_at + 2; });
	cpu_peak.store(0);
	int at_rest = w.renders;
	bool kept_running = rested && wait_for([&] { return w.renders >= at_rest + 12; });
	int sounding_at_rest = w.sounding;
	// The period's bookkeeping at rest is no load of the network: nothing to redraw.
	float cpu_at_rest = cpu_peak.load();

	int sent = w.renders;
	live(true);
	bool sounded = kept_running && wait_for([&] { return w.last_sound >= sent; });
	int first_sound = w.last_sound;
	bool held = sounded && wait_for([&] { return w.renders >= first_sound + held_periods; });
	int released = w.renders;
	live(false);
	bool rested_again = held && wait_for([&] { return w.renders > released + 2 && resting(); });
	int last_sound = w.last_sound;
	uint32_t now = otime_ticks();
	int level_l = kalder_get_history(0, now, &e), level_r = kalder_get_history(1, now, &e);

	ombrel_sound_stream_lock(&ss);
	ombrel_sound_remove_slot_callback(&ss, 0);
	ombrel_sound_stream_unlock(&ss);
	kalder_engine_close(&e);
	ombrel_sound_deinit(&ss);

	ASSERT_TRUE(rested) << read_file(tmp_path("jackd.log"));
	ASSERT_TRUE(kept_running);
	EXPECT_EQ(sounding_at_rest, 0);
	EXPECT_EQ(cpu_at_rest, 0.0f);
	ASSERT_TRUE(sounded);
	// The note is read at the start of the period after it was sent; the render
	// under way when it was sent may have started before it.
	EXPECT_LE(first_sound - sent, 1);
	ASSERT_TRUE(rested_again);
	// The echo of the held note, after more than a second of silence.
	EXPECT_GE(last_sound, first_sound + delay_periods - 1);
	EXPECT_GT(last_sound, released + delay_periods - held_periods);
	EXPECT_EQ(level_l, 0);
	EXPECT_EQ(level_r, 0);
}

}
