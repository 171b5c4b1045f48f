// The RUR module's window: the operators as five numbered boxes in a row with
// "Output" after them; links to the next box run straight between boxes,
// others above the row.
#include "modwin/modwin.h"
#include "synth/rur.h"
#include "synth/modules/modules.h"
#include "modwin/module_gui.h"
#include "synth/module_window.h"
#include "wm/draw.h"
#include "wm/text.h"
#include "wm/wm.h"
#include <algorithm>
#include <cstdio>

namespace {

// --- Visual window ---------------------------------------------------------------

// The operators as five numbered boxes in a row with "Output" after them;
// links to the next box run straight between boxes, others above the row.
struct fm2_gui
{
	module_gui_ref ref;
	int32_t box;       // box side, pixels
	int32_t pitch;     // from one box to the next
	int32_t top;       // y of the boxes: room above for the routed links
	int32_t wanted;    // wanted window height
};

void fm2_gui_layout(fm2_gui* g, window* win, window_manager* wm)
{
	const int b = std::max(char_y_size(win->font, wm), 1);
	g->box = b * 3 / 2;
	g->pitch = g->box + 2 * b;
	g->top = 2 * b;
	g->wanted = g->top + g->box + b;
}

int fm2_gui_wanted_height(window* win)
{
	return win && win->data ? ((fm2_gui*)win->data)->wanted : 0;
}

void fm2_gui_draw(fm2_gui* g, window* win, window_manager* wm)
{
	const fm2_data* d = (const fm2_data*)g->ref.mod_data;
	wbd_lock(win);
	draw_frect(0, 0, win->xsize, win->ysize, win->color, wm);
	if (d) {
		const int B = g->box, P = g->pitch, T = g->top;
		const int x0 = B / 2;
		const int out_x = x0 + FM2_OPS * P;
		const int mid = T + B / 2;
		const int active = d->drawn_mask;
		int route = 0;   // routed links so far: each takes its own height
		for (int op = 0; op < FM2_OPS; op++) {
			const int x = x0 + op * P;
			const uint32_t c = draw_blend(wm->red, wm->blue, 256 - 256 * op / FM2_OPS);
			const int mode = fm2_output_mode(d, op);
			wm->cur_transparency = mode ? 255 : 64;
			if (active & (1 << op)) {
				const uint8_t t = wm->cur_transparency;
				wm->cur_transparency = (uint8_t)(t / 2);
				draw_frect(x, T, B, B, c, wm);
				wm->cur_transparency = t;
			}
			draw_frame(x, T, B - 1, B - 1, c, wm);
			char digit[2] = { (char)('1' + op), 0 };
			wm->cur_color = wm->color2;
			draw_string(digit, x + (B - font_string_x_size(digit, wm)) / 2, T + (B - font_char_y_size(wm)) / 2, wm);
			// Links: bit 0 to the output, bit j to operator 6 - j (numbered from 1).
			for (int j = 0; j <= FM2_OPS - 1 - op; j++) {
				if (!(mode & (1 << j))) continue;
				const int target = j == 0 ? FM2_OPS : FM2_OPS - j;   // index; FM2_OPS = the output
				const int tx = j == 0 ? out_x : x0 + target * P;
				if (target == op + 1) {
					draw_line(x + B, mid, tx - 1, mid, c, wm);
				} else {
					const int ly = T - 2 - 2 * (route++ % (T / 2 > 1 ? T / 2 - 1 : 1));
					draw_line(x + B / 2, T - 1, x + B / 2, ly, c, wm);
					draw_line(x + B / 2, ly, tx + B / 2, ly, c, wm);
					draw_line(tx + B / 2, ly, tx + B / 2, T - 1, c, wm);
				}
			}
			// Feedback: a small loop on the box's right side, dimmed when the
			// modulation type ignores the phase.
			if (d->op_ctl[op][FM2_ROW_FEEDBACK] != 0) {
				const int mt = d->op_ctl[op][FM2_ROW_MOD_TYPE];
				if (mt >= FM2_MOD_AMP && mt <= FM2_MOD_XOR) wm->cur_transparency = 64;
				const int lx = x + B, ly1 = T + B / 4, ly2 = T + B - B / 4, lx2 = x + B + B / 3;
				draw_line(lx, ly1, lx2, ly1, c, wm);
				draw_line(lx2, ly1, lx2, ly2, c, wm);
				draw_line(lx2, ly2, lx, ly2, c, wm);
			}
			wm->cur_transparency = 255;
		}
		wm->cur_color = wm->color2;
		draw_string("Output", out_x, T + (B - font_char_y_size(wm)) / 2, wm);
	}
	wbd_draw(wm);
	wbd_unlock(wm);
}

int fm2_gui_handler(wm_event* evt, window_manager* wm)
{
	window* win = evt->window;
	fm2_gui* g = (fm2_gui*)win->data;
	switch (evt->type) {
	case EVT_GET_DATA_SIZE: return sizeof(fm2_gui);
	case EVT_AFTER_CREATE:
		g->ref.win = win;
		fm2_gui_layout(g, win, wm);
		return 1;
	case EVT_DRAW: fm2_gui_draw(g, win, wm); return 1;
	case EVT_MOUSE_DOWN:
	case EVT_MOUSE_UP:
	case EVT_MOUSE_MOVE: return 1;
	default: return 0;
	}
}

void gui_open(int mod_num, void* data, tsynth_net* net)
{
	fm2_data* d = (fm2_data*)data;
	window_manager* wm = module_gui_wm(net);
	window* win = wm ? module_gui_open(mod_num, "FM2 GUI", fm2_gui_handler, 0, net) : nullptr;
	if (win) {
		d->wm = wm;
		net->mods[mod_num].visual_height = fm2_gui_wanted_height(win);
	}
}

void gui_close(int mod_num, void* data, tsynth_net* net)
{
	fm2_data* d = (fm2_data*)data;
	if (d->wm) module_gui_close(mod_num, net);
	d->wm = nullptr;
}

const tsynth_module_window g_window = { gui_open, gui_close, nullptr };

}  // namespace

void modwin_register_fm2()
{
	tsynth_register_module_window(tsynth_fm2, &g_window);
}
