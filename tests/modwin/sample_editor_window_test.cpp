// The Sampler's sample panel and waveform view: slot grid and note map, view
// coordinates, refit, status line, sample-offset box, loop handle drags with
// the mutex, and the view's keys.
#include "sample_editor_fixture.h"
#include "base/olog.h"
#include "wm/widgets/button.h"
#include "wm/widgets/scrollbar.h"
#include <cstring>
#include <string>

namespace {

struct sample_editor_test : sample_editor_fixture
{
	void TearDown() override
	{
		sample_view_lock = omutex_lock;
		sample_editor_fixture::TearDown();
	}
	uint8_t* instrument() { return (uint8_t*)tsynth_get_chunk(mod, 0, net); }
	int grid_top()
	{
		const int r = wm.text_field_ysize, g = wm.interelement_space;
		return 4 * (r + g) + r + char_y_size(frame()->sample_l->font, &wm) + 2 * g;
	}
	void set_loop(int start, int len)
	{
		header()[SAMPLER_S_TYPE] = (uint8_t)((header()[SAMPLER_S_TYPE] & ~SAMPLER_TYPE_LOOP) | 1);
		sampler_wr32(header() + SAMPLER_S_LOOP_START, (uint32_t)start);
		sampler_wr32(header() + SAMPLER_S_LOOP_LEN, (uint32_t)len);
	}
	int loop_start() { return (int)sampler_rd32(header() + SAMPLER_S_LOOP_START); }
	int loop_end() { return loop_start() + (int)sampler_rd32(header() + SAMPLER_S_LOOP_LEN); }
};

TEST(SampleEditorPanel, GridMapAndShownNotes)
{
	// Grid: 8 cells of 20 per row, two rows.
	const struct { int x, y, first, slot; } grid[] = {
		{ 3 * 20 + 5, 20 + 5, 16, 27 }, { 0, 0, 0, 0 }, { 159, 39, 112, 127 },
		{ 160, 0, 0, -1 }, { 0, 40, 0, -1 }, { -1, 0, 0, -1 }, { 0, -1, 0, -1 },
	};
	for (const auto& c : grid) EXPECT_EQ(sample_panel_grid_slot(c.x, c.y, 20, c.first), c.slot) << c.x << " " << c.y;
	const struct { int key, rel, fine; uint32_t version; int shown; } notes[] = {
		{ 60, 2, 0, 0x01080000, 58 }, { 60, -3, 0, 0, 63 }, { 60, 2, -129, 0, 59 },
		{ 60, 2, 128, 0, 57 }, { 60, 2, 128, 0x01070000, 60 },
	};
	for (const auto& c : notes) EXPECT_EQ(sample_panel_shown_note(c.key, c.rel, c.fine, c.version), c.shown) << c.key;
	EXPECT_EQ(sample_panel_map_key(200, 8, 60, 400), 60);
	EXPECT_EQ(sample_panel_map_key(207, 8, 60, 400), 60);
	EXPECT_EQ(sample_panel_map_key(208, 8, 60, 400), 61);
	EXPECT_EQ(sample_panel_map_key(-1, 8, 60, 400), -1);
	EXPECT_EQ(sample_panel_map_key(0, 8, 0, 400), -1);
}

TEST(SampleEditorView, CoordinatesRefitStatusAndOffsetBox)
{
	sample_edit_view v;
	sample_edit_view_init(&v, -1, nullptr);
	sample_view_refit(&v, 44100, 20, 441);
	EXPECT_EQ(v.zoom, 3200);
	EXPECT_EQ(v.centre, 22050);
	EXPECT_EQ(sample_view_x(22050, &v, 441), 220);
	EXPECT_EQ(sample_view_frame(220, &v, 441), 22050);
	sample_view_refit(&v, 1000, 20, 441);   // 1000 x 32 / 72 = 444 still overflows 441
	EXPECT_EQ(v.zoom, 73);
	sample_view_refit(&v, 100, 20, 10);     // the width is at least the scroll bar size
	EXPECT_EQ(v.zoom, 160);
	sample_view_refit(&v, 0, 20, 441);
	EXPECT_EQ(v.zoom, 1);
	EXPECT_EQ(v.centre, 0);
	// 64-bit arithmetic and the clamp of x.
	EXPECT_EQ(sample_view_x(int64_t(1) << 40, &v, 441), 2147000000);
	EXPECT_EQ(sample_view_x(-(int64_t(1) << 40), &v, 441), -2147000000);

	const struct { int bits, channels, rate; uint64_t bytes; int64_t frames; const char* text; } status[] = {
		{ 16, 1, 44100, 88200, 44100, "Base C5; 16bit; 44100 Hz; 86 kb; 01.00s" },
		{ 8, 1, 0, 500, 500, "Base C5; 8bit; 44100 Hz; 500 b; 00.01s" },
		{ 16, 2, 48000, 3u << 20, 48000 * 61 + 24000, "Base C5; 16bit*2; 48000 Hz; 3 mb; 01m:01.50s" },
		{ 32, 1, 1000, 1024, 3661000, "Base C5; 32bit; 1000 Hz; 1 kb; 01h:01m:01.00s" },
		{ 16, 1, 44100, 0, 0, "Base C5; 16bit; 44100 Hz; 0 b; 00.00s" },
	};
	for (const auto& c : status) {
		char out[128];
		sample_view_status(out, sizeof(out), "Base", 60, c.bits, c.channels, c.rate, c.bytes, c.frames);
		EXPECT_STREQ(out, c.text);
	}
	char out[128];
	sample_view_status(out, sizeof(out), "Base", 120, 16, 1, 44100, 0, 0);
	EXPECT_STREQ(out, "Base ??; 16bit; 44100 Hz; 0 b; 00.00s");

	char box[48];
	EXPECT_EQ(sample_view_offset_box(box, sizeof(box), 22050, 44100, 100, 50, 441, 1), 101);
	EXPECT_STREQ(box, "07: 4000; 09: 56");
	// No room right of the edge: the box ends left of it.
	EXPECT_EQ(sample_view_offset_box(box, sizeof(box), 22050, 44100, 400, 50, 441, 1), 349);
}

TEST_F(sample_editor_test, GridClickSelectsAndNoteMapSetsEntries)
{
	window* l = frame()->sample_l;
	ASSERT_TRUE(l->visible);
	EXPECT_GT(sample_editor_content_height(l), grid_top());
	left()->view.first_slot = 16;
	left()->refit = 0;
	header()[SAMPLER_S_VOLUME] = 50;
	click(l->screen_x + 3 * 20 + 5, l->screen_y + grid_top() + 20 + 5);
	EXPECT_EQ(sample_editor_current_slot(l), 27);
	EXPECT_EQ(header(0)[SAMPLER_S_VOLUME], 50);   // the release reaches no bar
	EXPECT_EQ(left()->refit, 1);

	// The key under the middle of the map is the scroll value, 60.
	const int s = wm.scrollbar_size, line = char_y_size(l->font, &wm);
	const int map = grid_top() + 2 * s + 1 + line + wm.interelement_space + s;
	const uint32_t changes = net->change_counter;
	ASSERT_NE(instrument(), nullptr);
	ASSERT_NE(instrument()[SAMPLER_I_MAP + 60], 27);
	press(l->screen_x + l->xsize / 2, l->screen_y + map + 2);
	pump();
	move(l->screen_x + l->xsize / 2 + 8, l->screen_y + map + 2);
	pump();
	release(l->screen_x + l->xsize / 2 + 8, l->screen_y + map + 2);
	pump();
	EXPECT_EQ(instrument()[SAMPLER_I_MAP + 60], 27);
	EXPECT_EQ(instrument()[SAMPLER_I_MAP + 61], 27);
	EXPECT_EQ(net->change_counter, (uint32_t)(changes + 2));

	// Wheel below the grid: key width doubled up to 64.
	left()->view.key_width = 32;
	press(l->screen_x + 5, l->screen_y + map + 2, MOUSE_BUTTON_SCROLLUP);
	press(l->screen_x + 5, l->screen_y + map + 2, MOUSE_BUTTON_SCROLLUP);
	pump();
	EXPECT_EQ(left()->view.key_width, 64);
	press(l->screen_x + 5, l->screen_y + map + 2, MOUSE_BUTTON_SCROLLDOWN);
	pump();
	EXPECT_EQ(left()->view.key_width, 32);
}

// Runs a widget's action as a click on it would.
void act(window* w)
{
	ASSERT_NE(w, nullptr);
	ASSERT_NE(w->action_handler, nullptr);
	w->action_handler(w->action_user_data, w, w->wm);
}

TEST_F(sample_editor_test, ControlsShowSamplesAndKeyZoomButtons)
{
	sample_editor_left_data* p = left();
	// The bars show the slot's header; a bar change writes it back.
	header()[SAMPLER_S_VOLUME] = 40;
	header()[SAMPLER_S_RELNOTE] = (uint8_t)(int8_t)-5;
	draw();
	EXPECT_EQ(scrollbar_get_value(p->bars[0], &wm), 40);
	EXPECT_EQ(scrollbar_get_value(p->bars[3], &wm), 123);
	scrollbar_set_value(p->bars[1], 200);
	act(p->bars[1]);
	EXPECT_EQ(header()[SAMPLER_S_PANNING], 200);

	const uint32_t changes = net->change_counter;
	act(p->sustain);
	EXPECT_TRUE(header()[SAMPLER_S_TYPE] & SAMPLER_TYPE_SUSTAIN_LOOP);
	EXPECT_EQ(net->change_counter, changes + 1);
	act(p->sustain);
	EXPECT_FALSE(header()[SAMPLER_S_TYPE] & SAMPLER_TYPE_SUSTAIN_LOOP);

	button_set_menu_val(p->show, 3);
	act(p->show);
	EXPECT_EQ(p->view.first_slot, 48);

	p->view.key_width = 64;
	act(p->zoom_in);
	EXPECT_EQ(p->view.key_width, 64);
	act(p->zoom_out);
	EXPECT_EQ(p->view.key_width, 32);
	p->view.key_width = 3;
	act(p->zoom_out);
	EXPECT_EQ(p->view.key_width, 2);

	// The content height lies below the note map and reaches the frame's divider.
	EXPECT_GT(p->content_height, p->notes->y + p->notes->ysize);
}

TEST_F(sample_editor_test, ViewFitsTheSampleAndDrawsItsStatus)
{
	window* r = frame()->sample_r;
	ASSERT_TRUE(r->visible);
	ASSERT_EQ(right()->panel, left());
	const int w = r->xsize;
	const int m = std::max(w, wm.scrollbar_size);
	int z = 44100 * 32 / m;
	if (44100 * 32 / z > m) z++;
	EXPECT_EQ(view()->zoom, z);
	EXPECT_EQ(view()->centre, 22050);
	EXPECT_EQ(left()->refit, 0);

	// A 0-frame sample draws without reading data.
	sampler_wr32(header() + SAMPLER_S_LENGTH, 0);
	left()->refit = 2;
	draw();
	EXPECT_EQ(view()->zoom, 1);
	EXPECT_EQ(view()->centre, 0);
}

TEST_F(sample_editor_test, LoopHandlesSwapRolesAndNeedTheMutex)
{
	set_loop(1000, 400);
	sample_edit_view* v = view();
	v->zoom = 32;   // one frame per pixel
	v->centre = 1000;
	draw();
	window* r = frame()->sample_r;
	const int xs = (int)sample_view_x(1000, v, r->xsize);
	press(r->screen_x + xs + 2, r->screen_y + 2);
	pump();
	ASSERT_EQ(right()->drag, SAMPLE_DRAG_LOOP_START);
	// 500 frames right: past the end at 1400, so the drag continues with the end.
	move(r->screen_x + xs + 2 + 500, r->screen_y + 2);
	pump();
	EXPECT_EQ(right()->drag, SAMPLE_DRAG_LOOP_END);
	EXPECT_EQ(loop_start(), 1400);
	EXPECT_GE(loop_end(), 1400);
	release(r->screen_x + xs + 2 + 500, r->screen_y + 2);
	pump();
	EXPECT_EQ(right()->drag, SAMPLE_DRAG_NONE);

	// Direct steps with known values: end handle dragged below the start.
	set_loop(1000, 400);
	sample_editor_right_data* rd = right();
	rd->drag = SAMPLE_DRAG_LOOP_END;
	rd->press_x = 0;
	rd->drag1 = 1000;
	rd->drag2 = 1400;
	ASSERT_EQ(sample_view_loop_drag(rd, -100), 0);
	EXPECT_EQ(loop_start(), 1000);
	EXPECT_EQ(loop_end(), 1300);
	ASSERT_EQ(sample_view_loop_drag(rd, -500), 0);
	EXPECT_EQ(rd->drag, SAMPLE_DRAG_LOOP_START);
	EXPECT_EQ(loop_start(), 900);
	EXPECT_EQ(loop_end(), 1000);

	// A lock failure keeps the loop and logs.
	set_loop(1000, 400);
	const uint32_t changes = net->change_counter;
	sample_view_lock = [](omutex*) { return 35; };
	rd->drag = SAMPLE_DRAG_LOOP_START;
	rd->press_x = 0;
	rd->drag1 = 1000;
	rd->drag2 = 1400;
	EXPECT_EQ(sample_view_loop_drag(rd, 50), -1);
	EXPECT_EQ(loop_start(), 1000);
	EXPECT_EQ(loop_end(), 1400);
	EXPECT_EQ(net->change_counter, changes);
	char* log = olog_get_latest(200);
	ASSERT_NE(log, nullptr);
	EXPECT_NE(strstr(log, "sample_editor loop start moving: mutex lock error 35\n"), nullptr) << log;
	omem_free(log);
}

TEST_F(sample_editor_test, SelectionDragAndKeys)
{
	sample_edit_view* v = view();
	v->zoom = 64;   // two frames per pixel
	v->centre = 1000;
	draw();
	window* r = frame()->sample_r;
	press(r->screen_x + r->xsize / 2, r->screen_y + 10);
	move(r->screen_x + r->xsize / 2 + 10, r->screen_y + 10);
	release(r->screen_x + r->xsize / 2 + 10, r->screen_y + 10);
	pump();
	EXPECT_EQ(v->sel_start, 1000);
	EXPECT_EQ(v->sel_len, 21);

	// Arrow steps of max(1, zoom >> 5); Shift moves the length.
	const struct { int zoom, action; bool shift; int start, len; } keys[] = {
		{ 20, 3, false, 999, 21 }, { 3200, 4, false, 1099, 21 }, { 64, 4, true, 1099, 23 },
	};
	for (const auto& c : keys) {
		v->zoom = c.zoom;
		EXPECT_EQ(sample_view_key(v, c.action, c.shift), 1);
		EXPECT_EQ(v->sel_start, c.start);
		EXPECT_EQ(v->sel_len, c.len);
	}
	// select_begin, move, select_end.
	EXPECT_EQ(sample_view_key(v, 12, false), 1);
	EXPECT_EQ(v->sel_begin_mode, 1);
	EXPECT_EQ(v->sel_len, 0);
	v->zoom = 1600;
	sample_view_key(v, 4, false);
	EXPECT_EQ(sample_view_key(v, 13, false), 1);
	EXPECT_EQ(v->sel_begin_mode, 0);
	EXPECT_EQ(v->sel_start, 1099);
	EXPECT_EQ(v->sel_len, 50);
	EXPECT_EQ(sample_view_key(v, 77, false), 0);
	// select_all goes through the command.
	EXPECT_EQ(sample_view_key(v, 14, false), 1);
	EXPECT_EQ(v->sel_start, 0);
	EXPECT_EQ(v->sel_len, 44100);
}

}  // namespace

namespace {

TEST_F(sample_editor_test, SampleMenuTextAndRightClickPopup)
{
	const char* text = "Delete all@\nNew@\nLoad@\nSave@\nSelect all\nSelection begin\nCut\nDelete\nCopy\nPaste\n"
					   "Paste and mix\nCrop\nClear\nSet loop\nPaint mode ON/OFF\nEffects ...@\nMisc ...@";
	EXPECT_STREQ(right()->menu, text);
	sample_edit_view* v = view();
	sample_view_key(v, 12, false);
	sample_editor_make_menu(right());
	std::string t = right()->menu;
	EXPECT_EQ(t.substr(0, t.find("Cut")), "Delete all@\nNew@\nLoad@\nSave@\nSelect all\nSelection end\n");
	sample_view_key(v, 13, false);
	sample_editor_make_menu(right());
	EXPECT_STREQ(right()->menu, text);

	// Item 4 "Select all" from the right-click popup.
	window* r = frame()->sample_r;
	answer_with({ KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_ENTER });
	mouse(EVT_MOUSE_DOWN, r->screen_x + 5, r->screen_y + 5, MOUSE_BUTTON_RIGHT);
	pump();
	EXPECT_TRUE(answered);
	EXPECT_EQ(v->sel_start, 0);
	EXPECT_EQ(v->sel_len, 44100);

	// The Sampler removed while the popup is open: nothing is touched.
	answer_with({ KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_ENTER }, [this] { remove_module(mod); });
	mouse(EVT_MOUSE_DOWN, r->screen_x + 5, r->screen_y + 5, MOUSE_BUTTON_RIGHT);
	pump();
	EXPECT_TRUE(answered);
	mod = -1;
}

}  // namespace

namespace {

TEST_F(sample_editor_test, ViewButtonsAndScrollBar)
{
	sample_editor_right_data* r = right();
	sample_edit_view* v = view();
	ASSERT_NE(r->scroll, nullptr);
	EXPECT_EQ(scrollbar_get_value(r->scroll, &wm), 22050);
	v->zoom = 300;
	act(r->plus);
	EXPECT_EQ(v->zoom, 200);
	act(r->minus);
	EXPECT_EQ(v->zoom, 300);
	scrollbar_set_value(r->scroll, 1000);
	act(r->scroll);
	EXPECT_EQ(v->centre, 1000);
	// The "Sample" button runs the chosen item: 4 "Select all".
	button_set_menu_val(r->menu_button, 4);
	act(r->menu_button);
	EXPECT_EQ(v->sel_len, 44100);
	EXPECT_GE(r->scroll->y, 0);
	EXPECT_EQ(r->scroll->x, 3 * wm.scrollbar_size);
}

}  // namespace

namespace {

TEST_F(sample_editor_test, EffectsPopupRunsTheChosenEffect)
{
	int16_t* s = (int16_t*)tsynth_get_chunk(mod, 2, net);
	ASSERT_NE(s, nullptr);
	for (int i = 0; i < 44100; i++) s[i] = (int16_t)(i % 100 - 50);   // peak 50
	sample_editor_right_data* r = right();
	mouse(EVT_MOUSE_MOVE, 100, 80, 0);
	pump();
	answer_with({ KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_ENTER });
	button_set_menu_val(r->menu_button, SAMPLE_CMD_EFFECTS);
	act(r->menu_button);
	pump();
	EXPECT_TRUE(answered);
	EXPECT_EQ(answer_popup_x, 100 - wm.scrollbar_size);
	EXPECT_EQ(answer_popup_y, 80 - wm.scrollbar_size);
	s = (int16_t*)tsynth_get_chunk(mod, 2, net);
	int peak = 0;
	for (int i = 0; i < 44100; i++) peak = std::max(peak, std::abs((int)s[i]));
	EXPECT_GT(peak, 32000);   // "Normalize"
}

}  // namespace

namespace {

TEST_F(sample_editor_test, LoadButtonGuardCancelAndRemoval)
{
	window* load = panel()->load;
	// A dialog already open: nothing happens.
	d->dialog_busy = 1;
	act(load);
	EXPECT_EQ(d->dialog_busy, 1);
	d->dialog_busy = 0;
	// Cancel: the guard is cleared and the slot stays.
	answer_with({ KEY_ESCAPE });
	act(load);
	pump();
	EXPECT_TRUE(answered);
	EXPECT_EQ(d->dialog_busy, 0);
	EXPECT_NE(tsynth_get_chunk(mod, 2, net), nullptr);
	// The Sampler removed while the dialog is open.
	answer_with({ KEY_ESCAPE }, [this] { remove_module(mod); });
	act(load);
	pump();
	EXPECT_TRUE(answered);
	EXPECT_FALSE(tsynth_module_used(mod, net));
	mod = -1;
}

}  // namespace

namespace {

// Voices are set by hand: no audio thread runs here, and the drawing reads
// only their flags, key, slot and position.
TEST_F(sample_editor_test, NoteMapMarksTheBaseNoteAndHeldVoices)
{
	window* lw = frame()->sample_l;
	sample_editor_left_data* p = left();
	const int S = wm.scrollbar_size, K = p->view.key_width;
	const int y = grid_top() + 2 * S + 1 + char_y_size(lw->font, &wm) + wm.interelement_space + S;
	const int ft = (int8_t)header()[SAMPLER_S_FINETUNE], rn = (int8_t)header()[SAMPLER_S_RELNOTE];
	const int base = (30720 - d->base_pitch[0] - 2 * ft) / 256 - rn;
	ASSERT_GE(base, 0);
	ASSERT_LT(base, 112);
	p->notes_scroll = base;
	d->voices[0].flags = SAMPLER_V_PLAYING | SAMPLER_V_KEY;
	d->voices[0].note = (uint16_t)(base + 2);
	d->voices[1].flags = SAMPLER_V_PLAYING;   // released: no mark
	d->voices[1].note = (uint16_t)(base + 4);
	draw();
	auto px = [&](int key, int dy) {
		return pixel(lw->screen_x + lw->xsize / 2 + (key - base) * K + K / 2, lw->screen_y + y + dy) & 0xFFFFFF;
	};
	// Every key maps to slot 0, the current one.
	auto fill = [&](int key) { return draw_blend(lw->color, wm.color3, (key / 12) & 1 ? 176 : 128); };
	EXPECT_EQ(px(base, 2), fill(base));
	EXPECT_EQ(px(base, S - 2), wm.color3 & 0xFFFFFF);
	EXPECT_EQ(px(base + 2, 2), draw_blend(wm.yellow, fill(base + 2), 180));
	EXPECT_EQ(px(base + 2, S - 2), draw_blend(wm.yellow, fill(base + 2), 180));
	EXPECT_EQ(px(base + 4, 2), fill(base + 4));
	EXPECT_EQ(px(base + 1, S - 2), fill(base + 1));
	const int line = char_y_size(lw->font, &wm);
	// The panel is narrower than the label: its start shows.
	EXPECT_TRUE(shows_text(lw, "Active", 0, y - S - line - wm.interelement_space, wm.color2));
	// Keys wider than "C8" show the slot they map to.
	instrument()[SAMPLER_I_MAP + base + 1] = 7;
	p->view.key_width = 32;
	EXPECT_TRUE(shows_text(lw, "7", lw->xsize / 2 + 32 + 1, y + 1, wm.color2));
	d->voices[0].flags = d->voices[1].flags = 0;
}

TEST_F(sample_editor_test, ViewMarksThePlayPositionsOfTheCurrentSample)
{
	window* rw = frame()->sample_r;
	header()[SAMPLER_S_TYPE] &= (uint8_t)~SAMPLER_TYPE_LOOP;
	view()->sel_len = 0;
	draw();
	const int W = rw->xsize;
	ASSERT_GT(view()->zoom, 0);
	d->voices[0].flags = SAMPLER_V_PLAYING;
	d->voices[0].sample = 0;
	d->voices[0].position = 30000;
	d->voices[1].flags = SAMPLER_V_PLAYING;
	d->voices[1].sample = 5;   // another slot: no line
	d->voices[1].position = 10000;
	draw();
	const int x0 = (int)sample_view_x(30000, view(), W), x1 = (int)sample_view_x(10000, view(), W);
	auto px = [&](int x, int y) { return pixel(rw->screen_x + x, rw->screen_y + y) & 0xFFFFFF; };
	EXPECT_EQ(px(x0, 1), draw_blend(wm.color3, rw->color, 120));
	EXPECT_EQ(px(x0 + 1, 1), rw->color & 0xFFFFFF);
	EXPECT_EQ(px(x1, 1), rw->color & 0xFFFFFF);
	d->voices[0].flags = d->voices[1].flags = 0;
}

TEST_F(sample_editor_test, TouchPinchZoomsAsTheCoreSays)
{
	window* rw = frame()->sample_r;
	draw();
	sample_edit_view* v = view();
	v->zoom = 3200;
	v->centre = 44100;
	const int W = rw->xsize, y = 30;
	sample_edit_view core = *v;
	auto touch = [&](int type, int index, int x) {
		ASSERT_EQ(send_event_full(nullptr, type, 0, rw->screen_x + x, rw->screen_y + y, 0, index, 1024, &wm), 0);
		pump();
	};
	press(rw->screen_x + 100, rw->screen_y + y);
	pump();
	sample_view_drag(&core, 0, SAMPLE_PTR_DOWN, 100, y, W);
	touch(EVT_TOUCH_DOWN, 1, 200);
	sample_view_drag(&core, 1, SAMPLE_PTR_DOWN, 200, y, W);
	touch(EVT_TOUCH_MOVE, 1, 300);
	sample_view_drag(&core, 1, SAMPLE_PTR_MOVE, 300, y, W);
	EXPECT_EQ(v->zoom, 1600);   // twice the distance: half the frames per pixel
	EXPECT_EQ(v->zoom, core.zoom);
	EXPECT_EQ(v->centre, core.centre);
	// The mouse pointer takes part in the pinch instead of selecting.
	move(rw->screen_x + 50, rw->screen_y + y);
	pump();
	sample_view_drag(&core, 0, SAMPLE_PTR_MOVE, 50, y, W);
	EXPECT_EQ(v->zoom, core.zoom);
	EXPECT_EQ(v->centre, core.centre);
	EXPECT_EQ(v->sel_len, 0);
	// The second pointer alone scrolls from where it was let go.
	release(rw->screen_x + 50, rw->screen_y + y);
	pump();
	sample_view_drag(&core, 0, SAMPLE_PTR_UP, 50, y, W);
	touch(EVT_TOUCH_MOVE, 1, 260);
	sample_view_drag(&core, 1, SAMPLE_PTR_MOVE, 260, y, W);
	EXPECT_EQ(v->zoom, core.zoom);
	EXPECT_EQ(v->centre, core.centre);
	EXPECT_EQ(v->centre, core.start_centre - (260 - 300) * core.zoom / 32);
	touch(EVT_TOUCH_UP, 1, 260);
	EXPECT_EQ(v->down[0] | v->down[1], 0);
}

}  // namespace
