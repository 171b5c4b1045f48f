#ifdef KALDER_TEST_SOUND_CORE
#include "base/ombrel.h"
#include "engine/engine.h"
#include "synth/midi_io.h"
#else
#include "app/framework_hooks.h"
#endif
#include "support/test_env.h"
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

void test_env_setup();
void test_env_cleanup();

// Defaults for a test binary run by hand, the same as ctest sets: the tests of
// failing allocations need a null instead of an abort, and leaks fail the run
// (tests/CMakeLists.txt says why dynamic TLS is not tracked).
extern "C" const char* __asan_default_options()
{
	return "detect_leaks=1:allocator_may_return_null=1:intercept_tls_get_addr=0";
}

extern "C" const char* __lsan_default_options()
{
	return "suppressions=" KALDER_SOURCE_DIR "/tests/lsan.supp:print_suppressions=0";
}

extern "C" const char* __ubsan_default_options()
{
	return "print_stacktrace=1";
}

#ifdef KALDER_TEST_SOUND_CORE
namespace {
// The sound core's tests have no window manager and no application: the
// framework's start-up brings up the song engine, as the application's does.
int no_wm()
{
	return 0;
}

int core_global_init()
{
	tsynth_set_midi_hooks(tsynth_midi_client_hooks());
	return kalder_global_init() != 0 ? -2 : 0;
}

int core_global_deinit()
{
	return kalder_global_deinit() != 0 ? -1 : 0;
}

const ombrel_hooks g_core_hooks = { no_wm, no_wm, core_global_init, core_global_deinit, nullptr, nullptr,
	nullptr, nullptr, nullptr, nullptr, nullptr, nullptr };
}
#endif

namespace {
// Files an earlier test left in the shared folders, or the language an earlier
// test chose, must not decide a later one.
struct fresh_start : testing::EmptyTestEventListener
{
	bool had_lang = false;
	std::string lang;

	fresh_start()
	{
		const char* l = getenv("LANG");
		had_lang = l != nullptr;
		if (l) lang = l;
	}
	void OnTestStart(const testing::TestInfo&) override
	{
		test_env_empty_folders();
		if (had_lang) setenv("LANG", lang.c_str(), 1);
		else unsetenv("LANG");
	}
};
}

int main(int argc, char** argv)
{
	testing::InitGoogleTest(&argc, argv);
#ifdef KALDER_TEST_SOUND_CORE
	ombrel_set_hooks(&g_core_hooks);
#else
	app_install_framework_hooks();
#endif
	// No test may reach a real sound card; a test that wants another SDL driver
	// sets it itself.
	setenv("SDL_AUDIODRIVER", "dummy", 0);
	// Mesa's software rasterizer draws in the calling thread: its worker threads
	// still winding down at exit crashed the leak checker's thread tracer.
	setenv("LP_NUM_THREADS", "0", 0);
	test_env_setup();
	testing::UnitTest::GetInstance()->listeners().Append(new fresh_start);
	int r = RUN_ALL_TESTS();
	test_env_cleanup();
	return r;
}
