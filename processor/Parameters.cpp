#include "processor/KV637Processor.h"

namespace VLM
{

void BaseProcessor::addFloatParameter (int index, const juce::String& id, float defaultValue,
                                       const juce::AudioParameterFloatAttributes& attributes, int versionHint)
{
    parameters.createAndAddParameter (std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { id, versionHint }, id, juce::NormalisableRange<float> (0.0f, 1.0f), defaultValue, attributes));
    parameterValues[index] = parameters.getRawParameterValue (id);
    lastSentValues[index] = defaultValue;
    parameterIDs[index] = id;
    ++numParameters;
}

void BaseProcessor::createFloatParameterWithText (int index, const juce::String& id, float defaultValue,
                                                  juce::AudioParameterFloatAttributes::StringFromValue stringFromValue,
                                                  juce::AudioParameterFloatAttributes::ValueFromString valueFromString,
                                                  int versionHint, bool meta)
{
    addFloatParameter (index, id, defaultValue,
                       juce::AudioParameterFloatAttributes()
                           .withStringFromValueFunction (std::move (stringFromValue))
                           .withValueFromStringFunction (std::move (valueFromString))
                           .withMeta (meta),
                       versionHint);
}

void BaseProcessor::createFloatParameter (int index, const juce::String& id, float, float, float defaultValue,
                                          const juce::String&, int versionHint, bool meta)
{
    addFloatParameter (index, id, defaultValue, juce::AudioParameterFloatAttributes().withMeta (meta), versionHint);
}

void BaseProcessor::createChoiceParameter (int index, const juce::String& id, const juce::StringArray& choices, int defaultIndex)
{
    parameters.createAndAddParameter (std::make_unique<juce::AudioParameterChoice> (
        juce::ParameterID { id, 1 }, id, choices, defaultIndex));
    parameterValues[index] = parameters.getRawParameterValue (id);
    lastSentValues[index] = (float) defaultIndex;
    parameterIDs[index] = id;
    ++numParameters;
}

// Placeholder: the parameter table is filled in with the parameter work.
void KV637Processor::createParameters()
{
    createChoiceParameter (0, "Power", { "Off", "On" }, 1);
}

} // namespace VLM
