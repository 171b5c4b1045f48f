#include "wm/widgets/dialog.h"
#include "support/test_env.h"
#include <gtest/gtest.h>
#include <string>

// Without dialog windows the message must still reach the user through the
// log, one line each, and callers must see "closed without a choice".
TEST(DialogStubTest, LogsTheTextAndReportsClosed)
{
	framework_scope fw;
	struct Case
	{
		const char* title;
		const char* text;
		const char* log;
	} cases[] = {
		{ nullptr, "Memory allocation error\nCan't allocate 12 bytes", "Memory allocation error\nCan't allocate 12 bytes\n" },
		{ "Title", "100% done\n", "100% done\n" },
		{ "Title", nullptr, "" },
		{ nullptr, "", "" },
	};
	for (const Case& c : cases) {
		testing::internal::CaptureStdout();
		int r = dialog(c.title, c.text, "Yes;No", nullptr);
		std::string out = testing::internal::GetCapturedStdout();
		EXPECT_EQ(r, -1);
		EXPECT_EQ(out, c.log) << (c.text ? c.text : "(null)");
	}
}
