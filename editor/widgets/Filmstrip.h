#pragma once

#include <JuceHeader.h>

namespace VLM
{

/** Decodes a picture of the product's asset table by resource name; a name the table does
    not hold gives a null image. Message thread. */
juce::Image loadPluginImage (const juce::String& resourceName);

/** Draws frame `frame` of a vertical filmstrip scaled into (0, 0, width, height). A null
    image or a zero frame size draws nothing. */
void drawFilmstripFrame (juce::Graphics& g, const juce::Image& filmstrip, int frame, int frameWidth, int frameHeight, int width,
                         int height);

} // namespace VLM
