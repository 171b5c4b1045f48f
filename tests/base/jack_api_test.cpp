/*
 * Checks the dynamically loaded JACK wrapper: before loading, calls must fail, print which
 * function is missing and leave zeroed or failure outputs. Once loaded, every function must
 * resolve and opening a client against an unused server name must fail without starting a server.
 */
#include "base/jack_api.h"
#include "support/test_env.h"
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

// Each TEST runs in its own process, so the library starts out unloaded here.
TEST(JackApiTest, CallsBeforeLoadingAreSkippedAsFailures)
{
	ASSERT_EQ(ojack_is_loaded(), 0);
	testing::internal::CaptureStdout();
	EXPECT_EQ(ojack_resolve_all(), -1);
	// Read only to end the capture; resolve_all's output is not checked.
	testing::internal::GetCapturedStdout();
	jack_status_t status = (jack_status_t)0;
	testing::internal::CaptureStdout();
	EXPECT_EQ(ojack_client_open("x", JackNoStartServer, &status), nullptr);
	EXPECT_NE(ojack_activate(nullptr), 0);
	EXPECT_NE(ojack_connect(nullptr, "a", "b"), 0);
	EXPECT_EQ(ojack_get_sample_rate(nullptr), 0u);
	// Preset to nonzero so the zeros checked below show the call wrote the range.
	jack_latency_range_t range = {7, 9};
	ojack_port_get_latency_range(nullptr, JackPlaybackLatency, &range);
	std::string out = testing::internal::GetCapturedStdout();
	EXPECT_TRUE(status & JackFailure);
	EXPECT_EQ(range.min, 0u);
	EXPECT_EQ(range.max, 0u);
	EXPECT_NE(out.find("JACK: Function jack_client_open() not found.\n"), std::string::npos);
	EXPECT_NE(out.find("JACK: Function jack_port_get_latency_range() not found.\n"), std::string::npos);
}

TEST(JackApiTest, LoadedLibraryResolvesFunctionsAndReportsAMissingServer)
{
	ASSERT_EQ(ojack_load(), 0) << "the JACK library (a declared dependency) is missing";
	// A second load must also succeed.
	EXPECT_EQ(ojack_load(), 0);
	EXPECT_EQ(ojack_is_loaded(), 1);
	EXPECT_EQ(ojack_resolve_all(), 0);
	// A server name nobody runs: the open must fail without starting one.
	std::string server = "kalder_none_" + std::to_string(getpid());
	// The process id keeps the server name unique to this run.
	setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
	jack_status_t status = (jack_status_t)0;
	testing::internal::CaptureStdout();
	jack_client_t* c = ojack_client_open("Kalder", JackNoStartServer, &status);
	std::string out = testing::internal::GetCapturedStdout();
	EXPECT_EQ(c, nullptr);
	EXPECT_TRUE(status & JackFailure);
	// No "not found" text means each call went through a resolved function.
	EXPECT_EQ(out.find("not found"), std::string::npos);
}
