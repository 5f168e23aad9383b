#include "processor/BaseProcessor.h"

namespace VLM
{

void BaseProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = parameters.copyState();
    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void BaseProcessor::setStateInformation (const void*, int) {}

} // namespace VLM
