// Dialogs of the sample editor's Fade, Crossfade loop and "Misc" conversions.
// They only ask; sample_editor_do_menu_command does the work and takes the
// module mutex for as long as it needs it.
#include "modwin/sample_effect_dialogs.h"
#include "base/omem.h"
#include "synth/strings.h"
#include "wm/theme.h"
#include "wm/widgets/dialog.h"
#include "wm/widgets/widget_common.h"
#include <algorithm>
#include <cstdint>
#include <string>

namespace {

// What a nested loop may remove or change: the view window, the Sampler and
// the slot the question was about.
struct asked_about
{
	window_ref win;
	int mod_num;
	tsynth_net* net;
	const void* mod_data;
	int slot;
};

// The view's record with its Sampler attached, or null.
sample_edit_view* view_of(sample_editor_right_data* r)
{
	if (!r || !r->panel || !r->panel->net || r->panel->mod_num < 0) return nullptr;
	return &r->panel->view;
}

asked_about remember(sample_editor_right_data* r, const sample_edit_view* v)
{
	return { window_ref_of(r->win), v->mod_num, v->net, v->net->mods[v->mod_num].data, v->slot };
}

// The view again after a nested loop, or null when anything asked about is gone.
sample_edit_view* still_there(const asked_about& a)
{
	window* win = window_ref_get(a.win);
	if (!win || (win->flags & WIN_FLAG_REMOVED) || win->handler != sample_editor_handler_right) return nullptr;
	if (!tsynth_module_used(a.mod_num, a.net) || a.net->mods[a.mod_num].data != a.mod_data) return nullptr;
	sample_edit_view* v = view_of((sample_editor_right_data*)win->data);
	if (!v || v->mod_num != a.mod_num || v->net != a.net || v->slot != a.slot) return nullptr;
	return v;
}

// Whatever the outcome, the editor frame shows the slot as it is now.
void redraw(const asked_about& a, window_manager* wm)
{
	window* win = window_ref_get(a.win);
	if (!win || (win->flags & WIN_FLAG_REMOVED)) return;
	draw_window(win->parent ? win->parent : win, wm);
}

struct number_question
{
	const char* label;
	int32_t min, max;
	int32_t value;          // shown, then what was entered (within min..max)
};

// One dialog of label and number rows with "OK;Cancel"; 0 for OK.
int ask_numbers(const char* title, number_question* q, int n, window_manager* wm)
{
	dialog_item* items = nullptr;
	for (int i = 0; i < n; i++) {
		dialog_item* label = dialog_new_item(&items);
		if (label) {
			label->type = DIALOG_ITEM_LABEL;
			label->text = q[i].label;
		}
		dialog_item* num = label ? dialog_new_item(&items) : nullptr;
		if (!num) {
			omem_free(items);
			return -1;
		}
		num->type = DIALOG_ITEM_NUM;
		num->min = q[i].min;
		num->max = q[i].max;
		num->value = std::clamp(q[i].value, q[i].min, q[i].max);
		if (i == 0) num->flags = DIALOG_ITEM_FLAG_FOCUS;
	}
	wm->dialog.items = items;
	const int answer = dialog(title, nullptr, wm_get_string(1), wm);
	wm->dialog.items = nullptr;
	for (int i = 0; i < n; i++) q[i].value = std::clamp(items[2 * i + 1].value, q[i].min, q[i].max);
	omem_free(items);
	return answer;
}

// Line `i` of a '\n'-separated text.
std::string line_of(const char* text, int i)
{
	std::string s = text ? text : "";
	size_t start = 0;
	for (; i > 0 && start != std::string::npos; i--) {
		start = s.find('\n', start);
		if (start != std::string::npos) start++;
	}
	if (start == std::string::npos) return "";
	return s.substr(start, s.find('\n', start) - start);
}

void show_loop_message(int result, window_manager* wm)
{
	if (result == SAMPLE_EDIT_LOOP_OFF) dialog(nullptr, tsynth_get_string(323), wm_get_string(10), wm);
	else if (result == SAMPLE_EDIT_PING_PONG) dialog(nullptr, tsynth_get_string(324), wm_get_string(10), wm);
}

void fade(sample_editor_right_data* r, sample_edit_view* v, window_manager* wm)
{
	const asked_about about = remember(r, v);
	sample_edit_target t;
	sample_edit_answers a = {};
	if (sample_edit_get_target(v, &t)) {
		number_question q[2] = {
			{ tsynth_get_string(332), 0, 1000, v->fade_initial },
			{ tsynth_get_string(333), 0, 1000, v->fade_final },
		};
		a.ok = ask_numbers(tsynth_get_string(315), q, 2, wm) == 0;
		a.fade_initial = q[0].value;
		a.fade_final = q[1].value;
		v = still_there(about);
		if (!v) return;
	}
	sample_editor_do_menu_command(SAMPLE_CMD_FADE, v, &a);
	redraw(about, wm);
}

void crossfade_loop(sample_editor_right_data* r, sample_edit_view* v, window_manager* wm)
{
	const asked_about about = remember(r, v);
	sample_edit_target t;
	sample_edit_answers a = {};
	a.crossfade_button = -1;
	// An unsuitable loop gets its message from the core's answer, without a question.
	if (sample_edit_get_target(v, &t) && (t.header[SAMPLER_S_TYPE] & SAMPLER_TYPE_LOOP) == 1) {
		a.crossfade_button = dialog(nullptr, tsynth_get_string(322), tsynth_get_string(325), wm);
		v = still_there(about);
		if (!v) return;
	}
	const int result = sample_editor_do_menu_command(SAMPLE_CMD_CROSSFADE_LOOP, v, &a);
	redraw(about, wm);
	show_loop_message(result, wm);
}

// The question of Misc item a->choice about slot t, answered into `a`; false
// when there was none (a mono sample is left as it is without a question).
bool ask_conversion(const sample_edit_target& t, sample_edit_answers* a, window_manager* wm)
{
	const int rate = t.rate > 0 ? t.rate : SAMPLER_DEFAULT_RATE;
	number_question q = {};
	switch (a->choice) {
	case SAMPLE_MISC_BASE_RATE: q = { tsynth_get_string(328), 1, 500000, rate }; break;
	case SAMPLE_MISC_RESAMPLE_RATE: q = { tsynth_get_string(329), 1, 500000, rate }; break;
	case SAMPLE_MISC_RESAMPLE_LENGTH:
		// F >= 1 for every slot the core accepts.
		q = { tsynth_get_string(330), 1, INT32_MAX / t.F, (int32_t)std::min<int64_t>(t.L, INT32_MAX) };
		break;
	case SAMPLE_MISC_STEREO_TO_MONO:
		if (t.C != 2) return false;
		a->ok = dialog(nullptr, tsynth_get_string(331), wm_get_string(3), wm) == 0;
		return true;
	default: return false;
	}
	const std::string title = line_of(tsynth_get_string(327), a->choice);
	a->ok = ask_numbers(title.c_str(), &q, 1, wm) == 0;
	a->number = q.value;
	return true;
}

}  // namespace

void sample_effect_dialog(int command, sample_editor_right_data* r, window_manager* wm)
{
	sample_edit_view* v = view_of(r);
	if (!v) return;
	if (command == SAMPLE_CMD_FADE) fade(r, v, wm);
	else if (command == SAMPLE_CMD_CROSSFADE_LOOP) crossfade_loop(r, v, wm);
}

void sample_misc_menu(sample_editor_right_data* r, window_manager* wm)
{
	sample_edit_view* v = view_of(r);
	if (!v) return;
	const asked_about about = remember(r, v);
	sample_edit_target t;
	sample_edit_answers a = {};
	a.choice = -1;
	if (sample_edit_get_target(v, &t)) {
		a.choice = popup_menu(tsynth_get_string(326), tsynth_get_string(327), -12346, -12346, wm->menu_color, wm);
		v = still_there(about);
		if (!v) return;
		// The popup ran the event loop: the slot is read again for the question.
		if (sample_edit_get_target(v, &t) && ask_conversion(t, &a, wm)) {
			v = still_there(about);
			if (!v) return;
		}
	}
	sample_editor_do_menu_command(SAMPLE_CMD_MISC, v, &a);
	redraw(about, wm);
}
