// Velocity2Ctl: turns how hard the notes it gets are played into a controller
// of the modules on its outputs: the louder the note, the higher the value,
// mapped into an adjustable range with an offset. Of up to 16 held notes the
// most recent decides; when the last is released it can leave the value, send
// the bottom of the range or send the top. No sound. Its window tells which
// controller of which module it drives, over what range.
#include "synth/modules/velocity2ctl.h"
#include "synth/modules/modules.h"
#include "synth/module_window.h"
#include "synth/note_table.h"
#include "synth/strings.h"
#include <algorithm>
#include <cstring>

enum { C_OFF_MODE, C_OUT_MIN, C_OUT_MAX, C_OUT_OFFSET, C_OUT_CTL, V2C_CTLS };

namespace {

void register_ctls(int mod_num, velocity2ctl_data* d, tsynth_net* net)
{
	auto S = tsynth_get_string;
	tsynth_resize_ctls_storage(mod_num, V2C_CTLS, net);
	tsynth_register_ctl(mod_num, S(401), S(36), 0, 2, 0, 1, &d->off_mode, -1, 0, net);
	tsynth_register_ctl(mod_num, S(353), "", 0, 32768, 0, 0, &d->out_min, -1, 1, net);
	tsynth_register_ctl(mod_num, S(354), "", 0, 32768, 32768, 0, &d->out_max, -1, 1, net);
	int c = tsynth_register_ctl(mod_num, S(355), "", 0, 32768, 16384, 0, &d->out_offset, 16384, 1, net);
	tsynth_set_ctl_show_offset(mod_num, c, -16384, net);
	tsynth_register_ctl(mod_num, S(356), "", 0, 255, 0, 1, &d->out_ctl, -1, 1, net);
}

// The value for the current note (mode 0) or the note-off mode's end of the
// range (1 bottom, 2 top), shifted by the offset and held inside the range.
int value_of(const velocity2ctl_data* d, int mode)
{
	const int64_t lo = std::min(d->out_min, d->out_max), hi = std::max(d->out_min, d->out_max);
	int64_t v;
	if (mode == 0)
		v = d->out_min + (int64_t)(d->out_max - d->out_min) * d->notes.slot[d->notes.current].value / 256;
	else
		v = mode == 1 ? d->out_min : d->out_max;
	v += d->out_offset - 16384;
	return (int)std::clamp(v, lo, hi);
}

void send(int mod_num, velocity2ctl_data* d, const tsynth_event* cause, tsynth_net* net)
{
	const tsynth_module* m = &net->mods[mod_num];
	if ((m->render_state & TSYNTH_RS_SILENCED) || d->out_ctl <= 0) return;
	int mode = 0;
	if (!d->notes.used) {
		if (d->off_mode != 1 && d->off_mode != 2) return;
		mode = d->off_mode;
	}
	memset(&d->ev, 0, sizeof(d->ev));
	d->ev.command = TSYNTH_CMD_SET_GLOBAL_CTL;
	d->ev.id = cause->id;
	d->ev.offset = cause->offset;
	d->ev.ctl_num = (uint16_t)(d->out_ctl - 1);
	d->ev.ctl_val = (uint16_t)value_of(d, mode);
	const tsynth_event out = d->ev;   // the queue may move while targets get theirs
	for (int i = 0; i < net->mods[mod_num].output_links_num; i++) {
		int t = net->mods[mod_num].output_links[i];
		if (tsynth_module_used(t, net)) tsynth_add_event(t, &out, net);
	}
}

int64_t v2c_init(int mod_num, velocity2ctl_data* d, tsynth_net* net)
{
	d->mod_num = mod_num;
	d->net = net;
	register_ctls(mod_num, d, net);
	tsynth_note_table_init(&d->notes);
	memset(&d->ev, 0, sizeof(d->ev));
	tsynth_module_window_open(tsynth_velocity2ctl, mod_num, d, net);
	return 1;
}

}  // namespace

int64_t tsynth_velocity2ctl(int mod_num, tsynth_event* ev, tsynth_net* net)
{
	switch (ev->command) {
	case TSYNTH_CMD_GET_DATA_SIZE: return sizeof(velocity2ctl_data);
	case TSYNTH_CMD_GET_NAME: return (int64_t)(intptr_t) "Velocity2Ctl";
	case TSYNTH_CMD_GET_INFO:
		return (int64_t)(intptr_t) tsynth_lang_text(
			"Velocity2Ctl converts the velocity parameter of the incoming notes to the "
			"controller values (in some another connected module).",
			"Velocity2Ctl преобразует параметр динамики нот в значения контроллера. "
			"Например, чем выше динамика, тем больше громкость.\nНоты подаются на вход "
			"модуля. На выход подключается другой модуль, в котором находится "
			"интересующий нас контроллер.");
	case TSYNTH_CMD_GET_COLOR: return (int64_t)(intptr_t) "#FF977F";
	case TSYNTH_CMD_GET_INPUTS:
	case TSYNTH_CMD_GET_OUTPUTS: return 0;
	case TSYNTH_CMD_GET_FLAGS: return TSYNTH_FLAG_GENERATOR | TSYNTH_FLAG_NO_SCOPE | TSYNTH_FLAG_NO_RENDER;
	case TSYNTH_CMD_GET_FLAGS2: return TSYNTH_FLAG2_EVENT_INPUT;
	default: break;
	}
	if (!tsynth_module_used(mod_num, net) || !net->mods[mod_num].data) return 0;
	velocity2ctl_data* d = (velocity2ctl_data*)net->mods[mod_num].data;

	switch (ev->command) {
	case TSYNTH_CMD_INIT: return v2c_init(mod_num, d, net);
	case TSYNTH_CMD_CLEAN: tsynth_note_table_clean(&d->notes); return 1;
	case TSYNTH_CMD_NOTE_ON:
	case TSYNTH_CMD_SET_VELOCITY:
	case TSYNTH_CMD_NOTE_OFF:
	case TSYNTH_CMD_ALL_NOTES_OFF: {
		bool changed;
		const int64_t r = tsynth_note_table_event(&d->notes, ev, TSYNTH_CMD_SET_VELOCITY, ev->velocity, &changed);
		if (changed) send(mod_num, d, ev, net);
		return r;
	}
	case TSYNTH_CMD_CLOSE:
		tsynth_module_window_close(tsynth_velocity2ctl, mod_num, d, net);
		return 1;
	default: return 0;
	}
}
