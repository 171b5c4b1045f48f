// Probe songs, one per case, each rendered and measured by what it sounds
// like: a volume set without a note or with a gliding note on a song played
// by the program itself, the LQ filter's top range, the EQ's High band at low
// sample rates, a delay held at full feedback, four Vorbis voices at the top
// pitch and float samples at the float's limit.
#include "base/ofs.h"
#include "engine/xm_fixture.h"
#include "support/net_harness.h"
#include "support/ogg_file.h"
#include "support/test_env.h"
#include "synth/effect_fixture.h"
#include "synth/module_helpers.h"
#include "synth/modules/modules.h"
#include "synth/modules/vorbis_player.h"
#include "synth/sampler.h"
#include "synth/sampler_clean.h"
#include <cmath>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

typedef std::vector<uint8_t> bytes;

// ---- A MOD song played by the program ----

struct mod_cell
{
	int row, period, instrument, effect, param;   // channel 0
};

void be16(bytes& b, unsigned v)
{
	b.push_back((uint8_t)(v >> 8));
	b.push_back((uint8_t)v);
}

// One 64-row pattern (ended early by a D00 on `last_row`), instrument 1 a
// looped square that sounds for as long as nothing stops it.
bytes mod_file(const std::vector<mod_cell>& cells, int last_row)
{
	const int frames = 1000;
	bytes f(20, 0);
	for (int k = 0; k < 31; k++) {
		for (int i = 0; i < 22; i++) f.push_back(0);
		be16(f, k == 0 ? frames / 2 : 0);
		f.push_back(0);
		f.push_back(64);
		be16(f, 0);
		be16(f, k == 0 ? frames / 2 : 1);
	}
	f.push_back(1);
	f.push_back(127);
	for (int i = 0; i < 128; i++) f.push_back(0);
	for (char c : std::string("M.K.")) f.push_back((uint8_t)c);
	std::vector<mod_cell> all = cells;
	all.push_back({ last_row, 0, 0, 0xD, 0 });
	bytes pat((size_t)64 * 4 * 4, 0);
	for (const mod_cell& c : all) {
		uint8_t* d = &pat[(size_t)c.row * 4 * 4];
		d[0] = (uint8_t)((c.instrument & 0xF0) | ((c.period >> 8) & 0x0F));
		d[1] = (uint8_t)c.period;
		d[2] = (uint8_t)((c.instrument & 0x0F) << 4 | c.effect);
		d[3] = (uint8_t)c.param;
	}
	f.insert(f.end(), pat.begin(), pat.end());
	for (int i = 0; i < frames; i++) f.push_back((uint8_t)((i / 25) % 2 ? 90 : -90));
	return f;
}

// The left channel of `kalder FILE -o OUT.wav` (16-bit stereo), scaled to 1.
std::vector<float> render_song(const bytes& song, const std::string& name, const char* ext = ".mod")
{
	const std::string path = test_dir() + "/work/" + name + ext, out = test_dir() + "/work/" + name + ".wav";
	EXPECT_TRUE(write_file(path, std::string(song.begin(), song.end())));
	std::string log;
	EXPECT_EQ(run_kalder({ path, "-o", out }, &log, true), 0) << log;
	const std::string wav = read_file(out);
	std::vector<float> l;
	for (size_t i = 44; i + 3 < wav.size(); i += 4) {
		int16_t v;
		memcpy(&v, wav.data() + i, 2);
		l.push_back((float)v / 32768.0f);
	}
	return l;
}

const long ROW = 5292;   // frames of a row at speed 6, 125 BPM, 44.1 kHz

// ---- Measures ----

// Output over input power of the tones of `freqs` in a multi-tone render, in dB.
double band_gain_db(const std::vector<float>& out, long from, const std::vector<double>& freqs, int rate, double amp)
{
	double p = 0;
	for (double f : freqs) {
		const double g = tone_level(out, (size_t)from, out.size(), f, rate) / amp;
		p += g * g;
	}
	return 10 * std::log10(p / (double)freqs.size() + 1e-30);
}

std::vector<double> tones(double lo, double hi, double step)
{
	std::vector<double> f;
	for (double x = lo; x <= hi + 1e-9; x += step) f.push_back(x);
	return f;
}

// A sum of equal tones at `freqs`, each of amplitude `amp`, phases spread.
effect_test::signal_fn multi_tone(std::vector<double> freqs, int rate, double amp)
{
	return [freqs, rate, amp](int, long i) {
		double s = 0;
		for (size_t k = 0; k < freqs.size(); k++) s += amp * std::sin(2 * M_PI * freqs[k] * (double)i / rate + 1.7 * (double)k);
		return (float)s;
	};
}

effect_test::signal_fn noise(float amp)
{
	return [amp](int ch, long i) {
		uint32_t x = (uint32_t)i * 2654435761u + (uint32_t)ch * 97u;
		x ^= x >> 15;
		x *= 2246822519u;
		x ^= x >> 13;
		return amp * ((float)(x & 0xFFFF) / 32768.0f - 1.0f);
	};
}

// ---- Filter ----

enum { F_VOLUME, F_FREQ, F_RESONANCE, F_TYPE, F_RESPONSE, F_MODE, F_IMPULSE, F_MIX, F_ROLLOFF = 12 };

// A Filter in LQ mode at `freq`, fed `signal`: the left output of `frames`.
std::vector<float> filter_lq(int rate, int freq, int type, int rolloff, int resonance, effect_test::signal_fn signal,
	long frames)
{
	effect_fixture fx(tsynth_filter, rate);
	fx.set(F_MODE, 2);
	fx.set(F_TYPE, type);
	fx.set(F_ROLLOFF, rolloff);
	fx.set(F_RESONANCE, resonance);
	fx.set(F_FREQ, freq);
	fx.event(TSYNTH_CMD_RESET_PHASE);
	fx.play(std::move(signal));
	std::vector<float> l;
	fx.render(frames, &l);
	return l;
}

// ---- EQ ----

enum { EQ_LOW, EQ_MIDDLE, EQ_HIGH };

std::vector<float> eq(int rate, int low, int middle, int high, effect_test::signal_fn signal, long frames)
{
	effect_fixture fx(tsynth_eq, rate);
	fx.set(EQ_LOW, low);
	fx.set(EQ_MIDDLE, middle);
	fx.set(EQ_HIGH, high);
	fx.play(std::move(signal));
	std::vector<float> l;
	fx.render(frames, &l);
	return l;
}

// ---- Delay ----

enum { D_DRY, D_WET, D_DELAY_L, D_DELAY_R, D_UNIT = 8, D_FEEDBACK = 10 };

// A Delay of 250 ms, wet only, at `feedback`, fed `signal`.
std::vector<float> delay(int feedback, effect_test::signal_fn signal, long frames)
{
	effect_fixture fx(tsynth_delay, 44100);
	fx.set(D_DRY, 0);
	fx.set(D_UNIT, 1);
	fx.set(D_DELAY_L, 250);
	fx.set(D_DELAY_R, 250);
	fx.set(D_FEEDBACK, feedback);
	fx.play(std::move(signal));
	std::vector<float> l;
	fx.render(frames, &l);
	return l;
}

// ---- Vorbis player ----

enum { VP_C_ORIG_SPEED = 1, VP_C_TRANSPOSE = 3, VP_C_POLYPHONY = 5, VP_C_REPEAT = 6 };

// ---- The table ----

// Closes the network however the case ends.
struct net_scope
{
	tsynth_net* net;
	~net_scope()
	{
		if (net) tsynth_close(net);
	}
};

struct probe
{
	const char* name;
	std::function<void()> run;
};

}  // namespace

TEST(SoundProbe, EachSongSoundsAsItsCaseAsks)
{
	const std::vector<probe> probes = {
		{ "a volume of 0 without a note silences the sounding note",
			[] {
				// Note on row 0, C00 alone on row 4, the song ends after row 7.
				std::vector<float> l = render_song(mod_file({ { 0, 428, 1, 0, 0 }, { 4, 0, 0, 0xC, 0 } }, 7), "c00");
				ASSERT_GE(l.size(), (size_t)(8 * ROW));
				EXPECT_GT(rms(l, ROW, 4 * ROW), 0.05);
				// The Sampler's gain glides to 0 within row 4; after it, silence.
				EXPECT_EQ(peak(l, 5 * ROW, l.size()), 0.0f);
			} },
		{ "a bare instrument number brings the note back to full volume",
			[] {
				// Note at volume 16 (C10), then instrument 1 alone on row 4.
				std::vector<float> l =
					render_song(mod_file({ { 0, 428, 1, 0xC, 0x10 }, { 4, 0, 1, 0, 0 } }, 7), "bare_instrument");
				ASSERT_GE(l.size(), (size_t)(8 * ROW));
				const double before = rms(l, ROW, 4 * ROW), after = rms(l, 5 * ROW, 8 * ROW);
				EXPECT_GT(before, 0.005);
				EXPECT_GT(after / before, 2.5);
			} },
		{ "a delayed bare instrument number raises the note when its delay runs out",
			[] {
				// Note at volume 16, then instrument 1 alone on row 4, delayed 3 ticks.
				std::vector<float> l =
					render_song(mod_file({ { 0, 428, 1, 0xC, 0x10 }, { 4, 0, 1, 0xE, 0xD3 } }, 7), "delayed_instrument");
				ASSERT_GE(l.size(), (size_t)(8 * ROW));
				const double before = rms(l, ROW, 4 * ROW), after = rms(l, 5 * ROW, 8 * ROW);
				EXPECT_NEAR(rms(l, 4 * ROW, 4 * ROW + ROW / 2 - 200) / before, 1.0, 0.1);
				EXPECT_GT(after / before, 2.5);
			} },
		{ "a note with tone portamento and a volume column sets the gliding note's volume",
			[] {
				// Note at volume 38 on row 0; on row 4 a note gliding to it (3FF)
				// with volume 8; the song ends after row 7.
				xm_fixture::xm_file x;
				x.patterns = { { 8, { { 0, 0, 49, 1, 0x10 + 38, 0, 0 }, { 4, 0, 53, 0, 0x10 + 8, 0x3, 0xFF } } } };
				x.instruments = { xm_fixture::tone("lead") };
				std::vector<float> l = render_song(x.build(), "glide_volume", ".xm");
				ASSERT_GE(l.size(), (size_t)(8 * ROW));
				const double before = rms(l, ROW, 4 * ROW), after = rms(l, 5 * ROW, 8 * ROW);
				EXPECT_GT(before, 0.005);
				EXPECT_NEAR(after / before, 8.0 / 38.0, 0.08) << before << " before, " << after << " after";
			} },
		{ "a note with tone portamento and an instrument number after C00 plays at full volume",
			[] {
				// Note on row 0, C00 on row 2, on row 4 a note with instrument 1
				// gliding to it (3FF).
				std::vector<float> l = render_song(
					mod_file({ { 0, 428, 1, 0, 0 }, { 2, 0, 0, 0xC, 0 }, { 4, 381, 1, 0x3, 0xFF } }, 7), "glide_instrument");
				ASSERT_GE(l.size(), (size_t)(8 * ROW));
				const double full = rms(l, ROW / 2, 2 * ROW);
				EXPECT_GT(full, 0.05);
				EXPECT_EQ(peak(l, 3 * ROW, 4 * ROW), 0.0f);
				EXPECT_NEAR(rms(l, 5 * ROW, 8 * ROW) / full, 1.0, 0.15);
			} },
		{ "LQ low-pass opens past 8 kHz at 44.1 kHz",
			[] {
				const std::vector<double> band = tones(9000, 16000, 500);
				auto render = [&](int freq) { return filter_lq(44100, freq, 0, 0, 0, multi_tone(band, 44100, 0.02), 32768); };
				const double at8 = band_gain_db(render(8000), 8192, band, 44100, 0.02);
				const double at14 = band_gain_db(render(14000), 8192, band, 44100, 0.02);
				EXPECT_GE(at14, at8 + 3) << at8 << " dB at 8 kHz, " << at14 << " dB at 14 kHz";
			} },
		{ "LQ low-pass opens past 8 kHz at 22.05 kHz",
			[] {
				const std::vector<double> band = tones(7000, 10500, 250);
				auto render = [&](int freq) { return filter_lq(22050, freq, 0, 0, 0, multi_tone(band, 22050, 0.02), 16384); };
				const double at8 = band_gain_db(render(8000), 4096, band, 22050, 0.02);
				const double at14 = band_gain_db(render(14000), 4096, band, 22050, 0.02);
				EXPECT_GE(at14, at8 + 3) << at8 << " dB at 8 kHz, " << at14 << " dB at 14 kHz";
			} },
		{ "LQ keeps the corner below the old limit and passes low tones at 14 kHz",
			[] {
				// 1 kHz is in the pass band of every setting; at 2 kHz cutoff (the
				// single step) a 6 kHz tone is cut well down.
				const std::vector<double> low = { 1000 }, high = { 6000 };
				auto level = [](int freq, const std::vector<double>& f) {
					return band_gain_db(filter_lq(44100, freq, 0, 0, 0, multi_tone(f, 44100, 0.2), 16384), 4096, f, 44100, 0.2);
				};
				EXPECT_NEAR(level(14000, low), 0.0, 1.5);
				EXPECT_LT(level(4000, high), -12.0);
			} },
		{ "LQ 48 dB forms stay bounded at the top of Freq at both rates",
			[] {
				for (int rate : { 44100, 22050 })
					for (int type = 0; type < 4; type++)
						for (int res : { 0, 1530 }) {
							std::vector<float> l = filter_lq(rate, 14000, type, 3, res, noise(0.5f), rate * 2);
							ASSERT_TRUE(all_finite(l)) << rate << " type " << type << " resonance " << res;
							if (res == 0) {
								EXPECT_LT(peak(l, 0, l.size()), 4.0f) << rate << " type " << type;
							}
						}
			} },
		{ "EQ High cuts and lifts without a comb at 22.05 kHz",
			[] {
				const int rate = 22050;
				auto gain = [&](int low, int middle, int high, double f) {
					const std::vector<double> one = { f };
					return band_gain_db(eq(rate, low, middle, high, multi_tone(one, rate, 0.25), 16384), 4096, one, rate, 0.25);
				};
				EXPECT_LT(gain(256, 256, 0, 9000), -5.0);
				EXPECT_GT(gain(256, 256, 0, 1000), -1.0);
				// The High band alone, doubled: no hole where three frames of
				// delay cancel the input (7350 Hz), no lift beyond the doubling.
				EXPECT_GT(gain(0, 0, 512, 7350), -3.0);
				EXPECT_LT(gain(0, 0, 512, 3700), 11.0);
			} },
		{ "EQ keeps its crossover coefficient at 44.1 and 48 kHz",
			[] {
				for (int rate : { 44100, 48000 }) {
					effect_fixture fx(tsynth_eq, rate);
					// Four controller words, the low coefficient and its eight poles come first.
					const float* hf = (const float*)((const int32_t*)fx.net->mods[fx.mod].data + 4) + 9;
					EXPECT_EQ(*hf, (float)(2.0 * std::sin(M_PI * 5000.0 / rate))) << rate;
				}
			} },
		{ "Delay at full Feedback holds its echoes for 10 s",
			[] {
				// A 50 ms burst, then silence; echoes every 250 ms.
				auto burst = [](int, long i) { return i < 2205 ? 0.5f * (float)std::sin(i * 0.05) : 0.0f; };
				std::vector<float> l = delay(32768, burst, 44100 * 11);
				const double first = rms(l, 11025, 11025 + 2205);
				const double late = rms(l, 40 * 11025, 40 * 11025 + 2205);
				EXPECT_GT(first, 0.3);
				EXPECT_NEAR(20 * std::log10(late / first), 0.0, 0.5);
			} },
		{ "Delay passes a loud input into its line untouched and bounds a steady loop",
			[] {
				auto loud = [](int, long i) { return i < 2205 ? 2.0f * (float)std::sin(i * 0.05) : 0.0f; };
				std::vector<float> l = delay(32768, loud, 11025 + 2205);
				EXPECT_NEAR(peak(l, 11025, 11025 + 2205), 2.0f, 0.01f);
				// A tone in step with the delay, for ever: the loop stays bounded.
				auto steady = [](int, long i) { return (float)std::sin(2 * M_PI * (double)i / 441.0); };
				std::vector<float> s = delay(32768, steady, 44100 * 5);
				ASSERT_TRUE(all_finite(s));
				EXPECT_LT(peak(s, 0, s.size()), 4.0f);
			} },
		{ "Vorbis player: four voices at the top pitch cost at most four times the same at pitch 0",
			[] {
				const std::vector<int16_t> source = ogg_test_frames(20000, 1);
				const std::string file = make_ogg(source, 1, 44100, "top");
				ASSERT_FALSE(file.empty()) << "oggenc (vorbis-tools) is missing or failed";
				// Four voices of the file, repeating, at `pitch` and `transpose`:
				// what decoding cost, and the left output.
				struct cost
				{
					int64_t decoded, seeks;
					int32_t step, step_frac;
					std::vector<float> l;
				};
				const long frames = 4096;
				auto play = [&](int pitch, int transpose) {
					cost c {};
					framework_scope fw;
					tsynth_net* net = harness_net_new(44100, TSYNTH_NET_FLAG_NO_MIDI | TSYNTH_NET_FLAG_NO_VISUAL);
					EXPECT_NE(net, nullptr);
					if (!net) return c;
					net_scope keep{ net };
					net->global_volume = 256;
					const int mod = tsynth_add_module(-1, tsynth_vplayer, nullptr, 0, 0, 0, 0, 125, 6, net);
					tsynth_make_link(0, mod, net);
					void* chunk = tsynth_new_chunk(mod, 0, file.size(), 0, 0, net);
					EXPECT_NE(chunk, nullptr);
					if (!chunk) return c;
					memcpy(chunk, file.data(), file.size());
					tsynth_do_command(mod, TSYNTH_CMD_SETUP_FINISHED, net);
					set_real(net, mod, VP_C_ORIG_SPEED, 0);
					set_real(net, mod, VP_C_REPEAT, 1);
					set_real(net, mod, VP_C_POLYPHONY, 4);
					set_real(net, mod, VP_C_TRANSPOSE, transpose);
					std::vector<timed_event> notes;
					for (int v = 0; v < 4; v++) notes.push_back(note_on_at(0, mod, v + 1, pitch));
					std::vector<float> r;
					render_with(net, frames, notes, &c.l, &r);
					const vplayer_data* d = (const vplayer_data*)net->mods[mod].data;
					c.decoded = d->frames_decoded;
					c.seeks = d->seeks;
					c.step = d->dec[0].step;
					c.step_frac = d->dec[0].step_frac;
					for (int v = 0; v < 4; v++) EXPECT_TRUE(d->dec[v].playing) << v;
					return c;
				};
				const cost top = play(-0x7000000, 256), zero = play(0, 128);
				// The top of the frequency table: thousands of frames per frame.
				EXPECT_GT(top.step, 8 * VP_RING);
				ASSERT_TRUE(all_finite(top.l));
				// A seek costs the decoder about a thousand decoded frames
				// (measured: 400 to 1200 for short and long files).
				const int64_t seek_cost = 1024;
				const int64_t top_cost = top.decoded + top.seeks * seek_cost, zero_cost = zero.decoded + zero.seeks * seek_cost;
				EXPECT_LE(top_cost, 4 * zero_cost) << top.decoded << " frames and " << top.seeks << " seeks at the top, "
												   << zero.decoded << " frames and " << zero.seeks << " at pitch 0";
				// It sounds as the step's scatter of the file does: positions
				// k x step (modulo the repeated file), interpolated, summed
				// over the four voices, at the same level within 3 dB.
				int ch = 0;
				const std::vector<int16_t> pcm = decode_ogg(file, &ch);
				ASSERT_EQ(ch, 1);
				const int64_t total = (int64_t)pcm.size();
				ASSERT_GT(total, 0);
				double want = 0, got = 0;
				int64_t Z = 0, frac = 0;
				for (long k = 0; k < frames; k++) {
					const int a = pcm[(size_t)(Z % total)], b = pcm[(size_t)((Z + 1) % total)];
					const int val = (int)(((65535 - frac) * a) >> 16) + (int)((frac * b) >> 16);
					const double x = 4.0 * val / 32768.0;
					want += x * x;
					got += (double)top.l[(size_t)k] * top.l[(size_t)k];
					frac += top.step_frac;
					Z += top.step;
					if (frac > 0xFFFF) {
						Z++;
						frac -= 0x10000;
					}
				}
				EXPECT_NEAR(10 * std::log10(got / want), 0.0, 3.0) << got << " against " << want;
			} },
		{ "float samples at the float's limit play bounded through a reverb",
			[] {
				framework_scope fw;
				tsynth_net* net = harness_net_new(44100, TSYNTH_NET_FLAG_NO_MIDI | TSYNTH_NET_FLAG_NO_VISUAL);
				ASSERT_NE(net, nullptr);
				net_scope keep{ net };
				net->global_volume = 256;
				const int smp = tsynth_add_module(-1, tsynth_sampler, nullptr, 0, 0, 0, 0, 125, 6, net);
				const int rev = tsynth_add_module(-1, tsynth_reverb, nullptr, 0, 0, 0, 0, 125, 6, net);
				tsynth_make_link(rev, smp, net);
				tsynth_make_link(0, rev, net);
				tsynth_do_command(smp, TSYNTH_CMD_SETUP_FINISHED, net);
				tsynth_do_command(rev, TSYNTH_CMD_SETUP_FINISHED, net);
				const int n = 8192;
				float* p = (float*)sampler_new_sample_slot("huge", smp, (size_t)n * 4, 32, 1, 44100, net, 0);
				ASSERT_NE(p, nullptr);
				for (int i = 0; i < n; i++) p[i] = (i / 20) % 2 ? 3.4e38f : -3.4e38f;
				std::vector<float> l, r;
				render_with(net, 44100, { note_on_at(0, smp, 1, 60 * 256) }, &l, &r);
				ASSERT_TRUE(all_finite(l) && all_finite(r));
				EXPECT_GT(peak(l, 0, l.size()), 0.1f);
				EXPECT_LT(peak(l, 0, l.size()), 100.0f);
				// Loaded data is held to the same limit.
				float v[4] = { 3.4e38f, -3.4e38f, 0.5f, NAN };
				sampler_clean_floats((uint8_t*)v, sizeof(v));
				EXPECT_EQ(v[0], SAMPLER_FLOAT_LIMIT);
				EXPECT_EQ(v[1], -SAMPLER_FLOAT_LIMIT);
				EXPECT_EQ(v[2], 0.5f);
				EXPECT_EQ(v[3], 0.0f);
			} },
	};
	for (const probe& p : probes) {
		SCOPED_TRACE(p.name);
		p.run();
	}
}
