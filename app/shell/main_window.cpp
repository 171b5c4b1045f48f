// The main window: engine, slot-0 render, view tree, launch sequence.
#include "app/shell/main_window.h"
#include "app/icons.h"
#include "app/project/proj_stack.h"
#include "app/project/project_files.h"
#include "app/project/session.h"
#include "app/shell/main_menu.h"
#include "app/pattern/pat_editor.h"
#include "app/shell/toolbars.h"
#include "app/shell/undo_feedback.h"
#include "app/network/ctl_panel.h"
#include "app/timeline/timeline.h"
#include "app/strings.h"
#include "base/image.h"
#include "base/ofs.h"
#include "base/oftype.h"
#include "base/olog.h"
#include "base/omem.h"
#include "base/oprofile.h"
#include "base/osys.h"
#include "base/sound.h"
#include "engine/engine.h"
#include "engine/render.h"
#include "synth/net.h"
#include "wm/decorator.h"
#include "wm/placement.h"
#include "wm/region.h"
#include "wm/theme.h"
#include "wm/widgets/button.h"
#include "wm/widgets/dialog.h"
#include "wm/widgets/layout_widgets.h"
#include "wm/wm.h"
#include "wm/x11_device.h"
#include <algorithm>
#include <cstdio>
#include <cstring>

#ifndef KALDER_VERSION_TEXT
// Fallback version text for the launch banner and log when the build defines none.
#define KALDER_VERSION_TEXT "0"
#endif

#if defined(__x86_64__)
// Names the target CPU in the launch log line; any other target logs "unknown".
#define KALDER_ARCH "x86_64"
#elif defined(__aarch64__)
#define KALDER_ARCH "arm64"
#elif defined(__i386__)
#define KALDER_ARCH "x86"
#elif defined(__arm__)
#define KALDER_ARCH "arm"
#elif defined(__riscv)
#define KALDER_ARCH "riscv"
#else
#define KALDER_ARCH "unknown"
#endif

namespace {

// Ties KALDER_MAIN_ENGINE_FLAGS, which on_create passes to kalder_engine_init, to exactly these
// three flags, so any change to the set stops the build here.
static_assert(KALDER_MAIN_ENGINE_FLAGS ==
	(KALDER_ENGINE_FLAG_NET1 | KALDER_ENGINE_FLAG_NET2 | KALDER_ENGINE_FLAG_CREATE_PATTERN));

// Launch step 6 runs once per process: restart passes skip it.
bool g_launch_banner_shown;

// "Any other profile value": its low 16 bits decide.
uint8_t display_option(const char* key, int automatic)
{
	// -1 marks a missing key, so a stored -1 also counts as missing; any other value counts only
	// by its low 16 bits, so 0x10000 gives 0.
	int v = oprofile_get_int_value(key, -1, nullptr);
	if (v == -1) return automatic ? 1 : 0;
	return (v & 0xFFFF) ? 1 : 0;
}

window* plain_view(const char* name, window_handler handler, window* parent, window_manager* wm)
{
	// Creates a 1 x 1 child at the origin, with the parent also as host; its real size comes from
	// the controllers set afterwards.
	return new_window_with_host(name, 0, 0, 1, 1, wm->color1, parent, parent, handler, wm);
}

uint32_t average_color(uint32_t a, uint32_t b)
{
	uint32_t r = 0;
	// Each of the four bytes is averaged separately. A byte sum is at most 510, so its half fits
	// back into the byte and no carry crosses channels: 0x00FF0000 and 0x00000000 give 0x007F0000.
	for (int sh = 0; sh < 32; sh += 8) r |= ((((a >> sh) & 0xFF) + ((b >> sh) & 0xFF)) / 2) << sh;
	return r;
}

// Stored positions may come from a larger window or a smaller scale, and the
// window may shrink: every divider is kept inside the window, and the
// timeline keeps one scroll-bar size of its own, so that no pane lies wholly
// below the window's edge. The first divider stays above the second.
void fit_dividers(kalder_window_data* d, int64_t xs, int64_t ys, window_manager* wm)
{
	const int64_t S = wm->scrollbar_size;
	// With ys = 600 and S = 20, the second divider is held between 0 and 560; if it sits at 300,
	// the first is held between 0 and 280. limit returns 0 whenever hi is negative, which happens
	// when the window is smaller than the margins.
	auto limit = [](int64_t v, int64_t hi) { return std::max<int64_t>(std::min(v, hi), 0); };
	int64_t bottom = ys - S;   // the lowest y of the first divider
	if (d->divider2) {
		d->divider2->y = (int16_t)limit(d->divider2->y, ys - 2 * S);
		// The first divider's lowest y is one scroll-bar size above the second divider.
		bottom = std::min<int64_t>(bottom, d->divider2->y - S);
	}
	if (d->divider) d->divider->y = (int16_t)limit(d->divider->y, bottom);
	if (d->vdivider) d->vdivider->x = (int16_t)limit(d->vdivider->x, xs - S);
}

void create_views(kalder_window_data* d, window* win, window_manager* wm)
{
	int S = wm->scrollbar_size;
	int ys = win->ysize, xs = win->xsize;
	// Each key is read twice: once for the scaled value, and once to see whether it was missing
	// (-1), in which case a proportional default replaces the scaled -1.
	int div_y = scale_by_screen_zoom(oprofile_get_int_value("hdiv1_y", -1, nullptr), 0, wm);
	// The defaults are half the height for the first divider, three quarters for the second and a
	// quarter of the width for the vertical one: 400, 600 and 200 on an 800 x 800 window.
	if (oprofile_get_int_value("hdiv1_y", -1, nullptr) == -1) div_y = ys / 2;
	int div2_y = scale_by_screen_zoom(oprofile_get_int_value("hdiv2_y", -1, nullptr), 0, wm);
	if (oprofile_get_int_value("hdiv2_y", -1, nullptr) == -1) div2_y = ys * 3 / 4;
	int vdiv_x = scale_by_screen_zoom(oprofile_get_int_value("vdiv1_x", -1, nullptr), 0, wm);
	if (oprofile_get_int_value("vdiv1_x", -1, nullptr) == -1) vdiv_x = xs / 4;
	// Only the first and vertical positions are clamped here; the second is set against div_y
	// below, and fit_dividers clamps all three at the end.
	if (div_y > ys - S) div_y = ys - S;
	if (div_y < 0) div_y = 0;
	if (vdiv_x > xs - S) vdiv_x = xs - S;
	if (vdiv_x < 0) vdiv_x = 0;

	// Its Y limits depend on show_timeline, the same setting that decides below whether a second
	// divider is created.
	d->divider = new_window("Divider", 0, div_y, 16 * S, S, wm->button_color, win, divider_handler, wm);
	if (d->divider) {
		set_window_controller(d->divider, CONTROLLER_X1, wm, 0);
		set_window_controller(d->divider, CONTROLLER_X2, wm, LAYOUT_PERCENT, 100);
		if (d->show_timeline) {
			set_window_controller(d->divider, CONTROLLER_Y1, wm, LAYOUT_FAR_SIDE, LAYOUT_MIN, 2 * S,
				LAYOUT_NEAR_SIDE, LAYOUT_MAX, 0);
			set_window_controller(d->divider, CONTROLLER_Y2, wm, LAYOUT_FAR_SIDE, LAYOUT_MIN, S, LAYOUT_NEAR_SIDE,
				LAYOUT_MAX, S);
		} else {
			set_window_controller(d->divider, CONTROLLER_Y1, wm, LAYOUT_FAR_SIDE, LAYOUT_MIN, S, LAYOUT_NEAR_SIDE,
				LAYOUT_MAX, 0);
			set_window_controller(d->divider, CONTROLLER_Y2, wm, LAYOUT_FAR_SIDE, LAYOUT_MIN, 0, LAYOUT_NEAR_SIDE,
				LAYOUT_MAX, S);
		}
	}
	// Fills the window from the top down to the first divider; if the divider could not be
	// created, the view gets no lower controller.
	d->pat_editor = plain_view("Pattern editor", pat_editor_container_handler, win, wm);
	if (d->pat_editor) {
		set_window_controller(d->pat_editor, CONTROLLER_X1, wm, 0);
		set_window_controller(d->pat_editor, CONTROLLER_Y1, wm, 0);
		set_window_controller(d->pat_editor, CONTROLLER_X2, wm, LAYOUT_PERCENT, 100);
		if (d->divider)
			set_window_controller(d->pat_editor, CONTROLLER_Y2, wm, LAYOUT_REF_WINDOW, d->divider,
				LAYOUT_REF_Y);
		// on_close clears this again if it still points here.
		wm->fallback_window = d->pat_editor;
	}
	// Lays a view across the full width, from the bottom of top (when given) to the top of bottom,
	// or to the window's bottom when bottom is null.
	auto below = [&](window* v, window* top, window* bottom) {
		if (!v) return;
		set_window_controller(v, CONTROLLER_X1, wm, 0);
		if (top) set_window_controller(v, CONTROLLER_Y1, wm, LAYOUT_REF_WINDOW, top, LAYOUT_REF_Y2);
		set_window_controller(v, CONTROLLER_X2, wm, LAYOUT_PERCENT, 100);
		if (bottom)
			set_window_controller(v, CONTROLLER_Y2, wm, LAYOUT_REF_WINDOW, bottom, LAYOUT_REF_Y);
		else
			set_window_controller(v, CONTROLLER_Y2, wm, LAYOUT_PERCENT, 100);
	};
	if (d->show_timeline) {
		// Keeps the second divider at least one scroll-bar size below the first: div_y 400, S 20
		// and a stored 300 give 420.
		int y2 = std::max(div_y + S, div2_y);
		d->divider2 = new_window("Divider2", 0, y2, 16 * S, S, wm->button_color, win, divider_handler, wm);
		if (d->divider2) {
			set_window_controller(d->divider2, CONTROLLER_X1, wm, 0);
			set_window_controller(d->divider2, CONTROLLER_Y1, wm, LAYOUT_FAR_SIDE, LAYOUT_MIN, S, LAYOUT_NEAR_SIDE,
				LAYOUT_MAX, S);
			set_window_controller(d->divider2, CONTROLLER_X2, wm, LAYOUT_PERCENT, 100);
			set_window_controller(d->divider2, CONTROLLER_Y2, wm, LAYOUT_FAR_SIDE, LAYOUT_MIN, 0, LAYOUT_NEAR_SIDE,
				LAYOUT_MAX, 2 * S);
		}
		d->net_editor = plain_view("Sound net editor", sound_net_main_win_handler, win, wm);
		below(d->net_editor, d->divider, d->divider2);
		d->timeline = plain_view("Timeline", timeline_handler, win, wm);
		below(d->timeline, d->divider2, nullptr);
		// Placed after the network editor is created, since that view is what sets vdivider.
		if (d->divider2 && d->vdivider) divider_set_window(d->divider2, d->vdivider, 0, wm);
		if (d->divider && d->divider2) {
			// Each horizontal divider is told about the other.
			divider_set_neighbour(d->divider, d->divider2, wm);
			divider_set_neighbour(d->divider2, d->divider, wm);
		}
	} else {
		// Without the timeline, both views hang below the single divider and reach down to the
		// window's bottom.
		d->timeline = plain_view("Timeline", timeline_handler, win, wm);
		below(d->timeline, d->divider, nullptr);
		d->net_editor = plain_view("Sound net editor", sound_net_main_win_handler, win, wm);
		below(d->net_editor, d->divider, nullptr);
	}
	// The vertical divider belongs to the network editor, which sets it.
	if (d->vdivider) {
		// Only now can vdivider exist, so the position read above is applied here.
		d->vdivider->x = (int16_t)vdiv_x;
		if (d->divider) divider_set_window(d->divider, d->vdivider, 0, wm);
		divider_set_window(d->vdivider, d->divider, 0, wm);
	}
	// Runs last, because div2_y was never clamped above and the first divider's limit depends on
	// the second.
	fit_dividers(d, xs, ys, wm);
}

void create_buttons(kalder_window_data* d, window* win, window_manager* wm)
{
	int S = wm->scrollbar_size;
	const char* tb1;
	const char* tb2;
	// Profile layouts take precedence over these size-dependent defaults; the second toolbar is
	// built only when the timeline's divider exists.
	main_toolbar_defaults(wm, &tb1, &tb2);
	add_kalder_widgets(win, d->divider, 0, 0, oprofile_get_str_value("tb1_cfg", tb1, nullptr));
	if (d->divider2) add_kalder_widgets(win, d->divider2, 0, 0, oprofile_get_str_value("tb2_cfg", tb2, nullptr));
	// Starts as a zeroed 256-byte buffer, so make_main_menu's first item is appended without a
	// leading newline.
	d->main_menu_text = (char*)omem_znew(256, "kalder_handler");
	set_button_icon(36, win);
	d->main_menu_button = new_window(app_get_string(74), 0, 0, S, S, wm->button_color, win, button_handler, wm);
	if (d->main_menu_button) set_window_action_handler(d->main_menu_button, main_menu_action, nullptr);
	make_main_menu(win);
	const char* back = app_get_string(1);
	// The back button is at least the standard button width and sits just right of the square menu
	// button.
	int bw = std::max(button_optimal_width(back, 0, 0, wm), (int)wm->button_xsize);
	d->back_button = new_window(back, S, 0, bw, S, average_color(wm->red, wm->button_color), win, button_handler, wm);
	if (d->back_button) {
		// Starts hidden through both the flag and visible.
		d->back_button->flags |= WIN_FLAG_HIDDEN;
		d->back_button->visible = 0;
		set_window_action_handler(d->back_button, kalder_stack_back_action, nullptr);
	}
}

// Order matters: the engine and the fields the views read are set up before create_views, and the
// buttons come after it because the toolbars attach to the dividers that create_views makes.
void on_create(window* win, window_manager* wm)
{
	kalder_window_data* d = (kalder_window_data*)win->data;
	d->win = win;
	// The main window is its own host.
	win->host = win;
	d->sound = wm->sound;
	if (d->sound) *(uint32_t*)(d->sound + 1) = 0;
	d->linenum_offset = oprofile_get_int_value("linenum_offset", 0, nullptr);
	d->linenum_hex = oprofile_get_int_value("linenum_hex", 0, nullptr) != 0;
	d->tracknum_hex = oprofile_get_int_value("tracknum_hex", 0, nullptr) != 0;
	d->edit_state = 0;
	d->edit_step = 1;
	d->new_module_x = KALDER_NEW_MODULE_UNSET;
	d->new_module_y = KALDER_NEW_MODULE_UNSET;
	d->draw_mode = -1;
	load_prev_brush(win);
	d->wav_format = 1;

	int S = wm->scrollbar_size;
	int tl = oprofile_get_int_value("show_timeline", -1, nullptr);
	// When unset, the timeline is shown if the screen is more than 18 scroll-bar sizes tall: S =
	// 40 on an 800-pixel screen gives 20, shown, while S = 50 gives 16, hidden. A stored value
	// counts by its low 16 bits, as in display_option.
	d->show_timeline = tl == -1 ? (S > 0 && wm->screen_ysize / S > 18) : ((tl & 0xFFFF) != 0);
	// By default, touch control turns on the selection buttons of the first two views and turns
	// off their scroll bars; stored values override this.
	d->show_sel_btn_p = display_option("show_sel_btn_p", wm->touch_control);
	d->show_sel_btn_t = display_option("show_sel_btn_t", wm->touch_control);
	d->show_sel_btn_m = display_option("show_sel_btn_m", 1);
	d->show_sbars_p = display_option("show_sbars_p", !wm->touch_control);
	d->show_sbars_t = display_option("show_sbars_t", !wm->touch_control);

	d->light_spots[0] = light_spot_make(1, wm);
	d->light_spots[1] = light_spot_make(2, wm);
	int32_t cell = 0;
	d->icons = icons_make_atlas(wm, &cell);
	d->icon_xsize = d->icon_ysize = cell;

	d->sound_slot = 0;
	d->last_play_line = KALDER_NO_PLAY_LINE;
	d->song_par_counter = -1;
	d->tgrid_counter = -1;
	d->autosave_timer = -1;
	// The engine exists only when there is sound output; without it, every engine-dependent path
	// sees a null engine.
	if (d->sound) {
		d->engine = (kalder_engine*)omem_znew(sizeof(kalder_engine), "kalder_handler");
		if (d->engine) {
			kalder_engine_init(KALDER_MAIN_ENGINE_FLAGS, d->sound->freq, win, d->sound, kalder_sound_stream_control, d,
				d->engine);
			// Slot 0 renders through kalder_render_callback, which gets this engine back as the
			// slot's user data.
			ombrel_sound_set_slot_callback(d->sound, 0, kalder_render_callback, d->engine);
			ombrel_sound_play(d->sound, 0);
			d->engine->sel_module = 1;
			d->engine->selected_module = 1;
		}
	}
	// The profile value is in minutes: 5 gives 300000 milliseconds.
	d->autosave_period = oprofile_get_int_value("autosave", 0, nullptr) * 60000;
	session_autosave_start(d);

	create_views(d, win, wm);
	create_buttons(d, win, wm);
}

// The divider positions are the user's only when they were laid out on the
// user's own screen: a run without a window lays them out on a 128 x 128
// stand-in, and a size or scale given for one run on the command line lays
// them out for a screen the next start does not have.
bool layout_is_the_users(window_manager* wm)
{
	if (wm->flags & WM_FLAG_NOWINDOW) return false;
	for (const char* key : { "width", "height", "scale" })
		if (oprofile_is_run_only(key, nullptr)) return false;
	return true;
}

void on_close(window* win, window_manager* wm)
{
	kalder_window_data* d = (kalder_window_data*)win->data;
	// Tool windows under the root reach this data: they go while it lives. Each
	// clears its own field when it is removed.
	for (window** tool : { &d->theremin, &d->find_window, &d->proj_props, &d->module_props })
		if (*tool) remove_window(*tool, wm);
	if (d->toolbar) remove_window((window*)d->toolbar, wm);
	if (d->draw_toolbar) remove_window((window*)d->draw_toolbar, wm);
	// The session is saved while the engine still exists, before the engine is closed below.
	session_save(d);
	if (d->engine) {
		// The slot callback is removed before the engine is closed and freed, so the sound slot no
		// longer hands that engine to the render callback.
		if (d->sound) ombrel_sound_remove_slot_callback(d->sound, 0);
		kalder_engine_close(d->engine);
		omem_free(d->engine);
		d->engine = nullptr;
	}
	for (image*& img : d->light_spots) {
		remove_image(img);
		img = nullptr;
	}
	remove_image(d->icons);
	d->icons = nullptr;
	omem_free(d->proj_name);
	d->proj_name = nullptr;
	omem_free(d->main_menu_text);
	d->main_menu_text = nullptr;
	save_prev_brush(win);
	if (d->autosave_timer >= 0) remove_timer(d->autosave_timer, wm);
	d->autosave_timer = -1;
	for (char*& n : d->saved_names) {
		omem_free(n);
		n = nullptr;
	}
	// Cleared only while the fallback is still this pattern editor, so another window's setting is
	// left alone.
	if (wm->fallback_window == d->pat_editor) wm->fallback_window = nullptr;
	// Positions are stored with the opposite direction flag from the reads in create_views, and
	// only when layout_is_the_users allows it.
	if (layout_is_the_users(wm)) {
		if (d->divider) oprofile_set_int_value("hdiv1_y", scale_by_screen_zoom(d->divider->y, 1, wm), nullptr);
		if (d->divider2) oprofile_set_int_value("hdiv2_y", scale_by_screen_zoom(d->divider2->y, 1, wm), nullptr);
		if (d->vdivider) oprofile_set_int_value("vdiv1_x", scale_by_screen_zoom(d->vdivider->x, 1, wm), nullptr);
	}
	if (wm->exit_request != 2) oprofile_save(nullptr);
}

int brief_instruction_action(void*, window* win, window_manager* wm)
{
	// Dialog result 1 opens the link in application text 547; the handler returns 1 whatever the
	// result.
	if (win->action_result == 1) open_url(wm, app_get_string(547));
	return 1;
}

}

int kalder_handler(wm_event* evt, window_manager* wm)
{
	window* win = evt->window;
	switch (evt->type) {
	// The window manager asks for this size to allocate win->data, which on_create then fills.
	case EVT_GET_DATA_SIZE: return (int)sizeof(kalder_window_data);
	case EVT_AFTER_CREATE: on_create(win, wm); return 0;
	case EVT_BEFORE_CLOSE: on_close(win, wm); return 0;
	case EVT_SCREEN_RESIZE:
		// The desktop has its new size already; the views are laid out after this.
		if (win->data && win->parent)
			fit_dividers((kalder_window_data*)win->data, win->parent->xsize, win->parent->ysize, wm);
		return 0;
	case EVT_TOUCH_DOWN:
	case EVT_TOUCH_UP:
	// Touch events that reach the main window itself are consumed here.
	case EVT_TOUCH_MOVE: return 1;
	case EVT_ENGINE_NOTICE:
		// A notice with x = 0 refreshes the main buttons; any other notice passes on.
		if (evt->x == 0) {
			main_reset_buttons(win, 1);
			return 1;
		}
		return 0;
	default: return 0;
	}
}

// The entry points here that take the main window run it through this check; a null or foreign
// window is logged with the caller's name and yields null.
kalder_window_data* check_kalder_win(window* win, const char* caller)
{
	if (!win) {
		olog_message("%s(): check_kalder_win: NULL\n", caller);
		return nullptr;
	}
	if (win->handler != kalder_handler) {
		olog_message("%s(): check_kalder_win: not Kalder window (%s)\n", caller, win->name ? win->name : "");
		return nullptr;
	}
	return (kalder_window_data*)win->data;
}

window* find_kalder_win(window_manager* wm)
{
	// Searches from the root by handler; returns null when there is no root or no main window.
	return wm->root ? find_window_by_handler(wm->root, kalder_handler) : nullptr;
}

int kalder_sound_stream_control(int code, void* data, kalder_engine* engine)
{
	kalder_window_data* d = (kalder_window_data*)data;
	if (!d || !d->sound) return 0;
	ombrel_sound* ss = d->sound;
	int slot = d->sound_slot;
	switch (code) {
	case KALDER_CB_LOCK: ombrel_sound_stream_lock(ss); return 0;
	case KALDER_CB_UNLOCK: ombrel_sound_stream_unlock(ss); return 0;
	case KALDER_CB_STOP_SLOT: ombrel_sound_stop(ss, slot); return 0;
	case KALDER_CB_START_SLOT: ombrel_sound_play(ss, slot); return 0;
	case KALDER_CB_SET_SYNC: ombrel_sound_set_sync_flag(ss, slot, 1); return 0;
	case KALDER_CB_SYNC_OFFSET:
		if (engine) ombrel_sound_sync(ss, slot, engine->sync_offset);
		return 0;
	case KALDER_CB_INPUT_ON: ombrel_sound_input(ss, 1); return 0;
	case KALDER_CB_INPUT_OFF: ombrel_sound_input(ss, 0); return 0;
	case KALDER_CB_SLOT_STOPPED: return ombrel_sound_is_stopped(ss, slot);
	default: return 0;
	}
}

int kalder_render_callback(ombrel_sound* ss, int slot)
{
	if (!ss) return 0;
	// The engine is the user data that on_create registered with slot 0.
	return kalder_render_sound_slot(ss, slot, (kalder_engine*)ss->slots[slot].user_data);
}

void kalder_brief_instruction(window_manager* wm)
{
	window* decorator = dialog_open(app_get_string(537), app_get_string(536), app_get_string(538), 1, wm);
	if (!decorator) return;
	// dialog_open returns the decorator, so the action handler goes on the dialog inside it.
	window* dlg = find_child_by_handler(decorator, dialog_handler);
	if (dlg) set_window_action_handler(dlg, brief_instruction_action, nullptr);
}

void kalder_did_finish_launching(window* win)
{
	kalder_window_data* d = check_kalder_win(win, "kalder_did_finish_launching");
	if (!d) return;
	window_manager* wm = win->wm;
	kalder_stack_init(win);
	// A project given on the command line skips the session restore, the template, the first-start
	// instructions and the banner; only the stack is cleared.
	if (d->from_cmdline) {
		kalder_stack_clear(win);
		return;
	}
	bool loaded = false;
	char* name = kalder_stack_get_name(win, d->stack_level);
	if (name && ofs_get_file_size(name) > 0) {
		// When the key is unset (-1), the user is asked; any stored value, 0 included, restores
		// without asking. A nonzero answer drops the saved stack.
		int ask = oprofile_get_int_value("auto_session_restore", -1, nullptr);
		int answer = 0;
		if (ask == -1) answer = proj_ask(nullptr, app_get_string(535), wm_get_string(3), wm);
		if (answer != 0) {
			kalder_stack_clear(win);
		} else if (load_proj_with_name(name, 0, 256, win) == 0) {
			omem_free(d->proj_name);
			d->proj_name = nullptr;
			loaded = true;
		} else {
			ofs_remove_file(name);
		}
	}
	omem_free(name);
	// Any start that restored nothing gets the template.
	if (!loaded) load_proj_template(win);
	// Without a window nobody reads the instructions: the first start with one shows them.
	if (!(wm->flags & WM_FLAG_NOWINDOW) && oprofile_get_int_value("startmsg", 0, nullptr) <= 0) {
		// The flag is saved at once, so the instructions appear only once even if the run ends
		// without another profile save.
		oprofile_set_int_value("startmsg", 1, nullptr);
		oprofile_save(nullptr);
		kalder_brief_instruction(wm);
	}
	// Guarded by a process-wide flag, so a restart pass within the same process shows and logs
	// nothing.
	if (!g_launch_banner_shown) {
		g_launch_banner_shown = true;
		char status[256];
		snprintf(status, sizeof(status), "Kalder\n%s\n%s", KALDER_VERSION_TEXT, __DATE__);
		show_status_message(status, 4, wm);
		int freq = d->engine && d->engine->net ? d->engine->net->sampling_freq : 0;
		olog_message("Kalder %s %s %s; driver: %s; %s; sample rate: %d; ARCH: %s%s; OS: %s\n", KALDER_VERSION_TEXT, __DATE__,
			__TIME__, d->sound ? ombrel_sound_get_driver_info(d->sound) : "", "32bit floating-point", freq, KALDER_ARCH,
			"", "linux");
	}
}

void main_toolbar_defaults(window_manager* wm, const char** tb1, const char** tb2)
{
	// A screen at most 12 scroll-bar sizes wide gets the narrow toolbars.
	int S = wm->scrollbar_size;
	// S = 40 on a 480-pixel-wide screen gives 12, which is narrow, while 520 gives 13, which is
	// wide. The narrow layout moves undo and redo from the first toolbar to the second.
	bool narrow = S > 0 && wm->screen_xsize / S <= 12;
	*tb1 = narrow ? ">,stop,play3,play,play2,rec,lev,vol" : "<,undo,redo,>,stop,play3,play,play2,rec,lev,vol";
	*tb2 = narrow ? ">,cpu,<,undo,redo,clock" : ">,cpu,<,clock";
}

void get_button_icon(int n, int* x, int* y, window* win)
{
	kalder_window_data* d = check_kalder_win(win, "get_button_icon");
	if (!d) return;
	icons_get_position(n, d->icon_xsize, x, y);
}

void set_button_icon(int n, window* win)
{
	kalder_window_data* d = check_kalder_win(win, "set_button_icon");
	if (!d || !d->icons) return;
	icons_set_next_button(n, d->icons, d->icon_xsize, win->wm);
}

int change_button_icon(window* button, int n, window* main_win)
{
	kalder_window_data* d = check_kalder_win(main_win, "change_button_icon");
	// Returns -1 when main_win is not the main window or the icon atlas is missing; the same
	// square view serves as both button images.
	if (!d || !d->icons) return -1;
	int x, y;
	icons_get_position(n, d->icon_xsize, &x, &y);
	image_view v = { d->icons, x * 2048, y * 2048, d->icon_xsize * 2048, d->icon_xsize * 2048, d->icon_xsize,
		d->icon_xsize };
	button_set_images(button, &v, &v);
	return 0;
}

int get_pat_num(window* win)
{
	kalder_window_data* d = check_kalder_win(win, "get_pat_num");
	// Returns -1 when there is no engine, when the current pattern lies outside 0 to pats_num - 1,
	// or when its slot is empty.
	if (!d || !d->engine) return -1;
	kalder_engine* e = d->engine;
	int p = e->cur_pattern;
	if (p < 0 || p >= e->pats_num || !e->pats[p]) return -1;
	return p;
}

namespace {
void edit_mode_key(char* key, size_t size, int view, int instance)
{
	static const char* names[] = { "edit_mode_p", "edit_mode_m", "edit_mode_t" };
	// An out-of-range view clamps to the nearest name; instance 0 gives the bare key and any other
	// instance is appended, e.g. view 1, instance 2 gives "edit_mode_m2".
	const char* base = names[std::clamp(view, 0, 2)];
	if (instance) snprintf(key, size, "%s%d", base, instance);
	else snprintf(key, size, "%s", base);
}
}

void save_edit_mode(int view, int instance, int value)
{
	char key[64];
	edit_mode_key(key, sizeof(key), view, instance);
	oprofile_set_int_value(key, value, nullptr);
}

int load_edit_mode(int view, int instance, window* win)
{
	char key[64];
	edit_mode_key(key, sizeof(key), view, instance);
	int v = oprofile_get_int_value(key, -1, nullptr);
	// A missing key gets 1 under touch control, else 0, and this default is stored so that later
	// reads return the same value.
	if (v == -1) {
		v = win && win->wm && win->wm->touch_control ? 1 : 0;
		oprofile_set_int_value(key, v, nullptr);
	}
	return v;
}
