/*
 * Paints the picture strips for the lamps, toggle levers, slide switch, tap button and meter
 * needle. Each make function hands renderStrip a frame size, a frame count and a painter;
 * renderStrip stacks the frames from top to bottom in one image and calls the painter with the
 * frame number, which decides brightness, position or angle. Painters work from back to front,
 * because a part's shadow has to land on what lies beneath it. litGradient gives shape: light to
 * dark away from the light looks raised, the reverse looks sunken. Nothing is carried from one
 * frame to the next.
 */
#include "Generators.h"
#include "Layout.h"

#include <cmath>

namespace VLM::Art
{

namespace
{
    juce::Path disc (juce::Point<float> centre, float radius)
    {
        juce::Path p;
        p.addEllipse (juce::Rectangle<float> (radius * 2.0f, radius * 2.0f).withCentre (centre));
        return p;
    }

    juce::ColourGradient litGradient (juce::Point<float> centre, float radius, juce::Colour bright, juce::Colour dark)
    {
        // The gradient's ends lie on opposite sides of the circle along the light's direction.
        // Callers pass the darker colour as bright when they want a chamfer, recess or dish.
        const juce::Point<float> towards (Light::towardsX, Light::towardsY);
        return juce::ColourGradient (bright, centre + towards * radius, dark, centre - towards * radius, false);
    }

    // Draws `frames` frames of `frameW` x `frameH` pixels; each frame's painter works in
    // editor units of a control `displayW` x `displayH`.
    template <typename Painter>
    juce::Image renderStrip (int frameW, int frameH, int frames, float displayW, float displayH, Painter&& paint)
    {
        auto strip = makeImage (frameW, frameH * frames);
        juce::Graphics g (strip);
        for (int frame = 0; frame < frames; ++frame)
        {
            juce::Graphics::ScopedSaveState state (g);
            // The clip is set before the transform, so it is in strip pixels. It keeps one frame's
            // shadows and glow out of its neighbours, and the saved state undoes both settings so
            // that transforms do not add up.
            g.reduceClipRegion (0, frame * frameH, frameW, frameH);
            // The two axes scale separately: 102 pixels for 51 units give 2 across, while 101
            // pixels for 50 units give 2.02 down.
            g.addTransform (frameTransform (frame, frameH, float (frameW) / displayW, float (frameH) / displayH));
            paint (g, frame);
        }
        return strip;
    }

    //==========================================================================
    struct LampColours
    {
        // The lamps below fill these by position and they share one type, so a changed order would
        // compile and silently swap colours.
        juce::Colour unlitEdge, unlitCentre, litEdge, litCentre, hot, glow;
    };

    // A faceted glass jewel in a polished bezel; brightness 0 is dark, 1 fully lit.
    void drawLamp (juce::Graphics& g, juce::Point<float> c, float bezelRadius, float jewelRadius, const LampColours& colours,
                   float brightness)
    {
        const auto bezel = disc (c, bezelRadius);
        castShadow (g, bezel, 2.2f, 2.5f, 0.65f);

        // Bezel: a raised polished ring with an inner chamfer that faces away from the light.
        g.setGradientFill (litGradient (c, bezelRadius, juce::Colour (0xffeeeeea), juce::Colour (0xff2e2e2d)));
        g.fillPath (bezel);
        g.setGradientFill (litGradient (c, bezelRadius * 0.86f, juce::Colour (0xff9a9a97), juce::Colour (0xff4c4c4a)));
        g.fillPath (disc (c, bezelRadius * 0.86f));
        // Dark comes first here, so this ring seems to slope inwards. Each smaller disc covers the
        // middle of the one before, down to a black gap 0.3 units wide around the jewel.
        g.setGradientFill (litGradient (c, jewelRadius + 1.6f, juce::Colour (0xff202020), juce::Colour (0xffd8d8d4)));
        g.fillPath (disc (c, jewelRadius + 1.3f));
        g.setColour (juce::Colours::black);
        g.fillPath (disc (c, jewelRadius + 0.3f));

        // Glass: transmitted light sits a little below the centre, the reflection up-left.
        const float b = juce::jlimit (0.0f, 1.0f, brightness);
        const auto edge = colours.unlitEdge.interpolatedWith (colours.litEdge, b);
        const auto centre = colours.unlitCentre.interpolatedWith (colours.litCentre, b);
        // Squaring b holds the hot colour back at low brightness: b = 0.5 mixes in only a quarter
        // of it.
        const auto core = centre.interpolatedWith (colours.hot, b * b);
        const auto glassCentre = c + juce::Point<float> (0.0f, jewelRadius * 0.12f);
        juce::ColourGradient glass (core, glassCentre, edge, glassCentre + juce::Point<float> (jewelRadius * 1.05f, 0.0f), true);
        glass.addColour (0.55, centre);
        g.setGradientFill (glass);
        const auto jewel = disc (c, jewelRadius);
        g.fillPath (jewel);

        // Facets: a ring of eight planes around a flat table.
        for (int i = 0; i < 8; ++i)
        {
            // The extra eighth of pi turns the ring by 22.5 degrees, so the first facet runs from
            // 22.5 to 67.5 degrees and facets are centred at the top, the sides and the diagonals.
            const float a0 = 2.0f * Layout::pi * float (i) / 8.0f + Layout::pi / 8.0f;
            const float a1 = a0 + 2.0f * Layout::pi / 8.0f;
            juce::Path facet;
            facet.startNewSubPath (polar (c, jewelRadius * 0.45f, a0));
            facet.lineTo (polar (c, jewelRadius, a0));
            facet.lineTo (polar (c, jewelRadius, a1));
            facet.lineTo (polar (c, jewelRadius * 0.45f, a1));
            facet.closeSubPath();
            const float light = Light::facing ((a0 + a1) * 0.5f);
            // Facing is negative in the dark case, so the minus sign keeps alpha positive. The
            // facet centred at 315 degrees faces the light by 0.97 and gets white at about 0.10;
            // its opposite at 135 degrees gets black at about 0.21.
            g.setColour (light > 0.0f ? juce::Colours::white.withAlpha (0.10f * light)
                                      : juce::Colours::black.withAlpha (-0.22f * light));
            g.fillPath (facet);
            g.setColour (juce::Colours::black.withAlpha (0.18f));
            g.strokePath (facet, juce::PathStrokeType (0.25f));
        }

        // Specular reflection of the key light and a weak one from the room.
        const auto glint = c + juce::Point<float> (Light::towardsX, Light::towardsY) * jewelRadius * 0.48f;
        g.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha (0.85f), glint, juce::Colours::transparentWhite,
                                                 glint + juce::Point<float> (jewelRadius * 0.42f, 0.0f), true));
        g.fillEllipse (juce::Rectangle<float> (jewelRadius * 0.9f, jewelRadius * 0.7f).withCentre (glint));
        const auto roomGlint = c - juce::Point<float> (Light::towardsX, Light::towardsY) * jewelRadius * 0.55f;
        g.setColour (juce::Colours::white.withAlpha (0.12f));
        g.fillEllipse (juce::Rectangle<float> (jewelRadius * 0.35f, jewelRadius * 0.22f).withCentre (roomGlint));

        // Glow spilling over the bezel and the panel.
        if (b > 0.0f)
        {
            // The glow has to fade out before the frame's clip cuts it. The power lamp's bezel of
            // 17 gives 44.2 units, just under the 45 from the lamp's centre to the edge, so a
            // larger bezel or factor needs a larger frame.
            const float glowRadius = bezelRadius * 2.6f;
            juce::ColourGradient glow (colours.glow.withAlpha (0.55f * b * b), c, colours.glow.withAlpha (0.0f),
                                       c + juce::Point<float> (glowRadius, 0.0f), true);
            glow.addColour (0.3, colours.glow.withAlpha (0.22f * b * b));
            g.setGradientFill (glow);
            g.fillEllipse (juce::Rectangle<float> (glowRadius * 2.0f, glowRadius * 2.0f).withCentre (c));

            juce::ColourGradient bloom (colours.hot.withAlpha (0.5f * b * b), c, colours.hot.withAlpha (0.0f),
                                        c + juce::Point<float> (jewelRadius * 0.9f, 0.0f), true);
            // Filling the jewel's path confines the bloom to the glass, and painting it last lets
            // it wash over the facets and reflections as the lamp brightens.
            g.setGradientFill (bloom);
            g.fillPath (jewel);
        }
    }

    const LampColours amberLamp { juce::Colour (0xff241404), juce::Colour (0xff4a2c0e), juce::Colour (0xffd9740f),
                                  juce::Colour (0xffffb640), juce::Colour (0xfffff0c8), juce::Colour (0xffffa030) };
    const LampColours redLamp { juce::Colour (0xff1e0605), juce::Colour (0xff44100c), juce::Colour (0xffc0180e),
                                juce::Colour (0xffff3e24), juce::Colour (0xffffd0b8), juce::Colour (0xffff3018) };
} // namespace

juce::Image makePowerLamp()
{
    // The editor shows the top frame while the power is off.
    return renderStrip (180, 180, 2, 90.0f, 90.0f,
                        [] (juce::Graphics& g, int frame) {
                            drawLamp (g, { 45.0f, 45.0f }, 17.0f, 11.5f, amberLamp, frame == 0 ? 0.0f : 1.0f);
                        });
}

juce::Image makePeakLamp()
{
    return renderStrip (180, 180, 12, 90.0f, 90.0f,
                        [] (juce::Graphics& g, int frame) {
                            // Twelve frames divided by 11 reach both ends of the range: frame 0 is
                            // dark, frame 5 about 0.45 and frame 11 fully lit. The divisor must
                            // stay one less than the frame count.
                            drawLamp (g, { 45.0f, 45.0f }, 13.5f, 9.0f, redLamp, float (frame) / 11.0f);
                        });
}

//==============================================================================
namespace
{
    // A bat-handle toggle on a hex nut, its lever up or down from the pivot.
    void drawLever (juce::Graphics& g, juce::Point<float> pivot, bool up, bool creamTip)
    {
        // Washer and nut.
        const auto washer = disc (pivot, 12.0f);
        castShadow (g, washer, 1.2f, 1.5f, 0.6f);
        g.setGradientFill (litGradient (pivot, 12.0f, juce::Colour (0xffe2e2de), juce::Colour (0xff3a3a39)));
        g.fillPath (washer);
        g.setGradientFill (litGradient (pivot, 10.8f, juce::Colour (0xff6d6d6b), juce::Colour (0xffb9b9b5)));
        g.strokePath (disc (pivot, 10.6f), juce::PathStrokeType (0.6f));

        juce::Path nut;
        for (int i = 0; i < 6; ++i)
        {
            // Corners fall at 30, 90, 150 degrees and so on, which puts flats at the top and
            // bottom. The shaded flats below repeat these angles and the radius 8.8, so both
            // places have to change together.
            const auto p = polar (pivot, 8.8f, Layout::pi / 6.0f + float (i) * Layout::pi / 3.0f);
            if (i == 0)
                nut.startNewSubPath (p);
            else
                nut.lineTo (p);
        }
        nut.closeSubPath();
        castShadow (g, nut, 1.5f, 1.2f, 0.55f);
        g.setGradientFill (litGradient (pivot, 8.8f, juce::Colour (0xffd0d0cc), juce::Colour (0xff4a4a48)));
        g.fillPath (nut);
        // Each flat of the nut is shaded by how it faces the light.
        for (int i = 0; i < 6; ++i)
        {
            const float a0 = Layout::pi / 6.0f + float (i) * Layout::pi / 3.0f;
            const float a1 = a0 + Layout::pi / 3.0f;
            juce::Path flat;
            flat.startNewSubPath (polar (pivot, 8.8f, a0));
            flat.lineTo (polar (pivot, 8.8f, a1));
            flat.lineTo (polar (pivot, 6.5f, a1));
            flat.lineTo (polar (pivot, 6.5f, a0));
            flat.closeSubPath();
            // The flats centred at 0 and 300 degrees face the light by 0.87 and get white at about
            // 0.30, their opposites get black at about 0.39, and those at 60 and 240 degrees stay
            // almost unshaded.
            const float light = Light::facing ((a0 + a1) * 0.5f);
            g.setColour (light > 0.0f ? juce::Colours::white.withAlpha (0.35f * light)
                                      : juce::Colours::black.withAlpha (-0.45f * light));
            g.fillPath (flat);
        }
        g.setColour (juce::Colours::black.withAlpha (0.5f));
        g.strokePath (nut, juce::PathStrokeType (0.35f));
        // Dark on the side of the light makes this disc look like an opening from which the lever
        // rises.
        g.setGradientFill (litGradient (pivot, 4.6f, juce::Colour (0xff111111), juce::Colour (0xff6a6a68)));
        g.fillPath (disc (pivot, 4.2f));

        // Lever: a tapered chrome shaft ending in a bat or a cream tip.
        const float dir = up ? -1.0f : 1.0f;
        // Screen y grows downwards, so dir is -1 for up. With the pivot at y = 25 the tip point
        // lies at 6 or 44, which keeps either tip shape inside the frame's 50 units.
        const float length = 19.0f;
        const auto tip = pivot + juce::Point<float> (0.0f, dir * length);

        juce::Path shaft;
        shaft.startNewSubPath (pivot.x - 2.2f, pivot.y);
        shaft.lineTo (pivot.x + 2.2f, pivot.y);
        // The shaft widens from 4.4 to 6.2 units and ends 2 units before the tip point, where the
        // tip shape painted later hides its straight end.
        shaft.lineTo (tip.x + 3.1f, tip.y - dir * 2.0f);
        shaft.lineTo (tip.x - 3.1f, tip.y - dir * 2.0f);
        shaft.closeSubPath();

        juce::Path tipShape;
        if (creamTip)
            tipShape.addRoundedRectangle (
                juce::Rectangle<float> (9.8f, 11.2f).withCentre (tip - juce::Point<float> (0.0f, dir * 1.6f)), 4.6f);
        else
            tipShape.addEllipse (juce::Rectangle<float> (9.6f, 8.2f).withCentre (tip - juce::Point<float> (0.0f, dir * 0.6f)));

        // Shaft and tip are joined to cast a single shadow; two separate ones would darken twice
        // where they overlap.
        juce::Path whole (shaft);
        whole.addPath (tipShape);
        castShadow (g, whole, 5.0f, 2.2f, 0.6f);

        // Cylinder shading across the shaft, lit from the left.
        juce::ColourGradient chrome (juce::Colour (0xff505050), { pivot.x - 3.2f, 0.0f }, juce::Colour (0xff3c3c3c),
                                     { pivot.x + 3.2f, 0.0f }, false);
        // Both gradient ends share y = 0, so the colour varies with x alone and the bands run
        // along the lever. This highlight falls at -3.2 + 0.22 * 6.4, about 1.8 units left of the
        // pivot.
        chrome.addColour (0.22, juce::Colour (0xfff6f6f4));
        chrome.addColour (0.45, juce::Colour (0xffb0b0ad));
        chrome.addColour (0.75, juce::Colour (0xff2a2a2a));
        g.setGradientFill (chrome);
        g.fillPath (shaft);

        if (creamTip)
        {
            // The centre repeats the one used to build tipShape, so the 1.6 has to change in both
            // places or the shading slides off the tip.
            const auto tc = tip - juce::Point<float> (0.0f, dir * 1.6f);
            juce::ColourGradient plastic (juce::Colour (0xffb9ad92), { tc.x - 4.9f, 0.0f }, juce::Colour (0xff6f6654),
                                          { tc.x + 4.9f, 0.0f }, false);
            plastic.addColour (0.25, juce::Colour (0xfff4ecd8));
            plastic.addColour (0.55, juce::Colour (0xffdcd1b8));
            g.setGradientFill (plastic);
            g.fillPath (tipShape);
            g.setColour (juce::Colours::black.withAlpha (0.45f));
            g.strokePath (tipShape, juce::PathStrokeType (0.4f));
            // The end face of the tip, towards the viewer when the lever is thrown.
            g.setColour (juce::Colours::white.withAlpha (0.25f));
            // Multiplying by dir keeps this ellipse near the outer end in both frames, 4 units
            // above the tip's centre or 4 below it.
            g.fillEllipse (juce::Rectangle<float> (5.6f, 2.2f).withCentre (tc + juce::Point<float> (-0.7f, dir * 4.0f)));
        }
        else
        {
            // The 0.6 matches the centre of the ellipse in tipShape. A radial gradient starting 2
            // units nearer the light makes the flat ellipse look like a ball.
            const auto ballCentre = tip - juce::Point<float> (0.0f, dir * 0.6f);
            const auto glint = ballCentre + juce::Point<float> (Light::towardsX, Light::towardsY) * 2.0f;
            juce::ColourGradient ball (juce::Colours::white, glint, juce::Colour (0xff3a3a3a),
                                       glint + juce::Point<float> (6.0f, 0.0f), true);
            ball.addColour (0.45, juce::Colour (0xffa8a8a5));
            g.setGradientFill (ball);
            g.fillPath (tipShape);
            g.setColour (juce::Colours::black.withAlpha (0.5f));
            g.strokePath (tipShape, juce::PathStrokeType (0.35f));
        }
    }
} // namespace

juce::Image makeLever (bool creamTip, int frameWidth)
{
    // Both lever strips serve inverted toggles: the top frame is the "off" position (down),
    // the bottom frame the "on" position (up).
    return renderStrip (frameWidth, 101, 2, 72.0f, 50.0f,
                        [creamTip] (juce::Graphics& g, int frame) {
                            // The pivot is the middle of the 72 by 50 unit frame, so both
                            // positions have the same room. A different frameWidth changes only
                            // the horizontal scale; 144 gives 2 pixels per unit.
                            drawLever (g, { 36.0f, 25.0f }, frame == 1, creamTip);
                        });
}

//==============================================================================
juce::Image makeSlideSwitch()
{
    // A normal toggle: the top frame is "on" (Clean, slider to the right).
    return renderStrip (
        90, 40, 2, 45.0f, 20.0f,
        [] (juce::Graphics& g, int frame)
        {
            // The plate leaves 1 unit free at the sides and 2 above and below, room for its shadow
            // before the frame's clip.
            const juce::Rectangle<float> plate (1.0f, 2.0f, 43.0f, 16.0f);
            juce::Path platePath;
            platePath.addRoundedRectangle (plate, 3.0f);
            castShadow (g, platePath, 0.8f, 1.0f, 0.55f);
            g.setGradientFill (litGradient (plate.getCentre(), 22.0f, juce::Colour (0xffcfcfcb), juce::Colour (0xff5a5a58)));
            g.fillPath (platePath);
            g.setColour (juce::Colours::black.withAlpha (0.5f));
            g.strokePath (platePath, juce::PathStrokeType (0.4f));

            // Two rivets hold the plate.
            for (float x : { 3.6f, 41.4f })
            {
                g.setGradientFill (litGradient ({ x, 10.0f }, 1.2f, juce::Colour (0xfff0f0ec), juce::Colour (0xff404040)));
                g.fillEllipse (juce::Rectangle<float> (2.2f, 2.2f).withCentre ({ x, 10.0f }));
            }

            // The slot, dark with its upper-left wall in shadow.
            const juce::Rectangle<float> slot (7.0f, 7.2f, 31.0f, 5.6f);
            g.setColour (juce::Colour (0xff070707));
            g.fillRoundedRectangle (slot, 2.6f);
            g.setColour (juce::Colours::white.withAlpha (0.35f));
            g.drawLine (slot.getX() + 2.0f, slot.getBottom() + 0.25f, slot.getRight() - 2.0f, slot.getBottom() + 0.25f, 0.4f);

            // Slider cap with ribs.
            const bool clean = frame == 0;
            // The positions mirror each other about the middle at 22.5: 27 to 40 and 5 to 18. The
            // cap reaches 2 units past the slot's near end, so the dark slot shows on the other
            // side only.
            const juce::Rectangle<float> cap (clean ? 27.0f : 5.0f, 3.2f, 13.0f, 13.6f);
            juce::Path capPath;
            capPath.addRoundedRectangle (cap, 2.2f);
            castShadow (g, capPath, 2.4f, 1.4f, 0.65f);
            g.setGradientFill (litGradient (cap.getCentre(), 9.0f, juce::Colour (0xff45433f), juce::Colour (0xff0d0d0c)));
            g.fillPath (capPath);
            for (int i = 0; i < 4; ++i)
            {
                // Offsets of 3.2, 5.4, 7.6 and 9.8 centre the ribs on the 13-unit cap. The light
                // line lies left of the dark one to agree with light from the left; swapped, the
                // ribs would look like grooves.
                const float x = cap.getX() + 3.2f + float (i) * 2.2f;
                g.setColour (juce::Colours::white.withAlpha (0.22f));
                g.drawLine (x - 0.35f, cap.getY() + 2.5f, x - 0.35f, cap.getBottom() - 2.5f, 0.45f);
                g.setColour (juce::Colours::black.withAlpha (0.7f));
                g.drawLine (x + 0.35f, cap.getY() + 2.5f, x + 0.35f, cap.getBottom() - 2.5f, 0.45f);
            }
            g.setGradientFill (litGradient (cap.getCentre(), 9.0f, juce::Colours::white.withAlpha (0.35f),
                                            juce::Colours::black.withAlpha (0.6f)));
            g.strokePath (capPath, juce::PathStrokeType (0.5f));
        });
}

//==============================================================================
juce::Image makeTapButton()
{
    // Frame 0 is the button at rest, frame 1 held down.
    return renderStrip (
        102, 101, 2, 51.0f, 50.0f,
        [] (juce::Graphics& g, int frame)
        {
            const juce::Point<float> c (25.5f, 25.0f);
            const bool down = frame == 1;

            const auto bezelArea = juce::Rectangle<float> (37.0f, 37.0f).withCentre (c);
            juce::Path bezel;
            bezel.addRoundedRectangle (bezelArea, 6.0f);
            castShadow (g, bezel, 1.8f, 2.0f, 0.6f);
            g.setGradientFill (litGradient (c, 24.0f, juce::Colour (0xffe6e6e2), juce::Colour (0xff343433)));
            g.fillPath (bezel);
            g.setGradientFill (litGradient (c, 20.0f, juce::Colour (0xff8f8f8c), juce::Colour (0xffc8c8c4)));
            g.fillRoundedRectangle (bezelArea.reduced (2.2f), 4.8f);
            g.setColour (juce::Colour (0xff080808));
            // This dark well is 29.8 units wide around a 27-unit cap, which leaves a gap of 1.4 on
            // each side. The pressed cap shifts by 0.3 and 0.5 and so stays within it.
            g.fillRoundedRectangle (bezelArea.reduced (3.6f), 4.0f);

            // Rubber cap: raised at rest, pressed into the bezel when held.
            const auto capArea = juce::Rectangle<float> (27.0f, 27.0f)
                                     .withCentre (c + (down ? juce::Point<float> (0.3f, 0.5f) : juce::Point<float>()));
            juce::Path cap;
            cap.addRoundedRectangle (capArea, 3.8f);
            // The smaller height pulls the shadow in under the pressed cap: it falls about 0.4
            // units down instead of 2.3, and its edge is sharper.
            castShadow (g, cap, down ? 0.5f : 2.6f, down ? 0.6f : 1.8f, 0.75f);
            const auto capBright = down ? juce::Colour (0xffa65a33) : juce::Colour (0xffd7844f);
            const auto capDark = down ? juce::Colour (0xff4a2412) : juce::Colour (0xff6d3519);
            g.setGradientFill (litGradient (capArea.getCentre(), 19.0f, capBright, capDark));
            g.fillPath (cap);

            // A shallow dish in the middle of the cap.
            const auto dish = capArea.reduced (4.5f);
            // The cap's colours are used in reverse, so the middle looks hollow. Because dish is
            // derived from capArea, it moves along when the cap is pressed.
            g.setGradientFill (litGradient (dish.getCentre(), 12.0f, capDark.withAlpha (0.75f), capBright.withAlpha (0.6f)));
            g.fillRoundedRectangle (dish, 3.0f);
            g.setGradientFill (litGradient (capArea.getCentre(), 19.0f, juce::Colours::white.withAlpha (down ? 0.18f : 0.4f),
                                            juce::Colours::black.withAlpha (0.55f)));
            g.strokePath (cap, juce::PathStrokeType (0.6f));
        });
}

//==============================================================================
juce::Image makeVuNeedle()
{
    using namespace Layout;
    return renderStrip (368, 222, 128, Vu::stripW, Vu::stripH,
                        [] (juce::Graphics& g, int frame)
                        {
                            // Subtracting the strip's corner turns the pivot's layout position
                            // into one relative to this frame.
                            const juce::Point<float> pivot (Vu::pivotX - Vu::stripX, Vu::pivotY - Vu::stripY);
                            // Dividing by 127 gives the 128 frames both end values exactly, 0 in
                            // the first and 1 in the last; frame 64 stands for about 0.504.
                            const float angle = Vu::angleForValue (float (frame) / 127.0f);

                            juce::Path needle;
                            // The needle is built pointing straight up with the pivot at the
                            // origin. Its visible part starts 30 units from the pivot and narrows
                            // from 1.9 to 0.84 units at the tip.
                            needle.startNewSubPath (-0.95f, -30.0f);
                            needle.lineTo (0.95f, -30.0f);
                            needle.lineTo (0.42f, -Vu::needleLength);
                            needle.lineTo (-0.42f, -Vu::needleLength);
                            needle.closeSubPath();
                            // The rotation has to come before the move, so that the needle swings
                            // about its pivot; in the other order it would swing about the frame's
                            // corner.
                            needle.applyTransform (juce::AffineTransform::rotation (angle).translated (pivot));

                            // The shadow is cast from the needle after it has been turned, so it
                            // falls away from the light in each frame instead of rotating with the
                            // needle.
                            castShadow (g, needle, 2.2f, 1.6f, 0.28f);
                            g.setColour (juce::Colour (0xff121110));
                            g.fillPath (needle);
                        });
}

} // namespace VLM::Art
