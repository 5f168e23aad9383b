#pragma once

#include <JuceHeader.h>

namespace VLM::ParameterText
{

/** Writes a count of hundredths as a number with two decimals, cut to at most five
    characters: 5 -> "0.05", -500 -> "-5.00", 10000 -> "100.0", 110500 -> "1105.". */
juce::String formatTwoDecimals (int hundredths);

/** Reads the number at the start of a text the way juce::String::getFloatValue does. A text
    that reads as NaN or infinity ("nan", "inf", "1e39") counts as no number and gives 0. */
float readNumber (const juce::String& text);

//==============================================================================
// Value-to-text and text-to-value pairs of the float parameters. Every value-to-text function
// ignores the maximum length it is given and treats a non-finite value as 0. The level and
// scaled readers do not clamp; the parameter confines their result to 0..1.

juce::String levelStringFromValue (float value, int maximumLength);
float levelValueFromString (const juce::String& text);

juce::String unitStringFromValue (float value, int maximumLength);
float unitValueFromString (const juce::String& text);

/** Shows -10..10. */
juce::String toneStringFromValue (float value, int maximumLength);
float toneValueFromString (const juce::String& text);

/** Shows 10..2200. */
juce::String tapeBassStringFromValue (float value, int maximumLength);
float tapeBassValueFromString (const juce::String& text);

/** Shows 300..2200. */
juce::String tapeTrebleStringFromValue (float value, int maximumLength);
float tapeTrebleValueFromString (const juce::String& text);

/** Shows "C" at exactly 0.5 and 50.5..100 towards either end, without a side mark. Reading
    back, numbers above 0.5 map to the right half; "C", any text that is not a number and any
    number below 0.5 read as the centre, 0.5. */
juce::String panStringFromValue (float value, int maximumLength);
float panValueFromString (const juce::String& text);

/** Shows minimum + value * (maximum - minimum) followed by the suffix. */
juce::String scaledStringFromValue (float value, float minimum, float maximum, const juce::String& suffix);
float scaledValueFromString (const juce::String& text, float minimum, float maximum);

} // namespace VLM::ParameterText
