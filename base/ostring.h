// Strings, number texts and UTF-8/UTF-32 conversions.
//
// Every text inside the system is UTF-8; drawing and editing work on 32-bit code
// points terminated by a 0 unit. Nothing here looks at the system locale.
#pragma once
#include <cstddef>
#include <cstdint>

// Copies token n (from 0) of `text`, split at `sep`, into dest (cut to
// dest_size - 1 bytes, always terminated; empty when there is no token n).
// Returns the text just after the separator that ends token n, or null when
// token n is the last one or does not exist.
const char* get_token(char* dest, size_t dest_size, const char* text, char sep, int n);

// Decimal text of the full 32-bit range; the buffer takes at least 12 bytes.
void int_to_string(int32_t value, char* buf);
// Upper-case hexadecimal without prefix or leading zeros; at least 9 bytes.
void hex_int_to_string(uint32_t value, char* buf);
int int_to_string_size(int32_t value);
int hex_int_to_string_size(uint32_t value);

// All decimal digits of the text, wherever they stand, read as one number; any
// '-' makes it negative (12a3 gives 123, 5- gives -5). Null or empty gives 0.
int32_t string_to_int(const char* text);
// The same with the hexadecimal digits 0-9, A-F, a-f.
int32_t hex_string_to_int(const char* text);
char int_to_hchar(int v);

// The value with `decimals` (0..4) decimals, rounded (an exact half rounds down),
// trailing zeros and a bare '.' removed. The buffer takes at least 24 bytes;
// magnitudes beyond 2^64 / 10^decimals are written as that limit.
void float_to_string(char* buf, int decimals, float value);

// UTF-8 to code points: at most capacity - 1 code points and a 0 unit. A null
// dest gives a new block of 1024 units (tag "utf8_to_utf32"), which the caller
// frees with omem_free.
uint32_t* utf8_to_utf32(uint32_t* dest, int capacity, const char* text);
// Code points to UTF-8: at most size - 1 bytes and a terminator; a character
// that does not fit whole ends the text. A null dest gives a new 1024-byte block
// (tag "utf32_to_utf8").
char* utf32_to_utf8(char* dest, int size, const uint32_t* text);
// One character at `text`: returns the bytes used (0 at the terminator with code
// point 0, else 1..4). A byte that cannot start a character, or a character cut
// short by the terminator, gives '?' and 1.
int utf8_decode_char(const char* text, uint32_t* code_point);
// The text with A-Z and Cyrillic А-Я lower-cased, into dest. 0, or -1 for a null
// or empty text, no destination, or no memory.
int make_string_lower_upper(char* dest, size_t dest_size, const char* text);

// "#rrggbb" (hex digits of either case) into components; a text shorter than 7
// characters gives white. Any output pointer may be null.
void color_from_string(const char* text, uint8_t* red, uint8_t* green, uint8_t* blue);
// "#rrggbb" with lower-case digits, each component limited to 0..255; a buffer
// of fewer than 8 bytes gets the empty text.
void color_to_string(char* buf, size_t size, int red, int green, int blue);
