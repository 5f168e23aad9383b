#pragma once

#include <JuceHeader.h>

namespace VLM
{

/** A push button drawn from a filmstrip: frame 0 when up (also under the mouse), frame 1
    while held down. Message thread. */
class ImageButton : public juce::Button
{
public:
    ImageButton (juce::Image filmstrip, int numFrames, juce::Rectangle<int> bounds);
    ~ImageButton() override;

    void setFilmstrip (juce::Image newFilmstrip, int newNumFrames);

    void paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    int frameIndex[2] { 0, 1 };
    juce::Image filmstrip;
    int numFrames = 1;
    int frameWidth = 0;
    int frameHeight = 0;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ImageButton)
};

/** An invisible click area. */
class TransparentButton : public juce::Button
{
public:
    TransparentButton()
        : juce::Button ("TransparentButton")
    {
    }

    void paintButton (juce::Graphics&, bool, bool) override {}

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TransparentButton)
};

} // namespace VLM
