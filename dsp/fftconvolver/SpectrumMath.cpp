#include "fftconvolver/SpectrumMath.h"

#if defined(__x86_64__) || defined(__i386__)
 #include <immintrin.h>
 #define KV637_HAVE_AVX_KERNEL 1
#else
 #define KV637_HAVE_AVX_KERNEL 0
#endif

namespace fftconvolver
{

namespace
{
    void sumOfProductsBaseline (float* out, const float* base, const float* const* x, const float* const* h,
                                size_t terms, size_t begin, size_t end, size_t imOffset)
    {
        sumOfProducts (out, base, x, h, terms, begin, end, imOffset);
    }

#if KV637_HAVE_AVX_KERNEL
    // Eight bins per register; the products are the bulk of the tail's work and run twice as
    // wide as with SSE2 where the CPU has AVX.
    __attribute__ ((target ("avx")))
    void sumOfProductsAvx (float* out, const float* base, const float* const* x, const float* const* h,
                           size_t terms, size_t begin, size_t end, size_t imOffset)
    {
        constexpr size_t lanes = 8, vectors = 2, width = lanes * vectors;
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

        _mm256_zeroupper();
        if (k < end)
            sumOfProducts (out, base, x, h, terms, k, end, imOffset);
    }
#endif
}

SumOfProducts sumOfProductsForThisCpu() noexcept
{
#if KV637_HAVE_AVX_KERNEL
    if (__builtin_cpu_supports ("avx"))
        return sumOfProductsAvx;
#endif
    return sumOfProductsBaseline;
}

} // namespace fftconvolver
