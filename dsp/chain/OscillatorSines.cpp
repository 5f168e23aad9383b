#include "dsp/chain/OscillatorSines.h"
#include "dsp/chain/CpuFeatures.h"
#include "dsp/Sine.h"

#include <algorithm>
#include <cstring>

#if KV637_WIDE_KERNELS
 #include <immintrin.h>
#endif

namespace VLM::Chain
{

namespace
{
    /** The four sines of one sub-sample, two at a time: the numbers of Sine::of. */
    void sinesOf (const double (&phases)[4], double (&sines)[4]) noexcept
    {
        const Pair first = Sine::of (Pair { phases[0], phases[1] });
        const Pair second = Sine::of (Pair { phases[2], phases[3] });
        sines[0] = first[0];
        sines[1] = first[1];
        sines[2] = second[0];
        sines[3] = second[1];
    }

#if KV637_WIDE_KERNELS
    /** The four sines of one sub-sample in one AVX2 register: the operations of Sine::of,
        lane by lane, with each product and sum fused into one multiply-add where they meet
        (the reduction's products by q are exact either way, and the polynomials move by an
        ulp or so), so within a few ulp of its numbers. */
    KV637_AVX2_FMA inline __m256d sinesAvx2 (const double (&phases)[4]) noexcept
    {
        FourLanes x;
        std::memcpy (&x, phases, sizeof (x));
        FourLanes y;
        Sine::sineOf<FourLanes, FourLaneBits> (x, y);
        __m256d sines;
        std::memcpy (&sines, &y, sizeof (sines));
        return sines;
    }

    KV637_AVX2_FMA void oscillatorSinesAvx2 (const double (*phases)[4], int count, double (*sines)[4]) noexcept
    {
        for (int m = 0; m < count; ++m)
            _mm256_storeu_pd (sines[m], sinesAvx2 (phases[m]));
        _mm256_zeroupper();
    }

    /** One host sample's value for each of four sub-samples from sub-sample m0 on (a multiple of
        four), at an oversampling factor of 1, 2 or 4. */
    template <int factor>
    KV637_AVX2_FMA inline __m256d byFourSubSamples (const Scratch::HostStep* steps, int m0,
                                                    double Scratch::HostStep::*value) noexcept
    {
        const int i = m0 / factor;
        if constexpr (factor == 4)
            return _mm256_set1_pd (steps[i].*value);
        else if constexpr (factor == 2)
            return _mm256_setr_pd (steps[i].*value, steps[i].*value, steps[i + 1].*value, steps[i + 1].*value);
        else
            return _mm256_setr_pd (steps[i].*value, steps[i + 1].*value, steps[i + 2].*value, steps[i + 3].*value);
    }

    /** The rows of oscillatorHumAndWowAvx2 for fewer than four channels, four sub-samples at a
        time: their sines turned into one register for each oscillator, the hum and the wow
        delay of all four in one register each, and each sub-sample's value then spread over
        its row. The same operations in the same order as a sub-sample on its own. Returns the
        host samples it has done (whole groups of four sub-samples). */
    template <int factor>
    KV637_AVX2_FMA int humAndWowByFoursAvx2 (const double (*sines)[4], const Scratch::HostStep* steps, int length,
                                             const HumAndWowShape& shape, double (*hum)[numSlots],
                                             double (*wowDelay)[numSlots]) noexcept
    {
        const __m256d keep =
            _mm256_castsi256_pd (_mm256_cmpgt_epi64 (_mm256_set1_epi64x (shape.channels), _mm256_setr_epi64x (0, 1, 2, 3)));
        const __m256d amplitude = _mm256_set1_pd (shape.humAmplitude), limit = _mm256_set1_pd (shape.maxWowDelay);
        const __m256d half = _mm256_set1_pd (0.5), zero = _mm256_setzero_pd();
        const int groups = length * factor / 4;
        for (int m0 = 0; m0 < 4 * groups; m0 += 4)
        {
            // Rows [hum, wow 0, wow 1, wow 2] of four sub-samples into one register each.
            const __m256d lo01 = _mm256_unpacklo_pd (_mm256_load_pd (sines[m0]), _mm256_load_pd (sines[m0 + 1]));
            const __m256d hi01 = _mm256_unpackhi_pd (_mm256_load_pd (sines[m0]), _mm256_load_pd (sines[m0 + 1]));
            const __m256d lo23 = _mm256_unpacklo_pd (_mm256_load_pd (sines[m0 + 2]), _mm256_load_pd (sines[m0 + 3]));
            const __m256d hi23 = _mm256_unpackhi_pd (_mm256_load_pd (sines[m0 + 2]), _mm256_load_pd (sines[m0 + 3]));
            const __m256d humSine = _mm256_permute2f128_pd (lo01, lo23, 0x20);
            const __m256d wow0 = _mm256_permute2f128_pd (hi01, hi23, 0x20);
            const __m256d wow1 = _mm256_permute2f128_pd (lo01, lo23, 0x31);
            const __m256d wow2 = _mm256_permute2f128_pd (hi01, hi23, 0x31);

            const __m256d humOn =
                _mm256_cmp_pd (byFourSubSamples<factor> (steps, m0, &Scratch::HostStep::floorLevel), zero, _CMP_NEQ_UQ);
            const __m256d humNow = _mm256_and_pd (_mm256_mul_pd (humSine, amplitude), humOn);
            const __m256d sum = _mm256_add_pd (_mm256_add_pd (_mm256_add_pd (_mm256_mul_pd (wow0, half), half),
                                                              _mm256_add_pd (_mm256_mul_pd (wow1, half), half)),
                                               _mm256_add_pd (_mm256_mul_pd (wow2, half), half));
            const __m256d delay = _mm256_mul_pd (sum, byFourSubSamples<factor> (steps, m0, &Scratch::HostStep::wowDepth));
            const __m256d wowNow = _mm256_and_pd (_mm256_min_pd (delay, limit), _mm256_cmp_pd (delay, zero, _CMP_GT_OQ));

            _mm256_storeu_pd (hum[m0], _mm256_and_pd (_mm256_permute4x64_pd (humNow, 0x00), keep));
            _mm256_storeu_pd (hum[m0 + 1], _mm256_and_pd (_mm256_permute4x64_pd (humNow, 0x55), keep));
            _mm256_storeu_pd (hum[m0 + 2], _mm256_and_pd (_mm256_permute4x64_pd (humNow, 0xaa), keep));
            _mm256_storeu_pd (hum[m0 + 3], _mm256_and_pd (_mm256_permute4x64_pd (humNow, 0xff), keep));
            _mm256_storeu_pd (wowDelay[m0], _mm256_and_pd (_mm256_permute4x64_pd (wowNow, 0x00), keep));
            _mm256_storeu_pd (wowDelay[m0 + 1], _mm256_and_pd (_mm256_permute4x64_pd (wowNow, 0x55), keep));
            _mm256_storeu_pd (wowDelay[m0 + 2], _mm256_and_pd (_mm256_permute4x64_pd (wowNow, 0xaa), keep));
            _mm256_storeu_pd (wowDelay[m0 + 3], _mm256_and_pd (_mm256_permute4x64_pd (wowNow, 0xff), keep));
        }
        return 4 * groups / factor;
    }

    /** oscillatorHumAndWow with the sines of the stretch taken first, four to a register, and
        then each sub-sample's hum and wow delay worked out in every lane of a register from
        its sines taken one to all lanes; a channel mask turns them into a row of channel slots,
        stored four at a time. The numbers are those of the baseline form's hum and wowDelayOf
        from the same sines: y * 0.5 is exact, so fusing it with + 0.5 rounds as the two steps
        do, and the sums are taken in wowDelayOf's order. */
    KV637_AVX2_FMA void oscillatorHumAndWowAvx2 (const double (*phases)[4], const Scratch::HostStep* steps, int length,
                                                 const HumAndWowShape& shape, double (*sines)[4], double (*hum)[numSlots],
                                                 double (*wowDelay)[numSlots]) noexcept
    {
        for (int m = 0; m < length * shape.factor; ++m)
            _mm256_store_pd (sines[m], sinesAvx2 (phases[m]));

        // The slots written: the channels and the zero slot after them, in groups of four.
        const int groups = shape.channels < 4 ? 1 : 2;
        const __m256i lane = _mm256_setr_epi64x (0, 1, 2, 3);
        const __m256d keep[2] = { _mm256_castsi256_pd (_mm256_cmpgt_epi64 (_mm256_set1_epi64x (shape.channels), lane)),
                                  _mm256_castsi256_pd (_mm256_cmpgt_epi64 (_mm256_set1_epi64x (shape.channels - 4), lane)) };
        const __m256d amplitude = _mm256_set1_pd (shape.humAmplitude), limit = _mm256_set1_pd (shape.maxWowDelay);
        const __m256d half = _mm256_set1_pd (0.5), zero = _mm256_setzero_pd();

        // Fewer than four channels at the usual factors go four sub-samples at a time; what
        // is left, or any other shape, one sub-sample at a time.
        int done = 0;
        if (shape.channels < 4 && shape.factor == 1)
            done = humAndWowByFoursAvx2<1> (sines, steps, length, shape, hum, wowDelay);
        else if (shape.channels < 4 && shape.factor == 2)
            done = humAndWowByFoursAvx2<2> (sines, steps, length, shape, hum, wowDelay);
        else if (shape.channels < 4 && shape.factor == 4)
            done = humAndWowByFoursAvx2<4> (sines, steps, length, shape, hum, wowDelay);

        int m = done * shape.factor;
        for (int i = done; i < length; ++i)
        {
            const __m256d humOn = steps[i].floorLevel != 0.0 ? _mm256_castsi256_pd (_mm256_set1_epi64x (-1)) : zero;
            const __m256d depth = _mm256_set1_pd (steps[i].wowDepth);
            for (int k = 0; k < shape.factor; ++k, ++m)
            {
                const double* y = sines[m];
                const __m256d humNow = _mm256_and_pd (_mm256_mul_pd (_mm256_broadcast_sd (y), amplitude), humOn);

                const __m256d sum =
                    _mm256_add_pd (_mm256_add_pd (_mm256_add_pd (_mm256_mul_pd (_mm256_broadcast_sd (y + 1), half), half),
                                                  _mm256_add_pd (_mm256_mul_pd (_mm256_broadcast_sd (y + 2), half), half)),
                                   _mm256_add_pd (_mm256_mul_pd (_mm256_broadcast_sd (y + 3), half), half));
                const __m256d delay = _mm256_mul_pd (sum, depth);
                const __m256d wowNow = _mm256_and_pd (_mm256_min_pd (delay, limit), _mm256_cmp_pd (delay, zero, _CMP_GT_OQ));

                for (int g = 0; g < groups; ++g)
                {
                    _mm256_storeu_pd (hum[m] + 4 * g, _mm256_and_pd (humNow, keep[g]));
                    _mm256_storeu_pd (wowDelay[m] + 4 * g, _mm256_and_pd (wowNow, keep[g]));
                }
            }
        }
        _mm256_zeroupper();
    }
#endif
} // namespace

void oscillatorSines (const double (*phases)[4], int count, double (*sines)[4], bool wide) noexcept
{
#if KV637_WIDE_KERNELS
    if (wide)
    {
        oscillatorSinesAvx2 (phases, count, sines);
        return;
    }
#endif
    (void) wide;
    for (int m = 0; m < count; ++m)
        sinesOf (phases[m], sines[m]);
}

void oscillatorHumAndWow (const double (*phases)[4], const Scratch::HostStep* steps, int length, const HumAndWowShape& shape,
                          double (*sines)[4], double (*hum)[numSlots], double (*wowDelay)[numSlots], bool wide) noexcept
{
#if KV637_WIDE_KERNELS
    if (wide)
    {
        oscillatorHumAndWowAvx2 (phases, steps, length, shape, sines, hum, wowDelay);
        return;
    }
#endif
    (void) wide;
    (void) sines;
    int m = 0;
    for (int i = 0; i < length; ++i)
    {
        const double floorLevel = steps[i].floorLevel, depth = steps[i].wowDepth;
        for (int k = 0; k < shape.factor; ++k, ++m)
        {
            double y[4];
            sinesOf (phases[m], y);
            const double humNow = floorLevel != 0.0 ? shape.humAmplitude * y[0] : 0.0;

            double l[3] = { 0.0, 0.0, 0.0 };
            if (depth != 0.0)
            {
                l[0] = y[1];
                l[1] = y[2];
                l[2] = y[3];
            }
            const double wowNow = wowDelayOf (l, depth, shape.maxWowDelay);

            for (int ch = 0; ch < shape.channels; ++ch)
            {
                hum[m][ch] = humNow;
                wowDelay[m][ch] = wowNow;
            }
            if (shape.channels < numSlots)
                hum[m][shape.channels] = wowDelay[m][shape.channels] = 0.0;
        }
    }
}

} // namespace VLM::Chain
