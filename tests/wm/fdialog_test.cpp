// The file dialog window on the window-less device: the listing, the props
// file across two openings, OK's order of checks, the modal runner, the
// preview hook and the Edit operations with their questions.
#include "widget_fixture.h"
#include "wm/decorator.h"
#include "wm/dialogs/fdialog.h"
#include "wm/widgets/dialog.h"
#include "wm/theme.h"
#include "base/ofs.h"
#include "base/olog.h"
#include "base/omem.h"
#include "base/oprofile.h"
#include "support/jack_server.h"
#include "support/test_env.h"
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {
struct accepted
{
	std::vector<std::string> names;
};

// Installed on the content window by open(); it reads the accepted name with fdialog_get_filename
// at that moment.
int record_accept(void* user_data, window* win, window_manager*)
{
	const char* n = fdialog_get_filename(win);
	((accepted*)user_data)->names.push_back(n ? n : "(null)");
	return 0;
}

// Drives the dialog through its own window tree. Buttons and questions are triggered by calling
// their action handlers directly, and pump() then handles the events those calls queue.
struct FdialogTest : widget_fixture
{
	std::string w;   // the working directory, with '/'
	window* decor = nullptr;
	accepted got;

	void SetUp() override
	{
		widget_fixture::SetUp();
		// The dialog starts in the working directory: what earlier tests left
		// there goes (emptying the whole folder would take the log file away).
		w = std::string(ofs_get_work_path());
		if (w.back() != '/') w += '/';
		std::string rm = "cd '" + w + "' && rm -rf l sub empty.txt full.txt dir.txt fifo.txt s.txt p.wav d keep.txt"
			" music outside e";
		EXPECT_EQ(system(rm.c_str()), 0);
		// Each props name also has "_recent_files" and "_recent_dirs" lists beside it in the conf
		// directory, and these are read by the recent tests.
		for (const char* f : { ".kalder_test_l", ".kalder_test_o", ".kalder_test_s", ".kalder_test_p", ".kalder_test_e",
				 ".kalder_test_o_recent_files", ".kalder_test_o_recent_dirs" })
			unlink((std::string(ofs_get_conf_path()) + f).c_str());
	}
	void TearDown() override
	{
		while (window* d = any_dialog()) dialog_close(d, &wm);
		widget_fixture::TearDown();
	}

	window* open(const char* props = ".kalder_test_l", uint32_t flags = 0, const char* mask = nullptr,
		const char* def = nullptr)
	{
		// fdialog_open returns the decorator, not the content window. record_accept goes on the
		// content, and pump() lets the first listing and the focus settle before the caller looks.
		decor = fdialog_open("Test", mask, props, def, flags, &wm);
		EXPECT_NE(decor, nullptr);
		window* c = content();
		set_window_action_handler(c, record_accept, &got);
		pump();
		return c;
	}
	window* content() const
	{
		// Going through a window_ref makes content() null once the dialog is removed, which the
		// tests use to check that a button closed it.
		window* d = window_ref_get(window_ref_of(decor));
		return d ? find_child_by_handler(d, fdialog_handler) : nullptr;
	}
	fdialog_data* data() const
	{
		window* c = content();
		return c ? (fdialog_data*)c->data : nullptr;
	}
	window* named(const char* name) const { return content() ? find_window_by_name(content(), name, nullptr) : nullptr; }
	window* any_dialog() const { return find_window_by_handler(wm.root, dialog_handler); }
	std::string dialog_text() const
	{
		dialog_data* d = dialog_get_data(any_dialog());
		return d && d->text ? d->text : "";
	}
	// Items as the list shows them: directories by name alone, files as name, tab and size text.
	std::vector<std::string> listing() const
	{
		std::vector<std::string> r;
		olist* l = list_get_items(data()->files);
		for (uint32_t i = 0; l && i < olist_get_count(l); i++) r.push_back(olist_get_item((int)i, l));
		return r;
	}
	void press_button(window* b)
	{
		ASSERT_NE(b, nullptr);
		b->action_handler(b->action_user_data, b, &wm);
		pump();
	}
	void ok() { press_button(data()->ok_button); }
	void set_name(const char* n) { text_set_text(data()->name_field, n, &wm); }
	// Answers the newest question with button index (0 = Yes / OK).
	void answer(int index)
	{
		// Newer windows come later among the desktop's children, so the search runs backwards.
		window* q = nullptr;
		// The newest one is the last child of the desktop holding a dialog.
		for (int i = desktop->children_count - 1; i >= 0; i--) {
			window* c = find_child_by_handler(desktop->children[i], dialog_handler);
			if (c) {
				q = c;
				break;
			}
		}
		ASSERT_NE(q, nullptr);
		// This acts as if the button at that index were pressed. A return of 1 asks for the
		// question to close, and the WIN_FLAG_REMOVED check skips a window the handler already
		// took down.
		q->action_result = index;
		int close = q->action_handler ? q->action_handler(q->action_user_data, q, &wm) : 1;
		if (close == 1 && !(q->flags & WIN_FLAG_REMOVED)) dialog_close(q, &wm);
		pump();
	}
	int dialogs() const
	{
		int n = 0;
		for (int i = 0; i < desktop->children_count; i++) n += find_child_by_handler(desktop->children[i], dialog_handler) != nullptr;
		return n;
	}
	void go(const char* rel)
	{
		fdialog_data* d = data();
		omem_free(d->paths[0]);
		// Disk 0 is "/", whose paths are kept without the leading '/'; the refresh rebuilds the
		// listing from the new path.
		d->paths[0] = omem_strdup((w.substr(1) + rel).c_str());
		fdialog_refresh_list(d);
	}
	void select(const char* item)
	{
		std::vector<std::string> l = listing();
		// Only the part before the tab is compared, so files match by name without their size.
		for (size_t i = 0; i < l.size(); i++)
			if (l[i].substr(0, l[i].find('\t')) == item) list_select_item(data()->files, (int)i, 0);
	}
};

void sparse(const std::string& path, off_t size)
{
	// ftruncate sets the size without writing the bytes, so a file over 1 GiB takes no time to
	// make.
	int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
	ASSERT_GE(fd, 0);
	ASSERT_EQ(ftruncate(fd, size), 0);
	close(fd);
}
}

// Directories come first and have no size, then files with their size texts. Names sort uppercase
// before lowercase ("B" before "a"). The hidden ".h" appears only when showhf is "1". The setting
// is read when a dialog opens, hence the close and the second open.
TEST_F(FdialogTest, ListsDirectoriesFirstWithSizesAndHiddenOnlyOnAsk)
{
	mkdir((w + "l").c_str(), 0777);
	mkdir((w + "l/B").c_str(), 0777);
	mkdir((w + "l/a").c_str(), 0777);
	write_file(w + "l/.h", "x");
	for (off_t s : { (off_t)0, (off_t)1024, (off_t)1025, (off_t)1048576, (off_t)1048577, (off_t)1073741825 })
		sparse(w + "l/f" + std::to_string(s), s);
	open();
	go("l/");
	std::vector<std::string> expect = { "B", "a", "f0\t0B", "f1024\t1024B", "f1025\t1K", "f1048576\t1024K",
		"f1048577\t1M", "f1073741825\t1G" };
	EXPECT_EQ(listing(), expect);
	dialog_close(content(), &wm);
	ASSERT_EQ(oprofile_set_str_value("showhf", "1", nullptr), 0);
	keys.push_back("showhf");
	open();
	go("l/");
	EXPECT_EQ(listing().at(2), ".h\t1B");
}

// Cancel still writes the props file, in the layout traced in the props file tests. Opening again
// restores the directory, selects row 2 and puts that row's name into the name field.
TEST_F(FdialogTest, PropsFileKeepsDirectoryAndPosition)
{
	mkdir((w + "sub").c_str(), 0777);
	for (const char* n : { "x0", "x1", "x2", "x3" }) write_file(w + "sub/" + n, "data");
	open();
	EXPECT_EQ(std::string(data()->paths[0]), w.substr(1)) << "starts in the working directory";
	go("sub/");
	list_select_item(data()->files, 2, 0);
	data()->positions[0] = 2;
	press_button(data()->cancel_button);
	EXPECT_EQ(content(), nullptr);
	std::string props = read_file(std::string(ofs_get_conf_path()) + ".kalder_test_l");
	EXPECT_EQ(props, std::string("/\0/\0", 4) + w.substr(1) + "sub/" + std::string("\0\x02\0\0\0", 5));

	open();
	EXPECT_EQ(std::string(data()->paths[0]), w.substr(1) + "sub/");
	EXPECT_EQ(list_get_selected(data()->files), 2);
	EXPECT_EQ(std::string(text_get_text(data()->name_field, &wm)), "x2");
	dialog_close(content(), &wm);

	// A record cut before its position, garbage and an empty file each leave the dialog in the
	// working directory.
	for (std::string junk : { std::string("/\0/\0abc", 7), std::string("\xff\xff\xff", 3), std::string() }) {
		write_file(std::string(ofs_get_conf_path()) + ".kalder_test_l", junk);
		open();
		EXPECT_EQ(std::string(data()->paths[0]), w.substr(1));
		decor = nullptr;
		while (window* c = find_window_by_handler(wm.root, fdialog_handler)) dialog_close(c, &wm);
	}
}

// The checks run in a fixed order. An empty name gets its own message. Next, the mask's extension
// is added and shown in the field before the file is looked at. With FDIALOG_FLAG_OPEN, empty,
// missing, directory and FIFO entries all get the same refusal, because none has a regular file's
// size. Only full.txt reaches the handler, as a full path, and it is stored in the recent files as
// "1:/full.txt".
TEST_F(FdialogTest, OkChecksInOrder)
{
	write_file(w + "empty.txt", "");
	write_file(w + "full.txt", "x");
	mkdir((w + "dir.txt").c_str(), 0777);
	ASSERT_EQ(mkfifo((w + "fifo.txt").c_str(), 0666), 0);
	open(".kalder_test_o", FDIALOG_FLAG_OPEN, "txt");
	ok();
	EXPECT_EQ(dialog_text(), "Please enter the file name");
	answer(0);
	for (const char* n : { "empty", "missing", "dir", "fifo" }) {
		set_name(n);
		ok();
		EXPECT_EQ(std::string(text_get_text(data()->name_field, &wm)), std::string(n) + ".txt") << "fixed and shown";
		EXPECT_EQ(dialog_text(), "The file is empty or does not exist") << n;
		answer(0);
		EXPECT_NE(content(), nullptr) << n;
	}
	EXPECT_TRUE(got.names.empty());
	set_name("full");
	ok();
	EXPECT_EQ(got.names, std::vector<std::string>{ w + "full.txt" });
	EXPECT_EQ(content(), nullptr);
	olist l;
	olist_init(&l);
	ASSERT_EQ(olist_load((std::string(ofs_get_conf_path()) + ".kalder_test_o_recent_files").c_str(), &l), 0);
	ASSERT_EQ(olist_get_count(&l), 1u);
	EXPECT_STREQ(olist_get_item(0, &l), "1:/full.txt");
	olist_deinit(&l);
}

// Without an action handler OK does nothing, not even the overwrite question, so the handler check
// comes before the file is looked at. With the handler, an existing file asks first: No (index 1)
// keeps the dialog and accepts nothing, and Yes accepts and closes.
TEST_F(FdialogTest, WithoutHandlerNothingHappensAndOverwriteAsks)
{
	write_file(w + "s.txt", "x");
	open(".kalder_test_s", FDIALOG_FLAG_ASK_OVERWRITE, "txt");
	set_window_action_handler(content(), nullptr, nullptr);
	set_name("s");
	ok();
	EXPECT_NE(content(), nullptr);
	EXPECT_EQ(dialogs(), 0);
	set_window_action_handler(content(), record_accept, &got);
	ok();
	EXPECT_EQ(dialogs(), 1);
	answer(1);
	EXPECT_NE(content(), nullptr) << "No keeps the file dialog";
	ok();
	answer(0);
	EXPECT_EQ(got.names, std::vector<std::string>{ w + "s.txt" });
	EXPECT_EQ(content(), nullptr);
}

namespace {
struct nested_probe
{
	window_manager* wm;
	int calls = 0;
	// A non-null start value, so that null afterwards proves the nested call returned null.
	char* inner = (char*)1;
};
// Runs inside the outer modal loop. The first call tries a nested fdialog, which is expected to
// give null while one runs. A close request then goes to the open file dialog, ending the outer
// call as a cancel. The timer removes itself so it fires once.
void nested_timer(void* user_data, wm_timer* t, window_manager* wm)
{
	nested_probe* p = (nested_probe*)user_data;
	if (p->calls++ == 0) p->inner = fdialog("Inner", nullptr, nullptr, nullptr, 0, wm);
	if (window* c = find_window_by_handler(wm->root, fdialog_handler)) send_event(c, EVT_CLOSE_REQUEST, wm);
	remove_timer(t->id, wm);
}
}

TEST_F(FdialogTest, ModalRunnerRefusesNestingAndCancelGivesNull)
{
	// A result left from before must be cleared by a cancelled run, not returned, and busy must
	// return to 0.
	wm.result_strings[WM_RESULT_FDIALOG] = omem_strdup("previous");
	nested_probe p{ &wm };
	add_timer(nested_timer, &p, 0, &wm);
	EXPECT_EQ(fdialog("Outer", nullptr, nullptr, nullptr, 0, &wm), nullptr);
	EXPECT_EQ(p.inner, nullptr);
	EXPECT_EQ(wm.result_strings[WM_RESULT_FDIALOG], nullptr);
	EXPECT_EQ(wm.fdialog.busy, 0);
	EXPECT_EQ(find_window_by_handler(wm.root, fdialog_handler), nullptr);
}

namespace {
struct hook_log
{
	std::vector<int> status;
	std::vector<std::string> names;
};
// Records each call's status and file name, and checks that a pane exists at every call.
void preview_hook(fdialog_preview* p, window_manager*)
{
	hook_log* log = (hook_log*)p->user_data;
	log->status.push_back(p->status);
	log->names.push_back(p->name ? p->name : "");
	EXPECT_NE(p->pane, nullptr);
}
}

// With fpreview set, the pane opens with the dialog (status 1), and a clicked file reports status
// 3 with its full path. The preview button closes the pane (status 2), removes fpreview and stores
// the height in fpreview_ys. Pressed again, it reopens the pane (1) and sets fpreview. Closing the
// dialog closes the pane but keeps fpreview.
TEST_F(FdialogTest, PreviewHookStatuses)
{
	write_file(w + "p.wav", "x");
	ASSERT_EQ(oprofile_set_int_value("fpreview", 1, nullptr), 0);
	keys.push_back("fpreview");
	keys.push_back("fpreview_ys");
	hook_log log;
	wm.fdialog.preview_name = "Preview";
	wm.fdialog.preview_hook = preview_hook;
	wm.fdialog.preview_data = &log;
	open(".kalder_test_p");
	EXPECT_EQ(data()->preview.hook_ints[0], 0);
	EXPECT_EQ(log.status, std::vector<int>{ 1 });
	select("p.wav");
	// A click is simulated by setting the list's action and result, then calling the dialog's list
	// handler directly.
	data()->files->action_result = 0;
	((list_data*)data()->files->data)->action = LIST_ACTION_CLICK;
	fdialog_list_handler(content(), data()->files, &wm);
	EXPECT_EQ(log.status, (std::vector<int>{ 1, 3 }));
	EXPECT_EQ(log.names.back(), w + "p.wav");
	press_button(data()->preview_button);
	EXPECT_EQ(log.status.back(), 2);
	EXPECT_EQ(oprofile_get_str_value("fpreview", nullptr, nullptr), nullptr);
	EXPECT_NE(oprofile_get_str_value("fpreview_ys", nullptr, nullptr), nullptr);
	press_button(data()->preview_button);
	EXPECT_EQ(log.status.back(), 1);
	EXPECT_EQ(oprofile_get_int_value("fpreview", 0, nullptr), 1);
	dialog_close(content(), &wm);
	EXPECT_EQ(log.status.back(), 2) << "closing the dialog closes the pane";
	EXPECT_EQ(oprofile_get_int_value("fpreview", 0, nullptr), 1) << "kept for the next dialog";
}

// The first delete asks twice, the second question repeating the first under "Are you sure…", and
// nothing is removed until the second Yes. Later deletes ask once, as they do when
// wm.fdialog.del_confirmed is set to 1 beforehand.
TEST_F(FdialogTest, DeleteAsksTwiceOnlyTheFirstTime)
{
	mkdir((w + "d").c_str(), 0777);
	write_file(w + "d/one.txt", "1");
	write_file(w + "d/two.txt", "2");
	open();
	go("d/");
	set_name("one.txt");
	fdialog_edit(data(), FDIALOG_EDIT_DELETE);
	EXPECT_EQ(dialog_text(), "DELETE one.txt?");
	answer(0);
	EXPECT_EQ(dialog_text(), "Are you sure you want to perform the following operation?\nDELETE one.txt?");
	EXPECT_TRUE(file_exists(w + "d/one.txt"));
	answer(0);
	EXPECT_FALSE(file_exists(w + "d/one.txt"));
	EXPECT_EQ(dialogs(), 0);
	set_name("two.txt");
	fdialog_edit(data(), FDIALOG_EDIT_DELETE);
	answer(0);
	EXPECT_FALSE(file_exists(w + "d/two.txt"));
	EXPECT_EQ(dialogs(), 0);
}

// With the confirmation given, one question remains. The file dialog goes before the answer, and
// Yes must then delete nothing.
TEST_F(FdialogTest, AnswerAfterTheDialogWentDoesNothing)
{
	write_file(w + "keep.txt", "1");
	wm.fdialog.del_confirmed = 1;
	open();
	set_name("keep.txt");
	fdialog_edit(data(), FDIALOG_EDIT_DELETE);
	window* fd = content();
	dialog_close(fd, &wm);
	answer(0);
	EXPECT_TRUE(file_exists(w + "keep.txt"));
}

// The working directory, where the dialog starts, takes two answers but its deletion fails with
// "Ret.val = -1" in the log, and the path and files stay. Inside music/old/ one question is
// enough. The directory goes recursively, the path moves to its parent, and the symlink goes
// without touching outside/f.
TEST_F(FdialogTest, DeleteCurrentDirectory)
{
	mkdir((w + "music").c_str(), 0777);
	mkdir((w + "music/old").c_str(), 0777);
	mkdir((w + "outside").c_str(), 0777);
	write_file(w + "outside/f", "stay");
	write_file(w + "music/old/x", "1");
	symlink((w + "outside").c_str(), (w + "music/old/link").c_str());
	open();
	// Right after opening the current directory is the working directory: refused.
	fdialog_edit(data(), FDIALOG_EDIT_DELETE_DIR);
	EXPECT_EQ(dialog_text().rfind("DELETE CURRENT DIRECTORY (work) RECURSIVELY?"), 0u) << dialog_text();
	answer(0);
	answer(0);
	EXPECT_NE(log_text().find("Ret.val = -1"), std::string::npos);
	EXPECT_EQ(std::string(data()->paths[0]), w.substr(1));
	EXPECT_TRUE(file_exists(w + "music/old/x"));

	go("music/old/");
	fdialog_edit(data(), FDIALOG_EDIT_DELETE_DIR);
	EXPECT_EQ(dialog_text(), "DELETE CURRENT DIRECTORY (old) RECURSIVELY?");
	answer(0);
	EXPECT_FALSE(file_exists(w + "music/old"));
	EXPECT_EQ(std::string(data()->paths[0]), w.substr(1) + "music/");
	EXPECT_EQ(read_file(w + "outside/f"), "stay");
}

// Copy then Paste makes a_.wav and empties the clipboard, so a second Paste does nothing; Cut then
// Paste makes a__.wav and removes a.wav. Rename takes the new name from the question's text item
// and adds the mask's extension, and a taken target asks about overwriting first. A new directory
// lists first.
TEST_F(FdialogTest, CutCopyPasteRenameMkdir)
{
	mkdir((w + "e").c_str(), 0777);
	write_file(w + "e/a.wav", "A");
	open(".kalder_test_e", 0, "wav");
	go("e/");
	set_name("a.wav");
	fdialog_edit(data(), FDIALOG_EDIT_COPY);
	fdialog_edit(data(), FDIALOG_EDIT_PASTE);
	EXPECT_EQ(read_file(w + "e/a_.wav"), "A");
	EXPECT_EQ(wm.fdialog.clip_path, nullptr);
	fdialog_edit(data(), FDIALOG_EDIT_PASTE);
	EXPECT_FALSE(file_exists(w + "e/a__.wav")) << "the clipboard is empty after a paste";
	fdialog_edit(data(), FDIALOG_EDIT_CUT);
	fdialog_edit(data(), FDIALOG_EDIT_PASTE);
	EXPECT_EQ(read_file(w + "e/a__.wav"), "A");
	EXPECT_FALSE(file_exists(w + "e/a.wav"));

	set_name("a_.wav");
	fdialog_edit(data(), FDIALOG_EDIT_RENAME);
	dialog_item* it = dialog_get_item(dialog_get_items(any_dialog()), 0x6E616D65);
	ASSERT_NE(it, nullptr);
	omem_free((void*)it->text);
	it->text = omem_strdup("b");
	answer(0);
	EXPECT_EQ(read_file(w + "e/b.wav"), "A");
	set_name("b.wav");
	fdialog_edit(data(), FDIALOG_EDIT_RENAME);
	it = dialog_get_item(dialog_get_items(any_dialog()), 0x6E616D65);
	omem_free((void*)it->text);
	it->text = omem_strdup("a__");
	answer(0);
	EXPECT_NE(dialog_text().find("a__.wav"), std::string::npos) << "the overwrite question comes first";
	answer(0);
	EXPECT_FALSE(file_exists(w + "e/b.wav"));

	fdialog_edit(data(), FDIALOG_EDIT_MKDIR);
	it = dialog_get_item(dialog_get_items(any_dialog()), 0x6E616D65);
	ASSERT_NE(it, nullptr);
	omem_free((void*)it->text);
	it->text = omem_strdup("newdir");
	answer(0);
	struct stat st;
	EXPECT_EQ(stat((w + "e/newdir").c_str(), &st), 0);
	EXPECT_EQ(listing().at(0), "newdir");
}

namespace {
struct save_probe
{
	std::string dir;   // relative to "/", with '/'; empty: press Cancel
};
// Fires once inside the modal file dialog that "Save log" runs. An empty dir presses Cancel.
// Otherwise it sets disk 0's path and presses OK with the suggested name, which the test expects
// to be log.txt.
void save_timer(void* user_data, wm_timer* t, window_manager* wm)
{
	save_probe* p = (save_probe*)user_data;
	remove_timer(t->id, wm);
	window* c = find_window_by_handler(wm->root, fdialog_handler);
	if (!c) return;
	fdialog_data* d = (fdialog_data*)c->data;
	if (p->dir.empty()) {
		d->cancel_button->action_handler(d->cancel_button->action_user_data, d->cancel_button, wm);
		return;
	}
	omem_free(d->paths[0]);
	d->paths[0] = omem_strdup(p->dir.c_str());
	d->ok_button->action_handler(d->ok_button->action_user_data, d->ok_button, wm);
}
}

TEST_F(FdialogTest, SaveLogOfTheErrorDialog)
{
	mkdir((w + "d").c_str(), 0777);
	for (bool cancel : { true, false }) {
		edialog_open("Something failed", nullptr, &wm);
		pump();
		window* e = any_dialog();
		ASSERT_NE(e, nullptr);
		save_probe p{ cancel ? std::string() : w.substr(1) + "d/" };
		add_timer(save_timer, &p, 0, &wm);
		e->action_result = 1;   // "Save log"
		// As in answer(), a return of 1 means the error dialog is to be closed here.
		if (e->action_handler(e->action_user_data, e, &wm) == 1) dialog_close(e, &wm);
		pump();
		EXPECT_EQ(any_dialog(), nullptr) << cancel;
		EXPECT_EQ(file_exists(w + "d/log.txt"), !cancel);
	}
	std::string saved = read_file(w + "d/log.txt");
	EXPECT_FALSE(saved.empty());
	// The log keeps growing after the save, so only its beginning must match the saved copy.
	EXPECT_EQ(read_file(olog_get_log_file()).substr(0, saved.size()), saved);
}

// With the confirmation set, a selected directory is deleted recursively after one question. The
// symlink inside is removed, not followed, and the listing is refreshed to empty.
TEST_F(FdialogTest, DeleteSelectedDirectoryKeepsWhatLinksPointAt)
{
	mkdir((w + "d").c_str(), 0777);
	mkdir((w + "d/tree").c_str(), 0777);
	mkdir((w + "outside").c_str(), 0777);
	write_file(w + "outside/f", "stay");
	symlink((w + "outside").c_str(), (w + "d/tree/link").c_str());
	wm.fdialog.del_confirmed = 1;
	open();
	go("d/");
	select("tree");
	fdialog_edit(data(), FDIALOG_EDIT_DELETE);
	EXPECT_EQ(dialog_text(), "DELETE DIRECTORY tree?");
	answer(0);
	EXPECT_FALSE(file_exists(w + "d/tree"));
	EXPECT_EQ(read_file(w + "outside/f"), "stay");
	EXPECT_TRUE(listing().empty());
}

// The recent panel has no width until something is accepted. Afterwards the divider sits at 30% of
// the content width, truncated, and the lists show file names and directories without disk and
// final '/'. Clicking a recent file goes to its directory, fills the name field and selects its
// row.
TEST_F(FdialogTest, RecentPanelShowsAcceptedFilesAndLeadsBack)
{
	mkdir((w + "d").c_str(), 0777);
	write_file(w + "d/r.txt", "x");
	open(".kalder_test_o");
	EXPECT_EQ(data()->recent_panel->xsize, 0) << "no recent entries yet";
	go("d/");
	set_name("r.txt");
	ok();
	ASSERT_EQ(got.names.size(), 1u);

	open(".kalder_test_o");
	fdialog_data* d = data();
	EXPECT_EQ(d->div->xsize, (int)(content()->xsize * 0.3));
	EXPECT_GT(d->recent_panel->xsize, 0);
	olist* files = list_get_items(d->recent_files_list);
	olist* dirs = list_get_items(d->recent_dirs_list);
	ASSERT_EQ(olist_get_count(files), 1u);
	EXPECT_STREQ(olist_get_item(0, files), "r.txt");
	ASSERT_EQ(olist_get_count(dirs), 1u);
	EXPECT_STREQ(olist_get_item(0, dirs), "d") << "\"1:/d/\" without the disk and the last '/'";
	go("");
	list_select_item(d->recent_files_list, 0, 0);
	((list_data*)d->recent_files_list->data)->action = LIST_ACTION_CLICK;
	d->recent_files_list->action_handler(d->recent_files_list->action_user_data, d->recent_files_list, &wm);
	EXPECT_EQ(std::string(d->paths[0]), w.substr(1) + "d/");
	EXPECT_EQ(std::string(text_get_text(d->name_field, &wm)), "r.txt");
	EXPECT_EQ(list_get_selected(d->files), 0);
}

// The first click of a double click on a folder opens it; the second press
// lands on whatever the new listing shows at that row and must do nothing:
// no "Please enter the file name", no file taken, no second folder entered.
TEST_F(FdialogTest, DoubleClickOnAFolderOnlyOpensIt)
{
	mkdir((w + "d").c_str(), 0777);
	// rows the second press could land on inside d: folders and files
	for (const char* sub : { "d/a", "d/b", "d/c", "d/e", "d/f" }) mkdir((w + sub).c_str(), 0777);
	// Forty files make the listing in d longer than the list, so f0.txt's row later needs the
	// scroll offset.
	for (int i = 0; i < 40; i++) write_file(w + "d/f" + std::to_string(i) + ".txt", "x");
	open(".kalder_test_o", FDIALOG_FLAG_OPEN);
	redraw();
	int row = -1;
	std::vector<std::string> l = listing();
	for (size_t i = 0; i < l.size(); i++)
		if (l[i].substr(0, l[i].find('\t')) == "d") row = (int)i;
	ASSERT_GE(row, 0);
	window* files = data()->files;
	int x = files->screen_x + files->xsize / 2;
	// The press lands half a row below the row's top; the list has not scrolled yet, so no offset
	// is subtracted.
	int y = files->screen_y + row * wm.list_item_ysize + wm.list_item_ysize / 2;
	ASSERT_LT(y, files->screen_y + files->ysize) << "the folder's row is visible";
	press(x, y);
	release(x, y);
	pump();
	// The two clicks are 30 ms apart, so the second press is reported as part of a double click.
	advance(30);
	press(x, y);
	release(x, y);
	pump();
	EXPECT_EQ(std::string(data()->paths[0]), w.substr(1) + "d/");
	EXPECT_EQ(dialogs(), 0) << dialog_text();
	EXPECT_TRUE(got.names.empty());
	EXPECT_NE(content(), nullptr);
	// a real double click on a file in the new folder still accepts it
	redraw();
	l = listing();
	row = -1;
	for (size_t i = 0; i < l.size(); i++)
		if (l[i].substr(0, l[i].find('\t')) == "f0.txt") row = (int)i;
	ASSERT_GE(row, 0);
	list_select_item(files, row, 0);
	redraw();
	int view = list_get_items(files)->view;
	// view is the list's scroll offset in pixels, subtracted so the press hits f0.txt's row as
	// drawn after the selection.
	y = files->screen_y + row * wm.list_item_ysize - view + wm.list_item_ysize / 2;
	// A second apart, so this press is not paired with the earlier clicks.
	advance(1000);
	press(x, y);
	release(x, y);
	pump();
	advance(30);
	press(x, y);
	release(x, y);
	pump();
	EXPECT_EQ(got.names, std::vector<std::string>{ w + "d/f0.txt" });
}

// A hostile stored pane height must not push the name field and the list out
// of the dialog, nor come back as a huge value on close.
TEST_F(FdialogTest, StoredPreviewHeightIsClampedWhenRead)
{
	keys.push_back("fpreview");
	keys.push_back("fpreview_ys");
	hook_log log;
	// A negative height and INT32_MIN, whose negation overflows an int, must yield a pane between
	// 0 and the content height, with the name field and list inside and not empty.
	for (const char* ys : { "-400", "-2147483648" }) {
		SCOPED_TRACE(ys);
		ASSERT_EQ(oprofile_set_int_value("fpreview", 1, nullptr), 0);
		ASSERT_EQ(oprofile_set_str_value("fpreview_ys", ys, nullptr), 0);
		wm.fdialog.preview_name = "Preview";
		wm.fdialog.preview_hook = preview_hook;
		wm.fdialog.preview_data = &log;
		window* c = open(".kalder_test_p");
		redraw();
		window* pane = named("fdialog preview");
		ASSERT_NE(pane, nullptr);
		EXPECT_GE(pane->ysize, 0);
		EXPECT_LE(pane->ysize, c->ysize);
		for (window* inside : { data()->name_field, data()->files }) {
			EXPECT_GE(inside->screen_y, c->screen_y) << inside->name;
			EXPECT_LE(inside->screen_y + inside->ysize, c->screen_y + c->ysize) << inside->name;
			EXPECT_GT(inside->ysize, 0) << inside->name;
		}
		// The stored height may reach the content height times screen_zoom, taken as at least 1.
		int limit = c->ysize * std::max(1, (int)wm.screen_zoom);
		dialog_close(c, &wm);
		pump();
		int back = oprofile_get_int_value("fpreview_ys", -1, nullptr);
		EXPECT_GE(back, 0);
		EXPECT_LE(back, limit);
		decor = nullptr;
	}
}

// A name can be typed as soon as the dialog opens: the list keeps the focus
// for its keys, and the first letter moves it into the name field, where the
// typed name replaces the suggested one. A question that asks for a name has
// its field focused from the start.
TEST_F(FdialogTest, TypingRightAfterOpeningWritesTheNameAndRenameFocusesItsField)
{
	// After opening, the list has the focus. The first typed letter moves the focus to the name
	// field and replaces the suggested name, so two keys give "ab". The rename question focuses
	// its text field at once, and index 1 dismisses it.
	write_file(w + "s.txt", "S");
	open(".kalder_test_s");
	ASSERT_EQ(focus(), data()->files);
	set_name("2026-12-15 10-20");
	key('a');
	key('b');
	EXPECT_EQ(focus(), data()->name_field);
	EXPECT_EQ(std::string(text_get_text(data()->name_field, &wm)), "ab");

	set_name("s.txt");
	fdialog_edit(data(), FDIALOG_EDIT_RENAME);
	pump();
	dialog_item* it = dialog_get_item(dialog_get_items(any_dialog()), 0x6E616D65);
	ASSERT_NE(it, nullptr);
	ASSERT_NE(it->win, nullptr);
	EXPECT_EQ(focus(), it->win);
	answer(1);
}

TEST_F(FdialogTest, TheButtonRowFitsANarrowWindow)
{
	// Wide enough, the buttons keep their own widths; narrower than the row,
	// they shrink together and every one stays inside and takes its click.
	window* c = open();
	ASSERT_NE(c, nullptr);
	fdialog_data* d = data();
	ASSERT_NE(d, nullptr);
	window* const row[] = { d->ok_button, d->cancel_button, d->edit_button, d->wifi_button };
	for (window* b : row) ASSERT_NE(b, nullptr);
	const int wide = row[0]->xsize;
	for (int width : { 700, 120 }) {
		SCOPED_TRACE(width);
		// At 700 the buttons keep their opening widths. At 120 they shrink but stay positive,
		// ordered left to right without overlap, inside the content.
		resize_window_with_decorator(c, width, 300, &wm);
		recalc_regions(&wm);
		int right = 0;
		for (window* b : row) {
			EXPECT_GT(b->xsize, 0);
			EXPECT_GE(b->x, right) << "buttons do not overlap";
			right = b->x + b->xsize;
		}
		EXPECT_LE(right, c->xsize);
		if (width == 700) EXPECT_EQ(row[0]->xsize, wide);
	}
}
