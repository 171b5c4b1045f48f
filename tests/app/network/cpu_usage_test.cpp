// The CPU usage window over the network view of a main window on the
// window-less device: its lines and total, reading and resetting the loads at
// every 500 ms tick, the measuring bit next to the toolbar's, the pause while
// exporting, and the list as a module chooser.
#include "../main_window_fixture.h"
#include "app/network/cpu_usage.h"
#include "app/shell/main_window.h"
#include "app/network/sound_net.h"
#include "base/omem.h"
#include "base/sound.h"
#include "engine/engine.h"
#include "support/net_harness.h"
#include "synth/net.h"
#include "wm/region.h"
#include <atomic>
#include <string>
#include <vector>

namespace {

struct cpu_usage_test : main_window_fixture
{
	tsynth_net* net = nullptr;
	sound_net_data* view = nullptr;

	void SetUp() override
	{
		main_window_fixture::SetUp();
		open_main();
		net = e->net;
		view = sound_net_get_data(main);
		ASSERT_NE(view, nullptr);
		// The template's modules are not part of these pictures.
		for (uint32_t i = 1; i < net->mods_num; i++)
			if (tsynth_module_used((int)i, net)) tsynth_remove_module((int)i, net);
		e->sel_module = 0;
	}
	int add(int num, const char* name)
	{
		int m = tsynth_add_module(num, harness_copy_handler, name, 0, 0, 0, 0, 125, 6, net);
		EXPECT_EQ(m, num);
		return m;
	}
	cpu_usage_data* open()
	{
		show_cpu_usage(main);
		pump();
		return view->cpu_win ? (cpu_usage_data*)view->cpu_win->data : nullptr;
	}
	std::vector<std::string> lines(cpu_usage_data* c)
	{
		std::vector<std::string> out;
		olist* l = list_get_items(c->list);
		for (uint32_t i = 0; i < olist_get_count(l); i++) out.push_back(olist_get_item((int)i, l));
		return out;
	}
	void choose(cpu_usage_data* c, int line, int action)
	{
		list_select_item(c->list, line, 0);
		((list_data*)c->list->data)->action = action;
		cpu_usage_list_handler(c, c->list, &wm);
	}
	int windows_open()
	{
		int n = 0;
		for (int i = 0; i < view->win->children_count; i++) n += view->win->children[i]->handler == cpu_usage_win_handler;
		return n;
	}
};

TEST_F(cpu_usage_test, OutputAloneShowsNothingAndZeroTotal)
{
	cpu_usage_data* c = open();
	ASSERT_NE(c, nullptr);
	EXPECT_TRUE(lines(c).empty());
	wait_ms(500);
	char text[64];
	cpu_usage_total_text(c, text, sizeof(text));
	EXPECT_STREQ(text, "All: 0.0%");
}

TEST_F(cpu_usage_test, LinesChooseAndReadAndResetTheLoads)
{
	add(0x0C, "Gen");
	add(0x1A5, "Far");
	net->mods[0x0C].flags |= TSYNTH_FLAG_GENERATOR;
	e->sel_module = 0x0C;
	net->mods[0x1A5].cpu_usage = 12.5f;
	cpu_usage_data* c = open();
	ASSERT_NE(c, nullptr);
	EXPECT_EQ(lines(c), (std::vector<std::string> { "0C.Gen: 0%", "1A5.Far: 12.5%" }));
	EXPECT_EQ(olist_get_attr(0, list_get_items(c->list)), 1u);
	EXPECT_EQ(olist_get_attr(1, list_get_items(c->list)), 0u);
	EXPECT_EQ(list_get_selected(c->list), 0);
	EXPECT_EQ(net->mods[0x1A5].cpu_usage, 0.0f);

	// The render is stopped: a tick takes the total and leaves zeros behind.
	net->mods[0x1A5].cpu_usage = 3.0f;
	net->cpu_usage2 = 30.0f;
	wait_ms(500);
	EXPECT_FLOAT_EQ(c->total, 30.0f);
	EXPECT_EQ(net->cpu_usage2, 0.0f);
	EXPECT_EQ(net->mods[0x1A5].cpu_usage, 0.0f);
	EXPECT_EQ(lines(c)[1], "1A5.Far: 3%");
	wait_ms(500);
	EXPECT_EQ(c->total, 0.0f);

	choose(c, 1, LIST_ACTION_CLICK);
	EXPECT_EQ(e->sel_module, 0x1A5);
	// A later tick keeps the current module's line selected.
	e->sel_module = 0x0C;
	wait_ms(500);
	EXPECT_EQ(list_get_selected(c->list), 0);

	// A module removed since the refresh selects nothing.
	tsynth_remove_module(0x1A5, net);
	choose(c, 1, LIST_ACTION_CLICK);
	EXPECT_EQ(e->sel_module, 0x0C);
}

TEST_F(cpu_usage_test, OpensOnceAndClosingLeavesTheToolbarBit)
{
	std::atomic_ref<uint8_t>(net->cpu_usage_enable).store(0x02);   // a toolbar graph measures too
	cpu_usage_data* c = open();
	ASSERT_NE(c, nullptr);
	EXPECT_EQ(net->cpu_usage_enable, 0x03);
	show_cpu_usage(main);
	pump();
	EXPECT_EQ(windows_open(), 1);
	cpu_usage_close_handler(c, nullptr, &wm);
	pump();
	EXPECT_EQ(view->cpu_win, nullptr);
	EXPECT_EQ(windows_open(), 0);
	EXPECT_EQ(net->cpu_usage_enable, 0x02);

	// Escape in the list closes too.
	c = open();
	ASSERT_NE(c, nullptr);
	((list_data*)c->list->data)->action = LIST_ACTION_ESCAPE;
	cpu_usage_list_handler(c, c->list, &wm);
	pump();
	EXPECT_EQ(view->cpu_win, nullptr);
	EXPECT_EQ(net->cpu_usage_enable, 0x02);
}

TEST_F(cpu_usage_test, ExportClearsTheMetersAndSkipsTheRefresh)
{
	add(1, "A");
	cpu_usage_data* c = open();
	ASSERT_NE(c, nullptr);
	net->mods[1].cpu_usage = 5.0f;
	net->cpu_usage2 = 9.0f;
	e->flags |= KALDER_ENGINE_FLAG_EXPORTING;
	wait_ms(500);
	EXPECT_EQ(net->cpu_usage_enable, 0);
	EXPECT_EQ(net->mods[1].cpu_usage, 5.0f);
	EXPECT_EQ(net->cpu_usage2, 9.0f);
	EXPECT_EQ(lines(c)[0], "01.A: 0%");
	e->flags &= ~KALDER_ENGINE_FLAG_EXPORTING;
	wait_ms(500);
	EXPECT_EQ(net->cpu_usage_enable & 1, 1);
	EXPECT_EQ(lines(c)[0], "01.A: 5%");
}

TEST_F(cpu_usage_test, DoubleClickOpensTheModuleProperties)
{
	add(3, "A");
	cpu_usage_data* c = open();
	ASSERT_NE(c, nullptr);
	choose(c, 0, LIST_ACTION_DOUBLE_CLICK);
	EXPECT_EQ(e->sel_module, 3);
	EXPECT_NE(d->module_props, nullptr);
}

}  // namespace
