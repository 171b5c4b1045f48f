// Pitch Detector: listens to its input, finds the pitch of what it hears and
// plays it as a note at its outputs (note-on, pitch and velocity changes,
// note-off), so that a synthesizer plays in unison with a sung or played line.
// Three detectors: a zero-crossing counter on the input, and on a resampled,
// overlapping buffer an autocorrelation detector (cumulative mean normalised
// difference with an absolute threshold) and a cepstrum detector. The notes can
// be written into the song engine's take.
#include "synth/modules/pitch_detector.h"
#include "synth/modules/modules.h"
#include "synth/module_window.h"
#include "base/olog.h"
#include "base/omem.h"
#include "synth/dsp.h"
#include "synth/record_hooks.h"
#include "synth/resampler.h"
#include "synth/strings.h"
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

enum { C_ALGORITHM, C_THRESHOLD, C_GAIN, C_MICROTONES, C_FINETUNE, C_LP_FREQ, C_LP_ROLLOFF, C_RATE, C_BUFFER,
	C_OVERLAP, C_SENSITIVITY, C_RECORD, PD_CTLS };

namespace {

const int RATES[3] = { 12000, 24000, 44100 };

void register_ctls(int mod_num, pitch_detector_data* d, tsynth_net* net)
{
	auto S = tsynth_get_string;
	// Controllers must be registered in the order of the C_ enum above, since the controller
	// handler compares ev->ctl_num with C_RATE, C_BUFFER and C_OVERLAP; each one writes straight
	// into its field of pitch_detector_data.
	tsynth_resize_ctls_storage(mod_num, PD_CTLS, net);
	tsynth_register_ctl(mod_num, S(352), S(49), 0, 2, 1, 1, &d->algorithm, 1, 0, net);
	int c = tsynth_register_ctl(mod_num, S(158), "", 0, 10000, 80, 0, &d->threshold, -1, 0, net);
	tsynth_set_ctl_flags(mod_num, c, 2, net);
	c = tsynth_register_ctl(mod_num, S(110), "", 0, 256, 0, 0, &d->gain, 0, 0, net);
	tsynth_set_ctl_flags(mod_num, c, 2, net);
	tsynth_register_ctl(mod_num, S(408), S(0), 0, 1, 1, 1, &d->microtones, -1, 0, net);
	c = tsynth_register_ctl(mod_num, S(409), "", 0, 512, 256, 0, &d->finetune, 256, 0, net);
	tsynth_set_ctl_show_offset(mod_num, c, -256, net);
	c = tsynth_register_ctl(mod_num, S(410), S(57), 0, 4000, 1000, 0, &d->lp_freq, 1000, 1, net);
	tsynth_set_ctl_flags(mod_num, c, 2, net);
	tsynth_register_ctl(mod_num, S(411), S(14), 0, 3, 0, 1, &d->lp_rolloff, -1, 1, net);
	tsynth_register_ctl(mod_num, S(412), "12000;24000;44100", 0, 2, 0, 1, &d->rate_opt, 0, 2, net);
	tsynth_register_ctl(mod_num, S(413), "5;10;21;42;85", 0, 4, 2, 1, &d->buf_opt, 2, 2, net);
	tsynth_register_ctl(mod_num, S(414), "%", 0, 100, 50, 0, &d->overlap, 50, 2, net);
	tsynth_register_ctl(mod_num, S(415), "", 0, 100, 10, 0, &d->sensitivity, 10, 2, net);
	tsynth_register_ctl(mod_num, S(358), S(0), 0, 1, 0, 1, &d->record, -1, 3, net);
}

// Reallocates only when the block is smaller than asked for; on a failed resize *buf keeps its old
// block and false is returned.
bool grow(float** buf, int floats)
{
	const size_t bytes = (size_t)floats * sizeof(float);
	if (*buf && omem_get_size(*buf) >= bytes) return true;
	float* nb = (float*)omem_resize2(*buf, bytes);
	if (!nb) return false;
	*buf = nb;
	return true;
}

// The arrays at their largest, so that controller changes during the render
// never allocate: on the main thread only.
void allocate(int mod_num, pitch_detector_data* d, tsynth_net* net)
{
	// capacity is set only when every analysis array reached PD_MAX_N floats; otherwise it keeps
	// its value and analysis_setup refuses any buffer size above it.
	bool ok = grow(&d->buf, PD_MAX_N) && grow(&d->energy, PD_MAX_N / 2) && grow(&d->window, PD_MAX_N);
	for (int i = 0; i < 4; i++) ok = ok && grow(&d->work[i], PD_MAX_N);
	if (ok) d->capacity = PD_MAX_N;
	// A piece at the fastest analysis rate, with the resampler's rounding.
	const int64_t rate = std::max(net->sampling_freq, 1);
	// Frames that one network piece becomes at 44100, plus 8 for rounding: a 1024-frame piece at a
	// 44100 network gives 1032, at 48000 it gives 948.
	const int64_t out = (int64_t)std::max(net->max_buf_size, 1) * RATES[2] / rate + 8;
	if (out < (1 << 26) && grow(&d->rs_out, (int)out)) d->rs_out_size = (int32_t)out;
	if (!d->rs)
		d->rs = tsynth_resampler_new(net, mod_num, net->sampling_freq, RATES[std::clamp(d->rate_opt, 0, 2)], 0,
			TSYNTH_RS_LINEAR_EARLY);
	// A resampler that cannot hand out its input buffer is dropped, so buffered() skips analysis
	// whenever the network and analysis rates differ.
	if (d->rs && !tsynth_resampler_input_buf(d->rs, 0)) {
		tsynth_resampler_remove(d->rs);
		d->rs = nullptr;
	}
}

// Analysis rate, buffer size and hop from controllers 7..9. Allocates nothing:
// when the arrays are too small the old size stays.
void analysis_setup(pitch_detector_data* d, tsynth_net* net)
{
	const int rate = RATES[std::clamp(d->rate_opt, 0, 2)];
	if (d->rs && d->rs->out_rate != rate) {
		tsynth_resampler_setup(d->rs, net->sampling_freq, rate, 0, TSYNTH_RS_LINEAR_EARLY);
		tsynth_resampler_input_buf(d->rs, 0);   // same size at every analysis rate
	}
	// Buffer length halves with each lower rate so it covers roughly the same time: buf_opt 2
	// gives 1024 frames at 44100, 512 at 24000 and 256 at 12000.
	int n = 256 << std::clamp(d->buf_opt, 0, 4);
	if (rate == 24000) n /= 2;
	if (rate == 12000) n /= 4;
	if (n > d->capacity) return;
	d->rate = rate;
	const uint32_t step = d->rs ? d->rs->step : 65536;
	// step is a 16.16 ratio of network frames per analysis frame (65536 without a resampler), so
	// span is the buffer's length on the network clock.
	d->span = (int32_t)((int64_t)n * step >> 16);
	const int64_t keep = 100 - std::clamp(d->overlap, 0, 100);
	// The hop is the non-overlapping part of the buffer: overlap 50 with n 1024 gives 512; overlap
	// 100 gives 8, which the next line raises to 1024 / 32 = 32.
	d->hop = keep * n < 800 ? 8 : (int32_t)(keep * n / 100);
	// An analysis costs about N log N: with a hop of 8 the longest buffer
	// would take a whole core. A hop of at least N / PD_MIN_HOP_DIV keeps the
	// analyses per second (and per piece) to PD_MIN_HOP_DIV per buffer length
	// at every setting; a steady tone is found the same, a little less often.
	d->hop = std::max<int32_t>(d->hop, n / PD_MIN_HOP_DIV);
	// The window and the buffered frames depend only on n, so they are rebuilt and refilled only
	// when n changes.
	if (n == d->n) return;
	d->n = n;
	d->window[0] = 0.0f;
	for (int i = 1; i < n; i++) d->window[i] = (float)sin(M_PI * i / (n - 1));
	d->fill = 0;
}

void publish_text(int mod_num, pitch_detector_data* d, int next, tsynth_net* net)
{
	// The index is published before the status pointer, both with release order, so a reader that
	// loads shown_text with acquire sees the finished text in that slot; writers always fill the
	// other slot.
	__atomic_store_n(&d->shown_text, next, __ATOMIC_RELEASE);
	__atomic_store_n(&net->mods[mod_num].status, (const char*)d->texts[next].status, __ATOMIC_RELEASE);
}

// Each sent event once per output module, into the engine's take: its own
// tracks, first track + n for the n-th output.
void record(int mod_num, pitch_detector_data* d, int code, int32_t pitch, tsynth_net* net)
{
	if (!d->record) return;
	tsynth_record_place place = { d->rec_take, d->rec_track };
	// place carries the take and first track back from the call, so later events of this module
	// land in the same take and tracks.
	tsynth_record_note_event(mod_num, PD_REC_SOURCE, code, PD_REC_NOTE_OFF, pitch, d->velocity, d->ev.offset, &place, net);
	d->rec_take = place.take;
	d->rec_track = place.first_track;
}

void send(int mod_num, pitch_detector_data* d, uint32_t command, int offset, tsynth_net* net)
{
	tsynth_module* m = &net->mods[mod_num];
	memset(&d->ev, 0, sizeof(d->ev));
	d->ev.command = command;
	// One id per module, so outputs can match each note-off and pitch change to the note-on they
	// belong to.
	d->ev.id = (int32_t)(PD_ID | (uint32_t)mod_num);
	d->ev.offset = offset;
	d->ev.velocity = (int16_t)d->velocity;
	const int32_t p = 30720 - d->pitch;   // the network's pitch: larger = lower
	d->ev.pitch = p;
	const tsynth_event out = d->ev;   // the queue may move while targets get theirs
	int code = PD_REC_CHANGE;
	// Velocity changes go out as plain events; note commands go through the note path with the
	// network pitch.
	if (command == TSYNTH_CMD_SET_VELOCITY) {
		tsynth_add_event_to_outputs(m, &out, net);
	} else {
		tsynth_add_note_to_outputs(m, &out, net, p);
		if (command == TSYNTH_CMD_NOTE_ON) code = PD_REC_NOTE_ON;
		if (command == TSYNTH_CMD_NOTE_OFF) code = PD_REC_NOTE_OFF;
	}
	// playing follows the sent note-on and note-off, so note_off() sends at most one note-off per
	// note.
	if (command == TSYNTH_CMD_NOTE_ON) d->playing = 1;
	if (command == TSYNTH_CMD_NOTE_OFF) d->playing = 0;
	record(mod_num, d, code, p, net);
}

void note_off(int mod_num, pitch_detector_data* d, int offset, tsynth_net* net)
{
	if (d->playing) send(mod_num, d, TSYNTH_CMD_NOTE_OFF, offset, net);
}

void update_texts(int mod_num, pitch_detector_data* d, tsynth_net* net)
{
	if (!d->playing || d->pitch == d->shown_pitch) return;
	const int next = 1 - __atomic_load_n(&d->shown_text, __ATOMIC_ACQUIRE);
	pd_texts t = {};
	// Names the note and octave: pitch 0 gives q 67712, (q >> 8) % 12 = 0 picks 'C' and 67712 /
	// 3072 - 22 = 0, so "C0"; a negative q leaves the note text empty.
	const int64_t q = (int64_t)d->pitch + 67712;
	if (q >= 0) snprintf(t.note, sizeof(t.note), "%c%d", "CcDdEFfGgAaB"[(q >> 8) % 12], (int)(q / 3072 - 22));
	// The same curve as detected() run backwards, without the module's own finetune and relative
	// note: each 3072 units (12 semitones of 256) doubles the frequency.
	const double f = pow(2.0, (double)(d->finetune - 256 + d->pitch) / 3072.0) * 16.333984;
	if (f < 20000.0) snprintf(t.freq, sizeof(t.freq), "%.2f", f);
	snprintf(t.status, sizeof(t.status), "%s %s", t.note, t.freq);
	t.pitch = d->pitch;
	d->texts[next] = t;
	publish_text(mod_num, d, next, net);
	d->shown_pitch = d->pitch;
	net->mods[mod_num].values_counter++;
}

// A detected frequency (Hz) and velocity become note events at `offset`.
void detected(int mod_num, pitch_detector_data* d, double freq, float velocity, int offset, tsynth_net* net)
{
	// Converts Hz to 1/256 semitone, 3072 per octave: doubling freq adds 3072 to lg. Non-finite or
	// huge results (for instance from a zero frequency) are dropped.
	const double lg = log2(freq * 0.06122205) * 3072.0 - (d->finetune - 256);
	if (!std::isfinite(lg) || lg < -1e8 || lg > 1e8) return;
	int32_t p = (int32_t)lg;
	// Rounds to the nearest whole semitone: lg 15500 becomes (15628 / 256) = 61, so 15616.
	if (!d->microtones) p = (int32_t)((lg + 128) / 256) * 256;
	const tsynth_module* m = &net->mods[mod_num];
	// The module's finetune and relative note are added after rounding, so they shift
	// whole-semitone output too.
	p += m->finetune + 256 * m->relative_note;
	const int32_t vel = velocity > 256.0f ? 256 : velocity > 0.0f ? (int32_t)velocity : 0;
	if (!d->playing) {
		d->pitch = p;
		d->velocity = vel;
		send(mod_num, d, TSYNTH_CMD_NOTE_ON, offset, net);
	} else if ((p >> 2) != (d->pitch >> 2)) {
		d->pitch = p;
		d->velocity = vel;
		send(mod_num, d, TSYNTH_CMD_SET_PITCH, offset, net);
	} else if (vel != d->velocity) {
		d->pitch = p;
		d->velocity = vel;
		send(mod_num, d, TSYNTH_CMD_SET_VELOCITY, offset, net);
	} else {
		d->pitch = p;
	}
	update_texts(mod_num, d, net);
}

void zero_crossing(int mod_num, pitch_detector_data* d, const float* x, int n, int o, tsynth_net* net)
{
	const float threshold = (float)d->threshold * 0.0001f;
	for (int i = 0; i < n; i++) {
		const float v = x[i];
		// No upward crossing for longer than longest frames (1764 at 44100, i.e. below 25 Hz) ends
		// the note and restarts the count.
		if (++d->since > d->longest) {
			d->since = 0;
			d->crossings = 0;
			note_off(mod_num, d, i + o, net);
		}
		d->peak = std::max(d->peak, fabsf(v));
		// Only upward crossings are timed; peak holds the loudest sample since the previous one.
		if (d->prev < 0.0f && v >= 0.0f) {
			if (threshold > d->peak) {
				d->crossings = 0;
				note_off(mod_num, d, i + o, net);
			} else {
				// a is where the line from prev to v meets zero, as a fraction of the frame; prev
				// < 0 <= v keeps it in (0, 1].
				const float a = d->prev / (d->prev - v);
				const float r = d->rest;
				d->rest = 1.0f - a;
				// Period with both fractional ends: crossings every 100 frames at a = 0.5 give r =
				// 0.5, since = 100, so 100 - 0.5 + 0.5 = 100, and 441 Hz at 44100.
				const float frames = (float)d->since + (r - 1.0f) + a;
				// The first crossing after a reset only sets the reference; a frequency needs two.
				if (d->crossings > 0 && frames > 0.0f && std::isfinite(frames))
					detected(mod_num, d, (double)net->sampling_freq / frames, (float)(d->gain + 1) * 256.0f * d->peak,
						i + o, net);
				d->crossings++;
			}
			d->since = 0;
			d->peak = 0.0f;
		}
		d->prev = v;
	}
}

// The vertex of the parabola through (t - 1, a), (t, b), (t + 1, c); 0 when
// there is none.
float refine(int t, float a, float b, float c)
{
	const float den = 2.0f * b - a - c;
	if (den == 0.0f) return 0.0f;
	// Offset (c - a) / (2 den) toward the lower neighbour: a 0.4, b 0.2, c 0.3 give den -0.3 and t
	// + 0.167.
	const float p = (float)t + (c - a) * 0.5f / den;
	return std::isfinite(p) && p > 0.0f ? p : 0.0f;
}

// Level of the buffer, or -1 when it is too quiet to analyse.
float autocorrelation(pitch_detector_data* d, int h, int n)
{
	const int N = d->n, W = N / 2;
	const float* x = d->buf;
	double e0 = 0.0, e2 = 0.0;
	for (int j = 0; j < W; j++) e0 += (double)x[j] * x[j];
	for (int j = W; j < N; j += 2) e2 += (double)x[j] * x[j];
	// Average of the RMS of the first half and of every second sample of the second half.
	const float level = (float)((sqrt(e0 / W) + sqrt(e2 / (N / 4))) / 2);
	// A silent buffer with no note playing returns -1, so analyse() sends nothing at all.
	if (level <= 1.0f / 65536.0f && !d->playing) return -1.0f;

	float* e = d->energy;
	e[0] = (float)e0;
	// Sliding sum: e[t] is the energy of the W frames starting at lag t, one square removed and
	// one added per step.
	for (int t = 1; t < W; t++) e[t] = e[t - 1] - x[t - 1] * x[t - 1] + x[t - 1 + W] * x[t - 1 + W];
	float *re1 = d->work[0], *im1 = d->work[1], *re2 = d->work[2], *im2 = d->work[3];
	memcpy(re1, x, (size_t)N * sizeof(float));
	std::fill(im1, im1 + N, 0.0f);
	std::fill(re2, re2 + N, 0.0f);
	std::fill(im2, im2 + N, 0.0f);
	re2[0] = x[0];
	// The first half, reversed around index 0; multiplying the two spectra gives r(t) = sum of
	// x[k] x[k + t] for k < W, with no wrap since t + k < N.
	for (int k = 1; k < W; k++) re2[N - k] = x[k];
	fft(0, im1, re1, N);
	fft(0, im2, re2, N);
	for (int k = 0; k < N; k++) {
		const float r = re1[k] * re2[k] - im1[k] * im2[k];
		const float i = re1[k] * im2[k] + im1[k] * re2[k];
		re1[k] = r;
		im1[k] = i;
	}
	fft(FFT_FLAG_INVERSE, im1, re1, N);

	// d'(t) into re2.
	float* dn = re2;
	dn[0] = 1.0f;
	double sum = 0.0;
	for (int t = 1; t < W; t++) {
		// The difference function: e[0] + e[t] - 2 r(t) is the sum of (x[k] - x[k + t])^2.
		const double dt = (double)e[0] + e[t] - 2.0 * re1[t];
		sum += dt;
		// Cumulative mean normalised difference d'(t) = d(t) t / (d(1) + ... + d(t)); 1 while the
		// sum is still zero.
		dn[t] = sum != 0.0 ? (float)(dt * t / sum) : 1.0f;
	}
	// Lags below t0 are never taken: at 44100 t0 is 22, so nothing above about 2 kHz.
	const int t0 = d->rate / 2000;
	const float limit = (float)d->sensitivity * 0.01f;
	int t = t0;
	while (t < W && !(dn[t] < limit)) t++;
	if (t >= W) return level;
	while (t + 1 < W && dn[t + 1] < dn[t]) t++;
	if (t <= t0) return level;
	const float period = refine(t, dn[t - 1], dn[t], t + 1 < W ? dn[t + 1] : dn[t]);
	if (period <= 0.0f) return level;

	const uint32_t now = d->frames + (uint32_t)h - (uint32_t)n;
	const int count = d->history_count;
	// Ring of PD_HISTORY results (count & 15); now is the network frame the analysed piece ended
	// at, from the running frame count.
	d->history[count & 15] = { period, dn[t], now };
	d->history_count = count + 1;
	const uint32_t span = (uint32_t)(0.51 * d->span);
	pd_result best = d->history[count & 15];
	// Takes the best (lowest d') result within 0.51 buffer lengths of now, stopping at the first
	// empty or older entry; unsigned subtraction keeps this right when frames wraps.
	for (int i = 1; i < PD_HISTORY; i++) {
		const pd_result& r = d->history[(count - i) & 15];
		if (r.period == 0.0f || now - r.time > span) break;
		if (r.score < best.score) best = r;
	}
	d->period = best.period;
	return level;
}

float cepstrum(pitch_detector_data* d)
{
	const int N = d->n;
	const float* x = d->buf;
	double s = 0.0;
	for (int j = 0; j < N; j += 2) s += (double)x[j] * x[j];
	s /= N / 2;
	// Mean square of every second sample; below 2^-32 with no note playing, nothing is analysed.
	if (s <= 1.0 / 4294967296.0 && !d->playing) return -1.0f;
	const float level = (float)sqrt(s);
	float *re = d->work[0], *im = d->work[1];
	for (int j = 0; j < N; j++) re[j] = x[j] * d->window[j];
	std::fill(im, im + N, 0.0f);
	fft(0, im, re, N);
	for (int k = 0; k < N; k++) {
		// The + 1 keeps the log at or above zero and finite for empty bins.
		re[k] = logf(sqrtf(re[k] * re[k] + im[k] * im[k]) + 1.0f);
		im[k] = 0.0f;
	}
	fft(FFT_FLAG_INVERSE, im, re, N);
	// Quefrencies below rate / 1000 frames are skipped, so nothing above about 1 kHz; the highest
	// peak in the rest gives the period.
	const int t0 = d->rate / 1000;
	if (t0 >= N / 2) return level;
	int u = t0;
	float best = -1e7f;
	for (int t = t0; t < N / 2; t++)
		if (re[t] > best) {
			best = re[t];
			u = t;
		}
	if (u > t0) {
		const float period = refine(u, re[u - 1], re[u], re[u + 1]);
		if (period > 0.0f) d->period = period;
	}
	return level;
}

void analyse(int mod_num, pitch_detector_data* d, int h, int n, int o, tsynth_net* net)
{
	// Algorithm 0 never reaches here (pd_render sends it to zero_crossing), so any other value
	// runs the cepstrum.
	const float level = d->algorithm == 1 ? autocorrelation(d, h, n) : cepstrum(d);
	if (level < 0.0f) return;
	// threshold is in 1/10000 of full scale: 80 ends the note below a level of 0.008.
	if ((float)d->threshold * 0.0001f > level) {
		note_off(mod_num, d, h + o, net);
	} else if (d->period > 0.0f) {
		detected(mod_num, d, (double)d->rate / d->period, (float)(d->gain + 1) * level * 256.0f, h + o, net);
	}
}

void buffered(int mod_num, pitch_detector_data* d, const float* x, int n, int o, tsynth_net* net)
{
	// n is 0 until analysis_setup succeeds, and again after free_arrays.
	if (d->n <= 0) return;
	const float* a = x;
	int count = n;
	uint32_t step = 65536;
	if (d->rate != net->sampling_freq) {
		if (!d->rs || !d->rs_out) return;
		float* in = tsynth_resampler_input_buf(d->rs, 0);
		if (!in) return;
		tsynth_resampler_begin(d->rs, n, 0);
		if (d->rs->out_frames > d->rs_out_size) return;
		memcpy(in + 2, x, (size_t)n * sizeof(float));
		float* outs[1] = { d->rs_out };
		tsynth_resampler_process(d->rs, 1, &in, outs, 1, 0);
		a = d->rs_out;
		count = d->rs->out_frames;
		step = d->rs->step;
	}
	for (int k = 0; k < count; k++) {
		d->buf[d->fill++] = a[k];
		if (d->fill < d->n) continue;
		// Network frame of analysis frame k in this piece, by the 16.16 step: a step of 2.0 maps k
		// 100 to h 200; clamped to the piece.
		const int h = (int)std::min<int64_t>((int64_t)k * step >> 16, n - 1);
		analyse(mod_num, d, h, n, o, net);
		// The last n - hop frames stay at the front for the next analysis: n 1024, hop 512 keeps
		// 512.
		const int keep = d->n - std::min(d->hop, d->n);
		memmove(d->buf, d->buf + d->n - keep, (size_t)keep * sizeof(float));
		d->fill = keep;
	}
}

int64_t pd_render(int mod_num, pitch_detector_data* d, tsynth_net* net)
{
	tsynth_module* m = &net->mods[mod_num];
	const int o = m->offset, n = m->frames;
	if ((m->render_state & TSYNTH_RS_SILENCED) || n <= 0) return 0;
	// Counts every piece, silent or not, so history times stay on the network clock.
	d->frames += (uint32_t)n;
	const float* in = m->channels_in[0];
	// Input empty to the end of the piece: the note ends and the period is forgotten, so the next
	// sound starts fresh.
	if (!in || m->in_empty[0] >= o + n) {
		note_off(mod_num, d, o, net);
		if (d->algorithm != 0 && d->rs && d->rs->state != 0) tsynth_resampler_reset(d->rs);
		d->period = 0.0f;
		return 0;
	}
	const float* x = in + o;
	float* tmp = tsynth_get_temp_buf(mod_num, net, 0);
	// The filtered signal goes to the temp buffer; the input channel is left as it is.
	if (d->lp_freq != 0 && tmp && net->sampling_freq > 0) {
		// w above 1 would make the filter unstable at low network rates.
		const float w = std::min((float)(2.0 * sin(M_PI * d->lp_freq / net->sampling_freq)), 1.0f);
		const int stages = std::clamp(d->lp_rolloff, 0, PD_STAGES - 1) + 1;
		for (int i = 0; i < n; i++) {
			float v = in[o + i];
			for (int s = 0; s < stages; s++) {
				// Stages of a state-variable filter cascaded, each feeding its low-pass output l
				// to the next.
				d->lp_l[s] += w * d->lp_b[s];
				d->lp_b[s] += w * (v - (1.5f * d->lp_b[s] + d->lp_l[s]));
				v = d->lp_l[s];
			}
			tmp[i] = v;
		}
		// A non-finite state would stick forever, so it is reset to zero.
		for (int s = 0; s < PD_STAGES; s++)
			if (!std::isfinite(d->lp_l[s]) || !std::isfinite(d->lp_b[s])) d->lp_l[s] = d->lp_b[s] = 0.0f;
		x = tmp;
	}
	if (d->algorithm == 0)
		zero_crossing(mod_num, d, x, n, o, net);
	else
		buffered(mod_num, d, x, n, o, net);
	return 0;
}

void clean(int mod_num, pitch_detector_data* d, tsynth_net* net)
{
	d->prev = 0.0f;
	d->since = 0;
	d->peak = 0.0f;
	d->fill = 0;
	d->period = 0.0f;
	for (pd_result& r : d->history) r.period = 0.0f;
	memset(d->lp_b, 0, sizeof(d->lp_b));
	memset(d->lp_l, 0, sizeof(d->lp_l));
	d->playing = 0;
	d->frames = 0;
	// Publishes an empty text in the back slot and resets shown_pitch, so the next note always
	// rebuilds the text.
	const int next = 1 - __atomic_load_n(&d->shown_text, __ATOMIC_ACQUIRE);
	memset(&d->texts[next], 0, sizeof(pd_texts));
	publish_text(mod_num, d, next, net);
	d->shown_pitch = PD_NO_PITCH;
	tsynth_resampler_reset(d->rs);
}

void free_arrays(pitch_detector_data* d)
{
	omem_free(d->buf);
	omem_free(d->energy);
	for (float*& w : d->work) omem_free(w);
	omem_free(d->window);
	omem_free(d->rs_out);
	// Pointers, sizes and n return to zero, so buffered() returns at once until arrays are
	// allocated again.
	d->buf = d->energy = d->window = d->rs_out = nullptr;
	for (float*& w : d->work) w = nullptr;
	d->capacity = d->rs_out_size = d->n = 0;
	tsynth_resampler_remove(d->rs);
	d->rs = nullptr;
	d->wm = nullptr;
}

}  // namespace

int64_t tsynth_pitch_detector(int mod_num, tsynth_event* ev, tsynth_net* net)
{
	switch (ev->command) {
	case TSYNTH_CMD_GET_DATA_SIZE: return sizeof(pitch_detector_data);
	case TSYNTH_CMD_GET_NAME: return (int64_t)(intptr_t) "Pitch Detector";
	case TSYNTH_CMD_GET_INFO:
		return (int64_t)(intptr_t) tsynth_lang_text(
			"Pitch Detector tries to detect the pitch of the incoming audio signal. The frequency and note will be "
			"displayed. Notes will be sent to the module output - synths connected to the Pitch Detector output will "
			"play in unison with the original sound.",
			"Pitch Detector пытается определить высоту тона входящего звукового сигнала. Частота и нота выводятся на "
			"экран. Ноты посылаются на выход модуля - синтезаторы подключенные к выходу Pitch Detector будут играть в "
			"унисон с исходным звуком.");
	case TSYNTH_CMD_GET_COLOR: return (int64_t)(intptr_t) "#FFC000";
	case TSYNTH_CMD_GET_INPUTS: return 1;
	case TSYNTH_CMD_GET_FLAGS:
		return TSYNTH_FLAG_EFFECT | TSYNTH_FLAG_NO_SCOPE | TSYNTH_FLAG_NO_SOUND_OUTPUT | TSYNTH_FLAG_STOP_NOTICE;
	case TSYNTH_CMD_GET_FLAGS2: return TSYNTH_FLAG2_SILENCED_NOTICE | TSYNTH_FLAG2_EVENT_OUTPUT;
	default: break;
	}
	if (!tsynth_module_used(mod_num, net) || !net->mods[mod_num].data) return 0;
	pitch_detector_data* d = (pitch_detector_data*)net->mods[mod_num].data;

	switch (ev->command) {
	case TSYNTH_CMD_INIT:
		register_ctls(mod_num, d, net);
		memset(&d->ev, 0, sizeof(d->ev));
		d->longest = net->sampling_freq / 25;
		tsynth_get_temp_buf(mod_num, net, 0);
		if (net->sampling_freq < 44100) olog_message("Pitch Detector: WRONG SAMPLING RATE!\n");
		d->rec_take = -1;
		d->shown_pitch = PD_NO_PITCH;
		publish_text(mod_num, d, 0, net);
		tsynth_module_window_open(tsynth_pitch_detector, mod_num, d, net);
		return 1;
	// allocate() must run first: analysis_setup needs capacity, the window array and the
	// resampler.
	case TSYNTH_CMD_SETUP_FINISHED:
		allocate(mod_num, d, net);
		analysis_setup(d, net);
		return 1;
	case TSYNTH_CMD_CLEAN: clean(mod_num, d, net); return 1;
	case TSYNTH_CMD_RENDER: return pd_render(mod_num, d, net);
	case TSYNTH_CMD_ALL_NOTES_OFF:
	case TSYNTH_CMD_STOP:
		note_off(mod_num, d, ev->offset, net);
		// The counter bump tells watchers of the module's values that something changed.
		net->mods[mod_num].values_counter++;
		return 1;
	case TSYNTH_CMD_SILENCED: note_off(mod_num, d, ev->offset, net); return 1;
	case TSYNTH_CMD_SET_LOCAL_CTL:
	case TSYNTH_CMD_SET_GLOBAL_CTL:
		tsynth_set_ctl_from_event(&net->mods[mod_num], ev);
		// Only these three controllers change the analysis layout; the others are read live at
		// each analysis.
		if (ev->ctl_num == C_RATE || ev->ctl_num == C_BUFFER || ev->ctl_num == C_OVERLAP) analysis_setup(d, net);
		return 1;
	case TSYNTH_CMD_CLOSE:
		tsynth_module_window_close(tsynth_pitch_detector, mod_num, d, net);
		free_arrays(d);
		// status pointed into d->texts, so it is cleared together with the data.
		net->mods[mod_num].status = nullptr;
		return 1;
	default: return 0;
	}
}
