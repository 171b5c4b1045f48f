#include "synth/opt_menu.h"
#include "synth/strings.h"
#include "base/omem.h"
#include "support/test_env.h"
#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <string>

TEST(OptMenuTest, LineBytes)
{
	setenv("LANG", "en_US.UTF-8", 1);
	framework_scope fw;
	opt_menu* m = opt_menu_new(nullptr);
	ASSERT_NE(m, nullptr);
	EXPECT_STREQ(m->text, "");
	EXPECT_GE(omem_get_size(m->text), 256u);

	EXPECT_EQ(opt_menu_add(m, "saw", true, 3), 0);
	EXPECT_EQ(std::string(m->text), std::string("\x01\x1C\x01|3 saw"));
	EXPECT_EQ(opt_menu_add(m, "sin", false, 10), 0);
	EXPECT_EQ(std::string(m->text), std::string("\x01\x1C\x01|3 saw\n\x01 \x01|A sin"));

	// Text-table items, a large number in upper-case hex, an unknown text id
	// (the line stays so indices keep matching the items) and number 0.
	opt_menu_remove(m);
	m = opt_menu_new(nullptr);
	ASSERT_NE(m, nullptr);
	EXPECT_EQ(opt_menu_add_str(m, 0, false, 0x1F3), 0);
	EXPECT_EQ(opt_menu_add_str(m, TSYNTH_STRINGS_COUNT, true, 0), 0);
	EXPECT_EQ(opt_menu_add(m, nullptr, false, 255), 0);
	EXPECT_EQ(std::string(m->text), std::string("\x01 \x01|1F3 off;on\n\x01\x1C\x01|0 \n\x01 \x01|FF "));
	opt_menu_remove(m);
	opt_menu_remove(nullptr);
}

// The text outgrows its first 256 bytes; every line must survive the moves.
TEST(OptMenuTest, GrowsBeyondFirstBlock)
{
	framework_scope fw;
	opt_menu* m = opt_menu_new(nullptr);
	ASSERT_NE(m, nullptr);
	std::string expect;
	for (int i = 0; i < 200; i++) {
		std::string item = "item " + std::to_string(i) + std::string(i % 7, 'x');
		ASSERT_EQ(opt_menu_add(m, item.c_str(), i % 3 == 0, i), 0);
		char num[16];
		snprintf(num, sizeof num, "%X", i);
		if (i) expect += "\n";
		expect += std::string("\x01") + (i % 3 == 0 ? '\x1C' : ' ') + "\x01|" + num + " " + item;
	}
	EXPECT_EQ(std::string(m->text), expect);
	EXPECT_GT(omem_get_size(m->text), 256u);
	opt_menu_remove(m);
}
