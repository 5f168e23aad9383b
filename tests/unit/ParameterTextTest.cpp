#include "processor/KV637Processor.h"
#include "processor/ParameterText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace
{
using namespace VLM::ParameterText;

using StringFromValue = std::function<juce::String (float)>;
using ValueFromString = std::function<float (const juce::String&)>;

struct Kind
{
    const char* name;
    StringFromValue toText;
    ValueFromString toValue;
};

// The scaled kind as the parameters carry it: 0..100 with the suffix "dB".
const Kind level { "level", [] (float v) { return levelStringFromValue (v, 0); }, levelValueFromString };
const Kind unit { "unit", [] (float v) { return unitStringFromValue (v, 0); }, unitValueFromString };
const Kind tone { "tone", [] (float v) { return toneStringFromValue (v, 0); }, toneValueFromString };
const Kind tapeBass { "tape bass", [] (float v) { return tapeBassStringFromValue (v, 0); }, tapeBassValueFromString };
const Kind tapeTreble { "tape treble", [] (float v) { return tapeTrebleStringFromValue (v, 0); }, tapeTrebleValueFromString };
const Kind pan { "pan", [] (float v) { return panStringFromValue (v, 0); }, panValueFromString };
const Kind scaled { "scaled", [] (float v) { return scaledStringFromValue (v, 0.0f, 100.0f, "dB"); },
                    [] (const juce::String& t) { return scaledValueFromString (t, 0.0f, 100.0f); } };

const Kind* const allKinds[] = { &level, &unit, &tone, &tapeBass, &tapeTreble, &pan, &scaled };

//==============================================================================
TEST (FormatTwoDecimals, PadsPointsSignsAndCutsToFiveCharacters)
{
    const struct
    {
        int hundredths;
        const char* text;
    } cases[] = {
        { 0, "0.00" },
        { 5, "0.05" },
        { 50, "0.50" },
        { 1234, "12.34" },
        { -20, "-0.20" },
        { -500, "-5.00" },
        { 10000, "100.0" },
        { -1000, "-10.0" },
        { 110500, "1105." },
        { -5, "-0.05" },
        // The most negative count has no 32-bit magnitude.
        { std::numeric_limits<int>::min(), "-2147" },
        { std::numeric_limits<int>::max(), "21474" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (formatTwoDecimals (c.hundredths), c.text) << c.hundredths;
}

//==============================================================================
TEST (ParameterText, ValueToTextOfEveryKind)
{
    const struct
    {
        const Kind& kind;
        const char* texts[6]; // for 0, 0.125, 0.25, 0.5, 0.75, 1
    } rows[] = {
        { level, { "0.00", "0.13", "0.25", "0.50", "0.75", "1.00" } },
        { unit, { "0.00", "0.13", "0.25", "0.50", "0.75", "1.00" } },
        { tone, { "-10.0", "-7.50", "-5.00", "0.00", "5.00", "10.00" } },
        { tapeBass, { "10.00", "283.7", "557.5", "1105.", "1652.", "2200." } },
        { tapeTreble, { "300.0", "537.5", "775.0", "1250.", "1725.", "2200." } },
        { pan, { "100.0", "87.63", "75.25", "C", "75.25", "100.0" } },
        { scaled, { "0.00dB", "12.50dB", "25.00dB", "50.00dB", "75.00dB", "100.0dB" } },
    };
    const float values[] = { 0.0f, 0.125f, 0.25f, 0.5f, 0.75f, 1.0f };

    for (const auto& row : rows)
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ (row.kind.toText (values[i]), row.texts[i]) << row.kind.name << " at " << values[i];
}

TEST (ParameterText, RoundsHalvesAwayFromZeroAndNeverSignsZero)
{
    const struct
    {
        const Kind& kind;
        float value;
        const char* text;
    } cases[] = {
        { level, 0.125f, "0.13" },   // 12.5 hundredths; half to even would give "0.12"
        { tone, 0.09375f, "-8.13" }, // -812.5; rounding half up would give "-8.12"
        { tone, 0.03125f, "-9.38" }, // -937.5
        { pan, 0.875f, "87.63" },    // 8762.5
        { level, 0.999f, "1.00" },
        { tone, 0.49f, "-0.20" },
        { tone, 0.51f, "0.20" },
        { tone, 0.4999f, "0.00" }, // -0.2 hundredths rounds to 0, shown without "-"
        // "C" is the exact centre only; its neighbours show numbers.
        { pan, std::nextafter (0.5f, 1.0f), "50.50" },
        { pan, std::nextafter (0.5f, 0.0f), "50.50" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (c.kind.toText (c.value), c.text) << c.kind.name << " at " << c.value;
}

// Non-finite and extreme input; these also run in the memory-checked build.
TEST (MemoryCheckParameterText, NonFiniteValueShowsTheTextOfZeroAndExtremesSaturate)
{
    const float nonFinite[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                -std::numeric_limits<float>::infinity() };

    for (const auto* kind : allKinds)
        for (auto v : nonFinite)
            EXPECT_EQ (kind->toText (v), kind->toText (0.0f)) << kind->name << " at " << v;

    // Far outside 0..1 the count saturates at 32 bits instead of overflowing.
    const float largest = std::numeric_limits<float>::max();
    EXPECT_EQ (level.toText (largest), "21474");
    EXPECT_EQ (level.toText (-largest), "-2147");
    EXPECT_EQ (tapeBass.toText (1.0e30f), "21474");
    EXPECT_EQ (pan.toText (-largest), "21474");
    EXPECT_EQ (scaled.toText (largest), "21474dB");
}

//==============================================================================
TEST (ParameterText, TextToValueOfEveryKind)
{
    const struct
    {
        const Kind& kind;
        const char* text;
        float value;
    } cases[] = {
        // Shown texts read back as the values they were made from.
        { level, "0.50", 0.5f },
        { unit, "0.50", 0.5f },
        { tone, "-10.0", 0.0f },
        { tone, "10.00", 1.0f },
        { tapeBass, "1105.", 0.5f },
        { tapeTreble, "1250.", 0.5f },
        { scaled, "50.00dB", 0.5f },
        { scaled, "100.0dB", 1.0f },
        { pan, "75.25", 0.75f },
        { pan, "100", 1.0f },
        { pan, "50.5", 0.5f },
        // Clamping kinds clamp; level and scaled leave the limit to the parameter.
        { tapeBass, "5000", 1.0f },
        { tapeBass, "5", 0.0f },
        { tapeTreble, "100", 0.0f },
        { tone, "-20", 0.0f },
        { unit, "2", 1.0f },
        { unit, "-1", 0.0f },
        { scaled, "150", 1.5f },
        { level, "3", 3.0f },
        { pan, "0.7", 0.0f }, // between 0.5 and 1: the right half's clamp gives 0
        // The number is read as JUCE reads it: white space, sign, point, exponent, and it
        // stops at the first character that is not part of it.
        { level, "  +0.25xyz", 0.25f },
        { level, ".75", 0.75f },
        { unit, "5e-1", 0.5f },
        { tone, "\t-5", 0.25f },
        // Not a number: 0 through the kind's formula.
        { level, "", 0.0f },
        { unit, "", 0.0f },
        { scaled, "", 0.0f },
        { tapeBass, "", 0.0f },
        { tapeTreble, "", 0.0f },
        { tone, "", 0.5f },
        { tone, "abc", 0.5f },
        // The centre: "C", and whatever reads as 0.5 or less.
        { pan, "C", 0.5f },
        { pan, "c", 0.5f },
        { pan, "0.5", 0.5f },
        { pan, "", 0.5f },
        { pan, "0.2", 0.5f },
    };

    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (c.kind.toValue (c.text), c.value) << c.kind.name << " \"" << c.text << "\"";
}

TEST (MemoryCheckParameterText, NanAndInfinityTextsReadAsNotANumber)
{
    // JUCE's reader turns these into NaN or infinity ("1e39" overflows the float).
    const char* const texts[] = { "nan", "NaN", "-nan", "inf", "-inf", "+Infinity", "1e39", "-1e39", "1e400" };

    for (const auto* text : texts)
    {
        EXPECT_FALSE (std::isfinite (juce::String (text).getFloatValue())) << text;

        for (const auto* kind : allKinds)
            EXPECT_EQ (kind->toValue (text), kind->toValue ("")) << kind->name << " \"" << text << "\"";
    }
}

//==============================================================================
// Through the parameter objects: the processor's parameters carry the functions above and
// JUCE confines what they read to 0..1.
class ParameterObjectText : public ::testing::Test
{
protected:
    juce::RangedAudioParameter& parameter (const char* id)
    {
        auto* p = processor.parameters.getParameter (id);
        EXPECT_NE (p, nullptr) << id;
        return *p;
    }

    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    VLM::KV637Processor processor;
};

TEST_F (ParameterObjectText, KindsAreAttachedAndResultsConfined)
{
    const struct
    {
        const char* id;
        float value;
        const char* text;
    } shown[] = {
        { "In vol", 0.125f, "0.13" },      { "Repeat R", 0.25f, "0.25" },      { "Treble", 0.25f, "-5.00" },
        { "Tape Bass", 0.75f, "1652." },   { "Tape Treble", 0.125f, "537.5" }, { "H2 Pan", 0.5f, "C" },
        { "Feedback", 0.125f, "12.50dB" }, { "Mode", 5.0f / 11.0f, "H2+Rvb" }, { "Dry Pre", 1.0f, "Clean" },
        { "Send", 1.0f, "Echo" },          { "Power", 0.0f, "Off" },
    };

    for (const auto& c : shown)
        EXPECT_EQ (parameter (c.id).getText (c.value, 1024), c.text) << c.id;

    const struct
    {
        const char* id;
        const char* text;
        float normalised;
    } read[] = {
        { "Out vol", "3", 1.0f }, { "Out vol", "-2", 0.0f }, { "Echo Vol", "150", 1.0f },       { "Dropouts", "-50dB", 0.0f },
        { "H1 Pan", "C", 0.5f },  { "Bass", "nan", 0.5f },   { "Mode", "H2+H3", 3.0f / 11.0f }, { "Dry Pre", "Clean", 1.0f },
    };

    for (const auto& c : read)
        EXPECT_FLOAT_EQ (parameter (c.id).getValueForText (c.text), c.normalised) << c.id << " \"" << c.text << "\"";
}

} // namespace
