// WAV and MIDI export: the song length and tempo map, the files and their
// headers, per-module files, early ends, unwritable outputs, and the MIDI file
// as an independent reader (python3-mido) sees it.
#include "base/olog.h"
#include "engine/export.h"
#include "engine/export_fixture.h"
#include "synth/module_helpers.h"
#include "synth/modules/modules.h"
#include "engine/transport.h"
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// Song length rule: line length in 1/256 frames = speed * ((R * 15360 / BPM) / 24).
uint64_t line_len(uint64_t rate, uint64_t bpm, uint64_t speed)
{
	// Integer division happens before the multiply by speed, so truncation is per tick, not per
	// line. At 44100 Hz, 125 BPM and speed 6 this gives 225792 × 6 = 1354752, which is 5292 frames
	// a line.
	return speed * ((rate * 15360 / bpm) / 24);
}

// One song-length case: an effect placed in a 64-line song, and the frame count
// `kalder_get_proj_frames` must report.
struct tempo_case
{
	const char* what;
	int effect;      // on line `at` of a 64-line pattern, track 1; 0 none
	int value;
	int at;
	bool muted;      // the pattern carrying the effect is muted
	uint64_t expected;
};

TEST(ExportTest, SongLengthFollowsTempoEffects)
{
	const uint64_t R = 44100;
	// 64 lines × 1354752 / 256 = 338688 frames. Every case that leaves the tempo alone expects
	// this.
	const uint64_t plain = 64 * line_len(R, 125, 6) / 256;
	// By the expected lengths, 0x0F reads a value of 0x20 or more as BPM and a smaller one as
	// speed, with 0 as speed 1. 0xF004 and 0xF104 leave the tempo unchanged, and 0xF200 gives BPM
	// 16000. The line-32 case sums both halves in 1/256 frames before dividing once.
	const tempo_case cases[] = {
		{ "no effect", 0, 0, 0, false, plain },
		{ "0x0F 0x20 is BPM 32", 0x0F, 0x20, 0, false, 64 * line_len(R, 32, 6) / 256 },
		{ "0x0F 0x1F is speed 31", 0x0F, 0x1F, 0, false, 64 * line_len(R, 125, 31) / 256 },
		{ "0x0F 0 is speed 1", 0x0F, 0, 0, false, 64 * line_len(R, 125, 1) / 256 },
		{ "0x0F 0xF004 is a time grid", 0x0F, 0xF004, 0, false, plain },
		{ "0x0F 0xF104 is a time grid", 0x0F, 0xF104, 0, false, plain },
		{ "0x0F above 16000", 0x0F, 0xF200, 0, false, 64 * line_len(R, 16000, 6) / 256 },
		{ "0x1F 0 is BPM 1", 0x1F, 0, 0, false, 64 * line_len(R, 1, 6) / 256 },
		{ "0x1F 250 from line 32", 0x1F, 250, 32, false, (32 * line_len(R, 125, 6) + 32 * line_len(R, 250, 6)) / 256 },
		{ "a muted pattern's tempo", 0x1F, 250, 0, true, plain },
	};
	for (const tempo_case& c : cases) {
		SCOPED_TRACE(c.what);
		// A fresh song for each case, so no effect or pattern carries into the next.
		export_song s;
		int slot = s.one_pattern_song(64);
		if (c.effect) {
			int carrier = slot;
			if (c.muted) {
				// A second 64-line pattern at x 0 and y 32. Once muted, its tempo effect must
				// leave the length at plain.
				carrier = s.pattern(64, 4, 0, 32);
				kalder_set_pattern_flags(carrier, 0, KALDER_PATTERN_INFO_FLAG_MUTE, 1, &s.e);
			}
			// Track 1 keeps the effect out of the cell that holds the held note on track 0.
			s.effect(carrier, 1, c.at, c.effect, c.value);
		}
		EXPECT_EQ((uint64_t)kalder_get_proj_frames(&s.e), c.expected);
	}
	// Pins the rule itself to a fixed number, so a wrong formula in `line_len` cannot pass
	// unnoticed.
	EXPECT_EQ(plain, 338688u);
}

TEST(ExportTest, HigherSlotWinsALine)
{
	for (int first_bpm : { 100, 200 }) {
		export_song s;
		int a = s.pattern(16);
		int b = s.pattern(16, 4, 0, 32);
		ASSERT_LT(a, b);
		s.effect(a, 0, 0, 0x1F, first_bpm);
		s.effect(b, 0, 0, 0x1F, 300 - first_bpm);
		// Seventeen entries, one past the 16-line patterns, so the last entry checks that the
		// tempo holds past their end.
		kalder_tempo map[17];
		int32_t pos[17];
		int frames = kalder_get_tempo_map(map, pos, 0, 17, &s.e);
		EXPECT_EQ(map[0].bpm, 300 - first_bpm);
		EXPECT_EQ(map[16].bpm, 300 - first_bpm);
		EXPECT_EQ(map[5].speed, 6);
		uint64_t len = line_len(44100, (uint64_t)(300 - first_bpm), 6);
		// `pos` holds the first frame of each line, truncated. At 200 BPM a line is 846720, and 5
		// × 846720 / 256 = 16537.
		EXPECT_EQ((uint64_t)pos[5], 5 * len / 256);
		EXPECT_EQ((uint64_t)frames, 17 * len / 256);
	}
}

// Only the last path component's extension is replaced. Dots in directories are ignored, and of
// several dots only the last counts.
TEST(ExportTest, ReplaceExtensionInLastComponentOnly)
{
	framework_scope fw;
	const char* cases[][2] = {
		{ "song.kalder", "song.wav" },
		{ "dir.x/song", "dir.x/song.wav" },
		{ "/home/u/v1.2/mix", "/home/u/v1.2/mix.wav" },
		{ "a/b.c.d", "a/b.c.wav" },
		{ "song", "song.wav" },
	};
	for (auto& c : cases) {
		// The result is allocated and must be released with `omem_free`.
		char* r = kalder_replace_extension(c[0], ".wav", "test");
		EXPECT_STREQ(r, c[1]) << c[0];
		omem_free(r);
	}
	// The module number goes in as uppercase hex of at least two digits, then the name with '/'
	// turned into '_'. ".wav" is added when there is no extension, and module 0 keeps the plain
	// name.
	char* m = kalder_export_module_name("out/mix.wav", 0x1A, "Lead/Pad");
	EXPECT_STREQ(m, "out/mix_1A_Lead_Pad.wav");
	omem_free(m);
	m = kalder_export_module_name("mix", 0x123, "Big");
	EXPECT_STREQ(m, "mix_123_Big.wav");
	omem_free(m);
	m = kalder_export_module_name("out/mix.wav", 0, "Output");
	EXPECT_STREQ(m, "out/mix.wav");
	omem_free(m);
}

// Tag 1 is integer PCM and tag 3 is IEEE float in a WAV fmt chunk.
struct format_case
{
	int format;
	uint16_t tag, bits;
};

TEST(ExportTest, WavHeaderMatchesData)
{
	for (format_case c : { format_case { KALDER_EXPORT_INT16, 1, 16 }, format_case { KALDER_EXPORT_FLOAT, 3, 32 } }) {
		SCOPED_TRACE(c.bits);
		export_song s;
		s.one_pattern_song(8);
		// Read before exporting, to check the header's data size against it.
		int frames = kalder_get_proj_frames(&s.e);
		ASSERT_EQ(kalder_export_to_wav("out.wav", c.format, KALDER_EXPORT_MIX, 0, nullptr, nullptr, &s.e), 0);
		std::string f = read_file("out.wav");
		wav_header h;
		ASSERT_TRUE(parse_wav(f, &h));
		// Bytes per sample: 2 for int16, 4 for float. A stereo frame is twice that.
		uint32_t b = c.bits / 8;
		EXPECT_EQ(h.riff, "RIFF");
		EXPECT_EQ(h.wave, "WAVE");
		EXPECT_EQ(h.fmt, "fmt ");
		EXPECT_EQ(h.data, "data");
		EXPECT_EQ(h.fmt_size, 16u);
		EXPECT_EQ(h.tag, c.tag);
		EXPECT_EQ(h.channels, 2);
		EXPECT_EQ(h.rate, 44100u);
		EXPECT_EQ(h.byte_rate, 44100u * 2 * b);
		EXPECT_EQ(h.block_align, 2 * b);
		EXPECT_EQ(h.bits, c.bits);
		// For 8 lines: 8 × 5292 = 42336 frames, which is 169344 bytes at 16 bits.
		EXPECT_EQ(h.data_size, (uint32_t)frames * 2 * b);
		// The RIFF size counts everything after its own 8 bytes: 36 header bytes plus the data.
		EXPECT_EQ(h.riff_size, h.data_size + 36);
		EXPECT_EQ(f.size(), 44 + (size_t)h.data_size);
		// The note sounds: the data is neither silent nor broken.
		bool sound = false;
		// The scan stops at the first nonzero sample.
		for (size_t o = 44; o + b <= f.size() && !sound; o += b) {
			if (b == 2) sound = le16(f, o) != 0;
			else {
				float v;
				uint32_t u = le32(f, o);
				memcpy(&v, &u, 4);
				// `v == v` is false only for NaN.
				ASSERT_TRUE(v == v);
				sound = v != 0.0f;
			}
		}
		EXPECT_TRUE(sound);
		// After the export the exporting flag must be cleared and playback stopped.
		EXPECT_EQ(s.e.flags & KALDER_ENGINE_FLAG_EXPORTING, 0u);
		EXPECT_EQ(s.e.playing, 0);
	}
}

// No patterns means zero frames, and the file is the 44-byte header alone.
TEST(ExportTest, EmptySongIsHeaderOnly)
{
	export_song s;
	EXPECT_EQ(kalder_get_proj_frames(&s.e), 0);
	ASSERT_EQ(kalder_export_to_wav("empty.wav", KALDER_EXPORT_INT16, KALDER_EXPORT_MIX, 0, nullptr, nullptr, &s.e), 0);
	std::string f = read_file("empty.wav");
	wav_header h;
	ASSERT_TRUE(parse_wav(f, &h));
	EXPECT_EQ(f.size(), 44u);
	EXPECT_EQ(h.data_size, 0u);
	EXPECT_EQ(h.riff_size, 36u);
}

TEST(ExportTest, RendersAreIdenticalAndVolumeScales)
{
	export_song s;
	s.one_pattern_song(8);
	ASSERT_EQ(kalder_export_to_wav("a.wav", KALDER_EXPORT_INT16, KALDER_EXPORT_MIX, 0, nullptr, nullptr, &s.e), 0);
	// A second export of the unchanged song must match the first byte for byte.
	ASSERT_EQ(kalder_export_to_wav("b.wav", KALDER_EXPORT_INT16, KALDER_EXPORT_MIX, 0, nullptr, nullptr, &s.e), 0);
	std::string a = read_file("a.wav");
	EXPECT_EQ(a, read_file("b.wav"));
	// Half of the fixture's 256, so the peak should halve, within 2 for rounding.
	s.e.net->global_volume = 128;
	ASSERT_EQ(kalder_export_to_wav("c.wav", KALDER_EXPORT_INT16, KALDER_EXPORT_MIX, 0, nullptr, nullptr, &s.e), 0);
	int full = peak16(a), half = peak16(read_file("c.wav"));
	// Guards that the sound is loud enough for the halving check to mean something.
	ASSERT_GT(full, 1000);
	EXPECT_NEAR(half, full / 2, 2);
}

bool exists(const char* path)
{
	struct stat st;
	return stat(path, &st) == 0;
}

TEST(ExportTest, PerModuleFilesAndModuleMode)
{
	export_song s;
	int lead = s.generator("Lead/Pad");
	int muted = s.generator("Quiet");
	int slot = s.pattern(4);
	s.note(slot, 0, 0, 58, lead);
	s.note(slot, 1, 0, 62, muted);
	// The expectations below treat this generator as muted: it gets no file and fails a
	// single-module export.
	tsynth_change_module_flags(muted, TSYNTH_FLAG_MUTE, 0, s.e.net);

	// Per-module mode writes the mix under the given name plus one file per module, named as
	// `kalder_export_module_name` builds it.
	ASSERT_EQ(kalder_export_to_wav("mix.wav", KALDER_EXPORT_INT16, KALDER_EXPORT_PER_MODULE, 0, nullptr, nullptr, &s.e), 0);
	char lead_name[64];
	snprintf(lead_name, sizeof(lead_name), "mix_%02X_Lead_Pad.wav", lead);
	EXPECT_TRUE(exists("mix.wav"));
	EXPECT_TRUE(exists(lead_name));
	char muted_name[64];
	snprintf(muted_name, sizeof(muted_name), "mix_%02X_Quiet.wav", muted);
	EXPECT_FALSE(exists(muted_name));
	// Only the lead plays into the Output: both files hold the same sound.
	std::string out = read_file("mix.wav"), one = read_file(lead_name);
	EXPECT_GT(peak16(one), 1000);
	// The muted generator adds nothing, so the mix equals the lead's own file byte for byte.
	EXPECT_EQ(out, one);

	// Connected to the Output: the lead only, not the Output itself.
	ASSERT_EQ(kalder_export_to_wav("to.wav", KALDER_EXPORT_INT16, KALDER_EXPORT_PER_TO_OUTPUT, 0, nullptr, nullptr, &s.e), 0);
	EXPECT_FALSE(exists("to.wav"));
	snprintf(lead_name, sizeof(lead_name), "to_%02X_Lead_Pad.wav", lead);
	EXPECT_TRUE(exists(lead_name));

	// Exporting a muted module fails before creating a file and leaves playback stopped.
	EXPECT_EQ(kalder_export_to_wav("m.wav", KALDER_EXPORT_INT16, KALDER_EXPORT_MODULE, muted, nullptr, nullptr, &s.e),
		KALDER_EXPORT_ERR_MODULE);
	EXPECT_FALSE(exists("m.wav"));
	EXPECT_EQ(s.e.playing, 0);
	ASSERT_EQ(kalder_export_to_wav("m.wav", KALDER_EXPORT_INT16, KALDER_EXPORT_MODULE, lead, nullptr, nullptr, &s.e), 0);
	EXPECT_EQ(read_file("m.wav"), one);
}

// `e` is the engine to cancel, `calls` counts progress callbacks, and `last` keeps the latest
// progress value.
struct cancel_state
{
	kalder_engine* e;
	int calls;
	int last;
};

// Sets `export_cancel` on the first progress report, so the export stops soon after it starts.
int cancel_at_first_progress(void* data, int progress)
{
	cancel_state* c = (cancel_state*)data;
	c->calls++;
	c->last = progress;
	c->e->export_cancel = 1;
	return 0;
}

TEST(ExportTest, CancelLeavesAConsistentFile)
{
	export_song s;
	s.one_pattern_song(1024);   // about two minutes: the cancel comes long before the end
	int frames = kalder_get_proj_frames(&s.e);
	cancel_state c = { &s.e, 0, -1 };
	EXPECT_EQ(kalder_export_to_wav("cut.wav", KALDER_EXPORT_INT16, KALDER_EXPORT_MIX, 0, cancel_at_first_progress, &c, &s.e),
		KALDER_EXPORT_ERR_STOPPED);
	EXPECT_GE(c.calls, 1);
	// Progress values are expected in 0..256.
	EXPECT_GE(c.last, 0);
	EXPECT_LE(c.last, 256);
	std::string f = read_file("cut.wav");
	wav_header h;
	ASSERT_TRUE(parse_wav(f, &h));
	// Shorter than the whole song, and whole 4-byte stereo int16 frames only. The header still
	// agrees with the file size.
	EXPECT_LT(h.data_size, (uint32_t)frames * 4);
	EXPECT_EQ(h.data_size % 4, 0u);
	EXPECT_EQ(f.size(), 44 + (size_t)h.data_size);
	EXPECT_EQ(h.riff_size, h.data_size + 36);
}

TEST(ExportTest, SongLongerThanAWavIsCutAtItsLimit)
{
	// BPM 1 and speed 31 make each line about 3.4 million frames long: 200 lines
	// pass the 32-bit data size of a float WAV (8 bytes a frame), not of a 16-bit one.
	export_song s;
	// Track 1 sets BPM 1 and track 2 sets speed 31. A line is then 28224000 × 31 / 256 = 3417750
	// frames, and 200 lines make 683550000 frames.
	int slot = s.one_pattern_song(200);
	s.effect(slot, 1, 0, 0x1F, 0);
	s.effect(slot, 2, 0, 0x0F, 0x1F);
	// (4294967295 − 36) / 8 truncates to 536870907 frames, the most a float file can hold.
	const int64_t float_most = (int64_t)(UINT32_MAX - 36) / 8;
	ASSERT_GT((int64_t)kalder_get_proj_frames(&s.e), float_most);
	const struct {
		int format;
		bool cut;
	} cases[] = { { KALDER_EXPORT_FLOAT, true }, { KALDER_EXPORT_INT16, false } };
	for (const auto& c : cases) {
		SCOPED_TRACE(c.format);
		// Length of the log before the export, so only text added by this export is searched.
		char* before = olog_get_latest(1 << 20);
		size_t from = before ? strlen(before) : 0;
		omem_free(before);
		cancel_state st = { &s.e, 0, -1 };
		// Cancelled at the first progress report, so no hours of audio are rendered. The cut
		// message must still be logged for float.
		EXPECT_EQ(kalder_export_to_wav("long.wav", c.format, KALDER_EXPORT_MIX, 0, cancel_at_first_progress, &st, &s.e),
			KALDER_EXPORT_ERR_STOPPED);
		char* after = olog_get_latest(1 << 20);
		std::string added = after && strlen(after) > from ? std::string(after + from) : std::string();
		omem_free(after);
		std::string cut_line = "The export is cut at " + std::to_string(float_most) + " frames";
		// The cut is logged for float only. At 4 bytes a frame the int16 file fits in 32 bits.
		EXPECT_EQ(added.find(cut_line) != std::string::npos, c.cut) << added;
		std::string f = read_file("long.wav");
		wav_header h;
		ASSERT_TRUE(parse_wav(f, &h));
		EXPECT_EQ(f.size(), 44 + (size_t)h.data_size);
		EXPECT_EQ(h.riff_size, h.data_size + 36);
	}
}

TEST(ExportTest, UnwritableOutputsFail)
{
	export_song s;
	s.one_pattern_song(4);
	EXPECT_EQ(kalder_export_to_wav("no-such-dir/x.wav", KALDER_EXPORT_INT16, KALDER_EXPORT_MIX, 0, nullptr, nullptr, &s.e),
		KALDER_EXPORT_ERR_WRITE);
	// A failed open leaves no file behind.
	EXPECT_FALSE(exists("no-such-dir/x.wav"));
	// `/dev/full` opens but fails every write, which tests the write-error path.
	if (exists("/dev/full")) {
		EXPECT_EQ(kalder_export_to_wav("/dev/full", KALDER_EXPORT_INT16, KALDER_EXPORT_MIX, 0, nullptr, nullptr, &s.e),
			KALDER_EXPORT_ERR_WRITE);
	}
	// The exporting flag is cleared after failures too.
	EXPECT_EQ(s.e.flags & KALDER_ENGINE_FLAG_EXPORTING, 0u);
}

TEST(ExportTest, ExportTestNameWritesNothing)
{
	export_song s;
	s.one_pattern_song(4);
	// The reserved name renders and logs the length and time but creates no file.
	EXPECT_EQ(kalder_export_to_wav(KALDER_EXPORT_TEST_NAME, KALDER_EXPORT_INT16, KALDER_EXPORT_MIX, 0, nullptr, nullptr,
		&s.e), 0);
	EXPECT_FALSE(exists(KALDER_EXPORT_TEST_NAME));
	char* log = olog_get_latest(4096);
	ASSERT_NE(log, nullptr);
	EXPECT_NE(strstr(log, "Project length (frames): "), nullptr);
	EXPECT_NE(strstr(log, "Export time: "), nullptr);
	omem_free(log);
	// Only the whole name is the test: a name containing it is a file.
	EXPECT_EQ(kalder_export_to_wav("myexporttest.wav", KALDER_EXPORT_INT16, KALDER_EXPORT_MIX, 0, nullptr, nullptr, &s.e), 0);
	EXPECT_TRUE(exists("myexporttest.wav"));
}

// --- MIDI -------------------------------------------------------------------

TEST(ExportTest, MidiOfEmptySongHasNoTracks)
{
	export_song s;
	ASSERT_EQ(kalder_export_to_midi("empty.mid", &s.e), 0);
	std::string f = read_file("empty.mid");
	// A bare MThd chunk: length 6, format 1, zero tracks, division 0x18 = 24 ticks a beat.
	EXPECT_EQ(f, std::string("MThd\0\0\0\6\0\1\0\0\0\x18", 14));
	EXPECT_EQ(kalder_export_to_midi("no-such-dir/x.mid", &s.e), KALDER_MIDI_EXPORT_ERR_OPEN);
	if (exists("/dev/full")) {
		// A song is added so that there is data to write and the write to `/dev/full` fails.
		s.one_pattern_song(4);
		EXPECT_EQ(kalder_export_to_midi("/dev/full", &s.e), KALDER_MIDI_EXPORT_ERR_WRITE);
	}
}

// Runs `cmd` and returns its whole stdout. `status` gets the `pclose` result, or -1 if `popen`
// fails.
std::string run(const std::string& cmd, int* status)
{
	std::string out;
	FILE* p = popen(cmd.c_str(), "r");
	if (!p) {
		*status = -1;
		return out;
	}
	char buf[4096];
	size_t n;
	while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
	*status = pclose(p);
	return out;
}

// Prints the format, ticks per beat and track count. Then, for each message, it prints the track,
// absolute tick (the summed delta times), type and remaining fields sorted by key.
const char* const MIDO_DUMP = R"(import mido, sys
m = mido.MidiFile(sys.argv[1])
print('format', m.type, 'tpb', m.ticks_per_beat, 'tracks', len(m.tracks))
for i, t in enumerate(m.tracks):
    a = 0
    for msg in t:
        a += msg.time
        d = msg.dict()
        d.pop('time', None)
        tp = d.pop('type')
        print(i, a, tp, ' '.join('%s=%s' % (k, d[k]) for k in sorted(d)))
)";

// A song covering the event table: bank and program, velocities, a key
// pressure, a delayed note, two notes in a row, a note off, a MIDI controller,
// a tempo change, a muted pattern and a pattern that ends while its note sounds.
void build_midi_song(export_song& s, int* lead_out, int* bass_out)
{
	int lead = s.generator("Lead");
	int hidden = s.generator("Hidden");
	int bass = s.generator("Bass");
	*lead_out = lead;
	*bass_out = bass;
	// Bank 130 is expected as CC0 = 1 and CC32 = 2 (1 × 128 + 2), on channel 2 with program 5.
	tsynth_module* m = &s.e.net->mods[lead];
	m->midi_out_ch = 2;
	m->midi_out_bank = 130;
	m->midi_out_prog = 5;

	// With 24 ticks a beat at speed 6, each line is 6 ticks in the expected dump.
	int a = s.pattern(8, 4, 0, 0);
	// Expected as note 48 at velocity 127. Likewise 65 comes out as 63, 33 as 31, and no velocity
	// as 127.
	s.note(a, 0, 0, 49, lead, 129);
	s.note(a, 1, 1, 61, lead, 65);
	s.effect(a, 1, 1, 0x50, 0);   // delay 16/32 of the line
	// A note of 0 with a velocity is expected as polytouch on the sounding note 48.
	s.note(a, 0, 1, 0, lead, 33);   // velocity only: key pressure
	// The new note on track 0 ends note 48 at the same tick 12.
	s.note(a, 0, 2, 51, lead);
	// Expected as control 7, value 100, at tick 18.
	kalder_pattern_event* c = s.cell(a, 2, 3);
	c->module = (uint16_t)(lead + 1);
	c->ctl_effect = 0x8700;
	c->value = 100 * 256;
	// Note off with no module, on track 1, at tick 24.
	s.note(a, 1, 4, 128, 0);
	s.cell(a, 1, 4)->module = 0;
	// 150 BPM is expected as set_tempo 400000 µs a beat; the default 125 BPM is 480000.
	s.effect(a, 3, 4, 0x1F, 150);

	int muted = s.pattern(4, 4, 0, 32);
	s.note(muted, 0, 0, 40, hidden);
	s.note(muted, 0, 1, 70, lead);
	s.effect(muted, 1, 0, 0x1F, 60);   // ignored: the pattern is muted
	kalder_set_pattern_flags(muted, 0, KALDER_PATTERN_INFO_FLAG_MUTE, 1, &s.e);

	// At x 2 the bass note starts at tick 12 and ends 4 lines later, at tick 36. It is on the
	// default channel 0.
	int b = s.pattern(4, 4, 2, 64);
	s.note(b, 0, 0, 37, bass);
	kalder_sort_patterns(&s.e);
}

TEST(ExportTest, MidiFileReadsBack)
{
	// python3-mido and timidity are declared dependencies: missing means failed.
	ASSERT_EQ(system("/usr/bin/python3 -c 'import mido' >/dev/null 2>&1"), 0) << "python3-mido is missing";
	export_song s;
	int lead, bass;
	build_midi_song(s, &lead, &bass);
	// Module 0 is the Output and generators number from 1 in creation order. Hidden, module 2,
	// must be absent from the log and get no track.
	ASSERT_EQ(lead, 1);
	ASSERT_EQ(bass, 3);
	ASSERT_EQ(kalder_export_to_midi("song.mid", &s.e), 0);
	char* log = olog_get_latest(4096);
	ASSERT_NE(log, nullptr);
	EXPECT_NE(strstr(log, "MIDI export used modules: 1, 3\nTotal: 2\n"), nullptr);
	omem_free(log);

	write_file("dump.py", MIDO_DUMP);
	int status = 0;
	std::string out = run("/usr/bin/python3 dump.py song.mid", &status);
	ASSERT_EQ(status, 0) << out;
	// Note 50 has its note off at tick 48, where the 8-line pattern ends.
	const char* expected =
		"format 1 tpb 24 tracks 2\n"
		"0 0 track_name name=Lead\n"
		"0 0 control_change channel=2 control=0 value=1\n"
		"0 0 control_change channel=2 control=32 value=2\n"
		"0 0 program_change channel=2 program=5\n"
		"0 0 set_tempo tempo=480000\n"
		"0 0 note_on channel=2 note=48 velocity=127\n"
		"0 6 note_on channel=2 note=69 velocity=127\n"
		"0 6 polytouch channel=2 note=48 value=31\n"
		"0 9 note_on channel=2 note=60 velocity=63\n"
		"0 12 note_off channel=2 note=48 velocity=127\n"
		"0 12 note_on channel=2 note=50 velocity=127\n"
		"0 18 control_change channel=2 control=7 value=100\n"
		"0 24 set_tempo tempo=400000\n"
		"0 24 note_off channel=2 note=69 velocity=127\n"
		"0 24 note_off channel=2 note=60 velocity=127\n"
		"0 48 note_off channel=2 note=50 velocity=127\n"
		"0 48 end_of_track \n"
		"1 0 track_name name=Bass\n"
		"1 12 note_on channel=0 note=36 velocity=127\n"
		"1 36 note_off channel=0 note=36 velocity=127\n"
		"1 36 end_of_track \n";
	EXPECT_EQ(out, expected);

	// timidity must accept the file and render more than a bare header.
	ASSERT_EQ(system("command -v timidity >/dev/null 2>&1"), 0) << "timidity is missing";
	std::string t = run("timidity -Ow -o song.wav song.mid 2>&1", &status);
	EXPECT_EQ(status, 0) << t;
	EXPECT_GT(read_file("song.wav").size(), 44u);
}

}

namespace {

// Notes whether the network told its modules that the render is offline.
uint8_t g_saw_offline;
// Sets bit 1 when a render command arrives with the network offline, and bit 2 when it arrives
// online.
int64_t offline_probe(int, tsynth_event* ev, tsynth_net* net)
{
	if (ev->command == TSYNTH_CMD_RENDER) g_saw_offline |= net->offline ? 1 : 2;
	return 0;
}

}  // namespace

// An export renders offline (modules may allocate while rendering): a Delay
// set after creation to 3000 ms x 3 (longer than the lines it was made with)
// is heard after nine seconds exactly.
TEST(ExportTest, DelaySetLongerThanItsLinesIsExact)
{
	export_song s;
	int g = s.generator();
	// A module built on the probe function, linked into the Output like the generator.
	const int probe = tsynth_add_module(-1, offline_probe, "probe", 0, 0, 0, 0, s.e.bpm, s.e.speed, s.e.net);
	ASSERT_GT(probe, 0);
	tsynth_make_link(0, probe, s.e.net);
	// The flag is global, so it is cleared before the export.
	g_saw_offline = 0;
	int dl = tsynth_add_module(-1, tsynth_delay, "Delay", 0, 0, 0, 0, s.e.bpm, s.e.speed, s.e.net);
	ASSERT_GT(dl, 0);
	tsynth_do_command(dl, TSYNTH_CMD_SETUP_FINISHED, s.e.net);
	// Reroutes generator → Delay → Output, so only the delayed signal reaches the file once Dry is
	// 0.
	tsynth_remove_link(0, g, s.e.net);
	tsynth_make_link(dl, g, s.e.net);
	tsynth_make_link(0, dl, s.e.net);
	set_real(s.e.net, dl, 0, 0);      // Dry
	set_real(s.e.net, dl, 8, 1);      // ms
	set_real(s.e.net, dl, 9, 3);      // x 3
	set_real(s.e.net, dl, 2, 3000);   // Delay L
	set_real(s.e.net, dl, 3, 3000);   // Delay R
	// 80 × 5292 = 423360 frames, past the 9 s echo at 396900.
	const int slot = s.pattern(80);   // 9.6 s
	s.note(slot, 0, 0, 58, g);
	ASSERT_EQ(kalder_export_to_wav("d.wav", KALDER_EXPORT_INT16, KALDER_EXPORT_MIX, 0, nullptr, nullptr, &s.e), 0);
	// Bit 1 must be seen; bit 2 may also appear from renders outside the export.
	EXPECT_TRUE(g_saw_offline & 1) << "the export renders offline";
	EXPECT_EQ(s.e.net->offline, 0) << "only while exporting";
	const std::string f = read_file("d.wav");
	wav_header h;
	ASSERT_TRUE(parse_wav(f, &h));
	long first = -1;
	for (size_t i = 44; i + 1 < f.size(); i += 2)
		if (le16(f, i) != 0) {
			// Byte offset into the data divided by 4 gives the stereo int16 frame index.
			first = (long)(i - 44) / 4;
			break;
		}
	// The generator's wave may start at a zero crossing.
	EXPECT_GE(first, 44100L * 9);
	// The echo must start within 32 frames of 9 × 44100, allowing for a wave that begins at zero.
	EXPECT_LT(first, 44100L * 9 + 32);
}
