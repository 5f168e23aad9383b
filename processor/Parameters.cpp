/*
 * Creates the parameters and fills the base class's tables that address them by index. Each helper
 * adds one parameter to the tree, then records at its index the pointer to its live value, the
 * value counted as last sent and its ID. Float parameters all run 0..1 and differ only in default
 * and text functions; choices hold the index of the selected text. The helpers write straight into
 * fixed arrays, so each index must be used once and lie below maxParameters.
 */
#include "processor/KV637Processor.h"

#include "dsp/ParameterIndex.h"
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
        // A text's position is its value: entry k of the twelve is k / 11 when normalised. Adding,
        // removing or moving a text therefore changes what stored normalised values select. With a
        // thirteenth text, the factory value 0.909091 would pick entry 11 instead of 10, as
        // 0.909091 * 12 rounds to 11.
        static const char* const texts[] = { "H1",     "H2",        "H3",        "H2+H3",     "H1+Rvb",  "H2+Rvb",
                                             "H3+Rvb", "H1+H2+Rvb", "H2+H3+Rvb", "H1+H3+Rvb", "All+Rvb", "Rvb" };
        static const juce::StringArray choices (texts, (int) juce::numElementsInArray (texts));
        return choices;
    }
} // namespace

//==============================================================================
void BaseProcessor::addFloatParameter (int index, const juce::String& id, float defaultValue,
                                       const juce::AudioParameterFloatAttributes& attributes, int versionHint)
{
    // The ID doubles as the displayed name. Since the range is 0..1, the default is the same
    // number in plain and normalised form.
    parameters.createAndAddParameter (std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { id, versionHint }, id, juce::NormalisableRange<float> (0.0f, 1.0f), defaultValue, attributes));

    // Can only be fetched once the parameter has been added, as the lookup goes by ID. The pointer
    // stays valid as long as the tree, so later reads need no search by string.
    parameterValues[index] = parameters.getRawParameterValue (id);
    // Starting from the default means an untouched parameter does not count as moved; it reaches
    // the engine through a forced update.
    lastSentValues[index] = defaultValue;
    // Program selection finds the parameter through this ID, going from index to ID to parameter.
    parameterIDs[index] = id;
    // Counts calls rather than distinct indices, so registering an index twice would make the
    // count too high.
    ++numParameters;
}

void BaseProcessor::createFloatParameterWithText (int index, const juce::String& id, float defaultValue,
                                                  juce::AudioParameterFloatAttributes::StringFromValue stringFromValue,
                                                  juce::AudioParameterFloatAttributes::ValueFromString valueFromString,
                                                  int versionHint, bool meta)
{
    // The meta flag tells the host that changing this parameter may change others as well.
    addFloatParameter (index, id, defaultValue,
                       juce::AudioParameterFloatAttributes()
                           .withStringFromValueFunction (std::move (stringFromValue))
                           .withValueFromStringFunction (std::move (valueFromString))
                           .withMeta (meta),
                       versionHint);
}

// The default is normalised, not given in units of the range: 0.5 with a range of 0..100 starts at
// 50, not at half a unit.
void BaseProcessor::createFloatParameter (int index, const juce::String& id, float minimum, float maximum, float defaultValue,
                                          const juce::String& suffix, int versionHint, bool meta)
{
    // The range only scales the texts; the parameter itself stays 0..1.
    auto scaledStringFromValue = [minimum, maximum, suffix] (float value, int)
    { return ParameterText::scaledStringFromValue (value, minimum, maximum, suffix); };

    // Captured by value, because the parameter keeps both functions long after this call has
    // returned and its arguments are gone.
    auto scaledValueFromString = [minimum, maximum] (const juce::String& text)
    { return ParameterText::scaledValueFromString (text, minimum, maximum); };

    createFloatParameterWithText (index, id, defaultValue, std::move (scaledStringFromValue), std::move (scaledValueFromString),
                                  versionHint, meta);
}

void BaseProcessor::createChoiceParameter (int index, const juce::String& id, const juce::StringArray& choices, int defaultIndex)
{
    // Takes a choice index as the default, where the float helpers take a 0..1 value. The version
    // hint is fixed at 1.
    parameters.createAndAddParameter (
        std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { id, 1 }, id, choices, defaultIndex));

    parameterValues[index] = parameters.getRawParameterValue (id);
    // The tree's live value for a choice is its index, not the normalised form, so this has to be
    // on the same scale: "Mode" runs from 0 to 11.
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
    // clang-format off
    createChoiceParameter (Param::power, "Power", offOnChoices(), 1);
    // The level texts show the normalised value itself, so this starts as "0.50".
    createFloatParameterWithText (Param::inVol, "In vol", 0.5f, levelStringFromValue, levelValueFromString, 1, false);
    createFloatParameterWithText (Param::outVol, "Out vol", 0.5f, levelStringFromValue, levelValueFromString, 1, false);
    createFloatParameterWithText (Param::dryLevel, "Dry Level", 0.5f, levelStringFromValue, levelValueFromString, 1, false);
    createFloatParameterWithText (Param::h1Level, "H1 lvl", 0.5f, levelStringFromValue, levelValueFromString, 1, false);
    createFloatParameterWithText (Param::h2Level, "H2 lvl", 0.5f, levelStringFromValue, levelValueFromString, 1, false);
    createFloatParameterWithText (Param::h3Level, "H3 lvl", 0.5f, levelStringFromValue, levelValueFromString, 1, false);
    // Starts on "H1", whereas the factory program "Default" selects "H1+Rvb"; the defaults here
    // and that program are separate sets of values.
    createChoiceParameter (Param::mode, "Mode", modeChoices(), 0);
    // Shown as 0..100 with the suffix while the stored value stays normalised: "Feedback" at 0.5
    // reads "50.00dB".
    createFloatParameter (Param::reverbVolume, "Reverb Volume", 0.0f, 100.0f, 0.0f, "dB", 1, false);
    createFloatParameter (Param::feedback, "Feedback", 0.0f, 100.0f, 0.5f, "dB", 1, false);
    createFloatParameter (Param::echoVolume, "Echo Vol", 0.0f, 100.0f, 0.5f, "dB", 1, false);
    createFloatParameter (Param::floor, "Floor", 0.0f, 100.0f, 0.5f, "dB", 1, false);
    createFloatParameter (Param::dropouts, "Dropouts", 0.0f, 100.0f, 0.0f, "dB", 1, false);
    createFloatParameter (Param::headroom, "Headroom", 0.0f, 100.0f, 0.5f, "dB", 1, false);
    createFloatParameter (Param::wowFlutter, "Wow Flutter", 0.0f, 100.0f, 0.0f, "dB", 1, false);
    createFloatParameter (Param::motorAcc, "Motor Acc", 0.0f, 100.0f, 0.5f, "dB", 1, false);
    createChoiceParameter (Param::dryMute, "Dry Mute", offOnChoices(), 0);
    createChoiceParameter (Param::send, "Send", { "Normal", "Echo" }, 0);
    createChoiceParameter (Param::sync, "Sync", offOnChoices(), 0);
    createChoiceParameter (Param::dryPre, "Dry Pre", { "Pream", "Clean" }, 0);
    // A default of exactly 0.5 is what makes the pans start as "C".
    createFloatParameterWithText (Param::h1Pan, "H1 Pan", 0.5f, panStringFromValue, panValueFromString, 1, false);
    createFloatParameterWithText (Param::h2Pan, "H2 Pan", 0.5f, panStringFromValue, panValueFromString, 1, false);
    createFloatParameterWithText (Param::h3Pan, "H3 Pan", 0.5f, panStringFromValue, panValueFromString, 1, false);
    // At 0.5 this shows "1105." and "Tape Treble" shows "1250.", the middles of their ranges.
    createFloatParameterWithText (Param::tapeBass, "Tape Bass", 0.5f, tapeBassStringFromValue, tapeBassValueFromString, 1, false);
    createFloatParameterWithText (Param::tapeTreble, "Tape Treble", 0.5f, tapeTrebleStringFromValue, tapeTrebleValueFromString, 1, false);
    // The tone texts are centred on zero, so 0.5 reads "0.00".
    createFloatParameterWithText (Param::bass, "Bass", 0.5f, toneStringFromValue, toneValueFromString, 1, false);
    createFloatParameterWithText (Param::treble, "Treble", 0.5f, toneStringFromValue, toneValueFromString, 1, false);
    createFloatParameterWithText (Param::repeatRate, "Repeat R", 0.5f, unitStringFromValue, unitValueFromString, 1, false);
    createFloatParameterWithText (Param::h1Pos, "H1 Pos", 0.5f, unitStringFromValue, unitValueFromString, 1, false);
    createFloatParameterWithText (Param::h2Pos, "H2 Pos", 0.5f, unitStringFromValue, unitValueFromString, 1, false);
    createFloatParameterWithText (Param::h3Pos, "H3 Pos", 0.5f, unitStringFromValue, unitValueFromString, 1, false);
    createFloatParameterWithText (Param::tapTempo, "Tap Tempo", 0.0f, unitStringFromValue, unitValueFromString, 1, false);
    // clang-format on
}

} // namespace VLM
