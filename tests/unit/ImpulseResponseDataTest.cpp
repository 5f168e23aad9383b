/*
 * Checks the two stored impulse responses, one for 44.1 kHz and one for 48 kHz, by their length,
 * finiteness, peak, decay time and onset. Each test runs once per entry of responseCases, and
 * SetUp copies the response chosen by that entry into the fixture. Tests that rely on the peak's
 * position assert the length first, so a response of the wrong size fails there instead of being
 * read out of range.
 */
#include "dsp/ImpulseResponses.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

namespace
{

struct ResponseCase
{
    const char* name;
    bool use48k;
    double rate;
    size_t length;
    size_t peakIndex;
    float peakValue;
};

void PrintTo (const ResponseCase& c, std::ostream* os)
{
    *os << c.name;
}

const ResponseCase responseCases[] = {
    { "Rate44k", false, 44100.0, (size_t) VLM::ImpulseResponses::length44k, 3402, 0.50034f },
    { "Rate48k", true, 48000.0, (size_t) VLM::ImpulseResponses::length48k, 222, 0.50030f },
};

class ImpulseResponseData : public ::testing::TestWithParam<ResponseCase>
{
protected:
    void SetUp() override { VLM::ImpulseResponses::copyTo (GetParam().use48k, response); }

    // The caller keeps start + count within the response and count above zero.
    double meanSquare (size_t start, size_t count) const
    {
        double sum = 0.0;
        for (size_t n = start; n < start + count; ++n)
            sum += (double) response[n] * response[n];
        return sum / (double) count;
    }

    std::vector<float> response;
};

TEST_P (ImpulseResponseData, HasItsLengthAndStartsAtZero)
{
    ASSERT_EQ (response.size(), GetParam().length);
    EXPECT_EQ (response[0], 0.0f);
}

TEST_P (ImpulseResponseData, EverySampleIsFinite)
{
    for (size_t n = 0; n < response.size(); ++n)
        ASSERT_TRUE (std::isfinite (response[n])) << "sample " << n;
}

TEST_P (ImpulseResponseData, PeaksOnceWithItsValueAtItsIndex)
{
    ASSERT_EQ (response.size(), GetParam().length);

    size_t peak = 0;
    for (size_t n = 1; n < response.size(); ++n)
        if (std::fabs (response[n]) > std::fabs (response[peak]))
            peak = n;

    EXPECT_EQ (peak, GetParam().peakIndex);
    EXPECT_EQ (response[peak], GetParam().peakValue);

    // The search above keeps the first of several equal peaks, so this count is what rules out a
    // second one of either sign.
    size_t reaching = 0;
    for (float v : response)
        reaching += std::fabs (v) >= GetParam().peakValue ? 1u : 0u;
    EXPECT_EQ (reaching, 1u);
}

TEST_P (ImpulseResponseData, EnergyDecayFallsSixtyDecibelsAtAbout1p83Seconds)
{
    ASSERT_FALSE (response.empty());

    // Summed from the back, entry n holds the energy from sample n to the end. The extra zero
    // entry starts the sum.
    std::vector<double> remaining (response.size() + 1, 0.0);
    for (size_t n = response.size(); n-- > 0;)
        remaining[n] = remaining[n + 1] + (double) response[n] * response[n];

    size_t crossing = 0;
    // A power ratio of 1e-6 is the 60 dB fall.
    while (crossing < response.size() && remaining[crossing] > 1.0e-6 * remaining[0])
        ++crossing;

    EXPECT_NEAR ((double) crossing / GetParam().rate, 1.83, 0.05);
}

// A tank response swells into its first arrival; decaying noise or a click starts at full level.
TEST_P (ImpulseResponseData, BuildsUpToItsPeak)
{
    const auto& c = GetParam();
    ASSERT_EQ (response.size(), c.length);

    size_t onset = 0;
    while (std::fabs (response[onset]) <= 1.0e-3f * c.peakValue)
        ++onset;

    // Truncates to 44 samples at 44.1 kHz and gives 48 at 48 kHz.
    const auto oneMillisecond = (size_t) (0.001 * c.rate);
    ASSERT_LE (onset + oneMillisecond, c.peakIndex);
    EXPECT_LT (meanSquare (onset, oneMillisecond), 0.1 * meanSquare (c.peakIndex - oneMillisecond / 2, oneMillisecond));
}

INSTANTIATE_TEST_SUITE_P (BothRates, ImpulseResponseData, ::testing::ValuesIn (responseCases),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

} // namespace
