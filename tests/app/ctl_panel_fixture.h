// A real main window on the window-less device (S 20, G 1, controller height
// 20) with its network editor shown: the controller panel, the network view and
// the engine with its journal and command ring, and modules made for a test.
#pragma once
#include "main_window_fixture.h"
#include "app/network/ctl_panel.h"
#include "app/shell/main_window.h"
#include "app/network/sound_net.h"
#include "base/omem.h"
#include "base/oring.h"
#include "base/othread.h"
#include "base/sound.h"
#include "base/undo.h"
#include "engine/engine.h"
#include "engine/render.h"
#include "engine/rings.h"
#include "synth/net.h"
#include "wm/region.h"
#include "wm/widgets/scrollbar.h"
#include <cstring>
#include <string>
#include <vector>


// A module type whose controllers the test registers itself.
inline int64_t ctl_probe_handler(int, tsynth_event* ev, tsynth_net*)
{
	switch (ev->command) {
	case TSYNTH_CMD_GET_NAME: return (int64_t)(intptr_t) "Probe";
	case TSYNTH_CMD_GET_DATA_SIZE: return TSYNTH_MAX_CTLS * 4;
	case TSYNTH_CMD_GET_INPUTS:
	case TSYNTH_CMD_GET_OUTPUTS: return 2;
	default: return 0;
	}
}

struct panel_fixture : main_window_fixture
{
	kalder_window_data* md = nullptr;
	tsynth_net* net = nullptr;
	module_ctls_data* p = nullptr;

	void SetUp() override
	{
		main_window_fixture::SetUp();
		open_main();
	}
	// The main window (again) on the same stream, with the network editor shown.
	void open_main()
	{
		main_window_fixture::open_main();
		md = d;
		net = e->net;
		p = (module_ctls_data*)md->ctl_panel;
		ASSERT_NE(p, nullptr);
		ASSERT_NE(md->net_view, nullptr);
		show_window(md->net_editor, &wm);
		recalc_regions(&wm);
		commands();
	}
	void close_main()
	{
		main_window_fixture::close_main();
		md = nullptr;
		net = nullptr;
		p = nullptr;
	}

	int add_type(const char* type, int slot = -1)
	{
		kalder_host(KALDER_CB_LOCK, e);
		int m = tsynth_add_module(slot, kalder_find_module_handler(type, e), type, 0, 512, 512, 0, e->bpm, e->speed,
			net);
		if (m > 0) tsynth_make_link(0, m, net);
		kalder_host(KALDER_CB_UNLOCK, e);
		EXPECT_GT(m, 0) << type;
		return m;
	}
	int add_probe()
	{
		int m = tsynth_add_module(-1, ctl_probe_handler, "p", 0, 512, 512, 0, e->bpm, e->speed, net);
		EXPECT_GT(m, 0);
		return m;
	}
	int32_t* vals(int m) { return (int32_t*)net->mods[m].data; }
	int reg(int m, const char* name, const char* label, int min, int max, int def, int type, int group = 0)
	{
		int c = (int)net->mods[m].ctls_num;
		return tsynth_register_ctl(m, name, label, min, max, def, type, &vals(m)[c], -1, group, net);
	}
	void select(int m)
	{
		e->sel_module = m;
		module_ctls_reinit(0, main);
		recalc_regions(&wm);
	}
	std::vector<kalder_user_event> commands()
	{
		std::vector<kalder_user_event> r;
		kalder_user_event ev;
		while (oring_buf_read(e->user_cmds, &ev, sizeof(ev)) == sizeof(ev)) {
			oring_buf_next(e->user_cmds, sizeof(ev));
			r.push_back(ev);
		}
		return r;
	}
	scrollbar_data* bar(int i) { return (scrollbar_data*)p->bars[i]->data; }
	// What the bar reports while the user drags it to v.
	void drag(int i, int v)
	{
		scrollbar_set_value(p->bars[i], v);
		p->bars[i]->action_handler(p->bars[i]->action_user_data, p->bars[i], &wm);
	}
	void release(int i, uint32_t flags)
	{
		scrollbar_data* b = bar(i);
		b->event_flags = flags;
		b->end_cb(b->end_data, p->bars[i], b->value);
	}
	uint64_t records() { return e->undo.count; }
	const undo_action& record(uint64_t k) { return e->undo.ring[(e->undo.first + k) % e->undo.capacity]; }
	void render()
	{
		std::vector<float> out(2 * 512);
		kalder_render_req req;
		memset(&req, 0, sizeof(req));
		req.out_type = KALDER_SAMPLE_FLOAT;
		req.out_buf = out.data();
		req.out_channels = 2;
		req.frames = 512;
		req.out_time = otime_ticks() + 50000;
		kalder_render_piece_of_sound(&req, e);
	}
	std::string header()
	{
		call_window_handler(p->win, EVT_DRAW);
		return p->label_text;
	}
};
