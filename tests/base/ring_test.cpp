/*
 * Tests the ring buffer's size rounding, capacity, all-or-nothing writes and reads, the split
 * write at the wrap, and null arguments. The fixture brackets each test with the memory layer's
 * init and deinit. The stress tests then run several locked writers, and a single lock-free
 * producer and consumer, through helpers from the support code. A read copies without moving the
 * read side; only oring_buf_next consumes, which is why tests pair the two.
 */
#include "base/omem.h"
#include "base/oring.h"
#include "support/ring_stress.h"
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {
struct RingTest : testing::Test
{
	void SetUp() override { omem_global_init(); }
	void TearDown() override
	{
		// Every ring must be removed before a test ends, or this check of memory still in use
		// fails.
		EXPECT_EQ(omem_get_in_use(), 0u);
		omem_global_deinit();
	}
};
}

TEST_F(RingTest, SizeIsRoundedUpToAPowerOfTwo)
{
	struct Case
	{
		size_t asked, size;
	} cases[] = { { 0, 1 }, { 1, 1 }, { 2, 2 }, { 3, 4 }, { 4096, 4096 }, { 5120, 8192 } };
	for (const Case& c : cases) {
		oring_buf* r = oring_buf_new(c.asked, 0);
		ASSERT_NE(r, nullptr);
		EXPECT_EQ(r->size, c.size) << c.asked;
		oring_buf_remove(r);
	}
	oring_buf_remove(nullptr);
	EXPECT_EQ(oring_buf_avail(nullptr), 0u);
}

TEST_F(RingTest, HoldsAtMostSizeMinusOneAndWritesAllOrNothing)
{
	oring_buf* r = oring_buf_new(5120, ORING_FLAG_NO_READ_LOCK | ORING_FLAG_NO_WRITE_LOCK);
	ASSERT_NE(r, nullptr);
	std::vector<uint8_t> block(8191, 0x5A);
	// 5120 rounds to 8192, so the ring holds at most 8191 bytes: an 8192-byte write is refused
	// whole, and with 8191 held even one byte more is.
	EXPECT_EQ(oring_buf_write(r, block.data(), 8192), 0u);
	EXPECT_EQ(oring_buf_write(r, block.data(), 8191), 8191u);
	uint8_t one = 1;
	EXPECT_EQ(oring_buf_write(r, &one, 1), 0u);
	EXPECT_EQ(oring_buf_avail(r), 8191u);
	uint8_t got[8];
	ASSERT_EQ(oring_buf_read(r, got, 8), 8u);
	EXPECT_EQ(oring_buf_avail(r), 8191u);   // a read only looks
	oring_buf_next(r, 8);
	EXPECT_EQ(oring_buf_write(r, &one, 1), 1u);
	// Eight consumed and one written: 8191 - 8 + 1 = 8184.
	EXPECT_EQ(oring_buf_avail(r), 8184u);
	oring_buf_remove(r);
}

TEST_F(RingTest, WrapsInTwoPiecesAndRefusesShortReads)
{
	oring_buf* r = oring_buf_new(16, 0);
	ASSERT_NE(r, nullptr);
	uint8_t fill[12] = {};
	ASSERT_EQ(oring_buf_write(r, fill, 12), 12u);
	oring_buf_next(r, 12);
	// With wp at 12 in 16 bytes, only 4 bytes remain before the end, so the 10-byte message splits
	// 4 + 6 and wp ends at 6.
	ASSERT_EQ(r->wp, 12u);
	uint8_t msg[10] = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 };
	ASSERT_EQ(oring_buf_write(r, msg, 10), 10u);
	EXPECT_EQ(memcmp(r->data + 12, msg, 4), 0);   // 4 bytes at the end
	EXPECT_EQ(memcmp(r->data, msg + 4, 6), 0);   // 6 at the start
	EXPECT_EQ(r->wp, 6u);
	uint8_t out[11];
	memset(out, 0xEE, sizeof(out));
	// Only 10 bytes are held, so asking for 11 returns 0 and leaves out untouched.
	EXPECT_EQ(oring_buf_read(r, out, 11), 0u);
	EXPECT_EQ(out[0], 0xEE);
	ASSERT_EQ(oring_buf_read(r, out, 10), 10u);
	EXPECT_EQ(memcmp(out, msg, 10), 0);
	EXPECT_EQ(oring_buf_read(r, out, 0), 0u);
	EXPECT_EQ(oring_buf_read(r, nullptr, 1), 0u);
	EXPECT_EQ(oring_buf_write(r, nullptr, 1), 0u);
	EXPECT_EQ(oring_buf_write(nullptr, msg, 1), 0u);
	oring_buf_remove(r);
}

TEST_F(RingTest, LockedSidesServeSeveralWriters)
{
	// The write side keeps its lock so several writers can share it.
	oring_buf* r = oring_buf_new(4096, ORING_FLAG_NO_READ_LOCK);
	ASSERT_NE(r, nullptr);
	EXPECT_EQ(ring_stress_locked_writers(r, 4, 20000), 0);
	oring_buf_remove(r);
}

TEST_F(RingTest, SpinLockedRing)
{
	oring_buf* r = oring_buf_new(256, ORING_FLAG_SPIN);
	ASSERT_NE(r, nullptr);
	EXPECT_EQ(ring_stress_locked_writers(r, 2, 20000), 0);
	oring_buf_remove(r);
}

// One producer, one consumer, no locks: every message arrives once, in order,
// whole. The 20-byte messages do not divide the ring, so they straddle its wrap.
namespace {
void stress(size_t msg_size)
{
	oring_buf* r = oring_buf_new(8192, ORING_FLAG_NO_READ_LOCK | ORING_FLAG_NO_WRITE_LOCK);
	ASSERT_NE(r, nullptr);
	EXPECT_EQ(ring_stress_spsc(r, msg_size, ring_stress_messages(1000000)), 0);
	// Every message was consumed, so the ring ends empty.
	EXPECT_EQ(oring_buf_avail(r), 0u);
	oring_buf_remove(r);
}
}

TEST_F(RingTest, LockFreeStressSixteenByteMessages)
{
	stress(16);
}

TEST_F(RingTest, LockFreeStressTwentyByteMessages)
{
	stress(20);
}
