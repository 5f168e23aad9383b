/*
 * Sums products of complex spectra, held as separate real and imaginary floats, and picks a kernel
 * for the CPU at run time. The sumOfProducts kernels take one pointer per term and a range of
 * bins, and hand the bins that do not fill a pass to the plain sumOfProducts. The blockProducts
 * kernels take terms packed one after another and work on a fixed blockBins bins. Both kinds carry
 * the running sums in locals across all terms and write each output bin once. The selectors at the
 * end return plain function pointers, which a caller can keep and call without testing the CPU
 * again.
 */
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

namespace fftconvolver
{

namespace
{
    // Passes its arguments on unchanged. This is the choice for CPUs without AVX, and it does the
    // same arithmetic that the wide kernels use for their leftover bins.
    void sumOfProductsBaseline (float* out, const float* base, const float* const* x, const float* const* h,
                                size_t terms, size_t begin, size_t end, size_t imOffset)
    {
        sumOfProducts (out, base, x, h, terms, begin, end, imOffset);
    }

#if ! defined(__SSE2__)
    // Built only when the compiler may not assume SSE2, which says nothing about the CPU the
    // program later runs on. Works bin by bin over first to last, last excluded. Within a term the
    // imaginary values start blockBins after the real ones, and the next term starts blockFloats
    // further on.
    void blockProductsScalar (float* re, float* im, bool accumulate, const float* x, const float* h,
                              size_t terms, size_t first, size_t last)
    {
        for (size_t i = first; i < last; ++i)
        {
            float r = accumulate ? re[i] : 0.0f;
            float j = accumulate ? im[i] : 0.0f;
            for (size_t t = 0; t < terms; ++t)
            {
                const float* xb = x + t * blockFloats;
                const float* hb = h + t * blockFloats;
                const float a = xb[i], b = xb[blockBins + i], c = hb[i], d = hb[blockBins + i];
                // For example (1 + 2i)(3 + 4i) adds 3 - 8 = -5 to the real sum, and the line below
                // adds 4 + 6 = 10 to the imaginary one.
                r += a * c - b * d;
                j += a * d + b * c;
            }
            re[i] = r;
            im[i] = j;
        }
    }
#endif

    // Sums the products of all terms for one block of bins. With accumulate the sums start from
    // what re and im hold; without it they start from zero and the old contents are overwritten,
    // so zero terms then give a block of zeros. Loads and stores are the unaligned kind, so the
    // pointers need no 16-byte alignment.
    void blockProductsBaseline (float* re, float* im, bool accumulate, const float* x, const float* h, size_t terms)
    {
#if defined(__SSE2__)
       #if defined(__x86_64__)
        constexpr size_t vectors = 4;   // 16 bins a pass, 8 accumulators
       #else
        // Two vectors need 4 sums, and with a, b, c and d loaded that already makes 8, so a wider
        // pass would push sums out to memory.
        constexpr size_t vectors = 2;   // 8 registers on 32-bit x86
       #endif
        constexpr size_t width = 4 * vectors;

        // There is no loop for leftovers: blockBins has to be a multiple of width, or the last
        // pass would run past the block.
        for (size_t o = 0; o < blockBins; o += width)
        {
            __m128 r[vectors], j[vectors];
            for (size_t v = 0; v < vectors; ++v)
            {
                r[v] = accumulate ? _mm_loadu_ps (re + o + 4 * v) : _mm_setzero_ps();
                j[v] = accumulate ? _mm_loadu_ps (im + o + 4 * v) : _mm_setzero_ps();
            }

            // Each pass walks through all the terms again from the first, shifted by o bins. That
            // way the sums for these bins stay in registers and are stored once, not once per
            // term.
            const float* xb = x + o;
            const float* hb = h + o;
            for (size_t t = 0; t < terms; ++t, xb += blockFloats, hb += blockFloats)
            {
                for (size_t v = 0; v < vectors; ++v)
                {
                    const __m128 a = _mm_loadu_ps (xb + 4 * v);
                    const __m128 b = _mm_loadu_ps (xb + blockBins + 4 * v);
                    const __m128 c = _mm_loadu_ps (hb + 4 * v);
                    const __m128 d = _mm_loadu_ps (hb + blockBins + 4 * v);
                    r[v] = _mm_add_ps (r[v], _mm_sub_ps (_mm_mul_ps (a, c), _mm_mul_ps (b, d)));
                    j[v] = _mm_add_ps (j[v], _mm_add_ps (_mm_mul_ps (a, d), _mm_mul_ps (b, c)));
                }
            }

            for (size_t v = 0; v < vectors; ++v)
            {
                _mm_storeu_ps (re + o + 4 * v, r[v]);
                _mm_storeu_ps (im + o + 4 * v, j[v]);
            }
        }
#else
        blockProductsScalar (re, im, accumulate, x, h, terms, 0, blockBins);
#endif
    }

#if KV637_HAVE_X86_KERNELS
    // The terms of a product piece lie one after another, and the next piece's follow on: the
    // lines a few terms ahead are requested early, so a piece that starts cold in a later head
    // call does not wait for memory line by line.
    constexpr size_t prefetchTerms = 16;

    // Requests the term that lies prefetchTerms after the given one, in both x and h. The step of
    // 16 floats is 64 bytes, one cache line on x86. For the last 16 terms the addresses lie beyond
    // the piece, which is either the next piece's data or a useless hint; a prefetch does not
    // fault on a bad address.
    inline void prefetchAhead (const float* x, const float* h) noexcept
    {
        for (size_t line = 0; line < blockFloats; line += 16)
        {
            _mm_prefetch (reinterpret_cast<const char*> (x + prefetchTerms * blockFloats + line), _MM_HINT_T0);
            _mm_prefetch (reinterpret_cast<const char*> (h + prefetchTerms * blockFloats + line), _MM_HINT_T0);
        }
    }

    //==============================================================================
    // Eight bins per register, for CPUs with AVX but without FMA.
    __attribute__ ((target ("avx")))
    void sumOfProductsAvx (float* out, const float* base, const float* const* x, const float* const* h,
                           size_t terms, size_t begin, size_t end, size_t imOffset)
    {
        // Two registers of 8 bins make a pass of 16 bins, with 4 running sums.
        constexpr size_t lanes = 8, vectors = 2, width = lanes * vectors;
        size_t k = begin;

        // Only full passes run here. For bins 0 to 257 (end excluded) there are 16 passes up to
        // bin 255, and bin 256 is left for the call at the end.
        for (; k + width <= end; k += width)
        {
            __m256 re[vectors], im[vectors];
            for (size_t v = 0; v < vectors; ++v)
            {
                // base is an optional spectrum in the same layout as out, with its imaginary half
                // imOffset after the real one. A null base means the sums start from zero.
                re[v] = base != nullptr ? _mm256_loadu_ps (base + k + v * lanes) : _mm256_setzero_ps();
                im[v] = base != nullptr ? _mm256_loadu_ps (base + imOffset + k + v * lanes) : _mm256_setzero_ps();
            }

            for (size_t t = 0; t < terms; ++t)
            {
                const float* xr = x[t] + k;
                const float* hr = h[t] + k;
                for (size_t v = 0; v < vectors; ++v)
                {
                    const __m256 a = _mm256_loadu_ps (xr + v * lanes);
                    const __m256 b = _mm256_loadu_ps (xr + imOffset + v * lanes);
                    const __m256 c = _mm256_loadu_ps (hr + v * lanes);
                    const __m256 d = _mm256_loadu_ps (hr + imOffset + v * lanes);
                    re[v] = _mm256_add_ps (re[v], _mm256_sub_ps (_mm256_mul_ps (a, c), _mm256_mul_ps (b, d)));
                    im[v] = _mm256_add_ps (im[v], _mm256_add_ps (_mm256_mul_ps (a, d), _mm256_mul_ps (b, c)));
                }
            }

            for (size_t v = 0; v < vectors; ++v)
            {
                _mm256_storeu_ps (out + k + v * lanes, re[v]);
                _mm256_storeu_ps (out + imOffset + k + v * lanes, im[v]);
            }
        }

        // Clears the upper register halves before going back to code built for plain SSE, which
        // can run slowly on some CPUs while they are in use. The sums are already stored, so
        // nothing is lost. The tail gets the same base and starts at k, so it continues exactly
        // where the passes stopped.
        _mm256_zeroupper();
        if (k < end)
            sumOfProducts (out, base, x, h, terms, k, end, imOffset);
    }

    __attribute__ ((target ("avx")))
    void blockProductsAvx (float* re, float* im, bool accumulate, const float* x, const float* h, size_t terms)
    {
        // The block is done in passes of 16 bins and has no tail, so blockBins has to be a
        // multiple of 16.
        constexpr size_t vectors = 2, width = 8 * vectors;

        for (size_t o = 0; o < blockBins; o += width)
        {
            __m256 r[vectors], j[vectors];
            for (size_t v = 0; v < vectors; ++v)
            {
                r[v] = accumulate ? _mm256_loadu_ps (re + o + 8 * v) : _mm256_setzero_ps();
                j[v] = accumulate ? _mm256_loadu_ps (im + o + 8 * v) : _mm256_setzero_ps();
            }

            const float* xb = x + o;
            const float* hb = h + o;
            for (size_t t = 0; t < terms; ++t, xb += blockFloats, hb += blockFloats)
            {
                for (size_t v = 0; v < vectors; ++v)
                {
                    const __m256 a = _mm256_loadu_ps (xb + 8 * v);
                    const __m256 b = _mm256_loadu_ps (xb + blockBins + 8 * v);
                    const __m256 c = _mm256_loadu_ps (hb + 8 * v);
                    const __m256 d = _mm256_loadu_ps (hb + blockBins + 8 * v);
                    r[v] = _mm256_add_ps (r[v], _mm256_sub_ps (_mm256_mul_ps (a, c), _mm256_mul_ps (b, d)));
                    j[v] = _mm256_add_ps (j[v], _mm256_add_ps (_mm256_mul_ps (a, d), _mm256_mul_ps (b, c)));
                }
            }

            for (size_t v = 0; v < vectors; ++v)
            {
                _mm256_storeu_ps (re + o + 8 * v, r[v]);
                _mm256_storeu_ps (im + o + 8 * v, j[v]);
            }
        }

        // Comes after the last store, because it wipes the upper halves of the registers that held
        // the sums.
        _mm256_zeroupper();
    }

    //==============================================================================
    // AVX2 with FMA: the real and imaginary sums each take two fused multiply-adds a term.
    __attribute__ ((target ("avx2,fma")))
    void sumOfProductsFma (float* out, const float* base, const float* const* x, const float* const* h,
                           size_t terms, size_t begin, size_t end, size_t imOffset)
    {
        constexpr size_t lanes = 8, vectors = 2, width = lanes * vectors;
        // k is kept outside the loop because the tail call needs to know where the full passes
        // ended.
        size_t k = begin;

        for (; k + width <= end; k += width)
        {
            __m256 re[vectors], im[vectors];
            for (size_t v = 0; v < vectors; ++v)
            {
                re[v] = base != nullptr ? _mm256_loadu_ps (base + k + v * lanes) : _mm256_setzero_ps();
                im[v] = base != nullptr ? _mm256_loadu_ps (base + imOffset + k + v * lanes) : _mm256_setzero_ps();
            }

            for (size_t t = 0; t < terms; ++t)
            {
                const float* xr = x[t] + k;
                const float* hr = h[t] + k;
                for (size_t v = 0; v < vectors; ++v)
                {
                    const __m256 a = _mm256_loadu_ps (xr + v * lanes);
                    const __m256 b = _mm256_loadu_ps (xr + imOffset + v * lanes);
                    const __m256 c = _mm256_loadu_ps (hr + v * lanes);
                    const __m256 d = _mm256_loadu_ps (hr + imOffset + v * lanes);
                    // fnmadd subtracts the product from its third argument, so this is re + a * c
                    // - b * d. Each fused step rounds once and not twice, so the last bits can
                    // differ from those of the AVX kernel.
                    re[v] = _mm256_fnmadd_ps (b, d, _mm256_fmadd_ps (a, c, re[v]));
                    im[v] = _mm256_fmadd_ps (b, c, _mm256_fmadd_ps (a, d, im[v]));
                }
            }

            for (size_t v = 0; v < vectors; ++v)
            {
                _mm256_storeu_ps (out + k + v * lanes, re[v]);
                _mm256_storeu_ps (out + imOffset + k + v * lanes, im[v]);
            }
        }

        _mm256_zeroupper();
        // At most 15 bins are left here. They go through the plain routine, without the fused
        // steps above.
        if (k < end)
            sumOfProducts (out, base, x, h, terms, k, end, imOffset);
    }

    __attribute__ ((target ("avx2,fma")))
    void blockProductsFma (float* re, float* im, bool accumulate, const float* x, const float* h, size_t terms)
    {
       #if defined(__x86_64__)
        constexpr size_t vectors = 4;   // the whole block a pass, 8 accumulators
       #else
        constexpr size_t vectors = 2;   // 8 registers on 32-bit x86
       #endif
        // 32 bins a pass on 64-bit and 16 on 32-bit; blockBins has to be a multiple of either.
        constexpr size_t width = 8 * vectors;

        for (size_t o = 0; o < blockBins; o += width)
        {
            __m256 r[vectors], j[vectors];
            for (size_t v = 0; v < vectors; ++v)
            {
                r[v] = accumulate ? _mm256_loadu_ps (re + o + 8 * v) : _mm256_setzero_ps();
                j[v] = accumulate ? _mm256_loadu_ps (im + o + 8 * v) : _mm256_setzero_ps();
            }

            const float* xb = x + o;
            const float* hb = h + o;
            for (size_t t = 0; t < terms; ++t, xb += blockFloats, hb += blockFloats)
            {
                // One call covers a whole term, both halves, and needs the term's start, which xb
                // and hb point to only while o is 0. Where the block takes a second pass, the
                // terms have already been read once and are not requested again.
                if (o == 0)
                    prefetchAhead (xb, hb);
                for (size_t v = 0; v < vectors; ++v)
                {
                    const __m256 a = _mm256_loadu_ps (xb + 8 * v);
                    const __m256 b = _mm256_loadu_ps (xb + blockBins + 8 * v);
                    const __m256 c = _mm256_loadu_ps (hb + 8 * v);
                    const __m256 d = _mm256_loadu_ps (hb + blockBins + 8 * v);
                    r[v] = _mm256_fnmadd_ps (b, d, _mm256_fmadd_ps (a, c, r[v]));
                    j[v] = _mm256_fmadd_ps (b, c, _mm256_fmadd_ps (a, d, j[v]));
                }
            }

            for (size_t v = 0; v < vectors; ++v)
            {
                _mm256_storeu_ps (re + o + 8 * v, r[v]);
                _mm256_storeu_ps (im + o + 8 * v, j[v]);
            }
        }

        _mm256_zeroupper();
    }

    //==============================================================================
    // AVX-512: sixteen bins per register. Each of the four partial sums of a complex product
    // gets its own accumulator, so the chains of dependent multiply-adds stay short.
    __attribute__ ((target ("avx512f")))
    void sumOfProductsAvx512 (float* out, const float* base, const float* const* x, const float* const* h,
                              size_t terms, size_t begin, size_t end, size_t imOffset)
    {
        // One register per sum. A range of 40 bins takes two passes, bins 0 to 31, and leaves 8
        // for the tail.
        constexpr size_t width = 16;
        size_t k = begin;

        for (; k + width <= end; k += width)
        {
            // The base goes into ac and ad only. Adding it to bd or bc as well would count it
            // twice, or cancel it in the real part.
            __m512 ac = base != nullptr ? _mm512_loadu_ps (base + k) : _mm512_setzero_ps();
            __m512 ad = base != nullptr ? _mm512_loadu_ps (base + imOffset + k) : _mm512_setzero_ps();
            __m512 bd = _mm512_setzero_ps(), bc = _mm512_setzero_ps();

            for (size_t t = 0; t < terms; ++t)
            {
                const float* xr = x[t] + k;
                const float* hr = h[t] + k;
                const __m512 a = _mm512_loadu_ps (xr);
                const __m512 b = _mm512_loadu_ps (xr + imOffset);
                const __m512 c = _mm512_loadu_ps (hr);
                const __m512 d = _mm512_loadu_ps (hr + imOffset);
                ac = _mm512_fmadd_ps (a, c, ac);
                bd = _mm512_fmadd_ps (b, d, bd);
                ad = _mm512_fmadd_ps (a, d, ad);
                bc = _mm512_fmadd_ps (b, c, bc);
            }

            // The four sums meet only here, once per pass: real is ac - bd, imaginary is ad + bc.
            // Inside the loop each sum takes one multiply-add a term, where the FMA kernel chains
            // two.
            _mm512_storeu_ps (out + k, _mm512_sub_ps (ac, bd));
            _mm512_storeu_ps (out + imOffset + k, _mm512_add_ps (ad, bc));
        }

        _mm256_zeroupper();
        if (k < end)
            sumOfProducts (out, base, x, h, terms, k, end, imOffset);
    }

    __attribute__ ((target ("avx512f")))
    void blockProductsAvx512 (float* re, float* im, bool accumulate, const float* x, const float* h, size_t terms)
    {
        // Integer division: blockBins has to be a multiple of 16, or the bins left over would not
        // be computed at all.
        constexpr size_t vectors = blockBins / 16;
        __m512 ac[vectors], bd[vectors], ad[vectors], bc[vectors];
        for (size_t v = 0; v < vectors; ++v)
        {
            ac[v] = accumulate ? _mm512_loadu_ps (re + 16 * v) : _mm512_setzero_ps();
            ad[v] = accumulate ? _mm512_loadu_ps (im + 16 * v) : _mm512_setzero_ps();
            bd[v] = _mm512_setzero_ps();
            bc[v] = _mm512_setzero_ps();
        }

        // All bins of a term are handled before the next term, so the terms are read once and in
        // memory order. x and h themselves move, and always point to the start of a term, as
        // prefetchAhead needs.
        for (size_t t = 0; t < terms; ++t, x += blockFloats, h += blockFloats)
        {
            prefetchAhead (x, h);
            for (size_t v = 0; v < vectors; ++v)
            {
                const __m512 a = _mm512_loadu_ps (x + 16 * v);
                const __m512 b = _mm512_loadu_ps (x + blockBins + 16 * v);
                const __m512 c = _mm512_loadu_ps (h + 16 * v);
                const __m512 d = _mm512_loadu_ps (h + blockBins + 16 * v);
                ac[v] = _mm512_fmadd_ps (a, c, ac[v]);
                bd[v] = _mm512_fmadd_ps (b, d, bd[v]);
                ad[v] = _mm512_fmadd_ps (a, d, ad[v]);
                bc[v] = _mm512_fmadd_ps (b, c, bc[v]);
            }
        }

        for (size_t v = 0; v < vectors; ++v)
        {
            _mm512_storeu_ps (re + 16 * v, _mm512_sub_ps (ac[v], bd[v]));
            _mm512_storeu_ps (im + 16 * v, _mm512_add_ps (ad[v], bc[v]));
        }

        _mm256_zeroupper();
    }

    // Turns a run-time name into a CPU test. The builtin accepts only a string literal, hence one
    // comparison per feature and not a direct pass of the argument. A name not listed here counts
    // as absent.
    bool cpuHas (const char* feature) noexcept
    {
        if (std::strcmp (feature, "avx512f") == 0)  return __builtin_cpu_supports ("avx512f");
        // The kernels chosen under this name use FMA as well, which is a separate feature bit, so
        // both have to be present.
        if (std::strcmp (feature, "avx2") == 0)     return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
        if (std::strcmp (feature, "avx") == 0)      return __builtin_cpu_supports ("avx");
        return false;
    }
#endif
}

// Returns the widest sumOfProducts kernel that the CPU can run, and never null. FFTConvolver asks
// for it in init and keeps the pointer, so process does no feature tests.
SumOfProducts sumOfProductsForThisCpu() noexcept
{
#if KV637_HAVE_X86_KERNELS
    // The order matters: a CPU with AVX-512 also reports AVX2 and AVX, so testing the narrower
    // ones first would hide the wider kernels.
    if (cpuHas ("avx512f"))
        return sumOfProductsAvx512;
    if (cpuHas ("avx2"))
        return sumOfProductsFma;
    if (cpuHas ("avx"))
        return sumOfProductsAvx;
#endif
    return sumOfProductsBaseline;
}

// Looks up a block kernel by name. Null means either an unknown name or a kernel this CPU cannot
// run, so the caller has to test the result before calling it. name itself must not be null, as it
// goes straight to strcmp.
BlockProducts blockProductsNamed (const char* name) noexcept
{
    // Answered without a CPU test, since the baseline is built with what the whole build assumes.
    // In a build without SSE2 the same name gives the scalar loop.
    if (std::strcmp (name, "sse2") == 0)
        return blockProductsBaseline;
#if KV637_HAVE_X86_KERNELS
    if (std::strcmp (name, "avx512") == 0)
        return cpuHas ("avx512f") ? blockProductsAvx512 : nullptr;
    if (std::strcmp (name, "avx2") == 0)
        return cpuHas ("avx2") ? blockProductsFma : nullptr;
    if (std::strcmp (name, "avx") == 0)
        return cpuHas ("avx") ? blockProductsAvx : nullptr;
#endif
    return nullptr;
}

// Takes the first kernel that the lookup by name does not refuse, so the CPU tests live in one
// place. The names run from widest to narrowest. Away from x86 all three lookups give null and the
// baseline is returned, so the result is never null.
BlockProducts blockProductsForThisCpu() noexcept
{
    for (const char* name : { "avx512", "avx2", "avx" })
        if (auto* kernel = blockProductsNamed (name))
            return kernel;
    return blockProductsBaseline;
}

} // namespace fftconvolver
