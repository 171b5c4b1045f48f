// The host lock (the sound stream's) is held only for copies and exchanges: a
// module's blocks are written, and a MIDI port opened or closed, without it.
// Counted through the host callback, never timed.
#include "engine/module_fixture.h"
#include "base/ofs.h"
#include "base/omem.h"
#include "base/oprofile.h"
#include "engine/engine.h"
#include "engine/project.h"
#include "support/test_env.h"
#include "synth/midi_io.h"
#include "synth/modules/modules.h"
#include "synth/sampler.h"
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

int g_depth, g_locks;
// What the memory in use grew by while the lock was held, summed over holds:
// the bytes copied there (a copy is a new block that outlives the hold).
uint64_t g_lock_start, g_locked_growth;
// Runs as the lock is taken, standing for another thread that had it.
std::function<void()> g_on_lock;

int host_callback(int code, void*, kalder_engine*)
{
	if (code == KALDER_CB_LOCK) {
		if (g_depth++ == 0) g_lock_start = omem_get_in_use();
		g_locks++;
		if (g_on_lock) g_on_lock();
	}
	if (code == KALDER_CB_UNLOCK && --g_depth == 0) {
		uint64_t now = omem_get_in_use();
		if (now > g_lock_start) g_locked_growth += now - g_lock_start;
	}
	return 0;
}

// A MIDI system that notes the lock depth at every port it opens or closes.
struct port_call
{
	bool open;
	int port, depth;
};
std::vector<port_call> g_ports;
int g_next_port, g_sent;
int g_client;   // stands for the client: never looked into

int send(tsynth_net*, int, uint32_t, const uint8_t*, int)
{
	g_sent++;
	return 0;
}
void close_port(tsynth_net*, int port) { g_ports.push_back({ false, port, g_depth }); }
int open_port(tsynth_net*, const char*, const char*)
{
	g_ports.push_back({ true, g_next_port, g_depth });
	return g_next_port++;
}
const tsynth_midi_hooks g_hooks = { nullptr, nullptr, send, close_port, open_port, nullptr };

std::string saved(const std::function<int(int)>& save)
{
	int r = -1;
	std::string out = stand_in::save_to_memory(save, &r);
	return r == 0 ? out : std::string();
}

}  // namespace

TEST(HostLockHoldTest, ModuleBlocksAreWrittenAfterTheLockIsReleased)
{
	framework_scope fw;
	oprofile_set_int_value("undosize", 4096, nullptr);
	kalder_engine e;
	kalder_engine_init(KALDER_ENGINE_FLAG_NO_MIDI | KALDER_ENGINE_FLAG_NO_GUI | KALDER_ENGINE_FLAG_NO_VISUAL, 44100,
		nullptr, nullptr, host_callback, nullptr, &e);
	tsynth_net* net = e.net;
	int m = tsynth_add_module(-1, tsynth_delay, "Delay", 0, 0, 0, 0, e.bpm, e.speed, net);
	ASSERT_GE(m, 0);
	tsynth_do_command(m, TSYNTH_CMD_SETUP_FINISHED, net);
	tsynth_make_link(0, m, net);
	// Data of some size, as a sample would be.
	void* chunk = tsynth_new_chunk(m, 0, 256 * 1024, 0, 44100, net);
	ASSERT_NE(chunk, nullptr);
	memset(chunk, 0x5A, 256 * 1024);

	g_locks = 0;
	e.blocks_locked = 0;
	std::string file = saved([&](int fd) { return kalder_save_module_to_fd(m, fd, KALDER_MODSAVE_LINKS, &e, nullptr); });
	ASSERT_GT(file.size(), 256u * 1024);
	EXPECT_GE(g_locks, 1) << "the module's data is copied under the lock";
	EXPECT_EQ(e.blocks_locked, 0) << "module file";
	EXPECT_EQ(g_depth, 0);

	// A project writes each module the same way.
	g_locks = 0;
	std::string proj = saved([&](int fd) { return kalder_save_proj_to_fd(fd, 0, &e); });
	ASSERT_GT(proj.size(), 256u * 1024);
	EXPECT_GE(g_locks, 2);
	EXPECT_EQ(e.blocks_locked, 0) << "project";

	// And the undo journal's snapshot of a deleted module.
	undo_action a;
	memset(&a, 0, sizeof(a));
	a.type = KALDER_ACTION_DELETE_MODULES;
	a.par1 = 1;
	a.data = omem_new(4, "test");
	memcpy(a.data, &m, 4);
	ASSERT_EQ(undo_add_action(&a, &e.undo), 0);
	undo_next_level(&e.undo);
	EXPECT_EQ(e.blocks_locked, 0) << "undo snapshot";
	execute_undo(&e.undo);
	ASSERT_TRUE(tsynth_module_used(m, net));
	ASSERT_NE(tsynth_get_chunk(m, 0, net), nullptr);
	EXPECT_EQ(memcmp(tsynth_get_chunk(m, 0, net), std::string(256 * 1024, 0x5A).data(), 256 * 1024), 0);
	EXPECT_EQ(g_depth, 0);
	kalder_engine_close(&e);
}

TEST(HostLockHoldTest, MidiPortsOpenAndCloseOutsideTheLock)
{
	framework_scope fw;
	const tsynth_midi_hooks* before = tsynth_get_midi_hooks();
	tsynth_set_midi_hooks(&g_hooks);
	g_ports.clear();
	g_next_port = 3;
	kalder_engine e;
	kalder_engine_init(KALDER_ENGINE_FLAG_NO_MIDI | KALDER_ENGINE_FLAG_NO_GUI | KALDER_ENGINE_FLAG_NO_VISUAL |
			KALDER_ENGINE_FLAG_NO_UNDO,
		44100, nullptr, nullptr, host_callback, nullptr, &e);
	tsynth_net* net = e.net;
	// The network talks to the MIDI system through the hooks alone.
	const uint32_t net_flags = net->flags;
	net->flags &= ~(uint32_t)TSYNTH_NET_FLAG_NO_MIDI;
	net->midi_client = (ombrel_midi_client*)&g_client;
	int m = tsynth_add_module(-1, tsynth_delay, "Delay", 0, 0, 0, 0, e.bpm, e.speed, net);
	ASSERT_GE(m, 0);
	tsynth_set_midi_out_program(m, 2, 5, net);

	g_locks = 0;
	g_sent = 0;
	ASSERT_EQ(kalder_open_module_midi_out(m, "Synth A", 4, &e), 0);
	ASSERT_EQ(g_ports.size(), 1u);
	EXPECT_TRUE(g_ports[0].open);
	EXPECT_EQ(g_ports[0].depth, 0) << "port opened under the lock";
	EXPECT_EQ(g_locks, 1) << "the exchange is made under the lock";
	EXPECT_EQ(net->mods[m].midi_out, 3);
	EXPECT_EQ(net->mods[m].midi_out_ch, 4);
	EXPECT_STREQ(net->mods[m].midi_out_name, "Synth A");
	EXPECT_EQ(g_sent, 3) << "bank (two messages) and program on the new port";

	// Another device: the new port opens and the old one closes, both outside.
	ASSERT_EQ(kalder_open_module_midi_out(m, "Synth B", 0, &e), 0);
	ASSERT_EQ(g_ports.size(), 3u);
	EXPECT_TRUE(g_ports[1].open);
	EXPECT_EQ(g_ports[1].depth, 0);
	EXPECT_FALSE(g_ports[2].open);
	EXPECT_EQ(g_ports[2].port, 3);
	EXPECT_EQ(g_ports[2].depth, 0) << "port closed under the lock";
	EXPECT_EQ(net->mods[m].midi_out, 4);

	// A module file that names a device: the loaded module's port opens
	// outside the lock too, with the file's channel, bank and program.
	std::string file = saved([&](int fd) { return kalder_save_module_to_fd(m, fd, 0, &e, nullptr); });
	ASSERT_FALSE(file.empty());
	void* block = omem_new(file.size(), "test");
	memcpy(block, file.data(), file.size());
	int fd = ofs_open_in_memory(block, file.size());
	g_locks = 0;
	g_sent = 0;
	int n = kalder_load_module_from_fd(-1, 0, 0, 0, fd, 0, &e);
	block = ofs_get_data(fd);
	ofs_close(fd);
	omem_free(block);
	ASSERT_GE(n, 0);
	ASSERT_EQ(g_ports.size(), 4u);
	EXPECT_TRUE(g_ports[3].open);
	EXPECT_EQ(g_ports[3].depth, 0) << "a loaded module's port opened under the lock";
	EXPECT_EQ(net->mods[n].midi_out, 5);
	EXPECT_STREQ(net->mods[n].midi_out_name, "Synth B");
	EXPECT_EQ(net->mods[n].midi_out_ch, 0);
	EXPECT_EQ(net->mods[n].midi_out_bank, 2);
	EXPECT_EQ(net->mods[n].midi_out_prog, 5);
	EXPECT_EQ(g_sent, 3) << "bank and program on the loaded module's port";
	ASSERT_EQ(kalder_open_module_midi_out(n, nullptr, 0, &e), 0);
	g_ports.resize(3);

	// No device: the port goes, and no name is kept.
	ASSERT_EQ(kalder_open_module_midi_out(m, nullptr, 0, &e), 0);
	ASSERT_EQ(g_ports.size(), 4u);
	EXPECT_FALSE(g_ports[3].open);
	EXPECT_EQ(g_ports[3].port, 4);
	EXPECT_EQ(g_ports[3].depth, 0);
	EXPECT_EQ(net->mods[m].midi_out, -1);
	EXPECT_EQ(net->mods[m].midi_out_name, nullptr);
	EXPECT_EQ(g_depth, 0);
	net->midi_client = nullptr;
	net->flags = net_flags;
	kalder_engine_close(&e);
	tsynth_set_midi_hooks(before);
}

TEST(HostLockHoldTest, SamplesAreCopiedOutsideTheLock)
{
	// The same Sampler with 1 MB and with 64 MB of sample: what is copied while
	// the lock is held must not grow with the sample, and the file must still
	// hold the whole sample.
	framework_scope fw;
	uint64_t growth[2] = {};
	const size_t sizes[2] = { (size_t)1 << 20, (size_t)64 << 20 };
	for (int k = 0; k < 2; k++) {
		SCOPED_TRACE(std::to_string(sizes[k] >> 20) + " MB");
		kalder_engine e;
		kalder_engine_init(KALDER_ENGINE_FLAG_NO_MIDI | KALDER_ENGINE_FLAG_NO_GUI | KALDER_ENGINE_FLAG_NO_VISUAL |
				KALDER_ENGINE_FLAG_NO_UNDO,
			44100, nullptr, nullptr, host_callback, nullptr, &e);
		tsynth_net* net = e.net;
		int m = tsynth_add_module(-1, tsynth_sampler, "Sampler", 0, 0, 0, 0, e.bpm, e.speed, net);
		ASSERT_GT(m, 0);
		tsynth_do_command(m, TSYNTH_CMD_SETUP_FINISHED, net);
		uint8_t* p = (uint8_t*)sampler_new_sample_slot("s", m, sizes[k], 16, 1, 44100, net, 0);
		ASSERT_NE(p, nullptr);
		for (size_t i = 0; i < 4096; i++) p[i] = (uint8_t)(i * 13);
		for (size_t i = 4096; i < sizes[k]; i += 4096) {
			memcpy(p + i, p, 4096);
			p[i] = (uint8_t)(i >> 12);
		}
		const std::string sample((const char*)p, sizes[k]);

		g_locked_growth = 0;
		g_locks = 0;
		std::string file = saved([&](int fd) { return kalder_save_module_to_fd(m, fd, 0, &e, nullptr); });
		growth[k] = g_locked_growth;
		EXPECT_GE(g_locks, 1);
		EXPECT_EQ(g_depth, 0);
		EXPECT_NE(file.find(sample), std::string::npos) << "the sample is not whole in the file";

		// A change of the chunks while the data was being copied (by another
		// thread) is seen when the lock is taken again: the file has the sample
		// as it is then.
		int locks = 0;
		g_on_lock = [&] {
			if (++locks == 2) p[0] ^= 0xFF, tsynth_change_chunk_flags(m, 2, net, 0, 0);
		};
		file = saved([&](int fd) { return kalder_save_module_to_fd(m, fd, 0, &e, nullptr); });
		g_on_lock = nullptr;
		std::string changed = sample;
		changed[0] = (char)(changed[0] ^ 0xFF);
		EXPECT_NE(file.find(changed), std::string::npos) << "a change made while the data was copied is lost";
		kalder_engine_close(&e);
	}
	EXPECT_EQ(growth[0], growth[1]) << "bytes copied under the lock grow with the sample";
	EXPECT_LT(growth[1], (uint64_t)1 << 20);
}
