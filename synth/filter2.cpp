// Filter Pro core: cookbook biquads and one-pole sections in double
// precision, with a crossfade from the previous coefficient set.
#include "synth/filter2.h"
#include "base/omem.h"
#include <cmath>
#include <cstring>

namespace {

bool one_pole(int type)
{
	return type == FILTER2_LP6 || type == FILTER2_HP6;
}

// Clears the histories of every section and both channels; coefficients and the section count stay
// as they are.
void zero_states(filter2_set* s)
{
	memset(s->x1, 0, sizeof(s->x1));
	memset(s->x2, 0, sizeof(s->x2));
	memset(s->y1, 0, sizeof(s->y1));
	memset(s->y2, 0, sizeof(s->y2));
}

// Designs the live coefficients from the type word, freq, gain and q already stored in f; the
// states are left alone, so the caller decides whether they are kept or zeroed.
void compute(filter2* f)
{
	filter2_set* s = &f->live;
	const int type = (int)(f->type & FILTER2_TYPE_MASK);
	// The count field holds up to 15 but is clamped to 4; a count of 0 gives zero sections, and
	// run_set then passes the input unchanged.
	int n = (int)((f->type >> FILTER2_SECTIONS_SHIFT) & 15);
	if (n > FILTER2_MAX_SECTIONS) n = FILTER2_MAX_SECTIONS;
	// Radians per sample: 1000 Hz at 48000 Hz gives about 0.1309.
	const double w0 = 2 * M_PI * f->freq / (double)f->rate;
	s->type = type;
	f->single = 0;
	if (one_pole(type)) {
		// With a1 = -t, run_set's LP6 step b0 * x - a1 * y is (1 - t) * x + t * y; the HP6 path
		// reads only t back from a1.
		const double t = exp(-w0);
		s->a1 = -t, s->a2 = 0, s->b2 = 0;
		if (type == FILTER2_LP6) s->b0 = 1 - t, s->b1 = 0;
		else s->b0 = t, s->b1 = -t;
		s->sections = n;
		return;
	}
	// The floor keeps sn / (2 * q) and 1 / q finite.
	double q = f->q < 0.00001 ? 0.00001 : f->q;
	double gain = f->gain;
	if (n >= 2) {
		// These types run one section whatever the count, and filter2_get_response does not raise
		// their magnitude to the count either.
		if (type >= FILTER2_ALLPASS && type <= FILTER2_HIGH_SHELF) {
			f->single = 1;
		} else if (type <= FILTER2_BP_SKIRT && q > 1) {
			// Spread the resonance over the sections: their product peaks
			// as one section with the asked Q would.
			const double e = (double)(1.0f / (float)n);
			q = pow(q, e);
			if (gain > 0) gain = pow(gain, e);   // a negative dB value has no real root
		}
	}
	s->sections = f->single ? 1 : n;
	// Amplitude from half the dB value, as the shelf and peaking formulas need: 6 dB gives A of
	// about 1.413.
	const double A = pow(10.0, gain / 40.0);
	const double sn = sin(w0), cs = cos(w0);
	double alpha = 0;
	// Q mode 3 leaves alpha at 0.
	switch ((f->type >> FILTER2_QMODE_SHIFT) & 3) {
	case 0: alpha = sn / (2 * q); break;
	case 1: {
		// At 0 Hz sin(w0) is 0: the limit of w0 / sin(w0) is 1.
		const double ratio = sn != 0 ? w0 / sn : 1.0;
		alpha = sn * sinh(M_LN2 / 2 * q * ratio);
		break;
	}
	case 2: {
		// Shelf slope; v is held at 0 or above so the square root stays real.
		const double v = (A + 1 / A) * (1 / q - 1) + 2;
		alpha = sn / 2 * sqrt(v > 0 ? v : 0);
		break;
	}
	default: break;
	}
	double b0 = 1, b1 = 0, b2 = 0, a0 = 1, a1 = 0, a2 = 0;
	const double sq = 2 * sqrt(A) * alpha;
	switch (type) {
	case FILTER2_LP: b0 = (1 - cs) / 2, b1 = 1 - cs, b2 = b0, a0 = 1 + alpha, a1 = -2 * cs, a2 = 1 - alpha; break;
	case FILTER2_HP: b0 = (1 + cs) / 2, b1 = -(1 + cs), b2 = b0, a0 = 1 + alpha, a1 = -2 * cs, a2 = 1 - alpha; break;
	case FILTER2_BP_SKIRT: b0 = q * alpha, b1 = 0, b2 = -q * alpha, a0 = 1 + alpha, a1 = -2 * cs, a2 = 1 - alpha; break;
	case FILTER2_BP_PEAK: b0 = alpha, b1 = 0, b2 = -alpha, a0 = 1 + alpha, a1 = -2 * cs, a2 = 1 - alpha; break;
	case FILTER2_NOTCH: b0 = 1, b1 = -2 * cs, b2 = 1, a0 = 1 + alpha, a1 = -2 * cs, a2 = 1 - alpha; break;
	case FILTER2_ALLPASS: b0 = 1 - alpha, b1 = -2 * cs, b2 = 1 + alpha, a0 = 1 + alpha, a1 = -2 * cs, a2 = 1 - alpha; break;
	case FILTER2_PEAKING:
		b0 = 1 + alpha * A, b1 = -2 * cs, b2 = 1 - alpha * A;
		a0 = 1 + alpha / A, a1 = -2 * cs, a2 = 1 - alpha / A;
		break;
	case FILTER2_LOW_SHELF:
		b0 = A * ((A + 1) - (A - 1) * cs + sq);
		b1 = 2 * A * ((A - 1) - (A + 1) * cs);
		b2 = A * ((A + 1) - (A - 1) * cs - sq);
		a0 = (A + 1) + (A - 1) * cs + sq;
		a1 = -2 * ((A - 1) + (A + 1) * cs);
		a2 = (A + 1) + (A - 1) * cs - sq;
		break;
	case FILTER2_HIGH_SHELF:
		b0 = A * ((A + 1) + (A - 1) * cs + sq);
		b1 = -2 * A * ((A - 1) + (A + 1) * cs);
		b2 = A * ((A + 1) + (A - 1) * cs - sq);
		a0 = (A + 1) - (A - 1) * cs + sq;
		a1 = 2 * ((A - 1) - (A + 1) * cs);
		a2 = (A + 1) - (A - 1) * cs - sq;
		break;
	default: break;   // unknown types pass the signal
	}
	// Dividing by a0 lets run_set use the difference equation with a leading 1.
	if (a0 == 0) a0 = 1;
	s->b0 = b0 / a0, s->b1 = b1 / a0, s->b2 = b2 / a0, s->a1 = a1 / a0, s->a2 = a2 / a0;
}

// Runs the sections of set `s` over x[0..n) in place for channel `ch`.
void run_set(filter2_set* s, int ch, double* x, int n)
{
	// Every section uses the same coefficients but its own states, and each runs over the block in
	// place, so they act in series.
	const double b0 = s->b0, b1 = s->b1, b2 = s->b2, a1 = s->a1, a2 = s->a2;
	for (int k = 0; k < s->sections; k++) {
		if (s->type == FILTER2_LP6) {
			double st = s->y1[k][ch];
			for (int i = 0; i < n; i++) x[i] = st = b0 * x[i] - a1 * st;
			s->y1[k][ch] = st;
		} else if (s->type == FILTER2_HP6) {
			const double t = -a1;
			double st = s->y1[k][ch];
			for (int i = 0; i < n; i++) {
				// The output is the input minus a one-pole low-pass with the same t; HP6's b0 and
				// b1 go unused here.
				st = (1 - t) * x[i] + t * st;
				x[i] = x[i] - st;
			}
			s->y1[k][ch] = st;
		} else {
			// The states are held in locals for the block and stored back afterwards, so the next
			// block continues seamlessly.
			double x1 = s->x1[k][ch], x2 = s->x2[k][ch], y1 = s->y1[k][ch], y2 = s->y2[k][ch];
			for (int i = 0; i < n; i++) {
				const double in = x[i];
				const double y = b0 * in + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
				x2 = x1, x1 = in;
				y2 = y1, y1 = y;
				x[i] = y;
			}
			s->x1[k][ch] = x1, s->x2[k][ch] = x2, s->y1[k][ch] = y1, s->y2[k][ch] = y2;
		}
	}
}

}  // namespace

filter2* filter2_new()
{
	filter2* f = (filter2*)omem_znew(sizeof(filter2), "filter2_new");
	if (!f) return nullptr;
	// 128 puts one section in bits 7-10, with type low-pass and Q mode 0; the rate stays 0 until
	// filter2_set_params.
	f->type = 1 << FILTER2_SECTIONS_SHIFT;
	return f;
}

void filter2_remove(filter2* f)
{
	if (f) omem_free(f);
}

void filter2_reset(filter2* f)
{
	zero_states(&f->live);
	f->xfade_len = 0;
}

int filter2_set_params(filter2* f, int xfade_len, uint32_t type, int rate, double freq, double gain_db, double q)
{
	if (rate < 1) rate = 1;
	bool structure = type != f->type || rate != f->rate;
	f->type = type;
	f->rate = rate;
	// Integer halving, then a 50 Hz margin: 44100 Hz caps freq at 22000.
	const double nyq = (double)(rate / 2) - 50;
	if (!(freq >= 0)) freq = 0;   // NaN too
	if (freq > nyq) freq = nyq > 0 ? nyq : 0;
	bool jump = false, freq_changed = false;
	if (freq != f->freq) {
		freq_changed = true;
		// A one-pole filter jumps only when it falls below 0.1 Hz; a biquad jumps when it drops
		// below 40 Hz or to less than half, or rises above rate/2 - 400 (21650 at 44100 Hz).
		if (one_pole((int)(type & FILTER2_TYPE_MASK))) jump = freq < f->freq && freq < 0.1;
		else
			jump = (freq < f->freq && (freq < 40 || freq < f->freq / 2)) ||
				(freq > f->freq && freq > (double)(rate / 2) - 400);
		if (jump) structure = true;
		f->freq = freq;
	}
	// An unchanged call keeps coefficients, states and any crossfade already running.
	if (!structure && !freq_changed && gain_db == f->gain && q == f->q) return 0;
	f->gain = gain_db;
	f->q = q;
	if (xfade_len < 0) xfade_len = 0;
	if (jump) {
		// On a jump the old set keeps its states and runs on as the fade set, while the live set
		// restarts from zero; without a crossfade length the old sound simply stops.
		if (xfade_len) f->fade = f->live;
		zero_states(&f->live);
		f->xfade_len = xfade_len;
		f->xfade_pos[0] = f->xfade_pos[1] = 0;
	} else if (structure) {
		zero_states(&f->live);
		f->xfade_len = 0;
	} else if ((type & FILTER2_XFADE_ALWAYS) && xfade_len) {
		f->fade = f->live;
		f->xfade_len = xfade_len;
		f->xfade_pos[0] = f->xfade_pos[1] = 0;
	}
	// This runs after the copy into fade, so the fade set keeps the old coefficients.
	compute(f);
	return 1;
}

void filter2_process(filter2* f, int ch, const float* in, float* out, int frames)
{
	if (ch < 0 || ch > 1) return;
	for (int done = 0; done < frames; done += FILTER2_BLOCK) {
		const int n = frames - done < FILTER2_BLOCK ? frames - done : FILTER2_BLOCK;
		// The input is kept in f->in because work is overwritten and the fade set must filter the
		// same samples.
		for (int i = 0; i < n; i++) f->in[i] = f->work[i] = in[done + i];
		run_set(&f->live, ch, f->work, n);
		float* o = out + done;
		for (int i = 0; i < n; i++) o[i] = (float)f->work[i];
		const int len = f->xfade_len;
		int pos = f->xfade_pos[ch];
		// Only the first len - pos frames are mixed; once the position reaches len, the fade set
		// is no longer run for that channel.
		if (pos < len) {
			const int m = len - pos < n ? len - pos : n;
			memcpy(f->work2, f->in, (size_t)m * sizeof(double));
			run_set(&f->fade, ch, f->work2, m);
			const double inv = 1.0 / len;
			for (int i = 0; i < m; i++, pos++)
				o[i] = (float)((f->work[i] * pos + f->work2[i] * (len - pos)) * inv);
			f->xfade_pos[ch] = pos;
		}
	}
}

double filter2_get_response(const filter2* f, double freq)
{
	const filter2_set* s = &f->live;
	if (f->rate <= 0) return 1;
	const double w = 2 * M_PI * freq / f->rate;
	const double b0 = s->b0, b1 = s->b1, b2 = s->b2, a1 = s->a1, a2 = s->a2;
	// Squared magnitude of the normalized biquad at angle w; one-pole sets fit too, since their b2
	// and a2 are 0.
	const double num = b0 * b0 + b1 * b1 + b2 * b2 + 2 * (b0 * b1 + b1 * b2) * cos(w) + 2 * b0 * b2 * cos(2 * w);
	const double den = 1 + a1 * a1 + a2 * a2 + 2 * (a1 + a1 * a2) * cos(w) + 2 * a2 * cos(2 * w);
	double h = den > 0 && num > 0 ? sqrt(num / den) : 0;
	const int n = (int)((f->type >> FILTER2_SECTIONS_SHIFT) & 15);
	if (n >= 2 && !f->single) h = pow(h, n > FILTER2_MAX_SECTIONS ? FILTER2_MAX_SECTIONS : n);
	return h;
}
