/*
 * Keeps a meter's value in 0..1 and draws the strip frame that belongs to it.
 */
#include "editor/widgets/Meter.h"

#include "editor/widgets/Filmstrip.h"
#include "processor/ApproximatelyEqual.h"

#include <cmath>

namespace VLM
{

void Meter::setValue (double newValue)
{
    // A NaN would pass through jlimit unchanged and later be cast to a frame number, which is
    // undefined in C++.
    if (! std::isfinite (newValue))
        newValue = 0.0;

    if (approximatelyEqual (newValue, value))
        return;

    value = juce::jlimit (0.0, 1.0, newValue);
    repaint();
}

ImageMeter::ImageMeter (const juce::String& resourceName, int frames, juce::Rectangle<int> bounds)
    : numFrames (juce::jmax (1, frames))
{
    setBounds (bounds);
    setValue (0.0);
    filmstrip = loadPluginImage (resourceName);
    if (filmstrip.isValid())
    {
        frameWidth = filmstrip.getWidth();
        frameHeight = filmstrip.getHeight() / numFrames;
    }
    setBounds (bounds);
    setValue (0.0);
}

ImageMeter::~ImageMeter() = default;

void ImageMeter::paint (juce::Graphics& g)
{
    // With 5 frames, a value of 0.5 gives 4 * 0.5 = frame 2.
    drawFilmstripFrame (g, filmstrip, getFrameIndex(), frameWidth, frameHeight, getWidth(), getHeight());
}

} // namespace VLM
