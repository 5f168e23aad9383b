// Random bytes as a state chunk for one long-lived processor and as typed parameter texts:
// nothing may crash, hang or leak, and no parameter may ever hold a non-finite value. The
// test script runs it on a 256 KB stack, so that input nested deeply enough to exhaust a
// host's smaller thread stacks fails here too.

#include "processor/KV637Processor.h"
#include "processor/ParameterText.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace
{
using namespace VLM::ParameterText;

struct Instance
{
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    VLM::KV637Processor processor;
};

Instance& instance()
{
    static Instance shared;
    return shared;
}

[[noreturn]] void fail (const char* what, const juce::String& detail)
{
    std::fprintf (stderr, "%s: %s\n", what, detail.toRawUTF8());
    std::abort();
}

/** The bytes as a text: UTF-8 when they are valid UTF-8, one character per byte otherwise. */
juce::String toText (const uint8_t* data, size_t size)
{
    const auto* chars = reinterpret_cast<const char*> (data);
    int length = 0;

    while (length < 256 && (size_t) length < size && data[length] != 0)
        ++length;

    if (juce::CharPointer_UTF8::isValidString (chars, length))
        return juce::String::fromUTF8 (chars, length);

    juce::String text;
    for (int i = 0; i < length; ++i)
        text += juce::String::charToString ((juce::juce_wchar) data[i]);
    return text;
}

void checkText (const juce::String& shown, int maximumLength, const char* kind)
{
    if (shown.isEmpty() || shown.length() > maximumLength)
        fail (kind, "text \"" + shown + "\"");
}

void checkNumber (float value, const char* kind)
{
    if (! std::isfinite (value))
        fail (kind, "non-finite value from a text");
}

void feedTexts (const uint8_t* data, size_t size)
{
    const auto text = toText (data, size);

    checkNumber (levelValueFromString (text), "level");
    checkNumber (unitValueFromString (text), "unit");
    checkNumber (toneValueFromString (text), "tone");
    checkNumber (tapeBassValueFromString (text), "tape bass");
    checkNumber (tapeTrebleValueFromString (text), "tape treble");
    checkNumber (panValueFromString (text), "pan");
    checkNumber (scaledValueFromString (text, 0.0f, 100.0f), "scaled");

    // Any bit pattern as a value, NaN and infinities included.
    float value = 0.0f;
    std::memcpy (&value, data, std::min<size_t> (size, sizeof (value)));

    checkText (levelStringFromValue (value, 0), 5, "level");
    checkText (unitStringFromValue (value, 0), 5, "unit");
    checkText (toneStringFromValue (value, 0), 5, "tone");
    checkText (tapeBassStringFromValue (value, 0), 5, "tape bass");
    checkText (tapeTrebleStringFromValue (value, 0), 5, "tape treble");
    checkText (panStringFromValue (value, 0), 5, "pan");
    checkText (scaledStringFromValue (value, 0.0f, 100.0f, "dB"), 7, "scaled");

    // The same text typed into one parameter of the processor, the way a host does it.
    auto& processor = instance().processor;
    const int index = size > 0 ? data[size - 1] % processor.numParameters : 0;
    if (auto* parameter = processor.parameters.getParameter (processor.parameterIDs[index]))
        parameter->setValueNotifyingHost (parameter->getValueForText (text));
}

void checkParameters()
{
    auto& processor = instance().processor;

    for (int i = 0; i < processor.numParameters; ++i)
        if (! std::isfinite (processor.parameterValues[i]->load()))
            fail ("non-finite parameter", processor.parameterIDs[i]);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& processor = instance().processor;

    processor.setStateInformation (data, (int) std::min<size_t> (size, (size_t) std::numeric_limits<int>::max()));
    checkParameters();

    feedTexts (data, size);
    checkParameters();
    return 0;
}
