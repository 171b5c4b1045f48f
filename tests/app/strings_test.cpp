// The application's text table in both languages: its shape, which texts a
// language replaces, and the texts other code relies on.
#include "app/strings.h"
#include "support/string_table.h"
#include "support/test_env.h"
#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

const char* get_text(int id)
{
	return app_get_string(id);
}

std::vector<std::string> all_texts(const char* lang)
{
	return table_texts(lang, APP_STRINGS_COUNT, get_text);
}

// The printf conversions of a text, in order ("%s", "%d", "%%", ...).
std::vector<std::string> conversions(const std::string& s)
{
	static const std::regex conv("%[-+ #0-9.]*[a-zA-Z%]");
	std::vector<std::string> found;
	for (auto it = std::sregex_iterator(s.begin(), s.end(), conv); it != std::sregex_iterator(); ++it)
		found.push_back(it->str());
	return found;
}

}  // namespace

// Dialogs index buttons by ';', menus items by '\n', a leading '!' changes how
// a text is shown and some texts are formats: a translation keeps all of them.
TEST(AppStringsTest, RussianHasTheStructureOfEnglish)
{
	std::vector<std::string> en = all_texts("en_US.UTF-8");
	std::vector<std::string> ru = all_texts("ru_RU.UTF-8");
	const std::set<int> unused = { 110, 530, 531 };
	// Names and numbers, and single letters that read the same in both.
	const std::set<int> same_in_both = { 10, 20, 55, 110, 180, 181, 293, 294, 530, 531 };
	for (int id = 0; id < APP_STRINGS_COUNT; id++) {
		SCOPED_TRACE("id " + std::to_string(id) + ": " + en[id] + " | " + ru[id]);
		ASSERT_NE(en[id], "<null>");
		ASSERT_NE(ru[id], "<null>");
		EXPECT_EQ(en[id].empty(), unused.count(id) == 1);
		EXPECT_EQ(en[id] == ru[id], same_in_both.count(id) == 1);
		EXPECT_TRUE(valid_utf8(en[id]));
		EXPECT_TRUE(valid_utf8(ru[id]));
		EXPECT_EQ(count_of(en[id], ';'), count_of(ru[id], ';'));
		EXPECT_EQ(count_of(en[id], '\n'), count_of(ru[id], '\n'));
		EXPECT_EQ(count_of(en[id], '!'), count_of(ru[id], '!'));
		EXPECT_EQ(en[id][0] == '!', ru[id][0] == '!');
		EXPECT_EQ(conversions(en[id]), conversions(ru[id]));
	}
	EXPECT_EQ(conversions(en[96]), std::vector<std::string>{ "%s" });
}

// Numbered runs: shortcut lists and controller selectors pick texts by offset.
TEST(AppStringsTest, NumberedRunsInOrder)
{
	std::vector<std::string> en = all_texts("en_US");
	for (int k = 0; k < 4; k++) EXPECT_EQ(en[14 + k], "MIDI controller " + std::to_string(k + 1));
	for (int k = 0; k < 9; k++) EXPECT_EQ(en[311 + k], "Octave " + std::to_string(k));
	const char* names[12] = { "C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-" };
	for (int k = 0; k < 48; k++)
		EXPECT_EQ(en[326 + k], std::string("Note ") + names[k % 12] + std::to_string(k / 12)) << "id " << 326 + k;
	std::string channels;
	for (int ch = 1; ch <= 16; ch++) channels += std::to_string(ch) + "   " + (ch < 16 ? "\n" : "");
	EXPECT_EQ(en[20], channels);
}

TEST(AppStringsTest, KnownTextsByLanguage)
{
	const std::vector<table_text> rows = {
		{ 0, "Export;Test;Cancel", "Экспорт;Тест;Отмена" },
		{ 5, "Main", "Основные" },
		{ 10, "MIDI", "MIDI" },
		{ 50, "Disabled\nVolume 50%\nVolume 100%", "Выключен\nГромкость 50%\nГромкость 100%" },
		{ 55, "Bluetooth MIDI", "Bluetooth MIDI" },
		{ 96, "Paste to %s file", "Вставить в файл %s" },
		{ 110, "", "" },
		{ APP_STRING_UNDO_NAMES, "change pattern event (note, effect, etc.)",
			"изменение события паттерна (нота, эффект и т.д.)" },
		{ APP_STRING_UNDO_NAMES + 42, "paste data / merge project", "вставка данных / объединение проектов" },
		{ APP_STRING_UNDO_NAMES + 46, "toggle supertrack mute", "переключение звука супертрека" },
		{ 521, "!Exit to OS?", "!Выйти в ОС?" },
		{ 523, "!Clear all settings?\n(the app will restart)", "!Сбросить все настройки?\n(программа будет перезапущена)" },
		{ 531, "", "" },
		{ 538, "Close;Read more", "Закрыть;Подробнее" },
		{ 547, "https://kalder.example/manual/", "https://kalder.example/ru/manual/" },
	};
	const std::vector<table_lang> langs = {
		{ "en_US", nullptr, false },
		{ "ru_RU", nullptr, true },
		{ "ru_RU.UTF-8", nullptr, true },
		{ "de_DE.UTF-8", nullptr, false },
		{ nullptr, nullptr, false },
		{ "ru", nullptr, false },   // only a code containing "ru_" selects Russian
		{ "en_US.UTF-8", "locale_lang ru_RU\n", true },
		{ "ru_RU.UTF-8", "locale_lang en_US\n", false },
	};
	const std::vector<int> missing = { APP_STRINGS_COUNT, APP_STRINGS_COUNT + 1, 100000, -1, -548 };
	ASSERT_NO_FATAL_FAILURE(expect_texts_by_language(rows, langs, missing, get_text));
}
