// FFT: reshapes the sound in the frequency domain. Each channel is cut into
// frames of 64..8192 samples (no overlap, or 2x / 4x with a Hann window), each
// frame is transformed, its spectrum is spread, denoised, phase-bent, shifted,
// deformed, band-limited and scaled, then transformed back and overlap-added.
// The output lags the input by one frame. An internal rate of its own (through
// a pair of rate converters) changes what a bin means in Hz; Feedback mixes the
// last output frame into the next input frame.
#include "synth/modules/modules.h"
#include "base/omem.h"
#include "base/oprofile.h"
#include "base/osys.h"
#include "base/othread.h"
#include "synth/dsp.h"
#include "synth/resampler.h"
#include "synth/strings.h"
#include <algorithm>
#include <cmath>
#include <cstring>

enum
{
	C_RATE, C_CHANNELS, C_BUFFER, C_OVERLAP, C_FEEDBACK, C_NOISE, C_PHASE_GAIN, C_ALLPASS, C_SPREAD, C_RANDOM,
	C_RANDOM_LITE, C_SHIFT, C_DEFORM1, C_DEFORM2, C_HP, C_LP, C_VOLUME, FFT_CTLS
};

// Changed flags: what the render (or setup) must apply before it runs.
#define FFT_CHANGED_CHANNELS 1
#define FFT_CHANGED_RATE 2
#define FFT_CHANGED_SIZE 4

struct fft_data
{
	int32_t ctl[FFT_CTLS];     // controller values, in controller order
	int32_t rate;              // internal rate, Hz
	tsynth_resampler* out_rs;  // internal rate -> network rate
	tsynth_resampler* in_rs;   // network rate -> internal rate
	uint8_t resampling;        // internal rate differs from the network rate
	int32_t n;                 // frame size N (power of two); 0 = no buffers yet
	float tail;                // one frame, in network frames
	int32_t pos;               // 0..N-1, shared by both channels
	float* ring[2];            // last N inputs, indexed by position
	float* acc[2];             // overlap-add accumulator; first hop values are being played
	float* fb[2];              // last output frame before the synthesis window
	float* im;                 // the frame being transformed
	float* re;
	float* win;                // Hann window of N points
	float shift_phase[2];      // radians, 0..2 pi
	uint8_t clean;             // rings and accumulators are zero
	uint8_t fb_clean;          // feedback frames are zero
	uint8_t idle;              // no input since creation, the last clean or the last tail
	int32_t silent;            // network frames rendered since the input became silent
	uint32_t seed;
	int32_t changed;           // FFT_CHANGED_ bits
};

namespace {

const char* const RATE_OPTIONS = "8000;11025;16000;22050;32000;44100;48000;88200;96000;192000";
const int RATES[10] = { 8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 192000 };
const float TWO_PI = (float)(2.0 * M_PI);

void register_ctls(int mod_num, fft_data* d, tsynth_net* net)
{
	auto S = tsynth_get_string;
	tsynth_resize_ctls_storage(mod_num, FFT_CTLS, net);
	int32_t* v = d->ctl;
	tsynth_register_ctl(mod_num, S(301), RATE_OPTIONS, 0, 9, 5, 1, &v[C_RATE], -1, 0, net);
	tsynth_register_ctl(mod_num, S(88), S(2), 0, 1, 0, 1, &v[C_CHANNELS], -1, 0, net);
	tsynth_register_ctl(mod_num, S(424), "64;128;256;512;1024;2048;4096;8192", 0, 7, 4, 1, &v[C_BUFFER], -1, 0, net);
	tsynth_register_ctl(mod_num, S(428), "0;2x;4x", 0, 2, 1, 1, &v[C_OVERLAP], -1, 0, net);
	tsynth_register_ctl(mod_num, S(123), "", 0, 32768, 0, 0, &v[C_FEEDBACK], -1, 0, net);
	int c = tsynth_register_ctl(mod_num, S(429), "", 0, 32768, 0, 0, &v[C_NOISE], -1, 1, net);
	tsynth_set_ctl_flags(mod_num, c, 2, net);
	tsynth_register_ctl(mod_num, S(430), "", 0, 32768, 16384, 1, &v[C_PHASE_GAIN], 16384, 1, net);
	tsynth_register_ctl(mod_num, S(263), "", 0, 32768, 0, 0, &v[C_ALLPASS], -1, 1, net);
	c = tsynth_register_ctl(mod_num, S(431), "", 0, 32768, 0, 0, &v[C_SPREAD], -1, 2, net);
	tsynth_set_ctl_flags(mod_num, c, 2, net);
	c = tsynth_register_ctl(mod_num, S(252), "", 0, 32768, 0, 0, &v[C_RANDOM], -1, 2, net);
	tsynth_set_ctl_flags(mod_num, c, 2, net);
	c = tsynth_register_ctl(mod_num, S(253), "", 0, 32768, 0, 0, &v[C_RANDOM_LITE], -1, 2, net);
	tsynth_set_ctl_flags(mod_num, c, 2, net);
	c = tsynth_register_ctl(mod_num, S(432), "", 0, 8192, 4096, 0, &v[C_SHIFT], 4096, 3, net);
	tsynth_set_ctl_show_offset(mod_num, c, -4096, net);
	tsynth_register_ctl(mod_num, "Deform1", "", 0, 32768, 0, 0, &v[C_DEFORM1], -1, 3, net);
	tsynth_register_ctl(mod_num, "Deform2", "", 0, 32768, 0, 0, &v[C_DEFORM2], -1, 3, net);
	c = tsynth_register_ctl(mod_num, S(434), "", 0, 32768, 0, 0, &v[C_HP], -1, 3, net);
	tsynth_set_ctl_flags(mod_num, c, 2, net);
	c = tsynth_register_ctl(mod_num, S(433), "", 0, 32768, 32768, 0, &v[C_LP], -1, 3, net);
	tsynth_set_ctl_flags(mod_num, c, 2, net);
	tsynth_register_ctl(mod_num, S(70), "", 0, 32768, 32768, 0, &v[C_VOLUME], -1, 4, net);
}

int channel_count(const fft_data* d)
{
	return d->ctl[C_CHANNELS] ? 2 : 1;
}

// Grows a buffer to `floats` (never shrinks); false when memory ran out, the
// old buffer staying valid.
bool grow(float** buf, int floats, bool zero_fill)
{
	const size_t bytes = (size_t)floats * sizeof(float);
	if (*buf && omem_get_size(*buf) >= bytes) return true;
	float* nb = (float*)(zero_fill ? omem_resize2(*buf, bytes) : omem_resize(*buf, bytes));
	if (!nb) return false;
	*buf = nb;
	return true;
}

void remove_converters(fft_data* d)
{
	tsynth_resampler_remove(d->out_rs);
	tsynth_resampler_remove(d->in_rs);
	d->out_rs = d->in_rs = nullptr;
}

// Both converters at `rate` <-> network rate, their input buffers ready. On
// failure both are removed: the render then writes nothing until the rate
// changes again.
void setup_converters(int mod_num, fft_data* d, int rate, tsynth_net* net)
{
	const int net_rate = net->sampling_freq;
	if (d->out_rs && d->in_rs && d->out_rs->in_rate == rate && d->out_rs->out_rate == net_rate) return;
	const uint32_t out_mode = TSYNTH_RS_LINEAR | TSYNTH_RS_DRAIN_ONCE;
	const uint32_t in_mode = TSYNTH_RS_CARRY | TSYNTH_RS_DRAIN_ONCE;
	bool ok;
	if (d->out_rs)
		ok = tsynth_resampler_setup(d->out_rs, rate, net_rate, 0, out_mode) == 0;
	else
		ok = (d->out_rs = tsynth_resampler_new(net, mod_num, rate, net_rate, 0, out_mode)) != nullptr;
	// The input step is the inverse of the output step, so that the frames the
	// input converter makes are the frames the output converter takes.
	const uint32_t in_step = ok && d->out_rs->step ? (uint32_t)((1ull << 32) / d->out_rs->step) : 0;
	ok = ok && in_step != 0;
	if (ok) {
		if (d->in_rs)
			ok = tsynth_resampler_setup(d->in_rs, net_rate, rate, in_step, in_mode) == 0;
		else
			ok = (d->in_rs = tsynth_resampler_new(net, mod_num, net_rate, rate, in_step, in_mode)) != nullptr;
	}
	for (int ch = 0; ok && ch < 2; ch++)
		ok = tsynth_resampler_input_buf(d->out_rs, ch) && tsynth_resampler_input_buf(d->in_rs, ch);
	if (!ok) remove_converters(d);
}

// Frame size N from "Buffer (samples)". The buffers already hold the largest
// frame (reserve_largest), so the grows here cost nothing; they serve only when
// that reserve failed. When a buffer cannot grow the old frame size stays (or,
// before the first success, the module stays silent).
void setup_frame_size(fft_data* d)
{
	const int n = 64 << std::clamp(d->ctl[C_BUFFER], 0, 7);
	bool ok = true;
	for (int ch = 0; ch < 2; ch++)
		ok = ok && grow(&d->ring[ch], n, true) && grow(&d->acc[ch], n, true) && grow(&d->fb[ch], n, true);
	ok = ok && grow(&d->im, n, true) && grow(&d->re, n, true) && grow(&d->win, n, false);
	if (!ok || n == d->n) return;
	d->n = n;
	d->pos = 0;
	make_window(d->win, n, WINDOW_HANN);
}

// Every buffer at the largest frame size, and both converters made and their
// buffers sized for the lowest internal rate (the longest carry) and the
// highest (the longest input), so that neither a frame size nor a rate change
// allocates while sound plays; the buffers are 9 x 8192 floats, 288 KB. Only
// where the module is not rendered (INIT, SETUP_FINISHED); the render path
// allocates only if this failed.
void reserve_largest(int mod_num, fft_data* d, tsynth_net* net)
{
	const int n = 64 << 7;
	// A failed grow leaves the buffer as it was; setup_frame_size tries again.
	for (int ch = 0; ch < 2; ch++) {
		grow(&d->ring[ch], n, true);
		grow(&d->acc[ch], n, true);
		grow(&d->fb[ch], n, true);
	}
	grow(&d->im, n, true);
	grow(&d->re, n, true);
	grow(&d->win, n, false);
	// Made once: tuning them again at a later set-up would only reset them.
	if (d->out_rs && d->in_rs) return;
	setup_converters(mod_num, d, RATES[0], net);
	setup_converters(mod_num, d, RATES[9], net);
	// The converters now run at an extreme rate: the next apply sets the chosen one.
	d->changed |= FFT_CHANGED_RATE;
}

void apply_changes(int mod_num, fft_data* d, tsynth_net* net)
{
	const int flags = d->changed;
	d->changed = 0;
	if (flags & FFT_CHANGED_CHANNELS) {
		const int chans = channel_count(d);
		if (tsynth_get_number_of_outputs(mod_num, net) != chans) {
			tsynth_set_number_of_inputs(chans, mod_num, net);
			tsynth_set_number_of_outputs(chans, mod_num, net);
		}
	}
	if (flags & FFT_CHANGED_RATE) {
		d->rate = RATES[std::clamp(d->ctl[C_RATE], 0, 9)];
		d->resampling = d->rate != net->sampling_freq;
		if (d->resampling) setup_converters(mod_num, d, d->rate, net);
	}
	if (flags & FFT_CHANGED_SIZE) setup_frame_size(d);
	d->tail = (float)d->n;
	if (d->resampling && d->rate > 0) d->tail = (float)((double)d->n * net->sampling_freq / d->rate);
}

void clean(fft_data* d)
{
	tsynth_resampler_reset(d->out_rs);
	tsynth_resampler_reset(d->in_rs);
	d->shift_phase[0] = d->shift_phase[1] = 0;
	for (int ch = 0; ch < 2; ch++) {
		if (!d->clean) {
			omem_zero(d->ring[ch]);
			omem_zero(d->acc[ch]);
		}
		if (!d->fb_clean) omem_zero(d->fb[ch]);
	}
	d->pos = 0;
	d->clean = d->fb_clean = d->idle = 1;
	d->silent = 0;
}

int overlap_shift(const fft_data* d)
{
	return std::clamp(d->ctl[C_OVERLAP], 0, 2);
}

// Multiplies bin k by cos a + i sin a.
inline void rotate(float* re, float* im, int k, float c, float s)
{
	const float r = re[k], i = im[k];
	re[k] = r * c - i * s;
	im[k] = r * s + i * c;
}

inline void set_polar(float* re, float* im, int k, float mag, float phase)
{
	re[k] = mag * cosf(phase);
	im[k] = mag * sinf(phase);
}

// The spectral edits on X = re + i im, bins 0..H; the upper half is rebuilt
// from them afterwards.
void edit_spectrum(fft_data* d, int ch, float* re, float* im, int N)
{
	const int H = N / 2;
	const int32_t* v = d->ctl;

	// Frequency spread: every bin takes a random neighbour's value, read from
	// the untouched upper half (the input is real, so X[j] = conj(X[N - j])).
	const float spread = (float)v[C_SPREAD] / 32768.0f * (float)(N / 16);
	if (spread >= 1.0f) {
		const float a = spread / 16384.0f;
		for (int k = 1; k < H; k++) {
			const int r = pseudo_random_seeded(&d->seed);
			const int j = std::clamp(k + (int)((float)(r - 16384) * a), 1, H - 1);
			re[k] = re[N - j];
			im[k] = -im[N - j];
		}
	}
	if (v[C_NOISE] > 0) {
		const float t = (float)H * (float)v[C_NOISE] / 32768.0f;
		const float t2 = t * t;
		for (int k = 0; k <= H; k++)
			if (re[k] * re[k] + im[k] * im[k] < t2) re[k] = im[k] = 0;
	}
	const int g = v[C_PHASE_GAIN];
	if (g == 0) {
		for (int k = 1; k < H; k++) {
			re[k] = hypotf(re[k], im[k]);
			im[k] = 0;
		}
	} else if (g != 16384) {
		const float gain = (float)g / 16384.0f;
		for (int k = 1; k < H; k++) set_polar(re, im, k, hypotf(re[k], im[k]), atan2f(im[k], re[k]) * gain);
	}
	if (v[C_ALLPASS] > 0) {
		const float phi = (float)v[C_ALLPASS] / 32768.0f * TWO_PI;
		const float c = cosf(phi), s = sinf(phi);
		for (int k = 1; k < H; k++) rotate(re, im, k, c, s);
	}
	if (v[C_RANDOM] > 0) {
		const float scale = (float)v[C_RANDOM] * TWO_PI / 1073741824.0f;
		for (int k = 1; k < H; k++) {
			const int r = pseudo_random_seeded(&d->seed);
			set_polar(re, im, k, hypotf(re[k], im[k]), atan2f(im[k], re[k]) + (float)(r - 16384) * scale);
		}
	}
	if (v[C_RANDOM_LITE] > 0) {
		const int r = pseudo_random_seeded(&d->seed);
		const float phi = (float)v[C_RANDOM_LITE] * (float)r * TWO_PI / 1073741824.0f;
		const float c = cosf(phi), s = sinf(phi);
		for (int k = 1; k < H; k++) rotate(re, im, k, c, s);
	}

	// Frequency shift by s bins; the running phase keeps the shifted partials
	// continuous from one frame to the next (a frame advances by N / 2^overlap).
	const int s = (v[C_SHIFT] - 4096) * H / 4096;
	if (s != 0) {
		float& psi = d->shift_phase[ch];
		const float c = cosf(psi), sn = sinf(psi);
		if (s > 0) {
			re[0] *= 0.5f;
			for (int k = H; k > s; k--) {
				re[k] = re[k - s];
				im[k] = im[k - s];
				rotate(re, im, k, c, sn);
			}
			for (int k = 1; k <= std::min(s, H); k++) re[k] = im[k] = 0;
		} else {
			re[H] *= 0.5f;
			for (int k = 1; k <= H + s; k++) {
				re[k] = re[k - s];
				im[k] = im[k - s];
				rotate(re, im, k, c, sn);
			}
			for (int k = std::max(H + s + 1, 1); k <= H; k++) re[k] = im[k] = 0;
		}
		psi = fmodf(psi + (float)s / (float)(1 << overlap_shift(d)) * TWO_PI, TWO_PI);
	}
	if (v[C_DEFORM1] > 0) {
		const float amount = (float)v[C_DEFORM1] / 32768.0f;
		for (int k = 1; k <= H; k++)
			set_polar(re, im, k, hypotf(re[k], im[k]), (float)k * amount * atan2f(im[k], re[k]));
	}
	if (v[C_DEFORM2] > 0) {
		// Spectral saturation: up to 10000-fold gain, limited to full scale (H),
		// then lowered.
		const float vv = 1.0f - 0.9f * (float)v[C_DEFORM2] / 32768.0f;
		const float gain = 1.0f / (vv * vv * vv * vv), out_gain = sqrtf(vv), limit = (float)H;
		for (int k = 1; k <= H; k++) {
			float yr = re[k] * gain, yi = im[k] * gain;
			const float mag = hypotf(yr, yi);
			if (mag > limit) {
				yr *= limit / mag;
				yi *= limit / mag;
			}
			re[k] = yr * out_gain;
			im[k] = yi * out_gain;
		}
	}
	if (v[C_HP] != 0 || v[C_LP] != 32768) {
		const int f = (int)((int64_t)H * v[C_LP] / 32768), e = (int)((int64_t)H * v[C_HP] / 32768);
		auto zero = [&](int from, int to) {
			for (int k = std::max(from, 0); k <= std::min(to, H); k++) re[k] = im[k] = 0;
		};
		if (f < e) {
			zero(f, e);   // band stop
		} else {
			if (e >= 1) zero(0, e);
			zero(f, H);
		}
	}
	if (v[C_VOLUME] != 32768) {
		const float vol = (float)v[C_VOLUME] / 32768.0f;
		for (int k = 0; k <= H; k++) {
			re[k] *= vol;
			im[k] *= vol;
		}
	}
}

// One spectral frame of channel `ch` from the last N inputs before position p
// (a multiple of the hop), overlap-added into the accumulator.
void process_frame(fft_data* d, int ch, int p)
{
	const int N = d->n, H = N / 2, ov = overlap_shift(d), hop = N >> ov;
	float* re = d->re;
	float* im = d->im;
	const float* ring = d->ring[ch];
	const int start = p & (N - 1);   // the oldest of the last N inputs
	memcpy(re, ring + start, (size_t)(N - start) * sizeof(float));
	memcpy(re + (N - start), ring, (size_t)start * sizeof(float));
	memset(im, 0, (size_t)N * sizeof(float));
	const float* w = d->win;
	if (ov == 2)
		for (int l = 0; l < N; l++) re[l] *= w[l];
	const int feedback = d->ctl[C_FEEDBACK];
	if (feedback > 0) {
		const float f = (float)feedback / 32768.0f;
		const float* fb = d->fb[ch];
		for (int l = 0; l < N; l++) re[l] += f * fb[l];
		d->fb_clean = 0;
	}

	fft(0, im, re, N);
	edit_spectrum(d, ch, re, im, N);
	for (int k = 1; k < H; k++) {
		re[N - k] = re[k];
		im[N - k] = -im[k];
	}
	fft(FFT_FLAG_INVERSE, im, re, N);

	if (feedback > 0) memcpy(d->fb[ch], re, (size_t)N * sizeof(float));
	if (ov != 0) {
		// Two thirds at 4x: the squared Hann windows then sum to 1.
		if (ov == 2)
			for (int l = 0; l < N; l++) re[l] *= w[l] * 0.6666667f;
		else
			for (int l = 0; l < N; l++) re[l] *= w[l];
	}
	float* acc = d->acc[ch];
	if (ov == 0) {
		memcpy(acc, re, (size_t)N * sizeof(float));
	} else {
		memmove(acc, acc + hop, (size_t)(N - hop) * sizeof(float));
		for (int l = 0; l < N - hop; l++) acc[l] += re[l];
		memcpy(acc + (N - hop), re + (N - hop), (size_t)hop * sizeof(float));
	}
}

// n frames of one channel from position p; in == null is silence. `in` and
// `out` may be the same buffer. Returns the position after them.
int run_channel(fft_data* d, int ch, const float* in, float* out, int n, int p)
{
	const int N = d->n, hop = N >> overlap_shift(d);
	float* ring = d->ring[ch];
	const float* acc = d->acc[ch];
	for (int i = 0; i < n;) {
		const int at = p & (hop - 1);
		const int run = std::min(n - i, hop - at);
		for (int k = 0; k < run; k++) {
			ring[p + k] = in ? in[i + k] : 0.0f;
			out[i + k] = acc[at + k];
		}
		i += run;
		p += run;
		if ((p & (hop - 1)) == 0) process_frame(d, ch, p);
		if (p >= N) p = 0;
	}
	return p;
}

bool loud(float* const* outs, int chans, int off, int n)
{
	const float limit = 1.0f / 1048576.0f;   // 2^-20
	for (int ch = 0; ch < chans; ch++) {
		if (!outs[ch]) continue;
		for (int i = 0; i < n; i++)
			if (fabsf(outs[ch][off + i]) > limit) return true;
	}
	return false;
}

void go_idle(fft_data* d)
{
	d->idle = 1;
	d->silent = 0;
	if (d->resampling) {
		tsynth_resampler_reset(d->out_rs);
		tsynth_resampler_reset(d->in_rs);
	}
}

// The piece through the converters: the input at the internal rate goes
// straight into the output converter's input buffers, is processed there in
// place and converted back. -1 when the converters are not usable.
int64_t render_resampled(fft_data* d, tsynth_module* m, int chans, bool input, int n, int off)
{
	if (!d->out_rs || !d->in_rs) return -1;
	float* rs_in[2] = { tsynth_resampler_input_buf(d->in_rs, 0), tsynth_resampler_input_buf(d->in_rs, 1) };
	float* rs_mid[2] = { tsynth_resampler_input_buf(d->out_rs, 0), tsynth_resampler_input_buf(d->out_rs, 1) };
	if (!rs_in[0] || !rs_in[1] || !rs_mid[0] || !rs_mid[1]) return -1;
	const int frames = tsynth_resampler_begin(d->out_rs, 0, n);   // internal frames this piece
	tsynth_resampler_begin(d->in_rs, n, frames);
	const int first = 2 + d->in_rs->carry_len;
	for (int ch = 0; ch < chans; ch++) {
		float* dst = rs_in[ch] + first;
		if (input && m->channels_in[ch])
			memcpy(dst, m->channels_in[ch] + off, (size_t)n * sizeof(float));
		else
			memset(dst, 0, (size_t)n * sizeof(float));
	}
	// Zeros count as input here: the converters always write, the module
	// decides when to stop.
	tsynth_resampler_process(d->in_rs, 1, rs_in, rs_mid, chans, 2);
	int p = d->pos;
	for (int ch = 0; ch < chans; ch++) p = run_channel(d, ch, rs_mid[ch] + 2, rs_mid[ch] + 2, frames, d->pos);
	d->pos = p;
	return tsynth_resampler_process(d->out_rs, 1, rs_mid, m->channels_out, chans, off);
}

int64_t fft_render(int mod_num, fft_data* d, tsynth_net* net)
{
	if (d->changed) apply_changes(mod_num, d, net);
	tsynth_module* m = &net->mods[mod_num];
	const int n = m->frames, off = m->offset, end = off + n;
	if (n <= 0 || d->n <= 0) return TSYNTH_RENDER_NOTHING;
	const int chans = std::min(channel_count(d), std::min(m->input_num, m->output_num));
	if (chans <= 0) return TSYNTH_RENDER_NOTHING;
	for (int ch = 0; ch < chans; ch++)
		if (!m->channels_out[ch]) return TSYNTH_RENDER_NOTHING;
	bool input = false;
	for (int ch = 0; ch < chans; ch++)
		if (m->channels_in[ch] && m->in_empty[ch] < end) input = true;
	if (input) {
		d->idle = 0;
		d->silent = 0;
	} else if (d->idle) {
		return TSYNTH_RENDER_NOTHING;
	}

	int64_t result = TSYNTH_RENDER_WRITTEN;
	if (d->resampling) {
		result = render_resampled(d, m, chans, input, n, off);
		if (result < 0) return TSYNTH_RENDER_NOTHING;
	} else {
		int p = d->pos;
		for (int ch = 0; ch < chans; ch++) {
			const float* in = input && m->channels_in[ch] ? m->channels_in[ch] + off : nullptr;
			p = run_channel(d, ch, in, m->channels_out[ch] + off, n, d->pos);
		}
		d->pos = p;
	}
	d->clean = 0;
	if (input) return result;

	if (d->ctl[C_FEEDBACK] > 0) {
		if (loud(m->channels_out, chans, off, n)) return result;
		go_idle(d);
		return result;
	}
	if ((float)d->silent < 2.0f * d->tail) {
		d->silent += n;
		return result;
	}
	go_idle(d);
	return result;
}

int64_t fft_set_ctl(tsynth_event* ev, fft_data* d)
{
	switch (ev->ctl_num) {
	case C_RATE: d->changed |= FFT_CHANGED_RATE; break;
	case C_CHANNELS: d->changed |= FFT_CHANGED_CHANNELS; break;
	case C_BUFFER: d->changed |= FFT_CHANGED_SIZE; break;
	default: break;
	}
	return 0;   // the network stores the value
}

void fft_close(fft_data* d)
{
	remove_converters(d);
	for (int ch = 0; ch < 2; ch++) {
		d->ring[ch] = (float*)omem_free(d->ring[ch]);
		d->acc[ch] = (float*)omem_free(d->acc[ch]);
		d->fb[ch] = (float*)omem_free(d->fb[ch]);
	}
	d->im = (float*)omem_free(d->im);
	d->re = (float*)omem_free(d->re);
	d->win = (float*)omem_free(d->win);
	d->n = 0;
}

}  // namespace

int64_t tsynth_fft(int mod_num, tsynth_event* ev, tsynth_net* net)
{
	switch (ev->command) {
	case TSYNTH_CMD_GET_DATA_SIZE: return sizeof(fft_data);
	case TSYNTH_CMD_GET_NAME: return (int64_t)(intptr_t) "FFT";
	case TSYNTH_CMD_GET_INFO: {
		if (locale_lang_is_russian()) return (int64_t)(intptr_t) "Преобразователь частот на базе алгоритма FFT";
		return (int64_t)(intptr_t) "FFT-based frequency transformator";
	}
	case TSYNTH_CMD_GET_COLOR: return (int64_t)(intptr_t) "#006BFF";
	// Two, so that the network makes both buffers; setup sets mono's counts to 1.
	case TSYNTH_CMD_GET_INPUTS:
	case TSYNTH_CMD_GET_OUTPUTS: return 2;
	case TSYNTH_CMD_GET_FLAGS: return TSYNTH_FLAG_EFFECT;
	case TSYNTH_CMD_GET_FLAGS2: return 0;
	default: break;
	}
	if (!tsynth_module_used(mod_num, net) || !net->mods[mod_num].data) return 0;
	fft_data* d = (fft_data*)net->mods[mod_num].data;

	switch (ev->command) {
	case TSYNTH_CMD_INIT:
		register_ctls(mod_num, d, net);
		d->idle = d->clean = d->fb_clean = 1;
		reserve_largest(mod_num, d, net);
		d->changed = FFT_CHANGED_CHANNELS | FFT_CHANGED_RATE | FFT_CHANGED_SIZE;
		return 1;
	case TSYNTH_CMD_SETUP_FINISHED:
		// Loaded controller values may have bypassed the change events.
		reserve_largest(mod_num, d, net);
		d->changed |= FFT_CHANGED_CHANNELS | FFT_CHANGED_RATE | FFT_CHANGED_SIZE;
		apply_changes(mod_num, d, net);
		d->seed = otime_ms() + (uint32_t)pseudo_random() + (uint32_t)mod_num * 371;
		return 1;
	case TSYNTH_CMD_CLEAN: clean(d); return 1;
	case TSYNTH_CMD_RENDER: return fft_render(mod_num, d, net);
	case TSYNTH_CMD_SET_LOCAL_CTL:
	case TSYNTH_CMD_SET_GLOBAL_CTL: return fft_set_ctl(ev, d);
	case TSYNTH_CMD_CLEAR_FLAGS: d->changed |= FFT_CHANGED_CHANNELS; return 0;
	case TSYNTH_CMD_CLOSE: fft_close(d); return 1;
	default: return 0;
	}
}
