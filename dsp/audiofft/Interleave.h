#pragma once

// Conversions between FFTW's interleaved complex layout and split re[] / im[] arrays.
// SSE2 where the compiler targets it, so their speed does not hang on the optimiser's mood.
// Also the plain vector operations that the transforms' vector forms build on.

#include <cstddef>

#if defined(__SSE2__)
 #include <emmintrin.h>
 #define AUDIOFFT_SSE2 1
#else
 #define AUDIOFFT_SSE2 0
#endif

// The AVX2 and FMA forms are compiled with target attributes and chosen at run time (see
// wideFormsForThisCpu), so the build itself stays at the baseline instruction set. They are
// templates shared with the SSE2 forms, which cannot carry the AVX2 target; GCC checks the
// vector calling convention after inlining, clang before, and refuses them. A clang build
// (the fuzzing build) runs the SSE2 forms.
#if AUDIOFFT_SSE2 && defined(__GNUC__) && ! defined(__clang__) && (defined(__x86_64__) || defined(__i386__))
 #include <immintrin.h>
 #define AUDIOFFT_AVX2 1
#else
 #define AUDIOFFT_AVX2 0
#endif

namespace audiofft
{

/** src: count interleaved pairs; re, im: count values each. */
inline void deinterleave (const float* src, float* re, float* im, size_t count) noexcept
{
    size_t k = 0;
#if AUDIOFFT_SSE2
    for (; k + 4 <= count; k += 4)
    {
        const __m128 a = _mm_loadu_ps (src + 2 * k);
        const __m128 b = _mm_loadu_ps (src + 2 * k + 4);
        _mm_storeu_ps (re + k, _mm_shuffle_ps (a, b, _MM_SHUFFLE (2, 0, 2, 0)));
        _mm_storeu_ps (im + k, _mm_shuffle_ps (a, b, _MM_SHUFFLE (3, 1, 3, 1)));
    }
#endif
    for (; k < count; ++k)
    {
        re[k] = src[2 * k];
        im[k] = src[2 * k + 1];
    }
}

/** re, im: count values each; dst: count interleaved pairs, each part multiplied by scale. */
inline void interleave (const float* re, const float* im, float* dst, size_t count, float scale) noexcept
{
    size_t k = 0;
#if AUDIOFFT_SSE2
    const __m128 s = _mm_set1_ps (scale);
    for (; k + 4 <= count; k += 4)
    {
        const __m128 r = _mm_mul_ps (_mm_loadu_ps (re + k), s);
        const __m128 i = _mm_mul_ps (_mm_loadu_ps (im + k), s);
        _mm_storeu_ps (dst + 2 * k, _mm_unpacklo_ps (r, i));
        _mm_storeu_ps (dst + 2 * k + 4, _mm_unpackhi_ps (r, i));
    }
#endif
    for (; k < count; ++k)
    {
        dst[2 * k] = re[k] * scale;
        dst[2 * k + 1] = im[k] * scale;
    }
}

#if AUDIOFFT_SSE2
/** Unaligned loads and stores, sums and differences of four floats. */
struct VectorSse2
{
    using V = __m128;

    static V load (const float* p) noexcept { return _mm_loadu_ps (p); }
    static void store (float* p, V v) noexcept { _mm_storeu_ps (p, v); }
    static V add (V a, V b) noexcept { return _mm_add_ps (a, b); }
    static V sub (V a, V b) noexcept { return _mm_sub_ps (a, b); }
};
#endif

#if AUDIOFFT_AVX2
// AVX vectors pass only between functions compiled for AVX2 (everything here inlines into
// the AVX2 kernels), so the calling convention GCC warns about in a baseline build never applies.
 #pragma GCC diagnostic push
 #pragma GCC diagnostic ignored "-Wpsabi"

/** The same for eight floats, for the AVX2 forms (see wideFormsForThisCpu). */
struct VectorAvx2
{
    using V = __m256;

    __attribute__ ((target ("avx2,fma"))) static V load (const float* p) noexcept { return _mm256_loadu_ps (p); }
    __attribute__ ((target ("avx2,fma"))) static void store (float* p, V v) noexcept { _mm256_storeu_ps (p, v); }
    __attribute__ ((target ("avx2,fma"))) static V add (V a, V b) noexcept { return _mm256_add_ps (a, b); }
    __attribute__ ((target ("avx2,fma"))) static V sub (V a, V b) noexcept { return _mm256_sub_ps (a, b); }
};

 #pragma GCC diagnostic pop
#endif

} // namespace audiofft
