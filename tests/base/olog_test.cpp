/*
 * Tests olog: starting the log removes any old file at the given path, each message goes to stdout
 * and to the file, and after olog_global_deinit only stdout remains. olog_get_latest returns the
 * file's tail as an omem string. Concurrent writers must never mix their lines. The 3:/ path
 * resolves to ofs_get_temp_path().
 */
#include "base/ofs.h"
#include "base/olog.h"
#include "base/omem.h"
#include "base/othread.h"
#include "support/test_env.h"
#include <gtest/gtest.h>
#include <string>

namespace {
struct OlogTest : testing::Test
{
	void SetUp() override
	{
		omem_global_init();
		ofs_global_init();
	}
	void TearDown() override
	{
		olog_global_deinit();
		ofs_global_deinit();
		omem_global_deinit();
	}
	std::string log_path() { return std::string(ofs_get_temp_path()) + "kalder_log.txt"; }
};

// Each thread writes 300 lines of equal length, so three threads give 900 lines.
void log_lines(void* arg)
{
	int id = (int)(intptr_t)arg;
	for (int i = 0; i < 300; i++) olog_message("thread %d message %03d with some padding to make it long\n", id, i);
}
}

TEST_F(OlogTest, StartsAFreshFileAndStopsWritingItAfterShutDown)
{
	write_file(log_path(), "old run\n");
	olog_global_init("3:/kalder_log.txt");
	EXPECT_EQ(std::string(olog_get_log_file()), log_path());
	// The old file is gone right after init, and no new file exists until something is logged.
	EXPECT_FALSE(file_exists(log_path()));
	testing::internal::CaptureStdout();
	olog_message("first %d\n", 1);
	olog_global_deinit();
	olog_message("after\n");
	std::string out = testing::internal::GetCapturedStdout();
	EXPECT_EQ(out, "first 1\nafter\n");
	EXPECT_EQ(read_file(log_path()), "first 1\n");
	EXPECT_EQ(olog_get_log_file(), nullptr);
}

TEST_F(OlogTest, LatestReturnsTheTail)
{
	olog_global_init("3:/kalder_log.txt");
	// With no file written yet there is nothing to return, so the result is null.
	EXPECT_EQ(olog_get_latest(100), nullptr);   // no file yet
	testing::internal::CaptureStdout();
	olog_message("0123456789012345678901234567890123456789");
	testing::internal::GetCapturedStdout();
	char* all = olog_get_latest(100);
	ASSERT_NE(all, nullptr);
	EXPECT_EQ(std::string(all), "0123456789012345678901234567890123456789");
	char* tail = olog_get_latest(5);
	// A limit of 5 gives the last five characters. Both results are omem blocks that the caller
	// frees.
	EXPECT_STREQ(tail, "56789");
	omem_free(all);
	omem_free(tail);
}

TEST_F(OlogTest, ConcurrentMessagesStayWhole)
{
	olog_global_init("3:/kalder_log.txt");
	testing::internal::CaptureStdout();
	othread t[3] = {};
	for (int i = 0; i < 3; i++) othread_create(&t[i], log_lines, (void*)(intptr_t)i, 0);
	for (int i = 0; i < 3; i++) EXPECT_EQ(othread_destroy(&t[i], OTIMEOUT_INFINITE), 0);
	testing::internal::GetCapturedStdout();
	std::string text = read_file(log_path());
	size_t lines = 0, pos = 0;
	while (pos < text.size()) {
		size_t nl = text.find('\n', pos);
		ASSERT_NE(nl, std::string::npos);
		std::string line = text.substr(pos, nl - pos);
		// Thread ids are one digit and %03d pads the counter, so every whole line has the same
		// length. Two writes that interleave would change the length or the "thread " start.
		EXPECT_EQ(line.size(), strlen("thread 0 message 000 with some padding to make it long")) << line;
		EXPECT_EQ(line.rfind("thread ", 0), 0u) << line;
		pos = nl + 1;
		lines++;
	}
	EXPECT_EQ(lines, 900u);
}
