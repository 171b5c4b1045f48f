// The program's own files in the working folder ("1:/": clipboards, backups,
// session and stack files, the settings file) against links planted under
// their names: to one of the user's files, to nothing, to a device. Each is
// written by the writer the program uses for that name; the link's target is
// never touched, and a user's own link in the configuration folder still is
// followed.
#include "app/network/module_menu.h"
#include "app/network/visualizer_settings.h"
#include "app/pattern/pat_menu.h"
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
#include "synth/sample_edit.h"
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

struct own_file
{
	const char* name;
	// Writes the file as the program does; 0 when it says it succeeded.
	std::function<int(const char* name, kalder_engine* e)> write;
};

int write_bytes(int f, void*)
{
	return ofs_write("RAWSMP", 1, 6, f) == 6 ? 0 : 1;
}

const own_file OWN_FILES[] = {
	{ PAT_CLIPBOARD_FILE,
		[](const char* n, kalder_engine*) {
			kalder_pattern_event cells[4] = {};
			cells[0].note = 49;
			return kalder_save_pattern_data_own(n, cells, 2, 2);
		} },
	{ SAMPLE_CLIPBOARD_PATH, [](const char* n, kalder_engine*) { return ofs_save_output_file(n, write_bytes, nullptr); } },
	{ TIMELINE_CLIPBOARD_FILE,
		[](const char* n, kalder_engine* e) { return kalder_save_proj(n, KALDER_SAVE_SELECTION | KALDER_SAVE_OWN_FILE, e); } },
	{ MODULE_CLIPBOARD_FILE,
		[](const char* n, kalder_engine* e) { return kalder_save_proj(n, KALDER_SAVE_SELECTION | KALDER_SAVE_OWN_FILE, e); } },
	{ VIS_CLIPBOARD_FILE,
		[](const char* n, kalder_engine*) {
			int f = ofs_save_open(n);
			if (!f) return -1;
			return ofs_save_close(f, ofs_write("\1\2\3\4", 1, 4, f) == 4 ? OFS_SAVE_KEEP : OFS_SAVE_DISCARD);
		} },
	{ "1:/BACKUP.kalder", [](const char* n, kalder_engine* e) { return kalder_save_proj(n, KALDER_SAVE_OWN_FILE, e); } },
	{ "1:/.kalder_prev_session.kalder",
		[](const char* n, kalder_engine* e) { return kalder_save_proj(n, KALDER_SAVE_OWN_FILE, e); } },
	{ "1:/.kalder_prev_session_1f_2.kalder",
		[](const char* n, kalder_engine* e) { return kalder_save_proj(n, KALDER_SAVE_OWN_FILE, e); } },
	// The backup made beside a project before it is first overwritten.
	{ "1:/song.BACKUP.kalder",
		[](const char* n, kalder_engine* e) {
			if (kalder_save_proj("1:/song.kalder", 0, e) != 0) return -1;
			return ofs_copy_to_own_file(n, "1:/song.kalder");
		} },
	// The settings file: read from the working folder, saved elsewhere.
	{ "1:/kalder_config.txt",
		[](const char* n, kalder_engine*) {
			oprofile p;
			oprofile_init(&p);
			oprofile_load(n, &p);
			oprofile_set_str_value("own_files_test", "1", &p);
			int r = oprofile_save(&p);
			oprofile_close(&p);
			return r;
		} },
	{ "1:/kalder_config.ini",
		[](const char* n, kalder_engine*) {
			oprofile p;
			oprofile_init(&p);
			oprofile_load(n, &p);
			oprofile_set_str_value("own_files_test", "1", &p);
			int r = oprofile_save(&p);
			oprofile_close(&p);
			return r;
		} },
};

enum link_kind { TO_FILE, TO_NOTHING, TO_DEVICE };

TEST(OwnFilesTest, APlantedLinkNeverLeadsAWriteOntoItsTarget)
{
	export_song s;
	s.generator();
	s.pattern(4);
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
			// Selection saves write only what is marked: everything is.
			for (int m = 0; m < (int)s.e.net->mods_num; m++) s.e.net->mods[m].flags2 |= TSYNTH_FLAG2_SAVE_MARK;
			for (int p = 0; p < s.e.pats_num; p++) s.e.pats_info[p].flags |= KALDER_PATTERN_INFO_FLAG_MARK;

			int r = o.write(o.name, &s.e);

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

TEST(OwnFilesTest, AUsersLinkInTheConfigurationFolderIsStillFollowed)
{
	framework_scope fw;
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
