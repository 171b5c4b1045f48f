// Sound2Ctl: the level of the sound at its input becomes a controller of
// another module. At a rate of its own it measures the input (the mean of a
// period, or one sample), scales and smooths it into a range and sends it to
// the first module on its outputs; while the song engine records a take, the
// values can be recorded too. Its window tells which controller of which
// module it drives and offers the two options in a popup.
#include "synth/modules/sound2ctl.h"
#include "synth/modules/modules.h"
#include "synth/module_window.h"
#include "base/oprofile.h"
#include "synth/record_hooks.h"
#include "synth/strings.h"
#include <cmath>
#include <cstring>

// Controller indices in registration order; the control handler matches ev->ctl_num against
// C_ABSOLUTE, so register_ctls must keep this order, and S2C_CTLS sizes the storage.
enum { C_RATE, C_CHANNELS, C_ABSOLUTE, C_GAIN, C_SMOOTH, C_MODE, C_OUT_MIN, C_OUT_MAX, C_OUT_CTL, S2C_CTLS };

namespace {

void register_ctls(int mod_num, sound2ctl_data* d, tsynth_net* net)
{
	auto S = tsynth_get_string;
	tsynth_resize_ctls_storage(mod_num, S2C_CTLS, net);
	int c = tsynth_register_ctl(mod_num, S(301), S(57), 1, 32768, 50, 0, &d->rate, 50, 0, net);
	tsynth_set_ctl_flags(mod_num, c, 2, net);
	tsynth_register_ctl(mod_num, S(88), S(2), 0, 1, 0, 1, &d->stereo, 1, 0, net);
	tsynth_register_ctl(mod_num, S(120), S(0), 0, 1, 1, 1, &d->absolute, 1, 0, net);
	tsynth_register_ctl(mod_num, S(110), "", 0, 1024, 256, 0, &d->gain, 256, 0, net);
	tsynth_register_ctl(mod_num, S(69), "", 0, 256, 128, 0, &d->smooth, 256, 0, net);
	tsynth_register_ctl(mod_num, S(81), "LQ;HQ", 0, 1, 1, 1, &d->hq, 1, 0, net);
	tsynth_register_ctl(mod_num, S(353), "", 0, 32768, 0, 0, &d->out_min, 32768, 1, net);
	tsynth_register_ctl(mod_num, S(354), "", 0, 32768, 32768, 0, &d->out_max, 32768, 1, net);
	tsynth_register_ctl(mod_num, S(356), "", 0, 255, 0, 1, &d->out_ctl, 255, 1, net);
}

// Starts a fresh period and forgets the last sent value, so period_done neither smooths the next
// value against an old one nor compares it with one.
void reset_period(sound2ctl_data* d)
{
	d->phase = 0;
	d->sum = 0.0f;
	d->count = 0;
	d->new_period = 1;
	d->last = S2C_NONE;
}

// Only the first used module on the outputs gets the values; -1 when none is used.
int first_target(const tsynth_module* m, const tsynth_net* net)
{
	for (int i = 0; i < m->output_links_num; i++)
		if (tsynth_module_used(m->output_links[i], net)) return m->output_links[i];
	return -1;
}

// Writes the sent change into the engine's take only while options exist, recording is on and the
// hooks report a take in progress; the lock is taken only when the net runs more than one thread.
void record(sound2ctl_data* d, int target, tsynth_net* net)
{
	const tsynth_record_hooks* h = tsynth_get_record_hooks();
	if (!d->options || !d->options->record || !h || !h->recording(net)) return;
	const bool threads = net->th_num > 1;
	if (threads) h->lock(net);
	if (h->has_space(net)) {
		// The event's frame offset becomes units of 1/50000 s on top of stream_time: offset 441 at
		// 44100 Hz adds 500.
		const uint32_t time = net->stream_time +
			(net->sampling_freq > 0 ? (uint32_t)((int64_t)d->ev.offset * 50000 / net->sampling_freq) : 0);
		h->put_time(S2C_REC_SOURCE, time, net);
		h->put_byte(S2C_REC_CTL, net);
		h->put_varint(d->ev.ctl_num, net);
		h->put_varint(d->ev.ctl_val, net);
		h->put_varint((uint32_t)target, net);
	}
	if (threads) h->unlock(net);
}

// The end of a period: the measured level x becomes a value in the output range.
void period_done(int mod_num, sound2ctl_data* d, float x, int offset, tsynth_net* net)
{
	float scaled = x * 32768.0f;
	if (d->gain != 256) scaled *= (float)d->gain / 256.0f;
	// Clamping before the cast keeps the float-to-int64 conversion defined; NaN fails the
	// comparison and lands at -1e9.
	if (!(scaled > -1e9f)) scaled = -1e9f;   // NaN and -inf too
	if (scaled > 1e9f) scaled = 1e9f;
	int64_t v = (int64_t)scaled;
	// Values above full scale are capped; in signed mode -32768..32768 folds into 0..32768, so a
	// level of 0 gives 16384 and anything below -32768 gives 0.
	if (v > 32768) v = 32768;
	else if (!d->absolute) v = v < -32768 ? 0 : (v + 32768) >> 1;
	// Maps 0..32768 into out_min..out_max, and a reversed range inverts the response: with 0 and
	// 32768, v 16384 gives t 16384.
	int64_t t = d->out_min + v * (d->out_max - d->out_min) / 32768;
	const bool changed_only = d->options && d->options->changed_only;
	if (d->last != S2C_NONE) {
		// s is capped at 255 so each new value keeps at least 1/256 weight; smooth 128, last 0 and
		// t 16384 give 8192.
		const int64_t s = d->smooth < 255 ? d->smooth : 255;
		t = ((256 - s) * t + s * (int64_t)d->last) / 256;
	} else if (t == 0) {
		d->last = 0;
		if (changed_only) return;
	}
	if (changed_only && (uint32_t)t == d->last) return;
	d->last = (uint32_t)t;
	// Sending restarts the silence count, so render keeps measuring silent input until the
	// smoothed value stops changing.
	d->silence = 0;
	const tsynth_module* m = &net->mods[mod_num];
	const int target = first_target(m, net);
	if (target < 0) return;
	d->ev.command = TSYNTH_CMD_SET_GLOBAL_CTL;
	d->ev.id = 0;
	d->ev.offset = offset;
	d->ev.ctl_num = (uint16_t)(d->out_ctl - 1);
	d->ev.ctl_val = (uint16_t)t;
	const tsynth_event out = d->ev;
	tsynth_add_event(target, &out, net);
	record(d, target, net);
}

int64_t sound2ctl_render(int mod_num, sound2ctl_data* d, tsynth_net* net)
{
	tsynth_module* m = &net->mods[mod_num];
	const int o = m->offset, n = m->frames;
	// Nothing advances while the module is off, silenced or given no frames; the period resumes
	// where it stopped.
	if (d->out_ctl <= 0 || (m->render_state & TSYNTH_RS_SILENCED) || n <= 0) return 0;
	const int chans = d->stereo ? 2 : 1;
	if (tsynth_get_number_of_inputs(mod_num, net) != chans) tsynth_set_number_of_inputs(chans, mod_num, net);
	const float* in[2] = { m->channels_in[0], m->channels_in[1] };
	bool silent = true;
	// A channel counts as carrying sound when its buffer exists and its in_empty mark falls before
	// the block's end.
	for (int ch = 0; ch < chans; ch++)
		if (in[ch] && m->in_empty[ch] < o + n) silent = false;
	if (silent) {
		// Past silence_limit frames of silence, changed-only mode skips all work; any controller
		// event resets the count.
		if (d->silence >= d->silence_limit) {
			if (d->options && d->options->changed_only) return 0;
		} else {
			d->silence += n;
		}
	} else {
		d->silence = 0;
	}

	// Period length in 1/256 frames: 44100 Hz at rate 50 gives 225792, i.e. 882 frames.
	int64_t p = (int64_t)net->sampling_freq * 256 / d->rate;
	if (p < 1) p = 1;
	int done = 0;
	while (done < n) {
		// Frames to the period's end, rounded up, then cut to what the block has left. With p 344
		// and phase 0, k is 2; phase 512 ends the period and leaves 168, so the next period takes
		// 1 frame and the average rate holds.
		int64_t k = (p - d->phase + 255) / 256;
		if (k < 1) k = 1;
		if (k > n - done) k = n - done;
		auto sample = [&](int i) -> float {
			// Silent input reads zeros and never touches the buffers.
			if (silent) return 0.0f;
			float x = chans == 2 ? (in[0][o + i] + in[1][o + i]) * 0.5f : in[0][o + i];
			return d->absolute ? fabsf(x) : x;
		};
		if (d->hq) {
			float s = 0.0f;
			for (int i = done; i < done + k; i++) s += sample(i);
			d->sum += s;
			d->count += (int32_t)k;
		} else if (d->new_period) {
			d->sum = sample(done);
		}
		done += (int)k;
		d->phase += (int32_t)(k * 256);
		// Clearing new_period stops LQ from resampling when the period continues in the next
		// block.
		if (d->phase < p) {
			d->new_period = 0;
			continue;
		}
		const float x = d->hq ? (d->count > 0 ? d->sum / (float)d->count : 0.0f) : d->sum;
		// The value is stamped at the period's last frame within the block.
		period_done(mod_num, d, x, o + done - 1, net);
		// The remainder carries the fractional part into the next period.
		d->phase = (int32_t)(d->phase % p);
		d->count = 0;
		d->sum = 0.0f;
		d->new_period = 1;
	}
	return 0;
}

int64_t sound2ctl_set_ctl(int mod_num, tsynth_event* ev, sound2ctl_data* d, tsynth_net* net)
{
	d->silence = 0;
	switch (ev->ctl_num) {
	case S2C_CTL_RECORD:
		if (d->options) d->options->record = ev->ctl_val != 0;
		return 1;
	case S2C_CTL_CHANGED_ONLY:
		if (d->options) d->options->changed_only = ev->ctl_val != 0;
		return 1;
	// Switching between signed and magnitude drops the running sum so the two are not mixed; the
	// phase stays, so the period still ends on time.
	case C_ABSOLUTE:
		tsynth_set_ctl_from_event(&net->mods[mod_num], ev);
		d->sum = 0.0f;
		d->count = 0;
		d->new_period = 1;
		return 1;
	default: return 0;
	}
}

void setup_options(int mod_num, sound2ctl_data* d, tsynth_net* net)
{
	int created = 0;
	// A newly created chunk starts with changed-only on when host_value is at least
	// S2C_CHANGED_ONLY_VERSION.
	d->options = (sound2ctl_options*)tsynth_get_or_new_chunk(mod_num, 0, sizeof(sound2ctl_options), &created, 1, net);
	if (d->options && created && (uint32_t)net->host_value >= S2C_CHANGED_ONLY_VERSION) d->options->changed_only = 1;
	if (d->options) {
		// Bytes from a file: anything but 0 is on.
		d->options->record = d->options->record != 0;
		d->options->changed_only = d->options->changed_only != 0;
	}
}

}  // namespace

int64_t tsynth_sound2ctl(int mod_num, tsynth_event* ev, tsynth_net* net)
{
	switch (ev->command) {
	case TSYNTH_CMD_GET_DATA_SIZE: return sizeof(sound2ctl_data);
	case TSYNTH_CMD_GET_NAME: return (int64_t)(intptr_t) "Sound2Ctl";
	case TSYNTH_CMD_GET_INFO: {
		if (locale_lang_is_russian())
			return (int64_t)(intptr_t) "Sound2Ctl конвертирует звук в цифровое значение контроллера. Для временного "
										"отключения данного модуля нажмите кнопку Mute (M) или установите контроллер "
										"Вых.контроллер в ноль.";
		return (int64_t)(intptr_t) "Sound2Ctl converts the audio signal to the numeric value of any selected "
									"controller.\nWays to disable this module:\n 1) mute it;\n 2) set OUT Controller "
									"to 0.";
	}
	case TSYNTH_CMD_GET_COLOR: return (int64_t)(intptr_t) "#FFFFFF";
	case TSYNTH_CMD_GET_INPUTS: return 2;
	case TSYNTH_CMD_GET_FLAGS: return TSYNTH_FLAG_EFFECT | TSYNTH_FLAG_NO_SCOPE | TSYNTH_FLAG_NO_SOUND_OUTPUT;
	default: break;
	}
	if (!tsynth_module_used(mod_num, net) || !net->mods[mod_num].data) return 0;
	sound2ctl_data* d = (sound2ctl_data*)net->mods[mod_num].data;

	switch (ev->command) {
	case TSYNTH_CMD_INIT:
		register_ctls(mod_num, d, net);
		reset_period(d);
		memset(&d->ev, 0, sizeof(d->ev));
		d->ev.command = TSYNTH_CMD_SET_GLOBAL_CTL;
		d->silence = 0;
		// Two seconds of frames, 88200 at 44100 Hz; a sampling rate of 0 or above INT32_MAX/2
		// leaves 0, so any silent block counts as past the limit.
		d->silence_limit = net->sampling_freq > 0 && net->sampling_freq < INT32_MAX / 2 ? 2 * net->sampling_freq : 0;
		// options stays null until SETUP_FINISHED; record and period_done check for it.
		d->options = nullptr;
		tsynth_module_window_open(tsynth_sound2ctl, mod_num, d, net);
		return 1;
	case TSYNTH_CMD_SETUP_FINISHED: setup_options(mod_num, d, net); return 1;
	case TSYNTH_CMD_CLEAN: reset_period(d); return 1;
	case TSYNTH_CMD_SET_LOCAL_CTL:
	case TSYNTH_CMD_SET_GLOBAL_CTL: return sound2ctl_set_ctl(mod_num, ev, d, net);
	case TSYNTH_CMD_RENDER: return sound2ctl_render(mod_num, d, net);
	case TSYNTH_CMD_CLOSE:
		tsynth_module_window_close(tsynth_sound2ctl, mod_num, d, net);
		return 1;
	default: return 0;
	}
}
