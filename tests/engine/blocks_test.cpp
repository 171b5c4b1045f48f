// The block primitives: identifiers, sizes, zero payloads, the loader's value
// and block reuse, the end of a file and write failures.
#include "project_fixture.h"
#include "engine/blocks.h"

using namespace fixture;

namespace {
// Wraps a heap block in an in-memory file descriptor, so a saver can write into it or a loader can
// read a given byte string.
struct mem_file
{
	void* block;
	int fd;
	mem_file(const std::string& bytes)
	{
		// The block is one byte larger than the content, so an empty string still gets a block of
		// nonzero size.
		block = omem_new(bytes.size() + 1, "test");
		memcpy(block, bytes.data(), bytes.size());
		fd = ofs_open_in_memory(block, bytes.size());
	}
	mem_file() : mem_file(std::string()) { ofs_set_size(fd, 0); }
	~mem_file()
	{
		// Reads the file's current block before closing and frees that one, not the pointer taken
		// in the constructor.
		block = ofs_get_data(fd);
		ofs_close(fd);
		omem_free(block);
	}
	// Takes only the bytes up to the current position, so the result is what has been written so
	// far rather than the whole buffer.
	std::string written() { return std::string((const char*)ofs_get_data(fd), (size_t)ofs_tell(fd)); }
};
}

TEST(BlocksTest, WriteThenReadBack)
{
	framework_scope fw;
	mem_file out;
	kalder_saver* s = kalder_saver_new(nullptr, out.fd);
	ASSERT_NE(s, nullptr);
	// Each block is a four-character identifier, a 32-bit size and the payload. An integer block
	// carries a 4-byte payload, so this one takes 12 bytes in all.
	EXPECT_EQ(save_block_int(KALDER_BLOCK_BPM, 140, s), 0);
	EXPECT_EQ(save_block(KALDER_BLOCK_PICO, 32, nullptr, s), 0) << "null data writes zeros";
	EXPECT_EQ(save_block(KALDER_BLOCK_SLNK_IN_POS, 8, "\x01\0\0\0\x02\0\0\0", s), 0);
	EXPECT_EQ(save_block(KALDER_BLOCK_PEND, 0, nullptr, s), 0);
	EXPECT_EQ(save_block(KALDER_BLOCK_STMT, 2, "ab", s), 0);
	EXPECT_EQ(save_block(KALDER_BLOCK_STMT, 4, "cdef", s), 0);
	EXPECT_EQ(save_block(KALDER_BLOCK_STMT, 4, "ghij", s), 0);
	std::string bytes = out.written();
	kalder_saver_free(s);
	EXPECT_EQ(bytes.substr(0, 12), std::string("BPM \x04\0\0\0\x8C\0\0\0", 12));
	// The second block starts at offset 12 and spans 8 + 32 = 40 bytes, so the third one begins at
	// 52.
	EXPECT_EQ(bytes.substr(12, 8 + 32), std::string("PICO\x20\0\0\0", 8) + std::string(32, '\0'));
	EXPECT_EQ(bytes.substr(52, 4), "SLnK") << "identifiers are case-sensitive";

	// The saved bytes go back through a loader, which yields one block per load_block call, in the
	// order they were written.
	mem_file in(bytes);
	kalder_loader* l = kalder_loader_new(nullptr, in.fd);
	ASSERT_EQ(load_block(l), 0);
	EXPECT_EQ(l->type, KALDER_BLOCK_BPM);
	EXPECT_STREQ(l->id, "BPM ");
	EXPECT_EQ(l->value, 140);
	ASSERT_EQ(load_block(l), 0);
	EXPECT_EQ(l->type, KALDER_BLOCK_PICO);
	EXPECT_EQ(l->size, 32u);
	ASSERT_EQ(load_block(l), 0);
	EXPECT_EQ(l->type, KALDER_BLOCK_SLNK_IN_POS);
	// The value comes from the first four payload bytes, which are 1 here.
	EXPECT_EQ(l->value, 1);
	ASSERT_EQ(load_block(l), 0);
	EXPECT_EQ(l->type, KALDER_BLOCK_PEND);
	EXPECT_EQ(l->data, nullptr);
	EXPECT_EQ(l->value, 1) << "an empty payload keeps the value";
	ASSERT_EQ(load_block(l), 0);
	EXPECT_EQ(l->value, 1) << "so does a payload of 1 to 3 bytes";
	ASSERT_EQ(load_block(l), 0);
	// This is the first 4-byte STMT. Its data pointer is kept to compare with the next block,
	// which has the same size.
	void* first = l->data;
	ASSERT_EQ(load_block(l), 0);
	EXPECT_EQ(l->data, first) << "a payload of the same size reuses the block";
	EXPECT_EQ(memcmp(l->data, "ghij", 4), 0);
	// Past the last block, load_block still returns 0 and marks the end with type -1.
	ASSERT_EQ(load_block(l), 0);
	EXPECT_EQ(l->type, -1) << "end of the file";
	kalder_loader_free(l);
}

TEST(BlocksTest, ReadFailuresAndUnknownIdentifiers)
{
	framework_scope fw;
	// An unknown or wrong-case identifier loads as UNKNOWN. Three bytes, too few for an
	// identifier, read as end of file. A short size field, or a payload shorter than its size,
	// fails with -1 and a log line naming the block.
	const struct
	{
		std::string bytes;
		int result;
		int type;
		const char* log;
	} cases[] = {
		{ block("ABCD", "xyz", 3), 0, KALDER_BLOCK_UNKNOWN, nullptr },
		{ block("slnk", "", 0), 0, KALDER_BLOCK_UNKNOWN, nullptr },
		{ std::string("SEN"), 0, -1, nullptr },
		{ std::string("SEND\0\0", 6), -1, KALDER_BLOCK_SEND, "load_block(): can't read the size of block SEND\n" },
		{ std::string("CHDT\x10\0\0\0abc", 11), -1, KALDER_BLOCK_CHDT,
			"load_block(): can't read the data of block CHDT; required size 16; received 3\n" },
		{ std::string("CHDT\xFF\xFF\xFF\xFF", 8), -1, KALDER_BLOCK_CHDT,
			"load_block(): can't read the data of block CHDT; required size 4294967295; received 0\n" },
	};
	for (const auto& c : cases) {
		mem_file in(c.bytes);
		kalder_loader* l = kalder_loader_new(nullptr, in.fd);
		size_t log0 = log_size();
		EXPECT_EQ(load_block(l), c.result);
		EXPECT_EQ(l->type, c.type);
		if (c.log) { EXPECT_EQ(log_since(log0), c.log); }
		// A failed load leaves no payload behind.
		if (c.result < 0) { EXPECT_EQ(l->data, nullptr); }
		kalder_loader_free(l);
	}
}

TEST(BlocksTest, WriteFailureIsReported)
{
	framework_scope fw;
	ASSERT_TRUE(write_file("ro.bin", "x"));
	// The file is opened for reading only, so every write through the saver fails.
	int fd = ofs_open("1:/ro.bin", "rb");
	ASSERT_GT(fd, 0);
	kalder_saver* s = kalder_saver_new(nullptr, fd);
	size_t log0 = log_size();
	// A failed write returns 1 and logs a line that names the block's identifier.
	EXPECT_EQ(save_block_int(KALDER_BLOCK_SFFF, 1, s), 1);
	EXPECT_NE(log_since(log0).find("SFFF"), std::string::npos);
	// Even an empty block of unknown type reports the failure.
	EXPECT_EQ(save_block(KALDER_BLOCK_UNKNOWN, 0, nullptr, s), 1);
	kalder_saver_free(s);
	ofs_close(fd);
}
