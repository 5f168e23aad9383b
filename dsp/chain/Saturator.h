#pragma once

#include "dsp/Pair.h"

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

/** The factor from a saturator's argument to its table position: 2047 / range, with
    `indexScale` = 1 / range. The range is a power of two (16), so the product is exact and
    a * positionScale rounds as (a * indexScale) * 2047 does. */
inline double positionScale (double indexScale) noexcept
{
    return indexScale * (double) saturationTableLast;
}

} // namespace VLM::Chain
