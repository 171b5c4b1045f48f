// A fixture for tests of the file layer: the allocator and the file layer
// started before each test, and at the end the check that shutting the file
// layer down gave back every byte the test took.
#pragma once
#include "base/ofs.h"
#include "base/omem.h"
#include <gtest/gtest.h>

struct ofs_fixture : testing::Test
{
	void SetUp() override
	{
		omem_global_init();
		ofs_global_init();
	}
	void TearDown() override
	{
		ofs_global_deinit();
		EXPECT_EQ(omem_get_in_use(), 0u);
		omem_global_deinit();
	}
};
