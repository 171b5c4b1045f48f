// Song engines nested in a module: an owner module processes its buffers in
// place through an inner Amplifier; inner modules made by a handler, from a
// module file or from an open file; events to one or all inner modules; the
// owner's mutex as the inner engines' lock.
#include "render_fixture.h"
#include "base/ofs.h"
#include "engine/nested.h"
#include "synth/modules/modules.h"
#include <atomic>
#include <cmath>
#include <gtest/gtest.h>
#include <thread>

namespace {

int64_t owner_handler(int, tsynth_event* ev, tsynth_net*)
{
	switch (ev->command) {
	case TSYNTH_CMD_GET_NAME: return (int64_t)(intptr_t) "Owner";
	case TSYNTH_CMD_GET_FLAGS: return TSYNTH_FLAG_EFFECT | TSYNTH_FLAG_MUTEX;
	case TSYNTH_CMD_GET_INPUTS:
	case TSYNTH_CMD_GET_OUTPUTS: return 2;
	default: return 0;
	}
}

// Counts the events each inner module gets (command 31) and the setups.
inline int g_hits[8];
inline int g_setups;
int64_t counter_handler(int mod_num, tsynth_event* ev, tsynth_net*)
{
	switch (ev->command) {
	case TSYNTH_CMD_GET_NAME: return (int64_t)(intptr_t) "Counter";
	case TSYNTH_CMD_SETUP_FINISHED: g_setups++; return 0;
	case TSYNTH_CMD_PLAY:
		if (mod_num >= 0 && mod_num < 8) g_hits[mod_num]++;
		return 7;
	default: return 0;
	}
}

struct owner_fixture
{
	engine_fixture f{ KALDER_ENGINE_FLAG_NO_MIDI };
	int owner = tsynth_add_module(-1, owner_handler, "Owner", 0, 0, 0, 0, 125, 6, f.e.net);
	tsynth_kalder* w = nullptr;

	void make(uint32_t flags, int n = 1)
	{
		w = tsynth_kalder_new(f.e.net, owner, n, flags);
		ASSERT_NE(w, nullptr);
	}
	~owner_fixture() { tsynth_kalder_remove(w); }
	tsynth_net* inner() { return w->engines[0]->net; }
};

std::vector<float> ramp(int n, float scale)
{
	std::vector<float> v((size_t)n);
	for (int i = 0; i < n; i++) v[(size_t)i] = scale * sinf((float)i * 0.05f);
	return v;
}

TEST(EngineNestedTest, OwnerBuffersThroughAnInnerAmplifier)
{
	struct
	{
		uint32_t flags;
		int channels;
	} cases[] = {
		{ KALDER_ENGINE_FLAG_NO_MOD_BUFFERS, 2 },   // the wrapper's own output buffers
		{ KALDER_ENGINE_FLAG_NO_MOD_BUFFERS, 1 },
		{ 0, 2 },                                   // the inner module's own buffers
	};
	for (const auto& c : cases) {
		owner_fixture o;
		o.make(c.flags);
		kalder_engine* e = o.w->engines[0];
		EXPECT_EQ(o.w->flags, c.flags | TSYNTH_KALDER_FLAGS);
		EXPECT_EQ(e->flags, o.w->flags);
		bool own = c.flags & KALDER_ENGINE_FLAG_NO_MOD_BUFFERS;
		EXPECT_EQ(o.w->buf_l != nullptr, own);
		EXPECT_EQ(o.w->buf_r != nullptr, own);
		ASSERT_EQ(tsynth_kalder_load(tsynth_amplifier, nullptr, 0, 1, o.w), 0);
		tsynth_module* amp = tsynth_kalder_get_module(o.w);
		ASSERT_NE(amp, nullptr);
		EXPECT_STREQ(amp->name, "Amplifier");
		float* own_in[2] = { amp->channels_in[0], amp->channels_in[1] };
		float* own_out[2] = { amp->channels_out[0], amp->channels_out[1] };

		// Volume 512 of 1024 (16384 of 32768): twice the input; balance 224 of
		// 256 to the right takes the left channel down to a quarter of that.
		tsynth_set_ctl(1, 0, 16384, o.inner());
		tsynth_set_ctl(1, 1, 224 * 32768 / 256, o.inner());

		const int offset = 16, frames = 3000;   // longer than one inner piece (882 frames)
		std::vector<float> l = ramp(offset + frames + 8, 0.25f), r = ramp(offset + frames + 8, -0.125f);
		std::vector<float> l0 = l, r0 = r;
		float* bufs[2] = { l.data(), r.data() };
		tsynth_kalder_render(1, bufs, c.channels, offset, frames, o.w);

		for (int i = 0; i < (int)l.size(); i++) {
			bool inside = i >= offset && i < offset + frames;
			EXPECT_FLOAT_EQ(l[(size_t)i], inside ? l0[(size_t)i] * 0.5f : l0[(size_t)i]) << i;
			// One channel: output 0 only goes back.
			EXPECT_FLOAT_EQ(r[(size_t)i], inside && c.channels == 2 ? r0[(size_t)i] * 2.0f : r0[(size_t)i]) << i;
		}
		// Nothing of the owner stays lent to the inner module.
		amp = tsynth_kalder_get_module(o.w);
		EXPECT_EQ(amp->channels_in[0], own_in[0]);
		EXPECT_EQ(amp->channels_in[1], own_in[1]);
		EXPECT_EQ(amp->channels_out[0], own_out[0]);
		EXPECT_EQ(amp->channels_out[1], own_out[1]);
	}
}

TEST(EngineNestedTest, ModulesFromAFileAndItsHandle)
{
	owner_fixture o;
	o.make(KALDER_ENGINE_FLAG_NO_MOD_BUFFERS);
	ASSERT_EQ(tsynth_kalder_load(tsynth_amplifier, nullptr, 0, 1, o.w), 0);
	tsynth_set_ctl(1, 0, 4096, o.inner());   // volume 128 of 1024
	int32_t saved_volume = *tsynth_kalder_get_module(o.w)->ctls[0].val;

	int fd = ofs_open("1:/amp.ksyn", "wb");
	ASSERT_NE(fd, 0);
	EXPECT_EQ(tsynth_kalder_save_module(fd, o.w), 0);
	ofs_close(fd);

	// Two modules read from the same handle position.
	owner_fixture o2;
	o2.make(0);
	fd = ofs_open("1:/amp.ksyn", "rb");
	ASSERT_NE(fd, 0);
	ASSERT_EQ(tsynth_kalder_load(nullptr, nullptr, fd, 2, o2.w), 0);
	ofs_close(fd);
	for (int m = 1; m <= 2; m++) {
		ASSERT_TRUE(tsynth_module_used(m, o2.inner())) << m;
		EXPECT_STREQ(o2.inner()->mods[m].name, "Amplifier");
		EXPECT_EQ(*o2.inner()->mods[m].ctls[0].val, saved_volume);
	}

	// From the path; a new load replaces what was there.
	ASSERT_EQ(tsynth_kalder_load(nullptr, "1:/amp.ksyn", 0, 1, o2.w), 0);
	EXPECT_TRUE(tsynth_module_used(1, o2.inner()));
	EXPECT_FALSE(tsynth_module_used(2, o2.inner()));
}

TEST(EngineNestedTest, EventsToOneOrEveryInnerModule)
{
	owner_fixture o;
	o.make(KALDER_ENGINE_FLAG_NO_MOD_BUFFERS);
	g_setups = 0;
	ASSERT_EQ(tsynth_kalder_load(counter_handler, nullptr, 0, 4, o.w), 0);
	EXPECT_EQ(g_setups, 4);
	for (int m = 1; m <= 4; m++) EXPECT_TRUE(tsynth_module_used(m, o.inner())) << m;
	tsynth_remove_module(3, o.inner());

	memset(g_hits, 0, sizeof(g_hits));
	tsynth_event ev;
	memset(&ev, 0, sizeof(ev));
	ev.command = TSYNTH_CMD_PLAY;
	EXPECT_EQ(tsynth_kalder_handle_event(0, &ev, o.w), 7);
	EXPECT_EQ(g_hits[1], 1);
	EXPECT_EQ(g_hits[2], 1);
	EXPECT_EQ(g_hits[4], 0);   // after the free slot 3
	EXPECT_EQ(tsynth_kalder_handle_event(4, &ev, o.w), 7);
	EXPECT_EQ(g_hits[4], 1);
	EXPECT_EQ(tsynth_kalder_handle_event(3, &ev, o.w), 0);
}

TEST(EngineNestedTest, WithoutEngines)
{
	owner_fixture o;
	o.make(0, 0);
	EXPECT_EQ(o.w->engines_num, 0u);
	EXPECT_EQ(tsynth_kalder_load(tsynth_amplifier, nullptr, 0, 1, o.w), 1);
	EXPECT_EQ(tsynth_kalder_get_module(o.w), nullptr);
	EXPECT_EQ(tsynth_kalder_save_module(1, o.w), -999);
	EXPECT_EQ(tsynth_kalder_save_module(0, nullptr), -999);
	tsynth_event ev;
	memset(&ev, 0, sizeof(ev));
	EXPECT_EQ(tsynth_kalder_handle_event(0, &ev, o.w), 0);
	float buf[4] = { 1, 2, 3, 4 };
	float* bufs[1] = { buf };
	tsynth_kalder_render(1, bufs, 1, 0, 4, o.w);
	EXPECT_EQ(buf[3], 4.0f);
	tsynth_kalder_remove(nullptr);
}

TEST(EngineNestedTest, HostLockIsTheOwnersMutex)
{
	owner_fixture o;
	o.make(KALDER_ENGINE_FLAG_NO_MOD_BUFFERS);
	omutex* mutex = tsynth_get_module_mutex(o.owner, o.f.e.net);
	ASSERT_NE(mutex, nullptr);
	auto busy = [&] {
		std::atomic<int> r{ -1 };
		std::thread t([&] {
			r = omutex_trylock(mutex);
			if (r == 0) omutex_unlock(mutex);
		});
		t.join();
		return r != 0;
	};
	kalder_engine* e = o.w->engines[0];
	EXPECT_EQ(tsynth_kalder_host_callback(KALDER_CB_LOCK, o.w, e), 0);
	EXPECT_TRUE(busy());
	EXPECT_EQ(tsynth_kalder_host_callback(KALDER_CB_UNLOCK, o.w, e), 0);
	EXPECT_FALSE(busy());
	EXPECT_EQ(tsynth_kalder_host_callback(KALDER_CB_STOP_SLOT, o.w, e), 0);
	EXPECT_TRUE(busy());
	EXPECT_EQ(tsynth_kalder_host_callback(KALDER_CB_SLOT_STOPPED, o.w, e), 0);   // the slot always runs
	EXPECT_EQ(tsynth_kalder_host_callback(KALDER_CB_START_SLOT, o.w, e), 0);
	EXPECT_FALSE(busy());
}

}
