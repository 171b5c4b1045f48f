// Modulator: combines its inputs instead of summing them. The first input is
// the carrier, later ones modulate it: multiplied in (ring modulation), or
// driving the read delay of a 1/25-second line (phase modulation).
#include "synth/modules/modules.h"
#include "base/omem.h"
#include "base/oprofile.h"
#include "base/osys.h"
#include "synth/strings.h"
#include <cmath>
#include <cstring>

// Controller numbers, in the order modulator_init registers them.
enum { MD_VOLUME, MD_TYPE, MD_CHANNELS, MD_CTLS };
// Values of the Type controller: 0 multiplies the inputs. 1 maps the signed modulator onto the
// delay, so a silent modulator sits at mid-delay. 2 maps its absolute value, so a silent modulator
// means no delay.
enum { MOD_AMPLITUDE, MOD_PHASE, MOD_PHASE_ABS };

struct modulator_data
{
	// Controller values, in controller order.
	int32_t volume;    // 0..512, 256 = unity
	int32_t type;
	int32_t channels;  // 0 stereo, 1 mono
	int32_t max_delay; // M, frames: rate / 25
	int32_t size;      // S, frames: power of two >= M + 4
	float* buf[2];
	// Wrapping at 2^32 does no harm: only wpos & (S - 1) is used, and S, a power of two, divides
	// 2^32.
	uint32_t wpos;     // used modulo S
	// Set to S on init and on clean, so a silent input renders nothing until some input arrives.
	int32_t silent;    // frames since the input fell silent
};

namespace {

// Source buffer of channel j of link module s (a mono source feeds both).
const float* link_channel(const tsynth_module* s, int j)
{
	// link_counts ensures output_num > 0 before any call, so outs - 1 is a valid index.
	const int outs = s->output_num < 2 ? s->output_num : 2;
	return j < outs ? s->channels_out[j] : s->channels_out[outs - 1];
}

bool link_counts(const tsynth_net* net, int src)
{
	return tsynth_module_used(src, net) && net->mods[src].output_num > 0 && net->mods[src].channels_out[0];
}

// On entry out holds the summed modulators, and on return it holds the delayed carrier. Each frame
// writes the carrier at wpos + k, then reads it back delay + f/32768 frames earlier, blending
// line[i] with the older line[i - 1]. Type 1 example with M = 1764 (44100 Hz): m = 0 gives q = 0,
// g = 1763 × 32768, delay 881 and f 16384, which is 881.5 frames. m = 1 clamps q to 32767 and
// reaches about 1762.97 frames.
void phase_channel(const modulator_data* d, int c, const float* carrier, float* out, int n)
{
	float* line = d->buf[c];
	const uint32_t mask = (uint32_t)d->size - 1, w = d->wpos;
	const uint32_t M1 = (uint32_t)(d->max_delay - 1);
	for (int k = 0; k < n; k++) {
		line[(w + k) & mask] = carrier[k];
		const float m = out[k];
		uint32_t delay, f;
		if (d->type == MOD_PHASE) {
			float qf = m * 32768.0f;
			int32_t q = qf >= 32767.0f ? 32767 : qf <= -32768.0f ? -32768 : (int32_t)qf;
			const uint32_t g = M1 * (uint32_t)(q + 32768);
			delay = g >> 16;
			f = (g >> 1) & 0x7FFF;
		} else {
			// Type 2: |m| scales 0..32768 onto 0..M1 frames, and the low 15 bits of g give the
			// fraction. For example, m = 0.5 with M1 = 1763 gives 881.5 frames.
			const float F = m * 32768.0f;
			uint32_t q;
			if (F >= 32768.0f) q = 32767;
			else if (F <= -32768.0f) q = 32768;
			else q = (uint32_t)std::abs((int32_t)F);
			const uint32_t g = q * M1;
			delay = g >> 15;
			f = g & 0x7FFF;
		}
		// Unsigned wraparound is harmless here, because masking with S - 1 brings i back into the
		// line. S ≥ M + 4 keeps the oldest read, M frames back, clear of the sample just written.
		const uint32_t i = w + (uint32_t)k - delay;
		out[k] = ((float)(32768 - f) * line[i & mask] + (float)f * line[(i - 1) & mask]) * (1.0f / 32768.0f);
	}
}

int64_t modulator_render(int mod_num, modulator_data* d, tsynth_net* net)
{
	// Input and output counts follow Channels on every render: 0 (stereo) gives 2, 1 (mono) gives
	// 1.
	const int chans = d->channels ? 1 : 2;
	if (tsynth_get_number_of_outputs(mod_num, net) != chans) tsynth_set_number_of_outputs(chans, mod_num, net);
	if (tsynth_get_number_of_inputs(mod_num, net) != chans) tsynth_set_number_of_inputs(chans, mod_num, net);
	tsynth_module* m = &net->mods[mod_num];
	const int n = m->frames, off = m->offset, end = off + n;
	// A buffer left null by modulator_init keeps the module rendering nothing.
	if (n <= 0 || !d->buf[0] || !d->buf[1]) return TSYNTH_RENDER_NOTHING;
	for (int c = 0; c < chans; c++)
		if (!m->channels_out[c]) return TSYNTH_RENDER_NOTHING;
	const bool amplitude = d->type == MOD_AMPLITUDE;
	bool active = false;
	for (int c = 0; c < chans; c++)
		if (m->in_empty[c] < end) active = true;
	// Amplitude mode stops as soon as the input is silent. Phase mode keeps rendering for S more
	// frames so the line's tail plays out. After that it only advances wpos.
	if (active) {
		d->silent = 0;
	} else if (amplitude) {
		return TSYNTH_RENDER_NOTHING;
	} else if (d->silent >= d->size) {
		d->wpos += (uint32_t)n;
		return TSYNTH_RENDER_NOTHING;
	} else {
		d->silent += n;
	}
	// Amplitude mode at volume 0 renders nothing. Phase mode at volume 0 reports silence when it
	// has links.
	if (m->input_links_num <= 0 || (amplitude && d->volume == 0))
		return !amplitude && d->volume == 0 && m->input_links_num > 0 ? TSYNTH_RENDER_SILENCE : TSYNTH_RENDER_NOTHING;

	int counted = 0;
	const float* carrier[2] = { nullptr, nullptr };
	// counted numbers the links that pass the checks. Amplitude mode copies the first and
	// multiplies each later one in. Phase mode keeps the first as the carrier, copies the second
	// into out and sums the rest there, and phase_channel then reads out as the modulator.
	for (int l = 0; l < m->input_links_num; l++) {
		const int src = m->input_links[l];
		if (!link_counts(net, src)) continue;
		const tsynth_module* s = &net->mods[src];
		// A control module's outputs carry events, not sound: multiplying by its
		// empty buffers would silence the carrier. Modules that send events beside
		// their sound (a Delay) are real modulators.
		if (amplitude && (tsynth_flags_get(s) & TSYNTH_FLAG_NO_SOUND_OUTPUT)) continue;
		for (int c = 0; c < chans; c++) {
			const float* x = link_channel(s, c);
			// link_counts ensured channel 0 exists, so it stands in for a missing buffer.
			if (!x) x = s->channels_out[0];
			x += off;
			float* out = m->channels_out[c] + off;
			if (amplitude) {
				if (counted == 0) memcpy(out, x, (size_t)n * sizeof(float));
				else for (int k = 0; k < n; k++) out[k] *= x[k];
			} else if (counted == 0) {
				carrier[c] = x;
			} else if (counted == 1) {
				memcpy(out, x, (size_t)n * sizeof(float));
			} else {
				for (int k = 0; k < n; k++) out[k] += x[k];
			}
		}
		counted++;
	}
	// When there are links but none counted, the output buffers are left unwritten.
	if (counted == 0) return d->volume == 0 ? TSYNTH_RENDER_SILENCE : TSYNTH_RENDER_NOTHING;
	if (!amplitude) {
		if (counted >= 2) {
			for (int c = 0; c < chans; c++) phase_channel(d, c, carrier[c], m->channels_out[c] + off, n);
			d->wpos += (uint32_t)n;
		} else {
			// A carrier with no modulator passes through unchanged; the line is neither written
			// nor advanced.
			for (int c = 0; c < chans; c++) memcpy(m->channels_out[c] + off, carrier[c], (size_t)n * sizeof(float));
		}
	}
	// Volume 256 is unity and is skipped, 512 doubles the output and 0 zeroes it.
	if (d->volume != 256) {
		const float v = (float)d->volume / 256.0f;
		for (int c = 0; c < chans; c++) {
			float* out = m->channels_out[c] + off;
			if (d->volume == 0) memset(out, 0, (size_t)n * sizeof(float));
			else for (int k = 0; k < n; k++) out[k] *= v;
		}
	}
	return d->volume == 0 ? TSYNTH_RENDER_SILENCE : TSYNTH_RENDER_WRITTEN;
}

void modulator_init(int mod_num, modulator_data* d, tsynth_net* net)
{
	auto S = tsynth_get_string;
	tsynth_resize_ctls_storage(mod_num, MD_CTLS, net);
	tsynth_register_ctl(mod_num, S(70), "", 0, 512, 256, 0, &d->volume, 256, 0, net);
	tsynth_register_ctl(mod_num, S(213), S(23), 0, 2, 0, 1, &d->type, 2, 0, net);
	tsynth_register_ctl(mod_num, S(88), S(1), 0, 1, 0, 1, &d->channels, 1, 0, net);
	const int rate = net->sampling_freq > 0 ? net->sampling_freq : 44100;
	// At 44100 Hz this gives M = 1764; the floor of 2 keeps M1 at least 1.
	d->max_delay = rate / 25 > 2 ? rate / 25 : 2;
	d->size = (int32_t)round_to_power_of_two((uint64_t)d->max_delay + 4);
	for (int c = 0; c < 2; c++) {
		d->buf[c] = (float*)omem_new((size_t)d->size * sizeof(float), "modulator");
		if (d->buf[c]) omem_zero(d->buf[c]);
	}
	d->wpos = 0;
	d->silent = d->size;
}

}  // namespace

int64_t tsynth_modulator(int mod_num, tsynth_event* ev, tsynth_net* net)
{
	// Queries that need no instance data are answered before the data pointer is checked.
	switch (ev->command) {
	case TSYNTH_CMD_GET_DATA_SIZE: return sizeof(modulator_data);
	case TSYNTH_CMD_GET_NAME: return (int64_t)(intptr_t) "Modulator";
	case TSYNTH_CMD_GET_INFO: {
		if (locale_lang_is_russian())
			return (int64_t)(intptr_t) "Модуль амплитудной или фазовой модуляции.\nПервый подключенный на вход сигнал "
				"считается несущим (Carrier). Все последующие подключенные на вход - модулирующие (Modulator), которые "
				"влияют на громкость или частоту первого.";
		return (int64_t)(intptr_t) "Amplitude or Phase modulator.\nFirst input = Carrier. Other inputs = Modulators.";
	}
	case TSYNTH_CMD_GET_COLOR: return (int64_t)(intptr_t) "#FF7FD1";
	case TSYNTH_CMD_GET_INPUTS:
	case TSYNTH_CMD_GET_OUTPUTS: return 2;
	case TSYNTH_CMD_GET_FLAGS: return TSYNTH_FLAG_EFFECT | TSYNTH_FLAG_SECOND_INPUT;
	default: break;
	}
	if (!tsynth_module_used(mod_num, net) || !net->mods[mod_num].data) return 0;
	modulator_data* d = (modulator_data*)net->mods[mod_num].data;

	switch (ev->command) {
	case TSYNTH_CMD_INIT: modulator_init(mod_num, d, net); return 1;
	// Only the silence counter is reset; the line keeps its samples.
	case TSYNTH_CMD_CLEAN: d->silent = d->size; return 1;
	case TSYNTH_CMD_RENDER: return modulator_render(mod_num, d, net);
	case TSYNTH_CMD_CLOSE:
		for (int c = 0; c < 2; c++) d->buf[c] = (float*)omem_free(d->buf[c]);
		return 1;
	default: return 0;
	}
}
