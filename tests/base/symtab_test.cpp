/*
 * Tests the symbol table: named items in chained hash buckets, created by osymtab_new and freed by
 * osymtab_remove, with integer and hex-name shortcuts and a flat list of every entry. The fixture
 * requires every block the table and its list took to be freed by the end of each test.
 */
#include "base/omem.h"
#include "base/osymtab.h"
#include <gtest/gtest.h>
#include <set>
#include <string>

namespace {
struct SymtabTest : testing::Test
{
	void SetUp() override { omem_global_init(); }
	void TearDown() override
	{
		EXPECT_EQ(omem_get_in_use(), 0u);
		omem_global_deinit();
	}
};
}

TEST_F(SymtabTest, BucketCountsFromThePrimeTableOrAsGiven)
{
	struct Case
	{
		int asked, buckets;
	} cases[] = { { 0, 53 }, { 5, 1543 }, { 15, 1572869 }, { 16, 16 }, { 100, 100 } };
	for (const Case& c : cases) {
		osymtab* t = osymtab_new(c.asked);
		ASSERT_NE(t, nullptr);
		EXPECT_EQ(t->size, c.buckets) << c.asked;
		EXPECT_EQ(osymtab_remove(t), 0);
	}
	EXPECT_EQ(osymtab_remove(nullptr), -1);
	EXPECT_EQ(osymtab_hash("", 53), 0u);
	// For two bytes the hash is (97 * 31 + 98) mod size: 3105 mod 1543 = 19; an empty name hashes
	// to 0.
	EXPECT_EQ(osymtab_hash("ab", 1543), (97u * 31 + 98) % 1543);
	EXPECT_EQ(osymtab_hash("\xFF", 1000), 255u);   // bytes count as 0..255
}

TEST_F(SymtabTest, LookupCreatesOnceAndKeepsTheOldValue)
{
	osymtab* t = osymtab_new(0);
	bool created = false;
	// Arguments are name, bucket (-1 means use the hash), create flag, type, value, created
	// out-flag and table; a second lookup with create returns the same item and keeps its first
	// type and value.
	osymtab_item* s = osymtab_lookup("tempo", -1, true, 3, osymtab_val { .i = 125 }, &created, t);
	ASSERT_NE(s, nullptr);
	EXPECT_TRUE(created);
	EXPECT_EQ(s->type, 3);
	EXPECT_EQ(s->val.i, 125);
	osymtab_item* again = osymtab_lookup("tempo", -1, true, 9, osymtab_val { .i = 1 }, &created, t);
	EXPECT_EQ(again, s);
	EXPECT_FALSE(created);
	EXPECT_EQ(again->val.i, 125);
	EXPECT_EQ(osymtab_lookup("speed", -1, false, 0, osymtab_val { .i = 0 }, &created, t), nullptr);
	EXPECT_FALSE(created);
	// A wrong bucket does not find it; the right one does.
	int b = (int)osymtab_hash("tempo", t->size);
	// A given bucket is searched as is, so a wrong one misses; an index equal to size is out of
	// range and gives null even with create.
	EXPECT_EQ(osymtab_lookup("tempo", (b + 1) % t->size, false, 0, osymtab_val { .i = 0 }, nullptr, t), nullptr);
	EXPECT_EQ(osymtab_lookup("tempo", b, false, 0, osymtab_val { .i = 0 }, nullptr, t), s);
	EXPECT_EQ(osymtab_lookup("tempo", t->size, true, 0, osymtab_val { .i = 0 }, nullptr, t), nullptr);
	EXPECT_EQ(osymtab_lookup("x", -1, true, 0, osymtab_val { .i = 0 }, nullptr, nullptr), nullptr);
	osymtab_remove(t);
}

TEST_F(SymtabTest, IntegerAndHexNames)
{
	osymtab* t = osymtab_new(16);   // few buckets: long chains
	// With 16 buckets the 500 names form chains of about 31 items each.
	for (int i = 0; i < 500; i++) ASSERT_EQ(osymtab_iset(("k" + std::to_string(i)).c_str(), i * 3, t), 0);
	for (int i = 0; i < 500; i++) EXPECT_EQ(osymtab_iget(("k" + std::to_string(i)).c_str(), -1, t), i * 3);
	EXPECT_EQ(osymtab_iget("nothing", -7, t), -7);
	// The item is stored under the value's upper-case hex text, so looking up "1A2B" by name finds
	// it.
	ASSERT_EQ(osymtab_hex_iset(0x1A2B, 7, t), 0);
	EXPECT_EQ(osymtab_iget("1A2B", -1, t), 7);
	EXPECT_EQ(osymtab_hex_iget(0x1A2B, -1, t), 7);
	EXPECT_EQ(osymtab_hex_iget(0, -1, t), -1);
	EXPECT_EQ(osymtab_iset("x", 1, nullptr), -1);
	EXPECT_EQ(osymtab_iget("x", 5, nullptr), 5);
	osymtab_remove(t);
}

TEST_F(SymtabTest, ListHoldsEverySymbolExactlyOnce)
{
	osymtab* t = osymtab_new(0);
	EXPECT_EQ(osymtab_get_list(t), nullptr);
	std::set<std::string> names;
	for (int i = 0; i < 37; i++) {   // not a multiple of the growth step
		std::string n = "sym" + std::to_string(i);
		names.insert(n);
		osymtab_iset(n.c_str(), i, t);
	}
	osymtab_entry* list = osymtab_get_list(t);
	ASSERT_NE(list, nullptr);
	// The list is one omem block whose length comes from its size; the caller frees it, and
	// entries come in bucket order.
	size_t n = omem_get_size(list) / sizeof(osymtab_entry);
	ASSERT_EQ(n, 37u);
	std::set<std::string> seen;
	uint32_t last_bucket = 0;
	for (size_t i = 0; i < n; i++) {
		seen.insert(list[i].name);
		EXPECT_EQ(list[i].val.i, std::stoi(std::string(list[i].name).substr(3)));
		uint32_t b = osymtab_hash(list[i].name, t->size);
		EXPECT_GE(b, last_bucket);   // bucket order
		last_bucket = b;
	}
	EXPECT_EQ(seen, names);
	omem_free(list);
	osymtab_remove(t);
}
