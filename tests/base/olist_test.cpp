/*
 * Exercises the olist string list: adding, reading, sorting, deleting and moving items, and saving
 * and loading its file. The saved form is a 16-byte header of "OMBLLIST" plus eight zero bytes.
 * Each item follows as one attribute byte with the high bit set (0x80 | attr), then its
 * NUL-terminated text. The fixture brings up omem and ofs around each test and fails if any omem
 * bytes remain after olist_deinit.
 */
#include "base/ofs.h"
#include "base/olist.h"
#include "base/olog.h"
#include "base/omem.h"
#include "support/test_env.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {
struct OlistTest : testing::Test
{
	olist l;
	void SetUp() override
	{
		omem_global_init();
		ofs_global_init();
		olist_init(&l);
	}
	void TearDown() override
	{
		olist_deinit(&l);
		ofs_global_deinit();
		// olist_deinit and ofs_global_deinit run first so that every block the list held is freed
		// before the count is read.
		EXPECT_EQ(omem_get_in_use(), 0u);
		omem_global_deinit();
	}
	std::vector<std::string> items()
	{
		std::vector<std::string> v;
		// Items are gathered in list order, and this is what each expectation compares against.
		for (uint32_t i = 0; i < olist_get_count(&l); i++) v.push_back(olist_get_item((int)i, &l));
		return v;
	}
	void add(std::vector<std::pair<std::string, int>> list)
	{
		// An ASSERT inside this helper stops only the helper, not the calling test.
		for (auto& [text, attr] : list) ASSERT_GE(olist_add_item(text.c_str(), (uint32_t)attr, &l), 0);
	}
};

std::string disk1()
{
	// This is the host folder that 1:/ paths reach in these tests: a file saved as 1:/list.lst is
	// read back from here.
	return test_dir() + "/work/";
}

// The length argument keeps the eight trailing NUL bytes in the header.
const std::string HEADER("OMBLLIST\0\0\0\0\0\0\0\0", 16);
}

TEST_F(OlistTest, AddGetAndGrowth)
{
	EXPECT_EQ(olist_get_count(&l), 0u);
	EXPECT_EQ(l.selected, -1);
	for (int i = 0; i < 100; i++) ASSERT_EQ(olist_add_item(("item" + std::to_string(i)).c_str(), (uint32_t)(i % 128), &l), i);
	ASSERT_EQ(olist_get_count(&l), 100u);
	for (int i = 0; i < 100; i++) {
		EXPECT_EQ(std::string(olist_get_item(i, &l)), "item" + std::to_string(i));
		EXPECT_EQ(olist_get_attr(i, &l), (uint32_t)(i % 128));
	}
	// Out-of-range indexes give a null item and attribute 0 instead of failing.
	EXPECT_EQ(olist_get_item(100, &l), nullptr);
	EXPECT_EQ(olist_get_item(-1, &l), nullptr);
	EXPECT_EQ(olist_get_attr(100, &l), 0u);
	olist_clear(&l);
	EXPECT_EQ(olist_get_count(&l), 0u);
	EXPECT_EQ(olist_add_item("again", 0, &l), 0);
	// Null text is refused with -1.
	EXPECT_EQ(olist_add_item(nullptr, 0, &l), -1);
}

TEST_F(OlistTest, SortPutsFoldersFirstThenBytes)
{
	struct Case
	{
		std::vector<std::pair<std::string, int>> in;
		std::vector<std::string> out;
	} cases[] = {
		{ { { "b", 0 }, { "a", 1 } }, { "a", "b" } },
		{ { { "b", 0 }, { "a", 0 } }, { "a", "b" } },
		{ { { "ab", 0 }, { "a", 0 } }, { "ab", "a" } },   // a prefix never swaps
		{ { { "z", 0 }, { "dir2", 1 }, { "m", 2 }, { "dir1", 1 }, { "a", 0 } }, { "dir1", "dir2", "z", "m", "a" } },
		{ { { "\xC3\xA9", 0 }, { "z", 0 } }, { "z", "\xC3\xA9" } },   // bytes compare unsigned
	};
	for (const Case& c : cases) {
		olist_clear(&l);
		add(c.in);
		olist_sort(&l);
		EXPECT_EQ(items(), c.out);
	}
}

TEST_F(OlistTest, DeleteClosesTheGapAndMovesTheSelection)
{
	add({ { "one", 0 }, { "two", 1 }, { "three", 0 } });
	l.selected = 2;
	// Deleting the selected last item moves the selection down to the new last index, 1.
	olist_delete_item(2, &l);
	EXPECT_EQ(items(), (std::vector<std::string> { "one", "two" }));
	EXPECT_EQ(l.selected, 1);
	// Each stored item costs its attribute byte, its text and a NUL. "one" and "two" are 5 bytes
	// each, so 10 in all.
	EXPECT_EQ(l.data_len, 10u);
	olist_move_item(1, 0, &l);
	EXPECT_EQ(items(), (std::vector<std::string> { "two", "one" }));
	olist_delete_item(0, &l);   // the first stored item: later offsets shift down
	EXPECT_EQ(items(), (std::vector<std::string> { "one" }));
	EXPECT_EQ(olist_get_attr(0, &l), 0u);
	// An index past the end is ignored, and the one remaining item stays.
	olist_delete_item(5, &l);
	olist_delete_item(0, &l);
	EXPECT_EQ(olist_get_count(&l), 0u);
	EXPECT_EQ(l.selected, 0);
}

TEST_F(OlistTest, MoveShufflesOnlyTheOrder)
{
	add({ { "a", 0 }, { "b", 0 }, { "c", 0 }, { "d", 0 } });
	olist_move_item(0, 3, &l);
	EXPECT_EQ(items(), (std::vector<std::string> { "b", "c", "d", "a" }));
	olist_move_item(3, 1, &l);
	EXPECT_EQ(items(), (std::vector<std::string> { "b", "a", "c", "d" }));
	// Index 4 is past the end of four items, so both moves leave the order alone, as does moving 2
	// onto itself.
	olist_move_item(1, 4, &l);
	olist_move_item(4, 1, &l);
	olist_move_item(2, 2, &l);
	EXPECT_EQ(items(), (std::vector<std::string> { "b", "a", "c", "d" }));
}

TEST_F(OlistTest, SaveWritesTheHeaderAndPackedItems)
{
	// An empty list is not saved and returns -1.
	EXPECT_EQ(olist_save("1:/empty.lst", &l), -1);
	add({ { "x", 1 }, { "yz", 0 } });
	ASSERT_EQ(olist_save("1:/list.lst", &l), 0);
	EXPECT_EQ(read_file(disk1() + "list.lst"), HEADER + std::string("\x81x\0\x80yz\0", 7));

	olist other;
	olist_init(&other);
	// Loading must reset view, so it is set to something nonzero first.
	other.view = 9;
	ASSERT_EQ(olist_load("1:/list.lst", &other), 0);
	EXPECT_EQ(olist_get_count(&other), 2u);
	EXPECT_STREQ(olist_get_item(0, &other), "x");
	EXPECT_EQ(olist_get_attr(0, &other), 1u);
	EXPECT_STREQ(olist_get_item(1, &other), "yz");
	EXPECT_EQ(other.view, 0);
	EXPECT_EQ(olist_add_item("new", 0, &other), 2);
	olist_deinit(&other);
}

TEST_F(OlistTest, MalformedFilesFailCleanly)
{
	struct Case
	{
		const char* name;
		std::string bytes;
		int result;
		std::vector<std::string> items;
	} cases[] = {
		{ "bad signature", std::string("OMBLLIS!\0\0\0\0\0\0\0\0\x80" "a\0", 19), -1, {} },
		{ "short", "OMB", -1, {} },
		{ "header only", HEADER, -1, {} },
		{ "unterminated last item", HEADER + std::string("\x80" "a\0\x80" "bc", 6), 0, { "a" } },
		{ "no attribute bytes", HEADER + std::string("\0\0", 2), 0, { "", "" } },
		{ "nothing terminated", HEADER + "\x80" "abc", -1, {} },
	};
	for (const Case& c : cases) {
		ASSERT_TRUE(write_file(disk1() + "in.lst", c.bytes));
		olist_deinit(&l);
		// Each case starts from a new list so that nothing left over from the previous load
		// affects the next one.
		olist_init(&l);
		EXPECT_EQ(olist_load("1:/in.lst", &l), c.result) << c.name;
		EXPECT_EQ(items(), c.items) << c.name;
		// Whatever loaded can be changed and saved again.
		olist_add_item("z", 0, &l);
		if (olist_get_count(&l) > 1) olist_delete_item(0, &l);
		olist_sort(&l);
		EXPECT_EQ(olist_save("1:/out.lst", &l), 0) << c.name;
	}
	EXPECT_EQ(olist_load("1:/missing.lst", &l), -1);
}

TEST_F(OlistTest, BadSignatureIsLogged)
{
	ASSERT_TRUE(write_file(disk1() + "bad.lst", std::string("NOTALIST\0\0\0\0\0\0\0\0\x80" "a\0", 19)));
	testing::internal::CaptureStdout();
	EXPECT_EQ(olist_load("1:/bad.lst", &l), -1);
	// The failure reason is printed on stdout and nothing is added to the list.
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "List loading error: unknown signature\n");
	EXPECT_EQ(olist_get_count(&l), 0u);
}

TEST_F(OlistTest, LoadingIntoAListWithDataReusesIt)
{
	add({ { "first", 0 } });
	ASSERT_TRUE(write_file(disk1() + "h.lst", HEADER));
	// This contrasts with the "header only" case above, which fails with -1 on a fresh list.
	EXPECT_EQ(olist_load("1:/h.lst", &l), 0);   // data present: an empty list loads
	EXPECT_EQ(olist_get_count(&l), 0u);
}
