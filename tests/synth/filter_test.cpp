// The Filter module: sine responses of the four forms in HQ and LQ, the
// integer cutoff coefficient at two rates, silence and tail, the Mix 0
// bypass, the LFO restart by a note, one LFO sweep per tick at any tempo, the
// LQ forms above the single step's top and the unchanged output below it.
#include "synth/modules/modules.h"
#include "effect_fixture.h"
#include "filter_lfo_checks.h"
#include <cmath>
#include <cstring>
#include <string>
#include <gtest/gtest.h>
#include <vector>

namespace {

enum {
	C_VOLUME, C_FREQ, C_RESONANCE, C_TYPE, C_RESPONSE, C_MODE, C_IMPULSE, C_MIX, C_LFO_FREQ, C_LFO_AMP,
	C_SET_PHASE, C_EXP_FREQ, C_ROLLOFF, C_LFO_UNIT, C_LFO_WAVE
};
const filter_lfo_ctls g_lfo_ctls = { C_LFO_FREQ, C_LFO_AMP, C_SET_PHASE, C_LFO_UNIT, 128 };

double sine_gain_db(tsynth_handler h, const std::vector<std::pair<int, int>>& ctls, double freq, int rate = 44100)
{
	effect_fixture fx(h, rate);
	if (!fx.net) return 1e9;
	for (auto& c : ctls) fx.set(c.first, c.second);
	tsynth_do_command(fx.mod, TSYNTH_CMD_RESET_PHASE, fx.net);
	const double w = 2 * M_PI * freq / rate;
	fx.play([w](int, long i) { return (float)(0.5 * std::sin(w * (double)i)); });
	std::vector<float> l;
	fx.render(rate, &l);
	return 20 * std::log10(tone_level(l, rate / 2, rate, freq, rate) / 0.5 + 1e-20);
}

}  // namespace

TEST(Filter, SineResponsesOfTheForms)
{
	struct response_case
	{
		int type, mode;
		double freq, lo_db, hi_db;
	} cases[] = {
		{ 0, 0, 100, -0.5, 0.5 },     // LP passes
		{ 0, 0, 1000, -4.1, -3.1 },   // Q = 1/1.5 at the cutoff
		{ 0, 0, 10000, -200, -35 },
		{ 1, 0, 100, -200, -35 },     // HP stops
		{ 1, 0, 10000, -2.5, 0.5 },   // the HQ mean of two steps dulls the top a little
		{ 2, 0, 1000, -4.1, -3.1 },   // BP peak
		{ 2, 0, 100, -200, -15 },
		{ 3, 0, 1000, -200, -30 },    // notch
		{ 3, 0, 100, -0.5, 0.5 },
		{ 0, 2, 500, -4.1, -3.1 },    // LQ: half the cutoff
		{ 0, 2, 50, -0.5, 0.5 },
	};
	for (const response_case& c : cases) {
		double db = sine_gain_db(tsynth_filter, { { C_FREQ, 1000 }, { C_TYPE, c.type }, { C_MODE, c.mode } }, c.freq);
		EXPECT_GE(db, c.lo_db) << "type " << c.type << " mode " << c.mode << " at " << c.freq;
		EXPECT_LE(db, c.hi_db) << "type " << c.type << " mode " << c.mode << " at " << c.freq;
	}
	// Four stages: 48 dB per octave well below the single stage.
	EXPECT_LT(sine_gain_db(tsynth_filter, { { C_FREQ, 1000 }, { C_ROLLOFF, 3 } }, 4000),
		sine_gain_db(tsynth_filter, { { C_FREQ, 1000 } }, 4000) - 30);
}

TEST(Filter, CutoffCoefficientAtTwoRates)
{
	// LQ band-pass, one impulse: the first output of the single step is
	// B = f = fi / 1024. Above fi 512 LQ takes the implicit step, whose first
	// output is g / (1 + g (g + 1.5)), g = tan(asin(0.25) f / 0.5), f from the
	// unbounded fi (1021.06 at 44.1 kHz, 938.02 at 48 kHz for 14000 Hz).
	struct row
	{
		int rate, freq;
		float first;
	};
	for (const row& t : { row{ 44100, 5000, 364.0f / 1024.0f }, row{ 44100, 14000, 0.25873277f },
			 row{ 48000, 14000, 0.24983053f } }) {
		effect_fixture fx(tsynth_filter, t.rate);
		ASSERT_NE(fx.net, nullptr);
		fx.set(C_TYPE, 2);
		fx.set(C_MODE, 2);
		fx.set(C_FREQ, t.freq);
		tsynth_do_command(fx.mod, TSYNTH_CMD_SETUP_FINISHED, fx.net);
		fx.play([](int, long i) { return i == 0 ? 1.0f : 0.0f; });
		std::vector<float> l;
		fx.render(16, &l);
		EXPECT_FLOAT_EQ(l[0], t.first) << t.rate << " " << t.freq;
	}
}

TEST(Filter, SilenceTailAndBypass)
{
	effect_fixture fx(tsynth_filter);
	ASSERT_NE(fx.net, nullptr);
	std::vector<float> l, r;
	fx.render(882, &l);
	for (int64_t a : fx.answers) EXPECT_EQ(a, 0);
	fx.play([](int ch, long i) { return (float)std::sin(0.01 * (double)i + ch); });
	fx.render(441, &l, nullptr, 441);
	EXPECT_EQ(fx.answers.back(), 1);
	fx.silence();
	fx.render(2 * 44100 + 882, &l, nullptr, 441);
	int rendered = 0;
	for (int64_t a : fx.answers) rendered += a == 1 ? 441 : 0;
	EXPECT_EQ(rendered, 2 * 44100);
	EXPECT_EQ(fx.answers.back(), 0);

	// Mix 0: an exact copy at Volume 256, states untouched.
	fx.set(C_MIX, 0);
	fx.play([](int ch, long i) { return (float)std::sin(0.01 * (double)i + ch); });
	l.clear(), r.clear();
	long start = fx.pos;
	fx.render(441, &l, &r);
	for (int i = 0; i < 441; i++) {
		ASSERT_EQ(l[i], (float)std::sin(0.01 * (double)(start + i))) << i;
		ASSERT_EQ(r[i], (float)std::sin(0.01 * (double)(start + i) + 1)) << i;
	}
	// HQmono makes the module one-channel, HQ two again.
	fx.set(C_MODE, 1);
	fx.render(441, &l);
	EXPECT_EQ(tsynth_get_number_of_outputs(fx.mod, fx.net), 1);
	EXPECT_EQ(tsynth_get_number_of_inputs(fx.mod, fx.net), 1);
	fx.set(C_MODE, 0);
	fx.render(441, &l);
	EXPECT_EQ(tsynth_get_number_of_outputs(fx.mod, fx.net), 2);
}

TEST(Filter, SweepsStayFiniteAndZeroCutoffDecays)
{
	effect_fixture fx(tsynth_filter);
	ASSERT_NE(fx.net, nullptr);
	fx.set(C_RESONANCE, 1530);
	fx.set(C_LFO_AMP, 256);
	fx.set(C_LFO_FREQ, 1024);
	fx.set(C_LFO_WAVE, 4);
	fx.set(C_RESPONSE, 256);
	fx.set(C_ROLLOFF, 3);
	fx.play([](int, long i) { return (float)std::sin(0.3 * (double)i); });
	std::vector<float> l;
	fx.render(44100, &l);
	EXPECT_TRUE(all_finite(l));
	// Freq 0 (fi = 0): the low-pass output decays by 255/256 per sample.
	fx.set(C_FREQ, 0);
	fx.set(C_LFO_AMP, 0);
	fx.set(C_ROLLOFF, 0);
	tsynth_do_command(fx.mod, TSYNTH_CMD_RESET_PHASE, fx.net);
	fx.silence();
	l.clear();
	fx.render(1000, &l);
	ASSERT_NE(l[100], 0.0f);
	EXPECT_NEAR(l[101] / l[100], 0.99609375, 1e-6);
}

TEST(Filter, NoteRestartsTheLfoAtSetPhase)
{
	check_note_restarts_lfo(tsynth_filter, g_lfo_ctls);
}

TEST(Filter, TickUnitSweepsOncePerTickAtAnyTempo)
{
	check_tick_unit_sweeps_once_per_tick(tsynth_filter, g_lfo_ctls);
}

TEST(Filter, ExponentialFreqAndImpulse)
{
	// "Exponential freq" with Freq 7000: the cutoff is 7000^2 / 14000 = 3500 Hz.
	const double db = sine_gain_db(tsynth_filter, { { C_FREQ, 7000 }, { C_EXP_FREQ, 1 } }, 3500);
	EXPECT_NEAR(db, -3.6, 0.5);

	// Response 0 freezes the cutoff at 200 Hz; an Impulse of 14000 Hz moves it
	// at once, and it stays there.
	for (bool kick : { false, true }) {
		effect_fixture fx(tsynth_filter);
		ASSERT_NE(fx.net, nullptr);
		fx.set(C_FREQ, 200);
		fx.set(C_RESPONSE, 0);
		tsynth_do_command(fx.mod, TSYNTH_CMD_RESET_PHASE, fx.net);
		if (kick) fx.set(C_IMPULSE, 14000);
		const double w = 2 * M_PI * 5000 / 44100;
		fx.play([w](int, long i) { return (float)(0.5 * std::sin(w * (double)i)); });
		std::vector<float> l;
		fx.render(22050, &l);
		const double level = 20 * std::log10(tone_level(l, 11025, 22050, 5000, 44100) / 0.5 + 1e-20);
		if (kick) EXPECT_GT(level, -1.5);
		else EXPECT_LT(level, -35);
	}
}

namespace {

float half_noise(int ch, long i)
{
	uint32_t s = (uint32_t)(i * 2654435761u) ^ (uint32_t)(ch * 40503);
	s ^= s >> 13;
	s *= 0x5bd1e995u;
	s ^= s >> 15;
	return ((float)(s & 0xFFFF) / 32768.0f - 1.0f) * 0.5f;
}

}  // namespace

// At every network rate, in both modes, every form and roll-off, half-level
// noise through the filter at its highest cutoff (and with some resonance)
// stays within a few times its level: the cutoff coefficient never leaves the
// range where the cascaded stages are stable.
TEST(Filter, NoiseStaysBoundedAtEveryRateAndRollOff)
{
	const int rates[] = { 8000, 11025, 16000, 22050, 32000, 44100, 48000, 96000, 192000 };
	for (int rate : rates)
		for (int mode : { 0, 2 })
			for (int type = 0; type < 4; type++)
				for (int rolloff = 0; rolloff < 4; rolloff++)
					for (int res : { 0, 765 }) {
						effect_fixture fx(tsynth_filter, rate);
						ASSERT_NE(fx.net, nullptr);
						fx.set(C_TYPE, type);
						fx.set(C_MODE, mode);
						fx.set(C_ROLLOFF, rolloff);
						fx.set(C_RESONANCE, res);
						tsynth_do_command(fx.mod, TSYNTH_CMD_SETUP_FINISHED, fx.net);
						fx.play(half_noise);
						std::vector<float> l;
						fx.render(rate / 4, &l);
						float peak = 0;
						for (float v : l) peak = std::max(peak, std::isfinite(v) ? fabsf(v) : 1e30f);
						// The 48 dB high-pass at its top cutoff lifts the highest
						// octave by the form's own peaking, about 12x at most.
						EXPECT_LT(peak, 6.0f) << rate << " Hz mode " << mode << " type " << type << " roll-off "
											  << rolloff << " resonance " << res;
					}
}

namespace {

// LQ output of `frames` of white noise (half_noise) at Freq `freq`, resonance 0.
std::vector<float> lq_noise(int rate, int freq, int type, int rolloff, long frames)
{
	effect_fixture fx(tsynth_filter, rate);
	if (!fx.net) return {};
	fx.set(C_TYPE, type);
	fx.set(C_MODE, 2);
	fx.set(C_ROLLOFF, rolloff);
	fx.set(C_FREQ, freq);
	tsynth_do_command(fx.mod, TSYNTH_CMD_SETUP_FINISHED, fx.net);
	fx.play(half_noise);
	std::vector<float> l;
	fx.render(frames, &l);
	return l;
}

// Gain in dB at `freq` of the filter that made `out` from half_noise: the
// cross spectrum over the input's power, summed over the DFT bins within 1 %
// of `freq` (frames `from` .. `from` + n).
double noise_gain_db(const std::vector<float>& out, long from, long n, double freq, int rate)
{
	const long k0 = std::lround(freq * 0.99 * (double)n / rate), k1 = std::lround(freq * 1.01 * (double)n / rate);
	double re = 0, im = 0, power = 0;
	for (long k = k0; k <= k1; k++) {
		double xr = 0, xi = 0, yr = 0, yi = 0;
		// The bin's phasor turns by rotation: no sine per frame.
		const double w = 2 * M_PI * (double)k / (double)n, cw = std::cos(w), sw = std::sin(w);
		double c = 1, s = 0;
		for (long i = 0; i < n; i++) {
			const double x = half_noise(0, from + i), y = out[(size_t)(from + i)];
			xr += x * c;
			xi -= x * s;
			yr += y * c;
			yi -= y * s;
			const double c2 = c * cw - s * sw;
			s = s * cw + c * sw;
			c = c2;
		}
		re += yr * xr + yi * xi;   // Y conj(X)
		im += yi * xr - yr * xi;
		power += xr * xr + xi * xi;
	}
	return 20 * std::log10(std::hypot(re, im) / power + 1e-20);
}

// Where LQ puts the corner (or centre) of Freq: Freq / 2 as the single step
// tunes it at the top of its range (0.5 tunes to asin(0.25) rate / pi).
double lq_place(int freq, int rate)
{
	return std::asin(0.25) / M_PI * rate * (M_PI * freq / rate) / 0.5;
}

// The frequency at `ratio` times `place` on the warped scale of a filter
// tuned by tan(pi f / rate).
double warped(double place, double ratio, int rate)
{
	return std::atan(std::tan(M_PI * place / rate) * ratio) * rate / M_PI;
}

}  // namespace

// Above the old top of LQ's single step the forms keep their shapes: white
// noise in, the gain at five frequencies per rate for Freq 10000 and 14000. The
// high-pass keeps its top within 3 dB from the corner up and moves its corner
// up with Freq; the notch keeps what lies outside its stop band and is deep
// at its centre; the band-pass peaks within a third of an octave of its place.
TEST(Filter, LqFormsAboveTheSingleStepKeepTheirShapes)
{
	enum { HP = 1, BP = 2, NOTCH = 3 };
	struct rate_case
	{
		int rate;
		std::vector<double> at;
	};
	const rate_case rates[] = { { 44100, { 1000, 5000, 10000, 15000, 20000 } }, { 22050, { 1000, 3000, 5000, 8000, 10000 } } };
	const long skip = 4096, n = 8192;
	for (const rate_case& rc : rates)
		for (int rolloff : { 0, 3 }) {
			std::vector<double> hp_low;   // HP gains at the lower Freq
			for (int freq : { 10000, 14000 })
				for (int type : { HP, NOTCH, BP }) {
					const std::vector<float> out = lq_noise(rc.rate, freq, type, rolloff, skip + n);
					ASSERT_EQ(out.size(), (size_t)(skip + n));
					std::vector<double> db;
					std::string table;
					for (double f : rc.at) {
						db.push_back(noise_gain_db(out, skip, n, f, rc.rate));
						table += " " + std::to_string((int)f) + " Hz " + std::to_string(db.back()) + " dB;";
					}
					const double place = lq_place(freq, rc.rate);
					const std::string what = std::to_string(rc.rate) + " Hz, " + (rolloff ? "48" : "12") + " dB, type " +
						std::to_string(type) + ", Freq " + std::to_string(freq) + " (place " +
						std::to_string((int)place) + " Hz):" + table;
					auto flat_within_3db = [&](auto keep) {
						double top = -1e9;
						for (size_t i = 0; i < db.size(); i++)
							if (keep(rc.at[i])) top = std::max(top, db[i]);
						for (size_t i = 0; i < db.size(); i++)
							if (keep(rc.at[i])) {
								EXPECT_GE(db[i], top - 3.0) << what;
							}
					};
					// Four stages of Q 1/1.5 reach -3 dB 1.75 times above a
					// high-pass stage's corner, and keep a notch's stop band
					// 3.75 times wide on either side (2 times for one stage).
					const double corner = rolloff ? warped(place, 1.75, rc.rate) : place;
					const double stop = rolloff ? 3.75 : 2.0;
					if (type == HP) {
						flat_within_3db([&](double f) { return f >= corner; });
						EXPECT_LT(db[0], -20.0) << what;
						if (freq == 10000) hp_low = db;
						else
							for (size_t i = 0; i < db.size() && rc.at[i] < lq_place(10000, rc.rate); i++)
								EXPECT_LE(db[i], hp_low[i] + 1.0) << what << " against Freq 10000";
					} else if (type == NOTCH) {
						flat_within_3db([&](double f) {
							return f <= warped(place, 1 / stop, rc.rate) || f >= warped(place, stop, rc.rate);
						});
						EXPECT_LT(noise_gain_db(out, skip, n, place, rc.rate), -20.0) << what;
					} else {
						// A twelfth-octave sweep from an octave below the place
						// to the top of the band finds the peak.
						double best = -1e9, best_f = 0;
						for (double f = place / 2; f < 0.95 * rc.rate / 2; f *= std::pow(2.0, 1.0 / 12)) {
							const double g = noise_gain_db(out, skip, n, f, rc.rate);
							if (g > best) {
								best = g;
								best_f = f;
							}
						}
						EXPECT_LE(std::fabs(std::log2(best_f / place)), 1.0 / 3) << what << " peak at " << best_f;
					}
				}
		}
}

// Up to the old top of LQ's single step (fi 512) and in HQ, the Filter's
// output stays bit for bit what it was: a fingerprint of renders of every
// form, roll-off and both modes at two rates, with and without resonance.
TEST(Filter, OutputBelowTheSingleStepTopStaysTheSame)
{
	uint64_t h = 1469598103934665603ull;
	for (int rate : { 44100, 22050 })
		for (int mode : { 0, 2 })
			for (int type = 0; type < 4; type++)
				for (int rolloff : { 0, 3 })
					for (int res : { 0, 1200 })
						for (int freq : { 300, 2500, rate == 44100 ? 6900 : 3500 }) {
							effect_fixture fx(tsynth_filter, rate);
							ASSERT_NE(fx.net, nullptr);
							fx.set(C_TYPE, type);
							fx.set(C_MODE, mode);
							fx.set(C_ROLLOFF, rolloff);
							fx.set(C_RESONANCE, res);
							fx.set(C_FREQ, freq);
							tsynth_do_command(fx.mod, TSYNTH_CMD_SETUP_FINISHED, fx.net);
							fx.play(half_noise);
							std::vector<float> l;
							fx.render(2048, &l);
							for (float v : l) {
								uint32_t bits;
								memcpy(&bits, &v, 4);
								h = (h ^ bits) * 1099511628211ull;
							}
						}
	EXPECT_EQ(h, 7312320847500193756ull);
}
