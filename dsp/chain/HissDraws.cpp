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
    // Lanes of states, their draws and their sums. The widest of each kind run as two or four
    // registers' worth side by side: each operation splits into one per register, so their
    // chains of steps run interleaved, where one register's chain alone would wait on every
    // shift and exclusive or (the out-of-order window holds about one register's ten draws).
    using FourStates = std::uint32_t __attribute__ ((vector_size (16)));
    using FourDraws = std::int32_t __attribute__ ((vector_size (16)));
    using FourSums = double __attribute__ ((vector_size (32)));
    using EightStates = std::uint32_t __attribute__ ((vector_size (32)));
    using EightDraws = std::int32_t __attribute__ ((vector_size (32)));
    using EightSums = double __attribute__ ((vector_size (64)));
    using SixteenStates = std::uint32_t __attribute__ ((vector_size (64)));
    using SixteenDraws = std::int32_t __attribute__ ((vector_size (64)));
    using SixteenSums = double __attribute__ ((vector_size (128)));
    using ThirtyTwoStates = std::uint32_t __attribute__ ((vector_size (128)));
    using ThirtyTwoDraws = std::int32_t __attribute__ ((vector_size (128)));
    using ThirtyTwoSums = double __attribute__ ((vector_size (256)));

    /** Steps every lane of x through ten draws and sums them into total, lane by lane (by
        reference: a vector wider than the baseline's returned by value changes the ABI).

        The sums are taken in integers, which costs fewer operations per draw than a
        conversion to doubles: the wrapping sum of the draws and the exact sum of their top
        24 bits (x >> 8, which cannot overflow). The low bytes' sum, 0 to 2550, is what the
        wrapping sum leaves over 256 times the top bits' sum, modulo 2^32, and the two parts
        give the exact sum in doubles. */
    template <typename States, typename Draws, typename Sums>
    [[gnu::always_inline]] inline void tenDrawsOn (States& x, Sums& total) noexcept
    {
        States wrapped {};
        Draws high {};
        for (int d = 0; d < numHissDraws; ++d)
        {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            wrapped += x;
            high += (Draws) x >> 8;
        }
        const Draws low = (Draws) (wrapped - ((States) high << 8));
        total = __builtin_convertvector(high, Sums) * 256.0 + __builtin_convertvector(low, Sums);
    }

    /** The ten-draw sums of as many states as a vector of States holds, side by side. */
    template <typename States, typename Draws, typename Sums>
    [[gnu::always_inline]] inline void sumTenDraws (const std::uint32_t* starts, double* sums) noexcept
    {
        States x;
        std::memcpy (&x, starts, sizeof (x));
        Sums total;
        tenDrawsOn<States, Draws, Sums> (x, total);
        std::memcpy (sums, &total, sizeof (total));
    }

    /** The sums of the channels of as many host samples as a vector of States holds, one host
        sample to a lane; the draws of one channel lead on to the next channel's. */
    template <int channels, typename States, typename Draws, typename Sums>
    [[gnu::always_inline]] inline void sumHostSamples (const std::uint32_t* hostStarts, double* sums) noexcept
    {
        constexpr int lanes = (int) (sizeof (States) / sizeof (std::uint32_t));
        States x;
        std::memcpy (&x, hostStarts, sizeof (x));
        for (int ch = 0; ch < channels; ++ch)
        {
            Sums total;
            tenDrawsOn<States, Draws, Sums> (x, total);
            for (int lane = 0; lane < lanes; ++lane)
                sums[lane * channels + ch] = total[lane];
        }
    }

#if KV637_WIDE_KERNELS
    template <int channels>
    __attribute__ ((target ("avx2"))) int sumHostSampleHissAvx2 (const std::uint32_t* hostStarts, int count,
                                                                 double* sums) noexcept
    {
        int i = 0;
        for (; i + 32 <= count; i += 32)
            sumHostSamples<channels, ThirtyTwoStates, ThirtyTwoDraws, ThirtyTwoSums> (hostStarts + i, sums + i * channels);
        for (; i + 8 <= count; i += 8)
            sumHostSamples<channels, EightStates, EightDraws, EightSums> (hostStarts + i, sums + i * channels);
        _mm256_zeroupper();
        return i;
    }
#endif

#if KV637_WIDE_KERNELS
    /** Thirty-two and then eight states at a time; returns how many states it took. */
    __attribute__ ((target ("avx2"))) int sumHissDrawsAvx2 (const std::uint32_t* starts, int count, double* sums) noexcept
    {
        int j = 0;
        for (; j + 32 <= count; j += 32)
            sumTenDraws<ThirtyTwoStates, ThirtyTwoDraws, ThirtyTwoSums> (starts + j, sums + j);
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
    for (; j + 16 <= count; j += 16)
        sumTenDraws<SixteenStates, SixteenDraws, SixteenSums> (starts + j, sums + j);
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

template <int channels>
void sumHostSampleHiss (const std::uint32_t* hostStarts, int count, double* sums, bool wide) noexcept
{
    int i = 0;
#if KV637_WIDE_KERNELS
    if (wide)
        i = sumHostSampleHissAvx2<channels> (hostStarts, count, sums);
#endif
    (void) wide;
    for (; i + 16 <= count; i += 16)
        sumHostSamples<channels, SixteenStates, SixteenDraws, SixteenSums> (hostStarts + i, sums + i * channels);
    for (; i + 4 <= count; i += 4)
        sumHostSamples<channels, FourStates, FourDraws, FourSums> (hostStarts + i, sums + i * channels);
    for (; i < count; ++i)
    {
        std::uint32_t x = hostStarts[i];
        for (int ch = 0; ch < channels; ++ch)
        {
            std::int64_t sum = 0;
            for (int d = 0; d < numHissDraws; ++d)
            {
                x = Random::xorshift (x);
                sum += (std::int32_t) x;
            }
            sums[i * channels + ch] = (double) sum;
        }
    }
}

// The channels of a host sample where the control pass has a form for a stereo pair: one,
// two or four sub-samples of two channels.
template void sumHostSampleHiss<2> (const std::uint32_t*, int, double*, bool) noexcept;
template void sumHostSampleHiss<4> (const std::uint32_t*, int, double*, bool) noexcept;
template void sumHostSampleHiss<8> (const std::uint32_t*, int, double*, bool) noexcept;

} // namespace VLM::Chain
