// The effect and control modules' own windows: the Compressor's level and gain
// graph, Filter Pro's response, the WaveShaper's and MultiSynth's curve
// editors, the ADSR's shape, the Pitch Detector's texts and the controller
// mappers' labels and options.
#include "support/module_window_fixture.h"
#include "support/net_harness.h"
#include "support/test_env.h"
#include "app/network/ctl_panel.h"
#include "modwin/net_grids.h"
#include "synth/waveshaper_curve.h"
#include "wm/draw.h"
#include "wm/widgets/button.h"
#include "wm/widgets/dialog.h"
#include "wm/widgets/popup.h"
#include "wm/widgets/text_field.h"
#include <cmath>
#include <cstring>
#include <fstream>

namespace {

struct effect_window_test : module_window_fixture
{
	void set_ctl(int ctl, int value) { tsynth_set_ctl(mod, ctl, value, net); }
	// A controller's value word, written as a project load does.
	void set_value(int ctl, int value) { *module()->ctls[ctl].val = value; }
	window* button_named(const char* name) { return find_window_by_name(visual(), name, button_handler); }
	void click_in(window* w)
	{
		ASSERT_NE(w, nullptr);
		click(w->screen_x + w->xsize / 2, w->screen_y + w->ysize / 2);
	}
	std::vector<std::string> popup_lines()
	{
		std::vector<std::string> lines;
		const popup_data* p = answer_popup ? (const popup_data*)answer_popup->data : nullptr;
		for (int i = 0; p && i < p->items_count; i++) lines.push_back(popup_item_text(p, i));
		return lines;
	}
	// The open dialog's items, for a `before` of answer_with.
	static dialog_item* open_dialog_items(window_manager* wm)
	{
		window* dlg = find_window_by_handler(wm->root, dialog_handler);
		return dlg ? dialog_get_items(dlg) : nullptr;
	}
	// Presses the open dialog's button i as the button does.
	static void press_dialog_button(int i, window_manager* wm)
	{
		window* dlg = find_window_by_handler(wm->root, dialog_handler);
		ASSERT_NE(dlg, nullptr);
		dialog_data* dd = dialog_get_data(dlg);
		ASSERT_NE(dd, nullptr);
		window* b = dd->buttons[i];
		b->action_handler(b->action_user_data, b, wm);
	}
	// Points the open file dialog at the test's tmp folder and the name, then OK.
	void answer_file(const std::string& name, std::string* title = nullptr, std::string* mask = nullptr,
		std::string* props = nullptr)
	{
		const std::string dir = test_dir() + "/tmp/";
		answer_with({}, [=, this] {
			window* c = find_window_by_handler(wm.root, fdialog_handler);
			ASSERT_NE(c, nullptr);
			fdialog_data* d = (fdialog_data*)c->data;
			if (title) *title = c->name ? c->name : "";
			if (mask) *mask = d->mask ? d->mask : "";
			if (props) *props = d->props_file ? d->props_file : "";
			omem_free(d->paths[0]);
			d->paths[0] = omem_strdup(dir.substr(1).c_str());
			d->cur_disk = 0;
			text_set_text(d->name_field, name.c_str(), &wm);
			d->ok_button->action_handler(d->ok_button->action_user_data, d->ok_button, &wm);
		});
	}
	uint32_t mean(uint32_t a, uint32_t b) { return draw_blend(a, b, 128) & 0xFFFFFF; }
};

}  // namespace

TEST_F(effect_window_test, BackgroundsAndWantedHeights)
{
	const int S = 20, item = 20, g = 2;
	struct {
		const char* type;
		bool button_color;
		int wanted;
	} cases[] = {
		{ "Compressor", false, 0 },
		{ "Filter Pro", false, 0 },
		{ "WaveShaper", false, item + g + 6 * S },
		{ "ADSR", false, 2 * S },
		{ "MultiSynth", false, item + g + 6 * S },
		{ "Pitch Detector", true, 4 * 8 },
		{ "Velocity2Ctl", true, 0 },
		{ "Pitch2Ctl", true, 0 },
		{ "Sound2Ctl", true, 0 },
	};
	ASSERT_EQ(wm.scrollbar_size, S);
	ASSERT_EQ(wm.list_item_ysize, item);
	ASSERT_EQ(wm.interelement_space, g);
	open_engine();
	for (const auto& c : cases) {
		SCOPED_TRACE(c.type);
		add_module(c.type);
		ASSERT_NE(visual(), nullptr);
		EXPECT_EQ(visual()->host, net);
		EXPECT_EQ(visual()->color, c.button_color ? wm.button_color : wm.color1);
		EXPECT_EQ(module()->visual_height, c.wanted);
		window* v = visual();
		const uint16_t id = v->id;
		remove_module(mod);
		EXPECT_TRUE((v->flags & WIN_FLAG_REMOVED) || v->id != id);
	}
	// Without a host window no module makes a window.
	tsynth_net* bare = harness_net_new(44100);
	for (const auto& c : cases) {
		const int m = tsynth_add_module(-1, kalder_find_module_handler(c.type, engine), nullptr, 0, 0, 0, 0, 125, 6, bare);
		ASSERT_GT(m, 0) << c.type;
		EXPECT_EQ(bare->mods[m].visual, nullptr) << c.type;
	}
	tsynth_close(bare);
}

TEST_F(effect_window_test, CompressorGraphAndSideChain)
{
	open_engine();
	const int comp = add_module("Compressor");
	place(0, 0, 200, 131);
	draw();
	const uint32_t bg = visual()->color & 0xFFFFFF;
	// Line height 8: the graph runs from y 9, 120 high; the threshold (256 of
	// 512) at y 69 in the window colour, the tinted part above it.
	EXPECT_NE(at(100, 68), bg);
	EXPECT_EQ(at(100, 68), draw_blend(mean(wm.color2, bg), bg, 128) & 0xFFFFFF);
	EXPECT_EQ(at(100, 69), bg);
	EXPECT_EQ(at(100, 70), bg);
	EXPECT_TRUE(shows_text("Side-chain: none", 0, 0));

	// Link 1 from module 3 "Gen" as the side-chain.
	add_module("Amplifier");
	const int gen = add_module("Generator");
	ASSERT_EQ(gen, 3);
	tsynth_rename(gen, "Gen", net);
	tsynth_make_link(comp, gen, net);
	mod = comp;
	set_ctl(6, 1);
	EXPECT_TRUE(shows_text("Side-chain: 03.Gen", 0, 0));
	set_ctl(6, 2);   // names no link
	EXPECT_TRUE(shows_text("Side-chain: none", 0, 0));

	// A loud input: level bars from the right edge, gain dots under the top.
	set_ctl(6, 0);
	tsynth_make_link(0, comp, net);
	auto note = [](tsynth_net* n, long pos, int, void* user) {
		if (pos == 0) harness_note_on(n, *(int*)user, 1, 60, 256, 0);
	};
	int g3 = gen;
	harness_render(net, 44100 / 10, nullptr, nullptr, 0, note, &g3);
	draw();
	int bars = 0;
	for (int y = 9; y < 129; y++) bars += at(199, y) == (wm.color2 & 0xFFFFFF);
	EXPECT_GT(bars, 0);
	ASSERT_NO_FATAL_FAILURE(expect_golden("compressor.png"));
}

TEST_F(effect_window_test, FilterProResponse)
{
	open_engine();
	add_module("Filter Pro");
	set_value(9, 1000);   // Response: parameters apply at once
	set_value(2, 1000);   // Freq
	struct {
		int type;
		bool filled;
	} cases[] = { { 0, true }, { 1, false } };   // low-pass, high-pass
	place(0, 0, 256, 120);
	// dB lines every 6 dB of +-18: y 20, 40, ..., 100; a column with no
	// frequency line and no response fill there.
	int pos[32], vals[32];
	const int lines = freq_grid_lines(256, 22050.0f, 20.0f, pos, vals, 32);
	int x = 250;
	for (bool clash = true; clash && x > 200;) {
		clash = false;
		for (int i = 0; i < lines; i++) clash |= pos[i] == x;
		if (clash) x--;
	}
	for (const auto& c : cases) {
		SCOPED_TRACE(c.type);
		set_value(1, c.type);
		harness_render(net, net->max_buf_size, nullptr, nullptr);
		draw();
		const uint32_t bg = visual()->color & 0xFFFFFF;
		EXPECT_EQ(bg, wm.color1 & 0xFFFFFF);
		if (c.filled) {
			for (int y : { 20, 40, 60, 80, 100 }) {
				EXPECT_NE(at(x, y), bg) << y;
				EXPECT_EQ(at(x, y + 1), bg) << y;
			}
			EXPECT_EQ(at(1, 70), mean(wm.color2, bg));
			ASSERT_NO_FATAL_FAILURE(expect_golden("filter_pro.png"));
		} else {
			EXPECT_EQ(at(1, 70), bg);   // -68 dB at 20 Hz: far below the window
		}
	}
}

TEST_F(effect_window_test, WaveShaperCurveEditor)
{
	open_engine();
	add_module("WaveShaper");
	place(0, 0, 276, 144);
	uint16_t* C = waveshaper_curve_of(mod, net);
	ASSERT_NE(C, nullptr);
	window* smooth = button_named("Smooth");
	ASSERT_NE(smooth, nullptr);
	EXPECT_TRUE(button_get_flags(smooth) & BUTTON_FLAG_AUTOREPEAT);

	// The area: y 22..141; index (x - 10) x 256 / 256.
	const uint32_t changes = net->change_counter;
	vpress(110, 22);
	pump();
	EXPECT_EQ(C[100], 65535);
	vmove(114, 82);
	pump();
	EXPECT_NEAR(C[101], 57343, 1);
	EXPECT_NEAR(C[102], 49151, 1);
	EXPECT_NEAR(C[103], 40959, 1);
	EXPECT_EQ(C[104], 104 * 256);
	vrelease(114, 82);
	pump();
	EXPECT_EQ(net->change_counter, changes + 2);
	vmove(20, 30);   // released: no drawing
	pump();
	EXPECT_EQ(C[10], 10 * 256);
	draw();
	ASSERT_NO_FATAL_FAILURE(expect_golden("waveshaper.png"));

	// Save, reset, load back.
	std::string title, mask, props;
	answer_file("curve", &title, &mask, &props);
	click_in(button_named("Save"));
	EXPECT_TRUE(answered);
	EXPECT_EQ(title, "Save RAW data (256 x 16bit unsigned int)");
	EXPECT_EQ(mask, "waveform16bit");
	EXPECT_NE(props.find(".kalder_savecurve_ws"), std::string::npos) << props;
	// The save dialog names the file with the mask's extension.
	std::ifstream saved(test_dir() + "/tmp/curve.waveform16bit", std::ios::binary | std::ios::ate);
	ASSERT_TRUE(saved.good());
	ASSERT_EQ((int)saved.tellg(), 512);
	click_in(button_named("Reset"));
	for (int i = 0; i < 256; i++) ASSERT_EQ(C[i], i * 256) << i;
	answer_file("curve.waveform16bit", &title, &mask, &props);
	click_in(button_named("Load"));
	EXPECT_EQ(title, "Load RAW data (256 x 16bit unsigned int)");
	EXPECT_EQ(mask, "");
	EXPECT_NE(props.find(".kalder_loadcurve_ws"), std::string::npos) << props;
	EXPECT_EQ(C[100], 65535);
	EXPECT_NEAR(C[102], 49151, 1);

	// The module removed while the dialog is open: nothing is loaded.
	const int m = mod;
	const uint32_t before = net->change_counter;
	answer_file("curve.waveform16bit");
	answer_before = [&, f = answer_before] {
		remove_module(m);
		f();
	};
	click_in(button_named("Load"));
	EXPECT_TRUE(answered);
	EXPECT_FALSE(tsynth_module_used(m, net));
	EXPECT_EQ(net->change_counter, before);
}

TEST_F(effect_window_test, AdsrShape)
{
	open_engine();
	add_module("ADSR");
	place(0, 0, 256);
	draw();
	const uint32_t text = wm.color2 & 0xFFFFFF, bg = visual()->color & 0xFFFFFF;
	// u = 20: the attack passes (10, 10), the sustain line (sustain 0.5) y 10.
	EXPECT_EQ(at(10, 10), text);
	EXPECT_EQ(at(50, 10), text);
	ASSERT_NO_FATAL_FAILURE(expect_golden("adsr.png"));
	set_ctl(8, 0);   // Sustain off: the sustain segment is dimmed
	draw();
	EXPECT_NE(at(50, 10), text);
	EXPECT_NE(at(50, 10), bg);
	EXPECT_EQ(at(10, 10), text);
}

TEST_F(effect_window_test, MultiSynthOptions)
{
	open_engine();
	add_module("MultiSynth");
	place(0, 0, 300);
	window* b = button_named("Options");
	ASSERT_NE(b, nullptr);
	const uint8_t* opts = (const uint8_t*)tsynth_get_chunk(mod, 1, net);
	ASSERT_NE(opts, nullptr);
	auto port_mode = [&] { return (*(const uint32_t*)(opts + 4) >> 6) & 15; };

	std::vector<std::string> lines;
	std::vector<int> keys(11, KEY_DOWN);   // the port-mode-3 line
	keys.push_back(KEY_ENTER);
	answer_with(keys, [&] { lines = popup_lines(); });
	click_in(b);
	EXPECT_TRUE(answered);
	const std::vector<std::string> want = {
		"\x01 \x01|7F Use static note C5",
		"\x01 \x01|7E Ignore notes with zero velocity",
		"\x01 \x01|7C Trigger (ignore Note OFF)",
		"\x01 \x01|7B Generate missed Note OFF cmds",
		"\x01 \x01|7A Round note X",
		"\x01 \x01|79 Round pitch Y",
		"\x01 \x01|78 Record notes to the scale (curve3)",
		"\x01 \x01|76 Out.note = Out.note - In.note + C5",
		"\x01 \x01|75 Out.port = note % num of outs",
		"\x01 \x01|74 Out.port = poly.ch. % num of outs",
		"\x01 \x01|73 Out.port = round-robin (cyclic)",
		"\x01 \x01|72 Out.port = random1",
		"\x01 \x01|71 Out.port = random2",
		"\x01 \x01|70 Out.port = random3 (no repeats)",
		"\x01\x1C\x01|7D Curve1: X = note; Y = velocity",
		"\x01 \x01|7D Curve2: X = velocity; Y = velocity",
		"\x01 \x01|7D Curve3: X = note; Y = pitch",
	};
	EXPECT_EQ(lines, want);
	EXPECT_EQ(port_mode(), 3u);
	// The same line while the mode is on sends 0.
	answer_with(keys, [&] { lines = popup_lines(); });
	click_in(b);
	ASSERT_GT(lines.size(), 10u);
	EXPECT_EQ(lines[10], "\x01\x1C\x01|73 Out.port = round-robin (cyclic)");
	EXPECT_EQ(port_mode(), 0u);
	// A curve line shows that curve.
	std::vector<int> curve3(17, KEY_DOWN);
	curve3.push_back(KEY_ENTER);
	answer_with(curve3);
	click_in(b);
	EXPECT_EQ(opts[2], 2);

	// The module removed while the popup is open: nothing is sent.
	const int m = mod;
	const uint32_t changes = net->change_counter;
	answer_with(keys, [&] { remove_module(m); });
	click_in(b);
	EXPECT_TRUE(answered);
	EXPECT_EQ(net->change_counter, changes);
}

TEST_F(effect_window_test, MultiSynthSetFillsARange)
{
	open_engine();
	add_module("MultiSynth");
	place(0, 0, 300);
	window* set = button_named("Set");
	ASSERT_NE(set, nullptr);
	const uint16_t* pitch = (const uint16_t*)tsynth_get_chunk(mod, 3, net);
	const uint8_t* vel = (const uint8_t*)tsynth_get_chunk(mod, 0, net);
	ASSERT_NE(pitch, nullptr);
	ASSERT_NE(vel, nullptr);

	// Answers the "Set" dialog: the texts of its text fields (null = keep),
	// the numbers of its number fields, then OK.
	auto answer_set = [&](std::vector<const char*> texts, std::vector<int> nums, std::vector<std::string>* shown) {
		answer_with({}, [=, this] {
			dialog_item* it = open_dialog_items(&wm);
			ASSERT_NE(it, nullptr);
			size_t t = 0, n = 0;
			for (; it->type != DIALOG_ITEM_END; it++) {
				window* w = it->win;
				if (it->type == DIALOG_ITEM_TEXT) {
					if (shown) shown->push_back(text_get_text(w, &wm));
					if (t < texts.size() && texts[t]) text_set_text(w, texts[t], &wm);
					t++;
				} else if (it->type == DIALOG_ITEM_NUM) {
					if (n < nums.size() && nums[n] >= 0) text_set_value(w, nums[n], &wm);
					n++;
				} else {
					continue;
				}
				// As an edit by the user reports it.
				w->action_handler(w->action_user_data, w, &wm);
			}
			press_dialog_button(0, &wm);
		});
		click_in(set);
		EXPECT_TRUE(answered);
	};

	set_ctl(124, 2);   // the pitch curve
	std::vector<std::string> shown;
	answer_set({ "A4", "A4", "A4" }, {}, &shown);
	ASSERT_EQ(shown.size(), 3u);
	EXPECT_EQ(shown[2], "440");   // the frequency starts as 440
	EXPECT_EQ(pitch[57], 30976);
	EXPECT_EQ(pitch[56], 0x4000 + 56 * 256);
	EXPECT_EQ(pitch[58], 0x4000 + 58 * 256);
	shown.clear();
	answer_set({ nullptr, nullptr, "440" }, {}, &shown);
	EXPECT_EQ(shown, (std::vector<std::string>{ "A4", "A4", "A4" }));   // remembered
	EXPECT_EQ(pitch[57], 30980);
	const uint32_t changes = net->change_counter;
	for (const char* bad : { "0", "H9", "-5" }) {
		answer_set({ "C0", "B9", bad }, {}, nullptr);
		EXPECT_EQ(pitch[57], 30980) << bad;
		EXPECT_EQ(pitch[0], 0x4000) << bad;
	}
	answer_set({ "H9", "B9", "A4" }, {}, nullptr);   // a start that names no note
	EXPECT_EQ(pitch[0], 0x4000);
	EXPECT_EQ(net->change_counter, changes);

	// Curve 1: C0 to C0 at 128, every 12 entries.
	set_ctl(124, 0);
	answer_set({ "C0", "C0" }, { 128, 12 }, nullptr);
	for (int i = 0; i < 128; i++) EXPECT_EQ(vel[i], i % 12 == 0 ? 128 : 255) << i;
	// Period 0: once.
	answer_set({ "D0", "E0" }, { 7, 0 }, nullptr);
	EXPECT_EQ(vel[2], 7);
	EXPECT_EQ(vel[3], 7);
	EXPECT_EQ(vel[4], 7);
	EXPECT_EQ(vel[5], 255);
	EXPECT_EQ(vel[14], 255);

	// Saving keeps the edited curves: their chunks are written.
	tsynth_do_command(mod, TSYNTH_CMD_BEFORE_SAVE, net);
	uint32_t flags = 0;
	ASSERT_EQ(tsynth_get_chunk_info(mod, 0, net, nullptr, &flags, nullptr), 0);
	EXPECT_EQ(flags & TSYNTH_CHUNK_FLAG_NO_SAVE, 0u);
	tsynth_do_command(mod, TSYNTH_CMD_AFTER_SAVE, net);
}

TEST_F(effect_window_test, MultiSynthCurveDrawing)
{
	open_engine();
	add_module("MultiSynth");
	place(0, 0, 256);   // 142 high: the curve area is y 22..139, 2 pixels per note
	const uint8_t* vel = (const uint8_t*)tsynth_get_chunk(mod, 0, net);
	ASSERT_NE(vel, nullptr);
	const uint32_t changes = net->change_counter;
	vpress(20, 139);   // entry 10 at the bottom of the area (y 22..139)
	vmove(40, 22);     // entry 20 at the top: 11..19 in between
	vmove(400, 300);   // beyond the window: the last entry, clamped to 0
	vrelease(400, 300);
	pump();
	EXPECT_LE(vel[10], 3);
	EXPECT_EQ(vel[20], 255);
	EXPECT_NEAR(vel[15], 127, 3);
	EXPECT_EQ(vel[127], 0);
	EXPECT_GT(net->change_counter, changes);
	// Held notes are marked at their note.
	int ms = mod;
	tsynth_make_link(0, ms, net);
	auto note = [](tsynth_net* n, long pos, int, void* user) {
		if (pos == 0) harness_note_on(n, *(int*)user, 1, 60, 256, 0);
	};
	harness_render(net, net->max_buf_size, nullptr, nullptr, 0, note, &ms);
	draw();
	ASSERT_NO_FATAL_FAILURE(expect_golden("multisynth.png"));
	// "Reset" restores the default.
	click_in(button_named("Reset"));
	for (int i = 0; i < 128; i++) ASSERT_EQ(vel[i], 255) << i;
	tsynth_do_command(mod, TSYNTH_CMD_BEFORE_SAVE, net);
	uint32_t flags = 0;
	ASSERT_EQ(tsynth_get_chunk_info(mod, 0, net, nullptr, &flags, nullptr), 0);
	EXPECT_NE(flags & TSYNTH_CHUNK_FLAG_NO_SAVE, 0u);
	tsynth_do_command(mod, TSYNTH_CMD_AFTER_SAVE, net);
}

TEST_F(effect_window_test, PitchDetectorTexts)
{
	open_engine();
	const int pd = add_module("Pitch Detector");
	set_ctl(0, 0);   // zero crossing
	set_ctl(3, 0);   // no microtones
	set_value(2, 1);   // Gain 1
	const int sine = add_module("Generator");
	tsynth_make_link(pd, sine, net);
	mod = pd;
	place(0, 0, 300);
	EXPECT_TRUE(shows_text("C0 = 16.33; A4 = 439.53;", 0, 24, draw_blend(wm.color2, wm.button_color, 192)));
	// A 440 Hz tone from a generator.
	auto note = [](tsynth_net* n, long pos, int, void* user) {
		if (pos == 0) harness_note_on(n, *(int*)user, 1, 45, 256, 0);   // 440 Hz
	};
	int s = sine;
	harness_render(net, 44100 / 5, nullptr, nullptr, 0, note, &s);
	ASSERT_NE(net->mods[pd].status, nullptr);
	EXPECT_STREQ(net->mods[pd].status, "A4 439.53");
	EXPECT_TRUE(shows_text("Note = A4 (57.00)", 0, 0));
	EXPECT_TRUE(shows_text("Frequency = 439.53 Hz", 0, 8));
	EXPECT_TRUE(shows_text("Detector base frequencies: (Hz)", 0, 16, draw_blend(wm.color2, wm.button_color, 192)));
}

TEST_F(effect_window_test, MapperLabels)
{
	open_engine();
	const int amp = add_module("Amplifier");
	for (const char* type : { "Velocity2Ctl", "Pitch2Ctl", "Sound2Ctl" }) {
		SCOPED_TRACE(type);
		const int m = add_module(type);
		place(0, 0, 300, 40);
		EXPECT_FALSE(shows_text("Send the value to:", 0, 0));   // no output yet
		tsynth_make_link(amp, m, net);
		EXPECT_TRUE(shows_text("Send the value to:", 0, 0));
		EXPECT_TRUE(shows_text("Module: Amplifier", 0, 8));
		remove_module(m);
	}
	// Velocity2Ctl passes its offset as shown: 32768 is +16384.
	const int v2c = add_module("Velocity2Ctl");
	tsynth_make_link(amp, v2c, net);
	set_ctl(4, 1);       // OUT controller: the Amplifier's Volume
	set_value(3, 32768);
	place(0, 0, 300, 40);
	EXPECT_TRUE(shows_text("Controller: Volume", 0, 16));
	char range[64];
	ctl_range_label lbl;
	ctl_range_label_texts(amp, net, 1, 0, 32768, 16384, &lbl);
	snprintf(range, sizeof(range), "Values: %s", lbl.range);
	EXPECT_TRUE(shows_text(range, 0, 24));
}

TEST_F(effect_window_test, Sound2CtlOptions)
{
	open_engine();
	add_module("Sound2Ctl");
	window* v = place(0, 0, 300, 40);
	window* b = button_named("Options");
	ASSERT_NE(b, nullptr);
	EXPECT_EQ(b->x, 280);
	EXPECT_EQ(b->xsize, 20);
	EXPECT_EQ(b->y, 0);
	EXPECT_EQ(b->ysize, 20);
	EXPECT_EQ(v->color, wm.button_color);
	const uint8_t* opts = (const uint8_t*)tsynth_get_chunk(mod, 0, net);
	ASSERT_NE(opts, nullptr);
	EXPECT_EQ(opts[1], 1);   // a new module sends only changed values
	std::vector<std::string> lines;
	answer_with({ KEY_DOWN, KEY_DOWN, KEY_ENTER }, [&] { lines = popup_lines(); });
	click_in(b);
	EXPECT_TRUE(answered);
	EXPECT_EQ(lines, (std::vector<std::string>{ "\x01 \x01|7F Record values", "\x01\x1C\x01|7E Send only changed values" }));
	EXPECT_EQ(opts[1], 0);
	answer_with({ KEY_DOWN, KEY_ENTER });
	click_in(b);
	EXPECT_EQ(opts[0], 1);
	// Removed while the popup is open: nothing is sent.
	const int m = mod;
	answer_with({ KEY_DOWN, KEY_ENTER }, [&] { remove_module(m); });
	click_in(b);
	EXPECT_TRUE(answered);
	EXPECT_FALSE(tsynth_module_used(m, net));
}

TEST_F(effect_window_test, WindowsInTheMainWindow)
{
	for (const char* type : { "Compressor", "Filter Pro", "WaveShaper", "ADSR", "MultiSynth", "Pitch Detector",
			 "Velocity2Ctl", "Pitch2Ctl", "Sound2Ctl" }) {
		SCOPED_TRACE(type);
		open_main();
		add_module(type);
		ASSERT_NE(visual(), nullptr);
		module_ctls_reinit(0, main);
		window* v = place(0, 300, SCREEN_X);
		ASSERT_NE(v, nullptr);
		draw();
		// Something besides the window colour is drawn (the mappers have no
		// target here: only Sound2Ctl's options button).
		int other = 0;
		for (int y = 0; y < v->ysize; y++)
			for (int x = 0; x < v->xsize; x++) other += at(x, y) != (v->color & 0xFFFFFF);
		if (!strstr(type, "2Ctl")) { EXPECT_GT(other, 0); }
		if (!strcmp(type, "Sound2Ctl")) { EXPECT_NE(find_window_by_name(v, "Options", button_handler), nullptr); }
		close_engine();
	}
}
