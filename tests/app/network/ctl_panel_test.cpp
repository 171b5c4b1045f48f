// The controller panel: the bar set-up from controller records, the commands
// a drag sends through the command ring, the Shift release into the pattern,
// the header, the grid of bars and the panel scroll, mute / solo / bypass and
// randomizing through the engine's real journal.
#include "../ctl_panel_fixture.h"
#include "app/pattern/pat_editor.h"
#include "engine/patterns.h"

namespace {

using ctl_panel_test = panel_fixture;

TEST_F(ctl_panel_test, BarSetupFollowsTheControllerRecord)
{
	int m = add_probe();
	reg(m, "Level", "", 0, 4, 2, TSYNTH_CTL_SCALED, 3);
	reg(m, "Fine", "", 0, 65535, 0, TSYNTH_CTL_SCALED, 35);
	reg(m, "Freq", "Hz", 0, 100, 5, TSYNTH_CTL_DIRECT);
	reg(m, "Freq", "Off;On", 0, 1, 0, TSYNTH_CTL_DIRECT);
	reg(m, "Sel", "", -10, 10, 3, TSYNTH_CTL_DIRECT);
	net->mods[m].ctls[1].midi_pars1 = 3;   // bound to a MIDI controller
	net->mods[m].ctls[0].show_flags = 1;
	window* b = p->bars[0];
	uint32_t* palette = module_ctls_group_colors(main);
	ASSERT_NE(palette, nullptr);
	struct
	{
		int ctl;
		int page, step, hex, flags;
		const char* name;
		bool values;
		uint32_t color;
	} rows[] = {
		{ 0, 1, 1, 1, SCROLLBAR_FLAG_TINTED | SCROLLBAR_FLAG_QUADRATIC, "01.Level", false, palette[3] },
		{ 1, 16383, 2, 1, SCROLLBAR_FLAG_TINTED | SCROLLBAR_FLAG_ICON, "02.Fine", false, palette[3] },
		{ 2, 25, 1, 2, SCROLLBAR_FLAG_TINTED, "03.Freq (Hz)", false, palette[0] },
		{ 3, 1, 1, 2, SCROLLBAR_FLAG_TINTED, "04.Freq", true, palette[0] },
		{ 4, 5, 1, 3, SCROLLBAR_FLAG_TINTED, "05.Sel", false, palette[0] },
	};
	for (auto& r : rows) {
		SCOPED_TRACE(r.name);
		ASSERT_EQ(module_ctl_scrollbar_setup(m, r.ctl, b, net, &wm), 0);
		scrollbar_data* s = (scrollbar_data*)b->data;
		EXPECT_EQ(s->page, r.page);
		EXPECT_EQ(s->step, r.step);
		EXPECT_EQ(s->hex_mode, r.hex);
		EXPECT_EQ(s->flags & 0xF, r.flags);
		EXPECT_STREQ(s->name, r.name);
		EXPECT_EQ(s->values != nullptr, r.values);
		EXPECT_EQ(b->color, r.color);
	}
	// Value and maximum count from the minimum; the offset shows them.
	scrollbar_data* s = (scrollbar_data*)b->data;
	EXPECT_EQ(s->value, 13);
	EXPECT_EQ(s->max, 20);
	EXPECT_EQ(s->offset, -10);
	EXPECT_EQ(module_ctl_scrollbar_setup(m, 5, b, net, &wm), -1);
	EXPECT_EQ(module_ctl_scrollbar_setup(99, 0, b, net, &wm), -1);
}

TEST_F(ctl_panel_test, DragSendsOneCommandPerChangeAndNoUndo)
{
	int m = add_probe();
	reg(m, "Level", "", 0, 100, 0, TSYNTH_CTL_SCALED);
	reg(m, "Sel", "", -10, 10, 0, TSYNTH_CTL_DIRECT);
	struct
	{
		int ctl, value, sent;
	} rows[] = { { 0, 50, 16384 }, { 0, 100, 32768 }, { 0, 1, 328 }, { 1, 13, 3 } };
	for (auto& r : rows) {
		ASSERT_EQ(generate_ctl_command(r.value, 0, r.ctl, m, main), 0);
		auto c = commands();
		ASSERT_EQ(c.size(), 1u);
		EXPECT_EQ(c[0].value, r.sent) << r.value;
		EXPECT_EQ(c[0].module, m + 1);
		EXPECT_EQ(c[0].ctl_effect, (r.ctl + 1) << 8);
		EXPECT_EQ(c[0].note, 0);
		EXPECT_NE(c[0].time, 0u);
	}
	EXPECT_LT(generate_ctl_command(0, 0, 0, 99, main), 0);
	EXPECT_TRUE(commands().empty());

	// Through the panel's bars, a real module: each report is one command, none
	// is undoable, and the audio thread applies the last one.
	int a = add_type("Amplifier");
	select(a);
	ASSERT_TRUE(p->bars[0]->visible);
	uint64_t before = records();
	for (int v : { 10, 20, 30, 40, 50 }) drag(0, v);
	EXPECT_EQ(commands().size(), 5u);
	EXPECT_EQ(records(), before);
	drag(0, 77);
	render();
	EXPECT_EQ(*net->mods[a].ctls[0].val - net->mods[a].ctls[0].min, 77);
}

// A wheel turn or a drag on a bar is an undo level: turns of one bar in a row
// are one level; a press that changes nothing records none.
TEST_F(ctl_panel_test, WheelTurnsAndDragsAreUndoable)
{
	int a = add_type("Amplifier");
	select(a);
	ASSERT_TRUE(p->bars[0]->visible);
	ASSERT_TRUE(p->bars[1]->visible);
	auto wheel = [&](int i) {
		wm_event ev = {};
		ev.type = EVT_MOUSE_DOWN;
		ev.window = p->bars[i];
		ev.key = MOUSE_BUTTON_SCROLLDOWN;
		ev.x = 4;
		ev.y = 4;
		p->bars[i]->handler(&ev, &wm);
	};
	// What the audio thread does with the sent commands.
	auto apply = [&] {
		auto c = commands();
		for (auto& ev : c) ev.time = 0;
		for (auto& ev : c) kalder_send_user_command(&ev, e);
		render();
		return c.size();
	};
	auto val = [&](int c) { return *net->mods[a].ctls[c].val; };
	const int32_t v0 = val(0), v1 = val(1);
	uint64_t done = e->undo.done;

	scrollbar_data* b = bar(0);
	b->begin_cb(b->begin_data, p->bars[0], b->value);
	b->end_cb(b->end_data, p->bars[0], b->value);
	EXPECT_EQ(e->undo.done, done);

	for (int i = 0; i < 3; i++) wheel(0);
	EXPECT_EQ(apply(), 3u);
	EXPECT_EQ(val(0), v0 - 3);   // every notch counts, the first one too
	EXPECT_EQ(e->undo.done, done + 1);
	EXPECT_EQ(record(done).type, KALDER_ACTION_CHANGE_MODULE);
	const int32_t turned = val(0);

	wheel(1);
	EXPECT_EQ(apply(), 1u);
	EXPECT_EQ(val(1), v1 - 1);
	EXPECT_EQ(e->undo.done, done + 2);

	execute_undo(&e->undo);
	EXPECT_EQ(val(1), v1);
	EXPECT_EQ(val(0), turned);
	execute_undo(&e->undo);
	EXPECT_EQ(val(0), v0);
	execute_redo(&e->undo);
	EXPECT_EQ(val(0), turned);

	// A drag: pressed, moved twice, released: one level.
	select(a);
	done = e->undo.done;
	b = bar(0);
	b->begin_cb(b->begin_data, p->bars[0], b->value);
	drag(0, 3);
	drag(0, 9);
	b->end_cb(b->end_data, p->bars[0], 9);
	EXPECT_EQ(e->undo.done, done + 1);
	apply();
	execute_undo(&e->undo);
	EXPECT_EQ(val(0), turned);
}

TEST_F(ctl_panel_test, ShiftReleaseWritesTheValueIntoThePattern)
{
	int m = add_type("Amplifier");
	select(m);
	int pat = -1, track = -1, line = -1;
	kalder_pattern* pp = nullptr;
	get_pat_editor_info(&pat, &pp, &track, &line, main);
	ASSERT_GE(pat, 0);
	ASSERT_NE(pp, nullptr);
	kalder_pattern_event* cell = &pp->data[(size_t)line * pp->data_xsize + track];
	struct
	{
		int effect, kept;
	} rows[] = { { 0x22, 0x22 }, { 0x30, 0 }, { 0x5F, 0x5F }, { 0x23, 0x23 } };
	for (auto& r : rows) {
		*cell = { 49, 65, 3, (uint16_t)(0x0700 | r.effect), 0x1234 };
		scrollbar_set_value(p->bars[4], 0);
		uint64_t before = records();
		release(4, EVT_FLAG_SHIFT);
		EXPECT_EQ(records(), before + 1);
		EXPECT_EQ(cell->ctl_effect, 0x0500 | r.kept) << r.effect;
		EXPECT_EQ(cell->module, m + 1);
		EXPECT_EQ(cell->note, 49);
		EXPECT_EQ(cell->velocity, 65);
		EXPECT_EQ(cell->value, get_scaled_ctl_value(0, 0, 4, m, main));
	}
	execute_undo(&e->undo);
	EXPECT_EQ(cell->ctl_effect, 0x0723);
	EXPECT_EQ(cell->value, 0x1234);
	EXPECT_EQ(cell->module, 3);

	uint64_t before = records();
	*cell = {};
	release(4, 0);
	EXPECT_EQ(records(), before);
	e->cur_pattern = -1;
	release(4, EVT_FLAG_SHIFT);
	EXPECT_EQ(records(), before);
	EXPECT_EQ(cell->module, 0);
}

TEST_F(ctl_panel_test, HeaderNamesTheCurrentModule)
{
	ASSERT_EQ(add_type("Analog generator", 5), 5);
	select(5);
	EXPECT_EQ(header(), "05.Analog generator");
	EXPECT_TRUE(p->btn_mute->visible);
	select(0);
	EXPECT_EQ(header(), "Output");
	for (window* b : { p->btn_solo, p->btn_mute, p->btn_bypass, p->btn_columns, p->btn_info })
		EXPECT_FALSE(b->visible);
	for (window* b : p->bars) EXPECT_FALSE(b->visible);
	select(77);
	EXPECT_EQ(header(), "No module selected");
}

TEST_F(ctl_panel_test, BarsFillColumnsAndEachModuleKeepsItsScroll)
{
	struct
	{
		int n, c, cols, rows;
	} grid[] = { { 5, 4, 3, 2 }, { 8, 4, 4, 2 }, { 3, 4, 3, 1 }, { 7, 3, 3, 3 }, { 4, 1, 1, 4 }, { 0, 2, 2, 0 } };
	for (auto& g : grid) {
		int cols, rows;
		module_ctls_grid(g.n, g.c, &cols, &rows);
		EXPECT_EQ(cols, g.cols) << g.n << " " << g.c;
		EXPECT_EQ(rows, g.rows) << g.n << " " << g.c;
	}
	EXPECT_EQ(module_ctls_next_columns(1), 2);
	EXPECT_EQ(module_ctls_next_columns(2), 4);
	EXPECT_EQ(module_ctls_next_columns(3), 4);
	EXPECT_EQ(module_ctls_next_columns(4), 1);

	// Five bars in three columns of two: column k starts at k x 33 %, a bar
	// without a right neighbour reaches the right edge.
	int m = add_probe();
	for (int i = 0; i < 5; i++) reg(m, "c", "", 0, 10, 0, TSYNTH_CTL_DIRECT);
	p->columns = 4;
	select(m);
	int W = p->win->xsize, G = 1, S = 20, H = 20;
	ASSERT_GT(W, 100);
	struct
	{
		int x1, x2, y;
	} at[] = {
		{ G, W * 33 / 100 - G, S }, { G, W * 33 / 100 - G, S + H + G }, { W * 33 / 100, W * 66 / 100 - G, S },
		{ W * 33 / 100, W - G, S + H + G }, { W * 66 / 100, W - G, S },
	};
	for (int i = 0; i < 5; i++) {
		window* b = p->bars[i];
		EXPECT_TRUE(b->visible) << i;
		EXPECT_EQ(b->x, at[i].x1) << i;
		EXPECT_EQ(b->x + b->xsize, at[i].x2) << i;
		EXPECT_EQ(b->y, at[i].y) << i;
	}
	EXPECT_FALSE(p->bars[5]->visible);

	// A long module scrolled to its end keeps that scroll across another module.
	int tall = add_probe();
	for (int i = 0; i < 100; i++) reg(tall, "c", "", 0, 10, 0, TSYNTH_CTL_DIRECT);
	p->columns = 1;
	select(tall);
	ASSERT_GT(p->content_height, p->win->ysize);
	int range = p->content_height - p->win->ysize;
	divider_set_value(md->vdivider, range);
	md->vdivider->action_handler(md->vdivider->action_user_data, md->vdivider, &wm);
	EXPECT_EQ(net->mods[tall].ctl_scroll, -range);
	EXPECT_EQ(p->bars[0]->y, S - range);
	select(m);
	EXPECT_EQ(net->mods[m].ctl_scroll, 0);
	EXPECT_EQ(divider_get_value(md->vdivider), 0);
	select(tall);
	EXPECT_EQ(net->mods[tall].ctl_scroll, -range);
	EXPECT_EQ(divider_get_value(md->vdivider), range);
}

// After a module with many controllers, one with few and no window of its own
// shows only its own bars: those past its count are gone, from the screen too.
TEST_F(ctl_panel_test, BarsPastTheCountOfAModuleWithoutAWindowAreGone)
{
	int many = add_probe();
	for (int i = 0; i < 30; i++) reg(many, "c", "", 0, 10, i % 10, TSYNTH_CTL_DIRECT);
	// In four columns the long module's bars reach down the whole panel.
	p->columns = 4;
	// The panel's pixels with the module current.
	auto panel = [&](int m) {
		select(m);
		redraw();
		std::vector<uint32_t> px;
		const int x0 = std::max<int>(p->win->screen_x, 0), x1 = std::min(p->win->screen_x + p->win->xsize, SCREEN_X);
		const int y0 = std::max<int>(p->win->screen_y, 0), y1 = std::min(p->win->screen_y + p->win->ysize, SCREEN_Y);
		for (int y = y0; y < y1; y++)
			for (int x = x0; x < x1; x++) px.push_back(pixel(x, y));
		return px;
	};
	for (const char* type : { "Amplifier", "Delay", "Filter" }) {
		SCOPED_TRACE(type);
		int few = add_type(type);
		const uint32_t n = net->mods[few].ctls_num;
		ASSERT_GT(n, 0u);
		ASSERT_LT(n, 30u);
		ASSERT_EQ(net->mods[few].visual, nullptr) << "the module has a window of its own";
		// Shown from the Output, where no bar is.
		panel(0);
		const std::vector<uint32_t> own = panel(few);
		panel(many);
		for (int i = 0; i < 30; i++) ASSERT_TRUE(p->bars[i]->visible) << i;
		const std::vector<uint32_t> after = panel(few);
		std::vector<int> shown, own_bars;
		for (int i = 0; i < CTL_PANEL_BARS; i++)
			if (p->bars[i]->visible) shown.push_back(i);
		for (int i = 0; i < (int)n; i++) own_bars.push_back(i);
		EXPECT_EQ(shown, own_bars) << "the bars shown";
		EXPECT_TRUE(after == own) << "the panel after the long module differs from the module's own";
	}
}

TEST_F(ctl_panel_test, EmbeddedModuleWindowOutlivesThePanel)
{
	int m = add_type("Analog generator");
	window* v = net->mods[m].visual;
	ASSERT_NE(v, nullptr);
	uint16_t id = v->id;
	select(m);
	EXPECT_EQ(v->parent, p->win);
	EXPECT_EQ(p->mod_win, v);
	// Another module takes it out again.
	select(0);
	EXPECT_EQ(v->parent, nullptr);
	select(m);
	ASSERT_EQ(v->parent, p->win);
	remove_window(md->net_editor, &wm);
	EXPECT_EQ(md->ctl_panel, nullptr);
	EXPECT_FALSE(v->flags & WIN_FLAG_REMOVED);
	EXPECT_EQ(v->id, id);
	EXPECT_EQ(v->parent, nullptr);
	EXPECT_EQ(net->mods[m].visual, v);
}

// --- Through the engine's journal ---

TEST_F(ctl_panel_test, MuteSoloBypassAreUndoableToggles)
{
	int gen = add_type("Analog generator");
	int amp = add_type("Amplifier");
	select(gen);
	uint64_t r0 = records();
	change_module_MSB(main, CTL_PANEL_MUTE, 0, -1);
	EXPECT_TRUE(net->mods[gen].flags & TSYNTH_FLAG_MUTE);
	change_module_MSB(main, CTL_PANEL_MUTE, 0, gen);
	EXPECT_FALSE(net->mods[gen].flags & TSYNTH_FLAG_MUTE);
	execute_undo(&e->undo);
	EXPECT_TRUE(net->mods[gen].flags & TSYNTH_FLAG_MUTE);
	execute_undo(&e->undo);
	EXPECT_FALSE(net->mods[gen].flags & TSYNTH_FLAG_MUTE);
	execute_redo(&e->undo);
	EXPECT_TRUE(net->mods[gen].flags & TSYNTH_FLAG_MUTE);
	execute_undo(&e->undo);
	EXPECT_EQ(e->undo.done, r0);

	// Bypass only for effects.
	uint64_t done = e->undo.done;
	int32_t level = e->undo.level;
	change_module_MSB(main, CTL_PANEL_BYPASS, 0, gen);
	EXPECT_EQ(e->undo.done, done);
	EXPECT_EQ(e->undo.level, level);
	change_module_MSB(main, CTL_PANEL_BYPASS, 0, amp);
	EXPECT_TRUE(net->mods[amp].flags & TSYNTH_FLAG_BYPASS);

	// A selection of three with Output: two actions in one level.
	for (int m : { 0, gen, amp }) tsynth_flags_set(&net->mods[m], TSYNTH_FLAG_SELECTED);
	done = e->undo.done;
	change_module_MSB(main, CTL_PANEL_SOLO, 1, -1);
	ASSERT_EQ(e->undo.done, done + 2);
	EXPECT_EQ(record(done).level, record(done + 1).level);
	EXPECT_TRUE(net->mods[gen].flags & TSYNTH_FLAG_SOLO);
	EXPECT_TRUE(net->mods[amp].flags & TSYNTH_FLAG_SOLO);
	EXPECT_FALSE(net->mods[0].flags & TSYNTH_FLAG_SOLO);
	execute_undo(&e->undo);
	EXPECT_FALSE(net->mods[gen].flags & TSYNTH_FLAG_SOLO);
	EXPECT_FALSE(net->mods[amp].flags & TSYNTH_FLAG_SOLO);

	// The header buttons act on the current module; the preview mark blocks them.
	select(gen);
	p->btn_mute->action_handler(p->btn_mute->action_user_data, p->btn_mute, &wm);
	EXPECT_TRUE(net->mods[gen].flags & TSYNTH_FLAG_MUTE);
	tsynth_flags_set(&net->mods[gen], TSYNTH_FLAG_PREVIEW);
	p->btn_mute->action_handler(p->btn_mute->action_user_data, p->btn_mute, &wm);
	EXPECT_TRUE(net->mods[gen].flags & TSYNTH_FLAG_MUTE);
}

TEST_F(ctl_panel_test, RandomizedValuesAndTheirUndo)
{
	tsynth_ctl scaled = {}, sel3 = {}, sel10 = {};
	sel3.type = sel10.type = TSYNTH_CTL_DIRECT;
	sel3.max = 3;
	sel10.min = -10;
	sel10.max = 10;
	struct
	{
		const tsynth_ctl* c;
		uint32_t r;
		int v;
	} rows[] = {
		{ &scaled, 0x7FFF, 0x8000 }, { &scaled, 0x17FFE, 0x7FFE }, { &scaled, 0, 0 }, { &sel3, 0, 0 },
		{ &sel3, 255, 3 }, { &sel10, 0, 0 }, { &sel10, 255, 10 }, { &sel10, 0x1C0, 5 },
	};
	for (auto& r : rows) EXPECT_EQ(module_ctls_random_value(r.c, r.r), r.v) << std::hex << r.r;

	int a = add_type("Amplifier");
	tsynth_module* m = &net->mods[a];
	std::vector<int32_t> old;
	for (uint32_t c = 0; c < m->ctls_num; c++) old.push_back(*m->ctls[c].val);
	uint64_t done = e->undo.done;
	module_randomize_controllers(-1, a, main);
	EXPECT_EQ(e->undo.done, done + 1);
	EXPECT_EQ(record(done).type, KALDER_ACTION_CHANGE_MODULE);
	auto c = commands();
	ASSERT_EQ(c.size(), m->ctls_num);
	for (size_t i = 0; i < c.size(); i++) EXPECT_EQ(c[i].ctl_effect, (i + 1) << 8);
	// Applied, then undone: the values from before.
	for (auto& ev : c) ev.time = 0;
	for (auto& ev : c) kalder_send_user_command(&ev, e);
	render();
	execute_undo(&e->undo);
	m = &net->mods[a];
	for (uint32_t k = 0; k < m->ctls_num; k++) EXPECT_EQ(*m->ctls[k].val, old[k]) << k;

	module_randomize_controllers(1, a, main);
	EXPECT_EQ(commands().size(), 1u);
	module_randomize_controllers(99, a, main);
	module_randomize_controllers(0, 99, main);
	EXPECT_TRUE(commands().empty());
}

}
