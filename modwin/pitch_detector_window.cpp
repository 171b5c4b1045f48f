// The Pitch Detector's window: the detected note and its frequency, and the
// tuning the notes are named by.
#include "modwin/modwin.h"
#include "synth/modules/pitch_detector.h"
#include "synth/modules/modules.h"
#include "modwin/module_gui.h"
#include "synth/module_window.h"
#include "modwin/module_window_common.h"
#include "synth/strings.h"
#include "wm/draw.h"
#include "wm/text.h"
#include "wm/wm.h"
#include <cmath>
#include <cstdio>

namespace {

// --- Visual window ---------------------------------------------------------------

struct pitch_detector_gui
{
	module_gui_ref ref;
	// Four lines of the window font in pixels, set on creation and copied by pd_gui_open into the
	// module's visual height.
	int32_t wanted;   // four text lines
	// Scratch buffer each line is formatted into before it is drawn; longer strings are cut at its
	// size.
	char text[512];
};

void pd_gui_draw(pitch_detector_gui* g, window* win, window_manager* wm)
{
	wbd_lock(win);
	draw_frect(0, 0, win->xsize, win->ysize, win->color, wm);
	const pitch_detector_data* d = (const pitch_detector_data*)g->ref.mod_data;
	// The text is drawn only while the module reference is still live; otherwise the window shows
	// just its background.
	if (d && module_gui_alive(g->ref)) {
		// The render publishes a finished text by switching the index.
		const pd_texts t = d->texts[__atomic_load_n(&d->shown_text, __ATOMIC_ACQUIRE) & 1];
		const int line = font_char_y_size(wm);
		wm->cur_color = wm->color2;
		// Pitch arrives in 256ths, so 640 shows as 2.50.
		snprintf(g->text, sizeof(g->text), "%s = %s (%.02f)", tsynth_ui_string(280), t.note, (double)t.pitch / 256.0);
		draw_string(g->text, 0, 0, wm);
		snprintf(g->text, sizeof(g->text), "%s = %s %s", tsynth_get_string(93), t.freq, tsynth_get_string(57));
		draw_string(g->text, 0, line, wm);
		wm->cur_color = draw_blend(wm->color2, win->color, 192);
		snprintf(g->text, sizeof(g->text), "%s: (%s)", tsynth_get_string(407), tsynth_get_string(57));
		draw_string(g->text, 0, line * 2, wm);
		// A finetune of 256 means no offset and e counts semitones from there, so 512 raises both
		// reference pitches by one semitone. The second pitch is always 57 semitones above the
		// first.
		const double e = (double)(d->finetune - 256) / 256.0;
		snprintf(g->text, sizeof(g->text), "C0 = %.02f; A4 = %.02f;", pow(2.0, e / 12.0) * 16.333984375,
			pow(2.0, (e + 57.0) / 12.0) * 16.333984375);
		draw_string(g->text, 0, line * 3, wm);
	}
	wbd_draw(wm);
	wbd_unlock(wm);
}

int pitch_detector_gui_handler(wm_event* evt, window_manager* wm)
{
	window* win = evt->window;
	pitch_detector_gui* g = (pitch_detector_gui*)win->data;
	switch (evt->type) {
	case EVT_GET_DATA_SIZE: return sizeof(pitch_detector_gui);
	case EVT_AFTER_CREATE:
		module_window_ref_init(win);
		g->wanted = 4 * char_y_size(win->font, wm);
		return 1;
	case EVT_DRAW: pd_gui_draw(g, win, wm); return 1;
	// Pointer events are reported as handled so they go no further; all other events are left
	// unhandled.
	default: return is_pointer_event(evt->type) ? 1 : 0;
	}
}

// Opens the window only when the net has a module window manager. On any failure d->wm is left
// null, and gui_close checks it.
void pd_gui_open(int mod_num, pitch_detector_data* d, tsynth_net* net)
{
	d->wm = module_gui_wm(net);
	window* win = d->wm ? module_gui_open(mod_num, "Pitch Detector GUI", pitch_detector_gui_handler, 0, net) : nullptr;
	if (!win) {
		d->wm = nullptr;
		return;
	}
	win->color = d->wm->button_color;
	// The net reserves the window's wanted height for this module.
	net->mods[mod_num].visual_height = ((pitch_detector_gui*)win->data)->wanted;
}

void gui_open(int mod_num, void* data, tsynth_net* net)
{
	pitch_detector_data* d = (pitch_detector_data*)data;
	pd_gui_open(mod_num, d, net);
}

void gui_close(int mod_num, void* data, tsynth_net* net)
{
	pitch_detector_data* d = (pitch_detector_data*)data;
	// Skips closing when pd_gui_open never opened a window.
	if (d->wm) module_gui_close(mod_num, net);
}

const tsynth_module_window g_window = { gui_open, gui_close, nullptr };

}  // namespace

void modwin_register_pitch_detector()
{
	tsynth_register_module_window(tsynth_pitch_detector, &g_window);
}
