// Generator: a simple polyphonic oscillator of up to 16 voices with nine
// waveforms (one drawn by the user), a linear attack/release envelope,
// panning, and frequency modulation of every voice by the module's audio
// input. It renders straight at the network rate and adds its voices into its
// own output buffers. Its window shows the drawn waveform as bars, edited with
// the pointer, with a preview of the selected waveform and the envelope.
#include "synth/modules/generator.h"
#include "base/clamp.h"
#include "synth/modules/modules.h"
#include "synth/module_window.h"
#include "synth/analog_osc.h"
#include "synth/drawn_wave.h"
#include "synth/strings.h"
#include "synth/tables.h"
#include "synth/voices.h"
#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Phase shift s of each waveform: its period is 2^(31 - s).
const int8_t g_phase_shift[G_WAVEFORMS] = { 11, 11, 10, 0, 8, 10, 10, 11, 11 };

// The sine forms turn a 21-bit slice of the phase into one full turn, so 2^21 phase units make one
// period; G_ASIN and G_PSIN take only a 20-bit slice with the same scale, which covers half a turn
// and keeps their sine non-negative.
constexpr float SINE_SCALE = 2.9960563e-6f;   // 2 pi / 2^21
constexpr float INV_32768 = 1.0f / 32768.0f;
// Offsetting the phase by this in gen_wave makes q start at 0 at note-on, so every sine form
// begins at sin(0) = 0.
constexpr uint32_t SINE_START = 0x40000;      // phase at note-on, where the sines cross 0

// Clamping keeps a stored polyphony outside 1..16 from indexing past the voice array.
int polyphony(const generator_data* d)
{
	return clamp_int(d->polyphony, 1, GENERATOR_VOICES);
}

// One voice on one channel over a run of frames.
struct gen_pass
{
	float* out;
	const float* in;   // modulating input, or null
	int frames;
	int channel;
	uint32_t phase, step, level;
	int32_t gate;
	bool playing;
	uint32_t up, down;   // envelope level per frame
	bool sustain;
	float k;             // gain / 256 / 32768
	float square;        // square level: 32767, or 32767 * gain / 256 (old projects with modulation)
	uint32_t depth;      // modulation depth
	// Compared with a 10-bit slice of the phase (0..1023) by the square and by G_PSIN; the
	// controller range is 0..1022.
	int32_t duty;
	bool alt_saw;
	const int8_t* W;
	const int8_t* N;
};

// Sample of waveform WF at phase p, in 1/32768 of full scale.
template <int WF, bool FM> inline float gen_wave(const gen_pass& s, uint32_t p)
{
	// Only the sine forms use q; the others read the raw phase.
	const uint32_t q = p - SINE_START;
	if constexpr (WF == G_TRIANGLE) {
		// Bit 19 picks the half of a 2^20 period and bits 3..18 give a 16-bit ramp: p = 0 gives
		// -32767, p = 0x7fff8 gives 32768, after which the falling half starts at 32767.
		int32_t u = (int32_t)((p >> 3) & 0xffff);
		return (float)((p & 0x80000) ? 32767 - u : u - 32767);
	} else if constexpr (WF == G_SAW) {
		// The staircase takes 32 steps of 4096 from bits 16..20 plus a fine ramp of 0..2047 from
		// bits 5..15; under modulation the plain ramp is used whatever alt_saw says.
		if (!FM && s.alt_saw) return (float)(32767 - (int32_t)(((p >> 16) & 31) * 4096 + ((p >> 5) & 2047)));
		return (float)(32767 - (int32_t)((p >> 4) & 0xffff));
	} else if constexpr (WF == G_SQUARE) {
		// Bits 11..20 give 0..1023 per period; with duty 511 the output is -square for positions
		// 0..511 and +square for 512..1023.
		return (int32_t)((p >> 11) & 0x3ff) > s.duty ? s.square : -s.square;
	} else if constexpr (WF == G_NOISE) {
		// The two channels read different parts of the table.
		return (float)(256 * s.N[((uint32_t)s.channel * 16384 + (p >> 16)) & 0x7fff]);
	} else if constexpr (WF == G_DRAWN) {
		// Bits 18..22 index the 32 drawn entries, a period of 2^23; multiplying by 256 turns the
		// int8 values into 1/32768 units.
		return (float)(256 * s.W[(p >> 18) & 31]);
	} else if constexpr (WF == G_SIN) {
		return 32768.0f * sinf((float)(q & 0x1fffff) * SINE_SCALE);
	} else if constexpr (WF == G_HSIN) {
		return (q & 0x100000) ? 0.0f : 32768.0f * sinf((float)(q & 0x1fffff) * SINE_SCALE);
	} else if constexpr (WF == G_ASIN) {
		return 32768.0f * sinf((float)(q & 0xfffff) * SINE_SCALE);
	} else {
		// (q & 0xfffff) >> 10 runs 0..1023 over the half turn; below duty the sine half-wave
		// sounds, from duty on the output is 0.
		return (int32_t)((q & 0xfffff) >> 10) < s.duty ? 32768.0f * sinf((float)(q & 0xfffff) * SINE_SCALE) : 0.0f;
	}
}

// Phase move of the modulation for one input sample: (depth * |g|) >> 16 in
// the direction of g, g the sample in 1/32768 with magnitude at most 32767.
inline uint32_t fm_move(uint32_t depth, float x)
{
	// A NaN input fails x == x and leaves g at 0, so it moves nothing; inputs beyond ±1 saturate
	// at ±32767.
	int32_t g = 0;
	if (x > 1.0f)
		g = 32767;
	else if (x < -1.0f)
		g = -32767;
	else if (x == x)
		g = clamp_int((int32_t)(x * 32768.0f), -32767, 32767);
	// Example: depth 1000 and x = 0.5 give g = 16384 and mag = 1000 * 16384 >> 16 = 250.
	uint32_t mag = (uint32_t)(((uint64_t)depth * (uint64_t)(g < 0 ? -g : g)) >> 16);
	// A negative move is returned as its two's complement, so adding it to the unsigned phase
	// wraps the phase backwards.
	return g < 0 ? 0u - mag : mag;
}

template <int WF, bool NOENV, bool FM> void gen_run(gen_pass& s)
{
	// State is worked on in locals and written back at the end, including when the release ends
	// the voice early.
	uint32_t p = s.phase, level = s.level;
	int32_t gate = s.gate;
	for (int i = 0; i < s.frames; i++) {
		// level >> 15 runs 0..32768 because the full level 0x40000000 >> 15 is 32768, so e runs
		// 0..1.
		float e = NOENV ? 1.0f : (float)(level >> 15) * INV_32768;
		// The sample is in 1/32768 units and k is gain / 256 / 32768, so a full-scale wave at gain
		// 256 adds 1.0; voices add, never overwrite.
		s.out[i] += gen_wave<WF, FM>(s, p) * s.k * e;
		p += s.step;
		// The input is read one sample per frame, so it has to hold at least frames samples.
		if constexpr (FM) p += fm_move(s.depth, s.in[i]);
		if constexpr (!NOENV) {
			if (gate) {
				level += s.up;
				if (level >= GENERATOR_FULL_LEVEL) {
					level = GENERATOR_FULL_LEVEL;
					if (!s.sustain) gate = 0;   // one-shot: the release follows the attack
				}
			} else if (level < s.down) {
				level = 0;
				s.playing = false;
				break;
			} else {
				level -= s.down;
			}
		}
	}
	s.phase = p;
	s.level = level;
	s.gate = gate;
}

// Choosing among four instantiations here keeps the envelope and modulation choices out of the
// per-frame loop.
template <int WF> void gen_run_wave(gen_pass& s, bool noenv)
{
	const bool fm = s.in != nullptr;
	if (noenv)
		fm ? gen_run<WF, true, true>(s) : gen_run<WF, true, false>(s);
	else
		fm ? gen_run<WF, false, true>(s) : gen_run<WF, false, false>(s);
}

// Any waveform number not listed, including out-of-range ones, renders as G_PSIN.
void gen_run_any(int wf, gen_pass& s, bool noenv)
{
	switch (wf) {
	case G_TRIANGLE: gen_run_wave<G_TRIANGLE>(s, noenv); break;
	case G_SAW: gen_run_wave<G_SAW>(s, noenv); break;
	case G_SQUARE: gen_run_wave<G_SQUARE>(s, noenv); break;
	case G_NOISE: gen_run_wave<G_NOISE>(s, noenv); break;
	case G_DRAWN: gen_run_wave<G_DRAWN>(s, noenv); break;
	case G_SIN: gen_run_wave<G_SIN>(s, noenv); break;
	case G_HSIN: gen_run_wave<G_HSIN>(s, noenv); break;
	case G_ASIN: gen_run_wave<G_ASIN>(s, noenv); break;
	default: gen_run_wave<G_PSIN>(s, noenv); break;
	}
}

void register_ctls(int mod_num, generator_data* d, tsynth_net* net)
{
	auto S = tsynth_get_string;
	tsynth_resize_ctls_storage(mod_num, GENERATOR_CTLS, net);
	tsynth_register_ctl(mod_num, S(70), "", 0, 256, 128, 0, &d->volume, -1, 0, net);
	tsynth_register_ctl(mod_num, S(74), S(3), 0, 8, 0, 1, &d->waveform, -1, 0, net);
	int c = tsynth_register_ctl(mod_num, S(75), "", 0, 256, 128, 0, &d->panning, 128, 0, net);
	// Panning is stored 0..256 and shown with -128, so the centre 128 shows as 0.
	tsynth_set_ctl_show_offset(mod_num, c, -128, net);
	tsynth_register_ctl(mod_num, S(77), S(67), 0, 512, 0, 0, &d->attack, -1, 1, net);
	tsynth_register_ctl(mod_num, S(79), S(67), 0, 512, 0, 0, &d->release, -1, 1, net);
	tsynth_register_ctl(mod_num, S(80), S(54), 1, 16, 8, 1, &d->polyphony, -1, 2, net);
	tsynth_register_ctl(mod_num, S(81), S(1), 0, 1, 1, 1, &d->mode, -1, 2, net);
	tsynth_register_ctl(mod_num, S(82), S(0), 0, 1, 1, 1, &d->sustain, -1, 1, net);
	tsynth_register_ctl(mod_num, S(85), "", 0, 256, 0, 0, &d->fm, -1, 2, net);
	tsynth_register_ctl(mod_num, S(86), "", 0, 1022, 511, 0, &d->duty, 511, 2, net);
}

int64_t gen_init(int mod_num, generator_data* d, tsynth_net* net)
{
	register_ctls(mod_num, d, net);
	for (auto& v : d->voices) {
		v.playing = 0;
		v.note_id = -1;
		v.phase = 0;
		v.level = 0;
		v.gate = 0;
	}
	d->idle = 1;
	// The table may be null; gen_render then renders noise voices silent.
	d->noise_table = tsynth_get_noise_table();
	memcpy(d->wave, tsynth_initial_drawn_wave, sizeof(d->wave));
	d->wave_changed = 0;
	d->next_voice = 0;
	d->alt_saw = 0;
	d->freq_table = tsynth_freq_table;
	d->half_sine = half_sine_table;
	tsynth_module_window_open(tsynth_generator, mod_num, d, net);
	return 1;
}

int64_t gen_setup_finished(int mod_num, generator_data* d, tsynth_net* net)
{
	// The drawn wave copied at init is replaced by the one loaded once setup is finished.
	tsynth_drawn_wave_load(mod_num, net, d->wave, &d->wave_changed);
	return 1;
}

int64_t gen_before_save(int mod_num, generator_data* d, tsynth_net* net)
{
	// The drawn wave is written only when it has been marked changed.
	if (d->wave_changed) tsynth_drawn_wave_save(mod_num, net, d->wave);
	return 1;
}

int64_t gen_clean(generator_data* d)
{
	// Phase and level stay as they are; gen_note_on sets them again when it reuses a voice.
	for (auto& v : d->voices) {
		v.playing = 0;
		v.note_id = -1;
	}
	d->idle = 1;
	return 1;
}

// Phase step at the network rate, its two lowest bits cleared.
uint32_t pitch_step(const generator_data* d, int pitch, int rate)
{
	// A rate of zero or less gives step 0, so the voice holds its phase instead of dividing by
	// zero.
	if (rate <= 0) return 0;
	uint64_t v = analog_gen_freq_value(d->freq_table, pitch / 4);
	// Example: a table value of 44100 at rate 44100 gives 44100 * 65536 / 44100 = 65536, already a
	// multiple of 4.
	return (uint32_t)(v * 65536 / (uint64_t)rate) & ~3u;
}

int64_t gen_note_on(tsynth_event* ev, tsynth_net* net, generator_data* d)
{
	// A new note with an id still sounding releases the old voice, which fades on its own, rather
	// than reusing it.
	if (!d->idle) {
		generator_voice* old = tsynth_find_voice(d->voices, GENERATOR_VOICES, ev->id);
		if (old) {
			old->note_id = -1;
			old->gate = 0;
		}
	}
	const int n = tsynth_choose_voice(d->voices, polyphony(d), d->next_voice, d->idle != 0);
	d->next_voice = n;
	generator_voice* v = &d->voices[n];
	v->playing = 1;
	v->note_id = ev->id;
	v->velocity = ev->velocity;
	v->phase = SINE_START;
	v->step = pitch_step(d, ev->pitch, net->sampling_freq);
	// With zero attack the note starts at full level instead of climbing from 0.
	v->level = d->attack == 0 ? GENERATOR_FULL_LEVEL : 0;
	v->gate = 1;
	// The waveform is fixed per voice at note-on; later changes of the module controller leave
	// sounding voices alone except through the local controller.
	v->waveform = clamp_int(d->waveform, 0, G_WAVEFORMS - 1);
	v->panning = 128;
	d->idle = 0;
	return 1;
}

int64_t gen_set_pitch(tsynth_event* ev, tsynth_net* net, generator_data* d)
{
	if (d->idle) return 0;
	generator_voice* v = tsynth_find_voice(d->voices, polyphony(d), ev->id);
	if (v) {
		v->step = pitch_step(d, ev->pitch, net->sampling_freq);
		v->velocity = ev->velocity;
	}
	return 1;
}

int64_t gen_set_velocity(tsynth_event* ev, generator_data* d)
{
	if (d->idle) return 0;
	generator_voice* v = tsynth_find_voice(d->voices, polyphony(d), ev->id);
	if (v) v->velocity = ev->velocity;
	return 1;
}

int64_t gen_sample_offset(tsynth_event* ev, generator_data* d)
{
	if (d->idle) return 0;
	for (auto& v : d->voices) {
		if (v.note_id != ev->id) continue;
		int s = v.waveform >= 0 && v.waveform < G_WAVEFORMS ? g_phase_shift[v.waveform] : 0;
		// Example: value 0x4000 on a sine (shift 10) gives 0x40000000 >> 10 = 0x100000, half of
		// its 2^21 period; every voice with this id is set, and the SINE_START offset is not
		// added.
		v.phase = ((uint32_t)ev->value << 16) >> s;
	}
	return 1;
}

int64_t gen_note_off(tsynth_event* ev, generator_data* d)
{
	if (d->idle) return 0;
	// Searches all 16 voices, not only the current polyphony.
	generator_voice* v = tsynth_find_voice(d->voices, GENERATOR_VOICES, ev->id);
	if (v) v->gate = 0;
	return 1;
}

int64_t gen_all_notes_off(generator_data* d)
{
	for (auto& v : d->voices) {
		v.note_id = -1;
		v.gate = 0;
	}
	return 1;
}

int64_t gen_set_local_ctl(tsynth_event* ev, generator_data* d)
{
	if (d->idle || d->polyphony < 1) return 0;
	generator_voice* v = tsynth_find_voice(d->voices, polyphony(d), ev->id);
	if (!v) return 0;
	switch (ev->ctl_num) {
	case 1: v->waveform = ev->ctl_val < 8 ? ev->ctl_val : 8; return 1;
	// Example: 16384 >> 7 = 128, the centre.
	case 2: v->panning = ev->ctl_val >> 7; return 1;
	default: return 0;
	}
}

int64_t gen_render(int mod_num, generator_data* d, tsynth_net* net)
{
	tsynth_module* m = &net->mods[mod_num];
	const int want = d->mode == 1 ? 1 : 2;
	// Mono mode (1) wants one output, any other mode two; the count is changed here while
	// rendering.
	if (m->output_num != want) tsynth_set_number_of_outputs(want, mod_num, net);
	const int outs = clamp_int(m->output_num, 1, 2);
	// Stays set unless some voice below the polyphony is playing.
	d->idle = 1;
	if (d->polyphony < 1) return 0;
	const int P = polyphony(d);
	const int F = m->frames, O = m->offset;
	// Nothing is rendered without frames or without a buffer for each output in use.
	if (F <= 0 || !m->channels_out[0] || (outs == 2 && !m->channels_out[1])) return 0;
	const int rate = net->sampling_freq;

	bool rates_done = false, noenv = false;
	uint32_t up = 0, down = 0;
	bool cleared[2] = { false, false };
	bool any_gain = false;

	// Modulation depth from a fixed frequency-table entry, so it does not depend on the note.
	const float* in = (d->fm != 0 && m->channels_in[0] && rate > 0) ? m->channels_in[0] + O : nullptr;
	uint32_t depth = 0;
	if (in) {
		// Example: with fm 256 the depth is base * 8192 >> 16, one eighth of the base step, and a
		// full-scale input then moves about half of that per frame.
		uint64_t base = ((uint64_t)d->freq_table[100] * 65536 / (uint64_t)rate) & ~(uint64_t)3;
		depth = (uint32_t)((base * (uint64_t)(d->fm * 32)) >> 16);
	}
	const bool square_gain_twice = in && net->host_value <= 0x02000004;

	for (int i = 0; i < P; i++) {
		generator_voice* v = &d->voices[i];
		if (!v->playing) continue;
		d->idle = 0;
		if (!rates_done) {
			// attack is in 1/256 s: attack 256 at rate 44100 gives 44100 frames and up =
			// 0x40000000 / 44100 = 24347; worked out once per call, at the first playing voice.
			uint32_t a = (uint32_t)((int64_t)d->attack * rate / 256);
			uint32_t r = (uint32_t)((int64_t)d->release * rate / 256);
			if (net->host_value < 0x01090600) {
				// For lower host values the frame counts drop to multiples of 1024, so anything
				// under 1024 frames becomes an instant envelope.
				a &= ~1023u;
				r &= ~1023u;
			}
			up = a ? GENERATOR_FULL_LEVEL / a : GENERATOR_FULL_LEVEL;
			down = r ? GENERATOR_FULL_LEVEL / r : GENERATOR_FULL_LEVEL;
			noenv = d->attack == 0 && d->release == 0;
			rates_done = true;
		}
		// With no envelope a voice ends at the first render after its gate drops, and without
		// sustain it plays just one block.
		if (noenv && (!v->gate || !d->sustain)) {
			v->playing = 0;
			v->note_id = -1;
			continue;
		}

		// Example: volume 128 and velocity 256 give 128 * 256 >> 8 = 128.
		const int g = d->volume * v->velocity >> 8;
		const int pan = clamp_int(v->panning + d->panning - 128, 0, 256);
		// Example: pan 192 and g 256 give left (256 - 192) * 256 >> 7 = 128 and right 256; at pan
		// 128 both sides get g.
		const int gain[2] = { pan < 128 ? g : (256 - pan) * g >> 7, pan < 128 ? pan * g >> 7 : g };

		gen_pass s;
		for (int c = 0; c < outs; c++) {
			float* out = m->channels_out[c] + O;
			if (!cleared[c]) {
				// Each output is zeroed once per call, from out_empty[c] or the offset, whichever
				// is later, to the end of the block, before any voice adds into it.
				int from = m->out_empty[c] > O ? m->out_empty[c] : O;
				if (from < O + F) memset(m->channels_out[c] + from, 0, (size_t)(O + F - from) * sizeof(float));
				cleared[c] = true;
			}
			if (gain[c] != 0) any_gain = true;
			// Every pass starts from the stored state; the last one's state is kept.
			s.out = out;
			s.in = in;
			s.frames = F;
			s.channel = c;
			// Both channel passes start from the same stored phase and envelope, so left and right
			// stay in step.
			s.phase = v->phase;
			s.step = v->step;
			s.level = v->level;
			s.gate = v->gate;
			s.playing = true;
			s.up = up;
			s.down = down;
			s.sustain = d->sustain != 0;
			s.k = (float)gain[c] / (256.0f * 32768.0f);
			s.square = square_gain_twice ? (float)(32767 * gain[c] / 256) : 32767.0f;
			s.depth = depth;
			s.duty = d->duty;
			s.alt_saw = d->alt_saw != 0;
			s.W = d->wave;
			s.N = d->noise_table;
			int wf = v->waveform;
			if (wf == G_NOISE && !s.N) {
				// Without the shared table (memory short at init) the noise is silent.
				wf = G_DRAWN;
				s.k = 0.0f;
			}
			gen_run_any(wf, s, noenv);
		}
		v->phase = s.phase;
		v->level = s.level;
		v->gate = s.gate;
		// The voice ended inside this block, so it is freed and its id forgotten.
		if (!s.playing) {
			v->playing = 0;
			v->level = 0;
			v->note_id = -1;
		}
	}
	// WRITTEN when some pass had non-zero gain, SILENCE when buffers were only zeroed, NOTHING
	// when no voice played.
	if (any_gain) return TSYNTH_RENDER_WRITTEN;
	return (cleared[0] || cleared[1]) ? TSYNTH_RENDER_SILENCE : TSYNTH_RENDER_NOTHING;
}

}  // namespace

int64_t tsynth_generator(int mod_num, tsynth_event* ev, tsynth_net* net)
{
	switch (ev->command) {
	case TSYNTH_CMD_GET_DATA_SIZE: return sizeof(generator_data);
	case TSYNTH_CMD_GET_NAME: return (int64_t)(intptr_t) "Generator";
	case TSYNTH_CMD_GET_INFO:
		return (int64_t)(intptr_t) tsynth_lang_text(
			"Generator of periodic signal waveforms with the volume envelope.\n"
			"Local controllers: Waveform, Panning",
			"Генератор периодических колебаний с огибающей громкости.\n"
			"Локальные контроллеры: Форма волны, Панорама");
	case TSYNTH_CMD_GET_COLOR: return (int64_t)(intptr_t) "#05FF00";
	case TSYNTH_CMD_GET_INPUTS: return 1;
	case TSYNTH_CMD_GET_OUTPUTS: return 2;
	case TSYNTH_CMD_GET_FLAGS: return TSYNTH_FLAG_GENERATOR | TSYNTH_FLAG_EFFECT;
	default: break;
	}
	// Only the queries above work without the module's data record; every command below needs it.
	if (!tsynth_module_used(mod_num, net) || !net->mods[mod_num].data) return 0;
	generator_data* d = (generator_data*)net->mods[mod_num].data;

	switch (ev->command) {
	case TSYNTH_CMD_INIT: return gen_init(mod_num, d, net);
	case TSYNTH_CMD_SETUP_FINISHED: return gen_setup_finished(mod_num, d, net);
	case TSYNTH_CMD_BEFORE_SAVE: return gen_before_save(mod_num, d, net);
	case TSYNTH_CMD_CLEAN: return gen_clean(d);
	case TSYNTH_CMD_RENDER: return gen_render(mod_num, d, net);
	case TSYNTH_CMD_NOTE_ON: return gen_note_on(ev, net, d);
	case TSYNTH_CMD_SET_PITCH: return gen_set_pitch(ev, net, d);
	case TSYNTH_CMD_SET_VELOCITY: return gen_set_velocity(ev, d);
	case TSYNTH_CMD_SAMPLE_OFFSET:
	case TSYNTH_CMD_SAMPLE_OFFSET_REL: return gen_sample_offset(ev, d);
	case TSYNTH_CMD_NOTE_OFF: return gen_note_off(ev, d);
	case TSYNTH_CMD_ALL_NOTES_OFF: return gen_all_notes_off(d);
	case TSYNTH_CMD_SET_LOCAL_CTL: return gen_set_local_ctl(ev, d);
	case TSYNTH_CMD_SET_GLOBAL_CTL:
		// alt_saw is only ever set here, never cleared.
		if (ev->ctl_num == GENERATOR_ALT_SAW_CTL) d->alt_saw = 1;
		return 0;   // the network stores the value as usual
	case TSYNTH_CMD_CLOSE:
		tsynth_module_window_close(tsynth_generator, mod_num, d, net);
		// Dropping the pointer makes any later render treat noise voices as silent.
		d->noise_table = nullptr;
		return 1;
	case TSYNTH_CMD_READ_DATA: return tsynth_drawn_wave_data(ev, d->wave, &d->wave_changed, false);
	case TSYNTH_CMD_WRITE_DATA: return tsynth_drawn_wave_data(ev, d->wave, &d->wave_changed, true);
	default: return 0;
	}
}
