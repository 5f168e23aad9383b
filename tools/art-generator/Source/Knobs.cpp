/*
 * Renders the filmstrips for the rotary controls: one tall image per control, its frames stacked
 * from top to bottom, one per position. makeKnobStrip takes its measurements from designFor, has
 * the cap's metal made once and calls drawKnob per frame with a new angle; makeModeKnobStrip does
 * the same with drawModeKnob. Shapes are given in display units and a transform per frame scales
 * them to pixels. Turning parts take the angle, while gradients and metal images follow the light,
 * so highlights stay put as the knob turns. Later layers cover the edges of earlier ones, so the
 * drawing order matters.
 */
#include "Generators.h"
#include "Layout.h"

#include <cmath>

namespace VLM::Art
{

namespace
{
    // Lengths are in display units, the units of makeKnobStrip's displaySize. The radii must keep
    // capRadius < topRadius < bodyRadius, because drawKnob paints the discs from the outside in
    // and takes its gaps and line widths as fractions of bodyRadius.
    struct KnobDesign
    {
        float bodyRadius; // outer edge of the knurled skirt
        float topRadius;  // flat top inside the knurling
        float capRadius;  // metal insert
        int ridges;
        float height; // how far the knob stands off the panel (shadow length)
        juce::Colour capColour;
        float capContrast;
        juce::Colour indexColour;
        std::uint64_t seed;
    };

    // Size sets the geometry and finish sets the metal, index colour and texture seed, so the two
    // combine freely. The braces zero the design first; a finish without a case would keep zero
    // contrast and a zero seed.
    KnobDesign designFor (KnobSize size, KnobFinish finish)
    {
        KnobDesign d {};
        if (size == KnobSize::big)
        {
            // A radius of 36 in the 96-unit frame used by generateAll leaves 12 units on each side
            // for the shadow. A wider body would have more of its shadow cut off by the frame's
            // clip.
            d.bodyRadius = 36.0f;
            d.topRadius = 30.5f;
            d.capRadius = 20.5f;
            d.ridges = 44;
            d.height = 5.0f;
        }
        else
        {
            d.bodyRadius = 22.0f;
            d.topRadius = 18.6f;
            d.capRadius = 12.2f;
            d.ridges = 30;
            d.height = 3.4f;
        }

        switch (finish)
        {
            case KnobFinish::aluminium:
                d.capColour = juce::Colour (0xffc4c6c8);
                d.capContrast = 0.55f;
                d.indexColour = Palette::legend;
                d.seed = 0x6b6e6f62ull;
                break;
            case KnobFinish::copper:
                d.capColour = juce::Colour (0xffd08a5a);
                d.capContrast = 0.55f;
                d.indexColour = Palette::legend;
                d.seed = 0x636f7070ull;
                break;
            case KnobFinish::smoked:
                d.capColour = juce::Colour (0xff7b7e84);
                d.capContrast = 0.65f;
                d.indexColour = juce::Colour (0xffee8a3c);
                d.seed = 0x736d6f6bull;
                break;
        }
        return d;
    }

    // The clamp makes any t of 0 or less give a, and any t of 1 or more give b.
    juce::Colour mix (juce::Colour a, juce::Colour b, float t)
    {
        return a.interpolatedWith (b, juce::jlimit (0.0f, 1.0f, t));
    }

    // A linear gradient across a disc along the light direction: bright on the lit side.
    juce::ColourGradient litGradient (juce::Point<float> centre, float radius, juce::Colour bright, juce::Colour dark)
    {
        // The two colour stops sit on opposite sides of the centre, so the middle of the disc gets
        // the halfway colour. A point beyond a stop keeps that stop's colour, which lets callers
        // fill or stroke shapes slightly larger than the radius.
        const juce::Point<float> towards (Light::towardsX, Light::towardsY);
        return juce::ColourGradient (bright, centre + towards * radius, dark, centre - towards * radius, false);
    }

    juce::Path disc (juce::Point<float> centre, float radius)
    {
        juce::Path p;
        p.addEllipse (juce::Rectangle<float> (radius * 2.0f, radius * 2.0f).withCentre (centre));
        return p;
    }

    // The knurled skirt: ridges turn with the knob, their shading stays with the light.
    void drawKnurling (juce::Graphics& g, juce::Point<float> c, float inner, float outer, int ridges, float rotation,
                       juce::Colour dark, juce::Colour bright)
    {
        // Ridges are spaced evenly over the full turn: 44 ridges give a step of 8.18 degrees. A
        // ridge is 0.27 of a step to each side of its middle at the rim and a little narrower at
        // the inner end, so it tapers with the circle.
        const float step = 2.0f * Layout::pi / float (ridges);
        for (int i = 0; i < ridges; ++i)
        {
            const float a = rotation + step * float (i);
            // Maps a facing value of -1..1 to 0..1, which also keeps the base of the fractional
            // power below from going negative. The power holds mid tones down: a ridge side-on to
            // the light has light 0.5 and gets about 0.22 of the way from dark to bright.
            const float light = 0.5f + 0.5f * Light::facing (a);
            const float halfWidth = step * 0.27f;

            juce::Path ridge;
            ridge.startNewSubPath (polar (c, inner, a - halfWidth * 0.8f));
            // Stopping 0.15 short of the outer radius keeps the ridge inside the body's outline.
            ridge.lineTo (polar (c, outer - 0.15f, a - halfWidth));
            ridge.lineTo (polar (c, outer - 0.15f, a + halfWidth));
            ridge.lineTo (polar (c, inner, a + halfWidth * 0.8f));
            ridge.closeSubPath();
            g.setColour (mix (dark, bright, std::pow (light, 2.2f)));
            g.fillPath (ridge);

            // The flank of each ridge that turns away from the light is darker still.
            juce::Path flank;
            // The flank shares the ridge's higher-angle edge and ends at 1.9 half widths, or 0.513
            // of a step. The next ridge begins at 0.73 of a step, so the two never overlap and a
            // strip of bare skirt stays visible between them.
            flank.startNewSubPath (polar (c, inner, a + halfWidth * 0.8f));
            flank.lineTo (polar (c, outer - 0.15f, a + halfWidth));
            flank.lineTo (polar (c, outer - 0.15f, a + halfWidth * 1.9f));
            flank.lineTo (polar (c, inner, a + halfWidth * 1.7f));
            flank.closeSubPath();
            g.setColour (juce::Colours::black.withAlpha (0.45f));
            g.fillPath (flank);
        }
    }

    // Paints one frame from the panel upwards. The angle reaches just the knurling, the index line
    // and the cap's groove; the other layers look the same in each frame. Nearly all widths scale
    // with bodyRadius, so both knob sizes share this code.
    void drawKnob (juce::Graphics& g, juce::Point<float> c, const KnobDesign& d, float angle, const juce::Image& cap)
    {
        const auto body = disc (c, d.bodyRadius);

        // Shadows: a long soft one from the key light and a tight contact shadow.
        castShadow (g, body, d.height, d.bodyRadius * 0.22f, 0.62f);
        castShadow (g, body, d.height * 0.25f, d.bodyRadius * 0.05f, 0.55f);

        // Skirt.
        g.setGradientFill (litGradient (c, d.bodyRadius, juce::Colour (0xff3a3937), juce::Colour (0xff0b0b0b)));
        g.fillPath (body);
        // The ridges start 0.4 inside the top's radius so that their inner ends are hidden by the
        // chamfer disc painted later. On the big knob they start at 30.1 and the chamfer covers
        // everything up to 31.76.
        drawKnurling (g, c, d.topRadius - 0.4f, d.bodyRadius, d.ridges, angle, juce::Colour (0xff0e0e0e),
                      juce::Colour (0xff8a8984));

        // Edge of the skirt catches a thin line of light on the lit side.
        g.setGradientFill (
            litGradient (c, d.bodyRadius, juce::Colours::white.withAlpha (0.35f), juce::Colours::transparentWhite));
        g.strokePath (body, juce::PathStrokeType (d.bodyRadius * 0.02f));

        // Chamfer between knurling and top face: lit towards the light.
        const auto top = disc (c, d.topRadius);
        g.setGradientFill (litGradient (c, d.topRadius, juce::Colour (0xff77756f), juce::Colour (0xff050505)));
        // This is a full disc, but the top painted over it leaves just a ring visible, 1.26 units
        // wide on the big knob.
        g.fillPath (disc (c, d.topRadius + d.bodyRadius * 0.035f));

        // Satin black top.
        g.setGradientFill (litGradient (c, d.topRadius, juce::Colour (0xff34332f), juce::Colour (0xff121211)));
        g.fillPath (top);

        // Index line on the top face, a painted groove.
        {
            juce::Path index;
            // On the big knob the line runs from 22.66 to 28.88 and is 2.7 wide, so its round ends
            // reach from 21.31 to 30.23. The outer end stays on the top face; the inner end slips
            // under the recess, which is painted next and reaches 21.58.
            index.startNewSubPath (polar (c, d.capRadius + d.bodyRadius * 0.06f, angle));
            index.lineTo (polar (c, d.topRadius - d.bodyRadius * 0.045f, angle));
            juce::Path stroke;
            juce::PathStrokeType (d.bodyRadius * 0.075f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded)
                .createStrokedPath (stroke, index);
            engrave (g, stroke, d.indexColour, d.bodyRadius * 0.012f);
        }

        // Recess around the cap, then the spun cap itself (its finish does not turn).
        g.setColour (juce::Colours::black.withAlpha (0.85f));
        g.fillPath (disc (c, d.capRadius + d.bodyRadius * 0.03f));
        // The image goes into the same square in each frame without rotation, so the metal's
        // reflections do not spin with the knob.
        g.drawImage (cap, juce::Rectangle<float> (d.capRadius * 2.0f, d.capRadius * 2.0f).withCentre (c));

        // The cap's bevel: bright on the lit side, and a dark line on the far side.
        g.setGradientFill (
            litGradient (c, d.capRadius, juce::Colours::white.withAlpha (0.55f), juce::Colours::black.withAlpha (0.5f)));
        g.strokePath (disc (c, d.capRadius - d.bodyRadius * 0.012f), juce::PathStrokeType (d.bodyRadius * 0.025f));

        // A groove across the cap that continues the index.
        {
            juce::Path groove;
            groove.startNewSubPath (polar (c, d.capRadius * 0.30f, angle));
            groove.lineTo (polar (c, d.capRadius * 0.93f, angle));
            juce::Path stroke;
            juce::PathStrokeType (d.bodyRadius * 0.04f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded)
                .createStrokedPath (stroke, groove);
            // The light copy is shifted by the shadow offset and the dark groove is then filled
            // over it. What remains is a thin bright sliver on the side away from the light, where
            // a cut edge would catch it. Swapping the two fills would hide the dark groove's edge
            // instead.
            const auto lit = Light::shadowOffset (d.bodyRadius * 0.012f);
            g.setColour (juce::Colours::white.withAlpha (0.45f));
            g.fillPath (stroke, juce::AffineTransform::translation (lit));
            g.setColour (juce::Colour (0xff1c1c1c).withAlpha (0.9f));
            g.fillPath (stroke);
        }

        // A broad soft sheen on the lit side of the top face.
        {
            // The glow is centred 0.55 of the top's radius towards the light and fades out over
            // 0.9 of that radius. Filling the top disc keeps it off the skirt; as the last layer
            // it also passes over the cap and index.
            const auto sheenCentre = c + juce::Point<float> (Light::towardsX, Light::towardsY) * d.topRadius * 0.55f;
            juce::ColourGradient sheen (juce::Colours::white.withAlpha (0.10f), sheenCentre, juce::Colours::transparentWhite,
                                        sheenCentre + juce::Point<float> (d.topRadius * 0.9f, 0.0f), true);
            g.setGradientFill (sheen);
            g.fillPath (top);
        }
    }
} // namespace

// numFrames must be at least 2, since knobAngleForFrame divides by numFrames - 1, and displaySize
// must not be zero. The result is frameWidth wide and frameHeight * numFrames high, with frame 0
// at the top.
juce::Image makeKnobStrip (KnobSize size, KnobFinish finish, int frameWidth, int frameHeight, int numFrames, float displaySize)
{
    const auto d = designFor (size, finish);
    // The axes scale separately because frames need not be square: the big knob's 193 x 192 frame
    // over 96 units gives 2.01 across and 2 down.
    const float sx = float (frameWidth) / displaySize;
    const float sy = float (frameHeight) / displaySize;

    auto strip = makeImage (frameWidth, frameHeight * numFrames);
    // The cap is made at its final pixel height so that drawing it needs next to no resampling: a
    // radius of 20.5 at scale 2 gives 82 pixels. One image serves all frames, which keeps the
    // metal's grain from flickering as the knob turns.
    const int capPixels = int (std::round (d.capRadius * 2.0f * sy));
    const auto cap = spunMetalDisc (capPixels, d.capColour, d.capContrast, d.seed);

    juce::Graphics g (strip);
    const juce::Point<float> centre (displaySize * 0.5f, displaySize * 0.5f);
    for (int frame = 0; frame < numFrames; ++frame)
    {
        // Clip and transform pile up on a Graphics object, so each frame must restore them.
        // Without this the second frame's clip would be intersected with the first and come out
        // empty.
        juce::Graphics::ScopedSaveState state (g);
        // The clip is given in strip pixels, so it has to come before the transform. It stops a
        // soft shadow from spilling into the neighbouring frame.
        g.reduceClipRegion (0, frame * frameHeight, frameWidth, frameHeight);
        g.addTransform (frameTransform (frame, frameHeight, sx, sy));
        // With 128 frames the angle moves about 2.13 degrees per frame, from -135 to 135. The
        // exact centre falls between frames 63 and 64.
        drawKnob (g, centre, d, Layout::knobAngleForFrame (frame, numFrames), cap);
    }
    return strip;
}

//==============================================================================
namespace
{
    // The chicken-head pointer in its own coordinates, pointing up from the shaft at 0, 0.
    juce::Path chickenHead()
    {
        // The outline is symmetrical about x = 0 and negative y points to the tip. drawModeKnob's
        // inlay, crest and half masks use these same coordinates, so a change of shape has to be
        // carried over to them.
        juce::Path p;
        p.startNewSubPath (-4.2f, -47.0f);
        // The curve does not reach its control point; the tip ends at y = -49.25, which is 52.7
        // units from the shaft after the 1.07 scale and fits the 64-unit half frame.
        p.quadraticTo (0.0f, -51.5f, 4.2f, -47.0f);
        p.lineTo (12.5f, -6.0f);
        p.cubicTo (14.5f, 6.0f, 10.0f, 20.0f, 0.0f, 21.5f);
        p.cubicTo (-10.0f, 20.0f, -14.5f, 6.0f, -12.5f, -6.0f);
        p.closeSubPath();
        return p;
    }

    void drawModeKnob (juce::Graphics& g, juce::Point<float> c, float angle, const juce::Image& skirtMetal)
    {
        const float skirtRadius = 34.0f;
        const auto skirt = disc (c, skirtRadius);
        castShadow (g, skirt, 3.0f, 5.0f, 0.6f);
        castShadow (g, skirt, 0.8f, 1.2f, 0.5f);

        // Fluted aluminium skirt.
        g.drawImage (skirtMetal, juce::Rectangle<float> (skirtRadius * 2.0f, skirtRadius * 2.0f).withCentre (c));
        // The flutes turn with the pointer over a still metal image. The thin ring stroked next,
        // at radius 30.4, covers their inner ends at 30.6.
        drawKnurling (g, c, skirtRadius - 3.4f, skirtRadius, 76, angle, juce::Colour (0xff55575a), juce::Colour (0xffeeeeec));
        g.setGradientFill (
            litGradient (c, skirtRadius, juce::Colours::white.withAlpha (0.5f), juce::Colours::black.withAlpha (0.6f)));
        g.strokePath (disc (c, skirtRadius - 3.6f), juce::PathStrokeType (0.6f));
        g.setColour (juce::Colours::black.withAlpha (0.6f));
        g.strokePath (skirt, juce::PathStrokeType (0.5f));

        // The order matters: scaling and turning happen about the shaft at 0, 0, and the move to
        // the frame's centre comes last. Moving first would swing the pointer around the frame's
        // corner.
        const auto toWorld = juce::AffineTransform::scale (1.07f).rotated (angle).translated (c);
        auto head = chickenHead();
        head.applyTransform (toWorld);

        // The shadow is cast from the already turned outline, so it falls the same way at each
        // angle.
        castShadow (g, head, 6.0f, 4.5f, 0.7f);
        castShadow (g, head, 1.5f, 1.2f, 0.45f);

        // Moulded bakelite: two bevelled flanks either side of a crest along the pointer.
        g.setGradientFill (litGradient (c, 40.0f, juce::Colour (0xff2f2d2a), juce::Colour (0xff0c0b0b)));
        g.fillPath (head);
        for (int side = -1; side <= 1; side += 2)
        {
            juce::Path half;
            // Each rectangle covers one side of the pointer's long axis with room to spare, and
            // turns with it. Used as a clip, it splits the head exactly along the crest.
            half.addRectangle (side < 0 ? -30.0f : 0.0f, -60.0f, 30.0f, 90.0f);
            half.applyTransform (toWorld);

            // A flank faces a quarter turn to the left or right of the pointer. Its white overlay
            // ranges from 0.02 to 0.18 in alpha, and a flank side-on to the light gets about 0.05.
            const float light = 0.5f + 0.5f * Light::facing (angle + float (side) * Layout::pi * 0.5f);
            // Undoes the clip after each half; otherwise the second half would be clipped to
            // nothing.
            juce::Graphics::ScopedSaveState state (g);
            g.reduceClipRegion (half);
            g.setColour (juce::Colours::white.withAlpha (0.02f + 0.16f * std::pow (light, 2.5f)));
            g.fillPath (head);
        }

        // Crest highlight and outline.
        {
            juce::Path crest;
            crest.startNewSubPath (0.0f, -45.0f);
            crest.lineTo (0.0f, 17.0f);
            crest.applyTransform (toWorld);
            g.setColour (juce::Colours::white.withAlpha (0.10f));
            g.strokePath (crest, juce::PathStrokeType (1.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        }
        g.setGradientFill (litGradient (c, 45.0f, juce::Colours::white.withAlpha (0.45f), juce::Colours::black.withAlpha (0.8f)));
        g.strokePath (head, juce::PathStrokeType (0.7f));

        // Ivory inlay along the pointer.
        {
            juce::Path inlay;
            inlay.startNewSubPath (0.0f, -44.0f);
            inlay.lineTo (0.0f, -14.0f);
            juce::Path stroke;
            // The line is widened before the transform, so its 2.6 units also grow by 1.07, unlike
            // the crest, which is stroked afterwards at its plain width.
            juce::PathStrokeType (2.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded)
                .createStrokedPath (stroke, inlay);
            stroke.applyTransform (toWorld);
            engrave (g, stroke, Palette::legend, 0.35f);
        }

        // Shaft screw cap in the middle.
        const auto hub = disc (c, 5.0f);
        g.setGradientFill (litGradient (c, 5.0f, juce::Colour (0xff3b3a37), juce::Colour (0xff050505)));
        g.fillPath (hub);
        // Dark and bright swap places compared with the hub's face, which makes the rim look
        // sunken.
        g.setGradientFill (litGradient (c, 5.0f, juce::Colours::black.withAlpha (0.8f), juce::Colours::white.withAlpha (0.25f)));
        g.strokePath (hub, juce::PathStrokeType (0.6f));
    }
} // namespace

// Frame numbers follow the mode order in Layout, from -150 degrees for frame 0 to 150 for frame
// 11, about 27.3 degrees apart, so the pointer meets the ticks that the panel prints with the same
// modeAngle.
juce::Image makeModeKnobStrip()
{
    constexpr int framePx = 256;
    constexpr float display = 128.0f;
    const float s = float (framePx) / display;

    auto strip = makeImage (framePx, framePx * Layout::numModes);
    // The 34 repeats skirtRadius in drawModeKnob and has to change with it. At scale 2 it gives a
    // 136-pixel disc, drawn without resizing.
    const auto metal = spunMetalDisc (int (34.0f * 2.0f * s), juce::Colour (0xffc9cbcd), 0.5f, 0x6d6f6465ull);

    juce::Graphics g (strip);
    const juce::Point<float> centre (display * 0.5f, display * 0.5f);
    for (int mode = 0; mode < Layout::numModes; ++mode)
    {
        juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (0, mode * framePx, framePx, framePx);
        g.addTransform (frameTransform (mode, framePx, s, s));
        drawModeKnob (g, centre, Layout::modeAngle (mode), metal);
    }
    return strip;
}

} // namespace VLM::Art
