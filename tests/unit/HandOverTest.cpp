// The processor's configuration and block hand-over, driven in-process against a recording
// engine, so that every call the processor makes into the engine can be checked.

#include "dsp/BaseDsp.h"
#include "processor/BaseProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace
{

// Stands in for the real engine: it counts prepares, logs each parameter and process call, and
// adds 1 to the samples it is given. A buffer that starts cleared therefore shows how often each
// sample was processed: 1 means once, 0 means it was missed, 2 means it went through twice.
class RecordingDsp : public VLM::BaseDsp
{
public:
    explicit RecordingDsp (VLM::BaseProcessor& owner)
        : BaseDsp (owner)
    {
        // An arbitrary but recognisable latency. The reconfiguring test expects the processor to
        // report this 32 after a prepare.
        latencySamples = 32;
    }

    struct ParameterCall
    {
        int index;
        float value;
    };

    struct ProcessCall
    {
        int numSamples;
        bool bypassed;
        // Output pointers, kept as void so that float and double calls share one record. They are
        // only compared as addresses, and entries past the channels processed stay null.
        std::array<const void*, 8> channels;
    };

    void prepare (double rate, int maxBlock, int ins, int outs) override
    {
        ++prepareCalls;
        sampleRate = rate;
        // The size kept here may differ from the announced one when a test installs the hook. With
        // an empty hook the announced size is taken as it is.
        maximumBlockSize = chooseBlockSize ? chooseBlockSize (maxBlock) : maxBlock;
        numInputChannels = ins;
        numOutputChannels = outs;
    }

    void setParameter (int index, float value) override
    {
        // The call is logged before the hook runs, so a hook that changes processor state acts in
        // the middle of a hand-over that is already on record.
        parameterCalls.push_back ({ index, value });
        if (onSetParameter)
            onSetParameter (index, value);
    }

    // All four overloads end in run, so sample type and bypass state change only what is recorded,
    // not how the samples are treated.
    void process (int n, const float* const* in, float* const* out) override { run (n, in, out, false); }
    void process (int n, const double* const* in, double* const* out) override { run (n, in, out, false); }
    void processBypassed (int n, const float* const* in, float* const* out) override { run (n, in, out, true); }
    void processBypassed (int n, const double* const* in, double* const* out) override { run (n, in, out, true); }

    double getMeterValue (int) override { return 0.0; }
    int greatestCommonDivisor (int a, int) override { return a; }
    void resampleImpulseResponse() override {}

    int prepareCalls = 0;
    std::vector<ParameterCall> parameterCalls;
    std::vector<ProcessCall> processCalls;
    std::function<void (int, float)> onSetParameter;
    std::function<int (int)> chooseBlockSize; // the size prepared for an announced one (default: the same)

private:
    // Touches every channel of its last prepare, as the real engine does: adds 1 to each sample.
    template <typename Sample>
    void run (int n, const Sample* const* in, Sample* const* out, bool bypassed)
    {
        ProcessCall call { n, bypassed, {} };
        // The channel count comes from the last prepare and not from the block, so the processor
        // has to supply a valid pointer for each prepared channel even when the host's buffer has
        // fewer. The 8 is the size of the record's array.
        const int channels = std::min ({ numInputChannels, numOutputChannels, 8 });
        for (int ch = 0; ch < channels; ++ch)
        {
            // This is where the slice starts, which lets a test check both the slice's offset and
            // that the host's own memory was used.
            call.channels[(size_t) ch] = out[ch];
            for (int k = 0; k < n; ++k)
                out[ch][k] = in[ch][k] + Sample (1);
        }
        processCalls.push_back (call);
    }
};

/** The processor base with a handful of plain float parameters and the recording engine. */
class TestProcessor : public VLM::BaseProcessor
{
public:
    static constexpr int numTestParameters = 5;
    // Starting values of the parameters, and the reference the tests add their steps to. The first
    // five values of program 0 repeat them.
    static constexpr float defaults[numTestParameters] { 0.5f, 0.25f, 0.0f, 1.0f, 0.75f };

    TestProcessor()
        : BaseProcessor (BusesProperties()
                             .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                             .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    {
        // engine and dsp point to the same object. engine keeps the concrete type so that tests
        // can reach the records and hooks, while the destructor deletes the object once, through
        // dsp.
        engine = new RecordingDsp (*this);
        dsp = engine;
        // Inside this constructor the virtual calls resolve to the overrides of this class. The
        // parameters have to exist before the state gets its tree, because JUCE expects them to be
        // added while the tree is still invalid.
        createParameters();
        parameters.state = juce::ValueTree (juce::Identifier ("OK"));
        createFactoryPresets();
    }

    ~TestProcessor() override
    {
        // This destructor runs before the base class's, so clearing the pointer after the delete
        // leaves the base with null instead of a dangling address.
        delete dsp;
        dsp = nullptr;
    }

    void createParameters() override
    {
        // The tests set normalised values and expect the same numbers in the engine, so these
        // parameters have to map 0 to 1 onto itself.
        for (int i = 0; i < numTestParameters; ++i)
            addFloatParameter (i, "P" + juce::String (i), defaults[i], juce::AudioParameterFloatAttributes(), 1);
    }

    // Two programs, so that a selection can be made (and dropped).
    void createFactoryPresets() override
    {
        addPreset (0, "A", { 0.5f, 0.25f, 0.0f, 1.0f, 0.75f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                             0,    0,     0,    0,    0,     0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 });
        // Differs from program 0 in each of the first five values, with zeros filling the
        // remaining 27.
        addPreset (1, "B", { 0.0f, 1.0f, 0.5f, 0.5f, 0.5f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                             0,    0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 });
    }

    /** Moves parameter i the way a host or the editor does. */
    void set (int i, float normalised) { parameters.getParameter (parameterIDs[i])->setValueNotifyingHost (normalised); }

    RecordingDsp* engine = nullptr;
};

// Gives each test its own processor, stereo in and out, along with helpers that push one block
// through it and reset the engine's logs.
class HandOver : public ::testing::Test
{
protected:
    template <typename Sample = float>
    juce::AudioBuffer<Sample> process (int numSamples, int numChannels = 2, bool bypassed = false)
    {
        juce::AudioBuffer<Sample> buffer (numChannels, numSamples);
        // Silence going in makes 1.0 the expected output after exactly one pass through the
        // recording engine.
        buffer.clear();
        juce::MidiBuffer midi;
        if (bypassed)
            processor.processBlockBypassed (buffer, midi);
        else
            processor.processBlock (buffer, midi);
        // The buffer is returned in place or by move, so its sample memory keeps its address and
        // the pointers the engine recorded can still be compared with it.
        return buffer;
    }

    std::vector<int> handedIndices() const
    {
        std::vector<int> indices;
        for (auto& call : processor.engine->parameterCalls)
            indices.push_back (call.index);
        return indices;
    }

    // Empties the two logs only. The prepare count, the hooks and the processor's own state carry
    // on.
    void clearRecords()
    {
        processor.engine->parameterCalls.clear();
        processor.engine->processCalls.clear();
    }

    void useMono()
    {
        juce::AudioProcessor::BusesLayout mono;
        mono.inputBuses.add (juce::AudioChannelSet::mono());
        mono.outputBuses.add (juce::AudioChannelSet::mono());
        ASSERT_TRUE (processor.setBusesLayout (mono));
    }

    // Declared before the processor so that JUCE is initialised when the processor is built and is
    // shut down only after it is destroyed.
    juce::ScopedJuceInitialiser_GUI juceInit;
    TestProcessor processor;
};

// Both steps are powers of two, so adding them to 0.5 or 0.25 is exact in float and the handed
// value can be compared with EXPECT_EQ.
constexpr float step13 = 1.0f / 8192.0f;  // 1.22e-4: above the threshold
constexpr float step14 = 1.0f / 16384.0f; // 6.1e-5: below it

//==============================================================================
TEST_F (HandOver, ValueThatMovedByTheThresholdReachesTheEngine)
{
    struct Case
    {
        float delta;
        bool handedOver;
    };
    // Each small step comes with both signs, because it is the size of the movement that decides
    // and not its direction.
    const Case cases[] = { { step14, false }, { -step14, false }, { step13, true }, { -step13, true }, { 0.25f, true } };

    processor.prepareToPlay (44100.0, 512);
    process (64);

    for (auto c : cases)
    {
        SCOPED_TRACE (c.delta);
        // Returns the engine to the default before each case. After the step of 1/8192, for
        // example, the engine holds 0.5 + 1/8192; this block hands 0.5 back, and the log is then
        // cleared so that only the case's own step is counted.
        processor.set (0, TestProcessor::defaults[0]);
        process (64);
        clearRecords();

        processor.set (0, TestProcessor::defaults[0] + c.delta);
        process (64);

        if (c.handedOver)
        {
            // An assertion rather than an expectation, because the next lines read the first
            // element.
            ASSERT_EQ (processor.engine->parameterCalls.size(), 1u);
            EXPECT_EQ (processor.engine->parameterCalls[0].index, 0);
            EXPECT_EQ (processor.engine->parameterCalls[0].value, TestProcessor::defaults[0] + c.delta);
        }
        else
        {
            EXPECT_TRUE (processor.engine->parameterCalls.empty());
        }
    }
}

// The comparison has to be with the value last handed over, not with the value seen in the
// previous block. From 0.25, a move of 1/16384 is held back; a second one makes 2/16384 = 1/8192
// in total and goes through. Comparing block to block would let a slow automation ramp drift away
// from the engine unnoticed.
TEST_F (HandOver, SlowDriftReachesTheEngineOnceItAddsUp)
{
    processor.prepareToPlay (44100.0, 512);
    process (64);
    clearRecords();

    const float start = TestProcessor::defaults[1];
    processor.set (1, start + step14);
    process (64);
    EXPECT_TRUE (processor.engine->parameterCalls.empty());

    processor.set (1, start + 2.0f * step14);
    process (64);
    ASSERT_EQ (processor.engine->parameterCalls.size(), 1u);
    EXPECT_EQ (processor.engine->parameterCalls[0].index, 1);
    EXPECT_EQ (processor.engine->parameterCalls[0].value, start + 2.0f * step14);
}

// With no earlier configuration to differ from, the first prepare leaves the flag down, and since
// no parameter has moved from its default the first block has nothing to hand over.
TEST_F (HandOver, FirstPrepareDoesNotForce)
{
    processor.prepareToPlay (44100.0, 512);
    EXPECT_FALSE (processor.forceParameterUpdate.load());
    process (64);
    EXPECT_TRUE (processor.engine->parameterCalls.empty());
}

// Prepares at 44100 Hz and 512 samples, processes a block, changes one parameter and prepares
// again. If the configuration really changed, the next block must hand over all five parameters,
// indices 0 to 4; otherwise it hands over just the pending change.
TEST_F (HandOver, ReconfiguringPrepareForcesOneFullHandOverInAscendingOrder)
{
    struct Case
    {
        const char* name;
        double sampleRate;
        int blockSize;
        bool mono;
        bool forces;
    };
    // The two near-equal rates bracket the tolerance of the rate comparison. One ulp at 44100 is
    // about 7.3e-12 Hz and counts as the same rate; 1e-12 relative is about 4.4e-8 Hz, some 6000
    // ulps, and counts as a new one.
    const Case cases[] = {
        { "same configuration", 44100.0, 512, false, false },
        { "rate one ulp away", std::nextafter (44100.0, 48000.0), 512, false, false },
        { "rate 1e-12 relative away", 44100.0 * (1.0 + 1.0e-12), 512, false, true },
        { "other sample rate", 48000.0, 512, false, true },
        { "other block size", 44100.0, 256, false, true },
        { "other channel count", 44100.0, 512, true, true },
    };

    std::vector<int> ascending;
    for (int i = 0; i < TestProcessor::numTestParameters; ++i)
        ascending.push_back (i);

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A processor of its own for each case, since the configuration left by the previous case
        // would otherwise decide what counts as a change.
        TestProcessor fresh;
        auto& engine = *fresh.engine;
        juce::MidiBuffer midi;
        juce::AudioBuffer<float> buffer (2, 64);

        fresh.prepareToPlay (44100.0, 512);
        fresh.processBlock (buffer, midi);

        // The layout changes before the second prepare, which is the call that passes the new
        // channel count to the engine.
        if (c.mono)
        {
            juce::AudioProcessor::BusesLayout mono;
            mono.inputBuses.add (juce::AudioChannelSet::mono());
            mono.outputBuses.add (juce::AudioChannelSet::mono());
            ASSERT_TRUE (fresh.setBusesLayout (mono));
        }

        // Left pending across the prepare: without a forced pass it must still arrive on its own,
        // and with one it must be part of the full set.
        fresh.set (2, 0.125f);
        const int preparesBefore = engine.prepareCalls;
        fresh.prepareToPlay (c.sampleRate, c.blockSize);
        // The engine is prepared again even when the configuration is the same. Only the forced
        // hand-over depends on a difference.
        EXPECT_EQ (engine.prepareCalls, preparesBefore + 1);
        EXPECT_EQ (fresh.getLatencySamples(), 32);
        EXPECT_EQ (fresh.forceParameterUpdate.load(), c.forces);

        // Drops everything recorded up to and including the second prepare, so that the next block
        // is judged alone.
        engine.parameterCalls.clear();
        fresh.processBlock (buffer, midi);

        std::vector<int> handed;
        for (auto& call : engine.parameterCalls)
            handed.push_back (call.index);

        if (c.forces)
        {
            EXPECT_EQ (handed, ascending);
            // A forced pass delivers the current raw values, so index 2 arrives as 0.125 and not
            // as its default.
            for (auto& call : engine.parameterCalls)
                EXPECT_EQ (call.value, fresh.parameterValues[call.index]->load());
        }
        else
        {
            EXPECT_EQ (handed, std::vector<int> { 2 });
        }

        // The block after that hands over only what changed.
        engine.parameterCalls.clear();
        fresh.set (4, 0.0f);
        fresh.processBlock (buffer, midi);
        handed.clear();
        for (auto& call : engine.parameterCalls)
            handed.push_back (call.index);
        EXPECT_EQ (handed, std::vector<int> { 4 });
    }
}

// NaN and both infinities must be held back on the ordinary path and on the forced one. The forced
// path needs its own check because it hands values over whether or not they have moved.
TEST_F (HandOver, NonFiniteRawValueNeverReachesTheEngine)
{
    const float values[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity() };

    processor.prepareToPlay (44100.0, 512);
    process (64);

    for (const bool forced : { false, true })
    {
        for (float v : values)
        {
            SCOPED_TRACE (::testing::Message() << v << (forced ? " forced" : " not forced"));
            clearRecords();

            // Whichever path put it there (host, typed text, state), the raw value is what is read.
            processor.parameterValues[3]->store (v);
            // Set again for each value, because a processed block uses the flag up.
            processor.forceParameterUpdate = forced;
            process (64);

            for (auto& call : processor.engine->parameterCalls)
            {
                EXPECT_TRUE (std::isfinite (call.value)) << "index " << call.index;
                EXPECT_NE (call.index, 3);
            }
            // Forced, the other four parameters arrive and index 3 is left out. Not forced,
            // nothing arrives, since the other four have not moved.
            EXPECT_EQ (processor.engine->parameterCalls.size(), forced ? (size_t) TestProcessor::numTestParameters - 1 : 0u);
        }
    }

    // A host's NaN through the parameter object lands in the raw value as NaN; it still stays out.
    clearRecords();
    processor.set (0, std::numeric_limits<float>::quiet_NaN());
    // Confirms that NaN survives the trip through the parameter object. If it were clamped on the
    // way, the check below would prove nothing.
    ASSERT_TRUE (std::isnan (processor.parameterValues[0]->load()));
    // Parameter 3 still holds the minus infinity stored last by the loop, so this forced pass has
    // two values to leave out.
    processor.forceParameterUpdate = true;
    process (64);
    for (auto& call : processor.engine->parameterCalls)
        EXPECT_TRUE (std::isfinite (call.value)) << "index " << call.index;
}

// The processor has to lower the flag before it starts calling the engine. Lowering it after the
// loop would wipe out a request that arrived meanwhile, and the engine would miss a full
// hand-over.
TEST_F (HandOver, ForcedFlagRaisedDuringTheHandOverIsKept)
{
    processor.prepareToPlay (44100.0, 512);
    process (64);
    // The new rate raises the flag, so the next block runs a forced pass for the hook to
    // interrupt.
    processor.prepareToPlay (48000.0, 512);

    // A prepare on another thread landing while the forced hand-over runs.
    bool raised = false;
    processor.engine->onSetParameter = [&] (int, float)
    {
        if (! raised)
        {
            raised = true;
            processor.forceParameterUpdate = true;
        }
    };

    clearRecords();
    process (64);
    // A request raised during the first of the five calls neither restarts nor extends the pass
    // that is running; it waits for the next block.
    EXPECT_EQ (processor.engine->parameterCalls.size(), (size_t) TestProcessor::numTestParameters);
    EXPECT_TRUE (processor.forceParameterUpdate.load());

    // With the hook gone nothing raises the flag again, so this block answers the pending request
    // with a second full pass and leaves the flag down.
    processor.engine->onSetParameter = nullptr;
    clearRecords();
    process (64);
    EXPECT_EQ (processor.engine->parameterCalls.size(), (size_t) TestProcessor::numTestParameters);
    EXPECT_FALSE (processor.forceParameterUpdate.load());
}

//==============================================================================
template <typename Sample>
static void checkSlices (TestProcessor& processor, bool bypassed)
{
    SCOPED_TRACE (::testing::Message() << (sizeof (Sample) == 8 ? "double" : "float") << (bypassed ? ", bypassed" : ""));
    // Several checks share one processor, so each starts with an empty process log.
    processor.engine->processCalls.clear();

    juce::AudioBuffer<Sample> buffer (2, 200);
    buffer.clear();
    juce::MidiBuffer midi;
    if (bypassed)
        processor.processBlockBypassed (buffer, midi);
    else
        processor.processBlock (buffer, midi);

    const auto& calls = processor.engine->processCalls;
    ASSERT_EQ (calls.size(), 4u);
    // A block of 200 samples at a prepared size of 64 splits into 3 × 64 + 8.
    const int expectedLengths[] = { 64, 64, 64, 8 };
    for (size_t i = 0; i < calls.size(); ++i)
    {
        EXPECT_EQ (calls[i].numSamples, expectedLengths[i]);
        EXPECT_EQ (calls[i].bypassed, bypassed);
        // The engine works directly in the host's buffer: slice i starts at sample i × 64, so the
        // last one, of 8 samples, starts at 192.
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_EQ (calls[i].channels[(size_t) ch], buffer.getReadPointer (ch, (int) i * 64));
    }

    // Every sample went through the engine exactly once.
    for (int ch = 0; ch < 2; ++ch)
        for (int k = 0; k < 200; ++k)
            ASSERT_EQ (buffer.getSample (ch, k), Sample (1)) << "channel " << ch << " sample " << k;
}

// A host may send more samples than it announced. A single prepare has to serve both sample types,
// bypassed or not.
TEST_F (HandOver, BlockLongerThanPreparedIsProcessedInSlices)
{
    processor.prepareToPlay (44100.0, 64);
    for (const bool bypassed : { false, true })
    {
        checkSlices<float> (processor, bypassed);
        checkSlices<double> (processor, bypassed);
    }
}

TEST_F (HandOver, ZeroSampleBlockDoesNothing)
{
    processor.prepareToPlay (44100.0, 512);
    // The changed rate raises the forced flag, and the next line adds a pending change. A block
    // with samples would therefore have work to do, which gives the empty log below its meaning.
    processor.prepareToPlay (48000.0, 512);
    processor.set (0, 0.0f);
    clearRecords();

    process<float> (0);
    process<double> (0);

    EXPECT_TRUE (processor.engine->processCalls.empty());
    EXPECT_TRUE (processor.engine->parameterCalls.empty());
    // An empty block does not count as a processed one: the program change guard stays up and the
    // forced hand-over is still due.
    EXPECT_TRUE (processor.ignoreProgramChange.load());
    EXPECT_TRUE (processor.forceParameterUpdate.load());
}

TEST_F (HandOver, BufferWithFewerChannelsThanPreparedIsNeverOverrun)
{
    processor.prepareToPlay (44100.0, 64);

    for (const bool bypassed : { false, true })
    {
        for (int channels : { 0, 1 })
        {
            SCOPED_TRACE (::testing::Message() << channels << " channel(s)" << (bypassed ? ", bypassed" : ""));
            clearRecords();

            // Longer than the prepared block, so that stand-ins are needed for several slices.
            const auto buffer = process (150, channels, bypassed);

            int processed = 0;
            // The 150 samples arrive as slices of 64, 64 and 22.
            for (auto& call : processor.engine->processCalls)
            {
                EXPECT_LE (call.numSamples, 64);
                processed += call.numSamples;
                for (int ch = 0; ch < 2; ++ch)
                {
                    ASSERT_NE (call.channels[(size_t) ch], nullptr);
                    if (ch < channels)
                    {
                        // The running total already includes this slice, so its length is taken
                        // off again to find where it began.
                        EXPECT_EQ (call.channels[(size_t) ch], buffer.getReadPointer (ch, processed - call.numSamples));
                    }
                }
                EXPECT_NE (call.channels[0], call.channels[1]);
            }

            EXPECT_EQ (processed, 150);
            for (int ch = 0; ch < channels; ++ch)
                for (int k = 0; k < 150; ++k)
                    ASSERT_EQ (buffer.getSample (ch, k), 1.0f);
        }
    }
}

// An engine may prepare another size than the host announced (a default for none, a ceiling
// for huge ones): the slices and the stand-ins for missing channels follow the engine's size.
TEST_F (HandOver, SlicesAndStandInsFollowTheEnginesPreparedSize)
{
    // Announced sizes of 0 and -1 become 512, 5000 is capped to 2048, and 300 stays as it is.
    processor.engine->chooseBlockSize = [] (int announced) { return announced < 1 ? 512 : std::min (announced, 2048); };

    struct Case
    {
        int announced, prepared, hostBlock;
    };
    // The slices to expect are 512, 512 and 276 for 1300 samples, 2048, 2048 and 904 for 5000, and
    // 300, 300 and 100 for 700.
    for (const auto& c : { Case { 0, 512, 1300 }, Case { -1, 512, 1300 }, Case { 5000, 2048, 5000 }, Case { 300, 300, 700 } })
    {
        processor.prepareToPlay (44100.0, c.announced);
        ASSERT_EQ (processor.engine->maximumBlockSize, c.prepared);

        for (const bool bypassed : { false, true })
        {
            for (int channels : { 1, 2 })
            {
                SCOPED_TRACE (::testing::Message() << "announced " << c.announced << ", " << channels << " channel(s)"
                                                   << (bypassed ? ", bypassed" : ""));
                clearRecords();
                const auto buffer = process (c.hostBlock, channels, bypassed);

                int processed = 0;
                for (auto& call : processor.engine->processCalls)
                {
                    EXPECT_EQ (call.numSamples, std::min (c.prepared, c.hostBlock - processed));
                    processed += call.numSamples;
                }
                EXPECT_EQ (processed, c.hostBlock);
                for (int ch = 0; ch < channels; ++ch)
                    for (int k = 0; k < c.hostBlock; ++k)
                        ASSERT_EQ (buffer.getSample (ch, k), 1.0f) << "sample " << k;
            }
        }
    }
}

//==============================================================================
TEST_F (HandOver, BypassedBlockHandsOverNothingAndGoesThroughTheEngineDelay)
{
    processor.prepareToPlay (44100.0, 512);
    process (64);
    clearRecords();

    // Moves the parameter from 0.5 to 0, far beyond the threshold, so that only the bypass can be
    // what holds it back.
    processor.set (0, 0.0f);
    process (64, 2, true);
    EXPECT_TRUE (processor.engine->parameterCalls.empty());
    ASSERT_EQ (processor.engine->processCalls.size(), 1u);
    EXPECT_TRUE (processor.engine->processCalls[0].bypassed);

    // The change made while bypassed arrives with the next processed block.
    process (64);
    // The bypassed block must not mark the change as delivered, or this block would find nothing
    // to hand over.
    ASSERT_EQ (processor.engine->parameterCalls.size(), 1u);
    EXPECT_EQ (processor.engine->parameterCalls[0].index, 0);
    EXPECT_EQ (processor.engine->parameterCalls[0].value, 0.0f);
}

// Replays a list of steps on a new processor and checks whether ignoreProgramChange is still up.
// The flag is up after construction; a dropped selection or a processed block lowers it, a first
// prepare raises it again, and a bypassed block or a later prepare leaves it as it was.
TEST_F (HandOver, ProgramChangeGuard)
{
    enum Step
    {
        prepare,
        prepareAtZeroRate,
        processBlock,
        processBypassed,
        selectProgram
    };

    struct Case
    {
        const char* name;
        std::vector<Step> steps;
        bool guarded;
    };

    const Case cases[] = {
        { "constructed", {}, true },
        { "a selection is dropped and clears it", { selectProgram }, false },
        { "first prepare", { prepare }, true },
        { "first prepare after a selection cleared it", { selectProgram, prepare }, true },
        { "prepare at rate 0 while never prepared", { selectProgram, prepareAtZeroRate }, true },
        { "processed block", { prepare, processBlock }, false },
        { "bypassed block", { prepare, processBypassed }, true },
        { "later prepare", { prepare, processBlock, prepare }, false },
        { "bypassed block after a processed one", { prepare, processBlock, processBypassed }, false },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TestProcessor fresh;
        juce::MidiBuffer midi;
        juce::AudioBuffer<float> buffer (2, 64);

        for (auto step : c.steps)
        {
            switch (step)
            {
                case prepare:
                    fresh.prepareToPlay (44100.0, 512);
                    break;
                case prepareAtZeroRate:
                    fresh.prepareToPlay (0.0, 512);
                    break;
                case processBlock:
                    fresh.processBlock (buffer, midi);
                    break;
                case processBypassed:
                    fresh.processBlockBypassed (buffer, midi);
                    break;
                case selectProgram:
                    fresh.setCurrentProgram (1);
                    break;
            }
        }

        EXPECT_EQ (fresh.ignoreProgramChange.load(), c.guarded);
        // In these cases a selection is made only while the guard is up, so it lowers the guard
        // without moving off program 0.
        EXPECT_EQ (fresh.getCurrentProgram(), 0);
        // The emptiness test has to come first, because the constructed case has no steps and
        // back() on an empty vector is undefined.
        if (! c.steps.empty() && c.steps.back() == prepareAtZeroRate)
        {
            EXPECT_FALSE (fresh.forceParameterUpdate.load());
            EXPECT_EQ (fresh.preparedSampleRate.load(), 0.0);
        }
    }
}

} // namespace
