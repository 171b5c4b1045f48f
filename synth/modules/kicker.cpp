// Kicker: a bass drum of up to four voices. Each voice is one oscillator
// (triangle, square or sine) whose loudness and pitch follow the same
// attack-release envelope, so a note falls in pitch as it fades. The fall runs
// at double speed down to a "snap" level, which gives the punch of the hit.
// It renders at the network rate and mixes its voices into two outputs.
#include "synth/modules/modules.h"
#include "base/clamp.h"
#include "synth/mixer.h"
#include "synth/resampler.h"
#include "synth/strings.h"
#include "synth/tables.h"
#include "synth/voices.h"
#include <algorithm>
#include <cmath>

#define KICKER_VOICES 4
#define KICKER_CTLS 9
#define KICKER_FULL_LEVEL 0x40000000u   // envelope level 2^30 = full

struct kicker_voice
{
	uint32_t playing;
	int32_t note_id;         // -1 = none
	int32_t velocity;        // 0..256
	uint32_t phase;          // square and sine period 2^21, triangle 2^20
	uint32_t step;           // phase units per frame at the top of the envelope
	uint32_t level;          // 0..KICKER_FULL_LEVEL; above it means it wrapped below 0
	int32_t rising;          // 1 in the attack, 0 in the fall
	uint32_t snap_pending;   // the jump to the snap level has not happened yet
	voice_mix_state mix;
	int32_t waveform;        // 0 triangle, 1 square, 2 sine
	int32_t panning;         // 0..256, 128 = centre
};

struct kicker_data
{
	// Controller values, in controller order.
	int32_t volume;         // 0..256
	int32_t waveform;       // 0..2
	int32_t panning;        // 0..256, 128 = centre
	int32_t attack;         // 0..512 s/256
	int32_t release;        // 0..512 s/256
	int32_t boost;          // 0..1024
	int32_t acceleration;   // 0..1024
	int32_t polyphony;      // 1..4
	int32_t no_click;       // 0/1

	kicker_voice voices[KICKER_VOICES];
	uint32_t idle;
	int32_t next_voice;
	float coefs[2];         // mixer smoothing: 1 - q, q
};
static_assert(sizeof(kicker_data) == 372, "the Kicker's data block");

namespace {

enum { K_TRIANGLE, K_SQUARE, K_SINE };

constexpr float SINE_SCALE = 2.9960563e-6f;   // 2 pi / 2^21
constexpr float INV_32768 = 1.0f / 32768.0f;
constexpr float INV_65536 = 1.0f / 65536.0f;

int polyphony(const kicker_data* d)
{
	return clamp_int(d->polyphony, 1, KICKER_VOICES);
}

// Phase step at the network rate, a multiple of 4.
uint32_t pitch_step(int pitch, int rate)
{
	if (rate <= 0) return 0;
	return (uint32_t)((uint64_t)tsynth_pitch_to_freq(pitch) * 65536 / (uint64_t)rate) & ~3u;
}

// What one render's voices share.
struct kick_params
{
	uint32_t attack_step, release_step;
	uint32_t snap;    // level where the fall slows to single speed
	int64_t boost;    // added to the amplitude curve
	int gain;         // 32768 = unity (the square's level)
};

kick_params render_params(const kicker_data* d, const tsynth_net* net)
{
	kick_params k;
	const int64_t rate = net->sampling_freq;
	int64_t a = rate * d->attack / 256, r = rate * d->release / 256;
	if (net->host_value < 0x01090600) {
		a &= ~(int64_t)1023;
		r &= ~(int64_t)1023;
	}
	k.attack_step = a > 0 ? (uint32_t)(KICKER_FULL_LEVEL / a) : KICKER_FULL_LEVEL;
	k.release_step = r > 0 ? (uint32_t)(KICKER_FULL_LEVEL / r) : KICKER_FULL_LEVEL;
	k.snap = (uint32_t)clamp_int(1024 - d->acceleration, 0, 1024) << 20;
	const bool old_boost = net->host_value >= 0x01070001 && net->host_value < 0x01090400;
	k.boost = old_boost ? d->boost : (int64_t)d->boost * 64;
	k.gain = 0;
	return k;
}

// Sample of the voice's waveform at phase p and amplitude a (0..65536).
template <int WF> inline float kick_wave(uint32_t p, int64_t a, float square)
{
	const float amp = (float)a * INV_65536;
	if constexpr (WF == K_TRIANGLE) {
		int32_t t = (int32_t)((p >> 3) & 0xFFFF);
		int32_t w = (p & 0x80000) ? 32767 - t : t - 32767;
		return amp * (float)w * INV_32768;
	} else if constexpr (WF == K_SQUARE) {
		return amp * ((p & 0x100000) ? square : -square);
	} else {
		return amp * sinf((float)((p + 0x80000) & 0x1FFFFF) * SINE_SCALE);
	}
}

// Renders up to `frames` frames of the voice into buf; returns the frames
// rendered (fewer when the envelope ended).
template <int WF> int kick_run(kicker_voice* v, const kick_params& k, float* buf, int frames)
{
	uint32_t L = v->level, p = v->phase;
	const uint32_t step = v->step;
	int32_t rising = v->rising;
	uint32_t snap_pending = v->snap_pending;
	// The square's level carries the gain a second time, as it always did.
	const float square = (float)k.gain / 32769.0f;
	int i = 0;
	bool ended = false;
	while (i < frames) {
		int64_t a = std::min<int64_t>(std::min<int64_t>(L >> 11, 65536), k.boost + (L >> 14));
		buf[i++] = kick_wave<WF>(p, a, square);
		p += (uint32_t)(((uint64_t)(L >> 20) * step) >> 10);
		if (rising) {
			L += k.attack_step;
			if (L >= KICKER_FULL_LEVEL) {
				L = KICKER_FULL_LEVEL;
				rising = 0;
			}
		} else {
			L -= k.release_step;
			if (L > k.snap) {
				L -= k.release_step;
			} else if (snap_pending) {
				L = k.snap;
				snap_pending = 0;
			}
			if (L > KICKER_FULL_LEVEL) {
				ended = true;
				break;
			}
		}
	}
	v->phase = p;
	v->rising = rising;
	v->snap_pending = snap_pending;
	if (ended) {
		v->playing = 0;
		v->note_id = -1;
		v->level = 0;
		v->rising = 0;
	} else {
		v->level = L;
	}
	return i;
}

void register_ctls(int mod_num, kicker_data* d, tsynth_net* net)
{
	auto S = tsynth_get_string;
	tsynth_resize_ctls_storage(mod_num, KICKER_CTLS, net);
	tsynth_register_ctl(mod_num, S(70), "", 0, 256, 256, 0, &d->volume, -1, 0, net);
	tsynth_register_ctl(mod_num, S(74), S(18), 0, 2, 2, 1, &d->waveform, -1, 0, net);
	int c = tsynth_register_ctl(mod_num, S(75), "", 0, 256, 128, 0, &d->panning, 128, 0, net);
	tsynth_set_ctl_show_offset(mod_num, c, -128, net);
	tsynth_register_ctl(mod_num, S(77), S(67), 0, 512, 0, 0, &d->attack, -1, 1, net);
	tsynth_register_ctl(mod_num, S(79), S(67), 0, 512, 32, 0, &d->release, -1, 1, net);
	tsynth_register_ctl(mod_num, S(205), "", 0, 1024, 0, 0, &d->boost, -1, 1, net);
	tsynth_register_ctl(mod_num, S(206), "", 0, 1024, 256, 0, &d->acceleration, 256, 1, net);
	tsynth_register_ctl(mod_num, S(80), S(54), 1, 4, 1, 1, &d->polyphony, -1, 2, net);
	tsynth_register_ctl(mod_num, S(207), S(0), 0, 1, 0, 1, &d->no_click, -1, 2, net);
}

int64_t kick_init(int mod_num, kicker_data* d, tsynth_net* net)
{
	register_ctls(mod_num, d, net);
	for (auto& v : d->voices) {
		v.playing = 0;
		v.note_id = -1;
		v.phase = 0;
		v.level = 0;
		v.rising = 0;
		v.snap_pending = 0;
	}
	d->idle = 1;
	d->next_voice = 0;
	const int rate = net->sampling_freq > 0 ? net->sampling_freq : 44100;
	const float q = (float)exp(-2.0 * M_PI * 100.0 / (double)rate);
	d->coefs[0] = 1.0f - q;
	d->coefs[1] = q;
	tsynth_get_temp_buf(mod_num, net, 0);
	return 1;
}

int64_t kick_clean(kicker_data* d)
{
	for (auto& v : d->voices) {
		v.playing = 0;
		v.note_id = -1;
	}
	d->idle = 1;
	return 1;
}

int64_t kick_note_on(tsynth_event* ev, tsynth_net* net, kicker_data* d)
{
	if (!d->idle) {
		kicker_voice* old = tsynth_find_voice(d->voices, KICKER_VOICES, ev->id);
		if (old) {
			old->note_id = -1;
			old->rising = 0;
		}
	}
	const int n = tsynth_choose_voice(d->voices, polyphony(d), d->next_voice, d->idle != 0);
	d->next_voice = n;
	kicker_voice* v = &d->voices[n];
	v->playing = 1;
	v->velocity = ev->velocity;
	v->step = pitch_step(ev->pitch, net->sampling_freq);
	v->phase = !d->no_click ? 0 : d->waveform == K_SINE ? 0x80000 : 0x40000;
	v->note_id = ev->id;
	v->level = 0;
	v->rising = 1;
	v->snap_pending = 1;
	v->mix.set_now = 1;
	v->waveform = clamp_int(d->waveform, 0, 2);
	v->panning = 128;
	d->idle = 0;
	return 1;
}

int64_t kick_set_pitch(tsynth_event* ev, tsynth_net* net, kicker_data* d)
{
	if (d->idle) return 0;
	kicker_voice* v = tsynth_find_voice(d->voices, polyphony(d), ev->id);
	if (v) {
		v->velocity = ev->velocity;
		v->step = pitch_step(ev->pitch, net->sampling_freq);
	}
	return 1;
}

int64_t kick_set_velocity(tsynth_event* ev, kicker_data* d)
{
	if (d->idle) return 0;
	kicker_voice* v = tsynth_find_voice(d->voices, polyphony(d), ev->id);
	if (v) v->velocity = ev->velocity;
	return 1;
}

int64_t kick_note_off(tsynth_event* ev, kicker_data* d)
{
	if (d->idle) return 0;
	kicker_voice* v = tsynth_find_voice(d->voices, KICKER_VOICES, ev->id);
	if (v) v->rising = 0;
	return 1;
}

int64_t kick_all_notes_off(kicker_data* d)
{
	for (auto& v : d->voices) {
		v.note_id = -1;
		v.rising = 0;
	}
	return 1;
}

// Answers 1 for the two local controllers even when no voice has the id, so
// that the network does not take a per-note value as the module's own.
int64_t kick_set_local_ctl(tsynth_event* ev, kicker_data* d)
{
	if (d->idle || (ev->ctl_num != 1 && ev->ctl_num != 2)) return 0;
	kicker_voice* v = tsynth_find_voice(d->voices, polyphony(d), ev->id);
	if (v) {
		if (ev->ctl_num == 1)
			v->waveform = ev->ctl_val < 2 ? ev->ctl_val : 2;
		else
			v->panning = ev->ctl_val / 128;
	}
	return 1;
}

int64_t kick_render(int mod_num, kicker_data* d, tsynth_net* net)
{
	tsynth_module* m = &net->mods[mod_num];
	d->idle = 1;
	if (d->polyphony < 1) return 0;
	float* temp = tsynth_get_temp_buf(mod_num, net, 0);
	const int n = m->frames, o = m->offset;
	if (!temp || n <= 0 || n > net->max_buf_size || !m->channels_out[0] || !m->channels_out[1]) return 0;
	float* outs[2] = { m->channels_out[0], m->channels_out[1] };
	const int P = polyphony(d);

	kick_params k{};
	bool params_done = false;
	int result = 0;
	for (int i = 0; i < P; i++) {
		kicker_voice* v = &d->voices[i];
		if (!v->playing) continue;
		d->idle = 0;
		if (!params_done) {
			k = render_params(d, net);
			params_done = true;
		}
		float* buf = (result & ~2) == 0 ? outs[1] + o : temp;
		k.gain = d->volume * v->velocity / 2;
		int done;
		switch (v->waveform) {
		case K_TRIANGLE: done = kick_run<K_TRIANGLE>(v, k, buf, n); break;
		case K_SQUARE: done = kick_run<K_SQUARE>(v, k, buf, n); break;
		default: done = kick_run<K_SINE>(v, k, buf, n); break;
		}
		const int pan = (v->panning - 128 + d->panning) * 256;
		result = render_buf_to_outputs(result, outs, 2, o, n, buf, nullptr, done, k.gain, pan, &v->mix, d->coefs,
			net->sampling_freq);
	}
	return result;
}

}  // namespace

int64_t tsynth_kicker(int mod_num, tsynth_event* ev, tsynth_net* net)
{
	switch (ev->command) {
	case TSYNTH_CMD_GET_DATA_SIZE: return sizeof(kicker_data);
	case TSYNTH_CMD_GET_NAME: return (int64_t)(intptr_t) "Kicker";
	case TSYNTH_CMD_GET_INFO:
		return (int64_t)(intptr_t) tsynth_lang_text(
			"Bass drum synthesizer.\nLocal controllers: Waveform, Panning",
			"Генератор барабана \"бочка\".\nЛокальные контроллеры: Форма волны, Панорама");
	case TSYNTH_CMD_GET_COLOR: return (int64_t)(intptr_t) "#009BFF";
	case TSYNTH_CMD_GET_INPUTS: return 0;
	case TSYNTH_CMD_GET_OUTPUTS: return 2;
	case TSYNTH_CMD_GET_FLAGS: return TSYNTH_FLAG_GENERATOR;
	default: break;
	}
	if (!tsynth_module_used(mod_num, net) || !net->mods[mod_num].data) return 0;
	kicker_data* d = (kicker_data*)net->mods[mod_num].data;

	switch (ev->command) {
	case TSYNTH_CMD_INIT: return kick_init(mod_num, d, net);
	case TSYNTH_CMD_CLEAN: return kick_clean(d);
	case TSYNTH_CMD_RENDER: return kick_render(mod_num, d, net);
	case TSYNTH_CMD_NOTE_ON: return kick_note_on(ev, net, d);
	case TSYNTH_CMD_SET_PITCH: return kick_set_pitch(ev, net, d);
	case TSYNTH_CMD_SET_VELOCITY: return kick_set_velocity(ev, d);
	case TSYNTH_CMD_NOTE_OFF: return kick_note_off(ev, d);
	case TSYNTH_CMD_ALL_NOTES_OFF: return kick_all_notes_off(d);
	case TSYNTH_CMD_SET_LOCAL_CTL: return kick_set_local_ctl(ev, d);
	case TSYNTH_CMD_CLOSE: return 1;
	default: return 0;
	}
}
