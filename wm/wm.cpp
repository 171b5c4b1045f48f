// Window manager start-up and shutdown: the profile options, the display
// device table with its fallback to the window-less device, and the saving of
// the window size at the end.
#include "wm/wm.h"
#include "base/ombrel.h"
#include "base/oprofile.h"
#include "wm/frame.h"
#include "wm/theme.h"
#include "wm/x11_device.h"
#include <algorithm>
#include <cstddef>
#include <cstring>

namespace {
int profile_int(const char* key, int32_t def)
{
	return oprofile_get_int_value(key, def, nullptr);
}

bool profile_has(const char* key)
{
	// Checks only that the key exists, so a key set to 0 still counts as present.
	return oprofile_get_str_value(key, nullptr, nullptr) != nullptr;
}

// A profile value outside lo..hi reads as the default.
int profile_int_in(const char* key, int32_t def, int32_t lo, int32_t hi)
{
	// A doubleclick value of 20000 is outside 0..10000 and reads as 200.
	int32_t v = profile_int(key, def);
	return v < lo || v > hi ? def : v;
}

// Names for log_flags. The angle and zoom bits are not in the table and are never printed.
const struct
{
	uint32_t bit;
	const char* name;
} g_flag_names[] = {
	{ WM_FLAG_SCALABLE, "SCALABLE" },
	{ WM_FLAG_NOBORDER, "NOBORDER" },
	{ WM_FLAG_FULLSCREEN, "FULLSCREEN" },
	{ WM_FLAG_MAXIMIZED, "MAXIMIZED" },
	{ WM_FLAG_TOUCHCONTROL, "TOUCHCONTROL" },
	{ WM_FLAG_OPTIMIZE_MOVE_EVENTS, "OPTIMIZE_MOVE_EVENTS" },
	{ WM_FLAG_NOSCREENROTATE, "NOSCREENROTATE" },
	{ WM_FLAG_LANDSCAPE_ONLY, "LANDSCAPE_ONLY" },
	{ WM_FLAG_PORTRAIT_ONLY, "PORTRAIT_ONLY" },
	{ WM_FLAG_NOCURSOR, "NOCURSOR" },
	{ WM_FLAG_VSYNC, "VSYNC" },
	{ WM_FLAG_FRAMEBUFFER, "FRAMEBUFFER" },
	{ WM_FLAG_NOWINDOW, "NOWINDOW" },
	{ WM_FLAG_NOSYSBARS, "NOSYSBARS" },
	{ WM_FLAG_NO_FONT_UPSCALE, "NO_FONT_UPSCALE" },
};

void log_flags(uint32_t flags)
{
	const uint32_t placement = WM_FLAG_ANGLE_MASK | WM_FLAG_ZOOM_MASK;
	// Nothing is logged when only angle or zoom bits are set. Each strncat is limited to the space
	// left, so a long list is cut at 255 characters.
	if ((flags & ~placement) == 0) return;
	char line[256] = "WM: flags ";
	for (const auto& f : g_flag_names) {
		if (!(flags & f.bit)) continue;
		strncat(line, f.name, sizeof(line) - strlen(line) - 1);
		strncat(line, " ", sizeof(line) - strlen(line) - 1);
	}
	olog_message("%s\n", line);
}

uint32_t read_profile_flags(uint32_t flags)
{
	int rotate = profile_int("rotate", 0);
	// Rotation is given in degrees: 270 gives 3 quarter turns, and 450 gives 5 % 4 = 1. The bits
	// are ORed into whatever angle the caller passed.
	if (rotate > 0) flags |= (uint32_t)((rotate / 90) % 4) << WM_FLAG_ANGLE_SHIFT;
	int zoom = profile_int("zoom", 0);
	// Zoom 9 gives 9 % 8 = 1. Values of 0 or less leave the field as it is, and a field of 0 means
	// no zoom.
	if (zoom > 0) flags |= (uint32_t)(zoom % 8) << WM_FLAG_ZOOM_SHIFT;
	if (profile_has("fullscreen")) flags |= WM_FLAG_FULLSCREEN;
	if (profile_has("maximized")) flags |= WM_FLAG_MAXIMIZED;
	if (profile_has("vsync")) flags |= WM_FLAG_VSYNC;
	// With the default of -1 the caller's FRAMEBUFFER bit stays as it is; only an explicit 0 or 1
	// changes it.
	int fb = profile_int("framebuffer", -1);
	if (fb == 1) flags |= WM_FLAG_FRAMEBUFFER;
	if (fb == 0) flags &= ~(uint32_t)WM_FLAG_FRAMEBUFFER;
	flags |= WM_FLAG_OPTIMIZE_MOVE_EVENTS;
	if (profile_has("nowin")) flags |= WM_FLAG_NOWINDOW;
	if (profile_has("noborder")) flags |= WM_FLAG_NOBORDER;
	if (profile_has("nocursor")) flags |= WM_FLAG_NOCURSOR;
	if (profile_has("nosysbars")) flags |= WM_FLAG_NOSYSBARS;
	if (profile_has("no_font_upscale")) flags |= WM_FLAG_NO_FONT_UPSCALE;
	return flags;
}

// Profile values of user-interface options; out-of-range values take the default.
void read_profile_options(window_manager* wm)
{
	// Angle and zoom come from wm->flags, so this must run after read_profile_flags has set them.
	wm->per_window_redraw = profile_int("swap_behavior", 0) != 0;
	wm->screen_angle = (int32_t)((wm->flags & WM_FLAG_ANGLE_MASK) >> WM_FLAG_ANGLE_SHIFT);
	wm->screen_zoom = (int32_t)((wm->flags & WM_FLAG_ZOOM_MASK) >> WM_FLAG_ZOOM_SHIFT);
	if (wm->screen_zoom == 0) wm->screen_zoom = 1;
	wm->screen_ppi = profile_int_in("ppi", 0, 0, 0x7FFFFFFF);
	// Values are in 256ths: 512 gives 2.0. The default of 0 gives 0, which wm_init turns into 1.0
	// after the device starts.
	wm->screen_scale = (float)profile_int_in("scale", 0, 0, 0x7FFFFFFF) / 256;
	wm->screen_font_scale = (float)profile_int_in("fscale", 0, 0, 0x7FFFFFFF) / 256;
	if (profile_has("show_virt_kbd")) wm->show_virtual_keyboard = 1;
	// When both keys are present, hide_virt_kbd wins because it is read second.
	if (profile_has("hide_virt_kbd")) wm->show_virtual_keyboard = 0;
	// Zoom buttons are on unless the profile sets zoombtns to 0.
	wm->zoom_buttons = profile_int("zoombtns", -1) != 0;
	wm->double_click_time = profile_int_in("doubleclick", 200, 0, 10000);
	wm->key_repeat_delay = profile_int_in("ar_d1", 333, 0, 0x7FFFFFFF);
	wm->key_repeat_rate = profile_int_in("ar_f1", 20, 0, 0x7FFFFFFF);
	wm->button_repeat_delay = profile_int_in("ar_d2", 500, 0, 0x7FFFFFFF);
	wm->button_repeat_rate = profile_int_in("ar_f2", 20, 0, 0x7FFFFFFF);
	// Font numbers are limited to 0..WM_FONTS-1, and the big font becomes the default font of new
	// windows.
	wm->font_monospace = (uint8_t)profile_int_in("font_mm", 0, 0, WM_FONTS - 1);
	wm->font_big = (uint8_t)profile_int_in("font_b", 1, 0, WM_FONTS - 1);
	wm->font_small = (uint8_t)profile_int_in("font_s", WM_DEFAULT_FONT_SMALL, 0, WM_FONTS - 1);
	wm->default_font = wm->font_big;
}

int start_device(const char* name, int xsize, int ysize, window_manager* wm)
{
	// The X11 device clears FRAMEBUFFER: it has no framebuffer to draw into.
	x11_set_device_ops(wm);
	// Below 1 there would be no frame period at all, and above 1000 the
	// whole-ms one would be 0: either way a loop that never sleeps.
	wm->max_fps = std::min(profile_int_in("maxfps", 60, 1, 0x7FFFFFFF), 1000);
	// The stride and offset are reset before each start attempt.
	wm->fb_xstride = 1;
	wm->fb_ystride = 0;
	wm->fb_offset = 0;
	// The chosen device is tried first unless the window-less mode was asked for. On failure the
	// manager falls back to the empty device, and the result is 1 only when that start fails too.
	if (!(wm->flags & WM_FLAG_NOWINDOW)) {
		int r = wm->dev_start(name, xsize, ysize, wm);
		if (r == 0) return 0;
		olog_message("Error in device_start() %d\n", r);
	}
	wm->flags |= WM_FLAG_NOWINDOW;
	set_empty_device(wm);
	int r = wm->dev_start(name, xsize, ysize, wm);
	if (r == 0) return 0;
	olog_message("Error in device_start() %d\n", r);
	return 1;
}

// The scales come from profile values of 1/256 and go back to them for the log.
int in_256ths(float scale)
{
	// 1.5 gives 384; values too large for an int are limited to 0x7FFFFFFF.
	double v = (double)scale * 256;
	return v >= 2147483647.0 ? 0x7FFFFFFF : (int)v;
}

void log_screen(window_manager* wm)
{
	// Apart from this line, only values that differ from their defaults are logged.
	olog_message("WM: %d x %d; PPI %d; lang %s\n", wm->screen_xsize, wm->screen_ysize, wm->screen_ppi,
		get_locale_lang());
	if (wm->screen_angle) olog_message("WM: screen_angle = %d\n", wm->screen_angle * 90);
	if (wm->screen_zoom > 1) olog_message("WM: screen_zoom = %d\n", wm->screen_zoom);
	if (wm->screen_scale != 1.0f) olog_message("WM: screen_scale = %d / 256\n", in_256ths(wm->screen_scale));
	if (wm->screen_font_scale != 1.0f)
		olog_message("WM: screen_font_scale = %d / 256\n", in_256ths(wm->screen_font_scale));
	if (wm->font_zoom != 256) olog_message("WM: font_zoom = %d\n", wm->font_zoom);
	log_flags(wm->flags);
}

void free_pool(window_manager* wm)
{
	if (!wm->window_pool) return;
	size_t n = omem_get_size(wm->window_pool) / sizeof(window*);
	// Only pooled records are freed here; windows still in the tree are not touched.
	for (size_t i = 0; i < n; i++) {
		window* w = wm->window_pool[i];
		if (!w) continue;
		omem_free(w->name);
		for (int64_t* c : w->controllers) omem_free(c);
		omem_free(w);
	}
	wm->window_pool = (window**)omem_free(wm->window_pool);
}

// Writes back the window size and the maximized state when they changed.
void save_window_state(window_manager* wm)
{
	// Nothing is written in fullscreen or window-less mode, or when the nosws key is present; the
	// profile is saved only when a value actually changed.
	if (wm->flags & (WM_FLAG_FULLSCREEN | WM_FLAG_NOWINDOW)) return;
	if (profile_has("nosws")) return;
	bool changed = false;
	// The user's stored size applies at the next start, which this write-back would undo.
	if (!wm->prefs.keep_stored_window_size &&
		(profile_int("width", 0) != wm->device_xsize || profile_int("height", 0) != wm->device_ysize)) {
		oprofile_set_int_value("width", wm->device_xsize, nullptr);
		oprofile_set_int_value("height", wm->device_ysize, nullptr);
		changed = true;
	}
	bool maximized = profile_has("maximized");
	// The maximized key is added or removed to match the current flag.
	if ((wm->flags & WM_FLAG_MAXIMIZED) && !maximized) {
		oprofile_set_int_value("maximized", 1, nullptr);
		changed = true;
	}
	if (!(wm->flags & WM_FLAG_MAXIMIZED) && maximized) {
		oprofile_remove_key("maximized", nullptr);
		changed = true;
	}
	if (changed) oprofile_save(nullptr);
}
}

int wm_global_init()
{
	x11_device_global_init();
	return -1;
}
int wm_global_deinit() { return -1; }

uint32_t wm_time_ms(window_manager* wm)
{
	// The clock seams, when set, take the place of the system clocks for all timing.
	return wm->clock_ms ? wm->clock_ms() : otime_ms();
}

uint32_t wm_time_ticks(window_manager* wm)
{
	return wm->clock_ticks ? wm->clock_ticks() : otime_ticks();
}

int wm_init(const char* name, int xsize, int ysize, uint32_t flags, window_manager* wm)
{
	// Only the fields before mbox are cleared, so the host's hooks, clocks, argv and sound stream
	// survive.
	memset((void*)wm, 0, offsetof(window_manager, mbox));
	wm->self = wm;
	wm->init_thread = pthread_self();
	wm->frame_event.type = EVT_FRAME;
	omutex_init(&wm->events_mutex, 0);
	omutex_init(&wm->device_mutex, 0);
	wm->key_repeat_timer_id = -1;
	wm->status_timer = -1;
	wm->pointer_x = wm->pointer_y = -1;
	wm->keymap = keymap_new(wm);

	// The order matters: flags first, because read_profile_options reads angle and zoom from them.
	wm->flags = read_profile_flags(flags);
	wm->name = omem_strdup(oprofile_get_str_value("windowname", name ? name : "", nullptr));
	read_profile_options(wm);

	olog_message("WM: initializing...\n");
	// On failure the name, keymap and mutexes set up above are released here.
	if (start_device(wm->name, xsize, ysize, wm)) {
		// The framework does not call wm_deinit after a failed start.
		wm->name = (char*)omem_free(wm->name);
		keymap_remove(wm->keymap, wm);
		wm->keymap = nullptr;
		omutex_destroy(&wm->events_mutex);
		omutex_destroy(&wm->device_mutex);
		return 1;
	}

	// Defaults are filled in after the start. The PPI is divided by the zoom, so zoom 2 turns the
	// default 110 into 55.
	if (wm->screen_ppi == 0) wm->screen_ppi = 110;
	if (wm->screen_zoom > 1) wm->screen_ppi /= wm->screen_zoom;
	if (wm->screen_scale == 0) wm->screen_scale = 1.0f;
	if (wm->screen_font_scale == 0) wm->screen_font_scale = 1.0f;
	if (wm->font_zoom == 0) wm->font_zoom = 256;

	if (profile_has("touchcontrol")) wm->flags |= WM_FLAG_TOUCHCONTROL;
	// pencontrol overrides touchcontrol when both are present.
	if (profile_has("pencontrol")) wm->flags &= ~(uint32_t)WM_FLAG_TOUCHCONTROL;
	wm->touch_control = (wm->flags & WM_FLAG_TOUCHCONTROL) ? 1 : 0;
	wm->dev_vsync((wm->flags & WM_FLAG_VSYNC) ? 1 : 0, wm);

	log_screen(wm);
	prepare_fonts(wm);
	wm_set_metrics(wm->screen_xsize, wm->screen_ysize, wm->screen_ppi, wm->screen_scale, wm->screen_font_scale,
		wm->font_zoom, wm);

	wm->prefs.page_ysize = 200;
	// The theme number comes from the profile, with 3 as the default.
	wm->builtin_theme = profile_int("builtin_theme", 3);
	set_theme_colors(wm);
	olog_message("WM: ready\n");
	wm_keep_awake(wm);
	wm_set_ready(wm, true);
	return 0;
}

void wm_deinit(window_manager* wm)
{
	// Readiness is cleared first, so posting from other threads is refused while teardown runs.
	wm_set_ready(wm, false);
	wm_forget_alone(wm);
	free_pool(wm);
	for (image*& img : wm->font_images) {
		remove_image(img);
		img = nullptr;
	}
	for (wm_font& f : wm->fonts) f.img = nullptr;
	if (wm->screen_lock_count > 0) {
		olog_message("WM: WARNING. Screen is still locked (%d)\n", wm->screen_lock_count);
		// A device whose unlock does not count down must not hang the shutdown.
		while (wm->screen_lock_count > 0) {
			int before = wm->screen_lock_count;
			wm->dev_screen_unlock(nullptr, wm);
			if (wm->screen_lock_count >= before) break;
		}
	}
	wm->name = (char*)omem_free(wm->name);
	wm->title = (char*)omem_free(wm->title);
	wm->status_text = (char*)omem_free(wm->status_text);
	for (char*& s : wm->result_strings) s = (char*)omem_free(s);
	wm->fdialog.clip_path = (char*)omem_free(wm->fdialog.clip_path);
	wm->fdialog.clip_name = (char*)omem_free(wm->fdialog.clip_name);
	wm->modal_stack = (modal_entry*)omem_free(wm->modal_stack);
	wm->modal_stack_size = 0;
	wm->screen_buffer = (uint32_t*)omem_free(wm->screen_buffer);
	wm->points_buffer = omem_free(wm->points_buffer);
	keymap_remove(wm->keymap, wm);
	wm->keymap = nullptr;
	if (wm->dev_end) wm->dev_end(wm);
	omutex_destroy(&wm->events_mutex);
	omutex_destroy(&wm->device_mutex);
	// Runs last, after the device has ended; it reads only the flags, the profile and device_xsize
	// and device_ysize.
	save_window_state(wm);
}

void wm_exit_request(window_manager* wm)
{
	// A relaxed atomic store, so it can be called from any thread or a signal handler; a null
	// manager is ignored.
	if (wm) __atomic_store_n(&wm->exit_request, 1, __ATOMIC_RELAXED);
}
