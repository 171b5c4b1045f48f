// Vocal filter: a formant filter. Up to five band-passes in parallel, tuned
// to the formants of a sung vowel (soprano, alto, tenor or bass; a, e, i, o,
// u), give any input the colour of a voice. "Vowel" morphs through a chosen
// sequence of five vowels by interpolating the formant frequencies,
// bandwidths and gains; a seeded random detune can move the formants.
#include "synth/modules/modules.h"
#include "base/clamp.h"
#include "base/osys.h"
#include "synth/effect_channels.h"
#include "synth/strings.h"
#include <cmath>
#include <cstdio>
#include <cstring>

// Runs a formant filter that shapes any input like a sung vowel. Up to five resonant band-pass
// filters run in parallel per channel, and their outputs are summed. Controllers only set a flag
// when they change. The next render call then rebuilds every filter's coefficients by
// interpolating the formant table between two neighbouring vowels of the chosen sequence. Filter
// history is kept per formant and channel across blocks. After about four seconds of input with no
// signal, rendering stops until signal returns. The enum gives the controller indices in the order
// vocal_init registers them; V_VOWEL1 is the first of five vowel-sequence controllers.
enum {
	V_VOLUME, V_WIDTH, V_INTENSITY, V_FORMANTS, V_VOWEL, V_VOICE, V_CHANNELS, V_RANDOM_FREQ, V_RANDOM_SEED, V_VOWEL1
};
#define VOCAL_FORMANTS 5
#define VOCAL_VOWELS 5
#define VOCAL_VOICES 4

// Per vowel: five formant frequencies (Hz), five bandwidths (Hz), five gains
// (256 x 10^(dB / 20), truncated). The published formant values of sung
// vowels.
typedef uint16_t vocal_vowel[15];

namespace {

// Indexed [voice][vowel]. The first formant's gain is 256 in every row, so formant 1 always passes
// at its full tabled level.
const vocal_vowel g_formants[VOCAL_VOICES][VOCAL_VOWELS] = {
	{   // soprano
		{ 800, 1150, 2900, 3900, 4950,  80, 90, 120, 130, 140,  256, 128, 6, 25, 0 },   // a
		{ 350, 2000, 2800, 3600, 4950,  60, 100, 120, 150, 200,  256, 25, 45, 2, 0 },   // e
		{ 270, 2140, 2950, 3900, 4950,  60, 90, 100, 120, 120,  256, 64, 12, 12, 1 },   // i
		{ 450, 800, 2830, 3800, 4950,  40, 80, 100, 120, 120,  256, 72, 20, 20, 0 },   // o
		{ 325, 700, 2700, 3800, 4950,  50, 60, 170, 180, 200,  256, 40, 4, 2, 0 },   // u
	},
	{   // alto
		{ 800, 1150, 2800, 3500, 4950,  80, 90, 120, 130, 140,  256, 161, 25, 4, 0 },   // a
		{ 400, 1600, 2700, 3300, 4950,  60, 80, 120, 150, 200,  256, 16, 8, 4, 0 },   // e
		{ 350, 1700, 2700, 3700, 4950,  50, 100, 120, 150, 200,  256, 25, 8, 4, 0 },   // i
		{ 450, 800, 2830, 3500, 4950,  70, 80, 100, 130, 135,  256, 90, 40, 10, 0 },   // o
		{ 325, 700, 2530, 3500, 4950,  50, 60, 170, 180, 200,  256, 64, 8, 2, 0 },   // u
	},
	{   // tenor
		{ 650, 1080, 2650, 2900, 3250,  80, 90, 120, 130, 140,  256, 128, 114, 101, 20 },   // a
		{ 400, 1700, 2600, 3200, 3580,  70, 80, 100, 120, 120,  256, 51, 64, 51, 25 },   // e
		{ 290, 1870, 2800, 3250, 3540,  40, 90, 100, 120, 120,  256, 45, 32, 25, 8 },   // i
		{ 400, 800, 2600, 2800, 3000,  70, 80, 100, 130, 135,  256, 80, 64, 64, 12 },   // o
		{ 350, 600, 2700, 2900, 3300,  40, 60, 100, 120, 120,  256, 25, 36, 51, 12 },   // u
	},
	{   // bass
		{ 600, 1040, 2250, 2450, 2750,  60, 70, 110, 120, 130,  256, 114, 90, 90, 25 },   // a
		{ 400, 1620, 2400, 2800, 3100,  40, 80, 100, 120, 120,  256, 64, 90, 64, 32 },   // e
		{ 250, 1750, 2600, 3050, 3340,  60, 90, 100, 120, 120,  256, 8, 40, 20, 10 },   // i
		{ 400, 750, 2400, 2600, 2900,  40, 80, 100, 120, 120,  256, 72, 22, 25, 2 },   // o
		{ 350, 600, 2400, 2675, 2950,  40, 80, 100, 120, 120,  256, 25, 6, 10, 4 },   // u
	},
};

// "Vowel1" .. "Vowel5" in the current language, shared by all modules.
char g_vowel_names[VOCAL_VOWELS][32];

}  // namespace

// One band-pass filter for one formant on one channel. Both channels share the coefficients, but
// each keeps its own history.
struct vocal_formant
{
	int32_t reserved;
	// The volume-scaled gain, written by compute_filters. A gain of 0 makes render skip this
	// formant.
	int32_t gain;   // 256 = unity
	float x1, x2, y1, y2;
	float b0, b2, a1, a2;
};

struct vocal_filter_data
{
	// Controller values, in controller order.
	int32_t volume;        // 0..512, 256 = unity
	// The tabled bandwidth is multiplied by width/128, so 256 doubles every bandwidth.
	int32_t width;         // formant width, 128 = as tabled
	int32_t intensity;     // 0..256, added to the tabled gains
	int32_t formants;      // 1..5
	int32_t vowel;         // 0..256 through Vowel1 .. Vowel5
	int32_t voice;         // soprano, alto, tenor, bass
	int32_t channels;      // 0 stereo, 1 mono
	int32_t random_freq;   // 0..1024
	int32_t random_seed;
	int32_t vowels[VOCAL_VOWELS];   // 0..4: a, e, i, o, u
	// The filter for formant i, channel ch, is at index i*2+ch.
	vocal_formant flt[VOCAL_FORMANTS * 2];   // formant by formant, channel 0 then 1
	const vocal_vowel* tables[VOCAL_VOICES];
	// Counts frames of silent input. Once it reaches silent_limit (four seconds of frames), render
	// does nothing.
	int32_t silent;
	int32_t silent_limit;
	// Set to all bits at init so the first render builds the filters. It is cleared after every
	// render that gets past the silence check.
	uint32_t recompute;    // bit 0: a controller changed
};

namespace {

// The seed depends only on vowel, formant, voice and the seed controller. The same settings
// therefore give the same offset on every recompute. A result outside 100..8000 Hz is reflected
// back inside, e.g. 60 becomes 140 and 8300 becomes 7700.
int detune(int f, int vowel, int formant, const vocal_filter_data* d)
{
	if (d->random_freq <= 0) return f;
	uint32_t seed = (uint32_t)(vowel * 15 + (d->voice + d->random_seed) * 32768 + formant);
	const int r = pseudo_random_seeded(&seed);
	f += (r - 16384) * d->random_freq / 4096;
	if (f < 100) f = 200 - f;
	if (f > 8000) f = 16000 - f;
	return f;
}

void compute_filters(vocal_filter_data* d, int rate)
{
	// Maps vowel 0..255 to 0..1020: s picks the pair of sequence slots, and z is the weight of the
	// second slot. For example, vowel 100 gives g=400, s=1, z=144, which mixes slot 1 and slot 2
	// with 144/256 on slot 2. Because of the clamp to 255, s+1 never exceeds 4.
	const int g = clamp_int(d->vowel, 0, 255) * 4;
	const int s = g / 256, z = g & 0xFF;
	const int v1 = clamp_int(d->vowels[s], 0, VOCAL_VOWELS - 1), v2 = clamp_int(d->vowels[s + 1], 0, VOCAL_VOWELS - 1);
	const vocal_vowel* table = d->tables[clamp_int(d->voice, 0, VOCAL_VOICES - 1)];
	const vocal_vowel& t1 = table[v1];
	const vocal_vowel& t2 = table[v2];
	const int n = clamp_int(d->formants, 1, VOCAL_FORMANTS);
	for (int i = 0; i < n; i++) {
		const int f1 = detune(t1[i], v1, i, d), f2 = detune(t2[i], v2, i, d);
		int f = (z * f2 + (256 - z) * f1) / 256;
		const int b = (z * t2[5 + i] + (256 - z) * t1[5 + i]) >> 8;
		const int a = d->intensity + ((z * t2[10 + i] + (256 - z) * t1[10 + i]) >> 8);
		// Intensity is added to the interpolated table gain, and any sum above 256 is capped at
		// unity. For example, a=128 with volume 256 gives a gain of 128.
		const int gain = a > 256 ? d->volume : a * d->volume / 256;
		// Below the Nyquist frequency, so that the band-pass stays stable at
		// low network rates.
		f = clamp_int(f, 1, (int)(rate * 0.49));
		// Bandwidth in Hz, held between 1 and half the rate.
		float B = (float)d->width * (float)b / 128.0f;
		if (B > (float)(rate / 2)) B = (float)(rate / 2);
		if (B < 1) B = 1;
		const float w0 = 2.0f * (float)M_PI * (float)f / (float)rate;
		// A band-pass with unity peak gain and Q = f/B, so alpha = sin(w0)/(2Q). Its b1 term is
		// zero, so none is stored.
		const float alpha = B * sinf(w0) / (2.0f * (float)f);
		const float norm = 1.0f / (1.0f + alpha);
		for (int ch = 0; ch < 2; ch++) {
			vocal_formant* v = &d->flt[i * 2 + ch];
			v->gain = gain;
			v->b0 = alpha * norm;
			v->b2 = -v->b0;
			v->a1 = -2.0f * cosf(w0) * norm;
			v->a2 = (1.0f - alpha) * norm;
		}
	}
}

int64_t vocal_render(int mod_num, vocal_filter_data* d, tsynth_net* net)
{
	// With the mono setting, only channel 0 is filtered.
	const int chans = d->channels ? 1 : 2;
	tsynth_effect_channels(chans, mod_num, net);
	tsynth_module* m = &net->mods[mod_num];
	const int n = m->frames, off = m->offset, end = off + n;
	if (n <= 0) return TSYNTH_RENDER_NOTHING;
	bool active = false;
	// The block counts as active when any processed channel's in_empty mark lies before the
	// block's end.
	for (int ch = 0; ch < chans; ch++)
		if (m->in_empty[ch] < end) active = true;
	if (active) d->silent = 0;
	else if (d->silent < d->silent_limit) d->silent += n;
	else return TSYNTH_RENDER_NOTHING;

	const int rate = net->sampling_freq > 0 ? net->sampling_freq : 44100;
	// Filters are rebuilt only after a controller change or init, never on every block.
	if (d->recompute & 1) compute_filters(d, rate);
	const int formants = clamp_int(d->formants, 1, VOCAL_FORMANTS);
	bool written = false;
	for (int ch = 0; ch < chans; ch++) {
		if (!m->channels_in[ch] || !m->channels_out[ch]) continue;
		const float* in = m->channels_in[ch] + off;
		float* out = m->channels_out[ch] + off;
		// The first formant with a nonzero gain overwrites the output and later formants add to
		// it. If every gain on a channel is zero, that channel's output is left untouched.
		bool first = true;
		for (int i = 0; i < formants; i++) {
			vocal_formant* v = &d->flt[i * 2 + ch];
			if (v->gain == 0) continue;
			const float g = (float)v->gain / 256.0f;
			const float b0 = v->b0, b2 = v->b2, a1 = v->a1, a2 = v->a2;
			float x1 = v->x1, x2 = v->x2, y1 = v->y1, y2 = v->y2;
			for (int k = 0; k < n; k++) {
				const float x = in[k];
				const float y = b0 * x + b2 * x2 - a1 * y1 - a2 * y2;
				x2 = x1, x1 = x;
				y2 = y1, y1 = y;
				if (first) out[k] = g * y;
				else out[k] += g * y;
			}
			// The history is written back so the next block continues the filter without a step.
			v->x1 = x1, v->x2 = x2, v->y1 = y1, v->y2 = y2;
			first = false;
			written = true;
		}
	}
	d->recompute = 0;
	return written ? TSYNTH_RENDER_WRITTEN : TSYNTH_RENDER_NOTHING;
}

// The vowel names are rebuilt only when their first character differs from the current language's
// string. That is enough to catch a language switch.
void vocal_init(int mod_num, vocal_filter_data* d, tsynth_net* net)
{
	auto S = tsynth_get_string;
	const char* vowel = S(371);
	if (g_vowel_names[0][0] != vowel[0])
		for (int i = 0; i < VOCAL_VOWELS; i++) snprintf(g_vowel_names[i], sizeof(g_vowel_names[i]), "%s%d", vowel, i + 1);
	// Nine single controllers plus five vowel slots.
	tsynth_resize_ctls_storage(mod_num, 14, net);
	tsynth_register_ctl(mod_num, S(70), "", 0, 512, 256, 0, &d->volume, 256, 0, net);
	tsynth_register_ctl(mod_num, S(367), S(57), 0, 256, 128, 0, &d->width, 128, 0, net);
	tsynth_register_ctl(mod_num, S(368), "", 0, 256, 128, 0, &d->intensity, 128, 0, net);
	tsynth_register_ctl(mod_num, S(369), "", 1, 5, 5, 1, &d->formants, -1, 0, net);
	tsynth_register_ctl(mod_num, S(370), "", 0, 256, 0, 0, &d->vowel, -1, 1, net);
	tsynth_register_ctl(mod_num, S(372), S(30), 0, 3, 0, 1, &d->voice, -1, 1, net);
	tsynth_register_ctl(mod_num, S(88), S(1), 0, 1, 0, 1, &d->channels, -1, 2, net);
	tsynth_register_ctl(mod_num, S(373), "", 0, 1024, 0, 0, &d->random_freq, -1, 3, net);
	tsynth_register_ctl(mod_num, S(265), "", 0, 32768, 0, 0, &d->random_seed, -1, 3, net);
	for (int i = 0; i < VOCAL_VOWELS; i++)
		tsynth_register_ctl(mod_num, g_vowel_names[i], S(29), 0, 4, i, 1, &d->vowels[i], -1, 1, net);
	memset(d->flt, 0, sizeof(d->flt));
	for (int v = 0; v < VOCAL_VOICES; v++) d->tables[v] = g_formants[v];
	d->recompute = 0xFFFFFFFF;
	const int rate = net->sampling_freq > 0 ? net->sampling_freq : 44100;
	d->silent_limit = rate * 4;
	// The counter starts at the limit, so nothing renders until input is active.
	d->silent = d->silent_limit;
}

}  // namespace

// The first switch answers queries that need no module data. The second needs the module's data
// block and returns 0 without it.
int64_t tsynth_vocal_filter(int mod_num, tsynth_event* ev, tsynth_net* net)
{
	switch (ev->command) {
	case TSYNTH_CMD_GET_DATA_SIZE: return sizeof(vocal_filter_data);
	case TSYNTH_CMD_GET_NAME: return (int64_t)(intptr_t) "Vocal filter";
	case TSYNTH_CMD_GET_INFO:
		return (int64_t)(intptr_t) tsynth_lang_text(
			"Formant filter - designed to simulate the human vocal tract",
			"Формантный фильтр. Придает любому звуку окраску человеческого голоса");
	case TSYNTH_CMD_GET_COLOR: return (int64_t)(intptr_t) "#FFC2BB";
	case TSYNTH_CMD_GET_INPUTS:
	case TSYNTH_CMD_GET_OUTPUTS: return 2;
	case TSYNTH_CMD_GET_FLAGS: return TSYNTH_FLAG_EFFECT;
	default: break;
	}
	if (!tsynth_module_used(mod_num, net) || !net->mods[mod_num].data) return 0;
	vocal_filter_data* d = (vocal_filter_data*)net->mods[mod_num].data;

	switch (ev->command) {
	case TSYNTH_CMD_INIT: vocal_init(mod_num, d, net); return 1;
	case TSYNTH_CMD_CLEAN:
		// Only the filter history is cleared. The coefficients stay valid for the current
		// controllers.
		for (vocal_formant& v : d->flt) v.x1 = v.x2 = v.y1 = v.y2 = 0;
		d->silent = d->silent_limit;
		return 1;
	case TSYNTH_CMD_SET_LOCAL_CTL:
	// Only marks the coefficients for rebuilding at the next render.
	case TSYNTH_CMD_SET_GLOBAL_CTL: d->recompute |= 1; return 0;
	case TSYNTH_CMD_RENDER: return vocal_render(mod_num, d, net);
	case TSYNTH_CMD_CLOSE: return 1;
	default: return 0;
	}
}
