// The program's own files in the working folder, with the real program on a
// private Xvfb and `jackd -d dummy`: a song folder unpacked by the user may
// hold a link named like the settings file, pointing at one of the user's own
// files; starting and quitting the program must read it and never write it.
#include "support/jack_server.h"
#include "support/kalder_process.h"
#include "support/test_env.h"
#include "support/wait.h"
#include "support/xvfb.h"
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
// after gtest: Xlib defines None and Bool
#include "support/x_screen.h"

TEST(srv_own_files, APlantedSettingsLinkInTheSongFolderIsReadButNeverWritten)
{
	for (const char* tool : { "Xvfb", "jackd" }) ASSERT_TRUE(have_tool(tool)) << tool;
	xvfb_server x;
	ASSERT_TRUE(x.start());
	jack_server jack;
	ASSERT_TRUE(jack.start(48000, 1024, false, 10000)) << read_file(tmp_path("jackd.log"));

	std::string home = test_dir() + "/own_home";
	std::string song_dir = home + "/unpacked_song";
	ASSERT_EQ(system(("rm -rf '" + home + "' && mkdir -p '" + song_dir + "' '" + home + "/.config'").c_str()), 0);
	// The user's shell file; the profile's keys are valid lines of it too, so
	// the program takes it for a profile and would save one over it.
	const std::string bashrc = home + "/.bashrc";
	const std::string shell_text = "startmsg 1\nalias ll='ls -l'\nexport PATH=\"$HOME/bin:$PATH\"\n";
	ASSERT_TRUE(write_file(bashrc, shell_text));
	ASSERT_EQ(symlink(bashrc.c_str(), (song_dir + "/kalder_config.txt").c_str()), 0);

	char old_cwd[4096];
	ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
	ASSERT_EQ(chdir(song_dir.c_str()), 0);
	kalder_process p;
	// The GL driver frees some blocks only through its own globals, which go
	// when EGL unloads it at the end: the leak check would report them.
	bool started = p.start({ "-cfg", "audiodriver=jack|hdiv1_y=123" },
		{ "HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config", "ASAN_OPTIONS=detect_leaks=0" });
	ASSERT_EQ(chdir(old_cwd), 0);
	ASSERT_TRUE(started);

	ASSERT_TRUE(wait_for([] { return x_screen_colours() > 8; }, 180000, 200)) << p.output();
	EXPECT_EQ(p.stop(SIGTERM), 0) << p.output();

	// The shell file is as it was, and the link still leads to it.
	EXPECT_EQ(read_file(bashrc), shell_text);
	struct stat st;
	ASSERT_EQ(lstat((song_dir + "/kalder_config.txt").c_str(), &st), 0);
	EXPECT_TRUE(S_ISLNK(st.st_mode));
	// What it read was used (no first-start message) and the settings went to
	// the configuration folder, which the log says once.
	std::string saved = read_file(home + "/.config/Kalder/kalder_config.txt");
	EXPECT_NE(saved.find("startmsg 1"), std::string::npos) << saved;
	EXPECT_NE(saved.find("alias"), std::string::npos) << saved;
	const std::string said = "is a link in the working folder: saving into 2:/kalder_config.txt instead";
	std::string out = p.output();
	size_t at = out.find(said);
	EXPECT_NE(at, std::string::npos) << out;
	if (at != std::string::npos) {
		EXPECT_EQ(out.find(said, at + 1), std::string::npos) << out;
	}
}
