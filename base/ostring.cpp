// Text routines shared by the whole system. Integer reads use unsigned 32-bit
// arithmetic so that any run of digits wraps instead of overflowing.
#include "base/ostring.h"
#include "base/omem.h"
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {
const char g_hex_digits[] = "0123456789ABCDEF";

// Value of one hex digit of either case, or -1 for any other character.
int hex_digit_value(char c)
{
	if (c >= '0' && c <= '9') return c - '0';
	if (c >= 'A' && c <= 'F') return c - 'A' + 10;
	if (c >= 'a' && c <= 'f') return c - 'a' + 10;
	return -1;
}

// Digits read from the last character to the first, each worth digit x place.
int32_t digits_to_int(const char* text, uint32_t base)
{
	if (!text) return 0;
	size_t len = strlen(text);
	uint32_t result = 0;
	uint32_t place = 1;
	bool negative = false;
	// Walking from the end lets place grow one digit at a time; other characters are skipped and a
	// '-' anywhere sets the sign. Hex "-1F": F gives 15, 1 adds 16 for 31, '-' makes -31.
	for (size_t i = len; i-- > 0;) {
		char c = text[i];
		int d = base == 10 ? (c >= '0' && c <= '9' ? c - '0' : -1) : hex_digit_value(c);
		if (d >= 0) {
			result += (uint32_t)d * place;
			place *= base;
		} else if (c == '-')
			negative = true;
	}
	// Negating in unsigned arithmetic wraps, so a magnitude past the int32 range still gives a
	// defined value.
	return (int32_t)(negative ? 0u - result : result);
}

void reverse(char* s, size_t n)
{
	for (size_t i = 0; i < n / 2; i++) {
		char t = s[i];
		s[i] = s[n - 1 - i];
		s[n - 1 - i] = t;
	}
}
}

const char* get_token(char* dest, size_t dest_size, const char* text, char sep, int n)
{
	if (dest && dest_size) dest[0] = 0;
	if (!text) return nullptr;
	const char* p = text;
	// Each pass skips one token and its separator; running out of text first means token n does
	// not exist and dest stays empty.
	for (int i = 0; i < n; i++) {
		while (*p && *p != sep) p++;
		if (!*p) return nullptr;
		p++;
	}
	size_t len = 0;
	while (*p && *p != sep) {
		// len + 1 < dest_size keeps a byte for the terminator; the rest of a long token is
		// skipped.
		if (dest && len + 1 < dest_size) dest[len++] = *p;
		p++;
	}
	if (dest && dest_size) dest[len] = 0;
	return *p ? p + 1 : nullptr;
}

void int_to_string(int32_t value, char* buf)
{
	if (!buf) return;
	// The magnitude is unsigned so INT32_MIN (2147483648) does not overflow; digits come out
	// lowest first and are reversed.
	uint32_t u = value < 0 ? 0u - (uint32_t)value : (uint32_t)value;
	size_t n = 0;
	do {
		buf[n++] = (char)('0' + u % 10);
		u /= 10;
	} while (u);
	if (value < 0) buf[n++] = '-';
	reverse(buf, n);
	buf[n] = 0;
}

void hex_int_to_string(uint32_t value, char* buf)
{
	if (!buf) return;
	size_t n = 0;
	do {
		buf[n++] = g_hex_digits[value & 15];
		value >>= 4;
	} while (value);
	reverse(buf, n);
	buf[n] = 0;
}

int int_to_string_size(int32_t value)
{
	// Counts what int_to_string writes, without the terminator: -120 gives 4.
	uint32_t u = value < 0 ? 0u - (uint32_t)value : (uint32_t)value;
	int n = value < 0 ? 1 : 0;
	do {
		n++;
		u /= 10;
	} while (u);
	return n;
}

int hex_int_to_string_size(uint32_t value)
{
	int n = 0;
	do {
		n++;
		value >>= 4;
	} while (value);
	return n;
}

int32_t string_to_int(const char* text)
{
	return digits_to_int(text, 10);
}

int32_t hex_string_to_int(const char* text)
{
	return digits_to_int(text, 16);
}

char int_to_hchar(int v)
{
	return g_hex_digits[v & 15];
}

void float_to_string(char* buf, int decimals, float value)
{
	if (!buf) return;
	if (decimals < 0) decimals = 0;
	if (decimals > 4) decimals = 4;
	float x = value;
	for (int i = 0; i < decimals; i++) x *= 10.0f;
	float m = fabsf(x);
	uint64_t n;
	// A float at or above 2^64 (or NaN) has no integer form to convert to.
	if (std::isnan(m)) n = 0;
	else if (m >= 18446744073709551616.0f) n = UINT64_MAX;
	else {
		// The cast truncates; only a fraction above one half rounds up, so 2.5 stays 2.
		n = (uint64_t)m;
		if (m - (float)n > 0.5f) n++;
	}
	size_t len = 0;
	int written = 0;
	int before_dot = 0;
	bool dot = false;
	// Digits are written lowest first: exactly `decimals` of them, then the dot, then at least one
	// more so a digit always stands before the dot. n 325 with 2 decimals gives "52.3", reversed
	// "3.25"; n 5 gives "50.0", reversed "0.05".
	for (;;) {
		if (!dot && written == decimals) {
			buf[len++] = '.';
			dot = true;
		}
		if (dot && before_dot > 0 && n == 0) break;
		buf[len++] = (char)('0' + n % 10);
		n /= 10;
		written++;
		if (dot) before_dot++;
	}
	if (value < 0) buf[len++] = '-';
	reverse(buf, len);
	while (len > 0 && buf[len - 1] == '0') len--;
	if (len > 0 && buf[len - 1] == '.') len--;
	buf[len] = 0;
}

int utf8_decode_char(const char* text, uint32_t* code_point)
{
	uint32_t cp = 0;
	int used = 0;
	const uint8_t* s = (const uint8_t*)text;
	if (!s || !s[0]) {
		cp = 0;
		used = 0;
	} else if (s[0] < 0x80) {
		cp = s[0];
		used = 1;
	} else if (s[0] >= 0xC0 && s[0] <= 0xF7) {
		// The lead byte fixes the length (C0..DF two, E0..EF three, F0..F7 four) and lead_mask
		// keeps its payload bits; continuation bytes give their low six bits without further
		// checks.
		int len = s[0] < 0xE0 ? 2 : s[0] < 0xF0 ? 3 : 4;
		static const uint8_t lead_mask[5] = { 0, 0, 0x1F, 0x0F, 0x07 };
		cp = s[0] & lead_mask[len];
		used = len;
		for (int i = 1; i < len; i++) {
			// The terminator is never part of a character: stop before reading past it.
			if (!s[i]) {
				cp = '?';
				used = 1;
				break;
			}
			cp = (cp << 6) | (s[i] & 0x3F);
		}
	} else {
		cp = '?';
		used = 1;
	}
	if (code_point) *code_point = cp;
	return used;
}

uint32_t* utf8_to_utf32(uint32_t* dest, int capacity, const char* text)
{
	if (!dest) {
		dest = (uint32_t*)omem_new(1024 * sizeof(uint32_t), "utf8_to_utf32");
		if (!dest) return nullptr;
		capacity = 1024;
	}
	// With no room even for the terminator, dest is returned unwritten.
	if (capacity <= 0) return dest;
	const uint8_t* s = (const uint8_t*)(text ? text : "");
	int n = 0;
	while (n < capacity - 1 && *s) {
		uint8_t b0 = *s;
		if (b0 < 0x80) {
			dest[n++] = b0;
			s++;
			continue;
		}
		// Bytes that cannot start a character are dropped here, not turned into '?'.
		if (b0 < 0xC0 || b0 >= 0xF8) {
			s++;
			continue;
		}
		uint32_t cp;
		int used = utf8_decode_char((const char*)s, &cp);
		if (used == 1) break;   // cut short by the end of the text
		dest[n++] = cp;
		s += used;
	}
	dest[n] = 0;
	return dest;
}

char* utf32_to_utf8(char* dest, int size, const uint32_t* text)
{
	if (!dest) {
		dest = (char*)omem_new(1024, "utf32_to_utf8");
		if (!dest) return nullptr;
		size = 1024;
	}
	if (size <= 0) return dest;
	uint8_t* d = (uint8_t*)dest;
	int n = 0;
	for (const uint32_t* p = text; p && *p; p++) {
		uint32_t c = *p;
		int len = c < 0x80 ? 1 : c < 0x800 ? 2 : c <= 0xFFFF ? 3 : 4;
		if (n + len >= size) break;   // the character and the terminator must fit
		switch (len) {
		case 1: d[n++] = (uint8_t)c; break;
		case 2:
			d[n++] = (uint8_t)(0xC0 | (c >> 6));
			d[n++] = (uint8_t)(0x80 | (c & 0x3F));
			break;
		case 3:
			d[n++] = (uint8_t)(0xE0 | (c >> 12));
			d[n++] = (uint8_t)(0x80 | ((c >> 6) & 0x3F));
			d[n++] = (uint8_t)(0x80 | (c & 0x3F));
			break;
		default:
			d[n++] = (uint8_t)(0xF0 | ((c >> 18) & 7));
			d[n++] = (uint8_t)(0x80 | ((c >> 12) & 0x3F));
			d[n++] = (uint8_t)(0x80 | ((c >> 6) & 0x3F));
			d[n++] = (uint8_t)(0x80 | (c & 0x3F));
			break;
		}
	}
	d[n] = 0;
	return dest;
}

int make_string_lower_upper(char* dest, size_t dest_size, const char* text)
{
	if (!text || !text[0] || !dest || dest_size == 0) return -1;
	size_t len = strlen(text);
	if (len + 1 > INT32_MAX) return -1;
	uint32_t local[64];
	uint32_t* units = local;
	// Each UTF-8 byte yields at most one code point, so len + 1 units always hold the whole text;
	// up to 63 bytes use the stack array.
	if (len + 1 > 64) {
		units = (uint32_t*)omem_new((len + 1) * sizeof(uint32_t), "make_string_lower_upper");
		if (!units) return -1;
	}
	utf8_to_utf32(units, (int)(len + 1), text);
	for (uint32_t* p = units; *p; p++)
		if ((*p >= 0x41 && *p <= 0x5A) || (*p >= 0x410 && *p <= 0x42F)) *p += 32;
	utf32_to_utf8(dest, dest_size > INT32_MAX ? INT32_MAX : (int)dest_size, units);
	if (units != local) omem_free(units);
	// 0 is returned even when dest was too small and the text was cut.
	return 0;
}

void color_from_string(const char* text, uint8_t* red, uint8_t* green, uint8_t* blue)
{
	uint32_t c = 0xFFFFFF;
	// strnlen(text, 7) == 7 means at least 7 characters; text[0] is not checked and a non-hex
	// digit counts as 0. "#FF8000" gives 255, 128, 0.
	if (text && strnlen(text, 7) == 7) {
		c = 0;
		for (int i = 1; i <= 6; i++) {
			int d = hex_digit_value(text[i]);
			c = (c << 4) | (uint32_t)(d < 0 ? 0 : d);
		}
	}
	if (red) *red = (uint8_t)(c >> 16);
	if (green) *green = (uint8_t)(c >> 8);
	if (blue) *blue = (uint8_t)c;
}

void color_to_string(char* buf, size_t size, int red, int green, int blue)
{
	if (!buf || size == 0) return;
	// "#rrggbb" and its terminator take 8 bytes, so a smaller buffer is left empty rather than
	// holding a cut colour.
	if (size < 8) {
		buf[0] = 0;
		return;
	}
	auto limit = [](int v) { return v < 0 ? 0 : v > 255 ? 255 : v; };
	snprintf(buf, size, "#%02x%02x%02x", limit(red), limit(green), limit(blue));
}
