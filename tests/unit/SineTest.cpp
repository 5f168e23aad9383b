// The oscillators' sine against the long-double C library sine: within 1.5 units in the last
// place over the arguments the oscillators produce (0 to 4 pi) and well beyond, including
// the zero crossings, where a short pi/2 would show as a large relative error.

#include "dsp/Sine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace
{
double ulpsFromTrueSine (double x, double value)
{
    const long double exact = std::sin ((long double) x);
    const double magnitude = std::fabs ((double) exact);
    const double ulp = std::nextafter (magnitude, std::numeric_limits<double>::infinity()) - magnitude;
    return (double) (std::fabs ((long double) value - exact) / ulp);
}
} // namespace

TEST (Sine, WithinOneAndAHalfUlpAndBothLanesAgree)
{
    std::vector<double> arguments = { 0.0, 1.0e-300, 1.0e-8, 0.5, 1.0, 2.0, 3.0, 100.0, 1.0e5, 9.9e5 };
    for (int k = 1; k <= 400; ++k)
    {
        const double crossing = k * 3.141592653589793 / 2.0; // multiples of pi/2, and their neighbours
        arguments.insert (arguments.end(), { crossing, std::nextafter (crossing, 0.0), std::nextafter (crossing, 1.0e9) });
    }

    std::mt19937_64 generator (637);
    std::uniform_real_distribution<double> oscillatorRange (0.0, 4.0 * 3.141592653589793);
    for (int i = 0; i < 200000; ++i)
        arguments.push_back (oscillatorRange (generator));

    double worst = 0.0, worstAt = 0.0;
    for (double x : arguments)
    {
        const auto lanes = VLM::Sine::of (VLM::Sine::Lanes { x, -x });
        ASSERT_EQ (lanes[0], VLM::Sine::of (x)) << x;
        ASSERT_EQ (lanes[1], -lanes[0]) << x;

        const double error = ulpsFromTrueSine (x, lanes[0]);
        if (error > worst)
        {
            worst = error;
            worstAt = x;
        }
    }
    EXPECT_LE (worst, 1.5) << "at x = " << worstAt;
}
