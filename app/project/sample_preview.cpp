// The sample file dialogs' preview. The first selection adds the Sampler and
// saves the engine's current module and note target in the dialog's preview
// record; later selections reload that same Sampler, so keys held on the
// pane's piano restart with the new instrument instead of falling silent.
// Closing the dialog removes the Sampler and gives both values back.
//
// The Sampler goes in and out under the host lock (the sound stream's); the
// file is read under the Sampler's own mutex, which its render only tries, so
// the audio thread leaves it silent while a file loads.
#include "app/project/sample_preview.h"
#include "app/network/ctl_panel.h"
#include "app/shell/main_window.h"
#include "app/pattern/pat_editor.h"
#include "app/project/preview_pane.h"
#include "base/olog.h"
#include "base/othread.h"
#include "engine/engine.h"
#include "synth/net.h"
#include "synth/sampler.h"
#include "synth/sampler_files.h"
#include "wm/dialogs/fdialog.h"
#include "wm/region.h"
#include <algorithm>

int (*sample_preview_lock)(omutex* m) = omutex_lock;

namespace {

// Indices into fdialog_preview::hook_ints.
#define HOOK_MODULE 0
#define HOOK_SAVED_SEL 1
#define HOOK_SAVED_TARGET 2

void open_pane(fdialog_preview* p, window* main_win, window_manager* wm)
{
	set_edit_state(main_win, 0);
	const int G = wm->interelement_space;
	preview_pane_open_piano(p, main_win, (int)(1.3 * wm->scrollbar_size + G), G, wm);
	recalc_regions(wm);
	draw_window(wm->root, wm);
}

// The record's Sampler, when it is still the preview module it put there.
bool is_preview(int m, tsynth_net* net)
{
	return m > 0 && tsynth_module_used(m, net) && (tsynth_flags_get(&net->mods[m]) & TSYNTH_FLAG_PREVIEW);
}

// Held voices start the new instrument from its beginning; voices already
// released stop, as their instrument is gone. The module mutex is held.
void restart_voices(sampler_data* d)
{
	const int count = std::clamp<int>(d->polyphony, 0, SAMPLER_VOICES);
	for (int i = 0; i < count; i++) {
		sampler_voice* v = &d->voices[i];
		if (!(v->flags & SAMPLER_V_PLAYING)) continue;
		if (!(v->flags & SAMPLER_V_KEY)) {
			v->flags &= ~(uint32_t)SAMPLER_V_PLAYING;
			continue;
		}
		v->position = 0;
		v->fraction = 0;
		v->tick_phase = 0xFFFFFFF;
		v->flags |= SAMPLER_V_KEY | SAMPLER_V_FIRST_TICK;
		v->flags &= ~(uint32_t)(SAMPLER_V_LOOP_PASSED | SAMPLER_V_BACKWARD);
		for (int e = 0; e < SAMPLER_ENVS; e++) {
			v->env_pos[e] = 0;
			if (e == SAMPLER_ENV_VOLUME) continue;
			const uint16_t start = (e == SAMPLER_ENV_PANNING || e == SAMPLER_ENV_PITCH) ? 16384 : 0;
			v->env_value[e] = start;
			v->env_target[e] = start;
		}
		v->vibrato_phase = 0;
		v->vibrato_attack = 0;
		v->fade_level = 65536;
		v->ramp_frames = 0;
		// The new sample's base pitch needs a new step.
		v->step_pitch = SAMPLER_STEP_PITCH_NONE;
	}
}

void load_file(fdialog_preview* p, window* main_win, kalder_engine* e, window_manager* wm)
{
	tsynth_net* net = e->net;
	if (!p->name) return;
	int m = p->hook_ints[HOOK_MODULE];
	const bool created = !is_preview(m, net);
	if (created) {
		if (m <= 0) {
			p->hook_ints[HOOK_SAVED_SEL] = e->sel_module;
			p->hook_ints[HOOK_SAVED_TARGET] = e->selected_module;
		}
		p->hook_ints[HOOK_MODULE] = 0;
		m = preview_add_sampler(e);
		if (m <= 0) return;
		preview_connect(m, e);
		p->hook_ints[HOOK_MODULE] = m;
	}
	e->sel_module = m;
	e->selected_module = m;
	if (created) {
		module_ctls_reinit(0, main_win);
		recalc_regions(wm);
	}
	omutex* mutex = tsynth_get_module_mutex(m, net);
	const int err = mutex ? sample_preview_lock(mutex) : -1;
	if (err) {
		olog_message("load sample: mutex lock error %d\n", err);
	} else {
		sampler_data* d = sampler_get_data(m, net);
		if (load_instrument_or_sample(p->name, 0, m, net, -1) == 0 && d) restart_voices(d);
		omutex_unlock(mutex);
	}
	if (created) draw_window(wm->root, wm);
}

void close_pane(fdialog_preview* p, window* main_win, kalder_engine* e, window_manager* wm)
{
	const int m = p->hook_ints[HOOK_MODULE];
	if (m > 0) {
		kalder_host(KALDER_CB_LOCK, e);
		// A project loaded meanwhile may have put another module into the slot.
		if (is_preview(m, e->net)) tsynth_remove_module(m, e->net);
		kalder_host(KALDER_CB_UNLOCK, e);
		p->hook_ints[HOOK_MODULE] = 0;
		e->sel_module = p->hook_ints[HOOK_SAVED_SEL];
		e->selected_module = p->hook_ints[HOOK_SAVED_TARGET];
		module_ctls_reinit(0, main_win);
	}
	preview_pane_close_piano(p, wm);
	recalc_regions(wm);
	draw_window(wm->root, wm);
}

}  // namespace

int sample_preview_handler(fdialog_preview* p, window_manager* wm)
{
	if (!p || !wm) return 1;
	window* main_win = (window*)p->user_data;
	kalder_window_data* d = check_kalder_win(main_win, "sample_preview_handler");
	if (!d || !d->engine || !d->engine->net) return 1;
	switch (p->status) {
	case FDIALOG_PREVIEW_OPEN: open_pane(p, main_win, wm); break;
	case FDIALOG_PREVIEW_FILE: load_file(p, main_win, d->engine, wm); break;
	case FDIALOG_PREVIEW_CLOSE: close_pane(p, main_win, d->engine, wm); break;
	}
	return 0;
}

void sample_preview_hook(fdialog_preview* p, window_manager* wm)
{
	sample_preview_handler(p, wm);
}
