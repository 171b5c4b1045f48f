// Shared by the Sampler tests: a network at 44100 Hz with one set-up Sampler,
// note events by pitch, chunk access, and sample slots filled with values.
#pragma once
#include "base/omem.h"
#include "support/net_harness.h"
#include "support/test_env.h"
#include "synth/modules/modules.h"
#include "synth/sampler.h"
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

// Each test gets a fresh network from SetUp and loses it in TearDown; open refills net, mod and d
// together.
struct SamplerFixture : testing::Test
{
	framework_scope fw;
	tsynth_net* net = nullptr;
	int mod = -1;
	sampler_data* d = nullptr;

	void SetUp() override { open(); }
	void open(int version = 0x02010002)
	{
		// Closing any network already held lets a test call open again to restart under another
		// host version.
		if (net) tsynth_close(net);
		net = harness_net_new(44100, TSYNTH_NET_FLAG_NO_MIDI | TSYNTH_NET_FLAG_NO_VISUAL);
		ASSERT_NE(net, nullptr);
		// The version is stored before the Sampler is added, so the module is created under it.
		net->host_value = version;
		mod = tsynth_add_module(-1, tsynth_sampler, nullptr, 0, 0, 0, 0, 125, 6, net);
		ASSERT_GT(mod, 0);
		// Setup is finished before sampler_get_data, so d points at the set-up module's data.
		tsynth_do_command(mod, TSYNTH_CMD_SETUP_FINISHED, net);
		d = sampler_get_data(mod, net);
		// An ASSERT failing in open returns from open only; the test goes on with the members as
		// left.
		ASSERT_NE(d, nullptr);
	}
	void TearDown() override
	{
		if (net) tsynth_close(net);
		net = nullptr;
	}

	uint8_t* chunk(int n) { return (uint8_t*)tsynth_get_chunk(mod, n, net); }
	size_t chunk_bytes(int n)
	{
		size_t s = 0;
		// A failed info call gives (size_t)-1, so a missing chunk differs from an empty one.
		return tsynth_get_chunk_info(mod, n, net, &s, nullptr, nullptr) == 0 ? s : (size_t)-1;
	}
	uint32_t chunk_flags(int n)
	{
		uint32_t f = 0;
		// The call's result is ignored; on failure the flags read as 0.
		tsynth_get_chunk_info(mod, n, net, nullptr, &f, nullptr);
		return f;
	}
	int64_t event(uint32_t command, int id, int pitch = 0, int note = 0, int velocity = 256)
	{
		tsynth_event ev;
		memset(&ev, 0, sizeof(ev));
		ev.command = command;
		ev.id = id;
		ev.pitch = pitch;
		// Note and velocity are cut to 16 bits; velocity defaults to 256.
		ev.note = (int16_t)note;
		ev.velocity = (int16_t)velocity;
		return tsynth_handle_event(mod, &ev, net);
	}
	int64_t value_event(uint32_t command, int id, int32_t value)
	{
		tsynth_event ev;
		memset(&ev, 0, sizeof(ev));
		ev.command = command;
		ev.id = id;
		ev.value = value;
		return tsynth_handle_event(mod, &ev, net);
	}
	int64_t ctl_event(uint32_t command, int id, int ctl, int val)
	{
		tsynth_event ev;
		memset(&ev, 0, sizeof(ev));
		ev.command = command;
		ev.id = id;
		ev.ctl_num = (uint16_t)ctl;
		ev.ctl_val = (uint16_t)val;
		return tsynth_handle_event(mod, &ev, net);
	}
	// Note n untuned: pitch (120 - n) * 256.
	int64_t note_on(int id, int note) { return event(TSYNTH_CMD_NOTE_ON, id, (120 - note) * 256, note); }
	// A 16-bit mono slot of `frames` values at `rate`, its values from `value(i)`.
	template <class F> void slot16(int k, int frames, int rate, F value)
	{
		// A 16-bit mono slot takes two bytes per frame; k is the slot index.
		int16_t* p = (int16_t*)sampler_new_sample_slot("s", mod, (size_t)frames * 2, 16, 1, rate, net, k);
		ASSERT_NE(p, nullptr);
		for (int i = 0; i < frames; i++) p[i] = (int16_t)value(i);
	}
	sampler_voice* voice_with_id(int id)
	{
		// Gives the first voice with that id, or null if none has it.
		for (auto& v : d->voices)
			if (v.id == id) return &v;
		return nullptr;
	}
};
