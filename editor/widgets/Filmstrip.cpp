/*
 * Looks up embedded pictures by name through PictureStore and paints single frames cut from them.
 */
#include "editor/widgets/Filmstrip.h"

#include "editor/widgets/PictureStore.h"

#include "PluginAssets.h"

namespace VLM
{

juce::Image loadPluginImage (const juce::String& resourceName)
{
    int size = 0;
    const char* data = PluginAssets::getNamedResource (resourceName.toRawUTF8(), size);
    // Can block here while a worker thread finishes decoding this picture.
    return PictureStore::get (data, size);
}

void drawFilmstripFrame (juce::Graphics& g, const juce::Image& filmstrip, int frame, int frameWidth, int frameHeight, int width,
                         int height)
{
    if (! filmstrip.isValid() || frameWidth <= 0 || frameHeight <= 0)
        return;

    // Frames are stacked downwards, so frame 2 of 40-pixel-high frames is read from source row 80.
    g.drawImage (filmstrip, 0, 0, width, height, 0, frame * frameHeight, frameWidth, frameHeight);
}

} // namespace VLM
