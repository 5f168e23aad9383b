/*
 * Supplies the shared drawing tools of the picture generator: directional lighting, repeatable
 * noise, lettering as outlines, surface finishes and PNG output. Shading goes back to the
 * constants in Light: shadowOffset places shadows and groove edges, while knobAngle and facing
 * turn angles into brightness. The texture functions build their own Random from a seed argument,
 * so a result does not depend on what was drawn before. Lettering has the shared state: setFonts
 * must store loaded typefaces before sansFont or monoFont is called, and their fonts then go to
 * textPath. Finished images leave through writePng.
 */
#include "Art.h"
#include "Layout.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace VLM::Art
{

//==============================================================================
float Light::knobAngle()
{
    // Passing x first and negating y measures the angle from straight up: (-0.5, -0.866) gives
    // atan2 (-0.5, 0.866), about -0.52 radians or 30 degrees left of up.
    return std::atan2 (towardsX, -towardsY);
}

juce::Point<float> Light::shadowOffset (float height)
{
    // The shadow runs away from the light and lengthens with the height: 2 units give about (1.0,
    // 1.73), to the right and down because y grows downwards.
    return { -towardsX * height, -towardsY * height };
}

float Light::facing (float normalAngle)
{
    // A normal at -30 degrees gives 1, at 60 degrees 0 and at 150 degrees -1. Painters use the
    // sign to choose between lightening and darkening.
    return std::cos (normalAngle - knobAngle());
}

//==============================================================================
std::uint64_t Random::next() noexcept
{
    // splitmix64
    state += 0x9e3779b97f4a7c15ull;
    auto z = state;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

float Random::uniform() noexcept
{
    // The shift keeps the top 24 bits, as many as a float holds exactly, so the result stays below
    // 1: at most 16777215 / 16777216.
    return float (next() >> 40) / float (1u << 24);
}

// The four uniforms have mean 2 and variance 4/12, so subtracting 2 and multiplying by the root of
// 3 gives deviation 1. Results stay within about 3.46 of zero.
float Random::gaussian() noexcept
{
    // Sum of four uniforms: close enough to normal for texture work, and cheap.
    return (uniform() + uniform() + uniform() + uniform() - 2.0f) * 1.7320508f;
}

//==============================================================================
namespace
{
    Fonts currentFonts;

    juce::Typeface::Ptr loadTypeface (const juce::File& file, juce::String& error)
    {
        juce::MemoryBlock data;
        if (! file.loadFileAsData (data) || data.getSize() == 0)
        {
            error << "cannot read " << file.getFullPathName() << "\n";
            return {};
        }
        auto typeface = juce::Typeface::createSystemTypefaceFor (data.getData(), data.getSize());
        if (typeface == nullptr)
            error << "cannot load the font " << file.getFullPathName() << "\n";
        return typeface;
    }

    // Height of a capital letter relative to the font height, for centring lettering optically.
    float capHeight (const juce::Font& font)
    {
        juce::GlyphArrangement ga;
        ga.addLineOfText (font, "H", 0.0f, 0.0f);
        juce::Path p;
        ga.createPath (p);
        return p.getBounds().getHeight();
    }
} // namespace

// The four files are all tried before the result is formed, so error collects a message for each
// font that failed. After a false return, fonts that did load are set and the others are null.
bool Fonts::load (const juce::File& sharedFolder, juce::String& error)
{
    regular = loadTypeface (sharedFolder.getChildFile ("font_regular.otf"), error);
    bold = loadTypeface (sharedFolder.getChildFile ("font_bold.otf"), error);
    mono = loadTypeface (sharedFolder.getChildFile ("courier_new.ttf"), error);
    monoBold = loadTypeface (sharedFolder.getChildFile ("courier_new_bold.ttf"), error);
    return regular != nullptr && bold != nullptr && mono != nullptr && monoBold != nullptr;
}

void setFonts (const Fonts& f)
{
    // Until this runs, the pointers in currentFonts are null. A later call affects fonts requested
    // afterwards, not outlines already made.
    currentFonts = f;
}

juce::Font sansFont (float height, bool bold)
{
    return juce::Font (bold ? currentFonts.bold : currentFonts.regular).withHeight (height);
}

juce::Font monoFont (float height, bool bold)
{
    return juce::Font (bold ? currentFonts.monoBold : currentFonts.mono).withHeight (height);
}

juce::Path textPath (const juce::String& text, const juce::Font& baseFont, juce::Rectangle<float> area,
                     juce::Justification justification, float tracking, float hScale)
{
    auto font = baseFont.withExtraKerningFactor (tracking).withHorizontalScale (hScale);

    juce::GlyphArrangement ga;
    ga.addLineOfText (font, text, 0.0f, 0.0f);
    juce::Path p;
    ga.createPath (p);

    // The trailing letter space that tracking adds is not part of the word.
    auto bounds = p.getBounds();
    const auto width = bounds.getWidth();
    const auto cap = capHeight (font);

    // The bounds describe the ink, which need not begin at x = 0, so its left edge is subtracted
    // in each case. Ink 20 wide starting at 1 and centred on 50 gets x = 50 - 10 - 1 = 39 and
    // covers 40 to 60.
    float x = area.getX() - bounds.getX();
    if (justification.testFlags (juce::Justification::horizontallyCentred))
        x = area.getCentreX() - width * 0.5f - bounds.getX();
    else if (justification.testFlags (juce::Justification::right))
        x = area.getRight() - width - bounds.getX();

    // Baselines are placed by the cap height, so mixed words line up with capitals.
    float baseline = area.getY() + cap;
    // With a centre of 50 and a cap height of 10 the baseline is 55 and capitals reach up to 45.
    // Descenders are not counted, so bottom-aligned text can hang below the area.
    if (justification.testFlags (juce::Justification::verticallyCentred))
        baseline = area.getCentreY() + cap * 0.5f;
    else if (justification.testFlags (juce::Justification::bottom))
        baseline = area.getBottom();

    p.applyTransform (juce::AffineTransform::translation (x, baseline));
    return p;
}

juce::Path textPathAt (const juce::String& text, const juce::Font& font, juce::Point<float> centre, float tracking, float hScale)
{
    return textPath (text, font, juce::Rectangle<float> (0.0f, 0.0f, 0.0f, 0.0f).withCentre (centre),
                     juce::Justification::centred, tracking, hScale);
}

//==============================================================================
void engrave (juce::Graphics& g, const juce::Path& path, juce::Colour paint, float depth)
{
    // The order of the three fills matters: the paint goes on last and hides both shifted copies
    // except for slivers at the edges, about 0.23 by 0.39 units at the default depth.
    const auto lit = Light::shadowOffset (depth);
    g.setColour (juce::Colours::white.withAlpha (0.13f));
    g.fillPath (path, juce::AffineTransform::translation (lit.x, lit.y));
    g.setColour (juce::Colours::black.withAlpha (0.75f));
    g.fillPath (path, juce::AffineTransform::translation (-lit.x, -lit.y));
    g.setColour (paint);
    g.fillPath (path);
}

void engraveStroke (juce::Graphics& g, const juce::Path& path, float width, float depth)
{
    juce::Path groove;
    juce::PathStrokeType (width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded).createStrokedPath (groove, path);
    const auto lit = Light::shadowOffset (depth);
    g.setColour (juce::Colours::white.withAlpha (0.10f));
    g.fillPath (groove, juce::AffineTransform::translation (lit.x, lit.y));
    // The dark groove is not shifted, so it covers the light copy except along the lower-right
    // lip.
    g.setColour (juce::Colours::black.withAlpha (0.55f));
    g.fillPath (groove);
}

void engraveLine (juce::Graphics& g, juce::Line<float> line, float width, float depth)
{
    juce::Path p;
    p.startNewSubPath (line.getStart());
    p.lineTo (line.getEnd());
    engraveStroke (g, p, width, depth);
}

//==============================================================================
namespace
{
    // Three box passes approximate a Gaussian blur of deviation sigma (pixels).
    void blurChannel (std::vector<float>& data, int w, int h, float sigma)
    {
        if (sigma < 0.3f)
            return;
        const int radius = std::max (1, int (std::round (std::sqrt (sigma * sigma + 1.0f))));
        std::vector<float> line (size_t (std::max (w, h)) + 1);

        auto boxPass = [radius] (float* values, int count, int stride, std::vector<float>& scratch)
        {
            // The pass overwrites its own input, so it must read from a copy or the sum would pick
            // up blurred values. The stride lets it serve rows (1) and columns (w).
            for (int i = 0; i < count; ++i)
                scratch[size_t (i)] = values[i * stride];
            float sum = 0.0f;
            const float norm = 1.0f / float (2 * radius + 1);
            auto at = [&] (int i) { return (i < 0 || i >= count) ? 0.0f : scratch[size_t (i)]; };
            for (int i = -radius; i <= radius; ++i)
                sum += at (i);
            for (int i = 0; i < count; ++i)
            {
                values[i * stride] = sum * norm;
                // Moving the window adds the entering sample and drops the leaving one, so the
                // cost does not grow with the radius. Samples beyond the ends count as 0, which
                // fades the shadow towards the mask's border.
                sum += at (i + radius + 1) - at (i - radius);
            }
        };

        for (int pass = 0; pass < 3; ++pass)
        {
            for (int y = 0; y < h; ++y)
                boxPass (data.data() + size_t (y) * size_t (w), w, 1, line);
            for (int x = 0; x < w; ++x)
                boxPass (data.data() + x, h, w, line);
        }
    }
} // namespace

void castShadow (juce::Graphics& g, const juce::Path& shape, float height, float softness, float opacity)
{
    const float s = g.getInternalContext().getPhysicalPixelScaleFactor();
    const auto off = Light::shadowOffset (height);
    // The margin has to hold the blurred edge, or the shadow would end in a straight cut. The blur
    // below uses half the softness as its deviation, so this is five deviations plus one unit.
    const auto area = shape.getBounds().translated (off.x, off.y).expanded (softness * 2.5f + 1.0f);

    const int w = int (std::ceil (area.getWidth() * s));
    const int h = int (std::ceil (area.getHeight() * s));
    if (w < 2 || h < 2)
        return;

    juce::Image mask (juce::Image::SingleChannel, w, h, true, juce::SoftwareImageType());
    {
        juce::Graphics mg (mask);
        mg.setColour (juce::Colours::white);
        // The move is in editor units and the scaling follows, which puts the corner of area at
        // pixel (0, 0) of the mask.
        mg.fillPath (shape, juce::AffineTransform::translation (off.x - area.getX(), off.y - area.getY()).scaled (s));
    }

    std::vector<float> values (size_t (w) * size_t (h));
    {
        juce::Image::BitmapData bd (mask, juce::Image::BitmapData::readOnly);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                values[size_t (y) * size_t (w) + size_t (x)] = float (*bd.getPixelPointer (x, y)) / 255.0f;
    }
    blurChannel (values, w, h, softness * s * 0.5f);
    {
        juce::Image::BitmapData bd (mask, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                *bd.getPixelPointer (x, y) =
                    (juce::uint8) juce::jlimit (0, 255, int (values[size_t (y) * size_t (w) + size_t (x)] * 255.0f + 0.5f));
    }

    g.saveState();
    g.setColour (juce::Colours::black.withAlpha (opacity));
    // The final true makes the mask act as alpha for the current colour, so the opacity set above
    // applies. Scaling by 1 / s returns from mask pixels to editor units before the move to area.
    g.drawImageTransformed (mask, juce::AffineTransform::scale (1.0f / s).translated (area.getX(), area.getY()), true);
    g.restoreState();
}

//==============================================================================
void brushTexture (juce::Image& image, juce::Rectangle<int> area, float strength, std::uint64_t seed)
{
    // Clipping keeps the pixel access inside the image. An empty width must leave early because
    // smooth takes indices modulo w.
    area = area.getIntersection (image.getBounds());
    const int w = area.getWidth();
    if (w <= 0)
        return;

    Random rng (seed);
    juce::Image::BitmapData bd (image, area.getX(), area.getY(), w, area.getHeight(), juce::Image::BitmapData::readWrite);
    std::vector<float> fine (static_cast<size_t> (w)), longStreak (static_cast<size_t> (w)),
        shortStreak (static_cast<size_t> (w));

    auto smooth = [w] (const std::vector<float>& in, std::vector<float>& out, int radius)
    {
        float sum = 0.0f;
        // Indices wrap round the row, so streaks do not fade at its ends: with w = 100, -3 becomes
        // 97. The added w is needed because a negative index has a negative remainder in C++.
        auto at = [&] (int i) { return in[size_t ((i % w + w) % w)]; };
        for (int i = -radius; i <= radius; ++i)
            sum += at (i);
        // A sum of n independent values has a deviation root n times as large, so 25 samples are
        // divided by 5. Dividing by n would make long streaks fainter than short ones.
        const float norm = std::sqrt (float (2 * radius + 1)); // keeps the deviation comparable
        for (int i = 0; i < w; ++i)
        {
            out[size_t (i)] = sum / norm;
            sum += at (i + radius + 1) - at (i - radius);
        }
    };

    for (int y = 0; y < area.getHeight(); ++y)
    {
        // New noise for each row, smoothed along x only, makes the grain run horizontally. A row
        // takes w + 1 gaussians, the last for rowTone, so another width changes the pattern of the
        // rows after it.
        for (auto& v : fine)
            v = rng.gaussian();
        smooth (fine, longStreak, 90);
        smooth (fine, shortStreak, 12);
        const float rowTone = rng.gaussian() * 0.35f;

        for (int x = 0; x < w; ++x)
        {
            const float delta =
                strength
                * (0.55f * longStreak[size_t (x)] + 0.35f * shortStreak[size_t (x)] + 0.25f * fine[size_t (x)] + rowTone);
            auto c = bd.getPixelColour (x, y);
            auto adjust = [delta] (juce::uint8 v)
            { return (juce::uint8) juce::jlimit (0, 255, int (std::round (float (v) + delta))); };
            bd.setPixelColour (x, y,
                               juce::Colour (adjust (c.getRed()), adjust (c.getGreen()), adjust (c.getBlue()), c.getAlpha()));
        }
    }
}

//==============================================================================
juce::Image spunMetalDisc (int diameterPx, juce::Colour base, float contrast, std::uint64_t seed)
{
    auto image = makeImage (diameterPx, diameterPx);
    const float radius = float (diameterPx) * 0.5f;
    const float lightAngle = Light::knobAngle();

    // One brightness per turned ring, so the grooves read as concentric circles.
    Random rng (seed);
    std::vector<float> rings (size_t (diameterPx) + 2);
    for (auto& r : rings)
        r = rng.gaussian();
    for (size_t i = 1; i + 1 < rings.size(); ++i)
        rings[i] = 0.6f * rings[i] + 0.2f * (rings[i - 1] + rings[i + 1]);

    juce::Image::BitmapData bd (image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < diameterPx; ++y)
        for (int x = 0; x < diameterPx; ++x)
        {
            const float dx = float (x) + 0.5f - radius;
            const float dy = float (y) + 0.5f - radius;
            const float r = std::sqrt (dx * dx + dy * dy);
            // The rim fades over one pixel: with radius 50, a distance of 49.5 gives full
            // coverage, 50 gives half and 50.5 none.
            const float coverage = juce::jlimit (0.0f, 1.0f, radius - r + 0.5f);
            if (coverage <= 0.0f)
            {
                bd.setPixelColour (x, y, juce::Colours::transparentBlack);
                continue;
            }
            const float phi = std::atan2 (dx, -dy);
            // The absolute value peaks both towards the light and directly opposite, which makes
            // two fans. The tenth power forms the narrow core and the square a wide sheen: fan is
            // 1.15 along the light's axis and 0 across it.
            const float c = std::abs (std::cos (phi - lightAngle));
            const float fan = std::pow (c, 10.0f) * 0.9f + std::pow (c, 2.0f) * 0.25f;
            const float ringTone = rings[size_t (std::min (r, float (diameterPx)))] * 0.035f;
            const float centreDimple = std::exp (-r * r / (radius * radius * 0.004f)) * 0.15f;
            // Taking 0.3 from fan lets contrast darken as well as brighten: a contrast of 0.5 adds
            // 0.425 along the light's axis and removes 0.15 across it.
            float k = 0.78f + contrast * (fan - 0.3f) + ringTone - centreDimple - 0.10f * (r / radius);
            // A faint overall slope: the side of the cap towards the light is brighter.
            k += 0.06f * (dx * Light::towardsX + dy * Light::towardsY) / radius;
            k = juce::jlimit (0.05f, 1.6f, k);

            auto scale = [k] (juce::uint8 v) { return (juce::uint8) juce::jlimit (0, 255, int (std::round (float (v) * k))); };
            auto colour = juce::Colour (scale (base.getRed()), scale (base.getGreen()), scale (base.getBlue()));
            bd.setPixelColour (x, y, colour.withAlpha (coverage));
        }
    return image;
}

void drawScrew (juce::Graphics& g, juce::Point<float> centre, float radius, float slotAngle)
{
    juce::Path head;
    head.addEllipse (juce::Rectangle<float> (radius * 2.0f, radius * 2.0f).withCentre (centre));
    castShadow (g, head, radius * 0.35f, radius * 0.5f, 0.6f);

    // The countersink in the panel.
    g.setColour (juce::Colours::black.withAlpha (0.5f));
    g.fillEllipse (juce::Rectangle<float> (radius * 2.3f, radius * 2.3f).withCentre (centre));

    const auto lit = centre + juce::Point<float> (Light::towardsX, Light::towardsY) * radius;
    const auto dark = centre - juce::Point<float> (Light::towardsX, Light::towardsY) * radius;
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xffd8d8d4), lit, juce::Colour (0xff4a4a48), dark, false));
    g.fillPath (head);

    g.setColour (juce::Colours::black.withAlpha (0.35f));
    g.drawEllipse (juce::Rectangle<float> (radius * 2.0f, radius * 2.0f).withCentre (centre), radius * 0.08f);

    // Cross slot: dark cut with a bright lower-right lip.
    for (int i = 0; i < 2; ++i)
    {
        const float a = slotAngle + float (i) * Layout::pi * 0.5f;
        juce::Path slot;
        slot.addRoundedRectangle (-radius * 0.72f, -radius * 0.12f, radius * 1.44f, radius * 0.24f, radius * 0.08f);
        auto t = juce::AffineTransform::rotation (a).translated (centre);
        const auto litOff = Light::shadowOffset (radius * 0.08f);
        g.setColour (juce::Colours::white.withAlpha (0.35f));
        // The offset is applied after the rotation, so the bright lip stays on the side away from
        // the light whatever the slot angle.
        g.fillPath (slot, t.translated (litOff));
        g.setColour (juce::Colour (0xff1a1a1a));
        g.fillPath (slot, t);
    }
}

//==============================================================================
juce::Image makeImage (int width, int height)
{
    return juce::Image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
}

bool writePng (const juce::Image& image, const juce::File& file)
{
    // The framework's writer decides how pixels are stored (colour type, alpha); the stored
    // rows are then written again in the fast encoding.
    juce::MemoryOutputStream encoded;
    juce::PNGImageFormat png;
    if (! png.writeImageToStream (image, encoded))
        return false;

    const auto fast = reencodeForFastDecoding (encoded.getData(), encoded.getDataSize());
    // The delete comes before the size check, so an empty re-encoding returns false without
    // keeping the earlier picture.
    file.deleteFile();
    return fast.getSize() > 0 && file.replaceWithData (fast.getData(), fast.getSize());
}

juce::AffineTransform frameTransform (int frameIndex, int frameHeightPx, float scaleX, float scaleY)
{
    // Scaling comes first, so the shift is in strip pixels: y = 10 in frame 3, at scale 2 and 180
    // pixels per frame, lands at 20 + 540 = 560.
    return juce::AffineTransform::scale (scaleX, scaleY).translated (0.0f, float (frameIndex * frameHeightPx));
}

juce::String utf8 (const char* text)
{
    return juce::String (juce::CharPointer_UTF8 (text));
}

juce::Point<float> polar (juce::Point<float> centre, float radius, float knobAngle)
{
    // Sine and cosine trade places because angle 0 points up; a quarter turn at radius 10 from
    // (45, 45) gives (55, 45).
    return { centre.x + radius * std::sin (knobAngle), centre.y - radius * std::cos (knobAngle) };
}

} // namespace VLM::Art
