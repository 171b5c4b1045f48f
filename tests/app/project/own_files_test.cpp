// The program's own files in the working folder ("1:/": clipboards, backups,
// session and stack files, the settings file) against links planted under
// their names: to one of the user's files, to nothing, to a device. Each is
// written through what the program itself runs for it (an editor's Copy, the
// session save); the link's target is never touched, and a user's own link in
// the configuration folder still is followed.
#include "../main_window_fixture.h"
#include "app/network/module_menu.h"
#include "app/network/sound_net.h"
#include "app/network/visualizer_settings.h"
#include "app/pattern/pat_editor.h"
#include "app/pattern/pat_grid.h"
#include "app/pattern/pat_menu.h"
#include "app/project/session.h"
#include "app/timeline/timeline_ops.h"
#include "base/ofs.h"
#include "base/ofs_ops.h"
#include "base/ofs_save.h"
#include "base/olog.h"
#include "base/omem.h"
#include "base/oprofile.h"
#include "engine/export_fixture.h"
#include "engine/pattern_file.h"
#include "engine/project.h"
#include "synth/modules/modules.h"
#include "synth/sampler.h"
#include "synth/sample_edit.h"
#include "wm/widgets/dialog.h"
#include <cstring>
#include <dirent.h>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::string real(const char* name)
{
	char* r = ofs_make_filename(name, 1);
	std::string s = r ? r : "";
	omem_free(r);
	return s;
}

bool is_link(const std::string& path)
{
	struct stat st;
	return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool is_regular(const std::string& path)
{
	struct stat st;
	return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The names of hidden temporary files of saves in the folder.
std::string temporaries(const std::string& dir)
{
	std::string found;
	DIR* d = opendir(dir.c_str());
	while (dirent* e = d ? readdir(d) : nullptr)
		if (e->d_name[0] == '.' && strstr(e->d_name, ".tmp")) found += std::string(e->d_name) + " ";
	if (d) closedir(d);
	return found;
}

// The main window on the window-less device with what each writer needs: a
// Generator, a Sampler holding a short sample, a pattern in the timeline and
// in the pattern editor.
struct OwnFilesTest : main_window_fixture
{
	int generator = -1;
	int sampler = -1;
	int pattern = -1;
	sample_edit_view sv;

	void SetUp() override
	{
		main_window_fixture::SetUp();
		wm.normal_window_xsize = 400;
		open_main();
		generator = tsynth_add_module(-1, kalder_module_types[EXPORT_GENERATOR_TYPE], "Generator", 0, 0, 0, 0, e->bpm,
			e->speed, e->net);
		ASSERT_GT(generator, 0);
		tsynth_do_command(generator, TSYNTH_CMD_SETUP_FINISHED, e->net);
		tsynth_make_link(0, generator, e->net);
		sampler = tsynth_add_module(-1, tsynth_sampler, "Sampler", 0, 0, 0, 0, e->bpm, e->speed, e->net);
		ASSERT_GT(sampler, 0);
		tsynth_do_command(sampler, TSYNTH_CMD_SETUP_FINISHED, e->net);
		ASSERT_NE(sampler_new_sample_slot("s", sampler, 64, 16, 1, 44100, e->net, -1), nullptr);
		sample_edit_view_init(&sv, sampler, e->net);
		pattern = kalder_new_pattern(4, 2, 0, 0, 1, e);
		ASSERT_GE(pattern, 0);
		kalder_sort_patterns(e);
		kalder_get_pattern_cell(pattern, 0, 0, e)->note = 49;
		set_cursor_position2(main, pattern, 0, 0, 0);
	}
	void TearDown() override
	{
		wm.instance = 0;
		main_window_fixture::TearDown();
	}
	pat_grid_data* grid() { return (pat_grid_data*)d->pat_grid; }
	// The session of stack level `level` in program instance `instance`, saved
	// as the program saves it when the window closes.
	int save_session(int instance, int level)
	{
		wm.instance = instance;
		d->stack_level = level;
		e->change_counter++;
		int r = session_save(d);
		wm.instance = 0;
		d->stack_level = 0;
		return r;
	}
};

struct own_file
{
	const char* name;
	// Writes the file as the program does, through the function its action
	// calls; 0 when that says it succeeded (actions that say nothing give 0).
	std::function<int(OwnFilesTest*)> write;
};

const own_file OWN_FILES[] = {
	// Copy in the pattern editor.
	{ PAT_CLIPBOARD_FILE,
		[](OwnFilesTest* f) {
			pat_grid_data* g = f->grid();
			if (!g) return -1;
			g->sel_track1 = 0;
			g->sel_line1 = 0;
			g->sel_track2 = 1;
			g->sel_line2 = 2;
			operation_with_selection(f->main, 4, 0, 0);   // Copy
			return 0;
		} },
	// Copy in the sample editor.
	{ SAMPLE_CLIPBOARD_PATH,
		[](OwnFilesTest* f) {
			f->sv.sel_start = 0;
			f->sv.sel_len = 16;
			return sample_editor_do_menu_command(SAMPLE_CMD_COPY, &f->sv, nullptr) == SAMPLE_EDIT_DONE ? 0 : -1;
		} },
	// Copy in the timeline.
	{ TIMELINE_CLIPBOARD_FILE,
		[](OwnFilesTest* f) {
			f->e->pats_info[f->pattern].flags |= KALDER_PATTERN_INFO_FLAG_SELECTED;
			execute_timeline_menu_op(TIMELINE_OP_COPY, f->main);
			return 0;
		} },
	// Copy in the network's module menu.
	{ MODULE_CLIPBOARD_FILE,
		[](OwnFilesTest* f) {
			tsynth_flags_set(&f->e->net->mods[f->generator], TSYNTH_FLAG_SELECTED);
			f->e->sel_module = f->generator;
			module_menu_op((sound_net_data*)f->d->net_view, MODULE_MENU_COPY);
			return 0;
		} },
	// Copy in the visualizer settings of the current module.
	{ VIS_CLIPBOARD_FILE,
		[](OwnFilesTest* f) {
			f->e->sel_module = f->generator;
			window* dlg = open_module_visualizer_settings(f->main, 0, &f->wm);
			f->pump();
			dialog_data* dd = dlg ? dialog_get_data(dlg) : nullptr;
			if (!dd || dd->buttons_count < 7) return -1;
			for (int i : { 5, 1 }) {   // Copy, Cancel
				window* b = dd->buttons[i];
				b->action_handler(b->action_user_data, b, &f->wm);
				f->pump();
			}
			return 0;
		} },
	{ "1:/BACKUP.kalder",
		[](OwnFilesTest* f) { return kalder_save_proj("1:/BACKUP.kalder", KALDER_SAVE_OWN_FILE, f->e); } },
	// The session of the first level, and of level 2 in instance 0x1f.
	{ "1:/.kalder_prev_session.kalder", [](OwnFilesTest* f) { return f->save_session(0, 0); } },
	{ "1:/.kalder_prev_session_1f_2.kalder", [](OwnFilesTest* f) { return f->save_session(0x1f, 2); } },
	// The backup made beside a project before it is first overwritten.
	{ "1:/song.BACKUP.kalder",
		[](OwnFilesTest* f) {
			if (kalder_save_proj("1:/song.kalder", 0, f->e) != 0) return -1;
			return ofs_copy_to_own_file("1:/song.BACKUP.kalder", "1:/song.kalder");
		} },
	// The settings file: read from the working folder, saved elsewhere.
	{ "1:/kalder_config.txt",
		[](OwnFilesTest*) {
			oprofile p;
			oprofile_init(&p);
			oprofile_load("1:/kalder_config.txt", &p);
			oprofile_set_str_value("own_files_test", "1", &p);
			int r = oprofile_save(&p);
			oprofile_close(&p);
			return r;
		} },
	{ "1:/kalder_config.ini",
		[](OwnFilesTest*) {
			oprofile p;
			oprofile_init(&p);
			oprofile_load("1:/kalder_config.ini", &p);
			oprofile_set_str_value("own_files_test", "1", &p);
			int r = oprofile_save(&p);
			oprofile_close(&p);
			return r;
		} },
};

enum link_kind { TO_FILE, TO_NOTHING, TO_DEVICE };

TEST_F(OwnFilesTest, APlantedLinkNeverLeadsAWriteOntoItsTarget)
{
	const std::string victim = test_dir() + "/home/victim";
	const std::string nowhere = test_dir() + "/home/nowhere";
	for (const own_file& o : OWN_FILES) {
		for (link_kind kind : { TO_FILE, TO_NOTHING, TO_DEVICE }) {
			SCOPED_TRACE(std::string(o.name) + (kind == TO_FILE ? " -> file" : kind == TO_NOTHING ? " -> nothing" : " -> device"));
			const std::string path = real(o.name);
			unlink(path.c_str());
			unlink(nowhere.c_str());
			ASSERT_TRUE(write_file(victim, "startmsg 1\nthe user's own file\n"));
			const std::string target = kind == TO_FILE ? victim : kind == TO_NOTHING ? nowhere : "/dev/null";
			ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);

			int r = o.write(this);

			EXPECT_EQ(read_file(victim), "startmsg 1\nthe user's own file\n");
			EXPECT_FALSE(file_exists(nowhere));
			if (std::string(o.name).rfind("1:/kalder_config", 0) == 0) {
				// Read through the link, saved into the configuration folder.
				EXPECT_EQ(r, 0);
				EXPECT_TRUE(is_link(path));
				std::string saved = read_file(ofs_get_conf_path() + std::string(ofs_get_name_part(o.name)));
				EXPECT_NE(saved.find("own_files_test 1"), std::string::npos) << saved;
				if (kind == TO_FILE) {
					EXPECT_NE(saved.find("startmsg 1"), std::string::npos) << saved;
				}
				unlink((ofs_get_conf_path() + std::string(ofs_get_name_part(o.name))).c_str());
			} else if (kind == TO_DEVICE) {
				// Refused, or the link replaced: either way the device was not opened
				// through it and no temporary file is left.
				EXPECT_TRUE(is_link(path) || is_regular(path));
			} else {
				EXPECT_EQ(r, 0);
				EXPECT_TRUE(is_regular(path)) << "the link was not replaced";
			}
			unlink(path.c_str());
		}
	}
	unlink(real("1:/song.kalder").c_str());
	// No hidden temporary file stays behind any of the writes.
	EXPECT_EQ(temporaries(real("1:/")), "");
	EXPECT_EQ(temporaries(ofs_get_conf_path()), "");
}

TEST_F(OwnFilesTest, AUsersLinkInTheConfigurationFolderIsStillFollowed)
{
	// A dotfiles repository holding the settings, linked into the folder.
	const std::string repo = test_dir() + "/home/dotfiles";
	mkdir(repo.c_str(), 0755);
	const std::string kept = repo + "/kalder_config.ini";
	ASSERT_TRUE(write_file(kept, "// mine\nmaxfps 30\n"));
	const std::string link = ofs_get_conf_path() + std::string("kalder_config.ini");
	unlink(link.c_str());
	ASSERT_EQ(symlink(kept.c_str(), link.c_str()), 0);

	oprofile p;
	oprofile_init(&p);
	oprofile_load("2:/kalder_config.ini", &p);
	EXPECT_EQ(oprofile_get_int_value("maxfps", -1, &p), 30);
	oprofile_set_int_value("maxfps", 40, &p);
	EXPECT_EQ(oprofile_save(&p), 0);
	oprofile_close(&p);

	EXPECT_TRUE(is_link(link));
	EXPECT_EQ(read_file(kept), "// mine\nmaxfps 40\n");
	unlink(link.c_str());
}

}
