/*
 * Builds and runs the dialog that edits a visualization word: the selected module's
 * visualizer_pars in mode 0, or the profile default in mode 1. The word is unpacked into item
 * values by item id when the items are built, and packed again from the items on every button
 * press, so the items hold the only live state between calls. open_module_visualizer_settings
 * stores the mode and module number as dialog pars 0 and 1, and the handler reads them back.
 * Module changes go through undo actions, and copy and paste move the word through a little-endian
 * 4-byte file.
 */
#include "app/network/visualizer_settings.h"
#include "app/shell/main_window.h"
#include "modwin/net_grids.h"
#include "app/strings.h"
#include "base/ofs.h"
#include "base/ofs_save.h"
#include "base/omem.h"
#include "base/oprofile.h"
#include "base/undo.h"
#include "engine/engine.h"
#include "synth/net.h"
#include "wm/region.h"
#include "wm/theme.h"
#include "wm/widgets/dialog.h"
#include "wm/wm.h"
#include <cstdio>
#include <cstring>

namespace {

// Packs up to four characters big-endian, zero-padded after the terminator: "lev" gives 'l'<<24 |
// 'e'<<16 | 'v'<<8. Longer strings share the id of their first four characters.
constexpr uint32_t item_id(const char* s)
{
	uint32_t id = 0;
	bool ended = false;
	for (int i = 0; i < 4; i++) {
		if (!ended && !s[i]) ended = true;
		id = (id << 8) | (ended ? 0u : (uint32_t)(uint8_t)s[i]);
	}
	return id;
}

// One row of the item table, in vis_item order.
struct vis_item_def
{
	const char* id;
	int type;
	int caption;   // UI text
	int menu;      // UI text, -1 none
	int max;       // values 0..max (the slider 1..max)
	uint32_t flags;
	// Inserts a DIALOG_ITEM_EMPTY item ahead of this one.
	bool empty_row_before;
};

// Row i must describe vis_item value i, because the conversions index their value arrays by ITEMS
// position.
const vis_item_def ITEMS[VIS_ITEMS] = {
	{ "shop", DIALOG_ITEM_POPUP, 161, 162, 3, 0, false },
	{ "bgtr", DIALOG_ITEM_POPUP, 157, 158, 3, 1 << DIALOG_ITEM_ROW_SHIFT, false },
	{ "bgmd", DIALOG_ITEM_POPUP, 159, 160, 3, 0, false },
	{ "lev", DIALOG_ITEM_POPUP, 163, 164, 4, 0, true },
	{ "levo", DIALOG_ITEM_POPUP, 165, 166, 1, 1 << DIALOG_ITEM_ROW_SHIFT, false },
	{ "lscl", DIALOG_ITEM_POPUP, 167, 168, 3, 0, false },
	{ "peak", DIALOG_ITEM_POPUP, 169, 170, 2, 0, false },
	{ "osc", DIALOG_ITEM_POPUP, 171, 172, 7, 1 << DIALOG_ITEM_ROW_SHIFT, true },
	{ "oscf", DIALOG_ITEM_POPUP, 174, 175, 1, 0, false },
	{ "oscs", DIALOG_ITEM_SLIDER, 173, -1, 50, 0, false },
};

// Passes VIS_DEFAULT_WORD as the fallback for a missing key.
int32_t profile_word()
{
	return oprofile_get_int_value("visualizer_pars", VIS_DEFAULT_WORD, nullptr);
}

// Returns an item array owned by the caller. When any allocation fails it returns null and frees
// the partial array.
dialog_item* build_items(uint32_t word)
{
	dialog_item* items = nullptr;
	for (const vis_item_def& def : ITEMS) {
		if (def.empty_row_before) {
			dialog_item* e = dialog_new_item(&items);
			if (!e) {
				omem_free(items);
				return nullptr;
			}
			e->type = DIALOG_ITEM_EMPTY;
		}
		dialog_item* it = dialog_new_item(&items);
		if (!it) {
			omem_free(items);
			return nullptr;
		}
		it->type = def.type;
		// Sliders range 1..max and popups 0..max, matching the table's max column.
		it->min = def.type == DIALOG_ITEM_SLIDER ? 1 : 0;
		it->max = def.max;
		it->text = app_get_string((unsigned)def.caption);
		it->menu = def.menu >= 0 ? app_get_string((unsigned)def.menu) : nullptr;
		it->id = item_id(def.id);
		it->flags = def.flags;
	}
	// The array must end with a zeroed item: dialog_new_item keeps one after the last.
	if (items) module_visualizer_items_from_word(items, word);
	return items;
}

// Loads a word into an open dialog: writes the values into its existing items, rebuilds the
// widgets from them and redraws. Does nothing when the dialog has no items.
void rebuild(window* dlg, uint32_t word)
{
	dialog_item* items = dialog_get_items(dlg);
	if (!items) return;
	module_visualizer_items_from_word(items, word);
	dialog_build_items(dlg, 0);
	draw_window(dlg, dlg->wm);
}

void copy_word(uint32_t w)
{
	// Least significant byte first, the order paste_word reads back.
	uint8_t b[4] = { (uint8_t)w, (uint8_t)(w >> 8), (uint8_t)(w >> 16), (uint8_t)(w >> 24) };
	// The clipboard is the program's own file: a link in its place is replaced.
	int f = ofs_save_open_own(VIS_CLIPBOARD_FILE);
	if (!f) return;
	// The file is kept only when all four bytes were written; otherwise the save is discarded.
	ofs_save_close(f, ofs_write(b, 1, 4, f) == 4 ? OFS_SAVE_KEEP : OFS_SAVE_DISCARD);
}

// 1 with the word read, 0 when the file is missing or shorter than 4 bytes.
int paste_word(uint32_t* w)
{
	int f = ofs_open(VIS_CLIPBOARD_FILE, "rb");
	if (!f) return 0;
	uint8_t b[4];
	size_t n = ofs_read(b, 1, 4, f);
	ofs_close(f);
	if (n != 4) return 0;
	*w = (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
	return 1;
}

// Queues one undo action holding the module and the word in par1. Callers close the level with
// undo_next_level, so several modules can share one step.
void record_word(kalder_engine* e, int mod_num, uint32_t w)
{
	undo_action a;
	memset(&a, 0, sizeof(a));
	a.type = KALDER_ACTION_MODULE_VISUALIZER;
	a.par0 = mod_num;
	a.par1 = (int32_t)w;
	undo_add_action(&a, &e->undo);
}

}  // namespace

// Packs the item values into the fields listed in the header. Level scale 0..3 splits over two
// bits, low bit to bit 6 and high bit to bit 31, so scale 2 sets only bit 31. Peak 0 leaves bits 7
// and 30 clear, 1 sets bit 7, and 2 sets bits 7 and 30. Background is stored inverted: item 0
// becomes field 3.
uint32_t vis_word_from_values(const int32_t* v)
{
	uint32_t w = 0;
	w |= (uint32_t)v[VIS_LEVEL] & 31;
	w |= ((uint32_t)v[VIS_LEVEL_ORIENT] & 1) << 5;
	w |= ((uint32_t)v[VIS_LEVEL_SCALE] & 1) << 6;
	w |= ((uint32_t)v[VIS_LEVEL_SCALE] >> 1 & 1) << 31;
	if (v[VIS_PEAK] > 0) {
		w |= 1u << 7;
		w |= ((uint32_t)(v[VIS_PEAK] - 1) & 1) << 30;
	}
	w |= ((uint32_t)v[VIS_OSC] & 31) << 8;
	w |= ((uint32_t)v[VIS_OSC_OPTIONS] & 7) << 13;
	w |= ((uint32_t)v[VIS_OSC_BUF] & 255) << 16;
	w |= ((3u - ((uint32_t)v[VIS_BACKGROUND] & 3)) & 3) << 24;
	w |= ((uint32_t)v[VIS_SHADOW] & 3) << 26;
	w |= ((uint32_t)v[VIS_BG_OPTIONS] & 3) << 28;
	return w;
}

// Inverse of vis_word_from_values for the words it produces. Bit 30 is ignored when bit 7 is
// clear, so such a word reads as peak 0 and packs back without bit 30.
void vis_values_from_word(uint32_t w, int32_t* v)
{
	v[VIS_LEVEL] = (int32_t)(w & 31);
	v[VIS_LEVEL_ORIENT] = (int32_t)(w >> 5 & 1);
	v[VIS_LEVEL_SCALE] = (int32_t)((w >> 6 & 1) | (w >> 31 & 1) << 1);
	v[VIS_PEAK] = (w >> 7 & 1) ? 1 + (int32_t)(w >> 30 & 1) : 0;
	v[VIS_OSC] = (int32_t)(w >> 8 & 31);
	v[VIS_OSC_OPTIONS] = (int32_t)(w >> 13 & 7);
	v[VIS_OSC_BUF] = (int32_t)(w >> 16 & 255);
	v[VIS_BACKGROUND] = 3 - (int32_t)(w >> 24 & 3);
	v[VIS_SHADOW] = (int32_t)(w >> 26 & 3);
	v[VIS_BG_OPTIONS] = (int32_t)(w >> 28 & 3);
}

// Items missing from the array leave their value 0. The const_cast only satisfies
// dialog_get_item's signature; nothing is written.
uint32_t module_visualizer_word_from_items(const dialog_item* items)
{
	int32_t v[VIS_ITEMS] = {};
	for (int i = 0; i < VIS_ITEMS; i++) {
		const dialog_item* it = dialog_get_item(const_cast<dialog_item*>(items), item_id(ITEMS[i].id));
		if (it) v[i] = it->value;
	}
	return vis_word_from_values(v);
}

void module_visualizer_items_from_word(dialog_item* items, uint32_t word)
{
	int32_t v[VIS_ITEMS];
	vis_values_from_word(word, v);
	for (int i = 0; i < VIS_ITEMS; i++) {
		dialog_item* it = dialog_get_item(items, item_id(ITEMS[i].id));
		if (it) it->value = v[i];
	}
}

// Mode 0 fails when the selected module is not in use. The order of the button list fixes the
// action_result indices the handler switches on: 0..6 in mode 0 and 0..4 in mode 1.
window* open_module_visualizer_settings(window* main_win, int mode, window_manager* wm)
{
	kalder_window_data* d = check_kalder_win(main_win, "open_module_visualizer_settings");
	if (!d) return nullptr;
	tsynth_net* net = d->engine ? d->engine->net : nullptr;
	int mod_num = d->engine ? d->engine->sel_module : -1;
	if (mode == 0 && !tsynth_module_used(mod_num, net)) return nullptr;

	const char* base = app_get_string(28);
	char title[256];
	if (mode == 0) {
		char hex[8];
		module_num_to_hex(hex, sizeof(hex), mod_num);
		snprintf(title, sizeof(title), "%s (%s.%s)", base, hex, net->mods[mod_num].name);
	} else {
		snprintf(title, sizeof(title), "%s", base);
	}

	char buttons[512];
	const char* ok = wm_get_string(0);
	const char* cancel = wm_get_string(2);
	if (mode == 0)
		snprintf(buttons, sizeof(buttons), "%s;%s;%s;%s;%s;%s;%s", ok, cancel, app_get_string(431), wm_get_string(11),
			wm_get_string(48), wm_get_string(28), wm_get_string(31));
	else if (mode == 1)
		snprintf(buttons, sizeof(buttons), "%s;%s;%s;%s;%s", ok, cancel, wm_get_string(11), wm_get_string(28),
			wm_get_string(31));
	else
		snprintf(buttons, sizeof(buttons), "%s;%s", ok, cancel);

	// Mode 0 starts from the module's stored word, mode 1 from the profile default, and any other
	// mode from 0.
	uint32_t word = mode == 0 ? (uint32_t)net->mods[mod_num].visualizer_pars : mode == 1 ? (uint32_t)profile_word() : 0;
	dialog_item* items = build_items(word);
	if (!items) return nullptr;
	// The items reach dialog_open through wm->dialog.items. If opening fails they are freed here;
	// after success DIALOG_FLAG_FREE_ITEMS hands them to the dialog.
	wm->dialog.items = items;
	window* dlg = dialog_open(title, nullptr, buttons, DIALOG_OPEN_UNIQUE, wm);
	if (!dlg) {
		omem_free(items);
		return nullptr;
	}
	window* content = find_child_by_handler(dlg, dialog_handler);
	set_window_action_handler(content, module_visualizer_settings_handler, main_win);
	dialog_set_flags(dlg, DIALOG_FLAG_FREE_ITEMS);
	dialog_set_par(dlg, 0, mode);
	dialog_set_par(dlg, 1, mod_num);
	return dlg;
}

// Returns 1 to close the dialog and 0 to keep it open. The word is packed from the items before
// the switch, so each button acts on the values shown.
int module_visualizer_settings_handler(void* user_data, window* win, window_manager*)
{
	window* main_win = (window*)user_data;
	kalder_window_data* d = check_kalder_win(main_win, "module_visualizer_settings_handler");
	dialog_item* items = dialog_get_items(win);
	if (!d || !items) return 1;
	int mode = dialog_get_par(win, 0);
	int mod_num = dialog_get_par(win, 1);
	uint32_t w = module_visualizer_word_from_items(items);
	int button = win->action_result;
	kalder_engine* e = d->engine;
	tsynth_net* net = e ? e->net : nullptr;

	if (mode == 0) {
		switch (button) {
		case 0:
		// Button 4 records like OK but keeps the dialog open. Nothing is recorded if the module is
		// no longer in use.
		case 4:
			if (tsynth_module_used(mod_num, net)) {
				record_word(e, mod_num, w);
				undo_next_level(&e->undo);
			}
			return button == 0 ? 1 : 0;
		// Applies the word to every used module except preview ones, all in one undo level.
		case 2:
			if (!net) return 1;
			for (uint32_t i = 0; i < net->mods_num; i++) {
				uint32_t fl = tsynth_flags_get(&net->mods[i]);
				if ((fl & TSYNTH_FLAG_USED) && !(fl & TSYNTH_FLAG_PREVIEW)) record_word(e, (int)i, w);
			}
			undo_next_level(&e->undo);
			return 1;
		// Shows the profile default but stores nothing in the module until button 0 or 4.
		case 3: rebuild(win, (uint32_t)profile_word()); return 0;
		case 5: copy_word(w); return 0;
		case 6: {
			// Starts from the shown word, so a failed paste rebuilds the dialog unchanged.
			uint32_t pasted = w;
			paste_word(&pasted);
			rebuild(win, pasted);
			return 0;
		}
		default: return 1;
		}
	}
	if (mode == 1) {
		switch (button) {
		case 0:
			// Writes and saves the profile only when the word differs from the stored one.
			if ((int32_t)w != profile_word()) {
				oprofile_set_int_value("visualizer_pars", (int32_t)w, nullptr);
				oprofile_save(nullptr);
			}
			return 1;
		case 2:
			// Removing the key makes profile_word fall back to VIS_DEFAULT_WORD.
			oprofile_remove_key("visualizer_pars", nullptr);
			oprofile_save(nullptr);
			return 1;
		case 3: copy_word(w); return 0;
		case 4: {
			uint32_t pasted = w;
			paste_word(&pasted);
			rebuild(win, pasted);
			return 0;
		}
		default: return 1;
		}
	}
	return 1;
}
