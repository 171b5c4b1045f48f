// FM: a polyphonic two-operator frequency-modulation synthesizer of up to 16
// voices. Each voice is a carrier sine whose phase is moved by a modulator
// sine (which may also modulate itself); both operators have a linear
// attack-decay-sustain-release envelope, precomputed into a table of 16-bit
// levels that the voices walk through at 256 frames per entry. The sound is
// computed at 44100 Hz and resampled at other network rates.
#include "synth/modules/modules.h"
#include "base/clamp.h"
#include "base/omem.h"
#include "synth/mixer.h"
#include "synth/resampler.h"
#include "synth/strings.h"
#include "synth/tables.h"
#include "synth/voices.h"
#include <cstring>

#define FM_VOICES 16
#define FM_CTLS 17
#define FM_RATE 44100
#define FM_ENV_ENTRIES 1550      // 3 x 512 stages + the two closing zeros, with room
#define FM_ENV_FULL 0x40000000   // envelope running value at full level (entry 32768)
#define FM_OLD_KEYS 0x01070000   // project version whose events give the key itself

struct fm_voice
{
	int32_t playing;
	int32_t note_id;       // -1 = none
	int32_t velocity;      // 0..256
	uint32_t c_phase;      // one sine period is 2^22
	uint32_t m_phase;
	int32_t c_pos;         // envelope position in frames (entry = pos / 256)
	int32_t m_pos;
	uint32_t step;         // 16.16 phase units per frame at ratio 1
	int32_t key_held;
	int32_t key;           // 0..119
	voice_mix_state mix;
};

struct fm_data
{
	// Controller values, in controller order.
	int32_t c_volume;     // 0..256
	int32_t m_volume;     // 0..256
	int32_t panning;      // 0..256
	int32_t c_ratio;      // 0..16, 0 = one half
	int32_t m_ratio;
	int32_t self_mod;     // 0..256
	int32_t c_attack;     // 0..512 table entries
	int32_t c_decay;
	int32_t c_sustain;    // 0..256
	int32_t c_release;
	int32_t m_attack;
	int32_t m_decay;
	int32_t m_sustain;
	int32_t m_release;
	int32_t key_scaling;  // 0..4
	int32_t polyphony;    // 1..16
	int32_t mode;         // 0 HQ, 1 HQmono, 2 LQ, 3 LQmono

	fm_voice voices[FM_VOICES];
	uint8_t idle;
	int32_t next_voice;
	const uint32_t* freq_table;
	const int16_t* sine;   // 4096 entries, amplitude 32767
	uint16_t* c_env;       // FM_ENV_ENTRIES levels 0..32768
	uint16_t* m_env;
	int32_t c_end, m_end;  // last entry of the release
	uint8_t rebuild;
	float coefs[2];        // mixer smoothing at 44100 Hz: 1 - q, q
	tsynth_resampler* rs;  // null at a network rate of 44100
};
static_assert(sizeof(fm_data) == 1424, "the FM module's data block");

namespace {

int polyphony(const fm_data* d)
{
	return clamp_int(d->polyphony, 1, FM_VOICES);
}

// Writes entries from..from+len (len + 1 entries) of a straight line from
// `start` by `step`; returns the index of the last.
int env_line(uint16_t* t, int from, int len, int64_t start, int64_t step)
{
	for (int k = 0; k <= len; k++) t[from + k] = (uint16_t)((start + k * step) >> 15);
	return from + len;
}

// Attack to `peak`, decay to `sustain`, release to 0; each stage starts on the
// entry where the previous one ended. Returns the end index.
int build_env(uint16_t* t, int A, int D, int R, int64_t peak, int64_t sustain)
{
	A = clamp_int(A, 0, 512);
	D = clamp_int(D, 0, 512);
	R = clamp_int(R, 0, 512);
	// 32-bit divisions truncating toward zero, as the levels always were.
	if (A == 0)
		t[0] = 0;
	else
		env_line(t, 0, A, 0, (int32_t)peak / A);
	if (D == 0)
		t[A] = (uint16_t)(peak >> 15);
	else
		env_line(t, A, D, peak, (int32_t)(sustain - peak) / D);
	if (R == 0)
		t[A + D] = (uint16_t)(sustain >> 15);
	else
		env_line(t, A + D, R, sustain, (int32_t)(-sustain) / R);
	t[A + D + R + 1] = 0;
	t[A + D + R + 2] = 0;
	return A + D + R;
}

void rebuild_envs(fm_data* d)
{
	d->c_end = build_env(d->c_env, d->c_attack, d->c_decay, d->c_release, FM_ENV_FULL,
		(int64_t)clamp_int(d->c_sustain, 0, 256) * 0x400000);
	const int64_t V = clamp_int(d->m_volume, 0, 256);
	const int64_t L = (V * clamp_int(d->m_sustain, 0, 256) / 256) << 22;
	d->m_end = build_env(d->m_env, d->m_attack, d->m_decay, d->m_release, V << 22, L);
	d->rebuild = 0;
}

// Phase step at 44100 Hz: floor(f * 65536 / 176400) * 4, f in 1/64 Hz.
uint32_t pitch_step(int pitch)
{
	return (uint32_t)((uint64_t)tsynth_pitch_to_freq(pitch) * 65536 / 176400 * 4);
}

// What one render's voices share.
struct fm_params
{
	const int16_t* sine;
	const uint16_t* c_env;
	const uint16_t* m_env;
	int32_t c_hold, m_hold;      // sustain positions
	int32_t c_stop, m_stop;      // carrier end and modulator clamp after release
	int32_t self_mod;
	bool hq;                     // envelopes interpolated
};

inline int32_t env_at(const uint16_t* t, int32_t pos, bool hq)
{
	const int32_t i = pos >> 8;
	if (!hq) return t[i];
	const int32_t f = pos & 255;
	return (t[i] * (256 - f) + t[i + 1] * f) >> 8;
}

// One voice into buf; returns the frames rendered (fewer when it ended).
template <bool HQ> int fm_run(fm_voice* v, const fm_params& p, int32_t key_factor, uint32_t c_step, uint32_t m_step,
	float* buf, int frames)
{
	uint32_t cp = v->c_phase, mp = v->m_phase;
	int32_t cpos = v->c_pos, mpos = v->m_pos;
	const bool held = v->key_held != 0;
	const int16_t* S = p.sine;
	int i = 0;
	bool ended = false;
	while (i < frames) {
		const int32_t mod_env = env_at(p.m_env, mpos, HQ);
		const int32_t car_env = env_at(p.c_env, cpos, HQ);
		const int32_t amount = key_factor < 0 ? mod_env : mod_env * key_factor / 128;
		int32_t m = S[(mp >> 10) & 4095];
		if (p.self_mod) m = S[((int32_t)(mp >> 10) + p.self_mod * m / 256) & 4095];
		const int32_t c = S[((int32_t)(cp >> 10) + amount * m / 32768) & 4095];
		buf[i++] = ((float)car_env * (1.0f / 32768.0f)) * ((float)c * (1.0f / 32768.0f));
		cpos++;
		mpos++;
		cp += c_step;
		mp += m_step;
		if (held) {
			if (cpos > p.c_hold) cpos = p.c_hold;
			if (mpos > p.m_hold) mpos = p.m_hold;
		} else {
			if (cpos >= p.c_stop) {
				ended = true;
				break;
			}
			if (mpos > p.m_stop) mpos = p.m_stop;
		}
	}
	v->c_phase = cp;
	v->m_phase = mp;
	v->c_pos = cpos;
	v->m_pos = mpos;
	if (ended) {
		v->playing = 0;
		v->note_id = -1;
	}
	return i;
}

// The voices over n frames (one temporary buffer at most) into out[0..outs-1]
// from `offset`; the last mixer answer, 0 when no voice played.
int render_voices(fm_data* d, const fm_params& p, float** out, int outs, int n, float* temp)
{
	const int P = polyphony(d);
	int result = 0;
	for (int i = 0; i < P; i++) {
		fm_voice* v = &d->voices[i];
		if (!v->playing) continue;
		d->idle = 0;
		int32_t e = -1;   // no key scaling
		if (d->key_scaling > 0) {
			const int32_t k = 128 - clamp_int(v->key, 0, 119);
			e = k;
			for (int j = 1; j < d->key_scaling && j < 4; j++) e = k * e / 128;
		}
		const uint32_t c_step = d->c_ratio > 0 ? (uint32_t)d->c_ratio * v->step : v->step / 2;
		const uint32_t m_step = d->m_ratio > 0 ? (uint32_t)d->m_ratio * v->step : v->step / 2;
		float* buf = (result & ~2) == 0 ? out[outs - 1] : temp;
		const int done = p.hq ? fm_run<true>(v, p, e, c_step, m_step, buf, n) : fm_run<false>(v, p, e, c_step, m_step, buf, n);
		result = render_buf_to_outputs(result, out, outs, 0, n, buf, nullptr, done, d->c_volume * v->velocity / 2,
			d->panning << 8, &v->mix, d->coefs, FM_RATE);
	}
	return result;
}

void register_ctls(int mod_num, fm_data* d, tsynth_net* net)
{
	auto S = tsynth_get_string;
	tsynth_resize_ctls_storage(mod_num, FM_CTLS, net);
	tsynth_register_ctl(mod_num, S(184), "", 0, 256, 128, 0, &d->c_volume, -1, 0, net);
	tsynth_register_ctl(mod_num, S(190), "", 0, 256, 48, 0, &d->m_volume, -1, 0, net);
	int c = tsynth_register_ctl(mod_num, S(75), "", 0, 256, 128, 0, &d->panning, 128, 0, net);
	tsynth_set_ctl_show_offset(mod_num, c, -128, net);
	tsynth_register_ctl(mod_num, S(185), "", 0, 16, 1, 0, &d->c_ratio, -1, 0, net);
	tsynth_register_ctl(mod_num, S(191), "", 0, 16, 1, 0, &d->m_ratio, -1, 0, net);
	tsynth_register_ctl(mod_num, S(196), "", 0, 256, 0, 0, &d->self_mod, -1, 0, net);
	tsynth_register_ctl(mod_num, S(186), "", 0, 512, 32, 0, &d->c_attack, -1, 1, net);
	tsynth_register_ctl(mod_num, S(187), "", 0, 512, 32, 0, &d->c_decay, -1, 1, net);
	tsynth_register_ctl(mod_num, S(188), "", 0, 256, 128, 0, &d->c_sustain, -1, 1, net);
	tsynth_register_ctl(mod_num, S(189), "", 0, 512, 64, 0, &d->c_release, -1, 1, net);
	tsynth_register_ctl(mod_num, S(192), "", 0, 512, 32, 0, &d->m_attack, -1, 2, net);
	tsynth_register_ctl(mod_num, S(193), "", 0, 512, 32, 0, &d->m_decay, -1, 2, net);
	tsynth_register_ctl(mod_num, S(194), "", 0, 256, 128, 0, &d->m_sustain, -1, 2, net);
	tsynth_register_ctl(mod_num, S(195), "", 0, 512, 64, 0, &d->m_release, -1, 2, net);
	tsynth_register_ctl(mod_num, S(197), "", 0, 4, 0, 0, &d->key_scaling, -1, 2, net);
	tsynth_register_ctl(mod_num, S(80), S(54), 1, 16, 4, 1, &d->polyphony, -1, 3, net);
	tsynth_register_ctl(mod_num, S(81), "HQ;HQmono;LQ;LQmono", 0, 3, 1, 1, &d->mode, -1, 3, net);
}

int64_t fm_init(int mod_num, fm_data* d, tsynth_net* net)
{
	register_ctls(mod_num, d, net);
	for (auto& v : d->voices) {
		v.playing = 0;
		v.note_id = -1;
		v.key_held = 0;
	}
	d->idle = 1;
	d->next_voice = 0;
	d->freq_table = tsynth_freq_table;
	tsynth_get_temp_buf(mod_num, net, 0);
	d->rs = tsynth_own_rate_new(mod_num, FM_RATE, net);
	d->c_env = (uint16_t*)omem_znew(FM_ENV_ENTRIES * sizeof(uint16_t), "tsynth_fm");
	d->m_env = (uint16_t*)omem_znew(FM_ENV_ENTRIES * sizeof(uint16_t), "tsynth_fm");
	d->c_end = d->m_end = 0;
	d->rebuild = 1;
	d->sine = (const int16_t*)tsynth_get_sine_table(2, 1, 12, 32767);
	d->coefs[0] = 0.014146566f;
	d->coefs[1] = 0.98585343f;
	return 1;
}

int64_t fm_clean(fm_data* d)
{
	for (auto& v : d->voices) {
		v.playing = 0;
		v.note_id = -1;
	}
	d->idle = 1;
	tsynth_resampler_reset(d->rs);
	return 1;
}

int64_t fm_close(fm_data* d)
{
	d->c_env = (uint16_t*)omem_free(d->c_env);
	d->m_env = (uint16_t*)omem_free(d->m_env);
	tsynth_resampler_remove(d->rs);
	d->rs = nullptr;
	return 1;
}

int event_key(const tsynth_event* ev, const tsynth_net* net)
{
	// The key only scales the modulation; it is kept to the note range so the
	// scaling stays within 32 bits.
	if (net->host_value == FM_OLD_KEYS) return clamp_int(ev->note, 0, 119);
	const int a = 30720 - ev->pitch;
	return a < 0 ? 0 : clamp_int(a / 256, 0, 119);
}

int64_t fm_note_on(tsynth_event* ev, tsynth_net* net, fm_data* d)
{
	if (!d->idle) {
		fm_voice* old = tsynth_find_voice(d->voices, FM_VOICES, ev->id);
		if (old) {
			old->note_id = -1;
			old->key_held = 0;
		}
	}
	const int n = tsynth_choose_voice(d->voices, polyphony(d), d->next_voice, d->idle != 0);
	d->next_voice = n;
	fm_voice* v = &d->voices[n];
	v->mix.set_now = 1;
	if (v->playing && d->c_attack != 0) v->mix.start_fade = 1;
	v->playing = 1;
	v->velocity = ev->velocity;
	v->c_phase = v->m_phase = 0;
	v->c_pos = v->m_pos = 0;
	v->note_id = ev->id;
	v->key_held = 1;
	v->step = pitch_step(ev->pitch);
	v->key = event_key(ev, net);
	d->idle = 0;
	return 1;
}

int64_t fm_set_pitch(tsynth_event* ev, fm_data* d)
{
	if (d->idle) return 0;
	fm_voice* v = tsynth_find_voice(d->voices, polyphony(d), ev->id);
	if (v) {
		v->step = pitch_step(ev->pitch);
		v->velocity = ev->velocity;
	}
	return 1;
}

int64_t fm_set_velocity(tsynth_event* ev, fm_data* d)
{
	if (d->idle) return 0;
	fm_voice* v = tsynth_find_voice(d->voices, polyphony(d), ev->id);
	if (v) v->velocity = ev->velocity;
	return 1;
}

int64_t fm_note_off(tsynth_event* ev, fm_data* d)
{
	if (d->idle) return 0;
	fm_voice* v = tsynth_find_voice(d->voices, FM_VOICES, ev->id);
	if (v) v->key_held = 0;
	return 1;
}

int64_t fm_all_notes_off(fm_data* d)
{
	for (auto& v : d->voices) {
		v.note_id = -1;
		v.key_held = 0;
	}
	return 1;
}

int64_t fm_render(int mod_num, fm_data* d, tsynth_net* net)
{
	tsynth_module* m = &net->mods[mod_num];
	const int want = (d->mode == 1 || d->mode == 3) ? 1 : 2;
	if (m->output_num != want) tsynth_set_number_of_outputs(want, mod_num, net);
	const int outs = clamp_int(m->output_num, 1, 2);
	d->idle = 1;
	float* temp = tsynth_get_temp_buf(mod_num, net, 0);
	if (!d->c_env || !d->m_env || !d->sine || !temp || net->max_buf_size <= 0 || m->frames <= 0) return 0;
	if (!m->channels_out[0] || (outs == 2 && !m->channels_out[1])) return 0;
	if (d->rebuild) rebuild_envs(d);

	struct part_args
	{
		fm_data* d;
		fm_params p;
	} a;
	a.d = d;
	a.p.sine = d->sine;
	a.p.c_env = d->c_env;
	a.p.m_env = d->m_env;
	a.p.c_hold = (clamp_int(d->c_attack, 0, 512) + clamp_int(d->c_decay, 0, 512)) * 256;
	a.p.m_hold = (clamp_int(d->m_attack, 0, 512) + clamp_int(d->m_decay, 0, 512)) * 256;
	a.p.c_stop = d->c_end * 256;
	a.p.m_stop = d->m_end * 256 + (net->host_value > FM_OLD_KEYS ? 256 : 0);
	a.p.self_mod = d->self_mod;
	a.p.hq = d->mode == 0 || d->mode == 1;
	auto part = [](float** out, int outs, int n, float* temp, void* user) {
		const part_args* a = (const part_args*)user;
		return render_voices(a->d, a->p, out, outs, n, temp);
	};
	return tsynth_render_own_rate(mod_num, d->rs, outs, part, &a, net);
}

}  // namespace

int64_t tsynth_fm(int mod_num, tsynth_event* ev, tsynth_net* net)
{
	switch (ev->command) {
	case TSYNTH_CMD_GET_DATA_SIZE: return sizeof(fm_data);
	case TSYNTH_CMD_GET_NAME: return (int64_t)(intptr_t) "FM";
	case TSYNTH_CMD_GET_INFO:
		return (int64_t)(intptr_t) tsynth_lang_text(
			"Frequency Modulation (FM) Synthesizer.\n"
			"Each voice of polyphony includes two operators with ADSR envelopes:\n"
			"1) C (carrier) - base sine;\n"
			"2) M (modulator) - sine wave that changes the frequency of the first operator.\n"
			"Sounds better at a sample rate of 44100Hz",
			"Синтезатор на основе алгоритма частотной модуляции (FM).\n"
			"Каждый голос полифонии состоит из двух операторов с ADSR-огибающими:\n"
			"1) Н (Несущий сигнал) - базовая синусоида;\n"
			"2) М (Модулирующий сигнал) - синусоида, меняющая частоту первого оператора.\n"
			"Звучит лучше на частоте дискретизации 44100Гц.");
	case TSYNTH_CMD_GET_COLOR: return (int64_t)(intptr_t) "#00E3FF";
	case TSYNTH_CMD_GET_OUTPUTS: return 2;
	case TSYNTH_CMD_GET_FLAGS: return TSYNTH_FLAG_GENERATOR;
	default: break;
	}
	if (!tsynth_module_used(mod_num, net) || !net->mods[mod_num].data) return 0;
	fm_data* d = (fm_data*)net->mods[mod_num].data;

	switch (ev->command) {
	case TSYNTH_CMD_INIT: return fm_init(mod_num, d, net);
	case TSYNTH_CMD_CLEAN: return fm_clean(d);
	case TSYNTH_CMD_RENDER: return fm_render(mod_num, d, net);
	case TSYNTH_CMD_NOTE_ON: return fm_note_on(ev, net, d);
	case TSYNTH_CMD_SET_PITCH: return fm_set_pitch(ev, d);
	case TSYNTH_CMD_SET_VELOCITY: return fm_set_velocity(ev, d);
	case TSYNTH_CMD_NOTE_OFF: return fm_note_off(ev, d);
	case TSYNTH_CMD_ALL_NOTES_OFF: return fm_all_notes_off(d);
	case TSYNTH_CMD_SET_LOCAL_CTL:
	case TSYNTH_CMD_SET_GLOBAL_CTL:
		d->rebuild = 1;
		return 0;   // the network stores the value as usual
	case TSYNTH_CMD_CLOSE: return fm_close(d);
	default: return 0;
	}
}
