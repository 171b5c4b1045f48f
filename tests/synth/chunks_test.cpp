// Module data chunks: the table, every operation on a chunk, ownership of the
// blocks and the numbers a file may bring.
#include "one_module_fixture.h"
#include <cstring>

namespace {
// Fixture with one module `mod` in `net` whose handler is harness_silent_handler; the helpers read
// the chunk table and chunk sizes of that module.
struct ChunkTest : one_module_fixture<harness_silent_handler>
{
	ChunkTest() { leak_note = "chunks are freed with their module"; }
	// Counts the slots of the chunk table as its byte size divided by the pointer size, so on a
	// 64-bit build a 32-byte table gives 4; a module that has no table yet gives 0.
	size_t places() { return net->mods[mod].chunks ? omem_get_size(net->mods[mod].chunks) / sizeof(void*) : 0; }
	size_t size_of(int n)
	{
		// The preset 12345 makes a call that returns 0 without writing the size fail the size
		// checks instead of matching by chance.
		size_t size = 12345;
		EXPECT_EQ(tsynth_get_chunk_info(mod, n, net, &size, nullptr, nullptr), 0);
		return size;
	}
	// Checks the half-open byte range [from, to); an empty range gives true.
	static bool all_zero(const void* p, size_t from, size_t to)
	{
		for (size_t i = from; i < to; i++)
			if (((const uint8_t*)p)[i]) return false;
		return true;
	}
};
}

// The rows show the table gets at least 4 slots, otherwise exactly the highest number plus one,
// and that removing a chunk keeps its size: in {1, 7, 4, 8}, chunk 1 fits in 4 slots and chunk 7
// needs slot 7, so the table grows to 8.
TEST_F(ChunkTest, TableGrowsToTheHighestNumberAndNeverShrinks)
{
	struct
	{
		int first, second;
		size_t after_first, after_second;
	} cases[] = {
		{ 10, 2, 11, 11 },
		{ 0, 1, 4, 4 },
		{ 264, 3, 265, 265 },
		{ 1, 7, 4, 8 },
	};
	for (auto& c : cases) {
		SCOPED_TRACE(c.first);
		// Each row uses a fresh module so its table starts empty and the sizes depend only on that
		// row.
		int m = tsynth_add_module(-1, harness_silent_handler, nullptr, 0, 0, 0, 0, 125, 6, net);
		ASSERT_NE(tsynth_new_chunk(m, c.first, 16, 0, 0, net), nullptr);
		EXPECT_EQ(omem_get_size(net->mods[m].chunks) / sizeof(void*), c.after_first);
		ASSERT_NE(tsynth_new_chunk(m, c.second, 16, 0, 0, net), nullptr);
		EXPECT_EQ(omem_get_size(net->mods[m].chunks) / sizeof(void*), c.after_second);
		tsynth_remove_chunk(m, c.first, net);
		EXPECT_EQ(omem_get_size(net->mods[m].chunks) / sizeof(void*), c.after_second);
		tsynth_remove_module(m, net);
	}
}

TEST_F(ChunkTest, NewChunkIsZeroedAndReplacesTheOldOne)
{
	// The arguments after the number are size, flags and frequency, as the info read below
	// confirms: 100 bytes, flags 10, 44100.
	uint8_t* a = (uint8_t*)tsynth_new_chunk(mod, 3, 100, 10, 44100, net);
	ASSERT_NE(a, nullptr);
	EXPECT_TRUE(all_zero(a, 0, 100));
	// Filling the old block makes the zero check on the replacement meaningful even if the
	// allocator hands back the same memory.
	memset(a, 0xAB, 100);
	EXPECT_EQ(tsynth_get_chunk(mod, 3, net), a);
	size_t size;
	uint32_t flags;
	int freq;
	ASSERT_EQ(tsynth_get_chunk_info(mod, 3, net, &size, &flags, &freq), 0);
	EXPECT_EQ(size, 100u);
	EXPECT_EQ(flags, 10u);
	EXPECT_EQ(freq, 44100);

	uint64_t before = omem_get_in_use();
	uint8_t* b = (uint8_t*)tsynth_new_chunk(mod, 3, 100, 0, 0, net);
	ASSERT_NE(b, nullptr);
	EXPECT_TRUE(all_zero(b, 0, 100));
	// A new 100-byte block replaces a 100-byte block, so the in-use count returns to its earlier
	// value only if the old one was freed.
	EXPECT_EQ(omem_get_in_use(), before) << "the old block was freed";
	// Replacing also resets flags and frequency to the new call's values, both 0 here.
	ASSERT_EQ(tsynth_get_chunk_info(mod, 3, net, nullptr, &flags, &freq), 0);
	EXPECT_EQ(flags, 0u);
	EXPECT_EQ(freq, 0);
	EXPECT_NE(tsynth_new_chunk(mod, 4, 0, 0, 0, net), nullptr) << "an empty block is still a chunk";
	EXPECT_EQ(size_of(4), 0u);
}

TEST_F(ChunkTest, GetOrNewMakesGrowsAndShrinksOnlyWhenAsked)
{
	int created = -1;
	uint8_t* a = (uint8_t*)tsynth_get_or_new_chunk(mod, 5, 200, &created, 0, net);
	ASSERT_NE(a, nullptr);
	EXPECT_EQ(created, 1);
	EXPECT_TRUE(all_zero(a, 0, 200));
	// Preset to 1 so that reading 0 afterwards shows that a new chunk starts with flags and
	// frequency cleared.
	uint32_t flags = 1;
	int freq = 1;
	tsynth_get_chunk_info(mod, 5, net, nullptr, &flags, &freq);
	EXPECT_EQ(flags, 0u);
	EXPECT_EQ(freq, 0);
	memset(a, 7, 200);

	// With the last argument 0, a smaller request leaves the 200-byte block as it is.
	EXPECT_EQ(tsynth_get_or_new_chunk(mod, 5, 100, &created, 0, net), a) << "big enough: as it is";
	EXPECT_EQ(created, 0);
	EXPECT_EQ(size_of(5), 200u);
	// With the last argument 1, the block shrinks to the request and keeps its leading bytes;
	// `created` may be null.
	uint8_t* b = (uint8_t*)tsynth_get_or_new_chunk(mod, 5, 100, nullptr, 1, net);
	ASSERT_NE(b, nullptr);
	EXPECT_EQ(size_of(5), 100u);
	EXPECT_EQ(b[99], 7);
	// Growing an existing chunk still reports created 0 and keeps the first 100 bytes.
	uint8_t* c = (uint8_t*)tsynth_get_or_new_chunk(mod, 5, 300, &created, 0, net);
	ASSERT_NE(c, nullptr);
	EXPECT_EQ(created, 0);
	EXPECT_EQ(size_of(5), 300u);
	EXPECT_EQ(c[99], 7);
	EXPECT_TRUE(all_zero(c, 100, 300)) << "grown bytes are zero, not old heap";

	// A chunk without data gets a fresh zeroed block.
	tsynth_chunk empty = { nullptr, 3, 8000 };
	ASSERT_EQ(tsynth_insert_chunk(mod, 6, &empty, net), 0);
	EXPECT_EQ(size_of(6), 0u);
	// A chunk that exists without data reports created 0 and keeps the flags and frequency of the
	// inserted record.
	uint8_t* d = (uint8_t*)tsynth_get_or_new_chunk(mod, 6, 32, &created, 0, net);
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(created, 0);
	EXPECT_TRUE(all_zero(d, 0, 32));
	tsynth_get_chunk_info(mod, 6, net, nullptr, &flags, &freq);
	EXPECT_EQ(flags, 3u);
	EXPECT_EQ(freq, 8000);
}

TEST_F(ChunkTest, InfoFlagsResizeReplaceAndRemove)
{
	uint8_t* a = (uint8_t*)tsynth_new_chunk(mod, 1, 64, 0x9, 22050, net);
	ASSERT_NE(a, nullptr);
	// Each byte holds its index, so b[63] and b[9] prove the contents survived the resizes.
	for (int i = 0; i < 64; i++) a[i] = (uint8_t)i;

	// The frequency set here must stay 48000 through every flag change below.
	EXPECT_EQ(tsynth_set_chunk_info(mod, 1, net, 0x2, 48000), 0);
	// The rows run in order, each starting from the previous result; 0x2 plus NO_SAVE giving 0x22
	// shows NO_SAVE is bit 0x20 here.
	struct
	{
		uint32_t set, clear, result;
	} flag_cases[] = {
		{ TSYNTH_CHUNK_FLAG_NO_SAVE, 0, 0x22 },
		{ 0, 0x2, 0x20 },
		{ 0x1, TSYNTH_CHUNK_FLAG_NO_SAVE, 0x1 },
		{ 0x20, 0x20, 0x1 },   // clear wins
	};
	for (auto& c : flag_cases) {
		EXPECT_EQ(tsynth_change_chunk_flags(mod, 1, net, c.set, c.clear), 0);
		uint32_t flags = 0;
		int freq = 0;
		tsynth_get_chunk_info(mod, 1, net, nullptr, &flags, &freq);
		EXPECT_EQ(flags, c.result);
		EXPECT_EQ(freq, 48000);
	}

	uint8_t* b = (uint8_t*)tsynth_resize_chunk(mod, 1, 128, net);
	ASSERT_NE(b, nullptr);
	EXPECT_EQ(size_of(1), 128u);
	EXPECT_EQ(b[63], 63);
	EXPECT_TRUE(all_zero(b, 64, 128));
	b = (uint8_t*)tsynth_resize_chunk(mod, 1, 10, net);
	ASSERT_NE(b, nullptr);
	EXPECT_EQ(size_of(1), 10u);
	EXPECT_EQ(b[9], 9);

	// The chunk takes over this block, and its size becomes the block's 33 bytes.
	void* fresh = omem_new(33, "test");
	EXPECT_EQ(tsynth_replace_chunk_data(mod, 1, fresh, net), 0);
	EXPECT_EQ(tsynth_get_chunk(mod, 1, net), fresh);
	EXPECT_EQ(size_of(1), 33u);
	// Passing the installed block again must not free it, which the following get confirms by
	// still returning it.
	EXPECT_EQ(tsynth_replace_chunk_data(mod, 1, fresh, net), 0) << "the same block again is kept";
	EXPECT_EQ(tsynth_get_chunk(mod, 1, net), fresh);
	void* stray = omem_new(8, "test");
	// The block is freed here because the refused call leaves it with the caller.
	EXPECT_EQ(tsynth_replace_chunk_data(mod, 9, stray, net), -1) << "no chunk: the block stays the caller's";
	omem_free(stray);

	EXPECT_EQ(tsynth_remove_chunk(mod, 1, net), 0);
	EXPECT_EQ(tsynth_get_chunk(mod, 1, net), nullptr);
	// A missing chunk makes the info call return 1, while the other calls return -1 or null.
	EXPECT_EQ(tsynth_get_chunk_info(mod, 1, net, nullptr, nullptr, nullptr), 1);
	EXPECT_EQ(tsynth_remove_chunk(mod, 1, net), -1);
	EXPECT_EQ(tsynth_resize_chunk(mod, 1, 10, net), nullptr);
	EXPECT_EQ(tsynth_set_chunk_info(mod, 1, net, 0, 0), -1);
	EXPECT_EQ(tsynth_change_chunk_flags(mod, 1, net, 1, 0), -1);

	tsynth_chunk empty = { nullptr, 0, 0 };
	// Inserts a chunk that has no data, so the resize below has nothing to work on.
	tsynth_insert_chunk(mod, 2, &empty, net);
	EXPECT_EQ(tsynth_resize_chunk(mod, 2, 10, net), nullptr) << "no data to resize";
}

TEST_F(ChunkTest, InsertTakesOverTheBlockEvenWhenItFails)
{
	void* a = omem_new(40, "test");
	// The record gives the data block, the flags and the frequency, in that order.
	tsynth_chunk rec = { a, 0x20, 11025 };
	ASSERT_EQ(tsynth_insert_chunk(mod, 0, &rec, net), 0);
	EXPECT_EQ(tsynth_get_chunk(mod, 0, net), a);
	uint32_t flags;
	int freq;
	tsynth_get_chunk_info(mod, 0, net, nullptr, &flags, &freq);
	EXPECT_EQ(flags, 0x20u);
	EXPECT_EQ(freq, 11025);
	// Inserting the record that holds the installed block returns 0 and keeps that block.
	EXPECT_EQ(tsynth_insert_chunk(mod, 0, &rec, net), 0) << "the installed block again";
	EXPECT_EQ(tsynth_get_chunk(mod, 0, net), a);

	void* b = omem_new(40, "test");
	tsynth_chunk bad = { b, 0, 0 };
	// The refused insert is still handed b, and the test never frees b itself.
	EXPECT_EQ(tsynth_insert_chunk(mod, TSYNTH_MAX_CHUNKS, &bad, net), -1);
	void* c = omem_new(40, "test");
	tsynth_chunk bad_mod = { c, 0, 0 };
	// `mod + 1` is a slot with no module, so this insert is refused.
	EXPECT_EQ(tsynth_insert_chunk(mod + 1, 0, &bad_mod, net), -1);
	// TearDown's accounting shows b and c were freed.
}

TEST_F(ChunkTest, NumbersOutsideTheRangeAndFreeModulesAreRefused)
{
	struct
	{
		int mod_delta, n;
	} cases[] = { { 0, -1 }, { 0, TSYNTH_MAX_CHUNKS }, { 0, 0x7FFFFFFF }, { 1, 0 }, { -1000, 0 } };
	for (auto& c : cases) {
		int m = mod + c.mod_delta;
		SCOPED_TRACE(testing::Message() << m << " " << c.n);
		// Preset to 5 so the check below shows that a refused get-or-new writes 0.
		int created = 5;
		EXPECT_EQ(tsynth_new_chunk(m, c.n, 10, 0, 0, net), nullptr);
		EXPECT_EQ(tsynth_get_or_new_chunk(m, c.n, 10, &created, 0, net), nullptr);
		EXPECT_EQ(created, 0);
		EXPECT_EQ(tsynth_get_chunk(m, c.n, net), nullptr);
		EXPECT_EQ(tsynth_get_chunk_info(m, c.n, net, nullptr, nullptr, nullptr), 1);
		EXPECT_EQ(tsynth_remove_chunk(m, c.n, net), -1);
	}
	// None of the refused calls made a table for the real module.
	EXPECT_EQ(net->mods[mod].chunks, nullptr);
	// The highest allowed number gives a table of exactly TSYNTH_MAX_CHUNKS slots.
	EXPECT_NE(tsynth_new_chunk(mod, TSYNTH_MAX_CHUNKS - 1, 1, 0, 0, net), nullptr);
	EXPECT_EQ(places(), (size_t)TSYNTH_MAX_CHUNKS);
}

TEST_F(ChunkTest, RemovingTheModuleFreesEveryChunk)
{
	// Measured before the module is added, so the module's own allocations have to be returned
	// too.
	uint64_t before = omem_get_in_use();
	int m = tsynth_add_module(-1, harness_silent_handler, nullptr, 0, 0, 0, 0, 125, 6, net);
	// Makes seven chunks, numbers 0, 3, …, 18, each of 1000 bytes.
	for (int n = 0; n < 20; n += 3) ASSERT_NE(tsynth_new_chunk(m, n, 1000, 0, 0, net), nullptr);
	tsynth_remove_module(m, net);
	EXPECT_EQ(omem_get_in_use(), before);
}
