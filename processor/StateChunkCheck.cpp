#include "processor/StateChunkCheck.h"

#include <JuceHeader.h>

#include <cstdint>

namespace VLM::StateChunkCheck
{

namespace
{
    /** A read position in the text, with the few steps the scan needs. */
    struct Reader
    {
        std::string_view text;
        size_t position = 0;

        bool atEnd() const noexcept { return position >= text.size(); }
        char peek() const noexcept { return atEnd() ? '\0' : text[position]; }
        std::string_view rest() const noexcept { return text.substr (position); }

        bool consume (std::string_view what) noexcept
        {
            if (rest().substr (0, what.size()) != what)
                return false;

            position += what.size();
            return true;
        }

        void skipSpace() noexcept
        {
            while (! atEnd() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r'))
                ++position;
        }

        /** Skips a tag or attribute name: the ASCII characters JUCE's parser reads as one. */
        bool skipName() noexcept
        {
            const auto start = position;

            while (isNameCharacter (peek()))
                ++position;

            return position > start;
        }

        static bool isNameCharacter (char c) noexcept
        {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == ':'
                   || c == '.';
        }
    };

    int digitValue (char c, int base) noexcept
    {
        int value = 99;

        if (c >= '0' && c <= '9')
            value = c - '0';
        else if (c >= 'a' && c <= 'f')
            value = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            value = c - 'A' + 10;

        return value < base ? value : -1;
    }

    /** The length of the complete reference at the start of the text, or 0. A character
    reference must name a Unicode scalar value other than 0 (the writer escapes every
    character outside printable ASCII this way, in decimal) and have no more digits than
    JUCE's parser reads. */
    size_t referenceLength (std::string_view text) noexcept
    {
        for (std::string_view name : { "&amp;", "&lt;", "&gt;", "&quot;", "&apos;" })
            if (text.substr (0, name.size()) == name)
                return name.size();

        if (text.substr (0, 2) != "&#")
            return 0;

        const bool hex = text.size() > 2 && text[2] == 'x';
        const int base = hex ? 16 : 10;
        const size_t maxDigits = hex ? 8 : 12;
        const size_t firstDigit = hex ? 3 : 2;
        uint32_t code = 0;
        size_t end = firstDigit;

        for (; end < text.size() && text[end] != ';'; ++end)
        {
            const int digit = digitValue (text[end], base);

            if (digit < 0 || end - firstDigit == maxDigits)
                return 0;

            code = code * (uint32_t) base + (uint32_t) digit;

            if (code > 0x10ffff)
                return 0;
        }

        if (end == text.size() || end == firstDigit || code == 0 || (code >= 0xd800 && code <= 0xdfff))
            return 0;

        return end + 1;
    }

    /** Skips text up to the next stop character or the end, checking its references. */
    bool skipCharacterData (Reader& in, char stop) noexcept
    {
        while (! in.atEnd() && in.peek() != stop)
        {
            if (in.peek() != '&')
                ++in.position;
            else if (const auto length = referenceLength (in.rest()))
                in.position += length;
            else
                return false;
        }

        return true;
    }

    enum class TagEnd
    {
        refused,
        open,
        selfClosing
    };

    /** Reads the attributes of a start tag whose name has been read, and its closing '>' or "/>". */
    TagEnd readAttributes (Reader& in) noexcept
    {
        for (int attributes = 0;; ++attributes)
        {
            in.skipSpace();

            if (in.consume ("/>"))
                return TagEnd::selfClosing;

            if (in.consume (">"))
                return TagEnd::open;

            if (attributes == maxAttributesPerElement || ! in.skipName())
                return TagEnd::refused;

            in.skipSpace();

            if (! in.consume ("="))
                return TagEnd::refused;

            in.skipSpace();
            const char quote = in.peek();

            if (quote != '"' && quote != '\'')
                return TagEnd::refused;

            ++in.position;

            if (! skipCharacterData (in, quote) || ! in.consume (std::string_view (&quote, 1)))
                return TagEnd::refused;
        }
    }
} // namespace

bool isAcceptableStateText (std::string_view text)
{
    if (text.empty() || text.size() > maxTextBytes)
        return false;

    Reader in { text };
    in.skipSpace();

    if (in.consume ("<?xml"))
    {
        const auto endOfDeclaration = text.find ("?>", in.position);

        if (endOfDeclaration == std::string_view::npos)
            return false;

        in.position = endOfDeclaration + 2;
    }

    in.skipSpace();
    int depth = 0;
    int elements = 0;

    // One element at a time until the root closes. Whatever starts with "<!" or "<?" here
    // has no name and is refused.
    for (;;)
    {
        if (depth > 0 && ! skipCharacterData (in, '<'))
            return false;

        if (! in.consume ("<"))
            return false;

        if (in.consume ("/"))
        {
            if (depth == 0 || ! in.skipName())
                return false;

            in.skipSpace();

            if (! in.consume (">"))
                return false;
        }
        else
        {
            if (! in.skipName() || ++elements > maxElements || ++depth > maxDepth)
                return false;

            const auto end = readAttributes (in);

            if (end == TagEnd::refused)
                return false;

            if (end == TagEnd::open)
                continue;
        }

        if (--depth == 0)
            break;
    }

    in.skipSpace();
    return in.atEnd();
}

bool hasRepeatedProperty (const juce::ValueTree& tree)
{
    for (int i = 1; i < tree.getNumProperties(); ++i)
        for (int j = 0; j < i; ++j)
            if (tree.getPropertyName (i) == tree.getPropertyName (j))
                return true;

    for (const auto& child : tree)
        if (hasRepeatedProperty (child))
            return true;

    return false;
}

} // namespace VLM::StateChunkCheck
