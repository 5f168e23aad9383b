#pragma once

// Products of split-complex spectra. A spectrum is stored as its real parts at p[0 .. bins)
// and its imaginary parts at p[imOffset .. imOffset + bins).

#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

namespace fftconvolver
{

/** Distance between the real and the imaginary part of a stored spectrum of this many bins:
    padded so every spectrum starts 64-byte aligned in an aligned array. */
constexpr size_t spectrumStride (size_t bins) noexcept
{
    return (bins + 15) / 16 * 16;
}

namespace detail
{
    using Floats4 = float __attribute__ ((vector_size (16)));
    using Floats8 = float __attribute__ ((vector_size (32)));

    /** One running sum of complex products, lanes bins wide, in separate multiplies and adds:
        re += ac - bd, im += ad + bc. V is float for one bin or a generic vector, so the same
        body serves the scalar fallback and every vector width; it has no target of its own
        and takes the instruction set of the kernel it is inlined into. */
    template <typename V>
    struct SeparateSum
    {
        static constexpr size_t lanes = sizeof (V) / sizeof (float);
        V re, im;

        /** Starts from the sums stored at r and i, or from zero without load. */
        [[gnu::always_inline]] void begin (bool load, const float* r, const float* i) noexcept
        {
            V r0 {}, i0 {};
            if (load)
            {
                std::memcpy (&r0, r, sizeof (V));
                std::memcpy (&i0, i, sizeof (V));
            }
            re = r0;
            im = i0;
        }

        [[gnu::always_inline]] void add (const float* xr, const float* xi, const float* hr, const float* hi) noexcept
        {
            V a, b, c, d;
            std::memcpy (&a, xr, sizeof (V));
            std::memcpy (&b, xi, sizeof (V));
            std::memcpy (&c, hr, sizeof (V));
            std::memcpy (&d, hi, sizeof (V));
            re += a * c - b * d;
            im += a * d + b * c;
        }

        [[gnu::always_inline]] void finish (float* r, float* i) const noexcept
        {
            std::memcpy (r, &re, sizeof (V));
            std::memcpy (i, &im, sizeof (V));
        }
    };

    /** The sum of products over runs of Sum::lanes * vectors bins from begin, vectors sums in
        registers at a time; returns where the runs end, for a narrower form to finish. Every
        kernel of this shape instantiates it with its own kind of sum. */
    template <typename Sum, size_t vectors>
    [[gnu::always_inline]] inline size_t sumOfProductsRuns (float* out, const float* base, const float* const* x,
                                                            const float* const* h, size_t terms, size_t begin, size_t end,
                                                            size_t imOffset) noexcept
    {
        constexpr size_t lanes = Sum::lanes, width = lanes * vectors;
        size_t k = begin;

        for (; k + width <= end; k += width)
        {
            Sum sums[vectors];
            for (size_t v = 0; v < vectors; ++v)
            {
                sums[v].begin (base != nullptr, base + k + v * lanes, base + imOffset + k + v * lanes);
            }

            for (size_t t = 0; t < terms; ++t)
            {
                const float* xr = x[t] + k;
                const float* hr = h[t] + k;
                for (size_t v = 0; v < vectors; ++v)
                    sums[v].add (xr + v * lanes, xr + imOffset + v * lanes, hr + v * lanes, hr + imOffset + v * lanes);
            }

            for (size_t v = 0; v < vectors; ++v)
                sums[v].finish (out + k + v * lanes, out + imOffset + k + v * lanes);
        }

        return k;
    }
} // namespace detail

/** out[k] = base[k] + sum over t of x[t][k] * h[t][k] for bins k in [begin, end).
    base may be null (start from zero) or equal to out; out must not overlap any x or h.
    This is the SSE2 form; sumOfProductsForThisCpu() may offer a wider one. */
inline void sumOfProducts (float* out, const float* base, const float* const* x, const float* const* h, size_t terms,
                           size_t begin, size_t end, size_t imOffset) noexcept
{
    size_t k = begin;

#if defined(__SSE2__)
 #if defined(__x86_64__)
    constexpr size_t vectors = 4; // 16 bins: whole cache lines, 8 accumulators
 #else
    constexpr size_t vectors = 2; // fewer registers on 32-bit x86
 #endif
    k = detail::sumOfProductsRuns<detail::SeparateSum<detail::Floats4>, vectors> (out, base, x, h, terms, k, end, imOffset);
#endif

    detail::sumOfProductsRuns<detail::SeparateSum<float>, 1> (out, base, x, h, terms, k, end, imOffset);
}

using SumOfProducts = void (*) (float* out, const float* base, const float* const* x, const float* const* h, size_t terms,
                                size_t begin, size_t end, size_t imOffset);

/** The fastest form of sumOfProducts this CPU runs (AVX-512, AVX2 with FMA or AVX where
    present, else SSE2). Same results up to rounding. */
SumOfProducts sumOfProductsForThisCpu() noexcept;

/** The sum-of-products kernel of a given name ("sse2", "avx", "avx2", "avx512"), or null if
    this build or this CPU lacks it: for tests, like blockProductsNamed. */
SumOfProducts sumOfProductsNamed (const char* name) noexcept;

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

/** The block products of two sums that share their inputs: re, im exactly as BlockProducts
    gives them for x, h and terms, and nextRe, nextIm as it gives them for x, h + blockFloats
    (each input with the next partition's response) and nextTerms <= terms, in one pass over
    the inputs. The four outputs must not overlap each other, x or h. */
using BlockProductPairs = void (*) (float* re, float* im, float* nextRe, float* nextIm, bool accumulate, const float* x,
                                    const float* h, size_t terms, size_t nextTerms);

/** The fastest form of the paired block products this CPU runs, in the arithmetic of
    blockProductsForThisCpu(). */
BlockProductPairs blockProductPairsForThisCpu() noexcept;

/** The paired kernel of a given name, as blockProductsNamed. */
BlockProductPairs blockProductPairsNamed (const char* name) noexcept;

/** For each of `blocks` bin blocks j: bin block j of a flat split-complex spectrum (real parts
    from fr + j * blockBins, imaginary parts from fi + j * blockBins) is stored into its blocked
    slot at slots + j * slotStride, and its product with the response block at
    h + j * hStride is added onto the flat sum re, im, each block exactly as BlockProducts
    adds one term: one call and one pass for a run of bin blocks that each take a single term.
    The outputs must not overlap each other or the inputs. */
using StoreAndAddProducts = void (*) (float* re, float* im, float* slots, size_t slotStride, const float* fr, const float* fi,
                                      const float* h, size_t hStride, size_t blocks);

/** The fastest form this CPU runs, in the arithmetic of blockProductsForThisCpu(). */
StoreAndAddProducts storeAndAddProductsForThisCpu() noexcept;

/** The kernel of a given name, as blockProductsNamed. */
StoreAndAddProducts storeAndAddProductsNamed (const char* name) noexcept;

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
