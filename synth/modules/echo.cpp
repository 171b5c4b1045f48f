// Echo: a stereo feedback echo of up to four seconds. Every repetition can be
// darkened (low-pass) or thinned (high-pass), and the right channel can echo
// earlier than the left by a fraction of the period, which spreads the
// repeats across the stereo field.
#include "synth/modules/modules.h"
#include "base/olog.h"
#include "base/omem.h"
#include "synth/line_pair.h"
#include "base/oprofile.h"
#include "synth/strings.h"
#include <cmath>
#include <cstring>

enum { E_DRY, E_WET, E_FEEDBACK, E_DELAY, E_OFFSET_ON, E_UNIT, E_OFFSET, E_FILTER, E_FREQ, E_CTLS };

struct echo_data
{
	// Controller values, in controller order.
	int32_t dry;          // 0..256
	int32_t wet;          // 0..256
	int32_t feedback;     // 0..256
	int32_t delay;        // in the unit
	int32_t offset_on;    // right channel offset off/on
	int32_t unit;         // 0..6
	int32_t offset;       // 0..32768 of the delay
	int32_t filter;       // 0 off, 1 LP 6 dB, 2 HP 6 dB
	int32_t freq;         // Hz
	int32_t max_len;      // frames, four seconds
	int32_t buf_len;      // frames allocated per line, whole seconds
	int32_t len;          // frames, 1 .. min(max_len, buf_len)
	float* buf[2];
	int32_t pos;          // 0 .. len - 1, shared by both lines
	uint8_t clean;
	uint8_t idle;
	int32_t tick_len;     // frames per tick x 256
	uint8_t tpl;
	float a, b;           // one-pole coefficients, a = 1 - b
	float state[2];
	int32_t changed;      // bit 0 length, bit 1 filter
	int64_t charged;        // bytes counted against the project's budget
	uint8_t alloc_failed; // logged once
};

namespace {

void update_limits(int mod_num, echo_data* d, tsynth_net* net)
{
	if (net->host_value <= 0x01090201) return;
	const int max = d->unit == 1 ? 4000 : d->unit == 2 ? 8192 : 256;
	tsynth_module* m = &net->mods[mod_num];
	if ((uint32_t)E_DELAY >= m->ctls_num) return;
	if (m->ctls[E_DELAY].max == max && m->ctls[E_DELAY].normal_value == max) return;
	tsynth_change_ctl_limits(mod_num, E_DELAY, -1, max, max, net);
	net->mods[mod_num].layout_counter++;
}

// Lines grow only where allocating is allowed (may_grow: the main thread's
// set-up); on the audio thread a length past them is held to what they hold.
void apply_length(echo_data* d, tsynth_net* net, bool may_grow)
{
	const int64_t rate = net->sampling_freq > 0 ? net->sampling_freq : 44100;
	const int64_t v = d->delay;
	int64_t l;
	switch (d->unit) {
	case 0: l = v * rate / 256; break;
	case 1: l = v * rate / 1000; break;
	case 2: l = v ? rate / v : rate; break;
	case 3: l = (int64_t)d->tick_len * v / 256; break;
	default: l = ((int64_t)d->tpl * d->tick_len * v / 256) / (d->unit - 3); break;
	}
	if (l <= 0) l = 1;
	if (l > d->max_len) l = d->max_len;
	if (may_grow && (l > d->buf_len || !d->buf[0] || !d->buf[1])) {
		int64_t size = d->buf_len > 0 && d->buf[0] && d->buf[1] ? d->buf_len : rate;
		while (size < l) size += rate;
		const int64_t have = d->buf[0] && d->buf[1] ? d->buf_len : 0;
		if (tsynth_lines_grow(d->buf, true, have, size, &d->charged, &d->alloc_failed,
				"Echo: not enough memory; the echo stays shorter\n"))
			d->buf_len = (int32_t)size;
	}
	// A failed growth keeps the old lines: the period stays within them.
	d->len = (int32_t)(l > d->buf_len ? d->buf_len : l);
	if (d->len < 1) d->len = 1;
	if (d->pos >= d->len) d->pos = 0;
}

void apply_filter(echo_data* d, tsynth_net* net)
{
	const int rate = net->sampling_freq > 0 ? net->sampling_freq : 44100;
	if (d->filter == 1 || d->filter == 2) {
		const float q = (float)d->freq / (float)rate;
		d->b = (float)exp(-2.0 * M_PI * (double)q);
		d->a = 1.0f - d->b;
	} else {
		d->a = d->b = 0.0f;
	}
}

void apply_changes(echo_data* d, tsynth_net* net, bool may_grow)
{
	if (d->changed & 1) apply_length(d, net, may_grow);
	if (d->changed & 2) apply_filter(d, net);
	d->changed = 0;
}

// One channel from position p; input written k frames ahead (k <= L).
template <int FILTER>
void echo_channel(echo_data* d, int c, const float* in, float* out, int n, int k, float wet, float fb)
{
	float* buf = d->buf[c];
	const int L = d->len;
	int p = d->pos;
	float s = d->state[c];
	const float a = d->a, b = d->b;
	for (int i = 0; i < n; i++) {
		const float A = buf[p];
		int q = p + k;
		if (q >= L) q -= L;
		if (FILTER == 0) {
			out[i] = wet * A;
			if (!in) buf[p] = fb * A;
			else if (k == 0) buf[p] = in[i] + fb * A;
			else {
				buf[p] = fb * A;
				buf[q] += in[i];
			}
		} else {
			s = a * A + b * s;
			const float y = FILTER == 1 ? s : A - s;
			out[i] = wet * y;
			buf[p] = fb * y;
			if (in) buf[q] += in[i];
		}
		if (++p >= L) p = 0;
	}
	d->state[c] = s;
}

int64_t echo_render(echo_data* d, tsynth_net* net, tsynth_module* m)
{
	const int n = m->frames, off = m->offset, end = off + n;
	if (n <= 0) return TSYNTH_RENDER_NOTHING;
	const bool input = m->in_empty[0] < end || m->in_empty[1] < end;
	if (input) d->idle = 0;
	else if (d->idle) return TSYNTH_RENDER_NOTHING;
	if (d->changed) apply_changes(d, net, false);
	if (!d->buf[0] || !d->buf[1]) return TSYNTH_RENDER_NOTHING;
	for (int c = 0; c < 2; c++)
		if (!m->channels_in[c] || !m->channels_out[c]) return TSYNTH_RENDER_NOTHING;
	d->clean = 0;
	const float wet = (float)d->wet / 256.0f, fb = (float)d->feedback / 256.0f, dry = (float)d->dry / 256.0f;
	const int k = d->offset_on ? (int)((int64_t)d->offset * d->len / 32768) : 0;
	const int start = d->pos;
	for (int c = 0; c < 2; c++) {
		d->pos = start;
		const float* in = input ? m->channels_in[c] + off : nullptr;
		float* out = m->channels_out[c] + off;
		const int kc = c == 1 ? k : 0;
		switch (d->filter) {
		case 1: echo_channel<1>(d, c, in, out, n, kc, wet, fb); break;
		case 2: echo_channel<2>(d, c, in, out, n, kc, wet, fb); break;
		default: echo_channel<0>(d, c, in, out, n, kc, wet, fb); break;
		}
		if (in && d->dry > 0) {
			if (d->dry == 256)
				for (int i = 0; i < n; i++) out[i] += in[i];
			else
				for (int i = 0; i < n; i++) out[i] += in[i] * dry;
		}
	}
	d->pos = (int32_t)((start + (int64_t)n) % d->len);
	return TSYNTH_RENDER_WRITTEN;
}

void echo_init(int mod_num, echo_data* d, tsynth_net* net)
{
	auto S = tsynth_get_string;
	tsynth_resize_ctls_storage(mod_num, E_CTLS, net);
	tsynth_register_ctl(mod_num, S(121), "", 0, 256, 256, 0, &d->dry, -1, 0, net);
	tsynth_register_ctl(mod_num, S(122), "", 0, 256, 40, 0, &d->wet, -1, 0, net);
	tsynth_register_ctl(mod_num, S(123), "", 0, 256, 128, 0, &d->feedback, -1, 1, net);
	tsynth_register_ctl(mod_num, S(125), "", 0, 256, 256, 0, &d->delay, -1, 1, net);
	tsynth_register_ctl(mod_num, S(130), S(0), 0, 1, 1, 1, &d->offset_on, -1, 1, net);
	tsynth_register_ctl(mod_num, S(128), S(10), 0, 6, 0, 1, &d->unit, -1, 1, net);
	tsynth_register_ctl(mod_num, S(130), S(68), 0, 32768, 16384, 0, &d->offset, -1, 1, net);
	tsynth_register_ctl(mod_num, S(99), S(11), 0, 2, 0, 1, &d->filter, -1, 1, net);
	const int c = tsynth_register_ctl(mod_num, S(100), S(57), 0, 22000, 2000, 0, &d->freq, -1, 1, net);
	tsynth_set_ctl_flags(mod_num, c, 2, net);
	const int rate = net->sampling_freq > 0 ? net->sampling_freq : 44100;
	d->pos = 0;
	d->clean = d->idle = 1;
	d->max_len = rate * 4;
	// Both lines hold the longest echo from the start, so a new length never
	// allocates while sound plays; if this failed, set-up grows them to the
	// length asked then, and the echo stays within that length while it plays.
	for (int ch = 0; ch < 2; ch++) d->buf[ch] = (float*)omem_znew((size_t)d->max_len * sizeof(float), "echo_init");
	if (d->buf[0] && d->buf[1]) d->buf_len = d->max_len;
	d->changed = 3;
}

void echo_clean(echo_data* d)
{
	if (!d->clean) {
		for (int c = 0; c < 2; c++)
			if (d->buf[c]) omem_zero(d->buf[c]);
		d->state[0] = d->state[1] = 0.0f;
		d->clean = 1;
	}
	d->pos = 0;
	d->idle = 1;
}

int64_t echo_ctl(int mod_num, echo_data* d, const tsynth_event* ev, tsynth_net* net)
{
	switch (ev->ctl_num) {
	case E_DELAY: d->changed |= 1; return 0;
	case E_UNIT:
		d->unit = ev->ctl_val > 6 ? 6 : ev->ctl_val;
		update_limits(mod_num, d, net);
		d->changed |= 1;
		return 1;
	case E_FILTER:
	case E_FREQ: d->changed |= 2; return 0;
	default: return 0;
	}
}

}  // namespace

int64_t tsynth_echo(int mod_num, tsynth_event* ev, tsynth_net* net)
{
	switch (ev->command) {
	case TSYNTH_CMD_GET_DATA_SIZE: return sizeof(echo_data);
	case TSYNTH_CMD_GET_NAME: return (int64_t)(intptr_t) "Echo";
	case TSYNTH_CMD_GET_INFO: {
		if (locale_lang_is_russian())
			return (int64_t)(intptr_t) "Стерео эхо.\nМаксимальная длина задержки = 4 секунды.";
		return (int64_t)(intptr_t) "Echo.\nMax delay length = 4 seconds.";
	}
	case TSYNTH_CMD_GET_COLOR: return (int64_t)(intptr_t) "#FFA37F";
	case TSYNTH_CMD_GET_INPUTS:
	case TSYNTH_CMD_GET_OUTPUTS: return 2;
	case TSYNTH_CMD_GET_FLAGS: return TSYNTH_FLAG_EFFECT | TSYNTH_FLAG_TEMPO;
	case TSYNTH_CMD_GET_FLAGS2: return 0;
	default: break;
	}
	if (!tsynth_module_used(mod_num, net) || !net->mods[mod_num].data) return 0;
	echo_data* d = (echo_data*)net->mods[mod_num].data;

	switch (ev->command) {
	case TSYNTH_CMD_INIT: echo_init(mod_num, d, net); return 1;
	case TSYNTH_CMD_SETUP_FINISHED:
		update_limits(mod_num, d, net);
		d->changed |= 3;   // the values came without events: a load wrote them
		apply_changes(d, net, true);
		return 1;
	case TSYNTH_CMD_CLEAN: echo_clean(d); return 1;
	case TSYNTH_CMD_RENDER: return echo_render(d, net, &net->mods[mod_num]);
	case TSYNTH_CMD_SET_LOCAL_CTL:
	case TSYNTH_CMD_SET_GLOBAL_CTL: return echo_ctl(mod_num, d, ev, net);
	case TSYNTH_CMD_SPEED_CHANGED:
		d->tick_len = (int32_t)(ev->tick_size > INT32_MAX ? INT32_MAX : ev->tick_size);
		d->tpl = ev->ticks_per_line;
		if (d->unit >= 3) d->changed |= 1;
		return 1;
	case TSYNTH_CMD_CLOSE:
		tsynth_lines_uncharge(&d->charged);
		for (int c = 0; c < 2; c++) d->buf[c] = (float*)omem_free(d->buf[c]);
		return 1;
	default: return 0;
	}
}
