/*
 * Checks which filmstrip frame the knob, toggle, button and meter widgets draw for a given state.
 * Each helper builds a widget, gives it a strip whose frames carry their own number as a colour,
 * sets the state and lets frameShown paint it off screen and read the number back from the centre
 * pixel. Further tests cover widgets without an image, the knob's placement and the meter's
 * limits.
 */
#include "editor/widgets/ImageButton.h"
#include "editor/widgets/Knob.h"
#include "editor/widgets/Meter.h"
#include "editor/widgets/Toggle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace
{

// A strip whose frame k is filled with a colour that encodes k in its red and green bytes.
juce::Image makeCodedStrip (int numFrames, int width = 6, int frameHeight = 4)
{
    juce::Image strip (juce::Image::ARGB, width, numFrames * frameHeight, true);
    for (int k = 0; k < numFrames; ++k)
        for (int y = 0; y < frameHeight; ++y)
            for (int x = 0; x < width; ++x)
                strip.setPixelAt (x, k * frameHeight + y,
                                  juce::Colour ((juce::uint8) (k & 0xff), (juce::uint8) (k >> 8), 200, (juce::uint8) 255));
    return strip;
}

void useStrip (juce::Image strip, int numFrames, juce::Image& filmstrip, int& frameWidth, int& frameHeight)
{
    // The size is read before the strip is moved away. Frame width and height have to be replaced
    // along with the image, or the widget would cut its frames by the wrong size.
    frameWidth = strip.getWidth();
    frameHeight = strip.getHeight() / numFrames;
    filmstrip = std::move (strip);
}

// Paints the component and decodes the frame seen at its centre; -1 when nothing was drawn.
int frameShown (juce::Component& component)
{
    juce::Image canvas (juce::Image::ARGB, component.getWidth(), component.getHeight(), true);
    {
        juce::Graphics g (canvas);
        // Low quality avoids blending neighbouring pixels when the 6 by 4 frame is scaled up,
        // since a mixed colour would decode to a wrong frame number.
        g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
        component.paintEntireComponent (g, false);
    }
    const auto pixel = canvas.getPixelAt (component.getWidth() / 2, component.getHeight() / 2);
    if (pixel.getAlpha() == 0)
        return -1;
    // Undoes the colour code: frame 300 is stored as red 44 and green 1, and 44 + 256 gives 300.
    return pixel.getRed() + 256 * pixel.getGreen();
}

struct FrameCase
{
    const char* what;
    std::function<int()> shownFrame;
    int expectedFrame;
};

int knobFrame (int numFrames, double lo, double hi, double interval, double value)
{
    VLM::Knob knob ("", numFrames, { 40, 40, 32, 32 });
    useStrip (makeCodedStrip (numFrames), numFrames, knob.filmstrip, knob.frameWidth, knob.frameHeight);
    // The range comes before the value, because a JUCE slider limits a value to the range it has
    // at that moment.
    knob.setRange (lo, hi, interval);
    knob.setValue (value, juce::dontSendNotification);
    return frameShown (knob);
}

int toggleFrame (bool inverted, bool on)
{
    VLM::Toggle toggle ("", { 0, 0, 20, 10 });
    useStrip (makeCodedStrip (2), 2, toggle.filmstrip, toggle.frameWidth, toggle.frameHeight);
    toggle.inverted = inverted;
    toggle.setToggleState (on, juce::dontSendNotification);
    return frameShown (toggle);
}

int buttonFrame (juce::Button::ButtonState state)
{
    VLM::ImageButton button (makeCodedStrip (2), 2, { 0, 0, 20, 10 });
    button.setState (state);
    return frameShown (button);
}

int meterFrame (double value)
{
    VLM::ImageMeter meter ("", 12, { 0, 0, 20, 20 });
    useStrip (makeCodedStrip (12), 12, meter.filmstrip, meter.frameWidth, meter.frameHeight);
    meter.setValue (value);
    return frameShown (meter);
}

} // namespace

TEST (FilmstripControls, ShowTheFrameOfTheirValue)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The position is scaled by the last frame's index and cut down, not rounded: 0.5 * 127 = 63.5
    // shows frame 63, and 0.99 * 11 = 10.89 shows frame 10. An empty range would divide zero by
    // zero, and has to show frame 0.
    const FrameCase cases[] = {
        { "knob at minimum", [] { return knobFrame (128, 0.0, 1.0, 0.0, 0.0); }, 0 },
        { "knob at middle", [] { return knobFrame (128, 0.0, 1.0, 0.0, 0.5); }, 63 },
        { "knob at maximum", [] { return knobFrame (128, 0.0, 1.0, 0.0, 1.0); }, 127 },
        { "mode 0", [] { return knobFrame (12, 0.0, 11.0, 1.0, 0.0); }, 0 },
        { "mode 5", [] { return knobFrame (12, 0.0, 11.0, 1.0, 5.0); }, 5 },
        { "mode 11", [] { return knobFrame (12, 0.0, 11.0, 1.0, 11.0); }, 11 },
        { "toggle on", [] { return toggleFrame (false, true); }, 0 },
        { "toggle off", [] { return toggleFrame (false, false); }, 1 },
        { "inverted toggle on", [] { return toggleFrame (true, true); }, 1 },
        { "inverted toggle off", [] { return toggleFrame (true, false); }, 0 },
        { "button up", [] { return buttonFrame (juce::Button::buttonNormal); }, 0 },
        { "button under the mouse", [] { return buttonFrame (juce::Button::buttonOver); }, 0 },
        { "button held down", [] { return buttonFrame (juce::Button::buttonDown); }, 1 },
        { "meter below 0", [] { return meterFrame (-0.2); }, 0 },
        { "meter at 0", [] { return meterFrame (0.0); }, 0 },
        { "meter at 0.99", [] { return meterFrame (0.99); }, 10 },
        { "meter at 1", [] { return meterFrame (1.0); }, 11 },
        { "meter above 1", [] { return meterFrame (1.7); }, 11 },
        { "meter NaN", [nan] { return meterFrame (nan); }, 0 },
        { "knob with an empty range", [] { return knobFrame (128, 0.5, 0.5, 0.0, 0.5); }, 0 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (c.shownFrame(), c.expectedFrame) << c.what;
}

TEST (FilmstripControls, MissingAssetDrawsNothing)
{
    VLM::Knob knob ("No_Such_Asset_png", 128, { 40, 40, 32, 32 });
    VLM::Toggle toggle ("No_Such_Asset_png", { 0, 0, 20, 10 });
    VLM::ImageMeter meter ("No_Such_Asset_png", 128, { 0, 0, 20, 20 });
    VLM::ImageButton button ({}, 2, { 0, 0, 20, 10 });
    // A value above 0 asks for a frame other than the first, which must be harmless without an
    // image too.
    meter.setValue (0.5);

    EXPECT_EQ (frameShown (knob), -1);
    EXPECT_EQ (frameShown (toggle), -1);
    EXPECT_EQ (frameShown (meter), -1);
    EXPECT_EQ (frameShown (button), -1);
}

TEST (FilmstripControls, KnobCornerAndMeterClamp)
{
    // The first two numbers are the knob's centre, not its corner: 131 - 96 / 2 = 83 and 401 - 96
    // / 2 = 353.
    VLM::Knob knob ("", 128, { 131, 401, 96, 96 });
    EXPECT_EQ (knob.getBounds(), juce::Rectangle<int> (83, 353, 96, 96));

    VLM::ImageMeter meter ("", 12, { 0, 0, 20, 20 });
    meter.setValue (1.7);
    EXPECT_EQ (meter.value, 1.0);
    meter.setValue (-0.2);
    EXPECT_EQ (meter.value, 0.0);
    // Infinity goes to 0 and not to the upper limit, unlike a finite value above 1.
    meter.setValue (std::numeric_limits<double>::infinity());
    EXPECT_EQ (meter.value, 0.0);
}
