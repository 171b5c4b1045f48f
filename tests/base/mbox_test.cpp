/*
 * Tests the ombox mailbox: messages carry a name pointer, a lifetime and an optional omem payload.
 * ombox_get hands back the oldest message with that exact pointer, waiting up to a timeout. The
 * fixture posts messages whose payload is an int tag so order can be checked. TearDown removes the
 * mailbox and requires all omem memory gone, so each message taken must be freed with release.
 */
#include "base/ombox.h"
#include "base/omem.h"
#include "support/wait.h"
#include <cstring>
#include <gtest/gtest.h>

namespace {
const char* const NAME_A = "clipboard";
const char* const NAME_B = "other";

struct MboxTest : testing::Test
{
	ombox* mb = nullptr;
	void SetUp() override
	{
		omem_global_init();
		mb = ombox_new();
		ASSERT_NE(mb, nullptr);
	}
	void TearDown() override
	{
		ombox_remove(mb);
		EXPECT_EQ(omem_get_in_use(), 0u);
		omem_global_deinit();
	}
	ombox_msg* post(const char* name, uint32_t lifetime, int tag)
	{
		ombox_msg* m = ombox_new_msg();
		m->name = name;
		m->lifetime = lifetime;
		// An omem block, so TearDown's zero check also covers payloads still in the mailbox at
		// removal.
		m->data = omem_new(sizeof(int), "test");
		memcpy(m->data, &tag, sizeof(int));
		EXPECT_EQ(ombox_add(mb, m), 0);
		return m;
	}
	static int tag_of(ombox_msg* m)
	{
		int t;
		memcpy(&t, m->data, sizeof(int));
		return t;
	}
	static void release(ombox_msg* m)
	{
		omem_free(m->data);
		omem_free(m);
	}
};
}

TEST_F(MboxTest, MessagesAreTakenByNamePointerInSlotOrder)
{
	for (int i = 0; i < 20; i++) post(i % 2 ? NAME_B : NAME_A, 0, i);   // past the first 8 slots
	EXPECT_EQ(mb->count, 20);
	EXPECT_GE(mb->slot_count, 24);
	char same_text[16];
	strcpy(same_text, NAME_A);
	EXPECT_EQ(ombox_get(mb, same_text, 0), nullptr);   // equal text, other pointer
	for (int i = 0; i < 20; i += 2) {
		ombox_msg* m = ombox_get(mb, NAME_A, 0);
		ASSERT_NE(m, nullptr);
		EXPECT_EQ(tag_of(m), i);
		release(m);
	}
	EXPECT_EQ(ombox_get(mb, NAME_A, 0), nullptr);
	EXPECT_EQ(mb->count, 10);
	post(NAME_A, 0, 100);   // reuses a free slot
	EXPECT_EQ(mb->count, 11);
	// The rest is freed with the mailbox.
}

TEST_F(MboxTest, ExpiredMessagesAreDroppedAtTheNextAddOrGet)
{
	ombox_msg* old = post(NAME_A, 1, 1);
	ombox_msg* kept = post(NAME_B, 0, 2);
	// Lifetime 1 against 1001 ms here and 2 against 2001 ms below both expire, so the test treats
	// lifetime as seconds; the next post drops old, leaving count 2.
	old->created -= 1001;   // as if added 1001 ms ago
	kept->created -= 1000000;   // lifetime 0 never expires
	ombox_msg* fresh = post(NAME_A, 1, 3);
	EXPECT_EQ(mb->count, 2);
	ombox_msg* m = ombox_get(mb, NAME_A, 0);
	ASSERT_EQ(m, fresh);
	release(m);
	m = ombox_get(mb, NAME_B, 0);
	ASSERT_EQ(m, kept);
	release(m);

	ombox_msg* a = post(NAME_A, 2, 4);
	post(NAME_B, 0, 5);
	a->created -= 2001;
	m = ombox_get(mb, NAME_B, 0);   // the get drops the expired one
	ASSERT_NE(m, nullptr);
	release(m);
	EXPECT_EQ(mb->count, 0);
}

TEST_F(MboxTest, WaitingGetSeesAMessagePostedByAnotherThread)
{
	// Nothing is posted yet, so the 30 ms wait runs out empty.
	EXPECT_EQ(ombox_get(mb, NAME_A, 30), nullptr);
	othread th;
	memset(&th, 0, sizeof(th));
	// The thread function cannot capture; NAME_A is global and the mailbox comes as the argument.
	othread_create(&th, [](void* d) {
		otime_sleep(50);
		ombox_msg* m = ombox_new_msg();
		m->name = NAME_A;
		ombox_add((ombox*)d, m);
	}, mb, 0);
	ombox_msg* m = ombox_get(mb, NAME_A, HANG_MS);
	othread_destroy(&th, HANG_MS);
	ASSERT_NE(m, nullptr);
	EXPECT_EQ(m->data, nullptr);
	omem_free(m);
}

TEST_F(MboxTest, NullArguments)
{
	EXPECT_EQ(ombox_add(nullptr, nullptr), -1);
	EXPECT_EQ(ombox_add(mb, nullptr), -1);
	ombox_msg* m = ombox_new_msg();
	EXPECT_EQ(ombox_add(nullptr, m), -1);
	// A refused message stays the caller's to free.
	omem_free(m);
	EXPECT_EQ(ombox_get(nullptr, NAME_A, 0), nullptr);
	ombox_remove(nullptr);
}
