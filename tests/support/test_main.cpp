#include "support/test_env.h"
#include <gtest/gtest.h>

void test_env_setup();
void test_env_cleanup();

// Defaults for a test binary run by hand, the same as ctest sets: the tests of
// failing allocations need a null instead of an abort, and leaks fail the run.
extern "C" const char* __asan_default_options()
{
	return "detect_leaks=1:allocator_may_return_null=1";
}

extern "C" const char* __lsan_default_options()
{
	return "suppressions=" KALDER_SOURCE_DIR "/tests/lsan.supp:print_suppressions=0";
}

namespace {
// Files an earlier test left in the shared folders must not decide a later one.
struct empty_folders : testing::EmptyTestEventListener
{
	void OnTestStart(const testing::TestInfo&) override { test_env_empty_folders(); }
};
}

int main(int argc, char** argv)
{
	testing::InitGoogleTest(&argc, argv);
	test_env_setup();
	testing::UnitTest::GetInstance()->listeners().Append(new empty_folders);
	int r = RUN_ALL_TESTS();
	test_env_cleanup();
	return r;
}
