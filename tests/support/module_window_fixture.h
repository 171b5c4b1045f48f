// Module windows on the window-less device: the widgets' fixture (800 x 600,
// scroll bar 20, spacings 2 and 1, list item 20, line height 8) with a song
// engine whose host window is either a plain window (buttons then get no icon)
// or the real main window, a module added by its type name, its visual window
// placed the way the controller panel places it, popups and dialogs answered
// by keys from a timer, and reference pictures of the drawn window.
//
// Reference pictures live in tests/data/module_windows/; KALDER_REWRITE_FIXTURES=1
// writes them from what is drawn instead of comparing.
#pragma once
#include "../wm/png_fixture.h"
#include "../wm/widget_fixture.h"
#include "app/network/ctl_panel.h"
#include "app/shell/main_window.h"
#include "base/omem.h"
#include "base/sound.h"
#include "engine/engine.h"
#include "support/dialog_answer.h"
#include "support/engine_host.h"
#include "modwin/module_gui.h"
#include "synth/net.h"
#include "wm/dialogs/fdialog.h"
#include "wm/text.h"
#include "wm/x11_device.h"
#include <functional>
#include <string>
#include <vector>

struct module_window_fixture : widget_fixture
{
	window* host = nullptr;           // the engine's host window
	kalder_engine* engine = nullptr;
	tsynth_net* net = nullptr;
	int mod = -1;
	// With the real main window:
	ombrel_sound* sound = nullptr;
	window* main = nullptr;
	kalder_window_data* kd = nullptr;

	void SetUp() override
	{
		widget_fixture::SetUp();
		// Windows made from now on use font 0: 8-pixel lines at this zoom.
		wm.font_zoom = 256;
		wm.default_font = 0;
	}
	void TearDown() override
	{
		close_engine();
		ctl_panel_trace_hook = nullptr;
		widget_fixture::TearDown();
	}

	// An engine of its own whose host window is a plain window of the desktop.
	void open_engine(int freq = 44100)
	{
		host = add("Host", nullptr, 0, 0, 1, 1);
		ASSERT_NE(host, nullptr);
		engine = (kalder_engine*)omem_znew(sizeof(kalder_engine), "test");
		ASSERT_NE(engine, nullptr);
		kalder_engine_init(KALDER_ENGINE_FLAG_NO_MIDI | KALDER_ENGINE_FLAG_NO_UNDO, freq, host, nullptr, export_host,
			nullptr, engine);
		net = engine->net;
		ASSERT_NE(net, nullptr);
	}
	// The real main window "Kalder" with its engine on an offline sound stream.
	void open_main()
	{
		sound = (ombrel_sound*)omem_znew(sizeof(ombrel_sound) + sizeof(uint32_t), "test");
		ASSERT_NE(sound, nullptr);
		ASSERT_EQ(ombrel_sound_init(sound, &wm, 0, 44100, 2, OMBREL_SOUND_FLAG_OFFLINE), 0);
		wm.sound = sound;
		main = new_window("Kalder", 0, 0, SCREEN_X, SCREEN_Y, 0, desktop, kalder_handler, &wm);
		ASSERT_NE(main, nullptr);
		show_window(main, &wm);
		recalc_regions(&wm);
		kd = check_kalder_win(main, "test");
		ASSERT_NE(kd, nullptr);
		ASSERT_NE(kd->engine, nullptr);
		engine = kd->engine;
		net = engine->net;
		host = main;
	}
	void close_engine()
	{
		if (main) {
			remove_window(main, &wm);
			main = nullptr;
			kd = nullptr;
			engine = nullptr;
			ombrel_sound_deinit(sound);
			omem_free(sound);
			sound = nullptr;
			wm.sound = nullptr;
		}
		if (engine) {
			kalder_engine_close(engine);
			omem_free(engine);
			engine = nullptr;
		}
		if (host && !(host->flags & WIN_FLAG_REMOVED) && host->handler != kalder_handler) remove_window(host, &wm);
		host = nullptr;
		net = nullptr;
		mod = -1;
	}

	// A module of the type, created as the editor creates one; its number.
	int add_module(const char* type)
	{
		tsynth_handler h = kalder_find_module_handler(type, engine);
		EXPECT_NE(h, tsynth_empty_handler) << type;
		kalder_host(KALDER_CB_LOCK, engine);
		mod = tsynth_add_module(-1, h, nullptr, 0, 100, 100, 0, 125, 6, net);
		if (mod > 0) tsynth_do_command(mod, TSYNTH_CMD_SETUP_FINISHED, net);
		kalder_host(KALDER_CB_UNLOCK, engine);
		EXPECT_GT(mod, 0) << type;
		return mod;
	}
	void remove_module(int m)
	{
		kalder_host(KALDER_CB_LOCK, engine);
		tsynth_remove_module(m, net);
		kalder_host(KALDER_CB_UNLOCK, engine);
	}
	tsynth_module* module() { return mod > 0 ? &net->mods[mod] : nullptr; }
	window* visual() { return module() ? module()->visual : nullptr; }
	template <class T> T* data() { return (T*)module()->data; }

	// Places the visual window as the controller panel does: a child of the
	// parent (the desktop unless given) at (x, y), the full width and its
	// wanted height (4 scroll bars when it wants none) unless given, then
	// EVT_MODULE_GUI_UPDATE.
	window* place(int x = 0, int y = 0, int xsize = -1, int ysize = -1, window* parent = nullptr)
	{
		window* v = visual();
		EXPECT_NE(v, nullptr);
		if (!v) return nullptr;
		const int want = module()->visual_height;
		v->x = (int16_t)x;
		v->y = (int16_t)y;
		v->xsize = (int16_t)(xsize >= 0 ? xsize : SCREEN_X);
		v->ysize = (int16_t)(ysize >= 0 ? ysize : want > 0 ? want : 4 * wm.scrollbar_size);
		if (!v->parent) add_child(parent ? parent : desktop, v, &wm);
		bring_window_to_front(v);
		show_window(v, &wm);
		recalc_regions(&wm);
		send_event(v, EVT_MODULE_GUI_UPDATE, &wm);
		pump();
		return v;
	}
	// Redraws the tree; the visual window's pixels are then in the buffer.
	void draw() { redraw(); }
	// A pixel of the visual window, in its coordinates; 0xDEADBEEF off the screen.
	uint32_t at(int x, int y)
	{
		window* v = visual();
		const int sx = v->screen_x + x, sy = v->screen_y + y;
		if (sx < 0 || sy < 0 || sx >= SCREEN_X || sy >= SCREEN_Y) return 0xDEADBEEF;
		return pixel(sx, sy) & 0xFFFFFF;
	}
	// Pointer events in the visual window's coordinates.
	void vpress(int x, int y) { press(visual()->screen_x + x, visual()->screen_y + y); }
	void vmove(int x, int y) { move(visual()->screen_x + x, visual()->screen_y + y); }
	void vrelease(int x, int y) { release(visual()->screen_x + x, visual()->screen_y + y); }

	// --- Answers to nested loops --------------------------------------------
	// Once a popup menu or a file dialog is open (or the focus has moved to a
	// window of another handler), a timer runs `before` and then posts the
	// keys to the popup, or to the focus window.
	dialog_answer answer;
	std::function<void()> answer_before;
	window* answer_popup = nullptr;   // the popup that was answered, kept for position checks
	int answer_popup_x = 0, answer_popup_y = 0;
	uint32_t answer_popup_color = 0;
	bool answered = false;
	window_handler answer_focus_at_arm = nullptr;

	void answer_with(std::vector<int> keys, std::function<void()> before = {})
	{
		answer_before = std::move(before);
		answered = false;
		answer_popup = nullptr;
		answer_focus_at_arm = wm.focus_window ? wm.focus_window->handler : nullptr;
		answer.missing = "no popup or dialog opened";
		answer.ready = [this](window_manager* w, window** to) {
			*to = w->root ? find_window_by_handler(w->root, popup_handler) : nullptr;
			const bool dialog = w->root && find_window_by_handler(w->root, fdialog_handler);
			const bool moved = w->focus_window && w->focus_window->handler != answer_focus_at_arm;
			return *to || dialog || moved;
		};
		ASSERT_GE(dialog_answer_arm(&answer, &wm, nullptr, std::move(keys), [this](window* popup) {
			answered = true;
			if (popup) {
				answer_popup = popup;
				answer_popup_x = popup->x;
				answer_popup_y = popup->y;
				answer_popup_color = popup->color;
			}
			if (answer_before) answer_before();
		}), 0);
	}

	// --- Text ---------------------------------------------------------------
	// `win` shows `text` at (x, y) of it in `color`: every pixel of the text's
	// glyphs (found by drawing it into a probe window over the same place) has
	// that colour. Draws the tree anew.
	static inline const char* s_probe_text = nullptr;
	static int probe_handler(wm_event* evt, window_manager* wm)
	{
		if (evt->type != EVT_DRAW) return 0;
		window* w = evt->window;
		wbd_lock(w);
		draw_frect(0, 0, w->xsize, w->ysize, 0, wm);
		wm->cur_color = 0xFFFFFF;
		draw_string(s_probe_text, 0, 0, wm);
		wbd_draw(wm);
		wbd_unlock(wm);
		return 1;
	}
	testing::AssertionResult shows_text(window* win, const char* text, int x, int y, uint32_t color)
	{
		draw();
		std::vector<uint32_t> shown;
		const int w = string_x_size(text, win->font, &wm), h = string_y_size(text, win->font, &wm);
		const int sx = win->screen_x + x, sy = win->screen_y + y;
		for (int j = 0; j < h; j++)
			for (int i = 0; i < w; i++) shown.push_back(pixel(sx + i, sy + j) & 0xFFFFFF);
		s_probe_text = text;
		window* probe = add("probe", probe_handler, sx, sy, w, h);
		probe->font = win->font;
		draw();
		int glyph = 0, wrong = 0;
		for (int j = 0; j < h; j++)
			for (int i = 0; i < w; i++) {
				if ((pixel(sx + i, sy + j) & 0xFFFFFF) != 0xFFFFFF) continue;
				glyph++;
				wrong += shown[(size_t)j * w + i] != (color & 0xFFFFFF);
			}
		remove_window(probe, &wm);
		draw();
		if (glyph == 0) return testing::AssertionFailure() << "\"" << text << "\" has no glyph pixels";
		if (wrong) return testing::AssertionFailure() << "\"" << text << "\": " << wrong << " of " << glyph << " glyph pixels differ";
		return testing::AssertionSuccess();
	}
	// The same in the visual window, in `color2` unless a colour is given.
	testing::AssertionResult shows_text(const char* text, int x, int y, uint32_t color)
	{
		return shows_text(visual(), text, x, y, color);
	}
	testing::AssertionResult shows_text(const char* text, int x, int y) { return shows_text(visual(), text, x, y, wm.color2); }

	// --- Reference pictures -------------------------------------------------
	// The visual window's rectangle of the composition buffer against
	// tests/data/module_windows/<name>.
	void expect_golden(const std::string& name)
	{
		window* v = visual();
		ASSERT_NE(v, nullptr);
		const int w = v->xsize, h = v->ysize;
		std::vector<uint32_t> px((size_t)w * h);
		for (int y = 0; y < h; y++)
			for (int x = 0; x < w; x++) px[(size_t)y * w + x] = at(x, y);
		const std::string path = std::string(KALDER_SOURCE_DIR) + "/tests/data/module_windows/" + name;
		if (rewrite_fixtures()) {
			ASSERT_TRUE(write_rgb_png(path, px.data(), w, h)) << path;
		}
		image_desc d = {};
		d.format = IMAGE_FORMAT_COLOR;
		ASSERT_EQ(ofs_load_png(path.c_str(), 0, &d), 0) << path << " (KALDER_REWRITE_FIXTURES=1 writes it)";
		const uint32_t* want = (const uint32_t*)d.pixels;
		int wrong = 0;
		if (d.width == w && d.height == h)
			for (size_t i = 0; i < px.size(); i++)
				if (px[i] != (want[i] & 0xFFFFFF) && wrong++ < 10)
					ADD_FAILURE() << name << " pixel " << i % w << "," << i / w << ": " << std::hex << px[i]
								  << " want " << want[i];
		omem_free(d.pixels);
		EXPECT_EQ(d.width, w);
		EXPECT_EQ(d.height, h);
		EXPECT_EQ(wrong, 0);
	}
};
