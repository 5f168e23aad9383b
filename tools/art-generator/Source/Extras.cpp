/*
 * Draws the maker's emblem and the pictures built around it: two-frame strips for the banner and
 * the settings button, the about picture, and the application and folder icons. Sizes in the
 * emblem are fractions of its radius, so one routine serves them all. The strip makers pass a
 * painter lambda to twoFrames, which calls it once per frame in display units with a flag for the
 * pressed state. The icons are drawn directly in pixels, with lengths scaled from the requested
 * size. The about picture takes a finished picture of the editor as input, so that has to be
 * rendered first.
 */
#include "Generators.h"
#include "Layout.h"

#include <cmath>

namespace VLM::Art
{

// Gathers the whole emblem in one path, so that it is engraved or filled in a single pass and
// overlapping parts don't darken each other when the ink is translucent. An engraveDepth above
// zero goes through engrave; zero or less gives a flat fill. The radius runs to the middle of the
// ring's stroke, so the outline reaches about 1.04 r from the centre.
void drawEmblem (juce::Graphics& g, juce::Point<float> c, float r, juce::Colour ink, float engraveDepth)
{
    juce::Path shape;

    juce::Path ring;
    ring.addEllipse (juce::Rectangle<float> (r * 2.0f, r * 2.0f).withCentre (c));
    // createStrokedPath replaces what its destination holds. The ring can go straight into the
    // still empty shape, but the later strokes need a path of their own and are then appended.
    juce::PathStrokeType (r * 0.085f).createStrokedPath (shape, ring);

    // Two reels at the top, the tape running down from each to one head: a V.
    const float reelRadius = r * 0.2f;
    // The reel centres lie 0.5 r from the middle (0.4 across, 0.3 up). With the 0.2 r reel and
    // half its stroke they reach 0.735 r, well inside the ring.
    const juce::Point<float> left (c.x - r * 0.40f, c.y - r * 0.30f), right (c.x + r * 0.40f, c.y - r * 0.30f);
    const juce::Point<float> head (c.x, c.y + r * 0.50f);
    for (auto reel : { left, right })
    {
        juce::Path reelRing;
        reelRing.addEllipse (juce::Rectangle<float> (reelRadius * 2.0f, reelRadius * 2.0f).withCentre (reel));
        juce::Path reelStroke;
        juce::PathStrokeType (r * 0.07f).createStrokedPath (reelStroke, reelRing);
        shape.addPath (reelStroke);
        shape.addEllipse (juce::Rectangle<float> (reelRadius * 0.6f, reelRadius * 0.6f).withCentre (reel));
    }

    juce::Path tape;
    // The tape leaves each reel at its outermost point, 0.6 r from the centre line, and runs flat
    // for 0.12 r at the bottom. The path stays open, so no line joins the two reels.
    tape.startNewSubPath (left.x - reelRadius, left.y);
    tape.lineTo (head.x - r * 0.06f, head.y - r * 0.05f);
    tape.lineTo (head.x + r * 0.06f, head.y - r * 0.05f);
    tape.lineTo (right.x + reelRadius, right.y);
    juce::Path tapeStroke;
    // Half the 0.09 r stroke below the flat run at 0.45 r ends at 0.495 r, just above the head's
    // top edge at 0.5 r. A thicker tape would run into the head.
    juce::PathStrokeType (r * 0.09f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt)
        .createStrokedPath (tapeStroke, tape);
    shape.addPath (tapeStroke);

    shape.addRoundedRectangle (head.x - r * 0.17f, head.y, r * 0.34f, r * 0.17f, r * 0.03f);

    if (engraveDepth > 0.0f)
        engrave (g, shape, ink, engraveDepth);
    else
    {
        g.setColour (ink);
        g.fillPath (shape);
    }
}

//==============================================================================
namespace
{
    // Stacks two frames in one strip, the resting one on top and the pressed one below. The
    // painter works in display units; a 342 pixel frame shown 171 units wide gives a scale of 2.
    template <typename Painter>
    juce::Image twoFrames (int width, int frameHeight, float displayWidth, float displayHeight, Painter&& paint)
    {
        auto strip = makeImage (width, frameHeight * 2);
        juce::Graphics g (strip);
        for (int frame = 0; frame < 2; ++frame)
        {
            juce::Graphics::ScopedSaveState state (g);
            // The clip is given in strip pixels, so it has to come before the transform, which
            // would scale it. It keeps a frame's drawing out of its neighbour, and the saved state
            // undoes both before the next frame.
            g.reduceClipRegion (0, frame * frameHeight, width, frameHeight);
            g.addTransform (
                frameTransform (frame, frameHeight, float (width) / displayWidth, float (frameHeight) / displayHeight));
            paint (g, frame == 1);
        }
        return strip;
    }

    const juce::Colour barInk { 0xffc9c0aa };
} // namespace

juce::Image makeBanner()
{
    // The maker's mark on the black bottom bar; it brightens to copper while pressed.
    return twoFrames (342, 54, 171.0f, 27.0f,
                      [] (juce::Graphics& g, bool down)
                      {
                          const auto ink = down ? Palette::copper.brighter (0.25f) : barInk;
                          // The pressed frame shifts emblem and text together by 0.4 and 0.5
                          // units, which is 0.8 and 1 pixel at this strip's scale of 2.
                          const juce::Point<float> nudge = down ? juce::Point<float> (0.4f, 0.5f) : juce::Point<float>();
                          drawEmblem (g, juce::Point<float> (13.5f, 13.5f) + nudge, 9.5f, ink, 0.0f);
                          g.setColour (ink);
                          g.fillPath (textPath ("VELMOOR", sansFont (12.0f, true),
                                                juce::Rectangle<float> (29.0f, 5.5f, 140.0f, 9.0f) + nudge,
                                                juce::Justification::topLeft, 0.18f, 1.05f));
                          g.setColour (ink.withMultipliedAlpha (0.8f));
                          g.fillPath (textPath ("AUDIO ENGINEERING", sansFont (5.4f, true),
                                                juce::Rectangle<float> (29.5f, 17.5f, 140.0f, 4.0f) + nudge,
                                                juce::Justification::topLeft, 0.36f));
                      });
}

// Uses the same frame height, scale, inks and pressed shift as the banner, so the two match when
// shown on the same bar. Change them together.
juce::Image makeSettingsButton()
{
    return twoFrames (46, 54, 23.0f, 27.0f,
                      [] (juce::Graphics& g, bool down)
                      {
                          const auto ink = down ? Palette::copper.brighter (0.25f) : barInk;
                          const juce::Point<float> c =
                              juce::Point<float> (11.5f, 13.5f) + (down ? juce::Point<float> (0.4f, 0.5f) : juce::Point<float>());

                          // A gear of eight teeth.
                          juce::Path gear;
                          const int teeth = 8;
                          const float outer = 8.2f, inner = 6.2f;
                          // Four points make one tooth, in the order inner, outer, outer, inner.
                          // With 32 points the step is 11.25 degrees, so a tooth's top and the gap
                          // between teeth each span one step and the flanks slope over the other
                          // two.
                          for (int i = 0; i < teeth * 4; ++i)
                          {
                              const float a = 2.0f * Layout::pi * float (i) / float (teeth * 4);
                              const bool onTooth = (i % 4) == 1 || (i % 4) == 2;
                              const auto p = polar (c, onTooth ? outer : inner, a);
                              if (i == 0)
                                  gear.startNewSubPath (p);
                              else
                                  gear.lineTo (p);
                          }
                          gear.closeSubPath();
                          gear.addEllipse (juce::Rectangle<float> (5.6f, 5.6f).withCentre (c));
                          // Even-odd filling turns the circle into a hole, because its area is
                          // covered twice. With non-zero winding the result would depend on the
                          // directions in which the two outlines run.
                          gear.setUsingNonZeroWinding (false);
                          g.setColour (ink);
                          g.fillPath (gear);
                      });
}

//==============================================================================
juce::Image makeAbout (const juce::Image& editorMockup)
{
    juce::Image image (juce::Image::RGB, 2560, 1710, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.addTransform (juce::AffineTransform::scale (pixelScale));

    // The layout below is in these units. They fill the 2560 by 1710 image at a pixelScale of 2,
    // so the image size, the scale and these two numbers have to change together.
    const float w = 1280.0f, h = 855.0f;

    // A dark room with the unit under a warm key light from the upper left.
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff1b1a18), 0.0f, 0.0f, juce::Colour (0xff070707), 0.0f, h, false));
    g.fillRect (0.0f, 0.0f, w, h);
    // Both ends use the same colour and differ only in alpha, so the glow fades out over 600 units
    // without shifting in hue.
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff3a3026).withAlpha (0.55f), { 560.0f, 380.0f },
                                             juce::Colour (0xff3a3026).withAlpha (0.0f), { 1160.0f, 380.0f }, true));
    g.fillRect (0.0f, 0.0f, w, h);

    // The unit: faceplate in a black case, standing on a glossy surface.
    const float scale = 0.62f;
    // Centred across the picture: 793.6 wide from x = 243.2, and 529.48 high, ending at y =
    // 725.48. The case adds 7 on each side, which puts the floor line at 732.48.
    const juce::Rectangle<float> face (640.0f - 1280.0f * scale * 0.5f, 196.0f, 1280.0f * scale, 854.0f * scale);
    const auto caseArea = face.expanded (7.0f, 7.0f);
    const float floorY = caseArea.getBottom();

    // Floor and reflection.
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff15130f), 0.0f, floorY, juce::Colour (0xff060606), 0.0f, h, false));
    g.fillRect (0.0f, floorY, w, h - floorY);
    {
        juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (juce::Rectangle<float> (0.0f, floorY, w, h - floorY).toNearestInt());
        g.setOpacity (0.16f);
        // The negative vertical scale flips the mockup above the origin, and the translation then
        // moves it down by its full height. Its bottom edge lands 7 below the floor line,
        // mirroring the 7 units of case beneath the face; that 7 must follow the expansion of
        // caseArea.
        g.drawImageTransformed (editorMockup, juce::AffineTransform::scale (face.getWidth() / float (editorMockup.getWidth()),
                                                                            -face.getHeight() / float (editorMockup.getHeight()))
                                                  .translated (face.getX(), floorY + 7.0f + face.getHeight()));
        g.setOpacity (1.0f);
        // Fades the reflection with distance. The cover is opaque 110 units below the floor line,
        // short of the roughly 122 that remain, so the reflection is gone before the picture's
        // lower edge.
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xff0a0a0a).withAlpha (0.2f), 0.0f, floorY,
                                                 juce::Colour (0xff070707), 0.0f, floorY + 110.0f, false));
        g.fillRect (0.0f, floorY, w, h - floorY);
    }

    juce::Path casePath;
    casePath.addRoundedRectangle (caseArea, 8.0f);
    // The shadow has to be cast before the case is filled, so that the case covers the part lying
    // beneath it.
    castShadow (g, casePath, 10.0f, 22.0f, 0.8f);

    // The case's top surface, seen slightly from above.
    juce::Path top;
    // The front edge reaches 2 units below the top of the case, and the case is painted
    // afterwards, so no gap shows along the join. The back edge is 22 units further in on each
    // side, which gives the perspective.
    top.startNewSubPath (caseArea.getX() + 4.0f, caseArea.getY() + 2.0f);
    top.lineTo (caseArea.getX() + 26.0f, caseArea.getY() - 16.0f);
    top.lineTo (caseArea.getRight() - 26.0f, caseArea.getY() - 16.0f);
    top.lineTo (caseArea.getRight() - 4.0f, caseArea.getY() + 2.0f);
    top.closeSubPath();
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff4a4844), 0.0f, caseArea.getY() - 16.0f, juce::Colour (0xff1c1b1a),
                                             0.0f, caseArea.getY() + 2.0f, false));
    g.fillPath (top);

    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff2c2b29), caseArea.getTopLeft(), juce::Colour (0xff0b0b0b),
                                             caseArea.getBottomRight(), false));
    g.fillPath (casePath);
    g.drawImage (editorMockup, face);
    g.setColour (juce::Colours::black.withAlpha (0.6f));
    g.drawRect (face, 0.8f);

    // Names.
    g.setColour (Palette::legend);
    g.fillPath (
        textPath ("KV-637", sansFont (64.0f, true), { 80.0f, 52.0f, 700.0f, 50.0f }, juce::Justification::topLeft, 0.04f, 1.12f));
    g.setColour (Palette::copper);
    // The bytes C2 B7 are a middle dot in UTF-8, hence the utf8 call. The space after them also
    // ends the hex escape, which would otherwise take in a following hex digit.
    g.fillPath (textPath (utf8 ("STEREO TAPE ECHO  \xc2\xb7  REVERB"), sansFont (12.0f, true), { 84.0f, 122.0f, 700.0f, 12.0f },
                          juce::Justification::topLeft, 0.34f));

    drawEmblem (g, { 98.0f, 808.0f }, 17.0f, Palette::legend, 0.0f);
    g.setColour (Palette::legend);
    g.fillPath (textPath ("VELMOOR AUDIO", sansFont (15.0f, true), { 126.0f, 797.0f, 500.0f, 12.0f },
                          juce::Justification::topLeft, 0.24f));
    g.setColour (Palette::legendDim);
    g.fillPath (textPath ("Designed and built by Velmoor Audio Engineering", sansFont (9.0f, false),
                          { 127.0f, 814.0f, 500.0f, 9.0f }, juce::Justification::topLeft, 0.04f));
    // Right-aligned to x = 1200, which leaves the same 80 unit margin that the title has on the
    // left.
    g.fillPath (textPath (utf8 ("THREE PLAYBACK HEADS  \xc2\xb7  TAPE CHARACTER  \xc2\xb7  REVERB"), sansFont (8.0f, true),
                          { 600.0f, 806.0f, 600.0f, 8.0f }, juce::Justification::topRight, 0.3f));
    return image;
}

//==============================================================================
juce::Image makeIcon (int size)
{
    auto image = makeImage (size, size);
    juce::Graphics g (image);
    const float s = float (size);
    const auto area = juce::Rectangle<float> (s, s).reduced (s * 0.04f);
    const float corner = s * 0.2f;

    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff45433f), area.getTopLeft(), juce::Colour (0xff161514),
                                             area.getBottomRight(), false));
    g.fillRoundedRectangle (area, corner);
    g.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha (0.35f), area.getTopLeft(),
                                             juce::Colours::black.withAlpha (0.5f), area.getBottomRight(), false));
    // The floor of one pixel takes over below about 67 pixels, where 0.015 of the size would give
    // a rim thinner than that.
    g.drawRoundedRectangle (area.reduced (s * 0.01f), corner, juce::jmax (1.0f, s * 0.015f));

    drawEmblem (g, area.getCentre(), s * 0.33f, size >= 32 ? Palette::legend : Palette::legend.brighter (0.2f), 0.0f);
    if (size >= 48)
    {
        g.setColour (Palette::copper);
        // The ring's radius is 0.39 of the size, clear of the emblem, whose outer edge lies at
        // about 0.344.
        g.drawEllipse (juce::Rectangle<float> (s * 0.78f, s * 0.78f).withCentre (area.getCentre()), s * 0.012f);
    }
    return image;
}

juce::Image makeFolderIcon (int size)
{
    auto image = makeImage (size, size);
    juce::Graphics g (image);
    const float s = float (size);

    // Back of the folder with its tab, then the front flap.
    juce::Path back;
    back.startNewSubPath (s * 0.06f, s * 0.22f);
    back.lineTo (s * 0.38f, s * 0.22f);
    back.lineTo (s * 0.45f, s * 0.30f);
    back.lineTo (s * 0.94f, s * 0.30f);
    back.lineTo (s * 0.94f, s * 0.86f);
    back.lineTo (s * 0.06f, s * 0.86f);
    back.closeSubPath();
    g.setColour (Palette::copperDark);
    g.fillPath (back);

    // Shares its left, right and bottom edges with the back (0.06, 0.94 and 0.86 of the size), so
    // just the tab and a strip above the flap stay visible. Move both shapes together.
    const juce::Rectangle<float> front (s * 0.06f, s * 0.36f, s * 0.88f, s * 0.50f);
    g.setGradientFill (juce::ColourGradient (Palette::copper.brighter (0.3f), front.getTopLeft(), Palette::copper.darker (0.3f),
                                             front.getBottomRight(), false));
    g.fillRoundedRectangle (front, s * 0.04f);
    g.setColour (juce::Colours::white.withAlpha (0.35f));
    g.fillRect (front.getX() + s * 0.02f, front.getY(), front.getWidth() - s * 0.04f, juce::jmax (1.0f, s * 0.015f));

    // The emblem's radius of 0.18 fits the flap's half height of 0.25, measured as fractions of
    // the size.
    drawEmblem (g, front.getCentre(), s * 0.18f, juce::Colour (0xff2a1a10), 0.0f);
    return image;
}

} // namespace VLM::Art
