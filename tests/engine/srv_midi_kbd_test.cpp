// MIDI keyboard input end to end: a private `jackd -d dummy`, the engine
// rendering slot 0 of a JACK sound stream (its MIDI input read inside the JACK
// process callback), and outside senders on "Kalder:Keyboard1": jack_midiseq's
// notes, and the project's midisend tool for clock, start, stop and song
// position.
#include "base/jack_api.h"
#include "base/oprofile.h"
#include "base/sound.h"
#include "engine/engine.h"
#include "engine/patterns.h"
#include "engine/rings.h"
#include "engine/transport.h"
#include "stream_slot.h"
#include "synth/midi_io.h"
#include "support/jack_server.h"
#include "support/test_env.h"
#include <atomic>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <string>
#include <unistd.h>

namespace {

// Every wait here allows 8 s, asked every 2 ms: senders start and connect
// slowly in the sanitizer build.
constexpr int kWaitMs = HANG_MS;
constexpr int kPollMs = 2;

// The module the keyboard plays: counts its note-ons (JACK's thread).
std::atomic<int> g_note_ons;
std::atomic<int> g_last_note;
int64_t keys_handler(int mod_num, tsynth_event* ev, tsynth_net*)
{
	switch (ev->command) {
	case TSYNTH_CMD_GET_NAME: return (int64_t)(intptr_t) "Keys";
	case TSYNTH_CMD_GET_FLAGS: return TSYNTH_FLAG_GENERATOR;
	case TSYNTH_CMD_GET_OUTPUTS: return 1;
	case TSYNTH_CMD_NOTE_ON:
		if (mod_num >= 0) {
			g_last_note = ev->note;
			g_note_ons++;
		}
		return 0;
	default: return 0;
	}
}

class JackMidiKeyboardTest : public ::testing::Test
{
protected:
	jack_server server;
	framework_scope* fw = nullptr;
	ombrel_sound ss {};
	kalder_engine e {};
	bool engine_made = false;
	pid_t sender = -1;
	int sender_in = -1;

	void SetUp() override
	{
		ASSERT_EQ(ojack_load(), 0) << "the JACK library (libjack) is a dependency: run tools/install-deps.sh";
		ASSERT_TRUE(server.start(48000, 512, true, 10000)) << read_file(tmp_path("jackd.log"));
		fw = new framework_scope;
		oprofile_apply_overrides("audiodriver=jack", '|', nullptr);
		oprofile_set_str_value("midi_kbd", "", nullptr);   // the port opens; senders connect to it
		tsynth_set_midi_hooks(tsynth_midi_client_hooks());
		ASSERT_EQ(ombrel_sound_init(&ss, nullptr, 0, -1, -1, 0), 0);
		ASSERT_STREQ(ombrel_sound_get_driver_name(&ss), "jack");
		kalder_engine_init(0, ss.freq, nullptr, &ss, stream_host, &ss, &e);
		engine_made = true;
		ASSERT_NE(e.midi_kbd, nullptr);
		ASSERT_GE(e.midi_kbd->port[0], 0);

		kalder_host(KALDER_CB_LOCK, &e);
		int keys = tsynth_add_module(-1, keys_handler, "Keys", 0, 0, 0, 0, e.bpm, e.speed, e.net);
		tsynth_make_link(0, keys, e.net);
		e.selected_module = keys;
		kalder_new_pattern(4096, 1, 0, 0, 1, &e);
		kalder_sort_patterns(&e);
		kalder_host(KALDER_CB_UNLOCK, &e);
		g_note_ons = 0;
		g_last_note = -1;

		ombrel_sound_set_slot_callback(&ss, 0, slot_render, &e);
		ombrel_sound_play(&ss, 0);
	}

	void TearDown() override
	{
		if (sender_in >= 0) close(sender_in);
		// At the end of its input the sender closes its JACK client itself; a
		// sender killed half way through that makes the server wait for it.
		for (int i = 0; i < 500 && sender > 0; i++) {
			if (waitpid(sender, nullptr, WNOHANG) == sender) sender = -1;
			else usleep(10000);
		}
		end_process(&sender);
		if (engine_made) {
			ombrel_sound_stop(&ss, 0);
			ombrel_sound_remove_slot_callback(&ss, 0);
			kalder_engine_close(&e);   // the MIDI client goes before the stream
		}
		ombrel_sound_deinit(&ss);
		tsynth_set_midi_hooks(nullptr);
		delete fw;
		server.stop();
	}

	// Song position in ticks (line * speed + tick), read under the stream lock.
	int position()
	{
		ombrel_sound_stream_lock(&ss);
		int p = e.line * e.speed + e.tick;
		ombrel_sound_stream_unlock(&ss);
		return p;
	}

	void send(const std::string& command)
	{
		std::string line = command + "\n";
		ASSERT_EQ(write(sender_in, line.data(), line.size()), (ssize_t)line.size());
	}

	void start_sender()
	{
		std::string bin = KALDER_BIN;
		std::string tool = bin.substr(0, bin.rfind('/')) + "/midisend";
		ASSERT_EQ(access(tool.c_str(), X_OK), 0) << tool << " is not built";
		sender = spawn({ tool, "midisend", "Kalder:Keyboard1" }, tmp_path("midisend.txt"), &sender_in);
		ASSERT_GT(sender, 0);
		ASSERT_TRUE(wait_for([&] { return read_file(tmp_path("midisend.txt")).find("ready") != std::string::npos; }, kWaitMs, kPollMs))
			<< read_file(tmp_path("midisend.txt"));
	}
};

TEST_F(JackMidiKeyboardTest, NotesFromASequencerPlayTheSelectedModule)
{
	// Middle C for a sixth of every quarter second.
	sender = spawn({ "jack_midiseq", "seq", "12000", "0", "60", "2000" }, tmp_path("midiseq.txt"));
	ASSERT_GT(sender, 0);
	bool connected = wait_for([&] { return system("jack_connect seq:out Kalder:Keyboard1 2>/dev/null") == 0; }, kWaitMs, kPollMs);
	ASSERT_TRUE(connected) << read_file(tmp_path("midiseq.txt"));
	ASSERT_TRUE(wait_for([&] { return g_note_ons.load() >= 2; }, kWaitMs, kPollMs));
	EXPECT_EQ(g_last_note.load(), 60);
	EXPECT_EQ(kalder_shared(e.playing).load(), 0);   // notes play without the song
}

TEST_F(JackMidiKeyboardTest, ClockStartAndStopDriveTheSong)
{
	ombrel_sound_stream_lock(&ss);
	e.song_flags = KALDER_SONG_FLAG_MIDI_START_STOP | KALDER_SONG_FLAG_MIDI_CLOCK | KALDER_SONG_FLAG_MIDI_SONG_POS;
	ombrel_sound_stream_unlock(&ss);
	ASSERT_NO_FATAL_FAILURE(start_sender());

	send("start");
	ASSERT_TRUE(wait_for([&] { return kalder_shared(e.playing).load() == 1; }, kWaitMs, kPollMs));
	EXPECT_EQ(e.clock_sync, 1);
	// Without pulses the song stands, although its own tempo would move it.
	int p0 = position();
	otime_sleep(300);
	EXPECT_EQ(position(), p0);

	// 48 pulses at 150 beats per minute: 48 ticks, two beats, eight lines.
	send("clock 150 48");
	ASSERT_TRUE(wait_for([&] { return position() >= p0 + 48; }, kWaitMs, kPollMs));
	otime_sleep(300);
	EXPECT_EQ(position(), p0 + 48);
	EXPECT_EQ(e.line, (p0 + 48) / 6);

	// Song position 16 sixteenths at speed 6: line 16, entered by the next pulse.
	send("pos 16");
	ASSERT_TRUE(wait_for([&] { return position() == 16 * 6 - 1; }, kWaitMs, kPollMs)) << position();
	send("clock 150 1");
	ASSERT_TRUE(wait_for([&] { return kalder_shared(e.line).load() == 16; }, kWaitMs, kPollMs));
	EXPECT_EQ(kalder_shared(e.playing).load(), 1);

	send("stop");
	ASSERT_TRUE(wait_for([&] { return kalder_shared(e.playing).load() == 0; }, kWaitMs, kPollMs));
	EXPECT_EQ(e.clock_sync, 0);
	send("quit");
	EXPECT_TRUE(wait_for([&] { return read_file(tmp_path("midisend.txt")).find("idle") != std::string::npos; }, kWaitMs, kPollMs));
}

}
