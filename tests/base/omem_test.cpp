/*
 * Tests the omem allocator. Each block counts its size plus OMEM_HEADER_SIZE toward the in-use
 * total and the peak, and live blocks are listed by owner name. Resizing keeps data, and string
 * and copy helpers grow blocks as needed. Array setters grow with slack and refuse indexes whose
 * size would wrap. A failed allocation is logged and its size remembered, and the deinit report
 * names unfreed blocks and frees them.
 */
#include "base/omem.h"
#include "support/test_env.h"
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {
struct OmemTest : testing::Test
{
	void SetUp() override { omem_global_init(); }
	void TearDown() override { omem_global_deinit(); }
};
}

TEST_F(OmemTest, AccountingFollowsEveryBlockAndKeepsThePeak)
{
	uint64_t start = omem_get_in_use();
	// A zero-byte request still returns a real block of size 0.
	void* z = omem_new(0, "t");
	ASSERT_NE(z, nullptr);
	EXPECT_EQ(omem_get_size(z), 0u);
	omem_free(z);
	EXPECT_EQ(omem_get_in_use(), start);

	void* a = omem_new(100, "a");
	void* b = omem_new(200, "b");
	void* c = omem_new(300, "c");
	// 100 + 200 + 300 = 600 bytes, plus one header for each of the three blocks.
	EXPECT_EQ(omem_get_in_use(), start + 600 + 3 * OMEM_HEADER_SIZE);
	omem_free(b);
	omem_free(a);
	omem_free(c);
	EXPECT_EQ(omem_get_in_use(), start);
	// The peak keeps the highest total reached, even after every block has been freed.
	EXPECT_EQ(omem_get_peak(), start + 600 + 3 * OMEM_HEADER_SIZE);
	const char* owners[4];
	EXPECT_EQ(omem_live_owners(owners, 4), 0);
}

TEST_F(OmemTest, ResizeKeepsTheListConsistent)
{
	void* a = omem_new(10, "a");
	void* b = omem_new(10, "b");
	memset(b, 7, 10);
	b = omem_resize(b, 100000);   // the newest block, probably moved
	ASSERT_NE(b, nullptr);
	// Growing the block keeps its old contents, wherever the block ends up.
	EXPECT_EQ(((char*)b)[9], 7);
	EXPECT_EQ(omem_get_size(b), 100000u);
	a = omem_resize2(a, 50);
	// omem_resize2 zero-fills the added bytes, here 10 to 49.
	for (int i = 10; i < 50; i++) EXPECT_EQ(((char*)a)[i], 0);
	const char* owners[4];
	ASSERT_EQ(omem_live_owners(owners, 4), 2);
	// b was allocated after a and is listed before it, even after both resizes.
	EXPECT_STREQ(owners[0], "b");
	EXPECT_STREQ(owners[1], "a");
	omem_free(b);
	omem_free(a);
	EXPECT_EQ(omem_get_in_use(), 0u);
	// Resizing null gives a new block.
	EXPECT_EQ(omem_resize(nullptr, 5) != nullptr, true);
}

TEST_F(OmemTest, CopyCloneAndStrings)
{
	char* s = omem_strdup("hello");
	// The size includes the NUL, so "hello" takes 6 bytes.
	EXPECT_EQ(omem_get_size(s), 6u);
	char* c = (char*)omem_clone(s);
	EXPECT_STREQ(c, "hello");
	c = omem_strcat_resize(c, " world");
	EXPECT_STREQ(c, "hello world");
	// The block may keep extra room, so only a lower bound of 12 is checked.
	EXPECT_GE(omem_get_size(c), 12u);
	char* t = omem_strcat_resize(nullptr, "x");
	EXPECT_EQ(omem_get_size(t), 2u);
	EXPECT_EQ(omem_strcat_resize(t, ""), t);

	// A null target makes a block of offset + length = 4 + 3 = 7, with bytes 0 to 3 zeroed.
	char* blk = (char*)omem_copy_to(nullptr, "abc", 4, 3);
	ASSERT_EQ(omem_get_size(blk), 7u);
	EXPECT_EQ(blk[0], 0);
	EXPECT_EQ(memcmp(blk + 4, "abc", 3), 0);
	// Writing "zz" at 6 overwrites the 'c' and grows the block to 8, giving "abzz".
	blk = (char*)omem_copy_to(blk, "zz", 6, 2);
	EXPECT_EQ(omem_get_size(blk), 8u);
	EXPECT_EQ(memcmp(blk + 4, "abzz", 4), 0);
	EXPECT_EQ(omem_copy_to(blk, nullptr, 0, 3), blk);

	EXPECT_EQ(omem_strlen(nullptr), 0u);
	const uint32_t u[] = { 'a', 0x1F600, 0 };
	// The count is of code points, not bytes: 'a' and U+1F600 make 2.
	EXPECT_EQ(omem_strlen_utf32(u), 2u);
	for (void* p : { (void*)s, (void*)c, (void*)t, (void*)blk }) omem_free(p);
	EXPECT_EQ(omem_get_in_use(), 0u);
}

TEST_F(OmemTest, BoundedStrcat)
{
	// size is the whole buffer including the NUL, and a result of 1 means the text was cut. "ab" +
	// "cd" in 4 bytes has room for one more character, giving "abc" and 1.
	struct Case { const char* start; size_t size; const char* src; int result; const char* expect; };
	const Case cases[] = {
		{ "ab", 4, "cd", 1, "abc" },
		{ "ab", 4, "c", 0, "abc" },
		{ "", 1, "x", 1, "" },
		{ "abc", 8, "", 0, "abc" },
	};
	for (const Case& k : cases) {
		char buf[16] = {};
		strcpy(buf, k.start);
		EXPECT_EQ(omem_strcat(buf, k.size, k.src), k.result) << k.start << "+" << k.src;
		EXPECT_STREQ(buf, k.expect);
	}
	char unterminated[3] = { 'a', 'b', 'c' };
	// A buffer with no NUL within size, or a null buffer, gives 1.
	EXPECT_EQ(omem_strcat(unterminated, 3, "d"), 1);
	EXPECT_EQ(omem_strcat(nullptr, 3, "d"), 1);
}

TEST_F(OmemTest, GrowableArrays)
{
	void** arr = nullptr;
	ASSERT_EQ(omem_array_set_ptr(&arr, (void*)"v", false, 100), 0);
	// Setting index 100 gives 164 slots and index 200 gives 264, so the array holds the index plus
	// 64. Slots never set read as null.
	ASSERT_EQ(omem_get_size(arr), 164 * sizeof(void*));
	for (int i = 0; i < 164; i++) {
		if (i != 100) {
			EXPECT_EQ(arr[i], nullptr);
		}
	}
	ASSERT_EQ(omem_array_set_ptr(&arr, (void*)"copy", true, 200), 0);
	EXPECT_EQ(omem_get_size(arr), 264 * sizeof(void*));
	EXPECT_STREQ((char*)arr[200], "copy");
	// With the copy flag the slot holds a new copy of the string, which the caller frees.
	EXPECT_NE(arr[200], (void*)"copy");
	omem_free(arr[200]);
	omem_free(arr);

	int32_t* ints = nullptr;
	int64_t count = 99;
	ASSERT_EQ(omem_array_set_int(&ints, &count, 5, 3, 0), 0);
	EXPECT_EQ(count, 0);
	// Index 3 with a last argument of 0 gives 67 slots. Index 70 with 10 gives 80.
	EXPECT_EQ(omem_get_size(ints), 67 * sizeof(int32_t));
	ASSERT_EQ(omem_array_set_int(&ints, &count, 6, 70, 10), 0);
	EXPECT_EQ(omem_get_size(ints), 80 * sizeof(int32_t));
	EXPECT_EQ(ints[3], 5);
	EXPECT_EQ(ints[70], 6);

	// Indexes whose array size would wrap fail and leave the array alone.
	for (size_t huge : { SIZE_MAX, SIZE_MAX - 5, SIZE_MAX / sizeof(int32_t) }) {
		void** none = nullptr;
		// A null array returns -1, while an existing array returns -2 and stays the same pointer.
		EXPECT_EQ(omem_array_set_ptr(&none, (void*)"v", false, huge), -1) << huge;
		EXPECT_EQ(none, nullptr);
		arr = nullptr;
		ASSERT_EQ(omem_array_set_ptr(&arr, (void*)"v", false, 0), 0);
		void** before = arr;
		EXPECT_EQ(omem_array_set_ptr(&arr, (void*)"v", false, huge), -2) << huge;
		EXPECT_EQ(arr, before);
		omem_free(arr);
		int32_t* none_int = nullptr;
		EXPECT_EQ(omem_array_set_int(&none_int, &count, 1, huge, 10), -1) << huge;
		int32_t* kept = ints;
		EXPECT_EQ(omem_array_set_int(&ints, &count, 1, huge, 10), -2) << huge;
		EXPECT_EQ(ints, kept);
	}
	omem_free(ints);
}

TEST_F(OmemTest, FailedAllocationIsLoggedAndRememberedOnce)
{
	testing::internal::CaptureStdout();
	// Neither request can be met, so both return null, and only the first size is kept for
	// omem_take_failure_size.
	void* p = omem_new((size_t)1 << 62, "huge_owner");
	void* q = omem_new((size_t)1 << 61, "huge_owner2");
	std::string out = testing::internal::GetCapturedStdout();
	EXPECT_EQ(p, nullptr);
	EXPECT_EQ(q, nullptr);
	EXPECT_NE(out.find("MEM ALLOC ERROR 4611686018427387904 huge_owner\n"), std::string::npos);
	EXPECT_EQ(omem_take_failure_size(), (uint64_t)1 << 62);
	// Taking the failure size clears it, so a second call gives 0.
	EXPECT_EQ(omem_take_failure_size(), 0u);
}

// This runs without the fixture because omem_global_deinit itself prints the report and frees what
// is left.
TEST(OmemReport, NotFreedBlocksAreNamedAndCleanedUp)
{
	omem_global_init();
	std::vector<void*> live;
	for (int i = 0; i < 70; i++) live.push_back(omem_new(i + 1, "leaky_function"));
	testing::internal::CaptureStdout();
	omem_report();
	omem_global_deinit();
	std::string out = testing::internal::GetCapturedStdout();
	// The blocks are 1 to 70 bytes, summing to 70 × 71 / 2 = 2485, plus 70 headers.
	size_t expected_in_use = 70 * 71 / 2 + 70 * OMEM_HEADER_SIZE;
	EXPECT_NE(out.find("Not freed: " + std::to_string(expected_in_use) + "\n"), std::string::npos) << out;
	EXPECT_NE(out.find("leaky_function"), std::string::npos);
	size_t cleanup = out.find("MEMORY CLEANUP: 1, 2, 3, ");
	ASSERT_NE(cleanup, std::string::npos);
	// The cleanup line counts up to 64 and then ends with "..." even though 70 blocks remain.
	EXPECT_NE(out.find(", 63, 64...\n", cleanup), std::string::npos) << out.substr(cleanup);
	EXPECT_EQ(out.find("Leaked memory"), std::string::npos);
	EXPECT_EQ(omem_get_in_use(), 0u);
}
