/*
 * Unit tests for the string helpers: token splitting, decimal and hex integer text, float text,
 * UTF-8 and UTF-32 conversion, case mapping and colour text. The fixture starts the memory tracker
 * before each test. TearDown then requires omem_get_in_use to be back to zero, so a block a helper
 * allocates and the test does not free with omem_free fails that test.
 */
#include "base/omem.h"
#include "base/ostring.h"
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {
struct StringsTest : testing::Test
{
	void SetUp() override { omem_global_init(); }
	void TearDown() override
	{
		EXPECT_EQ(omem_get_in_use(), 0u);
		omem_global_deinit();
	}
};
}

TEST_F(StringsTest, GetTokenCutsLongTokensAndPointsPastTheSeparator)
{
	const char* text = "ab|cdef|g";
	struct Case
	{
		int n;
		const char* token;
		const char* rest;   // null: no rest
	} cases[] = { { 0, "ab", "cdef|g" }, { 1, "cde", "g" }, { 2, "g", nullptr }, { 5, "", nullptr } };
	for (const Case& c : cases) {
		// No terminator is placed, so the checks show get_token always writes one.
		char buf[4] = { 'x', 'x', 'x', 'x' };
		const char* rest = get_token(buf, sizeof(buf), text, '|', c.n);
		EXPECT_STREQ(buf, c.token) << c.n;
		if (c.rest) EXPECT_STREQ(rest, c.rest) << c.n;
		else EXPECT_EQ(rest, nullptr) << c.n;
	}
	char buf[8];
	EXPECT_STREQ(get_token(buf, sizeof(buf), "a||", '|', 1), "");   // an empty token in the middle
	EXPECT_STREQ(buf, "");
	EXPECT_EQ(get_token(buf, sizeof(buf), "a||", '|', 2), nullptr);
	// A null text gives null and still empties the buffer.
	EXPECT_EQ(get_token(buf, sizeof(buf), nullptr, '|', 0), nullptr);
	EXPECT_STREQ(buf, "");
	EXPECT_STREQ(get_token(buf, 0, "abc|d", '|', 0), "d");   // no room: nothing written
}

TEST_F(StringsTest, IntegerTextsBothWays)
{
	struct Case
	{
		int32_t v;
		const char* dec;
		const char* hex;
	} cases[] = {
		{ 0, "0", "0" },
		{ 7, "7", "7" },
		{ -1000, "-1000", "FFFFFC18" },
		{ 2147483647, "2147483647", "7FFFFFFF" },
		{ INT32_MIN, "-2147483648", "80000000" },
		{ 0x1A2B, "6699", "1A2B" },
	};
	for (const Case& c : cases) {
		char buf[16];
		int_to_string(c.v, buf);
		EXPECT_STREQ(buf, c.dec);
		// The _size helpers give the exact text length without writing, e.g. 5 for "-1000".
		EXPECT_EQ(int_to_string_size(c.v), (int)strlen(c.dec)) << c.dec;
		EXPECT_EQ(string_to_int(buf), c.v) << c.dec;
		hex_int_to_string((uint32_t)c.v, buf);
		EXPECT_STREQ(buf, c.hex);
		EXPECT_EQ(hex_int_to_string_size((uint32_t)c.v), (int)strlen(c.hex)) << c.hex;
		EXPECT_EQ((uint32_t)hex_string_to_int(buf), (uint32_t)c.v) << c.hex;
	}
	// 0x10000000 is the smallest value that needs all eight hex digits.
	EXPECT_EQ(hex_int_to_string_size(0x10000000), 8);
	EXPECT_EQ(int_to_hchar(11), 'B');
	EXPECT_EQ(int_to_hchar(0), '0');
}

TEST_F(StringsTest, ReadingNumbersTakesEveryDigitAndAnyMinus)
{
	struct Case
	{
		const char* text;
		int32_t dec;
		int32_t hex;
	} cases[] = {
		{ "id-3", -3, -0xD3 },
		{ "12a3", 123, 0x12A3 },
		{ "-5", -5, -5 },
		{ "5-", -5, -5 },
		{ "ff", 0, 255 },
		{ "-1A", -1, -26 },
		{ "", 0, 0 },
		{ "x y", 0, 0 },
	};
	for (const Case& c : cases) {
		EXPECT_EQ(string_to_int(c.text), c.dec) << c.text;
		EXPECT_EQ(hex_string_to_int(c.text), c.hex) << c.text;
	}
	// 4294967297 is 2^32 + 1, so wrapping in 32 bits leaves 1.
	EXPECT_EQ(string_to_int("4294967297"), 1);   // too many digits wrap, never overflow
	EXPECT_EQ(string_to_int(nullptr), 0);
	EXPECT_EQ(hex_string_to_int(nullptr), 0);
}

TEST_F(StringsTest, FloatTextsRoundAndDropTrailingZeros)
{
	struct Case
	{
		int decimals;
		float v;
		const char* text;
	} cases[] = {
		{ 1, 0.25f, "0.2" },   // an exact half rounds down
		{ 2, 1.0f, "1" },
		{ 1, -0.5f, "-0.5" },
		{ 2, 3.14159f, "3.14" },
		{ 0, 120.0f, "120" },
		{ 0, 2.6f, "3" },
		{ 4, 0.0001f, "0.0001" },
		{ 3, 10.5f, "10.5" },
		{ 2, 0.0f, "0" },
		{ 1, 1234.56f, "1234.6" },
	};
	for (const Case& c : cases) {
		char buf[32];
		float_to_string(buf, c.decimals, c.v);
		EXPECT_STREQ(buf, c.text) << c.decimals << " " << c.v;
	}
	char buf[32];
	float_to_string(buf, 4, 1e30f);   // beyond the integer range: limited, terminated
	EXPECT_LT(strlen(buf), 24u);
	// NaN is written as "0".
	float_to_string(buf, 2, NAN);
	EXPECT_STREQ(buf, "0");
}

TEST_F(StringsTest, Utf8AndUtf32RoundTrip)
{
	const char* hello = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";   // Привет
	uint32_t cps[16];
	// Sixteen units hold the six code points and the zero terminator that omem_strlen_utf32 counts
	// up to.
	utf8_to_utf32(cps, 16, hello);
	EXPECT_EQ(omem_strlen_utf32(cps), 6u);
	EXPECT_EQ(cps[0], 0x41Fu);
	char back[32];
	utf32_to_utf8(back, sizeof(back), cps);
	EXPECT_STREQ(back, hello);

	// Covers one-, two-, three- and four-byte sequences, each checked by code point and then
	// converted back.
	const char* mixed = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5";   // a é € 🎵
	utf8_to_utf32(cps, 16, mixed);
	ASSERT_EQ(omem_strlen_utf32(cps), 4u);
	EXPECT_EQ(cps[1], 0xE9u);
	EXPECT_EQ(cps[2], 0x20ACu);
	EXPECT_EQ(cps[3], 0x1F3B5u);
	utf32_to_utf8(back, sizeof(back), cps);
	EXPECT_STREQ(back, mixed);
}

TEST_F(StringsTest, ConversionsStopAtTheirLimits)
{
	std::string long_text(2000, 'q');
	// Given no buffer, the converter allocates 1024 units itself, so 2000 input characters are cut
	// to 1023 plus the terminator; the caller frees the block.
	uint32_t* units = utf8_to_utf32(nullptr, 0, long_text.c_str());
	ASSERT_NE(units, nullptr);
	EXPECT_EQ(omem_get_size(units), 1024 * sizeof(uint32_t));
	EXPECT_EQ(omem_strlen_utf32(units), 1023u);
	omem_free(units);

	uint32_t ae[] = { 0x41, 0xE9, 0 };
	char out[8];
	utf32_to_utf8(out, 3, ae);   // the two-byte character and the terminator do not fit
	EXPECT_STREQ(out, "A");
	uint32_t ab[] = { 0x41, 0x42, 0 };
	// Two bytes fit only one character and the terminator.
	utf32_to_utf8(out, 2, ab);
	EXPECT_STREQ(out, "A");
	// Without a buffer a 1024-byte block is allocated for the caller to free.
	char* fresh = utf32_to_utf8(nullptr, 0, ab);
	ASSERT_NE(fresh, nullptr);
	EXPECT_STREQ(fresh, "AB");
	EXPECT_EQ(omem_get_size(fresh), 1024u);
	omem_free(fresh);

	uint32_t small[3];
	// Three units take two code points and the terminator.
	utf8_to_utf32(small, 3, "abcdef");
	EXPECT_EQ(small[0], 'a');
	EXPECT_EQ(small[1], 'b');
	EXPECT_EQ(small[2], 0u);
}

TEST_F(StringsTest, MalformedUtf8IsSkippedNeverOverrun)
{
	struct Case
	{
		const char* text;
		std::vector<uint32_t> cps;
	} cases[] = {
		{ "\x80\xBF" "a", { 'a' } },   // stray continuation bytes
		{ "\xF8\xFF" "b", { 'b' } },   // bytes that start nothing
		{ "x\xC3", { 'x' } },   // cut short by the end
		{ "x\xE2\x82", { 'x' } },
		{ "x\xF0\x9F\x8E", { 'x' } },
		{ "\xC3" "A", { 0xC1 } },   // continuation bytes are not checked, only the terminator
	};
	for (const Case& c : cases) {
		uint32_t cps[16];
		utf8_to_utf32(cps, 16, c.text);
		std::vector<uint32_t> got(cps, cps + omem_strlen_utf32(cps));
		EXPECT_EQ(got, c.cps) << c.text;
	}

	struct Decode
	{
		const char* text;
		int used;
		uint32_t cp;
	} decodes[] = {
		{ "", 0, 0 },
		{ "A", 1, 'A' },
		{ "\xD0\x9F", 2, 0x41F },
		{ "\xE2\x82\xAC", 3, 0x20AC },
		{ "\xF0\x9F\x8E\xB5", 4, 0x1F3B5 },
		{ "\x80", 1, '?' },
		{ "\xFF", 1, '?' },
		{ "\xE2\x82", 1, '?' },   // the terminator is never swallowed
	};
	for (const Decode& d : decodes) {
		// cp starts at a value no case expects, so each case shows it is always written, with 0
		// for the empty string.
		uint32_t cp = 12345;
		EXPECT_EQ(utf8_decode_char(d.text, &cp), d.used) << d.text;
		EXPECT_EQ(cp, d.cp) << d.text;
	}
}

TEST_F(StringsTest, LowerCaseMapsOnlyLatinAndCyrillicCapitals)
{
	char out[64];
	// B, C, Cyrillic П, À
	ASSERT_EQ(make_string_lower_upper(out, sizeof(out), "aBC\xD0\x9F\xC3\x80"), 0);
	EXPECT_STREQ(out, "abc\xD0\xBF\xC3\x80");
	// Empty or null text returns -1.
	EXPECT_EQ(make_string_lower_upper(out, sizeof(out), ""), -1);
	EXPECT_EQ(make_string_lower_upper(out, sizeof(out), nullptr), -1);
	std::string long_text(300, 'Q');   // past the local buffer
	char big[512];
	ASSERT_EQ(make_string_lower_upper(big, sizeof(big), long_text.c_str()), 0);
	EXPECT_EQ(std::string(big), std::string(300, 'q'));
	// With 4 bytes of room the result is cut to three characters plus the terminator.
	ASSERT_EQ(make_string_lower_upper(out, 4, "ABCDEF"), 0);
	EXPECT_STREQ(out, "abc");
}

TEST_F(StringsTest, ColourTexts)
{
	struct Case
	{
		const char* text;
		uint8_t r, g, b;
	} cases[] = { { "#1a2B3c", 0x1A, 0x2B, 0x3C }, { "#fff", 255, 255, 255 }, { "#000000", 0, 0, 0 }, { "", 255, 255, 255 } };
	for (const Case& c : cases) {
		uint8_t r = 1, g = 1, b = 1;
		color_from_string(c.text, &r, &g, &b);
		EXPECT_EQ(r, c.r) << c.text;
		EXPECT_EQ(g, c.g) << c.text;
		EXPECT_EQ(b, c.b) << c.text;
	}
	uint8_t g = 0;
	// Null outputs are skipped, so only green is written.
	color_from_string("#123456", nullptr, &g, nullptr);
	EXPECT_EQ(g, 0x34);
	char buf[16] = "x";
	// Components are clamped to 0..255 and written in lower-case hex: 300 becomes ff and -5
	// becomes 00.
	color_to_string(buf, 8, 300, -5, 16);
	EXPECT_STREQ(buf, "#ff0010");
	// Seven bytes cannot hold "#rrggbb" and its terminator, so an empty string is written.
	color_to_string(buf, 7, 1, 2, 3);
	EXPECT_STREQ(buf, "");
}
