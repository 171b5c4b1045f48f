// Writes the seed corpus of the fuzz targets: a few small but complete project
// files, module files and pattern data files, so that fuzzing starts from
// inputs that reach deep into the readers. Usage: fuzz_seeds <corpus dir>.
#include "app/framework_hooks.h"
#include "base/ofs.h"
#include "base/olog.h"
#include "base/omem.h"
#include "base/ombrel.h"
#include "engine/engine.h"
#include "engine/pattern_file.h"
#include "engine/patterns.h"
#include "engine/project.h"
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace {

// Corpus root from argv[1]; every writer below puts its files in a subdirectory named after the
// fuzz target that reads them.
std::string g_dir;

// Writes a whole buffer to a real file. It fails on a short write or a failed fclose, because
// buffered bytes are only flushed on close.
bool write_bytes(const std::string& path, const void* data, size_t size)
{
	FILE* f = fopen(path.c_str(), "wb");
	if (!f) return false;
	bool ok = fwrite(data, 1, size, f) == size;
	return fclose(f) == 0 && ok;
}

// Saves through a memory file into <dir>/<sub>/<name>.
template <typename F> bool save_seed(const char* sub, const char* name, F save)
{
	// The memory file starts at 64 bytes and grows as the save writes more.
	void* block = omem_new(64, "fuzz_seeds");
	int fd = ofs_open_in_memory(block, 64);
	bool ok = fd && save(fd) == 0;
	// The block is fetched again after the save because growing may have moved it. The pointer
	// from omem_new may no longer be the data.
	block = ofs_get_data(fd);
	// The write position after the save is the number of bytes written, so len is the seed's
	// length.
	int64_t len = ofs_tell(fd);
	ofs_close(fd);
	std::string dir = g_dir + "/" + sub;
	// mkdir fails harmlessly when the directory already exists, so its result is ignored.
	mkdir(dir.c_str(), 0777);
	if (ok) ok = write_bytes(dir + "/" + name, block, (size_t)len);
	omem_free(block);
	return ok;
}

int add(kalder_engine* e, const char* type, const char* name)
{
	// Looks up the module type by its name and adds a module to the engine's net. Only a positive
	// module number gets the setup-finished command.
	int n = tsynth_add_module(-1, kalder_find_module_handler(type, e), name, 0, 64, 64, 0, e->bpm, e->speed, e->net);
	if (n > 0) tsynth_do_command(n, TSYNTH_CMD_SETUP_FINISHED, e->net);
	return n;
}

// Builds a small but varied project for the save seeds: three live modules and one removed, links,
// two chunks on the generator, named and cloned patterns, a removed pattern, and non-default line,
// mute and jump settings.
void build(kalder_engine* e)
{
	tsynth_net* net = e->net;
	int gen = add(e, "Analog generator", "Lead");
	int fx = add(e, "Reverb", "Hall");
	int gone = add(e, "Delay", "Gone");
	int amp = add(e, "Amplifier", nullptr);
	// The Delay is removed after the Amplifier was added, so the saved net has a removed module
	// between live ones.
	tsynth_remove_module(gone, net);
	tsynth_make_link(fx, gen, net);
	tsynth_make_link(amp, gen, net);
	tsynth_make_link(0, fx, net);
	tsynth_make_link(0, amp, net);
	// Chunk 0 gets 48 bytes, each set to 7, with a rate of 44100. Chunk 3 is a separate 4-byte
	// chunk, so the generator holds two chunks with a gap in their numbers.
	memset(tsynth_new_chunk(gen, 0, 48, 1, 44100, net), 7, 48);
	tsynth_new_chunk(gen, 3, 4, 0, 0, net);
	// Gives cell (0, 0) of this pattern content in every field. Cell (3, 15) only has its module
	// field set.
	int p = kalder_new_pattern(16, 4, 0, 0, 1, e);
	*kalder_get_pattern_cell(p, 0, 0, e) = { 60, 129, (uint16_t)(gen + 1), 0x0105, 0x2000 };
	kalder_get_pattern_cell(p, 3, 15, e)->module = (uint16_t)(amp + 1);
	kalder_set_pattern_name(p, "Seed", e);
	kalder_clone_pattern(p, 16, 0, e);
	int gap = kalder_new_pattern(4, 1, 32, 32, 2, e);
	kalder_new_pattern(8, 8, 48, 0, 3, e);
	// The removed pattern leaves an empty pattern slot between the remaining patterns.
	kalder_remove_pattern(gap, e);
	kalder_rename(e, "Seed project");
	e->line = 3;
	e->supertrack_mute[0] = 1;
	e->jump_mode = 1;
}

// A pattern whose cells reach the playback's effects: tempo, jumps beside the
// pattern, rotations, slides, vibrato, delays, repeats, cuts and position
// commands, on the generator of build().
void build_effects(kalder_engine* e)
{
	int p = kalder_new_pattern(32, 4, 4, 64, 4, e);
	const uint16_t effects[][2] = {
		{ 0x0F, 3 }, { 0x1F, 300 }, { 0x01, 0x40 }, { 0x02, 0x40 }, { 0x03, 0x80 }, { 0x04, 0x1020 },
		{ 0x08, 0x0407 }, { 0x0A, 0x10 }, { 0x15, 0x8181 }, { 0x19, 0x0003 }, { 0x1C, 0x1002 }, { 0x1D, 0x0004 },
		{ 0x31, 0x0002 }, { 0x32, 0x0003 }, { 0x39, 0x0105 }, { 0x3A, 0x0203 }, { 0x3B, 0x0001 }, { 0x3C, 0x0001 },
	};
	int line = 0;
	for (const auto& fx : effects) {
		// A null cell stops the loop instead of being written through.
		kalder_pattern_event* c = kalder_get_pattern_cell(p, line % 4, line, e);
		if (!c) break;
		*c = { (uint8_t)(40 + line), 0, 2, fx[0], fx[1] };
		line++;
	}
	*kalder_get_pattern_cell(p, 0, 30, e) = { 137, 0, 0, 0, 8 };
	*kalder_get_pattern_cell(p, 1, 31, e) = { 136, 0, 0, 0, 2 };
	// A different jump_mode from the one build() set, so effects.kalder differs in that field too.
	e->jump_mode = 3;
}

// Seed of sampler_chunks_fuzz: records {u16 chunk, u16 size, u32 flags, u32
// rate, bytes} after one byte of controller values: an instrument header, a
// looped 16-bit sample and a Volume envelope.
bool write_sampler_seed()
{
	// The leading byte is the controller byte that comes before the records.
	std::string in(1, '\x07');
	auto record = [&](int n, const std::string& bytes, uint32_t flags, uint32_t rate) {
		// The first word packs the chunk number into the low 16 bits and the byte count into the
		// high 16. For the envelope, 258 | 32 << 16 gives 0x00200102.
		const uint32_t head[3] = { (uint32_t)n | (uint32_t)bytes.size() << 16, flags, rate };
		in.append((const char*)head, sizeof(head));
		in += bytes;
	};
	std::string instr(388, '\0'), sample(40, '\0'), data(128, '\0'), env(32, '\0');
	instr[28] = 1;
	memcpy(&instr[252], "PMAS\x05", 5);
	sample[0] = 64;
	sample[4] = 8;
	sample[8] = 16;
	sample[14] = 0x11;
	// Multiplying by 37 and truncating to a char gives 128 bytes that do not repeat in short runs.
	for (int i = 0; i < 128; i++) data[(size_t)i] = (char)(i * 37);
	const uint16_t e[16] = { 3, 100 << 8, 0, 0, 3, 0, 0, 0, 0, 0, 0, 32768, 8, 0, 32, 0 };
	memcpy(&env[0], e, sizeof(e));
	record(0, instr, 0, 0);
	record(1, sample, 0, 0);
	record(2, data, 2, 22050);
	// 258 is 0x102, a chunk number above the 0 to 2 used for the header, sample and data records.
	record(258, env, 0, 0);
	std::string dir = g_dir + "/sampler_chunks";
	mkdir(dir.c_str(), 0777);
	return write_bytes(dir + "/looped.bin", in.data(), in.size());
}

}

// Seeds of sample_import_fuzz: a slot byte, then a small WAV with a loop, an
// AIFF and an XI instrument.
bool write_sample_import_seeds()
{
	std::string dir = g_dir + "/sample_import";
	mkdir(dir.c_str(), 0777);
	// Builds little-endian (le) and big-endian (be) byte strings of n bytes, for the RIFF and AIFF
	// fields.
	auto le = [](uint32_t v, int n) {
		std::string b;
		for (int i = 0; i < n; i++) b += (char)(v >> (8 * i));
		return b;
	};
	auto be = [](uint32_t v, int n) {
		std::string b;
		for (int i = n - 1; i >= 0; i--) b += (char)(v >> (8 * i));
		return b;
	};
	std::string pcm;
	// 64 16-bit values rising from -28000 to 28700 in steps of 900, 128 bytes in all. The same
	// bytes serve as 32 stereo WAV frames and 64 mono AIFF frames.
	for (int i = 0; i < 64; i++) pcm += le((uint32_t)(i * 900 - 28000), 2);
	std::string smpl;
	for (uint32_t v : { 0u, 0u, 22675u, 60u, 0u, 0u, 0u, 1u, 0u, 0u, 1u, 4u, 40u, 0u, 0u }) smpl += le(v, 4);
	// The fmt chunk declares PCM, 2 channels at 22050 Hz, 4 bytes per frame, 16 bits per sample.
	// The byte rate is 22050 * 4 = 88200.
	std::string body = "WAVEfmt " + le(16, 4) + le(1, 2) + le(2, 2) + le(22050, 4) + le(88200, 4) + le(4, 2) +
		le(16, 2) + "smpl" + le((uint32_t)smpl.size(), 4) + smpl + "data" + le((uint32_t)pcm.size(), 4) + pcm;
	// Slot byte 0x03 has the top bit clear, so sample_import_fuzz reads it as slot 3. The 0x80 on
	// the AIFF and XI files selects -1, the whole instrument.
	std::string wav = std::string(1, '\x03') + "RIFF" + le((uint32_t)body.size(), 4) + body;
	std::string comm = be(1, 2) + be(64, 4) + be(16, 2) + std::string("\x40\x0D\xAC\x44\0\0\0\0\0\0", 10);
	// The SSND size counts the 8 bytes of its two zero words in front of the samples.
	std::string aiff_body = "AIFFCOMM" + be(18, 4) + comm + "SSND" + be((uint32_t)pcm.size() + 8, 4) + be(0, 4) + be(0, 4) + pcm;
	std::string aiff = std::string(1, '\x80') + "FORM" + be((uint32_t)aiff_body.size(), 4) + aiff_body;
	std::string xi = std::string(1, '\x80') + "Extended Instrument: " + std::string(22, 'i') + "\x1A" +
		std::string(20, ' ') + "\x02\x01" + std::string(208, '\0') + std::string(22, '\0') + le(2, 2);
	xi += le(32, 4) + le(4, 4) + le(8, 4) + std::string("\x40\0\x11\x80\0\0", 6) + std::string(22, 's');
	xi += le(16, 4) + le(0, 4) + le(0, 4) + std::string("\x40\0\x20\x80\0\0", 6) + std::string(22, 't');
	// 48 bytes of sample data, the 32 + 16 bytes the two sample headers declare.
	xi += pcm.substr(0, 48);
	return write_bytes(dir + "/loop.wav", wav.data(), wav.size()) &&
		write_bytes(dir + "/tone.aiff", aiff.data(), aiff.size()) && write_bytes(dir + "/two.xi", xi.data(), xi.size());
}

// Seed of vorbis_player_fuzz: an option byte (Repeat, Interpolation, Original
// speed), then a short mono file made by the declared encoder (oggenc).
bool write_vorbis_seed()
{
	std::string dir = g_dir + "/vorbis_player";
	mkdir(dir.c_str(), 0777);
	std::string pcm;
	for (int i = 0; i < 3000; i++) {
		// A 3000-sample sine of amplitude 9000, written in the host's byte order.
		const int16_t v = (int16_t)(9000 * sin(i * 0.05));
		pcm.append((const char*)&v, 2);
	}
	const std::string raw = dir + "/tone.raw", ogg = dir + "/tone.ogg";
	if (!write_bytes(raw, pcm.data(), pcm.size())) return false;
	// oggenc is told the raw input is little-endian, 16-bit mono at 44100 Hz. If it is missing or
	// fails, system returns nonzero and the seed is not written.
	const std::string cmd = "oggenc -Q -r -B 16 -C 1 -R 44100 --raw-endianness 0 -q 0 -o '" + ogg + "' '" + raw + "'";
	const bool encoded = system(cmd.c_str()) == 0;
	// Only the encoded file is kept. The raw input and the temporary .ogg are both removed.
	remove(raw.c_str());
	FILE* f = encoded ? fopen(ogg.c_str(), "rb") : nullptr;
	if (!f) return false;
	std::string seed(1, '\x07');
	char buf[4096];
	size_t n;
	while ((n = fread(buf, 1, sizeof(buf), f)) > 0) seed.append(buf, n);
	fclose(f);
	remove(ogg.c_str());
	return write_bytes(dir + "/tone.bin", seed.data(), seed.size());
}

// Tracker songs for the XM/MOD reader: a 4-channel MOD and an XM of one
// pattern and one looped instrument, both built here, plus the small songs of
// the shared corpus when it is there.
bool write_tracker_seeds()
{
	std::string dir = g_dir + "/xm";
	mkdir(dir.c_str(), 0777);
	// 1084 bytes is the MOD header: title, 31 sample headers, song length, restart byte, the
	// 128-entry order table and the 4-byte tag at offset 1080.
	std::string mod(1084, '\0');
	memcpy(&mod[0], "seed", 4);
	const uint8_t sample_head[8] = { 0, 16, 0, 64, 0, 0, 0, 16 };   // 32 bytes, looped whole
	// The first sample header starts at offset 20. Its 8 bytes after the 22-byte name give 16
	// words (32 bytes), volume 64, and a 16-word loop from 0.
	memcpy(&mod[20 + 22], sample_head, 8);
	mod[950] = 2;
	mod[951] = 127;
	mod[953] = 1;   // orders 0, 1
	memcpy(&mod[1080], "M.K.", 4);
	for (int pat = 0; pat < 2; pat++) {
		std::string cells(1024, '\0');
		for (int row = 0; row < 64; row += 4) {
			// Each row is 4 channels of 4 bytes, so pattern pat writes on channel pat every fourth
			// row. The period is 428 for rows 0 to 28 and 428 >> 1 = 214 for rows 32 to 60.
			int period = 428 >> (row / 32), at = row * 16 + pat * 4;
			cells[at] = (char)(period >> 8);
			cells[at + 1] = (char)(period & 255);
			cells[at + 2] = (char)(0x10 | (row == 32 ? 0xA : 0));
			cells[at + 3] = (char)(row == 32 ? 0x21 : 0);
		}
		cells[60 * 16 + 2] = 0x0D;   // pattern break
		mod += cells;
	}
	// The 32 sample bytes are 16 at 90 and 16 at -90, one square-wave cycle.
	for (int i = 0; i < 32; i++) mod += (char)(i < 16 ? 90 : -90);

	std::string xm("Extended Module: seed", 21);
	xm.resize(60, '\0');
	// Offset 37 follows the 17-byte ID and the 20-byte song name. The tracker name and version
	// stay zero up to byte 60.
	xm[37] = 0x1A;
	auto le = [](std::string& s, uint32_t v, int n) {
		for (int i = 0; i < n; i++) s += (char)(v >> (8 * i));
	};
	le(xm, 276, 4);
	for (uint32_t v : { 2u, 0u, 2u, 1u, 1u, 1u, 3u, 140u }) le(xm, v, 2);   // length, restart, channels, ...
	// A 256-byte order table of zeros, so both orders play pattern 0.
	xm += std::string(256, '\0');
	std::string packed;
	for (int row = 0; row < 16; row++) {
		// 0x80 | 0x1F marks a packed cell carrying note, instrument, volume, effect and parameter.
		// The lone 0x80 leaves channel 2 empty, so each row is 7 bytes and 16 rows are 112.
		packed += (char)(0x80 | 0x1F);
		packed += (char)(49 + row % 12);
		packed += (char)1;
		packed += (char)(0x10 + row * 4);
		packed += (char)(row % 16);
		packed += (char)(row * 16);
		packed += (char)0x80;
	}
	le(xm, 9, 4);
	xm += '\0';
	le(xm, 16, 2);
	le(xm, (uint32_t)packed.size(), 2);
	xm += packed;
	le(xm, 263, 4);
	xm += std::string("tone").append(18, '\0');
	xm += '\0';
	le(xm, 1, 2);
	le(xm, 40, 4);
	// Zeros for the keymap, envelopes and the rest of the instrument header, up to the 40-byte
	// sample header.
	xm += std::string(96 + 96 + 14 + 2 + 22, '\0');
	for (uint32_t v : { 64u, 0u, 64u }) le(xm, v, 4);   // 16-bit: 32 frames, looped
	xm += std::string("\x40\x00\x11\x80\x00\x00", 6) + std::string(22, '\0');
	// XM sample data is stored as deltas. 8000 at frame 0 and -16000 at frame 16 give 8000 for
	// frames 0 to 15 and -8000 for 16 to 31.
	for (int i = 0; i < 32; i++) le(xm, (uint32_t)(i == 0 ? 8000 : i == 16 ? -16000 : 0), 2);

	bool ok = write_bytes(dir + "/two_patterns.mod", mod.data(), mod.size()) &&
		write_bytes(dir + "/one_instrument.xm", xm.data(), xm.size());
	std::string corpus = std::string(__FILE__);
	// The shared corpus is found two directories above this source file. Files that are missing
	// are skipped and do not clear ok.
	corpus = corpus.substr(0, corpus.rfind('/')) + "/../../shared/corpus/";
	for (const char* name : { "xm/milky.xm", "xm/slumberjack.xm", "malformed/load_xm_invalid_pattern_length.xm",
			 "malformed/play_hmn_bad_megaarp.mod" }) {
		FILE* f = fopen((corpus + name).c_str(), "rb");
		if (!f) continue;
		std::string data;
		char buf[4096];
		size_t n;
		while ((n = fread(buf, 1, sizeof(buf), f)) > 0) data.append(buf, n);
		fclose(f);
		std::string base = name;
		write_bytes(dir + "/" + base.substr(base.rfind('/') + 1), data.data(), data.size());
	}
	return ok;
}

// Requests for the web server's connection code, under the token "t" the
// target's site uses: a listing, a file, a form and a two-part upload.
bool write_webserver_seeds()
{
	std::string dir = g_dir + "/webserver_request";
	mkdir(dir.c_str(), 0777);
	static const char get[] = "GET /t/sub/?r HTTP/1.1\r\nHost: x\r\n\r\n";
	static const char file[] = "GET /t/a%20b.txt HTTP/1.0\r\n\r\n";
	static const char form[] = "POST /t/ HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
		"Content-Length: 5\r\n\r\nd=new";
	static const char upload[] = "POST /t/sub/ HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=XyZ\r\n"
		"Content-Length: 176\r\n\r\n--XyZ\r\nContent-Disposition: form-data; name=\"f1\"; filename=\"p\"\r\n\r\n"
		"abc\r\n--X\r\n--XyZ\r\nContent-Disposition: form-data; name=\"f2\"; filename=\"q\"\r\n\r\nline\r\n--XyZ--\r\n";
	// sizeof - 1 leaves out the terminating NUL of each request string.
	return write_bytes(dir + "/get.txt", get, sizeof(get) - 1) && write_bytes(dir + "/file.txt", file, sizeof(file) - 1) &&
		write_bytes(dir + "/form.txt", form, sizeof(form) - 1) &&
		write_bytes(dir + "/upload.txt", upload, sizeof(upload) - 1);
}

int main(int argc, char** argv)
{
	if (argc < 2) {
		fprintf(stderr, "usage: %s <corpus dir>\n", argv[0]);
		return 1;
	}
	g_dir = argv[1];
	// Sets up the framework the same way fuzz_framework_init does, without a log file, before any
	// engine is made.
	mkdir(g_dir.c_str(), 0777);
	app_install_framework_hooks();
	ombrel_global_init();
	olog_global_deinit();
	olog_global_init(nullptr);
	const uint32_t flags = KALDER_ENGINE_FLAG_NO_GUI | KALDER_ENGINE_FLAG_NO_MIDI | KALDER_ENGINE_FLAG_NO_VISUAL |
		KALDER_ENGINE_FLAG_NO_UNDO;
	kalder_engine e;
	kalder_engine_init(flags, 44100, nullptr, nullptr, nullptr, nullptr, &e);
	// Saved before build() runs, so empty.kalder holds the freshly made engine's project.
	bool ok = save_seed("project_load", "empty.kalder", [&](int fd) { return kalder_save_proj_to_fd(fd, 0, &e); });
	build(&e);
	ok = ok && save_seed("project_load", "full.kalder", [&](int fd) { return kalder_save_proj_to_fd(fd, 0, &e); });
	ok = ok && save_seed("metamodule", "full.kalder", [&](int fd) { return kalder_save_proj_to_fd(fd, 0, &e); });
	ok = ok && save_seed("project_load", "compact.kalder",
		[&](int fd) { return kalder_save_proj_to_fd(fd, KALDER_SAVE_COMPACT | KALDER_SAVE_TRIM, &e); });
	// Marks one pattern and one module so that the selection save has something to pick.
	e.pats_info[1].flags |= KALDER_PATTERN_INFO_FLAG_MARK;
	e.net->mods[1].flags2 |= TSYNTH_FLAG2_SAVE_MARK;
	ok = ok && save_seed("project_load", "selection.kalder",
		[&](int fd) { return kalder_save_proj_to_fd(fd, KALDER_SAVE_SELECTION | KALDER_SAVE_COMPACT, &e); });
	ok = ok && save_seed("module_load", "generator.kalsynth",
		[&](int fd) { return kalder_save_module_to_fd(1, fd, KALDER_MODSAVE_LINKS, &e, nullptr); });
	ok = ok && save_seed("module_load", "amplifier.kalsynth",
		[&](int fd) { return kalder_save_module_to_fd(4, fd, 0, &e, nullptr); });
	build_effects(&e);
	ok = ok && save_seed("project_load", "effects.kalder", [&](int fd) { return kalder_save_proj_to_fd(fd, 0, &e); });
	kalder_engine_close(&e);

	std::string pat_dir = g_dir + "/pattern_file";
	mkdir(pat_dir.c_str(), 0777);
	kalder_pattern_event cells[6] = { { 60, 0, 1, 0, 0 }, {}, { 0, 0, 0, 0x0201, 0x10 }, {}, { 128, 0, 0, 0, 0 }, {} };
	// The same six cells are saved as two shapes. 2 × 3 uses all of them, and 1 × 1 only the
	// first.
	ok = ok && kalder_save_pattern_data((pat_dir + "/two_by_three.kalpat").c_str(), cells, 2, 3) == 0;
	ok = ok && kalder_save_pattern_data((pat_dir + "/one.kalpat").c_str(), cells, 1, 1) == 0;
	// A format 1 song: tempo track, a melody with running status and a controller.
	static const uint8_t smf[] = {
		'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 2, 0, 96,
		'M', 'T', 'r', 'k', 0, 0, 0, 19,
		0, 0xFF, 0x58, 4, 3, 2, 24, 8, 0, 0xFF, 0x51, 3, 0x07, 0xA1, 0x20, 0, 0xFF, 0x2F, 0,
		'M', 'T', 'r', 'k', 0, 0, 0, 29,
		0, 0xFF, 0x03, 4, 'L', 'e', 'a', 'd', 0, 0x90, 60, 100, 48, 64, 90, 48, 60, 0,
		0, 0xB0, 7, 100, 6, 64, 0, 0, 0xFF, 0x2F, 0,
	};
	std::string midi_dir = g_dir + "/midi_import";
	mkdir(midi_dir.c_str(), 0777);
	// Track lengths are counted by hand. The first track is 8 + 7 + 4 = 19 bytes. The second is 8
	// + 4 + 3 + 3 + 4 + 3 + 4 = 29, and its lines without a status byte rely on running status.
	ok = ok && write_bytes(midi_dir + "/two_tracks.mid", smf, sizeof(smf));
	ok = ok && write_sampler_seed();
	ok = ok && write_sample_import_seeds();
	ok = ok && write_vorbis_seed();
	ok = ok && write_tracker_seeds();
	ok = ok && write_webserver_seeds();
	// The tracker, web-server and other seeds are written even after an earlier failure would stop
	// them, since ok is checked first. Only the exit code and the message report the failure.
	ombrel_global_deinit();
	if (!ok) fprintf(stderr, "fuzz_seeds: could not write every seed\n");
	return ok ? 0 : 1;
}
