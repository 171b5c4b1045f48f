// Telling a song from anything else: a MOD without a tag must hold together
// (orders, finetunes, volumes, its patterns and samples inside the file) or it
// is refused with its reason on the command line, as an XM whose sample data
// ends early is; tagged MODs with a short last sample and the corpus MODs still
// load.
#include "base/ofs.h"
#include "base/oftype.h"
#include "engine/import.h"
#include "engine/xm.h"
#include "support/corpus.h"
#include "support/test_env.h"
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

typedef std::vector<uint8_t> bytes;

void be16(bytes& b, unsigned v)
{
	b.push_back((uint8_t)(v >> 8));
	b.push_back((uint8_t)v);
}

// A MOD of `samples` sample records (15: no tag; 31: "M.K."), one pattern with
// a note on row 0, and sample 1 of `frames` bytes of which `cut` are missing.
bytes mod_file(int samples, int frames, int cut = 0, int bad_order = -1)
{
	bytes f(20, 'a');
	for (int k = 0; k < samples; k++) {
		for (int i = 0; i < 22; i++) f.push_back(0);
		be16(f, k == 0 ? frames / 2 : 0);
		f.push_back(0);
		f.push_back(64);
		be16(f, 0);
		be16(f, k == 0 ? frames / 2 : 1);
	}
	f.push_back(1);
	f.push_back(0);
	for (int i = 0; i < 128; i++) f.push_back(i == bad_order ? 200 : 0);
	if (samples == 31)
		for (char c : std::string("M.K.")) f.push_back((uint8_t)c);
	bytes pat((size_t)64 * 4 * 4, 0);
	pat[0] = 0x01;   // period 428, instrument 1
	pat[1] = 0xAC;
	pat[2] = 0x10;
	f.insert(f.end(), pat.begin(), pat.end());
	for (int i = 0; i < frames; i++) f.push_back((uint8_t)((i / 25) % 2 ? 90 : -90));
	f.resize(f.size() - (size_t)cut);
	return f;
}

void le(bytes& b, uint32_t v, int n)
{
	for (int i = 0; i < n; i++) b.push_back((uint8_t)(v >> (8 * i)));
}

// An XM song with no pattern and one instrument whose 1000-byte sample holds
// only `held` bytes in the file.
bytes xm_file(int held)
{
	bytes f;
	for (char c : std::string("Extended Module: ")) f.push_back((uint8_t)c);
	f.resize(f.size() + 20, 0);
	f.push_back(0x1A);
	f.resize(f.size() + 20, 0);
	le(f, 0x0104, 2);
	le(f, 276, 4);
	le(f, 1, 2);   // song length
	le(f, 0, 2);   // restart
	le(f, 4, 2);   // channels
	le(f, 0, 2);   // patterns
	le(f, 1, 2);   // instruments
	le(f, 1, 2);   // flags
	le(f, 6, 2);
	le(f, 125, 2);
	f.resize(f.size() + 256, 0);
	le(f, 263, 4);   // instrument header: 243 bytes read, 20 skipped
	f.resize(f.size() + 22, 'i');
	f.push_back(0);
	le(f, 1, 2);     // one sample
	le(f, 40, 4);    // sample header size
	f.resize(f.size() + 96 + 48 + 48 + 14 + 2 + 2 + 20, 0);
	le(f, 1000, 4);  // sample length
	le(f, 0, 4);
	le(f, 0, 4);
	f.push_back(64);
	f.push_back(0);
	f.push_back(0);
	f.push_back(128);
	f.push_back(0);
	f.push_back(0);
	f.resize(f.size() + 22, 's');
	f.resize(f.size() + (size_t)held, 1);
	return f;
}

// Status and merged output of `kalder PATH -o OUT.wav` on the bytes.
int render(const bytes& b, const std::string& name, std::string* log)
{
	const std::string path = test_dir() + "/work/" + name, out = test_dir() + "/work/" + name + ".wav";
	EXPECT_TRUE(write_file(path, std::string(b.begin(), b.end())));
	return run_kalder({ path, "-o", out }, log, true);
}

}  // namespace

TEST(ModRefusal, FilesThatAreNoModAreRefusedWithTheirReason)
{
	bytes text;
	while (text.size() < 70 * 1024) {
		const std::string line = "12,345,6789,0,42,17,99,3,1000,2024\n";
		text.insert(text.end(), line.begin(), line.end());
	}
	struct refused
	{
		const char* name;
		bytes file;
		const char* reason;
	};
	const std::vector<refused> cases = {
		{ "x.mod", text, "not a MOD file: finetune " },
		{ "truncated.mod", mod_file(15, 2000, 100), "not a MOD file: 3524 bytes hold less than the 3624" },
		{ "bad_order.mod", mod_file(15, 2000, 0, 5), "not a MOD file: order 5 names pattern 200" },
		{ "short.xm", xm_file(100), "not an XM file: the sample data of instrument 1 ends early" },
	};
	for (const refused& c : cases) {
		std::string log;
		EXPECT_EQ(render(c.file, c.name, &log), 1) << c.name << ": " << log;
		EXPECT_NE(log.find(c.reason), std::string::npos) << c.name << ": " << log;
	}
}

// A tagged MOD whose orders name no pattern the file holds says so too.
TEST(ModRefusal, ACorpusModWhoseOrdersNameNoPatternIsRefusedWithItsReason)
{
	CORPUS_NEEDED("malformed/load_mod_no_valid_orders.mod");
	const std::string song = corpus_path("malformed/load_mod_no_valid_orders.mod");
	std::string log;
	EXPECT_EQ(run_kalder({ song, "-o", test_dir() + "/work/n.wav" }, &log, true), 1);
	EXPECT_NE(log.find("not a MOD file: the song's orders name no pattern the file holds"), std::string::npos) << log;
}

TEST(ModRefusal, TaggedModsWithAShortLastSampleLoad)
{
	// The last sample runs 600 bytes past the end of the file: it is cut, the
	// song plays.
	std::string log;
	ASSERT_EQ(render(mod_file(31, 2000, 600), "short_last.mod", &log), 0) << log;
	const std::string wav = read_file(test_dir() + "/work/short_last.mod.wav");
	int peak = 0;
	for (size_t i = 44; i + 1 < wav.size(); i += 2) {
		int16_t v;
		memcpy(&v, wav.data() + i, 2);
		peak = std::max(peak, std::abs((int)v));
	}
	EXPECT_GT(peak, 300);
	// The same XM with all its sample data loads.
	ASSERT_EQ(render(xm_file(1000), "whole.xm", &log), 0) << log;
	// An untagged one that holds together still loads.
	ASSERT_EQ(render(mod_file(15, 2000), "whole15.mod", &log), 0) << log;
}

TEST(ModRefusal, TheCorpusModsLoad)
{
	CORPUS_NEEDED("mod/Gaffeltruck.mod", "mod/listen.mod");
	for (const char* name : { "mod/Gaffeltruck.mod", "mod/listen.mod" }) {
		EXPECT_EQ(ofs_get_file_format(corpus_path(name).c_str(), 0), OFS_FORMAT_MOD) << name;
		int fd = ofs_open(corpus_path(name).c_str(), "rb");
		ASSERT_GT(fd, 0) << name;
		xm_song* song = xm_load(fd);
		ofs_close(fd);
		ASSERT_NE(song, nullptr) << name << ": " << xm_load_refusal();
		EXPECT_GT(song->patterns_num, 0) << name;
		EXPECT_STREQ(xm_load_refusal(), "");
		xm_remove_song(song);
	}
}
