#pragma once

#include <JuceHeader.h>

namespace VLM
{

/** A display of a value in 0..1, fed by the editor's meter timer. Message thread. */
class Meter : public juce::Component
{
public:
    ~Meter() override = default;

    void paint (juce::Graphics& g) override = 0;

    /** Stores the value clamped to 0..1 and repaints when it changed; a value that is not
        finite shows as 0. */
    virtual void setValue (double newValue);

    double value = 0.0;
};

/** A meter drawn from a filmstrip; the last frame only at exactly 1. */
class ImageMeter : public Meter
{
public:
    ImageMeter (const juce::String& resourceName, int numFrames, juce::Rectangle<int> bounds);
    ~ImageMeter() override;

    void paint (juce::Graphics& g) override;

    int getFrameIndex() const { return (int) ((double) (float) (numFrames - 1) * value); }

    juce::Image filmstrip;
    int numFrames = 1;
    int frameWidth = 0;
    int frameHeight = 0;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ImageMeter)
};

} // namespace VLM
