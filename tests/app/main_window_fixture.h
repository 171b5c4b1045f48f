// The main window "Kalder" on the window-less device (800 x 600, S 20, fake
// clocks) with its engine on slot 0 of an offline sound stream. The controller
// panel's traced calls (rebuilds, MSB changes) are counted in `calls` (with
// their last text in `texts`).
#pragma once
#include "../wm/widget_fixture.h"
#include "app/network/ctl_panel.h"
#include "app/shell/main_window.h"
#include "base/omem.h"
#include "base/oprofile.h"
#include "base/sound.h"
#include "engine/engine.h"
#include "wm/region.h"
#include <map>
#include <string>
#include <utility>
#include <vector>

struct main_window_fixture : widget_fixture
{
	ombrel_sound* ss = nullptr;
	window* main = nullptr;
	kalder_window_data* d = nullptr;
	kalder_engine* e = nullptr;

	static inline std::map<std::string, int> calls;
	static inline std::map<std::string, std::string> texts;
	static void count_call(const char* name, const char* text)
	{
		calls[name]++;
		texts[name] = text ? text : "";
	}

	// The profile keys are set first (and removed after the test). The stream
	// stays across a close_main(), so a test may open the window again.
	void open_main(std::vector<std::pair<std::string, std::string>> profile = {}, int width = SCREEN_X,
		uint32_t sound_flags = OMBREL_SOUND_FLAG_OFFLINE)
	{
		for (auto& [k, v] : profile) {
			ASSERT_EQ(oprofile_set_str_value(k.c_str(), v.c_str(), nullptr), 0);
			keys.push_back(k);
		}
		wm.screen_xsize = width;
		if (!ss) {
			ss = (ombrel_sound*)omem_znew(sizeof(ombrel_sound) + sizeof(uint32_t), "test");
			ASSERT_NE(ss, nullptr);
			ASSERT_EQ(ombrel_sound_init(ss, &wm, 0, 44100, 2, sound_flags), 0);
			wm.sound = ss;
		}
		calls.clear();
		texts.clear();
		ctl_panel_trace_hook = count_call;
		main = new_window("Kalder", 0, 0, width, SCREEN_Y, 0, desktop, kalder_handler, &wm);
		ASSERT_NE(main, nullptr);
		show_window(main, &wm);
		recalc_regions(&wm);
		d = check_kalder_win(main, "test");
		ASSERT_NE(d, nullptr);
		e = d->engine;
		ASSERT_NE(e, nullptr);
	}
	void close_main()
	{
		if (main) remove_window(main, &wm);
		main = nullptr;
		d = nullptr;
		e = nullptr;
	}
	void close_sound()
	{
		if (!ss) return;
		ombrel_sound_deinit(ss);
		omem_free(ss);
		ss = nullptr;
		wm.sound = nullptr;
	}
	void TearDown() override
	{
		if (wm.root) remove_window(wm.root, &wm);
		main = nullptr;
		close_sound();
		ctl_panel_trace_hook = nullptr;
		widget_fixture::TearDown();
	}
	window* child(const char* name) { return find_window_by_name(main, name, nullptr); }
};
