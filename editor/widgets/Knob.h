#pragma once

#include <JuceHeader.h>

namespace VLM
{

/** A rotary slider drawn as one frame of a filmstrip: frame 0 at the range's minimum, the
    last frame at its maximum. Message thread. */
class Knob : public juce::Slider
{
public:
    /** x and y of centreAndSize are the knob's centre. */
    Knob (const juce::String& resourceName, int numFrames, juce::Rectangle<int> centreAndSize);
    ~Knob() override;

    void paint (juce::Graphics& g) override;

    /** The frame the current value shows, always within the strip. */
    int getFrameIndex() const;

    juce::Rectangle<int> area;
    juce::Image filmstrip;
    int numFrames = 1;
    int frameWidth = 0;
    int frameHeight = 0;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Knob)
};

} // namespace VLM
