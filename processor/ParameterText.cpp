/*
 * Converts between the parameters' normalised values and the texts a user reads or types. Going
 * out, a value is mapped to its shown number, rounded to hundredths and written by
 * formatTwoDecimals; coming in, readNumber parses the text and the inverse mapping follows, in
 * most readers after a clamp to the shown range. Non-finite numbers become 0 on both paths. No
 * function keeps state between calls.
 */
#include "processor/ParameterText.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace VLM::ParameterText
{

namespace
{
    float finiteOrZero (float value) noexcept
    {
        return std::isfinite (value) ? value : 0.0f;
    }

    /** The nearest float of a finite double, saturated at the largest float; 0 for a non-finite one. */
    float toFiniteFloat (double value) noexcept
    {
        constexpr auto largest = (double) std::numeric_limits<float>::max();
        // Limited before the cast, because converting a double beyond the float range is
        // undefined.
        return std::isfinite (value) ? (float) juce::jlimit (-largest, largest, value) : 0.0f;
    }

    /** The shown number times 100, rounded with halves away from zero and saturated to 32 bits. */
    int toHundredths (double shown) noexcept
    {
        const double count = std::round (shown * 100.0);

        // NaN would fail both comparisons below and reach the integer cast, which is undefined for
        // it.
        if (std::isnan (count))
            return 0;
        // Also catches infinity, as the test below does for negative infinity.
        if (count >= (double) std::numeric_limits<int>::max())
            return std::numeric_limits<int>::max();
        if (count <= (double) std::numeric_limits<int>::min())
            return std::numeric_limits<int>::min();

        return (int) count;
    }

    juce::String showNumber (double shown)
    {
        return formatTwoDecimals (toHundredths (shown));
    }
} // namespace

//==============================================================================
juce::String formatTwoDecimals (int hundredths)
{
    // Taken in 64 bits: the most negative count has no 32-bit magnitude.
    auto magnitude = std::abs ((std::int64_t) hundredths);

    char reversedDigits[24];
    int numDigits = 0;

    do
    {
        reversedDigits[numDigits++] = (char) ('0' + (int) (magnitude % 10));
        magnitude /= 10;
    } while (magnitude > 0);

    // Pads to three digits so that one always stands before the point: 5 becomes 005 and is
    // written "0.05".
    while (numDigits < 3)
        reversedDigits[numDigits++] = '0';

    char text[32];
    int length = 0;

    if (hundredths < 0)
        text[length++] = '-';

    for (int i = numDigits - 1; i >= 0; --i)
    {
        // Digits are stored lowest first, so 1 is the tenths digit and the point goes just before
        // it.
        if (i == 1)
            text[length++] = '.';

        text[length++] = reversedDigits[i];
    }

    // The text is cut, not rounded, and a minus sign uses up one of the five characters: -1234
    // gives "-12.34", then "-12.3".
    return juce::String (text, (size_t) juce::jmin (length, 5));
}

float readNumber (const juce::String& text)
{
    return finiteOrZero (text.getFloatValue());
}

//==============================================================================
juce::String levelStringFromValue (float value, int)
{
    return showNumber ((double) finiteOrZero (value));
}

float levelValueFromString (const juce::String& text)
{
    return readNumber (text);
}

juce::String unitStringFromValue (float value, int)
{
    return showNumber ((double) finiteOrZero (value));
}

float unitValueFromString (const juce::String& text)
{
    // Typing "5" gives 1, and "-2" gives 0.
    return juce::jlimit (0.0f, 1.0f, readNumber (text));
}

juce::String toneStringFromValue (float value, int)
{
    // 0.75 shows "5.00"; the reader below turns that into (5 + 10) / 20 = 0.75.
    return showNumber (20.0 * (double) finiteOrZero (value) - 10.0);
}

float toneValueFromString (const juce::String& text)
{
    return (float) (((double) juce::jlimit (-10.0f, 10.0f, readNumber (text)) + 10.0) / 20.0);
}

juce::String tapeBassStringFromValue (float value, int)
{
    // 0.5 gives 1105, shown as "1105."; it reads back as 1095 / 2190 = 0.5.
    return showNumber (2190.0 * (double) finiteOrZero (value) + 10.0);
}

float tapeBassValueFromString (const juce::String& text)
{
    return (float) (((double) juce::jlimit (10.0f, 2200.0f, readNumber (text)) - 10.0) / 2190.0);
}

juce::String tapeTrebleStringFromValue (float value, int)
{
    // The five-character cut costs precision here: 0.15375 gives about 592.125, shown as "592.1",
    // which reads back as about 0.15374.
    return showNumber (1900.0 * (double) finiteOrZero (value) + 300.0);
}

float tapeTrebleValueFromString (const juce::String& text)
{
    return (float) (((double) juce::jlimit (300.0f, 2200.0f, readNumber (text)) - 300.0) / 1900.0);
}

juce::String panStringFromValue (float value, int)
{
    const auto v = finiteOrZero (value);

    if (v == 0.5f)
        return "C";

    // Both halves count up from the centre towards 100, so 0.25 and 0.75 both show "75.25".
    return showNumber (v < 0.5f ? 100.0 - 99.0 * (double) v : 1.0 + 99.0 * (double) v);
}

float panValueFromString (const juce::String& text)
{
    const float t = readNumber (text);

    // "75.25" gives 74.25 / 99 = 0.75.
    if (t > 0.5f)
        return (float) (((double) juce::jlimit (1.0f, 100.0f, t) - 1.0) / 99.0);

    // A shown number is never below 50.5, so what reads as 0.5 or less ("C" and any text
    // that is not a number among it) carries no side: it is the centre.
    return 0.5f;
}

juce::String scaledStringFromValue (float value, float minimum, float maximum, const juce::String& suffix)
{
    const double shown = (double) minimum + (double) finiteOrZero (value) * ((double) maximum - (double) minimum);
    // The suffix is added after the cut to five characters, so it is never shortened: 100 with
    // "dB" shows "100.0dB".
    return showNumber ((double) toFiniteFloat (shown)) + suffix;
}

float scaledValueFromString (const juce::String& text, float minimum, float maximum)
{
    // Parsing stops at the suffix, so "50.00dB" in a 0..100 range gives 0.5. If minimum and
    // maximum are equal, the division yields infinity or NaN, which becomes 0.
    return toFiniteFloat (((double) readNumber (text) - (double) minimum) / ((double) maximum - (double) minimum));
}

} // namespace VLM::ParameterText
