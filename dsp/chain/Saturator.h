#pragma once

#include "dsp/Pair.h"
#include "dsp/chain/CpuFeatures.h"
#include "dsp/chain/SubSamples.h"

#if KV637_WIDE_KERNELS
 #include <immintrin.h>
#endif

namespace VLM::Chain
{

constexpr int saturationTableLast = 2047;

/** The tape saturator: clamp (v, -limit, limit) * T(a) * 3.077, T read from the erf(x)/x
    table by linear interpolation at p = 2047 * min (a / range, 1). The caller passes
    `position` = 2047 * a / range, unclamped (see positionScale); `table` has its last entry
    repeated once. A position that is not a number reads entry 0 and an infinite one the last
    entry, and a sample that is not a number counts as 0, so no read leaves the table and
    nothing non-finite comes out. */
inline Pair saturate (const double* table, Pair v, Pair position, Pair limit) noexcept
{
    using namespace Lanes;
    constexpr double saturatorGain = 3.077;

    const Pair p = minOf (maxOf (position, splat (0.0)), splat ((double) saturationTableLast));
    int i0, i1;
    Pair whole;
    truncate (p, i0, i1, whole);
    const Pair at0 = loadUnaligned (table + i0), at1 = loadUnaligned (table + i1);
    const Pair here = firstLanes (at0, at1), there = secondLanes (at0, at1);
    const Pair t = here + (there - here) * (p - whole);
    const Pair clamped = minOf (maxOf (zeroIfNaN (v), -limit), limit);
    return clamped * t * saturatorGain;
}

#if KV637_WIDE_KERNELS
/** saturate() of two pairs at once, { first pair, second pair } in four lanes, for code built
    for AVX2: the same operations lane by lane, so the same numbers. */
KV637_AVX2_FMA inline FourLanes saturateTwo (const double* table, FourLanes v, FourLanes position, FourLanes limit) noexcept
{
    constexpr double saturatorGain = 3.077;

    const __m256d p =
        _mm256_min_pd (_mm256_max_pd (position, _mm256_setzero_pd()), _mm256_set1_pd ((double) saturationTableLast));
    const __m128i i = _mm256_cvttpd_epi32 (p);
    const __m256d whole = _mm256_cvtepi32_pd (i);
 #if defined(__x86_64__)
    // Two indices to one 64-bit move.
    const long long i01 = _mm_cvtsi128_si64 (i), i23 = _mm_extract_epi64 (i, 1);
    const double* const at0 = table + (int) i01;
    const double* const at1 = table + (int) (i01 >> 32);
    const double* const at2 = table + (int) i23;
    const double* const at3 = table + (int) (i23 >> 32);
 #else
    const double* const at0 = table + _mm_cvtsi128_si32 (i);
    const double* const at1 = table + _mm_extract_epi32 (i, 1);
    const double* const at2 = table + _mm_extract_epi32 (i, 2);
    const double* const at3 = table + _mm_extract_epi32 (i, 3);
 #endif
    const __m256d lanes02 = _mm256_insertf128_pd (_mm256_castpd128_pd256 (_mm_loadu_pd (at0)), _mm_loadu_pd (at2), 1);
    const __m256d lanes13 = _mm256_insertf128_pd (_mm256_castpd128_pd256 (_mm_loadu_pd (at1)), _mm_loadu_pd (at3), 1);
    const FourLanes here = _mm256_unpacklo_pd (lanes02, lanes13), there = _mm256_unpackhi_pd (lanes02, lanes13);
    const FourLanes t = here + (there - here) * (FourLanes) _mm256_sub_pd (p, whole);
    const __m256d finite = _mm256_and_pd (v, _mm256_cmp_pd (v, v, _CMP_ORD_Q));
    const FourLanes clamped = _mm256_min_pd (_mm256_max_pd (finite, -limit), limit);
    return clamped * t * saturatorGain;
}
#endif

/** A saturator's settings through one host sample: the factor from |argument| to the
    table position, and the clamp's limit. */
struct SaturatorSettings
{
    Pair positionPerMagnitude, limit;
};

/** saturate() at every sub-sample m of a stretch (as forEachSubSample()), at inputAt (m, s)
    with the settings s of its host sample, which hold `positionPerMagnitude` and `limit`. The
    saturator has no state, so its sub-samples need not wait for one another. */
template <typename InputAt, typename SettingsOf>
[[gnu::always_inline]] inline void saturateStretch (const double* table, bool steady, int length, int factor, InputAt&& inputAt,
                                                    SettingsOf&& settingsOf, Pair* out) noexcept
{
    forEachSubSample (steady, length, factor, settingsOf,
                      [&] (int m, const auto& s)
                      {
                          const Pair v = inputAt (m, s);
                          out[m] = saturate (table, v, Lanes::magnitude (v) * s.positionPerMagnitude, s.limit);
                      });
}

#if KV637_WIDE_KERNELS
/** saturateStretch() in the AVX2 encoding, two sub-samples at once with the settings of their
    host samples side by side: the same numbers. A call of its own, as code built for AVX2
    may only be inlined into code built for it. */
template <typename InputAt, typename SettingsOf>
KV637_AVX2_FMA void saturateStretchWide (const double* table, bool steady, int length, int factor, InputAt inputAt,
                                         SettingsOf settingsOf, Pair* out) noexcept
{
    const FourLaneBits magnitudeBits { INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX };
    // The lambda carries the kernel's attributes too: it passes four-lane vectors, which clang
    // allows only between functions built for AVX.
    auto two = [&] (int m, const auto& a, const auto& b) KV637_AVX2_FMA
    {
        const Pair v0 = inputAt (m, a), v1 = inputAt (m + 1, b);
        const FourLanes v { v0[0], v0[1], v1[0], v1[1] };
        const FourLanes perMagnitude { a.positionPerMagnitude[0], a.positionPerMagnitude[1], b.positionPerMagnitude[0],
                                       b.positionPerMagnitude[1] };
        const FourLanes limit { a.limit[0], a.limit[1], b.limit[0], b.limit[1] };
        const FourLanes w = saturateTwo (table, v, (FourLanes) ((FourLaneBits) v & magnitudeBits) * perMagnitude, limit);
        std::memcpy (out + m, &w, sizeof (w));
    };
    auto last = [&] (int m, const auto& s)
    {
        const Pair v = inputAt (m, s);
        out[m] = saturate (table, v, Lanes::magnitude (v) * s.positionPerMagnitude, s.limit);
    };

    const int subSamples = length * factor;
    if (steady)
    {
        // Sub-samples two by two, all with the first host sample's settings.
        const auto first = settingsOf (0);
        int m = 0;
        for (; m + 2 <= subSamples; m += 2)
            two (m, first, first);
        if (m < subSamples)
            last (m, first);
        return;
    }
    if (factor == 1)
    {
        // Sub-samples two by two, each with its own host sample's settings.
        int m = 0;
        for (; m + 2 <= subSamples; m += 2)
            two (m, settingsOf (m), settingsOf (m + 1));
        if (m < subSamples)
            last (m, settingsOf (m));
        return;
    }

    // An even factor: a host sample's sub-samples go two by two.
    for (int i = 0; i < length; ++i)
    {
        const auto s = settingsOf (i);
        for (int m = i * factor; m < (i + 1) * factor; m += 2)
            two (m, s, s);
    }
}
#endif

/** The factor from a saturator's argument to its table position: 2047 / range, with
    `indexScale` = 1 / range. The range is a power of two (16), so the product is exact and
    a * positionScale rounds as (a * indexScale) * 2047 does. */
inline double positionScale (double indexScale) noexcept
{
    return indexScale * (double) saturationTableLast;
}

} // namespace VLM::Chain
