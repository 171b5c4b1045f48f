// The main window on the window-less device (S 20, 800 x 600, fake clocks)
// with an offline sound stream, for the MIDI selectors and the preference
// pages: their windows are made under it, so that they reach its data. The
// modal parts are answered through the seams: each popup, dialog or file
// dialog takes the next answer queued and records what it was asked.
#pragma once
#include "main_window_fixture.h"
#include "app/prefs/app_prefs.h"
#include "app/network/event_selector.h"
#include "app/shell/main_window.h"
#include "app/midi_selector.h"
#include "base/omem.h"
#include "base/oprofile.h"
#include "base/sound.h"
#include "wm/dialogs/fdialog.h"
#include "wm/dialogs/prefs.h"
#include <deque>
#include <functional>
#include <string>
#include <vector>

struct asked
{
	std::string title;
	std::string text;    // popup items or dialog text
	std::string buttons;
};

struct app_prefs_fixture : main_window_fixture
{
	static inline std::vector<asked> s_asked;
	static inline std::deque<int> s_answers;   // none left: -1
	// Runs on the pending dialog items before a dialog answers.
	static inline std::function<void(dialog_item*)> s_items;
	static inline std::string s_fdialog_answer;
	static inline int s_actions;

	kalder_window_data* md = nullptr;

	static int next_answer()
	{
		if (s_answers.empty()) return -1;
		int a = s_answers.front();
		s_answers.pop_front();
		return a;
	}
	static int popup_seam(const char* title, const char* items, int, int, uint32_t, window_manager*)
	{
		s_asked.push_back({ title ? title : "", items ? items : "", "" });
		return next_answer();
	}
	static int dialog_seam(const char* title, const char* text, const char* buttons, window_manager* wm)
	{
		s_asked.push_back({ title ? title : "", text ? text : "", buttons ? buttons : "" });
		if (s_items && wm->dialog.items) s_items(wm->dialog.items);
		return next_answer();
	}
	static char* fdialog_seam(const char* title, const char*, const char*, const char*, uint32_t, window_manager*)
	{
		s_asked.push_back({ title ? title : "", "", "" });
		return s_fdialog_answer.empty() ? nullptr : s_fdialog_answer.data();
	}
	static int count_action(void*, window*, window_manager*)
	{
		s_actions++;
		return 1;
	}

	void SetUp() override
	{
		main_window_fixture::SetUp();
		s_asked.clear();
		s_answers.clear();
		s_items = nullptr;
		s_fdialog_answer.clear();
		s_actions = 0;
		midi_selector_popup_menu = popup_seam;
		midi_evt_selector_dialog = dialog_seam;
		prefs_popup_menu = popup_seam;
		prefs_dialog = dialog_seam;
		prefs_template_fdialog = fdialog_seam;
		open_main();
		md = d;
	}
	void TearDown() override
	{
		if (wm.root) remove_window(wm.root, &wm);
		main = nullptr;
		close_sound();
		midi_selector_popup_menu = popup_menu;
		midi_evt_selector_dialog = dialog;
		prefs_popup_menu = popup_menu;
		prefs_dialog = dialog;
		prefs_template_fdialog = fdialog;
		s_items = nullptr;
		// The pages save the profile: the next test starts without their keys.
		for (const char* k : { "template", "auto_session_restore", "autosave", "proj_backup", "no_scopes", "no_levels",
				 "fft", "fftw", "fftsx", "fftsy", "mgrid", "show_timeline", "linenum_offset", "linenum_hex",
				 "tracknum_hex", "tgrid_scale", "tgrid_scale2", "tb1_cfg", "tb2_cfg", "tb3_cfg", "metronome",
				 "rec_no_pat_extend", "rec_note_q", "rec_ctl_q", "midi_kbd", "midi_kbd2", "midi_kbd3", "midi_kbd4",
				 "midi_kbd_ch", "midi_kbd2_ch", "midi_kbd3_ch", "midi_kbd4_ch", "midi_no_vel", "midi_oct_off",
				 "midi_pc", "midi_sync" })
			oprofile_remove_key(k, nullptr);
		oprofile_save(nullptr);
		main_window_fixture::TearDown();
	}

	// A shown child of the main window (so that it reaches the main data).
	window* under_main(const char* name, window_handler handler, int x, int y, int xsize, int ysize)
	{
		window* w = new_window(name, x, y, xsize, ysize, 0x303030, main, handler, &wm);
		if (w) show_window(w, &wm);
		recalc_regions(&wm);
		return w;
	}

	// The caption a button shows (its window name when it has none).
	static std::string caption(window* b)
	{
		if (!b || b->handler != button_handler) return "<not a button>";
		button_data* d = (button_data*)b->data;
		return d->caption ? d->caption : (b->name ? b->name : "");
	}
	static int menu_items(const std::string& menu)
	{
		int n = 1;
		for (char c : menu) n += c == '\n';
		return n;
	}
	// A menu button's choice, as its popup reports it.
	void choose(window* b, int item)
	{
		ASSERT_NE(b, nullptr);
		b->action_result = item;
		if (item >= 0) button_set_menu_val(b, item);
		ASSERT_NE(b->action_handler, nullptr);
		b->action_handler(b->action_user_data, b, &wm);
	}
	void press_button(window* b)
	{
		ASSERT_NE(b, nullptr);
		b->action_result = 0;
		ASSERT_NE(b->action_handler, nullptr);
		b->action_handler(b->action_user_data, b, &wm);
	}
	void click_window(window* w, int dx = 2, int dy = 2)
	{
		ASSERT_NE(w, nullptr);
		click(w->screen_x + dx, w->screen_y + dy);
	}
};
