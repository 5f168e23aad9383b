#pragma once

#include <cstddef>
#include <string_view>

namespace juce
{
class ValueTree;
}

/** Checks on the text of a state chunk, which comes from a project file and so from anyone.

    The plug-in's own state is a root element holding one PARAM element, with an id and a
    value, per parameter (at most 64): two levels, a few kilobytes. The bounds below leave
    ample room over that and keep JUCE's parser, which recurses once per level and reads
    past the end of the text on some unfinished references, on inputs it handles safely
    and quickly.
*/
namespace VLM::StateChunkCheck
{
constexpr size_t maxTextBytes = 64 * 1024;
constexpr int maxElements = 256;
constexpr int maxDepth = 8;
constexpr int maxAttributesPerElement = 16;

/** True when the text could be a saved state, judged before any parsing: an optional XML
    declaration, then one element and whitespace only after it; elements, attributes and
    depth within the bounds; every '&' starting a complete reference ("&amp;", "&lt;",
    "&gt;", "&quot;", "&apos;", or "&#N;" / "&#xH;" naming a Unicode character); and no
    comment, CDATA, DOCTYPE or processing instruction, none of which the state holds.
    It accepts everything JUCE's writer produces for a state, on one line or on several. */
bool isAcceptableStateText (std::string_view text);

/** True when some node of the tree read from the text holds one property twice: an
    attribute named twice, or "x" beside "base64:x", which JUCE reads as "x" too. The writer
    never makes either; the tree keeps both, and which one a reader sees depends on the
    reader, so that the values played and the values saved would differ. */
bool hasRepeatedProperty (const juce::ValueTree& tree);
} // namespace VLM::StateChunkCheck
