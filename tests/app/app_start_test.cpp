// Application start as the real program (SDL's dummy driver, no window) and as
// in-process passes: a sample on the command line and a clear-all pass.
#include "app/app.h"
#include "app/shell/main_window.h"
#include "base/ombrel.h"
#include "base/oprofile.h"
#include "engine/engine.h"
#include "synth/net.h"
#include "support/kalder_process.h"
#include "support/test_env.h"
#include "wm/wm.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

const std::string SDL_CFG = "nowin=1|audiodriver=sdl";

std::string log_text()
{
	return read_file(test_dir() + "/tmp/kalder-" + std::to_string(getuid()) + "/kalder_log.txt");
}

// Runs until the launch line is out, then ends as a user would.
int run_until_launched(std::string* out)
{
	kalder_process p;
	if (!p.start({ "-cfg", SDL_CFG }, { "SDL_AUDIODRIVER=dummy" })) return -1;
	bool ready = p.wait_for("OS: linux\n");
	int r = p.stop(SIGTERM);
	*out = p.output();
	return ready ? r : -1;
}

// A start without a window lays its views out on a 128 x 128 stand-in and
// shows nobody the instructions: the window's layout and the first-start mark
// stay as they were, for the next start with a window.
TEST(AppStartTest, WindowLessStartLogsTheLaunchLineAndLeavesTheWindowsLayoutAlone)
{
	test_env_empty_folders();
	const std::string cfg = test_dir() + "/home/.config/Kalder/kalder_config.ini";
	auto has = [&](const char* key) {
		std::string text = "\n" + read_file(cfg);
		return text.find("\n" + std::string(key) + " ") != std::string::npos;
	};
	std::string out;
	EXPECT_EQ(run_until_launched(&out), 0) << out;
	EXPECT_NE(out.find("; driver: SDL; 32bit floating-point; sample rate: 44100; ARCH: x86_64; OS: linux\n"),
		std::string::npos)
		<< out;
	std::string log = log_text();
	EXPECT_EQ(log.find("Not freed"), std::string::npos) << log;
	for (const char* key : { "startmsg", "hdiv1_y", "hdiv2_y", "vdiv1_x" })
		EXPECT_FALSE(has(key)) << key << " in\n" << read_file(cfg);

	// A layout of the user's stays as it was.
	const std::string mine = "hdiv1_y 412\nhdiv2_y 600\nvdiv1_x 300\nstartmsg 1\n";
	ASSERT_TRUE(write_file(cfg, mine));
	EXPECT_EQ(run_until_launched(&out), 0) << out;
	std::string now = read_file(cfg);
	EXPECT_EQ(now.substr(0, mine.size()), mine) << now;
}

TEST(AppStartTest, NoDriverFailsAndForgetsTheDeviceKeys)
{
	test_env_empty_folders();
	ASSERT_TRUE(write_file(test_dir() + "/home/.config/Kalder/kalder_config.ini",
		"audiodevice xx\naudiodevice_in yy\nbuffer 1024\nfrequency 48000\nother 5\n"));
	std::string out;
	EXPECT_EQ(run_kalder({ "-cfg", "nowin=1|audiodriver=sdl" }, &out, true, { "SDL_AUDIODRIVER=none_such" }), 1)
		<< out;
	// One plain line tells the user what was tried and what to do.
	EXPECT_NE(out.find("Kalder: no sound device could be opened (tried alsa, jack, sdl and oss). Start a JACK server, "
					   "check the ALSA setup, or choose a driver with -cfg audiodriver=NAME (one of those).\n"),
		std::string::npos)
		<< out;
	std::string cfg = read_file(test_dir() + "/home/.config/Kalder/kalder_config.ini");
	for (const char* k : { "audiodriver", "audiodevice", "audiodevice_in", "buffer", "frequency" })
		EXPECT_EQ(cfg.find(std::string(k) + " "), std::string::npos) << k << "\n" << cfg;
	EXPECT_NE(cfg.find("other 5"), std::string::npos);
}

std::string g_module_path;
int g_from_cmdline = -1;
std::string g_first_module;   // module 1 of the project at the first frame

// At the first frame: the current module (the one the file became), module 1
// and the command-line mark.
void exit_at_frame_seeing_modules(const wm_event* evt, window_manager* wm)
{
	if (evt->type != EVT_FRAME) return;
	window* w = find_kalder_win(wm);
	kalder_window_data* d = w ? (kalder_window_data*)w->data : nullptr;
	kalder_engine* e = d ? d->engine : nullptr;
	g_from_cmdline = d ? d->from_cmdline : -1;
	g_first_module = e && tsynth_module_used(1, e->net) ? e->net->mods[1].name : "";
	g_module_path = e && e->sel_module > 0 && tsynth_module_used(e->sel_module, e->net) ? e->net->mods[e->sel_module].name : "";
	wm_exit_request(wm);
}

TEST(AppStartTest, ASampleOnTheCommandLineBecomesAModuleAfterTheLaunch)
{
	test_env_empty_folders();
	std::string wav = test_dir() + "/work/s.wav";
	std::string riff("RIFF\x28\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x44\xac\0\0\x88\x58\x01\0\x02\0\x10\0data\x04\0\0\0\0\x10\0\xf0", 48);
	ASSERT_TRUE(write_file(wav, riff));
	window_manager wm = {};
	std::vector<const char*> args = { "kalder", "-cfg", SDL_CFG.c_str(), wav.c_str() };
	wm.argc = (int)args.size();
	wm.argv = (char**)args.data();
	wm.event_hook = exit_at_frame_seeing_modules;
	EXPECT_EQ(ombrel_main(&wm, 1), 0);
	EXPECT_EQ(g_module_path, "s.wav") << "a Sampler named after the file is the current module";
	EXPECT_EQ(g_from_cmdline, 0);
	EXPECT_EQ(g_first_module, "Keys1") << "the launch loads the start project before the module";
}

int g_key_in_pass = -2;
std::string g_driver_in_pass;

void exit_at_frame_reading_key(const wm_event* evt, window_manager* wm)
{
	if (evt->type != EVT_FRAME) return;
	g_key_in_pass = oprofile_get_int_value("clearedkey", -1, nullptr);
	g_driver_in_pass = oprofile_get_str_value("audiodriver", "", nullptr);
	wm_exit_request(wm);
}

TEST(AppStartTest, AClearAllPassRemovesSupportAndConfigFilesAndReloads)
{
	test_env_empty_folders();
	// the settings directory, made with its parents at the first look
	std::string conf = test_dir() + "/home/.config/Kalder";
	ASSERT_TRUE(write_file(conf + "/.kalder_prev_session_a_.kalder", "KLDR"));
	ASSERT_TRUE(write_file(conf + "/.kalder_fdialog_recent", "x"));
	ASSERT_TRUE(write_file(conf + "/kept.kalder", "KLDR"));
	ASSERT_TRUE(write_file(conf + "/kalder_config.txt", "clearedkey 7\n"));
	ASSERT_TRUE(write_file(conf + "/kalder_config.ini", "clearedkey 7\n"));
	ASSERT_TRUE(write_file(test_dir() + "/work/kalder_config.ini", "clearedkey 7\n"));
	window_manager wm = {};
	std::vector<const char*> args = { "kalder", "-cfg", SDL_CFG.c_str() };
	wm.argc = (int)args.size();
	wm.argv = (char**)args.data();
	wm.event_hook = exit_at_frame_reading_key;
	g_app_clear_all_settings = 1;
	g_key_in_pass = -2;
	EXPECT_EQ(ombrel_main(&wm, 1), 0);
	EXPECT_EQ(g_app_clear_all_settings, 0);
	EXPECT_EQ(g_key_in_pass, -1);
	EXPECT_EQ(g_driver_in_pass, "sdl");
	EXPECT_FALSE(file_exists(conf + "/.kalder_prev_session_a_.kalder"));
	EXPECT_FALSE(file_exists(conf + "/.kalder_fdialog_recent"));
	EXPECT_FALSE(file_exists(conf + "/kalder_config.txt"));
	EXPECT_TRUE(file_exists(conf + "/kept.kalder"));
	EXPECT_FALSE(file_exists(test_dir() + "/work/kalder_config.ini"));
	// the pass saves its settings again, without the old key
	EXPECT_EQ(read_file(conf + "/kalder_config.ini").find("clearedkey"), std::string::npos)
		<< read_file(conf + "/kalder_config.ini");
}

}
