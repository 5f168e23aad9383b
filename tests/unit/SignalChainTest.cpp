// The sound of the engine through the processor's own block entry: latency, bypass and
// power continuity, routing of heads and reverb, the meter, precision of the two entries,
// bad input, and real-time behaviour (no lock, no subnormal numbers left by silence).

#include "EngineTestSupport.h"
#include "LockCounter.h"
#include "dsp/Constants.h"
#include "dsp/KV637Dsp.h"
#include "dsp/chain/CpuFeatures.h"
#include "dsp/chain/OutputStage.h"
#include "dsp/chain/Scratch.h"
#include "dsp/chain/Smoothing.h"
#include "dsp/ParameterIndex.h"
#include "dsp/Random.h"
#include "processor/KV637Processor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <limits>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace
{
using VLM::KV637Dsp;
namespace SP = VLM::SmoothedParam;

// Indexed by channel first, then by sample; the channels of one signal have equal length.
template <typename T>
using Signal = std::vector<std::vector<T>>;

// In samples, at every rate tested. Comparisons with the input shift it by this amount.
constexpr int latency = 32;
constexpr std::uint32_t seed = 0x2545F491u;

/** One processor, prepared, driven through its block entries. */
class Rig
{
public:
    explicit Rig (double sampleRate = 44100.0, int blockSize = 64)
        : rate (sampleRate),
          block (blockSize)
    {
        processor.prepareToPlay (rate, block);
    }

    void set (const char* id, float normalised) { processor.parameters.getParameter (id)->setValueNotifyingHost (normalised); }

    // Takes the choice index and converts it: choice 10 of the 12 "Mode" entries becomes 10/11,
    // about 0.909.
    void choose (const char* id, int choice)
    {
        auto* parameter = processor.parameters.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) choice));
    }

    /** Hands the parameters over, then prepares again with the same configuration: every
        smoothed value stands at its target and the signal state is clear. */
    void settle()
    {
        // One sample is enough, since the hand-over belongs to the block and not to its length.
        // Preparing again then removes whatever that sample left behind.
        Signal<float> one (2, std::vector<float> (1, 0.0f));
        process (one);
        processor.prepareToPlay (rate, block);
    }

    /** Everything that makes sound on: hiss, hum, wow, dropouts, reverb, all heads, feedback. */
    void allFeatures()
    {
        // Only sets the parameters. Callers settle the rig or run a warm-up before they measure.
        set ("Floor", 0.8f);
        set ("Wow Flutter", 1.0f);
        set ("Dropouts", 1.0f);
        set ("Reverb Volume", 1.0f);
        choose ("Mode", 10);
        set ("Feedback", 0.7f);
    }

    // Works in place: the buffer refers to the caller's samples, so the input is overwritten by
    // the output. A block size of 0 means the prepared one, and the last block may be shorter:
    // 32768 samples in steps of 37 end with a block of 23.
    template <typename T>
    void process (Signal<T>& channels, int blockSize = 0, bool bypassed = false)
    {
        const int step = blockSize > 0 ? blockSize : block;
        const int length = (int) channels[0].size();
        for (int start = 0; start < length; start += step)
        {
            const int n = std::min (step, length - start);
            T* pointers[2] = { channels[0].data() + start, channels[1].data() + start };
            juce::AudioBuffer<T> buffer (pointers, 2, n);
            if (bypassed)
                processor.processBlockBypassed (buffer, midi);
            else
                processor.processBlock (buffer, midi);
        }
    }

    // The cast is unchecked and relies on the processor always creating this engine type. The
    // reference is valid as long as the rig lives.
    KV637Dsp& engine() { return *static_cast<KV637Dsp*> (processor.dsp); }

    double rate;
    int block;
    VLM::KV637Processor processor;
    juce::MidiBuffer midi;
};

template <typename T>
Signal<T> silence (int length)
{
    return Signal<T> (2, std::vector<T> ((size_t) length, T (0)));
}

template <typename T>
Signal<T> sine (int length, double frequency, double rate, double amplitude)
{
    auto s = silence<T> (length);
    for (int i = 0; i < length; ++i)
    {
        s[0][(size_t) i] = (T) (amplitude * std::sin (VLM::Constants::twoPi * frequency * i / rate));
        s[1][(size_t) i] = (T) (0.7 * amplitude * std::sin (VLM::Constants::twoPi * frequency * 1.31 * i / rate));
    }
    return s;
}

template <typename T>
Signal<T> noise (int length, double amplitude)
{
    // The fixed seed makes equal calls return equal samples, and the float and double versions
    // start from the same numbers. The first channel is filled completely before the second.
    juce::Random random (42);
    auto s = silence<T> (length);
    for (auto& channel : s)
        for (auto& x : channel)
            x = (T) (amplitude * (2.0 * random.nextDouble() - 1.0));
    return s;
}

// Sum of the squared differences from the reference over the samples from "from" up to, but not
// including, "to". The range is cut to the signal's ends; the reference has to be at least as long
// as the signal.
double energy (const std::vector<float>& x, const std::vector<float>& reference, int from, int to)
{
    double sum = 0.0;
    for (int i = std::max (0, from); i < std::min (to, (int) x.size()); ++i)
    {
        const double d = (double) x[(size_t) i] - (double) reference[(size_t) i];
        sum += d * d;
    }
    return sum;
}

template <typename T>
bool allFinite (const Signal<T>& s)
{
    for (auto& channel : s)
        for (auto x : channel)
            if (! std::isfinite ((double) x))
                return false;
    return true;
}

//==============================================================================
TEST (SignalChain, ImpulsePeaksExactlyThirtyTwoSamplesLate)
{
    for (double rate : { 44100.0, 96000.0, 192000.0 })
    {
        SCOPED_TRACE (rate);
        Rig withImpulse (rate), reference (rate);
        for (auto* rig : { &withImpulse, &reference })
        {
            rig->set ("Echo Vol", 0.0f);
            rig->settle();
            EXPECT_EQ (rig->processor.getLatencySamples(), latency);
        }

        constexpr int at = 100;
        auto impulse = silence<float> (1024);
        impulse[0][at] = 0.5f;
        impulse[1][at] = -0.25f;
        auto quiet = silence<float> (1024);
        withImpulse.process (impulse);
        reference.process (quiet);

        // The cubic's offset leaves a decaying transient of the high-pass in both; only the
        // difference is the impulse's response.
        for (int ch = 0; ch < 2; ++ch)
        {
            int peak = 0;
            double largest = 0.0;
            for (int i = 0; i < 1024; ++i)
            {
                const double d = std::abs ((double) impulse[(size_t) ch][(size_t) i] - (double) quiet[(size_t) ch][(size_t) i]);
                if (d > largest)
                {
                    largest = d;
                    peak = i;
                }
            }
            EXPECT_EQ (peak, at + latency) << "channel " << ch;
            EXPECT_GT (largest, 0.1);
        }
    }
}

template <typename T>
void checkBypassContinuity()
{
    Rig rig (44100.0, 128);
    rig.choose ("Power", 0);
    rig.settle();

    const int length = 6000;
    const auto input = noise<T> (length, 0.5);
    auto output = input;

    // Alternate processed and bypassed blocks of uneven sizes.
    const int sizes[] = { 64, 17, 128, 1, 100, 33, 128, 5 };
    int start = 0;
    for (int k = 0; start < length; ++k)
    {
        const int n = std::min (sizes[k % 8], length - start);
        Signal<T> part (2);
        for (int ch = 0; ch < 2; ++ch)
            part[(size_t) ch].assign (output[(size_t) ch].begin() + start, output[(size_t) ch].begin() + start + n);
        rig.process (part, n, k % 2 == 1);
        for (int ch = 0; ch < 2; ++ch)
            std::copy (part[(size_t) ch].begin(), part[(size_t) ch].end(), output[(size_t) ch].begin() + start);
        start += n;
    }

    for (int ch = 0; ch < 2; ++ch)
    {
        for (int i = 0; i < latency; ++i)
            ASSERT_EQ (output[(size_t) ch][(size_t) i], T (0)) << "channel " << ch << " sample " << i;
        for (int i = latency; i < length; ++i)
            ASSERT_EQ (output[(size_t) ch][(size_t) i], input[(size_t) ch][(size_t) (i - latency)])
                << "channel " << ch << " sample " << i;
    }
}

TEST (SignalChain, PowerOffAndBypassShareOneDelayWithoutGaps)
{
    checkBypassContinuity<float>();
    checkBypassContinuity<double>();
}

TEST (SignalChain, PowerSwitchCrossFadesWithTheSmoothingAndMutesTheMeterAtOnce)
{
    // Two identical engines without noise sources; one is switched off.
    Rig on, off;
    for (auto* rig : { &on, &off })
    {
        rig->set ("Floor", 0.0f);
        rig->set ("In vol", 0.8f);
        rig->settle();
    }

    const int before = 4410, after = 8820;
    auto inputOn = sine<float> (before + after, 220.0, 44100.0, 0.5);
    auto inputOff = inputOn;
    const auto input = inputOn;

    Signal<float> head (2), headOff (2);
    for (int ch = 0; ch < 2; ++ch)
        head[(size_t) ch].assign (inputOn[(size_t) ch].begin(), inputOn[(size_t) ch].begin() + before);
    headOff = head;
    on.process (head);
    off.process (headOff);
    EXPECT_GT (off.engine().getMeterValue (0), 0.0);

    off.choose ("Power", 0);
    Signal<float> tailOn (2), tailOff (2);
    for (int ch = 0; ch < 2; ++ch)
        tailOn[(size_t) ch].assign (inputOn[(size_t) ch].begin() + before, inputOn[(size_t) ch].end());
    tailOff = tailOn;

    // The first block after the switch already reads 0 on the meter.
    Signal<float> first (2), firstOn (2);
    for (int ch = 0; ch < 2; ++ch)
    {
        first[(size_t) ch].assign (tailOff[(size_t) ch].begin(), tailOff[(size_t) ch].begin() + 64);
        firstOn[(size_t) ch].assign (tailOn[(size_t) ch].begin(), tailOn[(size_t) ch].begin() + 64);
    }
    off.process (first);
    on.process (firstOn);
    EXPECT_EQ (off.engine().getMeterValue (0), 0.0);
    EXPECT_EQ (off.engine().getMeterValue (1), 0.0);

    Signal<float> restOn (2), restOff (2);
    for (int ch = 0; ch < 2; ++ch)
    {
        restOff[(size_t) ch].assign (tailOff[(size_t) ch].begin() + 64, tailOff[(size_t) ch].end());
        restOn[(size_t) ch].assign (tailOn[(size_t) ch].begin() + 64, tailOn[(size_t) ch].end());
    }
    off.process (restOff);
    on.process (restOn);

    // share = (out - dry) / (processed - dry), against (1 - k)^(m + 1) after m samples.
    const double k = off.engine().smoothingCoefficient;
    int checked = 0;
    for (int m = 0; m < after; ++m)
    {
        const int i = before + m;
        const auto pick = [&] (const Signal<float>& a, const Signal<float>& b, int ch)
        { return m < 64 ? (double) a[(size_t) ch][(size_t) m] : (double) b[(size_t) ch][(size_t) (m - 64)]; };
        const double dry = (double) input[0][(size_t) (i - latency)];
        const double processed = pick (firstOn, restOn, 0);
        const double out = pick (first, restOff, 0);
        if (std::abs (processed - dry) < 0.05)
            continue;
        const double expected = std::pow (1.0 - k, m + 1);
        EXPECT_NEAR ((out - dry) / (processed - dry), expected, 2.0e-4) << "sample " << m;
        ++checked;
    }
    EXPECT_GT (checked, after / 4);

    // About e^-1 of the processed signal is left 50 ms after the switch.
    EXPECT_NEAR (std::pow (1.0 - k, 2205), std::exp (-1.0), 1.0e-6);
}

//==============================================================================
struct ModeRow
{
    int mode;
    // In the order H1, H2, H3. Mode 7, for example, has H1 and H2 but not H3, plus the reverb.
    bool heads[3];
    bool reverb;
};

const ModeRow modeRows[] = {
    { 0, { true, false, false }, false }, { 1, { false, true, false }, false }, { 2, { false, false, true }, false },
    { 3, { false, true, true }, false },  { 4, { true, false, false }, true },  { 5, { false, true, false }, true },
    { 6, { false, false, true }, true },  { 7, { true, true, false }, true },   { 8, { false, true, true }, true },
    { 9, { true, false, true }, true },   { 10, { true, true, true }, true },   { 11, { false, false, false }, true },
};

// With the dry signal muted and no hiss, only echoes and reverb remain, and without feedback each
// head repeats the impulse once. A fresh rig for each call keeps the renders comparable. The
// impulse goes into the left channel, which is also the one returned.
std::vector<float> renderImpulse (int mode, bool withImpulse, int length)
{
    Rig rig (44100.0, 512);
    rig.choose ("Mode", mode);
    rig.set ("Feedback", 0.0f);
    rig.choose ("Dry Mute", 1);
    rig.set ("Reverb Volume", 1.0f);
    rig.set ("Floor", 0.0f);
    rig.settle();

    auto signal = silence<float> (length);
    if (withImpulse)
        signal[0][0] = 0.5f;
    rig.process (signal);
    return signal[0];
}

TEST (SignalChain, ModesRouteHeadsAndReverb)
{
    const double rate = 44100.0;
    // Long enough for the last window, which ends at 1535 ms.
    const int length = (int) (1.7 * rate);
    // Whatever the chain puts out without an impulse. Subtracting it leaves only what the impulse
    // caused.
    const auto quiet = renderImpulse (0, false, length);
    const auto reverbOnly = renderImpulse (11, true, length);

    // Converts a time after the impulse into an output sample: 505 ms is sample 22270, plus 32 for
    // the latency.
    const auto at = [rate] (double ms) { return (int) (ms * rate / 1000.0) + latency; };
    const double headMs[3] = { 505.0, 1010.0, 1515.0 };

    for (const auto& row : modeRows)
    {
        SCOPED_TRACE (row.mode);
        const auto out = row.mode == 11 ? reverbOnly : renderImpulse (row.mode, true, length);

        // Before the first echo there is only the reverb.
        const double reverb = energy (out, quiet, at (5.0), at (450.0));
        if (row.reverb)
            EXPECT_GT (reverb, 1.0e-3);
        else
            EXPECT_LT (reverb, 1.0e-12);

        // Around each head's time, what the mode adds on top of its reverb.
        const auto& base = row.reverb ? reverbOnly : quiet;
        // The reference is the reverb-only render when the mode has reverb, so the tail cancels
        // and just the echo is left. Without that, the tail would look like a head that should be
        // silent.
        for (int head = 0; head < 3; ++head)
        {
            // The window starts slightly before the nominal time and runs 20 ms past it, as the
            // echo is spread by the filters.
            const double echo = energy (out, base, at (headMs[head] - 5.0), at (headMs[head] + 20.0));
            if (row.heads[head])
                EXPECT_GT (echo, 1.0e-4) << "head " << head + 1;
            else
                EXPECT_LT (echo, 1.0e-12) << "head " << head + 1;
        }
    }
}

//==============================================================================
TEST (SignalChain, MeterReadsZeroUnpreparedOneInOverloadAndFallsAfter)
{
    {
        // Read before any prepare: the meter has to answer 0 then.
        VLM::KV637Processor unprepared;
        EXPECT_EQ (unprepared.dsp->getMeterValue (0), 0.0);
        EXPECT_EQ (unprepared.dsp->getMeterValue (1), 0.0);
    }

    Rig rig;
    rig.set ("Echo Vol", 0.0f);
    // An amplitude of 20 is far above full scale, which drives the meter to its upper end of
    // exactly 1.
    auto loud = sine<float> (44100, 500.0, 44100.0, 20.0);
    rig.process (loud);
    // Ids outside the two channels are accepted and read the same value.
    for (int id : { 0, 1, 5, -3 })
        EXPECT_EQ (rig.engine().getMeterValue (id), 1.0) << "id " << id;

    auto quiet = silence<float> (4410);
    rig.process (quiet);
    // After a tenth of a second of silence; the later checks compare against this value to show
    // that the fall goes on.
    const double afterQuiet = rig.engine().getMeterValue (0);
    EXPECT_LT (afterQuiet, 1.0);
    EXPECT_EQ (rig.engine().getMeterValue (1), afterQuiet);
    EXPECT_EQ (rig.engine().getMeterValue (2), afterQuiet);

    auto moreQuiet = silence<float> (44100);
    rig.process (moreQuiet);
    EXPECT_LT (rig.engine().getMeterValue (0), afterQuiet);
    EXPECT_GE (rig.engine().getMeterValue (0), 0.0);

    rig.choose ("Power", 0);
    // As loud as the signal that gave 1 before, so the zero comes from the power switch and not
    // from the input.
    auto loudAgain = sine<float> (4410, 500.0, 44100.0, 20.0);
    rig.process (loudAgain);
    EXPECT_EQ (rig.engine().getMeterValue (0), 0.0);
    EXPECT_EQ (rig.engine().getMeterValue (1), 0.0);
}

//==============================================================================
TEST (SignalChain, OutputStageWorksEachChannelAsOneAloneAndMetersTheLoudest)
{
    // The output stage against the stage written out for one channel at a time, for channel
    // counts that fill their pairs and ones that leave an idle lane. The idle lane carries a
    // huge signal: were it mixed in anywhere, the meter would read 1.
    using VLM::Chain::chunk;
    for (const int n : { 1, 2, 3, 8 })
    {
        SCOPED_TRACE (n);
        kvtest::Engine engine;
        auto& dsp = *engine.dsp;
        dsp.prepare (96000.0, 2 * chunk, n, n);
        auto scratch = std::make_unique<VLM::Chain::Scratch>();
        std::mt19937 random (1234u + (unsigned) n);
        std::uniform_real_distribution<double> spread (-1.5, 1.5);

        for (int ch = 0; ch < n; ++ch)
            dsp.dcBlockerState[ch] = 0.01 * spread (random);
        for (auto& v : dsp.vuState)
            v = 0.1 + 0.1 * spread (random);
        const int start = 7, length = chunk - 3;
        for (int i = 0; i < length; ++i)
        {
            auto* gains = scratch->outputGains[i];
            gains[0] = 0.5 + 0.3 * spread (random);
            gains[1] = 0.4 + 0.2 * spread (random);
            gains[2] = 1.0 + 0.5 * spread (random);
            gains[3] = 1.0;
            for (int ch = 0; ch < (n + 1) / 2 * 2; ++ch)
            {
                const bool idle = ch >= n;
                scratch->decimated[ch / 2][i][ch % 2] = idle ? 1.0e6 : 0.05 * spread (random);
                if (! idle)
                {
                    scratch->dryDelayed[ch][i] = spread (random);
                    dsp.reverbOutput[ch][(size_t) (start + i)] = (float) (0.2 * spread (random));
                }
            }
        }
        // A NaN in the tape path's output enters the cubic as 0; far beyond either clip bound,
        // the output stands at the bound.
        scratch->decimated[0][3][0] = std::numeric_limits<double>::quiet_NaN();
        scratch->decimated[0][length - 2][0] = 40.0;
        scratch->decimated[(n - 1) / 2][length - 1][(n - 1) % 2] = -40.0;

        // Every channel alone, in the order of operations the stage keeps.
        Signal<double> expected ((size_t) n, std::vector<double> ((size_t) length));
        std::vector<double> dcState (dsp.dcBlockerState, dsp.dcBlockerState + n);
        double vuState[4];
        std::copy (std::begin (dsp.vuState), std::end (dsp.vuState), vuState);
        double level = 0.0;
        const double* poly = dsp.outputPolynomial;
        const auto& dc = dsp.dcBlocker;
        for (int i = 0; i < length; ++i)
        {
            const double* gains = scratch->outputGains[i];
            double loudest = 0.0;
            for (int ch = 0; ch < n; ++ch)
            {
                const double reverb = dsp.reverbOutput[ch][(size_t) (start + i)];
                double y = (scratch->decimated[ch / 2][i][ch % 2] + reverb * gains[1]) * (gains[3] / gains[2]);
                y = std::isnan (y) ? 0.0 : std::clamp (y, dsp.outputClipLow, dsp.outputClipHigh);
                const double c = poly[0] + poly[1] * y + poly[2] * y * y + poly[3] * y * y * y;
                const double z = dc.b0 * c + dcState[(size_t) ch];
                dcState[(size_t) ch] = dc.b1 * c - dc.a1 * z;
                loudest = std::max (loudest, std::abs (z * 5.011872336272722));
                const double dry = scratch->dryDelayed[ch][i];
                expected[(size_t) ch][(size_t) i] = dry + gains[0] * (z - dry);
            }
            level = VLM::Chain::meterStep (dsp.vuFilter, loudest, vuState);
        }

        Signal<double> outputs ((size_t) n, std::vector<double> ((size_t) (start + length)));
        std::vector<double*> pointers;
        for (auto& channel : outputs)
            pointers.push_back (channel.data());
        VLM::Chain::OutputStage (dsp, *scratch, n).run (pointers.data(), start, length);

        for (int ch = 0; ch < n; ++ch)
        {
            const auto& out = outputs[(size_t) ch];
            EXPECT_EQ (std::vector<double> (out.begin() + start, out.end()), expected[(size_t) ch]) << "channel " << ch;
            EXPECT_EQ (dsp.dcBlockerState[ch], dcState[(size_t) ch]) << "channel " << ch;
        }
        ASSERT_GT (level, 0.0);
        EXPECT_EQ (dsp.vuLevel.load(), level);
        EXPECT_TRUE (std::equal (std::begin (vuState), std::end (vuState), dsp.vuState));
    }
}

//==============================================================================
/** Renders with the shared generator seeded, so that hiss, wow phases and dropouts repeat. */
template <typename T>
Signal<T> renderSeeded (Signal<T> input, int blockSize, bool features)
{
    // Has to happen before the rig exists, so that numbers drawn while it is built and prepared
    // repeat as well. The generator is shared, so two renders must not overlap.
    VLM::Random::state().store (seed);
    Rig rig (44100.0, blockSize);
    if (features)
        rig.allFeatures();
    else
    {
        // No feedback here, so a disturbance passes through once and dies away instead of
        // circulating.
        rig.set ("Feedback", 0.0f);
        rig.set ("Wow Flutter", 1.0f);
        rig.set ("Dropouts", 1.0f);
    }
    rig.settle();
    rig.process (input, blockSize);
    return input;
}

TEST (SignalChain, FloatAndDoubleEntriesAgreeToSinglePrecision)
{
    const int length = 3 * 44100;
    const auto input = noise<float> (length, 0.3);
    Signal<double> inputDouble (2);
    // Widening float to double is exact, so both entries start from the same values.
    for (int ch = 0; ch < 2; ++ch)
        inputDouble[(size_t) ch].assign (input[(size_t) ch].begin(), input[(size_t) ch].end());

    const auto f = renderSeeded (input, 256, true);
    const auto d = renderSeeded (inputDouble, 256, true);

    double largest = 0.0;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < length; ++i)
        {
            // The double output, rounded to float, has to equal the float output bit for bit. The
            // float entry may therefore lose precision only in its final rounding.
            ASSERT_EQ (f[(size_t) ch][(size_t) i], (float) d[(size_t) ch][(size_t) i]) << "channel " << ch << " sample " << i;
            largest = std::max (largest, std::abs (d[(size_t) ch][(size_t) i]));
        }
    // Two silent outputs would agree as well; this rules that out.
    EXPECT_GT (largest, 0.1);
}

/** Noise rendered in parts of partLength samples in blocks of blockSize, with the generator
    seeded and every feature but the reverb on (its partitioning follows the block); after
    each part but the last, one knob is turned. */
Signal<float> renderWithTurns (int blockSize, int partLength, const std::vector<std::pair<const char*, float>>& turns)
{
    VLM::Random::state().store (seed);
    Rig rig (44100.0, 64);
    rig.allFeatures();
    rig.set ("Reverb Volume", 0.0f);
    rig.settle();

    Signal<float> out (2);
    for (size_t part = 0; part <= turns.size(); ++part)
    {
        auto signal = noise<float> (partLength, 0.3);
        rig.process (signal, blockSize);
        if (part < turns.size())
            rig.set (turns[part].first, turns[part].second);
        for (int ch = 0; ch < 2; ++ch)
            out[(size_t) ch].insert (out[(size_t) ch].end(), signal[(size_t) ch].begin(), signal[(size_t) ch].end());
    }
    return out;
}

TEST (SignalChain, BlockSizeLeavesTheOutputUnchanged)
{
    // The chain works host samples in stretches, and a smoothed value that stands still at a
    // stretch's first step is not stepped again within it. One-sample blocks make every host
    // sample a stretch of its own. With every feature but the reverb on, the head delays
    // gliding to a new repeat time half-way and dropouts retuning the tape treble, every
    // block size must give the same samples.
    const auto reference = renderWithTurns (1, 32768, { { "Repeat R", 0.2f } });
    ASSERT_TRUE (allFinite (reference));
    for (int blockSize : { 64, 37 })
    {
        SCOPED_TRACE (blockSize);
        EXPECT_EQ (renderWithTurns (blockSize, 32768, { { "Repeat R", 0.2f } }), reference);
    }
}

TEST (SignalChain, HeadDelaysShorterThanAStretchGiveTheSameSamplesInEveryBlockSize)
{
    // A head whose delays all span a stretch plays the stretch back before it records it; a
    // shorter delay reads what the same stretch records, so the head then works sub-sample by
    // sub-sample. A stretch is at most a block's first 32 host samples, so block sizes part the
    // two ways at different delays: with head 1 at 35 sub-samples (0.2 ms at 44.1 kHz), one
    // sample blocks play apart and 64-sample blocks do not. Every block size must give the
    // same samples.
    auto render = [] (int blockSize)
    {
        VLM::Random::state().store (seed);
        Rig rig (44100.0, 64);
        rig.allFeatures();
        rig.set ("Reverb Volume", 0.0f);
        rig.set ("Repeat R", 1.0f); // 10 ms
        rig.set ("H1 Pos", 0.01f);  // 0.02 of it
        rig.settle();
        // The heads start from their prepared positions; head 1 is set where its glide ends.
        Signal<float> silence (2, std::vector<float> (512, 0.0f));
        rig.process (silence, 512);
        auto& engine = rig.engine();
        engine.glidePosition[0] = engine.glideTarget[0];
        engine.glideDone[0] = true;
        Signal<float> settling (2, std::vector<float> (44100, 0.0f));
        rig.process (settling, 512);
        EXPECT_NEAR (engine.glideTarget[0], 35.28, 0.01);
        EXPECT_GT (engine.smoothedValues[SP::headDelayOf (0)], 2.0);
        EXPECT_LT (engine.smoothedValues[SP::headDelayOf (0)], 64.0);

        auto signal = noise<float> (8192, 0.3);
        rig.process (signal, blockSize);
        return signal;
    };

    const auto reference = render (1);
    ASSERT_TRUE (allFinite (reference));
    for (int blockSize : { 64, 37, 512 })
    {
        SCOPED_TRACE (blockSize);
        EXPECT_EQ (render (blockSize), reference);
    }
}

TEST (SignalChain, SettingsTurnedBetweenStillStretchesReachEveryHostSample)
{
    // A stretch whose settings (other than the tape control's) stand still writes them once
    // for all its host samples, and a later still stretch with the same ones writes none. A
    // knob turned between still stretches must still reach every host sample after it, as it
    // does with one-sample blocks, which read only a stretch's first host sample.
    const std::vector<std::pair<const char*, float>> turns = { { "Feedback", 0.3f },
                                                               { "In vol", 0.4f },
                                                               { "Echo Vol", 0.9f },
                                                               { "Floor", 0.2f },
                                                               { "Wow Flutter", 0.0f } };
    const auto reference = renderWithTurns (1, 8192, turns);
    ASSERT_TRUE (allFinite (reference));
    for (int blockSize : { 64, 512 })
    {
        SCOPED_TRACE (blockSize);
        EXPECT_EQ (renderWithTurns (blockSize, 8192, turns), reference);
    }
}

/** Sets every glide on its head delay, done, with its delay target one motor speed short of
    it, as a settled tape control keeps them, and each head delay's value on that target. */
void holdGlidesOnTheirTargets (KV637Dsp& engine)
{
    const double speed = engine.smoothedValues[SP::motorSpeed];
    for (int head = 0; head < 3; ++head)
    {
        const double d = engine.headTargets.delay[head];
        engine.glidePosition[head] = d;
        engine.glideTarget[head] = d;
        engine.glideDirection[head] = -1.0;
        engine.glideDone[head] = true;
        engine.targetValues[SP::headDelayOf (head)] = d - speed;
        engine.smoothedValues[SP::headDelayOf (head)] = d - speed;
    }
}

TEST (SignalChain, SettledTapeControlGivesTheSameSamplesInEveryBlockSize)
{
    // Once the tape control has settled in a block, with every glide on its target and the
    // values it writes standing still, the rest of a stretch steps and re-arms only the tape
    // treble's filter, which dropouts retune. From such a state, and from ones a step away
    // from it (one of those values still moving, a glide running, the motor speed moving),
    // every block size must give the samples of one-sample blocks, whose every host sample is
    // the first of a stretch and is worked in full. Every feature but the reverb is on, and
    // the render spans a crest of the dropout sine.
    struct Case
    {
        const char* name;
        void (*poke) (KV637Dsp&);
        bool still;                                // whether the tape control's own state is one the shortcut takes
        void (*pokeHalfWay) (KV637Dsp&) = nullptr; // between the render's halves
    };
    const Case cases[] = {
        { "settled", [] (KV637Dsp&) {}, true },
        { "head 2's delay moving", [] (KV637Dsp& e) { e.smoothedValues[SP::headDelayOf (1)] += 0.25; }, false },
        { "treble corner moving", [] (KV637Dsp& e) { e.smoothedValues[SP::trebleCutoff] *= 0.9; }, false },
        { "head 1 switching on", [] (KV637Dsp& e) { e.smoothedValues[SP::head1Active] = 0.5; }, false },
        { "wow rate moving", [] (KV637Dsp& e) { e.smoothedValues[SP::wowRate] *= 1.05; }, false },
        { "head 3 gliding",
          [] (KV637Dsp& e)
          {
              e.glidePosition[2] -= 40.0;
              e.glideDone[2] = false;
          },
          false },
        { "motor speed moving", [] (KV637Dsp& e) { e.smoothedValues[SP::motorSpeed] *= 0.9; }, false },
        { "feedback moving", [] (KV637Dsp& e) { e.smoothedValues[SP::feedback] *= 0.9; }, true },
        { "output drive moving", [] (KV637Dsp& e) { e.smoothedValues[SP::outputDrive] *= 0.9; }, true },
        // Still stretches before and after, with other output gains after.
        { "output drive set anew half-way", [] (KV637Dsp&) {}, true,
          [] (KV637Dsp& e) { e.smoothedValues[SP::outputDrive] = e.targetValues[SP::outputDrive] *= 0.9; } },
    };

    auto render = [] (double rate, int blockSize, const Case& c)
    {
        VLM::Random::state().store (seed);
        Rig rig (rate, 64);
        rig.allFeatures();
        rig.set ("Reverb Volume", 0.0f);
        rig.set ("Repeat R", 1.0f); // 10 ms, so that every head plays within the render
        rig.settle();
        auto first = noise<float> (4096, 0.3);
        rig.process (first, 512);

        auto& engine = rig.engine();
        holdGlidesOnTheirTargets (engine);
        c.poke (engine);
        VLM::Chain::Smoother smoother (engine);
        bool still = engine.glidesStandStill();
        for (const int j : VLM::Chain::heldInBlock)
            still = still && smoother.leavesStill (j);
        EXPECT_EQ (still, c.still);

        Signal<float> out (2);
        for (int half = 0; half < 2; ++half)
        {
            if (half == 1 && c.pokeHalfWay != nullptr)
                c.pokeHalfWay (engine);
            auto signal = noise<float> (8192, 0.3);
            rig.process (signal, blockSize);
            for (int ch = 0; ch < 2; ++ch)
                out[(size_t) ch].insert (out[(size_t) ch].end(), signal[(size_t) ch].begin(), signal[(size_t) ch].end());
        }
        return out;
    };

    for (const double rate : { 44100.0, 96000.0, 192000.0 })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, " << c.name);
            const auto reference = render (rate, 1, c);
            ASSERT_TRUE (allFinite (reference));
            for (int blockSize : { 64, 37 })
            {
                SCOPED_TRACE (blockSize);
                EXPECT_EQ (render (rate, blockSize, c), reference);
            }
        }
}

//==============================================================================
TEST (SignalChain, BaselineAndAvx2FormsAgree)
{
    // Where the CPU has AVX2, the tape path, the oversampler's sums, the hiss draws and the
    // oscillator sines run in AVX2 forms of the same arithmetic, in which a product and its
    // sum may fuse into one rounding. The baseline forms, which every other CPU runs, must
    // give the same samples at each oversampling factor (4, 2, 1), within 1e-9 of the
    // signal's RMS (rendered in double precision, so that the bound is not lost in the
    // output's rounding).
    if (! VLM::Chain::cpuHasAvx2AndFma())
        GTEST_SKIP() << "this CPU has no AVX2 and FMA: only the baseline forms run";

    auto render = [] (double rate, bool wide)
    {
        VLM::Chain::wideKernelsAllowed().store (wide);
        VLM::Random::state().store (seed);
        Rig rig (rate, 64);
        rig.allFeatures();
        rig.set ("Reverb Volume", 0.0f);
        rig.settle();
        auto signal = noise<double> (16384, 0.3);
        rig.process (signal, 64);
        VLM::Chain::wideKernelsAllowed().store (true);
        return signal;
    };

    for (const double rate : { 44100.0, 96000.0, 192000.0 })
    {
        SCOPED_TRACE (rate);
        const auto wide = render (rate, true);
        const auto baseline = render (rate, false);
        ASSERT_TRUE (allFinite (wide));
        for (int ch = 0; ch < 2; ++ch)
        {
            const auto& x = wide[(size_t) ch];
            const auto& y = baseline[(size_t) ch];
            double power = 0.0, largest = 0.0;
            for (size_t i = 0; i < x.size(); ++i)
            {
                power += x[i] * x[i];
                largest = std::max (largest, std::abs (x[i] - y[i]));
            }
            const double rms = std::sqrt (power / (double) x.size());
            ASSERT_GT (rms, 1.0e-3) << "channel " << ch;
            EXPECT_LE (largest, 1.0e-9 * rms) << "channel " << ch;
        }
    }
}

//==============================================================================
TEST (SignalChain, ChannelsBeyondTheFirstPairAreProcessedAlike)
{
    // Three channels: the third runs in a pair of its own, beside an idle lane. Channels 1
    // and 2 pan alike, so with the same input (and no hiss, the one thing drawn per channel)
    // they must come out the same, with every other feature on.
    VLM::KV637Processor processor;
    auto& engine = *static_cast<KV637Dsp*> (processor.dsp);
    engine.prepare (44100.0, 256, 3, 3);
    namespace Param = VLM::Param;
    const std::pair<int, float> settings[] = { { Param::floor, 0.0f },    { Param::wowFlutter, 1.0f },
                                               { Param::dropouts, 1.0f }, { Param::reverbVolume, 1.0f },
                                               { Param::mode, 10.0f },    { Param::feedback, 0.7f } };
    for (auto& [index, value] : settings)
        engine.setParameter (index, value);
    engine.prepare (44100.0, 256, 3, 3);

    const int length = 2 * 44100;
    const auto input = noise<float> (length, 0.4);
    std::vector<std::vector<float>> channels { input[0], input[1], input[1] };
    for (int start = 0; start < length; start += 256)
    {
        float* pointers[3] = { channels[0].data() + start, channels[1].data() + start, channels[2].data() + start };
        engine.process (std::min (256, length - start), pointers, pointers);
    }

    ASSERT_TRUE (allFinite (channels));
    EXPECT_EQ (channels[1], channels[2]);
    EXPECT_NE (channels[0], channels[1]);
}

//==============================================================================
TEST (SignalChain, OscillatorsGiveTheSameNumbersInLockstepAndStepPerSlot)
{
    // While every channel slot of an oscillator shares one time, one sine serves all channels
    // and the dropout sine is only classified; once a slot's time is set apart, each channel
    // steps on its own. Three channels, with hum, wow and dropouts on: pushing the hum time of
    // the third channel (the lone one, in a pair of its own) a picosecond apart makes every
    // channel step per slot, while the first pair keeps the times of the lockstep render. The
    // first pair must come out the same, and the oscillators' times end where lockstep leaves them.
    static constexpr int channels = 3, block = 100; // blocks that end inside a stretch
    namespace Param = VLM::Param;

    struct Render
    {
        std::vector<std::vector<float>> out;
        std::vector<std::array<double, 5>> times; // by slot: hum, the three wow LFOs, dropout
        bool stayedApart;
    };

    auto render = [] (double rate, bool apart)
    {
        VLM::Random::state().store (seed);
        kvtest::Engine engine;
        auto& dsp = *engine.dsp;
        dsp.prepare (rate, block, channels, channels);
        const std::pair<int, float> settings[] = { { Param::floor, 0.8f },    { Param::wowFlutter, 1.0f },
                                                   { Param::dropouts, 1.0f }, { Param::reverbVolume, 0.0f },
                                                   { Param::mode, 10.0f },    { Param::feedback, 0.7f } };
        for (auto& [index, value] : settings)
            dsp.setParameter (index, value);
        dsp.prepare (rate, block, channels, channels);

        // Part-way through each period, the dropout sine just past the start of its crest.
        VLM::SineOscillator* oscillators[] = { &dsp.humOscillator, &dsp.wowLfos[0], &dsp.wowLfos[1], &dsp.wowLfos[2],
                                               &dsp.dropoutOscillator };
        const double shares[] = { 0.37, 0.1, 0.3, 0.5, 0.2 };
        for (int o = 0; o < 5; ++o)
            for (auto& t : oscillators[o]->time)
                t = shares[o] * oscillators[o]->period;
        if (apart)
            dsp.humOscillator.time[channels - 1] += 1.0e-12;

        const int length = (int) rate;
        const auto input = noise<float> (length, 0.4);
        Render r { { input[0], input[1], input[1] }, {}, true };
        for (int start = 0; start < length; start += block)
        {
            float* pointers[channels] = { r.out[0].data() + start, r.out[1].data() + start, r.out[2].data() + start };
            dsp.process (std::min (block, length - start), pointers, pointers);
        }

        for (int slot = 0; slot < channels; ++slot)
        {
            std::array<double, 5> t {};
            for (int o = 0; o < 5; ++o)
                t[(size_t) o] = oscillators[o]->time[slot];
            r.times.push_back (t);
        }
        r.stayedApart = ! dsp.humOscillator.sharesOneTime (channels);
        return r;
    };

    for (double rate : { 44100.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        const auto lockstep = render (rate, false);
        const auto perSlot = render (rate, true);
        ASSERT_FALSE (lockstep.stayedApart);
        ASSERT_TRUE (perSlot.stayedApart);
        ASSERT_TRUE (allFinite (lockstep.out));

        for (int ch = 0; ch < 2; ++ch)
        {
            EXPECT_EQ (perSlot.out[(size_t) ch], lockstep.out[(size_t) ch]) << "channel " << ch;
            EXPECT_EQ (perSlot.times[(size_t) ch], lockstep.times[(size_t) ch]) << "slot " << ch;
        }

        // The third channel's hum stood a picosecond apart: close, not the same.
        double largest = 0.0;
        for (size_t i = 0; i < lockstep.out[2].size(); ++i)
            largest = std::max (largest, std::abs ((double) perSlot.out[2][i] - (double) lockstep.out[2][i]));
        EXPECT_LT (largest, 1.0e-6);
    }
}

//==============================================================================
struct BadInput
{
    double value;
    int channel;
    // True where the output must equal, sample for sample, that of a burst of zeros. Otherwise the
    // engine only has to recover.
    bool treatedAsZero;
};

template <typename T>
void checkBadInput (const BadInput& bad)
{
    const int length = 3 * 44100, from = 4410, burst = 441;
    auto clean = sine<T> (length, 330.0, 44100.0, 0.25);
    for (int i = from; i < from + burst; ++i)
        clean[(size_t) bad.channel][(size_t) i] = T (0);
    auto spoilt = clean;
    for (int i = from; i < from + burst; ++i)
        spoilt[(size_t) bad.channel][(size_t) i] = (T) bad.value;

    const auto reference = renderSeeded (clean, 512, false);
    const auto out = renderSeeded (spoilt, 512, false);

    ASSERT_TRUE (allFinite (out));

    // One second after the burst the output is what it would have been without it.
    const int settled = from + burst + 44100;
    double worst = 0.0, worstAnywhere = 0.0;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < length; ++i)
        {
            const double d = std::abs ((double) out[(size_t) ch][(size_t) i] - (double) reference[(size_t) ch][(size_t) i]);
            worstAnywhere = std::max (worstAnywhere, d);
            if (i >= settled)
                worst = std::max (worst, d);
        }

    if (bad.treatedAsZero)
    {
        EXPECT_EQ (worstAnywhere, 0.0);
    }
    EXPECT_LT (worst, 1.0e-3);
}

TEST (SignalChain, BadInputNeverSticks)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    // The value 1e30 still fits a float, so both entries can take it; it is finite and therefore
    // not replaced by zero.
    const BadInput cases[] = {
        { nan, 0, true }, { nan, 1, true }, { inf, 0, true }, { -inf, 1, true }, { 1.0e30, 0, false }, { -1.0e30, 1, false },
    };

    for (const auto& bad : cases)
    {
        SCOPED_TRACE (testing::Message() << bad.value << " in channel " << bad.channel);
        checkBadInput<float> (bad);
        checkBadInput<double> (bad);
    }

    // The double entry also takes the largest finite values without harm.
    const double largest = std::numeric_limits<double>::max();
    // Beyond the float range, hence tested through the double entry only.
    checkBadInput<double> ({ largest, 0, false });
    checkBadInput<double> ({ -largest, 1, false });
}

//==============================================================================
/** Lets a number of threads go on only once all of them have arrived. They wait spinning,
    so that they set out within a moment of each other (a sleeping waiter would wake long
    after the last arrival had started its work). */
class Barrier
{
public:
    explicit Barrier (int count)
        : expected (count)
    {
    }

    void wait()
    {
        const int round = rounds.load();
        if (arrived.fetch_add (1) + 1 == expected)
        {
            arrived.store (0);
            rounds.fetch_add (1);
            return;
        }
        while (rounds.load() == round)
        {
        }
    }

private:
    const int expected;
    std::atomic<int> arrived { 0 }, rounds { 0 };
};

TEST (SignalChain, EnginesProcessingAtOnceDrawDifferentHiss)
{
    // Two engines of one process on two threads, a block at a time in step (a host with a
    // parallel graph), fed silence with the floor up: what they put out is their hiss, drawn
    // from the one shared generator. Head 1 at position 0 plays it from the first block on.
    // No block of one may repeat the other's.
    // Each engine's preparation starts from the same state, so that they set out alike (the
    // wow LFOs take their phases from the generator).
    constexpr int numBlocks = 300, blockSize = 256;
    auto prepared = [&]
    {
        VLM::Random::state().store (seed);
        auto rig = std::make_unique<Rig> (44100.0, blockSize);
        rig->set ("Floor", 0.8f);
        rig->set ("H1 Pos", 0.0f);
        rig->settle();
        return rig;
    };
    const auto first = prepared();
    const auto second = prepared();

    std::vector<Signal<float>> outputs (2, silence<float> (numBlocks * blockSize));
    Barrier barrier (2);
    auto run = [&] (Rig& rig, Signal<float>& out)
    {
        for (int b = 0; b < numBlocks; ++b)
        {
            barrier.wait();
            float* pointers[2] = { out[0].data() + b * blockSize, out[1].data() + b * blockSize };
            juce::AudioBuffer<float> buffer (pointers, 2, blockSize);
            rig.processor.processBlock (buffer, rig.midi);
        }
    };
    std::thread a (run, std::ref (*first), std::ref (outputs[0]));
    std::thread b (run, std::ref (*second), std::ref (outputs[1]));
    a.join();
    b.join();

    int identical = 0, silent = 0;
    for (int block = 0; block < numBlocks; ++block)
    {
        bool same = true, quiet = true;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = block * blockSize; i < (block + 1) * blockSize; ++i)
            {
                same = same && outputs[0][(size_t) ch][(size_t) i] == outputs[1][(size_t) ch][(size_t) i];
                quiet = quiet && outputs[0][(size_t) ch][(size_t) i] == 0.0f;
            }
        identical += same ? 1 : 0;
        silent += quiet ? 1 : 0;
    }
    EXPECT_EQ (silent, 0) << "the hiss is missing";
    EXPECT_EQ (identical, 0) << "of " << numBlocks << " blocks";
}

//==============================================================================
TEST (SignalChain, SteadyProcessingTakesNoLock)
{
    Rig rig (48000.0, 256);
    rig.allFeatures();
    auto warm = noise<float> (48000, 0.3);
    rig.process (warm);

    for (bool bypassed : { false, true, false })
    {
        auto block = noise<float> (4096, 0.3);
        kvtest::LockCounter::start();
        rig.process (block, 256, bypassed);
        EXPECT_EQ (kvtest::LockCounter::stop(), 0) << (bypassed ? "bypassed" : "processed");
    }

    // The counter itself works: a JUCE lock counts.
    juce::CriticalSection lock;
    kvtest::LockCounter::start();
    {
        const juce::ScopedLock held (lock);
    }
    EXPECT_EQ (kvtest::LockCounter::stop(), 1);
}

bool holdsSubnormals (const double* values, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        if (std::fpclassify (values[i]) == FP_SUBNORMAL)
            return true;
    return false;
}

TEST (SignalChain, SilenceAfterLoudInputLeavesNoSubnormals)
{
    // Without hiss every state decays toward 0 in silence: the case that would end in
    // subnormal numbers if they were not flushed. kv637-bench-engine times this case.
    Rig rig (44100.0, 512);
    rig.allFeatures();
    rig.set ("Floor", 0.0f);
    rig.set ("Dropouts", 0.0f);
    rig.settle();

    auto loud = noise<float> (10 * 44100, 0.9);
    rig.process (loud);

    auto quiet = silence<float> (44100);
    for (int s = 0; s < 60; ++s)
    {
        rig.process (quiet);
        std::fill (quiet[0].begin(), quiet[0].end(), 0.0f);
        std::fill (quiet[1].begin(), quiet[1].end(), 0.0f);
    }

    auto& e = rig.engine();
    EXPECT_FALSE (holdsSubnormals (&e.recordLowPassState[0][0][0], sizeof (e.recordLowPassState) / sizeof (double)));
    EXPECT_FALSE (holdsSubnormals (&e.recordHighPassState[0][0][0], sizeof (e.recordHighPassState) / sizeof (double)));
    EXPECT_FALSE (holdsSubnormals (&e.tapeTrebleState[0][0][0], sizeof (e.tapeTrebleState) / sizeof (double)));
    EXPECT_FALSE (holdsSubnormals (&e.tapeBassState[0][0][0], sizeof (e.tapeBassState) / sizeof (double)));
    EXPECT_FALSE (holdsSubnormals (&e.headFeedbackSignal[0][0], sizeof (e.headFeedbackSignal) / sizeof (double)));
    EXPECT_FALSE (holdsSubnormals (e.dcBlockerState, KV637Dsp::numSlots));
    EXPECT_FALSE (holdsSubnormals (e.vuState, 4));
    for (auto* ring : { e.wowFlutterDelay, e.headDelayLines[0], e.decimatorHistory })
        for (int ch = 0; ch < ring->numChannels; ++ch)
            EXPECT_FALSE (holdsSubnormals (ring->data[ch], 2 * (size_t) ring->length));
}

} // namespace
