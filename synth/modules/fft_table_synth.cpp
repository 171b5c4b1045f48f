// SpectraVoice: a polyphonic synthesizer that plays one long wavetable built
// from a spectrum. Up to 16 harmonics sit on a 0..22050 Hz axis, each with a
// volume, a width and a shape; their peaks go into a complex spectrum with
// random phases, and an inverse transform turns it into the table that every
// voice plays at its note's pitch with a linear attack and release.
//
// Building the table is slow: setup builds it at once on the main thread, and
// later spectrum changes are built on the network's shared worker, which
// sleeps while nothing changes. The audio thread only bumps a change counter,
// stores the harmonic values and posts the rebuild; the worker builds into a
// new table and swaps it in under the table mutex, which the render only
// tries (a busy mutex: silent piece). The render tells the window of each new
// table through the module's draw counter. Values both threads see are read
// and written atomically.
//
// Its window shows the spectrum, the selected harmonic, the base note and the
// table size.
#include "synth/modules/modules.h"
#include "synth/module_window.h"
#include "synth/fft_table_synth.h"
#include "base/clamp.h"
#include "base/olog.h"
#include "base/omem.h"
#include "base/oprofile.h"
#include "base/osys.h"
#include "synth/dsp.h"
#include "synth/resampler.h"
#include "synth/strings.h"
#include "synth/tables.h"
#include "synth/voices.h"
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Turns up to 16 stored harmonics into a single-cycle table and plays it polyphonically.
// tsynth_spectravoice answers the host's info queries itself and sends the other commands to the
// sv_ functions. sv_init registers controls, creates the harmonic chunks and adds the rebuild job.
// sv_setup then builds the first table under calc_mutex, and sv_global_ctl later stores each
// harmonic edit and posts the job, whose spectravoice_rebuild calls recalc_samples. recalc_samples
// sums add_shaped and add_metal peaks, fills the display bytes, transforms, normalizes and swaps
// the table. sv_render reads that table under table_mutex through voice_channel and apply_env.
enum { C_VOLUME, C_PANNING, C_ATTACK, C_RELEASE, C_POLYPHONY, C_MODE, C_SUSTAIN, C_RESOLUTION, C_HARMONIC,
	C_HFREQ, C_HVOLUME, C_HWIDTH, C_HTYPE };
enum { M_HQ, M_HQMONO, M_LQ, M_LQMONO, M_HQSPLINE };

template <class T> T load(const T* p)
{
	// Acquire pairs with the release in store: a thread that reads a value also sees everything
	// the writer stored before it.
	return __atomic_load_n(p, __ATOMIC_ACQUIRE);
}
template <class T> void store(T* p, T v)
{
	__atomic_store_n(p, v, __ATOMIC_RELEASE);
}

int polyphony(const spectravoice_data* d)
{
	// Clamped so that the voice loops never index past d->voices, whatever value a project holds.
	return clamp_int(d->polyphony, 1, SV_VOICES);
}

// Harmonic chunks; short ones (from files) are zero-grown.
bool take_chunks(int mod_num, spectravoice_data* d, tsynth_net* net)
{
	// Chunk 0 holds 16-bit frequencies, so it takes two bytes per harmonic; chunks 1 to 3 take one
	// byte each.
	d->h_freqs = (uint16_t*)tsynth_get_or_new_chunk(mod_num, 0, 2 * SV_HARMONICS, nullptr, 0, net);
	d->h_volumes = (uint8_t*)tsynth_get_or_new_chunk(mod_num, 1, SV_HARMONICS, nullptr, 0, net);
	d->h_widths = (uint8_t*)tsynth_get_or_new_chunk(mod_num, 2, SV_HARMONICS, nullptr, 0, net);
	d->h_types = (uint8_t*)tsynth_get_or_new_chunk(mod_num, 3, SV_HARMONICS, nullptr, 0, net);
	return d->h_freqs && d->h_volumes && d->h_widths && d->h_types;
}

// One spectrum under construction: the add functions fill bins 0..n/2-1 of re and im. cos_t and
// sin_t hold cos(k) and sin(k) for k radians, scaled by 32767, so the 128 entries wrap the circle
// many times. recalc_samples resets seed to 0 for each build, so an unchanged spectrum gives the
// same phases.
struct sv_spectrum
{
	float* re;
	float* im;
	int n;
	uint32_t seed;     // phase generator
	int16_t cos_t[128], sin_t[128];
};

// Adds amplitude a at bin j with a random phase.
inline void add_bin(sv_spectrum* s, int64_t j, int a)
{
	// With a = 256 and a table value of 32767, the integer part is 32767 and the bin grows by 1.0,
	// so a = 255 adds almost a unit of magnitude.
	const float c = 1.0f / 32767.0f;
	const int k = pseudo_random_seeded(&s->seed) & 127;
	s->re[j] += c * (float)((s->cos_t[k] * a) / 256);
	s->im[j] += c * (float)((s->sin_t[k] * a) / 256);
}

void add_metal(sv_spectrum* s, int h, int F, int V, int W, int res)
{
	// Each bin below N/2 gets a sparse random spike, weighted by a half-sine centred on frequency
	// F. The spikes come from seed2 = h + W, so W changes only the pattern, not the width.
	const int64_t N = s->n;
	uint32_t seed2 = (uint32_t)(h + W);
	// Maps F to a bin, with 22050 Hz at N/2: F = 1098 and N = 4096 give 1098 * 2048 / 22050 = 101.
	const int64_t m = std::min<int64_t>(N / 2, (int64_t)F * (N / 2) / 22050);
	const int sh = res + 4;
	for (int64_t j = 0; j < N / 2; j++) {
		int q = 0;
		// A spike appears when a byte exceeds 2*res + 244. At res 0 that is 11 of 256 bins; at res
		// 5 it is 1 of 256. Squaring r makes quiet spikes more common.
		if ((pseudo_random_seeded(&seed2) & 255) > 2 * res + 244) {
			const int r = pseudo_random_seeded(&seed2) & 255;
			q = r * r / 255;
		}
		// dd is in -128..127 for |j - m| up to 128 << (res + 4) = N/2. The half-sine therefore
		// spans N bins around m, and bins outside it get a = 0 but still draw a random phase.
		const int64_t dd = (j - m) >> sh;
		const int a = dd >= -128 && dd < 128 ? ((q * half_sine_table[dd + 128]) / 255 * V) >> 8 : 0;
		add_bin(s, j, a);
	}
	// Fades the lowest N/64 bins quadratically: at N = 4096, bin 32 keeps 0.25 of its value and
	// bin 0 drops to zero.
	const int64_t low = N / 64;
	for (int64_t j = 0; j < low; j++) {
		const float x = (float)j / (float)low;
		s->re[j] *= x * x;
		s->im[j] *= x * x;
	}
}

void add_shaped(sv_spectrum* s, int F, int V, int W, int T, int version)
{
	uint8_t shape[256];
	int overtones = 1, growth = 0;
	float p = 1.0f;
	switch (T) {
	case 0: memcpy(shape, half_sine_table, 256); break;
	case 1: memset(shape, 255, 256); break;
	// Half-sine peaks with 8 overtones; T 2..5 widen them by 0, 2, 4 or 8 per overtone.
	case 2: case 3: case 4: case 5: {
		static const int g[4] = { 0, 2, 4, 8 };
		memcpy(shape, half_sine_table, 256);
		overtones = 8;
		growth = g[T - 2];
		break;
	}
	// Two half-sine lobes of opposite sign around 127: one over 64..191 and one over 192..255
	// wrapping to 0..63.
	case 6:
		memset(shape, 0, 256);
		for (int i = 0; i < 128; i++) {
			shape[64 + i] = (uint8_t)(127 + half_sine_table[2 * i] / 2);
			shape[(192 + i) & 255] = (uint8_t)(127 - half_sine_table[2 * i] / 2);
		}
		break;
	// Eight full-height spikes placed by W, plus a fixed peak at the centre.
	case 7: {
		memset(shape, 0, 256);
		uint32_t seed = (uint32_t)W;
		for (int i = 0; i < 8; i++) shape[pseudo_random_seeded(&seed) & 255] = 255;
		shape[126] = 128;
		shape[127] = 255;
		shape[128] = 128;
		break;
	}
	default:
		// Types 8 and up start from a triangle. From 9 it is raised to the fourth power, which
		// sharpens it. From 10 there are 16 overtones, whose volume falls by factor[(T-10)&3].
		// From 14 the growth is T - 6, so T = 17 grows by 11 and falls by 0.25.
		for (int i = 0; i < 256; i++) shape[i] = (uint8_t)(i < 128 ? 2 * i : 254 - 2 * (i - 128));
		if (T >= 9) {
			for (int i = 0; i < 256; i++) {
				const int x = shape[i], y = (x * x) >> 8;
				shape[i] = (uint8_t)((y * y) >> 8);
			}
		}
		if (T >= 10) {
			static const float factor[4] = { 0.8f, 0.6f, 0.5f, 0.25f };
			overtones = 16;
			p = factor[(T - 10) & 3];
			growth = T >= 14 ? T - 6 : 0;
		}
		break;
	}
	const int64_t N = s->n;
	// Projects of older versions computed F x N in 32 bits, wrapping.
	const int64_t fn = version < 0x01090000 ? (int64_t)(int32_t)((uint32_t)F * (uint32_t)N) : (int64_t)F * N;
	// Clamped to the last bin. F = 1098 and N = 4096 give b0 = 203, and r = b / 2 below puts the
	// centre on bin 101, the same bin as add_metal.
	const int64_t b0 = std::min<int64_t>(fn / 22050, N - 1);
	for (int o = 0; o < overtones; o++) {
		int64_t b = b0;
		if (o > 0) {
			b = b0 * (o + 1);
			W += growth;
			// V changes in place, so the factor compounds: with p = 0.5, 255 becomes 127, 63, 31
			// and so on, and overtones that reach 0 are skipped.
			if (p != 1.0f) V = (int)((float)V * p);
		}
		if (V <= 0) continue;
		const int64_t r = b / 2;
		// The half-width is (W+1)*N/8192 bins, with at least 1: W = 3 and N = 4096 give 1024 >> 9
		// = 2 bins.
		int64_t S = (int64_t)(W + 1) * (N / 16);
		S = S < 512 ? 1 : S >> 9;
		const int64_t first = std::max<int64_t>(0, r - S), last = std::min<int64_t>(r + S, N / 2 - 1);
		if (first > last) continue;
		// u crosses 256 shape steps over 2S bins. pos starts at -inc*(r - first), so u stays
		// centred on r even when first is clamped to 0. With S = 2 it advances 64 steps per bin.
		const int64_t inc = 0x200000 / S;   // u in 14-bit fixed point per bin
		int64_t pos = -inc * (r - first);
		for (int64_t j = first; j <= last; j++, pos += inc) {
			const int64_t u = (pos >> 14) + 128;
			if (u < 0 || u > 255) continue;
			add_bin(s, j, V * shape[u] / 256);
		}
	}
}

// Builds the table for the current spectrum and swaps it in; false when
// memory is short (the old table stays).
bool recalc_samples(spectravoice_data* d)
{
	// Builds into fresh buffers and touches the shared table only inside the swap, so a render in
	// progress keeps the old one. Resolution res gives N = 4096 << res, which is always a power of
	// two, as voice_channel's mask needs.
	const int res = clamp_int(load(&d->calc_resolution), 0, SV_MAX_RESOLUTION);
	const int N = 4096 << res;
	const int version = load(&d->calc_version);
	const bool mirror = load(&d->mirror) != 0;
	sv_spectrum s;
	s.n = N;
	s.seed = 0;
	for (int k = 0; k < 128; k++) {
		s.cos_t[k] = (int16_t)(int)(32767.0 * cos((double)k));
		s.sin_t[k] = (int16_t)(int)(32767.0 * sin((double)k));
	}
	s.re = (float*)omem_new(sizeof(float) * (size_t)N, "recalc_samples");
	s.im = (float*)omem_new(sizeof(float) * (size_t)N, "recalc_samples");
	float* mag = (float*)omem_new(sizeof(float) * (size_t)N / 2, "recalc_samples");
	int16_t* table = (int16_t*)omem_new(sizeof(int16_t) * (size_t)N, "recalc_samples");
	bool ok = s.re && s.im && mag && table;
	if (ok) {
		memset(s.re, 0, sizeof(float) * (size_t)N);
		memset(s.im, 0, sizeof(float) * (size_t)N);
		for (int h = 0; h < SV_HARMONICS; h++) {
			// Harmonic values are loaded atomically because the audio thread stores them while
			// this runs on the worker.
			const int V = load(&d->h_volumes[h]);
			if (V == 0) continue;
			const int F = load(&d->h_freqs[h]), W = load(&d->h_widths[h]), T = load(&d->h_types[h]);
			// Type 18 is the random spectrum; types above 18 add nothing.
			if (T == 18)
				add_metal(&s, h, F, V, W, res);
			else if (T < 18)
				add_shaped(&s, F, V, W, T, version);
		}
		float M = 0;
		for (int j = 0; j < N / 2; j++) {
			mag[j] = sqrtf(s.re[j] * s.re[j] + s.im[j] * s.im[j]);
			M = std::max(M, mag[j]);
		}
		uint8_t display[SV_DISPLAY] = {};
		if (M > 0) {
			// Each of the 256 display bytes holds the loudest magnitude among its 8 << res bins,
			// scaled so that the spectrum's peak is 255. The bucket index never exceeds 255.
			const int k = 3 + res;   // N / 2 = 256 << k
			for (int j = 0; j < N / 2; j++)
				display[j >> k] = (uint8_t)std::max<int>(display[j >> k], (int)(255.0f / M * mag[j]));
		}
		for (int j = 0; j < SV_DISPLAY; j++) store(&d->display[j], display[j]);
		// The upper half is filled from the lower half before the transform. With mirror, bin N-k
		// gets the conjugate of bin k.
		if (!mirror) {
			for (int j = 0; j < N / 2; j++) {
				s.re[N - 1 - j] = -s.re[j];
				s.im[N - 1 - j] = -s.im[j];
			}
		} else {
			for (int j = 0; j <= N / 2 - 2; j++) {
				s.re[N - 1 - j] = s.re[j + 1];
				s.im[N - 1 - j] = -s.im[j + 1];
			}
		}
		// Zeroes bin 0 so the table has no constant offset.
		s.re[0] = s.im[0] = 0;
		fft(0, s.im, s.re, N);
		float peak = 0;
		for (int j = 0; j < N; j++) peak = std::max(peak, fabsf(s.re[j]));
		for (int j = 0; j < N; j++) {
			// Normalizes to the largest |re|: a peak of 2.0 maps -2.0 to -32768, which the clamp
			// turns into -32767. A silent spectrum gives an all-zero table.
			const int v = peak > 0 ? (int)(s.re[j] / peak * 32768.0f) : 0;
			table[j] = (int16_t)clamp_int(v, -32767, 32767);
		}
		// sv_render holds table_mutex for the whole time it reads the table. Swapping under it
		// means the old table, which is freed below through the swapped pointer, is no longer in
		// use. On a lock error the new table is freed and the old one stays.
		int err = omutex_lock(&d->table_mutex);
		if (err != 0) {
			olog_message("KD recalc_samples: mutex lock error %d\n", err);
			ok = false;
		} else {
			std::swap(d->table, table);
			store(&d->table_size, N);
			omutex_unlock(&d->table_mutex);
			// Counted after the unlock; sv_render compares it with tables_drawn to redraw the
			// window.
			__atomic_add_fetch(&d->tables_built, 1, __ATOMIC_RELEASE);
		}
	}
	omem_free(table);
	omem_free(mag);
	omem_free(s.im);
	omem_free(s.re);
	return ok;
}

void recalc_locked(spectravoice_data* d)
{
	// Serializes the worker's builds with the build in sv_setup, so two builds never run at once.
	omutex_lock(&d->calc_mutex);
	recalc_samples(d);
	omutex_unlock(&d->calc_mutex);
}

// The worker's job: rebuilds the table until it matches the last change.
void spectravoice_rebuild(void* user)
{
	spectravoice_data* d = (spectravoice_data*)user;
	for (;;) {
		// The counter is marked as handled before the build. A change that arrives during the
		// build then leaves the counters unequal and causes one more pass, and several changes
		// posted meanwhile merge into that one pass.
		const int32_t c = load(&d->change_counter);
		if (c == load(&d->handled_counter)) break;
		store(&d->handled_counter, c);
		recalc_locked(d);
	}
}

void register_ctls(int mod_num, spectravoice_data* d, tsynth_net* net)
{
	auto S = tsynth_get_string;
	// Registered in the order of the C_ enum, whose values sv_global_ctl compares with control
	// numbers.
	tsynth_resize_ctls_storage(mod_num, SV_CTLS, net);
	tsynth_register_ctl(mod_num, S(70), "", 0, 256, 128, 0, &d->volume, -1, 0, net);
	int c = tsynth_register_ctl(mod_num, S(75), "", 0, 256, 128, 0, &d->panning, 128, 0, net);
	// Panning is stored as 0..256 and shown as -128..128.
	tsynth_set_ctl_show_offset(mod_num, c, -128, net);
	tsynth_register_ctl(mod_num, S(77), S(67), 0, 512, 1, 0, &d->attack, -1, 1, net);
	tsynth_register_ctl(mod_num, S(79), S(67), 0, 512, 512, 0, &d->release, -1, 1, net);
	tsynth_register_ctl(mod_num, S(80), S(54), 1, 32, 8, 1, &d->polyphony, -1, 1, net);
	tsynth_register_ctl(mod_num, S(81), "HQ;HQmono;LQ;LQmono;HQspline", 0, 4, 4, 1, &d->mode, -1, 1, net);
	tsynth_register_ctl(mod_num, S(82), S(0), 0, 1, 1, 1, &d->sustain, -1, 1, net);
	tsynth_register_ctl(mod_num, S(360), "", 0, 5, 1, 1, &d->resolution, -5, 2, net);
	tsynth_register_ctl(mod_num, S(361), "", 0, 15, 0, 1, &d->harmonic, -1, 3, net);
	tsynth_register_ctl(mod_num, S(362), S(57), 0, 22050, 1098, 1, &d->h_freq, 1098, 3, net);
	tsynth_register_ctl(mod_num, S(363), "", 0, 255, 255, 1, &d->h_volume, -1, 3, net);
	tsynth_register_ctl(mod_num, S(364), "", 0, 255, 3, 1, &d->h_width, -1, 3, net);
	tsynth_register_ctl(mod_num, S(365), S(28), 0, 18, 0, 1, &d->h_type, -1, 3, net);
}

int64_t sv_init(int mod_num, spectravoice_data* d, tsynth_net* net)
{
	d->self = d;
	d->mod_num = mod_num;
	d->net = net;
	register_ctls(mod_num, d, net);
	for (auto& v : d->voices) {
		v.playing = 0;
		v.note_id = -1;
		v.level = 0;
		v.key = 0;
		v.phase = 0;
		v.frac = 0;
	}
	d->silent = 1;
	d->table = nullptr;
	d->table_size = 0;
	int created = 0;
	// New chunks get harmonic 0's values: 1098 Hz, volume 255 and width 3, the same as the control
	// defaults. Existing chunks keep their data.
	void* c0 = tsynth_get_or_new_chunk(mod_num, 0, 2 * SV_HARMONICS, &created, 0, net);
	if (c0 && created) {
		const uint16_t f = 1098;
		memcpy(c0, &f, 2);
	}
	uint8_t* c1 = (uint8_t*)tsynth_get_or_new_chunk(mod_num, 1, SV_HARMONICS, &created, 0, net);
	if (c1 && created) c1[0] = 255;
	uint8_t* c2 = (uint8_t*)tsynth_get_or_new_chunk(mod_num, 2, SV_HARMONICS, &created, 0, net);
	if (c2 && created) c2[0] = 3;
	tsynth_get_or_new_chunk(mod_num, 3, SV_HARMONICS, &created, 0, net);
	take_chunks(mod_num, d, net);
	d->cursor = 0;
	d->start_phase = 0;
	const int rate = net->sampling_freq > 0 ? net->sampling_freq : 44100;
	// One-pole coefficients for a 100 Hz corner, passed to render_buf_to_outputs: a is about
	// 0.9859 at 44100 Hz.
	const float a = (float)exp(-2.0 * M_PI * 100.0 / (double)rate);
	d->coefs[0] = 1.0f - a;
	d->coefs[1] = a;
	int64_t prev = -1;
	int i;
	// Walks pitches in steps of 4 until the distance from 44100 starts to grow. The previous step
	// is then the closest, hence i - 1. If no step is found, the last is used.
	for (i = 0; i < 7680; i++) {
		int64_t dist = (int64_t)tsynth_pitch_to_freq(i * 4) - 44100;
		if (dist < 0) dist = -dist;
		if (prev >= 0 && dist >= prev) break;
		prev = dist;
	}
	d->base = i >= 7680 ? 7679 : std::max(0, i - 1);
	tsynth_get_temp_buf(mod_num, net, 0);
	tsynth_get_temp_buf(mod_num, net, 1);
	tsynth_module_window_open(tsynth_spectravoice, mod_num, d, net);
	store(&d->change_counter, 0);
	store(&d->handled_counter, 0);
	store(&d->calc_resolution, d->resolution);
	store(&d->calc_version, net->host_value);
	omutex_init(&d->table_mutex, 0);
	omutex_init(&d->calc_mutex, 0);
	d->tables_drawn = 0;
	// started is 1 when the job was added and 2 when adding failed. sv_setup and sv_render run in
	// both cases, but sv_close removes the job only for 1.
	d->started = tsynth_job_add(&d->job, spectravoice_rebuild, d) == 0 ? 1 : 2;
	return 1;
}

void set_outputs(int mod_num, const spectravoice_data* d, tsynth_net* net)
{
	const bool mono = d->mode == M_HQMONO || d->mode == M_LQMONO;
	tsynth_set_number_of_outputs(mono ? 1 : 2, mod_num, net);
}

int64_t sv_setup(int mod_num, spectravoice_data* d, tsynth_net* net)
{
	if (!d->started) return 1;
	// Waits for any worker build, then builds for the current chunks and resolution. All changes
	// counted so far are marked handled, since this build covers them.
	omutex_lock(&d->calc_mutex);
	take_chunks(mod_num, d, net);
	store(&d->calc_resolution, clamp_int(d->resolution, 0, SV_MAX_RESOLUTION));
	store(&d->calc_version, net->host_value);
	store(&d->handled_counter, load(&d->change_counter));
	if (d->h_volumes) recalc_samples(d);
	omutex_unlock(&d->calc_mutex);
	set_outputs(mod_num, d, net);
	return 1;
}

int64_t sv_close(int mod_num, spectravoice_data* d, tsynth_net* net)
{
	tsynth_module_window_close(tsynth_spectravoice, mod_num, d, net);
	if (!d->started) return 1;
	// The job is removed before the table is freed and the mutexes it uses are destroyed.
	if (d->started == 1) tsynth_job_remove(&d->job);
	omem_free(d->table);
	d->table = nullptr;
	d->table_size = 0;
	omutex_destroy(&d->calc_mutex);
	omutex_destroy(&d->table_mutex);
	d->started = 0;
	return 1;
}

int64_t sv_clean(spectravoice_data* d)
{
	// Stops every voice at once, with no release.
	for (auto& v : d->voices) {
		v.playing = 0;
		v.note_id = -1;
	}
	d->silent = 1;
	return 1;
}

void set_step(sv_voice* v, int pitch, const tsynth_net* net)
{
	const int rate = net->sampling_freq > 0 ? net->sampling_freq : 44100;
	// s is the step in 16.16 fixed point: a frequency of 22050 at 44100 Hz gives 32768, which is 0
	// whole samples and a fraction of 0x8000 per frame. The fraction drops its two low bits.
	const uint64_t s = (uint64_t)tsynth_pitch_to_freq(pitch) * 65536 / (uint64_t)rate;
	// Bounded far below the smallest table so that phases never overflow.
	v->step = (int32_t)std::min<uint64_t>(s >> 16, 1 << 20);
	v->step_frac = (int32_t)(s & 0xFFFC);
}

int64_t sv_note_on(const tsynth_event* ev, spectravoice_data* d, tsynth_net* net)
{
	if (!d->silent) {
		// A voice still holding this id is detached: key 0 starts its release, and note_id -1
		// keeps later events for the id away from it.
		sv_voice* old = tsynth_find_voice(d->voices, SV_VOICES, ev->id);
		if (old) {
			old->key = 0;
			old->note_id = -1;
		}
	}
	const int n = tsynth_choose_voice(d->voices, polyphony(d), d->cursor, d->silent != 0);
	d->cursor = n;
	sv_voice* v = &d->voices[n];
	set_step(v, ev->pitch, net);
	v->mix.set_now = 1;
	// A voice taken while still sounding fades its old output when there is an attack.
	if (v->playing && d->attack != 0) v->mix.start_fade = 1;
	v->playing = 1;
	v->velocity = ev->velocity;
	const int size = load(&d->table_size);   // a size about to change only misplaces the start phase
	// The table size is a power of two, so the mask keeps the phase in range. Adding 333 per note
	// spreads the voices' start points over the table.
	v->phase = size > 0 ? d->start_phase & (size - 1) : 0;
	d->start_phase += 333;
	v->frac = 0;
	v->note_id = ev->id;
	v->level = 0;
	v->key = 1;
	v->panning = 128;
	d->silent = 0;
	return 1;
}

int64_t sv_global_ctl(int mod_num, tsynth_event* ev, spectravoice_data* d, tsynth_net* net)
{
	const int c = ev->ctl_num, v = ev->ctl_val;
	tsynth_module* m = &net->mods[mod_num];
	// Every case below reads or writes the harmonic chunks, so nothing is done without all four.
	if (!d->h_freqs || !d->h_volumes || !d->h_widths || !d->h_types) return 0;
	switch (c) {
	case C_MODE:
		tsynth_set_ctl_from_event(m, ev);
		set_outputs(mod_num, d, net);
		return 1;
	case C_HARMONIC: {
		const int h = std::min(v, SV_HARMONICS - 1);
		// v above 15 selects 15. The selected harmonic's values are copied into the edit controls.
		d->harmonic = h;
		d->h_freq = d->h_freqs[h];
		d->h_volume = d->h_volumes[h];
		d->h_width = d->h_widths[h];
		d->h_type = d->h_types[h];
		m->values_counter++;
		return 1;
	}
	case C_HFREQ:
	case C_HVOLUME:
	case C_HWIDTH:
	case C_HTYPE: {
		const int h = clamp_int(d->harmonic, 0, SV_HARMONICS - 1);
		// Each value is capped to its control's range before the worker reads it.
		if (c == C_HFREQ) store(&d->h_freqs[h], (uint16_t)std::min(v, 22050));
		if (c == C_HVOLUME) store(&d->h_volumes[h], (uint8_t)std::min(v, 255));
		if (c == C_HWIDTH) store(&d->h_widths[h], (uint8_t)std::min(v, 255));
		if (c == C_HTYPE) store(&d->h_types[h], (uint8_t)std::min(v, 18));
		break;
	}
	case C_RESOLUTION: store(&d->calc_resolution, std::min(v, SV_MAX_RESOLUTION)); break;
	case SV_MIRROR_CTL: store(&d->mirror, (uint8_t)(v != 0)); break;
	default: return 0;
	}
	// The counter is raised before the post, so the worker's loop sees this change. Mode and
	// harmonic selection return earlier and do not rebuild.
	__atomic_add_fetch(&d->change_counter, 1, __ATOMIC_RELEASE);
	tsynth_job_post(&d->job);
	return 0;
}

// One voice's frames in channel c (the second reads half a table ahead) into
// buf; returns the frames that count. The stored level is the last channel's.
template <int MODE> int voice_channel(const sv_voice* v, const int16_t* t, int size, int c, float* buf, int n)
{
	// Works on copies of phase and frac, so both channels start from the same point; sv_render
	// advances the voice afterwards.
	const int mask = size - 1;
	int32_t phase = (v->phase + c * (size / 2)) & mask, frac = v->frac;
	for (int i = 0; i < n; i++) {
		float x;
		if constexpr (MODE == M_LQ) {
			x = (float)t[phase] / 32768.0f;
		} else if constexpr (MODE == M_HQ) {
			// Linear interpolation with a weight of 0..32767: frac 0x8000 weighs both neighbours
			// equally.
			const int w = frac / 2;
			x = (float)((t[phase] * (32767 - w) + t[(phase + 1) & mask] * w) >> 15) / 32768.0f;
		} else {
			// Cubic spline through four neighbours, evaluated in Horner form with a 13-bit
			// fraction T.
			const int T = frac >> 3;
			const int a = t[(phase - 1) & mask], b = t[phase], cc = t[(phase + 1) & mask], d = t[(phase + 2) & mask];
			const int c1 = (cc - a) / 2, c2 = a + 2 * cc - (5 * b + d) / 2, c3 = (3 * (b - cc) - a + d) / 2;
			const int64_t inner = (int64_t)c2 + (((int64_t)c3 * T) >> 13);
			const int64_t mid = (int64_t)c1 + ((inner * T) >> 13);
			x = (float)(b + ((mid * T) >> 13)) / 32768.0f;
		}
		buf[i] = x;
		frac += v->step_frac;
		phase += v->step;
		// A fraction of a whole sample or more carries one into phase.
		if (frac > 0xFFFF) {
			phase++;
			frac -= 0x10000;
		}
		phase &= mask;
	}
	return n;
}

// The steps are level units added or removed per frame.
struct sv_env
{
	int32_t attack_step, release_step;
	bool none;   // Attack and Release both 0
	bool sustain;
};

// Applies the envelope to buf from level *L and key state *key; returns the
// frames that count. *L < 0 afterwards: the voice ended.
int apply_env(const sv_env& e, int32_t* key_io, int64_t* L_io, float* buf, int n)
{
	int64_t L = *L_io;
	int32_t key = *key_io;
	// With no attack and release, a held sustaining note plays unchanged. Any other note ends at
	// once and counts no frames.
	if (e.none) {
		if (key && e.sustain) return n;
		*L_io = -1;
		return 0;
	}
	for (int i = 0; i < n; i++) {
		if (key) {
			// A sustained note at full level leaves the frame untouched.
			if (e.sustain && L == SV_FULL_LEVEL) continue;
			buf[i] *= (float)(L >> 15) / 32768.0f;
			L += e.attack_step;
			if (L > 0x3FFFFFFF) {
				L = SV_FULL_LEVEL;
				if (!e.sustain) key = 0;   // the release starts at the next frame
			}
		} else {
			buf[i] *= (float)(L >> 15) / 32768.0f;
			L -= e.release_step;
			// The voice has ended: only frames up to and including this one count.
			if (L < 0) {
				*L_io = -1;
				return i + 1;
			}
		}
	}
	*L_io = L;
	*key_io = key;
	return n;
}

int64_t sv_render(int mod_num, spectravoice_data* d, tsynth_net* net)
{
	// A table built since the last piece: the window shows its spectrum.
	const uint32_t built = load(&d->tables_built);
	if (built != d->tables_drawn) {
		d->tables_drawn = built;
		std::atomic_ref<uint16_t>(net->mods[mod_num].draw_counter).fetch_add(1, std::memory_order_relaxed);
	}
	// Voices have stopped or the module is closed: no work. A table that is being swapped gives a
	// silent piece instead of a wait.
	if (d->silent || !d->started) return 0;
	if (omutex_trylock(&d->table_mutex) != 0) return 0;
	tsynth_module* m = &net->mods[mod_num];
	const int n = m->frames, o = m->offset;
	const int size = d->table_size;
	const int16_t* t = d->table;
	float* temp[2] = { tsynth_get_temp_buf(mod_num, net, 0), tsynth_get_temp_buf(mod_num, net, 1) };
	const int outs_num = clamp_int(m->output_num, 1, 2);
	if (!t || size <= 0 || n <= 0 || o < 0 || o + n > net->max_buf_size || !temp[0] || !temp[1] ||
		!m->channels_out[0] || (outs_num == 2 && !m->channels_out[1])) {
		omutex_unlock(&d->table_mutex);
		return 0;
	}
	float* outs[2] = { m->channels_out[0], m->channels_out[1] };
	const int64_t rate = net->sampling_freq > 0 ? net->sampling_freq : 44100;
	// attack 256 is one second: 128 at 44100 Hz gives 22050 frames.
	int64_t af = rate * d->attack / 256, rf = rate * d->release / 256;
	if (net->host_value < 0x01090600) {
		// For host values below 0x01090600 the frame counts are rounded down to multiples of 1024.
		af &= ~(int64_t)1023;
		rf &= ~(int64_t)1023;
	}
	sv_env e;
	e.attack_step = af > 0 ? (int32_t)(SV_FULL_LEVEL / af) : SV_FULL_LEVEL;
	e.release_step = rf > 0 ? (int32_t)(SV_FULL_LEVEL / rf) : SV_FULL_LEVEL;
	e.none = d->attack == 0 && d->release == 0;
	e.sustain = d->sustain != 0;
	const int mode = clamp_int(d->mode, 0, 4);
	const int P = polyphony(d);
	int result = 0;
	// silent becomes 1 and is cleared again by any playing voice, so note events skip work once
	// every voice has ended.
	d->silent = 1;
	for (int k = 0; k < P; k++) {
		sv_voice* v = &d->voices[k];
		if (!v->playing) continue;
		d->silent = 0;
		float* bufs[2];
		// The first voice writes straight into the outputs at the offset, and later voices use the
		// temp buffers for render_buf_to_outputs to mix. A mono first voice sends channel 1 to
		// temp.
		for (int c = 0; c < 2; c++) bufs[c] = result == 0 ? outs[c] + o : temp[c];
		if (result == 0 && outs_num == 1) bufs[1] = temp[1];
		int frames = n;
		int64_t L = v->level;
		int32_t key = v->key;
		int32_t phase = v->phase, frac = v->frac;
		for (int c = 0; c < outs_num; c++) {
			switch (mode) {
			case M_LQ: case M_LQMONO: voice_channel<M_LQ>(v, t, size, c, bufs[c], n); break;
			case M_HQ: case M_HQMONO: voice_channel<M_HQ>(v, t, size, c, bufs[c], n); break;
			default: voice_channel<M_HQSPLINE>(v, t, size, c, bufs[c], n); break;
			}
			// Each channel restarts from the stored envelope, so both channels get the same gain;
			// the last channel's level and key are kept.
			L = v->level;
			key = v->key;
			frames = apply_env(e, &key, &L, bufs[c], n);
		}
		// Advance the phase over the frames that count.
		int64_t pos = ((int64_t)phase << 16) + frac + ((((int64_t)v->step << 16) + v->step_frac) * frames);
		v->phase = (int32_t)((pos >> 16) & (size - 1));
		v->frac = (int32_t)(pos & 0xFFFF);
		if (L < 0) {
			v->playing = 0;
			v->note_id = -1;
			v->level = 0;
		} else {
			v->key = key;
			v->level = (int32_t)L;
		}
		// vol scales module volume by velocity; pan adds the voice's offset to the module panning.
		const int vol = d->volume * v->velocity / 2;
		const int pan = (v->panning + d->panning - 128) * 256;
		result = render_buf_to_outputs(result, outs, outs_num, o, n, bufs[0], outs_num == 2 ? bufs[1] : nullptr,
			frames, vol, pan, &v->mix, d->coefs, (int)rate);
	}
	omutex_unlock(&d->table_mutex);
	return result;
}

}  // namespace

int64_t tsynth_spectravoice(int mod_num, tsynth_event* ev, tsynth_net* net)
{
	switch (ev->command) {
	// Info queries are answered before the module's data is looked up.
	case TSYNTH_CMD_GET_DATA_SIZE: return sizeof(spectravoice_data);
	case TSYNTH_CMD_GET_NAME: return (int64_t)(intptr_t) "SpectraVoice";
	case TSYNTH_CMD_GET_INFO: {
		if (locale_lang_is_russian())
			return (int64_t)(intptr_t) "SpectraVoice выдает звук с заданным спектром. Спектр можно представить, как "
									   "график зависимости амплитуды (ось Y) от частоты (ось X). На этом графике можно "
									   "расположить 16 гармоник, для каждой указав положение, амплитуду, форму, "
									   "ширину.\nЛокальные контроллеры: Панорама";
		return (int64_t)(intptr_t) "SpectraVoice synthesizes sound with a complex spectrum. The spectrum is a graph "
								   "where the X-axis is the frequency and the Y-axis is the amplitude (loudness). You "
								   "can place 16 harmonics on this graph, specifying the position, amplitude, shape "
								   "and width for each.\nLocal controllers: Panning";
	}
	case TSYNTH_CMD_GET_COLOR: return (int64_t)(intptr_t) "#FF00E8";
	case TSYNTH_CMD_GET_OUTPUTS: return 2;
	case TSYNTH_CMD_GET_FLAGS: return TSYNTH_FLAG_GENERATOR;
	default: break;
	}
	if (!tsynth_module_used(mod_num, net) || !net->mods[mod_num].data) return 0;
	spectravoice_data* d = (spectravoice_data*)net->mods[mod_num].data;

	switch (ev->command) {
	case TSYNTH_CMD_INIT: return sv_init(mod_num, d, net);
	case TSYNTH_CMD_SETUP_FINISHED: return sv_setup(mod_num, d, net);
	case TSYNTH_CMD_CLEAN: return sv_clean(d);
	case TSYNTH_CMD_RENDER: return sv_render(mod_num, d, net);
	case TSYNTH_CMD_NOTE_ON: return sv_note_on(ev, d, net);
	case TSYNTH_CMD_SET_PITCH: {
		if (d->silent) return 0;
		// Pitch and velocity changes search only the voices up to the polyphony, while note-off
		// below searches all of them.
		sv_voice* v = tsynth_find_voice(d->voices, polyphony(d), ev->id);
		if (v) {
			set_step(v, ev->pitch, net);
			v->velocity = ev->velocity;
		}
		return 1;
	}
	case TSYNTH_CMD_SET_VELOCITY: {
		if (d->silent) return 0;
		sv_voice* v = tsynth_find_voice(d->voices, polyphony(d), ev->id);
		if (v) v->velocity = ev->velocity;
		return 1;
	}
	case TSYNTH_CMD_NOTE_OFF: {
		if (d->silent) return 0;
		sv_voice* v = tsynth_find_voice(d->voices, SV_VOICES, ev->id);
		if (v) v->key = 0;
		return 1;
	}
	case TSYNTH_CMD_ALL_NOTES_OFF:
		for (auto& v : d->voices) {
			v.key = 0;
			v.note_id = -1;
		}
		return 1;
	case TSYNTH_CMD_SET_LOCAL_CTL:
		if (ev->ctl_num == C_PANNING) {
			sv_voice* v = tsynth_find_voice(d->voices, polyphony(d), ev->id);
			// The local panning value is divided by 128 into the voice's panning.
			if (v) v->panning = ev->ctl_val / 128;
			return 1;
		}
		return sv_global_ctl(mod_num, ev, d, net);
	case TSYNTH_CMD_SET_GLOBAL_CTL: return sv_global_ctl(mod_num, ev, d, net);
	case TSYNTH_CMD_CLOSE: return sv_close(mod_num, d, net);
	default: return 0;
	}
}
