#pragma once

#include <cstdint>

namespace VLM::Sine
{

/** Two doubles side by side (a GCC vector; one SSE2 register on x86). */
using Lanes = double __attribute__ ((vector_size (16), __may_alias__));
using LaneBits = std::int64_t __attribute__ ((vector_size (16)));

/** sin x of both lanes, for |x| up to about 10^6, within 1.5 units in the last place.

    The C library's sin reads the floating-point control register on every call, which waits
    for all arithmetic in flight; the oscillators call it several times per sub-sample, so the
    audio path uses this instead. x is reduced by the nearest multiple q of pi/2, with pi/2 split
    into parts of 33 bits (the products of the first three with q are exact), and the sine or cosine
    polynomial on [-pi/4, pi/4] is taken as q mod 4 asks. Nothing here depends on the rounding
    mode except the round-to-nearest of the reduction, which only picks the quadrant. */
inline Lanes of (Lanes x) noexcept
{
    constexpr double twoOverPi = 6.36619772367581382433e-01;
    constexpr double roundingShift = 6755399441055744.0; // 1.5 * 2^52: adding it rounds to an integer
    constexpr double halfPi1 = 1.57079632673412561417e+00;
    constexpr double halfPi2 = 6.07710050630396597660e-11;
    constexpr double halfPi3 = 2.02226624871116645580e-21;
    constexpr double halfPi4 = 8.47842766036889956997e-32;

    constexpr double s1 = -1.66666666666666324348e-01, s2 = 8.33333333332248946124e-03,
                     s3 = -1.98412698298579493134e-04, s4 = 2.75573137070700676789e-06,
                     s5 = -2.50507602534068634195e-08, s6 = 1.58969099521155010221e-10;
    constexpr double c1 = 4.16666666666666019037e-02, c2 = -1.38888888888741095749e-03,
                     c3 = 2.48015872894767294178e-05, c4 = -2.75573143513906633035e-07,
                     c5 = 2.08757232129817482790e-09, c6 = -1.13596475577881948265e-11;

    const Lanes shifted = x * twoOverPi + roundingShift;
    const Lanes q = shifted - roundingShift;
    const LaneBits quadrant = (LaneBits) shifted & 3; // the low mantissa bits hold q

    const Lanes r = (((x - q * halfPi1) - q * halfPi2) - q * halfPi3) - q * halfPi4;
    const Lanes z = r * r;

    const Lanes sinePoly = s2 + z * (s3 + z * (s4 + z * (s5 + z * s6)));
    const Lanes sine = r + z * r * (s1 + z * sinePoly);

    const Lanes cosinePoly = z * (c1 + z * (c2 + z * (c3 + z * (c4 + z * (c5 + z * c6)))));
    const Lanes halfZ = 0.5 * z;
    const Lanes w = 1.0 - halfZ;
    const Lanes cosine = w + (((1.0 - w) - halfZ) + z * cosinePoly);

    const LaneBits takeCosine = -(quadrant & 1);
    const LaneBits negate = (quadrant & 2) << 62;
    return (Lanes) ((((LaneBits) cosine & takeCosine) | ((LaneBits) sine & ~takeCosine)) ^ negate);
}

/** sin x of one value, the same numbers as of(). */
inline double of (double x) noexcept
{
    return of (Lanes { x, x })[0];
}

} // namespace VLM::Sine
