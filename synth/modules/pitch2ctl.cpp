// Pitch2Ctl: turns the pitch of the notes it gets into a controller of the
// modules on its outputs: either the note's frequency in Hz, handed to the
// target controller in that controller's own units, or the note's distance from
// a first note mapped across a range of semitones. Of up to 16 held notes the
// most recent decides; when the last is released it can leave the value, send
// the bottom of the output range or send the top. No sound. Its window tells
// which controller of which module it drives, over what range.
#include "synth/modules/pitch2ctl.h"
#include "synth/modules/modules.h"
#include "synth/module_window.h"
#include "synth/note_table.h"
#include "synth/strings.h"
#include "synth/tables.h"
#include <algorithm>
#include <cstring>

enum { C_MODE, C_OFF_MODE, C_FIRST_NOTE, C_RANGE, C_OUT_MIN, C_OUT_MAX, C_OUT_CTL, P2C_CTLS };

namespace {

void register_ctls(int mod_num, pitch2ctl_data* d, tsynth_net* net)
{
	auto S = tsynth_get_string;
	tsynth_resize_ctls_storage(mod_num, P2C_CTLS, net);
	tsynth_register_ctl(mod_num, S(81), S(34), 0, 1, 0, 1, &d->mode, -1, 0, net);
	tsynth_register_ctl(mod_num, S(401), S(35), 0, 2, 0, 1, &d->off_mode, -1, 0, net);
	tsynth_register_ctl(mod_num, S(392), "", 0, 256, 0, 1, &d->first_note, -1, 1, net);
	tsynth_register_ctl(mod_num, S(406), "", 0, 256, 120, 1, &d->range, 120, 1, net);
	tsynth_register_ctl(mod_num, S(353), "", 0, 32768, 0, 0, &d->out_min, -1, 2, net);
	tsynth_register_ctl(mod_num, S(354), "", 0, 32768, 32768, 0, &d->out_max, -1, 2, net);
	tsynth_register_ctl(mod_num, S(356), "", 0, 255, 0, 1, &d->out_ctl, -1, 2, net);
}

// Whole Hz of a pitch from the network's frequency table (1/64 Hz entries):
// pitch 15360 (note 60) gives 522, pitch 0 (note 120) 16726.
int32_t pitch_to_hz(int32_t p)
{
	const int32_t q = p / 4;
	if (p >= -15363) {
		int32_t k = q + 3840;
		int shift = k / TSYNTH_FREQ_STEPS;
		return shift >= 32 ? 0 : (int32_t)(tsynth_freq_table[k % TSYNTH_FREQ_STEPS] >> shift);
	}
	if (p >= -46083) {
		int32_t k = q + 34560;
		return (int32_t)(tsynth_freq_table[k % TSYNTH_FREQ_STEPS] << (40 - k / TSYNTH_FREQ_STEPS));
	}
	return (int32_t)(tsynth_freq_table[0] << 10);
}

void send(int mod_num, pitch2ctl_data* d, const tsynth_event* cause, tsynth_net* net)
{
	const tsynth_module* m = &net->mods[mod_num];
	if ((m->render_state & TSYNTH_RS_SILENCED) || d->out_ctl <= 0) return;
	if (!d->notes.used && d->off_mode != 1 && d->off_mode != 2) return;
	memset(&d->ev, 0, sizeof(d->ev));
	d->ev.command = TSYNTH_CMD_SET_GLOBAL_CTL;
	d->ev.id = cause->id;
	d->ev.offset = cause->offset;
	d->ev.ctl_num = (uint16_t)(d->out_ctl - 1);

	const int64_t lo = std::min(d->out_min, d->out_max), hi = std::max(d->out_min, d->out_max);
	const int64_t span = (int64_t)d->out_max - d->out_min;
	const int32_t p = d->notes.slot[d->notes.current].value;
	const int32_t hz = pitch_to_hz(p);
	// 64 bits: (max - min) x d overflows 32 bits for pitches far above note 120.
	const int64_t dist = (30720 - (int64_t)p) - (int64_t)d->first_note * 256;
	const int64_t steps = (int64_t)(d->range > 1 ? d->range : 1) * 256;

	for (int i = 0; i < net->mods[mod_num].output_links_num; i++) {
		int t = net->mods[mod_num].output_links[i];
		if (!tsynth_module_used(t, net)) continue;
		int64_t v;
		if (!d->notes.used) {
			v = d->off_mode == 1 ? d->out_min : d->out_max;   // as they are, outside any limit
		} else {
			if (d->mode == 0) {
				int64_t n = tsynth_normalize_ctl_value(t, d->out_ctl - 1, hz, 0, net);
				v = d->out_min + span * (n < 0 ? 0 : n) / 32768;
			} else if (d->mode == 1) {
				v = d->out_min + span * dist / steps;
			} else {
				v = 0;
			}
			v = std::clamp(v, lo, hi);
		}
		d->ev.ctl_val = (uint16_t)v;
		const tsynth_event out = d->ev;   // the queue may move while targets get theirs
		tsynth_add_event(t, &out, net);
	}
}

int64_t p2c_init(int mod_num, pitch2ctl_data* d, tsynth_net* net)
{
	d->mod_num = mod_num;
	d->net = net;
	register_ctls(mod_num, d, net);
	tsynth_note_table_init(&d->notes);
	memset(&d->ev, 0, sizeof(d->ev));
	tsynth_module_window_open(tsynth_pitch2ctl, mod_num, d, net);
	return 1;
}

}  // namespace

int64_t tsynth_pitch2ctl(int mod_num, tsynth_event* ev, tsynth_net* net)
{
	switch (ev->command) {
	case TSYNTH_CMD_GET_DATA_SIZE: return sizeof(pitch2ctl_data);
	case TSYNTH_CMD_GET_NAME: return (int64_t)(intptr_t) "Pitch2Ctl";
	case TSYNTH_CMD_GET_INFO:
		return (int64_t)(intptr_t) tsynth_lang_text(
			"Pitch2Ctl converts the incoming notes to the controller values (in some another "
			"connected module).",
			"Pitch2Ctl преобразует ноты в значения контроллера. Например, чем выше нота, "
			"тем больше громкость.\nНоты подаются на вход модуля. На выход подключается "
			"другой модуль, в котором находится интересующий нас контроллер.");
	case TSYNTH_CMD_GET_COLOR: return (int64_t)(intptr_t) "#FFC2BB";
	case TSYNTH_CMD_GET_INPUTS:
	case TSYNTH_CMD_GET_OUTPUTS: return 0;
	case TSYNTH_CMD_GET_FLAGS: return TSYNTH_FLAG_GENERATOR | TSYNTH_FLAG_NO_SCOPE | TSYNTH_FLAG_NO_RENDER;
	case TSYNTH_CMD_GET_FLAGS2: return TSYNTH_FLAG2_EVENT_INPUT;
	default: break;
	}
	if (!tsynth_module_used(mod_num, net) || !net->mods[mod_num].data) return 0;
	pitch2ctl_data* d = (pitch2ctl_data*)net->mods[mod_num].data;

	switch (ev->command) {
	case TSYNTH_CMD_INIT: return p2c_init(mod_num, d, net);
	case TSYNTH_CMD_CLEAN: tsynth_note_table_clean(&d->notes); return 1;
	case TSYNTH_CMD_NOTE_ON:
	case TSYNTH_CMD_SET_PITCH:
	case TSYNTH_CMD_NOTE_OFF:
	case TSYNTH_CMD_ALL_NOTES_OFF: {
		bool changed;
		const int64_t r = tsynth_note_table_event(&d->notes, ev, TSYNTH_CMD_SET_PITCH, ev->pitch, &changed);
		if (changed) send(mod_num, d, ev, net);
		return r;
	}
	case TSYNTH_CMD_CLOSE:
		tsynth_module_window_close(tsynth_pitch2ctl, mod_num, d, net);
		return 1;
	default: return 0;
	}
}
