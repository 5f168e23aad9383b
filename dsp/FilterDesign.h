#pragma once

#include "dsp/BiquadCoefficients.h"
#include "dsp/Constants.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace VLM
{

/** The engine's filter designs: bilinear first-order low-pass, high-pass and shelves and the
    second-order low-pass of the meter, all from one design angle.

    The angle: angle() turns a corner in Hz at the rate the filter runs at into radians per
    sample, the corner first capped at 0.995 times that rate's Nyquist frequency, so that the
    bilinear designs never meet the singularity at Nyquist. Every design takes its angle from
    there, which keeps it in [0, 0.995 pi].

    What input that is not a usable number gives:
    - a rate that is NaN, 0 or below, or infinite gives the angle 0. Before the first prepare
      the engine's rate is 0, and after a failed one it is NaN; its designs then still give
      finite coefficients.
    - a corner that is NaN, 0 or below gives the angle 0; a corner at or above the cap
      (infinity included) gives the cap.
    - at the angle 0 the corner sits at 0 Hz: the low-pass passes nothing (b0 = b1 = 0,
      a1 = -1), the high-pass passes everything, and a shelf applies its gain to the whole band
      above the corner (the low shelf passes everything, the high shelf scales it).
    - mirroredShelf() is flat for a gain that is NaN, 0 or below, or infinite.

    The formulas keep their order of operations: the coefficients the engine has always used
    depend on it, bit for bit. */
namespace FilterDesign
{
    /** The highest corner, as a fraction of the Nyquist frequency. */
    constexpr double cornerLimit = 0.995;

    static_assert (2.0 * Constants::pi == Constants::twoPi);

    inline double angle (double cornerHz, double rate) noexcept
    {
        if (! (rate > 0.0 && rate <= std::numeric_limits<double>::max()))
            return 0.0;

        const double limit = cornerLimit * rate * 0.5;
        const double corner = cornerHz > 0.0 ? std::min (cornerHz, limit) : 0.0;
        return Constants::twoPi * corner / rate;
    }

    /** Unity gain at DC, scaled by gain. */
    inline BiquadCoefficients firstOrderLowPass (double w, double gain = 1.0) noexcept
    {
        const double s = std::sin (w), c = std::cos (w), d = s + 1.0 + c;
        return { gain * s / d, gain * s / d, (s - 1.0 - c) / d, 0.0, 0.0 };
    }

    /** Unity gain at Nyquist, scaled by gain. */
    inline BiquadCoefficients firstOrderHighPass (double w, double gain = 1.0) noexcept
    {
        const double s = std::sin (w), c = std::cos (w), d = s + 1.0 + c;
        return { gain * (c + 1.0) / d, gain * (-1.0 - c) / d, (s - 1.0 - c) / d, 0.0, 0.0 };
    }

    /** gain at DC, unity at Nyquist. */
    inline BiquadCoefficients firstOrderLowShelf (double w, double gain) noexcept
    {
        const double s = std::sin (w), c = std::cos (w), d = s + 1.0 + c;
        return { (gain * s + 1.0 + c) / d, (gain * s - 1.0 - c) / d, (s - 1.0 - c) / d, 0.0, 0.0 };
    }

    /** Unity at DC, gain at Nyquist. */
    inline BiquadCoefficients firstOrderHighShelf (double w, double gain) noexcept
    {
        const double s = std::sin (w), c = std::cos (w), d = s + 1.0 + c;
        return { (gain * (1.0 + c) + s) / d, (s - gain * (1.0 + c)) / d, (s - 1.0 - c) / d, 0.0, 0.0 };
    }

    enum class Shelf
    {
        low,
        high
    };

    /** A shelf whose cut is the exact inverse of the boost by the same amount, so that cut and
        boost mirror each other in dB: a gain above 1 is the plain shelf, a gain below 1 the
        inverse of the shelf of 1 / gain, and a gain of exactly 1 the flat section
        { 1, a1, a1 }, its pole and zero cancelling. */
    inline BiquadCoefficients mirroredShelf (double w, double gain, Shelf shelf) noexcept
    {
        const double s = std::sin (w), c = std::cos (w), d = s + 1.0 + c;
        const double a1 = (s - 1.0 - c) / d;

        if (gain == 1.0 || ! (gain > 0.0 && gain <= std::numeric_limits<double>::max()))
            return { 1.0, a1, a1, 0.0, 0.0 };

        const double boost = gain > 1.0 ? gain : 1.0 / gain;
        double b0, b1;
        if (shelf == Shelf::low)
        {
            b0 = (boost * s + 1.0 + c) / d;
            b1 = (boost * s - 1.0 - c) / d;
        }
        else
        {
            b0 = (boost * (1.0 + c) + s) / d;
            b1 = (s - boost * (1.0 + c)) / d;
        }

        if (gain < 1.0)
            return { 1.0 / b0, a1 / b0, b1 / b0, 0.0, 0.0 };
        return { b0, b1, a1, 0.0, 0.0 };
    }

    /** The second-order low-pass of quality q, unity gain at DC. */
    inline BiquadCoefficients secondOrderLowPass (double w, double q) noexcept
    {
        const double c = std::cos (w);
        const double alpha = std::sin (w) / (2.0 * q);
        const double e = 1.0 + alpha;
        return { (1.0 - c) * 0.5 / e, (1.0 - c) / e, -2.0 * c / e, (1.0 - c) * 0.5 / e, (1.0 - alpha) / e };
    }

    /** Writes b0, b1, a1, b2, a2 to target[0..4], the layout of the engine's smoothed filter
        targets. */
    inline void store (const BiquadCoefficients& k, double* target) noexcept
    {
        target[0] = k.b0;
        target[1] = k.b1;
        target[2] = k.a1;
        target[3] = k.b2;
        target[4] = k.a2;
    }
} // namespace FilterDesign

/** The unity-gain first-order low-pass at angle w written to c[0..4]; the signal chain's
    dropout retune designs the tape treble filter with it. */
inline void designFirstOrderLowPass (double w, double* c) noexcept
{
    FilterDesign::store (FilterDesign::firstOrderLowPass (w), c);
}

} // namespace VLM
