// The rings and the mailbox between threads, under ThreadSanitizer: a missing
// acquire/release pair or an unlocked shared side shows as a data race.
#include "base/ombox.h"
#include "base/omem.h"
#include "base/oring.h"
#include "support/ring_stress.h"
#include "support/wait.h"
#include <cstring>
#include <gtest/gtest.h>

namespace {
// 10^7 messages take some 15 s per size under ThreadSanitizer on two cores;
// KALDER_RING_STRESS_MESSAGES=10000000 asks for that run.
const uint64_t MESSAGES = 2000000;

struct TsanTest : testing::Test
{
	void SetUp() override { omem_global_init(); }
	void TearDown() override
	{
		EXPECT_EQ(omem_get_in_use(), 0u);
		omem_global_deinit();
	}
};
}

TEST_F(TsanTest, LockFreeRingSixteenByteMessages)
{
	oring_buf* r = oring_buf_new(8192, ORING_FLAG_NO_READ_LOCK | ORING_FLAG_NO_WRITE_LOCK);
	ASSERT_NE(r, nullptr);
	EXPECT_EQ(ring_stress_spsc(r, 16, ring_stress_messages(MESSAGES)), 0);
	oring_buf_remove(r);
}

TEST_F(TsanTest, LockFreeRingTwentyByteMessages)
{
	oring_buf* r = oring_buf_new(5120, ORING_FLAG_NO_READ_LOCK | ORING_FLAG_NO_WRITE_LOCK);
	ASSERT_NE(r, nullptr);
	EXPECT_EQ(ring_stress_spsc(r, 20, ring_stress_messages(MESSAGES)), 0);
	oring_buf_remove(r);
}

TEST_F(TsanTest, LockedWriteSideWithSeveralWriters)
{
	oring_buf* r = oring_buf_new(4096, ORING_FLAG_NO_READ_LOCK);
	ASSERT_NE(r, nullptr);
	EXPECT_EQ(ring_stress_locked_writers(r, 3, 20000), 0);
	oring_buf_remove(r);
}

TEST_F(TsanTest, MailboxHandsMessagesBetweenThreads)
{
	static const char* const NAME = "result";
	ombox* mb = ombox_new();
	ASSERT_NE(mb, nullptr);
	othread th;
	memset(&th, 0, sizeof(th));
	othread_create(&th, [](void* d) {
		for (int i = 0; i < 200; i++) {
			ombox_msg* m = ombox_new_msg();
			m->name = NAME;
			m->data = omem_new(sizeof(int), "test");
			memcpy(m->data, &i, sizeof(int));
			ombox_add((ombox*)d, m);
		}
	}, mb, 0);
	int got = 0;
	while (got < 200) {
		ombox_msg* m = ombox_get(mb, NAME, HANG_MS);
		ASSERT_NE(m, nullptr);
		omem_free(m->data);
		omem_free(m);
		got++;
	}
	othread_destroy(&th, OTIMEOUT_INFINITE);
	ombox_remove(mb);
}
