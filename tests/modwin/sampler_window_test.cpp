// The Sampler's windows: the panel's summary, the editor frame's tabs and
// divider, the envelope editor (first view, wheel, drags, menu, buttons, info
// text), the activity timer, the Record button and the effect-save error.
#include "support/module_window_fixture.h"
#include "base/ofs.h"
#include "base/omem.h"
#include "base/othread.h"
#include "support/test_env.h"
#include "synth/envelope_edit.h"
#include "synth/sampler.h"
#include "modwin/sampler_window.h"
#include "wm/keymap.h"
#include "wm/widgets/dialog.h"
#include "wm/decorator.h"
#include "wm/widgets/layout_widgets.h"
#include "wm/widgets/list.h"
#include "wm/widgets/scrollbar.h"
#include <cstring>
#include <string>
#include <vector>

namespace {

struct sampler_window_test : module_window_fixture
{
	sampler_data* d = nullptr;

	void open_sampler()
	{
		open_engine();
		add_module("Sampler");
		d = data<sampler_data>();
		ASSERT_NE(visual(), nullptr);
	}
	sampler_panel_data* panel() { return (sampler_panel_data*)visual()->data; }
	sampler_frame_data* frame() { return (sampler_frame_data*)panel()->editor->data; }
	sampler_env_window_data* env() { return (sampler_env_window_data*)frame()->env_r->data; }
	// Shows "Multisample instrument" as "Edit" does.
	void show_editor()
	{
		place(0, 0, 400, module()->visual_height);
		sampler_editors_toggle(panel(), &wm);
		pump();
		draw();
	}
	// Envelope e with the points {tick, value}, switched on.
	void set_env(int e, std::vector<std::pair<int, int>> pts, int gain = 100)
	{
		const size_t size = SAMPLER_ENV_HDR + 4 * pts.size();
		uint8_t* c = (uint8_t*)tsynth_new_chunk(mod, SAMPLER_CHUNK_ENV + e, size, 0, 0, net);
		ASSERT_NE(c, nullptr);
		memset(c, 0, size);
		sampler_wr16(c + SAMPLER_E_FLAGS, SAMPLER_ENV_ON);
		c[SAMPLER_E_GAIN] = (uint8_t)gain;
		sampler_wr16(c + SAMPLER_E_COUNT, (uint32_t)pts.size());
		for (size_t i = 0; i < pts.size(); i++) {
			sampler_wr16(c + SAMPLER_ENV_HDR + 4 * i, (uint32_t)pts[i].first);
			sampler_wr16(c + SAMPLER_ENV_HDR + 4 * i + 2, (uint32_t)pts[i].second);
		}
		sampler_refresh_envelopes(mod, d, net);
		sampler_rebuild_env_tables(d, 1 << e);
	}
	const uint8_t* env_chunk(int e) { return (const uint8_t*)tsynth_get_chunk(mod, SAMPLER_CHUNK_ENV + e, net); }
	int count(int e) { return sampler_env_points(env_chunk(e)); }
	int tick(int e, int i) { return sampler_rd16(env_chunk(e) + SAMPLER_ENV_HDR + 4 * i); }
	int value(int e, int i) { return sampler_rd16(env_chunk(e) + SAMPLER_ENV_HDR + 4 * i + 2); }
	// The screen position of point i of the current envelope.
	std::pair<int, int> point_xy(int i)
	{
		sampler_env_window_data* e = env();
		window* w = e->win;
		const int t = tick(e->st.current, i), v = value(e->st.current, i), h = e->area_height;
		const int x = w->xsize / 2 + (int)((int64_t)w->xsize * e->st.zoom * (t - e->st.scroll) / 512);
		const int y = std::min(h - (int)((int64_t)h * v / 32768), h - 1);
		return { w->screen_x + x, w->screen_y + y };
	}
	// One 1 s 16-bit mono 44100 Hz slot.
	void add_second(int slot)
	{
		ASSERT_NE(sampler_new_sample_slot("s", mod, 88200, 16, 1, 44100, net, slot), nullptr);
	}
	std::string texts()
	{
		char bytes[64] = "", notes[512] = "";
		if (!sampler_panel_texts(mod, net, bytes, sizeof(bytes), notes, sizeof(notes))) return "-";
		return std::string(bytes) + notes;
	}
};

struct russian : lang_scope
{
	russian() : lang_scope("ru_RU.UTF-8") {}
};
struct sampler_window_ru_test : russian, sampler_window_test
{
};

}  // namespace

TEST_F(sampler_window_ru_test, NothingToRecordAsksInTheUsersLanguage)
{
	open_sampler();
	place(0, 0, 400, 84);
	std::string question, buttons;
	answer_with({ KEY_ESCAPE }, [&] {
		dialog_data* dd = dialog_get_data(find_window_by_handler(wm.root, dialog_handler));
		if (!dd) return;
		question = dd->text ? dd->text : "";
		for (int i = 0; i < dd->buttons_count; i++) buttons += std::string(dd->button_names[i] ? dd->button_names[i] : "") + ";";
	});
	sampler_rec_startstop(panel(), 0, &wm);
	EXPECT_TRUE(answered);
	EXPECT_EQ(question, "Нечего записывать. К этому сэмплеру не подключено ни одного модуля");
	EXPECT_EQ(buttons, "Продолжить;Отмена;");
	EXPECT_EQ(d->rec_ring, nullptr);
}

TEST_F(sampler_window_test, PanelSummaryAndBaseNotes)
{
	open_sampler();
	EXPECT_EQ(module()->visual_height, 84);
	EXPECT_EQ(panel()->wanted_height, 84);
	EXPECT_EQ(texts(), "-");   // a new Sampler draws no text
	place(0, 0, 400, 84);
	add_second(-1);
	add_second(1);
	EXPECT_EQ(texts(), "176400 bytes\nBase note(s): C5 C5 ");
	EXPECT_TRUE(shows_text("176400 bytes", 0, 2 * (wm.list_item_ysize + wm.interelement_space)));
	module()->relative_note = 1;
	EXPECT_EQ(texts(), "176400 bytes\nBase note(s): B4 B4 ");
	engine->version = SAMPLER_VERSION_OLD_TUNING;
	EXPECT_EQ(texts(), "176400 bytes\nBase note(s): C5 C5 ");
	// Notes outside 0..119 read "??".
	engine->version = 0x02010002;
	module()->relative_note = 100;
	EXPECT_EQ(texts(), "176400 bytes\nBase note(s): ?? ?? ");
}

TEST_F(sampler_window_test, FrameTabsKeepTheDividerPerTab)
{
	open_sampler();
	sampler_frame_data* f = frame();
	EXPECT_EQ(f->mode, SAMPLER_MODE_ENVELOPES);
	EXPECT_EQ(f->data, d);
	EXPECT_EQ(f->mod_num, mod);
	EXPECT_TRUE(f->sample_l->flags & WIN_FLAG_HIDDEN);
	show_editor();
	EXPECT_TRUE(f->env_r->visible);
	// EVT_SHOW sized the content: C + 3 g + the envelope panel's height.
	const int want = wm.button_ysize + 3 * wm.interelement_space +
		((sampler_env_panel_data*)f->env_l->data)->content_height;
	EXPECT_EQ(f->win->ysize, want);

	// A click on the left half of the tab bar chooses Samples.
	window* w = f->win;
	const int x0 = wm.button_xsize + wm.interelement_space + wm.interelement_space2;
	const int bar_w = w->xsize - 2 * wm.interelement_space - wm.button_xsize - 1;
	const int by = w->screen_y + w->ysize - wm.interelement_space - 2;
	click(w->screen_x + x0 + bar_w / 4, by);
	pump();
	EXPECT_EQ(f->mode, SAMPLER_MODE_SAMPLES);
	EXPECT_FALSE(f->sample_l->flags & WIN_FLAG_HIDDEN);
	EXPECT_TRUE(f->env_r->flags & WIN_FLAG_HIDDEN);

	divider_set_limits(f->divider, -100, 0);
	divider_set_value(f->divider, -30);
	click(w->screen_x + x0 + bar_w * 3 / 4, by);
	pump();
	EXPECT_EQ(f->mode, SAMPLER_MODE_ENVELOPES);
	EXPECT_EQ(divider_get_value(f->divider), 0);
	divider_set_limits(f->divider, -100, 0);
	divider_set_value(f->divider, -7);
	// Choosing the current tab changes nothing.
	sampler_frame_set_mode(f, SAMPLER_MODE_ENVELOPES, &wm);
	EXPECT_EQ(divider_get_value(f->divider), -7);
	EXPECT_EQ(f->divider_value[SAMPLER_MODE_SAMPLES], -30);
	click(w->screen_x + x0 + bar_w / 4, by);
	pump();
	EXPECT_EQ(divider_get_value(f->divider), -30);

	// The fit: -max(0, content + g - pane y - pane ysize) .. 0; the sample
	// panel's content fits its pane here, so the limits close to 0.
	sampler_frame_fit_divider(&wm, f);
	divider_set_value(f->divider, -30);
	EXPECT_EQ(divider_get_value(f->divider), 0);

	// "Close" hides the editor window.
	click(f->close->screen_x + 2, f->close->screen_y + 2);
	pump();
	EXPECT_TRUE(w->parent->flags & WIN_FLAG_HIDDEN);
}

TEST_F(sampler_window_test, PointButtonsStepWithinNeighbours)
{
	open_sampler();
	sampler_env_window_data* e = env();
	set_env(0, { { 40, 1000 }, { 41, 32700 } });
	e->st.selected[0] = 1;
	const uint32_t changes = net->change_counter;
	sampler_env_point_button_handler(e, e->arrows[0], &wm);   // right: the last point may move on
	EXPECT_EQ(tick(0, 1), 42);
	EXPECT_EQ(net->change_counter, changes + 1);
	set_env(0, { { 40, 1000 }, { 41, 32700 }, { 60, 0 } });
	e->st.selected[0] = 1;
	sampler_env_point_button_handler(e, e->arrows[1], &wm);   // left onto point 0: stays
	EXPECT_EQ(tick(0, 1), 41);
	sampler_env_point_button_handler(e, e->arrows[2], &wm);   // up: limited to 32768
	EXPECT_EQ(value(0, 1), 32768);
	sampler_env_point_button_handler(e, e->arrows[3], &wm);
	EXPECT_EQ(value(0, 1), 32768 - 128);
	e->st.selected[0] = 0;
	sampler_env_point_button_handler(e, e->arrows[1], &wm);   // point 0 never moves sideways
	EXPECT_EQ(tick(0, 0), 40);
	e->st.selected[0] = 5;   // no such point: nothing
	sampler_env_point_button_handler(e, e->arrows[0], &wm);
	EXPECT_EQ(tick(0, 2), 60);
}

TEST_F(sampler_window_test, EnvelopeEditorViewAndPointer)
{
	open_sampler();
	set_env(0, { { 0, 16384 }, { 50, 32768 }, { 100, 0 } });
	show_editor();
	sampler_env_window_data* e = env();
	EXPECT_EQ(e->st.zoom, 5);
	EXPECT_EQ(e->st.scroll, 50);
	EXPECT_EQ(e->area_height, e->on_off->y);
	EXPECT_FALSE(e->arrows[0]->visible);

	// Wheel up keeps the tick under the pointer.
	window* w = e->win;
	e->st.zoom = 1;
	e->st.scroll = 256;
	const int W = w->xsize, px = W / 2 + W / 4;
	mouse(EVT_MOUSE_DOWN, w->screen_x + px, w->screen_y + 10, MOUSE_BUTTON_SCROLLUP);
	pump();
	const int dd = (W / 4) * 512 / W;
	EXPECT_EQ(e->st.zoom, 2);
	EXPECT_EQ(e->st.scroll, 256 + dd - dd / 2);

	// Dragging point 1 down 1/4 of the area: its value follows in steps of 512;
	// sideways it stays strictly between its neighbours.
	e->st.zoom = 5;
	e->st.scroll = 50;
	draw();
	auto [x1, y1] = point_xy(1);
	press(x1, y1);
	move(x1 + 10 * W, y1 + e->area_height / 4);
	pump();
	EXPECT_EQ(e->st.selected[0], 1);
	EXPECT_EQ(tick(0, 1), 99);
	EXPECT_EQ(value(0, 1) % 512, 0);
	EXPECT_NEAR(value(0, 1), 32768 * 3 / 4, 600);
	release(x1 + 10 * W, y1 + e->area_height / 4);
	pump();
	EXPECT_EQ(count(0), 3);

	// Point 0 keeps its tick; its value follows.
	auto [x0, y0] = point_xy(0);
	press(x0, y0);
	move(x0 + 40, y0 - e->area_height / 2);
	pump();
	EXPECT_EQ(tick(0, 0), 0);
	EXPECT_EQ(value(0, 0), 32768);
	release(x0 + 40, y0 - e->area_height / 2);
	pump();

	// Far above the graph: red tint, the release removes the point.
	auto [x2, y2] = point_xy(2);
	press(x2, y2);
	move(x2, w->screen_y - 3 * wm.scrollbar_size);
	pump();
	EXPECT_EQ(e->remove, 1);
	draw();
	const uint32_t tinted = pixel(w->screen_x + 1, w->screen_y + e->area_height - 2) & 0xFFFFFF;
	EXPECT_GT(tinted & 0xFF, (tinted >> 16) & 0xFF) << std::hex << tinted;   // red dominates (0x00BBGGRR)
	release(x2, w->screen_y - 3 * wm.scrollbar_size);
	pump();
	EXPECT_EQ(count(0), 2);
	EXPECT_EQ(e->remove, 0);

	// A lone point stays.
	set_env(0, { { 0, 16384 } });
	draw();
	auto [xl, yl] = point_xy(0);
	press(xl, yl);
	move(xl, w->screen_y + e->area_height + 3 * wm.scrollbar_size);
	release(xl, w->screen_y + e->area_height + 3 * wm.scrollbar_size);
	pump();
	EXPECT_EQ(count(0), 1);

	// A press below the graph toggles the four arrows.
	const int below = w->screen_y + e->area_height + wm.scrollbar_size + 2;
	click(w->screen_x + W - 4 * wm.scrollbar_size, below);
	pump();
	EXPECT_TRUE(e->arrows[0]->visible);
	click(w->screen_x + W - 4 * wm.scrollbar_size, below);
	pump();
	EXPECT_FALSE(e->arrows[0]->visible);
}

TEST_F(sampler_window_test, EnvelopeMenuAndInfoText)
{
	open_sampler();
	set_env(0, { { 0, 16384 }, { 13, 32768 }, { 20, 0 } });
	show_editor();
	sampler_env_window_data* e = env();
	uint8_t* c = (uint8_t*)tsynth_get_chunk(mod, SAMPLER_CHUNK_ENV, net);
	sampler_wr16(c + SAMPLER_E_LOOP_START, 2);
	e->st.selected[0] = 0;
	// "Set loop end point" at point 0, before the loop start: the two swap.
	answer_with({ KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_ENTER });
	const uint32_t changes = net->change_counter;
	mouse(EVT_MOUSE_DOWN, e->win->screen_x + 5, e->win->screen_y + 5, MOUSE_BUTTON_RIGHT);
	pump();
	EXPECT_TRUE(answered);
	c = (uint8_t*)tsynth_get_chunk(mod, SAMPLER_CHUNK_ENV, net);
	EXPECT_EQ(sampler_rd16(c + SAMPLER_E_LOOP_START), 0);
	EXPECT_EQ(sampler_rd16(c + SAMPLER_E_LOOP_END), 2);
	EXPECT_EQ(net->change_counter, changes + 1);
	// A cancelled menu changes nothing but still counts a change.
	answer_with({ KEY_ESCAPE });
	mouse(EVT_MOUSE_DOWN, e->win->screen_x + 5, e->win->screen_y + 5, MOUSE_BUTTON_RIGHT);
	pump();
	EXPECT_EQ(sampler_rd16(c + SAMPLER_E_LOOP_END), 2);
	EXPECT_EQ(net->change_counter, changes + 2);

	engine->speed = 6;
	e->st.selected[0] = 1;
	char text[300];
	ASSERT_TRUE(envelope_info_text(e, true, text, sizeof(text)));
	EXPECT_STREQ(text, "1, line:2, tick:1\nY:1.00");
	ASSERT_TRUE(envelope_info_text(e, false, text, sizeof(text)));
	EXPECT_STREQ(text, "line:2, tick:1, Y:1.00");
	e->st.selected[0] = 3;
	EXPECT_FALSE(envelope_info_text(e, true, text, sizeof(text)));
	// Without an engine the grid counts 6 ticks per line.
	EXPECT_EQ(sampler_get_song_info(nullptr).speed, 6);
	EXPECT_EQ(sampler_get_song_info(nullptr).grid, 4);
}

namespace {
int g_draws = 0;
window_handler g_env_handler = nullptr;
int counting_handler(wm_event* evt, window_manager* wm)
{
	if (evt->type == EVT_DRAW) g_draws++;
	return g_env_handler(evt, wm);
}
}  // namespace

TEST_F(sampler_window_test, ActivityTimerRedrawsWhileVoicesPlay)
{
	open_sampler();
	show_editor();
	sampler_panel_data* p = panel();
	ASSERT_GE(p->activity_timer, 0);
	window* er = frame()->env_r;
	g_env_handler = er->handler;
	er->handler = counting_handler;
	d->voices[0].flags |= SAMPLER_V_PLAYING;
	g_draws = 0;
	for (int i = 0; i < 3; i++) wait_ms(34);
	EXPECT_GE(g_draws, 3);
	d->voices[0].flags &= ~SAMPLER_V_PLAYING;
	g_draws = 0;
	wait_ms(34);
	EXPECT_EQ(g_draws, 1);   // once more after the last voice
	g_draws = 0;
	for (int i = 0; i < 3; i++) wait_ms(34);
	EXPECT_EQ(g_draws, 0);
	er->handler = g_env_handler;
	// Hidden: the timer removes itself at its next tick.
	sampler_editors_toggle(p, &wm);
	wait_ms(34);
	EXPECT_EQ(p->activity_timer, -1);
}

TEST_F(sampler_window_test, RecordButton)
{
	open_sampler();
	place(0, 0, 400, 84);
	sampler_panel_data* p = panel();
	// No input link: the question first; Escape (not "Continue") starts nothing.
	std::string question;
	answer_with({ KEY_ESCAPE }, [&] {
		window* dlg = find_window_by_handler(wm.root, dialog_handler);
		if (dialog_data* dd = dialog_get_data(dlg)) question = dd->text ? dd->text : "";
	});
	sampler_rec_startstop(p, 0, &wm);
	EXPECT_TRUE(answered);
	EXPECT_EQ(question, "Nothing to record. No modules connected to this Sampler");
	EXPECT_EQ(d->rec_ring, nullptr);
	EXPECT_EQ(p->blink_timer, -1);

	// "Continue": the button blinks every 333 ms while nothing is recorded.
	answer_with({ KEY_ENTER });
	sampler_rec_startstop(p, 0, &wm);
	ASSERT_NE(d->rec_ring, nullptr);
	EXPECT_EQ(p->record->color, wm.red);
	std::vector<uint32_t> colours;
	for (int i = 0; i < 4; i++) {
		wait_ms(334);
		colours.push_back(p->record->color);
	}
	EXPECT_EQ(colours, (std::vector<uint32_t>{ wm.button_color, wm.red, wm.button_color, wm.red }));
	// 65 s of frames read "1:5".
	__atomic_store_n(&d->rec_frames, 65 * net->sampling_freq, __ATOMIC_RELEASE);
	wait_ms(334);
	ASSERT_NE(module()->status, nullptr);
	EXPECT_STREQ(module()->status, "1:5");

	// "Stop recording on project stop" and STOP: the next blink makes the sample.
	((uint8_t*)tsynth_get_chunk(mod, SAMPLER_CHUNK_OPTIONS, net))[SAMPLER_OPT_REC_STOP] = 1;
	__atomic_store_n(&d->rec_write_pos, 100, __ATOMIC_RELEASE);   // 100 stereo frames of silence
	__atomic_store_n(&d->rec_stop_received, (uint8_t)1, __ATOMIC_RELEASE);
	wait_ms(334);
	EXPECT_EQ(d->rec_ring, nullptr);
	EXPECT_EQ(p->blink_timer, -1);
	EXPECT_EQ(p->record->color, wm.button_color);
	EXPECT_EQ(module()->status, nullptr);
	size_t size = 0;
	ASSERT_EQ(tsynth_get_chunk_info(mod, 2, net, &size, nullptr, nullptr), 0);
	EXPECT_EQ(size, 100u * 2 * sizeof(float));

	// Closing the panel while recording discards: the file goes, no new sample.
	answer_with({ KEY_ENTER });
	sampler_rec_startstop(p, 0, &wm);
	ASSERT_NE(d->rec_ring, nullptr);
	__atomic_store_n(&d->rec_write_pos, 100, __ATOMIC_RELEASE);
	const std::string path = p->rec.path;
	wait_ms(60);
	remove_module(mod);
	EXPECT_EQ(ofs_get_file_size(path.c_str()), 0u);
}

namespace {
// Stands in for a writer thread that never finishes its pass.
void stuck_writer(void* release)
{
	while (!__atomic_load_n((uint8_t*)release, __ATOMIC_ACQUIRE)) otime_sleep(5);
}

bool window_named(window* root, const std::string& text)
{
	std::vector<window*> stack = { root };
	while (!stack.empty()) {
		window* w = stack.back();
		stack.pop_back();
		if (!w) continue;
		for (int i = 0; i < w->children_count; i++) stack.push_back(w->children[i]);
		if (w->name && strstr(w->name, text.c_str())) return true;
	}
	return false;
}
}  // namespace

TEST_F(sampler_window_test, ARecordingLostToAStuckWriterIsReported)
{
	open_sampler();
	place(0, 0, 400, 84);
	sampler_panel_data* p = panel();
	answer_with({ KEY_ENTER });   // "Continue": nothing is linked
	sampler_rec_startstop(p, 0, &wm);
	ASSERT_NE(d->rec_ring, nullptr);
	__atomic_store_n(&d->rec_write_pos, 100, __ATOMIC_RELEASE);
	// The real writer makes way for one that does not end within the wait.
	__atomic_store_n(&p->rec.stop, (uint8_t)1, __ATOMIC_RELEASE);
	ASSERT_EQ(othread_destroy(&p->rec.thread, OTIMEOUT_INFINITE), 0);
	__atomic_store_n(&p->rec.stop, (uint8_t)0, __ATOMIC_RELEASE);
	static uint8_t release = 0;
	ASSERT_EQ(othread_create(&p->rec.thread, stuck_writer, &release, 0), 0);
	float* ring = d->rec_ring;
	const int file = p->rec.file;

	sampler_rec_startstop(p, 0, &wm);
	__atomic_store_n(&release, (uint8_t)1, __ATOMIC_RELEASE);
	pump();
	EXPECT_EQ(d->rec_ring, nullptr);
	EXPECT_EQ(p->blink_timer, -1);
	EXPECT_EQ(tsynth_get_chunk(mod, 2, net), nullptr);   // no sample was made
	EXPECT_TRUE(window_named(wm.root, "Recording lost: the recording thread did not stop in time"));
	// What the lost writer kept: the stand-in never touched it.
	omem_free(ring);
	ofs_close(file);
}

namespace {
const sampler_effect_hooks* g_real_hooks = nullptr;
tsynth_module* g_fake_module = nullptr;
tsynth_module* fake_first(tsynth_kalder*) { return g_fake_module; }
int fake_save(int, tsynth_kalder*) { return -5; }
void fake_remove(tsynth_kalder*) {}
}  // namespace

TEST_F(sampler_window_test, EffectSaveErrorOpensTheErrorDialog)
{
	open_sampler();
	g_real_hooks = sampler_get_effect_hooks();
	ASSERT_NE(g_real_hooks, nullptr);
	sampler_effect_hooks fake = *g_real_hooks;
	fake.first_module = fake_first;
	fake.save_fd = fake_save;
	fake.remove = fake_remove;
	g_fake_module = module();
	sampler_set_effect_hooks(&fake);
	d->effect = (tsynth_kalder*)module();   // only ever handed to the fake hooks
	sampler_effect_to_chunk(mod, d, net);
	d->effect = nullptr;
	sampler_set_effect_hooks(g_real_hooks);
	pump();
	char want[64];
	snprintf(want, sizeof(want), "Sampler %x effect save error -5", mod);
	bool found = false;
	std::vector<window*> stack = { wm.root };
	while (!stack.empty()) {
		window* w = stack.back();
		stack.pop_back();
		if (!w) continue;
		for (int i = 0; i < w->children_count; i++) stack.push_back(w->children[i]);
		found |= w->name && strstr(w->name, want);
	}
	EXPECT_TRUE(found) << want;
}

TEST_F(sampler_window_test, ControlsPanelAndEffectSelector)
{
	open_sampler();
	show_editor();
	sampler_env_panel_data* l = (sampler_env_panel_data*)frame()->env_l->data;
	window* sel = l->selector;
	ASSERT_NE(sel, nullptr);
	sampler_selector_data* s = (sampler_selector_data*)sel->data;
	EXPECT_TRUE(sel->flags & WIN_FLAG_HIDDEN);   // Volume is current
	auto choose_env = [&](int e) {
		list_select_item(l->list, e, 0);
		l->list->action_handler(l->list->action_user_data, l->list, &wm);
		pump();
	};
	auto use = [&](window* bar, int v) {
		scrollbar_set_value(bar, v);
		bar->action_handler(bar->action_user_data, bar, &wm);
	};
	// The bars write the instrument and the current envelope.
	use(l->bars[1], 77);
	use(l->bars[4], 4000);
	use(l->gain, 55);
	const uint8_t* ins = (const uint8_t*)tsynth_get_chunk(mod, 0, net);
	EXPECT_EQ(ins[SAMPLER_I_VIB_TYPE + 1], 77);
	EXPECT_EQ(sampler_rd16(ins + SAMPLER_I_FADEOUT), 4000);
	EXPECT_EQ(env_chunk(0)[SAMPLER_E_GAIN], 55);

	// Eff.ctl2 shows the selector; without an effect it reads "none", no bars.
	uint8_t* c4 = (uint8_t*)tsynth_get_chunk(mod, SAMPLER_CHUNK_ENV + 4, net);
	c4[SAMPLER_E_CTL] = 1;
	choose_env(4);
	EXPECT_EQ(env()->st.current, 4);
	EXPECT_FALSE(sel->flags & WIN_FLAG_HIDDEN);
	EXPECT_TRUE(s->chooser->flags & WIN_FLAG_HIDDEN);
	EXPECT_TRUE(s->value->flags & WIN_FLAG_HIDDEN);
	EXPECT_EQ(d->effect, nullptr);

	// Amplifier: 32 inner modules; the chooser starts at the envelope's controller.
	ASSERT_NE(sampler_selector_hooks_ptr, nullptr);
	int amp = -1;
	for (int k = 0; k < sampler_selector_hooks_ptr->types(); k++) {
		tsynth_event ev = {};
		ev.command = TSYNTH_CMD_GET_NAME;
		const char* n = (const char*)(intptr_t)sampler_selector_hooks_ptr->type_handler(k)(-1, &ev, nullptr);
		if (n && !strcmp(n, "Amplifier")) amp = k;
	}
	ASSERT_GE(amp, 0);
	tsynth_submod_decide(sel, amp, &wm);
	pump();
	ASSERT_NE(d->effect, nullptr);
	tsynth_module* inner = sampler_get_effect_hooks()->first_module(d->effect);
	ASSERT_NE(inner, nullptr);
	tsynth_net* in = inner->net;
	EXPECT_TRUE(tsynth_module_used(32, in));
	EXPECT_FALSE(s->chooser->flags & WIN_FLAG_HIDDEN);
	tsynth_submod_set_ctl(sel, 1);
	EXPECT_FALSE(s->value->flags & WIN_FLAG_HIDDEN);
	// Choosing a controller writes byte 2.
	use(s->chooser, 0);
	EXPECT_EQ(env_chunk(4)[SAMPLER_E_CTL], 0);
	// The value bar reaches every inner module.
	const tsynth_ctl& vol = in->mods[1].ctls[0];
	const int target = vol.max == vol.min ? vol.min : vol.min + (vol.max - vol.min) / 4;
	use(s->value, target - vol.min);
	EXPECT_EQ(*in->mods[1].ctls[0].val, target);
	EXPECT_EQ(*in->mods[32].ctls[0].val, target);

	// Delete asks first; anything but "Yes" keeps the effect.
	answer_with({ KEY_ESCAPE });
	tsynth_submod_decide(sel, -3, &wm);
	EXPECT_TRUE(answered);
	EXPECT_NE(d->effect, nullptr);

	// Removing the Sampler while the list is open leaves nothing behind.
	tsynth_submod_open_list(sel, &wm);
	ASSERT_NE(s->list_win, nullptr);
	EXPECT_NE(find_window_by_name(wm.root, "List of submodules", nullptr), nullptr);
	remove_module(mod);
	pump();
	EXPECT_EQ(find_window_by_name(wm.root, "List of submodules", nullptr), nullptr);
}

// Dragged far to either side, the divider stays inside the frame, and the
// panes on both sides keep a place in it.
TEST_F(sampler_window_test, FrameDividerStaysInsideTheFrame)
{
	open_sampler();
	sampler_frame_data* f = frame();
	show_editor();
	window* w = f->win;
	window* div = f->divider;
	const int s = wm.scrollbar_size;
	struct
	{
		int dx;
		int want_x;   // -1: the right end, width - scrollbar size
	} drags[] = { { 5000, -1 }, { -10000, 0 }, { 400, -1 } };
	for (const auto& c : drags) {
		SCOPED_TRACE(c.dx);
		int x = div->screen_x + div->xsize / 2, y = div->screen_y + div->ysize / 2;
		press(x, y);
		pump();
		for (int step = 1; step <= 4; step++) {
			move(x + c.dx * step / 4, y);
			pump();
		}
		release(x + c.dx, y);
		pump();
		draw();
		EXPECT_EQ(div->x, c.want_x < 0 ? w->xsize - s : c.want_x);
		EXPECT_EQ(div->xsize, s);
		EXPECT_GE(div->x, 0);
		EXPECT_LE(div->x + div->xsize, w->xsize);
		EXPECT_LE(f->env_r->x, w->xsize);
		EXPECT_GE(f->env_l->x + f->env_l->xsize, 0);
	}
}
