// The Sampler's file and slot dialogs. The cores (sampler_load, the WAV
// writer, new and removed slots, raw data) are in sampler_files.cpp and
// sampler_edit_slots.cpp; this file asks the user and checks, after every
// dialog, that the module it asked for is still there.
#include "modwin/sample_file_dialogs.h"
#include "base/ofs.h"
#include "base/omem.h"
#include "modwin/module_gui.h"
#include "synth/sample_edit.h"
#include "modwin/sample_editor_window.h"
#include "synth/sampler.h"
#include "synth/sampler_files.h"
#include "synth/strings.h"
#include "wm/dialogs/fdialog.h"
#include "wm/theme.h"
#include "wm/widgets/button.h"
#include "wm/widgets/dialog.h"
#include "wm/wm.h"
#include <algorithm>
#include <cstdio>
#include <string>

namespace {

#define PATH_SIZE 2048   // a chosen name is copied: the window manager's copy lasts until the next dialog

// The module's window reference, taken before a dialog: module_gui_alive on it
// afterwards tells whether the module (and its network) is still there.
bool see_module(int mod_num, tsynth_net* net, module_gui_ref* out)
{
	sampler_data* d = net ? sampler_get_data(mod_num, net) : nullptr;
	const module_gui_ref* ref = d ? module_gui_get_ref(net->mods[mod_num].visual) : nullptr;
	if (!ref || ref->mod_data != d || ref->mod_num != mod_num || ref->net != net) return false;
	*out = *ref;
	return true;
}

// A Sampler with its instrument header, a window and an engine to ask in.
sampler_data* askable(int mod_num, tsynth_net* net, window_manager* wm, module_gui_ref* ref)
{
	if (!wm || !see_module(mod_num, net, ref) || !module_gui_host_window(net)) return nullptr;
	if (!tsynth_get_chunk(mod_num, 0, net)) return nullptr;
	return (sampler_data*)ref->mod_data;
}

bool valid_slot(int slot)
{
	return slot >= 0 && slot < SAMPLER_SLOTS;
}

// Appends an item; false when memory ran out (the array is then freed).
bool add_item(dialog_item** items, int type, int min, int max, int value, const char* text, const char* menu = nullptr)
{
	dialog_item* it = dialog_new_item(items);
	if (!it) {
		*items = (dialog_item*)omem_free(*items);
		return false;
	}
	it->type = type;
	it->min = min;
	it->max = max;
	it->value = value;
	it->normal = value;
	it->text = text;
	it->menu = menu;
	return true;
}

// "Sample type", "Number of channels" and a labelled rate field; with `frames`
// >= 0 also the labelled length field. Items 0 type, 1 channels, then the
// fields as their label + 1.
struct format_form
{
	dialog_item* items = nullptr;
	std::string length_label, rate_label;
	int length_at = -1, rate_at = -1;
};

bool build_form(format_form* f, const char* types, int type, int channels, int frames, int rate)
{
	f->length_label = std::string(tsynth_get_string(300)) + ":";
	f->rate_label = std::string(tsynth_get_string(301)) + ":";
	if (!add_item(&f->items, DIALOG_ITEM_POPUP, 0, 0, type, tsynth_get_string(273), types)) return false;
	if (!add_item(&f->items, DIALOG_ITEM_SLIDER, 1, 2, channels, tsynth_get_string(89))) return false;
	int n = 2;
	if (frames >= 0) {
		if (!add_item(&f->items, DIALOG_ITEM_LABEL, 0, 0, 0, f->length_label.c_str())) return false;
		if (!add_item(&f->items, DIALOG_ITEM_NUM, 1, 2000000, frames, nullptr)) return false;
		f->length_at = n + 1;
		n += 2;
	}
	if (!add_item(&f->items, DIALOG_ITEM_LABEL, 0, 0, 0, f->rate_label.c_str())) return false;
	if (!add_item(&f->items, DIALOG_ITEM_NUM, 1, 500000, rate, nullptr)) return false;
	f->rate_at = n + 1;
	return true;
}

// The modal form; the pressed button (0 = OK). The item values stay readable
// until the form is freed.
int run_form(format_form* f, const char* title, window_manager* wm)
{
	wm->dialog.items = f->items;
	const int answer = dialog(title, nullptr, wm_get_string(1), wm);
	wm->dialog.items = nullptr;
	return answer;
}

void free_form(format_form* f)
{
	f->items = (dialog_item*)omem_free(f->items);
}

// ---- Questions of the raw-data import (no module is touched here) ----

// What a question's event loop may take away: the module, and with it its
// window, data block and mutex (the network may go with the window).
struct module_seen
{
	module_gui_ref ref;
	bool has_window;
	const void* data;
};

module_seen see_import_module(int mod_num, tsynth_net* net)
{
	module_seen s = {};
	s.data = net->mods[mod_num].data;
	if (const module_gui_ref* r = module_gui_get_ref(net->mods[mod_num].visual)) {
		s.ref = *r;
		s.has_window = true;
	}
	return s;
}

bool still_there(const module_seen& s, int mod_num, tsynth_net* net)
{
	if (s.has_window) return module_gui_alive(s.ref);
	return sampler_get_data(mod_num, net) && net->mods[mod_num].data == s.data;
}

int ask_format(window_manager* wm, sampler_raw_format* fmt)
{
	if (dialog(nullptr, tsynth_get_string(269), tsynth_get_string(270), wm) != 0) return -1;
	format_form f;
	if (!build_form(&f, tsynth_get_string(275), fmt->type, std::clamp(fmt->channels, 1, 2), -1,
			std::clamp(fmt->rate, 1, 500000))) {
		free_form(&f);
		return 0;
	}
	const int answer = run_form(&f, tsynth_get_string(272), wm);
	const int type = f.items[0].value, channels = f.items[1].value, rate = f.items[f.rate_at].value;
	free_form(&f);
	if (answer != 0) return 0;
	fmt->type = type;   // a choice beyond the list is read as 16-bit by the import
	fmt->channels = std::clamp(channels, 1, 2);
	fmt->rate = std::clamp(rate, 1, 500000);
	return 1;
}

// A notice from the import: '!' texts with the framework's "Close", anything
// else (the picture decoder's failure) as the error dialog with the log.
void notice(window_manager* wm, const char* text)
{
	if (!text) return;
	if (text[0] == '!') dialog(nullptr, text, wm_get_string(10), wm);
	else edialog_open(text, nullptr, wm);
}

int ask_raw_format(int mod_num, tsynth_net* net, window_manager* wm, sampler_raw_format* fmt)
{
	const module_seen seen = see_import_module(mod_num, net);
	const int answer = ask_format(wm, fmt);
	return still_there(seen, mod_num, net) ? answer : -2;
}

const sampler_file_dialogs g_questions = { ask_raw_format, notice };

}  // namespace

void sample_file_preview(tsynth_net* net, window_manager* wm)
{
	// A file dialog already open makes the next one return at once: the hook
	// would stay pending for a later, unrelated dialog.
	if (!sample_editor_preview_hook || !wm || wm->fdialog.busy) return;
	wm->fdialog.preview_name = sample_editor_preview_title;
	wm->fdialog.preview_hook = sample_editor_preview_hook;
	wm->fdialog.preview_data = module_gui_host_window(net);
}

int load_sample(int mod_num, int slot, tsynth_net* net, window_manager* wm)
{
	module_gui_ref ref;
	sampler_data* d = askable(mod_num, net, wm, &ref);
	if (!d || !valid_slot(slot) || d->dialog_busy) return -1;
	d->dialog_busy = 1;
	sample_file_preview(net, wm);
	char title[512];
	snprintf(title, sizeof(title), "%s (WAV/AIFF/RAW)", tsynth_get_string(303));
	const char* name = fdialog(title, nullptr, ".kalder_opensample", nullptr, FDIALOG_FLAG_OPEN, wm);
	if (!module_gui_alive(ref)) return -1;
	int result = -1;
	if (name) {
		char* path = (char*)omem_new(PATH_SIZE, "load_sample");
		if (path) {
			snprintf(path, PATH_SIZE, "%s", name);
			result = sampler_load(path, 0, mod_num, net, slot, 1);
			omem_free(path);
		}
		// The raw import's questions ran the event loop too.
		if (!module_gui_alive(ref)) return -1;
	}
	d->dialog_busy = 0;
	return result == 0 ? 0 : -1;
}

void save_sample(int mod_num, int slot, tsynth_net* net, window_manager* wm)
{
	module_gui_ref ref;
	sampler_data* d = askable(mod_num, net, wm, &ref);
	if (!d || !valid_slot(slot) || !tsynth_get_chunk(mod_num, 2 * slot + 1, net) || d->dialog_busy) return;
	d->dialog_busy = 1;
	char title[512];
	snprintf(title, sizeof(title), "%s (WAV)", tsynth_get_string(304));
	const char* name = fdialog(title, "wav", ".kalder_savesample", nullptr, 0, wm);
	if (!module_gui_alive(ref)) return;
	char* path = name ? (char*)omem_new(PATH_SIZE, "save_sample") : nullptr;
	if (path) {
		snprintf(path, PATH_SIZE, "%s", name);
		bool write = true;
		if (const int f = ofs_open(path, "rb")) {
			ofs_close(f);
			char question[128];
			snprintf(question, sizeof(question), "!%s?", wm_get_string(143));
			write = dialog(nullptr, question, wm_get_string(3), wm) == 0;
			if (!module_gui_alive(ref)) {
				omem_free(path);
				return;
			}
		}
		if (write) sampler_save_wav(path, mod_num, slot, net);
		omem_free(path);
	}
	d->dialog_busy = 0;
}

int sampler_new_sample_dialog(int mod_num, int slot, tsynth_net* net, window_manager* wm)
{
	module_gui_ref ref;
	sampler_data* d = askable(mod_num, net, wm, &ref);
	if (!d || !valid_slot(slot) || d->dialog_busy) return -1;
	int bytes = 2, channels = 1, rate = net->sampling_freq;
	uint32_t flags = 0;
	int freq = 0;
	if (tsynth_get_chunk(mod_num, 2 * slot + 2, net) &&
		tsynth_get_chunk_info(mod_num, 2 * slot + 2, net, nullptr, &flags, &freq) == 0) {
		bytes = (int)(flags & 7);
		channels = (int)((flags >> 3) & 3) + 1;
		rate = freq > 0 ? freq : SAMPLER_DEFAULT_RATE;
	}
	format_form f;
	if (!build_form(&f, tsynth_get_string(274), bytes == 1 ? 2 : bytes == 4 ? 0 : 1, std::clamp(channels, 1, 2), 256,
			std::clamp(rate, 1, 500000))) {
		free_form(&f);
		return -1;
	}
	d->dialog_busy = 1;
	const int answer = run_form(&f, tsynth_get_string(271), wm);
	const int type = f.items[0].value, chosen_channels = f.items[1].value;
	const int frames = f.items[f.length_at].value, chosen_rate = f.items[f.rate_at].value;
	free_form(&f);
	if (!module_gui_alive(ref)) return -1;
	d->dialog_busy = 0;
	if (answer != 0) return -1;
	const int bits = type == 0 ? 32 : type == 2 ? 8 : 16;
	return sampler_new_sample(mod_num, slot, net, bits, std::clamp(chosen_channels, 1, 2),
		std::clamp(frames, 1, 2000000), std::clamp(chosen_rate, 1, 500000));
}

int sampler_delete_sample(int mod_num, int slot, tsynth_net* net, window_manager* wm)
{
	module_gui_ref ref;
	if (!askable(mod_num, net, wm, &ref) || !valid_slot(slot) || !tsynth_get_chunk(mod_num, 2 * slot + 1, net))
		return -1;
	const int answer = dialog(nullptr, tsynth_get_string(302), wm_get_string(3), wm);
	if (!module_gui_alive(ref) || answer != 0) return -1;
	return sampler_remove_sample(mod_num, slot, net);
}

int sample_file_item(int item, int mod_num, int slot, tsynth_net* net, window_manager* wm)
{
	switch (item) {
	case SAMPLE_CMD_DELETE_ALL: return sampler_delete_sample(mod_num, slot, net, wm);
	case SAMPLE_CMD_NEW: return sampler_new_sample_dialog(mod_num, slot, net, wm);
	case SAMPLE_CMD_LOAD: return load_sample(mod_num, slot, net, wm);
	case SAMPLE_CMD_SAVE: save_sample(mod_num, slot, net, wm); return -1;
	default: return -1;
	}
}

int sample_editor_sample_menu_action(void* user_data, window* button, window_manager* wm)
{
	sample_editor_left_data* p = (sample_editor_left_data*)user_data;
	if (!p || !p->win || !p->net || p->mod_num < 0 || !tsynth_module_used(p->mod_num, p->net)) return 0;
	// Escape in the menu reports too, with the last choice still the value.
	if (button->action_result < 0) return 0;
	const int item = button_get_menu_val(button);
	const sample_editor_seen seen = sample_editor_remember(p->win, p->mod_num, p->net);
	const int r = sample_file_item(item, p->mod_num, p->view.slot, p->net, wm);
	if (!sample_editor_alive(seen)) return 0;
	if (r == 0 && (item == SAMPLE_CMD_NEW || item == SAMPLE_CMD_LOAD)) p->refit = 2;
	if (wm->root) draw_window(wm->root, wm);
	return 0;
}

void sample_file_dialogs_install()
{
	sampler_set_file_dialogs(&g_questions);
}

void sample_file_dialogs_remove()
{
	sampler_set_file_dialogs(nullptr);
}
