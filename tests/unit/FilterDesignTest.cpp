/*
 * Checks the filter design functions against the tangent form of the bilinear transform, written
 * out here separately. A corner in hertz first becomes an angle per sample, and the designs turn
 * that angle into biquad coefficients. The tests follow this order: the angle and its limits, the
 * first- and second-order designs, the mirrored shelves and finally the storing of coefficients
 * into an array. Unusable input is covered too, with an angle of zero or a flat shelf as the
 * expected answer.
 */
#include "dsp/FilterDesign.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <limits>

namespace
{
namespace FD = VLM::FilterDesign;
using VLM::BiquadCoefficients;

// Worked out here, so the expected values do not depend on the engine's own constant.
const double pi = 4.0 * std::atan (1.0);
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// The bilinear designs written with the prewarped corner K = tan (w / 2), the textbook form,
// against the engine's sine-and-cosine form.
struct FirstOrder
{
    // Coefficients of (b0 + b1 z^-1) / (1 + a1 z^-1). The plus sign in the denominator makes a1
    // negative for corners below a quarter of the rate.
    double b0, b1, a1;
};

void expectClose (const BiquadCoefficients& k, const FirstOrder& expected, const char* name, double w)
{
    // Absolute up to a magnitude of 1 and relative above it: an expected value of 2 may be off by
    // 2.0e-12.
    const auto tolerance = [] (double x) { return 1.0e-12 * std::max (1.0, std::abs (x)); };
    EXPECT_NEAR (k.b0, expected.b0, tolerance (expected.b0)) << name << " at w " << w;
    EXPECT_NEAR (k.b1, expected.b1, tolerance (expected.b1)) << name << " at w " << w;
    EXPECT_NEAR (k.a1, expected.a1, tolerance (expected.a1)) << name << " at w " << w;
    EXPECT_EQ (k.b2, 0.0) << name;
    EXPECT_EQ (k.a2, 0.0) << name;
}

//==============================================================================
TEST (FilterDesign, AngleIsTheCornerInRadiansPerSampleCappedBelowNyquist)
{
    struct Case
    {
        double cornerHz, rate, expected;
    };
    // The angle is 2 pi * corner / rate, at most 0.995 pi. At 44100 Hz the cap lies at 21939.75
    // Hz, so 22000 Hz is already limited. Stopping short of pi keeps tan (w / 2) finite, at about
    // 127.
    const Case cases[] = {
        { 1000.0, 44100.0, 2.0 * pi * 1000.0 / 44100.0 },
        { 2.5, 1000.0, 2.0 * pi * 2.5 / 1000.0 },
        { 3550.0, 176400.0, 2.0 * pi * 3550.0 / 176400.0 },
        { 0.995 * 22050.0, 44100.0, 0.995 * pi }, // at the cap
        { 22000.0, 44100.0, 0.995 * pi },         // above it
        { 1.0e9, 1000.0, 0.995 * pi },
        { inf, 96000.0, 0.995 * pi },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (FD::angle (c.cornerHz, c.rate), c.expected, 1.0e-15) << c.cornerHz << " Hz at " << c.rate;
}

TEST (FilterDesign, AngleOfAnUnusableCornerOrRateIsZero)
{
    struct Case
    {
        double cornerHz, rate;
    };
    // An infinite corner is merely capped when the rate is usable, but an infinite rate gives zero
    // whatever the corner is.
    const Case cases[] = {
        { 0.0, 44100.0 },     { -0.0, 44100.0 }, { -5.0, 44100.0 }, { -inf, 44100.0 }, { nan, 44100.0 }, { 1000.0, 0.0 },
        { 1000.0, -44100.0 }, { 1000.0, nan },   { 1000.0, inf },   { inf, inf },      { nan, nan },
    };

    for (const auto& c : cases)
    {
        const double w = FD::angle (c.cornerHz, c.rate);
        EXPECT_EQ (w, 0.0) << c.cornerHz << " Hz at " << c.rate;
        // EXPECT_EQ treats -0.0 and 0.0 as equal, so the sign is checked separately. A corner of
        // -0.0 must give a positive zero.
        EXPECT_FALSE (std::signbit (w)) << c.cornerHz << " Hz at " << c.rate;
    }
}

//==============================================================================
TEST (FilterDesign, FirstOrderDesignsMatchTheTangentForm)
{
    struct Design
    {
        const char* name;
        std::function<BiquadCoefficients (double w)> design;
        // Takes K and not the angle, so each expected formula stays independent of the design it
        // is compared with.
        std::function<FirstOrder (double k)> expected;
    };

    const Design designs[] = {
        { "low-pass", [] (double w) { return FD::firstOrderLowPass (w); },
          [] (double k) {
              // b0 and b1 are equal, which puts the zero at Nyquist, and the gain at DC is 1. For
              // w = 1, K is 0.5463, so b0 is 0.3533 and a1 is -0.2934.
              return FirstOrder { k / (1 + k), k / (1 + k), (k - 1) / (k + 1) };
          } },
        { "low-pass x 0.8", [] (double w) { return FD::firstOrderLowPass (w, 0.8); },
          [] (double k) {
              return FirstOrder { 0.8 * k / (1 + k), 0.8 * k / (1 + k), (k - 1) / (k + 1) };
          } },
        { "high-pass", [] (double w) { return FD::firstOrderHighPass (w); },
          [] (double k) {
              // b1 is -b0, so a constant input is cancelled completely.
              return FirstOrder { 1 / (1 + k), -1 / (1 + k), (k - 1) / (k + 1) };
          } },
        { "high-pass x 0.8", [] (double w) { return FD::firstOrderHighPass (w, 0.8); },
          [] (double k) {
              return FirstOrder { 0.8 / (1 + k), -0.8 / (1 + k), (k - 1) / (k + 1) };
          } },
        { "low shelf x 2", [] (double w) { return FD::firstOrderLowShelf (w, 2.0); },
          [] (double k) {
              // At DC the gain is (b0 + b1) / (1 + a1) = 4K / 2K = 2, and at Nyquist it is 1.
              return FirstOrder { (1 + 2 * k) / (1 + k), (2 * k - 1) / (1 + k), (k - 1) / (k + 1) };
          } },
        { "low shelf x 0.5", [] (double w) { return FD::firstOrderLowShelf (w, 0.5); },
          [] (double k) {
              return FirstOrder { (1 + 0.5 * k) / (1 + k), (0.5 * k - 1) / (1 + k), (k - 1) / (k + 1) };
          } },
        { "high shelf x 2", [] (double w) { return FD::firstOrderHighShelf (w, 2.0); },
          [] (double k) {
              // The reverse of the low shelf: gain 1 at DC and 2 at Nyquist.
              return FirstOrder { (2 + k) / (1 + k), (k - 2) / (1 + k), (k - 1) / (k + 1) };
          } },
        { "high shelf x 0.708", [] (double w) { return FD::firstOrderHighShelf (w, 0.708); },
          [] (double k) {
              return FirstOrder { (0.708 + k) / (1 + k), (k - 0.708) / (1 + k), (k - 1) / (k + 1) };
          } },
    };

    // The angles run from zero, where K is 0, to the cap, so both ends of what angle can return
    // are included.
    for (const auto& d : designs)
        for (const double w : { 0.0, 1.0e-4, 0.01, 0.3, 1.0, 2.0, 3.0, 0.995 * pi })
            expectClose (d.design (w), d.expected (std::tan (w / 2)), d.name, w);
}

TEST (FilterDesign, AtAngleZeroTheCornerSitsAtZeroHertz)
{
    // The low-pass passes nothing and the high-pass everything; the low shelf is flat and the
    // high shelf applies its gain to the whole band.
    struct Case
    {
        const char* name;
        BiquadCoefficients k;
        FirstOrder expected;
    };
    // With a1 at -1 the pole sits on z = 1. In the high-pass and both shelves the zero sits there
    // as well and cancels it, leaving a plain gain of 1, 1 and 0.5. The comparison is exact, since
    // the sine and cosine of 0 are exactly 0 and 1.
    const Case cases[] = {
        { "low-pass", FD::firstOrderLowPass (0.0), { 0, 0, -1 } },
        { "high-pass", FD::firstOrderHighPass (0.0), { 1, -1, -1 } },
        { "low shelf", FD::firstOrderLowShelf (0.0, 2.0), { 1, -1, -1 } },
        { "high shelf", FD::firstOrderHighShelf (0.0, 0.5), { 0.5, -0.5, -1 } },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (c.k.b0, c.expected.b0) << c.name;
        EXPECT_EQ (c.k.b1, c.expected.b1) << c.name;
        EXPECT_EQ (c.k.a1, c.expected.a1) << c.name;
    }
}

TEST (FilterDesign, SecondOrderLowPassMatchesTheTangentForm)
{
    for (const double q : { 0.45, 0.7071067811865476, 2.0 })
        for (const double w : { 1.0e-4, 0.01, 0.3, 1.0, 2.0, 3.0, 0.995 * pi })
        {
            // norm scales the denominator so that its leading coefficient is 1. The gain at DC is
            // then 4K^2 / 4K^2 = 1 for any q.
            const double k = std::tan (w / 2), norm = k * k + k / q + 1;
            const auto c = FD::secondOrderLowPass (w, q);
            const double tolerance = 1.0e-12;
            EXPECT_NEAR (c.b0, k * k / norm, tolerance) << q << " " << w;
            EXPECT_NEAR (c.b1, 2 * k * k / norm, tolerance) << q << " " << w;
            EXPECT_NEAR (c.b2, k * k / norm, tolerance) << q << " " << w;
            EXPECT_NEAR (c.a1, 2 * (k * k - 1) / norm, tolerance) << q << " " << w;
            EXPECT_NEAR (c.a2, (k * k - k / q + 1) / norm, tolerance) << q << " " << w;
        }
}

//==============================================================================
TEST (FilterDesign, MirroredShelfBoostsPlainlyAndCutsByTheInverse)
{
    // Returns the complex response, so that phase is compared along with level.
    const auto response = [] (const BiquadCoefficients& k, double w)
    {
        const auto z1 = std::polar (1.0, -w);
        return (k.b0 + k.b1 * z1) / (1.0 + k.a1 * z1);
    };

    for (const auto shelf : { FD::Shelf::low, FD::Shelf::high })
        for (const double w : { 0.004, 0.1, 1.5 })
        {
            const auto plain = shelf == FD::Shelf::low ? FD::firstOrderLowShelf (w, 2.0) : FD::firstOrderHighShelf (w, 2.0);
            // Above a gain of 1 the mirrored shelf must be the plain design, bit for bit.
            const auto boost = FD::mirroredShelf (w, 2.0, shelf);
            EXPECT_EQ (boost.b0, plain.b0);
            EXPECT_EQ (boost.b1, plain.b1);
            EXPECT_EQ (boost.a1, plain.a1);

            // The cut by 0.5 must undo the boost by 2, so the product of the two responses is 1 at
            // each frequency tried. A plain shelf with gain 0.5 would keep its pole at the corner
            // and would not cancel the boost in between.
            const auto cut = FD::mirroredShelf (w, 0.5, shelf);
            for (const double at : { 0.0, 0.3 * w, w, 3.0 * w, pi })
                EXPECT_NEAR (std::abs (response (boost, at) * response (cut, at) - 1.0), 0.0, 1.0e-12) << w << " at " << at;
        }
}

TEST (FilterDesign, MirroredShelfIsFlatForUnityAndForUnusableGains)
{
    const double w = 0.02;
    // The first-order designs share one pole for a given angle, so the low-pass supplies the a1
    // expected here. A flat section repeats it as b1, so that the zero cancels the pole.
    const double a1 = FD::firstOrderLowPass (w).a1;

    for (const auto shelf : { FD::Shelf::low, FD::Shelf::high })
        for (const double gain : { 1.0, 0.0, -0.0, -2.0, nan, inf, -inf })
        {
            // Zero, negative, infinite and NaN gains behave like 1, so a bad gain leaves the
            // signal unchanged and cannot reach the coefficients.
            const auto k = FD::mirroredShelf (w, gain, shelf);
            EXPECT_EQ (k.b0, 1.0) << gain;
            EXPECT_EQ (k.b1, a1) << gain;
            EXPECT_EQ (k.a1, a1) << gain;
            EXPECT_EQ (k.b2, 0.0) << gain;
            EXPECT_EQ (k.a2, 0.0) << gain;
        }
}

TEST (FilterDesign, StoreWritesAllFiveSlots)
{
    // The sevens show which slots were written. The two second-order slots must be overwritten
    // with zeros, and the sixth element must keep its 7, as it lies past the five coefficients.
    double target[6] = { 7, 7, 7, 7, 7, 7 };
    VLM::designFirstOrderLowPass (0.5, target);
    const auto k = FD::firstOrderLowPass (0.5);
    // The storage order is b0, b1, a1, b2, a2, with a1 ahead of b2.
    const double expected[6] = { k.b0, k.b1, k.a1, 0.0, 0.0, 7 };
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (target[i], expected[i]) << i;
}

} // namespace
