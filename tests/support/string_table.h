// The checks both language tables' tests make: every text of a table read
// with the framework started under a given LANG, byte counts, UTF-8
// validity, and known texts under each language setting.
#pragma once
#include "support/test_env.h"
#include <gtest/gtest.h>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

// Texts 0..count-1 of `get` under LANG=`lang`; a null text reads "<null>".
inline std::vector<std::string> table_texts(const char* lang, int count, const char* (*get)(int))
{
	setenv("LANG", lang, 1);
	framework_scope fw;
	std::vector<std::string> texts;
	for (int id = 0; id < count; id++) {
		const char* t = get(id);
		texts.push_back(t ? t : "<null>");
	}
	return texts;
}

inline int count_of(const std::string& s, char c)
{
	int n = 0;
	for (char x : s) n += x == c;
	return n;
}

// Lead bytes of 1 to 4 byte sequences, each followed by its continuation bytes.
inline bool valid_utf8(const std::string& s)
{
	for (size_t i = 0; i < s.size();) {
		unsigned char c = s[i];
		int n = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
		if (n < 0 || i + n >= s.size() + (n == 0)) return false;
		for (int k = 1; k <= n; k++)
			if (((unsigned char)s[i + k] & 0xC0) != 0x80) return false;
		i += n + 1;
	}
	return true;
}

struct table_text
{
	int id;
	const char* en;
	const char* ru;
};

struct table_lang
{
	const char* env;       // LANG; null = unset
	const char* profile;   // kalder_config.txt; null = no file
	bool russian;
};

// Under each language setting, the framework started anew reads every row of
// `texts` in its language and null at each id of `missing`. Callers wrap it
// in ASSERT_NO_FATAL_FAILURE.
inline void expect_texts_by_language(const std::vector<table_text>& texts, const std::vector<table_lang>& langs,
	const std::vector<int>& missing, const char* (*get)(int))
{
	std::string cfg = test_dir() + "/work/kalder_config.txt";
	for (const table_lang& l : langs) {
		SCOPED_TRACE(std::string(l.env ? l.env : "(no LANG)") + " / " + (l.profile ? l.profile : "(no profile)"));
		if (l.env) setenv("LANG", l.env, 1);
		else unsetenv("LANG");
		if (l.profile) ASSERT_TRUE(write_file(cfg, l.profile));
		else unlink(cfg.c_str());
		framework_scope fw;
		for (const table_text& r : texts) EXPECT_STREQ(get(r.id), l.russian ? r.ru : r.en) << "id " << r.id;
		for (int id : missing) EXPECT_EQ(get(id), nullptr) << "id " << id;
	}
	unlink(cfg.c_str());
}
