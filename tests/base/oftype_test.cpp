/*
 * Checks that ofs_get_file_format names a file's type from its leading bytes, and from the
 * four-byte tag at offset 1080 for MOD songs. Most cases write bytes to probe.bin and ask through
 * the 1:/ path with handle 0. Other tests pass an already open handle, real corpus songs, a folder
 * of malformed files, and audio files made by sox. The header table's order matters: a later,
 * looser test such as the MOD tag can claim a file only when the earlier signature tests let it
 * fall through.
 */
#include "base/ofs.h"
#include "base/oftype.h"
#include "base/omem.h"
#include "support/corpus.h"
#include "support/ofs_fixture.h"
#include "support/test_env.h"
#include <cstring>
#include <dirent.h>
#include <gtest/gtest.h>
#include <string>

namespace {
struct OftypeTest : ofs_fixture
{
};

// head followed by zeros up to 1080 and the tag there.
std::string with_tag(std::string head, const char* tag)
{
	// resize pads with zeros so the tag fills bytes 1080 to 1083, and it would cut a head longer
	// than 1080. For example, "A song" (6 bytes) becomes 1080 bytes, and with "M.K." the result is
	// 1084.
	head.resize(1080, '\0');
	return head + tag;
}

// The pointer-and-length constructor keeps embedded NULs, which the plain char* constructor would
// stop at. "KLDR\5\0\0\0" stays 8 bytes here rather than 5.
std::string bytes(const char* s, size_t n)
{
	return std::string(s, n);
}

// An untagged 15-sample MOD: name, 15 sample records (volume 64), song length
// 1, one byte, 128 orders (all 0), one pattern of 64 rows x 4 channels.
std::string mod15(int volume = 64, int song_length = 1, size_t pattern_bytes = 1024)
{
	// The name takes 20 bytes and the 15 records take 450 bytes, each with its volume at offset
	// 25. Song length then sits at offset 470, one more byte at 471, the orders at 472 to 599 and
	// pattern data from 600. The 1024 pattern bytes are 64 rows × 4 channels × 4 bytes, giving
	// 1624 bytes in all.
	std::string f = "old song";
	f.resize(20, '\0');
	for (int k = 0; k < 15; k++) {
		std::string rec(30, '\0');
		rec[25] = (char)volume;
		f += rec;
	}
	f += (char)song_length;
	f += '\0';
	f += std::string(128, '\0');
	return f + std::string(pattern_bytes, '\0');
}

int format_of_bytes(const std::string& data)
{
	// probe.bin is written in the directory that the 1:/ path reads, so each case replaces the
	// previous file.
	write_file("probe.bin", data);
	return ofs_get_file_format("1:/probe.bin", 0);
}
}

// Several pairs show the order of tests. A KLDR header with nonzero size bytes is not a project,
// but it can still be a MOD by its tag. An MP4 with an unlisted brand yields to a MOD tag, while a
// listed brand keeps MP4.
TEST_F(OftypeTest, HeadersDecideByTheFirstMatchingTest)
{
	const std::string z4(4, '\0');
	struct
	{
		const char* what;
		std::string data;
		int want;
	} cases[] = {
		{ "empty", "", OFS_FORMAT_UNKNOWN },
		{ "short Ogg", "OggS", OFS_FORMAT_OGG },
		{ "project", "KLDR" + z4 + "BLOCKS", OFS_FORMAT_KALDER },
		{ "project, bare magic", "KLDR", OFS_FORMAT_KALDER },
		{ "module", "KSYN" + z4, OFS_FORMAT_KALSYNTH },
		{ "project with a size", bytes("KLDR\5\0\0\0", 8), OFS_FORMAT_UNKNOWN },
		{ "project with a size, MOD tag", with_tag(bytes("KLDR\5\0\0\0", 8), "M.K."), OFS_FORMAT_MOD },
		{ "data container", "lumoCONT", OFS_FORMAT_LUMO },
		{ "WAV", "RIFF" + z4 + "WAVEfmt ", OFS_FORMAT_WAVE },
		{ "AVI", "RIFF" + z4 + "AVI LIST", OFS_FORMAT_AVI },
		{ "other RIFF", "RIFF" + z4 + "RMID", OFS_FORMAT_UNKNOWN },
		{ "AIFF", "FORM" + z4 + "AIFF", OFS_FORMAT_AIFF },
		{ "AIFF-C", "FORM" + z4 + "AIFC", OFS_FORMAT_AIFF },
		{ "other IFF", "FORM" + z4 + "8SVX", OFS_FORMAT_UNKNOWN },
		{ "MP3 with tag", "ID3\3", OFS_FORMAT_MP3 },
		{ "MP3 frame", "\xFF\xFB\x90\x64", OFS_FORMAT_MP3 },
		{ "FLAC", "fLaC", OFS_FORMAT_FLAC },
		{ "MIDI", bytes("MThd\0\0\0\6", 8), OFS_FORMAT_MIDI },
		{ "XM", "Extended Module: x", OFS_FORMAT_XM },
		{ "JPEG", "\xFF\xD8\xFF\xE0", OFS_FORMAT_JPEG },
		{ "JPEG, IF.", "IF.", OFS_FORMAT_JPEG },
		{ "JPEG, if.", "if.", OFS_FORMAT_JPEG },
		{ "PNG", "\x89PNG\r\n\x1A\n", OFS_FORMAT_PNG },
		{ "GIF87a", "GIF87a", OFS_FORMAT_GIF },
		{ "GIF89a", "GIF89a", OFS_FORMAT_GIF },
		{ "ZIP", "PK\3\4", OFS_FORMAT_ZIP },
		{ "empty ZIP", "PK\5\6", OFS_FORMAT_ZIP },
		{ "MP4 isom", bytes("\0\0\0\x20" "ftypisom", 12), OFS_FORMAT_MP4 },
		{ "3GP", bytes("\0\0\0\x18" "ftyp3gp4", 12), OFS_FORMAT_MP4 },
		{ "MP4, unlisted brand", bytes("\0\0\0\x20" "ftypqt  ", 12), OFS_FORMAT_MP4 },
		{ "MP4, unlisted brand, MOD tag", with_tag(bytes("\0\0\0\x20" "ftypqt  ", 12), "M.K."), OFS_FORMAT_MOD },
		{ "MP4, listed brand, MOD tag", with_tag(bytes("\0\0\0\x20" "ftypisom", 12), "M.K."), OFS_FORMAT_MP4 },
		{ "MOD, low first byte", with_tag("A song", "M.K."), OFS_FORMAT_MOD },
		{ "MOD, high first byte", with_tag("song", "8CHN"), OFS_FORMAT_MOD },
		{ "MOD, other tags", with_tag("x", "FLT4"), OFS_FORMAT_MOD },
		{ "MOD, M?K? tags", with_tag("x", "M!K!"), OFS_FORMAT_MOD },
		{ "MOD, ?FLT tag", with_tag("x", "6FLT"), OFS_FORMAT_MOD },
		{ "MOD, ??CN tag", with_tag("x", "16CN"), OFS_FORMAT_MOD },
		{ "MOD, CD81", with_tag("x", "CD81"), OFS_FORMAT_MOD },
		{ "MOD, OKTA", with_tag("x", "OKTA"), OFS_FORMAT_MOD },
		{ "MOD, OCTA", with_tag("x", "OCTA"), OFS_FORMAT_MOD },
		{ "MOD, FEST", with_tag("x", "FEST"), OFS_FORMAT_MOD },
		{ "unknown tag", with_tag("x", "MK.."), OFS_FORMAT_UNKNOWN },
		{ "unknown FLT variant", with_tag("x", "2FLT"), OFS_FORMAT_UNKNOWN },
		{ "tag cut short", with_tag("x", "M.K"), OFS_FORMAT_UNKNOWN },
		{ "text", "hello world", OFS_FORMAT_UNKNOWN },
		// Untagged 15-sample MODs: only a header that holds together.
		{ "15-sample MOD", mod15(), OFS_FORMAT_MOD },
		{ "15-sample MOD, volume 65", mod15(65), OFS_FORMAT_UNKNOWN },
		{ "15-sample MOD, no song", mod15(64, 0), OFS_FORMAT_UNKNOWN },
		{ "15-sample MOD, song length 129", mod15(64, 129), OFS_FORMAT_UNKNOWN },
		{ "15-sample MOD, pattern cut short", mod15(64, 1, 1023), OFS_FORMAT_UNKNOWN },
	};
	// The case name is streamed into the failure message so that a mismatch shows which sample
	// failed.
	for (auto& c : cases) EXPECT_EQ(format_of_bytes(c.data), c.want) << c.what;
}

// With a null name the caller's handle is probed instead. Whether it was left at offset 500 on
// disk or in memory, it must come back rewound to 0 and still readable.
TEST_F(OftypeTest, CallersHandleStaysOpenAtPositionZero)
{
	std::string mod = with_tag("x", "M.K.");
	write_file("song.mod", mod);
	// The in-memory handle reads this omem block. The test frees the block itself only after
	// closing the handle.
	char* block = (char*)omem_new(mod.size(), "test");
	memcpy(block, mod.data(), mod.size());
	int handles[2] = { ofs_open("1:/song.mod", "rb"), ofs_open_in_memory(block, mod.size()) };
	for (int h : handles) {
		ASSERT_NE(h, 0);
		ofs_seek(h, 500, 0);
		EXPECT_EQ(ofs_get_file_format(nullptr, h), OFS_FORMAT_MOD);
		EXPECT_EQ(ofs_tell(h), 0);
		EXPECT_EQ(ofs_getc(h), 'x');   // still open
		ofs_close(h);
	}
	omem_free(block);
	// A missing file, or neither a name nor a handle, gives UNKNOWN rather than an error code.
	EXPECT_EQ(ofs_get_file_format("1:/missing", 0), OFS_FORMAT_UNKNOWN);
	EXPECT_EQ(ofs_get_file_format(nullptr, 0), OFS_FORMAT_UNKNOWN);
}

TEST_F(OftypeTest, CorpusSongs)
{
	struct
	{
		const char* file;
		int want;
	} cases[] = {
		{ "midi/wtc2p02.mid", OFS_FORMAT_MIDI },
		{ "xm/milky.xm", OFS_FORMAT_XM },
		{ "xm/slumberjack.xm", OFS_FORMAT_XM },
		// Its tag "FEST": the detection and the MOD reader share one tag rule.
		{ "mod/Gaffeltruck.mod", OFS_FORMAT_MOD },
		{ "mod/listen.mod", OFS_FORMAT_MOD },
	};
	// Every corpus file is required before any check runs, so a missing file stops the test
	// instead of showing as a wrong format.
	for (auto& c : cases) CORPUS_NEEDED(c.file);
	for (auto& c : cases) EXPECT_EQ(ofs_get_file_format(corpus_path(c.file).c_str(), 0), c.want) << c.file;
}

TEST_F(OftypeTest, MalformedCorpusGivesACodeWithoutCrashing)
{
	CORPUS_NEEDED("malformed");
	const std::string dir = corpus_path("malformed");
	DIR* d = opendir(dir.c_str());
	ASSERT_NE(d, nullptr);
	int seen = 0;
	while (struct dirent* e = readdir(d)) {
		std::string name = e->d_name;
		// This skips "." and "..", along with any hidden entries.
		if (name[0] == '.') continue;
		int code = ofs_get_file_format((dir + "/" + name).c_str(), 0);
		// Any code from 0 to 17 is accepted for malformed input; the test only demands a value in
		// range and no crash.
		EXPECT_GE(code, 0) << name;
		EXPECT_LE(code, 17) << name;
		// Every XM here keeps its intact signature.
		if (name.size() > 3 && name.substr(name.size() - 3) == ".xm") {
			EXPECT_EQ(code, OFS_FORMAT_XM) << name;
		}
		seen++;
	}
	closedir(d);
	EXPECT_GT(seen, 5);
	// This MOD has no valid orders, yet it is still detected as a MOD.
	EXPECT_EQ(ofs_get_file_format((dir + "/load_mod_no_valid_orders.mod").c_str(), 0), OFS_FORMAT_MOD);
}

TEST_F(OftypeTest, AudioFilesMadeBySox)
{
	struct
	{
		const char* ext;
		int want;
	} cases[] = {
		{ "wav", OFS_FORMAT_WAVE },
		{ "aiff", OFS_FORMAT_AIFF },
		{ "aifc", OFS_FORMAT_AIFF },
		{ "flac", OFS_FORMAT_FLAC },
		{ "ogg", OFS_FORMAT_OGG },
	};
	for (auto& c : cases) {
		std::string name = std::string("tone.") + c.ext;
		// The test needs the sox program on the path. It writes tone.* to the same directory that
		// 1:/ reads, as format_of_bytes does.
		std::string cmd = "sox -n -r 22050 -c 1 " + name + " synth 0.1 sine 440 2>/dev/null";
		ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
		EXPECT_EQ(ofs_get_file_format(("1:/" + name).c_str(), 0), c.want) << name;
	}
}
