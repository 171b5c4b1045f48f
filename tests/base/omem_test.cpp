#include "base/omem.h"
#include <gtest/gtest.h>

TEST(OmemTest, Placeholder)
{
	EXPECT_EQ(omem_get_size(nullptr), 0u);
}
