/*
 * Tests the control side of a tape delay engine: how knob values, host tempo and tap presses
 * become head delays, filter coefficients and parameter write-backs. The TapeControl tests set
 * engine fields and call setParameter directly, advance time through hostSamples, and read targets
 * in samples at the oversampled rate. A recording processor sits between engine and host, so a
 * test can tell a value written back from one merely computed. The last tests go through
 * ProcessorRig and processBlock, where a parameter change reaches the engine at the next block
 * start.
 */
#include "dsp/Constants.h"
#include "dsp/KV637Dsp.h"
#include "dsp/ParameterIndex.h"
#include "processor/KV637Processor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <memory>
#include <set>
#include <vector>

namespace
{
using VLM::KV637Dsp;
using VLM::Constants::pi;
namespace SP = VLM::SmoothedParam;
namespace Param = VLM::Param;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

/** The processor with the engine's write-backs recorded before they are passed on. */
class RecordingProcessor : public VLM::KV637Processor
{
public:
    // The index counts as the Param constants do, while HostSide records the host's numbering, so
    // the two lists must not be compared directly. The value is the normalised one.
    struct Call
    {
        int index;
        float value;
    };

    void setParameterAsCompleteGesture (int index, float value) override
    {
        calls.push_back ({ index, value });
        // Passing the call on matters: WriteBackSettlesUnderSync needs the value to reach the real
        // parameter and come back through updateDspParameters.
        VLM::KV637Processor::setParameterAsCompleteGesture (index, value);
    }

    std::vector<Call> calls;
};

/** Counts what JUCE passes on to a host: gestures and value changes, by host number. */
struct HostSide : public juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        changes.push_back ({ index, value });
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++gestures; }

    std::vector<std::pair<int, float>> changes;
    int gestures = 0;
};

// Inverts the knob's law of 1000 - 990 * value milliseconds: 500 ms gives 500 / 990, about 0.505,
// and 1000 ms gives 0. The arithmetic stays in float because results are compared with EXPECT_EQ,
// where one last bit decides.
float repeatRateFor (double ms)
{
    return (1000.0f - (float) ms) / 990.0f;
}

// Evaluates the filter on the unit circle, with w in radians per sample: 0 is DC and pi is
// Nyquist. a1 is taken with its sign in the denominator, so a filter that stores it negated would
// have to flip it first.
std::complex<double> firstOrderResponse (double b0, double b1, double a1, double w)
{
    const auto z1 = std::polar (1.0, -w);
    return (b0 + b1 * z1) / (1.0 + a1 * z1);
}

class TapeControl : public ::testing::Test
{
protected:
    void SetUp() override { prepare (44100.0); }

    void prepare (double rate, int blockSize = 441)
    {
        processor.prepareToPlay (rate, blockSize);
        // A fatal assertion needs a function returning void and leaves only this function, not the
        // calling test.
        ASSERT_GT (engine.oversamplingFactor, 0);
        // Cleared last, so that nothing written during preparation counts as a write-back of the
        // test.
        processor.calls.clear();
    }

    // After SetUp this is 4 * 44100 = 176400 Hz, so samplesFor (500) is 88200. It follows the
    // engine, so expectations must be worked out after prepare, not before.
    double rate() const { return engine.oversamplingFactor * engine.sampleRate; }
    double samplesFor (double ms) const { return ms * rate() / 1000.0; }
    // Eight seconds of samples cut to a whole number, less two: 8 * 176400 - 2 = 1411198 after
    // SetUp.
    double lineLimit() const { return (double) (int) (8.0 * rate()) - 2.0; }

    // The per-host-sample tape work in the signal chain's order: the tape update, the tap
    // counter, then one glide step per oversampled sub-sample.
    void hostSamples (int count)
    {
        for (int i = 0; i < count; ++i)
        {
            // A tap interval left pending before this call is consumed here, in the first host
            // sample. countTap runs once per host sample, so the tap counter advances at the host
            // rate and not the oversampled one.
            engine.updateTape();
            engine.countTap();
            for (int k = 0; k < engine.oversamplingFactor; ++k)
                engine.stepGlide();
        }
    }

    // Ends the ramps at once, so that a later change starts from a known place. Directions and
    // published delay targets are left as they were.
    void settleGlides()
    {
        for (int h = 0; h < 3; ++h)
        {
            engine.glidePosition[h] = engine.glideTarget[h];
            engine.glideDone[h] = true;
        }
    }

    RecordingProcessor processor;
    // Must be declared after processor, since members are initialised in declaration order and
    // this reads processor.dsp. It is bound once, so the tests rely on a repeated prepareToPlay
    // keeping the same engine object.
    KV637Dsp& engine = *static_cast<KV637Dsp*> (processor.dsp);
};

//==============================================================================
TEST_F (TapeControl, RepeatRateSetsTheHeadsAtOneTwoAndThreeTimes)
{
    struct Case
    {
        float value;
        double repeatMs;
    };
    // The knob runs backwards: 0.5 gives 1000 - 495 = 505 ms, so head 3 stands at 1515 ms, or
    // 267246 samples at 176.4 kHz.
    const Case cases[] = { { 0.0f, 1000 }, { 0.5f, 505 }, { 1.0f, 10 } };

    for (const auto& c : cases)
    {
        engine.setParameter (Param::repeatRate, c.value);
        for (int h = 0; h < 3; ++h)
            EXPECT_NEAR (engine.glideTarget[h], samplesFor ((h + 1) * c.repeatMs), 1.0e-6) << c.value << " head " << h + 1;
        EXPECT_EQ (engine.targetValues[SP::head1Active], 1.0);
    }
    EXPECT_TRUE (processor.calls.empty()) << "without sync or tap the effective time is the knob's";
}

// A head with no delay counts as inactive. Sync then lifts its time to 500 / 48 ms, about 10.42 ms
// or 1837.5 samples at 176.4 kHz, and the head becomes active again.
TEST_F (TapeControl, HeadOneAtPositionZero)
{
    engine.setParameter (Param::h1Pos, 0.0f);
    EXPECT_EQ (engine.glideTarget[0], 0.0);
    EXPECT_EQ (engine.targetValues[SP::head1Active], 0.0);

    // With sync a zero time snaps to the shortest note, so head 1 stays active.
    engine.bpm = 120.0;
    engine.setParameter (Param::sync, 1.0f);
    engine.updateTape();
    EXPECT_NEAR (engine.glideTarget[0], samplesFor (500.0 / 48.0), 1.0e-6);
    EXPECT_EQ (engine.targetValues[SP::head1Active], 1.0);
}

TEST_F (TapeControl, SyncAt120SnapsAndWritesTheSnappedTimeBack)
{
    // The tempo is a field of the engine, so the new value takes effect when updateTape reads it.
    // The repeat time is still at its default of 505 ms, which snaps to 500.
    engine.bpm = 120.0;
    engine.setParameter (Param::sync, 1.0f);
    engine.updateTape();

    const double expectedMs[3] = { 500, 1000, 1500 };
    for (int h = 0; h < 3; ++h)
        EXPECT_NEAR (engine.glideTarget[h], samplesFor (expectedMs[h]), 1.0e-6) << "head " << h + 1;

    // Only the repeat time is written, once for all three heads, because heads 2 and 3 are
    // multiples of it. The size check is fatal since calls[0] is read next.
    ASSERT_EQ (processor.calls.size(), 1u);
    EXPECT_EQ (processor.calls[0].index, Param::repeatRate);
    EXPECT_EQ (processor.calls[0].value, (float) ((1000.0 - 500.0) / 990.0));
}

TEST_F (TapeControl, SnapToNoteDivisionAt120)
{
    struct Case
    {
        double ms, snapped;
    };
    // The nearest division wins: 400 lies 25 from 375 but 100 from 500. Times outside the range go
    // to the nearer end, and NaN, which compares false with everything, has to end on the shortest
    // note.
    const Case cases[] = {
        { 505, 500 },        { 500, 500 },       { 437.5, 500 },    // halfway between 375 and 500: the longer note
        { 1750, 2000 },                                             // halfway between 1500 and 2000
        { 400, 375 },        { 12, 500.0 / 48 }, { 1, 500.0 / 48 }, // below the shortest note
        { 0, 500.0 / 48 },   { 3000, 2000 },                        // above the longest
        { nan, 500.0 / 48 },
    };

    engine.bpm = 120.0;
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ (engine.snapToNoteDivision (c.ms), c.snapped) << c.ms;
}

TEST_F (TapeControl, WowRateAtEachOversamplingFactor)
{
    struct Case
    {
        double hostRate;
        int factor;
    };
    // The factor drops at host rates of 50000 and 100000 Hz, so both sides of each limit are
    // listed. With factor 4 the expected wow rate is 6.32 / 4 = 1.58 at the middle of the knob and
    // 2.37 at its top.
    const Case cases[] = {
        { 44100, 4 }, { 48000, 4 }, { 49999, 4 }, { 50000, 2 }, { 96000, 2 }, { 99999, 2 }, { 100000, 1 }, { 192000, 1 },
    };

    for (const auto& c : cases)
    {
        // Preparing comes first: the factor is chosen there, and the targets set afterwards depend
        // on it.
        prepare (c.hostRate);
        EXPECT_EQ (engine.oversamplingFactor, c.factor) << c.hostRate;
        engine.setParameter (Param::repeatRate, 0.5f);
        EXPECT_NEAR (engine.targetValues[SP::wowRate], 6.32 / c.factor, 1.0e-12) << c.hostRate;
        engine.setParameter (Param::repeatRate, 1.0f);
        EXPECT_NEAR (engine.targetValues[SP::wowRate], 1.5 * 6.32 / c.factor, 1.0e-12) << c.hostRate;
    }
}

TEST_F (TapeControl, TapeTrebleCorners)
{
    struct Case
    {
        double hostRate;
        float treble, repeat;
        double cutoff, filterCorner;
    };
    // Treble 0.5 gives 1700 + 6774 * repeat, so 5087 Hz at repeat 0.5. Below that the cutoff falls
    // towards 300 Hz: at repeat 0, treble 0.25 gives 1000, halfway between 300 and 1700.
    const Case cases[] = {
        { 44100, 0.0f, 0.5f, 300, 300 },
        { 44100, 1.0f, 0.5f, 22000, 22000 },
        { 44100, 0.5f, 0.5f, 1700 + 6774 * 0.5, 1700 + 6774 * 0.5 },
        { 44100, 0.5f, 0.0f, 1700, 1700 },
        { 44100, 0.5f, 1.0f, 8474, 8474 },
        { 44100, 0.25f, 0.0f, 1000, 1000 },
        { 11025, 1.0f, 0.5f, 22000, 0.995 * 44100 / 2 }, // the filter stops just below Nyquist
    };

    for (const auto& c : cases)
    {
        prepare (c.hostRate);
        engine.setParameter (Param::repeatRate, c.repeat);
        engine.setParameter (Param::tapeTreble, c.treble);
        // Five neighbouring targets: b0, b1 and a1, then two slots that stay 0 because the filter
        // is of first order.
        const double* k = engine.targetValues + SP::trebleFilter;
        // The published cutoff is not limited, only the filter's corner is. At a host rate of
        // 11025 Hz the oversampled rate is 44100, so the target stays at 22000 while the corner
        // stops at 0.995 * 22050 = 21939.75 Hz.
        EXPECT_NEAR (engine.targetValues[SP::trebleCutoff], c.cutoff, 1.0e-9) << c.treble << " " << c.repeat;
        EXPECT_NEAR (std::abs (firstOrderResponse (k[0], k[1], k[2], 0.0)), 1.0, 1.0e-12);
        EXPECT_NEAR (std::abs (firstOrderResponse (k[0], k[1], k[2], 2 * pi * c.filterCorner / rate())), std::sqrt (0.5), 1.0e-9)
            << c.treble << " " << c.repeat;
        EXPECT_EQ (k[3], 0.0);
        EXPECT_EQ (k[4], 0.0);
    }
}

TEST_F (TapeControl, HissShelf)
{
    const double a = 0.7079457843841379, k = 0.00588843655355589;
    // A reference, so the checks below see the coefficients that each setParameter call leaves
    // behind.
    const auto& shelf = engine.hissShelf;

    // At "Repeat R" 0 the corner is at 0 Hz: a plain gain.
    engine.setParameter (Param::repeatRate, 0.0f);
    for (const double w : { 0.001, 0.5, 2.0, pi })
        EXPECT_NEAR (std::abs (firstOrderResponse (shelf.b0, shelf.b1, shelf.a1, w)), a * k, 1.0e-15) << w;

    // Otherwise k below the corner and a * k above it.
    engine.setParameter (Param::repeatRate, 0.5f);
    // At 0 the response is (b0 + b1) / (1 + a1) and at pi it is (b0 - b1) / (1 - a1), so these two
    // points read the shelf's plateaus directly: about 0.00589 and 0.00417.
    EXPECT_NEAR (std::abs (firstOrderResponse (shelf.b0, shelf.b1, shelf.a1, 0.0)), k, 1.0e-15);
    EXPECT_NEAR (std::abs (firstOrderResponse (shelf.b0, shelf.b1, shelf.a1, pi)), a * k, 1.0e-15);
    EXPECT_EQ (shelf.b2, 0.0);
    EXPECT_EQ (shelf.a2, 0.0);
}

//==============================================================================
TEST_F (TapeControl, UnusableTempoKeepsTheLastUsableOne)
{
    engine.setParameter (Param::repeatRate, 0.0f); // 1000 ms
    engine.setParameter (Param::h3Pos, 1.0f);      // head 3 at four repeat times
    engine.setParameter (Param::sync, 1.0f);
    engine.bpm = 90.0;
    engine.updateTape();
    // Copied, because the updates below work on the same array. The comparison is exact: a
    // rejected tempo must lead to the very same arithmetic as 90 BPM did.
    const std::vector<double> at90 (engine.glideTarget, engine.glideTarget + 3);

    for (const double bpm : { 0.0, -120.0, nan, inf, -inf })
    {
        processor.calls.clear();
        engine.bpm = bpm;
        engine.updateTape();
        EXPECT_EQ (std::vector<double> (engine.glideTarget, engine.glideTarget + 3), at90) << bpm;
        EXPECT_EQ (engine.lastUsableBpm, 90.0) << bpm;
        for (const auto& call : processor.calls)
            EXPECT_TRUE (std::isfinite (call.value)) << bpm;
    }
}

// The shortest note is 500 / 48 ms at 120 BPM. At 0.15625 BPM it is 768 times longer, exactly 8000
// ms, which already exceeds the line limit by two samples, and head 3 asks for four times the
// repeat time. At 4.9e-324 the beat length overflows to infinity, while 0 and NaN are not usable
// at all.
TEST_F (TapeControl, SlowTempoKeepsEveryHeadInsideItsLine)
{
    engine.setParameter (Param::repeatRate, 0.0f);
    engine.setParameter (Param::h3Pos, 1.0f);
    engine.setParameter (Param::sync, 1.0f);

    for (const double bpm : { 0.15625, 0.15, 0.1, 1.0e-300, 4.9e-324, 0.0, nan })
    {
        processor.calls.clear();
        engine.bpm = bpm;
        engine.updateTape();
        for (int h = 0; h < 3; ++h)
        {
            EXPECT_TRUE (std::isfinite (engine.glideTarget[h])) << bpm << " head " << h + 1;
            EXPECT_GE (engine.glideTarget[h], 0.0) << bpm << " head " << h + 1;
            EXPECT_LE (engine.glideTarget[h], lineLimit()) << bpm << " head " << h + 1;
        }
        for (const auto& call : processor.calls)
        {
            // An unlimited 8000 ms would be written as (1000 - 8000) / 990, about -7, so the
            // write-back has to be held within the knob's range.
            EXPECT_TRUE (std::isfinite (call.value)) << bpm;
            EXPECT_GE (call.value, 0.0f);
            EXPECT_LE (call.value, 1.0f);
        }
    }
}

//==============================================================================
TEST_F (TapeControl, TapMeasurement)
{
    struct Case
    {
        const char* name;
        // Host sample numbers in ascending order, counted from the start of the case; at 44.1 kHz,
        // 22050 is 500 ms.
        std::vector<int> pressesAt;
        bool measured;
        double intervalMs;
    };
    // A press less than 50 ms after the first is ignored and does not restart the count: 2000
    // samples are 45.4 ms, and the press at 22050 still measures 500 ms from the first. 2205
    // samples are exactly 50 ms and count. Long intervals are capped at 1000 ms, the knob's
    // longest time, so 200000 samples, about 4.5 s, read 1000 as well.
    const Case cases[] = {
        { "500 ms apart", { 0, 22050 }, true, 500 },
        { "2 s apart", { 0, 88200 }, true, 1000 },
        { "more than 4 s apart", { 0, 200000 }, true, 1000 },
        { "a bounce within 50 ms", { 0, 2000 }, false, 0 },
        { "a bounce, then 500 ms", { 0, 2000, 22050 }, true, 500 },
        { "just after 50 ms", { 0, 2205 }, true, 50 },
    };

    for (const auto& c : cases)
    {
        // One engine serves the whole table, so the tap state is reset by hand. After a case that
        // ends with the tap still running, the next first press would otherwise be taken as a
        // second one.
        engine.tapRunning = false;
        engine.tapPending = false;
        engine.tapCounter = 0.0;
        engine.tapInterval = 0.0;
        processor.calls.clear();
        int now = 0;
        for (const int at : c.pressesAt)
        {
            hostSamples (at - now);
            now = at;
            engine.setParameter (Param::tapTempo, 1.0f);
            engine.setParameter (Param::tapTempo, 0.0f); // the release does nothing
        }

        // A measured interval trades running for pending. An ignored press leaves the count
        // running, still waiting for a valid second press.
        EXPECT_EQ (engine.tapPending, c.measured) << c.name;
        EXPECT_EQ (engine.tapRunning, ! c.measured) << c.name;
        if (c.measured)
        {
            EXPECT_DOUBLE_EQ (engine.tapInterval, c.intervalMs) << c.name;
            EXPECT_EQ (engine.tapCounter, 0.0) << c.name;
            // Fatal, because back() must not be called on an empty list. The press itself writes
            // "H1 Pos" as 0.5, where head 1 stands at one repeat time, before any tape update has
            // consumed the interval.
            ASSERT_FALSE (processor.calls.empty()) << c.name;
            EXPECT_EQ (processor.calls.back().index, Param::h1Pos) << c.name;
            EXPECT_EQ (processor.calls.back().value, 0.5f) << c.name;

            // The next tape update consumes the interval and writes it back as the repeat time.
            processor.calls.clear();
            engine.updateTape();
            EXPECT_FALSE (engine.tapPending);
            EXPECT_NEAR (engine.glideTarget[0], samplesFor (c.intervalMs), 1.0e-6);
            ASSERT_EQ (processor.calls.size(), 1u) << c.name;
            EXPECT_EQ (processor.calls[0].index, Param::repeatRate);
            EXPECT_EQ (processor.calls[0].value, repeatRateFor (c.intervalMs)) << c.name;
        }
    }
}

TEST_F (TapeControl, WriteBackSettlesUnderSync)
{
    HostSide host;
    processor.addListener (&host);
    engine.bpm = 120.0;
    engine.setParameter (Param::sync, 1.0f);

    // Blocks of 441 samples with the processor's real hand-over in front of each.
    auto block = [this]
    {
        processor.updateDspParameters();
        hostSamples (441);
    };

    // The first tape update snaps 505 ms to 500 and writes it. The other 440 updates of the block
    // must not write again, although the hand-over does not run until the next block.
    block();
    EXPECT_EQ (host.gestures, 1);
    ASSERT_EQ (host.changes.size(), 1u);
    EXPECT_EQ (host.changes[0].first, 27) << "the host number of \"Repeat R\"";
    EXPECT_EQ (host.changes[0].second, repeatRateFor (500));

    // The written value comes back through the hand-over; from then on nothing is written.
    block();
    // Going back from the float to milliseconds can miss 500 by a rounding error. Snapping absorbs
    // it and yields the same float again, so the loop comes to rest instead of chasing its own
    // rounding.
    EXPECT_EQ (engine.repeatRate, repeatRateFor (500));
    processor.calls.clear();
    for (int b = 0; b < 100; ++b)
        block();
    EXPECT_TRUE (processor.calls.empty());
    EXPECT_EQ (host.gestures, 1);
    EXPECT_EQ (host.changes.size(), 1u);
    EXPECT_NEAR (engine.glideTarget[0], samplesFor (500), 1.0e-6);

    // The listener is a local that dies before the fixture's processor, so it has to be removed
    // here.
    processor.removeListener (&host);
}

//==============================================================================
TEST_F (TapeControl, GlideMovesAtTheMotorSpeedAndLandsOnTheTarget)
{
    struct Case
    {
        float motor, repeatRate;
    };
    // From 505 ms the repeat time goes to 554.5, 455.5 and 1000 ms, so heads move in both
    // directions.
    const Case cases[] = { { 0.0f, 0.45f }, { 0.5f, 0.55f }, { 1.0f, 0.0f } };

    for (const auto& c : cases)
    {
        prepare (44100.0);
        engine.setParameter (Param::motorAcc, c.motor);
        // Skips the smoothing of the motor speed. The step counts below hold only if the speed is
        // constant for the whole ramp.
        engine.smoothedValues[SP::motorSpeed] = engine.targetValues[SP::motorSpeed];
        const double speed = engine.smoothedValues[SP::motorSpeed];
        const int factor = engine.oversamplingFactor;

        engine.setParameter (Param::repeatRate, 0.5f);
        settleGlides();
        double start[3], target[3];
        std::copy (engine.glidePosition, engine.glidePosition + 3, start);

        engine.setParameter (Param::repeatRate, c.repeatRate);
        // setParameter has already moved the targets, while the positions wait for stepGlide.
        std::copy (engine.glideTarget, engine.glideTarget + 3, target);

        hostSamples (1);
        for (int h = 0; h < 3; ++h)
        {
            const double direction = target[h] > start[h] ? 1.0 : -1.0;
            EXPECT_NEAR (engine.glidePosition[h], start[h] + direction * factor * speed, 1.0e-9) << c.motor << " head " << h + 1;
            EXPECT_EQ (engine.targetValues[SP::headDelayOf (h)], engine.glidePosition[h]);
        }

        // Run until the longest ramp (head 3) is done; it takes distance / speed sub-steps.
        const long expectedSteps = (long) std::ceil (std::abs (target[2] - start[2]) / speed);
        long hostCount = 1;
        // The bound on hostCount ends the loop even if the glide never lands, so a fault shows as
        // a failed check and not as a hanging test.
        while (! engine.glideDone[2] && hostCount < expectedSteps)
        {
            hostSamples (1);
            ++hostCount;
        }
        EXPECT_NEAR ((double) hostCount, std::ceil ((double) expectedSteps / factor), 1.0) << c.motor;

        hostSamples (10);
        // Equality is exact: landing puts the head on the target itself, and ten more host samples
        // must not move it off again.
        for (int h = 0; h < 3; ++h)
        {
            EXPECT_EQ (engine.glidePosition[h], target[h]) << c.motor << " head " << h + 1;
            EXPECT_EQ (engine.glideTarget[h], target[h]);
            // At rest the published delay dithers by one motor step below the target.
            EXPECT_NEAR (engine.targetValues[SP::headDelayOf (h)], target[h], speed * 1.000001) << c.motor << " head " << h + 1;
        }
    }
}

// The signal chain re-arms the glides and takes their steps in one call: it must leave every
// glide field and delay target as rearmGlides and that many stepGlide calls do, whether a glide
// stands on its target, starts, runs or lands within the steps, at any motor speed.
TEST_F (TapeControl, GlideReArmAndStepsInOneCallMatchTheStepByStepForm)
{
    struct Case
    {
        const char* name;
        // Scaling by the head number makes heads land at different steps. With offset -2 and speed
        // 1.5, head 1 needs two steps, head 2 needs three and head 3, 6 samples away, about four.
        double offset; // the glides' positions, relative to their head delays (times the head number)
        double speed;
        int steps;
    };
    const Case cases[] = {
        { "on its target", 0.0, 1.5, 4 },
        { "on its target, motor stopped", 0.0, 0.0, 2 },
        { "on its target, negative motor speed", 0.0, -1.0, 2 },
        { "on its target, one step", 0.0, 0.75, 1 },
        { "below, runs on", -100.0, 1.5, 4 },
        { "above, runs on", 100.0, 1.5, 4 },
        { "below, lands within the steps", -2.0, 1.5, 4 },
        { "above, lands within the steps", 2.0, 1.5, 4 },
        { "a hair below", -1.0e-9, 1.5, 2 },
        { "a hair above", 1.0e-9, 1.5, 2 },
        { "below, motor not a number", -2.0, nan, 2 },
        { "on its target, motor not a number", 0.0, nan, 2 },
    };

    engine.setParameter (Param::repeatRate, 0.4f);
    hostSamples (1);
    settleGlides();
    // NaN is unequal to itself, so plain equality would fail the cases with a NaN motor speed even
    // where both forms agree.
    const auto same = [] (double a, double b) { return a == b || (std::isnan (a) && std::isnan (b)); };

    for (const auto& c : cases)
    {
        for (int h = 0; h < 3; ++h)
        {
            engine.glidePosition[h] = engine.headTargets.delay[h] + c.offset * (h + 1);
            engine.glideDone[h] = true;
            // No head delay is negative, so -1 betrays a delay target that one form writes and the
            // other leaves alone.
            engine.targetValues[SP::headDelayOf (h)] = -1.0;
        }
        engine.smoothedValues[SP::motorSpeed] = c.speed;

        // The glides and delay targets after the one call, then after the step-by-step form
        // from the same state.
        struct Glides
        {
            double position[3], target[3], direction[3], delayTarget[3];
            bool done[3];
        };
        const auto take = [this]
        {
            Glides g;
            for (int h = 0; h < 3; ++h)
            {
                g.position[h] = engine.glidePosition[h];
                g.target[h] = engine.glideTarget[h];
                g.direction[h] = engine.glideDirection[h];
                g.delayTarget[h] = engine.targetValues[SP::headDelayOf (h)];
                g.done[h] = engine.glideDone[h];
            }
            return g;
        };
        const auto put = [this] (const Glides& g)
        {
            for (int h = 0; h < 3; ++h)
            {
                engine.glidePosition[h] = g.position[h];
                engine.glideTarget[h] = g.target[h];
                engine.glideDirection[h] = g.direction[h];
                engine.targetValues[SP::headDelayOf (h)] = g.delayTarget[h];
                engine.glideDone[h] = g.done[h];
            }
        };

        const Glides before = take();
        engine.rearmAndStepGlides (c.steps);
        const Glides inOne = take();
        // The motor speed is not part of the snapshot, so the comparison holds only as long as
        // neither form changes it.
        put (before);
        engine.rearmGlides();
        for (int k = 0; k < c.steps; ++k)
            engine.stepGlide();
        const Glides stepped = take();

        for (int h = 0; h < 3; ++h)
        {
            EXPECT_PRED2 (same, inOne.position[h], stepped.position[h]) << c.name << ", head " << h + 1;
            EXPECT_EQ (inOne.target[h], stepped.target[h]) << c.name << ", head " << h + 1;
            EXPECT_EQ (inOne.direction[h], stepped.direction[h]) << c.name << ", head " << h + 1;
            EXPECT_EQ (inOne.done[h], stepped.done[h]) << c.name << ", head " << h + 1;
            EXPECT_PRED2 (same, inOne.delayTarget[h], stepped.delayTarget[h]) << c.name << ", head " << h + 1;
        }
    }
}

TEST_F (TapeControl, GlidesStandStillOnlyWhereAReArmAndItsStepsChangeNothing)
{
    // The control pass skips the glides' re-arm and steps for the rest of a stretch once
    // glidesStandStill() holds, so it must hold only where one more rearmAndStepGlides leaves
    // every glide and delay target as they are, bit for bit. Each case starts the glides at an
    // offset from their head delays and takes re-arms and steps before asking.
    struct Case
    {
        const char* name;
        double offset; // the glides' positions, relative to their head delays (times the head number)
        double speed;
        int calls; // rearmAndStepGlides calls before the question
        bool still;
    };
    // Before the first re-arm the delay target is still -1, so another call would change it. A
    // glide that starts on its target is still after one call, while one that lands during a call
    // needs a second. A negative or NaN speed is never reported as still here.
    const Case cases[] = {
        { "on its target, re-armed", 0.0, 1.5, 1, true },
        { "on its target, motor stopped", 0.0, 0.0, 1, true },
        { "on its target, not yet re-armed", 0.0, 1.5, 0, false },
        { "on its target, negative motor speed", 0.0, -1.0, 1, false },
        { "on its target, motor not a number", 0.0, nan, 1, false },
        { "landed from below", -2.0, 1.5, 1, false },
        { "landed from below, re-armed again", -2.0, 1.5, 2, true },
        { "landed from above", 2.0, 1.5, 1, false },
        { "still running", -100.0, 1.5, 2, false },
        { "a hair above, landed", 1.0e-9, 1.5, 1, false },
    };
    const int steps = engine.oversamplingFactor;

    engine.setParameter (Param::repeatRate, 0.4f);
    hostSamples (1);

    for (const auto& c : cases)
    {
        for (int h = 0; h < 3; ++h)
        {
            engine.glidePosition[h] = engine.headTargets.delay[h] + c.offset * (h + 1);
            // Target and direction are set as well, because a case without any calls would
            // otherwise be judged on what the case before it left.
            engine.glideTarget[h] = engine.glidePosition[h];
            engine.glideDirection[h] = 1.0;
            engine.glideDone[h] = true;
            engine.targetValues[SP::headDelayOf (h)] = -1.0;
        }
        engine.smoothedValues[SP::motorSpeed] = c.speed;
        for (int k = 0; k < c.calls; ++k)
            engine.rearmAndStepGlides (steps);

        const auto take = [this]
        {
            std::vector<double> g;
            for (int h = 0; h < 3; ++h)
                g.insert (g.end(), { engine.glidePosition[h], engine.glideTarget[h], engine.glideDirection[h],
                                     engine.targetValues[SP::headDelayOf (h)], engine.glideDone[h] ? 1.0 : 0.0 });
            return g;
        };
        const auto before = take();
        const bool still = engine.glidesStandStill();
        engine.rearmAndStepGlides (steps);
        const auto after = take();
        // Comparing bytes tells -0.0 from 0.0 and lets identical NaNs count as unchanged, which ==
        // would not. The done flags are stored as 1.0 or 0.0 so that one array of doubles holds
        // everything.
        const bool unchanged = std::memcmp (before.data(), after.data(), before.size() * sizeof (double)) == 0;

        EXPECT_EQ (still, c.still) << c.name;
        // The implication runs one way: a false answer where nothing would change merely costs
        // work, but a true answer where something would change loses a step.
        EXPECT_TRUE (! still || unchanged) << c.name;
    }
}

//==============================================================================
/** A processor driven block by block: a parameter change, a tap press included, reaches
    the engine only through the hand-over at a block start. */
struct ProcessorRig
{
    static constexpr int blockSize = 441; // 10 ms at 44.1 kHz

    ProcessorRig()
    {
        processor.prepareToPlay (44100.0, blockSize);
        // Cleared once only, so later blocks take the previous block's output as their input. The
        // tests here read control values, not audio.
        buffer.clear();
    }

    // getParameter returns null for an unknown ID, so the name must match one of the processor's
    // parameters.
    juce::RangedAudioParameter& parameter (const char* id) { return *processor.parameters.getParameter (id); }

    void processBlocks (int count)
    {
        for (int b = 0; b < count; ++b)
            processor.processBlock (buffer, midi);
    }

    VLM::KV637Processor processor;
    KV637Dsp& engine = *static_cast<KV637Dsp*> (processor.dsp);
    juce::AudioBuffer<float> buffer { 2, blockSize };
    juce::MidiBuffer midi;
};

TEST (TapThroughProcessor, PressesOnBlockBoundaries)
{
    struct Case
    {
        const char* name;
        // Block numbers, 10 ms apart. The set is ordered, so rbegin gives the last press.
        std::set<int> pressBlocks;
        double repeatMs;
    };
    const Case cases[] = {
        { "500 ms apart", { 0, 50 }, 500 },
        { "2 s apart", { 0, 200 }, 1000 },
        { "a second press within 50 ms is ignored", { 0, 2, 50 }, 500 },
    };

    for (const auto& c : cases)
    {
        auto rig = std::make_unique<ProcessorRig>();
        // Starts away from 0.5, so that finding 0.5 at the end proves the tap wrote it.
        rig->parameter ("H1 Pos").setValueNotifyingHost (0.2f);
        auto& tap = rig->parameter ("Tap Tempo");
        const int last = *c.pressBlocks.rbegin();
        for (int b = 0; b <= last; ++b)
        {
            // Blocks without a press set the button back to 0, so that the next 1 is a change
            // again.
            tap.setValueNotifyingHost (c.pressBlocks.count (b) > 0 ? 1.0f : 0.0f);
            rig->processBlocks (1);
        }
        tap.setValueNotifyingHost (0.0f);
        // One more block, so that the values written back pass through a hand-over into the
        // engine.
        rig->processBlocks (1);

        const auto& engine = rig->engine;
        EXPECT_DOUBLE_EQ (engine.tapInterval, c.repeatMs) << c.name;
        EXPECT_EQ (rig->parameter ("Repeat R").getValue(), (float) ((1000.0 - c.repeatMs) / 990.0)) << c.name;
        EXPECT_EQ (rig->parameter ("H1 Pos").getValue(), 0.5f) << c.name;
        EXPECT_EQ (engine.headPosition[0], 0.5f) << c.name;
        // The repeat time has passed through a float near 0.5, whose rounding error of up to 3e-8
        // grows to about 0.005 samples over 990 ms at 176.4 samples per ms. Hence the wider
        // tolerance.
        EXPECT_NEAR (engine.glideTarget[0], c.repeatMs * engine.oversamplingFactor * 44.1, 0.01) << c.name;
    }
}

TEST (TapThroughProcessor, PressAndReleaseInsideOneBlockAreNotSeen)
{
    ProcessorRig rig;
    rig.parameter ("H1 Pos").setValueNotifyingHost (0.2f);
    auto& tap = rig.parameter ("Tap Tempo");
    // Sixty blocks last 600 ms, well over the 50 ms limit, so presses that got through would have
    // produced a measurement.
    for (int b = 0; b < 60; ++b)
    {
        tap.setValueNotifyingHost (1.0f);
        tap.setValueNotifyingHost (0.0f);
        rig.processBlocks (1);
    }

    EXPECT_FALSE (rig.engine.tapRunning);
    EXPECT_FALSE (rig.engine.tapPending);
    EXPECT_EQ (rig.engine.tapCounter, 0.0);
    EXPECT_EQ (rig.parameter ("Repeat R").getValue(), 0.5f);
    EXPECT_EQ (rig.parameter ("H1 Pos").getValue(), 0.2f);
}

TEST (GlideThroughProcessor, HeadsGlideAtTheMotorSpeedAndStopOnTheirTargets)
{
    ProcessorRig rig;
    auto& engine = rig.engine;
    rig.processBlocks (1);
    const double speed = engine.smoothedValues[SP::motorSpeed]; // "Motor Acc" at its default
    ASSERT_GT (speed, 0.0);
    double start[3];
    std::copy (engine.glidePosition, engine.glidePosition + 3, start);

    rig.parameter ("Repeat R").setValueNotifyingHost (0.45f); // 505 ms -> 554.5 ms
    rig.processBlocks (10);
    // 10 * 441 * 4 = 17640 steps. Head 1 has 49.5 ms to go, about 8732 samples, so the test needs
    // a default speed below roughly 0.495 samples per step; a head that had landed would have
    // moved less than steps times speed.
    const double stepsTaken = 10.0 * ProcessorRig::blockSize * engine.oversamplingFactor;
    for (int h = 0; h < 3; ++h)
    {
        ASSERT_FALSE (engine.glideDone[h]) << "head " << h + 1;
        EXPECT_NEAR (engine.glidePosition[h] - start[h], stepsTaken * speed, 1.0e-6) << "head " << h + 1;
    }

    rig.processBlocks (150);
    for (int h = 0; h < 3; ++h)
    {
        // Uses 0.45f widened to double, the value the parameter holds. A double 0.45 would be off
        // by about 0.002 samples for head 1, far beyond the tolerance.
        const double target = (h + 1) * (1000.0 - 990.0 * (double) 0.45f) * engine.oversamplingFactor * 44.1;
        EXPECT_NEAR (engine.glideTarget[h], target, 1.0e-6) << "head " << h + 1;
        EXPECT_EQ (engine.glidePosition[h], engine.glideTarget[h]) << "head " << h + 1;
        EXPECT_NEAR (engine.targetValues[SP::headDelayOf (h)], target, speed * 1.000001) << "head " << h + 1;
    }
}

} // namespace
