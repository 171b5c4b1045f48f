// Module MIDI output end to end: a network owned by an engine whose sound stream
// runs on a private `jackd -d dummy` opens its MIDI client inside that stream's
// JACK client; a module's output port shows up in the server with its name, and
// what it sends reaches a JACK MIDI monitor.
#include "base/ombrel.h"
#include "base/omem.h"
#include "base/oprofile.h"
#include "base/sound.h"
#include "engine/engine.h"
#include "support/net_harness.h"
#include "support/jack_server.h"
#include "support/test_env.h"
#include "synth/midi_io.h"
#include "synth/net.h"
#include <gtest/gtest.h>
#include <string>

namespace {
std::string ports()
{
	std::string out;
	run_shell("jack_lsp", &out);
	return out;
}

struct SrvMidiIoTest : testing::Test
{
	jack_server server;
	pid_t monitor = -1;
	framework_scope* fw = nullptr;
	ombrel_sound ss {};
	kalder_engine* engine = nullptr;
	tsynth_net* net = nullptr;

	void SetUp() override
	{
		// In step with its clients, the server waits for a late one instead of
		// dropping its period's output: a busy machine must not lose a message.
		ASSERT_TRUE(server.start(48000, 256, true, 10000)) << read_file(tmp_path("jackd.log"));
		fw = new framework_scope;
		oprofile_apply_overrides("audiodriver=jack", '|', nullptr);
		ASSERT_EQ(ombrel_sound_init(&ss, nullptr, 0, -1, -1, 0), 0);
		ASSERT_STREQ(ombrel_sound_get_driver_name(&ss), "jack");
		engine = (kalder_engine*)omem_znew(sizeof(kalder_engine), "SrvMidiIoTest");
		ASSERT_NE(engine, nullptr);
		engine->sound = &ss;
		tsynth_set_midi_hooks(tsynth_midi_client_hooks());
		net = (tsynth_net*)omem_new(sizeof(tsynth_net), "SrvMidiIoTest");
		ASSERT_EQ(tsynth_init(0, ss.freq, 125, 6, engine, 0, net), 0);
		ASSERT_NE(net->midi_client, nullptr) << "the MIDI client opens on the engine's stream";
	}
	void TearDown() override
	{
		if (net) tsynth_close(net);
		tsynth_set_midi_hooks(nullptr);
		omem_free(engine);
		ombrel_sound_deinit(&ss);
		delete fw;
		// The monitor closes its client on SIGINT (not on SIGTERM): a client that
		// vanished unclosed would hold the server, which waits for every client,
		// for minutes before it ends.
		end_process(&monitor, SIGINT);
		server.stop();
	}
};
}

TEST_F(SrvMidiIoTest, ModulePortAppearsWithItsNameAndCarriesBankAndProgram)
{
	int g = -1;
	for (int i = 0; i < 3; i++) g = tsynth_add_module(-1, harness_silent_handler, nullptr, 0, 0, 0, 0, 125, 6, net);
	ASSERT_EQ(g, 3);
	tsynth_rename(g, "Generator2", net);

	monitor = spawn({ "stdbuf", "-oL", "jack_midi_dump" }, tmp_path("dump.txt"));
	ASSERT_GT(monitor, 0);
	ASSERT_TRUE(wait_for([] { return ports().find("midi-monitor:input") != std::string::npos; }, HANG_MS, 10));

	ASSERT_EQ(tsynth_open_midi_out(g, "midi-monitor:input", 0, net), 0);
	ASSERT_GE(net->mods[g].midi_out, 0);
	std::string list = ports();
	size_t at = list.find(":3 Generator2 MIDI OUT\n");
	ASSERT_NE(at, std::string::npos) << list;
	// the port opens connected to the device it names: the monitor hears it

	tsynth_set_midi_out_program(g, 200, 5, net);
	std::string dump;
	wait_for(
		[&] {
			dump = read_file(tmp_path("dump.txt"));
			return dump.find("c0 05") != std::string::npos;
		},
		HANG_MS, 10);
	EXPECT_NE(dump.find("b0 00 01"), std::string::npos) << dump;
	EXPECT_NE(dump.find("b0 20 48"), std::string::npos) << dump;
	EXPECT_NE(dump.find("c0 05"), std::string::npos) << dump << read_file(tmp_path("jackd.log"));

	// Removing the module closes its port.
	tsynth_remove_module(g, net);
	EXPECT_EQ(ports().find("Generator2 MIDI OUT"), std::string::npos);
}
