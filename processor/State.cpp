#include "processor/BaseProcessor.h"
#include "processor/StateChunkCheck.h"

#include <cmath>

namespace VLM
{

namespace
{
    constexpr juce::uint32 chunkMagic = 0x21324356; // "VC2!" read little-endian
    constexpr int headerSize = 8;

    /** Replaces every "value" that reads as NaN or infinity by 0, the reading of a text that is
    not a number, so that no parameter is ever given a non-finite value. The parameter tree
    matches parameters to any child of the root by its "id", so every child is looked at. */
    void replaceNonFiniteValues (juce::ValueTree& state)
    {
        static const juce::Identifier valueProperty ("value");

        for (auto child : state)
            if (const auto* value = child.getPropertyPointer (valueProperty))
                if (! std::isfinite ((float) *value))
                    child.setProperty (valueProperty, 0.0f, nullptr);
    }
} // namespace

void BaseProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = parameters.copyState();

    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void BaseProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= headerSize)
        return;

    const auto* bytes = static_cast<const char*> (data);

    if (juce::ByteOrder::littleEndianInt (bytes) != chunkMagic)
        return;

    const auto declaredLength = (juce::int32) juce::ByteOrder::littleEndianInt (bytes + 4);

    if (declaredLength <= 0)
        return;

    // A length beyond the data is cut to the data; the text ends at the first NUL. Looking
    // one byte past the largest text a state may have is enough to refuse a longer one.
    const auto* text = bytes + headerSize;
    const int available = juce::jmin ((int) declaredLength, sizeInBytes - headerSize, (int) StateChunkCheck::maxTextBytes + 1);
    int textLength = 0;

    while (textLength < available && text[textLength] != 0)
        ++textLength;

    // The shape check keeps from JUCE's parser what it cannot take safely (deep nesting,
    // unfinished references, a processing instruction it loops on); malformed UTF-8 would
    // let JUCE's decoder step past the end of the text.
    if (! StateChunkCheck::isAcceptableStateText ({ text, (size_t) textLength })
        || ! juce::CharPointer_UTF8::isValidString (text, textLength))
        return;

    const auto xml = juce::parseXML (juce::String::fromUTF8 (text, textLength));

    if (xml == nullptr || ! xml->hasTagName ("OK"))
        return;

    auto newState = juce::ValueTree::fromXml (*xml);

    if (StateChunkCheck::hasRepeatedProperty (newState))
        return;

    replaceNonFiniteValues (newState);
    parameters.replaceState (newState);
}

} // namespace VLM
