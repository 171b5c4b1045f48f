// DrumSynth: a drum synthesizer of up to 8 one-shot voices and no samples. The
// note picks the drum: in every octave C to D# are bass drums, E to F# hi-hats
// and G to B snares, and each of the ten octaves has its own shape of that
// drum. A bass drum is an integer sine resonator whose frequency and level
// follow a four-point envelope; hi-hats and snares are integer white noise, raw
// or through a state-variable filter whose cutoff and level follow such
// envelopes. Drums always play to their end: note-off does nothing. The sound
// is computed at 44100 Hz and resampled at other network rates. Its window
// shows which notes play which drum.
#include "synth/modules/drumsynth.h"
#include "base/clamp.h"
#include "synth/modules/modules.h"
#include "synth/module_window.h"
#include "synth/mixer.h"
#include "synth/resampler.h"
#include "synth/strings.h"
#include "synth/voices.h"
#include <cstring>

namespace {

// Converts values on a 16-bit integer scale to float.
constexpr float INV_32768 = 1.0f / 32768.0f;

int polyphony(const drumsynth_data* d)
{
	// The voice count used for allocation, searches and rendering, always 1..DRUMSYNTH_VOICES.
	return clamp_int(d->polyphony, 1, DRUMSYNTH_VOICES);
}

void set4(int32_t* p, int64_t a, int64_t b, int64_t c, int64_t e)
{
	// Values are truncated to int32_t. Callers compute in int64_t so that products such as len *
	// 6000 do not overflow first.
	p[0] = (int32_t)a;
	p[1] = (int32_t)b;
	p[2] = (int32_t)c;
	p[3] = (int32_t)e;
}

// --- Drum shapes -------------------------------------------------------------

void bass_points(const drumsynth_data* d, drumsynth_voice* v, int o, int s)
{
	// Fills the tone envelope. p1 holds the resonator frequency coefficients, p2 the levels and t
	// the frame times of four points at DRUMSYNTH_RATE. o is the octave and s the semitone, 0..3.
	drumsynth_env* e = &v->tone;
	// Squaring the tone gives finer steps at low settings: tone 64 gives Z 16, and tone 256 gives
	// 256.
	const int64_t Z = (int64_t)d->bass_tone * d->bass_tone >> 8, P = d->bass_power, len = d->bass_length;
	// With length 64, x is 3000 frames. With Z 16, k1 is 250 + 400 = 650.
	const int64_t x = len * 6000 / 128, k1 = (Z * 4000 >> 8) + 400;
	// Power 256 gives 32768, and power 0 gives 16384.
	const int64_t rise = (P / 2 + 128) * 128;
	set4(e->p2, 32768, rise, P * 128, 0);
	set4(e->t, 0, 8, x + 9, 2 * x + 10);
	switch (o) {
	case 0: case 1: case 2: case 3: {
		static const int32_t f0[4] = { 10000, 0, 5000, 32768 };
		set4(e->p1, f0[o], k1, 0, 0);
		set4(e->p2, 32768, P * 128, 0, 0);
		set4(e->t, 0, 8, x + 9, x + 10);
		break;
	}
	case 4: set4(e->p1, 32768, (Z * 4000 >> 8) + 200, (Z * 2000 >> 8) + 100, 0); break;
	case 5:
		set4(e->p1, 32768, (Z * 4000 >> 8) + 200, (Z * 2000 >> 8) + 90, (Z * 15000 >> 8) + 400);
		set4(e->t, 0, 8, x + 9, x + 10 + len * 3000 / 128);
		break;
	case 6:
		set4(e->p1, 32768, (Z * 4000 >> 8) + 200, (Z * 2000 >> 8) + 80, 0);
		e->p2[0] = 0;
		break;
	case 7: set4(e->p1, 32768, (Z * 8000 >> 8) + 400, (Z * 2000 >> 8) + 200, 0); break;
	case 8:
		set4(e->p1, 32768, (Z * 8000 >> 8) + 400, (Z * 2000 >> 8) + 200, 0);
		set4(e->p2, 32768, (P / 2 + 128) * 20768 >> 8, P * 10768 >> 8, 0);
		break;
	// Octave 9, the highest event_note can give. The frequency falls to 1/(s + 2) of its start, so
	// C ends at half.
	default: {
		const int64_t y = len * 10000 / 128;
		set4(e->p1, Z * 128 + 20, (Z * 128 + 20) / (s + 2), 0, 0);
		set4(e->p2, 32768, (32788 / (s + 2)) * P >> 8, 0, 0);
		set4(e->t, 0, y + 8, 2 * y + 9, 2 * y + 10);
		break;
	}
	}
	static const int32_t delay[4] = { 0, 50, 200, 400 };
	// Adding the same delay to points 1..3 lengthens only the first segment. C keeps it as is, and
	// D# stretches it by 400 frames.
	for (int k = 1; k < 4; k++) e->t[k] += delay[s];
}

// filter_mode 8 makes render_noise bypass the filter, so only p2 and t shape a hi-hat. p1 and
// damping go unused, and the brightness comes from diff_passes.
void hihat_points(const drumsynth_data* d, drumsynth_voice* v, int o, int s)
{
	drumsynth_env* e = &v->noise;
	const int64_t H = d->hihat_length;
	set4(e->p1, 22000, 22000, 22000, 0);
	v->damping = 20000;
	int64_t x, y, z;
	switch (o) {
	case 0:
		x = H * 5000 / 128;
		set4(e->p2, 0, 32878, 0, 0);
		set4(e->t, 0, x + 1, x + 2, x + 3);
		break;
	case 1:
		x = H * 5000 / 128;
		set4(e->p2, 32768, 32878, 1000, 0);
		set4(e->t, 0, x + 1, x + 2, x + 5003);
		break;
	case 2:
		x = H * 1000 / 128;
		set4(e->p2, 32768, 0, 32878, 0);
		set4(e->t, 0, x + 1, x + 2, 2 * x + 3);
		break;
	case 3:
	case 4:
		x = H * (o == 3 ? 3000 : 5000) / 128;
		y = H * (o == 3 ? 50000 : 30000) / 128;
		set4(e->p2, 32768, o == 3 ? 8192 : 16384, 0, 0);
		set4(e->t, 0, x + 1, x + y + 2, x + y + 3);
		break;
	case 5:
		x = H * 2000 / 128;
		set4(e->p2, 0, 32768, 0, 0);
		set4(e->t, 0, x + 1, 2 * x + 2, 2 * x + 3);
		break;
	case 6:
		x = H * 30000 / 128;
		y = H * 60000 / 128;
		z = H * 2000 / 128;
		set4(e->p2, 0, 10959, 32768, 0);
		set4(e->t, 0, x + 1, x + y + 2, x + y + z + 3);
		break;
	default: {
		// Indexed by o - 7, which covers octaves 7 to 9.
		static const int32_t a2[3] = { 32768, 10922, 5461 };
		x = H * 2000 / 128;
		set4(e->p2, 32768, 0, a2[o - 7], 0);
		set4(e->t, 0, x + 1, 2 * x + 2, 3 * x + 3);
		break;
	}
	}
	v->filter_mode = 8;
	// E takes one difference pass, and F and F# take two.
	v->diff_passes = s == 4 ? 1 : 2;
	// F# squeezes the times to about a quarter. For example, a t[1] of 1001 becomes 251.
	if (s == 6) {
		e->t[1] = e->t[1] / 4 + 1;
		e->t[2] = e->t[2] / 4 + 4;
		e->t[3] = e->t[3] / 4 + 8;
	}
}

void snare_points(const drumsynth_data* d, drumsynth_voice* v, int o, int s)
{
	drumsynth_env* e = &v->noise;
	// Tone 128 gives T 64 and a cutoff c of 5500 + 100 = 5600.
	const int64_t T = (int64_t)d->snare_tone * d->snare_tone >> 8, L = d->snare_length;
	const int64_t c = (T * 22000 >> 8) + 100;
	// G# takes the filter's high-pass output, and the other snares its band-pass. A doubles the
	// damping term.
	v->filter_mode = s == 8 ? 1 : 0;
	v->damping = s == 9 ? 40000 : 20000;
	if (s >= 10) {
		v->noise_variant = 1;
		// A# restarts the second generator from 0 and B from 1, so the two keep distinct fixed
		// patterns.
		v->noise_state = s == 10 ? 0 : 1;   // the same noise at every hit
	}
	int64_t x, y, z, w;
	switch (o) {
	case 0:
		// With length 64, the points fall at 0, 4001, 4002 and 19003 frames.
		x = L * 8000 / 128;
		y = L * 30000 / 128;
		set4(e->p1, c, c, c, c);
		set4(e->p2, 32768, 32768, 5000, 0);
		set4(e->t, 0, x + 1, x + 2, x + y + 3);
		break;
	case 1:
		x = L * 10000 / 128;
		set4(e->p1, c, 0, 0, 0);
		set4(e->p2, 32768, 0, 0, 0);
		set4(e->t, 0, x + 1, x + 2, x + 3);
		break;
	case 2:
		x = L * 5000 / 128;
		z = L * 12000 / 128;
		w = L * 15000 / 128;
		set4(e->p1, c, 100, (T * 11000 >> 8) + 100, 0);
		set4(e->p2, 32768, 0, 20000, 0);
		set4(e->t, 0, x + 1, x + z + 2, x + z + w + 3);
		break;
	case 3:
		x = L * 5000 / 128;
		set4(e->p1, c, 100, (T * 11000 >> 8) + 100, 0);
		set4(e->p2, 32768, 0, 20000, 0);
		set4(e->t, 0, x + 1, 2 * x + 2, 3 * x + 3);
		break;
	case 4:
	case 5:
		x = L * 10000 / 128;
		w = L * 15000 / 128;
		if (o == 4)
			set4(e->p1, c, c / 2, c / 4, 1);
		else
			set4(e->p1, c, c, c, c);
		set4(e->p2, 32768, 16384, 8192, 0);
		set4(e->t, 0, x + 1, 2 * x + 2, 2 * x + w + 3);
		break;
	case 6:
		x = L * 5000 / 128;
		y = L * 10000 / 128;
		z = L * 20000 / 128;
		set4(e->p1, c, c, c, c);
		set4(e->p2, 32768, 5000, 2000, 0);
		set4(e->t, 0, x + 1, x + y + 2, x + y + z + 3);
		break;
	case 7:
		x = L * 5000 / 128;
		set4(e->p1, 1, c, 0, 0);
		set4(e->p2, 0, 32768, 0, 0);
		set4(e->t, 0, x + 1, 2 * x + 2, 2 * x + 3);
		break;
	default:
		x = L * 2000 / 128;
		set4(e->p1, c, 0, c, 0);
		if (o == 8)
			set4(e->p2, 32768, 0, 32768, 0);
		else
			set4(e->p2, 32768, 32768, 32768, 32768);
		set4(e->t, 0, x + 1, x + 2, 2 * x + 3);
		break;
	}
}

// --- Envelope stages ---------------------------------------------------------

void env_begin_stage(drumsynth_env* e, int k)
{
	// Starts stage k, running from point k to point k + 1. The values are kept ×32768, so the
	// slopes are per-frame steps in the same units. A level going from 32768 to 0 over 8 frames
	// steps by -134217728. A count of 0 or less gives flat slopes, and the stage then ends after
	// one frame.
	e->stage = k;
	e->count = e->t[k + 1] - e->t[k];
	if (e->count > 0) {
		e->s1 = (int32_t)((int64_t)(e->p1[k + 1] - e->p1[k]) * 32768 / e->count);
		e->s2 = (int32_t)((int64_t)(e->p2[k + 1] - e->p2[k]) * 32768 / e->count);
	} else {
		e->s1 = e->s2 = 0;
	}
}

inline void env_start_if_new(drumsynth_env* e)
{
	// A stage of -1, set by voice_reset, marks an envelope that has not started.
	if (e->stage >= 0) return;
	e->v1 = (int32_t)((int64_t)e->p1[0] * 32768);
	e->v2 = (int32_t)((int64_t)e->p2[0] * 32768);
	env_begin_stage(e, 0);
}

// After a frame: false when the last stage has ended.
inline bool env_advance(drumsynth_env* e)
{
	// Four points make three stages, 0..2. The voice ends when stage 2 runs out of frames.
	e->v1 += e->s1;
	e->v2 += e->s2;
	if (--e->count > 0) return true;
	if (e->stage >= 2) return false;
	env_begin_stage(e, e->stage + 1);
	return true;
}

// --- One voice ---------------------------------------------------------------

// The resonator over n frames; the frames after the envelope's end are zeros.
// Returns false when the voice ended.
bool render_tone(drumsynth_voice* v, float* buf, int n)
{
	// Coupled-form oscillator. Updating y from the already updated x keeps the amplitude from
	// growing. The start values res_x 32768 and res_y 0 give a full-scale wave. At level 32768 and
	// y 32768, the output is 1.0.
	drumsynth_env* e = &v->tone;
	int32_t x = v->res_x, y = v->res_y;
	int i = 0;
	bool alive = true;
	while (i < n) {
		env_start_if_new(e);
		const int64_t f = e->v1 >> 15;
		x = (int32_t)(x - ((int64_t)y * f >> 15));
		y = (int32_t)(y + (f * x >> 15));
		buf[i++] = (float)((int64_t)(e->v2 >> 15) * y >> 15) * INV_32768;
		if (!env_advance(e)) {
			alive = false;
			break;
		}
	}
	// Zero-filling the rest gives the mixer a full buffer even when the drum ends mid-piece.
	for (; i < n; i++) buf[i] = 0.0f;
	v->res_x = x;
	v->res_y = y;
	return alive;
}

inline int32_t noise_next(uint32_t* state, int variant)
{
	// Both variants return 0..32767. Variant 0 takes bits 16..30 of the state, and variant 1 takes
	// the low 15 bits with a different increment.
	if (variant == 0) {
		*state = *state * 1103515245u + 12345u;
		return (int32_t)((*state >> 16) & 0x7fff);
	}
	*state = *state * 1103515245u + 12u;
	return (int32_t)(*state & 0x7fff);
}

bool render_noise(drumsynth_voice* v, float* buf, int n)
{
	drumsynth_env* e = &v->noise;
	uint32_t state = v->noise_state;
	int32_t band = v->band, low = v->low;
	const int64_t D = v->damping;
	const int mode = v->filter_mode, variant = v->noise_variant;
	int i = 0;
	bool alive = true;
	while (i < n) {
		env_start_if_new(e);
		const int32_t r = noise_next(&state, variant);
		const int64_t amp = e->v2 >> 16;
		int64_t out;
		if (mode == 8) {
			// Raw noise centred on 0. amp is half the level, so r 32767 at level 32768 gives 32766
			// × 16384 >> 14, about 1.0.
			out = (int64_t)(r * 2 - 32768) * amp >> 14;
		} else {
			// State-variable filter with cutoff coefficient f and damping D. nz spans only half
			// the range, so the output shift is 13 instead of 14.
			const int64_t nz = r - 16384, f = e->v1 >> 15;
			low = (int32_t)(low + ((int64_t)band * f >> 15));
			const int32_t high = (int32_t)(nz - low - (D * band >> 15));
			band = (int32_t)(band + ((int64_t)high * f >> 15));
			out = amp * (mode == 1 ? high : band) >> 13;
		}
		buf[i++] = (float)out * INV_32768;
		if (!env_advance(e)) {
			alive = false;
			break;
		}
	}
	for (; i < n; i++) buf[i] = 0.0f;
	v->noise_state = state;
	v->band = band;
	v->low = low;
	return alive;
}

// Each pass halves the difference of neighbouring frames: brighter noise.
void difference_passes(drumsynth_voice* v, float* buf, int n)
{
	// The state of each pass carries over between pieces, so there is no step at piece boundaries.
	// At most 4 passes run.
	for (int k = 0; k < v->diff_passes && k < 4; k++) {
		float p = v->diff_state[k];
		for (int i = 0; i < n; i++) {
			const float x = buf[i];
			buf[i] = (x - p) * 0.5f;
			p = x;
		}
		v->diff_state[k] = p;
	}
}

int kind_panning(const drumsynth_data* d, int kind)
{
	return kind == 0 ? d->bass_panning : kind == 1 ? d->hihat_panning : d->snare_panning;
}

// The playing voices over n frames (one temporary buffer at most) into
// out[0..1] from `offset`; the last mixer answer, 0 when no voice played.
int render_voices(drumsynth_data* d, float** out, int n, float* temp)
{
	// ds_render sets idle before calling this, and any playing voice clears it. In the first
	// voice's call the mixer answer is still 0, so that voice renders into out[1]. Later voices
	// use temp whenever the answer has bits other than 2.
	const int P = polyphony(d);
	int result = 0;
	for (int i = 0; i < P; i++) {
		drumsynth_voice* v = &d->voices[i];
		if (!v->playing) continue;
		d->idle = 0;
		float* buf = (result & ~2) == 0 ? out[1] : temp;
		bool alive = true;
		if (v->tone_active)
			alive = render_tone(v, buf, n);
		else if (v->noise_active)
			alive = render_noise(v, buf, n);
		else {
			alive = false;
			memset(buf, 0, (size_t)n * sizeof(float));
		}
		difference_passes(v, buf, n);
		// An ended voice gives up its note id, so later events by that id no longer find it.
		if (!alive) {
			v->playing = 0;
			v->note_id = -1;
		}
		// Each term is centred on 128, so all defaults give 128. The mixer takes the pan shifted
		// left by 8.
		const int pan = v->local_panning + d->panning - 128 + (kind_panning(d, v->kind) - 128);
		result = render_buf_to_outputs(result, out, 2, 0, n, buf, nullptr, n, d->volume * v->velocity / 2,
			pan << 8, &v->mix, d->coefs, DRUMSYNTH_RATE);
	}
	return result;
}

// --- Handler helpers -----------------------------------------------------------

void register_ctls(int mod_num, drumsynth_data* d, tsynth_net* net)
{
	auto S = tsynth_get_string;
	tsynth_resize_ctls_storage(mod_num, DRUMSYNTH_CTLS, net);
	tsynth_register_ctl(mod_num, S(70), "", 0, 512, 256, 0, &d->volume, 256, 0, net);
	int c = tsynth_register_ctl(mod_num, S(75), "", 0, 256, 128, 0, &d->panning, 128, 0, net);
	// The offset displays the centre value 128 as 0.
	tsynth_set_ctl_show_offset(mod_num, c, -128, net);
	tsynth_register_ctl(mod_num, S(80), S(54), 1, 8, 4, 1, &d->polyphony, -1, 0, net);
	tsynth_register_ctl(mod_num, S(163), "", 0, 512, 200, 0, &d->bass_volume, 256, 1, net);
	tsynth_register_ctl(mod_num, S(164), "", 0, 256, 256, 0, &d->bass_power, 256, 1, net);
	tsynth_register_ctl(mod_num, S(165), "", 0, 256, 64, 0, &d->bass_tone, 256, 1, net);
	tsynth_register_ctl(mod_num, S(166), "", 0, 256, 64, 0, &d->bass_length, 256, 1, net);
	tsynth_register_ctl(mod_num, S(168), "", 0, 512, 256, 0, &d->hihat_volume, 256, 2, net);
	tsynth_register_ctl(mod_num, S(169), "", 0, 256, 64, 0, &d->hihat_length, 256, 2, net);
	tsynth_register_ctl(mod_num, S(171), "", 0, 512, 256, 0, &d->snare_volume, 256, 3, net);
	tsynth_register_ctl(mod_num, S(172), "", 0, 256, 128, 0, &d->snare_tone, 256, 3, net);
	tsynth_register_ctl(mod_num, S(173), "", 0, 256, 64, 0, &d->snare_length, 256, 3, net);
	const struct
	{
		int name, group;
		int32_t* val;
	} pans[3] = { { 167, 1, &d->bass_panning }, { 170, 2, &d->hihat_panning }, { 174, 3, &d->snare_panning } };
	for (const auto& p : pans) {
		c = tsynth_register_ctl(mod_num, S(p.name), "", 0, 256, 128, 0, p.val, 128, p.group, net);
		tsynth_set_ctl_show_offset(mod_num, c, -128, net);
	}
}

// Leaves noise_state, noise_variant and diff_state as they are. Callers set these themselves.
void voice_reset(drumsynth_voice* v)
{
	v->playing = 0;
	v->tone_active = 0;
	v->noise_active = 0;
	v->note_id = -1;
	v->res_x = 32768;
	v->res_y = 0;
	v->tone.stage = -1;
	v->noise.stage = -1;
	v->damping = 10000;
	v->filter_mode = 0;
	v->band = 0;
	v->low = 0;
	v->diff_passes = 0;
}

int64_t ds_init(int mod_num, drumsynth_data* d, tsynth_net* net)
{
	register_ctls(mod_num, d, net);
	for (auto& v : d->voices) {
		voice_reset(&v);
		v.noise_state = 0;
		v.noise_variant = 0;
		for (float& s : v.diff_state) s = 0.0f;
	}
	d->next_voice = 0;
	d->idle = 1;
	// Coefficients handed to render_buf_to_outputs for each voice's mix state.
	d->coefs[0] = 0.014146566f;
	d->coefs[1] = 0.98585343f;
	tsynth_get_temp_buf(mod_num, net, 0);
	// The resampler through which ds_render produces DRUMSYNTH_RATE audio at other network rates.
	// ds_close removes it.
	d->rs = tsynth_own_rate_new(mod_num, DRUMSYNTH_RATE, net);
	tsynth_module_window_open(tsynth_drumsynth, mod_num, d, net);
	return 1;
}

int64_t ds_clean(drumsynth_data* d)
{
	for (auto& v : d->voices) {
		voice_reset(&v);
		v.noise_variant = 0;
		// Multiplying the noise state makes the next hits differ from the ones before CLEAN.
		v.noise_state *= DRUMSYNTH_NOISE_MUL;
	}
	d->idle = 1;
	tsynth_resampler_reset(d->rs);
	return 1;
}

int64_t ds_close(int mod_num, drumsynth_data* d, tsynth_net* net)
{
	tsynth_module_window_close(tsynth_drumsynth, mod_num, d, net);
	tsynth_resampler_remove(d->rs);
	d->rs = nullptr;
	return 1;
}

// The note of the event: 0..119, or -1 when it plays nothing.
int event_note(const tsynth_event* ev, const tsynth_net* net)
{
	// Otherwise the pitch counts 256 per semitone downward from note 0 at 30720. A pitch of 15360
	// gives a of 15360, which is note 60, a C in octave 5 and so a bass drum. Any pitch above
	// 30720 gives note 0.
	if (net->host_value == DRUMSYNTH_OLD_NOTES) return ev->note >= 0 && ev->note < 120 ? ev->note : -1;
	const int a = 30720 - ev->pitch;
	if (a < -255) return 0;
	if (a >= 30720) return 119;   // the B snare of octave 9
	return a / 256;
}

int64_t ds_note_on(tsynth_event* ev, tsynth_net* net, drumsynth_data* d)
{
	if (!d->idle) {
		// A voice still holding this event id loses the id but keeps playing to its end.
		drumsynth_voice* old = tsynth_find_voice(d->voices, DRUMSYNTH_VOICES, ev->id);
		if (old) old->note_id = -1;
	}
	const int note = event_note(ev, net);
	// A note that plays nothing allocates no voice.
	if (note < 0) return 1;
	const int n = tsynth_choose_voice(d->voices, polyphony(d), d->next_voice, d->idle != 0);
	d->next_voice = n;
	drumsynth_voice* v = &d->voices[n];
	voice_reset(v);
	v->playing = 1;
	v->note_id = ev->id;
	v->noise_state *= DRUMSYNTH_NOISE_MUL;
	v->mix.set_now = 1;
	v->local_panning = 128;
	v->noise_variant = 0;
	d->idle = 0;

	// Note 62 gives s 2 (D) and o 5, a bass drum in octave 5.
	const int s = note % 12, o = note / 12;
	if (s <= 3) {
		v->kind = 0;
		v->tone_active = 1;
		// Velocity 256 with bass volume 200 gives 200.
		v->velocity = ev->velocity * d->bass_volume / 256;
		bass_points(d, v, o, s);
	} else if (s <= 6) {
		v->kind = 1;
		v->noise_active = 1;
		v->velocity = ev->velocity * d->hihat_volume / 256;
		hihat_points(d, v, o, s);
	} else {
		v->kind = 2;
		v->noise_active = 1;
		v->velocity = ev->velocity * d->snare_volume / 256;
		snare_points(d, v, o, s);
	}
	return 1;
}

int64_t ds_set_velocity(tsynth_event* ev, drumsynth_data* d)
{
	if (d->idle) return 0;
	drumsynth_voice* v = tsynth_find_voice(d->voices, polyphony(d), ev->id);
	// Sets the event velocity as is, without the per-kind volume factor applied at note-on.
	if (v) v->velocity = ev->velocity;
	return 1;
}

int64_t ds_set_local_ctl(tsynth_event* ev, drumsynth_data* d)
{
	// Only local controller 1, panning, is handled.
	if (d->idle || ev->ctl_num != 1) return 0;
	drumsynth_voice* v = tsynth_find_voice(d->voices, polyphony(d), ev->id);
	if (!v) return 0;
	// A ctl_val of 16384 gives 128, the centre.
	v->local_panning = (ev->ctl_val >> 7) & 0x1ff;
	return 1;
}

int64_t ds_render(int mod_num, drumsynth_data* d, tsynth_net* net)
{
	tsynth_module* m = &net->mods[mod_num];
	d->idle = 1;
	// Returns 0 when an output is missing or there are no frames, and idle stays set.
	if (!m->channels_out[0] || !m->channels_out[1] || m->frames <= 0) return 0;
	auto part = [](float** out, int, int n, float* temp, void* user) {
		return render_voices((drumsynth_data*)user, out, n, temp);
	};
	// The callback ignores its second argument and gets d back as user data.
	return tsynth_render_own_rate(mod_num, d->rs, 2, part, d, net);
}

}  // namespace

int64_t tsynth_drumsynth(int mod_num, tsynth_event* ev, tsynth_net* net)
{
	switch (ev->command) {
	case TSYNTH_CMD_GET_DATA_SIZE: return sizeof(drumsynth_data);
	case TSYNTH_CMD_GET_NAME: return (int64_t)(intptr_t) "DrumSynth";
	case TSYNTH_CMD_GET_INFO:
		return (int64_t)(intptr_t) tsynth_lang_text(
			"Drum synthesizer with variety of predefined sounds.\nDistribution of sounds:\n"
			" * C, C#, D, D# - bass drum;\n * E, F, F# - hi-hat;\n * G, G#, A, A#, B - snare drum.\n"
			"Sounds better at a sample rate of 44100Hz.\nLocal controllers: Panning",
			"Синтезатор ударных инструментов. Имеет встроенный набор звуков, "
			"сгруппированных по нотам:\n * C, C#, D, D# - бочка (bass);\n * E, F, F# - хай-хэт (hi-hat);\n"
			" * G, G#, A, A#, B - малый барабан (snare).\nЗвучит лучше на частоте дискретизации 44100Гц.\n"
			"Локальные контроллеры: Панорама");
	case TSYNTH_CMD_GET_COLOR: return (int64_t)(intptr_t) "#00CBFF";
	case TSYNTH_CMD_GET_OUTPUTS: return 2;
	case TSYNTH_CMD_GET_FLAGS: return TSYNTH_FLAG_GENERATOR;
	default: break;
	}
	// Queries the first switch does not list, such as the input count, reach the second switch and
	// return 0.
	if (!tsynth_module_used(mod_num, net) || !net->mods[mod_num].data) return 0;
	drumsynth_data* d = (drumsynth_data*)net->mods[mod_num].data;

	switch (ev->command) {
	case TSYNTH_CMD_INIT: return ds_init(mod_num, d, net);
	case TSYNTH_CMD_CLEAN: return ds_clean(d);
	case TSYNTH_CMD_RENDER: return ds_render(mod_num, d, net);
	case TSYNTH_CMD_NOTE_ON: return ds_note_on(ev, net, d);
	case TSYNTH_CMD_SET_VELOCITY: return ds_set_velocity(ev, d);
	case TSYNTH_CMD_SET_LOCAL_CTL: return ds_set_local_ctl(ev, d);
	case TSYNTH_CMD_CLOSE: return ds_close(mod_num, d, net);
	default: return 0;
	}
}
