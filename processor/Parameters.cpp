/*
 * Creates the parameters and fills the index-addressed tables the rest of the processor reads.
 * Each creation adds a JUCE parameter to the tree, then stores its live value pointer, its default
 * and its ID under the caller's index. Float parameters run 0..1 whatever their text shows, while
 * choice parameters hold a choice index. The constructor calls createParameters before the tree
 * gets its state. The indices passed there must fill 0..31 without gaps or repeats, since programs
 * list their values by index.
 */
#include "processor/KV637Processor.h"

#include "processor/ParameterText.h"

namespace VLM
{

namespace
{
// Built on first use and kept for the life of the library, shared by every instance.
const juce::StringArray& offOnChoices()
{
    static const juce::StringArray choices { "Off", "On" };
    return choices;
}

const juce::StringArray& modeChoices()
{
    // A choice's position is its value, so reordering or inserting entries changes what stored
    // programs select: 0.909091 is 10 / 11 and picks entry 10, All+Rvb.
    static const char* const texts[] = { "H1",     "H2",     "H3",        "H2+H3",     "H1+Rvb",  "H2+Rvb",
                                         "H3+Rvb", "H1+H2+Rvb", "H2+H3+Rvb", "H1+H3+Rvb", "All+Rvb", "Rvb" };
    static const juce::StringArray choices (texts, (int) juce::numElementsInArray (texts));
    return choices;
}
} // namespace

//==============================================================================
void BaseProcessor::addFloatParameter (int index, const juce::String& id, float defaultValue,
                                       const juce::AudioParameterFloatAttributes& attributes, int versionHint)
{
    parameters.createAndAddParameter (std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { id, versionHint }, id, juce::NormalisableRange<float> (0.0f, 1.0f), defaultValue, attributes));

    // Looked up after the add, since the tree knows no value for an ID before that. The pointer
    // stays good as long as the tree does and reads the current value without a lookup.
    parameterValues[index] = parameters.getRawParameterValue (id);
    // Starts level with the parameter, so a comparison of the two sees no movement until the value
    // changes.
    lastSentValues[index] = defaultValue;
    parameterIDs[index] = id;
    // Counts creations, not the highest index; the index itself must lie in 0..63, the size of the
    // tables.
    ++numParameters;
}

void BaseProcessor::createFloatParameterWithText (int index, const juce::String& id, float defaultValue,
                                                  juce::AudioParameterFloatAttributes::StringFromValue stringFromValue,
                                                  juce::AudioParameterFloatAttributes::ValueFromString valueFromString,
                                                  int versionHint, bool meta)
{
    // withMeta tells the host whether a parameter may change others; each creation in
    // createParameters passes false.
    addFloatParameter (index, id, defaultValue,
                       juce::AudioParameterFloatAttributes()
                           .withStringFromValueFunction (std::move (stringFromValue))
                           .withValueFromStringFunction (std::move (valueFromString))
                           .withMeta (meta),
                       versionHint);
}

void BaseProcessor::createFloatParameter (int index, const juce::String& id, float minimum, float maximum, float defaultValue,
                                          const juce::String& suffix, int versionHint, bool meta)
{
    // The range only scales the texts; the parameter itself stays 0..1.
    auto scaledStringFromValue = [minimum, maximum, suffix] (float value, int)
    {
        // The namespace is spelled out because the lambda's own variable has the same name and
        // would hide the function.
        return ParameterText::scaledStringFromValue (value, minimum, maximum, suffix);
    };

    // Captures by value, as the parameter keeps the function after this call has returned.
    auto scaledValueFromString = [minimum, maximum] (const juce::String& text)
    {
        return ParameterText::scaledValueFromString (text, minimum, maximum);
    };

    createFloatParameterWithText (index, id, defaultValue, std::move (scaledStringFromValue), std::move (scaledValueFromString),
                                  versionHint, meta);
}

void BaseProcessor::createChoiceParameter (int index, const juce::String& id, const juce::StringArray& choices, int defaultIndex)
{
    parameters.createAndAddParameter (std::make_unique<juce::AudioParameterChoice> (
        juce::ParameterID { id, 1 }, id, choices, defaultIndex));

    parameterValues[index] = parameters.getRawParameterValue (id);
    // The raw value of a choice is its index, not the 0..1 value a host sees: Mode entry 4 is 4
    // here and 4 / 11 in a program.
    lastSentValues[index] = (float) defaultIndex;
    parameterIDs[index] = id;
    ++numParameters;
}

//==============================================================================
void KV637Processor::createParameters()
{
    using namespace ParameterText;

    // Creation order is the host's parameter numbering; the first argument is the index
    // by which the engine, the programs and the editor address the parameter.
    createChoiceParameter (0, "Power", offOnChoices(), 1);
    // Levels show the bare 0..1 value, so this starts as 0.50.
    createFloatParameterWithText (1, "In vol", 0.5f, levelStringFromValue, levelValueFromString, 1, false);
    createFloatParameterWithText (24, "Out vol", 0.5f, levelStringFromValue, levelValueFromString, 1, false);
    createFloatParameterWithText (4, "Dry Level", 0.5f, levelStringFromValue, levelValueFromString, 1, false);
    createFloatParameterWithText (12, "H1 lvl", 0.5f, levelStringFromValue, levelValueFromString, 1, false);
    createFloatParameterWithText (13, "H2 lvl", 0.5f, levelStringFromValue, levelValueFromString, 1, false);
    createFloatParameterWithText (14, "H3 lvl", 0.5f, levelStringFromValue, levelValueFromString, 1, false);
    createChoiceParameter (18, "Mode", modeChoices(), 0);
    // Defaults are 0..1 values, not numbers in the shown range: Feedback's 0.5 starts as 50.00dB.
    createFloatParameter (23, "Reverb Volume", 0.0f, 100.0f, 0.0f, "dB", 1, false);
    createFloatParameter (21, "Feedback", 0.0f, 100.0f, 0.5f, "dB", 1, false);
    createFloatParameter (22, "Echo Vol", 0.0f, 100.0f, 0.5f, "dB", 1, false);
    createFloatParameter (2, "Floor", 0.0f, 100.0f, 0.5f, "dB", 1, false);
    createFloatParameter (30, "Dropouts", 0.0f, 100.0f, 0.0f, "dB", 1, false);
    createFloatParameter (25, "Headroom", 0.0f, 100.0f, 0.5f, "dB", 1, false);
    createFloatParameter (3, "Wow Flutter", 0.0f, 100.0f, 0.0f, "dB", 1, false);
    createFloatParameter (20, "Motor Acc", 0.0f, 100.0f, 0.5f, "dB", 1, false);
    createChoiceParameter (5, "Dry Mute", offOnChoices(), 0);
    createChoiceParameter (6, "Send", { "Normal", "Echo" }, 0);
    createChoiceParameter (7, "Sync", offOnChoices(), 0);
    createChoiceParameter (8, "Dry Pre", { "Pream", "Clean" }, 0);
    createFloatParameterWithText (15, "H1 Pan", 0.5f, panStringFromValue, panValueFromString, 1, false);
    createFloatParameterWithText (16, "H2 Pan", 0.5f, panStringFromValue, panValueFromString, 1, false);
    createFloatParameterWithText (17, "H3 Pan", 0.5f, panStringFromValue, panValueFromString, 1, false);
    // The same 0.5 shows as "1105." for Tape Bass and "1250." for Tape Treble.
    createFloatParameterWithText (26, "Tape Bass", 0.5f, tapeBassStringFromValue, tapeBassValueFromString, 1, false);
    createFloatParameterWithText (27, "Tape Treble", 0.5f, tapeTrebleStringFromValue, tapeTrebleValueFromString, 1, false);
    // 0.5 is the middle of -10..10 and shows as 0.00.
    createFloatParameterWithText (28, "Bass", 0.5f, toneStringFromValue, toneValueFromString, 1, false);
    createFloatParameterWithText (29, "Treble", 0.5f, toneStringFromValue, toneValueFromString, 1, false);
    createFloatParameterWithText (19, "Repeat R", 0.5f, unitStringFromValue, unitValueFromString, 1, false);
    createFloatParameterWithText (9, "H1 Pos", 0.5f, unitStringFromValue, unitValueFromString, 1, false);
    createFloatParameterWithText (10, "H2 Pos", 0.5f, unitStringFromValue, unitValueFromString, 1, false);
    createFloatParameterWithText (11, "H3 Pos", 0.5f, unitStringFromValue, unitValueFromString, 1, false);
    // Index 31 is the last one a 32-value program reaches.
    createFloatParameterWithText (31, "Tap Tempo", 0.0f, unitStringFromValue, unitValueFromString, 1, false);
}

} // namespace VLM
