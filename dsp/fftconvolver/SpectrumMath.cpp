#include "fftconvolver/SpectrumMath.h"

#include <cstring>
#include <initializer_list>

#if defined(__x86_64__) || defined(__i386__)
 #include <immintrin.h>
 // Defined in both branches, as 1 or 0, so it has to be tested with #if; #ifdef would be true on
 // other CPUs too.
 #define KV637_HAVE_X86_KERNELS 1
#else
 #define KV637_HAVE_X86_KERNELS 0
#endif

// The wider kernels are compiled for their instruction sets with target attributes and only
// chosen when the CPU (and the OS) supports them, so the build itself stays generic x86.
// Each kernel shape is one template; the kernels differ only in the kind of running sum
// they instantiate it with (its width and its arithmetic) and in how many they keep.

namespace fftconvolver
{

namespace
{
    using detail::Floats4;
    using detail::Floats8;
    using detail::SeparateSum;

#if KV637_HAVE_X86_KERNELS
    // The terms of a product piece lie one after another, and the next piece's follow on: the
    // lines a few terms ahead are requested early, so a piece that starts cold in a later head
    // call does not wait for memory line by line.
    constexpr size_t prefetchTerms = 16;

    [[gnu::always_inline]] inline void prefetchAhead (const float* x, const float* h) noexcept
    {
        for (size_t line = 0; line < blockFloats; line += 16)
        {
            _mm_prefetch (reinterpret_cast<const char*> (x + prefetchTerms * blockFloats + line), _MM_HINT_T0);
            _mm_prefetch (reinterpret_cast<const char*> (h + prefetchTerms * blockFloats + line), _MM_HINT_T0);
        }
    }
#endif

    /** re, im over one block from the terms' products, vectors sums of Sum::lanes bins at a
        time; with prefetch, the first pass over the terms requests the lines a few terms on.
        With pairs, nextRe and nextIm take the products of the same inputs with the responses
        one partition on (h + blockFloats) over the first nextTerms terms, in the same pass:
        each input line is read once for both sums. */
    template <typename Sum, size_t vectors, bool prefetch, bool pairs = false>
    [[gnu::always_inline]] inline void blockProductsRuns (float* re, float* im, bool accumulate, const float* x, const float* h,
                                                          size_t terms, float* nextRe = nullptr, float* nextIm = nullptr,
                                                          size_t nextTerms = 0) noexcept
    {
        constexpr size_t lanes = Sum::lanes, width = lanes * vectors;
        static_assert (blockBins % width == 0);

        for (size_t o = 0; o < blockBins; o += width)
        {
            Sum sums[vectors], next[pairs ? vectors : 1];
            for (size_t v = 0; v < vectors; ++v)
            {
                sums[v].begin (accumulate, re + o + lanes * v, im + o + lanes * v);
                if (pairs)
                    next[v].begin (accumulate, nextRe + o + lanes * v, nextIm + o + lanes * v);
            }

            const float* xb = x + o;
            const float* hb = h + o;
            for (size_t t = 0; t < terms; ++t, xb += blockFloats, hb += blockFloats)
            {
#if KV637_HAVE_X86_KERNELS
                if (prefetch && o == 0)
                    prefetchAhead (xb, hb);
#endif
                for (size_t v = 0; v < vectors; ++v)
                    sums[v].add (xb + lanes * v, xb + blockBins + lanes * v, hb + lanes * v, hb + blockBins + lanes * v);

                if (pairs && t < nextTerms)
                {
                    const float* hn = hb + blockFloats;
                    for (size_t v = 0; v < vectors; ++v)
                        next[v].add (xb + lanes * v, xb + blockBins + lanes * v, hn + lanes * v, hn + blockBins + lanes * v);
                }
            }

            for (size_t v = 0; v < vectors; ++v)
            {
                sums[v].finish (re + o + lanes * v, im + o + lanes * v);
                if (pairs)
                    next[v].finish (nextRe + o + lanes * v, nextIm + o + lanes * v);
            }
        }
    }

#if KV637_HAVE_X86_KERNELS
    // The slots and response blocks of a run of bin blocks lie a whole chunk of partitions
    // apart, too far for the hardware prefetchers to follow, and are seldom in cache: their
    // lines are requested this many blocks ahead.
    constexpr size_t prefetchBlocks = 4;
#endif

    /** The runs of StoreAndAddProducts, vectors sums of Sum::lanes bins at a time. The block
        is stored first, so the products read it from the cache. */
    template <typename Sum, size_t vectors, bool prefetch>
    [[gnu::always_inline]] inline void storeAndAddRuns (float* re, float* im, float* slots, size_t slotStride, const float* fr,
                                                        const float* fi, const float* h, size_t hStride, size_t blocks) noexcept
    {
        constexpr size_t lanes = Sum::lanes, width = lanes * vectors;
        static_assert (blockBins % width == 0);

        for (size_t j = 0; j < blocks;
             ++j, re += blockBins, im += blockBins, fr += blockBins, fi += blockBins, slots += slotStride, h += hStride)
        {
#if KV637_HAVE_X86_KERNELS
            if (prefetch && j + prefetchBlocks < blocks)
                for (size_t line = 0; line < blockFloats; line += 16)
                {
                    _mm_prefetch (reinterpret_cast<const char*> (slots + prefetchBlocks * slotStride + line), _MM_HINT_T0);
                    _mm_prefetch (reinterpret_cast<const char*> (h + prefetchBlocks * hStride + line), _MM_HINT_T0);
                }
#endif
            std::memcpy (slots, fr, blockBins * sizeof (float));
            std::memcpy (slots + blockBins, fi, blockBins * sizeof (float));

            for (size_t o = 0; o < blockBins; o += width)
            {
                Sum sums[vectors];
                for (size_t v = 0; v < vectors; ++v)
                {
                    const size_t k = o + lanes * v;
                    sums[v].begin (true, re + k, im + k);
                    sums[v].add (fr + k, fi + k, h + k, h + blockBins + k);
                    sums[v].finish (re + k, im + k);
                }
            }
        }
    }

    void sumOfProductsBaseline (float* out, const float* base, const float* const* x, const float* const* h, size_t terms,
                                size_t begin, size_t end, size_t imOffset)
    {
        sumOfProducts (out, base, x, h, terms, begin, end, imOffset);
    }

    void blockProductsBaseline (float* re, float* im, bool accumulate, const float* x, const float* h, size_t terms)
    {
#if defined(__SSE2__)
 #if defined(__x86_64__)
        constexpr size_t vectors = 4; // 16 bins a pass, 8 accumulators
 #else
        constexpr size_t vectors = 2; // 8 registers on 32-bit x86
 #endif
        blockProductsRuns<SeparateSum<Floats4>, vectors, false> (re, im, accumulate, x, h, terms);
#else
        blockProductsRuns<SeparateSum<float>, 1, false> (re, im, accumulate, x, h, terms);
#endif
    }

    void blockProductPairsBaseline (float* re, float* im, float* nextRe, float* nextIm, bool accumulate, const float* x,
                                    const float* h, size_t terms, size_t nextTerms)
    {
#if defined(__SSE2__)
 #if defined(__x86_64__)
        constexpr size_t vectors = 2; // 8 bins a pass, 8 accumulators for the two sums
 #else
        constexpr size_t vectors = 1;
 #endif
        blockProductsRuns<SeparateSum<Floats4>, vectors, false, true> (re, im, accumulate, x, h, terms, nextRe, nextIm,
                                                                       nextTerms);
#else
        blockProductsRuns<SeparateSum<float>, 1, false, true> (re, im, accumulate, x, h, terms, nextRe, nextIm, nextTerms);
#endif
    }

    void storeAndAddProductsBaseline (float* re, float* im, float* slots, size_t slotStride, const float* fr, const float* fi,
                                      const float* h, size_t hStride, size_t blocks)
    {
#if defined(__SSE2__)
        storeAndAddRuns<SeparateSum<Floats4>, 1, false> (re, im, slots, slotStride, fr, fi, h, hStride, blocks);
#else
        storeAndAddRuns<SeparateSum<float>, 1, false> (re, im, slots, slotStride, fr, fi, h, hStride, blocks);
#endif
    }

#if KV637_HAVE_X86_KERNELS
    //==============================================================================
    // AVX2 with FMA: the real and imaginary sums each take two fused multiply-adds a term, one
    // after the other, so a sum waits for the latency of both every term: a kernel keeps
    // enough sums in flight (eight on x86-64) for the multiply-adds to issue at full rate.
    // Generic vectors have no fused multiply-add, so the sums' members are compiled for the
    // instruction set themselves; they inline into the kernels, which share that target.
    struct FusedSumAvx2
    {
        static constexpr size_t lanes = 8;
        __m256 re, im;

        __attribute__ ((target ("avx2,fma"))) void begin (bool load, const float* r, const float* i) noexcept
        {
            re = load ? _mm256_loadu_ps (r) : _mm256_setzero_ps();
            im = load ? _mm256_loadu_ps (i) : _mm256_setzero_ps();
        }

        __attribute__ ((target ("avx2,fma"))) void add (const float* xr, const float* xi, const float* hr,
                                                        const float* hi) noexcept
        {
            const __m256 a = _mm256_loadu_ps (xr), b = _mm256_loadu_ps (xi);
            const __m256 c = _mm256_loadu_ps (hr), d = _mm256_loadu_ps (hi);
            re = _mm256_fnmadd_ps (b, d, _mm256_fmadd_ps (a, c, re));
            im = _mm256_fmadd_ps (b, c, _mm256_fmadd_ps (a, d, im));
        }

        __attribute__ ((target ("avx2,fma"))) void finish (float* r, float* i) const noexcept
        {
            _mm256_storeu_ps (r, re);
            _mm256_storeu_ps (i, im);
        }
    };

    // AVX-512: sixteen bins per register, and each of the four partial sums of a complex
    // product in an accumulator of its own, so no sum waits for two multiply-adds in a row.
    struct FourSumsAvx512
    {
        static constexpr size_t lanes = 16;
        __m512 ac, bd, ad, bc;

        __attribute__ ((target ("avx512f"))) void begin (bool load, const float* r, const float* i) noexcept
        {
            ac = load ? _mm512_loadu_ps (r) : _mm512_setzero_ps();
            ad = load ? _mm512_loadu_ps (i) : _mm512_setzero_ps();
            bd = bc = _mm512_setzero_ps();
        }

        __attribute__ ((target ("avx512f"))) void add (const float* xr, const float* xi, const float* hr,
                                                       const float* hi) noexcept
        {
            const __m512 a = _mm512_loadu_ps (xr), b = _mm512_loadu_ps (xi);
            const __m512 c = _mm512_loadu_ps (hr), d = _mm512_loadu_ps (hi);
            ac = _mm512_fmadd_ps (a, c, ac);
            bd = _mm512_fmadd_ps (b, d, bd);
            ad = _mm512_fmadd_ps (a, d, ad);
            bc = _mm512_fmadd_ps (b, c, bc);
        }

        __attribute__ ((target ("avx512f"))) void finish (float* r, float* i) const noexcept
        {
            _mm512_storeu_ps (r, _mm512_sub_ps (ac, bd));
            _mm512_storeu_ps (i, _mm512_add_ps (ad, bc));
        }
    };

    //==============================================================================
    // Eight bins per register, for CPUs with AVX but without FMA. The wide sums of products
    // leave the last bins short of a whole run to the SSE2 form.
    __attribute__ ((target ("avx"))) void sumOfProductsAvx (float* out, const float* base, const float* const* x,
                                                            const float* const* h, size_t terms, size_t begin, size_t end,
                                                            size_t imOffset)
    {
        const size_t k = detail::sumOfProductsRuns<SeparateSum<Floats8>, 2> (out, base, x, h, terms, begin, end, imOffset);
        _mm256_zeroupper();
        if (k < end)
            sumOfProducts (out, base, x, h, terms, k, end, imOffset);
    }

    __attribute__ ((target ("avx"))) void blockProductsAvx (float* re, float* im, bool accumulate, const float* x, const float* h,
                                                            size_t terms)
    {
        blockProductsRuns<SeparateSum<Floats8>, 2, false> (re, im, accumulate, x, h, terms);
        _mm256_zeroupper();
    }

    __attribute__ ((target ("avx2,fma"))) void sumOfProductsFma (float* out, const float* base, const float* const* x,
                                                                 const float* const* h, size_t terms, size_t begin, size_t end,
                                                                 size_t imOffset)
    {
        const size_t k = detail::sumOfProductsRuns<FusedSumAvx2, 2> (out, base, x, h, terms, begin, end, imOffset);
        _mm256_zeroupper();
        if (k < end)
            sumOfProducts (out, base, x, h, terms, k, end, imOffset);
    }

    __attribute__ ((target ("avx2,fma"))) void blockProductsFma (float* re, float* im, bool accumulate, const float* x,
                                                                 const float* h, size_t terms)
    {
 #if defined(__x86_64__)
        constexpr size_t vectors = 4; // the whole block in one pass: 8 accumulators
 #else
        constexpr size_t vectors = 2; // 8 registers on 32-bit x86
 #endif
        blockProductsRuns<FusedSumAvx2, vectors, true> (re, im, accumulate, x, h, terms);
        _mm256_zeroupper();
    }

    __attribute__ ((target ("avx"))) void blockProductPairsAvx (float* re, float* im, float* nextRe, float* nextIm,
                                                                bool accumulate, const float* x, const float* h, size_t terms,
                                                                size_t nextTerms)
    {
        blockProductsRuns<SeparateSum<Floats8>, 1, false, true> (re, im, accumulate, x, h, terms, nextRe, nextIm, nextTerms);
        _mm256_zeroupper();
    }

    __attribute__ ((target ("avx2,fma"))) void blockProductPairsFma (float* re, float* im, float* nextRe, float* nextIm,
                                                                     bool accumulate, const float* x, const float* h,
                                                                     size_t terms, size_t nextTerms)
    {
        // Two vectors of each sum a pass (8 accumulators on x86-64): each pass reads whole
        // cache lines of the inputs, and a block takes two passes instead of four. In the
        // engine the input spectra come from memory, and each pass that reaches new lines
        // waits for them.
 #if defined(__x86_64__)
        constexpr size_t vectors = 2;
 #else
        constexpr size_t vectors = 1; // 8 registers on 32-bit x86
 #endif
        blockProductsRuns<FusedSumAvx2, vectors, true, true> (re, im, accumulate, x, h, terms, nextRe, nextIm, nextTerms);
        _mm256_zeroupper();
    }

    __attribute__ ((target ("avx"))) void storeAndAddProductsAvx (float* re, float* im, float* slots, size_t slotStride,
                                                                  const float* fr, const float* fi, const float* h,
                                                                  size_t hStride, size_t blocks)
    {
        storeAndAddRuns<SeparateSum<Floats8>, 1, true> (re, im, slots, slotStride, fr, fi, h, hStride, blocks);
        _mm256_zeroupper();
    }

    __attribute__ ((target ("avx2,fma"))) void storeAndAddProductsFma (float* re, float* im, float* slots, size_t slotStride,
                                                                       const float* fr, const float* fi, const float* h,
                                                                       size_t hStride, size_t blocks)
    {
        storeAndAddRuns<FusedSumAvx2, 1, true> (re, im, slots, slotStride, fr, fi, h, hStride, blocks);
        _mm256_zeroupper();
    }

    __attribute__ ((target ("avx512f"))) void storeAndAddProductsAvx512 (float* re, float* im, float* slots, size_t slotStride,
                                                                         const float* fr, const float* fi, const float* h,
                                                                         size_t hStride, size_t blocks)
    {
        storeAndAddRuns<FourSumsAvx512, 1, true> (re, im, slots, slotStride, fr, fi, h, hStride, blocks);
        _mm256_zeroupper();
    }

    __attribute__ ((target ("avx512f"))) void sumOfProductsAvx512 (float* out, const float* base, const float* const* x,
                                                                   const float* const* h, size_t terms, size_t begin, size_t end,
                                                                   size_t imOffset)
    {
        const size_t k = detail::sumOfProductsRuns<FourSumsAvx512, 1> (out, base, x, h, terms, begin, end, imOffset);
        _mm256_zeroupper();
        if (k < end)
            sumOfProducts (out, base, x, h, terms, k, end, imOffset);
    }

    __attribute__ ((target ("avx512f"))) void blockProductsAvx512 (float* re, float* im, bool accumulate, const float* x,
                                                                   const float* h, size_t terms)
    {
        blockProductsRuns<FourSumsAvx512, blockBins / 16, true> (re, im, accumulate, x, h, terms);
        _mm256_zeroupper();
    }

    __attribute__ ((target ("avx512f"))) void blockProductPairsAvx512 (float* re, float* im, float* nextRe, float* nextIm,
                                                                       bool accumulate, const float* x, const float* h,
                                                                       size_t terms, size_t nextTerms)
    {
        blockProductsRuns<FourSumsAvx512, blockBins / 16, true, true> (re, im, accumulate, x, h, terms, nextRe, nextIm,
                                                                       nextTerms);
        _mm256_zeroupper();
    }

    bool cpuHas (const char* feature) noexcept
    {
        if (std::strcmp (feature, "avx512f") == 0)
            return __builtin_cpu_supports ("avx512f");
        if (std::strcmp (feature, "avx2") == 0)
            return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
        if (std::strcmp (feature, "avx") == 0)
            return __builtin_cpu_supports ("avx");
        return false;
    }

    /** Of one shape's kernels, the one of the given name, or null if this CPU lacks it. */
    template <typename Kernel>
    Kernel kernelNamed (const char* name, Kernel sse2, Kernel avx, Kernel avx2, Kernel avx512) noexcept
    {
        if (std::strcmp (name, "sse2") == 0)
            return sse2;
        if (std::strcmp (name, "avx512") == 0)
            return cpuHas ("avx512f") ? avx512 : nullptr;
        if (std::strcmp (name, "avx2") == 0)
            return cpuHas ("avx2") ? avx2 : nullptr;
        if (std::strcmp (name, "avx") == 0)
            return cpuHas ("avx") ? avx : nullptr;
        return nullptr;
    }
#endif

    /** Of one shape's kernels, the widest that this CPU runs, through that shape's lookup by
        name. */
    template <typename Kernel>
    Kernel widestForThisCpu (Kernel (*named) (const char*) noexcept, Kernel baseline) noexcept
    {
        for (const char* name : { "avx512", "avx2", "avx" })
            if (auto* kernel = named (name))
                return kernel;
        return baseline;
    }
} // namespace

SumOfProducts sumOfProductsForThisCpu() noexcept
{
    return widestForThisCpu (sumOfProductsNamed, sumOfProductsBaseline);
}

SumOfProducts sumOfProductsNamed (const char* name) noexcept
{
#if KV637_HAVE_X86_KERNELS
    return kernelNamed<SumOfProducts> (name, sumOfProductsBaseline, sumOfProductsAvx, sumOfProductsFma, sumOfProductsAvx512);
#else
    return std::strcmp (name, "sse2") == 0 ? sumOfProductsBaseline : nullptr;
#endif
}

BlockProducts blockProductsNamed (const char* name) noexcept
{
#if KV637_HAVE_X86_KERNELS
    return kernelNamed<BlockProducts> (name, blockProductsBaseline, blockProductsAvx, blockProductsFma, blockProductsAvx512);
#else
    return std::strcmp (name, "sse2") == 0 ? blockProductsBaseline : nullptr;
#endif
}

BlockProductPairs blockProductPairsNamed (const char* name) noexcept
{
#if KV637_HAVE_X86_KERNELS
    return kernelNamed<BlockProductPairs> (name, blockProductPairsBaseline, blockProductPairsAvx, blockProductPairsFma,
                                           blockProductPairsAvx512);
#else
    return std::strcmp (name, "sse2") == 0 ? blockProductPairsBaseline : nullptr;
#endif
}

BlockProductPairs blockProductPairsForThisCpu() noexcept
{
    return widestForThisCpu (blockProductPairsNamed, blockProductPairsBaseline);
}

BlockProducts blockProductsForThisCpu() noexcept
{
    return widestForThisCpu (blockProductsNamed, blockProductsBaseline);
}

StoreAndAddProducts storeAndAddProductsNamed (const char* name) noexcept
{
#if KV637_HAVE_X86_KERNELS
    return kernelNamed<StoreAndAddProducts> (name, storeAndAddProductsBaseline, storeAndAddProductsAvx, storeAndAddProductsFma,
                                             storeAndAddProductsAvx512);
#else
    return std::strcmp (name, "sse2") == 0 ? storeAndAddProductsBaseline : nullptr;
#endif
}

StoreAndAddProducts storeAndAddProductsForThisCpu() noexcept
{
    return widestForThisCpu (storeAndAddProductsNamed, storeAndAddProductsBaseline);
}

} // namespace fftconvolver
