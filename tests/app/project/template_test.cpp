// The built-in template: the embedded file is the generator's output and holds
// the project values it must; every MetaModule's inner project loads; and the
// sound, rendered offline at 44100 Hz with one note on one source module, is
// silent at rest, neither faint nor clipping, dies away after the release, and
// sounds like what each module is named after.
#include "app/project/project_files.h"
#include "base/ofs.h"
#include "base/omem.h"
#include "engine/engine.h"
#include "engine/metamodule.h"
#include "engine/project.h"
#include "engine/render.h"
#include "engine/rings.h"
#include "support/test_env.h"
#include "synth/modules/modules.h"
#include "synth/net.h"
#include <gtest/gtest.h>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include <unistd.h>

namespace {

constexpr int RATE = 44100;
constexpr int WINDOW = RATE / 20;   // 50 ms
// The engine runs with no GUI, no undo and no MIDI, so it can render offline inside a test.
constexpr uint32_t PLAIN = KALDER_ENGINE_FLAG_NO_GUI | KALDER_ENGINE_FLAG_NO_UNDO | KALDER_ENGINE_FLAG_NO_MIDI;

std::vector<uint8_t> embedded()
{
	uint32_t size = 0;
	const uint8_t* data = proj_template_data(&size);
	return std::vector<uint8_t>(data, data + size);
}

// Loads bytes into the engine through a memory file.
int load_bytes(const std::vector<uint8_t>& bytes, uint32_t flags, kalder_engine* e)
{
	// At least one byte is allocated, so an empty input still gets a block; it is freed once the
	// memory fd is closed.
	void* block = omem_new(bytes.size() ? bytes.size() : 1, "test");
	memcpy(block, bytes.data(), bytes.size());
	int fd = ofs_open_in_memory(block, bytes.size());
	int r = kalder_load_proj_from_fd(fd, flags, e);
	ofs_close(fd);
	omem_free(block);
	return r;
}

double db(double rms)
{
	// Zero RMS maps to a -400 dB floor instead of log10(0); for example, an RMS of 0.1 gives -20
	// dB.
	return rms > 0 ? 20 * std::log10(rms) : -400;
}

// The template in a window-less engine, rendered piece by piece.
struct template_engine
{
	kalder_engine e;
	uint32_t next_id = 1;
	template_engine()
	{
		kalder_engine_init(PLAIN, RATE, nullptr, nullptr, nullptr, nullptr, &e);
		EXPECT_EQ(load_bytes(embedded(), 0, &e), 0);
	}
	~template_engine() { kalder_engine_close(&e); }

	void note(uint32_t command, int mod, int id, int note)
	{
		tsynth_event ev;
		memset(&ev, 0, sizeof(ev));
		ev.command = command;
		ev.id = id;
		ev.note = (int16_t)note;
		ev.velocity = 256;
		// For example, C4 (48) gives (120 - 48) * 256 = 18432.
		ev.pitch = (120 - note) * 256;
		// The event goes straight to the given module's queue.
		kalder_add_tsynth_event_UNSAFE(mod, &ev, &e);
	}
	// Stereo frames appended to out (interleaved).
	void render(int frames, std::vector<float>& out)
	{
		// Appends: out grows by frames * 2 floats and the engine writes into the new tail, so
		// earlier audio is kept.
		size_t at = out.size();
		out.resize(at + (size_t)frames * 2);
		kalder_render_req req;
		memset(&req, 0, sizeof(req));
		req.out_type = KALDER_SAMPLE_FLOAT;
		req.out_buf = out.data() + at;
		req.out_channels = 2;
		req.frames = frames;
		kalder_render_piece_of_sound(&req, &e);
	}
};

// RMS of each 50 ms window, in dBFS.
std::vector<double> window_levels(const std::vector<float>& s)
{
	std::vector<double> v;
	// Each window is 2205 stereo frames (4410 floats) with both channels in one RMS; a partial
	// window at the end is dropped.
	for (size_t w = 0; (w + 1) * WINDOW * 2 <= s.size(); w++) {
		double sum = 0;
		for (size_t i = w * WINDOW * 2; i < (w + 1) * WINDOW * 2; i++) sum += (double)s[i] * s[i];
		v.push_back(db(std::sqrt(sum / (WINDOW * 2))));
	}
	return v;
}

// Power spectrum (Hann window) of n mono frames from `first`; n a power of two.
std::vector<double> spectrum(const std::vector<float>& s, size_t first, size_t n)
{
	std::vector<std::complex<double>> a(n);
	for (size_t i = 0; i < n; i++) {
		// Left and right are averaged to mono, then scaled by a Hann window to reduce leakage
		// between bins.
		double m = 0.5 * ((double)s[(first + i) * 2] + s[(first + i) * 2 + 1]);
		a[i] = m * (0.5 - 0.5 * std::cos(2 * M_PI * (double)i / (double)n));
	}
	// Bit-reversal reordering, so the butterflies below can run in place.
	for (size_t i = 1, j = 0; i < n; i++) {
		size_t bit = n >> 1;
		for (; j & bit; bit >>= 1) j ^= bit;
		j ^= bit;
		if (i < j) std::swap(a[i], a[j]);
	}
	// Iterative radix-2 butterflies, with span len doubling from 2 up to n.
	for (size_t len = 2; len <= n; len <<= 1) {
		std::complex<double> w = std::polar(1.0, -2 * M_PI / (double)len);
		for (size_t i = 0; i < n; i += len) {
			std::complex<double> wn = 1;
			for (size_t k = 0; k < len / 2; k++, wn *= w) {
				std::complex<double> u = a[i + k], t = wn * a[i + k + len / 2];
				a[i + k] = u + t;
				a[i + k + len / 2] = u - t;
			}
		}
	}
	// Only the first n/2 bins are kept, since a real input's spectrum is mirrored; bin i is i *
	// RATE / n Hz.
	std::vector<double> p(n / 2);
	for (size_t i = 0; i < n / 2; i++) p[i] = std::norm(a[i]);
	return p;
}

// At 44100 Hz this gives bins about 2.69 Hz wide over about 0.37 s of audio.
constexpr size_t FFT_N = 16384;

double peak_hz(const std::vector<double>& p)
{
	// The search starts at bin 1 and stops one short of the end, so the chosen bin always has two
	// neighbours.
	size_t best = 1;
	for (size_t i = 2; i + 1 < p.size(); i++)
		if (p[i] > p[best]) best = i;
	// Parabolic interpolation on the log magnitudes.
	double a = std::log(p[best - 1] + 1e-30), b = std::log(p[best] + 1e-30), c = std::log(p[best + 1] + 1e-30);
	// The vertex of a parabola through the three log powers gives a fractional bin offset, or 0
	// when the curvature is zero.
	double d = (a - 2 * b + c) != 0 ? 0.5 * (a - c) / (a - 2 * b + c) : 0;
	return ((double)best + d) * RATE / (double)FFT_N;
}

struct take
{
	std::vector<float> held;      // from the note-on
	std::vector<float> tail;      // from the note-off
	// The engine's clip count, copied after rendering.
	int clip = 0;
};

// One note on one module, held for `hold` seconds, then released and rendered
// until a window is below -60 dBFS or 4 s have passed.
take play(int mod, int note_num, double hold)
{
	template_engine t;
	take r;
	t.note(TSYNTH_CMD_NOTE_ON, mod, 7, note_num);
	int frames = (int)(hold * RATE);
	// Rendered in 1024-frame pieces with the remainder last; 0.8 s is 35280 frames, which is 34
	// full pieces plus 464.
	for (int done = 0; done < frames; done += 1024) t.render(std::min(1024, frames - done), r.held);
	t.note(TSYNTH_CMD_NOTE_OFF, mod, 7, note_num);
	// 80 windows of 50 ms is the 4 s cap; the loop stops at the first window below -60 dBFS.
	for (int w = 0; w < 80; w++) {
		size_t at = r.tail.size();
		t.render(WINDOW, r.tail);
		// Only the window just rendered is measured.
		std::vector<float> last(r.tail.begin() + (long)at, r.tail.end());
		if (window_levels(last)[0] < -60) break;
	}
	r.clip = t.e.clip;
	return r;
}

// C5 is twelve notes above C4, so the keys test expects twice the frequency.
constexpr int C2 = 24, C4 = 48, C5 = 60;

struct block
{
	std::string id;
	std::string payload;
	int32_t value() const
	{
		int32_t v = 0;
		// Only a 4-byte payload gives a value; any other size reads as 0.
		if (payload.size() == 4) memcpy(&v, payload.data(), 4);
		return v;
	}
};

// The blocks of a project file after its 8-byte header.
std::vector<block> blocks_of(const std::vector<uint8_t>& f)
{
	std::vector<block> out;
	// After the 8-byte header, each block is a 4-byte id, a 4-byte size read in host order, then
	// that many payload bytes.
	size_t at = 8;
	while (at + 8 <= f.size()) {
		uint32_t size;
		memcpy(&size, f.data() + at + 4, 4);
		// Compared against the bytes that remain, so a bad size stops the walk without
		// overflowing; the check below then fails.
		if (size > f.size() - at - 8) break;
		out.push_back({ std::string((const char*)f.data() + at, 4), std::string((const char*)f.data() + at + 8, size) });
		at += 8 + (size_t)size;
	}
	EXPECT_EQ(at, f.size()) << "the blocks fill the file";
	return out;
}

TEST(TemplateFileTest, EmbeddedFileIsTheGeneratorsAndItsInnerProjectsLoad)
{
	framework_scope fw;
	std::vector<uint8_t> f = embedded();
	ASSERT_GT(f.size(), 8u);
	EXPECT_EQ(std::string((const char*)f.data(), 8), std::string("KLDR\0\0\0\0", 8));
	std::vector<block> b = blocks_of(f);
	// Returns the value of the first block with that id; a missing block is recorded as a failure
	// and gives -1.
	auto first = [&](const char* id) {
		for (const block& x : b)
			if (x.id == id) return x.value();
		ADD_FAILURE() << "no " << id;
		return -1;
	};
	EXPECT_EQ((uint32_t)first("BVER"), 0x02000001u);
	EXPECT_EQ(first("SFGS"), 9);
	EXPECT_EQ(first("FLGS"), 0);
	EXPECT_EQ(first("BPM "), 125);
	EXPECT_EQ(first("GVOL"), 130);
	for (const block& x : b) EXPECT_NE(x.id, "PEND") << "the template holds no pattern";

	kalder_engine e;
	kalder_engine_init(PLAIN, RATE, nullptr, nullptr, nullptr, nullptr, &e);
	ASSERT_EQ(load_bytes(f, 0, &e), 0);
	// Every pattern slot must be empty after loading.
	for (int p = 0; p < e.pats_num; p++) EXPECT_EQ(e.pats[p], nullptr);
	// Handlers that no module of any inner project may use.
	const tsynth_handler banned[] = { tsynth_sampler, tsynth_vplayer, tsynth_input, tsynth_gpio, tsynth_metamodule };
	for (int meta : { 7, 8, 9, 16, 17, 18 }) {
		SCOPED_TRACE(meta);
		ASSERT_EQ(e.net->mods[meta].handler, tsynth_metamodule);
		// Each of these MetaModules must load an inner engine, whose module 1 must be in use and
		// be a generator.
		kalder_engine* in = metamodule_get_engine(meta, e.net);
		ASSERT_NE(in, nullptr) << "chunk 0 did not load";
		ASSERT_TRUE(tsynth_module_used(1, in->net)) << "no module takes the notes";
		EXPECT_TRUE(in->net->mods[1].flags & TSYNTH_FLAG_GENERATOR);
		for (uint32_t m = 1; m < in->net->mods_num; m++)
			for (tsynth_handler h : banned)
				if (tsynth_module_used((int)m, in->net)) {
					EXPECT_NE(in->net->mods[m].handler, h) << m;
				}
	}
	kalder_engine_close(&e);

	// The generator writes the same bytes again, and they are the committed file.
	std::string out = test_dir() + "/tmp/template_again.kalder";
	// The generator is run as a shell command, with both paths single-quoted.
	ASSERT_EQ(system(("'" KALDER_MAKE_TEMPLATE "' '" + out + "'").c_str()), 0);
	std::string again = read_file(out), committed = read_file(std::string(KALDER_SOURCE_DIR) + "/app/project/template/template.kalder");
	unlink(out.c_str());
	EXPECT_TRUE(again == std::string(f.begin(), f.end())) << "the embedded template is not the generator's output";
	// The committed file must match the fresh output byte for byte.
	EXPECT_TRUE(committed == again);
}

enum kind { KEYS, BASS, PAD, DRUM };

TEST(TemplateSoundTest, EverySourceSoundsLikeItsName)
{
	framework_scope fw;
	{
		template_engine t;
		std::vector<float> rest;
		// Half a second with no notes; every window must be below -90 dBFS and nothing may clip.
		t.render(RATE / 2, rest);
		for (double l : window_levels(rest)) ASSERT_LT(l, -90) << "the template is not silent at rest";
		EXPECT_EQ(t.e.clip, 0);
	}
	const struct
	{
		int mod;
		const char* name;
		kind k;
	} sources[] = {
		{ 1, "Keys1", KEYS }, { 4, "Keys4", KEYS }, { 5, "Keys2", KEYS }, { 6, "Bass1", BASS }, { 7, "Bass2", BASS },
		{ 8, "Bass3", BASS }, { 9, "Pad3", PAD }, { 10, "Pad1", PAD }, { 11, "Pad2", PAD }, { 12, "DrumSynth", DRUM },
		{ 14, "Keys5", KEYS }, { 15, "Keys3", KEYS }, { 16, "Snare", DRUM }, { 17, "Pad4", PAD },
		{ 18, "FM Noise Drum", DRUM },
	};
	for (auto& s : sources) {
		SCOPED_TRACE(s.name);
		// Bass plays at C2 and everything else at C4; pads are held longest and drums shortest.
		int note = s.k == BASS ? C2 : C4;
		double hold = s.k == DRUM ? 0.6 : (s.k == PAD ? 1.2 : 0.8);
		take r = play(s.mod, note, hold);
		std::vector<double> held = window_levels(r.held), tail = window_levels(r.tail);
		double peak = -400;
		for (double l : held) peak = std::max(peak, l);
		for (double l : tail) peak = std::max(peak, l);
		// The loudest window, held or tail, must lie between -24 and -1 dBFS.
		EXPECT_GE(peak, -24);
		EXPECT_LE(peak, -1);
		EXPECT_EQ(r.clip, 0);
		// The last window is where play stopped, either below -60 or after the 4 s cap.
		EXPECT_LT(tail.back(), -60) << "still sounding 4 s after the release";
		switch (s.k) {
		case KEYS: {
			// Analyses 16384 frames from 0.2 s, which needs 25204 frames; 0.8 s gives 35280.
			double f4 = peak_hz(spectrum(r.held, RATE / 5, FFT_N));
			take hi = play(s.mod, C5, 0.8);
			double f5 = peak_hz(spectrum(hi.held, RATE / 5, FFT_N));
			EXPECT_NEAR(f5 / f4, 2.0, 0.06) << f4 << " Hz at C4, " << f5 << " Hz at C5";
			break;
		}
		case BASS: {
			std::vector<double> p = spectrum(r.held, RATE / 5, FFT_N);
			double low = 0, all = 0;
			for (size_t i = 1; i < p.size(); i++) {
				all += p[i];
				// A bin is below 400 Hz up to i = 148 (148 * 44100 / 16384 ≈ 398 Hz); bin 0 (DC)
				// is left out of both sums.
				if ((double)i * RATE / FFT_N < 400) low += p[i];
			}
			EXPECT_GE(low / all, 0.8);
			break;
		}
		case PAD:
			// A 1.2 s hold gives 24 windows; window 20 (about 1.0 s) must not be more than 0.1 dB
			// below window 2 (about 0.1 s).
			EXPECT_GE(held[20], held[2] - 0.1);
			break;
		case DRUM: {
			double before = -400;
			// The loudest of the first ten windows (0.5 s); window 10 exists because a 0.6 s hold
			// gives 12, and it must be at least 20 dB quieter.
			for (size_t w = 0; w < 10 && w < held.size(); w++) before = std::max(before, held[w]);
			EXPECT_LE(held[10], before - 20);
			break;
		}
		}
	}
}

}
