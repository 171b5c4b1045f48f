// Integer bounds used in every layer: controller values brought into the range
// a table or a voice array allows, and 64-bit coordinate sums narrowed back to
// the 32 bits a drawing call takes.
#pragma once
#include <cstdint>

// v bounded to lo..hi; lo <= hi.
inline int clamp_int(int v, int lo, int hi)
{
	return v < lo ? lo : v > hi ? hi : v;
}

// v saturated to the 32-bit range.
inline int32_t sat32(int64_t v)
{
	return v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : (int32_t)v;
}
