/*
 * Tests the processor's parameters, its built-in programs and the restoring of saved state. One
 * table describes the parameters by index and host position, and the other tests draw their
 * expected values from it. A recording subclass notes what a processed block passes on to the
 * engine. Many tests depend on the order of calls: a guard drops the first program selection after
 * construction and after the first prepareToPlay, and processing a block lifts it. The state tests
 * build binary chunks by hand, so that they can also hold broken text, and then check that the
 * parameters are unchanged or finite.
 */
#include "dsp/ParameterIndex.h"
#include "processor/KV637Processor.h"
#include "processor/ParameterText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace
{
namespace Param = VLM::Param;

// The index is the parameter's number inside the program, the position its place in the order the
// host sees. Mode, for instance, has index 18 but position 7.
struct ParameterRow
{
    int index;
    int position;
    const char* id;
    float defaultRaw; // normalised default, or the default choice index
    int numChoices;   // 0 for a float parameter
};

// Sorted by parameter index.
const ParameterRow parameterTable[Param::count] = {
    { Param::power, 0, "Power", 1.0f, 2 },          { Param::inVol, 1, "In vol", 0.5f, 0 },
    { Param::floor, 11, "Floor", 0.5f, 0 },         { Param::wowFlutter, 14, "Wow Flutter", 0.0f, 0 },
    { Param::dryLevel, 3, "Dry Level", 0.5f, 0 },   { Param::dryMute, 16, "Dry Mute", 0.0f, 2 },
    { Param::send, 17, "Send", 0.0f, 2 },           { Param::sync, 18, "Sync", 0.0f, 2 },
    { Param::dryPre, 19, "Dry Pre", 0.0f, 2 },      { Param::h1Pos, 28, "H1 Pos", 0.5f, 0 },
    { Param::h2Pos, 29, "H2 Pos", 0.5f, 0 },        { Param::h3Pos, 30, "H3 Pos", 0.5f, 0 },
    { Param::h1Level, 4, "H1 lvl", 0.5f, 0 },       { Param::h2Level, 5, "H2 lvl", 0.5f, 0 },
    { Param::h3Level, 6, "H3 lvl", 0.5f, 0 },       { Param::h1Pan, 20, "H1 Pan", 0.5f, 0 },
    { Param::h2Pan, 21, "H2 Pan", 0.5f, 0 },        { Param::h3Pan, 22, "H3 Pan", 0.5f, 0 },
    { Param::mode, 7, "Mode", 0.0f, 12 },           { Param::repeatRate, 27, "Repeat R", 0.5f, 0 },
    { Param::motorAcc, 15, "Motor Acc", 0.5f, 0 },  { Param::feedback, 9, "Feedback", 0.5f, 0 },
    { Param::echoVolume, 10, "Echo Vol", 0.5f, 0 }, { Param::reverbVolume, 8, "Reverb Volume", 0.0f, 0 },
    { Param::outVol, 2, "Out vol", 0.5f, 0 },       { Param::headroom, 13, "Headroom", 0.5f, 0 },
    { Param::tapeBass, 23, "Tape Bass", 0.5f, 0 },  { Param::tapeTreble, 24, "Tape Treble", 0.5f, 0 },
    { Param::bass, 25, "Bass", 0.5f, 0 },           { Param::treble, 26, "Treble", 0.5f, 0 },
    { Param::dropouts, 12, "Dropouts", 0.0f, 0 },   { Param::tapTempo, 31, "Tap Tempo", 0.0f, 0 },
};

const juce::StringArray expectedChoices[] = {
    { "Off", "On" },
    { "Normal", "Echo" },
    { "Pream", "Clean" },
    { "H1", "H2", "H3", "H2+H3", "H1+Rvb", "H2+Rvb", "H3+Rvb", "H1+H2+Rvb", "H2+H3+Rvb", "H1+H3+Rvb", "All+Rvb", "Rvb" },
};

// An index without a case of its own gets the Off/On list, so a new choice parameter with other
// names needs its own case. Meant for choice parameters only, as a float would get that list too.
const juce::StringArray& choicesOf (int index)
{
    switch (index)
    {
        case Param::send:
            return expectedChoices[1];
        case Param::dryPre:
            return expectedChoices[2];
        case Param::mode:
            return expectedChoices[3];
        default:
            return expectedChoices[0];
    }
}

// The raw value a program's normalised value gives: a choice parameter takes the nearest choice.
float rawOfNormalised (const ParameterRow& row, float normalised)
{
    // Widener's Mode is 0.727273: times 11 that is just over 8, which rounds to choice 8. A float
    // parameter runs from 0 to 1, so its raw value is the normalised one.
    return row.numChoices > 0 ? std::round (normalised * (float) (row.numChoices - 1)) : normalised;
}

// "Widener" by parameter index.
const float widener[Param::count] = { 1.0f,      0.5f, 0.0f,      0.299077f, 0.49771f, 0.0f, 0.0f, 0.0f,
                                      1.0f,      0.5f, 0.875479f, 0.118555f, 0.5f,     0.5f, 0.5f, 0.5f,
                                      0.0f,      1.0f, 0.727273f, 1.0f,      1.0f,     0.0f, 0.5f, 0.0f,
                                      0.383576f, 0.5f, 0.0f,      1.0f,      0.5f,     0.5f, 0.0f, 0.0f };

/** Records every value the hand-over passes to the engine. */
class RecordingProcessor : public VLM::KV637Processor
{
public:
    // The base version is not called, so the values are only noted down, in the order they arrive.
    void onParameterChanged (int index, float value) override { handedOver.emplace_back (index, value); }

    std::vector<std::pair<int, float>> handedOver;
};

// Builds a state chunk in the layout of JUCE's copyXmlToBinary: four magic bytes, the text's
// length as a little-endian 32-bit number, the text, and a closing zero that the length leaves
// out. A text of 300 bytes gives the length bytes 2c 01 00 00. A declaredLength of 0 or more
// replaces the true length, so the header can end the text early.
std::vector<char> makeChunk (const std::string& xmlText, juce::int64 declaredLength = -1)
{
    std::vector<char> chunk { 'V', 'C', '2', '!' };
    const auto length = (juce::uint32) (declaredLength < 0 ? (juce::int64) xmlText.size() : declaredLength);

    for (int shift = 0; shift < 32; shift += 8)
        chunk.push_back ((char) ((length >> shift) & 0xff));

    chunk.insert (chunk.end(), xmlText.begin(), xmlText.end());
    chunk.push_back (0);
    return chunk;
}

class ProcessorFixture : public ::testing::Test
{
protected:
    // Raw means the choice index for a choice parameter and 0 to 1 for a float.
    float raw (int index) const { return processor.parameterValues[index]->load(); }

    std::vector<float> allRaw() const
    {
        std::vector<float> values;
        for (int i = 0; i < processor.numParameters; ++i)
            values.push_back (raw (i));
        return values;
    }

    void setNormalised (int index, float value)
    {
        processor.parameters.getParameter (processor.parameterIDs[index])->setValueNotifyingHost (value);
    }

    // The tests call this for its side effects: a block lifts the guard on program selection and
    // hands changed values to onParameterChanged. The audio itself is silence and is not looked
    // at.
    void processOneBlock()
    {
        juce::AudioBuffer<float> buffer (2, 64);
        buffer.clear();
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
    }

    void restore (const std::vector<char>& chunk) { processor.setStateInformation (chunk.data(), (int) chunk.size()); }

    // Must stay above the processor: members are constructed in this order and destroyed in
    // reverse, so JUCE is set up before the processor and shut down after it.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    RecordingProcessor processor;
};

//==============================================================================
TEST_F (ProcessorFixture, ParameterTableByIndexAndCreationPosition)
{
    ASSERT_EQ (processor.numParameters, 32);
    const auto& hostOrder = processor.getParameters();
    ASSERT_EQ (hostOrder.size(), 32);

    for (const auto& row : parameterTable)
    {
        SCOPED_TRACE (row.id);
        auto* parameter = processor.parameters.getParameter (row.id);
        ASSERT_NE (parameter, nullptr);

        EXPECT_EQ (hostOrder[row.position], parameter);
        EXPECT_EQ (processor.parameterIDs[row.index], row.id);
        // Compares pointers: the entry must be the very atomic that the parameter tree updates,
        // otherwise raw() would miss changes.
        EXPECT_EQ (processor.parameterValues[row.index], processor.parameters.getRawParameterValue (row.id));
        EXPECT_EQ (raw (row.index), row.defaultRaw);
        EXPECT_EQ (processor.lastSentValues[row.index], row.defaultRaw);

        EXPECT_EQ (parameter->getName (100), row.id);
        EXPECT_EQ (parameter->getLabel(), "");
        EXPECT_EQ (parameter->getVersionHint(), 1);
        EXPECT_TRUE (parameter->isAutomatable());
        EXPECT_FALSE (parameter->isMetaParameter());
        EXPECT_EQ (parameter->getCategory(), juce::AudioProcessorParameter::genericParameter);

        if (row.numChoices > 0)
        {
            auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameter);
            ASSERT_NE (choice, nullptr);
            EXPECT_EQ (choice->choices, choicesOf (row.index));
            EXPECT_EQ (choice->getIndex(), (int) row.defaultRaw);
        }
        else
        {
            auto* floatParameter = dynamic_cast<juce::AudioParameterFloat*> (parameter);
            ASSERT_NE (floatParameter, nullptr);
            const auto& range = floatParameter->getNormalisableRange();
            // A linear range from 0 to 1 without steps makes raw and normalised values equal,
            // which rawOfNormalised relies on.
            EXPECT_EQ (range.start, 0.0f);
            EXPECT_EQ (range.end, 1.0f);
            EXPECT_EQ (range.interval, 0.0f);
            EXPECT_EQ (range.skew, 1.0f);
            EXPECT_EQ (parameter->getDefaultValue(), row.defaultRaw);
        }
    }
}

//==============================================================================
TEST_F (ProcessorFixture, FirstSelectionAfterConstructionIsDropped)
{
    const auto before = allRaw();

    // The guard swallows one selection and is then gone, so the same call takes effect the second
    // time.
    processor.setCurrentProgram (3);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (allRaw(), before);

    processor.setCurrentProgram (3);
    EXPECT_EQ (processor.getCurrentProgram(), 3);
    EXPECT_EQ (raw (Param::h3Pan), 1.0f); // "Ping Pong" pans H3 hard right
}

TEST_F (ProcessorFixture, FirstSelectionAfterFirstPrepareIsDroppedEvenAfterAnEarlierBlock)
{
    processOneBlock(); // clears the construction guard
    processor.prepareToPlay (44100.0, 64);

    // The first prepare has set the guard again, although the block had lifted it.
    processor.setCurrentProgram (1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);

    processor.prepareToPlay (44100.0, 64); // a later prepare does not guard again
    processor.setCurrentProgram (1);
    EXPECT_EQ (processor.getCurrentProgram(), 1);

    // A block between two selections must not bring the guard back.
    processor.setCurrentProgram (2);
    processOneBlock();
    processor.setCurrentProgram (4);
    EXPECT_EQ (processor.getCurrentProgram(), 4);
}

TEST_F (ProcessorFixture, SelectionAndNamesClampTheIndex)
{
    // Lifts the guard, or the first case would be dropped instead of clamped.
    processOneBlock();

    const struct
    {
        int requested;
        int selected;
        const char* name;
    } cases[] = { { -1, 0, "Default" },
                  { -5, 0, "Default" },
                  { 10, 9, "Pre Old Tape" },
                  { 42, 9, "Pre Old Tape" },
                  { 7, 7, "Widener" } };

    for (const auto& c : cases)
    {
        processor.setCurrentProgram (c.requested);
        EXPECT_EQ (processor.getCurrentProgram(), c.selected) << c.requested;
        EXPECT_EQ (processor.getProgramName (c.requested), c.name) << c.requested;
    }

    const char* const names[] = { "Default",          "Cosmos",         "Old Machine", "Ping Pong", "Submarine",
                                  "Thin Reflections", "Voice Slapback", "Widener",     "Pre 637",   "Pre Old Tape" };
    ASSERT_EQ (processor.getNumPrograms(), 10);
    for (int i = 0; i < 10; ++i)
    {
        EXPECT_EQ (processor.getProgramName (i), names[i]);
        // A program's stored index must equal its place in the table, and it must bring a value
        // for each of the 32 parameters.
        EXPECT_EQ (processor.presets[i].index, i);
        EXPECT_EQ (processor.presets[i].numValues, 32);
    }
}

TEST_F (ProcessorFixture, SelectionHandsTheEngineOnlyWhatChanged)
{
    processor.prepareToPlay (44100.0, 64);
    processOneBlock();
    // Forgets what the start-up passed on, so that only the selection's changes are recorded
    // below.
    processor.handedOver.clear();

    processor.setCurrentProgram (7);
    EXPECT_EQ (raw (Param::mode), 8.0f); // "Mode" choice "H2+H3+Rvb"
    EXPECT_EQ (raw (Param::h2Pos), 0.875479f);
    EXPECT_EQ (raw (Param::h3Pos), 0.118555f);
    EXPECT_EQ (raw (Param::feedback), 0.0f);

    processOneBlock();

    std::vector<std::pair<int, float>> expected;
    for (const auto& row : parameterTable)
    {
        const float value = rawOfNormalised (row, widener[row.index]);
        // Changes below 0.0001 are not handed over. Dry Level goes from 0.5 to 0.49771 and counts;
        // In vol stays at 0.5 and does not. As the table is sorted by index, the comparison also
        // demands that a block hands values over in index order.
        if (std::abs (value - row.defaultRaw) >= 1.0e-4f)
            expected.emplace_back (row.index, value);
    }
    EXPECT_EQ (processor.handedOver, expected);

    processor.handedOver.clear();
    // Choosing the current program again leaves the values as they are, so there is nothing to
    // hand over.
    processor.setCurrentProgram (7);
    processOneBlock();
    EXPECT_TRUE (processor.handedOver.empty());
}

//==============================================================================
/** A processor with parameters but without any program. */
class ProcessorWithoutPrograms : public VLM::BaseProcessor
{
public:
    ProcessorWithoutPrograms()
        : BaseProcessor (BusesProperties()
                             .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                             .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    {
        // The parameters are created before the state tree is assigned, the order
        // AudioProcessorValueTreeState expects when they are not passed to its constructor. Called
        // from a constructor, the virtual method resolves to this class's own version.
        createParameters();
        parameters.state = juce::ValueTree (juce::Identifier ("OK"));
    }

    void createParameters() override
    {
        createFloatParameterWithText (0, "Level", 0.25f, VLM::ParameterText::levelStringFromValue,
                                      VLM::ParameterText::levelValueFromString, 1, false);
    }
};

TEST (ProgramTable, EmptyTableNamesNothingAndSelectsNothing)
{
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    ProcessorWithoutPrograms processor;

    EXPECT_EQ (processor.getNumPrograms(), 0);
    EXPECT_EQ (processor.getProgramName (0), "");
    EXPECT_EQ (processor.getProgramName (-1), "");

    // Zero comes twice, so that one call would get past a guard that swallows the first. Then
    // follow an index past the end and one before the start.
    for (int i : { 0, 0, 5, -1 })
        processor.setCurrentProgram (i);

    EXPECT_EQ (processor.getCurrentProgram(), 0);
    // With no programs to choose from, the calls do not use up the guard either.
    EXPECT_TRUE (processor.ignoreProgramChange.load());
    EXPECT_EQ (processor.parameterValues[0]->load(), 0.25f);
}

//==============================================================================
TEST_F (ProcessorFixture, RestoreKeepsProgramAndGuard)
{
    setNormalised (Param::inVol, 0.75f);
    juce::MemoryBlock saved;
    processor.getStateInformation (saved);

    RecordingProcessor other;
    other.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (other.parameterValues[Param::inVol]->load(), 0.75f);
    EXPECT_EQ (other.getCurrentProgram(), 0);
    // Restoring does not count as a selection: the guard stays set and drops the selection that
    // follows.
    EXPECT_TRUE (other.ignoreProgramChange.load());

    other.setCurrentProgram (5);
    EXPECT_EQ (other.getCurrentProgram(), 0);
}

// Bad input; these also run in the memory-checked build.
class MemoryCheckState : public ProcessorFixture
{
};

TEST_F (MemoryCheckState, NonFiniteChunkValuesReadAsZeroAndNeverReachTheEngine)
{
    processor.prepareToPlay (44100.0, 64);
    processOneBlock();
    processor.handedOver.clear();

    // Any child with a parameter's id is matched, not only PARAM elements.
    restore (makeChunk ("<OK>"
                        "<PARAM id=\"Floor\" value=\"nan\"/>"
                        "<PARAM id=\"In vol\" value=\"inf\"/>"
                        "<PARAM id=\"Mode\" value=\"-inf\"/>"
                        "<PARAM id=\"Power\" value=\"NaN\"/>"
                        "<PARAM id=\"Echo Vol\" value=\"1e39\"/>"
                        "<OTHER id=\"Bass\" value=\"-nan\"/>"
                        "<PARAM id=\"Treble\" value=\"0.25\"/>"
                        "</OK>"));

    for (int i = 0; i < Param::count; ++i)
        EXPECT_TRUE (std::isfinite (raw (i))) << processor.parameterIDs[i];

    // All of these but Mode have a nonzero default, so a zero shows that the value was replaced
    // and not just skipped. 1e39 is a finite double but exceeds float's limit of about 3.4e38, so
    // it becomes infinite as a float.
    for (int index : { Param::floor, Param::inVol, Param::mode, Param::power, Param::echoVolume, Param::bass })
        EXPECT_EQ (raw (index), 0.0f) << processor.parameterIDs[index];
    // Bad values do not spoil the rest of the chunk.
    EXPECT_EQ (raw (Param::treble), 0.25f);

    // Makes the block hand over all 32 values, changed or not, so that each of them is inspected.
    processor.forceParameterUpdate = true;
    processOneBlock();
    EXPECT_EQ (processor.handedOver.size(), 32u);
    for (const auto& [index, value] : processor.handedOver)
        EXPECT_TRUE (std::isfinite (value)) << index;
}

TEST_F (MemoryCheckState, MalformedUtf8IsRefusedAndWellFormedAccepted)
{
    const auto before = allRaw();

    // A lead byte without its continuation bytes, right before the end of the text.
    restore (makeChunk ("<OK><PARAM id=\"Floor\" value=\"0.25\"/></OK>\xF0"));
    // C3 opens a two-byte sequence, but the bracket after it is no continuation byte.
    restore (makeChunk ("<OK><PARAM id=\"Floor\" value=\"0.25\"/></OK>\xC3("));
    // One check covers both chunks, as either would have moved Floor from 0.5 to 0.25.
    EXPECT_EQ (allRaw(), before);

    // C3 A9 is a complete two-byte sequence.
    restore (makeChunk ("<OK note=\"\xC3\xA9\"><PARAM id=\"Floor\" value=\"0.25\"/></OK>"));
    EXPECT_EQ (raw (Param::floor), 0.25f);
}

TEST_F (MemoryCheckState, ProcessingInstructionAfterTheDeclarationIsRefused)
{
    const auto before = allRaw();

    // JUCE's parser would never return from the first one.
    restore (makeChunk ("<OK><?a?>x<PARAM id=\"Floor\" value=\"0.25\"/></OK>"));
    // A proper declaration at the start does not excuse an instruction later on.
    restore (makeChunk ("<?xml version=\"1.0\"?> <OK><PARAM id=\"Floor\" value=\"0.25\"/><?a?> </OK>"));
    // Here the declaration is never closed with "?>".
    restore (makeChunk ("<?xml version=\"1.0\" <OK><PARAM id=\"Floor\" value=\"0.25\"/></OK>"));
    EXPECT_EQ (allRaw(), before);

    // Spaces before the declaration and after it are accepted.
    restore (makeChunk ("  <?xml version=\"1.0\" encoding=\"UTF-8\"?> <OK><PARAM id=\"Floor\" value=\"0.25\"/></OK>"));
    EXPECT_EQ (raw (Param::floor), 0.25f);
}

TEST_F (MemoryCheckState, UnfinishedReferencesAreRefused)
{
    const auto before = allRaw();

    // JUCE's parser steps past the end of the text on the first two.
    const std::string cut = "<OK><PARAM id=\"Floor\" value=\"&#x30;.25\"/></OK>";
    restore (makeChunk ("<OK>&#x1"));
    // The header ends the text after 33 bytes, right behind "&#x3", while the chunk goes on with
    // the rest of the reference. Reading past the declared length would find a complete one.
    restore (makeChunk (cut, (juce::int64) cut.find ("&#x3") + 4));
    restore (makeChunk ("<OK><PARAM id=\"Floor\" value=\"&#65"));
    // This reference lacks only its semicolon.
    restore (makeChunk ("<OK><PARAM id=\"Floor\" value=\"0.25&amp\"/></OK>"));
    EXPECT_EQ (allRaw(), before);

    // In full, "&#x30;" is the digit 0, so the value reads 0.25.
    restore (makeChunk (cut));
    EXPECT_EQ (raw (2), 0.25f);
}

TEST_F (ProcessorFixture, StateWrittenOverSeveralLinesRestores)
{
    // Line breaks, indentation and an attribute list wrapped onto a second line.
    restore (makeChunk ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<OK>\r\n"
                        "  <PARAM id=\"Floor\" value=\"0.25\"/>\r\n"
                        "  <PARAM id=\"Mode\"\r\n         value=\"3\"/>\r\n"
                        "</OK>\r\n"));
    // By the parameter table, 2 is Floor and 18 is Mode. The state holds raw values, so the 3 is a
    // choice index and not a normalised value.
    EXPECT_EQ (raw (2), 0.25f);
    EXPECT_EQ (raw (18), 3.0f);
}

} // namespace
