#pragma once

#include <JuceHeader.h>

namespace VLM
{

/** A two-position switch or lamp drawn from a two-frame strip: the top frame when on (when
    off, if inverted). Message thread. */
class Toggle : public juce::ToggleButton
{
public:
    Toggle (const juce::String& resourceName, juce::Rectangle<int> bounds);
    ~Toggle() override;

    void paint (juce::Graphics& g) override;

    int getFrameIndex() const { return getToggleState() == ! inverted ? 0 : 1; }

    bool inverted = false;
    juce::Image filmstrip;
    int frameWidth = 0;
    int frameHeight = 0;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Toggle)
};

} // namespace VLM
