// Times restoring state chunks through setStateInformation, as a host's effSetChunk does.
//
// First, chunks of 1 MB in the worst shapes: deep nesting, many elements, many attributes,
// long values and texts, many references. Then the largest chunk of each shape that still
// passes the shape check and so goes through JUCE's parser and the parameter tree, and the
// plug-in's own state. Target: every restore of a chunk of up to 1 MB under 50 ms.

#include "processor/KV637Processor.h"
#include "processor/StateChunkCheck.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
using namespace VLM::StateChunkCheck;

// 1048576 bytes. The limit covers the whole chunk, header and closing zero included, since main
// compares it with chunk.size().
constexpr size_t megabyte = 1 << 20;
// Four magic bytes and four length bytes before the text plus one zero byte after it, which
// makeChunk adds to every text.
constexpr size_t headerAndNul = 9;
constexpr double targetMs = 50.0;

const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> ";

/** head, then as many units as fit in size bytes (and at most maxUnits), then tail. */
std::string fill (const std::string& head, const std::string& unit, const std::string& tail, size_t size, int maxUnits = -1)
{
    std::string text = head;
    // Counting the tail in the test keeps the result within size, provided head and tail fit on
    // their own. The default maxUnits of -1 never equals n, so then only the size ends the loop
    // and unit must not be empty. A 4-byte head, a 3-byte unit, no tail and 1048567 bytes give
    // 349521 units: 4 + 3 * 349521 = 1048567.
    for (int n = 0; text.size() + unit.size() + tail.size() <= size && n != maxUnits; ++n)
        text += unit;
    return text + tail;
}

/** Elements nested to the given depth, each opened by open and closed by "</a>". */
std::string nest (int depth, const std::string& open)
{
    // open must start an element named a, or the closing tags do not match. Depth 149000 with a
    // 3-byte open takes 7 * 149000 = 1043000 bytes, so a chunk of 1 MB has room for one such group
    // and not for two.
    std::string group;
    for (int i = 0; i < depth; ++i)
        group += open;
    for (int i = 0; i < depth; ++i)
        group += "</a>";
    return group;
}

// One element whose attributes are numbered a0, a1, a2 and so on, because XML forbids repeating a
// name within an element. A negative count leaves size as the only limit.
std::string manyAttributes (size_t size, int count, size_t valueLength)
{
    std::string text = "<OK";
    // Beyond its value an attribute takes 5 bytes and up to 10 digits, and the element's end takes
    // 2 more. That is at most 17, which the strict comparison with 16 leaves free.
    for (int i = 0; text.size() + valueLength + 16 < size && (count < 0 || i < count); ++i)
        text += " a" + std::to_string (i) + "=\"" + std::string (valueLength, '1') + "\"";
    return text + "/>";
}

// Wraps a text in the layout of JUCE's copyXmlToBinary. The length is little-endian and leaves out
// the closing zero: 1048567, or 0xFFFF7, is stored as F7 FF 0F 00.
std::vector<char> makeChunk (const std::string& text)
{
    std::vector<char> chunk { 'V', 'C', '2', '!' };
    for (int shift = 0; shift < 32; shift += 8)
        chunk.push_back ((char) ((text.size() >> shift) & 0xff));
    chunk.insert (chunk.end(), text.begin(), text.end());
    chunk.push_back (0);
    return chunk;
}

struct Shape
{
    const char* name;
    std::string text;
};

// Both in milliseconds.
struct Times
{
    double median, slowest;
};

// runs must be at least 1, as an empty list has no median or last entry; main sees to that. Only
// the call itself is timed, not work it may leave for later.
Times timeRestores (VLM::KV637Processor& processor, const std::vector<char>& chunk, int runs)
{
    std::vector<double> times;
    for (int run = 0; run < runs; ++run)
    {
        const auto start = std::chrono::steady_clock::now();
        processor.setStateInformation (chunk.data(), (int) chunk.size());
        times.push_back (std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count());
    }
    std::sort (times.begin(), times.end());
    // With 21 runs the median is entry 10, the eleventh; with an even count it is the upper of the
    // two middle entries.
    return { times[times.size() / 2], times.back() };
}
} // namespace

int main (int argc, char** argv)
{
    // atoi gives 0 for text that is not a number, which max raises to a single run.
    const int runs = argc > 1 ? std::max (1, std::atoi (argv[1])) : 21;

    // Declared before the processor so that JUCE is initialised first and shut down last.
    juce::ScopedJuceInitialiser_GUI juce;
    VLM::KV637Processor processor;

    juce::MemoryBlock ownState;
    processor.getStateInformation (ownState);
    // Strips the header and closing zero, which makeChunk puts back. This relies on
    // getStateInformation writing that same layout, and it is taken before any restore changes the
    // processor.
    const std::string own (static_cast<const char*> (ownState.getData()) + 8, ownState.getSize() - headerAndNul);

    const size_t big = megabyte - headerAndNul;
    const size_t bound = maxTextBytes;
    const std::string param = "<PARAM id=\"Floor\" value=\"0.25\"/>";
    const std::string longParam = "<PARAM id=\"Floor\" value=\"" + std::string (220, '0') + "\"/>";

    // The first ten texts are sized by big, the others, apart from the plug-in's own state, by
    // bound. The OK element takes one level and one element itself, hence the - 1 on maxDepth and
    // maxElements; the group count is rounded down, so the total stays within maxElements.
    const Shape shapes[] = {
        { "deep nesting, closed", fill (declaration + "<OK>", nest (149000, "<a>"), "</OK>", big) },
        { "deep nesting, never closed", fill ("<OK>", "<a>", "", big) },
        { "deep nesting with attributes", fill ("<OK>", "<a id=\"x\" value=\"0\">", "", big) },
        { "many elements", fill (declaration + "<OK>", param, "</OK>", big) },
        { "many attributes", manyAttributes (big, -1, 1) },
        { "a long value", fill ("<OK><PARAM id=\"Floor\" value=\"", "0", "\"/></OK>", big) },
        { "a long text", fill ("<OK>", "x", "</OK>", big) },
        { "many references", fill ("<OK><PARAM id=\"Floor\" value=\"", "&amp;", "\"/></OK>", big) },
        { "many character references", fill ("<OK>", "&#233;", "</OK>", big) },
        { "an unfinished reference at the end", fill ("<OK>", "x", "&#x1", big) },

        { "the plug-in's own state", own },
        { "nesting and elements at the bounds", fill ("<OK>", nest (maxDepth - 1, "<a v=\"" + std::string (240, '0') + "\">"),
                                                      "</OK>", bound, (maxElements - 1) / (maxDepth - 1)) },
        { "elements at the bound, long values", fill ("<OK>", longParam, "</OK>", bound, maxElements - 1) },
        { "attributes at the bound, long values", manyAttributes (bound, maxAttributesPerElement, bound / 17) },
        { "references filling the text", fill ("<OK><PARAM id=\"Floor\" value=\"", "&amp;", "\"/></OK>", bound) },
        { "alternating references", fill ("<OK><PARAM id=\"Floor\" value=\"", "&amp;0", "\"/></OK>", bound) },
        { "character references in the text", fill ("<OK>", "&#233;", "</OK>", bound) },
        { "a text at the bound", fill ("<OK>", "x", "</OK>", bound) },
    };

    std::printf ("KV-637 state restore (setStateInformation), %d runs per chunk; target: slowest < %.0f ms\n\n", runs, targetMs);
    std::printf ("  %-38s %9s  %-8s %9s %9s\n", "shape", "bytes", "check", "median", "slowest");

    bool allMet = true;

    for (const auto& shape : shapes)
    {
        const auto chunk = makeChunk (shape.text);
        const auto times = timeRestores (processor, chunk, runs);
        const bool met = chunk.size() <= megabyte && times.slowest < targetMs;
        allMet = allMet && met;

        // The check is asked again here, outside the timing, and does not enter met. After
        // changing a limit, look at this column to see that the shapes built for the bounds still
        // read "parsed".
        std::printf ("  %-38s %9zu  %-8s %6.3f ms %6.3f ms%s\n", shape.name, chunk.size(),
                     isAcceptableStateText (shape.text) ? "parsed" : "refused", times.median, times.slowest,
                     met ? "" : "  NOT MET");
    }

    std::printf ("\n%s\n", allMet ? "All targets met." : "Some targets NOT met.");
    // The exit code lets a script notice a missed target.
    return allMet ? 0 : 1;
}
