// The whole engine through the built library, every feature on: steady processing allocates
// nothing, in either precision, with bypass switched and parameters moved between blocks.

#include "VstTestHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace kvtest;

namespace
{

// Linear search by displayed name, where the first match wins; -1 means no parameter has that
// name, which SetUp turns into a test failure.
int hostIndexOf (VstTestHost& host, const std::string& name)
{
    for (int i = 0; i < host.effect->numParams; ++i)
        if (host.paramName (i) == name)
            return i;
    return -1;
}

// Fills two channels from one linear congruential generator. The seed runs on from the first
// channel into the second, so they differ, while the same starting seed repeats the same signal.
template <typename Sample>
std::vector<std::vector<Sample>> noise (size_t length, unsigned seed)
{
    std::vector<std::vector<Sample>> channels (2, std::vector<Sample> (length));
    for (auto& channel : channels)
        for (auto& x : channel)
        {
            seed = seed * 1664525u + 1013904223u;
            // The top 24 bits divided by 2^24 lie in [0, 1), so samples lie in [-0.3, 0.3): a
            // quotient of 0.75 gives 0.15.
            x = (Sample) (((double) (seed >> 8) / 16777216.0 - 0.5) * 0.6);
        }
    return channels;
}

struct Precision
{
    const char* name;
    bool isDouble;
};

class EveryFeatureOn : public ::testing::TestWithParam<Precision>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (host.isLibraryOpen()) << host.libraryError();
        ASSERT_TRUE (host.load());

        const std::pair<const char*, float> settings[] = {
            { "Floor", 0.7f },         { "Wow Flutter", 0.8f },   { "Dropouts", 1.0f },
            { "Reverb Volume", 0.7f }, { "Mode", 10.0f / 11.0f }, { "Feedback", 0.7f },
        };
        for (auto& [name, value] : settings)
        {
            const int index = hostIndexOf (host, name);
            ASSERT_GE (index, 0) << name;
            host.setParameter (index, value);
        }
        feedback = hostIndexOf (host, "Feedback");
    }

    template <typename Sample>
    void process (std::vector<std::vector<Sample>>& channels)
    {
        if constexpr (std::is_same_v<Sample, double>)
            host.processDouble (channels);
        else
            host.processFloat (channels);
    }

    template <typename Sample>
    void checkNoAllocation()
    {
        host.resume (48000.0, 256, std::is_same_v<Sample, double>);

        // The first blocks may set things up; after them processing is steady.
        auto warm = noise<Sample> (48000, 1);
        // One second at 48 kHz: 187 blocks of 256 samples and a last one of 128. Their allocations
        // are dropped by the reset below.
        process (warm);
        host.clearAllocationCount();

        for (int part = 0; part < 8; ++part)
        {
            // Parts 2 and 5 run bypassed; feedback alternates between 0.7 on even parts and 0.4 on
            // odd ones. Both calls fall outside the counted section, which spans just the
            // plug-in's process call.
            host.setBypass (part % 3 == 2);
            host.setParameter (feedback, part % 2 == 0 ? 0.7f : 0.4f);
            auto block = noise<Sample> (12000, 2u + (unsigned) part);
            process (block);
            for (auto& channel : block)
                for (auto x : channel)
                    ASSERT_TRUE (std::isfinite ((double) x));
        }

        EXPECT_EQ (host.allocationsDuringProcess(), 0u);
    }

    VstTestHost host;
    int feedback = -1;
};

TEST_P (EveryFeatureOn, SteadyProcessingAllocatesNothing)
{
    if (GetParam().isDouble)
        checkNoAllocation<double>();
    else
        checkNoAllocation<float>();
}

// The instance name becomes the suffix of the test name, so it must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P (BothPrecisions, EveryFeatureOn,
                          ::testing::Values (Precision { "float", false }, Precision { "double", true }),
                          [] (const auto& instance) { return std::string (instance.param.name); });

} // namespace
