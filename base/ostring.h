// Strings, number texts and UTF-8/UTF-32 conversions.
#pragma once
#include <cstdint>
#include <cstddef>

int string_to_int(const char* s);
