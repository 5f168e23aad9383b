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
#include <string>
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

// The hum and wow delay of a stretch, both forms, against the oscillators' own sines of the
// same arguments: each channel slot holds the sub-sample's hum (none where the floor is off)
// and wow delay (the three LFOs at the host sample's depth, none at depth 0, clipped to the
// limit), the slot after the channels holds zero, and no sub-sample takes another host
// sample's floor or depth.
TEST (Sine, HumAndWowDelayFollowEachHostSamplesFloorAndDepth)
{
    using VLM::Chain::numSlots;
    constexpr int length = 13; // leaves sub-samples over from groups of four at factors 1 and 2
    const double humAmplitude = 0.25, maxWowDelay = 40.0;
    // Host sample i's floor level and wow depth: on and off in turn, and depths that reach the limit.
    const double floorLevels[] = { 0.5, 0.0, 0.0, 0.7, 1.0, 0.0 };
    const double wowDepths[] = { 10.0, 0.0, 30.0, 0.0, 1.0e3, 2.5 };

    std::vector<VLM::Chain::Scratch::HostStep> steps (length);
    for (int i = 0; i < length; ++i)
    {
        steps[(size_t) i].floorLevel = floorLevels[i % 6];
        steps[(size_t) i].wowDepth = wowDepths[(i / 2) % 6];
    }

    struct Case
    {
        int factor, channels;
    };
    const Case cases[] = { { 1, 1 }, { 1, 2 }, { 2, 2 }, { 4, 2 }, { 2, 3 }, { 4, 4 }, { 1, 5 }, { 2, 7 }, { 4, 8 } };

    std::mt19937_64 generator (641);
    std::uniform_real_distribution<double> oscillatorRange (0.0, 4.0 * 3.141592653589793);
    for (const bool wide : { false, true })
    {
        if (wide && ! VLM::Chain::cpuHasAvx2AndFma())
            continue;
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (wide ? "AVX2 form" : "baseline form") + ", factor " + std::to_string (c.factor)
                          + ", channels " + std::to_string (c.channels));
            const int count = length * c.factor;
            alignas (32) double phases[length * 4][4];
            for (int m = 0; m < count; ++m)
                for (double& x : phases[m])
                    x = oscillatorRange (generator);
            alignas (32) double expectedSines[length * 4][4];
            VLM::Chain::oscillatorSines (phases, count, expectedSines, wide);

            alignas (32) double sines[length * 4][4];
            double hum[length * 4][numSlots], wowDelay[length * 4][numSlots];
            for (int m = 0; m < count; ++m)
                for (int ch = 0; ch < numSlots; ++ch)
                    hum[m][ch] = wowDelay[m][ch] = std::numeric_limits<double>::quiet_NaN();
            VLM::Chain::oscillatorHumAndWow (phases, steps.data(), length, { c.factor, c.channels, humAmplitude, maxWowDelay },
                                             sines, hum, wowDelay, wide);

            for (int m = 0; m < count; ++m)
            {
                const auto& step = steps[(size_t) (m / c.factor)];
                const double* y = expectedSines[m];
                const double expectedHum = step.floorLevel != 0.0 ? humAmplitude * y[0] : 0.0;
                const double l[3] = { step.wowDepth != 0.0 ? y[1] : 0.0, step.wowDepth != 0.0 ? y[2] : 0.0,
                                      step.wowDepth != 0.0 ? y[3] : 0.0 };
                const double expectedWow = VLM::Chain::wowDelayOf (l, step.wowDepth, maxWowDelay);
                ASSERT_GE (expectedWow, 0.0);
                ASSERT_LE (expectedWow, maxWowDelay);
                for (int ch = 0; ch < c.channels; ++ch)
                {
                    ASSERT_EQ (hum[m][ch], expectedHum) << "sub-sample " << m << ", channel " << ch;
                    ASSERT_EQ (wowDelay[m][ch], expectedWow) << "sub-sample " << m << ", channel " << ch;
                }
                if (c.channels < numSlots)
                {
                    ASSERT_EQ (hum[m][c.channels], 0.0) << "sub-sample " << m;
                    ASSERT_EQ (wowDelay[m][c.channels], 0.0) << "sub-sample " << m;
                }
            }
        }
    }
}
