// The built plug-in as a host sees it: identity, bus layouts, lifetimes, bypass and both
// sample precisions, all through the standard opcode numbers of the test host.

#include "AllocationCounter.h"
#include "VstTestHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace kvtest;

namespace
{

// In samples, and the same at every sample rate and block size used here. An impulse fed in at
// index 10 is expected out at 42.
constexpr int engineLatency = 32;

// GoogleTest builds a new fixture for each TEST_F, so no test sees the state another left in its
// plug-in. A failed ASSERT in SetUp skips the test body, which is why the bodies dereference
// host.effect without checking it.
class Loaded : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Checked before load() so that a library that did not open is reported with the loader's
        // own text rather than as a failed load.
        ASSERT_TRUE (host.isLibraryOpen()) << host.libraryError();
        ASSERT_TRUE (host.load());
    }

    VstTestHost host;
};

// Builds one channel per pair, silent except for a single sample. An amplitude of 0 gives a fully
// silent channel, so { { 10, 1 }, { 0, 0 } } is an impulse on the left and silence on the right.
// Each position must be below length, because the index is not checked.
template <typename Sample>
std::vector<std::vector<Sample>> impulses (size_t length, std::vector<std::pair<size_t, Sample>> perChannel)
{
    std::vector<std::vector<Sample>> channels;
    for (auto& [position, amplitude] : perChannel)
    {
        channels.emplace_back (length, Sample (0));
        channels.back()[position] = amplitude;
    }
    return channels;
}

/** Index of the first sample whose magnitude reaches the given level, or -1. */
template <typename Sample>
long firstReaching (const std::vector<Sample>& channel, double level)
{
    // The magnitude is compared, so negative impulses are found too. A NaN fails the comparison
    // and is passed over, which is why tests that care also call allFinite.
    for (size_t i = 0; i < channel.size(); ++i)
        if (std::abs ((double) channel[i]) >= level)
            return (long) i;
    return -1;
}

template <typename Sample>
bool allFinite (const std::vector<std::vector<Sample>>& channels)
{
    for (auto& channel : channels)
        for (auto x : channel)
            if (! std::isfinite ((double) x))
                return false;
    return true;
}

} // namespace

//==============================================================================
TEST_F (Loaded, IdentityOfTheDescriptor)
{
    const AEffect& fx = *host.effect;
    EXPECT_EQ (fx.magic, effectMagic);
    EXPECT_EQ (fx.uniqueID, 0x4B566D71);
    EXPECT_EQ (fx.version, 0x30000);
    EXPECT_EQ (fx.numInputs, 2);
    EXPECT_EQ (fx.numOutputs, 2);
    // Before the first resume the descriptor still reports no delay;
    // InitialDelayIsTheLatencyOnceResumed covers the change to 32.
    EXPECT_EQ (fx.initialDelay, 0);
    EXPECT_NE (fx.processReplacing, nullptr);
    EXPECT_NE (fx.processDoubleReplacing, nullptr);

    struct Flag
    {
        const char* name;
        int32_t bit;
        bool set;
    };
    // Each bit is tested on its own, so a flag that is not in this table may be set or clear
    // without failing the test.
    const Flag flags[] = {
        { "editor", effFlagsHasEditor, true },
        { "float in place", effFlagsCanReplacing, true },
        { "chunks", effFlagsProgramChunks, true },
        { "double in place", effFlagsCanDoubleReplacing, true },
        { "no sound in stop", effFlagsNoSoundInStop, true },
        { "synth", effFlagsIsSynth, false },
    };
    for (auto& flag : flags)
        EXPECT_EQ ((fx.flags & flag.bit) != 0, flag.set) << flag.name;
}

TEST_F (Loaded, IdentityThroughTheDispatcher)
{
    struct Query
    {
        const char* name;
        int opcode;
        intptr_t expected;
    };
    const Query queries[] = {
        { "category effect", Effect::getPlugCategory, 1 },
        { "vendor version", Effect::getVendorVersion, 0x30000 },
        { "keys required", Effect::keysRequired, 1 },
        { "interface version", Effect::getVstVersion, 2400 },
    };
    for (auto& q : queries)
        EXPECT_EQ (host.dispatch (q.opcode), q.expected) << q.name;

    EXPECT_EQ (host.effectName(), "KV-637");
    EXPECT_EQ (host.productString(), "KV-637");
    EXPECT_EQ (host.vendorString(), "Velmoor Audio");

    struct CanDo
    {
        const char* what;
        intptr_t expected;
    };
    // In the canDo convention 1 is a yes and -1 a definite no, while 0 would mean "don't know".
    // The two MIDI questions must therefore be refused outright, not merely left unanswered.
    const CanDo answers[] = { { "bypass", 1 }, { "receiveVstMidiEvent", -1 }, { "sendVstMidiEvent", -1 } };
    for (auto& a : answers)
        EXPECT_EQ (host.canDo (a.what), a.expected) << a.what;
}

TEST_F (Loaded, InitialDelayIsTheLatencyOnceResumed)
{
    EXPECT_EQ (host.effect->initialDelay, 0);

    host.resume (44100.0, 512);
    EXPECT_EQ (host.effect->initialDelay, engineLatency);

    // The second round uses another rate and block size, to show that the reported latency depends
    // on neither and survives a suspend.
    host.suspend();
    host.resume (96000.0, 64);
    EXPECT_EQ (host.effect->initialDelay, engineLatency);
}

TEST_F (Loaded, LatencyChangeIsAnnouncedWithTheStandardHostOpcodes)
{
    // Forgets whatever the plug-in sent while loading, so that only calls from resume and the idle
    // rounds are examined.
    host.clearCalls();
    host.resume (44100.0, 512);
    // Idle rounds give an announcement that is put off until idle time the chance to arrive before
    // the calls are read.
    for (int i = 0; i < 5; ++i)
        host.editIdle();

    const auto received = host.opcodesReceived();
    // This is a key lookup in the opcode map: it shows that the announcement arrived, while the
    // number of times is the mapped value printed below.
    EXPECT_EQ (received.count (Host::ioChanged), 1u);
    for (auto& [opcode, count] : received)
        EXPECT_LT (opcode, 100) << "opcode " << opcode << " sent " << count << " times is not a standard number";
}

TEST (Identity, HostAnsweringVersionZeroGetsNoPlugin)
{
    VstTestHost host;
    ASSERT_TRUE (host.isLibraryOpen()) << host.libraryError();
    // The argument is the version the host answers with. The load must fail and leave effect null,
    // not a half-built instance.
    EXPECT_FALSE (host.load (0));
    EXPECT_EQ (host.effect, nullptr);

    // The library stays usable for a host that answers properly.
    VstTestHost second;
    EXPECT_TRUE (second.load());
}

TEST_F (Loaded, EveryParameterAndProgramIsNamed)
{
    ASSERT_GE (host.effect->numParams, 1);
    ASSERT_GE (host.effect->numPrograms, 1);

    std::vector<std::string> names;
    for (int i = 0; i < host.effect->numParams; ++i)
    {
        names.push_back (host.paramName (i));
        EXPECT_FALSE (names.back().empty()) << "parameter " << i;
        // A NaN would fail this range check as well, since both comparisons must hold.
        const float v = host.getParameter (i);
        EXPECT_TRUE (v >= 0.0f && v <= 1.0f) << "parameter " << i << " reads " << v;
    }
    for (size_t i = 0; i < names.size(); ++i)
        for (size_t j = i + 1; j < names.size(); ++j)
            EXPECT_NE (names[i], names[j]) << "parameters " << i << " and " << j;

    for (int p = 0; p < host.effect->numPrograms; ++p)
        EXPECT_FALSE (host.programName (p).empty()) << "program " << p;
    // Ties the two name queries together and also requires that a newly loaded plug-in has program
    // 0 selected.
    EXPECT_EQ (host.currentProgramName(), host.programName (0));
}

//==============================================================================
// Bus layouts set with the standard speaker-arrangement opcodes. Run under the memory
// checker: the arrangements cross the interface in both directions.
TEST (MemoryCheck, BusRule)
{
    struct Layout
    {
        int32_t type;
        int channels;
    };
    const Layout mono { SpeakerArrangementType::mono, 1 };
    const Layout stereo { SpeakerArrangementType::stereo, 2 };
    const Layout lcr { SpeakerArrangementType::lcr30Cine, 3 };

    // startMono first moves the plug-in to mono, so that a refused request can be told apart from
    // a fall back to the stereo default.
    struct Case
    {
        const char* name;
        bool startMono;
        Layout in, out;
        bool accepted;
    };
    const Case cases[] = {
        { "mono to mono", false, mono, mono, true },
        { "stereo to stereo", false, stereo, stereo, true },
        { "stereo to stereo after mono", true, stereo, stereo, true },
        { "mono to stereo", false, mono, stereo, false },
        { "stereo to mono", false, stereo, mono, false },
        { "stereo to mono after mono", true, stereo, mono, false },
        { "3 channels both ways", false, lcr, lcr, false },
        { "3 channels in", false, lcr, stereo, false },
        { "3 channels out", false, stereo, lcr, false },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A new instance per case, because an accepted layout stays in force and would change the
        // starting point of the next case.
        VstTestHost host;
        ASSERT_TRUE (host.load());

        // The opcode takes the input arrangement through the integer argument and the output one
        // through the pointer. Both structures are locals that die when the lambda returns, so a
        // plug-in that kept their addresses would show up under the memory checker.
        auto set = [&host] (Layout in, Layout out)
        {
            auto inArrangement = makeArrangement (in.type, in.channels);
            auto outArrangement = makeArrangement (out.type, out.channels);
            return host.dispatch (Effect::setSpeakerArrangement, 0, reinterpret_cast<intptr_t> (&inArrangement), &outArrangement);
        };

        if (c.startMono)
        {
            ASSERT_EQ (set (mono, mono), 1);
        }

        EXPECT_EQ (set (c.in, c.out), c.accepted ? 1 : 0);

        // For the query the plug-in writes pointers to its own arrangements into these two.
        // Starting from null shows whether it really filled them in.
        VstSpeakerArrangement* in = nullptr;
        VstSpeakerArrangement* out = nullptr;
        ASSERT_EQ (host.dispatch (Effect::getSpeakerArrangement, 0, reinterpret_cast<intptr_t> (&in), &out), 1);
        ASSERT_NE (in, nullptr);
        ASSERT_NE (out, nullptr);

        // A refused request must leave the earlier layout untouched. In "stereo to mono after
        // mono" the answer is 0 and both sides must still read mono with one channel, although
        // stereo was asked for on the input.
        const Layout before = c.startMono ? mono : stereo;
        const Layout expectIn = c.accepted ? c.in : before;
        const Layout expectOut = c.accepted ? c.out : before;
        EXPECT_EQ (in->type, expectIn.type);
        EXPECT_EQ (in->numChannels, expectIn.channels);
        EXPECT_EQ (out->type, expectOut.type);
        EXPECT_EQ (out->numChannels, expectOut.channels);

        // The layout in force processes: each of its channels comes out delayed by the latency.
        host.resume (44100.0, 64);
        // Every channel gets its own position, 10 and 17 for stereo, expected back at 42 and 49.
        // Swapped or duplicated channels would therefore be noticed, not just missing ones.
        std::vector<std::pair<size_t, float>> spec;
        for (int ch = 0; ch < expectOut.channels; ++ch)
            spec.push_back ({ (size_t) (10 + 7 * ch), 1.0f });
        auto audio = impulses<float> (256, spec);
        host.processFloat (audio);
        for (int ch = 0; ch < expectOut.channels; ++ch)
            EXPECT_EQ (firstReaching (audio[(size_t) ch], 0.25), 10 + 7 * ch + engineLatency) << "channel " << ch;
    }
}

// A host hands over one standard pin-properties block (128 bytes) per query; the plug-in must
// write nothing beyond it, and its labels must be terminated inside their fields.
TEST (MemoryCheck, PinPropertiesStayInsideTheStandardBlock)
{
    struct PinProperties
    {
        char label[64];
        int32_t flags;
        int32_t arrangementType;
        char shortLabel[8];
        char future[48];
    };
    static_assert (sizeof (PinProperties) == 128);

    // The guard bytes directly follow the block, so a write past its 128 bytes lands in them and
    // not in unrelated stack memory.
    struct Guarded
    {
        PinProperties pin;
        unsigned char guard[64];
    };

    VstTestHost host;
    ASSERT_TRUE (host.load());

    for (const int opcode : { Effect::getInputProperties, Effect::getOutputProperties })
        for (int index = 0; index < 2; ++index)
        {
            SCOPED_TRACE ((opcode == Effect::getInputProperties ? "input " : "output ") + std::to_string (index));
            Guarded block;
            // A nonzero fill serves both checks: a changed guard byte shows an overrun, and a
            // label left without its terminator is not ended by a chance zero.
            std::memset (&block, 0xa5, sizeof (block));

            ASSERT_EQ (host.dispatch (opcode, index, 0, &block.pin), 1);
            for (const unsigned char g : block.guard)
                ASSERT_EQ (g, 0xa5);

            // strnlen stops at the field size, so a result of 64 means that no terminator was
            // found within the label.
            const auto labelLength = strnlen (block.pin.label, sizeof (block.pin.label));
            EXPECT_GT (labelLength, 0u);
            EXPECT_LT (labelLength, sizeof (block.pin.label));
            EXPECT_LE (strnlen (block.pin.shortLabel, sizeof (block.pin.shortLabel) + sizeof (block.pin.future)),
                       sizeof (block.pin.shortLabel));
        }
}

// Two instances alive at once, opened, resumed, run in both precisions and closed, 50 times.
TEST (MemoryCheck, OpenResumeProcessCloseCycle)
{
    for (int cycle = 0; cycle < 50; ++cycle)
    {
        SCOPED_TRACE (cycle);
        // Held by pointer so that the test can choose the order in which the two instances are
        // destroyed.
        auto a = std::make_unique<VstTestHost>();
        auto b = std::make_unique<VstTestHost>();
        ASSERT_TRUE (a->load());
        ASSERT_TRUE (b->load());

        a->resume (44100.0, 256);
        b->resume (48000.0, 100, true);

        // Each instance hears only its own impulse: a on the left at 10, b on the right at 20.
        auto floatAudio = impulses<float> (600, { { 10, 1.0f }, { 0, 0.0f } });
        auto doubleAudio = impulses<double> (600, { { 0, 0.0 }, { 20, -1.0 } });

        // Processing is in place, so the second pass is fed the output of the first. Only the
        // first pass has known impulse positions and is checked; the second just runs the
        // instances further.
        for (int pass = 0; pass < 2; ++pass)
        {
            a->processFloat (floatAudio);
            b->processDouble (doubleAudio);
            if (pass == 0)
            {
                EXPECT_EQ (firstReaching (floatAudio[0], 0.25), 10 + engineLatency);
                EXPECT_EQ (firstReaching (doubleAudio[1], 0.25), 20 + engineLatency);
                // The impulse of b would surface at 52 and that of a at 42. Each index is looked
                // up in the other instance's buffers, on both channels, to catch state shared
                // between instances.
                for (int ch = 0; ch < 2; ++ch)
                {
                    EXPECT_LT (std::abs (floatAudio[(size_t) ch][20 + engineLatency]), 0.25f) << "b's impulse in a";
                    EXPECT_LT (std::abs (doubleAudio[(size_t) ch][10 + engineLatency]), 0.25) << "a's impulse in b";
                }
            }
        }

        // Closing in the other order than opening.
        if (cycle % 2 == 0)
            a.reset();
        // Even cycles have already closed a, so b goes last and the reset of a below does nothing.
        // Odd cycles close b first and then a.
        b.reset();
        a.reset();
    }
}

//==============================================================================
TEST_F (Loaded, BypassIsSupportedWithTheStandardOpcode)
{
    EXPECT_EQ (host.canDo ("bypass"), 1);
    // 44 is answered 1 by the bypass handler; an opcode nobody handles answers 0.
    EXPECT_EQ (host.dispatch (Effect::setBypass, 0, 1), 1);
    // Switching bypass off is also answered with 1: the result acknowledges the request and does
    // not report the bypass state.
    EXPECT_EQ (host.dispatch (Effect::setBypass, 0, 0), 1);
}

TEST (Bypass, DelaysExactlyByTheLatencyInBothPrecisions)
{
    for (const bool useDouble : { false, true })
    {
        SCOPED_TRACE (useDouble ? "double" : "float");
        VstTestHost host;
        ASSERT_TRUE (host.load());
        host.resume (44100.0, 64, useDouble);
        host.setBypass (true);

        // An arbitrary signal, so that every sample of the delay is checked.
        const size_t length = 300;
        std::vector<std::vector<double>> input (2, std::vector<double> (length));
        for (size_t i = 0; i < length; ++i)
        {
            input[0][i] = std::sin (0.05 * (double) i) * 0.8;
            input[1][i] = (i % 7 == 3) ? -0.5 : 0.125;
        }

        std::vector<std::vector<double>> output;
        if (useDouble)
        {
            output = input;
            host.processDouble (output);
        }
        else
        {
            std::vector<std::vector<float>> audio (2, std::vector<float> (length));
            for (int ch = 0; ch < 2; ++ch)
                for (size_t i = 0; i < length; ++i)
                    audio[(size_t) ch][i] = (float) input[(size_t) ch][i];
            host.processFloat (audio);
            output.assign (2, std::vector<double> (length));
            for (int ch = 0; ch < 2; ++ch)
                for (size_t i = 0; i < length; ++i)
                {
                    output[(size_t) ch][i] = audio[(size_t) ch][i];
                    // The reference is rounded to float as well, because the plug-in only ever
                    // received the rounded values. Without this the exact comparison below would
                    // fail on the sine, whose values generally have no exact float form.
                    input[(size_t) ch][i] = (double) (float) input[(size_t) ch][i];
                }
        }

        for (int ch = 0; ch < 2; ++ch)
            for (size_t i = 0; i < length; ++i)
            {
                // The first 32 samples come from the empty delay line and must be exactly zero;
                // after that sample 40, for instance, must equal input sample 8. The test on i
                // also keeps the unsigned subtraction from wrapping.
                const double expected = i < (size_t) engineLatency ? 0.0 : input[(size_t) ch][i - engineLatency];
                ASSERT_EQ (output[(size_t) ch][i], expected) << "channel " << ch << " sample " << i;
            }
        EXPECT_EQ (host.allocationsDuringProcess(), 0u);
    }
}

// A bypassed block leaves the program-change guard of the first resume in place; a
// processed block lifts it. Needs a second program to select.
TEST_F (Loaded, BypassedBlockDoesNotLiftTheProgramGuard)
{
    if (host.effect->numPrograms < 2)
        GTEST_SKIP() << "only " << host.effect->numPrograms << " program(s)";

    for (const bool bypassed : { true, false })
    {
        SCOPED_TRACE (bypassed ? "bypassed" : "processed");
        // The fixture's own host only supplies the program count. The guard belongs to the first
        // resume, so each case needs an instance that has never been resumed.
        VstTestHost fresh;
        ASSERT_TRUE (fresh.load());
        fresh.resume (44100.0, 64);
        fresh.setBypass (bypassed);
        auto audio = impulses<float> (64, { { 0, 0.0f }, { 0, 0.0f } });
        fresh.processFloat (audio);

        fresh.dispatch (Effect::setProgram, 0, 1);
        // After a bypassed block the selection is dropped and program 0 stays; after a processed
        // block program 1 is taken at once.
        EXPECT_EQ (fresh.dispatch (Effect::getProgram), bypassed ? 0 : 1);

        // The guard drops one selection only.
        fresh.dispatch (Effect::setProgram, 0, 1);
        EXPECT_EQ (fresh.dispatch (Effect::getProgram), 1);
    }
}

//==============================================================================
TEST (Precision, BothProcessEntriesDelayByTheReportedLatency)
{
    struct Case
    {
        bool useDouble;
        double sampleRate;
        int blockSize;
    };
    const Case cases[] = { { false, 44100.0, 128 }, { true, 44100.0, 128 }, { false, 96000.0, 97 }, { true, 96000.0, 97 } };

    for (auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << (c.useDouble ? "double " : "float ") << c.sampleRate << " Hz");
        VstTestHost host;
        ASSERT_TRUE (host.load());
        host.resume (c.sampleRate, c.blockSize, c.useDouble);
        // Read after resume, since the descriptor reports 0 before it. Measuring against the
        // reported value checks that what the host is told matches what the audio does.
        const long latency = host.effect->initialDelay;

        long first[2] {};
        bool finite = false;
        if (c.useDouble)
        {
            auto audio = impulses<double> (1000, { { 100, 1.0 }, { 250, -0.5 } });
            host.processDouble (audio);
            first[0] = firstReaching (audio[0], 0.25);
            // The right impulse has half the amplitude, so its threshold is halved too: both
            // channels trigger at a quarter of their impulse's height.
            first[1] = firstReaching (audio[1], 0.125);
            finite = allFinite (audio);
        }
        else
        {
            auto audio = impulses<float> (1000, { { 100, 1.0f }, { 250, -0.5f } });
            host.processFloat (audio);
            first[0] = firstReaching (audio[0], 0.25);
            first[1] = firstReaching (audio[1], 0.125);
            finite = allFinite (audio);
        }

        EXPECT_EQ (first[0], 100 + latency);
        EXPECT_EQ (first[1], 250 + latency);
        EXPECT_TRUE (finite);
        EXPECT_EQ (host.allocationsDuringProcess(), 0u);
    }
}

TEST (Precision, HostTempoIsAskedForEveryBlock)
{
    VstTestHost host;
    ASSERT_TRUE (host.load());
    host.resume (44100.0, 64);
    // Drops any time queries made during load or resume, leaving only those made while processing.
    // The 320 samples below make five blocks of 64, hence five queries.
    host.clearCalls();

    auto audio = impulses<float> (64 * 5, { { 0, 0.0f }, { 0, 0.0f } });
    host.processFloat (audio);
    EXPECT_EQ (host.opcodesReceived()[Host::getTime], 5u);
}

// The real-time checks above rely on the counter seeing allocations made inside the library.
TEST_F (Loaded, AllocationCounterSeesThePluginsOwnAllocations)
{
    AllocationCounter::start();
    // First a known single allocation made by the test itself, to show that the counter works
    // before it is pointed at the plug-in.
    auto* counted = new int (1);
    EXPECT_EQ (AllocationCounter::stop(), 1u);
    delete counted;

    void* chunk = nullptr;
    AllocationCounter::start();
    // Calls the plug-in's dispatcher directly instead of through host.dispatch, so that no
    // allocation made by the test host can be mistaken for one of the plug-in's.
    host.effect->dispatcher (host.effect, Effect::getChunk, 0, 0, &chunk, 0.0f);
    EXPECT_GT (AllocationCounter::stop(), 0u);
    EXPECT_NE (chunk, nullptr);
}
