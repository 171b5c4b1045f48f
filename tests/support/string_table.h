// The checks both language tables' tests make: every text of a table read
// with the framework started under a given LANG, byte counts and UTF-8
// validity.
#pragma once
#include "support/test_env.h"
#include <cstdlib>
#include <string>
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
