// A fixture for tests of what the network keeps per module: a fresh allocator,
// a network at 44100 Hz holding one module of type `Handler`, and at the end
// the check that closing the network gave back every byte the test took.
#pragma once
#include "base/omem.h"
#include "support/net_harness.h"
#include "synth/net.h"
#include <gtest/gtest.h>

template <tsynth_handler Handler> struct one_module_fixture : testing::Test
{
	tsynth_net* net = nullptr;
	uint64_t mem_start = 0;
	int mod = -1;
	const char* leak_note = "";   // what the leak check says when it fails

	void SetUp() override
	{
		omem_global_init();
		mem_start = omem_get_in_use();
		net = harness_net_new(44100, TSYNTH_NET_FLAG_NO_VISUAL);
		ASSERT_NE(net, nullptr);
		mod = tsynth_add_module(-1, Handler, nullptr, 0, 0, 0, 0, 125, 6, net);
		ASSERT_GT(mod, 0);
	}
	void TearDown() override
	{
		tsynth_close(net);
		EXPECT_EQ(omem_get_in_use(), mem_start) << leak_note;
		omem_global_deinit();
	}
};
