/*
 * Checks the engine's numeric building blocks against references computed here: the filter
 * kernels, the output cubic, the greatest common divisor and the resampling of the impulse
 * response. The kernel helpers call the engine's own design functions. Their taps are first
 * checked against a plain written-out formula and then reused by referenceResample, which runs the
 * two resampling stages one after the other for comparison with the engine's result. An error in
 * kernel design can therefore show in both groups, and the kernel tests are the ones to look at
 * first.
 */
#include "dsp/Constants.h"
#include "dsp/KV637Dsp.h"
#include "EngineTestSupport.h"
#include "processor/BaseProcessor.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <memory>
#include <ostream>
#include <random>
#include <vector>

namespace
{

using kvtest::Engine;
using VLM::Constants::pi;

// Returns 32F + 1 taps, an odd number, so that a single centre tap sits at 16F.
std::vector<double> prototypeKernel (int factor)
{
    std::vector<double> taps ((size_t) (32 * factor + 1));
    VLM::KV637Dsp::designPrototypeKernel (taps.data(), factor);
    return taps;
}

// Returns F phases of 33 taps laid end to end, so phase p starts at p × 33.
std::vector<double> polyphaseKernel (int factor)
{
    std::vector<double> taps ((size_t) (33 * factor));
    VLM::KV637Dsp::designPolyphaseKernel (taps.data(), factor);
    return taps;
}

/** The prototype written out term by term: every window cosine evaluated at its own
    argument, no tables, no symmetry. */
std::vector<double> literalPrototype (int factor)
{
    const int N = 32 * factor + 1, m = 16 * factor;
    // The cutoff is 0.95 of the band that factor F leaves. For F = 1 it is the full pi, which puts
    // the zeros of the sinc on every tap except the centre.
    const double a = factor == 1 ? pi : 0.95 * pi / factor;
    // Terms of a Dolph-Chebyshev window with side lobes 72 dB down.
    const double x0 = std::cosh (std::acosh (std::pow (10.0, 72.0 / 20.0)) / (N - 1));
    const double K = 2.0 / std::pow (10.0, 72.0 / 20.0);

    // The Chebyshev polynomial of order N - 1, in its cosine form up to 1 and its hyperbolic form
    // beyond. k stops at m, so k × pi / N stays below pi / 2 and acosh is never given a negative
    // argument.
    auto T = [N] (double y)
    { return std::abs (y) <= 1.0 ? std::cos ((N - 1) * std::acos (y)) : std::cosh ((N - 1) * std::acosh (y)); };

    // This is the window's sum at the centre, where each cosine is 1, so dividing by it makes the
    // centre exactly 1.
    double norm = 1.0;
    for (int k = 1; k <= m; ++k)
        norm += K * T (x0 * std::cos (k * pi / N));

    std::vector<double> taps ((size_t) N);
    for (int n = 0; n < N; ++n)
    {
        double w = 1.0;
        for (int k = 1; k <= m; ++k)
            w += K * T (x0 * std::cos (k * pi / N)) * std::cos (k * (n - m) * 2.0 * pi / N);

        const double x = a * (n - m);
        // The centre tap uses the limit of sin (x) / x, which would otherwise be 0 / 0.
        const double s = n == m ? 1.0 : std::sin (x) / x;
        taps[(size_t) n] = s * (a / pi) * (w / norm);
    }
    return taps;
}

//==============================================================================
struct KernelCase
{
    int factor;
    double centreTap;       // prototype tap at 16F
    double phaseZeroCentre; // polyphase phase 0, tap 16
    double tapSum;          // DC gain of the prototype
};

void PrintTo (const KernelCase& c, std::ostream* os)
{
    *os << "F" << c.factor;
}

class KernelDesign : public ::testing::TestWithParam<KernelCase>
{
};

TEST_P (KernelDesign, CentreSymmetryAndDcGain)
{
    const auto& c = GetParam();
    const int N = 32 * c.factor + 1, m = 16 * c.factor;
    const auto proto = prototypeKernel (c.factor);
    const auto poly = polyphaseKernel (c.factor);

    EXPECT_NEAR (proto[(size_t) m], c.centreTap, 1.0e-12);
    EXPECT_NEAR (poly[16], c.phaseZeroCentre, 1.0e-12);

    // The window is exactly 1 at the centre, so the centre tap is exactly a / pi.
    const double a = c.factor == 1 ? pi : 2.9845130209103035 / c.factor;
    EXPECT_EQ (proto[(size_t) m], 1.0 * (a / pi) * 1.0);

    double sum = 0.0;
    for (int n = 0; n < N; ++n)
    {
        sum += proto[(size_t) n];
        // Mirrored taps must match bit for bit, not just within a tolerance.
        EXPECT_EQ (proto[(size_t) n], proto[(size_t) (N - 1 - n)]) << "tap " << n;
    }
    EXPECT_NEAR (sum, c.tapSum, 5.0e-7);

    // Phase p holds the prototype taps p, p + F, ... scaled by F; tap 32 exists only in
    // phase 0, and every phase passes DC at about unit gain.
    for (int p = 0; p < c.factor; ++p)
    {
        double phaseSum = 0.0;
        for (int j = 0; j < 33; ++j)
        {
            // With F = 2 there are 65 taps: phase 0 reaches tap 64 at j = 32, while phase 1 would
            // need tap 65, which does not exist and has to be zero.
            const int n = j * c.factor + p;
            const double expected = n < N ? c.factor * proto[(size_t) n] : 0.0;
            EXPECT_NEAR (poly[(size_t) (p * 33 + j)], expected, 1.0e-15) << "phase " << p << " tap " << j;
            phaseSum += poly[(size_t) (p * 33 + j)];
        }
        if (p > 0)
        {
            EXPECT_EQ (poly[(size_t) (p * 33 + 32)], 0.0);
        }
        EXPECT_NEAR (phaseSum, 1.0, 2.0e-3) << "phase " << p;
    }
}

// The centre tap is 0.95 / F, so 0.475 and 0.2375. Scaling by F brings the centre of phase 0 to
// 0.95 in both cases.
INSTANTIATE_TEST_SUITE_P (Factors, KernelDesign,
                          ::testing::Values (KernelCase { 2, 0.475, 0.95, 1.000004 }, KernelCase { 4, 0.2375, 0.95, 1.0000125 }));

TEST (KernelDesignUnitTap, FactorOneIsADelayOfSixteen)
{
    const auto proto = prototypeKernel (1);
    const auto poly = polyphaseKernel (1);

    for (size_t n = 0; n < 33; ++n)
    {
        const double expected = n == 16 ? 1.0 : 0.0;
        EXPECT_NEAR (proto[n], expected, 1.0e-15) << "tap " << n;
        EXPECT_NEAR (poly[n], expected, 1.0e-15) << "tap " << n;
    }
    EXPECT_EQ (proto[16], 1.0);
    EXPECT_EQ (poly[16], 1.0);
}

TEST (KernelDesignWindow, MatchesTheWindowWrittenOutTermByTerm)
{
    // Includes the factors of the 50 kHz resampling (L = 25, M = 24).
    for (int factor : { 1, 2, 3, 4, 24, 25 })
    {
        const auto fast = prototypeKernel (factor);
        const auto slow = literalPrototype (factor);
        // Taps shrink as the factor grows, so the tolerance is taken relative to the centre tap:
        // about 0.038 for F = 25, which allows 3.8e-12.
        const double scale = slow[(size_t) (16 * factor)];
        for (size_t n = 0; n < fast.size(); ++n)
            ASSERT_NEAR (fast[n], slow[n], 1.0e-10 * scale) << "F " << factor << " tap " << n;
    }
}

TEST (OutputCubic, PowerSeriesFromChebyshevSeries)
{
    double c[4] {};
    VLM::KV637Dsp::chebyshevToPowerSeries (c);
    // The second Chebyshev polynomial is 2x² - 1, so its coefficient counts twice in c[2] and is
    // subtracted once from c[0]. That is why c[0] here is minus half of c[2].
    EXPECT_DOUBLE_EQ (c[0], -0.0006839116472814292);
    EXPECT_DOUBLE_EQ (c[1], 1.0000303473836278);
    EXPECT_DOUBLE_EQ (c[2], 0.0013678232945628585);
    EXPECT_DOUBLE_EQ (c[3], -4.0463178170395845e-05);
}

// The sign of the result depends on the order of the arguments. For (-12, 8) the remainders run
// -4, 0 and the result is -4; for (12, -8) they run 4, 0 and the result is 4.
TEST (GreatestCommonDivisor, EuclidWithTruncatingRemainder)
{
    Engine engine;
    struct Case
    {
        int a, b, expected;
    };
    const Case
        cases[] = {
            { 44100, 96000, 300 },
            { 48000, 96000, 48000 },
            { 48000, 32000, 16000 },
            { 44100, 0, 44100 },
            { 0, 0, 0 },
            { 0, 7, 7 },
            { 44100, 44056, 4 },
            { 48000, 47999, 1 },
            { -12, 8, -4 },
            { 12, -8, 4 },       // the sign follows the truncating remainder
            { INT_MIN, -1, -1 }, // no overflow in INT_MIN % -1
        };
    for (const auto& c : cases)
        EXPECT_EQ (engine.dsp->greatestCommonDivisor (c.a, c.b), c.expected) << c.a << ", " << c.b;
}

//==============================================================================
/** Interpolation by L, then decimation by M, exactly as the two stages are described: a
    33-sample history read after each store for the L phases, the L-fold signal rounded to
    float, and a (32M + 1)-sample history read before each block of M is stored. */
std::vector<float> referenceResample (const std::vector<float>& src, int L, int M)
{
    auto makeRing = [] (int length) { return (new VLM::MultiChannelRingBuffer())->reallocate (1, length); };
    auto freeRing = [] (VLM::MultiChannelRingBuffer* ring)
    {
        ring->freeChain();
        delete ring;
    };

    std::vector<float> up;
    if (L < 2)
    {
        up = src;
    }
    else
    {
        const auto poly = polyphaseKernel (L);
        auto* history = makeRing (33);
        for (float x : src)
        {
            // The new sample is stored before the phases are read, so age 0 is the current input,
            // and advance moves on only when all L phases are done.
            history->store (0, x);
            std::vector<float> phases;
            for (int p = 0; p < L; ++p)
            {
                double y = 0.0;
                for (int t = 0; t <= 32; ++t)
                    y += poly[(size_t) (p * 33 + t)] * history->ageAfterStore (0, t);
                // Rounding here is the one step the engine leaves out when both stages run, and
                // the comparison has to allow for it.
                phases.push_back ((float) y);
            }
            history->advance (0);
            up.insert (up.end(), phases.begin(), phases.end());
        }
        freeRing (history);
    }

    if (M < 2)
        return up;

    const auto proto = prototypeKernel (M);
    const int T = M * 32 + 1;
    auto* history = makeRing (T);
    std::vector<float> out;
    // A last block of fewer than M samples is dropped: 501 samples at 3/7 give 1503 upsampled
    // ones, hence 214 outputs with 5 samples left over.
    for (size_t i = 0; i < up.size() / (size_t) M; ++i)
    {
        // Read before the block is stored, so output i depends only on earlier blocks and the
        // first output comes from an empty history.
        const double* oldest = history->oldestBeforeStore (0);
        double y = 0.0;
        for (int t = 0; t < T; ++t)
            y += proto[(size_t) t] * oldest[-t]; // t = 0: the oldest; t >= 1: age t - 1
        for (int k = 0; k < M; ++k)
        {
            history->store (0, up[i * (size_t) M + (size_t) k]);
            history->advance (0);
        }
        out.push_back ((float) y);
    }
    freeRing (history);
    return out;
}

struct ResampleCase
{
    int L, M;
    size_t length;
};

void PrintTo (const ResampleCase& c, std::ostream* os)
{
    *os << "L" << c.L << "_M" << c.M;
}

class Resampling : public ::testing::TestWithParam<ResampleCase>
{
};

TEST_P (Resampling, MatchesTheTwoStagesToFloatRounding)
{
    const auto& c = GetParam();

    // The seed is fixed per ratio, so a failure can be repeated while each case still gets its own
    // signal.
    std::mt19937 random (1234u + (unsigned) (c.L * 1000 + c.M));
    std::uniform_real_distribution<float> uniform (-0.5f, 0.5f);
    std::vector<float> src (c.length);
    for (size_t n = 0; n < src.size(); ++n)
        src[n] = uniform (random) * std::exp (-3.0f * (float) n / (float) src.size());

    Engine engine;
    auto& dsp = *engine.dsp;
    dsp.impulseResponse = src;
    dsp.irUpsampleFactor = c.L;
    dsp.irDownsampleFactor = c.M;
    dsp.resampleImpulseResponse();

    const auto expected = referenceResample (src, c.L, c.M);
    // Factors below 2 mean that the stage is skipped, so they count as 1 in the expected length.
    // For 25/24, 600 samples become 625.
    const int effectiveL = c.L < 2 ? 1 : c.L, effectiveM = c.M < 2 ? 1 : c.M;
    ASSERT_EQ (expected.size(), c.length * (size_t) effectiveL / (size_t) effectiveM);
    ASSERT_EQ (dsp.impulseResponse.size(), expected.size());

    if (c.M >= 2)
    {
        EXPECT_EQ (dsp.impulseResponse[0], 0.0f); // read from the empty history
    }

    double peak = 0.0;
    for (float v : expected)
        peak = std::max (peak, (double) std::abs (v));

    // One stage alone is computed in the described order, sample for sample; both stages
    // together differ only by not rounding the L-fold signal to float.
    const double tolerance = (c.L < 2 || c.M < 2) ? 0.0 : 8.0 * peak / 16777216.0;
    // Must be zero when at most one stage runs. With both, it may reach eight times the peak
    // divided by 2 to the power 24, the scale of float rounding.
    double worst = 0.0;
    for (size_t n = 0; n < expected.size(); ++n)
        worst = std::max (worst, (double) std::abs (dsp.impulseResponse[n] - expected[n]));
    EXPECT_LE (worst, tolerance);

    // The histories are sized even for a stage that is skipped: with both factors at 1, each is 33
    // long.
    EXPECT_EQ (dsp.irUpsamplerHistory->length, 33);
    EXPECT_EQ (dsp.irDecimatorHistory->length, effectiveM * 32 + 1);
}

INSTANTIATE_TEST_SUITE_P (Ratios, Resampling,
                          ::testing::Values (ResampleCase { 1, 1, 50 },    // copied unchanged
                                             ResampleCase { 2, 1, 400 },   // 96 kHz from 48 kHz
                                             ResampleCase { 8, 1, 300 },   // 384 kHz
                                             ResampleCase { 1, 2, 500 },   // 22.05 kHz
                                             ResampleCase { 1, 6, 500 },   // 8 kHz from 48 kHz
                                             ResampleCase { 2, 3, 500 },   // 32 kHz
                                             ResampleCase { 25, 24, 600 }, // 50 kHz
                                             ResampleCase { 3, 7, 501 },
                                             ResampleCase { 631, 630, 120 })); // the largest exact pair

TEST (Resampling, FactorsBeyondTheKernelRoomLeaveTheResponseAlone)
{
    Engine engine;
    auto& dsp = *engine.dsp;
    const std::vector<float> src (100, 0.25f);
    // The first pair fails on size by a small margin: 641 phases need 33 × 641 = 21153 taps,
    // against 20823 for the 631 that still resamples above. The second has a small L but an M that
    // needs 192001 taps, so each factor is tested for its own limit.
    for (auto [L, M] : { std::pair { 641, 640 }, std::pair { 2, 6000 } })
    {
        dsp.impulseResponse = src;
        dsp.irUpsampleFactor = L;
        dsp.irDownsampleFactor = M;
        dsp.resampleImpulseResponse();
        // The response must come back with its length and values untouched, not cut short or
        // partly resampled.
        EXPECT_EQ (dsp.impulseResponse, src);
    }
}

} // namespace
