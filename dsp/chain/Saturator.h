#pragma once

#include "dsp/Pair.h"

namespace VLM::Chain
{

/** The tape saturator: clamp (v, -limit, limit) * T(a) * 3.077, T read from the erf(x)/x
    table by linear interpolation at p = 2047 * min (a / range, 1); `indexScale` is 1 / range
    (exactly 1/16) and `table` has its last entry repeated once. An argument that is not a
    number reads entry 0 and an infinite one the last entry, and a sample that is not a
    number counts as 0, so no read leaves the table and nothing non-finite comes out. */
inline Pair saturate (const double* table, double indexScale, Pair v, Pair a, Pair limit) noexcept
{
    using namespace Lanes;
    constexpr double saturatorGain = 3.077;
    constexpr int tableLast = 2047;

    const Pair p = minOf (maxOf (a * indexScale * (double) tableLast, splat (0.0)), splat ((double) tableLast));
    int i0, i1;
    Pair whole;
    truncate (p, i0, i1, whole);
    const Pair at0 = loadUnaligned (table + i0), at1 = loadUnaligned (table + i1);
    const Pair here = firstLanes (at0, at1), there = secondLanes (at0, at1);
    const Pair t = here + (there - here) * (p - whole);
    const Pair clamped = minOf (maxOf (zeroIfNaN (v), -limit), limit);
    return clamped * t * saturatorGain;
}

} // namespace VLM::Chain
