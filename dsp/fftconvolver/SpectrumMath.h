#pragma once

// Products of split-complex spectra. A spectrum is stored as its real parts at p[0 .. bins)
// and its imaginary parts at p[imOffset .. imOffset + bins).

#include <cstddef>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

namespace fftconvolver
{

/** Distance between the real and the imaginary part of a stored spectrum of this many bins:
    padded so every spectrum starts 64-byte aligned in an aligned array. */
constexpr size_t spectrumStride (size_t bins) noexcept { return (bins + 15) / 16 * 16; }

/** out[k] = base[k] + sum over t of x[t][k] * h[t][k] for bins k in [begin, end).
    base may be null (start from zero) or equal to out; out must not overlap any x or h.
    This is the SSE2 form; sumOfProductsForThisCpu() may offer a wider one. */
inline void sumOfProducts (float* out, const float* base,
                           const float* const* x, const float* const* h, size_t terms,
                           size_t begin, size_t end, size_t imOffset) noexcept
{
    size_t k = begin;

#if defined(__SSE2__)
   #if defined(__x86_64__)
    constexpr size_t lanes = 4, vectors = 4;   // 16 bins: whole cache lines, 8 accumulators
   #else
    constexpr size_t lanes = 4, vectors = 2;   // fewer registers on 32-bit x86
   #endif
    constexpr size_t width = lanes * vectors;

    for (; k + width <= end; k += width)
    {
        __m128 re[vectors], im[vectors];
        for (size_t v = 0; v < vectors; ++v)
        {
            re[v] = base != nullptr ? _mm_loadu_ps (base + k + v * lanes) : _mm_setzero_ps();
            im[v] = base != nullptr ? _mm_loadu_ps (base + imOffset + k + v * lanes) : _mm_setzero_ps();
        }

        for (size_t t = 0; t < terms; ++t)
        {
            const float* xr = x[t] + k;
            const float* hr = h[t] + k;
            for (size_t v = 0; v < vectors; ++v)
            {
                const __m128 a = _mm_loadu_ps (xr + v * lanes);
                const __m128 b = _mm_loadu_ps (xr + imOffset + v * lanes);
                const __m128 c = _mm_loadu_ps (hr + v * lanes);
                const __m128 d = _mm_loadu_ps (hr + imOffset + v * lanes);
                re[v] = _mm_add_ps (re[v], _mm_sub_ps (_mm_mul_ps (a, c), _mm_mul_ps (b, d)));
                im[v] = _mm_add_ps (im[v], _mm_add_ps (_mm_mul_ps (a, d), _mm_mul_ps (b, c)));
            }
        }

        for (size_t v = 0; v < vectors; ++v)
        {
            _mm_storeu_ps (out + k + v * lanes, re[v]);
            _mm_storeu_ps (out + imOffset + k + v * lanes, im[v]);
        }
    }
#endif

    for (; k < end; ++k)
    {
        float re = base != nullptr ? base[k] : 0.0f;
        float im = base != nullptr ? base[imOffset + k] : 0.0f;
        for (size_t t = 0; t < terms; ++t)
        {
            const float a = x[t][k], b = x[t][imOffset + k];
            const float c = h[t][k], d = h[t][imOffset + k];
            re += a * c - b * d;
            im += a * d + b * c;
        }
        out[k] = re;
        out[imOffset + k] = im;
    }
}

using SumOfProducts = void (*) (float* out, const float* base, const float* const* x, const float* const* h,
                                size_t terms, size_t begin, size_t end, size_t imOffset);

/** The fastest form of sumOfProducts this CPU runs (AVX-512, AVX2 with FMA or AVX where
    present, else SSE2). Same results up to rounding. */
SumOfProducts sumOfProductsForThisCpu() noexcept;

//==============================================================================
/** Bins per block of a blocked spectrum: 32 bins, real parts then imaginary parts, are four
    whole cache lines. The delayed stages keep block j of every partition next to each other,
    so the products for one bin block read two contiguous runs of memory and keep their sum
    in registers over all partitions. */
constexpr size_t blockBins = 32;
constexpr size_t blockFloats = 2 * blockBins;

/** re[i], im[i] for i in [0, blockBins) become (accumulate ? their old values : 0) plus the
    sum over t of x_t[i] * h_t[i], where term t's block (real then imaginary parts) starts at
    x + t * blockFloats, likewise h. re and im must not overlap x or h. */
using BlockProducts = void (*) (float* re, float* im, bool accumulate, const float* x, const float* h, size_t terms);

/** The fastest form of the block products this CPU runs (AVX-512, AVX2 with FMA, AVX or
    SSE2). Same results up to rounding. */
BlockProducts blockProductsForThisCpu() noexcept;

/** The kernel of a given name ("sse2", "avx", "avx2", "avx512"), or null if this build or
    this CPU lacks it: for tests that check every kernel against the baseline. */
BlockProducts blockProductsNamed (const char* name) noexcept;

/** dst[i] += src[i] for i in [0, count). */
inline void addInto (float* dst, const float* src, size_t count) noexcept
{
    size_t i = 0;
#if defined(__SSE2__)
    for (; i + 4 <= count; i += 4)
        _mm_storeu_ps (dst + i, _mm_add_ps (_mm_loadu_ps (dst + i), _mm_loadu_ps (src + i)));
#endif
    for (; i < count; ++i)
        dst[i] += src[i];
}

} // namespace fftconvolver
