#include <gtest/gtest.h>

void test_env_setup();
void test_env_cleanup();

int main(int argc, char** argv)
{
	testing::InitGoogleTest(&argc, argv);
	test_env_setup();
	int r = RUN_ALL_TESTS();
	test_env_cleanup();
	return r;
}
