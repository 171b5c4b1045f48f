// Vector registers of four or eight 32-bit lanes for the loops of the Sampler
// that take their width from the processor: four everywhere, eight where the
// processor has AVX2. A loop written once for both widths does the same
// operations in the same order on every lane, so both give the same bits; the
// eight-lane copy is compiled with wider registers only, no fused
// multiply-add, which would round differently.
#pragma once
#include <cstdint>

template <int W> struct vec_lanes;
template <> struct vec_lanes<4>
{
	typedef float f __attribute__((vector_size(16)));
	typedef int32_t i __attribute__((vector_size(16)));
	typedef uint32_t u __attribute__((vector_size(16)));
};
template <> struct vec_lanes<8>
{
	typedef float f __attribute__((vector_size(32)));
	typedef int32_t i __attribute__((vector_size(32)));
	typedef uint32_t u __attribute__((vector_size(32)));
};

// True when the eight-lane copies may run.
inline const bool g_have_avx2 = __builtin_cpu_supports("avx2");
