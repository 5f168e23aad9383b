#pragma once

// Puts every control's filmstrip frame over a background at its place in the editor, the
// way the editor draws them (each frame scaled into its box). Header-only: the art generator
// uses it for the about picture, the contact sheet for its checks.

#include "Layout.h"

#include <juce_graphics/juce_graphics.h>

#include <functional>

namespace VLM::Art::Mockup
{

// The control's box in editor units; a knob's x, y is its centre.
inline juce::Rectangle<int> boxOf (const Layout::Control& c)
{
    if (c.kind == Layout::Kind::knob)
        return { c.x - c.w / 2, c.y - c.h / 2, c.w, c.h };
    return { c.x, c.y, c.w, c.h };
}

inline void drawFrame (juce::Graphics& g, const juce::Image& strip, int numFrames, int frame, juce::Rectangle<int> destination)
{
    if (! strip.isValid() || numFrames <= 0)
        return;
    const int frameHeight = strip.getHeight() / numFrames;
    frame = juce::jlimit (0, numFrames - 1, frame);
    g.drawImage (strip, destination.getX(), destination.getY(), destination.getWidth(), destination.getHeight(), 0,
                 frame * frameHeight, strip.getWidth(), frameHeight);
}

// `stripFor` returns the picture of an asset file name, `frameFor` the frame to show for
// control i of the layout table. The result has the background's size (twice the editor's).
inline juce::Image compose (const juce::Image& background, const std::function<juce::Image (const char* asset)>& stripFor,
                            const std::function<int (int index, const Layout::Control&)>& frameFor)
{
    auto out = background.createCopy();
    juce::Graphics g (out);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    const float scale = float (background.getWidth()) / float (Layout::designWidth);
    for (int i = 0; i < Layout::numControls; ++i)
    {
        const auto& c = Layout::controls[i];
        const auto box = boxOf (c).toFloat() * scale;
        drawFrame (g, stripFor (c.asset), c.frames, frameFor (i, c), box.toNearestInt());
    }
    return out;
}

// The frame a control shows for a parameter state: knobs by value, toggles by the
// inverted rule, meters by value.
inline int frameForValue (const Layout::Control& c, float value01, bool on)
{
    switch (c.kind)
    {
        case Layout::Kind::knob:
        case Layout::Kind::meter:
            return juce::jlimit (0, c.frames - 1, int (float (c.frames - 1) * value01));
        case Layout::Kind::toggle:
            return (on == ! c.inverted) ? 0 : 1;
        case Layout::Kind::button:
            return on ? 1 : 0;
    }
    return 0;
}

} // namespace VLM::Art::Mockup
