// Sample files of the Sampler: WAV, AIFF/AIFC and XI import (files made by sox,
// by the test's own writers and taken from the corpus), malformed files, the
// external converter's contract (a stand-in program on PATH), WAV export and
// its round trip, the new/delete/raw/picture cores and `sampler_load`.
#include "sampler_fixture.h"
#include "base/ofs.h"
#include "base/olog.h"
#include "support/corpus.h"
#include "synth/sampler_files.h"
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Little-endian encoding that keeps only the lowest `bytes` bytes, low byte first. For example,
// le(0x1234, 2) gives 0x34 0x12, and a rate of -1 converted to uint32_t gives four 0xFF bytes.
std::string le(uint32_t v, int bytes)
{
	std::string s;
	for (int i = 0; i < bytes; i++) s += (char)(v >> (8 * i));
	return s;
}

// Big-endian counterpart of le, used for the AIFF chunks. For example, be(40, 4) gives 00 00 00
// 28.
std::string be(uint32_t v, int bytes)
{
	std::string s;
	for (int i = bytes - 1; i >= 0; i--) s += (char)(v >> (8 * i));
	return s;
}

// Builds a RIFF chunk: a four-character id, the body size in little-endian, the body, and a zero
// pad byte when the size is odd. The size field leaves out the pad, so a 33-byte body takes 8 + 33
// + 1 = 42 bytes. `id` must point at four readable characters.
std::string wchunk(const char* id, const std::string& body)
{
	std::string s = std::string(id, 4) + le((uint32_t)body.size(), 4) + body;
	if (body.size() & 1) s += '\0';
	return s;
}

// Builds a 16-byte PCM fmt body whose block align and byte rate are derived. Two channels of 24
// bits at 96000 Hz give block 6 and 576000 bytes per second. Because of integer division, 12-bit
// mono gives block 1.
std::string fmt_chunk(int format, int channels, int rate, int bits)
{
	const int block = channels * bits / 8;
	return wchunk("fmt ", le(format, 2) + le(channels, 2) + le(rate, 4) + le(rate * block, 4) + le(block, 2) + le(bits, 2));
}

// The body is a 36-byte header whose eighth word is the loop count, then one 24-byte loop record
// holding type, start and end. That makes 60 bytes, the size the export test reads back. The end
// is inclusive: start 10 and end 59 are expected to load as a 50-frame loop. Type 0 is expected as
// a forward loop and type 1 as ping-pong.
std::string smpl_chunk(uint32_t type, uint32_t start, uint32_t end, uint32_t loops = 1)
{
	std::string b;
	for (uint32_t v : { 0u, 0u, 22675u, 60u, 0u, 0u, 0u, loops, 0u }) b += le(v, 4);
	for (uint32_t v : { 0u, type, start, end, 0u, 0u }) b += le(v, 4);
	return wchunk("smpl", b);
}

std::string riff(const std::string& chunks)
{
	// The RIFF size counts "WAVE" plus the chunks, but not the eight bytes of "RIFF" and the size
	// field itself.
	return "RIFF" + le((uint32_t)(4 + chunks.size()), 4) + "WAVE" + chunks;
}

// Produces n 16-bit little-endian values of i*step-30000, wrapping once i*step reaches 60000. With
// step 300, ramp16(100) climbs from -30000 to -300 and would first wrap at i = 200.
std::string ramp16(int n, int step = 300)
{
	std::string s;
	for (int i = 0; i < n; i++) s += le((uint16_t)(int16_t)((i * step) % 60000 - 30000), 2);
	return s;
}

// Writes `data` as the work file `name`; the virtual path.
std::string put_file(const std::string& name, const std::string& data)
{
	// The export test saves to "1:/plain.wav" and reads test_dir()/work/plain.wav, so "1:/" names
	// resolve into this work folder.
	EXPECT_TRUE(write_file(test_dir() + "/work/" + name, data));
	return "1:/" + name;
}

std::string log_tail()
{
	// Asks for the latest log text with a 4096 limit. The returned block is released with
	// omem_free, and a null result becomes an empty string.
	char* t = olog_get_latest(4096);
	std::string s = t ? t : "";
	omem_free(t);
	return s;
}

std::string mark_log()
{
	// The static counter gives every mark a distinct text within the run, so a search never stops
	// at an older mark.
	static int n = 0;
	std::string m = "--mark " + std::to_string(++n) + "--";
	olog_message("%s\n", m.c_str());
	return m;
}

// Log text after the mark.
std::string log_since(const std::string& mark)
{
	std::string t = log_tail();
	// rfind finds the newest occurrence of the mark. If the mark has scrolled out of the 4096-byte
	// tail, the whole tail is returned, which can only make a later find() succeed more easily.
	size_t at = t.rfind(mark);
	return at == std::string::npos ? t : t.substr(at + mark.size());
}

// Chunk 0 holds the instrument. Slot k keeps its header in chunk 2k+1 and its data in chunk 2k+2,
// so slot 2 uses chunks 5 and 6 and slot 4 uses chunks 9 and 10. The helpers below and the raw
// chunk numbers in the tests depend on this layout.
struct SampleFiles : SamplerFixture
{
	// Loads bytes through a memory handle (no converter is tried).
	int load_bytes(const std::string& bytes, int slot)
	{
		// The block has one spare byte, but the memory handle and its size cover only
		// bytes.size(). The handle is closed before its block is freed.
		void* block = omem_new(bytes.size() + 1, "test");
		memcpy(block, bytes.data(), bytes.size());
		int f = ofs_open_in_memory(block, bytes.size());
		ofs_set_size(f, (int64_t)bytes.size());
		// A null name makes the loader read from handle f. Slot -1 loads a whole instrument; any
		// other value loads one slot. In these tests the result is 0 on success and 1 on failure.
		int r = load_instrument_or_sample(nullptr, f, mod, net, slot);
		ofs_close(f);
		omem_free(block);
		return r;
	}
	const uint8_t* header(int k) { return chunk(2 * k + 1); }
	std::string data_of(int k)
	{
		const uint8_t* p = chunk(2 * k + 2);
		return p ? std::string((const char*)p, chunk_bytes(2 * k + 2)) : std::string();
	}
	int rate_of(int k)
	{
		int r = 0;
		// Only the last output, the rate, is asked for; the other outputs are passed as null.
		tsynth_get_chunk_info(mod, 2 * k + 2, net, nullptr, nullptr, &r);
		return r;
	}
	std::string snapshot(int k)
	{
		const uint8_t* h = header(k);
		// Joins the header bytes (or "none"), the data, the data flags and the rate with "|". Two
		// equal snapshots mean the slot was left untouched. The data starts at offset
		// SAMPLER_SHDR_SIZE + 1, which the round-trip test relies on.
		return (h ? std::string((const char*)h, SAMPLER_SHDR_SIZE) : std::string("none")) + "|" + data_of(k) + "|" +
			std::to_string(chunk_flags(2 * k + 2)) + "|" + std::to_string(rate_of(k));
	}
};

// ---- WAV ----

TEST_F(SampleFiles, WavFixturesGiveTheirValuesFormatsAndLoops)
{
	const std::string pcm = ramp16(100);
	std::string s24, s8, f32, i32;
	std::vector<float> want24, want32, wantf;
	for (int i = 0; i < 40; i++) {
		// For i < 40, i*200003 stays below 2^24 (39*200003 = 7800117), so v starts at -8388608 and
		// is expected as v / 2^23, which is -1.0 for i = 0.
		const int32_t v = (i * 200003) % 16777216 - 8388608;
		s24 += le((uint32_t)v, 3);
		want24.push_back((float)v / 8388608.0f);
		// The float input runs from -0.5 in steps of 1/40. The 32-bit integers start at
		// -2147483647, grow by 107374182 and are expected as w / 2^31, computed in double.
		const float f = (float)i / 40 - 0.5f;
		uint32_t u;
		memcpy(&u, &f, 4);
		f32 += le(u, 4);
		wantf.push_back(f);
		const int32_t w = (int32_t)((int64_t)i * 107374182 - 2147483647);
		i32 += le((uint32_t)w, 4);
		want32.push_back((float)((double)w / 2147483648.0));
	}
	// 8-bit WAV data is unsigned. Byte i*7 is expected to load as the signed value i*7-128, so
	// byte 0 becomes -128.
	for (int i = 0; i < 33; i++) s8 += (char)(i * 7);
	// Extensible fmt body: tag 0xFFFE, mono at 48000 Hz, byte rate 192000, block 4, 32 bits, 22
	// extension bytes, 32 valid bits, channel mask 4 and a sub-format that begins with 3. It is
	// expected to load as float.
	std::string ext = le(0xFFFE, 2) + le(1, 2) + le(48000, 4) + le(192000, 4) + le(4, 2) + le(32, 2) + le(22, 2) +
		le(32, 2) + le(4, 4) + le(3, 2) + std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);

	// Type bits: 0x10 means 16-bit, 0x20 float (24- and 32-bit data load as float), 0x40 stereo,
	// and the low bits 1 and 2 mean forward and ping-pong loops. The flags are the low five bits
	// of the data chunk's flags: 1 for 8-bit, 2 for 16-bit, 4 for float, 8 for stereo. So 24-bit
	// stereo gives 0x60 and flags 4+8 = 12.
	struct Case
	{
		const char* what;
		std::string file;
		int frames, type, loop_start, loop_len, rate, flags;
	} cases[] = {
		{ "16-bit mono, forward loop", riff(fmt_chunk(1, 1, 22050, 16) + smpl_chunk(0, 10, 59) + wchunk("data", pcm)), 100,
			0x11, 10, 50, 22050, 2 },
		{ "smpl after data", riff(fmt_chunk(1, 1, 22050, 16) + wchunk("data", pcm) + smpl_chunk(0, 10, 59)), 100, 0x11, 10,
			50, 22050, 2 },
		{ "ping-pong", riff(fmt_chunk(1, 1, 22050, 16) + smpl_chunk(1, 0, 99) + wchunk("data", pcm)), 100, 0x12, 0, 100,
			22050, 2 },
		{ "loop past the end", riff(fmt_chunk(1, 1, 22050, 16) + smpl_chunk(0, 50, 100) + wchunk("data", pcm)), 100, 0x10,
			0, 0, 22050, 2 },
		{ "24-bit stereo", riff(fmt_chunk(1, 2, 96000, 24) + wchunk("LIST", "odd") + wchunk("data", s24)), 20, 0x60, 0, 0,
			96000, 12 },
		{ "extensible float", riff(wchunk("fmt ", ext) + wchunk("data", f32)), 40, 0x20, 0, 0, 48000, 4 },
		{ "8-bit, odd size", riff(fmt_chunk(1, 1, 8000, 8) + wchunk("data", s8)), 33, 0x00, 0, 0, 8000, 1 },
		{ "32-bit integer", riff(fmt_chunk(1, 1, 44100, 32) + wchunk("data", i32)), 40, 0x20, 0, 0, 44100, 4 },
	};
	// Expected outcomes: the smpl chunk is found whether it comes before or after data. A loop
	// ending at frame 100 of a 100-frame sample is dropped, leaving 0x10 with a zero loop. 120
	// bytes of 24-bit stereo make 20 frames. The odd three-byte LIST chunk checks that pad bytes
	// are skipped.
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		ASSERT_EQ(load_bytes(c.file, 2), 0);
		const uint8_t* h = header(2);
		ASSERT_NE(h, nullptr);
		EXPECT_EQ(sampler_rd32(h + SAMPLER_S_LENGTH), (uint32_t)c.frames);
		EXPECT_EQ(h[SAMPLER_S_TYPE], c.type);
		EXPECT_EQ(sampler_rd32(h + SAMPLER_S_LOOP_START), (uint32_t)c.loop_start);
		EXPECT_EQ(sampler_rd32(h + SAMPLER_S_LOOP_LEN), (uint32_t)c.loop_len);
		EXPECT_EQ(rate_of(2), c.rate);
		// Chunk 6 is slot 2's data, and d->sample_rate is expected to mirror the data chunk's
		// rate.
		EXPECT_EQ(chunk_flags(6) & 0x1F, (uint32_t)c.flags);
		EXPECT_EQ(d->sample_rate[2], c.rate);
	}
	// The values of the last loads of each kind.
	ASSERT_EQ(load_bytes(cases[0].file, 0), 0);
	EXPECT_EQ(data_of(0), pcm);
	ASSERT_EQ(load_bytes(cases[4].file, 0), 0);
	const float* f = (const float*)chunk(2);
	for (size_t i = 0; i < want24.size(); i++) EXPECT_FLOAT_EQ(f[i], want24[i]) << i;
	ASSERT_EQ(load_bytes(cases[5].file, 0), 0);
	EXPECT_EQ(memcmp(chunk(2), wantf.data(), wantf.size() * 4), 0);
	ASSERT_EQ(load_bytes(cases[7].file, 0), 0);
	f = (const float*)chunk(2);
	for (size_t i = 0; i < want32.size(); i++) EXPECT_FLOAT_EQ(f[i], want32[i]) << i;
	ASSERT_EQ(load_bytes(cases[6].file, 0), 0);
	const int8_t* b = (const int8_t*)chunk(2);
	for (int i = 0; i < 33; i++) EXPECT_EQ(b[i], (int8_t)(uint8_t)(i * 7 - 128)) << i;
	// Float values that are no numbers become silence.
	ASSERT_EQ(load_bytes(riff(fmt_chunk(3, 1, 44100, 32) + wchunk("data", le(0x7FC00000, 4) + le(0xFF800000, 4) +
		le(0x3F000000, 4))), 0), 0);
	// Format 3 is IEEE float. The quiet NaN and the negative infinity patterns must read as 0,
	// while 0.5 passes unchanged.
	f = (const float*)chunk(2);
	EXPECT_EQ(f[0], 0.0f);
	EXPECT_EQ(f[1], 0.0f);
	EXPECT_EQ(f[2], 0.5f);
}

TEST_F(SampleFiles, WholeInstrumentFromWavReplacesTheOldOne)
{
	// Slots 0 and 5 are filled first. Slot -1 replaces the whole instrument, so slot 5 disappears
	// and the only sample left is named after the file.
	slot16(0, 10, 44100, [](int i) { return i; });
	slot16(5, 10, 44100, [](int i) { return i; });
	const std::string wav = riff(fmt_chunk(1, 1, 22050, 16) + wchunk("data", ramp16(64)));
	ASSERT_EQ(sampler_load(put_file("Bell One.wav", wav).c_str(), 0, mod, net, -1, 0), 0);
	EXPECT_EQ(header(5), nullptr);
	ASSERT_NE(header(0), nullptr);
	EXPECT_STREQ((const char*)chunk(0) + SAMPLER_I_NAME, "Bell One.wav");
	EXPECT_EQ(sampler_rd16(chunk(0) + SAMPLER_I_SAMPLES), 1);
	EXPECT_EQ(sampler_rd32(header(0) + SAMPLER_S_LENGTH), 64u);
	EXPECT_STREQ((const char*)header(0) + SAMPLER_S_NAME, "Bell One.wav");
}

// sox writes the same sound as WAV, AIFF and AIFC: the samples agree.
TEST_F(SampleFiles, SoxTwinsInWavAiffAndAifcGiveTheSameSamples)
{
	struct Case
	{
		const char* what;
		const char* gen;
		int type, flags;
	} cases[] = {
		{ "16-bit mono", "-r 22050 -b 16 -c 1", 0x10, 2 },
		{ "24-bit stereo", "-r 48000 -b 24 -c 2", 0x60, 12 },
		{ "8-bit mono", "-r 11025 -b 8 -c 1", 0x00, 1 },
	};
	const std::string dir = test_dir() + "/work/";
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		// sox synthesises 0.05 s of two sine tones into t.wav, then converts that one file to AIFF
		// and AIFC, so all three files carry the same samples.
		std::string cmd = std::string("sox -n ") + c.gen + " '" + dir + "t.wav' synth 0.05 sine 440 sine 660 2>&1" +
			" && sox '" + dir + "t.wav' '" + dir + "t.aiff' && sox '" + dir + "t.wav' -t aifc '" + dir + "t.aifc'";
		ASSERT_EQ(system(cmd.c_str()), 0) << "sox is a declared dependency: " << cmd;
		std::string ref;
		// Each file is loaded by name with handle 0 into slot 1, whose data is chunk 4. The first
		// result becomes the reference, and the other two must match it byte for byte despite the
		// different byte orders and 8-bit sign conventions of the containers.
		for (const char* name : { "1:/t.wav", "1:/t.aiff", "1:/t.aifc" }) {
			SCOPED_TRACE(name);
			ASSERT_EQ(load_instrument_or_sample(name, 0, mod, net, 1), 0);
			EXPECT_EQ(header(1)[SAMPLER_S_TYPE], c.type);
			EXPECT_EQ(chunk_flags(4) & 0x1F, (uint32_t)c.flags);
			std::string got = data_of(1);
			// Even the smallest case passes this check: 0.05 s at 11025 Hz is about 551 one-byte
			// frames.
			EXPECT_GT(got.size(), 500u);
			if (ref.empty()) ref = got;
			else EXPECT_TRUE(got == ref);
		}
	}
	// A float AIFC ("fl32") reads as 32-bit float.
	ASSERT_EQ(system(("sox -n -r 44100 -c 1 -e floating-point -b 32 -t aifc '" + dir + "f.aifc' synth 0.01 sine 300").c_str()), 0);
	ASSERT_EQ(load_instrument_or_sample("1:/f.aifc", 0, mod, net, 1), 0);
	EXPECT_EQ(header(1)[SAMPLER_S_TYPE], 0x20);
	const float* f = (const float*)chunk(4);
	float peak = 0;
	// A single sine peaks near its amplitude. The peak must be above 0.3, and at most 1 once the
	// data is float.
	for (size_t i = 0; i < chunk_bytes(4) / 4; i++) peak = std::max(peak, std::fabs(f[i]));
	EXPECT_GT(peak, 0.3f);
	EXPECT_LE(peak, 1.0f);
}

// ---- Malformed files ----

TEST_F(SampleFiles, MalformedFilesFailCleanlyAndLeaveTheSlot)
{
	slot16(3, 50, 22050, [](int i) { return i * 11; });
	// Every malformed load below must leave this exact snapshot of slot 3's 50 frames.
	const std::string before = snapshot(3);
	// This 192-byte file (12 + 24 + 68 + 88) is the source of the truncated cases.
	const std::string good = riff(fmt_chunk(1, 1, 22050, 16) + smpl_chunk(0, 1, 20) + wchunk("data", ramp16(40)));
	// The COMM body holds 1 channel, 40 frames, 16 bits and a 10-byte rate field, 18 bytes in all.
	std::string aiff_comm = be(1, 2) + be(40, 4) + be(16, 2) + std::string("\x40\x0D\xAC\x44\0\0\0\0\0\0", 10);
	auto aiff = [](const std::string& type, const std::string& chunks) {
		// The FORM size counts the four-byte type plus the chunks.
		return "FORM" + be((uint32_t)(4 + chunks.size()), 4) + type + chunks;
	};
	auto aiff_chunk = [](const char* id, const std::string& body) {
		return std::string(id, 4) + be((uint32_t)body.size(), 4) + body + (body.size() & 1 ? std::string(1, '\0') : "");
	};
	// The XI prefix is a 21-byte signature, a 22-byte name, 0x1A, a 20-byte tracker field, version
	// bytes 0x02 0x01, a 208-byte instrument block and 22 reserved bytes, 296 bytes in all. Each
	// case appends the sample count itself.
	std::string xi = "Extended Instrument: " + std::string(22, 'n') + "\x1A" + std::string(20, ' ') + "\x02\x01" +
		std::string(208, '\0') + std::string(22, '\0');

	// Notable cases: "extensible of size 18" takes the 16-byte body out of a full fmt chunk and
	// adds a zero extension size. The two data cases declare 0x7FFFFFF0 and 100 bytes where only
	// 16 follow. "huge rate" writes 0xFFFFFFFF. The XI cases claim 60000 samples in 80 bytes, or a
	// 1000000-byte sample followed by 3 bytes, or stop at byte 200 of the prefix.
	struct Case
	{
		const char* what;
		std::string file;
		const char* message;   // expected in the log, or null
	} cases[] = {
		{ "short fmt", riff(wchunk("fmt ", le(1, 2) + le(1, 2)) + wchunk("data", ramp16(8))), nullptr },
		{ "12 bits", riff(fmt_chunk(1, 1, 22050, 12) + wchunk("data", ramp16(8))), "12 bits not supported" },
		{ "ADPCM", riff(fmt_chunk(2, 1, 22050, 16) + wchunk("data", ramp16(8))),
			"Wrong compression format 2. Only uncompressed PCM files supported" },
		{ "extensible of size 18", riff(wchunk("fmt ", fmt_chunk(0xFFFE, 1, 22050, 16).substr(8, 16) + le(0, 2)) +
			wchunk("data", ramp16(8))), "Unsupported SubFormat size 18" },
		{ "no channels", riff(fmt_chunk(1, 0, 22050, 16) + wchunk("data", ramp16(8))), nullptr },
		{ "three channels", riff(fmt_chunk(1, 3, 22050, 16) + wchunk("data", ramp16(8))), nullptr },
		{ "huge rate", riff(fmt_chunk(1, 1, -1, 16) + wchunk("data", ramp16(8))), nullptr },
		{ "data beyond the file", riff(fmt_chunk(1, 1, 22050, 16) + "data" + le(0x7FFFFFF0, 4) + ramp16(8)),
			"Incorrect 'data' chunk" },
		{ "data a little short", riff(fmt_chunk(1, 1, 22050, 16) + "data" + le(100, 4) + ramp16(8)), "Incorrect 'data' chunk" },
		{ "no data", riff(fmt_chunk(1, 1, 22050, 16) + smpl_chunk(0, 0, 3)), nullptr },
		{ "only RIFF", "RIFF" + le(4, 4) + "WAVE", nullptr },
		{ "AIFF of unknown type", aiff("AIFX", aiff_chunk("COMM", aiff_comm)), "Unknown type: AIFX" },
		{ "AIFF 12 bits", aiff("AIFF", aiff_chunk("COMM", be(1, 2) + be(4, 4) + be(12, 2) + aiff_comm.substr(8)) +
			aiff_chunk("SSND", std::string(16, 1))), "12 bits not supported" },
		{ "AIFC compressed", aiff("AIFC", aiff_chunk("COMM", aiff_comm + "ima4" + "\x03" "IMA")),
			"Compression ima4 not supported." },
		{ "AIFF rate 2^40", aiff("AIFF", aiff_chunk("COMM", aiff_comm.substr(0, 8) + "\x40\x27\x80\0\0\0\0\0\0\0") +
			aiff_chunk("SSND", std::string(16, 1))), nullptr },
		{ "AIFF SSND beyond the file", aiff("AIFF", aiff_chunk("COMM", aiff_comm)) + "SSND" + be(0x10000000, 4) + "abcdefgh",
			nullptr },
		{ "XI with 60000 samples", xi + le(60000, 2) + std::string(80, 1), nullptr },
		{ "XI sample longer than the file", xi + le(1, 2) + le(1000000, 4) + std::string(36, 0) + "abc", nullptr },
		{ "XI cut in its header", xi.substr(0, 200), nullptr },
	};
	std::vector<std::string> all;
	for (const Case& c : cases) all.push_back(c.file);
	// Prefixes of `good` cut at points inside and between its chunks, down to 191 of 192 bytes,
	// must fail as well, even though their RIFF size still claims the full length.
	for (size_t cut : std::vector<size_t>{ 12, 20, 30, 44, 50, 70, 100, good.size() - 1 }) all.push_back(good.substr(0, cut));
	for (size_t i = 0; i < all.size(); i++) {
		const char* what = i < std::size(cases) ? cases[i].what : "truncated WAV";
		SCOPED_TRACE(what);
		const std::string mark = mark_log();
		EXPECT_EQ(load_bytes(all[i], 3), 1);
		EXPECT_EQ(snapshot(3), before);
		// A message is searched for only in the log text written after this case's mark, so an
		// earlier case's message cannot satisfy a later check.
		if (i < std::size(cases) && cases[i].message) { EXPECT_NE(log_since(mark).find(cases[i].message), std::string::npos); }
	}
	// A whole instrument that fails keeps the old one.
	const std::string instr((const char*)chunk(0), SAMPLER_INSTR_SIZE);
	// cases[7] loaded as a whole instrument (slot -1) must fail and leave both the instrument
	// chunk and slot 3 byte-identical.
	EXPECT_EQ(load_bytes(cases[7].file, -1), 1);
	ASSERT_NE(chunk(0), nullptr);
	EXPECT_EQ(std::string((const char*)chunk(0), SAMPLER_INSTR_SIZE), instr);
	EXPECT_EQ(snapshot(3), before);
}

// ---- XI ----

struct xi_sample
{
	std::string header;   // 40 bytes
	std::string data;
};

// Builds the 296-byte prefix with the name "Strings" padded with NULs, then a two-byte count,
// every sample header, and then every sample's data in the same order. The block starts with 96
// note-map entries: the first 48 are 0 and the rest are map_value.
std::string xi_file(const std::string& version, const std::string& tracker, const std::string& reserved,
	const std::vector<xi_sample>& samples, uint8_t map_value = 0)
{
	std::string block(208, '\0');
	for (int i = 0; i < 96; i++) block[i] = (char)(i < 48 ? 0 : map_value);
	// The two envelope points are 16-bit tick/value pairs, (0, 64) at offset 96 and (10, 32) at
	// offset 100. Only the low bytes are written because every value fits in one byte.
	block[96] = 0;   // volume envelope point 0: tick 0, 64
	block[98] = 64;
	block[100] = 10;
	block[102] = 32;
	block[192] = 2;   // volume points
	block[194] = 1;   // sustain
	block[200] = 3;   // on, sustain
	std::string s = "Extended Instrument: " + std::string("Strings", 7) + std::string(15, '\0') + "\x1A" + tracker +
		version + block + reserved + le((uint32_t)samples.size(), 2);
	for (auto& x : samples) s += x.header;
	for (auto& x : samples) s += x.data;
	return s;
}

// Builds the 40-byte header: length, loop start and loop length in bytes, the bytes 0x30 0x05, the
// type, 0x80, 0x02 and a zero, then a 22-byte NUL-padded name. strlen(name) must not exceed 22.
std::string xi_header(uint32_t len, uint32_t ls, uint32_t ll, uint8_t type, const char* name)
{
	std::string h = le(len, 4) + le(ls, 4) + le(ll, 4) + std::string("\x30\x05", 2) + (char)type + "\x80" + "\x02" + '\0';
	std::string n(22, '\0');
	memcpy(&n[0], name, strlen(name));
	return h + n;
}

// Each stored value is the wrapping difference from the previous value, starting from 0, so {5, 7,
// 4} is stored as {5, 2, -3}. The first stored value therefore equals the first sample.
template <typename T> std::string delta(const std::vector<T>& v)
{
	std::string s;
	T last = 0;
	for (T x : v) {
		T dlt = (T)(x - last);
		last = x;
		s.append((const char*)&dlt, sizeof(T));
	}
	return s;
}

TEST_F(SampleFiles, XiStandardAndOwnVariant)
{
	std::vector<int16_t> mono;
	std::vector<int8_t> left, right;
	for (int i = 0; i < 30; i++) mono.push_back((int16_t)(i * 1000 - 15000));
	for (int i = 0; i < 20; i++) {
		left.push_back((int8_t)(i * 5));
		right.push_back((int8_t)(-i * 3));
	}
	// Stereo XI data stores all left values, then all right values, and each channel is delta
	// coded on its own.
	const std::string stereo8 = delta(left) + delta(right);
	// Sample 0 is empty. Sample 1 is 60 bytes of 16-bit data with loop start 8 and loop length 20
	// in bytes, which must become 30 frames with loop 4 and 10. Sample 2 is 40 bytes of 8-bit
	// stereo, which is 20 frames.
	std::vector<xi_sample> std_samples = {
		{ xi_header(0, 0, 0, 0, "empty"), "" },
		{ xi_header(60, 8, 20, 0x11, "mono16"), delta(mono) },
		{ xi_header(40, 0, 0, 0x20, "stereo8"), stereo8 },
	};
	const std::string file = xi_file("\x02\x01", std::string(20, '\0'), std::string(22, '\0'), std_samples, 1);
	ASSERT_EQ(load_bytes(file, -1), 0);
	const uint8_t* h = chunk(0);
	EXPECT_EQ(sampler_rd16(h + SAMPLER_I_SAMPLES), 3);
	// Entry 95 is the last one XI stores; entry 127 lies beyond the stored map and is still
	// expected to be 1.
	EXPECT_EQ(h[SAMPLER_I_MAP + 95], 1);
	EXPECT_EQ(h[SAMPLER_I_MAP + 127], 1);
	EXPECT_EQ(h[SAMPLER_I_VOLUME], 64);
	EXPECT_EQ(sampler_rd16(chunk(SAMPLER_CHUNK_ENV) + SAMPLER_E_COUNT), 2);
	EXPECT_EQ(sampler_rd16(chunk(SAMPLER_CHUNK_ENV) + SAMPLER_ENV_HDR + 2), 32768);
	EXPECT_EQ(chunk(2), nullptr);   // an empty sample has no data
	EXPECT_EQ(sampler_rd32(header(1) + SAMPLER_S_LENGTH), 30u);
	EXPECT_EQ(sampler_rd32(header(1) + SAMPLER_S_LOOP_START), 4u);
	EXPECT_EQ(sampler_rd32(header(1) + SAMPLER_S_LOOP_LEN), 10u);
	EXPECT_EQ(header(1)[SAMPLER_S_TYPE], 0x11);
	EXPECT_EQ(header(1)[SAMPLER_S_VOLUME], 64);
	EXPECT_EQ(data_of(1), std::string((const char*)mono.data(), 60));
	// Type 0x20 in this XI header marks split stereo. The loaded data is interleaved L R, with
	// type 0x40 and flags 9 (8-bit plus stereo).
	EXPECT_EQ(header(2)[SAMPLER_S_TYPE], 0x40);
	EXPECT_EQ(chunk_flags(6) & 0x1F, 9u);
	const int8_t* st = (const int8_t*)chunk(6);
	for (int i = 0; i < 20; i++) {
		EXPECT_EQ(st[2 * i], left[i]);
		EXPECT_EQ(st[2 * i + 1], right[i]);
	}

	// One slot takes the first sample with data.
	ASSERT_EQ(load_bytes(file, 7), 0);
	EXPECT_EQ(data_of(7), std::string((const char*)mono.data(), 60));
	EXPECT_EQ(sampler_rd16(chunk(0) + SAMPLER_I_SAMPLES), 8);

	// Own variant: float stereo interleaved, tuning bytes 1 and 3.
	std::vector<float> fl = { 0.5f, -0.5f, 0.25f, -0.25f };
	std::string reserved(22, '\0');
	// Reserved bytes 1 and 3 carry the finetune -20 and the relative note 5 that the checks below
	// expect.
	reserved[1] = (char)-20;
	reserved[3] = 5;
	// 16 bytes of interleaved stereo float make 2 frames.
	std::vector<xi_sample> own = { { xi_header(16, 0, 0, 0x60, "float"), std::string((const char*)fl.data(), 16) } };
	// The variant is marked in two ways: version "PP" with a blank tracker field, or version 0x02
	// 0x01 with the 20-byte tracker text "made by zozozirer   ". Both must give the same result.
	for (const char* mark : { "PP", "" }) {
		SCOPED_TRACE(mark[0] ? "PP" : "zozozirer");
		const std::string tracker = mark[0] ? std::string(20, ' ') : "made by zozozirer   ";
		ASSERT_EQ(load_bytes(xi_file(mark[0] ? "PP" : "\x02\x01", tracker, reserved, own), -1), 0);
		EXPECT_EQ((int8_t)chunk(0)[SAMPLER_I_FINETUNE], -20);
		EXPECT_EQ((int8_t)chunk(0)[SAMPLER_I_RELNOTE], 5);
		EXPECT_EQ(header(0)[SAMPLER_S_TYPE], 0x60);
		EXPECT_EQ(sampler_rd32(header(0) + SAMPLER_S_LENGTH), 2u);
		EXPECT_EQ(data_of(0), std::string((const char*)fl.data(), 16));
	}
}

// Instruments of a real XM song, written as the XM importer writes XI files.
TEST_F(SampleFiles, XiFromCorpusXmInstruments)
{
	CORPUS_NEEDED("xm/milky.xm");
	const std::string xm = read_file(corpus_path("xm/milky.xm"));
	ASSERT_GT(xm.size(), 400u);
	// These readers return 0 past the end of the string, so a short file ends the walk instead of
	// reading outside it.
	auto u16 = [&](size_t at) { return at + 2 <= xm.size() ? sampler_rd16((const uint8_t*)&xm[at]) : 0u; };
	auto u32 = [&](size_t at) { return at + 4 <= xm.size() ? sampler_rd32((const uint8_t*)&xm[at]) : 0u; };
	// The XM header size stored at offset 60 is counted from offset 60. The pattern count is at 70
	// and the instrument count at 72. Each pattern is skipped by its header length plus the packed
	// data size stored at +7.
	size_t at = 60 + u32(60);
	const int patterns = (int)u16(70), instruments = (int)u16(72);
	for (int p = 0; p < patterns; p++) at += u32(at) + u16(at + 7);
	int loaded = 0;
	// An instrument has its size at +0, its name at +4 and its sample count at +27. Without
	// samples it is only that header. Otherwise its sample headers start at at+size, followed by
	// all of its sample data.
	for (int i = 0; i < instruments && at < xm.size(); i++) {
		const uint32_t size = u32(at);
		const int n = (int)u16(at + 27);
		if (n == 0) {
			at += size;
			continue;
		}
		const size_t headers = at + size;
		// The XI is built from the XM instrument's name, the standard version, the 208 bytes
		// starting at +33, and then the count, headers and data.
		std::string xi = "Extended Instrument: " + xm.substr(at + 4, 22) + "\x1A" + std::string(20, '\0') + "\x02\x01" +
			xm.substr(at + 33, 208) + std::string(22, '\0') + le((uint32_t)n, 2);
		size_t data = headers + 40 * (size_t)n, total = 0;
		for (int k = 0; k < n; k++) total += u32(headers + 40 * k);
		xi += xm.substr(headers, 40 * (size_t)n) + xm.substr(data, total);
		ASSERT_EQ(load_bytes(xi, -1), 0) << "instrument " << i;
		for (int k = 0; k < n && k < SAMPLER_SLOTS; k++) {
			const uint8_t* xh = (const uint8_t*)&xm[headers + 40 * k];
			const uint32_t len = sampler_rd32(xh);
			// Bit 0x10 of the sample type marks 16-bit data, so a 1000-byte sample is expected as
			// 500 frames.
			const int bpv = (xh[14] & 0x10) ? 2 : 1;
			if (!len) continue;
			ASSERT_NE(header(k), nullptr);
			EXPECT_EQ(sampler_rd32(header(k) + SAMPLER_S_LENGTH), len / bpv);
			EXPECT_EQ(chunk_bytes(2 * k + 2), len);
			// Delta decoding: the first value is the first stored byte.
			EXPECT_EQ(chunk(2 * k + 2)[0], (uint8_t)xm[data]);
			// `data` moves on to the stored bytes of the next sample.
			data += len;
			loaded++;
		}
		// The next instrument starts after this instrument's headers and all of its sample data.
		at = headers + 40 * (size_t)n + total;
	}
	EXPECT_GT(loaded, 3);
}

// ---- Export ----

TEST_F(SampleFiles, ExportLayout)
{
	// 100 frames of 16-bit mono make 200 data bytes after a 44-byte header, because there is no
	// loop yet.
	slot16(0, 100, 44100, [](int i) { return i * 100 - 5000; });
	ASSERT_EQ(sampler_save_wav("1:/plain.wav", mod, 0, net), 0);
	std::string f = read_file(test_dir() + "/work/plain.wav");
	ASSERT_EQ(f.size(), 44u + 200u);
	EXPECT_EQ(f.substr(0, 4), "RIFF");
	// The RIFF size is the file size minus 8.
	EXPECT_EQ(sampler_rd32((const uint8_t*)&f[4]), f.size() - 8);
	EXPECT_EQ(f.substr(36, 4), "data");
	EXPECT_EQ(f.substr(44), data_of(0));

	// Chunk 1 is slot 0's header. A forward loop at 10 with length 50 makes the export add a
	// 68-byte smpl chunk (8 + 60) before the data, moving "data" from offset 36 to 104.
	uint8_t* h = chunk(1);
	sampler_wr32(h + SAMPLER_S_LOOP_START, 10);
	sampler_wr32(h + SAMPLER_S_LOOP_LEN, 50);
	h[SAMPLER_S_TYPE] |= 1;
	ASSERT_EQ(sampler_save_wav("1:/loop.wav", mod, 0, net), 0);
	f = read_file(test_dir() + "/work/loop.wav");
	ASSERT_EQ(f.size(), 44u + 68u + 200u);
	const uint8_t* s = (const uint8_t*)&f[36];
	EXPECT_EQ(f.substr(36, 4), "smpl");
	EXPECT_EQ(sampler_rd32(s + 4), 60u);
	// 1000000000 / 44100 truncates to 22675.
	EXPECT_EQ(sampler_rd32(s + 8 + 8), 1000000000u / 44100);
	EXPECT_EQ(sampler_rd32(s + 8 + 12), 60u);   // unity note
	EXPECT_EQ(sampler_rd32(s + 8 + 28), 1u);
	EXPECT_EQ(sampler_rd32(s + 8 + 40), 0u);    // forward
	EXPECT_EQ(sampler_rd32(s + 8 + 44), 10u);
	// The exported end is inclusive: 10 + 50 - 1 = 59.
	EXPECT_EQ(sampler_rd32(s + 8 + 48), 59u);
	EXPECT_EQ(f.substr(104, 4), "data");

	// 8-bit of odd size: unsigned values and a pad byte counted in the RIFF size.
	int8_t* p = (int8_t*)sampler_new_sample_slot("b", mod, 33, 8, 1, 8000, net, 1);
	for (int i = 0; i < 33; i++) p[i] = (int8_t)(i - 16);
	ASSERT_EQ(sampler_save_wav("1:/odd.wav", mod, 1, net), 0);
	f = read_file(test_dir() + "/work/odd.wav");
	// The file holds 33 data bytes plus one pad byte, while the data size field stays 33. The
	// value -16 is written unsigned as 112.
	ASSERT_EQ(f.size(), 44u + 34u);
	EXPECT_EQ(sampler_rd32((const uint8_t*)&f[4]), f.size() - 8);
	EXPECT_EQ(sampler_rd32((const uint8_t*)&f[40]), 33u);
	EXPECT_EQ((uint8_t)f[44], 128 - 16);
	EXPECT_EQ(f.back(), '\0');

	// Float at 48000 Hz: format 3, 32 bits.
	ASSERT_NE(sampler_new_sample_slot("f", mod, 64, 32, 1, 48000, net, 2), nullptr);
	ASSERT_EQ(sampler_save_wav("1:/float.wav", mod, 2, net), 0);
	f = read_file(test_dir() + "/work/float.wav");
	const uint8_t* fm = (const uint8_t*)&f[20];
	EXPECT_EQ(sampler_rd16(fm), 3);
	EXPECT_EQ(sampler_rd32(fm + 4), 48000u);
	EXPECT_EQ(sampler_rd32(fm + 8), 192000u);
	EXPECT_EQ(sampler_rd16(fm + 14), 32);

	// Unwritable target: -1, nothing else happens.
	EXPECT_EQ(sampler_save_wav("1:/no/such/dir/x.wav", mod, 0, net), -1);
	EXPECT_EQ(sampler_save_wav("1:/x.wav", mod, 9, net), -1);
}

TEST_F(SampleFiles, ExportThenImportKeepsDataLoopRateAndFormat)
{
	struct Case
	{
		int bits, channels, rate, loop_type;
	} cases[] = { { 8, 1, 8000, 1 }, { 16, 2, 22050, 2 }, { 32, 1, 48000, 1 }, { 32, 2, 96000, 0 }, { 16, 1, 44100, 2 } };
	for (const Case& c : cases) {
		SCOPED_TRACE(std::to_string(c.bits) + " bits " + std::to_string(c.channels) + " ch");
		const int frames = 77;
		// For 77 frames, 16-bit stereo gives 308 bytes and 8-bit mono gives 77 bytes.
		const size_t bytes = (size_t)frames * c.channels * c.bits / 8;
		uint8_t* p = (uint8_t*)sampler_new_sample_slot("x", mod, bytes, c.bits, c.channels, c.rate, net, 4);
		ASSERT_NE(p, nullptr);
		for (size_t i = 0; i < bytes; i++) p[i] = (uint8_t)(i * 37 + 5);
		// Float data is overwritten with real numbers because raw byte patterns could form NaNs,
		// which import turns into 0, and the byte comparison below would then fail.
		if (c.bits == 32)
			for (size_t i = 0; i < bytes / 4; i++) ((float*)p)[i] = (float)i / 300.0f - 0.4f;
		// Chunk 9 is slot 4's header. A loop at 7 of length 70 ends on the last of the 77 frames.
		uint8_t* h = chunk(9);
		if (c.loop_type) {
			sampler_wr32(h + SAMPLER_S_LOOP_START, 7);
			sampler_wr32(h + SAMPLER_S_LOOP_LEN, 70);
			h[SAMPLER_S_TYPE] |= (uint8_t)c.loop_type;
		}
		const std::string before = snapshot(4);
		const uint8_t type = h[SAMPLER_S_TYPE];
		ASSERT_EQ(sampler_save_wav("1:/trip.wav", mod, 4, net), 0);
		// Removing slot 4's header and data chunks before the import makes sure the checked values
		// come from the file and not from the old slot.
		tsynth_remove_chunk(mod, 9, net);
		tsynth_remove_chunk(mod, 10, net);
		ASSERT_EQ(load_instrument_or_sample("1:/trip.wav", 0, mod, net, 4), 0);
		// The substring skips the header bytes and the "|" separator of the snapshot.
		EXPECT_EQ(data_of(4), before.substr(SAMPLER_SHDR_SIZE + 1, bytes));
		EXPECT_EQ(rate_of(4), c.rate);
		EXPECT_EQ(header(4)[SAMPLER_S_TYPE], type);
		EXPECT_EQ(sampler_rd32(header(4) + SAMPLER_S_LENGTH), (uint32_t)frames);
		EXPECT_EQ(sampler_rd32(header(4) + SAMPLER_S_LOOP_START), c.loop_type ? 7u : 0u);
		EXPECT_EQ(sampler_rd32(header(4) + SAMPLER_S_LOOP_LEN), c.loop_type ? 70u : 0u);
	}
}

// ---- New, delete, raw and picture cores ----

TEST_F(SampleFiles, NewAndRemoveSample)
{
	// 256 stereo 16-bit frames make 1024 zeroed bytes in chunk 6 (slot 2), with the name "kdsmp"
	// and the rate 32000.
	ASSERT_EQ(sampler_new_sample(mod, 2, net, 16, 2, 256, 32000), 0);
	EXPECT_EQ(chunk_bytes(6), 1024u);
	EXPECT_EQ(data_of(2), std::string(1024, '\0'));
	EXPECT_STREQ((const char*)header(2) + SAMPLER_S_NAME, "kdsmp");
	EXPECT_EQ(sampler_rd32(header(2) + SAMPLER_S_LENGTH), 256u);
	EXPECT_EQ(rate_of(2), 32000);
	// A 12-bit format and a length of 2000001 frames are both refused with -1.
	EXPECT_EQ(sampler_new_sample(mod, 2, net, 12, 1, 10, 100), -1);
	EXPECT_EQ(sampler_new_sample(mod, 2, net, 16, 1, 2000001, 100), -1);

	slot16(0, 40, 44100, [](int i) { return 1000 + i; });
	const std::string keep = snapshot(0);
	const std::string instr((const char*)chunk(0), SAMPLER_INSTR_SIZE);
	// Voice 1 is playing. Removing slot 2 must stop it while slot 0 and the instrument chunk stay
	// byte-identical, and a second removal of the now empty slot returns -1.
	ASSERT_EQ(note_on(1, 60), 1);
	ASSERT_TRUE(voice_with_id(1)->flags & SAMPLER_V_PLAYING);
	ASSERT_EQ(sampler_remove_sample(mod, 2, net), 0);
	EXPECT_EQ(header(2), nullptr);
	EXPECT_EQ(chunk(6), nullptr);
	EXPECT_FALSE(voice_with_id(1)->flags & SAMPLER_V_PLAYING);
	EXPECT_EQ(snapshot(0), keep);
	EXPECT_EQ(std::string((const char*)chunk(0), SAMPLER_INSTR_SIZE), instr);
	EXPECT_EQ(sampler_remove_sample(mod, 2, net), -1);
}

TEST_F(SampleFiles, RawData)
{
	std::string bytes;
	// Byte i is i*13 modulo 256, 1001 bytes in all.
	for (int i = 0; i < 1001; i++) bytes += (char)(i * 13);
	const std::string path = put_file("raw.bin", bytes);
	// Int16 stereo gives 1001 / 4 = 250 frames. The leftover byte is not counted in the length,
	// but the data chunk keeps all 1001 bytes unchanged.
	ASSERT_EQ(sampler_load_raw(path.c_str(), mod, net, 1, SAMPLER_RAW_INT16, 2, 16000), 0);
	EXPECT_EQ(chunk_bytes(4), 1001u);
	EXPECT_EQ(sampler_rd32(header(1) + SAMPLER_S_LENGTH), 250u);
	EXPECT_EQ(data_of(1), bytes);
	EXPECT_EQ(rate_of(1), 16000);
	ASSERT_EQ(sampler_load_raw(path.c_str(), mod, net, 1, SAMPLER_RAW_UINT8, 1, 8000), 0);
	// Unsigned 8-bit data is made signed: byte 1 holds 13 and becomes 13 - 128 = -115.
	EXPECT_EQ((uint8_t)data_of(1)[1], (uint8_t)(13 - 128));
	// With 4-byte floats, 1001 / 4 again gives 250 frames.
	ASSERT_EQ(sampler_load_raw(path.c_str(), mod, net, 1, SAMPLER_RAW_FLOAT32, 1, 8000), 0);
	EXPECT_EQ(sampler_rd32(header(1) + SAMPLER_S_LENGTH), 250u);
	// An empty file returns its own code, SAMPLER_RAW_EMPTY, unlike a missing file, which returns
	// -1.
	EXPECT_EQ(sampler_load_raw(put_file("empty.bin", "").c_str(), mod, net, 1, SAMPLER_RAW_INT8, 1, 8000),
		SAMPLER_RAW_EMPTY);
	EXPECT_EQ(sampler_load_raw("1:/missing.bin", mod, net, 1, SAMPLER_RAW_INT8, 1, 8000), -1);
}

// Encodes a greyscale JPEG into memory, with each row dark (30) on the left half and light (220)
// on the right. libjpeg needs in_color_space set before jpeg_set_defaults, and quality 100 keeps
// the decoded values close. jpeg_mem_dest allocates buf, which is released with free after
// copying.
std::string grey_jpeg(int w, int h)
{
	jpeg_compress_struct c;
	jpeg_error_mgr err;
	c.err = jpeg_std_error(&err);
	jpeg_create_compress(&c);
	unsigned char* buf = nullptr;
	unsigned long size = 0;
	jpeg_mem_dest(&c, &buf, &size);
	c.image_width = (JDIMENSION)w;
	c.image_height = (JDIMENSION)h;
	c.input_components = 1;
	c.in_color_space = JCS_GRAYSCALE;
	jpeg_set_defaults(&c);
	jpeg_set_quality(&c, 100, TRUE);
	jpeg_start_compress(&c, TRUE);
	std::vector<uint8_t> row((size_t)w);
	for (int y = 0; y < h; y++) {
		for (int x = 0; x < w; x++) row[(size_t)x] = (uint8_t)(x < w / 2 ? 30 : 220);
		JSAMPROW r = row.data();
		jpeg_write_scanlines(&c, &r, 1);
	}
	jpeg_finish_compress(&c);
	jpeg_destroy_compress(&c);
	std::string s((const char*)buf, size);
	free(buf);
	return s;
}

TEST_F(SampleFiles, PictureAndFallbackThroughSamplerLoad)
{
	const std::string pic = put_file("pic.jpg", grey_jpeg(32, 8));
	slot16(3, 50, 22050, [](int i) { return i * 11; });
	const std::string before = snapshot(3);
	// Without the fallback flag a picture is no sample; the slot stays.
	EXPECT_EQ(sampler_load(pic.c_str(), 0, mod, net, 3, 0), -1);
	EXPECT_EQ(snapshot(3), before);
	ASSERT_EQ(sampler_load(pic.c_str(), 0, mod, net, 3, 0x101), 0);
	EXPECT_EQ(header(3)[SAMPLER_S_TYPE], 0x00);
	EXPECT_EQ(sampler_rd32(header(3) + SAMPLER_S_LENGTH), 256u);
	EXPECT_EQ(rate_of(3), 44100);
	// Chunk 8 is slot 3's data, and row y starts at y*32. Columns 2 and 29 lie away from the edge
	// at column 16, and pixel minus 128 must match within 4 to allow for JPEG loss.
	const int8_t* v = (const int8_t*)chunk(8);
	for (int y = 0; y < 8; y++) {   // the whole sample is the picture, row by row
		EXPECT_NEAR(v[y * 32 + 2], 30 - 128, 4);
		EXPECT_NEAR(v[y * 32 + 29], 220 - 128, 4);
	}
	// Not a picture and no window manager: the fallback declines.
	slot16(3, 50, 22050, [](int i) { return i * 11; });
	const std::string junk = put_file("junk.bin", std::string(100, 'j'));
	EXPECT_EQ(sampler_load(junk.c_str(), 0, mod, net, 3, 1), -1);
	EXPECT_EQ(snapshot(3), before);
	// Bytes that start with a JPEG marker but hold no valid image must fail as well.
	EXPECT_EQ(sampler_load(put_file("bad.jpg", "\xFF\xD8\xFF\xE0 broken").c_str(), 0, mod, net, 3, 1), -1);
	EXPECT_EQ(snapshot(3), before);
}

TEST_F(SampleFiles, SamplerLoadStopsVoicesUnlocksAndKeepsAFailedSlot)
{
	slot16(0, 400, 44100, [](int i) { return i; });
	slot16(3, 50, 22050, [](int i) { return i * 11; });
	const std::string before = snapshot(3);
	ASSERT_EQ(note_on(1, 60), 1);
	// The fmt chunk declares 16 bytes but only 2 follow, inside a RIFF claiming 100 bytes.
	const std::string junk = put_file("junk.wav", "RIFF" + le(100, 4) + "WAVEfmt " + le(16, 4) + "xx");
	// The failed load still stops voice 1, but its id is kept.
	EXPECT_EQ(sampler_load(junk.c_str(), 0, mod, net, 3, 0), -1);
	EXPECT_EQ(snapshot(3), before);
	EXPECT_FALSE(voice_with_id(1)->flags & SAMPLER_V_PLAYING);
	EXPECT_EQ(voice_with_id(1)->id, 1);   // ids stay

	// 64 16-bit values across two channels make 32 frames.
	const std::string wav = put_file("ok.wav", riff(fmt_chunk(1, 2, 32000, 16) + wchunk("data", ramp16(64))));
	ASSERT_EQ(note_on(2, 60), 1);
	ASSERT_EQ(sampler_load(wav.c_str(), 0, mod, net, 3, 0), 0);
	EXPECT_EQ(sampler_rd32(header(3) + SAMPLER_S_LENGTH), 32u);
	EXPECT_EQ(d->sample_rate[3], 32000);
	EXPECT_FALSE(voice_with_id(2)->flags & SAMPLER_V_PLAYING);
	// An invalid module (-1) and slot 128 are both rejected.
	EXPECT_EQ(sampler_load(wav.c_str(), 0, -1, net, 3, 0), -1);
	EXPECT_EQ(sampler_load(wav.c_str(), 0, mod, net, 128, 0), -1);

	// Another thread gets the mutex: every path above released it.
	omutex* m = tsynth_get_module_mutex(mod, net);
	int got = -1;
	// The check runs in another thread so that a lock still held by this thread would make trylock
	// fail; a successful lock is released at once.
	std::thread t([&] {
		got = omutex_trylock(m);
		if (got == 0) omutex_unlock(m);
	});
	t.join();
	EXPECT_EQ(got, 0);
}

// ---- The external converter ----

struct Converter : SampleFiles
{
	// `bin` holds the test's converter script, and `saved_path` is the PATH in effect at set-up.
	std::string bin, saved_path;
	void SetUp() override
	{
		SampleFiles::SetUp();
		bin = test_dir() + "/bin";
		// Each test gets a fresh folder, and sampler_forget_converter drops any earlier detection
		// so this test detects the converter again.
		ASSERT_EQ(system(("rm -rf '" + bin + "'").c_str()), 0);   // no converter of an earlier test
		mkdir(bin.c_str(), 0700);
		const char* p = getenv("PATH");
		saved_path = p ? p : "";
		sampler_forget_converter();
	}
	void TearDown() override
	{
		// Restoring PATH and forgetting again keeps later tests from reusing this test's
		// converter.
		setenv("PATH", saved_path.c_str(), 1);
		sampler_forget_converter();
		SampleFiles::TearDown();
	}
	// A stand-in converter named `name` that logs its arguments and writes
	// `source` to its last argument.
	void install(const char* name)
	{
		// On "-version" the script appends one line to `detections`, which makes the number of
		// detections visible. Otherwise it writes each argument followed by a NUL to `argv`, takes
		// the last argument through eval and copies source.wav there. "command -p" finds cp even
		// when PATH is set to `bin` alone.
		const std::string script = "#!/bin/sh\n"
								   "if [ \"$1\" = \"-version\" ]; then echo x >> '" + bin + "/detections'; echo fake; exit 0; fi\n"
								   "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" + bin + "/argv'\n"
								   "eval last=\\${$#}\n"
								   "command -p cp '" + bin + "/source.wav' \"$last\"\n";
		const std::string path = bin + "/" + name;
		ASSERT_TRUE(write_file(path, script));
		chmod(path.c_str(), 0700);
		// Putting `bin` first on PATH makes this script win over any real converter of the same
		// name.
		setenv("PATH", (bin + ":" + saved_path).c_str(), 1);
	}
	std::vector<std::string> argv()
	{
		// Each argument ends in a NUL, as the script writes them.
		std::string s = read_file(bin + "/argv");
		std::vector<std::string> a;
		for (size_t at = 0; at < s.size();) {
			size_t z = s.find('\0', at);
			a.push_back(s.substr(at, z - at));
			at = z + 1;
		}
		return a;
	}
};

TEST_F(Converter, GetsOneArgumentPerItemAndNoShell)
{
	install("ffmpeg");
	const std::string pcm = ramp16(80);
	ASSERT_TRUE(write_file(bin + "/source.wav", riff(fmt_chunk(1, 1, 24000, 16) + wchunk("data", pcm))));
	// The name holds quotes, a semicolon, $() and backticks. If any part of it reached a shell,
	// touch would create a PWNED file, which the checks below look for.
	const std::string name = "odd name 'q' \"dq\"; $(touch PWNED) `touch PWNED`.mp3";
	const std::string path = put_file(name, "not a sound file at all");
	const std::string mark = mark_log();
	// The contents are not a sound, so the load is expected to go through the converter and read
	// the WAV that the script copies.
	ASSERT_EQ(sampler_load(path.c_str(), 0, mod, net, 2, 0), 0);
	EXPECT_EQ(data_of(2), pcm);
	EXPECT_EQ(rate_of(2), 24000);
	// The sample name keeps the first 22 bytes of the file name.
	EXPECT_EQ(std::string((const char*)header(2) + SAMPLER_S_NAME, 22), name.substr(0, 22));
	std::vector<std::string> a = argv();
	// Exactly seven arguments are expected in this order. The input is the real path behind the
	// "1:/" name, and the output lies under the real folder of "3:/" and ends in
	// "/kalder_temp.wav", 16 characters.
	ASSERT_EQ(a.size(), 7u);
	char* real_in = ofs_make_filename(path.c_str(), 1);
	char* temp = ofs_make_filename("3:/", 1);
	EXPECT_EQ(a[0], "-loglevel");
	EXPECT_EQ(a[1], "quiet");
	EXPECT_EQ(a[2], "-i");
	EXPECT_EQ(a[3], real_in);
	EXPECT_EQ(a[4], "-acodec");
	EXPECT_EQ(a[5], "pcm_s16le");
	EXPECT_EQ(a[6].rfind(temp, 0), 0u) << a[6];
	EXPECT_EQ(a[6].substr(a[6].size() - 16), "/kalder_temp.wav");
	EXPECT_FALSE(file_exists(a[6]));   // removed after reading, with its folder
	EXPECT_FALSE(file_exists(a[6].substr(0, a[6].size() - 16)));
	omem_free(real_in);
	omem_free(temp);
	EXPECT_FALSE(file_exists(test_dir() + "/work/PWNED"));
	EXPECT_FALSE(file_exists(bin + "/PWNED"));
	EXPECT_NE(log_since(mark).find("FFMPEG found"), std::string::npos);

	// A second load costs no second detection.
	ASSERT_EQ(sampler_load(path.c_str(), 0, mod, net, -1, 0), 0);
	EXPECT_EQ(data_of(0), pcm);
	EXPECT_EQ(read_file(bin + "/detections"), "x\n");
}

TEST_F(Converter, RelativeNamesReachItAsAbsolutePaths)
{
	// Names the converter would otherwise open through one of its protocols.
	install("ffmpeg");
	ASSERT_TRUE(write_file(bin + "/source.wav", riff(fmt_chunk(1, 1, 8000, 16) + wchunk("data", ramp16(10)))));
	char cwd[4096];
	ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
	// Names without a "1:/" prefix must reach the converter as getcwd() plus "/" plus the name.
	// The loads succeed whatever the input, because the script ignores it.
	for (const char* name : { "pipe:0", "concat:a.mp3|b.mp3", "file.mp3" }) {
		put_file(name, "not a sound file at all");
		ASSERT_EQ(sampler_load(name, 0, mod, net, 1, 0), 0) << name;
		std::vector<std::string> a = argv();
		ASSERT_EQ(a.size(), 7u) << name;
		EXPECT_EQ(a[3], std::string(cwd) + "/" + name);
	}
}

TEST_F(Converter, SecondChoiceUsesItsOwnArguments)
{
	install("avconv");
	// With PATH set to `bin` alone, only the avconv script can be found.
	setenv("PATH", bin.c_str(), 1);   // no real converter either
	ASSERT_TRUE(write_file(bin + "/source.wav", riff(fmt_chunk(1, 1, 8000, 16) + wchunk("data", ramp16(10)))));
	const std::string mark = mark_log();
	// A direct load_instrument_or_sample by name also falls back to the converter.
	ASSERT_EQ(load_instrument_or_sample(put_file("a.ogg", "OggS....").c_str(), 0, mod, net, 1), 0);
	std::vector<std::string> a = argv();
	ASSERT_EQ(a.size(), 7u);
	// avconv gets "-c:a" where ffmpeg gets "-acodec", still within seven arguments.
	EXPECT_EQ(a[4], "-c:a");
	EXPECT_NE(log_since(mark).find("AVCONV found"), std::string::npos);
}

TEST_F(Converter, MissingConverterFailsQuietly)
{
	// PATH points at the empty `bin`, so no converter can be found.
	setenv("PATH", bin.c_str(), 1);
	slot16(1, 20, 8000, [](int i) { return i; });
	const std::string before = snapshot(1);
	const std::string mark = mark_log();
	const std::string path = put_file("song.mp3", "ID3 not really");
	// Both loads fail with -1, slot 1 is kept, and neither "found" message is logged.
	EXPECT_EQ(sampler_load(path.c_str(), 0, mod, net, 1, 0), -1);
	EXPECT_EQ(sampler_load(path.c_str(), 0, mod, net, 1, 0), -1);
	EXPECT_EQ(snapshot(1), before);
	const std::string log = log_since(mark);
	EXPECT_EQ(log.find("FFMPEG found"), std::string::npos);
	EXPECT_EQ(log.find("AVCONV found"), std::string::npos);
	// Detection ran once: a converter installed now is not seen until forgotten.
	install("ffmpeg");
	ASSERT_TRUE(write_file(bin + "/source.wav", riff(fmt_chunk(1, 1, 8000, 16) + wchunk("data", ramp16(10)))));
	// After a failed detection, a converter installed later is not tried: the load still fails,
	// and no "-version" call creates `detections`.
	EXPECT_EQ(sampler_load(path.c_str(), 0, mod, net, 1, 0), -1);
	EXPECT_FALSE(file_exists(bin + "/detections"));
}

}  // namespace
