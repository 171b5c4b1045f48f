// The file dialog's preview of module and sample files: the selected file
// becomes a temporary module linked to Output, played by a piano in the
// dialog's preview pane, the computer keyboard and MIDI input. It carries the
// preview mark, so the network view never shows or selects it and no
// operation on the selection touches it; saving removes it first.
//
// The audio thread renders the network meanwhile: the module goes in and out
// under the host lock. A sample file is read while the Sampler is still
// unlinked (the render never reaches it and its own mutex guards its data),
// so a long file never holds the lock for its whole reading.
#include "app/network/ctl_panel.h"
#include "app/shell/main_window.h"
#include "app/network/net_editor.h"
#include "app/pattern/pat_editor.h"
#include "app/pattern/piano.h"
#include "app/project/preview_pane.h"
#include "app/network/sound_net.h"
#include "base/oprofile.h"
#include "engine/engine.h"
#include "engine/project.h"
#include "synth/midi_io.h"
#include "synth/net.h"
#include "synth/sampler_files.h"
#include "wm/dialogs/fdialog.h"
#include "wm/placement.h"
#include "wm/region.h"
#include <algorithm>

#define MIDI_IN_CHANNEL_BITS (31u << 1)

namespace {

window* main_of(fdialog_preview* p, window_manager* wm)
{
	return p->user_data ? (window*)p->user_data : find_kalder_win(wm);
}

void open_piano(fdialog_preview* p, window* main_win, window_manager* wm)
{
	if (!p->pane) return;
	set_edit_state(main_win, 0);
	const int G = wm->interelement_space2;
	preview_pane_open_piano(p, main_win, wm->scrollbar_size * 13 / 10 + G, G, wm);
}

// The new module's number, or 0 or less when the file is neither a module nor
// a sample the Sampler reads. The module loader reads its file first and takes
// the host lock only to add the module.
int load_preview(const char* name, kalder_engine* e)
{
	int m = kalder_load_module(-1, 0, 0, 0, name, KALDER_MODLOAD_UNMUTE, e);
	if (m >= 0) return m;
	tsynth_net* net = e->net;
	m = preview_add_sampler(e);
	if (m < 0) return m;
	if (sampler_load(name, 0, m, net, -1, 0) != 0) {
		kalder_host(KALDER_CB_LOCK, e);
		tsynth_remove_module(m, net);
		kalder_host(KALDER_CB_UNLOCK, e);
		return -1;
	}
	return m;
}

void preview_file(const char* name, window* main_win, window_manager* wm)
{
	kalder_window_data* d = check_kalder_win(main_win, "module_preview_handler");
	sound_net_data* v = sound_net_get_data(main_win);
	if (!d || !v || !d->engine || !d->engine->net || !name) return;
	remove_preview_module(main_win);
	kalder_engine* e = d->engine;
	v->saved_sel_module = e->sel_module;
	v->saved_selected_module = e->selected_module;
	int m = load_preview(name, e);
	if (m <= 0) {
		// Module 0 is Output: a file that produced nothing else leaves nothing.
		recalc_regions(wm);
		draw_window(wm->root, wm);
		return;
	}
	preview_connect(m, e);
	v->preview_module = m;
	e->sel_module = m;
	e->selected_module = m;
	preview_refresh(main_win, wm);
}

}

void preview_pane_open_piano(fdialog_preview* p, window* main_win, int height, int gap, window_manager* wm)
{
	window* pane = p->pane;
	if (!pane) return;
	if (pane->ysize < 1) pane->ysize = (int16_t)std::clamp(height, 0, (int)INT16_MAX);
	window* piano = new_window_with_host("ppiano", 0, 0, std::max<int>(pane->xsize, 1),
		std::max(pane->ysize - gap, 1), pane->color, pane, main_win, piano_handler, wm);
	if (!piano) return;
	set_window_controller(piano, CONTROLLER_X1, wm, 0);
	set_window_controller(piano, CONTROLLER_X2, wm, LAYOUT_PERCENT, 100);
	set_window_controller(piano, CONTROLLER_Y1, wm, 0);
	set_window_controller(piano, CONTROLLER_Y2, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, gap);
	show_window(piano, wm);
}

void preview_pane_close_piano(fdialog_preview* p, window_manager* wm)
{
	if (!p->pane) return;
	while (window* piano = find_window_by_name(p->pane, "ppiano", piano_handler)) remove_window(piano, wm);
	p->pane->ysize = 0;
}

void preview_refresh(window* main_win, window_manager* wm)
{
	module_ctls_reinit(0, main_win);
	recalc_regions(wm);
	draw_window(wm->root, wm);
}

int preview_add_sampler(kalder_engine* e)
{
	tsynth_net* net = e->net;
	kalder_host(KALDER_CB_LOCK, e);
	const int m = tsynth_add_module(-1, kalder_find_module_handler("Sampler", e), "<psmp>", PREVIEW_MODULE_FLAGS, 0,
		0, 0, e->bpm, e->speed, net);
	if (m >= 0) tsynth_do_command(m, TSYNTH_CMD_SETUP_FINISHED, net);
	kalder_host(KALDER_CB_UNLOCK, e);
	return m;
}

void preview_connect(int m, kalder_engine* e)
{
	tsynth_net* net = e->net;
	const int pc = oprofile_get_int_value("midi_pc", -1, nullptr);
	kalder_host(KALDER_CB_LOCK, e);
	tsynth_make_link(0, m, net);
	tsynth_flags_set(&net->mods[m], TSYNTH_FLAG_PREVIEW | TSYNTH_FLAG_IGNORE_MSB);
	const uint32_t word = net->mods[m].midi_in_flags & ~MIDI_IN_CHANNEL_BITS;
	net->mods[m].midi_in_flags = word | ((((uint32_t)pc + 1) & 31) << 1);
	tsynth_handle_midi_in_flags(m, net);
	kalder_host(KALDER_CB_UNLOCK, e);
}

void module_preview_handler(fdialog_preview* p, window_manager* wm)
{
	if (!p || !wm) return;
	window* main_win = main_of(p, wm);
	if (!check_kalder_win(main_win, "module_preview_handler")) return;
	switch (p->status) {
	case FDIALOG_PREVIEW_OPEN: open_piano(p, main_win, wm); break;
	case FDIALOG_PREVIEW_FILE: preview_file(p->name, main_win, wm); break;
	case FDIALOG_PREVIEW_CLOSE:
		remove_preview_module(main_win);
		preview_pane_close_piano(p, wm);
		break;
	}
}

void remove_preview_module(window* main_win)
{
	kalder_window_data* d = check_kalder_win(main_win, "remove_preview_module");
	sound_net_data* v = sound_net_get_data(main_win);
	// Module 0 is Output, so 0 (and the view's initial -1) mean none.
	if (!d || !v || !d->engine || v->preview_module <= 0) return;
	kalder_engine* e = d->engine;
	int m = v->preview_module;
	kalder_host(KALDER_CB_LOCK, e);
	// A project loaded meanwhile may have put another module into the slot.
	if (tsynth_module_used(m, e->net) && (tsynth_flags_get(&e->net->mods[m]) & TSYNTH_FLAG_PREVIEW))
		tsynth_remove_module(m, e->net);
	v->preview_module = 0;
	kalder_host(KALDER_CB_UNLOCK, e);
	e->sel_module = v->saved_sel_module;
	e->selected_module = v->saved_selected_module;
	preview_refresh(main_win, main_win->wm);
}
