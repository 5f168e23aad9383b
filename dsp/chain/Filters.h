#pragma once

#include "dsp/BiquadCoefficients.h"
#include "dsp/Pair.h"

namespace VLM::Chain
{

/** First-order section (b0, b1, a1) with one state word per lane, the transposed direct
    form's s. The state steps as s' = (b1 - a1 b0) x - a1 s, which is b1 x - a1 y with y
    expanded: the same filter, whose state no longer waits for the output (one multiply-add
    per sample on its chain in place of three operations). It rounds differently, by a few
    ulp of the state. */
struct FirstOrder
{
    Pair b0, a1;
    Pair c; // b1 - a1 b0, the state's own input gain

    Pair process (Pair x, Pair& s) const noexcept
    {
        const Pair y = b0 * x + s;
        // The decay is written first, so that the multiply-add forms fuse it with the sum
        // and the input's product stays off the state's chain.
        const Pair decay = a1 * s;
        s = c * x - decay;
        return y;
    }

    /** From b0, b1 and a1. */
    static FirstOrder fromCoefficients (Pair b0, Pair b1, Pair a1) noexcept { return { b0, a1, b1 - a1 * b0 }; }

    static FirstOrder of (const BiquadCoefficients& c) noexcept
    {
        return fromCoefficients (Lanes::splat (c.b0), Lanes::splat (c.b1), Lanes::splat (c.a1));
    }

    /** From a host sample's settings, as setFirstOrderBoth() stores them. */
    static FirstOrder ofBoth (const double (&c)[3][2]) noexcept
    {
        return { Lanes::both (c[0]), Lanes::both (c[1]), Lanes::both (c[2]) };
    }
};

/** Stores a first-order section (b0, b1, a1 in c) in a host sample's settings as its
    FirstOrder: b0, a1 and b1 - a1 b0, each once per lane, so that the stages read them ready. */
inline void setFirstOrderBoth (double (&v)[3][2], const double* c) noexcept
{
    Lanes::setBoth (v, { c[0], c[2], c[1] - c[2] * c[0] });
}

inline void setFirstOrderBoth (double (&v)[3][2], const BiquadCoefficients& c) noexcept
{
    const double bba[3] = { c.b0, c.b1, c.a1 };
    setFirstOrderBoth (v, bba);
}

/** Second-order section (b0, b1, a1, b2, a2) with two state words per lane, the transposed
    direct form's s1 and s2, stepped with y expanded as in FirstOrder: s1' = (b1 - a1 b0) x -
    a1 s1 + s2 and s2' = (b2 - a2 b0) x - a2 s1. */
struct SecondOrder
{
    Pair b0, a1, a2;
    Pair c1, c2; // b1 - a1 b0 and b2 - a2 b0

    Pair process (Pair x, Pair& s1, Pair& s2) const noexcept
    {
        const Pair y = b0 * x + s1;
        const Pair decay1 = a1 * s1, decay2 = a2 * s1;
        const Pair next1 = (c1 * x + s2) - decay1;
        s2 = c2 * x - decay2;
        s1 = next1;
        return y;
    }

    /** From a host sample's settings, as setSecondOrderBoth() stores them. */
    static SecondOrder ofBoth (const double (&c)[5][2]) noexcept
    {
        using Lanes::both;
        return { both (c[0]), both (c[1]), both (c[2]), both (c[3]), both (c[4]) };
    }
};

/** Stores a second-order section (b0, b1, a1, b2, a2 in c) in a host sample's settings as its
    SecondOrder: b0, a1, a2, b1 - a1 b0 and b2 - a2 b0, each once per lane. */
inline void setSecondOrderBoth (double (&v)[5][2], const double* c) noexcept
{
    Lanes::setBoth (v, { c[0], c[2], c[4], c[1] - c[2] * c[0], c[3] - c[4] * c[0] });
}

} // namespace VLM::Chain
