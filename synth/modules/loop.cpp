// Loop: a tape loop. It passes its input through while recording one loop
// length of it, plays the fragment back a set number of times (or endlessly),
// forward or ping-pong, then records again. Short linear crossfades hide the
// jumps at the loop points.
//
// The loop buffers are sized on the main thread (init and setup) to the whole
// "Max buffer size", the longest loop the module may need, so that a change of
// tempo or length on the audio thread never allocates; the loop in use is
// limited to what is allocated.
#include "synth/modules/modules.h"
#include "base/olog.h"
#include "base/omem.h"
#include "synth/line_pair.h"
#include "base/oprofile.h"
#include "synth/strings.h"
#include <cstring>

enum { L_VOLUME, L_LENGTH, L_CHANNELS, L_REPEAT, L_MODE, L_UNIT, L_MAX_BUF, L_ON_NOTE, L_CTLS };

#define LOOP_ENDLESS 128
#define LOOP_MAX_SECONDS 240

struct loop_data
{
	// Controller values, in controller order.
	int32_t volume;      // 0..256
	int32_t length;      // in the unit
	int32_t channels;    // 0 mono, 1 stereo
	int32_t repeat;      // 0..128, 128 endless
	int32_t mode;        // 0 normal, 1 ping-pong
	int32_t unit;        // line/128, line, line/2, line/3, tick, ms, Hz
	int32_t max_buf;     // seconds, 1..240
	int32_t on_note;     // 0 restart, 1 restart current iteration
	int32_t iteration;   // 0 recording, 1.. repeats
	uint8_t xfade;       // recording starts again from `last`
	float last[2];       // last played sample per channel
	float* buf[2];
	int32_t cap;         // frames allocated per buffer
	int32_t len;         // frames, 1..cap
	int32_t pos;         // 0..len - 1
	uint8_t clean;
	uint8_t idle;
	int32_t tick_len;    // frames per tick x 256
	uint8_t tpl;
	int32_t changed;     // bit 0 loop length, bit 1 channel count
	int64_t charged;        // bytes counted against the project's budget
	uint8_t alloc_failed;   // logged once
};

namespace {

int64_t net_rate(const tsynth_net* net)
{
	return net->sampling_freq > 0 ? net->sampling_freq : 44100;
}

int64_t max_frames(const loop_data* d, const tsynth_net* net)
{
	int64_t s = d->max_buf;
	if (s < 1) s = 1;
	if (s > LOOP_MAX_SECONDS) s = LOOP_MAX_SECONDS;
	return net_rate(net) * s;
}

void update_limits(int mod_num, loop_data* d, tsynth_net* net)
{
	if (net->host_value < 0x02010000) return;
	const int max = d->unit == 0 ? 256 : 8192;
	tsynth_module* m = &net->mods[mod_num];
	if ((uint32_t)L_LENGTH >= m->ctls_num) return;
	if (m->ctls[L_LENGTH].max == max && m->ctls[L_LENGTH].normal_value == max) return;
	tsynth_change_ctl_limits(mod_num, L_LENGTH, -1, max, max, net);
	net->mods[mod_num].layout_counter++;
}

// Main thread only: grows both buffers (by whole seconds, zero-filled) to hold
// the longest loop "Max buffer size" allows. Buffers never shrink.
void grow_buffers(loop_data* d, tsynth_net* net)
{
	const int64_t rate = net_rate(net), want = max_frames(d, net);
	if (d->buf[0] && d->buf[1] && d->cap >= want) return;
	int64_t size = d->buf[0] && d->buf[1] && d->cap > 0 ? d->cap : 0;
	if (size == 0) size = want;
	while (size < want) size += rate;
	const int64_t have = d->buf[0] && d->buf[1] ? d->cap : 0;
	if (tsynth_lines_grow(d->buf, true, have, size, &d->charged, &d->alloc_failed,
			"Loop: not enough memory; the loop stays shorter\n"))
		d->cap = (int32_t)size;
	// Both buffers hold at least the old capacity, whatever failed.
}

void apply_length(loop_data* d, tsynth_net* net)
{
	const int64_t rate = net_rate(net);
	// Length is at most 8192 in every unit; a file may hold more.
	const int64_t L = d->length < 0 ? 0 : d->length > 8192 ? 8192 : d->length;
	const int64_t line = (int64_t)d->tpl * d->tick_len * L >> 8;
	int64_t l;
	switch (d->unit) {
	case 0:
		l = line / 128;
		if (net->host_value < 0x02010000 && l > rate / 3) l = rate / 3;
		break;
	case 1:
	case 2:
	case 3: l = line / d->unit; break;
	case 4: l = (int64_t)d->tick_len * L >> 8; break;
	case 5: l = rate * L / 1000; break;
	default: l = L ? rate / L : rate; break;
	}
	if (l <= 0) l = 1;
	const int64_t m = max_frames(d, net);
	if (l > m) l = m;
	// Growing is left to the main thread: the loop stays within what is allocated.
	if (l > d->cap) l = d->cap;
	d->len = (int32_t)(l > 0 ? l : 1);
	if (d->pos >= d->len) d->pos %= d->len;
}

void apply_changes(int mod_num, loop_data* d, tsynth_net* net)
{
	if (d->changed & 2) {
		const int chans = d->channels ? 2 : 1;
		if (tsynth_get_number_of_outputs(mod_num, net) != chans) tsynth_set_number_of_outputs(chans, mod_num, net);
		if (tsynth_get_number_of_inputs(mod_num, net) != chans) tsynth_set_number_of_inputs(chans, mod_num, net);
	}
	if (d->changed & 1) apply_length(d, net);
	d->changed = 0;
}

struct loop_state
{
	int32_t pos, iteration;
	uint8_t xfade;
};

// One channel from the stored state; returns the state after n frames, which
// the caller stores once all channels ran.
loop_state loop_channel(loop_data* d, int c, const float* in, float* out, int n, int v)
{
	float* buf = d->buf[c];
	const int L = d->len, R = d->repeat;
	loop_state s = { d->pos, d->iteration, d->xfade };
	float last = d->last[c];
	for (int i = 0; i < n; i++) {
		const int p = s.pos;
		float y;
		if (s.iteration == 0) {
			const float x = in[i];
			buf[p] = x;
			y = x;
			if (s.xfade) {
				if (p < v) {
					const int k = p * 256 / v;
					y = ((float)k * x + (float)(256 - k) * last) / 256.0f;
				} else {
					s.xfade = 0;
				}
			}
		} else if (d->mode == 0) {
			y = buf[p];
			if (p < v) {
				const int k = p * 256 / v;
				y = ((float)k * buf[p] + (float)(256 - k) * buf[L - 1]) / 256.0f;
			}
		} else {
			y = s.iteration & 1 ? buf[L - 1 - p] : buf[p];
		}
		out[i] = y;
		if (++s.pos < L) continue;
		s.pos = 0;
		const int next = s.iteration + 1;
		if (R == LOOP_ENDLESS || next <= R) {
			s.iteration = next;
		} else if (s.iteration >= 1) {
			last = d->mode == 1 && (s.iteration & 1) ? buf[0] : buf[L - 1];
			s.iteration = 0;
			s.xfade = 1;
		}
	}
	d->last[c] = last;
	return s;
}

int64_t loop_render(int mod_num, loop_data* d, tsynth_net* net)
{
	if (d->changed) apply_changes(mod_num, d, net);
	tsynth_module* m = &net->mods[mod_num];
	const int n = m->frames, off = m->offset, end = off + n;
	if (n <= 0) return TSYNTH_RENDER_NOTHING;
	const int chans = d->channels ? 2 : 1;
	bool active = false;
	for (int c = 0; c < chans; c++)
		if (m->in_empty[c] < end) active = true;
	if (active) {
		d->clean = 0;
		d->idle = 0;
	} else if (d->idle) {
		return TSYNTH_RENDER_NOTHING;
	} else {
		d->clean = 0;
	}
	if (!d->buf[0] || !d->buf[1] || d->cap < 1 || d->len < 1) return TSYNTH_RENDER_NOTHING;
	for (int c = 0; c < chans; c++)
		if (!m->channels_in[c] || !m->channels_out[c]) return TSYNTH_RENDER_NOTHING;
	const int64_t ms = net_rate(net) / 1000, half = d->len / 2;
	const int v = (int)(ms < half ? ms : half);
	loop_state s = { d->pos, d->iteration, d->xfade };
	for (int c = 0; c < chans; c++) {
		float* out = m->channels_out[c] + off;
		s = loop_channel(d, c, m->channels_in[c] + off, out, n, v);
		if (d->volume != 256) {
			const float vol = (float)d->volume / 256.0f;
			for (int i = 0; i < n; i++) out[i] *= vol;
		}
	}
	d->pos = s.pos;
	d->iteration = s.iteration;
	d->xfade = s.xfade;
	if (d->volume == 0) {
		for (int c = 0; c < chans; c++) memset(m->channels_out[c] + off, 0, (size_t)n * sizeof(float));
		return TSYNTH_RENDER_SILENCE;
	}
	return TSYNTH_RENDER_WRITTEN;
}

void loop_init(int mod_num, loop_data* d, tsynth_net* net)
{
	auto S = tsynth_get_string;
	tsynth_resize_ctls_storage(mod_num, L_CTLS, net);
	tsynth_register_ctl(mod_num, S(70), "", 0, 256, 256, 0, &d->volume, -1, 0, net);
	tsynth_register_ctl(mod_num, S(437), "", 0, 256, 256, 0, &d->length, -1, 0, net);
	tsynth_register_ctl(mod_num, S(88), S(2), 0, 1, 1, 1, &d->channels, -1, 0, net);
	tsynth_register_ctl(mod_num, S(211), "", 0, LOOP_ENDLESS, 0, 1, &d->repeat, -1, 0, net);
	tsynth_register_ctl(mod_num, S(81), S(31), 0, 1, 0, 1, &d->mode, -1, 0, net);
	tsynth_register_ctl(mod_num, S(438), S(32), 0, 6, 0, 1, &d->unit, -1, 0, net);
	tsynth_register_ctl(mod_num, S(439), S(66), 1, LOOP_MAX_SECONDS, 4, 1, &d->max_buf, -1, 0, net);
	tsynth_register_ctl(mod_num, S(400), S(33), 0, 1, 0, 1, &d->on_note, -1, 0, net);
	d->clean = d->idle = 1;
	d->changed = 3;
	grow_buffers(d, net);
}

void loop_clean(loop_data* d)
{
	if (!d->clean) {
		for (int c = 0; c < 2; c++)
			if (d->buf[c]) omem_zero(d->buf[c]);
		d->clean = 1;
	}
	d->xfade = 0;
	d->last[0] = d->last[1] = 0.0f;
	d->idle = 1;
	d->iteration = 0;
	d->pos = 0;
}

int64_t loop_ctl(int mod_num, loop_data* d, const tsynth_event* ev, tsynth_net* net)
{
	switch (ev->ctl_num) {
	case L_LENGTH:
	case L_MAX_BUF: d->changed |= 1; return 0;
	case L_CHANNELS: d->changed |= 2; return 0;
	case L_REPEAT:
		d->iteration = 0;
		d->pos = 0;
		return 0;
	case L_UNIT:
		d->unit = ev->ctl_val > 6 ? 6 : ev->ctl_val;
		update_limits(mod_num, d, net);
		d->changed |= 1;
		return 1;
	default: return 0;
	}
}

}  // namespace

int64_t tsynth_loop(int mod_num, tsynth_event* ev, tsynth_net* net)
{
	switch (ev->command) {
	case TSYNTH_CMD_GET_DATA_SIZE: return sizeof(loop_data);
	case TSYNTH_CMD_GET_NAME: return (int64_t)(intptr_t) "Loop";
	case TSYNTH_CMD_GET_INFO: {
		if (locale_lang_is_russian())
			return (int64_t)(intptr_t) "Эффект многократного повторения звука.\n"
				"Для сброса нужно либо поменять контроллер \"Повторы\", либо послать модулю какую-нибудь ноту.";
		return (int64_t)(intptr_t) "Tape loop - repeats a fragment of the incoming sound a specified number of times.\n"
			"To reset the loop: either change the \"Repeats\" ctl, or send some note to this module.";
	}
	case TSYNTH_CMD_GET_COLOR: return (int64_t)(intptr_t) "#FF7FC5";
	case TSYNTH_CMD_GET_INPUTS:
	case TSYNTH_CMD_GET_OUTPUTS: return 2;
	case TSYNTH_CMD_GET_FLAGS: return TSYNTH_FLAG_EFFECT | TSYNTH_FLAG_TEMPO;
	case TSYNTH_CMD_GET_FLAGS2: return TSYNTH_FLAG2_EVENT_INPUT;
	default: break;
	}
	if (!tsynth_module_used(mod_num, net) || !net->mods[mod_num].data) return 0;
	loop_data* d = (loop_data*)net->mods[mod_num].data;

	switch (ev->command) {
	case TSYNTH_CMD_INIT: loop_init(mod_num, d, net); return 1;
	case TSYNTH_CMD_SETUP_FINISHED:
		grow_buffers(d, net);
		update_limits(mod_num, d, net);
		d->changed |= 3;
		apply_changes(mod_num, d, net);
		return 1;
	case TSYNTH_CMD_CLEAN: loop_clean(d); return 1;
	case TSYNTH_CMD_RENDER: return loop_render(mod_num, d, net);
	case TSYNTH_CMD_NOTE_ON:
		if (d->on_note == 0) d->iteration = 0;
		d->pos = 0;
		return 0;
	case TSYNTH_CMD_SET_LOCAL_CTL:
	case TSYNTH_CMD_SET_GLOBAL_CTL: return loop_ctl(mod_num, d, ev, net);
	case TSYNTH_CMD_CLEAR_FLAGS: d->changed |= 2; return 0;
	case TSYNTH_CMD_SPEED_CHANGED:
		d->tick_len = (int32_t)(ev->tick_size > INT32_MAX ? INT32_MAX : ev->tick_size);
		d->tpl = ev->ticks_per_line;
		if (d->unit <= 4) d->changed |= 1;
		return 1;
	case TSYNTH_CMD_CLOSE:
		tsynth_lines_uncharge(&d->charged);
		for (int c = 0; c < 2; c++) d->buf[c] = (float*)omem_free(d->buf[c]);
		return 1;
	default: return 0;
	}
}
