// Typing notes into the pattern on the X11 display device of a private Xvfb,
// with a private `jackd -d dummy` rendering slot 0: real key presses from
// xdotool switch edit mode on and play three notes, the engine's echoes write
// them at the cursor, and the saved project renders with sound through the
// command line.
#include "wm/x11_fixture.h"
#include "app/shell/main_keymap.h"
#include "app/shell/main_window.h"
#include "app/pattern/pat_editor.h"
#include "app/pattern/pat_grid.h"
#include "app/shell/undo_feedback.h"
#include "base/jack_api.h"
#include "base/omem.h"
#include "base/sound.h"
#include "engine/engine.h"
#include "engine/patterns.h"
#include "engine/project.h"
#include "support/jack_server.h"
#include "synth/net.h"
#include <cstring>
#include <string>

namespace {

struct srv_pat_kbd_test : X11WmTest
{
	jack_server server;
	ombrel_sound* ss = nullptr;

	void SetUp() override
	{
		ASSERT_EQ(ojack_load(), 0) << "the JACK library is a dependency";
		// On failure the JACK server's log is printed to show why it did not start.
		ASSERT_TRUE(server.start(48000, 256, true, 10000)) << read_file(tmp_path("jackd.log"));
		ASSERT_NO_FATAL_FAILURE(start_xvfb({ "Xvfb", "xdotool" }));
		oprofile_set_int_value("ppi", 110, nullptr);
		// The driver key has to be in the profile before ombrel_sound_init, which is then checked
		// to have picked "jack".
		oprofile_set_str_value("audiodriver", "jack", nullptr);
		ASSERT_NO_FATAL_FAILURE(start_wm("kalder test", 640, 480));
		ASSERT_NO_FATAL_FAILURE(add_desktop());
		ASSERT_EQ(app_keymap_init(&wm), 0);
		kalder_action_gfx_hook = kalder_action_handler_gfx;
		// Zeroed allocation sized for the struct plus one uint32_t; the fixture owns it, and
		// TearDown frees it only if it was allocated.
		ss = (ombrel_sound*)omem_znew(sizeof(ombrel_sound) + sizeof(uint32_t), "test");
		ASSERT_NE(ss, nullptr);
		// This needs &wm, so it runs after start_wm; the device is then installed in wm so the app
		// plays through it.
		ASSERT_EQ(ombrel_sound_init(ss, &wm, 0, -1, -1, 0), 0);
		ASSERT_STREQ(ombrel_sound_get_driver_name(ss), "jack");
		wm.sound = ss;
	}

	void TearDown() override
	{
		// TearDown runs in the reverse order of SetUp: the sound client is closed and freed before
		// server.stop() ends the JACK server it uses.
		end_pass();
		if (ss) {
			ombrel_sound_deinit(ss);
			omem_free(ss);
		}
		kalder_action_gfx_hook = nullptr;
		// The keys passed to stop() include the ones SetUp wrote and the ones the test or the app
		// may write.
		stop({ "ppi", "width", "height", "audiodriver", "octave" });
		server.stop();
	}
};

// A project with one Generator into Output and one empty 4 x 16 pattern.
void save_one_generator_project(const std::string& path)
{
	kalder_engine src;
	// A separate engine with MIDI off, not the window's engine; it is closed at the end, so only
	// the saved file carries the project into the test.
	kalder_engine_init(KALDER_ENGINE_FLAG_NO_MIDI, 44100, nullptr, nullptr, nullptr, nullptr, &src);
	// A positive id means success; module 0 is the Output that the generator is linked into below.
	int g = tsynth_add_module(-1, kalder_module_types[5], "Generator", 0, 0, 0, 0, src.bpm, src.speed, src.net);
	ASSERT_GT(g, 0);
	tsynth_do_command(g, TSYNTH_CMD_SETUP_FINISHED, src.net);
	tsynth_make_link(0, g, src.net);
	// 16 lines and 4 tracks; a negative result means no pattern was made.
	ASSERT_GE(kalder_new_pattern(16, 4, 0, 0, 1, &src), 0);
	kalder_sort_patterns(&src);
	// Both selection fields name the generator, so the loaded project keeps it selected and the
	// test can find it through e->selected_module.
	src.selected_module = g;
	src.sel_module = g;
	ASSERT_EQ(kalder_save_proj(path.c_str(), 0, &src), 0);
	kalder_engine_close(&src);
}

// The peak of a 16-bit WAV file's samples.
int wav_peak(const std::string& f)
{
	// A WAV chunk header is a 4-byte tag plus a 4-byte size, so samples start 8 bytes after
	// "data"; -1 when there is no tag or the header is cut short.
	size_t at = f.find("data");
	if (at == std::string::npos || at + 8 > f.size()) return -1;
	int peak = 0;
	// Steps over 2-byte samples to the end of the file; a trailing odd byte is skipped, and all
	// channels are read alike.
	for (size_t i = at + 8; i + 1 < f.size(); i += 2) {
		int16_t v;
		memcpy(&v, f.data() + i, 2);
		// The cast to int before abs lets -32768 give 32768.
		peak = std::max(peak, std::abs((int)v));
	}
	return peak;
}

TEST_F(srv_pat_kbd_test, TypedNotesAreWrittenAndRender)
{
	std::string song = tmp_path("typed_src.kalder");
	ASSERT_NO_FATAL_FAILURE(save_one_generator_project(song));
	window* main = new_window("Kalder", 0, 0, wm.screen_xsize, wm.screen_ysize, 0, wm.root, kalder_handler, &wm);
	ASSERT_NE(main, nullptr);
	kalder_window_data* d = check_kalder_win(main, "test");
	ASSERT_NE(d, nullptr);
	kalder_engine* e = d->engine;
	// The project is loaded into the engine owned by the window's data, not into a fresh one.
	ASSERT_EQ(kalder_load_proj(song.c_str(), 0, e), 0);
	int pat = -1;
	// The first non-null slot; the saved project holds a single pattern.
	for (int i = 0; i < e->pats_num && pat < 0; i++)
		if (e->pats[i]) pat = i;
	ASSERT_GE(pat, 0);
	int synth = e->selected_module;
	ASSERT_GT(synth, 0);
	ASSERT_TRUE(tsynth_flags_get(&e->net->mods[synth]) & TSYNTH_FLAG_GENERATOR);
	d->octave = 3;
	d->edit_step = 1;
	show_window(main, &wm);
	recalc_regions(&wm);
	set_cursor_position2(main, pat, 0, 0, 0);
	pat_grid_data* g = (pat_grid_data*)d->pat_grid;
	ASSERT_NE(g, nullptr);
	// Keys go to the window that holds the focus, so the grid must have it before xdotool types.
	set_focus_window(g->win, &wm);
	draw_window(wm.root, &wm);
	// The predicate never holds: this only pumps events for 300 so the window maps and draws.
	pump_until([] { return false; }, 300);

	// Space first turns edit mode on, then z, x and c play three notes, 100 ms apart.
	xdo("windowfocus --sync " + window_id() + " type --delay 100 ' zxc'");
	auto note = [&](int line) { return kalder_get_pattern_cell(pat, 0, line, e)->note; };
	ASSERT_TRUE(pump_until([&] { return note(2) != 0; })) << d->edit_state;
	EXPECT_EQ(d->edit_state, 1);
	for (int line = 0; line < 3; line++) {
		const kalder_pattern_event* c = kalder_get_pattern_cell(pat, 0, line, e);
		// Line n holds 37 + 2n: 37, 39 and 41.
		EXPECT_EQ(c->note, 37 + 2 * line) << line;
		// The cell stores the module one above its index in the net.
		EXPECT_EQ(c->module, synth + 1) << line;
	}

	std::string typed = tmp_path("typed.kalder");
	std::string wav = tmp_path("typed.wav");
	// The typed project is saved and rendered by the command line to a WAV at 44100 Hz;
	// JACK_NO_START_SERVER=1 stops the child from starting a JACK server of its own.
	ASSERT_EQ(kalder_save_proj(typed.c_str(), 0, e), 0);
	std::string out;
	ASSERT_EQ(run_kalder({ typed, "-cfg", "frequency=44100", "-o", wav }, &out, true, { "JACK_NO_START_SERVER=1" }), 0)
		<< out;
	// A 16-bit peak above 100 shows that the notes made sound, not silence.
	EXPECT_GT(wav_peak(read_file(wav)), 100);
}

} // namespace
