#include "dsp/chain/HissDraws.h"
#include "dsp/chain/CpuFeatures.h"

#include <cstring>

#if KV637_WIDE_KERNELS
 #include <immintrin.h>
#endif

namespace VLM::Chain
{

namespace
{
    using FourStates = std::uint32_t __attribute__ ((vector_size (16)));
    using FourDraws = std::int32_t __attribute__ ((vector_size (16)));
    using FourSums = double __attribute__ ((vector_size (32)));
    using EightStates = std::uint32_t __attribute__ ((vector_size (32)));
    using EightDraws = std::int32_t __attribute__ ((vector_size (32)));
    using EightSums = double __attribute__ ((vector_size (64)));

    /** The ten-draw sums of as many states as a vector of States holds, side by side. */
    template <typename States, typename Draws, typename Sums>
    [[gnu::always_inline]] inline void sumTenDraws (const std::uint32_t* starts, double* sums) noexcept
    {
        States x;
        std::memcpy (&x, starts, sizeof (x));
        Sums total {};
        for (int d = 0; d < numHissDraws; ++d)
        {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            total += __builtin_convertvector((Draws) x, Sums);
        }
        std::memcpy (sums, &total, sizeof (total));
    }

#if KV637_WIDE_KERNELS
    /** Eight states at a time; returns how many states it took. */
    __attribute__ ((target ("avx2"))) int sumHissDrawsAvx2 (const std::uint32_t* starts, int count, double* sums) noexcept
    {
        int j = 0;
        for (; j + 8 <= count; j += 8)
            sumTenDraws<EightStates, EightDraws, EightSums> (starts + j, sums + j);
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
    for (; j + 4 <= count; j += 4)
        sumTenDraws<FourStates, FourDraws, FourSums> (starts + j, sums + j);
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
