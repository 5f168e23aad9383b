#include "processor/BaseProcessor.h"

#include <cmath>
#include <string_view>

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

/** True when a processing instruction follows the leading XML declaration. JUCE's parser
    (7.0.5) loops for ever on one that is followed by text inside an element; the state is
    never written with one. */
bool holdsProcessingInstruction (std::string_view text)
{
    const auto start = text.find_first_not_of (" \t\r\n");

    if (start != std::string_view::npos && text.compare (start, 5, "<?xml") == 0)
    {
        const auto endOfDeclaration = text.find ("?>", start);

        if (endOfDeclaration == std::string_view::npos)
            return true;

        text.remove_prefix (endOfDeclaration + 2);
    }

    return text.find ("<?") != std::string_view::npos;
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

    // A length beyond the data is cut to the data; the text ends at the first NUL.
    const auto* text = bytes + headerSize;
    const int available = juce::jmin ((int) declaredLength, sizeInBytes - headerSize);
    int textLength = 0;

    while (textLength < available && text[textLength] != 0)
        ++textLength;

    // Malformed UTF-8 would let JUCE's decoder step past the end of the text, and a
    // processing instruction can stall JUCE's parser.
    if (textLength == 0 || ! juce::CharPointer_UTF8::isValidString (text, textLength)
        || holdsProcessingInstruction ({ text, (size_t) textLength }))
        return;

    const auto xml = juce::parseXML (juce::String::fromUTF8 (text, textLength));

    if (xml == nullptr || ! xml->hasTagName ("OK"))
        return;

    auto newState = juce::ValueTree::fromXml (*xml);
    replaceNonFiniteValues (newState);
    parameters.replaceState (newState);
}

} // namespace VLM
