// Reverb: a room of eight damped feedback combs and four all-passes per
// channel. Room size scales every delay, a seed varies them, LQ runs every
// second stage, Freeze holds the tail for ever. After the input stops the
// tail rings for at least five seconds, then the module falls idle once its
// longest comb holds nothing audible.
#include "synth/modules/modules.h"
#include "base/olog.h"
#include "base/omem.h"
#include "base/oprofile.h"
#include "synth/dc_filter.h"
#include "synth/strings.h"
#include <cmath>
#include <cstring>

// Controller numbers, in the order reverb_init registers them; R_CTLS is the count given to
// tsynth_resize_ctls_storage.
enum { R_DRY, R_WET, R_FEEDBACK, R_DAMP, R_WIDTH, R_FREEZE, R_MODE, R_ALLPASS, R_ROOM, R_SEED, R_CTLS };

// Eight combs per channel: 0-7 feed the left (or only) output, 8-15 the right.
#define REVERB_COMBS 16
// Four all-passes per channel, run in series after that channel's combs.
#define REVERB_ALLPASSES 8
// The mono mix x and the two sum arrays in reverb_render each take this many floats, so raising it
// grows the render's stack use three times over.
#define REVERB_CHUNK 256   // frames per inner pass, on the stack

// One feedback comb line; len stays within cap, and pos stays in 0..len-1 while the line runs.
struct reverb_comb
{
	float* buf;
	int32_t len;
	int32_t pos;
	// Loop gain set by apply_params; 1.0 under Freeze.
	float feedback;
	float store;   // the low-pass state in the feedback path
	float damp2;   // weight of the new delay output
	float damp1;   // 1 - damp2
	int32_t cap;   // frames allocated
};

// One all-pass line; as with the combs, len stays within cap.
struct reverb_allpass
{
	float* buf;
	int32_t len;
	int32_t pos;
	float feedback;   // 0.5
	int32_t cap;
};

// Per-module state, sized by TSYNTH_CMD_GET_DATA_SIZE and filled by reverb_init.
struct reverb_data
{
	// Controller values, in controller order.
	int32_t dry;       // 0..256
	int32_t wet;       // 0..256
	int32_t feedback;  // 0..256
	int32_t damp;      // 0..256
	int32_t width;     // 0..256, 256 = unchanged
	int32_t freeze;
	int32_t mode;      // HQ, HQmono, LQ, LQmono
	int32_t allpass;   // 0/1
	int32_t room;      // 0..128, 16 = the classic room
	int32_t seed;      // 0..32768, 0 = no variation
	reverb_comb comb[REVERB_COMBS];        // 0-7 left, 8-15 right
	// apply_lengths picks the longest used comb and restarts the silence count and scan whenever
	// this index or any comb length changes.
	int32_t longest;                       // comb used by the silence scan
	reverb_allpass ap[REVERB_ALLPASSES];   // 0-3 left, 4-7 right
	// Set by every controller event; the next render calls apply_params, which clears it.
	int32_t changed;
	// 1 while every line is known to hold zeros, so reverb_clean can skip zeroing them; each
	// render clears it.
	uint8_t clean;
	// 1 once the tail has died out or after a clean; renders then return TSYNTH_RENDER_NOTHING
	// until input arrives.
	uint8_t idle;
	uint8_t alloc_failed;   // logged once
	int32_t silent;         // frames of silent input
	int32_t silent_limit;   // five seconds
	int32_t scan;           // position of the silence scan in the longest comb
	dc_filter dc;
};

namespace {

// Delay tunings in frames for room 16 at 44100 Hz; each right-channel line adds g_stereo_spread
// frames.
const int g_comb_tuning[8] = { 1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617 };
const int g_allpass_tuning[4] = { 556, 441, 341, 225 };
const int g_stereo_spread = 23;

// Modes 0 (HQ) and 2 (LQ) run two channels; modes 1 and 3 are mono.
bool stereo(const reverb_data* d)
{
	return d->mode == 0 || d->mode == 2;
}

bool low_quality(const reverb_data* d)
{
	return d->mode >= 2;
}

// A right-channel line runs only in stereo, and LQ keeps only even indices, so LQ stereo uses
// combs 0, 2, 4, 6, 8, 10, 12 and 14.
bool comb_used(const reverb_data* d, int i)
{
	if (i >= 8 && !stereo(d)) return false;
	return !low_quality(d) || (i & 1) == 0;
}

bool allpass_used(const reverb_data* d, int i)
{
	if (i >= 4 && !stereo(d)) return false;
	return !low_quality(d) || (i & 1) == 0;
}

// Length = g * t * F / 2^11 / 16, clamped to 1..INT32_MAX/2. At room 16 and 44100 Hz (F = 2048) it
// is t itself; at 48000 Hz (F = 2229) comb 0 gets 1214 frames.
int32_t scaled_length(int64_t g, int64_t t, int64_t F)
{
	const int64_t l = ((g * t * F) >> 11) / 16;
	// Very low rates would give empty lines; one frame keeps the loop sound.
	return (int32_t)(l < 1 ? 1 : l > INT32_MAX / 2 ? INT32_MAX / 2 : l);
}

// New lengths into `comb_len` and `ap_len`.
void compute_lengths(const reverb_data* d, int rate, int32_t* comb_len, int32_t* ap_len)
{
	// A room of 0 counts as 1, so the product never starts from 0.
	const int64_t g = d->room < 1 ? 1 : d->room;
	// F is the rate relative to 44100 Hz in 1/2048 steps; 48000 Hz gives 2229.
	const int64_t F = rate == 44100 ? 2048 : (int64_t)rate * 2048 / 44100;
	// Seed 0 keeps the tunings. Any other seed feeds this generator, whose draws go to the combs
	// first and then the all-passes, so one seed always gives the same room.
	uint32_t state = (uint32_t)d->seed;
	auto draw = [&state]() {
		state = state * 1103515245u + 12345u;
		return (int)((state >> 16) & 0x7FFF);
	};
	for (int i = 0; i < REVERB_COMBS; i++) {
		int t = g_comb_tuning[i % 8];
		// draw() % t + t / 2 lies in t/2 .. t/2 + t - 1, below 1.5 x t; for t = 1116 that is
		// 558..1673.
		if (d->seed > 0) t = draw() % t + t / 2;
		comb_len[i] = scaled_length(g, i < 8 ? t : t + g_stereo_spread, F);
	}
	for (int i = 0; i < REVERB_ALLPASSES; i++) {
		int t = g_allpass_tuning[i % 4];
		if (d->seed > 0) t = draw() % t + t / 2;
		ap_len[i] = scaled_length(g, i < 4 ? t : t + g_stereo_spread, F);
	}
}

// Grows a line to `len` (+ reserve once set up); on failure the old line stays
// and the length is held within it.
float* grow_line(reverb_data* d, float* buf, int32_t* cap, int32_t len, int32_t reserve)
{
	// A line that is already long enough is kept, so shrinking the room never reallocates.
	if (buf && *cap >= len) return buf;
	// reserve adds headroom, so a later small growth needs no new allocation.
	const int64_t size = (int64_t)len + reserve;
	float* b = (float*)omem_resize2(buf, (size_t)size * sizeof(float));
	if (b) {
		*cap = (int32_t)size;
		return b;
	}
	if (!d->alloc_failed) {
		d->alloc_failed = 1;
		olog_message("Reverb: not enough memory; the room stays smaller\n");
	}
	// After a failure buf can be null if the line never existed; apply_lengths then sets its
	// length to 0, and the render returns without output.
	return buf;
}

// Recomputes every line length for the current room, seed and rate, and grows lines where needed.
void apply_lengths(reverb_data* d, int rate, int32_t reserve)
{
	int32_t comb_len[REVERB_COMBS], ap_len[REVERB_ALLPASSES];
	compute_lengths(d, rate, comb_len, ap_len);
	int changed = 0;
	for (int i = 0; i < REVERB_COMBS; i++) {
		reverb_comb* c = &d->comb[i];
		c->buf = grow_line(d, c->buf, &c->cap, comb_len[i], reserve);
		// The length is held within the capacity actually obtained; a comb without a buffer gets
		// 0.
		const int32_t len = c->buf ? (comb_len[i] < c->cap ? comb_len[i] : c->cap) : 0;
		// Only comb lengths are counted, since the silence scan reads a comb.
		if (len != c->len) changed++;
		c->len = len;
	}
	for (int i = 0; i < REVERB_ALLPASSES; i++) {
		reverb_allpass* a = &d->ap[i];
		a->buf = grow_line(d, a->buf, &a->cap, ap_len[i], reserve);
		a->len = a->buf ? (ap_len[i] < a->cap ? ap_len[i] : a->cap) : 0;
		a->feedback = 0.5f;
	}
	int longest = 0;
	bool found = false;
	for (int i = 0; i < REVERB_COMBS; i++) {
		if (!comb_used(d, i)) continue;
		// The strict comparison keeps the lowest-numbered comb on a tie.
		if (!found || d->comb[i].len > d->comb[longest].len) longest = i;
		found = true;
	}
	// The scan position refers to the old line, so a new longest comb or new lengths restart both
	// the five-second count and the scan.
	if (longest != d->longest || changed) {
		d->longest = longest;
		d->silent = 0;
		d->scan = 0;
	}
}

void apply_params(reverb_data* d, int rate)
{
	float fb, damp2;
	// Freeze sets loop gain 1 and damp2 1 (damp1 0), so store equals each delayed sample and the
	// tail recirculates without damping or decay.
	if (d->freeze) {
		fb = 1.0f;
		damp2 = 1.0f;
	} else {
		const float dt = 1.0f / (float)rate;
		// Cutoff in Hz is (257 - damp) * 128: damp 128 gives 16512 Hz, damp 256 gives 128 Hz.
		const double fc = (double)(257 - d->damp) * 128.0;
		const float rc = (float)(0.15915494309189535 / fc);
		// One-pole weight dt / (RC + dt), floored to 1/256 steps; damp 128 at 44100 Hz gives
		// 179/256.
		damp2 = floorf(256.0f * dt / (rc + dt)) / 256.0f;
		// Integer math maps feedback 0..256 to (179..250)/256, about 0.70..0.98; the default 256
		// gives 250/256.
		fb = (float)((d->feedback * 71 / 256 + 179)) / 256.0f;
	}
	for (int i = 0; i < REVERB_COMBS; i++) {
		d->comb[i].feedback = fb;
		d->comb[i].damp2 = damp2;
		d->comb[i].damp1 = 1.0f - damp2;
	}
	// Lines that must grow get 128 frames of headroom past the new length.
	apply_lengths(d, rate, 128);
	d->changed = 0;
}

// Adds the comb's delayed output to sum. The line takes the input plus the low-passed output times
// feedback, so the damping acts only inside the loop and not on what is summed.
void run_comb(reverb_comb* c, const float* in, float* sum, int n)
{
	float* buf = c->buf;
	const int len = c->len;
	int pos = c->pos;
	float store = c->store;
	const float fb = c->feedback, d1 = c->damp1, d2 = c->damp2;
	for (int i = 0; i < n; i++) {
		// The sample written len frames ago.
		const float out = buf[pos];
		store = d2 * out + d1 * store;
		buf[pos] = in[i] + fb * store;
		if (++pos >= len) pos = 0;
		sum[i] += out;
	}
	c->pos = pos;
	c->store = store;
}

// Works in place on s: each output is the delayed value minus the input, and the line takes the
// input plus half the delayed value.
void run_allpass(reverb_allpass* a, float* s, int n)
{
	float* buf = a->buf;
	const int len = a->len;
	int pos = a->pos;
	for (int i = 0; i < n; i++) {
		const float b = buf[pos];
		buf[pos] = s[i] + 0.5f * b;
		s[i] = b - s[i];
		if (++pos >= len) pos = 0;
	}
	a->pos = pos;
}

// true: go on rendering; false: idle or still idle.
bool silent_input_check(reverb_data* d, int n)
{
	if (d->idle) return false;
	if (d->freeze) return true;
	// The first silent_limit frames of silence always render, so the tail rings for at least five
	// seconds whatever the lines hold.
	if (d->silent < d->silent_limit) {
		d->silent += n;
		return true;
	}
	const reverb_comb* c = &d->comb[d->longest];
	if (!c->buf || c->len <= 0) {
		d->idle = 1;
		return false;
	}
	// Each call scans half a block, at least one frame: with n = 256 it reads 128 frames, so a
	// 1116-frame line takes 9 calls.
	const int count = n / 2 > 1 ? n / 2 : 1;
	const int end = d->scan + count < c->len ? d->scan + count : c->len;
	for (int i = d->scan; i < end; i++) {
		// An audible sample means the tail still sounds. The scan will resume from that index, and
		// silent = n starts the five-second count again.
		if (fabsf(c->buf[i]) > 9.5367431640625e-7f) {
			d->scan = i;
			d->silent = n;
			return true;
		}
	}
	d->scan = end;
	// The module goes idle only after a whole pass over the line finds nothing audible.
	if (d->scan >= c->len) {
		d->idle = 1;
		return false;
	}
	d->silent += n;
	return true;
}

int64_t reverb_render(int mod_num, reverb_data* d, tsynth_net* net)
{
	const int chans = stereo(d) ? 2 : 1;
	// Mono modes use one input and one output, and the counts follow the mode whenever it changes.
	if (tsynth_get_number_of_outputs(mod_num, net) != chans) tsynth_set_number_of_outputs(chans, mod_num, net);
	if (tsynth_get_number_of_inputs(mod_num, net) != chans) tsynth_set_number_of_inputs(chans, mod_num, net);
	tsynth_module* m = &net->mods[mod_num];
	const int n = m->frames, off = m->offset, end = off + n;
	if (n <= 0) return TSYNTH_RENDER_NOTHING;
	for (int c = 0; c < chans; c++)
		if (!m->channels_in[c] || !m->channels_out[c]) return TSYNTH_RENDER_NOTHING;
	bool input = false;
	for (int c = 0; c < chans; c++)
		if (m->in_empty[c] < end) input = true;
	if (input) {
		// Any input wakes the module and restarts the silence count and the scan.
		d->idle = 0;
		d->silent = 0;
		d->scan = 0;
	} else if (!silent_input_check(d, n)) {
		return TSYNTH_RENDER_NOTHING;
	}
	const int rate = net->sampling_freq > 0 ? net->sampling_freq : 44100;
	// Controller changes take effect here, at the start of the next rendered block.
	if (d->changed) apply_params(d, rate);
	for (int i = 0; i < REVERB_COMBS; i++)
		if (comb_used(d, i) && (!d->comb[i].buf || d->comb[i].len <= 0)) return TSYNTH_RENDER_NOTHING;
	for (int i = 0; i < REVERB_ALLPASSES; i++)
		if (allpass_used(d, i) && (!d->ap[i].buf || d->ap[i].len <= 0)) return TSYNTH_RENDER_NOTHING;

	// Wet 0..256 maps to 0..1/16 of the comb sum; the default 40 gives about 0.0098. LQ sums half
	// as many combs and doubles the gain, and turning the all-passes off multiplies it by four.
	float wet = (float)d->wet / 4096.0f;
	if (low_quality(d)) wet *= 2.0f;
	if (!d->allpass) wet *= 4.0f;

	float* out[2] = { m->channels_out[0] + off, chans == 2 ? m->channels_out[1] + off : nullptr };
	// out first receives the DC-filtered input, or the filter's output with null input; a nonzero
	// result clears the block instead.
	for (int c = 0; c < chans; c++)
		if (dc_filter_process(&d->dc, c, input ? m->channels_in[c] + off : nullptr, out[c], n) != 0)
			memset(out[c], 0, (size_t)n * sizeof(float));
	// The lines now hold sound, so the next reverb_clean must zero them.
	d->clean = 0;

	float x[REVERB_CHUNK], sum[2][REVERB_CHUNK];
	for (int done = 0; done < n; done += REVERB_CHUNK) {
		const int len = n - done < REVERB_CHUNK ? n - done : REVERB_CHUNK;
		float* l = out[0] + done;
		float* r = chans == 2 ? out[1] + done : nullptr;
		// Both comb banks take the same mono mix. x is filled before either channel is written,
		// because out still holds the filtered input until the wet sum replaces it.
		if (r)
			for (int i = 0; i < len; i++) x[i] = (l[i] + r[i]) * 0.5f;
		else
			memcpy(x, l, (size_t)len * sizeof(float));
		for (int c = 0; c < chans; c++) {
			memset(sum[c], 0, (size_t)len * sizeof(float));
			for (int i = c * 8; i < c * 8 + 8; i++)
				if (comb_used(d, i)) run_comb(&d->comb[i], x, sum[c], len);
			if (d->allpass)
				for (int i = c * 4; i < c * 4 + 4; i++)
					if (allpass_used(d, i)) run_allpass(&d->ap[i], sum[c], len);
			float* o = c ? r : l;
			// The wet signal overwrites the filtered input in out.
			for (int i = 0; i < len; i++) o[i] = sum[c][i] * wet;
		}
	}
	// Dry sound comes from the raw input, not the filtered one, and only in blocks with input; 256
	// adds it unscaled.
	if (input && d->dry > 0) {
		const float dry = (float)d->dry / 256.0f;
		for (int c = 0; c < chans; c++) {
			const float* in = m->channels_in[c] + off;
			if (d->dry == 256)
				for (int i = 0; i < n; i++) out[c][i] += in[i];
			else
				for (int i = 0; i < n; i++) out[c][i] += in[i] * dry;
		}
	}
	if (chans == 2 && d->width != 256) {
		// Width 0..255 maps w to 128..255, and width 0 gives a = b = 0.5.
		const int w = d->width / 2 + 128;
		const float a = (float)w / 256.0f, b = (float)(256 - w) / 256.0f;
		for (int i = 0; i < n; i++) {
			const float L = a * out[0][i] + b * out[1][i];
			out[0][i] = L;
			out[1][i] = a * out[1][i] + b * L;
		}
	}
	return TSYNTH_RENDER_WRITTEN;
}

// Makes every line as long as the largest room with any seed can ask (a seeded
// length stays below 1.5 x its tuning), so a change of Room or seed while sound
// plays never allocates.
void reserve_largest_room(reverb_data* d, int rate)
{
	// Example: comb 0 asks for 1116 * 3 / 2 + 1 = 1675, which is 13400 frames at room 128 and
	// 44100 Hz.
	const int64_t F = rate == 44100 ? 2048 : (int64_t)rate * 2048 / 44100;
	for (int i = 0; i < REVERB_COMBS; i++) {
		const int t = g_comb_tuning[i % 8] * 3 / 2 + 1;
		reverb_comb* c = &d->comb[i];
		// No reserve is needed, since this request already covers the largest length.
		c->buf = grow_line(d, c->buf, &c->cap, scaled_length(128, i < 8 ? t : t + g_stereo_spread, F), 0);
	}
	for (int i = 0; i < REVERB_ALLPASSES; i++) {
		const int t = g_allpass_tuning[i % 4] * 3 / 2 + 1;
		reverb_allpass* a = &d->ap[i];
		a->buf = grow_line(d, a->buf, &a->cap, scaled_length(128, i < 4 ? t : t + g_stereo_spread, F), 0);
	}
}

// Runs once the network is set up: lines are sized for the largest room and then cut to the
// current one, and all positions, filter states and samples are set to zero.
void reverb_setup(reverb_data* d, tsynth_net* net)
{
	const int rate = net->sampling_freq > 0 ? net->sampling_freq : 44100;
	reserve_largest_room(d, rate);
	apply_lengths(d, rate, 0);
	for (int i = 0; i < REVERB_COMBS; i++) {
		d->comb[i].pos = 0;
		d->comb[i].store = 0.0f;
		if (d->comb[i].buf) omem_zero(d->comb[i].buf);
	}
	for (int i = 0; i < REVERB_ALLPASSES; i++) {
		d->ap[i].pos = 0;
		if (d->ap[i].buf) omem_zero(d->ap[i].buf);
	}
}

// Lines are zeroed only if a render has written them since the last clean. The DC filter and the
// silence state are reset on every call, and the module goes idle.
void reverb_clean(reverb_data* d)
{
	if (!d->clean) {
		for (int i = 0; i < REVERB_COMBS; i++) {
			if (d->comb[i].buf) omem_zero(d->comb[i].buf);
			d->comb[i].store = 0.0f;
		}
		for (int i = 0; i < REVERB_ALLPASSES; i++)
			if (d->ap[i].buf) omem_zero(d->ap[i].buf);
		d->clean = 1;
	}
	dc_filter_reset(&d->dc);
	d->idle = 1;
	d->silent = 0;
	d->scan = 0;
}

// Registration order must follow the R_ enum. Defaults: full dry, wet 40, full feedback, damp 128,
// width 256, HQ, all-passes on, room 16, seed 0.
void reverb_init(int mod_num, reverb_data* d, tsynth_net* net)
{
	auto S = tsynth_get_string;
	tsynth_resize_ctls_storage(mod_num, R_CTLS, net);
	tsynth_register_ctl(mod_num, S(121), "", 0, 256, 256, 0, &d->dry, -1, 0, net);
	tsynth_register_ctl(mod_num, S(122), "", 0, 256, 40, 0, &d->wet, -1, 0, net);
	tsynth_register_ctl(mod_num, S(123), "", 0, 256, 256, 0, &d->feedback, -1, 1, net);
	tsynth_register_ctl(mod_num, S(261), "", 0, 256, 128, 0, &d->damp, -1, 1, net);
	tsynth_register_ctl(mod_num, S(119), "", 0, 256, 256, 0, &d->width, -1, 1, net);
	tsynth_register_ctl(mod_num, S(262), S(0), 0, 1, 0, 1, &d->freeze, -1, 2, net);
	tsynth_register_ctl(mod_num, S(81), "HQ;HQmono;LQ;LQmono", 0, 3, 0, 1, &d->mode, -1, 2, net);
	tsynth_register_ctl(mod_num, S(263), S(0), 0, 1, 1, 1, &d->allpass, -1, 2, net);
	tsynth_register_ctl(mod_num, S(264), "", 0, 128, 16, 0, &d->room, -1, 2, net);
	tsynth_register_ctl(mod_num, S(265), "", 0, 32768, 0, 1, &d->seed, -1, 2, net);
	const int rate = net->sampling_freq > 0 ? net->sampling_freq : 44100;
	dc_filter_init(&d->dc, rate);
	d->clean = d->idle = 1;
	d->longest = 0;
	// changed = 1 makes the first render apply every parameter.
	d->changed = 1;
	d->silent = 0;
	d->scan = 0;
	// Five seconds of frames at the network rate.
	d->silent_limit = rate * 5;
}

}  // namespace

int64_t tsynth_reverb(int mod_num, tsynth_event* ev, tsynth_net* net)
{
	switch (ev->command) {
	case TSYNTH_CMD_GET_DATA_SIZE: return sizeof(reverb_data);
	case TSYNTH_CMD_GET_NAME: return (int64_t)(intptr_t) "Reverb";
	case TSYNTH_CMD_GET_INFO: {
		if (locale_lang_is_russian())
			return (int64_t)(intptr_t) "Ревербератор - эффект эха с многократными отражениями звука в большом "
				"помещении. Придает ощущение глубины пространства.";
		return (int64_t)(intptr_t) "Reverberation effect - echo with numerous reflections to make the sound more natural.";
	}
	case TSYNTH_CMD_GET_COLOR: return (int64_t)(intptr_t) "#FFD37F";
	case TSYNTH_CMD_GET_INPUTS:
	case TSYNTH_CMD_GET_OUTPUTS: return 2;
	case TSYNTH_CMD_GET_FLAGS: return TSYNTH_FLAG_EFFECT;
	default: break;
	}
	// The queries above need no module data; every command below does.
	if (!tsynth_module_used(mod_num, net) || !net->mods[mod_num].data) return 0;
	reverb_data* d = (reverb_data*)net->mods[mod_num].data;

	switch (ev->command) {
	case TSYNTH_CMD_INIT: reverb_init(mod_num, d, net); return 1;
	case TSYNTH_CMD_SETUP_FINISHED: reverb_setup(d, net); return 1;
	case TSYNTH_CMD_CLEAN: reverb_clean(d); return 1;
	case TSYNTH_CMD_RENDER: return reverb_render(mod_num, d, net);
	case TSYNTH_CMD_SET_LOCAL_CTL:
	// The change is only recorded here; apply_params runs at the next render.
	case TSYNTH_CMD_SET_GLOBAL_CTL: d->changed = 1; return 0;
	case TSYNTH_CMD_CLOSE:
		for (int i = 0; i < REVERB_COMBS; i++) d->comb[i].buf = (float*)omem_free(d->comb[i].buf);
		for (int i = 0; i < REVERB_ALLPASSES; i++) d->ap[i].buf = (float*)omem_free(d->ap[i].buf);
		return 1;
	default: return 0;
	}
}
