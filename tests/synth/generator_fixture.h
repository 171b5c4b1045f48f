// A fixture for sound generator tests: an offline network (no MIDI, no visual
// data, global volume 256) at a chosen rate and project version holding one
// module of type `Handler` linked into Output. Each open() starts a fresh
// network; render() gives Output's channels.
#pragma once
#include "support/test_env.h"
#include "module_helpers.h"
#include "synth/net.h"
#include <gtest/gtest.h>
#include <vector>

template <tsynth_handler Handler> struct generator_fixture : testing::Test
{
	framework_scope fw;
	tsynth_net* net = nullptr;
	int mod = -1;

	// 0x02000005: a project version without the old rounding and double gain.
	void open(int rate = 44100, int version = 0x02000005)
	{
		if (net) tsynth_close(net);
		net = harness_net_new(rate, TSYNTH_NET_FLAG_NO_MIDI | TSYNTH_NET_FLAG_NO_VISUAL);
		ASSERT_NE(net, nullptr);
		net->global_volume = 256;
		net->host_value = version;
		mod = tsynth_add_module(-1, Handler, nullptr, 0, 0, 0, 0, 125, 6, net);
		ASSERT_GT(mod, 0);
		tsynth_make_link(0, mod, net);
	}
	// Output's left channel over `frames` frames with the events (the right one into *right).
	std::vector<float> render(long frames, std::vector<timed_event> ev, std::vector<float>* right = nullptr)
	{
		std::vector<float> l, r;
		render_with(net, frames, ev, &l, &r);
		if (right) *right = r;
		return l;
	}
	void TearDown() override
	{
		if (net) tsynth_close(net);
	}
};

// Index of the last non-zero sample, -1 for all silence.
inline long last_nonzero(const std::vector<float>& x)
{
	for (long i = (long)x.size() - 1; i >= 0; i--)
		if (x[(size_t)i] != 0.0f) return i;
	return -1;
}
