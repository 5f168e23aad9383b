/*
 * Draws a button's on or off state as the upper or lower half of a picture.
 */
#include "editor/widgets/Toggle.h"

#include "editor/widgets/Filmstrip.h"

namespace VLM
{

Toggle::Toggle (const juce::String& resourceName, juce::Rectangle<int> bounds)
{
    filmstrip = loadPluginImage (resourceName);
    if (filmstrip.isValid())
    {
        frameWidth = filmstrip.getWidth();
        // Two frames are stacked: a strip 80 pixels high gives frames of 40.
        frameHeight = filmstrip.getHeight() / 2;
    }
    setBounds (bounds);
}

Toggle::~Toggle() = default;

void Toggle::paint (juce::Graphics& g)
{
    drawFilmstripFrame (g, filmstrip, getFrameIndex(), frameWidth, frameHeight, getWidth(), getHeight());
}

} // namespace VLM
