/*
 * Holds the state text check and the repeated property check to tables of cases and to states
 * saved by a real processor. The text check first gets hand-written strings, each with its
 * expected verdict, and helpers build the ones that sit at a limit or one step beyond it. It then
 * gets the processor's own output, so that tightening the check cannot shut out what the writer
 * produces. The repeated property check sees no text: its strings pass through JUCE's XML parser
 * into a ValueTree first. The limits are taken by name, so the cases move when a bound changes.
 */
#include "processor/KV637Processor.h"
#include "processor/StateChunkCheck.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace
{
using namespace VLM::StateChunkCheck;

// Gives an empty string for zero or fewer times.
std::string repeated (const std::string& part, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += part;
    return text;
}

// Opens all the elements before closing any, so each lies inside the one before: depth 2 gives
// <a><a></a></a>.
std::string nested (int depth)
{
    return repeated ("<a>", depth) + repeated ("</a>", depth);
}

// The index in each name keeps the attributes distinct, so that only their number is put to the
// test: count 2 gives <OK a0="" a1=""/>.
std::string withAttributes (int count)
{
    std::string text = "<OK";
    for (int i = 0; i < count; ++i)
        text += " a" + std::to_string (i) + "=\"\"";
    return text + "/>";
}

/** A text of exactly the given length: the root with one long attribute. */
std::string ofLength (size_t length)
{
    // The frame takes 7 + 3 characters, so a length of 20 leaves 10 for the value. The length must
    // be at least 10, as the unsigned subtraction would wrap below that.
    const std::string start = "<OK v=\"", end = "\"/>";
    return start + std::string (length - start.size() - end.size(), 'x') + end;
}

TEST (StateChunkCheck, ShapeOfTheText)
{
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> ";

    // The root counts towards the depth and element bounds, hence the "- 1" in the cases that must
    // pass. If maxDepth were 5, <OK> around nested (4) would be five deep and pass, and nested (5)
    // would make six and fail. The self-closing case would have <OK>, three open <a> and one <a/>,
    // again five.
    const struct
    {
        const char* what;
        std::string text;
        // For character references the number of digits matters as well as the value: eight hex or
        // twelve decimal digits pass and one more is refused, though the leading zeros leave the
        // character the same.
        bool accepted;
    } cases[] = {
        { "the writer's form", declaration + "<OK><PARAM id=\"Floor\" value=\"0.25\"/></OK>", true },
        { "no declaration", "<OK><PARAM id=\"Floor\" value=\"0.25\"/></OK>", true },
        { "an older writer's form, over several lines",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<OK>\r\n  <PARAM id=\"Floor\" value=\"0.25\"/>\r\n"
          "  <PARAM id=\"Mode\"\n         value=\"3\"/>\r\n</OK>\r\n",
          true },
        { "single quotes and no space between attributes", "<OK><PARAM id='Floor'value='0.25' /></OK>", true },
        { "spaces around '=' and in the end tag", "<OK><PARAM id = \"Floor\"/></OK >", true },
        { "text between elements", "<OK>x<PARAM id=\"Floor\"/> y </OK>", true },
        { "every kind of reference",
          "<OK v=\"&amp;&lt;&gt;&quot;&apos;&#1;&#233;&#xe9;&#xE9;&#x10FFFF;&#1114111;&#0000065;&#x0041;\">"
          "&amp;&#9;</OK>",
          true },
        { "an empty root", "<ok/>", true },
        { "UTF-8 in values", "<OK note=\"\xC3\xA9\"/>", true },

        { "empty", "", false },
        { "only whitespace", " \r\n", false },
        { "no element", "this is not XML at all", false },
        { "text before the root", "x<OK/>", false },
        { "an unclosed root", "<OK><PARAM id=\"Floor\"/>", false },
        { "an unclosed start tag", "<OK><PARAM id=\"Floor\" value=\"0.25\"", false },
        { "an unclosed end tag", "<OK></OK", false },
        { "an unclosed value", "<OK v=\"0.25/>", false },
        { "an end tag first", "</OK><OK/>", false },
        { "a second root", "<OK/><OK/>", false },
        { "text after the root", "<OK/>x", false },
        { "a space after '<'", "< OK/>", false },
        { "an unquoted value", "<OK v=1/>", false },
        { "an attribute without a value", "<OK v/>", false },
        { "a quote where a name belongs", "<OK \"v\"><a></a></OK>", false },
        { "a name that is not ASCII", "<OK\xC3\xA9/>", false },
        { "an unfinished declaration", "<?xml version=\"1.0\" <OK/>", false },
        { "a processing instruction after the declaration", declaration + "<?a?><OK/>", false },
        { "a processing instruction inside", "<OK><?a?>x</OK>", false },
        { "a comment", "<!-- x --><OK/>", false },
        { "a comment inside", "<OK><!-- x --></OK>", false },
        { "CDATA", "<OK><![CDATA[x]]></OK>", false },
        { "a DOCTYPE", "<!DOCTYPE OK [<!ENTITY e \"<a/>\">]><OK>&e;</OK>", false },

        { "hex reference without ';'", "<OK>&#x1", false },
        { "decimal reference without ';'", "<OK><PARAM id=\"Floor\" value=\"&#65", false },
        { "'&amp' without ';'", "<OK v=\"&amp\"/>", false },
        { "'&amp' without ';' in text", "<OK>&amp</OK>", false },
        { "a lone '&'", "<OK v=\"a & b\"/>", false },
        { "'&' at the end", "<OK/>&", false },
        { "an entity of its own", "<OK>&e;</OK>", false },
        { "a named reference in capitals", "<OK v=\"&AMP;\"/>", false },
        { "'&#X'", "<OK v=\"&#X41;\"/>", false },
        { "no digits", "<OK v=\"&#;\"/>", false },
        { "no hex digits", "<OK v=\"&#x;\"/>", false },
        { "a letter among decimal digits", "<OK v=\"&#6a;\"/>", false },
        { "character 0", "<OK v=\"&#0;\"/>", false },
        { "a surrogate", "<OK v=\"&#xD800;\"/>", false },
        { "beyond Unicode", "<OK v=\"&#x110000;\"/>", false },
        { "nine hex digits", "<OK v=\"&#x000000041;\"/>", false },
        { "thirteen decimal digits", "<OK v=\"&#0000000000065;\"/>", false },
        { "eight hex digits", "<OK v=\"&#x00000041;\"/>", true },
        { "twelve decimal digits", "<OK v=\"&#000000000065;\"/>", true },

        { "depth at the bound", "<OK>" + nested (maxDepth - 1) + "</OK>", true },
        { "depth beyond the bound", "<OK>" + nested (maxDepth) + "</OK>", false },
        { "self-closing elements at the bound",
          "<OK>" + repeated ("<a>", maxDepth - 2) + "<a/>" + repeated ("</a>", maxDepth - 2) + "</OK>", true },
        { "deep nesting, never closed", "<OK>" + repeated ("<a>", 30000), false },
        { "elements at the bound", "<OK>" + repeated ("<a/>", maxElements - 1) + "</OK>", true },
        { "elements beyond the bound", "<OK>" + repeated ("<a/>", maxElements) + "</OK>", false },
        { "attributes at the bound", withAttributes (maxAttributesPerElement), true },
        { "attributes beyond the bound", withAttributes (maxAttributesPerElement + 1), false },
        { "text at the bound", ofLength (maxTextBytes), true },
        { "text beyond the bound", ofLength (maxTextBytes + 1), false },
    };

    // EXPECT rather than ASSERT, so one wrong verdict does not hide those after it.
    for (const auto& c : cases)
        EXPECT_EQ (isAcceptableStateText (c.text), c.accepted) << c.what;
}

TEST (StateChunkCheck, EveryStateTheProcessorWritesIsAccepted)
{
    // Declared before the processor so that JUCE is set up first and is shut down only after the
    // processor is destroyed.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    VLM::KV637Processor processor;
    // A fixed seed, so that a failing run can be repeated.
    std::mt19937 random (42);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);

    // Saves the processor's present state and checks its text, so callers set the parameters
    // first. A failed ASSERT leaves only this lambda, and the test goes on with the next state.
    auto check = [&] (const char* what)
    {
        juce::MemoryBlock saved;
        processor.getStateInformation (saved);
        // Guards the subtraction of 9 below, which would wrap on a shorter block, and demands at
        // least one character of text.
        ASSERT_GT (saved.getSize(), 9u);
        // The text lies between the 8 bytes in front, JUCE's marker and length, and the closing
        // zero byte. The view points into saved and must not outlive it.
        const std::string_view text (static_cast<const char*> (saved.getData()) + 8, saved.getSize() - 9);
        EXPECT_TRUE (isAcceptableStateText (text)) << what << ": " << text;
    };

    check ("defaults");

    for (int program = 0; program < processor.getNumPrograms(); ++program)
    {
        processor.setCurrentProgram (program);
        // The state is read after a second selection of the same program, so a repeated selection
        // is covered too.
        processor.setCurrentProgram (program);
        // The name is a temporary String, which lives until this call returns; check must not keep
        // the pointer.
        check (processor.getProgramName (program).toRawUTF8());
    }

    for (int run = 0; run < 20; ++run)
    {
        // Takes the normalised value from 0 to 1, whatever the parameter's own range.
        for (auto* parameter : processor.getParameters())
            parameter->setValueNotifyingHost (unit (random));
        check ("random values");
    }

    // The ends of the range, and values whose texts are the longest a number takes (many
    // digits, an exponent).
    for (float value : { 0.0f, 1.0f, 1.0e-7f, 0.123456789f })
    {
        // All the parameters take the same value, so each pass saves one state with every one of
        // them at that extreme.
        for (auto* parameter : processor.getParameters())
            parameter->setValueNotifyingHost (value);
        check ("extreme values");
    }
}

// A repeat must still show in the tree after parsing and conversion, as that is where it is looked
// for. Names count as repeated only within one element and with the same case.
TEST (StateChunkCheck, RepeatedProperties)
{
    // JUCE's reader takes "base64:x" for a property "x" holding the decoded block.
    const std::string block = juce::MemoryBlock (3, true).toBase64Encoding().toStdString();

    const struct
    {
        const char* what;
        std::string text;
        bool repeated;
    } cases[] = {
        { "none", "<OK><PARAM id=\"Floor\" value=\"0.25\"/><PARAM id=\"Mode\" value=\"3\"/></OK>", false },
        { "the same name on two elements", "<OK id=\"x\"><PARAM id=\"Floor\"/></OK>", false },
        { "names differing in case only", "<OK><PARAM id=\"Floor\" ID=\"Mode\"/></OK>", false },
        { "a value twice", "<OK><PARAM id=\"Feedback\" value=\"0.9\" value=\"0.1\"/></OK>", true },
        { "an id twice", "<OK><PARAM id=\"Feedback\" value=\"0.9\" id=\"Floor\"/></OK>", true },
        { "on the root", "<OK a=\"1\" a=\"1\"/>", true },
        { "a value and its base64 form", "<OK><PARAM id=\"Floor\" value=\"0.25\" base64:value=\"" + block + "\"/></OK>", true },
        { "a base64 form alone", "<OK><PARAM id=\"Floor\" base64:value=\"" + block + "\"/></OK>", false },
        { "deeper down", "<OK><a><b><c x=\"1\" y=\"2\" x=\"3\"/></b></a></OK>", true },
    };

    for (const auto& c : cases)
    {
        const auto xml = juce::parseXML (juce::String (c.text));
        // Must stop the test, since the next line dereferences the pointer and parseXML returns
        // null for text it cannot parse.
        ASSERT_NE (xml, nullptr) << c.what;
        EXPECT_EQ (hasRepeatedProperty (juce::ValueTree::fromXml (*xml)), c.repeated) << c.what;
    }
}

} // namespace
