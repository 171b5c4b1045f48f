// "Project properties": the user renames the project, drags tempo, speed and
// the two time grids, types the base version and opens the sync settings.
// Name and version are written into the engine at every edit; the four tempo
// bars go out as commands through the command ring, stamped with the tick
// clock, so the audio thread applies them in order with notes, as it applies
// the pattern effects of the same numbers. Fields and bars follow the engine
// while the user is not busy with them, so effects played back show up here.
#include "app/project/proj_props.h"
#include "app/shell/main_window.h"
#include "app/strings.h"
#include "app/tool_window.h"
#include "base/omem.h"
#include "base/undo.h"
#include "engine/engine.h"
#include "engine/rings.h"
#include "synth/net.h"
#include "wm/decorator.h"
#include "wm/placement.h"
#include "wm/region.h"
#include "wm/theme.h"
#include "wm/widgets/widgets.h"
#include <algorithm>
#include <cstdio>

namespace {

#define MIN_BASE_VERSION 0x01070000u   // 1.7.0.0: older texts fall back to our own version

// Effect numbers of the tempo commands, as in patterns.
#define EFFECT_SPEED 0x0F
#define EFFECT_BPM 0x1F
#define GRID_PREFIX 0xF000
#define GRID2_PREFIX 0xF100

struct proj_props_data
{
	window* win;
	window* main_win;
	kalder_window_data* main;
	window* name;
	window* bpm;
	window* speed;
	window* tgrid;
	window* tgrid2;
	window* version;
	window* close;
	window* sync;
	int32_t ysize;
};

// Each bar shows engine value - offset; its display offset adds it back.
struct bar_def
{
	const char* win_name;
	int string_id;
	int max;
	int offset;
	int normal;
	int flags;
};
const bar_def BARS[4] = {
	{ "BPM", 114, 999, 1, 124, SCROLLBAR_FLAG_QUADRATIC },
	{ "Speed", 115, 30, 1, 5, 0 },
	{ "Time Grid", 116, 30, 2, 2, 0 },
	{ "Time Grid2", 117, 30, 2, 2, 0 },
};

window* content_of(window* decorator)
{
	return decorator ? find_child_by_handler(decorator, proj_props_handler) : nullptr;
}

kalder_engine* engine_of(proj_props_data* d)
{
	return d && d->main ? d->main->engine : nullptr;
}

// The engine's values in bar order: BPM, speed, grid, grid 2.
void engine_values(const kalder_engine* e, int v[4])
{
	v[0] = e->bpm;
	v[1] = e->speed;
	v[2] = e->tgrid;
	v[3] = e->tgrid2;
}

void send_command(kalder_engine* e, int effect, int value, uint32_t time)
{
	kalder_user_event ev = {};
	ev.ctl_effect = (uint16_t)effect;
	ev.value = (uint16_t)value;
	ev.time = time;
	kalder_send_user_command(&ev, e);
}

// Any bar moved: all four values go out. Only the moved bar sends its own
// value; the others re-send what the engine plays now, since effects or an
// import may have set values beyond their bars' ranges that the user never
// touched.
int bar_action(void* user_data, window* bar, window_manager* wm)
{
	proj_props_data* d = (proj_props_data*)user_data;
	kalder_engine* e = engine_of(d);
	if (!e) return 0;
	int v[4];
	engine_values(e, v);
	window* bars[4] = { d->bpm, d->speed, d->tgrid, d->tgrid2 };
	for (int i = 0; i < 4; i++)
		if (bars[i] && bars[i] == bar) v[i] = scrollbar_get_value(bar, wm) + BARS[i].offset;
	uint32_t now = wm_time_ticks(wm);
	send_command(e, EFFECT_SPEED, v[1], now);
	send_command(e, EFFECT_BPM, v[0], now);
	send_command(e, EFFECT_SPEED, GRID_PREFIX | (v[2] & 0xFF), now);
	send_command(e, EFFECT_SPEED, GRID2_PREFIX | (v[3] & 0xFF), now);
	return 0;
}

int name_action(void* user_data, window* field, window_manager* wm)
{
	kalder_engine* e = engine_of((proj_props_data*)user_data);
	if (!e) return 0;
	const char* text = text_get_text(field, wm);
	kalder_rename(e, text ? text : "");
	e->change_counter++;
	return 0;
}

int version_action(void* user_data, window* field, window_manager* wm)
{
	kalder_engine* e = engine_of((proj_props_data*)user_data);
	if (!e) return 0;
	uint32_t v = proj_props_parse_version(text_get_text(field, wm));
	e->version = v;
	if (e->net) e->net->host_value = (int32_t)v;
	e->change_counter++;
	return 0;
}

int close_action(void* user_data, window*, window_manager* wm)
{
	proj_props_data* d = (proj_props_data*)user_data;
	send_event(d->win, EVT_CLOSE_REQUEST, wm);
	return 0;
}

constexpr uint32_t item_id(const char s[5])
{
	return (uint32_t)(uint8_t)s[0] << 24 | (uint32_t)(uint8_t)s[1] << 16 | (uint32_t)(uint8_t)s[2] << 8 |
		(uint32_t)(uint8_t)s[3];
}
const uint32_t SYNC_IDS[6] = { item_id("msn1"), item_id("msn2"), item_id("msn3"), item_id("osn1"), item_id("osn2"),
	item_id("osn3") };

// The six sync bits of the song flags as checkboxes; "OK" records them as one
// undo step, whether they changed or not.
int sync_action(void* user_data, window*, window_manager* wm)
{
	proj_props_data* d = (proj_props_data*)user_data;
	kalder_engine* e = engine_of(d);
	if (!e) return 0;
	dialog_item* items = nullptr;
	for (int group = 0; group < 2; group++) {
		dialog_item* label = dialog_new_item(&items);
		if (!label) break;
		label->type = DIALOG_ITEM_LABEL;
		label->text = app_get_string(417 + group);
		for (int i = 0; i < 3; i++) {
			int bit = group * 3 + i;
			dialog_item* cb = dialog_new_item(&items);
			if (!cb) break;
			cb->type = DIALOG_ITEM_CHECKBOX;
			cb->text = app_get_string(419 + bit);
			cb->max = 1;
			cb->value = (e->song_flags >> bit) & 1;
			cb->id = SYNC_IDS[bit];
			if (i == 0) cb->flags = 2 << DIALOG_ITEM_ROW_SHIFT;   // a row of three
		}
	}
	if (!items) return 0;
	wm->dialog.items = items;
	int answer = dialog_ex(app_get_string(416), nullptr, wm_get_string(1), 1, wm);
	if (answer == 0) {
		uint32_t flags = e->song_flags & ~0x3Fu;
		for (int bit = 0; bit < 6; bit++) {
			dialog_item* cb = dialog_get_item(items, SYNC_IDS[bit]);
			if (cb && cb->value) flags |= 1u << bit;
		}
		undo_action a = {};
		a.type = KALDER_ACTION_SONG_FLAGS;
		a.par0 = (int32_t)flags;
		undo_add_action(&a, &e->undo);
		undo_next_level(&e->undo);
	}
	omem_free(items);
	return 0;
}

void follow_engine(proj_props_data* d, window_manager* wm);

// A widget spanning d .. 100 % - d at y.
window* add_row(proj_props_data* d, const char* name, int y, int ysize, uint32_t color, window_handler handler,
	window_manager* wm)
{
	int dd = wm->interelement_space;
	window* w = new_window(name, dd, y, 1, ysize, color, d->win, handler, wm);
	if (!w) return nullptr;
	set_window_controller(w, CONTROLLER_X1, wm, dd);
	set_window_controller(w, CONTROLLER_X2, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, dd);
	return w;
}

window* add_text_field(proj_props_data* d, const char* name, int y, window_action_handler action,
	window_manager* wm)
{
	window* w = add_row(d, name, y, wm->text_field_ysize, wm->text_background, text_handler, wm);
	if (!w) return nullptr;
	text_set_flags(w, text_get_flags(w) | TEXT_FLAG_REPORT_CHANGES);
	set_window_action_handler(w, action, d);
	return w;
}

void after_create(proj_props_data* d, window* win, window_manager* wm)
{
	d->win = win;
	d->main_win = (window*)win->host;
	d->main = check_kalder_win(d->main_win, "proj_props_handler");
	int dd = wm->interelement_space;
	int line = char_y_size(win->font, wm);
	int y = dd;
	add_row(d, app_get_string(113), y, line, win->color, label_handler, wm);
	y += line;
	d->name = add_text_field(d, "Project name", y, name_action, wm);
	y += wm->text_field_ysize + dd;

	window** bars[4] = { &d->bpm, &d->speed, &d->tgrid, &d->tgrid2 };
	for (int i = 0; i < 4; i++) {
		const bar_def& b = BARS[i];
		wm->widgets.next_scrollbar_options = SCROLLBAR_OPT_CONTROLLER;
		window* bar = add_row(d, b.win_name, y, wm->small_item_ysize, wm->scroll_color, scrollbar_handler, wm);
		wm->widgets.next_scrollbar_options = 0;
		*bars[i] = bar;
		y += wm->small_item_ysize + dd;
		if (!bar) continue;
		scrollbar_set_parameters(bar, 0, b.max, 4, 1, wm);
		scrollbar_set_name(bar, app_get_string(b.string_id), wm);
		scrollbar_set_display_offset(bar, b.offset, wm);
		scrollbar_set_normal_value(bar, b.normal, wm);
		scrollbar_set_flags(bar, b.flags);
		set_window_action_handler(bar, bar_action, d);
	}

	add_row(d, app_get_string(392), y, line, win->color, label_handler, wm);
	y += line;
	d->version = add_text_field(d, "Base Kalder version", y, version_action, wm);
	y += wm->text_field_ysize;
	d->ysize = y + dd + wm->button_ysize + dd;

	int x = dd;
	d->close = tool_window_button(win, wm_get_string(10), &x, close_action, d, wm);
	d->sync = tool_window_button(win, app_get_string(415), &x, sync_action, d, wm);
	follow_engine(d, wm);
}

int clamped(int v, int offset, int max)
{
	return std::clamp(v - offset, 0, max);
}

// The fields follow the engine unless the user is busy with them.
void follow_engine(proj_props_data* d, window_manager* wm)
{
	kalder_engine* e = engine_of(d);
	if (!e) return;
	if (d->name && !text_is_editing(d->name)) text_set_text_if_changed(d->name, e->name ? e->name : "", wm);
	int v[4];
	engine_values(e, v);
	window* bars[4] = { d->bpm, d->speed, d->tgrid, d->tgrid2 };
	for (int i = 0; i < 4; i++)
		scrollbar_set_value_if_idle(bars[i], clamped(v[i], BARS[i].offset, BARS[i].max), wm);
	if (d->version && !text_is_editing(d->version)) {
		char ts[64];
		uint32_t ver = e->version;
		snprintf(ts, sizeof(ts), "%d.%d.%d.%d", (int)(ver >> 24), (int)((ver >> 16) & 0xFF), (int)((ver >> 8) & 0xFF),
			(int)(ver & 0xFF));
		text_set_text_if_changed(d->version, ts, wm);
	}
}

void close_request(proj_props_data* d, window_manager* wm)
{
	tool_window_hide(d->win->parent, wm->root, wm);
}

}

uint32_t proj_props_parse_version(const char* text)
{
	uint8_t b[4] = {};
	int part = 0;
	for (const char* p = text; p && *p; p++) {
		if (*p >= '0' && *p <= '9') {
			b[part] = (uint8_t)(b[part] * 10 + (*p - '0'));
		} else if (*p == '.') {
			if (++part == 4) break;
		}
	}
	uint32_t v = (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3];
	return v < MIN_BASE_VERSION ? (uint32_t)KALDER_VERSION : v;
}

int proj_props_handler(wm_event* evt, window_manager* wm)
{
	window* win = evt->window;
	if (evt->type == EVT_GET_DATA_SIZE) return (int)sizeof(proj_props_data);
	proj_props_data* d = (proj_props_data*)win->data;
	if (!d) return widget_no_data(win);
	switch (evt->type) {
	case EVT_AFTER_CREATE: after_create(d, win, wm); return 1;
	case EVT_DRAW: follow_engine(d, wm); return 0;
	case EVT_CLOSE_REQUEST: close_request(d, wm); return 1;
	case EVT_BEFORE_CLOSE:
		if (d->main && d->main->proj_props == win->parent) d->main->proj_props = nullptr;
		return 1;
	}
	return tool_window_event(evt, 0, d->ysize, wm);
}

void show_proj_props(window* main_win)
{
	kalder_window_data* d = check_kalder_win(main_win, "show_proj_props");
	if (!d) return;
	window_manager* wm = main_win->wm;
	if (!d->proj_props) {
		d->proj_props = new_window_with_decorator(app_get_string(97), wm->normal_window_xsize, 200, wm->dialog_color,
			wm->root, main_win, proj_props_handler, DECOR_FLAG_ESCAPE_CLOSES, wm);
		if (!d->proj_props) return;
	}
	// Typing goes to the name at once, never to the editors behind.
	window* content = content_of(d->proj_props);
	proj_props_data* pd = content ? (proj_props_data*)content->data : nullptr;
	tool_window_show(d->proj_props, pd && pd->name ? pd->name : content, wm);
}
