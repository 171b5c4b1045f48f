// Project files, the project stack and sessions on a main window (window-less
// device, offline sound stream, the dialogs answered through their seams):
// stack file names and levels, entering and leaving a MetaModule's project,
// session saves at close and by the autosave timer, the restore question,
// backups, merging, the start project and the export menu.
#include "../main_window_fixture.h"
#include "app/shell/main_window.h"
#include "app/shell/main_keymap.h"
#include "app/pattern/pat_editor.h"
#include "app/pattern/pat_grid.h"
#include "app/project/proj_stack.h"
#include "app/project/project_files.h"
#include "app/project/session.h"
#include "base/ofs.h"
#include "base/olog.h"
#include "base/omem.h"
#include "base/oprofile.h"
#include "base/sound.h"
#include "engine/engine.h"
#include "engine/export_wav.h"
#include "engine/transport.h"
#include "engine/metamodule.h"
#include "engine/patterns.h"
#include "engine/project.h"
#include "synth/modules/modules.h"
#include "synth/net.h"
#include "support/kalder_process.h"
#include "wm/frame.h"
#include "wm/x11_device.h"
#include <cstring>
#include <dirent.h>
#include <unistd.h>
#include <string>
#include <vector>

namespace {

// Flags for the standalone engines the helpers build: no GUI, no undo, no MIDI.
constexpr uint32_t PLAIN = KALDER_ENGINE_FLAG_NO_GUI | KALDER_ENGINE_FLAG_NO_UNDO | KALDER_ENGINE_FLAG_NO_MIDI;

// What the seams saw and what they answer.
struct seam_state
{
	std::vector<std::string> errors;    // error dialog texts ("" for none)
	std::vector<std::string> asked;     // question texts
	int answer = 0;                     // the question's answer
	std::string file;                   // the file dialog's answer; empty: cancelled
	int export_answer = 1;              // 0 Export, 1 Test
	int popup = -1;
	int fdialogs = 0;                   // file dialogs opened
} g_seams;

// Records the question text, with null kept as "", and gives the preset answer.
int ask_seam(const char*, const char* text, const char*, window_manager*)
{
	g_seams.asked.push_back(text ? text : "");
	return g_seams.answer;
}
// Counts each file dialog. It returns g_seams.file's own buffer, which stays valid until that
// string changes, or null when the string is empty, meaning the dialog was cancelled.
char* fdialog_seam(const char*, const char*, const char*, const char*, uint32_t, window_manager*)
{
	g_seams.fdialogs++;
	return g_seams.file.empty() ? nullptr : (char*)g_seams.file.c_str();
}
int overwrite_seam(const char*, window_manager*)
{
	return 0;
}
int popup_seam(const char*, const char*, window_manager*)
{
	return g_seams.popup;
}
// Records both texts joined by '|', with null parts left empty. An error with neither text is
// therefore recorded as "|".
void error_seam(const char* text, const char* text2, window_manager*)
{
	g_seams.errors.push_back(std::string(text ? text : "") + "|" + (text2 ? text2 : ""));
}
// Always picks float samples and mode 0. The return value chooses between Export (0) and the
// performance Test (1).
int export_seam(int* format, int* mode, window_manager*)
{
	*format = KALDER_EXPORT_FLOAT;
	*mode = 0;
	return g_seams.export_answer;
}

// Empties the working folder ("1:/"), where the stack files live; the log
// folder stays.
void clean_work()
{
	std::string dir = test_dir() + "/work";
	DIR* d = opendir(dir.c_str());
	if (!d) return;
	for (struct dirent* e; (e = readdir(d));)
		if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) unlink((dir + "/" + e->d_name).c_str());
	closedir(d);
}

std::string work(const std::string& name)
{
	return test_dir() + "/work/" + name;
}

// Level 0 has no number: ".kalder_prev_session.kalder". Level 3 gives
// ".kalder_prev_session3.kalder". These are the names of instance 0.
std::string stack_file(int level)
{
	return work(std::string(".kalder_prev_session") + (level ? std::to_string(level) : "") + ".kalder");
}

// A project saved from a plain engine that `build` fills.
template <typename F> std::string project_bytes(F build)
{
	kalder_engine e;
	kalder_engine_init(PLAIN, 44100, nullptr, nullptr, nullptr, nullptr, &e);
	build(&e);
	void* block = omem_new(16, "test");
	int fd = ofs_open_in_memory(block, 16);
	EXPECT_EQ(kalder_save_proj_to_fd(fd, 0, &e), 0);
	int64_t len = ofs_tell(fd);
	block = ofs_get_data(fd);
	std::string out((const char*)block, (size_t)len);
	ofs_close(fd);
	omem_free(block);
	kalder_engine_close(&e);
	return out;
}

// Asks for any free module number (-1). Setup is finished only when the add succeeded, and the
// number, or the failing negative value, is returned.
int add_module(kalder_engine* e, tsynth_handler h, const char* name)
{
	int m = tsynth_add_module(-1, h, name, 0, 0, 0, 0, e->bpm, e->speed, e->net);
	if (m >= 0) tsynth_do_command(m, TSYNTH_CMD_SETUP_FINISHED, e->net);
	return m;
}

// A module whose BEFORE_SAVE answer is -1, which makes any project save containing it fail.
int64_t unsaveable_handler(int, tsynth_event* ev, tsynth_net*)
{
	switch (ev->command) {
	case TSYNTH_CMD_GET_NAME: return (int64_t)(intptr_t) "Unsaveable";
	case TSYNTH_CMD_BEFORE_SAVE: return -1;
	default: return 0;
	}
}

// Calls widget_fixture's SetUp, not main_window_fixture's, so no main window opens yet. Every seam
// is installed first, and each test opens the window with open().
struct project_files_test : main_window_fixture
{
	void SetUp() override
	{
		widget_fixture::SetUp();
		clean_work();
		g_seams = seam_state();
		proj_ask_hook = ask_seam;
		proj_fdialog_hook = fdialog_seam;
		proj_overwrite_hook = overwrite_seam;
		proj_popup_hook = popup_seam;
		proj_error_hook = error_seam;
		proj_export_dialog_hook = export_seam;
	}
	void open(std::vector<std::pair<std::string, std::string>> profile = {})
	{
		ASSERT_NO_FATAL_FAILURE(open_main(std::move(profile)));
	}
	// Closes the main window and the sound stream; open() may follow.
	void finish()
	{
		close_main();
		close_sound();
	}
	// Undoes SetUp in reverse. The window and sound stream are closed and the hooks cleared before
	// the working folder is emptied, so no late save is left behind.
	void TearDown() override
	{
		finish();
		if (wm.root) remove_window(wm.root, &wm);
		proj_ask_hook = nullptr;
		proj_fdialog_hook = nullptr;
		proj_overwrite_hook = nullptr;
		proj_popup_hook = nullptr;
		proj_error_hook = nullptr;
		proj_export_dialog_hook = nullptr;
		wm.instance = 0;
		clean_work();
		main_window_fixture::TearDown();
	}
	kalder_engine* e() { return d->engine; }
	tsynth_net* net() { return d->engine->net; }
	void touch(const std::string& path) { ASSERT_TRUE(write_file(path, "KLDR")); }
	bool back_shown() { return d->back_button && !(d->back_button->flags & WIN_FLAG_HIDDEN); }
	// A MetaModule linked into Output that holds Generator -> Output.
	int meta_with_generator()
	{
		int meta = add_module(e(), tsynth_metamodule, "MetaModule");
		tsynth_make_link(0, meta, net());
		std::string inner = project_bytes([](kalder_engine* in) {
			int g = add_module(in, tsynth_generator, "Generator");
			tsynth_make_link(0, g, in->net);
		});
		std::string path = work("inner.kalder");
		EXPECT_TRUE(write_file(path, inner));
		EXPECT_EQ(metamodule_load(path.c_str(), 0, meta, net()), 0);
		return meta;
	}
};

// Instance 10 adds "_a_" before the level, and instance 0 adds only a non-zero level. A window
// other than the main one has no name. At start the level is the highest one reachable without a
// gap: files 0 and 1 give 1, but 0 and 2 give 0. Files 0 to 40 stop at 32, the same level that
// stack_level is set to as PROJ_STACK_MAX at 862. Clearing deletes the files and hides Back.
TEST_F(project_files_test, StackNamesAndTheLevelFoundAtStart)
{
	open();
	const struct
	{
		int level, instance;
		const char* name;
	} names[] = { { 2, 10, "1:/.kalder_prev_session_a_2.kalder" }, { 0, 10, "1:/.kalder_prev_session_a_.kalder" },
		{ 0, 0, "1:/.kalder_prev_session.kalder" }, { 32, 0, "1:/.kalder_prev_session32.kalder" } };
	for (auto& n : names) {
		wm.instance = n.instance;
		char* name = kalder_stack_get_name(main, n.level);
		EXPECT_STREQ(name, n.name);
		omem_free(name);
	}
	wm.instance = 0;
	EXPECT_EQ(kalder_stack_get_name(desktop, 0), nullptr);

	const struct
	{
		std::vector<int> files;
		int level;
	} levels[] = { { { 0, 1 }, 1 }, { { 0, 2 }, 0 }, { {}, 0 }, { {}, 32 } };
	for (size_t i = 0; i < std::size(levels); i++) {
		SCOPED_TRACE(i);
		clean_work();
		std::vector<int> files = levels[i].files;
		if (i == 3)
			for (int n = 0; n <= 40; n++) files.push_back(n);
		for (int n : files) touch(stack_file(n));
		kalder_stack_init(main);
		EXPECT_EQ(d->stack_level, levels[i].level);
		EXPECT_EQ(back_shown(), levels[i].level > 0);
	}
	kalder_stack_clear(main);
	EXPECT_EQ(d->stack_level, 0);
	EXPECT_FALSE(file_exists(stack_file(0)));
	EXPECT_FALSE(file_exists(stack_file(32)));
	EXPECT_FALSE(back_shown());
}

// A push saves the outer project as stack file 0, with the MetaModule marked as being edited, and
// loads the inner project into the window. A pop loads file 0 back, hands the edited inner project
// to the MetaModule (the control value 77 survives) and deletes file 1.
TEST_F(project_files_test, PushAndPopCarryTheInnerProjectBack)
{
	open();
	int meta = meta_with_generator();
	d->proj_name = omem_strdup("/songs/outer.kalder");
	ASSERT_EQ(kalder_stack_push(metamodule_get_engine(meta, net()), meta, main), 0);
	EXPECT_EQ(d->stack_level, 1);
	EXPECT_TRUE(back_shown());
	EXPECT_EQ(d->proj_name, nullptr) << "the inner project has no file name";
	ASSERT_TRUE(tsynth_module_used(1, net()));
	EXPECT_STREQ(net()->mods[1].name, "Generator");
	{
		kalder_engine saved;
		kalder_engine_init(PLAIN, 44100, nullptr, nullptr, nullptr, nullptr, &saved);
		ASSERT_EQ(kalder_load_proj(stack_file(0).c_str(), 0, &saved), 0);
		EXPECT_TRUE(saved.net->mods[meta].flags & TSYNTH_FLAG_META_EDITING);
		kalder_engine_close(&saved);
	}

	*net()->mods[1].ctls[0].val = 77;   // the inner Generator's volume
	ASSERT_EQ(kalder_stack_pop(main), 0);
	EXPECT_EQ(d->stack_level, 0);
	EXPECT_FALSE(back_shown());
	EXPECT_FALSE(file_exists(stack_file(1)));
	EXPECT_STREQ(d->proj_name, "/songs/outer.kalder");
	ASSERT_EQ(net()->mods[meta].handler, tsynth_metamodule);
	EXPECT_FALSE(net()->mods[meta].flags & TSYNTH_FLAG_META_EDITING);
	kalder_engine* inner = metamodule_get_engine(meta, net());
	ASSERT_NE(inner, nullptr);
	ASSERT_TRUE(tsynth_module_used(1, inner->net));
	EXPECT_EQ(*inner->net->mods[1].ctls[0].val, 77);

	// An outer file that does not load: the level stays lowered, the inner file stays.
	ASSERT_EQ(kalder_stack_push(metamodule_get_engine(meta, net()), meta, main), 0);
	ASSERT_TRUE(write_file(stack_file(0), "not a project"));
	EXPECT_NE(kalder_stack_pop(main), 0);
	EXPECT_EQ(d->stack_level, 0);
	EXPECT_TRUE(file_exists(stack_file(1)));

	// The deepest level refuses a push and writes nothing.
	clean_work();
	d->stack_level = PROJ_STACK_MAX;
	int meta2 = meta_with_generator();
	EXPECT_NE(kalder_stack_push(metamodule_get_engine(meta2, net()), meta2, main), 0);
	EXPECT_EQ(d->stack_level, PROJ_STACK_MAX);
	EXPECT_FALSE(file_exists(stack_file(32)));
	EXPECT_FALSE(file_exists(stack_file(33)));
}

// Inside a MetaModule the Back button shares the top edge with the pattern
// editor: the editor moves below it, and back again when it goes. Going in
// and coming back keeps edit mode as the user had it.
TEST_F(project_files_test, BackButtonLeavesThePatternHeaderFreeAndEditModeStays)
{
	open();
	int meta = meta_with_generator();
	auto overlaps = [&] {
		window* b = d->back_button;
		window* p = d->pat_editor;
		return b->screen_x < p->screen_x + p->xsize && p->screen_x < b->screen_x + b->xsize &&
			b->screen_y < p->screen_y + p->ysize && p->screen_y < b->screen_y + b->ysize;
	};
	ASSERT_NE(d->pat_editor, nullptr);
	EXPECT_EQ(d->pat_editor->screen_y, 0);
	// Both edit modes are tried on entering. In each case, edit mode is switched on inside, and
	// that mode must still be on after leaving.
	for (int edit : { 1, 0 }) {
		SCOPED_TRACE(edit);
		set_edit_state(main, edit);
		ASSERT_EQ(kalder_stack_push(metamodule_get_engine(meta, net()), meta, main), 0);
		ASSERT_TRUE(back_shown());
		EXPECT_FALSE(overlaps());
		EXPECT_EQ(d->pat_editor->screen_y, d->back_button->screen_y + d->back_button->ysize);
		EXPECT_EQ(get_edit_state(main), edit);
		set_edit_state(main, 1);
		ASSERT_EQ(kalder_stack_pop(main), 0);
		EXPECT_FALSE(back_shown());
		EXPECT_EQ(d->pat_editor->screen_y, 0);
		EXPECT_EQ(get_edit_state(main), 1) << "the mode of the inner level comes back out";
		set_edit_state(main, 0);
	}
}

// The session is written at close only when the change counter moved, and not when exit_request is
// 2. A written session starts with "KLDR". Finally, a save that fails because of the unsaveable
// module must leave the old file untouched.
TEST_F(project_files_test, SessionSavedAtCloseOnlyAfterAChange)
{
	const struct
	{
		bool change;
		int exit_request;
		bool written;
	} cases[] = { { true, 0, true }, { false, 0, false }, { true, 2, false } };
	for (auto& c : cases) {
		SCOPED_TRACE(c.change * 10 + c.exit_request);
		clean_work();
		open();
		if (c.change) e()->change_counter++;
		wm.exit_request = c.exit_request;
		close_main();
		wm.exit_request = 0;
		EXPECT_EQ(file_exists(stack_file(0)), c.written);
		if (c.written) {
			EXPECT_EQ(read_file(stack_file(0)).substr(0, 4), "KLDR");
		}
		finish();
	}
	// A save that fails keeps the previous session.
	open();
	ASSERT_TRUE(write_file(stack_file(0), "previous session"));
	add_module(e(), unsaveable_handler, "Unsaveable");
	e()->change_counter++;
	close_main();
	EXPECT_EQ(read_file(stack_file(0)), "previous session");
}

// With auto_session_restore absent, the user is asked: answer 0 restores the session, and answer 1
// keeps the start project ("Keys1") and deletes the session file. With "0", nothing is asked and
// the session is restored even though the answer is 1. The key is removed after each case so the
// next one starts without it.
TEST_F(project_files_test, RestoreQuestionAndStartProject)
{
	std::string session = project_bytes([](kalder_engine* s) { add_module(s, tsynth_generator, "Restored"); });
	const struct
	{
		const char* auto_restore;   // null: absent
		int answer;
		bool asked, restored;
	} cases[] = { { nullptr, 0, true, true }, { nullptr, 1, true, false }, { "0", 1, false, true } };
	for (auto& c : cases) {
		SCOPED_TRACE(c.answer);
		clean_work();
		g_seams = seam_state();
		g_seams.answer = c.answer;
		ASSERT_TRUE(write_file(stack_file(0), session));
		std::vector<std::pair<std::string, std::string>> profile = { { "startmsg", "1" } };
		if (c.auto_restore) profile.push_back({ "auto_session_restore", c.auto_restore });
		open(profile);
		kalder_did_finish_launching(main);
		EXPECT_EQ(g_seams.asked.size(), c.asked ? 1u : 0u);
		EXPECT_EQ(d->proj_name, nullptr);
		ASSERT_TRUE(tsynth_module_used(1, net()));
		EXPECT_STREQ(net()->mods[1].name, c.restored ? "Restored" : "Keys1");
		EXPECT_EQ(file_exists(stack_file(0)), c.restored) << "\"No\" empties the stack";
		close_main();
		oprofile_remove_key("auto_session_restore", nullptr);
		finish();
	}
}

// The autosave timer fires every 60000 ms. A non-zero word just past ss stands for a pressed
// pointer: the save is put off and retried after 10000 ms. Once it is clear, the save happens, the
// delay goes back to 60000, the title is kept and the project no longer counts as changed.
TEST_F(project_files_test, AutosaveWaitsForThePointerAndKeepsTheTitle)
{
	open({ { "autosave", "1" } });
	ASSERT_GE(d->autosave_timer, 0);
	auto delay = [&] {
		for (wm_timer& t : wm.timers)
			if (t.handler && t.id == d->autosave_timer) return t.delay;
		return 0u;
	};
	EXPECT_EQ(delay(), 60000u);
	set_device_window_title("My song", &wm);
	e()->change_counter++;
	uint32_t* mask = (uint32_t*)(ss + 1);
	*mask = 1;
	advance(60000);
	wm_run_timers(&wm);
	EXPECT_EQ(delay(), 10000u);
	EXPECT_FALSE(file_exists(stack_file(0)));
	*mask = 0;
	advance(10000);
	wm_run_timers(&wm);
	EXPECT_TRUE(file_exists(stack_file(0)));
	EXPECT_EQ(delay(), 60000u);
	EXPECT_STREQ(wm.title, "My song");
	EXPECT_FALSE(session_proj_changed(e()));
}

// Only a trailing ".kalder" is replaced. A name that is only ".kalder", or a dot inside a folder
// name, gets ".BACKUP.kalder" added. The first save creates no backup. The second copies the first
// file, and the third leaves that backup as it was.
TEST_F(project_files_test, BackupNamesAndTheFirstBackupStays)
{
	const struct
	{
		const char* path;
		const char* backup;
	} names[] = { { "/d/song.kalder", "/d/song.BACKUP.kalder" }, { "/d/.kalder", "/d/.kalder.BACKUP.kalder" },
		{ "/d/v1.2/song", "/d/v1.2/song.BACKUP.kalder" }, { "song", "song.BACKUP.kalder" } };
	for (auto& n : names) {
		char* b = proj_backup_name(n.path);
		EXPECT_STREQ(b, n.backup);
		omem_free(b);
	}
	open({ { "proj_backup", "1" } });
	g_seams.file = work("song.kalder");
	save_proj(1, main, 0);
	ASSERT_TRUE(file_exists(work("song.kalder")));
	EXPECT_FALSE(file_exists(work("song.BACKUP.kalder")));
	EXPECT_STREQ(d->proj_name, work("song.kalder").c_str());
	std::string first = read_file(work("song.kalder"));
	kalder_rename(e(), "Second");
	save_proj(0, main, 0);
	EXPECT_EQ(read_file(work("song.BACKUP.kalder")), first);
	kalder_rename(e(), "Third");
	save_proj(0, main, 0);
	EXPECT_EQ(read_file(work("song.BACKUP.kalder")), first);
	EXPECT_NE(read_file(work("song.kalder")).find("Third"), std::string::npos);
	EXPECT_TRUE(g_seams.errors.empty());
}

// Merging with mode 1 adds the two patterns. Both come in selected and not marked as loaded, while
// the own pattern and pattern 0 lose their selection. One undo removes both. The module merge
// afterwards selects only "Merged", and one undo removes it and keeps "Old".
TEST_F(project_files_test, MergedPatternsAreSelectedAndUndoneInOneStep)
{
	open();
	std::string other = project_bytes([](kalder_engine* o) {
		kalder_new_pattern(16, 2, 0, 0, 1, o);
		kalder_new_pattern(16, 2, 64, 32, 2, o);
	});
	ASSERT_TRUE(write_file(work("other.kalder"), other));
	int own = kalder_new_pattern(32, 4, 0, 0, 3, e());
	ASSERT_GE(own, 0);
	e()->pats_info[own].flags |= KALDER_PATTERN_INFO_FLAG_SELECTED;
	auto count = [&] {
		int n = 0;
		for (int p = 0; p < e()->pats_num; p++) n += e()->pats[p] != nullptr;
		return n;
	};
	int before = count();
	ASSERT_EQ(merge_proj_file(work("other.kalder").c_str(), 1, main), 0);
	EXPECT_EQ(count(), before + 2);
	int selected = 0;
	for (int p = 0; p < e()->pats_num; p++) {
		if (!e()->pats[p]) continue;
		bool sel = e()->pats_info[p].flags & KALDER_PATTERN_INFO_FLAG_SELECTED;
		EXPECT_EQ(sel, p != own && p != 0) << p;
		selected += sel;
		EXPECT_FALSE(e()->pats_info[p].flags & KALDER_PATTERN_INFO_FLAG_LOADED);
	}
	EXPECT_EQ(selected, 2);
	execute_undo(&e()->undo);
	EXPECT_EQ(count(), before);
	EXPECT_NE(e()->pats[own], nullptr);

	// "Modules": the merged module is selected, the one selected before is not.
	std::string mods = project_bytes([](kalder_engine* o) { add_module(o, tsynth_generator, "Merged"); });
	ASSERT_TRUE(write_file(work("mods.kalder"), mods));
	int old = add_module(e(), tsynth_amplifier, "Old");
	tsynth_change_module_flags(old, TSYNTH_FLAG_SELECTED, 0, net());
	ASSERT_EQ(merge_proj_file(work("mods.kalder").c_str(), 0, main), 0);
	int merged = -1;
	for (uint32_t m = 1; m < net()->mods_num; m++) {
		if (!tsynth_module_used((int)m, net())) continue;
		bool sel = net()->mods[m].flags & TSYNTH_FLAG_SELECTED;
		EXPECT_EQ(sel, !strcmp(net()->mods[m].name, "Merged")) << m;
		if (sel) merged = (int)m;
	}
	ASSERT_GT(merged, 0);
	execute_undo(&e()->undo);
	EXPECT_FALSE(tsynth_module_used(merged, net()));
	EXPECT_TRUE(tsynth_module_used(old, net()));
}

// The built-in template must give exactly these 19 modules, with their names, types (module 0's
// type is not checked), positions and input order, and only Keys1 selected. It must also have
// tempo 125/6, one empty pattern of 32 lines by 4 channels, no file name and the default title.
TEST_F(project_files_test, BuiltInTemplateAndAMissingUserTemplate)
{
	open();
	d->proj_name = omem_strdup("x.kalder");
	ASSERT_EQ(load_proj_template(main), 0);
	tsynth_net* n = net();
	const char* names[] = { "Output", "Keys1", "Vibrato", "Echo", "Keys4", "Keys2", "Bass1", "Bass2", "Bass3", "Pad3",
		"Pad1", "Pad2", "DrumSynth", "Compressor", "Keys5", "Keys3", "Snare", "Pad4", "FM Noise Drum" };
	const tsynth_handler types[] = { nullptr, tsynth_analog_generator, tsynth_vibrato, tsynth_echo,
		tsynth_analog_generator, tsynth_spectravoice, tsynth_fm2, tsynth_metamodule, tsynth_metamodule,
		tsynth_metamodule, tsynth_spectravoice, tsynth_spectravoice, tsynth_drumsynth, tsynth_compressor,
		tsynth_analog_generator, tsynth_analog_generator, tsynth_metamodule, tsynth_metamodule, tsynth_metamodule };
	const int pos[][2] = { { 896, 512 }, { 112, 128 }, { 320, 512 }, { 512, 512 }, { 112, 704 }, { 112, 320 },
		{ 640, 896 }, { 768, 896 }, { 896, 896 }, { 768, 128 }, { 512, 128 }, { 640, 128 }, { 256, 896 },
		{ 704, 512 }, { 112, 896 }, { 112, 512 }, { 384, 896 }, { 896, 128 }, { 512, 896 } };
	int used = 0;
	for (uint32_t m = 0; m < n->mods_num; m++) used += tsynth_module_used((int)m, n);
	EXPECT_EQ(used, 19);
	for (int m = 0; m < 19; m++) {
		SCOPED_TRACE(m);
		ASSERT_TRUE(tsynth_module_used(m, n));
		EXPECT_STREQ(n->mods[m].name, names[m]);
		if (types[m]) {
			EXPECT_EQ(n->mods[m].handler, types[m]);
		}
		EXPECT_EQ(n->mods[m].x, pos[m][0]);
		EXPECT_EQ(n->mods[m].y, pos[m][1]);
		EXPECT_EQ((n->mods[m].flags & TSYNTH_FLAG_SELECTED) != 0, m == 1);
	}
	auto inputs = [&](int m) {
		std::vector<int> v;
		for (int i = 0; i < n->mods[m].input_links_num; i++)
			if (n->mods[m].input_links[i] >= 0) v.push_back(n->mods[m].input_links[i]);
		return v;
	};
	EXPECT_EQ(inputs(0), std::vector<int>({ 13 }));
	EXPECT_EQ(inputs(2), std::vector<int>({ 1, 4, 5, 10, 11, 14, 15 }));
	EXPECT_EQ(inputs(3), std::vector<int>({ 2 }));
	EXPECT_EQ(inputs(13), std::vector<int>({ 3, 9, 12, 6, 7, 8, 17, 16, 18 }));
	EXPECT_EQ(e()->bpm, 125);
	EXPECT_EQ(e()->speed, 6);
	EXPECT_EQ(e()->tgrid, 4);
	EXPECT_EQ(e()->tgrid2, 4);
	EXPECT_EQ(n->global_volume, 130);
	EXPECT_TRUE(!e()->name || !e()->name[0]);
	EXPECT_EQ(e()->sel_module, 1);
	EXPECT_EQ(e()->selected_module, 1);
	// Flags 15: the base version of this program, one empty default pattern.
	EXPECT_EQ(e()->version, (uint32_t)KALDER_VERSION);
	int pats = 0;
	for (int p = 0; p < e()->pats_num; p++) {
		if (!e()->pats[p]) continue;
		pats++;
		EXPECT_EQ(e()->pats[p]->lines, 32);
		EXPECT_EQ(e()->pats[p]->channels, 4);
	}
	EXPECT_EQ(pats, 1);
	EXPECT_EQ(d->proj_name, nullptr);
	EXPECT_EQ(wm.title, nullptr) << "the default title";
	EXPECT_TRUE(g_seams.errors.empty());

	// A user template that does not exist: "Can't load", and the fresh project stays.
	oprofile_set_str_value("template", "1:/missing.kalder", nullptr);
	keys.push_back("template");
	g_seams.answer = 0;   // "Template"
	new_proj(main);
	ASSERT_EQ(g_seams.errors.size(), 1u);
	EXPECT_EQ(g_seams.errors[0], "Can't load|missing.kalder");
	used = 0;
	for (uint32_t m = 0; m < net()->mods_num; m++) used += tsynth_module_used((int)m, net());
	EXPECT_EQ(used, 1) << "only the Output of the fresh project";
	EXPECT_EQ(d->proj_name, nullptr);
}

// The Test choice plays the song through while the progress window is titled as a test. Afterwards
// the line goes back to 7, no file is written, and an error dialog with no text points to the log
// entry "Export time". A WAV path in a missing folder then fails with "Can't save" and the file's
// name part.
TEST_F(project_files_test, ExportTestWritesNothingAndShowsTheTime)
{
	open();
	kalder_new_pattern(16, 1, 0, 0, 1, e());
	kalder_sort_patterns(e());
	static bool s_seen_title;
	s_seen_title = false;
	wm.event_hook = [](const wm_event*, window_manager* w) {
		if (w->root && find_window_by_name(w->root, "Exporting to WAV (Performance Test)...", nullptr))
			s_seen_title = true;
	};
	g_seams.popup = 1;
	g_seams.export_answer = 1;
	// The export plays the song through; the user's position comes back.
	kalder_rewind(7, -1, e());
	export_project(main);
	EXPECT_EQ(e()->line, 7);
	wm.event_hook = filter_hook;
	EXPECT_TRUE(s_seen_title);
	EXPECT_FALSE(file_exists(work("exporttest")));
	ASSERT_EQ(g_seams.errors.size(), 1u);
	EXPECT_EQ(g_seams.errors[0], "|") << "the error dialog without text shows the log";
	char* tail = olog_get_latest(4096);
	ASSERT_NE(tail, nullptr);
	EXPECT_NE(std::string(tail).find("Export time"), std::string::npos);
	omem_free(tail);
	EXPECT_EQ(d->wav_format, KALDER_EXPORT_FLOAT);
	EXPECT_EQ(find_window_by_name(wm.root, "Export background", nullptr), nullptr);

	g_seams.errors.clear();
	g_seams.export_answer = 0;
	g_seams.file = "/nonexistent_folder/song.wav";
	export_project(main);
	ASSERT_EQ(g_seams.errors.size(), 1u);
	EXPECT_EQ(g_seams.errors[0], "Can't save|song.wav");
}

// Keys pressed while the export runs belong to its progress window, also those
// still queued when the render ends: dispatched after the window is gone,
// they would open a new project's question or the load dialog all the same.
TEST_F(project_files_test, KeysQueuedDuringAnExportNeverReachTheEditors)
{
	ASSERT_EQ(app_keymap_init(&wm), 0);
	open();
	kalder_new_pattern(16, 1, 0, 0, 1, e());
	kalder_sort_patterns(e());
	set_focus_window(((pat_grid_data*)d->pat_grid)->win, &wm);
	// Without an export the keys do ask.
	key('n', EVT_FLAG_CTRL | EVT_FLAG_SHIFT);
	key('o', EVT_FLAG_CTRL);
	ASSERT_EQ(g_seams.asked.size(), 1u) << "Ctrl+Shift+N asks for the new project";
	ASSERT_EQ(g_seams.fdialogs, 1) << "Ctrl+O opens the load dialog";
	g_seams = seam_state();

	// Keys come at every event step of the render, so some are still queued
	// when it ends, however many steps it takes.
	static int s_sent;
	static kalder_engine* s_e;
	s_sent = 0;
	s_e = e();
	wm.event_hook = [](const wm_event*, window_manager* w) {
		if (s_sent >= 200 || !(s_e->flags & KALDER_ENGINE_FLAG_EXPORTING)) return;
		s_sent++;
		for (auto [code, flags] : { std::pair { (int)'n', EVT_FLAG_CTRL | EVT_FLAG_SHIFT }, { (int)'o', EVT_FLAG_CTRL } }) {
			send_event_full(nullptr, EVT_KEY_DOWN, flags, 0, 0, code, 0, 1024, w);
			send_event_full(nullptr, EVT_KEY_UP, flags, 0, 0, code, 0, 1024, w);
		}
	};
	// The render's first event step finds this pointer move and runs the hook.
	mouse(EVT_MOUSE_MOVE, SCREEN_X / 2, SCREEN_Y / 2, 0);
	g_seams.popup = 1;
	g_seams.export_answer = 0;
	g_seams.file = work("render.wav");
	export_project(main);
	pump();
	wm.event_hook = filter_hook;
	ASSERT_GT(s_sent, 0) << "no event step during the export";
	EXPECT_TRUE(file_exists(work("render.wav")));
	EXPECT_TRUE(g_seams.asked.empty()) << "Ctrl+Shift+N reached the editors: " << g_seams.asked[0];
	EXPECT_EQ(g_seams.fdialogs, 1) << "Ctrl+O reached the editors (the export's own file dialog is the one)";
}

}

namespace {

// Lets the program open SDL audio with its dummy driver on machines without sound.
const std::vector<std::string> SDL_DUMMY = { "SDL_AUDIODRIVER=dummy" };

// The program without a window until its launch is done, then SIGTERM.
int run_and_stop(const std::vector<std::string>& args, const char* launched, std::string* out)
{
	kalder_process p;
	std::vector<std::string> all = { "-cfg", "nowin=1|audiodriver=sdl|startmsg=1" };
	all.insert(all.end(), args.begin(), args.end());
	if (!p.start(all, SDL_DUMMY)) return -1;
	bool ready = p.wait_for(launched);
	int r = p.stop(SIGTERM);
	*out = p.output();
	return ready ? r : -1;
}

// A project saved again from an engine it was loaded into: files that load
// the same compare equal.
std::string as_loaded(const std::string& path)
{
	kalder_engine e;
	kalder_engine_init(PLAIN, 44100, nullptr, nullptr, nullptr, nullptr, &e);
	EXPECT_EQ(kalder_load_proj(path.c_str(), 0, &e), 0) << path;
	e.pat_cursor_track = e.pat_cursor_line = 0;
	void* block = omem_new(16, "test");
	int fd = ofs_open_in_memory(block, 16);
	kalder_save_proj_to_fd(fd, 0, &e);
	std::string out((const char*)ofs_get_data(fd), (size_t)ofs_tell(fd));
	omem_free(ofs_get_data(fd));
	ofs_close(fd);
	kalder_engine_close(&e);
	return out;
}

// A run that only loads the template leaves no session file. A run given a project file ends its
// launch with the stack cleared, and the saved session then loads the same as that file.
TEST(ProjectFilesRunTest, SessionFileOnlyForAChangedProject)
{
	framework_scope fw;
	clean_work();
	std::string out;
	ASSERT_EQ(run_and_stop({}, "OS: linux\n", &out), 0) << out;
	EXPECT_FALSE(file_exists(stack_file(0))) << "the template alone is no session";

	std::string song = work("song.kalder");
	ASSERT_TRUE(write_file(song, project_bytes([](kalder_engine* s) {
		kalder_rename(s, "Song");
		int g = add_module(s, tsynth_generator, "Lead");
		tsynth_make_link(0, g, s->net);
		kalder_new_pattern(16, 2, 0, 0, 1, s);
	})));
	// A project from the command line empties the stack and ends the launch.
	ASSERT_EQ(run_and_stop({ song }, "Stack is clean\n", &out), 0) << out;
	ASSERT_TRUE(file_exists(stack_file(0))) << out;
	EXPECT_TRUE(as_loaded(stack_file(0)) == as_loaded(song));
	clean_work();
}

}
