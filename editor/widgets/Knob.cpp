/*
 * Shows a slider's value as one frame of a strip: the constructor derives the frame size, and
 * paint asks getFrameIndex for the frame.
 */
#include "editor/widgets/Knob.h"

#include "editor/widgets/Filmstrip.h"

#include <cmath>

namespace VLM
{

Knob::Knob (const juce::String& resourceName, int frames, juce::Rectangle<int> centreAndSize)
    : juce::Slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox),
      numFrames (frames)
{
    filmstrip = loadPluginImage (resourceName);
    // Turns the centre into a top left corner: centre x 100 with width 40 gives 80.
    area = centreAndSize.withPosition (centreAndSize.getX() - centreAndSize.getWidth() / 2,
                                       centreAndSize.getY() - centreAndSize.getHeight() / 2);
    // Otherwise the frame size stays 0 and nothing is drawn.
    if (filmstrip.isValid() && numFrames > 0)
    {
        frameWidth = filmstrip.getWidth();
        frameHeight = filmstrip.getHeight() / numFrames;
    }
    setBounds (area);
}

Knob::~Knob() = default;

int Knob::getFrameIndex() const
{
    const double lo = getMinimum();
    const double hi = getMaximum();
    const double v = getValue();

    // An empty range has no position to show; a value outside the range shows the nearest end.
    if (! (hi != lo) || ! std::isfinite (v) || numFrames <= 1)
        return 0;

    // With 101 frames and a range of 0 to 10, 2.5 gives 100 / 10 * 2.5 = 25; the cast below drops
    // the fraction.
    const double position = (double) (numFrames - 1) / (hi - lo) * (v - lo);
    if (! (position > 0.0))
        return 0;
    return (int) juce::jmin ((double) (numFrames - 1), position);
}

void Knob::paint (juce::Graphics& g)
{
    drawFilmstripFrame (g, filmstrip, getFrameIndex(), frameWidth, frameHeight, area.getWidth(), area.getHeight());
}

} // namespace VLM
