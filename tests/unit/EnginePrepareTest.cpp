/*
 * Runs KV637Dsp::prepare for many sample rates, block sizes and channel counts, then compares the
 * engine's fields with figures worked out independently. The first tests cover sizes, resampling
 * ratios, filters and tables after a prepare. The later ones call prepare repeatedly on one engine
 * to see what is kept, cleared, rebuilt or refused, and use process to check the audible result.
 * Shared helpers list the engine's rings, test them for silence and evaluate filter sections. The
 * last test makes the allocations inside prepare fail one after another and expects silence until
 * a later prepare succeeds.
 */
#include "AllocationCounter.h"
#include "dsp/Constants.h"
#include "dsp/ImpulseResponses.h"
#include "dsp/KV637Dsp.h"
#include "dsp/ParameterIndex.h"
#include "EngineTestSupport.h"
#include "processor/BaseProcessor.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <memory>
#include <new>
#include <numeric>
#include <ostream>
#include <string>
#include <vector>

//==============================================================================
namespace
{

using kvtest::Engine;
using VLM::Constants::twoPi;

// The order matters: positions 3 and 4 are the response's histories, which
// BlockSizeChangeRebuildsEverything skips by index. The list holds plain pointers, so one taken
// before a prepare can be compared with one taken after it.
std::vector<VLM::MultiChannelRingBuffer*> ringsOf (const VLM::KV637Dsp& dsp)
{
    return { dsp.upsamplerHistory, dsp.decimatorHistory,  dsp.latencyDelay,      dsp.irUpsamplerHistory, dsp.irDecimatorHistory,
             dsp.wowFlutterDelay,  dsp.headDelayLines[0], dsp.headDelayLines[1], dsp.headDelayLines[2] };
}

/** The rings that hold one channel per engine channel. */
std::vector<VLM::MultiChannelRingBuffer*> channelRingsOf (const VLM::KV637Dsp& dsp)
{
    // Leaves out the two response histories, so callers may store into channel 1 of a stereo
    // engine or compare numChannels with the engine's channel count.
    return { dsp.upsamplerHistory,  dsp.decimatorHistory,  dsp.latencyDelay,     dsp.wowFlutterDelay,
             dsp.headDelayLines[0], dsp.headDelayLines[1], dsp.headDelayLines[2] };
}

// Reads 2 * length samples per channel, so a ring's storage must be twice its nominal length. A
// ring without channels counts as cleared, because the loop never runs.
bool isCleared (const VLM::MultiChannelRingBuffer& ring)
{
    for (int ch = 0; ch < ring.numChannels; ++ch)
    {
        if (ring.writePosition[ch] != 0)
            return false;
        for (int i = 0; i < 2 * ring.length; ++i)
            if (ring.data[ch][i] != 0.0)
                return false;
    }
    return true;
}

/** |H| of a section (b0, b1, a1, b2, a2) at a frequency. */
double magnitude (const VLM::BiquadCoefficients& c, double frequency, double rate)
{
    // z1 is one sample of delay at this frequency. At 0 Hz it is 1, so the result reduces to |b0 +
    // b1 + b2| / |1 + a1 + a2|. The rate must be the one the section runs at, which is the host's
    // or the oversampled one.
    const auto z1 = std::polar (1.0, -twoPi * frequency / rate);
    const auto z2 = z1 * z1;
    return std::abs ((c.b0 + c.b1 * z1 + c.b2 * z2) / (1.0 + c.a1 * z1 + c.a2 * z2));
}

std::vector<float> tableFor (double baseRate)
{
    std::vector<float> table;
    // The flag selects between the two stored tables: false for a base rate of 44100, true for
    // 48000.
    VLM::ImpulseResponses::copyTo (baseRate != 44100.0, table);
    return table;
}

//==============================================================================
struct RateCase
{
    double rate;
    // Oversampling factor. The rate inside the engine is factor * rate, for example 4 * 48000 =
    // 192000 Hz, and the sizes and delays below are counted in samples at that rate.
    int factor;
    // Eight seconds at the oversampled rate: 8 * 192000 = 1536000.
    int lineLength;
    // Five milliseconds at the oversampled rate, rounded down: 0.005 * 176402 = 882.01 becomes 882
    // for a host rate of 44100.5.
    int maxWowDelay;
    // Head i starts at (i + 1) * 0.505 seconds, kept as a fraction: 0.505 * 176402 = 89083.01
    // samples.
    double glideStart[3];
    // Equals 1 - exp (-1 / (0.05 * rate)), a time constant of 50 ms counted at the host rate and
    // not at the oversampled one. At 48 kHz that is 1 - exp (-1 / 2400).
    double smoothing;
    double baseRate;
    // The stored table is resampled by L / M, so baseRate * L / M gives the host rate, or 44100
    // for the fractional case.
    int L, M;
    // Table length * L / M, rounded down: 218453 * 2 / 3 = 145635 at 32 kHz.
    size_t responseLength;
};

void PrintTo (const RateCase& c, std::ostream* os)
{
    *os << c.rate << " Hz";
}

class PrepareAtRate : public ::testing::TestWithParam<RateCase>
{
};

TEST_P (PrepareAtRate, CheckValues)
{
    const auto& c = GetParam();
    Engine engine;
    auto& dsp = *engine.dsp;
    dsp.prepare (c.rate, 512, 2, 2);
    ASSERT_TRUE (dsp.isReady);

    EXPECT_EQ (dsp.oversamplingFactor, c.factor);
    for (auto* line : dsp.headDelayLines)
    {
        EXPECT_EQ (line->length, c.lineLength);
        EXPECT_EQ (line->numChannels, 2);
    }
    EXPECT_EQ (dsp.maxWowDelaySamples, c.maxWowDelay);
    // One sample more than the longest delay, so that the current sample and the one 882 steps
    // back fit together at 44.1 kHz.
    EXPECT_EQ (dsp.wowFlutterDelay->length, c.maxWowDelay + 1);
    EXPECT_EQ (dsp.upsamplerHistory->length, 33);
    // At factor 4 this is 129 samples. Its 128 steps at the oversampled rate last as long as the
    // 32 host-rate steps of the upsampler's history.
    EXPECT_EQ (dsp.decimatorHistory->length, c.factor * 32 + 1);
    EXPECT_EQ (dsp.latencyDelay->length, 32);

    for (int i = 0; i < 3; ++i)
    {
        EXPECT_DOUBLE_EQ (dsp.glidePosition[i], c.glideStart[i]) << "head " << i + 1;
        EXPECT_DOUBLE_EQ (dsp.targetValues[VLM::SmoothedParam::headDelayOf (i)], c.glideStart[i]);
        // The smoothed values must start exactly on their targets, otherwise the delays would ramp
        // audibly after each prepare.
        EXPECT_EQ (dsp.smoothedValues[VLM::SmoothedParam::headDelayOf (i)],
                   dsp.targetValues[VLM::SmoothedParam::headDelayOf (i)]);
        EXPECT_NEAR (dsp.glideTarget[i], c.glideStart[i], 1.0e-6 * c.glideStart[i]); // re-aimed by the defaults
    }
    EXPECT_DOUBLE_EQ (dsp.smoothingCoefficient, c.smoothing);

    EXPECT_EQ (dsp.impulseResponseBaseRate, c.baseRate);
    EXPECT_EQ (dsp.irUpsampleFactor, c.L);
    EXPECT_EQ (dsp.irDownsampleFactor, c.M);
    EXPECT_EQ (dsp.impulseResponse.size(), c.responseLength);
    // Without resampling the response must equal the table sample for sample. This includes
    // 44100.5 Hz, whose factors are both 1. The contents of resampled responses are examined by
    // PreparesAWorkingReverb.
    if (c.L == 1 && c.M == 1)
    {
        EXPECT_EQ (dsp.impulseResponse, tableFor (c.baseRate));
    }

    const double B = c.factor * c.rate;
    for (const auto* osc : { &dsp.humOscillator, &dsp.wowLfos[0], &dsp.wowLfos[1], &dsp.wowLfos[2], &dsp.dropoutOscillator })
    {
        // The oscillators advance in seconds per oversampled sample, so their speed stays the same
        // whichever factor was chosen.
        EXPECT_EQ (osc->increment, 1.0 / B);
        for (double t : osc->time)
            EXPECT_EQ (t, 0.0);
    }
    // A response that keeps its peak level has more samples at a higher rate and so sums to more.
    // The factor makes up for that: 44100 / 96000 = 0.459375 at 96 kHz.
    EXPECT_EQ (dsp.reverbGainFactor, 44100.0 / c.rate);
    EXPECT_FALSE (dsp.tapRunning);
    EXPECT_EQ (dsp.bpm, 120.0);
}

// The rates cover the factors 4, 2 and 1, both tables, and resampling up, down and by a fraction.
// At 22050 Hz the factor is still 4, so the oversampled rate is just 88200 Hz and the lines shrink
// with it to 705600 samples.
INSTANTIATE_TEST_SUITE_P (
    Rates, PrepareAtRate,
    ::testing::Values (
        RateCase { 44100.0, 4, 1411200, 882, { 89082.0, 178164.0, 267246.0 }, 0.0004534119169640194, 44100.0, 1, 1, 109226 },
        RateCase { 48000.0, 4, 1536000, 960, { 96960.0, 193920.0, 290880.0 }, 0.000416579873166234, 48000.0, 1, 1, 218453 },
        RateCase { 96000.0, 2, 1536000, 960, { 96960.0, 193920.0, 290880.0 }, 0.0002083116334513635, 48000.0, 2, 1, 436906 },
        RateCase { 192000.0, 1, 1536000, 960, { 96960.0, 193920.0, 290880.0 }, 0.00010416124150780526, 48000.0, 4, 1, 873812 },
        // A fractional rate is truncated for the choice: 44100 needs no resampling.
        RateCase { 44100.5, 4, 1411216, 882, { 89083.01, 178166.02, 267249.03 }, 0.0004534067774633055, 44100.0, 1, 1, 109226 },
        RateCase { 22050.0, 4, 705600, 441, { 44541.0, 89082.0, 133623.0 }, 0.0009066182515616861, 44100.0, 1, 2, 54613 },
        RateCase { 32000.0, 4, 1024000, 640, { 64640.0, 129280.0, 193920.0 }, 0.0006248047281837144, 48000.0, 2, 3, 145635 }));

struct ChoiceCase
{
    double rate, baseRate;
    // The ratio in lowest terms, L up and M down.
    int L, M;
};

// The table whose rate shares the larger divisor with the host rate wins. For 32000 Hz the
// divisors are 100 with 44100 and 16000 with 48000, so the 48 kHz table is used with L = 32000 /
// 16000 = 2 and M = 48000 / 16000 = 3.
TEST (ImpulseResponseChoice, TableAndFactorsByGreatestCommonDivisor)
{
    Engine engine;
    auto& dsp = *engine.dsp;
    const ChoiceCase cases[] = {
        { 44100.0, 44100.0, 1, 1 },  { 48000.0, 48000.0, 1, 1 }, { 88200.0, 44100.0, 2, 1 },   { 176400.0, 44100.0, 4, 1 },
        { 352800.0, 44100.0, 8, 1 }, { 96000.0, 48000.0, 2, 1 }, { 192000.0, 48000.0, 4, 1 },  { 384000.0, 48000.0, 8, 1 },
        { 32000.0, 48000.0, 2, 3 },  { 22050.0, 44100.0, 1, 2 }, { 50000.0, 48000.0, 25, 24 }, { 44100.5, 44100.0, 1, 1 },
        { 8000.0, 48000.0, 1, 6 },   { 11025.0, 44100.0, 1, 4 },
    };
    for (const auto& c : cases)
    {
        const bool resample = dsp.chooseImpulseResponseRate (c.rate);
        // The result depends on the untruncated rate: 44100.5 reports that resampling is wanted
        // although both factors are 1.
        EXPECT_EQ (resample, c.rate != 44100.0 && c.rate != 48000.0) << c.rate;
        EXPECT_EQ (dsp.impulseResponseBaseRate, c.baseRate) << c.rate;
        EXPECT_EQ (dsp.irUpsampleFactor, c.L) << c.rate;
        EXPECT_EQ (dsp.irDownsampleFactor, c.M) << c.rate;
    }
}

// Walks through each whole rate and works out the exact ratio on its own. Where both factors stay
// within maxResampleFactor the engine has to use that ratio, otherwise a nearby one with a bounded
// error.
TEST (ImpulseResponseChoice, EveryRateFromEightToThreeEightyFourKilohertzFitsTheKernels)
{
    Engine engine;
    auto& dsp = *engine.dsp;
    constexpr int room = VLM::KV637Dsp::maxResampleFactor;
    int approximated = 0;
    double worstError = 0.0;

    for (int s = 8000; s <= 384000; ++s)
    {
        dsp.chooseImpulseResponseRate (s);
        const int L = dsp.irUpsampleFactor, M = dsp.irDownsampleFactor;
        ASSERT_TRUE (L >= 1 && L <= room && M >= 1 && M <= room) << s << " Hz: L " << L << ", M " << M;

        const int g44 = std::gcd (44100, s), g48 = std::gcd (48000, s);
        // On equal divisors the 44.1 kHz table is taken, because the comparison is strict.
        const int base = g44 < g48 ? 48000 : 44100, g = std::max (g44, g48);
        if (base / g <= room && s / g <= room)
        {
            // The exact ratio fits: it is used unchanged.
            ASSERT_EQ (dsp.impulseResponseBaseRate, base) << s;
            ASSERT_EQ (L, s / g) << s;
            ASSERT_EQ (M, base / g) << s;
        }
        else
        {
            ++approximated;
            // An approximated ratio must also be in lowest terms, as a common factor would take up
            // kernel room for nothing.
            ASSERT_EQ (std::gcd (L, M), 1) << s;
            // The relative error is how much the response is stretched or shortened in time. The
            // limit of 8.0e-4 corresponds to 40 Hz at a host rate of 50 kHz.
            const double error = std::abs (dsp.impulseResponseBaseRate * L / M - s) / s;
            worstError = std::max (worstError, error);
            ASSERT_LT (error, 8.0e-4) << s << " Hz from " << dsp.impulseResponseBaseRate << " by " << L << "/" << M;
        }
    }

    // The loop visits 376001 rates. This count shows that the approximating branch really was
    // exercised and not bypassed by exact ratios.
    EXPECT_GT (approximated, 300000); // most rates have no small exact ratio
    // Puts the largest error seen into the test report, so that a change in the approximation
    // shows even while it stays within the limit.
    RecordProperty ("worstTimeScaleError", std::to_string (worstError));
}

struct UnusualRateCase
{
    double rate, baseRate;
};

void PrintTo (const UnusualRateCase& c, std::ostream* os)
{
    *os << c.rate << " Hz";
}

class UnusualRate : public ::testing::TestWithParam<UnusualRateCase>
{
};

// Follows one response from the chosen ratio through its length, peak level and peak position to
// what a convolver plays back.
TEST_P (UnusualRate, PreparesAWorkingReverb)
{
    const auto& c = GetParam();
    Engine engine;
    auto& dsp = *engine.dsp;
    dsp.prepare (c.rate, 256, 2, 2);
    ASSERT_TRUE (dsp.isReady);

    EXPECT_EQ (dsp.impulseResponseBaseRate, c.baseRate);
    const int L = dsp.irUpsampleFactor, M = dsp.irDownsampleFactor;
    EXPECT_LE (std::abs (c.baseRate * L / M - c.rate) / c.rate, 8.0e-4);

    const auto table = tableFor (c.baseRate);
    // Multiplies before dividing, so the fraction is dropped once at the end: 218453 * 1 / 6 =
    // 36408 at 8 kHz.
    const size_t expectedLength = table.size() * (size_t) L / (size_t) M;
    ASSERT_EQ (dsp.impulseResponse.size(), expectedLength);

    // The response keeps the table's peak level and lands where the table's peak lands.
    size_t peakIndex = 0;
    for (size_t i = 0; i < dsp.impulseResponse.size(); ++i)
    {
        ASSERT_TRUE (std::isfinite (dsp.impulseResponse[i]));
        if (std::abs (dsp.impulseResponse[i]) > std::abs (dsp.impulseResponse[peakIndex]))
            peakIndex = i;
    }
    size_t tablePeak = 0;
    for (size_t i = 0; i < table.size(); ++i)
        if (std::abs (table[i]) > std::abs (table[tablePeak]))
            tablePeak = i;
    // The table's peak may fall between two samples of the new grid, so the level is compared
    // loosely.
    EXPECT_NEAR (std::abs (dsp.impulseResponse[peakIndex]), std::abs (table[tablePeak]), 0.15);
    // Each resampling stage delays the peak: 16 output samples when M > 1, and 16 table samples,
    // scaled by L / M, when L > 1. At 8 kHz (L 1, M 6) the peak belongs near tablePeak / 6 + 16.
    EXPECT_NEAR ((double) peakIndex, (double) tablePeak * L / M + (M > 1 ? 16.0 : 0.0) + (L > 1 ? 16.0 * L / M : 0.0),
                 4.0 + (double) L / M);

    // The convolvers play it: an impulse comes back as the response, past its peak.
    std::vector<float> input (256, 0.0f), output (256);
    input[0] = 1.0f;
    // Runs in blocks of the prepared 256 samples until the peak and at least 512 more samples have
    // been compared.
    for (size_t start = 0; start < peakIndex + 512; start += input.size())
    {
        // Output sample 0 is compared with response sample 0, so the convolver may add no delay of
        // its own. Clearing input[0] afterwards leaves a single impulse in the whole run.
        dsp.reverbConvolvers[1].process (input.data(), output.data(), output.size());
        input[0] = 0.0f;
        for (size_t i = 0; i < output.size(); ++i)
            ASSERT_NEAR (output[i], dsp.impulseResponse[start + i], 1.0e-5f) << start + i;
    }
}

// 8001 and 47999 share more with 44100 (63 and 7) than with 48000 (3 and 1), yet use the 48 kHz
// table. The larger divisor decides between exact ratios that fit, not between approximations.
INSTANTIATE_TEST_SUITE_P (MemoryCheckRates, UnusualRate,
                          ::testing::Values (UnusualRateCase { 44056.0, 44100.0 }, UnusualRateCase { 44101.0, 44100.0 },
                                             UnusualRateCase { 47999.0, 48000.0 }, UnusualRateCase { 8001.0, 48000.0 },
                                             UnusualRateCase { 8000.0, 48000.0 }, UnusualRateCase { 383999.0, 48000.0 },
                                             UnusualRateCase { 44170.0, 44100.0 })); // L 631, M 630: exact

//==============================================================================
TEST (PrepareConvolverSizes, FromTheMaximumBlockSize)
{
    Engine engine;
    auto& dsp = *engine.dsp;
    struct Case
    {
        // The block size passed to prepare, and the one the engine works with. Zero and negative
        // sizes become 512, and sizes above 1 << 19 are cut to it.
        int announced, prepared;
        // The head is the prepared size rounded up to a power of two, and the tail is twice the
        // head but at least 8192. A block of 100 gives 128 and 8192, a block of 8192 gives 8192
        // and 16384.
        std::uint64_t head, tail;
    };
    constexpr int largest = 1 << 19;
    const Case cases[] = { { 0, 512, 512, 8192 },
                           { -1, 512, 512, 8192 },
                           { INT_MIN, 512, 512, 8192 },
                           { 1, 1, 1, 8192 },
                           { 3, 3, 4, 8192 },
                           { 100, 100, 128, 8192 },
                           { 512, 512, 512, 8192 },
                           { 8192, 8192, 8192, 16384 },
                           { largest, largest, largest, 1 << 20 },
                           { largest + 1, largest, largest, 1 << 20 },
                           { 1 << 20, largest, largest, 1 << 20 },
                           { INT_MAX, largest, largest, 1 << 20 } };
    for (const auto& c : cases)
    {
        // From another size, so that every case builds its buffers afresh.
        dsp.prepare (48000.0, 64, 2, 2);
        dsp.prepare (48000.0, c.announced, 2, 2);
        ASSERT_TRUE (dsp.isReady) << c.announced;
        EXPECT_EQ (dsp.maximumBlockSize, c.prepared) << c.announced;
        EXPECT_EQ (VLM::KV637Dsp::supportedBlockSize (c.announced), c.prepared) << c.announced;
        EXPECT_EQ (dsp.convolverHeadBlockSize, c.head) << c.announced;
        EXPECT_EQ (dsp.convolverTailBlockSize, c.tail) << c.announced;
        for (int slot = 0; slot < VLM::KV637Dsp::numSlots; ++slot)
        {
            // These buffers follow the prepared size and not the rounded head: a block of 3 gives
            // buffers of 3 samples beside a head of 4.
            EXPECT_EQ (dsp.inputBlock[slot].size(), (size_t) c.prepared);
            EXPECT_EQ (dsp.reverbInput[slot].size(), (size_t) c.prepared);
            EXPECT_EQ (dsp.reverbOutput[slot].size(), (size_t) c.prepared);
        }
    }
}

TEST (PrepareOutputStage, ClipBoundsAreTheCubicsTurningPoints)
{
    Engine engine;
    auto& dsp = *engine.dsp;
    dsp.prepare (48000.0, 64, 2, 2);

    // Between these bounds the cubic rises steadily. Past them it would turn back, so a louder
    // input would give a lower output.
    EXPECT_NEAR (dsp.outputClipLow, -80.193206672, 1.0e-9);
    EXPECT_NEAR (dsp.outputClipHigh, 102.729305852, 1.0e-9);

    const auto* c = dsp.outputPolynomial;
    // The coefficients are stored in ascending order, the constant term first.
    auto cubic = [c] (double y) { return c[0] + c[1] * y + c[2] * y * y + c[3] * y * y * y; };
    auto slope = [c] (double y) { return c[1] + 2.0 * c[2] * y + 3.0 * c[3] * y * y; };
    EXPECT_NEAR (cubic (dsp.outputClipLow), -50.5323095, 1.0e-7);
    EXPECT_NEAR (cubic (dsp.outputClipHigh), 73.2992862, 1.0e-7);
    EXPECT_NEAR (slope (dsp.outputClipLow), 0.0, 1.0e-12);
    EXPECT_NEAR (slope (dsp.outputClipHigh), 0.0, 1.0e-12);
}

struct FilterRateCase
{
    double rate;
    // At 1000 Hz the oversampled rate is 4000 Hz, so the limit is 0.995 * 2000 = 1990 Hz and
    // replaces the usual 3550 Hz.
    double recordLowPassCorner; // after the limit at 0.995 of the oversampled Nyquist
};

TEST (PrepareFilters, CornersAndGains)
{
    Engine engine;
    auto& dsp = *engine.dsp;

    for (const auto& c : { FilterRateCase { 48000.0, 3550.0 }, FilterRateCase { 192000.0, 3550.0 },
                           FilterRateCase { 1000.0, 0.995 * 4000.0 * 0.5 } })
    {
        dsp.prepare (c.rate, 64, 1, 1);
        ASSERT_TRUE (dsp.isReady) << c.rate;
        // The recording filters and the shelves run at B, the DC blocker and the VU filter at the
        // host rate. Evaluating a section at the wrong rate would shift its corner.
        const double B = dsp.oversamplingFactor * c.rate;
        const double halfPower = std::sqrt (0.5);

        // First-order bilinear sections are 3 dB down at their corner.
        EXPECT_NEAR (magnitude (dsp.dcBlocker, 2.5, c.rate), halfPower, 1.0e-9) << c.rate;
        EXPECT_NEAR (magnitude (dsp.dcBlocker, 0.0, c.rate), 0.0, 1.0e-12);
        // The recording filters carry a gain of 0.8, so at the corner they reach 0.8 * 0.7071 =
        // 0.5657.
        EXPECT_NEAR (magnitude (dsp.recordLowPass, c.recordLowPassCorner, B), 0.8 * halfPower, 1.0e-9) << c.rate;
        EXPECT_NEAR (magnitude (dsp.recordLowPass, 0.0, B), 0.8, 1.0e-12);
        EXPECT_NEAR (magnitude (dsp.recordHighPass, 25.2, B), 0.8 * halfPower, 1.0e-9) << c.rate;
        EXPECT_NEAR (magnitude (dsp.recordHighPass, 0.0, B), 0.0, 1.0e-12);
        // A first-order section is stored as a biquad, so its second-order terms must be exactly
        // zero.
        for (const auto* f : { &dsp.dcBlocker, &dsp.recordLowPass, &dsp.recordHighPass })
            EXPECT_TRUE (f->b2 == 0.0 && f->a2 == 0.0);

        // The VU low-pass: unit gain at DC and a quality of 0.45 at its 2 Hz corner.
        EXPECT_NEAR (magnitude (dsp.vuFilter, 0.0, c.rate), 1.0, 1.0e-6);
        // At its corner a second-order low-pass has a gain equal to its quality.
        EXPECT_NEAR (magnitude (dsp.vuFilter, 2.0, c.rate), 0.45, 1.0e-6) << c.rate;

        // The shelves start flat: a first-order section whose zero cancels its pole.
        for (const auto& [index, corner] : { std::pair { (int) VLM::SmoothedParam::bassShelf, 95.0 },
                                             std::pair { (int) VLM::SmoothedParam::trebleShelf, 650.0 } })
        {
            // Each shelf takes five consecutive smoothed values in the order b0, b1, a1, b2, a2.
            // The shelf is flat when b0 is 1 and b1 equals a1.
            const double* s = dsp.targetValues + index;
            const double k = std::tan (0.5 * twoPi * corner / B);
            EXPECT_EQ (s[0], 1.0);
            EXPECT_NEAR (s[1], (k - 1.0) / (k + 1.0), 1.0e-12) << corner;
            EXPECT_EQ (s[1], s[2]);
            EXPECT_TRUE (s[3] == 0.0 && s[4] == 0.0);
        }
    }
}

TEST (PrepareTables, SaturationTableAndOscillators)
{
    Engine engine;
    auto& dsp = *engine.dsp;
    dsp.prepare (44100.0, 64, 2, 2);

    EXPECT_EQ (dsp.saturationRange, 16.0);
    EXPECT_EQ (dsp.saturationIndexScale, 1.0 / 16.0);
    EXPECT_NEAR (dsp.saturationTable[0], 2.0 / std::sqrt (VLM::Constants::pi), 1.0e-15); // erf(x)/x at x -> 0
    // Entry k holds erf (x) / x at x = 16 * k / 2047, so the 2048 entries run from 0 to 16 with
    // both ends included.
    EXPECT_NEAR (dsp.saturationTable[1], std::erf (16.0 / 2047.0) / (16.0 / 2047.0), 1.0e-14);
    EXPECT_NEAR (dsp.saturationTable[2047], 1.0 / 16.0, 1.0e-14); // erf(16) is 1
    // erf (x) / x falls steadily for positive x, so an entry out of order would reveal a wrong
    // step or index.
    for (int k = 1; k < 2048; ++k)
        ASSERT_LT (dsp.saturationTable[k], dsp.saturationTable[k - 1]) << k;

    EXPECT_EQ (dsp.humOscillator.frequency, 60.0);
    EXPECT_EQ (dsp.humOscillator.period, 1.0 / 60.0);
    EXPECT_EQ (dsp.humOscillator.phaseOffset, 0.0);
    // The amplitude is linear, about 0.0733 for -22.7 dB.
    EXPECT_NEAR (20.0 * std::log10 (dsp.humAmplitude), -22.7, 1.0e-9);
    EXPECT_EQ (dsp.dropoutOscillator.frequency, 4.0);
    EXPECT_EQ (dsp.dropoutOscillator.period, 0.25);
    for (const auto& lfo : dsp.wowLfos)
    {
        EXPECT_GE (lfo.phaseOffset, 0.0);
        EXPECT_LT (lfo.phaseOffset, twoPi);
    }
}

//==============================================================================
TEST (PrepareSideEffects, UnchangedCallKeepsStateAndClearsSignals)
{
    Engine engine;
    auto& dsp = *engine.dsp;
    dsp.prepare (48000.0, 256, 2, 2);

    dsp.setParameter (VLM::Param::power, 0.0f); // power off
    // Neither this target nor the switched-off power is a default, so their survival shows that an
    // unchanged call does not reset the parameters.
    dsp.targetValues[VLM::SmoothedParam::headDelayOf (1)] = 12345.5;
    // Moves the smoothed values away from their targets, so that the later comparison proves
    // prepare brought them back.
    for (auto& v : dsp.smoothedValues)
        v = -7.0;
    for (auto* ring : channelRingsOf (dsp))
    {
        // Marks the second channel and moves its write position, because isCleared looks at both
        // samples and positions.
        ring->store (1, 0.5);
        ring->advance (1);
    }
    // Marks elements deep inside the state arrays, so that a reset reaching just the first stage
    // or channel would be noticed.
    dsp.recordLowPassState[3][1][0] = 0.25;
    dsp.tapeBassState[2][1][0] = 0.25;
    dsp.trebleShelfState[1][1] = 0.25;
    dsp.headFeedbackSignal[0][1] = 0.25;
    dsp.vuState[2] = 0.25;
    dsp.vuLevel = 0.25;
    dsp.wowLfos[2].time[1] = 0.125;
    dsp.dropoutCounter[1] = 7.0;

    // Equal pointers after the second call mean that the rings were cleared in place.
    const auto ringsBefore = ringsOf (dsp);
    double phases[3];
    for (int i = 0; i < 3; ++i)
        phases[i] = dsp.wowLfos[i].phaseOffset;
    double targets[VLM::KV637Dsp::numSmoothed];
    std::copy (std::begin (dsp.targetValues), std::end (dsp.targetValues), targets);

    dsp.prepare (48000.0, 256, 2, 2);

    EXPECT_TRUE (dsp.isReady);
    EXPECT_EQ (ringsOf (dsp), ringsBefore) << "nothing is reallocated";
    for (auto* ring : ringsOf (dsp))
        EXPECT_TRUE (isCleared (*ring));
    for (int j = 0; j < VLM::KV637Dsp::numSmoothed; ++j)
    {
        EXPECT_EQ (dsp.targetValues[j], targets[j]) << j;
        EXPECT_EQ (dsp.smoothedValues[j], targets[j]) << j;
    }
    EXPECT_FALSE (dsp.isPowerOn);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (dsp.wowLfos[i].phaseOffset, phases[i]);
    EXPECT_EQ (dsp.recordLowPassState[3][1][0], 0.0);
    EXPECT_EQ (dsp.tapeBassState[2][1][0], 0.0);
    EXPECT_EQ (dsp.trebleShelfState[1][1], 0.0);
    EXPECT_EQ (dsp.headFeedbackSignal[0][1], 0.0);
    EXPECT_EQ (dsp.vuState[2], 0.0);
    EXPECT_EQ (dsp.vuLevel.load(), 0.0);
    EXPECT_EQ (dsp.wowLfos[2].time[1], 0.0);
    EXPECT_EQ (dsp.dropoutCounter[1], 7.0) << "the dropout count carries across a prepare";
}

TEST (PrepareSideEffects, BlockSizeChangeRebuildsEverything)
{
    Engine engine;
    auto& dsp = *engine.dsp;
    dsp.prepare (48000.0, 256, 2, 2);
    dsp.setParameter (VLM::Param::power, 0.0f);

    const auto ringsBefore = ringsOf (dsp);
    const double phase = dsp.wowLfos[0].phaseOffset;

    dsp.prepare (48000.0, 512, 2, 2);

    ASSERT_TRUE (dsp.isReady);
    const auto ringsAfter = ringsOf (dsp);
    for (size_t i = 0; i < ringsAfter.size(); ++i)
    {
        if (i == 3 || i == 4)
            continue; // the response's histories: no resampling at 48 kHz
        EXPECT_NE (ringsAfter[i], ringsBefore[i]) << "ring " << i;
        // A replaced ring stays alive as the predecessor of the new one. The old and new addresses
        // are therefore different objects, and the old pointer must be found there.
        EXPECT_EQ (ringsAfter[i]->predecessor, ringsBefore[i]) << "ring " << i;
    }
    EXPECT_NE (dsp.wowLfos[0].phaseOffset, phase) << "the LFO phases are drawn again";
    EXPECT_TRUE (dsp.isPowerOn) << "the parameters are back at their defaults";
    EXPECT_EQ (dsp.targetValues[VLM::SmoothedParam::power], 1.0);
    EXPECT_EQ (dsp.convolverHeadBlockSize, 512u);
}

TEST (PrepareSideEffects, NoChannelsAndEmptyBlocks)
{
    Engine engine;
    auto& dsp = *engine.dsp;

    // A first call with nothing at all builds nothing.
    dsp.prepare (0.0, 0, 0, 0);
    // The count of smoothed values is already set when prepare gives up on the rate of 0.
    EXPECT_EQ (dsp.numSmoothedValues, 89u);
    EXPECT_FALSE (dsp.isReady);
    EXPECT_EQ (dsp.headDelayLines[0]->length, 0);

    struct Case
    {
        int inputs, outputs, block;
    };
    for (const auto& c : { Case { 0, 2, 512 }, Case { 2, 0, 512 }, Case { 0, 0, 0 }, Case { 2, 2, 0 }, Case { 1, 2, 64 },
                           Case { 12, 10, 64 } }) // more channels than slots: the first eight
    {
        dsp.prepare (48000.0, c.block, c.inputs, c.outputs);
        ASSERT_TRUE (dsp.isReady);
        // The smallest of inputs, outputs and eight slots: inputs 1 and outputs 2 give one
        // channel, inputs 12 and outputs 10 give eight.
        const int n = std::min ({ c.inputs, c.outputs, 8 });
        for (auto* ring : channelRingsOf (dsp))
            EXPECT_EQ (ring->numChannels, n);
        EXPECT_EQ (dsp.impulseResponse.size(), 218453u) << "the reverb is built without channels too";

        // Channels beyond the engine's are left alone.
        const int hostChannels = std::max (c.inputs, c.outputs);
        std::vector<std::vector<float>> buffers ((size_t) hostChannels, std::vector<float> ((size_t) c.block, 0.5f));
        std::vector<float*> channels;
        for (auto& buffer : buffers)
            channels.push_back (buffer.data());
        // Input and output are the same buffers. The second call, with zero samples, must be
        // accepted as well.
        dsp.process (c.block, channels.data(), channels.data());
        dsp.process (0, channels.data(), channels.data());
        for (int ch = n; ch < hostChannels; ++ch)
            for (float v : buffers[(size_t) ch])
                ASSERT_EQ (v, 0.5f);
    }
}

TEST (PrepareSideEffects, UnusableConfigurationLeavesTheEngineSilent)
{
    Engine engine;
    auto& dsp = *engine.dsp;
    std::vector<float> left (64), right (64);
    float* channels[] = { left.data(), right.data() };

    struct Case
    {
        double rate;
        int block;
    };
    // Zero, negative, NaN and infinite rates are refused, as are 999 and 768001 Hz. PrepareFilters
    // shows that 1000 Hz is still accepted.
    const Case cases[] = {
        { 0.0, 64 }, { -48000.0, 64 }, { std::nan (""), 64 }, { HUGE_VAL, 64 }, { 999.0, 64 }, { 768001.0, 64 }
    };
    for (const auto& c : cases)
    {
        // Starts from a working engine, so the refused call has to switch it off and not merely
        // leave it unprepared.
        dsp.prepare (48000.0, 64, 2, 2);
        ASSERT_TRUE (dsp.isReady);

        dsp.prepare (c.rate, c.block, 2, 2);
        EXPECT_FALSE (dsp.isReady) << c.rate << " Hz, block " << c.block;
        // The buffers are processed in place. Starting at 0.5 shows that silence is written and
        // not just left over.
        std::fill (left.begin(), left.end(), 0.5f);
        std::fill (right.begin(), right.end(), 0.5f);
        dsp.process (64, channels, channels);
        for (size_t i = 0; i < left.size(); ++i)
            ASSERT_TRUE (left[i] == 0.0f && right[i] == 0.0f) << c.rate << " Hz, sample " << i;
    }
}

TEST (MemoryCheckPrepare, MemoryStaysAtTwoGenerations)
{
    Engine engine;
    auto& dsp = *engine.dsp;

    // Neighbouring rates differ, so the steps rebuild the rings and would form a growing chain if
    // old ones were kept.
    const double rates[] = { 44100.0, 32000.0, 96000.0, 48000.0, 32000.0 }; // 32 kHz also rebuilds the response's histories
    for (double rate : rates)
    {
        dsp.prepare (rate, 128, 2, 2);
        ASSERT_TRUE (dsp.isReady);
        for (auto* ring : ringsOf (dsp))
        {
            if (ring->predecessor != nullptr)
            {
                // A ring may keep the one it replaced, but that one must have let go of its own
                // predecessor. Otherwise memory would grow with each change of rate.
                EXPECT_EQ (ring->predecessor->predecessor, nullptr) << rate;
            }
        }
    }
}

//==============================================================================
TEST (MemoryCheckPrepare, FailedAllocationLeavesTheEngineSilentUntilAPrepareSucceeds)
{
    Engine engine;
    auto& dsp = *engine.dsp;

    // A cheap configuration that still reallocates everything, in turns of two block sizes.
    constexpr double rate = 11025.0;
    constexpr int blocks[] = { 2048, 4096 };
    int block = blocks[0];
    dsp.prepare (rate, block, 2, 2);
    ASSERT_TRUE (dsp.isReady);

    std::vector<float> left ((size_t) blocks[1]), right ((size_t) blocks[1]);
    float* channels[] = { left.data(), right.data() };

    long failures = 0;
    // Each round makes the allocation numbered index fail. The loop ends once index is beyond the
    // last allocation of a prepare, so that nothing fires and the prepare succeeds.
    for (long index = 0;; ++index)
    {
        // Changing the block size makes prepare allocate everything again. With an unchanged size
        // it would reuse its buffers and there would be nothing to fail.
        block = block == blocks[0] ? blocks[1] : blocks[0];
        {
            // The inner braces limit the forced failure to this one prepare, so the checks and the
            // second prepare allocate normally. prepare has to absorb the failure itself, as
            // nothing here catches an exception.
            const kvtest::AllocationCounter::FailAt failAt (index);
            dsp.prepare (rate, block, 2, 2);
            if (! kvtest::AllocationCounter::FailAt::fired())
            {
                EXPECT_TRUE (dsp.isReady);
                break;
            }
        }
        ++failures;

        ASSERT_FALSE (dsp.isReady) << "allocation " << index;
        std::fill (left.begin(), left.end(), 0.5f);
        std::fill (right.begin(), right.end(), 0.5f);
        dsp.process (block, channels, channels);
        for (int i = 0; i < block; ++i)
            ASSERT_TRUE (left[(size_t) i] == 0.0f && right[(size_t) i] == 0.0f) << "allocation " << index << ", sample " << i;
        dsp.processBypassed (block, channels, channels); // touches no half-built ring

        // The same configuration again builds the engine.
        dsp.prepare (rate, block, 2, 2);
        ASSERT_TRUE (dsp.isReady) << "allocation " << index;
    }

    RecordProperty ("failedAllocations", std::to_string (failures));
    EXPECT_GT (failures, 40); // every ring, vector and response buffer was made to fail once
}

} // namespace
