#pragma once

#include "dsp/Pair.h"

namespace VLM::Sine
{

using Lanes = Pair;
using LaneBits = PairBits;
using FourLanes = VLM::FourLanes; // for code built for AVX2 (see sineOf)
using FourLaneBits = VLM::FourLaneBits;

/** sin x of every lane, for |x| up to about 10^6, within 1.5 units in the last place.

    The C library's sin reads the floating-point control register on every call, which waits
    for all arithmetic in flight; the oscillators call it several times per sub-sample, so the
    audio path uses this instead. x is reduced by the nearest multiple q of pi/2, with pi/2 split
    into parts of 33 bits (the products of the first three with q are exact), and the sine or cosine
    polynomial on [-pi/4, pi/4] is taken as q mod 4 asks. Nothing here depends on the rounding
    mode except the round-to-nearest of the reduction, which only picks the quadrant. */
template <typename V, typename Bits>
[[gnu::always_inline]] inline void sineOf (const V& x, V& result) noexcept
{
    constexpr double twoOverPi = 6.36619772367581382433e-01;
    constexpr double roundingShift = 6755399441055744.0; // 1.5 * 2^52: adding it rounds to an integer
    constexpr double halfPi1 = 1.57079632673412561417e+00;
    constexpr double halfPi2 = 6.07710050630396597660e-11;
    constexpr double halfPi3 = 2.02226624871116645580e-21;
    constexpr double halfPi4 = 8.47842766036889956997e-32;

    constexpr double s1 = -1.66666666666666324348e-01, s2 = 8.33333333332248946124e-03, s3 = -1.98412698298579493134e-04,
                     s4 = 2.75573137070700676789e-06, s5 = -2.50507602534068634195e-08, s6 = 1.58969099521155010221e-10;
    constexpr double c1 = 4.16666666666666019037e-02, c2 = -1.38888888888741095749e-03, c3 = 2.48015872894767294178e-05,
                     c4 = -2.75573143513906633035e-07, c5 = 2.08757232129817482790e-09, c6 = -1.13596475577881948265e-11;

    const V shifted = x * twoOverPi + roundingShift;
    const V q = shifted - roundingShift;
    const Bits quadrant = (Bits) shifted & 3; // the low mantissa bits hold q

    const V r = (((x - q * halfPi1) - q * halfPi2) - q * halfPi3) - q * halfPi4;
    const V z = r * r;

    const V sinePoly = s2 + z * (s3 + z * (s4 + z * (s5 + z * s6)));
    const V sine = r + z * r * (s1 + z * sinePoly);

    const V cosinePoly = z * (c1 + z * (c2 + z * (c3 + z * (c4 + z * (c5 + z * c6)))));
    const V halfZ = 0.5 * z;
    const V w = 1.0 - halfZ;
    const V cosine = w + (((1.0 - w) - halfZ) + z * cosinePoly);

    // A lane takes the cosine where bit 0 of q is set. Four lanes (code built for AVX2) pick
    // by that bit shifted to the sign, which is one blend; two lanes (SSE2, with no blend)
    // pick through a mask, which there costs fewer operations than the sign test.
    const Bits negate = (quadrant & 2) << 62;
    if constexpr (sizeof (V) == 32)
    {
        result = (V) ((Bits) (((Bits) shifted << 63) < 0 ? cosine : sine) ^ negate);
    }
    else
    {
        const Bits takeCosine = -(quadrant & 1);
        result = (V) ((((Bits) cosine & takeCosine) | ((Bits) sine & ~takeCosine)) ^ negate);
    }
}

/** sin x of both lanes (see sineOf). */
inline Lanes of (Lanes x) noexcept
{
    Lanes y;
    sineOf<Lanes, LaneBits> (x, y);
    return y;
}

/** sin x of one value, the same numbers as of(). */
inline double of (double x) noexcept
{
    return of (Lanes { x, x })[0];
}

} // namespace VLM::Sine
