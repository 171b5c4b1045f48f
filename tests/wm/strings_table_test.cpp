#include "wm/theme.h"
#include "support/string_table.h"
#include "support/test_env.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

constexpr int WM_STRINGS = 144;

// Every text of the table with the framework started under the given LANG.
std::vector<std::string> all_texts(const char* lang)
{
	return table_texts(lang, WM_STRINGS, wm_get_string);
}

}  // namespace

// Dialogs index buttons by ';' and menus items by '\n', whatever the language,
// and a leading '!' changes how the text is shown.
TEST(WmStringsTest, RussianHasTheStructureOfEnglish)
{
	std::vector<std::string> en = all_texts("en_US.UTF-8");
	std::vector<std::string> ru = all_texts("ru_RU.UTF-8");
	for (int id = 0; id < WM_STRINGS; id++) {
		SCOPED_TRACE("id " + std::to_string(id) + ": " + en[id] + " | " + ru[id]);
		ASSERT_NE(en[id], "<null>");
		ASSERT_NE(ru[id], "<null>");
		ASSERT_FALSE(en[id].empty());
		ASSERT_FALSE(ru[id].empty());
		EXPECT_TRUE(valid_utf8(en[id]));
		EXPECT_TRUE(valid_utf8(ru[id]));
		EXPECT_EQ(count_of(en[id], ';'), count_of(ru[id], ';'));
		EXPECT_EQ(count_of(en[id], '\n'), count_of(ru[id], '\n'));
		EXPECT_EQ(en[id][0] == '!', ru[id][0] == '!');
	}
	// Only id 0 and a few technical words stay English.
	int same = 0;
	for (int id = 0; id < WM_STRINGS; id++) same += en[id] == ru[id];
	EXPECT_LT(same, 4);
}

TEST(WmStringsTest, KnownTextsByLanguage)
{
	const std::vector<table_text> rows = {
		{ 0, "OK", "OK" },
		{ 1, "OK;Cancel", "OK;Отмена" },
		{ 3, "Yes;No", "Да;Нет" },
		{ 8, "ON", "ВКЛ" },
		{ 9, "OFF", "ВЫКЛ" },
		{ 25, "Cut", "Вырезать" },
		{ 26, "Cut", "Вырез." },
		{ 33, "DELETE DIRECTORY", "УДАЛИТЬ ДИРЕКТРИЮ" },
		{ 35, "DELETE CURRENT DIRECTORY", "УДАЛИТЬ ТЕКУЩУЮ ДИРЕКТРИЮ" },
		{ 60, "!Some preferences changed.\nYou must restart the program to apply these changes.\nRestart now?",
			"!Настройки были изменены.\nНужно перезапустить программу для активации новых настроек.\nПерезапустить сейчас?" },
		{ 90, "Shortcuts", "Сочетания клавиш (shortcuts)" },
		{ 93, "!You must restart the program to see the new color theme.\nRestart now?",
			"!Чтобы увидеть новые цвета, нужно перезапустить программу.\nПерезапустить сейчас?" },
		{ 137, "Auto\nFingers\nPen or Mouse", "Авто\nПальцами\nПером или мышкой" },
		{ 142, "!The file is empty or does not exist", "!Файл пустой или не существует" },
		{ 143, "Overwrite", "Перезаписать" },
	};
	const std::vector<table_lang> langs = {
		{ "en_US", nullptr, false },
		{ "ru_RU", nullptr, true },
		{ "ru_RU.UTF-8", nullptr, true },
		{ nullptr, nullptr, false },
		{ "ru", nullptr, false },   // only a code containing "ru_" selects Russian
		{ "en_US.UTF-8", "locale_lang ru_RU\n", true },
	};
	ASSERT_NO_FATAL_FAILURE(expect_texts_by_language(rows, langs, { 144, 1000, -1 }, wm_get_string));
}
