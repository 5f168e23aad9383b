// kv637-contact-sheet: renders a review sheet of the editor's artwork.
//
//   kv637-contact-sheet <assets-folder> <output.png>
//
// The sheet shows, from the top: the whole editor composed with every control at its place
// (powered, and powered down), close-ups of controls over the legends and scales printed
// for them, sample frames of every filmstrip (frames 0, 32, 64, 96 and 127 of the 128-frame
// strips, every frame of the shorter ones), and both backgrounds as they are.

#include "Layout.h"
#include "Mockup.h"

#include <cmath>
#include <iostream>
#include <map>
#include <vector>

namespace
{
using namespace VLM::Art;

// Pixel width of the finished sheet. It stays fixed while the height grows with the content, so
// rows wrap against this value.
constexpr int sheetWidth = 2560;
constexpr int gap = 24;
const juce::Colour sheetColour { 0xff5a5a5c };
const juce::Colour tileColour { 0xff2d2c2a };

// Loads pictures by file name from one folder and keeps them for the rest of the run, so the
// mock-ups, close-ups and filmstrip tiles decode a shared strip once between them.
struct Assets
{
    juce::File plugin;
    std::map<juce::String, juce::Image> images;

    // Returns the picture for a name relative to the plugin folder. An unreadable file yields an
    // invalid image rather than an error, so callers that depend on the picture must test
    // isValid() themselves.
    juce::Image get (const juce::String& name)
    {
        auto it = images.find (name);
        if (it != images.end())
            return it->second;
        auto image = juce::ImageFileFormat::loadFrom (plugin.getChildFile (name));
        if (! image.isValid())
            std::cerr << "warning: cannot read " << name << std::endl;
        // The result is stored even when loading failed, so a missing file is warned about once
        // and not again at each later request.
        images[name] = image;
        return image;
    }
};

// Holds a default font until main() loads the real typeface into it. renderSheet() both measures
// and draws with it, so it must be set before the sheet is laid out.
juce::Font captionFont;

struct Tile
{
    juce::Image image;
    juce::String caption;
};

struct Section
{
    juce::String title;
    std::vector<Tile> tiles;
};

// Space reserved under a tile's picture. The caption starts 4 pixels below the picture and is 26
// high, which ends at 30 and leaves 4 pixels spare.
int captionHeight()
{
    return 34;
}

// Lays the sections out top to bottom, their tiles left to right with wrapping.
juce::Image renderSheet (const std::vector<Section>& sections)
{
    struct Placed
    {
        // Points into the caller's sections, which must stay unchanged until drawing is finished.
        const Tile* tile;
        int x, y;
    };
    std::vector<Placed> placed;
    std::vector<std::pair<juce::String, int>> titles;

    int y = gap;
    for (const auto& section : sections)
    {
        titles.push_back ({ section.title, y });
        // The title is drawn 48 pixels high, so this leaves 8 pixels between it and the first row
        // of tiles.
        y += 56;
        int x = gap, rowHeight = 0;
        for (const auto& tile : section.tiles)
        {
            // Measured at the same 24-pixel height used for drawing below. A tile is as wide as
            // the larger of its picture and its caption, so a long caption under a small switch
            // does not run into the neighbouring tile.
            const int captionWidth = int (std::ceil (captionFont.withHeight (24.0f).getStringWidthFloat (tile.caption))) + 8;
            const int w = std::max (tile.image.getWidth(), captionWidth), h = tile.image.getHeight() + captionHeight();
            // Wraps when the tile would cross the right margin at 2536. With tiles 600 wide, x
            // runs 24, 648, 1272, 1896; the fifth would start at 2520 and moves to the next row.
            // The second test keeps a tile that is too wide for any row at the left margin instead
            // of adding an empty row above it; its right part is then cut off by the sheet edge.
            if (x + w > sheetWidth - gap && x > gap)
            {
                x = gap;
                y += rowHeight + gap;
                rowHeight = 0;
            }
            placed.push_back ({ &tile, x, y });
            x += w + gap;
            rowHeight = std::max (rowHeight, h);
        }
        y += rowHeight + gap * 2;
    }

    // By now y lies two gaps below the last row, which gives the sheet its bottom margin.
    juce::Image sheet (juce::Image::RGB, sheetWidth, y, true, juce::SoftwareImageType());
    juce::Graphics g (sheet);
    g.fillAll (sheetColour);
    g.setFont (captionFont.withHeight (40.0f));
    g.setColour (juce::Colours::white);
    for (const auto& [title, ty] : titles)
        g.drawText (title, gap, ty, sheetWidth - 2 * gap, 48, juce::Justification::centredLeft);

    g.setFont (captionFont.withHeight (24.0f));
    for (const auto& p : placed)
    {
        g.drawImageAt (p.tile->image, p.x, p.y);
        g.setColour (juce::Colours::white);
        // The box is far wider than the measured caption so the text is not shortened; the room it
        // really needs was already reserved by the layout pass.
        g.drawText (p.tile->caption, p.x, p.y + p.tile->image.getHeight() + 4, 2000, 26, juce::Justification::centredLeft);
    }
    return sheet;
}

//==========================================================================
// An area of the editor (in editor units) at picture resolution, with the given
// controls drawn over the background at the given frames.
juce::Image closeUp (Assets& assets, const juce::Image& background, juce::Rectangle<int> area,
                     const std::vector<std::pair<int, int>>& controlFrames)
{
    // Picture pixels per editor unit, as a whole number. The background must be at least
    // designWidth wide, or this becomes 0 and the output image has no size.
    const int scale = background.getWidth() / Layout::designWidth;
    juce::Image out (juce::Image::RGB, area.getWidth() * scale, area.getHeight() * scale, true, juce::SoftwareImageType());
    juce::Graphics g (out);
    // Copies the area one to one: destination and source have the same pixel size, so printed
    // scales are not resampled. At a scale of 2, the area { 215, 235, 260, 195 } becomes 520 x 390
    // pixels taken from (430, 470).
    g.drawImage (background, 0, 0, out.getWidth(), out.getHeight(), area.getX() * scale, area.getY() * scale, out.getWidth(),
                 out.getHeight());
    for (const auto& [index, frame] : controlFrames)
    {
        const auto& c = Layout::controls[index];
        // Moves the box into the area's coordinates first and scales afterwards, so position and
        // size both end up in output pixels. At a scale of 2, a box at x 300 in an area starting
        // at 215 lands at (300 - 215) * 2 = 170.
        const auto box = (Mockup::boxOf (c) - area.getPosition()) * scale;
        Mockup::drawFrame (g, assets.get (c.asset), c.frames, frame, box);
    }
    return out;
}

// Returns the first control with this parameter name. The asset narrows the search where one
// parameter has several controls, as Power does with its lamp and its switch. A name that matches
// nothing gives 0, which is also the index of the first control, so the names passed in must match
// Layout::controls exactly.
int indexOf (const char* parameter, const char* asset = nullptr)
{
    for (int i = 0; i < Layout::numControls; ++i)
        if (juce::String (Layout::controls[i].parameter) == parameter
            && (asset == nullptr || juce::String (Layout::controls[i].asset) == asset))
            return i;
    return 0;
}

// The control's box widened on all four sides by the margin, in editor units, to take in the
// legend or scale printed around it.
juce::Rectangle<int> around (const Layout::Control& c, int margin)
{
    return Mockup::boxOf (c).expanded (margin);
}

// A filmstrip frame on a panel-coloured tile, at pixel size.
juce::Image frameTile (const juce::Image& strip, int numFrames, int frame)
{
    // Frames are stacked from top to bottom with equal heights, so numFrames must match the strip.
    // A strip 12800 high with 128 frames gives 100 pixels per frame, and frame 32 starts at 3200.
    const int fh = strip.getHeight() / numFrames;
    juce::Image out (juce::Image::RGB, strip.getWidth(), fh, true, juce::SoftwareImageType());
    juce::Graphics g (out);
    g.fillAll (tileColour);
    g.drawImage (strip, 0, 0, strip.getWidth(), fh, 0, frame * fh, strip.getWidth(), fh);
    return out;
}

juce::Image scaled (const juce::Image& image, float factor)
{
    return image.rescaled (juce::roundToInt (float (image.getWidth()) * factor),
                           juce::roundToInt (float (image.getHeight()) * factor), juce::Graphics::highResamplingQuality);
}
} // namespace

int main (int argc, char* argv[])
{
    // Exit code 2 stands for wrong usage; the failures to read or write files further down return
    // 1.
    if (argc != 3)
    {
        std::cerr << "usage: kv637-contact-sheet <assets-folder> <output.png>" << std::endl;
        return 2;
    }

    // Resolving against the working directory lets both arguments be relative, while an absolute
    // path is taken as it is.
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto assetsFolder = cwd.getChildFile (juce::String (juce::CharPointer_UTF8 (argv[1])));
    const auto output = cwd.getChildFile (juce::String (juce::CharPointer_UTF8 (argv[2])));

    juce::MemoryBlock fontData;
    if (! assetsFolder.getChildFile ("shared/font_bold.otf").loadFileAsData (fontData))
    {
        std::cerr << "cannot read " << assetsFolder.getChildFile ("shared/font_bold.otf").getFullPathName() << std::endl;
        return 1;
    }
    captionFont = juce::Font (juce::Typeface::createSystemTypefaceFor (fontData.getData(), fontData.getSize()));

    Assets assets { assetsFolder.getChildFile ("plugin"), {} };
    const auto backgroundOn = assets.get ("Background.png");
    const auto backgroundOff = assets.get ("BackgroundOff.png");
    // Nearly all sections are built on the backgrounds, so the run ends here without them, whereas
    // another missing picture merely gets a warning.
    if (! backgroundOn.isValid() || ! backgroundOff.isValid())
    {
        std::cerr << "the backgrounds are missing in " << assets.plugin.getFullPathName() << std::endl;
        return 1;
    }
    // Hands the strip cache to Mockup::compose() as a callback, so the mock-ups share their images
    // with the close-ups.
    auto stripFor = [&] (const char* asset) { return assets.get (asset); };

    std::vector<Section> sections;

    // Whole editor, powered: knobs spread over their travel so each scale can be checked.
    {
        Section s { "Editor mock-up: power on (knobs at frames 0, 32, 64, 96, 127 in turn; Send on, Dry Pre clean)", {} };
        int knobCount = 0;
        const int samples[] = { 0, 32, 64, 96, 127 };
        // The callback picks a frame per control. knobCount is captured by reference and advances
        // with each knob, so the sample a knob shows depends on the order in which compose() asks:
        // the first five get 0, 32, 64, 96 and 127, and the sixth starts again at 0.
        auto on = Mockup::compose (backgroundOn, stripFor,
                                   [&] (int, const Layout::Control& c)
                                   {
                                       const juce::String p (c.parameter);
                                       // Tested before the knob branch so that the selector gets a
                                       // frame from its own short strip and does not use up one of
                                       // the 128-frame samples.
                                       if (p == "Mode")
                                           return 7;
                                       if (c.kind == Layout::Kind::knob)
                                           return samples[knobCount++ % 5];
                                       // The meter and lamp frames used here, 90 and 8, appear
                                       // again in the meter close-ups below, which makes the two
                                       // views comparable.
                                       if (p == "VU level")
                                           return 90;
                                       if (p == "peak lamp")
                                           return 8;
                                       // Matching by name switches the Power lamp and the Power
                                       // switch on together. Toggles not named here are shown off.
                                       const bool state = p == "Power" || p == "Send" || p == "Dry Pre";
                                       return Mockup::frameForValue (c, 0.0f, state);
                                   });
        s.tiles.push_back ({ on, "Background.png with every control at its place" });
        sections.push_back (std::move (s));
    }
    {
        Section s { "Editor mock-up: power off (all toggles off, meters at rest, knobs at default)", {} };
        auto off = Mockup::compose (backgroundOff, stripFor,
                                    [] (int, const Layout::Control& c)
                                    {
                                        if (c.kind == Layout::Kind::meter)
                                            return 0;
                                        // A knob with 12 frames is set to value 0, the other knobs
                                        // to the middle of their range at 0.5. Toggles take their
                                        // frame from the false state.
                                        return Mockup::frameForValue (
                                            c, c.kind == Layout::Kind::knob && c.frames == 12 ? 0.0f : 0.5f, false);
                                    });
        s.tiles.push_back ({ off, "BackgroundOff.png with every control at its place" });
        sections.push_back (std::move (s));
    }

    // Close-ups: does each frame point where the panel says it does?
    {
        Section s { "Mode selector: frame k over the background (label k should be under the pointer)", {} };
        const int mode = indexOf ("Mode");
        // The loop runs over the modes, so k serves as both frame number and index of the expected
        // label. The fixed area keeps the whole dial in the same position from tile to tile.
        for (int k = 0; k < Layout::numModes; ++k)
            s.tiles.push_back ({ closeUp (assets, backgroundOn, { 215, 235, 260, 195 }, { { mode, k } }),
                                 "frame " + juce::String (k) + ": " + Layout::modeNames[k] });
        sections.push_back (std::move (s));
    }
    {
        Section s { "Knobs over their scales: frames 0, 32, 64, 96, 127", {} };
        // Each entry is a parameter and its margin in editor units. The first one spells out the
        // pair type because the compiler cannot deduce it from the plain braces that follow. Eight
        // knobs at five frames give 40 tiles.
        for (auto [parameter, margin] : { std::pair<const char*, int> { "Feedback", 22 },
                                          { "In vol", 22 },
                                          { "Out vol", 22 },
                                          { "Bass", 22 },
                                          { "Dry Level", 16 },
                                          { "H1 Pan", 16 },
                                          { "H2 lvl", 16 },
                                          { "Tape Bass", 16 } })
        {
            const int index = indexOf (parameter);
            for (int frame : { 0, 32, 64, 96, 127 })
                s.tiles.push_back (
                    { closeUp (assets, backgroundOn, around (Layout::controls[index], margin), { { index, frame } }),
                      juce::String (parameter) + " " + juce::String (frame) });
        }
        sections.push_back (std::move (s));
    }
    {
        Section s { "Meters: VU needle frames 0, 32, 64, 90, 127 (and 0 powered down); peak lamp frames 0, 4, 8, 11", {} };
        const int vu = indexOf ("VU level");
        // One area in editor units for the needle tiles, used over both backgrounds so that the
        // powered and unpowered meter line up.
        const juce::Rectangle<int> meterArea (975, 180, 232, 150);
        for (int frame : { 0, 32, 64, 90, 127 })
            s.tiles.push_back ({ closeUp (assets, backgroundOn, meterArea, { { vu, frame } }), "VU " + juce::String (frame) });
        s.tiles.push_back ({ closeUp (assets, backgroundOff, meterArea, { { vu, 0 } }), "VU 0, power off" });
        const int peak = indexOf ("peak lamp");
        for (int frame : { 0, 4, 8, 11 })
            s.tiles.push_back ({ closeUp (assets, backgroundOn, around (Layout::controls[peak], 6), { { peak, frame } }),
                                 "peak " + juce::String (frame) });
        sections.push_back (std::move (s));
    }
    {
        Section s { "Switches and lamps in both states, over the background they appear on", {} };
        struct Case
        {
            const char* parameter;
            const char* asset;
            int margin;
        };
        // Power is listed twice, with the asset telling its lamp from its switch. A null asset
        // accepts the first control with that name.
        for (const auto& cs : { Case { "Power", "LED_Power.png", 14 }, Case { "Dry Pre", nullptr, 52 },
                                Case { "Send", nullptr, 30 }, Case { "Sync", nullptr, 30 }, Case { "Tap Tempo", nullptr, 30 },
                                Case { "Dry Mute", nullptr, 30 }, Case { "Power", "Switch_Right.png", 30 } })
        {
            const int index = indexOf (cs.parameter, cs.asset);
            const auto& c = Layout::controls[index];
            for (bool state : { false, true })
            {
                const int frame = Mockup::frameForValue (c, 0.0f, state);
                // Only the two Power controls in their off state are shown over the unpowered
                // background; the other switches stay over the powered one even when off.
                const bool powerOff = juce::String (cs.parameter) == "Power" && ! state;
                s.tiles.push_back (
                    { closeUp (assets, powerOff ? backgroundOff : backgroundOn, around (c, cs.margin), { { index, frame } }),
                      juce::String (cs.parameter) + (state ? " on" : " off") + " (frame " + juce::String (frame) + ")" });
            }
        }
        sections.push_back (std::move (s));
    }

    // Every strip on its own.
    {
        Section s { "Filmstrips: sample frames at pixel size", {} };
        struct Strip
        {
            const char* file;
            int frames;
        };
        // The frame counts are stated here and not read from the files. frameTile() divides the
        // strip height by them, so an entry must change together with its artwork.
        const Strip strips[] = { { "Knob_Big_Center.png", 128 }, { "Knob_Big_Left.png", 128 },
                                 { "Knob_Big_Right.png", 128 },  { "Knob_Small_Center.png", 128 },
                                 { "Knob_Small_Left.png", 128 }, { "Knob_Small_Right.png", 128 },
                                 { "VU_Needle.png", 128 },       { "Knob_Mode.png", 12 },
                                 { "LED_Peak.png", 12 },         { "LED_Power.png", 2 },
                                 { "Switch_DryPreamp.png", 2 },  { "Switch_Left.png", 2 },
                                 { "Switch_Right.png", 2 },      { "Switch_Tap.png", 2 } };
        for (const auto& st : strips)
        {
            const auto strip = assets.get (st.file);
            // Assets::get() has already printed a warning, so the strip is just left out.
            if (! strip.isValid())
                continue;
            std::vector<int> frames;
            // Long strips are sampled at five frames; the 12-frame and 2-frame strips are shown
            // completely.
            if (st.frames == 128)
                frames = { 0, 32, 64, 96, 127 };
            else
                for (int k = 0; k < st.frames; ++k)
                    frames.push_back (k);
            for (int k : frames)
                s.tiles.push_back ({ frameTile (strip, st.frames, k),
                                     juce::String (st.file).upToLastOccurrenceOf (".", false, false) + " " + juce::String (k) });
        }
        const auto shared = assetsFolder.getChildFile ("shared");
        // These are loaded directly because the cache looks in the plugin folder and they lie in
        // the shared one. Both hold two frames, the upper labelled "up" and the lower "down". An
        // unreadable file adds no tiles.
        for (const char* file : { "banner.png", "settings.png" })
        {
            const auto strip = juce::ImageFileFormat::loadFrom (shared.getChildFile (file));
            if (! strip.isValid())
                continue;
            for (int k = 0; k < 2; ++k)
            {
                const int fh = strip.getHeight() / 2;
                juce::Image tile (juce::Image::RGB, strip.getWidth(), fh, true, juce::SoftwareImageType());
                juce::Graphics g (tile);
                g.fillAll (juce::Colours::black);
                g.drawImage (strip, 0, 0, strip.getWidth(), fh, 0, k * fh, strip.getWidth(), fh);
                s.tiles.push_back ({ tile, juce::String (file) + (k == 0 ? " up" : " down") });
            }
        }
        sections.push_back (std::move (s));
    }
    {
        Section s { "About picture (half size) and the two backgrounds at full size", {} };
        const auto about = assets.get ("About.png");
        if (about.isValid())
            s.tiles.push_back ({ scaled (about, 0.5f), "About.png" });
        s.tiles.push_back ({ backgroundOn, "Background.png" });
        s.tiles.push_back ({ backgroundOff, "BackgroundOff.png" });
        sections.push_back (std::move (s));
    }

    const auto sheet = renderSheet (sections);
    // A FileOutputStream opened on an existing file continues at its end, so without the deletion
    // a new picture would be written behind the old one.
    output.deleteFile();
    juce::FileOutputStream out (output);
    juce::PNGImageFormat png;
    if (! out.openedOk() || ! png.writeImageToStream (sheet, out))
    {
        std::cerr << "cannot write " << output.getFullPathName() << std::endl;
        return 1;
    }
    std::cout << output.getFullPathName() << ": " << sheet.getWidth() << " x " << sheet.getHeight() << std::endl;
    return 0;
}
