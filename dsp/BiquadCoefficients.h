#pragma once

#include <cmath>

namespace VLM
{

/** Filter coefficients in the order b0, b1, a1, b2, a2 (transposed direct form II).
    First-order sections keep b2 = a2 = 0. The designs are in FilterDesign.h. */
struct BiquadCoefficients
{
    double b0 = 1.0, b1 = 0.0, a1 = 0.0, b2 = 0.0, a2 = 0.0;
};

/** One first-order TDF-II step with a single state word. */
inline double processFirstOrder (double b0, double b1, double a1, double x, double& s) noexcept
{
    const double y = b0 * x + s;
    s = b1 * x - a1 * y;
    return y;
}

/** One second-order TDF-II step with two state words. */
inline double processSecondOrder (const double* c, double x, double* s) noexcept
{
    // c holds b0, b1, a1, b2, a2
    const double y = c[0] * x + s[0];
    s[0] = c[1] * x - c[2] * y + s[1];
    s[1] = c[3] * x - c[4] * y;
    return y;
}

} // namespace VLM
