#include "synth/strings.h"
#include "support/string_table.h"
#include "support/test_env.h"
#include <gtest/gtest.h>
#include <cstdlib>
#include <unistd.h>
#include <string>
#include <vector>

namespace {

// Every text of the table with the framework started under the given LANG.
std::vector<std::string> all_texts(const char* lang)
{
	return table_texts(lang, TSYNTH_STRINGS_COUNT, tsynth_get_string);
}

// The printf conversions in order ("%d", "%5.2f", "%zu"...); "100%;" and
// "note % num" are not conversions.
std::vector<std::string> conversions(const std::string& s)
{
	std::vector<std::string> out;
	for (size_t i = 0; i < s.size(); i++) {
		if (s[i] != '%') continue;
		if (i + 1 < s.size() && s[i + 1] == '%') {
			i++;
			continue;
		}
		size_t j = i + 1;
		while (j < s.size() && std::string("-+#0").find(s[j]) != std::string::npos) j++;
		while (j < s.size() && (isdigit((unsigned char)s[j]) || s[j] == '.')) j++;
		while (j < s.size() && std::string("lhz").find(s[j]) != std::string::npos) j++;
		if (j < s.size() && std::string("diuxXsfgcp").find(s[j]) != std::string::npos)
			out.push_back(s.substr(i, j - i + 1));
	}
	return out;
}

}  // namespace

// Both languages must offer the same options and lines in the same order:
// selector controllers index the ';' options, menus index the lines.
TEST(ModuleStringsTest, RussianHasTheStructureOfEnglish)
{
	std::vector<std::string> en = all_texts("en_US.UTF-8");
	std::vector<std::string> ru = all_texts("ru_RU.UTF-8");
	ASSERT_EQ(en.size(), ru.size());
	for (int id = 0; id < TSYNTH_STRINGS_COUNT; id++) {
		SCOPED_TRACE("id " + std::to_string(id) + ": " + en[id] + " | " + ru[id]);
		ASSERT_NE(en[id], "<null>");
		ASSERT_NE(ru[id], "<null>");
		ASSERT_FALSE(en[id].empty());
		ASSERT_FALSE(ru[id].empty());
		EXPECT_EQ(count_of(en[id], ';'), count_of(ru[id], ';'));
		EXPECT_EQ(count_of(en[id], '\n'), count_of(ru[id], '\n'));
		EXPECT_EQ(en[id][0] == '!', ru[id][0] == '!');
		EXPECT_EQ(conversions(en[id]), conversions(ru[id]));
		EXPECT_TRUE(valid_utf8(ru[id]));
		// No option or line may be empty in either language (an empty
		// option would show as a blank selector entry).
		for (const std::string* s : { &en[id], &ru[id] }) {
			EXPECT_EQ(s->find(";;"), std::string::npos);
			EXPECT_NE(s->back(), ';');
			EXPECT_NE(s->back(), '\n');
		}
	}
	// Most texts are real translations, not copies of the English.
	int same = 0;
	for (int id = 0; id < TSYNTH_STRINGS_COUNT; id++) same += en[id] == ru[id];
	EXPECT_LT(same, 10);
}

TEST(ModuleStringsTest, LanguageChoice)
{
	struct Case
	{
		const char* lang;         // environment LANG; null = unset
		const char* profile;      // kalder_config.txt contents; null = no file
		const char* volume;       // expected text 70
	} cases[] = {
		{ "ru_RU.UTF-8", nullptr, "Громкость" },
		{ "en_US.UTF-8", nullptr, "Volume" },
		{ nullptr, nullptr, "Volume" },
		{ "ru", nullptr, "Volume" },   // only a code with "ru_" selects Russian
		{ "en_US.UTF-8", "locale_lang ru_RU\n", "Громкость" },
		{ "ru_RU.UTF-8", "locale_lang en_US\n", "Volume" },
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(std::string(c.lang ? c.lang : "(no LANG)") + " / " + (c.profile ? c.profile : "(no profile)"));
		if (c.lang) setenv("LANG", c.lang, 1);
		else unsetenv("LANG");
		std::string cfg = test_dir() + "/work/kalder_config.txt";
		if (c.profile) ASSERT_TRUE(write_file(cfg, c.profile));
		else unlink(cfg.c_str());
		framework_scope fw;
		ASSERT_NE(tsynth_get_string(70), nullptr);
		EXPECT_STREQ(tsynth_get_string(70), c.volume);
	}
}

TEST(ModuleStringsTest, KnownTextsAndRange)
{
	{
		setenv("LANG", "en_US.UTF-8", 1);
		framework_scope fw;
		EXPECT_STREQ(tsynth_get_string(0), "off;on");
		EXPECT_STREQ(tsynth_get_string(162), "C,c,D,d - bass drum\nE,F,f - hi-hat\nG,g,A,a,B - snare drum");
		EXPECT_STREQ(tsynth_get_string(439), "Max buffer size");
		EXPECT_EQ(tsynth_get_string(441), nullptr);
		EXPECT_EQ(tsynth_get_string(-1), nullptr);
	}
	setenv("LANG", "ru_RU.UTF-8", 1);
	framework_scope fw;
	struct Row
	{
		int id;
		const char* text;
	} rows[] = {
		{ 0, "выкл;вкл" },
		{ 9, "сек/16384;мс;Гц;тик;строка;строка/2;строка/3;сек/44100;сек/48000;отсчет" },
		{ 70, "Громкость" },
		{ 162, "C,c,D,d - бочка (bass drum)\nE,F,f - хай-хэт (hi-hat)\nG,g,A,a,B - малый барабан (snare drum)" },
		{ 269, "!Формат файла не распознан" },
		{ 439, "Макс. размер буфера" },
	};
	for (const Row& r : rows) EXPECT_STREQ(tsynth_get_string(r.id), r.text) << "id " << r.id;
	EXPECT_EQ(tsynth_get_string(441), nullptr);
	EXPECT_EQ(tsynth_get_string(-1), nullptr);
}
