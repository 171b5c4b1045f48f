// A project saved through a symbolic link: the link stays and the file it
// points to gets the new contents; a planted link at a temporary-looking name
// is never written through.
#include "project_fixture.h"
#include <sys/stat.h>
#include <unistd.h>

using namespace fixture;

TEST(ProjectSaveTest, SaveThroughASymbolicLinkKeepsTheLink)
{
	engine_env env;
	test_engine a;
	add_module(&a.e, AMP_SLOT, "Linked");
	kalder_rename(&a.e, "Old");
	mkdir("real", 0700);
	ASSERT_EQ(kalder_save_proj("1:/real/song.kalder", 0, &a.e), 0);
	ASSERT_EQ(symlink("real/song.kalder", "song.kalder"), 0);
	std::string victim = test_dir() + "/victim";
	write_file(victim, "precious");
	std::string pid = std::to_string(getpid());
	for (std::string name : { "song.kalder.tmp" + pid, "real/song.kalder.tmp" + pid })
		ASSERT_EQ(symlink(victim.c_str(), name.c_str()), 0) << name;

	kalder_rename(&a.e, "New");
	ASSERT_EQ(kalder_save_proj("1:/song.kalder", 0, &a.e), 0);
	struct stat st;
	ASSERT_EQ(lstat("song.kalder", &st), 0);
	EXPECT_TRUE(S_ISLNK(st.st_mode));
	test_engine l;
	ASSERT_EQ(kalder_load_proj("1:/real/song.kalder", 0, &l.e), 0);
	EXPECT_STREQ(l.e.name, "New");
	EXPECT_EQ(read_file(victim), "precious");
}
