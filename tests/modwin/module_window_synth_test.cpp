// The synthesizers' own windows: the generators' drawn waveforms and options,
// DrumSynth's legend, RUR's operator diagram, the Vorbis player's file facts
// and "Load", SpectraVoice's spectrum, and the Sampler's options popup.
#include "support/module_window_fixture.h"
#include "app/network/ctl_panel.h"
#include "app/shell/frame_work.h"
#include "support/net_harness.h"
#include "support/ogg_file.h"
#include "synth/sampler.h"
#include "wm/widgets/text_field.h"
#include <algorithm>
#include <cstring>

namespace {

struct module_window_synth_test : module_window_fixture
{
	// The drawn waveform's 32 bytes, read back through command 36.
	std::vector<int> wave()
	{
		float f[32] = {};
		tsynth_event ev = {};
		ev.command = TSYNTH_CMD_READ_DATA;
		ev.id = 0;
		ev.offset = 32;
		ev.data = f;
		EXPECT_EQ(module()->handler(mod, &ev, net), 32);
		std::vector<int> b;
		for (float x : f) b.push_back((int)lrintf(x * 127.0f));
		return b;
	}
	void set_ctl(int ctl, int value) { tsynth_set_ctl(mod, ctl, value, net); }
	window* button_named(const char* name) { return find_window_by_name(visual(), name, button_handler); }
	void click_in(window* w)
	{
		ASSERT_NE(w, nullptr);
		click(w->screen_x + w->xsize / 2, w->screen_y + w->ysize / 2);
	}
};

}  // namespace

TEST_F(module_window_synth_test, GeneratorsDrawTheWaveformWithThePointer)
{
	for (const char* type : { "Generator", "Analog generator" }) {
		SCOPED_TRACE(type);
		open_engine();
		add_module(type);
		set_ctl(1, 4);   // Waveform: drawn
		place(0, 0, 256, 120);
		ASSERT_EQ(module_gui_fit_height(0, 120, visual()), 118);
		EXPECT_TRUE(shows_text("You can draw this waveform", 0, 16));
		const uint32_t changes = net->change_counter;
		vpress(8, 0);
		pump();
		EXPECT_EQ(wave()[1], 127);
		EXPECT_EQ(net->change_counter, changes + 1);
		EXPECT_FALSE(shows_text("You can draw this waveform", 0, 16));
		vmove(200, 118);
		pump();
		EXPECT_EQ(wave()[25], -127);
		EXPECT_EQ(net->change_counter, changes + 2);
		const std::vector<int> before = wave();
		vmove(256, 30);   // beyond the last bar
		vmove(300, 30);
		pump();
		EXPECT_EQ(wave(), before);
		EXPECT_EQ(net->change_counter, changes + 2);
		vrelease(256, 30);
		pump();
		// Saving writes the drawn bytes as chunk 0.
		EXPECT_EQ(tsynth_get_chunk(mod, 0, net), nullptr);
		tsynth_do_command(mod, TSYNTH_CMD_BEFORE_SAVE, net);
		const int8_t* chunk = (const int8_t*)tsynth_get_chunk(mod, 0, net);
		ASSERT_NE(chunk, nullptr);
		EXPECT_EQ(chunk[1], 127);
		EXPECT_EQ(chunk[25], -127);
		// Another waveform: no bars, the pointer changes nothing.
		set_ctl(1, 0);
		const uint32_t after_ctl = net->change_counter;
		draw();
		vpress(8, 60);
		vrelease(8, 60);
		pump();
		EXPECT_EQ(wave(), before);
		EXPECT_EQ(net->change_counter, after_ctl);
		close_engine();
	}
}

TEST_F(module_window_synth_test, AnalogGeneratorHarmonicsSnapToZero)
{
	open_engine();
	add_module("Analog generator");
	set_ctl(1, 16);   // harmonics
	place(0, 0, 256, 120);
	const int mid = 118 / 2;
	vpress(8, mid - 1);   // within one eighth of a scroll bar of the middle line
	vmove(40, mid - 3);
	vrelease(40, mid - 3);
	pump();
	EXPECT_EQ(wave()[1], 0);
	EXPECT_EQ(wave()[5], 3 * 256 / 118);
}

TEST_F(module_window_synth_test, AnalogGeneratorOptions)
{
	open_engine();
	add_module("Analog generator");
	place();
	window* b = button_named("Options");
	ASSERT_NE(b, nullptr);
	EXPECT_EQ(b->xsize, wm.scrollbar_size);
	EXPECT_EQ(b->ysize, wm.scrollbar_size);
	EXPECT_EQ(b->x + b->xsize, visual()->xsize);   // at the right edge
	EXPECT_EQ(b->y, 0);
	const uint8_t* opts = (const uint8_t*)tsynth_get_chunk(mod, 1, net);
	ASSERT_NE(opts, nullptr);

	std::string line9, line0;
	answer_with({ KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_DOWN,
					KEY_ENTER },
		[&] {
			const popup_data* p = answer_popup ? (const popup_data*)answer_popup->data : nullptr;
			ASSERT_NE(p, nullptr);
			ASSERT_EQ(p->items_count, 14);
			line0 = popup_item_text(p, 0);
			line9 = popup_item_text(p, 9);
		});
	click_in(b);
	EXPECT_TRUE(answered);
	EXPECT_EQ(line0, "\x01 \x01|7F Volume envelope scaling per key");
	EXPECT_EQ(line9, "\x01\x1C\x01|79 Smooth frequency change");
	EXPECT_EQ(opts[6], 1);   // no smooth frequency change

	// An unchecked option is switched on, a checked one off.
	answer_with({ KEY_DOWN, KEY_ENTER });   // item 0: volume envelope scaling per key
	click_in(b);
	EXPECT_EQ(opts[0], 1);
	answer_with({ KEY_DOWN, KEY_ENTER });
	click_in(b);
	EXPECT_EQ(opts[0], 0);
	answer_with({ KEY_ESCAPE });
	click_in(b);
	EXPECT_EQ(opts[0], 0);
	EXPECT_EQ(opts[6], 1);
}

TEST_F(module_window_synth_test, ModuleRemovedDuringThePopupIsLeftAlone)
{
	open_engine();
	add_module("Analog generator");
	place();
	window* b = button_named("Options");
	ASSERT_NE(b, nullptr);
	const int m = mod;
	const uint32_t changes = net->change_counter;
	answer_with({ KEY_DOWN, KEY_ENTER }, [&] { remove_module(m); });
	click_in(b);
	EXPECT_TRUE(answered);
	EXPECT_FALSE(tsynth_module_used(m, net));
	EXPECT_EQ(net->change_counter, changes);
	EXPECT_EQ(open_popup(), nullptr);
}

TEST_F(module_window_synth_test, DrumSynthLegend)
{
	open_engine();
	add_module("DrumSynth");
	EXPECT_EQ(module()->visual_height, 24);
	place(0, 0, 256);
	EXPECT_EQ(visual()->ysize, 24);
	EXPECT_TRUE(shows_text("C,c,D,d - bass drum", 0, 0));
	EXPECT_TRUE(shows_text("E,F,f - hi-hat", 0, 8));
	EXPECT_TRUE(shows_text("G,g,A,a,B - snare drum", 0, 16));
	ASSERT_NO_FATAL_FAILURE(expect_golden("drumsynth.png"));
}

TEST_F(module_window_synth_test, RurRedrawsWhenTheSoundingOperatorsChange)
{
	open_engine();
	add_module("RUR");
	tsynth_make_link(0, mod, net);
	const uint16_t before = module()->draw_counter;
	auto note = [](tsynth_net* n, long pos, int, void* user) {
		if (pos == 0) harness_note_on(n, *(int*)user, 1, 60, 256, 0);
	};
	harness_render(net, net->max_buf_size, nullptr, nullptr, 0, note, &mod);
	EXPECT_EQ(module()->draw_counter, before + 1);
	harness_render(net, net->max_buf_size, nullptr, nullptr);
	EXPECT_EQ(module()->draw_counter, before + 1);
	place(0, 0, 256);
	EXPECT_TRUE(shows_text("Output", 6 + 5 * 28, 16 + 2));
	ASSERT_NO_FATAL_FAILURE(expect_golden("rur.png"));
}

TEST_F(module_window_synth_test, VorbisPlayerShowsTheFile)
{
	const std::string ogg = make_ogg(ogg_test_frames(44100, 1), 1, 44100, "second");
	ASSERT_FALSE(ogg.empty()) << "oggenc (vorbis-tools) is required";
	const std::string dir = test_dir() + "/tmp/";
	ASSERT_TRUE(write_file(dir + "second.ogg", ogg));

	open_engine();
	add_module("Vorbis player");
	place(0, 0, 256);
	EXPECT_EQ(visual()->ysize, 4 * wm.scrollbar_size);
	window* load = button_named("Load");
	ASSERT_NE(load, nullptr);
	EXPECT_EQ(load->x, 0);
	EXPECT_EQ(load->y, 0);
	EXPECT_EQ(load->xsize, wm.button_xsize);
	EXPECT_EQ(load->ysize, wm.button_ysize);
	const int y = wm.button_ysize + wm.interelement_space2;
	// No file: the window leaves its drawing to the default (its colour).
	EXPECT_EQ(call_window_handler(visual(), EVT_DRAW), 0);

	// "Load": the file dialog with the player's title, mask and settings,
	// answered with the file.
	std::string title, mask, props;
	answer_with({}, [&] {
		window* c = find_window_by_handler(wm.root, fdialog_handler);
		ASSERT_NE(c, nullptr);
		fdialog_data* d = (fdialog_data*)c->data;
		title = c->name ? c->name : "";
		mask = d->mask ? d->mask : "";
		props = d->props_file ? d->props_file : "";
		omem_free(d->paths[0]);
		d->paths[0] = omem_strdup(dir.substr(1).c_str());
		d->cur_disk = 0;
		text_set_text(d->name_field, "second.ogg", &wm);
		d->ok_button->action_handler(d->ok_button->action_user_data, d->ok_button, &wm);
	});
	click_in(load);
	EXPECT_TRUE(answered);
	EXPECT_EQ(title, "Load OGG Vorbis file");
	EXPECT_EQ(mask, "ogg");
	EXPECT_NE(props.find(".vplayer_f"), std::string::npos) << props;
	ASSERT_NE(tsynth_get_chunk(mod, 0, net), nullptr);
	EXPECT_EQ(call_window_handler(visual(), EVT_DRAW), 1);

	EXPECT_TRUE(shows_text("Base note: C5", 0, y));
	EXPECT_TRUE(shows_text("44100 Hz", 0, y + 8));
	EXPECT_TRUE(shows_text((std::to_string(ogg.size()) + " bytes").c_str(), 0, y + 16));
	EXPECT_TRUE(shows_text("00:01", 0, y + 24));
	ASSERT_NO_FATAL_FAILURE(expect_golden("vorbis_player.png"));

	// The dialog closed without a choice loads nothing.
	const uint16_t draws = module()->draw_counter;
	answer_with({}, [&] {
		window* c = find_window_by_handler(wm.root, fdialog_handler);
		ASSERT_NE(c, nullptr);
		fdialog_data* d = (fdialog_data*)c->data;
		d->cancel_button->action_handler(d->cancel_button->action_user_data, d->cancel_button, &wm);
	});
	click_in(load);
	EXPECT_EQ(module()->draw_counter, draws);
}

TEST_F(module_window_synth_test, SpectraVoiceDefaults)
{
	open_engine();
	add_module("SpectraVoice");
	place(0, 0, 256, 80);
	EXPECT_TRUE(shows_text("Base note: F6", 0, 0));
	EXPECT_TRUE(shows_text("44100 Hz", 0, 8));
	EXPECT_TRUE(shows_text("Spectrum size: 8192", 0, 16));
	// The default harmonic (1098 Hz) fills column 12 of 256 up from the
	// graph's bottom row (y 77 of a 78-high graph); its neighbours are empty.
	draw();
	const uint32_t bg = visual()->color & 0xFFFFFF;
	EXPECT_NE(at(12, 77), bg);
	EXPECT_EQ(at(11, 77), bg);
	EXPECT_EQ(at(13, 77), bg);
	EXPECT_EQ(at(12, 78), bg);
	ASSERT_NO_FATAL_FAILURE(expect_golden("fft_table_synth.png"));
}

TEST_F(module_window_synth_test, GeneratorPictures)
{
	struct {
		const char* type;
		int waveform;
		const char* picture;
	} cases[] = {
		{ "Generator", 4, "generator.png" },
		{ "Analog generator", 16, "analog_generator.png" },
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.type);
		open_engine();
		add_module(c.type);
		set_ctl(1, c.waveform);
		set_ctl(3, 100);   // Attack
		set_ctl(4, 200);   // Release
		place(0, 0, 256, 120);
		draw();
		ASSERT_NO_FATAL_FAILURE(expect_golden(c.picture));
		close_engine();
	}
}

namespace {
// A Sampler panel as the Sampler window makes it: its data starts with the
// module window reference.
int panel_handler(wm_event* evt, window_manager*)
{
	return evt->type == EVT_GET_DATA_SIZE ? (int)sizeof(module_gui_ref) : 0;
}
}  // namespace

TEST_F(module_window_synth_test, SamplerOptionsPopup)
{
	open_engine();
	add_module("Sampler");
	window* panel = add("panel", panel_handler, 0, 300, 400, 100);
	module_gui_ref* r = module_gui_get_ref(panel);
	r->win = panel;
	r->mod_data = module()->data;
	r->net = net;
	r->mod_num = mod;
	r->win_id = panel->id;
	const uint8_t* opts = (const uint8_t*)tsynth_get_chunk(mod, SAMPLER_CHUNK_OPTIONS, net);
	ASSERT_NE(opts, nullptr);

	std::vector<std::string> lines;
	answer_with({ KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_ENTER }, [&] {   // item 2: "Record in mono"
		const popup_data* p = (const popup_data*)answer_popup->data;
		for (int i = 0; i < p->items_count; i++) lines.push_back(popup_item_text(p, i));
	});
	sampler_options_popup(panel, panel, &wm);
	const std::vector<std::string> want = {
		"\x01 \x01|7F Start recording on project play",
		"\x01 \x01|7B Stop recording on project stop",
		"\x01 \x01|7E Record in mono",
		"\x01 \x01|7D Record with reduced sample rate",
		"\x01 \x01|7C Record in 16bit",
		"\x01 \x01|7A Ignore velocity for volume",
		"\x01 \x01|79 Increased freq. computation accuracy",
	};
	EXPECT_EQ(lines, want);
	EXPECT_EQ(opts[SAMPLER_OPT_REC_MONO], 1);

	// While it is on, the same choice sends 0 to hidden controller 125.
	lines.clear();
	answer_with({ KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_ENTER }, [&] {
		const popup_data* p = (const popup_data*)answer_popup->data;
		lines.push_back(popup_item_text(p, 2));
	});
	sampler_options_popup(panel, panel, &wm);
	ASSERT_EQ(lines.size(), 1u);
	EXPECT_EQ(lines[0], "\x01\x1C\x01|7E Record in mono");
	EXPECT_EQ(opts[SAMPLER_OPT_REC_MONO], 0);

	// The module removed while the popup is open: nothing is sent.
	const int m = mod;
	const uint32_t changes = net->change_counter;
	answer_with({ KEY_DOWN, KEY_ENTER }, [&] { remove_module(m); });
	sampler_options_popup(panel, panel, &wm);
	EXPECT_EQ(net->change_counter, changes);
}

TEST_F(module_window_synth_test, WindowsInTheMainWindow)
{
	for (const char* type : { "Generator", "Analog generator", "DrumSynth", "RUR", "Vorbis player", "SpectraVoice" }) {
		SCOPED_TRACE(type);
		open_main();
		add_module(type);
		ASSERT_NE(visual(), nullptr);
		EXPECT_EQ(visual()->host, net);
		// The controller panel shows the selected module's window.
		engine->sel_module = mod;
		engine->selected_module = mod;
		module_ctls_reinit(0, main);
		// Scrolled down to the window, under the controllers.
		module()->ctl_scroll = -10000;
		module_ctls_reinit(0, main);
		module_ctls_reinit(0, main);
		recalc_regions(&wm);
		pump();
		draw();
		window* v = visual();
		ASSERT_NE(v->parent, nullptr);
		EXPECT_TRUE(v->visible);
		// Something besides the window colour is drawn where it is seen.
		int seen = 0, other = 0;
		for (int i = 0; v->reg && i < v->reg->count; i++) {
			const region_rect& r = v->reg->rects[i];
			for (int y = std::max(r.y1, 0); y < std::min(r.y2, SCREEN_Y); y++)
				for (int x = std::max(r.x1, 0); x < std::min(r.x2, SCREEN_X); x++) {
					seen++;
					other += (pixel(x, y) & 0xFFFFFF) != (v->color & 0xFFFFFF);
				}
		}
		EXPECT_GT(seen, 0);
		// Without a file the Vorbis player leaves its drawing to the default.
		if (strcmp(type, "Vorbis player")) {
			EXPECT_GT(other, 0);
		}
		if (!strcmp(type, "Analog generator")) {
			EXPECT_NE(find_window_by_name(v, "Options", button_handler), nullptr);
		}
		const uint16_t id = v->id;
		close_engine();
		EXPECT_TRUE((v->flags & WIN_FLAG_REMOVED) || v->id != id);
	}
}

// The operator lights of RUR follow the sound: once the render reports that
// other operators sound, the next frame redraws the window in the controller
// panel, without anything else asking for a redraw. The screen is kept
// between frames, as on a device that preserves it: a frame draws only the
// windows that asked, so the window must ask by itself.
TEST_F(module_window_synth_test, RurLightsRefreshOnTheNextFrame)
{
	open_main();
	add_module("RUR");
	tsynth_make_link(0, mod, net);
	engine->sel_module = mod;
	engine->selected_module = mod;
	module()->ctl_scroll = -10000;
	module_ctls_reinit(0, main);
	recalc_regions(&wm);
	pump();
	draw();
	app_frame_work(&wm);
	pump();
	window* v = visual();
	ASSERT_NE(v, nullptr);
	ASSERT_TRUE(v->visible);
	auto shot = [&] {
		std::vector<uint32_t> px;
		for (int i = 0; v->reg && i < v->reg->count; i++) {
			const region_rect& r = v->reg->rects[i];
			for (int y = std::max(r.y1, 0); y < std::min(r.y2, SCREEN_Y); y++)
				for (int x = std::max(r.x1, 0); x < std::min(r.x2, SCREEN_X); x++) px.push_back(pixel(x, y));
		}
		return px;
	};
	const std::vector<uint32_t> dark = shot();
	ASSERT_FALSE(dark.empty());
	wm.per_window_redraw = 1;
	const uint16_t draws = module()->draw_counter;
	auto note = [](tsynth_net* n, long pos, int, void* user) {
		if (pos == 0) harness_note_on(n, *(int*)user, 1, 60, 256, 0);
	};
	kalder_host(KALDER_CB_LOCK, engine);
	harness_render(net, net->max_buf_size, nullptr, nullptr, 0, note, &mod);
	kalder_host(KALDER_CB_UNLOCK, engine);
	ASSERT_EQ(module()->draw_counter, (uint16_t)(draws + 1));
	app_frame_work(&wm);
	pump();
	EXPECT_NE(shot(), dark) << "the sounding operators are lit";
}
