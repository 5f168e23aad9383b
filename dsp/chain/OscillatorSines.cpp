#include "dsp/chain/OscillatorSines.h"
#include "dsp/chain/CpuFeatures.h"
#include "dsp/Sine.h"

#include <cstring>

#if KV637_WIDE_KERNELS
 #include <immintrin.h>
#endif

namespace VLM::Chain
{

namespace
{
#if KV637_WIDE_KERNELS
    /** The four sines of each sub-sample in one AVX2 register: the operations of Sine::of,
        lane by lane, with each product and sum fused into one multiply-add where they meet
        (the reduction's products by q are exact either way, and the polynomials move by an
        ulp or so), so within a few ulp of its numbers. */
    __attribute__ ((target ("avx2,fma"))) void oscillatorSinesAvx2 (const double (*phases)[4], int count,
                                                                    double (*sines)[4]) noexcept
    {
        for (int m = 0; m < count; ++m)
        {
            FourLanes x;
            std::memcpy (&x, phases[m], sizeof (x));
            FourLanes y;
            Sine::sineOf<FourLanes, FourLaneBits> (x, y);
            std::memcpy (sines[m], &y, sizeof (y));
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
    {
        const Pair first = Sine::of (Pair { phases[m][0], phases[m][1] });
        const Pair second = Sine::of (Pair { phases[m][2], phases[m][3] });
        sines[m][0] = first[0];
        sines[m][1] = first[1];
        sines[m][2] = second[0];
        sines[m][3] = second[1];
    }
}

} // namespace VLM::Chain
