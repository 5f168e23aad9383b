/*
 * Hands raw parameter values to the engine's setParameter and checks the numbers this leaves in
 * targetValues and in the plain fields beside it. A fixture prepares a processor and works
 * directly on the engine inside it, so targets are read without running audio. Where a parameter
 * must change nothing, two snapshots of the mapping's output are compared bit for bit; filters are
 * judged by their frequency response at chosen points. Engine state persists between the steps of
 * one test, so scaling factors are set before the parameters that use them, and some tables depend
 * on their row order.
 */
#include "dsp/Constants.h"
#include "dsp/KV637Dsp.h"
#include "dsp/ParameterIndex.h"
#include "processor/KV637Processor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <string>
#include <vector>

namespace
{
using VLM::KV637Dsp;
using VLM::Constants::pi;
namespace SP = VLM::SmoothedParam;
namespace Param = VLM::Param;

// Raw defaults by parameter index, as the processor's parameter table gives them.
constexpr float defaults[Param::count] = {
    1,    0.5f, 0.5f, 0,    0.5f, 0,    0,    0, 0,    0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f,
    0.5f, 0.5f, 0,    0.5f, 0.5f, 0.5f, 0.5f, 0, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0,    0,
};

/** Everything the mapping writes: all 89 targets, the raw copies, flags and tap state,
    the hiss shelf and the glide arming, as named numbers so that a failure names the field. */
std::vector<std::pair<std::string, double>> mappingState (const KV637Dsp& e)
{
    std::vector<std::pair<std::string, double>> s;
    // Targets are labelled by index alone, so a failure such as "target 12" has to be looked up in
    // the SmoothedParam indices.
    for (int j = 0; j < KV637Dsp::numSmoothed; ++j)
        s.emplace_back ("target " + std::to_string (j), e.targetValues[j]);

    s.emplace_back ("isPowerOn", e.isPowerOn.load() ? 1 : 0);
    s.emplace_back ("dryLevel", e.dryLevel);
    s.emplace_back ("dryMute", e.dryMute);
    s.emplace_back ("mode", e.mode);
    s.emplace_back ("reverbVolume", e.reverbVolume);
    s.emplace_back ("repeatRate", e.repeatRate);
    s.emplace_back ("tapeTreble", e.tapeTreble);
    s.emplace_back ("tapeBass", e.tapeBass);
    for (int h = 0; h < 3; ++h)
    {
        s.emplace_back ("headLevel " + std::to_string (h), e.headLevel[h]);
        s.emplace_back ("headPosition " + std::to_string (h), e.headPosition[h]);
        s.emplace_back ("glideTarget " + std::to_string (h), e.glideTarget[h]);
        s.emplace_back ("glideDirection " + std::to_string (h), e.glideDirection[h]);
        s.emplace_back ("glideDone " + std::to_string (h), e.glideDone[h] ? 1 : 0);
    }
    s.emplace_back ("syncEnabled", e.syncEnabled ? 1 : 0);
    s.emplace_back ("dropoutsEnabled", e.dropoutsEnabled ? 1 : 0);
    s.emplace_back ("dropoutThreshold", e.dropoutThreshold);
    s.emplace_back ("tapRunning", e.tapRunning ? 1 : 0);
    s.emplace_back ("tapPending", e.tapPending ? 1 : 0);
    s.emplace_back ("tapCounter", e.tapCounter);
    s.emplace_back ("tapCounterLimit", e.tapCounterLimit);
    s.emplace_back ("tapInterval", e.tapInterval);
    // The five coefficients share one label and go in as b0, b1, a1, b2, a2; the first three are
    // in the order firstOrderResponse reads them.
    for (double c : { e.hissShelf.b0, e.hissShelf.b1, e.hissShelf.a1, e.hissShelf.b2, e.hissShelf.a2 })
        s.emplace_back ("hissShelf", c);
    return s;
}

// Bit-for-bit comparison; names every field that differs.
std::string changedFields (const std::vector<std::pair<std::string, double>>& before,
                           const std::vector<std::pair<std::string, double>>& after)
{
    std::string changed;
    // Entries are paired by position, so both lists must come from mappingState, which gives the
    // same length and order each time. memcmp is stricter than ==: it tells -0.0 from 0.0, and it
    // accepts a NaN with unchanged bits. The printed values have six decimals, so a difference in
    // the last bits can show the same number on both sides of the arrow.
    for (size_t k = 0; k < before.size(); ++k)
        if (std::memcmp (&before[k].second, &after[k].second, sizeof (double)) != 0)
            changed +=
                before[k].first + " (" + std::to_string (before[k].second) + " -> " + std::to_string (after[k].second) + ") ";
    return changed;
}

// Evaluates (b0 + b1/z) / (1 + a1/z) on the unit circle, with c holding b0, b1, a1 and w in
// radians per sample. At w = 0 this is (b0 + b1) / (1 + a1), the gain at DC; at w = pi it is (b0 -
// b1) / (1 - a1), the gain at half the sample rate.
std::complex<double> firstOrderResponse (const double* c, double w)
{
    const auto z1 = std::polar (1.0, -w);
    return (c[0] + c[1] * z1) / (1.0 + c[2] * z1);
}

// GoogleTest builds a new fixture for each test, so each starts with its own processor and nothing
// set in one test reaches the next.
class ParameterMapping : public ::testing::Test
{
protected:
    void SetUp() override { prepare (44100.0); }

    // Can be called again to change the rate, as DefaultsAtRate does after SetUp has prepared at
    // 44100. If the assertion fails during SetUp, the test body doesn't run.
    void prepare (double rate)
    {
        processor.prepareToPlay (rate, 512);
        ASSERT_GT (engine.oversamplingFactor, 0);
    }

    // The oversampled rate, which the filter tests use to turn Hz into radians per sample. With a
    // factor of 2 at 44100 it would be 88200; using the host rate there would put every corner at
    // the wrong frequency.
    double rate() const { return engine.oversamplingFactor * engine.sampleRate; }
    // Points into the live target array, so a later setParameter changes what the pointer shows.
    // Copy the values to keep them.
    const double* coefficients (int first) const { return engine.targetValues + first; }

    // Must stay declared before engine, because members are initialised in declaration order and
    // the reference is taken from this object's dsp pointer.
    VLM::KV637Processor processor;
    // Bound once at construction, so the tests rely on prepareToPlay keeping the same dsp object.
    KV637Dsp& engine = *static_cast<KV637Dsp*> (processor.dsp);
};

//==============================================================================
class DefaultsAtRate : public ParameterMapping, public ::testing::WithParamInterface<double>
{
};

// Ties the reset values to the parameter mapping: a default reached through setParameter must
// equal the reset one to the last bit, or the engine would start from slightly different targets
// than the host's defaults give.
TEST_P (DefaultsAtRate, HandingOverEveryDefaultChangesNothing)
{
    prepare (GetParam());
    // Give the rate-dependent factors non-trivial values, as a full prepare does.
    engine.maxWowDelaySamples = 1234;
    // Exactly 1 at 44100 but 0.91875 at 48000, so the higher rates show whether the factor is
    // treated alike on both paths.
    engine.reverbGainFactor = 44100.0 / GetParam();
    // Comes after the two assignments so that the reset, and the snapshot taken from it, sees the
    // new factors.
    engine.resetDspState();

    const auto reset = mappingState (engine);
    for (int index = 0; index < Param::count; ++index)
    {
        // Each step is compared with the one reset snapshot, not with the previous step, so a
        // deviation is reported again at later indices until something overwrites it. The first
        // index reported is the cause.
        engine.setParameter (index, defaults[index]);
        EXPECT_EQ (changedFields (reset, mappingState (engine)), "") << "index " << index;
    }
}

INSTANTIATE_TEST_SUITE_P (Rates, DefaultsAtRate, ::testing::Values (44100.0, 48000.0, 96000.0, 192000.0));

TEST_F (ParameterMapping, ResetGivesTheDefaultTargets)
{
    struct Case
    {
        int target;
        double expected;
    };
    // Several figures can be traced by hand: 0.5623 is 10^(-5/20), or -5 dB; 0.5559 is -5.1 dB;
    // 0.125 is 0.5 cubed; 0.36 is 0.6 squared; 0.7071 is cos(pi/4), a centred pan. Only the first
    // head has gain and the reverb is 0, which matches mode 0, "H1".
    const Case cases[] = {
        { SP::power, 1 },
        { SP::inputGain, 1 },
        { SP::outputDrive, 0.5623413251903491 },
        { SP::outputOn, 1 },
        { SP::floorLevel, 0.5 },
        { SP::wowDepth, 0 },
        { SP::motorSpeed, 0.6124999999999999 / 4 },
        { SP::dryPreampMix, 0 },
        { SP::headGainOf (0, 0), 1 },
        { SP::headGainOf (1, 7), 0 },
        { SP::headGainOf (2, 3), 0 },
        { SP::headPanOf (0, 0), 0.7071067811865476 },
        { SP::headPanOf (2, 1), 0.7071067811865476 },
        { SP::feedback, 0.125 },
        { SP::dryGain, 0.5559042572704036 },
        { SP::tapeSend, 1 },
        { SP::echoVolume, 0.5 },
        { SP::reverbLevel, 0 },
        { SP::headroom, 0.3600000000000001 },
    };

    engine.resetDspState();
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ (engine.targetValues[c.target], c.expected) << "target " << c.target;

    EXPECT_TRUE (engine.isPowerOn.load());
    EXPECT_FALSE (engine.syncEnabled);
    EXPECT_FALSE (engine.dropoutsEnabled);
    EXPECT_EQ (engine.dropoutThreshold, 60);
    // Flat shelves.
    EXPECT_EQ (engine.targetValues[SP::bassShelf], 1.0);
    // With b0 = 1 and b1 equal to a1, numerator and denominator are the same, so the gain is 1 at
    // every frequency whatever value the two share.
    EXPECT_EQ (engine.targetValues[SP::bassShelf + 1], engine.targetValues[SP::bassShelf + 2]);
    EXPECT_EQ (engine.targetValues[SP::trebleShelf], 1.0);
    EXPECT_EQ (engine.targetValues[SP::trebleShelf + 1], engine.targetValues[SP::trebleShelf + 2]);
}

//==============================================================================
TEST_F (ParameterMapping, LevelToGain)
{
    struct Case
    {
        float value;
        double gain;
    };
    // The middle of the range is 0 dB and the top +12 dB, since 10^(12/20) is 3.981. A value of
    // 1e-5 counts as silence and gives exactly 0.
    const Case cases[] = { { 0.0f, 0.0 }, { 1.0e-5f, 0.0 }, { 0.5f, 1.0 }, { 1.0f, 3.9810717055349722 } };

    for (const auto& c : cases)
    {
        EXPECT_DOUBLE_EQ (KV637Dsp::levelToGain (c.value), c.gain) << c.value;
        // The same values go through the input volume, which shows that this parameter uses the
        // levelToGain curve unchanged.
        engine.setParameter (Param::inVol, c.value);
        EXPECT_DOUBLE_EQ (engine.targetValues[SP::inputGain], c.gain) << c.value;
    }
    // Just above the silence threshold the table's bottom, -60 dB, applies.
    EXPECT_NEAR (KV637Dsp::levelToGain (2.0e-5f), 1.0e-3, 1.0e-6);
}

TEST_F (ParameterMapping, SingleTargets)
{
    // A round number that keeps the wow rows easy to follow: 300 / 3 = 100 at full depth, 300 *
    // 0.149 / 3 = 14.9 at half. It has to be set before the loop, because the depth is worked out
    // when the parameter is handed over.
    engine.maxWowDelaySamples = 300;

    struct Case
    {
        int index;
        float value;
        int target;
        double expected;
    };
    // Send runs backwards: 1 takes the signal off the tape and 0 puts it on. In the third wow row
    // 0.0625 lies 0.625 of the way to a table entry at 0.1, giving 300 * 0.009375 / 3 = 0.9375.
    // The headroom ends are 0.2 squared and 1 squared.
    const Case cases[] = {
        { Param::power, 0.0f, SP::power, 0 },
        { Param::power, 1.0f, SP::power, 1 },
        { Param::floor, 0.25f, SP::floorLevel, 0.25 },
        { Param::wowFlutter, 1.0f, SP::wowDepth, 100 }, // the whole range over three LFO terms
        { Param::wowFlutter, 0.5f, SP::wowDepth, 300 * 0.149 / 3 },
        { Param::wowFlutter, 0.0625f, SP::wowDepth, 300 * (0.015 * 0.625) / 3 }, // between the first two entries
        { Param::send, 1.0f, SP::tapeSend, 0 },
        { Param::send, 0.0f, SP::tapeSend, 1 },
        { Param::dryPre, 1.0f, SP::dryPreampMix, 1 },
        { Param::dryPre, 0.0f, SP::dryPreampMix, 0 },
        { Param::motorAcc, 0.0f, SP::motorSpeed, 0.1 / 4 },
        { Param::motorAcc, 1.0f, SP::motorSpeed, 4.2 / 4 },
        { Param::feedback, 0.5f, SP::feedback, 0.125 },
        { Param::feedback, 1.0f, SP::feedback, 1 },
        { Param::echoVolume, 0.25f, SP::echoVolume, 0.25 },
        { Param::outVol, 0.0f, SP::outputOn, 0 },
        { Param::outVol, 1.0f, SP::outputOn, 1 },
        { Param::outVol, 1.0f, SP::outputDrive, 0.03548133892335753 }, // +29 dB after the division
        { Param::headroom, 0.0f, SP::headroom, 0.04000000000000001 },
        { Param::headroom, 1.0f, SP::headroom, 1 },
    };

    for (const auto& c : cases)
    {
        engine.setParameter (c.index, c.value);
        EXPECT_NEAR (engine.targetValues[c.target], c.expected, 1.0e-12) << "index " << c.index << " at " << c.value;
    }
}

TEST_F (ParameterMapping, DryMuteOverDryLevel)
{
    // The dry level has a curve of its own: 0.5 gives -5.1 dB here, where levelToGain gives 0 dB.
    // Both reach +12 dB at 1.
    const double atHalf = 0.5559042572704036, atFull = 3.9810717055349722;
    struct Step
    {
        int index;
        float value;
        double dryGain;
    };
    // Each row builds on the one before, so the order matters. The level of 1 arrives while muted
    // and is only stored; unmuting must then give 3.981, not the 0.556 that was in force when the
    // mute began.
    const Step steps[] = {
        { Param::dryLevel, 0.5f, atHalf }, { Param::dryMute, 1.0f, 0 }, // muted
        { Param::dryLevel, 1.0f, 0 },                                   // a new level while muted stays silent
        { Param::dryMute, 0.0f, atFull },                               // unmuting restores the stored level
        { Param::dryLevel, 0.0f, 0 },      { Param::dryLevel, 0.25f, std::pow (10.0, -32.55 / 20.0) },
    };

    for (const auto& s : steps)
    {
        engine.setParameter (s.index, s.value);
        EXPECT_NEAR (engine.targetValues[SP::dryGain], s.dryGain, 1.0e-12) << "index " << s.index << " at " << s.value;
    }
}

TEST_F (ParameterMapping, ModeRowsWeighHeadsAndReverb)
{
    // Differs from 1 so that a reverb level computed without the factor would fail.
    engine.reverbGainFactor = 44100.0 / 48000.0;
    // The three heads get different gains, 1, 3.981 and 1.995, so that a swapped head shows up as
    // a wrong number.
    engine.setParameter (Param::h1Level, 0.5f);  // head 1: 0 dB
    engine.setParameter (Param::h2Level, 1.0f);  // head 2: +12 dB
    engine.setParameter (Param::h3Level, 0.75f); // head 3: +6 dB
    engine.setParameter (Param::reverbVolume, 0.8f);
    const double headGain[3] = { 1.0, std::pow (10.0, 0.6), std::pow (10.0, 0.3) };
    // Starts from the float 0.8f, which is about 1.2e-8 above 0.8. The check below allows only
    // 1e-15, so a plain double 0.8 would fail. The result is about 0.0754.
    const double fullReverb = (double) 0.8f * (44100.0 / 48000.0) * 0.10256519262514074;

    struct Row
    {
        const char* name;
        int h1, h2, h3, reverb;
    };
    // The position in this table is the mode number. Mode 7, "H1+H2+Rvb", for example, expects
    // head gains 1, 3.981 and 0 with the reverb at 0.0754.
    const Row rows[12] = {
        { "H1", 1, 0, 0, 0 },        { "H2", 0, 1, 0, 0 },        { "H3", 0, 0, 1, 0 },      { "H2+H3", 0, 1, 1, 0 },
        { "H1+Rvb", 1, 0, 0, 1 },    { "H2+Rvb", 0, 1, 0, 1 },    { "H3+Rvb", 0, 0, 1, 1 },  { "H1+H2+Rvb", 1, 1, 0, 1 },
        { "H2+H3+Rvb", 0, 1, 1, 1 }, { "H1+H3+Rvb", 1, 0, 1, 1 }, { "All+Rvb", 1, 1, 1, 1 }, { "Rvb", 0, 0, 0, 1 },
    };

    // Only the mode changes here, so the levels set above must survive each switch, including
    // through modes that silence their head. All eight slots of a head carry the same gain.
    for (int mode = 0; mode < 12; ++mode)
    {
        engine.setParameter (Param::mode, (float) mode);
        const int weight[3] = { rows[mode].h1, rows[mode].h2, rows[mode].h3 };
        for (int head = 0; head < 3; ++head)
            for (int ch = 0; ch < 8; ++ch)
                EXPECT_NEAR (engine.targetValues[SP::headGainOf (head, ch)], weight[head] * headGain[head], 1.0e-12)
                    << rows[mode].name << " head " << head + 1 << " slot " << ch;
        EXPECT_NEAR (engine.targetValues[SP::reverbLevel], rows[mode].reverb * fullReverb, 1.0e-15) << rows[mode].name;
    }
}

TEST_F (ParameterMapping, ShelvesBoostAndCutBySixDecibels)
{
    const double sixDb = std::pow (10.0, 6.0 / 20.0);
    struct Case
    {
        int index;
        float value;
        int first;
        double dcGain, nyquistGain;
    };
    // The bass shelf acts at DC and leaves the top at 1; the treble shelf does the reverse. Six
    // decibels is a factor of 1.995, and the cut is its reciprocal, 0.501.
    const Case cases[] = {
        { Param::bass, 1.0f, SP::bassShelf, sixDb, 1 },     { Param::bass, 0.5f, SP::bassShelf, 1, 1 },
        { Param::bass, 0.0f, SP::bassShelf, 1 / sixDb, 1 }, { Param::treble, 1.0f, SP::trebleShelf, 1, sixDb },
        { Param::treble, 0.5f, SP::trebleShelf, 1, 1 },     { Param::treble, 0.0f, SP::trebleShelf, 1, 1 / sixDb },
    };

    for (const auto& c : cases)
    {
        engine.setParameter (c.index, c.value);
        const double* k = coefficients (c.first);
        EXPECT_NEAR (std::abs (firstOrderResponse (k, 0.0)), c.dcGain, 1.0e-9) << c.index << " at " << c.value;
        EXPECT_NEAR (std::abs (firstOrderResponse (k, pi)), c.nyquistGain, 1.0e-9) << c.index << " at " << c.value;
        // firstOrderResponse ignores these two second-order coefficients, so they must be exactly
        // 0 for its result to describe the whole filter.
        EXPECT_EQ (k[3], 0.0);
        EXPECT_EQ (k[4], 0.0);
        if (c.value == 0.5f)
        {
            EXPECT_EQ (k[0], 1.0);
            EXPECT_EQ (k[1], k[2]);
        }
    }

    // The cut is the boost's inverse: their product passes every frequency unchanged.
    for (const int index : { Param::bass, Param::treble })
    {
        const int first = index == Param::bass ? SP::bassShelf : SP::trebleShelf;
        engine.setParameter (index, 1.0f);
        double boost[5];
        // The boost must be copied out, because setting the parameter to 0 next overwrites the
        // same five targets.
        std::memcpy (boost, coefficients (first), sizeof (boost));
        engine.setParameter (index, 0.0f);
        for (const double hz : { 20.0, 95.0, 650.0, 5000.0 })
        {
            const double w = 2 * pi * hz / rate();
            // Subtracting 1 from the complex product before taking the magnitude checks phase as
            // well as gain.
            EXPECT_NEAR (std::abs (firstOrderResponse (boost, w) * firstOrderResponse (coefficients (first), w) - 1.0), 0.0,
                         1.0e-9)
                << index << " at " << hz << " Hz";
        }
    }
}

TEST_F (ParameterMapping, TapeBassCorners)
{
    struct Case
    {
        float value;
        double cornerHz;
    };
    // The scale is far from linear: a straight line from 10 to 2200 Hz would give 1105 Hz at 0.5,
    // while 72 Hz is expected.
    const Case cases[] = { { 0.0f, 10 }, { 0.5f, 72 }, { 1.0f, 2200 }, { 0.65f, 275 }, { 0.8f, 800 }, { 0.55f, 111 } };

    for (const auto& c : cases)
    {
        engine.setParameter (Param::tapeBass, c.value);
        const double* k = coefficients (SP::bassCutFilter);
        // At its corner a first-order filter passes sqrt(0.5), about 0.707 or -3 dB. Together with
        // 0 at DC and 1 at half the sample rate, this pins down a high-pass.
        EXPECT_NEAR (std::abs (firstOrderResponse (k, 2 * pi * c.cornerHz / rate())), std::sqrt (0.5), 2.0e-4) << c.value;
        EXPECT_NEAR (std::abs (firstOrderResponse (k, 0.0)), 0.0, 1.0e-12) << c.value;
        EXPECT_NEAR (std::abs (firstOrderResponse (k, pi)), 1.0, 1.0e-12) << c.value;
        EXPECT_EQ (k[3], 0.0);
        EXPECT_EQ (k[4], 0.0);
    }
}

TEST_F (ParameterMapping, PanSpreadsChannelZeroAgainstTheOthers)
{
    for (int head = 0; head < 3; ++head)
    {
        engine.setParameter (Param::headPan (head), 0.0f);
        // Values at the ends and centre fit a quarter circle: channel 0 follows cos(v * pi / 2)
        // and the others sin(v * pi / 2), so the centre gives 0.7071 to both sides.
        EXPECT_EQ (engine.targetValues[SP::headPanOf (head, 0)], 1.0);
        for (int ch = 1; ch < 8; ++ch)
            EXPECT_EQ (engine.targetValues[SP::headPanOf (head, ch)], 0.0) << head << " " << ch;

        engine.setParameter (Param::headPan (head), 1.0f);
        // This is cos(pi / 2) in double precision: pi / 2 can't be held exactly, so the result is
        // a tiny residue, not 0.
        EXPECT_NEAR (engine.targetValues[SP::headPanOf (head, 0)], 6.123233995736766e-17, 1.0e-30);
        for (int ch = 1; ch < 8; ++ch)
            EXPECT_EQ (engine.targetValues[SP::headPanOf (head, ch)], 1.0) << head << " " << ch;
    }
}

TEST_F (ParameterMapping, DropoutThresholds)
{
    struct Case
    {
        float value;
        bool enabled;
        int threshold;
    };
    // The thresholds fit 60 - 48 * value as a whole number: 0.25 gives 48 and 1 gives 12. At 0.01
    // that is 59.52 and 60 is expected, the same as when disabled, so only the flag tells 0 from a
    // very small setting.
    const Case cases[] = { { 0.0f, false, 60 },
                           { 0.01f, true, 60 },
                           { 0.25f, true, 48 },
                           { 0.5f, true, 36 },
                           { 1.0f, true, 12 } };

    for (const auto& c : cases)
    {
        engine.setParameter (Param::dropouts, c.value);
        EXPECT_EQ (engine.dropoutsEnabled, c.enabled) << c.value;
        EXPECT_EQ (engine.dropoutThreshold, c.threshold) << c.value;
    }
}

TEST_F (ParameterMapping, HandOversThatDoNothing)
{
    struct Case
    {
        int index;
        float value;
    };
    const Case cases[] = {
        // tap values below 1, releases included
        { Param::tapTempo, 0.0f },
        { Param::tapTempo, 0.5f },
        { Param::tapTempo, 0.999f },
        { -1, 1.0f },
        { Param::count, 1.0f },
        { 63, 1.0f },
        { 1000, 0.0f },
    };

    // Taken once, so all the rows together must leave the engine as it was. The indices cover -1,
    // the first one past the end and two far beyond it.
    const auto before = mappingState (engine);
    for (const auto& c : cases)
    {
        engine.setParameter (c.index, c.value);
        EXPECT_EQ (changedFields (before, mappingState (engine)), "") << "index " << c.index << " at " << c.value;
    }

    // Shows that the tap parameter does respond, so the unchanged states above come from the
    // values being below 1. Since 0.999 did nothing, the value isn't rounded first.
    engine.setParameter (Param::tapTempo, 1.0f);
    EXPECT_TRUE (engine.tapRunning) << "a value of 1 is a press";
}

} // namespace
