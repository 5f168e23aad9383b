#include "dsp/chain/HissDraws.h"
#include "dsp/chain/CpuFeatures.h"

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif
#if KV637_WIDE_KERNELS
 #include <immintrin.h>
#endif

namespace VLM::Chain
{

namespace
{
#if KV637_WIDE_KERNELS
    /** sumHissDraws for eight states at once; returns how many states it took. */
    __attribute__ ((target ("avx2"))) int sumHissDrawsAvx2 (const std::uint32_t* starts, int count, double* sums) noexcept
    {
        int j = 0;
        for (; j + 8 <= count; j += 8)
        {
            __m256i x = _mm256_loadu_si256 (reinterpret_cast<const __m256i*> (starts + j));
            __m256d low = _mm256_setzero_pd(), high = _mm256_setzero_pd();
            for (int d = 0; d < numHissDraws; ++d)
            {
                x = _mm256_xor_si256 (x, _mm256_slli_epi32 (x, 13));
                x = _mm256_xor_si256 (x, _mm256_srli_epi32 (x, 17));
                x = _mm256_xor_si256 (x, _mm256_slli_epi32 (x, 5));
                low = _mm256_add_pd (low, _mm256_cvtepi32_pd (_mm256_castsi256_si128 (x)));
                high = _mm256_add_pd (high, _mm256_cvtepi32_pd (_mm256_extracti128_si256 (x, 1)));
            }
            _mm256_storeu_pd (sums + j, low);
            _mm256_storeu_pd (sums + j + 4, high);
        }
        _mm256_zeroupper();
        return j;
    }
#endif
} // namespace

void sumHissDraws (const std::uint32_t* starts, int count, double* sums, bool wide) noexcept
{
    int j = 0;
#if KV637_WIDE_KERNELS
    if (wide)
        j = sumHissDrawsAvx2 (starts, count, sums);
#endif
    (void) wide;
#if defined(__SSE2__)
    for (; j + 4 <= count; j += 4)
    {
        __m128i x = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (starts + j));
        __m128d low = _mm_setzero_pd(), high = _mm_setzero_pd();
        for (int d = 0; d < numHissDraws; ++d)
        {
            x = _mm_xor_si128 (x, _mm_slli_epi32 (x, 13));
            x = _mm_xor_si128 (x, _mm_srli_epi32 (x, 17));
            x = _mm_xor_si128 (x, _mm_slli_epi32 (x, 5));
            low = _mm_add_pd (low, _mm_cvtepi32_pd (x));
            high = _mm_add_pd (high, _mm_cvtepi32_pd (_mm_shuffle_epi32 (x, 0xee)));
        }
        _mm_storeu_pd (sums + j, low);
        _mm_storeu_pd (sums + j + 2, high);
    }
#endif
    for (; j < count; ++j)
    {
        std::uint32_t x = starts[j];
        std::int64_t sum = 0;
        for (int d = 0; d < numHissDraws; ++d)
        {
            x = Random::xorshift (x);
            sum += (std::int32_t) x;
        }
        sums[j] = (double) sum;
    }
}

} // namespace VLM::Chain
