// MultiCtl: one controller moves many. Its Value, passed through a shared curve,
// a gain, a quantization and an offset, is sent to a chosen controller of each
// of the modules on its first 16 outputs, scaled into a range per target. With
// Response below 1000 the value glides there in a stream of controller events
// at a rate of its own. Its window edits the mappings and draws the curve.
#include "synth/modules/multictl.h"
#include "synth/modules/modules.h"
#include "synth/module_window.h"
#include "base/oprofile.h"
#include "synth/ctl_steps.h"
#include "synth/raw_curve.h"
#include "synth/strings.h"
#include <algorithm>
#include <cstdio>
#include <cstring>

// Controller numbers in registration order. Response and Rate come last, so multictl_set_ctl tells
// them apart with one comparison.
enum { C_VALUE, C_GAIN, C_QUANT, C_OFFSET, C_RESPONSE, C_RATE, MULTICTL_CTLS };

namespace {

void register_ctls(int mod_num, multictl_data* d, tsynth_net* net)
{
	auto S = tsynth_get_string;
	tsynth_resize_ctls_storage(mod_num, MULTICTL_CTLS, net);
	// Value runs 0..32768. Gain has 256 as unity, and Quantization 32768 means no steps.
	tsynth_register_ctl(mod_num, S(112), "", 0, 32768, 0, 0, &d->value, -1, 0, net);
	tsynth_register_ctl(mod_num, S(110), "", 0, 1024, 256, 0, &d->gain, 256, 0, net);
	tsynth_register_ctl(mod_num, S(109), S(60), 0, 32768, 32768, 0, &d->quantization, -1, 0, net);
	// Offset is shown shifted by -16384, so its default 16384 reads as 0 and target_value adds
	// nothing.
	int c = tsynth_register_ctl(mod_num, S(355), "", 0, 32768, 16384, 0, &d->out_offset, 16384, 0, net);
	tsynth_set_ctl_show_offset(mod_num, c, -16384, net);
	// Response 1000 sends each change at once; lower values glide.
	tsynth_register_ctl(mod_num, S(124), "", 0, 1000, 1000, 0, &d->response, -1, 1, net);
	c = tsynth_register_ctl(mod_num, S(301), S(57), 1, 32768, 150, 0, &d->rate, 50, 1, net);
	tsynth_set_ctl_flags(mod_num, c, 2, net);
}

// Fetches the chunks, growing short ones; default mappings and the identity
// curve fill what a project did not hold.
void setup_chunks(int mod_num, multictl_data* d, tsynth_net* net)
{
	// had is the stored byte count, 0 when the chunk is absent. Map entries from ceil(had /
	// MULTICTL_MAP_SIZE) on get defaults: all zero, which means no target controller, with max
	// 0x8000.
	size_t had = 0;
	if (tsynth_get_chunk_info(mod_num, 0, net, &had, nullptr, nullptr) != 0) had = 0;
	d->map = (multictl_map*)tsynth_get_or_new_chunk(mod_num, 0, MULTICTL_TARGETS * MULTICTL_MAP_SIZE, nullptr, 0, net);
	if (d->map) {
		for (size_t i = (had + MULTICTL_MAP_SIZE - 1) / MULTICTL_MAP_SIZE; i < MULTICTL_TARGETS; i++) {
			memset(&d->map[i], 0, sizeof(multictl_map));
			d->map[i].max = 0x8000;
		}
	}
	had = 0;
	if (tsynth_get_chunk_info(mod_num, 1, net, &had, nullptr, nullptr) != 0) had = 0;
	uint16_t* curve = (uint16_t*)tsynth_get_or_new_chunk(mod_num, 1, MULTICTL_CURVE_SIZE, nullptr, 0, net);
	if (curve && had < MULTICTL_CURVE_SIZE) {
		// had / 2 is the number of stored 16-bit entries. The rest become the identity line i ×
		// 128 up to entry 255, then 0x8000.
		for (size_t i = had / 2; i < MULTICTL_CURVE_ENTRIES; i++) curve[i] = (uint16_t)(i < 256 ? i * 128 : 0x8000);
		net->change_counter++;
	}
}

// The curve at x (0..0x8000): linear between the entries, 128 input steps apart.
int32_t curve_at(const uint16_t* curve, int32_t x)
{
	// x = 0x8000 takes the last entry, 256.
	if (x > 0x7FFF) return curve[256];
	// Example on the identity curve: x = 200 gives i = 1 and f = 72, and (72 × 256 + 56 × 128) >>
	// 7 = 200.
	const int32_t f = x & 127, i = x >> 7;
	return (f * curve[i + 1] + (128 - f) * curve[i]) >> 7;
}

// The value target slot `i` receives for v (0..0x8000).
int32_t target_value(const multictl_data* d, const multictl_map* mp, const uint16_t* curve, int32_t v)
{
	const int64_t lo = mp->min, hi = mp->max;
	int64_t l = v;
	// When min ≥ max, the curve is mirrored through its centre as 0x8000 - curve(0x8000 - v).
	if (curve) l = lo < hi ? curve_at(curve, v) : 0x8000 - curve_at(curve, 0x8000 - v);
	// Gain is fixed point with 256 as 1. Any product above 0x8000FF would exceed 0x8000 after the
	// division, so it is capped there.
	int64_t o = l * d->gain > 0x8000FF ? 0x8000 : l * d->gain / 256;
	int64_t g;
	// Quantization above 0x7FFF maps o linearly onto min..max.
	if (d->quantization > 0x7FFF) {
		g = lo + (hi - lo) * o / 0x8000;
	} else {
		// Otherwise o is floored to steps of 32768/(q - 1). For example, q = 3 gives steps of
		// 16384, so o = 20000 lands on share 0.5, halfway between min and max. A q of 2 or less
		// leaves only min, or max at o = 0x8000.
		const double s = 32768.0 / (double)(d->quantization - 1 > 1 ? d->quantization - 1 : 1);
		double share = (double)(int64_t)((double)o / s) * s / 32768.0;
		if (share > 1.0) share = 1.0;
		g = lo + (int64_t)((double)(hi - lo) * share);
	}
	// Offset is centred at 0x4000, and the result is clamped to 0..0x8000.
	g += d->out_offset - 0x4000;
	return (int32_t)(g < 0 ? 0 : g > 0x8000 ? 0x8000 : g);
}

void send_value(int mod_num, multictl_data* d, int32_t v, int offset, tsynth_net* net)
{
	const tsynth_module* m = &net->mods[mod_num];
	if (!d->map) return;
	const uint16_t* curve = nullptr;
	// A curve chunk shorter than the full size is ignored, and v is then used as is.
	size_t curve_size = 0;
	if (tsynth_get_chunk_info(mod_num, 1, net, &curve_size, nullptr, nullptr) == 0 &&
		curve_size >= MULTICTL_CURVE_SIZE)
		curve = (const uint16_t*)tsynth_get_chunk(mod_num, 1, net);
	if (v < 0) v = 0;
	if (v > 0x8000) v = 0x8000;
	// Map entry i belongs to output link i; links past MULTICTL_TARGETS get nothing.
	for (int i = 0; i < MULTICTL_TARGETS && i < m->output_links_num; i++) {
		const int t = m->output_links[i];
		const multictl_map* mp = &d->map[i];
		// Numbers from 128 address the target's MIDI-out controllers; the event
		// field holds 16 bits.
		if (!tsynth_module_used(t, net) || mp->ctl <= 0 || mp->ctl > 0x10000) continue;
		d->ev.command = TSYNTH_CMD_SET_GLOBAL_CTL;
		d->ev.id = 0;
		d->ev.offset = offset;
		// ctl is stored one-based, so 0 means no target.
		d->ev.ctl_num = (uint16_t)(mp->ctl - 1);
		d->ev.ctl_val = (uint16_t)target_value(d, mp, curve, v);
		// The event is built in d->ev, and a copy is queued at the frame offset of the change.
		const tsynth_event out = d->ev;
		tsynth_add_event(t, &out, net);
	}
}

void set_normal(tsynth_module* m, int32_t v)
{
	// values_counter moves only when the normal value actually changes.
	if (m->ctls_num <= C_VALUE || m->ctls[C_VALUE].normal_value == v) return;
	m->ctls[C_VALUE].normal_value = v;
	m->values_counter++;
}

int64_t multictl_render(int mod_num, multictl_data* d, tsynth_net* net)
{
	tsynth_module* m = &net->mods[mod_num];
	// A Rate change only sets recompute; the step length is rebuilt here, on the next render.
	if (d->recompute) {
		d->recompute = 0;
		d->step_length = tsynth_step_length(net->sampling_freq, d->rate);
	}
	if (m->render_state & TSYNTH_RS_SILENCED) return 0;
	if (d->response >= 1000) {
		set_normal(m, m->ctls_num > C_VALUE ? m->ctls[C_VALUE].max : 32768);
		return 0;
	}
	// The smoothing factor is (Response/1000)^2, with Response at least 1. For example, Response
	// 500 gives k = 0.25, so each step covers a quarter of the remaining distance to Value.
	float k = (float)(d->response > 1 ? d->response : 1) * 0.001f;
	k *= k;
	// Steps fall every step_length frames. d->phase carries the position across blocks, and at is
	// each step's frame offset.
	tsynth_step_walk w = tsynth_step_begin(&d->phase, d->step_length, m->offset, m->frames);
	int at;
	while (tsynth_step_next(&w, &at)) {
		const int before = (int)d->smoothed;
		d->smoothed = (1.0f - k) * d->smoothed + k * (float)d->value;
		// An event goes out only when the integer part of the smoothed value moves.
		if ((int)d->smoothed != before) send_value(mod_num, d, (int)d->smoothed, at, net);
	}
	set_normal(m, (int32_t)d->smoothed);
	return 0;
}

int64_t multictl_set_ctl(int mod_num, tsynth_event* ev, multictl_data* d, tsynth_net* net)
{
	tsynth_module* m = &net->mods[mod_num];
	if (m->render_state & TSYNTH_RS_SILENCED) return 0;
	// Response and Rate are not stored here, and changing them sends nothing.
	if (ev->ctl_num >= C_RESPONSE) {
		if (ev->ctl_num == C_RATE) d->recompute++;
		return 0;
	}
	tsynth_set_ctl_from_event(m, ev);
	// While gliding, render picks up the new setting. Otherwise smoothed jumps to Value and every
	// target is sent at the event's offset, for Gain, Quantization and Offset changes too.
	if (d->response < 1000) return 1;
	d->smoothed = (float)d->value;
	send_value(mod_num, d, d->value, ev->offset, net);
	return 1;
}

// The curve as floats 0..1 (36) or from them (37); data block 0 only.
int64_t multictl_data_io(int mod_num, const tsynth_event* ev, tsynth_net* net)
{
	size_t size = 0;
	if (ev->id != 0 || !ev->data) return 0;
	if (tsynth_get_chunk_info(mod_num, 1, net, &size, nullptr, nullptr) != 0 || size < MULTICTL_CURVE_SIZE) return 0;
	uint16_t* curve = (uint16_t*)tsynth_get_chunk(mod_num, 1, net);
	if (!curve) return 0;
	// ev->offset is the entry count; 0, a negative value or one above the curve size means all
	// entries.
	const int len = ev->offset <= 0 || ev->offset > MULTICTL_CURVE_ENTRIES ? MULTICTL_CURVE_ENTRIES : ev->offset;
	for (int i = 0; i < len; i++) {
		if (ev->command == TSYNTH_CMD_READ_DATA) {
			ev->data[i] = (float)curve[i] / 32768.0f;
		} else {
			float v = ev->data[i] * 32768.0f;
			curve[i] = (uint16_t)(v > 32768.0f ? 32768.0f : v > 0.0f ? v : 0.0f);   // NaN gives 0
		}
	}
	// Returns the number of entries copied.
	return len;
}

// New output links: the window lays its bars out anew, the panel is laid out
// again.
void mc_outputs_changed(int mod_num, multictl_data* d, tsynth_net* net)
{
	tsynth_module_window_notify(tsynth_multictl, mod_num, MULTICTL_WINDOW_OUTPUTS_CHANGED, 0, d, net);
	net->mods[mod_num].layout_counter++;
}

}  // namespace

int32_t multictl_target_value(const multictl_data* d, const multictl_map* mp, const uint16_t* curve, int32_t v)
{
	return target_value(d, mp, curve, v);
}

int64_t tsynth_multictl(int mod_num, tsynth_event* ev, tsynth_net* net)
{
	switch (ev->command) {
	case TSYNTH_CMD_GET_DATA_SIZE: return sizeof(multictl_data);
	case TSYNTH_CMD_GET_NAME: return (int64_t)(intptr_t) "MultiCtl";
	case TSYNTH_CMD_GET_INFO: {
		if (locale_lang_is_russian())
			return (int64_t)(intptr_t) "MultiCtl позволяет управлять несколькими контроллерами (на разных модулях) "
										"одновременно, изменяя значение всего одного базового контроллера.";
		return (int64_t)(intptr_t) "With MultiCtl module you can control multiple controllers at once.";
	}
	case TSYNTH_CMD_GET_COLOR: return (int64_t)(intptr_t) "#DEFF00";
	case TSYNTH_CMD_GET_INPUTS:
	case TSYNTH_CMD_GET_OUTPUTS:
	case TSYNTH_CMD_GET_FLAGS2: return 0;
	case TSYNTH_CMD_GET_FLAGS: return TSYNTH_FLAG_EFFECT | TSYNTH_FLAG_NO_SCOPE | TSYNTH_FLAG_NO_SOUND_OUTPUT;
	default: break;
	}
	if (!tsynth_module_used(mod_num, net) || !net->mods[mod_num].data) return 0;
	multictl_data* d = (multictl_data*)net->mods[mod_num].data;

	switch (ev->command) {
	// map stays null, so send_value sends nothing, until SETUP_FINISHED fetches the chunks.
	case TSYNTH_CMD_INIT:
		register_ctls(mod_num, d, net);
		memset(&d->ev, 0, sizeof(d->ev));
		d->ev.command = TSYNTH_CMD_SET_GLOBAL_CTL;
		d->map = nullptr;
		d->recompute = 0;
		d->phase = 0;
		d->step_length = tsynth_step_length(net->sampling_freq, d->rate);
		d->smoothed = (float)d->value;
		tsynth_module_window_open(tsynth_multictl, mod_num, d, net);
		return 1;
	case TSYNTH_CMD_SETUP_FINISHED:
		setup_chunks(mod_num, d, net);
		// smoothed starts at the loaded Value, so no glide from an earlier value follows loading.
		d->smoothed = (float)d->value;
		d->step_length = tsynth_step_length(net->sampling_freq, d->rate);
		return 1;
	case TSYNTH_CMD_CLEAN: {
		tsynth_module* m = &net->mods[mod_num];
		// phase restarts, so the step grid begins again from the next rendered block.
		d->phase = 0;
		d->smoothed = (float)d->value;
		set_normal(m, m->ctls_num > C_VALUE ? m->ctls[C_VALUE].max : 32768);
		return 1;
	}
	case TSYNTH_CMD_RENDER: return multictl_render(mod_num, d, net);
	case TSYNTH_CMD_SET_LOCAL_CTL:
	case TSYNTH_CMD_SET_GLOBAL_CTL: return multictl_set_ctl(mod_num, ev, d, net);
	case TSYNTH_CMD_OUTPUTS_CHANGED: mc_outputs_changed(mod_num, d, net); return 1;
	case TSYNTH_CMD_READ_DATA:
	case TSYNTH_CMD_WRITE_DATA: return multictl_data_io(mod_num, ev, net);
	case TSYNTH_CMD_CLOSE:
		// With map cleared, send_value sends nothing from here on.
		d->map = nullptr;
		tsynth_module_window_close(tsynth_multictl, mod_num, d, net);
		return 1;
	default: return 0;
	}
}
