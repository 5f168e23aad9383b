#pragma once

#include "dsp/BiquadCoefficients.h"
#include "dsp/Pair.h"

namespace VLM::Chain
{

/** First-order section (b0, b1, a1) with one state word per lane. */
struct FirstOrder
{
    Pair b0, b1, a1;

    Pair process (Pair x, Pair& s) const noexcept
    {
        const Pair y = b0 * x + s;
        s = b1 * x - a1 * y;
        return y;
    }

    static FirstOrder of (const BiquadCoefficients& c) noexcept
    {
        return { Lanes::splat (c.b0), Lanes::splat (c.b1), Lanes::splat (c.a1) };
    }

    /** From coefficients stored once per lane. */
    static FirstOrder ofBoth (const double (&c)[3][2]) noexcept
    {
        return { Lanes::both (c[0]), Lanes::both (c[1]), Lanes::both (c[2]) };
    }
};

/** Second-order section (b0, b1, a1, b2, a2) with two state words per lane. */
struct SecondOrder
{
    Pair b0, b1, a1, b2, a2;

    Pair process (Pair x, Pair& s1, Pair& s2) const noexcept
    {
        const Pair y = b0 * x + s1;
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y;
        return y;
    }

    /** From coefficients stored once per lane. */
    static SecondOrder ofBoth (const double (&c)[5][2]) noexcept
    {
        using Lanes::both;
        return { both (c[0]), both (c[1]), both (c[2]), both (c[3]), both (c[4]) };
    }
};

} // namespace VLM::Chain
