// RUR: a polyphonic five-operator FM synthesizer. Every voice runs five
// operators, each with its own envelope, waveform (built in or one custom
// cycle), noise, self-modulation, feedback and frequency multiplier or fixed
// pitch; an operator's Output mode sends it to the voice output and/or into
// higher-numbered operators, where its Modulation type says how it combines
// with what they make (phase or frequency modulation, ring modulation, sums,
// minimum and maximum, bitwise mixes). The module computes its sound at a rate
// of its own and converts when that differs from the network's. Its audio
// input can feed an operator or be captured as the custom waveform. Its window
// draws the operators and their routing, lighting the ones that sound.
#include "synth/modules/modules.h"
#include "synth/module_window.h"
#include "base/clamp.h"
#include "base/olog.h"
#include "base/omem.h"
#include "base/osys.h"
#include "base/othread.h"
#include "synth/resampler.h"
#include "synth/rur.h"
#include "synth/strings.h"
#include "synth/tables.h"
#include "synth/voices.h"
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Turns 16-bit sample values into floats.
constexpr float INV_32768 = 1.0f / 32768.0f;
// A smoothed amount counts as settled once its second stage is within 1/32768 of the target.
constexpr float SETTLED = 1.0f / 32768.0f;
// Phases use 2^24 units per cycle.
constexpr uint32_t PHASE_MASK = 0xFFFFFF;
// A noise step of one whole point per frame. apply_noise_filter keeps it for unfiltered noise, and
// add_noise then draws a fresh value every frame.
constexpr uint32_t NOISE_WHITE = 0x1000000;
constexpr int MODULE_RATE_MAX = 44100;   // the highest rate of the list but "native"

// The first six rates of the Sample rate controller; fm2_init stores the network rate as the last
// entry, "native".
const int32_t g_rate_list[FM2_RATES - 1] = { 8000, 11025, 16000, 22050, 32000, 44100 };

int polyphony(const fm2_data* d)
{
	return clamp_int(d->g.polyphony, 1, FM2_VOICES);
}

// Phase offset (24 bits used) of a signal value in cycles; values too large for
// any phase are taken as 0 so the conversion stays defined.
inline uint32_t cycles_to_phase(float x)
{
	float y = x * 16777216.0f;
	// Example: 0.25 cycle gives 4194304, and negative values wrap through the int64 cast to the
	// same phase after masking. NaN fails this test too and gives 0.
	if (!(fabsf(y) < 9.0e18f)) return 0;
	return (uint32_t)(int64_t)y;
}

// Frequency-table lookup at index k (1/64 semitone, 0 = note 120 and larger =
// lower), octaves above the table shifted up, at most 10.
uint64_t freq_lookup(int k)
{
	// For k >= 0 the entry is k % TSYNTH_FREQ_STEPS, shifted down one octave per whole table; 32
	// or more octaves would shift everything out, so the result is 0.
	if (k >= 0) {
		int oct = k / TSYNTH_FREQ_STEPS;
		return oct >= 32 ? 0 : (uint64_t)(tsynth_freq_table[k % TSYNTH_FREQ_STEPS] >> oct);
	}
	// Below -7680 the result is held at the first entry ten octaves up.
	if (k < -7680) return (uint64_t)tsynth_freq_table[0] << 10;
	// up rounds the octave count away from zero, and adding 30720 keeps the remainder's operand
	// positive for every k down to -7680.
	int up = (-k + TSYNTH_FREQ_STEPS - 1) / TSYNTH_FREQ_STEPS;
	return (uint64_t)tsynth_freq_table[(k + 30720) % TSYNTH_FREQ_STEPS] << up;
}

}  // namespace

// --- Parameter updates ---------------------------------------------------------

int fm2_key_factor(int s, int pitch)
{
	// Returns a Q15 factor (32768 = 1) for scaling amount s at a pitch; 128 means no scaling. From
	// pitch 30720 up, x is 0, and any s above 128 gives 32768.
	if (s == 128) return 32768;
	s = clamp_int(s, 0, 256);
	int64_t x = clamp_int(30720 - pitch, 0, 32768);
	int g = s - 128;
	// Amounts below 128 mirror the curve: x is inverted and g made positive.
	if (g < 0) {
		x = 32768 - x;
		g = -g;
	}
	// l0 = 1 - x^2 in Q15. Each further 16 steps of g squares it once more, and g & 15 blends in
	// 16ths between neighbouring powers.
	const int64_t l0 = 32768 - ((x * x) >> 15);
	const int n = g >> 4;
	int64_t lo, hi;
	if (n == 0) {
		lo = 32768;
		hi = l0;
	} else {
		lo = l0;
		for (int i = 0; i < n - 1; i++) lo = (lo * lo) >> 15;
		hi = (lo * lo) >> 15;
	}
	// Example, s = 160 and pitch 14336: x = 16384, l0 = 24576, n = 2, lo = 18432, hi = 10368, and
	// g & 15 = 0 gives 18432 (0.5625). s = 136 at that pitch averages 32768 and l0 into 28672.
	return (int)(((g & 15) * hi + (16 - (g & 15)) * lo) >> 4);
}

void fm2_set_voice_steps(fm2_data* d, fm2_voice* v)
{
	// Phase steps per module-rate frame, in 24-bit phase units; before any rate is set, 44100 is
	// used.
	const int rate = d->rate > 0 ? d->rate : MODULE_RATE_MAX;
	// Three octaves above the note's own index: frequency * 512.
	const int64_t note_step = (int64_t)(freq_lookup(v->pitch / 4 - 2304) * 65536 / (uint64_t)rate);
	for (int op = 0; op < FM2_OPS; op++) {
		const int32_t* c = d->op_ctl[op];
		int64_t step = note_step;
		// A Constant pitch other than 8192 replaces the note's step, so this operator keeps one
		// frequency across all notes.
		if (c[FM2_ROW_CONST_PITCH] != 8192)
			step = (int64_t)(freq_lookup(5376 - (c[FM2_ROW_CONST_PITCH] - 8192)) * 65536 / (uint64_t)rate);
		// Freq multiply counts in 1/1000: 1000 keeps the step, 2000 doubles it, 500 halves it.
		v->op[op].step = (uint32_t)(step * c[FM2_ROW_FREQ_MUL] / 1000);
	}
}

namespace {

// Attack, decay and release scaled by the key factor; a factor of 32768 keeps the controller
// times.
void set_op_env_times(const fm2_data* d, fm2_voice* v, int op)
{
	const int32_t* c = d->op_ctl[op];
	const int64_t f = fm2_key_factor(c[FM2_ROW_ENV_KEY_SCALE], v->pitch);
	env_set_times(&v->op[op].env, (int)(c[FM2_ROW_ATTACK] * f / 32768), (int)(c[FM2_ROW_DECAY] * f / 32768),
		(int)(c[FM2_ROW_RELEASE] * f / 32768));
}

// Operator volume is the Volume controller times a velocity curve, the key factor and env_gain /
// 1000.
void set_op_volume(const fm2_data* d, fm2_voice* v, int op)
{
	const int32_t* c = d->op_ctl[op];
	int64_t vol = c[FM2_ROW_VOLUME];
	const int e = c[FM2_ROW_VELOCITY_SENS];
	// 128 means velocity has no effect.
	if (e != 128) {
		const int g = e - 128;
		const int vel = clamp_int(v->velocity, 0, 256);
		// L is velocity in Q15, so 256 gives 32768; negative sensitivity uses 256 - velocity, and
		// softer notes then sound louder.
		const int64_t L = (int64_t)(g < 0 ? 256 - vel : vel) << 7;
		// r picks a pair of neighbouring curves (1, soft, linear, 4th power, 8th power), and w
		// blends them in 32nds. The default 192 gives r = 2 and w = 0, a linear curve, so velocity
		// 128 halves the volume.
		const int r = std::abs(g) / 32;
		const int w = std::abs(g) & 31;
		const int64_t one = 32768;
		const int64_t m = ((32768 - L) * (32768 - L)) >> 15;
		const int64_t soft = 32768 - ((m * m) >> 15);
		const int64_t lin = L;
		const int64_t sq = (L * L) >> 15;
		const int64_t p4 = (sq * sq) >> 15;
		const int64_t p8 = (p4 * p4) >> 15;
		int64_t hi, lo;
		switch (r) {
		case 0: hi = soft; lo = one; break;
		case 1: hi = lin; lo = soft; break;
		case 2: hi = p4; lo = lin; break;
		case 3: hi = p8; lo = p4; break;
		default: hi = lin; lo = p8; break;
		}
		vol = vol * ((hi * w + lo * (32 - w)) / 32) / 32768;
	}
	if (c[FM2_ROW_VOL_KEY_SCALE] != 128) vol = vol * fm2_key_factor(c[FM2_ROW_VOL_KEY_SCALE], v->pitch) / 32768;
	// env_gain 1000, its default, leaves the volume unchanged.
	v->op[op].env.volume = (int32_t)(vol * d->g.env_gain / 1000);
}

// Volume, envelope times, sustain level, curves, sustain mode and pedal.
void set_op_envelope(const fm2_data* d, fm2_voice* v, int op)
{
	const int32_t* c = d->op_ctl[op];
	tsynth_envelope* env = &v->op[op].env;
	set_op_volume(d, v, op);
	set_op_env_times(d, v, op);
	env->sustain = c[FM2_ROW_SUSTAIN_LEVEL];
	env->attack_curve = (int8_t)c[FM2_ROW_ATTACK_CURVE];
	env->decay_curve = (int8_t)c[FM2_ROW_DECAY_CURVE];
	env->release_curve = (int8_t)c[FM2_ROW_RELEASE_CURVE];
	env->sustain_mode = (int8_t)c[FM2_ROW_SUSTAIN];
	env->pedal = (int8_t)c[FM2_ROW_SUSTAIN_PEDAL];
}

// Coefficients of one 100 Hz smoothing stage at the module rate: at 44100 Hz q is about 0.9859 and
// p about 0.0141. The operators chain two such stages, and d->coefs also goes to
// render_buf_to_outputs.
void set_smoothing_rate(fm2_data* d)
{
	const float q = (float)exp(-2.0 * M_PI * 100.0 / (double)d->rate);
	d->coefs[0] = 1.0f - q;
	d->coefs[1] = q;
}

// Switches to the module rate of the "Sample rate" controller; the resampler
// and its inputs were made at init for the largest input rate, so nothing is
// allocated here.
void apply_rate(fm2_data* d, tsynth_net* net)
{
	// The index is clamped so any controller value still names a list entry.
	const int rate = d->rates[clamp_int(d->g.sample_rate, 0, FM2_RATES - 1)];
	// At the network rate, or without a converter, voices render straight into the outputs.
	if (rate == net->sampling_freq || !d->rs) {
		d->rs_used = 0;
	} else {
		// The converter is set up again only for a new rate; one switched back on at the same rate
		// is reset, so no old history plays.
		if (d->rs->in_rate != rate)
			tsynth_resampler_setup(d->rs, rate, net->sampling_freq, 0, TSYNTH_RS_LINEAR);
		else if (!d->rs_used)
			tsynth_resampler_reset(d->rs);
		tsynth_resampler_input_buf(d->rs, 0);
		tsynth_resampler_input_buf(d->rs, 1);
		d->rs_used = 1;
	}
	// Smoothing, phase steps and envelope timing depend on the rate, so they are reworked only
	// when it really changes; playing voices get new steps at once.
	if (rate == d->rate) return;
	d->rate = rate;
	set_smoothing_rate(d);
	for (auto& v : d->voices) {
		if (!d->idle && v.playing) fm2_set_voice_steps(d, &v);
		for (auto& o : v.op) env_set_sample_rate(&o.env, rate);
	}
}

// Noise filter 32768 keeps white noise. Lower values set a cutoff of (f / 32768)^2 x 44100 Hz: f =
// 16384 gives 11025 Hz, and at a rate of 22050 the step is 2^23, a new point every two frames. A
// cutoff at or above the module rate stays white.
void apply_noise_filter(fm2_data* d)
{
	d->noise_step = NOISE_WHITE;
	const int f = d->g.noise_filter;
	if (f < 32768) {
		const float x = (float)f / 32768.0f;
		const float h = x * x * 44100.0f;
		if ((float)d->rate > h) d->noise_step = std::max((uint32_t)(h / (float)d->rate * 16777216.0f), 1u);
	}
}

}  // namespace

// Applies the flags collected from controller events, then clears them. It runs from fm2_render
// and from fm2_setup_finished.
void fm2_apply_changes(int mod_num, fm2_data* d, tsynth_net* net)
{
	const uint32_t f = d->flags;
	const int P = polyphony(d);
	if (f & FM2_RECALC_CHANNELS) {
		const int want = d->g.channels ? 2 : 1;
		if (net->mods[mod_num].output_num != want) tsynth_set_number_of_outputs(want, mod_num, net);
	}
	// The rate is applied first, because the phase steps and the noise step below are computed
	// from d->rate.
	if (f & FM2_RECALC_RATE) apply_rate(d, net);
	// While idle no voice is touched; fm2_note_on computes everything for a new note anyway.
	if ((f & FM2_RECALC_FREQ) && !d->idle)
		for (int i = 0; i < P; i++)
			if (d->voices[i].playing) fm2_set_voice_steps(d, &d->voices[i]);
	if (f & FM2_RECALC_SMOOTH)
		for (auto& v : d->voices)
			for (auto& o : v.op) o.env.smooth_mode = (int8_t)d->g.smooth;
	if (f & FM2_RECALC_NOISE) apply_noise_filter(d);
	if (!d->idle) {
		uint32_t volumes = f & FM2_RECALC_ALL_VOLUMES;
		for (int op = 0; op < FM2_OPS; op++) {
			if (!(f & FM2_RECALC_ENV(op))) continue;
			// set_op_envelope sets the volume too, so a pending volume update for this operator is
			// dropped.
			volumes &= ~FM2_RECALC_VOLUME(op);
			for (int i = 0; i < P; i++)
				if (d->voices[i].playing) set_op_envelope(d, &d->voices[i], op);
		}
		for (int op = 0; op < FM2_OPS; op++) {
			if (!(volumes & FM2_RECALC_VOLUME(op))) continue;
			for (int i = 0; i < P; i++)
				if (d->voices[i].playing) set_op_volume(d, &d->voices[i], op);
		}
	}
	d->flags = 0;
}

namespace {

// --- Controllers -------------------------------------------------------------------

struct row_def
{
	// Row name as a string number for tsynth_get_string.
	int name;          // string number
	const char* unit;  // literal unit, or null: string `unit_id` (-1 none)
	int unit_id;
	// max and def are the range and default; type and normal go to tsynth_register_ctl as they
	// are; a nonzero offset shifts the shown value, and nonzero show_flags go to
	// tsynth_set_ctl_flags.
	int max, def, type, normal, offset, show_flags;
};

// Entry row describes row `row` of every operator, and each row becomes FM2_OPS controllers.
const row_def g_rows[FM2_ROWS] = {
	{ 70, nullptr, -1, 32768, 32768, 0, -1, 0, 0 },      // Volume
	{ 77, nullptr, 59, 10000, 100, 0, -1, 0, 2 },        // Attack
	{ 78, nullptr, 59, 10000, 100, 0, -1, 0, 2 },        // Decay
	{ 84, nullptr, -1, 32768, 16384, 0, -1, 0, 0 },      // Sustain level
	{ 79, nullptr, 59, 10000, 100, 0, -1, 0, 2 },        // Release
	{ 396, nullptr, 41, 11, 0, 1, -1, 0, 0 },            // Attack curve
	{ 397, nullptr, 41, 11, 0, 1, -1, 0, 0 },            // Decay curve
	{ 398, nullptr, 41, 11, 0, 1, -1, 0, 0 },            // Release curve
	{ 82, nullptr, 46, 2, 0, 1, -1, 0, 0 },              // Sustain
	{ 83, nullptr, 0, 1, 0, 1, -1, 0, 0 },               // Sustain pedal
	{ 416, nullptr, -1, 256, 128, 0, 128, -128, 0 },     // Envelope scaling per key
	{ 417, nullptr, -1, 256, 128, 0, 128, -128, 0 },     // Volume scaling per key
	{ 418, nullptr, -1, 256, 192, 0, 192, -128, 0 },     // Velocity sensitivity
	{ 74, nullptr, 52, 9, 6, 1, -1, 0, 0 },              // Waveform
	{ 106, nullptr, -1, 32768, 0, 0, -1, 0, 0 },         // Noise
	{ 255, nullptr, -1, 32768, 0, 0, -1, 0, 0 },         // Phase
	{ 419, "1/1000", -1, 32000, 1000, 0, 1000, 0, 2 },   // Freq multiply
	{ 420, nullptr, 65, 16384, 8192, 0, 8192, -8192, 0 },   // Constant pitch
	{ 423, nullptr, -1, 32768, 0, 0, -1, 0, 0 },         // Self-modulation
	{ 123, nullptr, -1, 32768, 0, 0, -1, 0, 2 },         // Feedback
	{ 213, nullptr, 24, 9, 0, 1, -1, 0, 0 },             // Modulation type
	{ 422, nullptr, -1, 31, 0, 1, -1, 0, 0 },            // Output mode (max shifted per operator)
};

const char* row_unit(const row_def& r)
{
	if (r.unit) return r.unit;
	return r.unit_id >= 0 ? tsynth_get_string(r.unit_id) : "";
}

// The nine global controllers come first, numbered 0..8 in this order, which fm2_set_global_ctl
// relies on. Operator controllers follow row by row, every operator within a row, so number 9 +
// row * FM2_OPS + op is that row of that operator.
void register_ctls(int mod_num, fm2_data* d, tsynth_net* net)
{
	auto S = tsynth_get_string;
	fm2_globals* g = &d->g;
	tsynth_resize_ctls_storage(mod_num, FM2_CTLS, net);
	tsynth_register_ctl(mod_num, S(70), "", 0, 32768, 16384, 0, &g->volume, -1, 0, net);
	int c = tsynth_register_ctl(mod_num, S(75), "", 0, 256, 128, 0, &g->panning, 128, 0, net);
	tsynth_set_ctl_show_offset(mod_num, c, -128, net);
	tsynth_register_ctl(mod_num, S(301), "8000;11025;16000;22050;32000;44100;native", 0, 6, 5, 1, &g->sample_rate, -1, 1,
		net);
	tsynth_register_ctl(mod_num, S(80), S(54), 1, 32, 4, 1, &g->polyphony, -1, 1, net);
	tsynth_register_ctl(mod_num, S(88), S(2), 0, 1, 0, 1, &g->channels, -1, 1, net);
	tsynth_register_ctl(mod_num, S(425), "", 0, 5, 0, 1, &g->input_op, -1, 2, net);
	tsynth_register_ctl(mod_num, S(426), S(51), 0, 2, 0, 1, &g->input_wave, -1, 2, net);
	tsynth_register_ctl(mod_num, S(403), S(45), 0, 3, 2, 1, &g->smooth, -1, 3, net);
	tsynth_register_ctl(mod_num, S(427), "", 0, 32768, 32768, 0, &g->noise_filter, -1, 3, net);
	for (int row = 0; row < FM2_ROWS; row++) {
		const row_def& r = g_rows[row];
		for (int op = 0; op < FM2_OPS; op++) {
			if (row == FM2_ROW_OUTPUT_MODE && op == FM2_OPS - 1) continue;
			char*& name = d->names[op * FM2_ROWS + row];
			const char* row_name = S(r.name);
			// Eight extra bytes hold the operator number, the space and the terminator.
			const size_t len = strlen(row_name) + 8;
			name = (char*)omem_new(len, "tsynth_fm2");
			if (name) snprintf(name, len, "%d %s", op + 1, row_name);
			int max = r.max, def = r.def;
			if (row == FM2_ROW_OUTPUT_MODE) {
				// Output mode bit 0 sends to the voice output, and bit j sends to operator 6 - j
				// (counting from 1), so 31 >> op allows only later operators: operator 1 may reach
				// all four, operator 4 only operator 5. Operator 4 defaults to 2, feeding operator
				// 5.
				max = 31 >> op;
				def = op == 3 ? 2 : 0;
			}
			// The last operator's Sustain defaults to 1; the others default to 0.
			if (row == FM2_ROW_SUSTAIN && op == FM2_OPS - 1) def = 1;
			c = tsynth_register_ctl(mod_num, name ? name : row_name, row_unit(r), 0, max, def, r.type,
				&d->op_ctl[op][row], r.normal, row <= FM2_ROW_VELOCITY_SENS ? 4 : 5, net);
			if (r.offset) tsynth_set_ctl_show_offset(mod_num, c, r.offset, net);
			if (r.show_flags) tsynth_set_ctl_flags(mod_num, c, (uint32_t)r.show_flags, net);
		}
	}
	tsynth_register_ctl(mod_num, S(435), "1/1000", 0, 8000, 1000, 0, &g->env_gain, 1000, 3, net);
	// This value is never registered as a controller, so the last operator always feeds the voice
	// output.
	d->op_ctl[FM2_OPS - 1][FM2_ROW_OUTPUT_MODE] = 1;
}

// The real value the network stores for an event value (as it does after a 0 answer).
int event_real_value(const tsynth_module* m, const tsynth_event* ev)
{
	const tsynth_ctl* c = &m->ctls[ev->ctl_num];
	// Values above 32768 are held at 32768. A scaled 0..256 controller turns 16384 into 128.
	const uint32_t v = ev->ctl_val > 32768 ? 32768 : ev->ctl_val;
	if (c->type == TSYNTH_CTL_SCALED) return (int)(c->min + ((((int64_t)c->max - c->min) * v) >> 15));
	return clamp_int((int)v, c->min, c->max);
}

int64_t fm2_set_global_ctl(int mod_num, tsynth_event* ev, fm2_data* d, tsynth_net* net)
{
	const tsynth_module* m = &net->mods[mod_num];
	const int n = ev->ctl_num;
	// Numbers past the registered controllers are ignored.
	if ((uint32_t)n >= m->ctls_num) return 0;
	switch (n) {
	// Sample rate also recomputes noise, because the noise step depends on the module rate.
	case 2: d->flags |= FM2_RECALC_RATE | FM2_RECALC_NOISE; return 0;
	case 4: d->flags |= FM2_RECALC_CHANNELS; return 0;
	case 6:
		// The capture buffer exists from init; the controller only starts and stops it.
		if (ev->ctl_val != 0) {
			// A nonzero value starts a capture from frame 0 unless one is already running; 0 stops
			// it by marking the buffer full.
			if (d->capture_pos >= d->capture_len) d->capture_pos = 0;
		} else {
			d->capture_pos = d->capture_len;
		}
		return 0;
	case 7: d->flags |= FM2_RECALC_SMOOTH; return 0;
	case 8: d->flags |= FM2_RECALC_NOISE; return 0;
	case FM2_CTL_ENV_GAIN: d->flags |= FM2_RECALC_ALL_VOLUMES; return 0;
	default: break;
	}
	if (n < 9 || n >= FM2_CTL_ENV_GAIN) return 0;
	// Controller 9 is row 0 of operator 0, controller 10 row 0 of operator 1, and so on.
	const int row = (n - 9) / FM2_OPS, op = (n - 9) % FM2_OPS;
	// Rows up to envelope key scaling change the envelope, which includes the volume; the
	// following rows up to velocity sensitivity change only the volume.
	if (row <= FM2_ROW_ENV_KEY_SCALE) {
		d->flags |= FM2_RECALC_ENV(op);
	} else if (row <= FM2_ROW_VELOCITY_SENS) {
		d->flags |= FM2_RECALC_VOLUME(op);
	} else if (row == FM2_ROW_PHASE) {
		// Phase acts at once on playing voices. The network stores the new value only after this
		// returns 0, so op_ctl still holds the old value, and the difference shifts every phase;
		// 512 units per step make 32768 one whole cycle.
		if (!d->idle) {
			const uint32_t shift = (uint32_t)(event_real_value(m, ev) - d->op_ctl[op][FM2_ROW_PHASE]) * 512u;
			const int P = polyphony(d);
			for (int i = 0; i < P; i++)
				if (d->voices[i].playing) d->voices[i].op[op].phase += shift;
		}
	} else if (row == FM2_ROW_FREQ_MUL || row == FM2_ROW_CONST_PITCH) {
		// Waveform, noise, self-modulation, feedback and modulation type need no flag, since each
		// block reads them from op_ctl.
		d->flags |= FM2_RECALC_FREQ;
	}
	return 0;
}

// --- Lifecycle -----------------------------------------------------------------------

// Frames of the largest block at the module rate: a whole piece at up to 44100
// Hz (or the network rate, when higher), plus the converter's few extra frames.
int32_t max_block_frames(const tsynth_net* net)
{
	const int64_t piece = std::max(net->max_buf_size, 1);
	const int64_t rate = std::max(net->sampling_freq, 1);
	// A piece converted up to 44100 Hz, rounded up: 1024 frames at 48000 Hz give 941, so the block
	// is max(1024, 941) + 8 = 1032 frames.
	const int64_t at_max = (piece * MODULE_RATE_MAX + rate - 1) / rate;
	return (int32_t)(std::max(piece, at_max) + 8);
}

int64_t fm2_init(int mod_num, fm2_data* d, tsynth_net* net)
{
	register_ctls(mod_num, d, net);
	for (int i = 0; i < FM2_RATES - 1; i++) d->rates[i] = g_rate_list[i];
	// The last entry, "native", is the network's own rate.
	d->rates[FM2_RATES - 1] = net->sampling_freq;
	for (auto& v : d->voices) {
		v.playing = 0;
		v.note_id = -1;
		v.panning = 128;
	}
	d->idle = 1;
	d->flags = FM2_RECALC_INIT;
	d->base_wave = tsynth_get_base_wavetable();
	// The capture holds one network piece; capture_pos equal to capture_len means no capture is
	// running.
	d->capture_len = std::max(net->max_buf_size, 1);
	d->capture_pos = d->capture_len;
	tsynth_get_temp_buf(mod_num, net, 0);
	if (net->sampling_freq < MODULE_RATE_MAX) olog_message("FM2: WRONG SAMPLING RATE!\n");
	// Everything the controllers can switch on is made now, for the largest
	// need, so that the render never allocates.
	d->in_buf_len = max_block_frames(net);
	// in_buf and voice_buf hold a whole module-rate block, and capture_buf one network piece.
	d->in_buf = (float*)omem_znew((size_t)d->in_buf_len * sizeof(float), "tsynth_fm2");
	d->voice_buf = (float*)omem_znew((size_t)d->in_buf_len * sizeof(float), "tsynth_fm2");
	d->capture_buf = (float*)omem_znew((size_t)d->capture_len * sizeof(float), "tsynth_fm2");
	// The converter starts at 44100 Hz; apply_rate retunes it to the chosen rate.
	d->rs = tsynth_resampler_new(net, mod_num, MODULE_RATE_MAX, net->sampling_freq, 0, TSYNTH_RS_LINEAR);
	tsynth_resampler_input_buf(d->rs, 0);
	tsynth_resampler_input_buf(d->rs, 1);
	// Rate 0 makes the first apply_rate treat its rate as new, so coefficients and envelope rates
	// get set.
	d->rate = 0;
	tsynth_module_window_open(tsynth_fm2, mod_num, d, net);
	return 1;
}

int64_t fm2_setup_finished(int mod_num, fm2_data* d, tsynth_net* net)
{
	// FM2_RECALC_INIT is set again so all settings are applied before env_init below reads
	// d->rate.
	d->flags |= FM2_RECALC_INIT;
	fm2_apply_changes(mod_num, d, net);
	for (int i = 0; i < FM2_VOICES; i++) {
		fm2_voice* v = &d->voices[i];
		v->playing = 0;
		v->note_id = -1;
		// Seeds differ by time, by module and by voice, so the voices start with different noise.
		uint32_t s = otime_ms() + (uint32_t)pseudo_random() + 3u * (uint32_t)mod_num + 7u * (uint32_t)i;
		for (auto& o : v->op) {
			env_init(&o.env, 1, d->rate);
			for (auto& p : o.noise_points) {
				s = s * 1103515245u + 12345u;
				p = (int16_t)((int32_t)s >> 16);
			}
			o.env.smooth_mode = (int8_t)d->g.smooth;
		}
		// The generator state left after the last operator becomes the voice's noise state.
		v->noise_state = s;
	}
	size_t size = 0;
	const float* chunk = (const float*)tsynth_get_chunk(mod_num, 0, net);
	// The chunk is read only if its size is known; a longer chunk is cut to FM2_WAVE_LEN values.
	if (chunk && tsynth_get_chunk_info(mod_num, 0, net, &size, nullptr, nullptr) == 0) {
		// A short chunk gives only the values it holds; values that are not
		// numbers would poison every voice and are read as 0.
		const size_t n = std::min(size / sizeof(float), (size_t)FM2_WAVE_LEN);
		for (size_t i = 0; i < n; i++) {
			float x;
			memcpy(&x, chunk + i, sizeof(x));
			d->custom_wave[i] = std::isfinite(x) ? x : 0.0f;
		}
	}
	return 1;
}

int64_t fm2_before_save(int mod_num, fm2_data* d, tsynth_net* net)
{
	// An unchanged wave leaves any stored chunk as it is, and an all-zero wave removes the chunk
	// instead of storing zeros.
	if (!d->custom_changed) return 1;
	bool zero = true;
	for (float x : d->custom_wave)
		if (x != 0.0f) zero = false;
	if (zero) {
		tsynth_remove_chunk(mod_num, 0, net);
		return 1;
	}
	void* c = tsynth_get_or_new_chunk(mod_num, 0, sizeof(d->custom_wave), nullptr, 1, net);
	if (c) memcpy(c, d->custom_wave, sizeof(d->custom_wave));
	return 1;
}

// Stops every voice at once and clears the converter's history; smoothing and noise state stay as
// they are.
int64_t fm2_clean(fm2_data* d)
{
	for (auto& v : d->voices) {
		v.playing = 0;
		v.note_id = -1;
	}
	d->idle = 1;
	tsynth_resampler_reset(d->rs);
	return 1;
}

int64_t fm2_close(int mod_num, fm2_data* d, tsynth_net* net)
{
	tsynth_module_window_close(tsynth_fm2, mod_num, d, net);
	tsynth_resampler_remove(d->rs);
	d->rs = nullptr;
	d->rs_used = 0;
	for (auto& n : d->names) {
		omem_free(n);
		n = nullptr;
	}
	omem_free(d->in_buf);
	omem_free(d->voice_buf);
	omem_free(d->capture_buf);
	d->in_buf = d->voice_buf = d->capture_buf = nullptr;
	return 1;
}

// Commands 36 and 37 on the custom waveform (data block 0).
int64_t fm2_data_block(tsynth_event* ev, fm2_data* d, bool write)
{
	// Only block 0 exists. ev->offset carries the value count; 0, a negative count or one above
	// FM2_WAVE_LEN means the whole wave. Written values that are not finite become 0, and the
	// count is returned.
	if (ev->id != 0 || !ev->data) return 0;
	int count = ev->offset;
	if (count <= 0 || count > FM2_WAVE_LEN) count = FM2_WAVE_LEN;
	if (write) {
		for (int i = 0; i < count; i++) d->custom_wave[i] = std::isfinite(ev->data[i]) ? ev->data[i] : 0.0f;
		d->custom_changed = 1;
	} else {
		memcpy(ev->data, d->custom_wave, (size_t)count * sizeof(float));
	}
	return count;
}

// --- Events --------------------------------------------------------------------------

void release_voice(fm2_voice* v)
{
	// Starts every operator's release; the voice plays on until render_voice sees its output
	// envelopes end.
	v->key_held = 0;
	for (auto& o : v->op) env_note_off(&o.env);
}

int64_t fm2_note_on(tsynth_event* ev, fm2_data* d)
{
	if (!d->idle) {
		// A voice already playing this note id is released and unlinked, so later events for the
		// id reach only the new voice.
		fm2_voice* old = tsynth_find_voice(d->voices, FM2_VOICES, ev->id);
		if (old) {
			release_voice(old);
			old->note_id = -1;
		}
	}
	const int n = tsynth_choose_voice(d->voices, polyphony(d), d->next_voice, d->idle != 0);
	d->next_voice = n;
	fm2_voice* v = &d->voices[n];
	v->pitch = ev->pitch;
	fm2_set_voice_steps(d, v);
	if (!v->playing) {
		for (auto& o : v->op) env_reset(&o.env);
	} else {
		// A voice taken while still sounding gets start_fade when an operator routed anywhere has
		// a nonzero attack.
		for (int op = 0; op < FM2_OPS; op++)
			if (fm2_output_mode(d, op) != 0 && d->op_ctl[op][FM2_ROW_ATTACK] != 0) v->mix.start_fade = 1;
	}
	v->playing = 1;
	v->key_held = 1;
	v->note_id = ev->id;
	// Velocity kept in 0..256 for set_op_volume.
	v->velocity = clamp_int(ev->velocity, 0, 256);
	v->mix.set_now = 1;
	v->panning = 128;
	for (int op = 0; op < FM2_OPS; op++) {
		fm2_op* o = &v->op[op];
		o->last = 0.0f;
		// Phase restarts at the Phase controller: value x 512, where 32768 is a whole cycle.
		o->phase = (uint32_t)d->op_ctl[op][FM2_ROW_PHASE] * 512u;
		set_op_envelope(d, v, op);
		env_restart(&o->env);
	}
	if (d->idle) {
		// The first note starts with the feedback and self-modulation amounts
		// where they are, instead of gliding from the last ones.
		for (int op = 0; op < FM2_OPS; op++) {
			const float fb = (float)d->op_ctl[op][FM2_ROW_FEEDBACK] * INV_32768;
			const float sm = (float)d->op_ctl[op][FM2_ROW_SELF_MOD] * INV_32768;
			d->smooth[op][0] = d->smooth[op][1] = fb;
			d->smooth[op][2] = d->smooth[op][3] = sm;
		}
		// fm2_render sets idle back to 1 once no voice within the polyphony is playing.
		d->idle = 0;
	}
	return 1;
}

int64_t fm2_set_pitch(tsynth_event* ev, fm2_data* d)
{
	if (d->idle) return 0;
	// An unknown id still answers 1.
	fm2_voice* v = tsynth_find_voice(d->voices, polyphony(d), ev->id);
	if (!v) return 1;
	v->velocity = clamp_int(ev->velocity, 0, 256);
	v->pitch = ev->pitch;
	fm2_set_voice_steps(d, v);
	// Key scaling depends on the pitch, so volume and envelope times are reworked along with the
	// steps.
	for (int op = 0; op < FM2_OPS; op++) {
		set_op_volume(d, v, op);
		set_op_env_times(d, v, op);
	}
	return 1;
}

int64_t fm2_set_velocity(tsynth_event* ev, fm2_data* d)
{
	if (d->idle) return 0;
	fm2_voice* v = tsynth_find_voice(d->voices, polyphony(d), ev->id);
	if (!v) return 1;
	v->velocity = clamp_int(ev->velocity, 0, 256);
	for (int op = 0; op < FM2_OPS; op++) set_op_volume(d, v, op);
	return 1;
}

int64_t fm2_sample_offset(tsynth_event* ev, fm2_data* d)
{
	if (d->idle) return 0;
	// Both offset commands set every operator of the note's voices to the same absolute phase,
	// value x 512.
	const uint32_t phase = (uint32_t)ev->value * 512u;
	const int P = polyphony(d);
	for (int i = 0; i < P; i++) {
		fm2_voice* v = &d->voices[i];
		if (v->note_id != ev->id) continue;
		for (auto& o : v->op) o.phase = phase;
	}
	return 1;
}

int64_t fm2_note_off(tsynth_event* ev, fm2_data* d)
{
	if (d->idle) return 0;
	fm2_voice* v = tsynth_find_voice(d->voices, FM2_VOICES, ev->id);
	if (v) release_voice(v);
	return 1;
}

int64_t fm2_all_notes_off(fm2_data* d)
{
	for (auto& v : d->voices) {
		release_voice(&v);
		v.note_id = -1;
	}
	// Answers 0 while idle.
	return d->idle ? 0 : 1;
}

int64_t fm2_set_local_ctl(int mod_num, tsynth_event* ev, fm2_data* d, tsynth_net* net)
{
	if (ev->ctl_num == 1 && !d->idle) {
		fm2_voice* v = tsynth_find_voice(d->voices, polyphony(d), ev->id);
		if (v) {
			// Local panning 0..32768 becomes 0..256, and 16384 gives the centre 128; any other
			// local controller acts as a global one.
			v->panning = (ev->ctl_val >> 7) & 511;
			return 1;
		}
	}
	return fm2_set_global_ctl(mod_num, ev, d, net);
}

// --- Render ----------------------------------------------------------------------------

// The waveform at a 24-bit phase: 256 points, linear interpolation.
inline float wave_at(const float* w, uint32_t p)
{
	// The top 8 of the 24 bits pick the point and the low 16 give the fraction, with point 255
	// leading into point 0. Example: 0x018000 lies halfway between points 1 and 2.
	const uint32_t i = (p >> 16) & 255;
	const float a = w[i];
	const float b = w[(i + 1) & 255];
	return a + (b - a) * (float)(p & 0xFFFF) * (1.0f / 65536.0f);
}

inline int to_int16_range(float x)
{
	float y = x * 32768.0f;
	y = y < -32768.0f ? -32768.0f : y > 32767.0f ? 32767.0f : y;
	return (int)y;
}

// How an operator's wave x meets its modulation input; AND and XOR act on the clamped 16-bit
// integer forms of both. Phase, frequency and phase-plus types return x, because their modulation
// already moved the phase.
inline float combine(int type, float in, float x)
{
	switch (type) {
	case FM2_MOD_AMP: return in * x;
	case FM2_MOD_ADD: return in + x;
	case FM2_MOD_SUB: return in - x;
	case FM2_MOD_MIN: return in < x ? in : x;
	case FM2_MOD_MAX: return in > x ? in : x;
	case FM2_MOD_AND: return (float)(to_int16_range(in) & to_int16_range(x)) * INV_32768;
	case FM2_MOD_XOR: return (float)(to_int16_range(in) ^ to_int16_range(x)) * INV_32768;
	default: return x;
	}
}

// One operator over a block, the modulation type fixed per instance. SMOOTH:
// the feedback and self-modulation amounts still glide to their targets.
template <int TYPE, bool SMOOTH>
void operator_frames(fm2_data* d, fm2_op* o, float* buf, const float* wave, const float* env, int n, float fb_t,
	float sm_t, float* st)
{
	const float p = d->coefs[0], q = d->coefs[1];
	float fb1 = st[0], fb2 = st[1], sm1 = st[2], sm2 = st[3];
	float fb = fb_t, sm = sm_t;
	uint32_t phase = o->phase;
	const uint32_t step = o->step;
	float last = o->last;
	// Only phase, frequency and phase-plus types add feedback, fb times the operator's previous
	// output, to the input.
	constexpr bool FEEDBACK = TYPE == FM2_MOD_PHASE || TYPE == FM2_MOD_FREQ || TYPE == FM2_MOD_PHASE_PLUS;
	for (int i = 0; i < n; i++) {
		// Two cascaded one-pole stages per amount, advanced every frame; st keeps the four stage
		// values between blocks.
		if (SMOOTH) {
			fb1 = p * fb_t + q * fb1;
			fb2 = p * fb1 + q * fb2;
			sm1 = p * sm_t + q * sm1;
			sm2 = p * sm1 + q * sm2;
			fb = fb2;
			sm = sm2;
		}
		uint32_t V = phase & PHASE_MASK;
		float in = buf[i];
		if (FEEDBACK) {
			in = fb * last + in;
			// Phase types read the wave ahead by the input in cycles: input 0.5 reads half a cycle
			// ahead.
			if (TYPE != FM2_MOD_FREQ) V = (phase + cycles_to_phase(in)) & PHASE_MASK;
		}
		const float base = wave_at(wave, V);
		float x = base;
		// Self-modulation reads the wave again, offset by 8 x sm x the first reading in cycles;
		// phase-plus scales that reading by the envelope first.
		if (sm != 0.0f) {
			const float e = TYPE == FM2_MOD_PHASE_PLUS ? base * env[i] : base;
			x = wave_at(wave, (V + cycles_to_phase(sm * 8.0f * e)) & PHASE_MASK);
		}
		// Phase-plus feeds back the enveloped value.
		last = TYPE == FM2_MOD_PHASE_PLUS ? x * env[i] : x;
		buf[i] = combine(TYPE, in, x);
		// The frequency type scales the step by input + 1: input 1 doubles the pitch, -1 holds the
		// phase, and lower values run it backwards. Steps too large for int64 add nothing.
		if (TYPE == FM2_MOD_FREQ) {
			const float s = (float)step * (in + 1.0f);
			phase += fabsf(s) < 9.0e18f ? (uint32_t)(int64_t)s : 0u;
		} else {
			phase += step;
		}
	}
	o->phase = phase;
	o->last = last;
	// Without smoothing, st is left as it was.
	if (SMOOTH) {
		st[0] = fb1;
		st[1] = fb2;
		st[2] = sm1;
		st[3] = sm2;
	}
}

typedef void (*operator_fn)(fm2_data*, fm2_op*, float*, const float*, const float*, int, float, float, float*);

// Yields one function per type and smoothing choice, so the choice is made once per block rather
// than per frame.
template <int TYPE> constexpr operator_fn pick(bool smooth)
{
	return smooth ? operator_frames<TYPE, true> : operator_frames<TYPE, false>;
}

// Any type not listed, FM2_MOD_PHASE included, gets the phase kernel.
operator_fn operator_kernel(int type, bool smooth)
{
	switch (type) {
	case FM2_MOD_FREQ: return pick<FM2_MOD_FREQ>(smooth);
	case FM2_MOD_AMP: return pick<FM2_MOD_AMP>(smooth);
	case FM2_MOD_ADD: return pick<FM2_MOD_ADD>(smooth);
	case FM2_MOD_SUB: return pick<FM2_MOD_SUB>(smooth);
	case FM2_MOD_MIN: return pick<FM2_MOD_MIN>(smooth);
	case FM2_MOD_MAX: return pick<FM2_MOD_MAX>(smooth);
	case FM2_MOD_AND: return pick<FM2_MOD_AND>(smooth);
	case FM2_MOD_XOR: return pick<FM2_MOD_XOR>(smooth);
	case FM2_MOD_PHASE_PLUS: return pick<FM2_MOD_PHASE_PLUS>(smooth);
	default: return pick<FM2_MOD_PHASE>(smooth);
	}
}

bool smoothing_settled(const float* st, float fb_t, float sm_t)
{
	// Only the second stage is checked, since that is the value the kernel uses.
	return fabsf(st[1] - fb_t) <= SETTLED && fabsf(st[3] - sm_t) <= SETTLED;
}

// The stages of one operator over `frames` frames with their targets held.
void advance_smoothing(fm2_data* d, int op, int frames)
{
	// Used for the frames after a voice ends, so the shared stages move as if those frames had
	// rendered; settled stages are skipped.
	float* st = d->smooth[op];
	const float fb_t = (float)d->op_ctl[op][FM2_ROW_FEEDBACK] * INV_32768;
	const float sm_t = (float)d->op_ctl[op][FM2_ROW_SELF_MOD] * INV_32768;
	if (smoothing_settled(st, fb_t, sm_t)) return;
	const float p = d->coefs[0], q = d->coefs[1];
	for (int i = 0; i < frames; i++) {
		st[0] = p * fb_t + q * st[0];
		st[1] = p * st[0] + q * st[1];
		st[2] = p * sm_t + q * st[2];
		st[3] = p * st[2] + q * st[3];
	}
}

void add_noise(fm2_data* d, fm2_voice* v, fm2_op* o, float* buf, int n, int amount)
{
	// A 16-bit noise value times amount / 32768, as a float: amount 32768 gives full-scale noise.
	const float scale = (float)amount * INV_32768 * INV_32768;
	uint32_t s = v->noise_state;
	// White noise draws a fresh value from the voice's generator every frame.
	if (d->noise_step == NOISE_WHITE) {
		for (int i = 0; i < n; i++) {
			s = s * 1103515245u + 12345u;
			buf[i] += (float)((int32_t)s >> 16) * scale;
		}
	} else {
		// Catmull-Rom curve through four noise points, a new point per whole step.
		uint32_t np = o->noise_phase;
		int16_t* pt = o->noise_points;
		const uint32_t step = d->noise_step;
		for (int i = 0; i < n; i++) {
			// The top 8 bits of np count points and bits 11..23 give a 13-bit fraction t; the four
			// points form a ring indexed by k & 3.
			const uint32_t k = np >> 24;
			const int32_t P0 = pt[k & 3], P1 = pt[(k + 1) & 3], P2 = pt[(k + 2) & 3], P3 = pt[(k + 3) & 3];
			const int32_t t = (int32_t)((np >> 11) & 8191);
			// A, B and C are the curve's terms, so value = P1 + t(A + t(B + tC)) with t in 1/8192.
			const int32_t A = (P2 - P0) / 2;
			const int32_t B = P0 + 2 * P2 - (5 * P1 + P3) / 2;
			const int32_t C = (3 * (P1 - P2) - P0 + P3) / 2;
			// 64-bit products: u * t exceeds 31 bits for extreme points.
			int64_t u = B + (((int64_t)C * t) >> 13);
			u = A + ((u * t) >> 13);
			const int64_t value = P1 + ((u * t) >> 13);
			buf[i] += (float)value * scale;
			np += step;
			// Crossing to a new whole point replaces P0, the oldest, with a fresh value; in this
			// branch the step stays below 2^24, so at most one point changes per frame.
			if ((np >> 24) != k) {
				s = s * 1103515245u + 12345u;
				pt[k & 3] = (int16_t)((int32_t)s >> 16);
			}
		}
		o->noise_phase = np;
	}
	// The generator state is shared by all operators of the voice.
	v->noise_state = s;
}

}  // namespace

// Renders operator `op` (0..4) of a voice into its buffer for n <= FM2_BLOCK
// frames; the content mask says whether the buffer holds input.
void fm2_render_operator(fm2_data* d, fm2_voice* v, int op, int n)
{
	// In d->content, bit op says whether this operator's buffer holds anything for the block.
	const int32_t* c = d->op_ctl[op];
	fm2_op* o = &v->op[op];
	float* buf = d->op_buf[op];
	const int bit = 1 << op;
	const int type = clamp_int(c[FM2_ROW_MOD_TYPE], 0, FM2_MOD_TYPES - 1);
	const int w = clamp_int(c[FM2_ROW_WAVEFORM], 0, TSYNTH_BASE_WAVES);
	// Waveform 0, or no base table, selects the custom wave; 1 and up select base waves.
	const float* wave = w == 0 || !d->base_wave ? d->custom_wave : d->base_wave + (w - 1) * TSYNTH_BASE_WAVE_LEN;
	const float fb_t = (float)c[FM2_ROW_FEEDBACK] * INV_32768;
	const float sm_t = (float)c[FM2_ROW_SELF_MOD] * INV_32768;
	float* st = d->smooth[op];
	const bool settled = smoothing_settled(st, fb_t, sm_t);
	const bool has_in = (d->content & bit) != 0;

	// Amplitude and AND types with no input would output only zeros, so only the phase advances
	// (step 1000 over 64 frames adds 64000). Amounts still gliding run the kernel, so their glide
	// goes on.
	if (!has_in && settled && (type == FM2_MOD_AMP || type == FM2_MOD_AND)) {
		// Nothing to combine with: the operator makes nothing but keeps its phase.
		o->phase += o->step * (uint32_t)n;
	} else {
		// A buffer without input starts as silence and from now on holds this operator's output.
		if (!has_in) {
			memset(buf, 0, (size_t)n * sizeof(float));
			d->content |= bit;
		}
		// Phase-plus reads env_buf, which is zeroed first when the envelope rendered nothing.
		if (type == FM2_MOD_PHASE_PLUS && d->env_result == 0) memset(d->env_buf, 0, (size_t)n * sizeof(float));
		operator_kernel(type, !settled)(d, o, buf, wave, d->env_buf, n, fb_t, sm_t, st);
	}

	const int noise = c[FM2_ROW_NOISE];
	if (noise != 0) {
		// After the skip above the buffer may hold nothing, so it is cleared before the noise is
		// added.
		if (!(d->content & bit)) memset(buf, 0, (size_t)n * sizeof(float));
		add_noise(d, v, o, buf, n, noise);
		d->content |= bit;
	}
}

namespace {

// One block of k frames of a voice into out; the frames the output envelopes
// produced (k when the voice goes on).
int render_block(fm2_data* d, fm2_voice* v, float* out, int pos, int k)
{
	// One content bit per operator buffer plus FM2_CONTENT_OUT for the voice output, all cleared
	// for each block.
	d->content = 0;
	const int in_op = d->g.input_op;
	// Input operator 1..5 starts with the resampled input; 0 means none.
	if (in_op > 0 && in_op <= FM2_OPS && d->in_buf) {
		memcpy(d->op_buf[in_op - 1], d->in_buf + pos, (size_t)k * sizeof(float));
		d->content |= 1 << (in_op - 1);
	}
	int out_frames = 0;
	for (int op = 0; op < FM2_OPS; op++) {
		const int mode = fm2_output_mode(d, op);
		// Operators with output mode 0 are skipped entirely, envelope included.
		if (mode == 0) continue;
		const int bit = 1 << op;
		int frames = 0;
		d->env_result = env_render(&v->op[op].env, d->env_buf, k, &frames);
		d->env_frames = d->env_result ? frames : 0;
		fm2_render_operator(d, v, op, k);
		float* buf = d->op_buf[op];
		// An envelope that rendered nothing silences the operator for this block.
		if (!d->env_result) {
			d->content &= ~bit;
		} else if (d->content & bit) {
			for (int i = 0; i < k; i++) buf[i] *= d->env_buf[i];
		}
		const bool sig = (d->content & bit) != 0;
		// Bit 0 of mode feeds the voice output at out + pos, and bit j feeds operator buffer 5 -
		// j. The first source to reach a target copies into it and later ones add. Example:
		// operator 0 with mode 3 goes to the output and to buffer 4.
		for (int j = 0; j <= 4 - op; j++) {
			if (!(mode & (1 << j))) continue;
			const int tbit = j == 0 ? FM2_CONTENT_OUT : 1 << (5 - j);
			float* dst = j == 0 ? out + pos : d->op_buf[5 - j];
			if (!sig) continue;
			if (d->content & tbit) {
				for (int i = 0; i < k; i++) dst[i] += buf[i];
			} else {
				memcpy(dst, buf, (size_t)k * sizeof(float));
				d->content |= tbit;
			}
		}
		// Only operators on the voice output decide how long the voice lasts.
		if ((mode & 1) && d->env_frames > out_frames) out_frames = d->env_frames;
	}
	if (!(d->content & FM2_CONTENT_OUT)) memset(out + pos, 0, (size_t)k * sizeof(float));
	// active_mask gathers the operators that carried sound, for the window.
	d->active_mask |= d->content & 31;
	return out_frames;
}

// Blocks of a voice until F frames are done or it ends; the frames rendered.
int render_voice(fm2_data* d, fm2_voice* v, float* out, int F)
{
	int done = 0;
	while (done < F) {
		const int k = std::min(FM2_BLOCK, F - done);
		const int produced = render_block(d, v, out, done, k);
		if (produced >= k) {
			done += k;
			continue;
		}
		// An envelope shorter than the block ends the voice. If nothing was produced, the block
		// does not count and the remaining frames only advance the smoothing; a partial block
		// counts as whole.
		v->playing = 0;
		v->note_id = -1;
		if (produced == 0) {
			for (int op = 0; op < FM2_OPS; op++)
				if (fm2_output_mode(d, op)) advance_smoothing(d, op, F - done);
		} else {
			done += k;
		}
		break;
	}
	return done;
}

// Custom-waveform capture: appends the piece's input; a full buffer becomes
// the waveform, its first half cross-faded into its second.
void capture_input(fm2_data* d, const tsynth_module* m)
{
	const int N = d->capture_len;
	// Returns unless a capture is running, that is capture_pos lies within the buffer.
	if (!d->capture_buf || d->capture_pos >= N || d->capture_pos < 0) return;
	const int n = std::min(m->frames, N - d->capture_pos);
	if (n <= 0) return;
	const float* in = m->channels_in[0];
	// No input connected, or an empty input, captures silence.
	if (!in || m->in_empty[0] >= m->offset + m->frames)
		memset(d->capture_buf + d->capture_pos, 0, (size_t)n * sizeof(float));
	else
		memcpy(d->capture_buf + d->capture_pos, in + m->offset, (size_t)n * sizeof(float));
	d->capture_pos += n;
	// Until the buffer is full nothing else changes.
	if (d->capture_pos < N) return;
	const float* x = d->capture_buf;
	auto read = [x, N](int64_t pos_15) {   // position in 1/32768 frames
		const int64_t i = pos_15 >> 15;
		if (i >= N - 1) return x[N - 1];
		const float f = (float)(pos_15 & 32767) * INV_32768;
		return x[i] + (x[i + 1] - x[i]) * f;
	};
	for (int i = 0; i < FM2_WAVE_LEN; i++) {
		// Point i reads a at i x N / 512 frames (first half) and b at N / 2 plus that. The weights
		// i/256 and (256 - i)/256 make point 0 the frame at N / 2 and point 255 nearly the frame
		// just before it, so the cycle joins without a jump.
		const int64_t a_pos = (int64_t)i * N * 64;   // i * N / 512 frames
		const float a = read(a_pos);
		const float b = read((int64_t)N * 16384 + a_pos);
		d->custom_wave[i] = a * (float)i / 256.0f + b * (float)(256 - i) / 256.0f;
	}
	d->custom_changed = 1;
	// Mode 2 starts the next capture at once; mode 1 stops after one.
	if (d->g.input_wave == 2) d->capture_pos = 0;
}

// Input channel 0 of the piece at the module rate, F frames into in_buf.
void resample_input(fm2_data* d, const tsynth_module* m, int F)
{
	const float* in = m->channels_in[0];
	const int frames = m->frames;
	// With no input or an empty one, the module-rate input is silence.
	if (!in || frames <= 0 || m->in_empty[0] >= m->offset + frames) {
		memset(d->in_buf, 0, (size_t)F * sizeof(float));
		return;
	}
	in += m->offset;
	// Example: 1024 input frames onto 941 module frames give step 35658, about 1.088 input frames
	// per output frame; indices past the end repeat the last frame.
	const uint64_t step = (uint64_t)frames * 32768 / (uint64_t)F;   // 17.15
	uint64_t pos = 0;
	for (int i = 0; i < F; i++, pos += step) {
		const int64_t k = (int64_t)(pos >> 15);
		const float a = in[std::min<int64_t>(k, frames - 1)];
		const float b = in[std::min<int64_t>(k + 1, frames - 1)];
		d->in_buf[i] = a + (b - a) * (float)(pos & 32767) * INV_32768;
	}
}

int64_t fm2_render(int mod_num, fm2_data* d, tsynth_net* net)
{
	// Pending controller changes apply before anything renders.
	if (d->flags) fm2_apply_changes(mod_num, d, net);
	tsynth_module* m = &net->mods[mod_num];
	// Capture runs on every piece, even while idle.
	if (d->g.input_wave) capture_input(d, m);
	const int outs = clamp_int(m->output_num, 1, 2);
	if (!m->channels_out[0] || (outs == 2 && !m->channels_out[1])) return 0;

	const bool rs = d->rs_used && d->rs;
	float* rs_in[2] = { nullptr, nullptr };
	float* dst[2] = { nullptr, nullptr };
	int F = m->frames;
	if (rs) {
		for (int ch = 0; ch < outs; ch++) {
			rs_in[ch] = tsynth_resampler_input_buf(d->rs, ch);
			if (!rs_in[ch]) return 0;
			dst[ch] = rs_in[ch] + 2;   // past the converter's history
		}
		// F becomes the module-rate frame count tsynth_resampler_begin returns for this piece.
		F = F > 0 ? tsynth_resampler_begin(d->rs, 0, F) : 0;
	} else {
		for (int ch = 0; ch < outs; ch++) dst[ch] = m->channels_out[ch] + m->offset;
	}
	// F never exceeds the buffers made at init.
	F = clamp_int(F, 0, d->in_buf_len);

	int result = 0;
	if (!d->idle && F > 0) {
		if (d->g.input_op > 0 && d->in_buf) resample_input(d, m, F);
		float saved[FM2_OPS][4];
		// Every voice starts from the same smoothing state, and the state left by the last voice
		// carries on to the next piece.
		memcpy(saved, d->smooth, sizeof(saved));
		// Blocks longer than the network's temp buffer use voice_buf.
		float* temp = F <= net->max_buf_size ? tsynth_get_temp_buf(mod_num, net, 0) : d->voice_buf;
		if (!temp) temp = d->voice_buf;
		d->active_mask = 0;
		// idle goes back to 1 unless some voice within the polyphony is still playing.
		d->idle = 1;
		const int P = polyphony(d);
		for (int i = 0; i < P; i++) {
			fm2_voice* v = &d->voices[i];
			if (!v->playing) continue;
			d->idle = 0;
			// While result has no bits other than 2, the voice renders straight into the last
			// output buffer; otherwise it renders into temp, and render_buf_to_outputs mixes it
			// in.
			float* buf = (result & ~2) == 0 ? dst[outs - 1] : temp;
			memcpy(d->smooth, saved, sizeof(saved));
			const int done = render_voice(d, v, buf, F);
			// Voice and global panning add around 128 and are shifted left by 8: both at 128 give
			// 32768.
			const int pan = (v->panning + d->g.panning - 128) << 8;
			result = render_buf_to_outputs(result, dst, outs, 0, F, buf, nullptr, done, d->g.volume, pan, &v->mix,
				d->coefs, d->rate);
		}
		// The window is asked to redraw only when the set of sounding operators changes.
		if (d->active_mask != d->drawn_mask) {
			d->drawn_mask = d->active_mask;
			// The frame handler reads it on the main thread.
			std::atomic_ref<uint16_t>(m->draw_counter).fetch_add(1, std::memory_order_relaxed);
		}
	}
	// Converted output goes to the module's channels at its offset.
	if (rs) return tsynth_resampler_process(d->rs, result, rs_in, m->channels_out, outs, m->offset);
	return result;
}

}  // namespace

int64_t tsynth_fm2(int mod_num, tsynth_event* ev, tsynth_net* net)
{
	switch (ev->command) {
	case TSYNTH_CMD_GET_DATA_SIZE: return FM2_DATA_SIZE;
	case TSYNTH_CMD_GET_NAME: return (int64_t)(intptr_t) "RUR";
	case TSYNTH_CMD_GET_INFO:
		return (int64_t)(intptr_t) tsynth_lang_text(
			"5-operator Frequency Modulation (FM) Synthesizer.\nLocal controllers: Panning",
			"5-операторный синтезатор на основе алгоритма частотной модуляции (FM).\n"
			"Локальные контроллеры: Панорама");
	case TSYNTH_CMD_GET_COLOR: return (int64_t)(intptr_t) "#009BFF";
	case TSYNTH_CMD_GET_INPUTS: return 1;
	case TSYNTH_CMD_GET_OUTPUTS: return 2;
	case TSYNTH_CMD_GET_FLAGS: return TSYNTH_FLAG_GENERATOR | TSYNTH_FLAG_EFFECT;
	default: break;
	}
	// The queries above need no module data; every command below does.
	if (!tsynth_module_used(mod_num, net) || !net->mods[mod_num].data) return 0;
	fm2_data* d = (fm2_data*)net->mods[mod_num].data;

	switch (ev->command) {
	case TSYNTH_CMD_INIT: return fm2_init(mod_num, d, net);
	case TSYNTH_CMD_SETUP_FINISHED: return fm2_setup_finished(mod_num, d, net);
	case TSYNTH_CMD_BEFORE_SAVE: return fm2_before_save(mod_num, d, net);
	case TSYNTH_CMD_CLEAN: return fm2_clean(d);
	case TSYNTH_CMD_RENDER: return fm2_render(mod_num, d, net);
	case TSYNTH_CMD_NOTE_ON: return fm2_note_on(ev, d);
	case TSYNTH_CMD_SET_PITCH: return fm2_set_pitch(ev, d);
	case TSYNTH_CMD_SET_VELOCITY: return fm2_set_velocity(ev, d);
	case TSYNTH_CMD_SAMPLE_OFFSET:
	case TSYNTH_CMD_SAMPLE_OFFSET_REL: return fm2_sample_offset(ev, d);
	case TSYNTH_CMD_NOTE_OFF: return fm2_note_off(ev, d);
	case TSYNTH_CMD_ALL_NOTES_OFF: return fm2_all_notes_off(d);
	case TSYNTH_CMD_SET_LOCAL_CTL: return fm2_set_local_ctl(mod_num, ev, d, net);
	case TSYNTH_CMD_SET_GLOBAL_CTL: return fm2_set_global_ctl(mod_num, ev, d, net);
	case TSYNTH_CMD_CLOSE: return fm2_close(mod_num, d, net);
	case TSYNTH_CMD_READ_DATA: return fm2_data_block(ev, d, false);
	case TSYNTH_CMD_WRITE_DATA: return fm2_data_block(ev, d, true);
	default: return 0;
	}
}
