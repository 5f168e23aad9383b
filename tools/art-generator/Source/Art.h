#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstdint>

namespace VLM::Art
{

// Every picture is drawn at twice the editor's size. Drawing code works in editor units
// (1x) and lets a transform do the doubling, so sizes read like the layout table.
constexpr float pixelScale = 2.0f;

//==============================================================================
// One light for every part of the unit: a soft key light above and to the left.
// Raised parts cast their shadows down and to the right, bevels are bright on their
// upper-left edges, recesses dark there.
namespace Light
{
    // Unit vector from a surface point towards the light, in screen coordinates.
    constexpr float towardsX = -0.50f;
    constexpr float towardsY = -0.866f;

    // Angle of the light in the knob convention: 0 = up, positive clockwise (radians).
    float knobAngle();

    // Where the shadow of a part raised by `height` units falls, relative to the part.
    juce::Point<float> shadowOffset (float height);

    // How much a surface tilted towards `normalAngle` (knob convention) faces the light: -1..1.
    float facing (float normalAngle);
} // namespace Light

//==============================================================================
namespace Palette
{
    const juce::Colour panel { 0xff2d2c2a };     // graphite enamel of the faceplate
    const juce::Colour panelDeep { 0xff1e1d1c }; // recessed band under the heads
    const juce::Colour legend { 0xffe9e0c8 };    // ivory paint in the engravings
    const juce::Colour legendDim { 0xffb9b09a };
    const juce::Colour copper { 0xffc27c4a }; // ornament and section tabs
    const juce::Colour copperDark { 0xff7d4a2a };
} // namespace Palette

//==============================================================================
// A small, fixed-seed generator: the art must come out byte for byte the same on every run.
class Random
{
public:
    explicit Random (std::uint64_t seed) noexcept
        : state (seed)
    {
    }

    std::uint64_t next() noexcept;
    float uniform() noexcept;  // 0..1
    float gaussian() noexcept; // mean 0, deviation 1

private:
    std::uint64_t state;
};

//==============================================================================
// The lettering uses only the font files of the shared asset folder.
struct Fonts
{
    juce::Typeface::Ptr regular, bold, mono, monoBold;

    bool load (const juce::File& sharedFolder, juce::String& error);
};

void setFonts (const Fonts&);
juce::Font sansFont (float height, bool bold = true);
juce::Font monoFont (float height, bool bold = false);

// Text as an outline, placed by the justification inside `area`. Tracking is extra space
// between letters as a fraction of the height; hScale stretches the letters sideways.
juce::Path textPath (const juce::String& text, const juce::Font& font, juce::Rectangle<float> area,
                     juce::Justification justification, float tracking = 0.0f, float hScale = 1.0f);

// Same, centred on a point.
juce::Path textPathAt (const juce::String& text, const juce::Font& font, juce::Point<float> centre, float tracking = 0.0f,
                       float hScale = 1.0f);

//==============================================================================
// Surface finishes.

// Paint-filled engraving: a groove cut into the panel and filled with paint. The upper-left
// wall of the cut lies in shadow and the lower-right wall catches the light.
void engrave (juce::Graphics&, const juce::Path&, juce::Colour paint, float depth = 0.45f);

// A groove without paint (panel dividers).
void engraveLine (juce::Graphics&, juce::Line<float>, float width, float depth = 0.5f);
void engraveStroke (juce::Graphics&, const juce::Path&, float width, float depth = 0.5f);

// A soft shadow under a raised shape.
void castShadow (juce::Graphics&, const juce::Path& shape, float height, float softness, float opacity);

// Horizontal brushing on an opaque area of an image (pixel coordinates).
void brushTexture (juce::Image&, juce::Rectangle<int> area, float strength, std::uint64_t seed);

// A disc of spun (lathe-turned) metal: concentric fine rings and the two radial highlight
// fans that such a surface shows under a single light. Drawn at pixel size `diameterPx`.
juce::Image spunMetalDisc (int diameterPx, juce::Colour base, float contrast, std::uint64_t seed);

// A screw head with a cross slot, lit like the rest of the panel.
void drawScrew (juce::Graphics&, juce::Point<float> centre, float radius, float slotAngle);

//==============================================================================
juce::Image makeImage (int width, int height);         // transparent ARGB
bool writePng (const juce::Image&, const juce::File&); // in the encoding below

/** The same PNG with its stored rows unchanged, written without row filters at this deflate
    level, which the editor decodes fastest; empty when the input is no plain true-colour PNG. */
constexpr int fastPngCompressionLevel = 3;
juce::MemoryBlock reencodeForFastDecoding (const void* pngData, size_t size);

// The transform that maps editor units of a frame onto its pixels in a strip.
juce::AffineTransform frameTransform (int frameIndex, int frameHeightPx, float scaleX, float scaleY);

juce::String utf8 (const char* text);
juce::Point<float> polar (juce::Point<float> centre, float radius, float knobAngle);

} // namespace VLM::Art
