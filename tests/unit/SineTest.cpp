// The oscillators' sine against the long-double C library sine: within 1.5 units in the last
// place over the arguments the oscillators produce (0 to 4 pi) and well beyond, including
// the zero crossings, where a short pi/2 would show as a large relative error.

#include "dsp/Sine.h"
#include "dsp/chain/CpuFeatures.h"
#include "dsp/chain/OscillatorSines.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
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

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
namespace
{
/** The four-lane form as the chain runs it, built for AVX2. */
__attribute__ ((target ("avx2"))) void fourSines (const double* x, double* y)
{
    VLM::Sine::FourLanes v;
    std::memcpy (&v, x, sizeof (v));
    VLM::Sine::FourLanes s;
    VLM::Sine::sineOf<VLM::Sine::FourLanes, VLM::Sine::FourLaneBits> (v, s);
    std::memcpy (y, &s, sizeof (s));
}
} // namespace

TEST (Sine, FourLanesGiveTheNumbersOfTwo)
{
    if (! __builtin_cpu_supports ("avx2"))
        GTEST_SKIP() << "no AVX2 on this CPU";

    std::mt19937_64 generator (638);
    std::uniform_real_distribution<double> range (-1.0e5, 1.0e5);
    for (int i = 0; i < 100000; ++i)
    {
        const double x[4] = { range (generator), range (generator) * 1.0e-4, (double) i * 1.5707963267948966, -(double) i };
        double y[4];
        fourSines (x, y);
        for (int lane = 0; lane < 4; ++lane)
            ASSERT_EQ (y[lane], VLM::Sine::of (x[lane])) << x[lane];
    }
}
#endif

TEST (Sine, OscillatorSinesStayWithinAFewUlpInBothForms)
{
    // The chain's sines of the hum and wow arguments: the baseline form gives Sine::of's
    // numbers, the AVX2 form (with fused multiply-adds where the CPU has them) may differ from
    // them by an ulp or so, but neither may stray from the true sine.
    std::vector<double> arguments;
    for (int k = 1; k <= 8; ++k)
    {
        const double crossing = k * 3.141592653589793 / 2.0;
        arguments.insert (arguments.end(), { crossing, std::nextafter (crossing, 0.0), std::nextafter (crossing, 1.0e9) });
    }
    std::mt19937_64 generator (639);
    std::uniform_real_distribution<double> oscillatorRange (0.0, 4.0 * 3.141592653589793);
    while (arguments.size() % 4 != 0 || arguments.size() < 40000)
        arguments.push_back (oscillatorRange (generator));

    const int count = (int) arguments.size() / 4;
    const auto* phases = reinterpret_cast<const double (*)[4]> (arguments.data());
    std::vector<double> sines (arguments.size());
    auto* out = reinterpret_cast<double (*)[4]> (sines.data());

    for (const bool wide : { false, true })
    {
        SCOPED_TRACE (wide ? "AVX2 form" : "baseline form");
        if (wide && ! VLM::Chain::cpuHasAvx2AndFma())
            continue;
        VLM::Chain::oscillatorSines (phases, count, out, wide);

        double worst = 0.0, worstAt = 0.0;
        for (size_t j = 0; j < arguments.size(); ++j)
        {
            if (! wide)
            {
                ASSERT_EQ (sines[j], VLM::Sine::of (arguments[j])) << arguments[j];
            }
            const double error = ulpsFromTrueSine (arguments[j], sines[j]);
            if (error > worst)
            {
                worst = error;
                worstAt = arguments[j];
            }
        }
        EXPECT_LE (worst, 3.0) << "at x = " << worstAt;
    }
}
