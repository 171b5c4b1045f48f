// The error dialog: the caller's texts with the end of the log, its buttons,
// and "Save log", which copies the log to the chosen file (never onto the
// log itself) and leaves no dialog behind.
#include "widget_fixture.h"
#include "base/olog.h"
#include "base/ofs.h"
#include "base/omem.h"
#include "support/test_env.h"
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {
// The arguments of one file chooser call, with each null string kept as "(null)" so a missing
// argument can be told apart from an empty one.
struct chooser_call
{
	std::string title, mask, props_id, default_name;
	uint32_t flags;
};
std::vector<chooser_call> s_calls;
std::string s_answer;   // "" answers null
// The chooser returns a writable char pointer, so answers are copied here; snprintf cuts them to
// 4095 characters.
char s_answer_buf[4096];

char* fake_chooser(const char* title, const char* mask, const char* props_id, const char* default_name,
	uint32_t flags, window_manager*)
{
	s_calls.push_back({ title ? title : "(null)", mask ? mask : "(null)", props_id ? props_id : "(null)",
		default_name ? default_name : "(null)", flags });
	// An empty answer stands for the user cancelling the chooser.
	if (s_answer.empty()) return nullptr;
	snprintf(s_answer_buf, sizeof(s_answer_buf), "%s", s_answer.c_str());
	return s_answer_buf;
}

struct ErrorDialogTest : widget_fixture
{
	void SetUp() override
	{
		widget_fixture::SetUp();
		// These are globals shared by every test, so leftovers from an earlier test are cleared
		// before the fake chooser is installed.
		s_calls.clear();
		s_answer.clear();
		wm.edialog_fdialog = fake_chooser;
	}
	dialog_data* open_one() const
	{
		// The open error dialog is found by its handler anywhere under the root; the tests expect
		// null back once the dialog is closed.
		return dialog_get_data(find_window_by_handler(wm.root, dialog_handler));
	}
	static std::string log_text()
	{
		// The whole current log file, or an empty string when there is no log file.
		const char* log = olog_get_log_file();
		return log ? read_file(log) : "";
	}
};

// The separator between the caller's texts and the end of the log in the shown text.
const char* LOG_PREFIX = "\n\nlog: ... ";

TEST_F(ErrorDialogTest, ShowsTheTextsAndTheEndOfTheLog)
{
	olog_message("lower layer: something failed\n");
	// head is the exact start of the shown text. error_line says whether an "Error:" line is
	// logged; it stays false when there is no text to report.
	struct Case
	{
		const char* text;
		const char* text2;
		std::string head;
		bool error_line;
	} cases[] = {
		{ "Can't load", "a.kalder", std::string("Can't load a.kalder") + LOG_PREFIX, true },
		{ "Can't load", nullptr, std::string("Can't load ") + LOG_PREFIX, true },
		{ "", nullptr, "log: ... ", false },
		{ nullptr, nullptr, "log: ... ", false },
	};
	for (const Case& c : cases) {
		std::string before = log_text();
		edialog_open(c.text, c.text2, &wm);
		// Only what edialog_open itself appended to the log.
		std::string added = log_text().substr(before.size());
		dialog_data* d = open_one();
		ASSERT_NE(d, nullptr);
		ASSERT_NE(d->text, nullptr);
		std::string shown = d->text;
		ASSERT_EQ(shown.compare(0, c.head.size(), c.head), 0) << shown;
		std::string tail = shown.substr(c.head.size());
		// The log excerpt is bounded to 256 bytes and must be the very end of the log, checked
		// below.
		EXPECT_LE(tail.size(), 256u);
		EXPECT_GT(tail.size(), 0u);
		std::string log = log_text();
		EXPECT_EQ(log.compare(log.size() - tail.size(), tail.size(), tail), 0);
		std::string error = std::string("Error: ") + (c.text ? c.text : "") + " " + (c.text2 ? c.text2 : "") + "\n";
		if (c.error_line) {
			EXPECT_EQ(added, error);
			EXPECT_EQ(tail.compare(tail.size() - error.size(), error.size(), error), 0) << tail;
			EXPECT_NE(d->pulse_timer, -1);
		} else {
			EXPECT_EQ(added.find("Error:"), std::string::npos);
			EXPECT_EQ(d->pulse_timer, -1);
		}
		ASSERT_EQ(d->buttons_count, 2);
		EXPECT_STREQ(d->buttons[0]->name, "Close");
		EXPECT_STREQ(d->buttons[1]->name, "Save log");
		// Escape closes the dialog, so each case starts with none open.
		key(27);
		EXPECT_EQ(open_one(), nullptr);
	}
	EXPECT_TRUE(s_calls.empty());
}

TEST_F(ErrorDialogTest, SaveLogCopiesTheLogToTheChosenFile)
{
	olog_message("a line worth keeping\n");
	const std::string dest = test_dir() + "/work/saved_log.txt";
	const std::string log_file = olog_get_log_file();
	struct Case
	{
		std::string answer;
		bool copied;
	} cases[] = {
		{ dest, true },
		{ "", false },
		{ log_file, false },   // the log itself: left as it is
	};
	for (const Case& c : cases) {
		// The destination is removed first, so file_exists reports only what this case wrote.
		ofs_remove_file(dest.c_str());
		s_calls.clear();
		s_answer = c.answer;
		edialog_open("Can't save", "b.kalder", &wm);
		std::string log_before = log_text();
		// The key '2' picks the second button, "Save log".
		key('2');
		EXPECT_EQ(open_one(), nullptr) << c.answer;
		ASSERT_EQ(s_calls.size(), 1u);
		const chooser_call& call = s_calls[0];
		EXPECT_EQ(call.title, "Save log");
		EXPECT_EQ(call.mask, "txt");
		EXPECT_EQ(call.props_id, ".ombrel_log_s");
		EXPECT_EQ(call.default_name, "log.txt");
		EXPECT_EQ(call.flags, 0u);
		std::string log_after = log_text();
		// Saving may add to the log but never cuts what was already there, even when the log
		// itself was chosen.
		EXPECT_EQ(log_after.compare(0, log_before.size(), log_before), 0);
		EXPECT_GT(log_after.size(), 0u);
		// The copy must equal the log as it stands after the save, including any lines the save
		// wrote.
		if (c.copied) EXPECT_EQ(read_file(dest), log_after);
		else EXPECT_FALSE(file_exists(dest));
	}
	ofs_remove_file(dest.c_str());
}

// A link planted under the chosen name (to one of the user's files, or to
// nothing) is replaced by the saved log; what it pointed to stays untouched.
TEST_F(ErrorDialogTest, SaveLogReplacesALinkPlantedUnderTheNameNeverItsTarget)
{
	olog_message("a line worth keeping\n");
	const std::string dest = test_dir() + "/work/saved_log.txt";
	const std::string victim = test_dir() + "/home/victim.txt";
	const std::string nowhere = test_dir() + "/home/nowhere.txt";
	for (const std::string& target : { victim, nowhere }) {
		SCOPED_TRACE(target);
		unlink(dest.c_str());
		// The dangling target must really be absent, so that creating it through the link would
		// show up.
		unlink(nowhere.c_str());
		ASSERT_TRUE(write_file(victim, "the user's own file\n"));
		ASSERT_EQ(symlink(target.c_str(), dest.c_str()), 0);
		s_answer = dest;
		edialog_open("Can't save", "b.kalder", &wm);
		key('2');
		struct stat st;
		// lstat looks at the name itself rather than the link's target.
		ASSERT_EQ(lstat(dest.c_str(), &st), 0);
		EXPECT_TRUE(S_ISREG(st.st_mode)) << "the link was followed, not replaced";
		EXPECT_NE(read_file(dest).find("a line worth keeping\n"), std::string::npos);
		EXPECT_EQ(read_file(victim), "the user's own file\n");
		EXPECT_FALSE(file_exists(nowhere));
	}
	unlink(dest.c_str());
	unlink(victim.c_str());
}

TEST_F(ErrorDialogTest, CloseAndEscapeOnlyClose)
{
	// The key '1' is the Close button and 27 is Escape; neither may open the chooser.
	for (int k : { (int)'1', 27 }) {
		edialog_open("Can't export", nullptr, &wm);
		key(k);
		EXPECT_EQ(open_one(), nullptr);
	}
	EXPECT_TRUE(s_calls.empty());
}
}
