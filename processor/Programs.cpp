#include "processor/KV637Processor.h"

namespace VLM
{

void BaseProcessor::addPreset (int index, const juce::String& name, std::initializer_list<float> values)
{
    ++numPresets;
    auto& slot = presets[index];
    slot.index = index;
    slot.name = name;
    slot.numValues = 0;
    for (auto v : values)
        slot.values[slot.numValues++] = v;
}

int BaseProcessor::getNumPrograms() { return numPresets; }
int BaseProcessor::getCurrentProgram() { return currentPreset; }

void BaseProcessor::setCurrentProgram (int) { ignoreProgramChange.store (false, std::memory_order_relaxed); }

const juce::String BaseProcessor::getProgramName (int index)
{
    return numPresets > 0 ? presets[juce::jlimit (0, numPresets - 1, index)].name : juce::String();
}

void KV637Processor::createFactoryPresets() { addPreset (0, "Default", { 1.0f }); }

} // namespace VLM
