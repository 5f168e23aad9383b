/*
 * Draws a push button from a vertical strip whose frame size setFilmstrip derives again whenever
 * the strip changes.
 */
#include "editor/widgets/ImageButton.h"

#include "editor/widgets/Filmstrip.h"

namespace VLM
{

ImageButton::ImageButton (juce::Image strip, int frames, juce::Rectangle<int> bounds)
    : juce::Button ("ImageButton")
{
    setBounds (bounds);
    setFilmstrip (std::move (strip), frames);
}

ImageButton::~ImageButton() = default;

void ImageButton::setFilmstrip (juce::Image newFilmstrip, int newNumFrames)
{
    // At least one frame, so the division below cannot be by zero.
    numFrames = juce::jmax (1, newNumFrames);
    filmstrip = std::move (newFilmstrip);
    frameWidth = filmstrip.isValid() ? filmstrip.getWidth() : 0;
    frameHeight = filmstrip.isValid() ? filmstrip.getHeight() / numFrames : 0;
    repaint();
}

void ImageButton::paintButton (juce::Graphics& g, bool, bool shouldDrawButtonAsDown)
{
    // A strip with one frame has no pressed picture: the smaller of 1 and 0 gives frame 0.
    const int frame = juce::jmin (frameIndex[shouldDrawButtonAsDown ? 1 : 0], numFrames - 1);
    drawFilmstripFrame (g, filmstrip, frame, frameWidth, frameHeight, getWidth(), getHeight());
}

} // namespace VLM
