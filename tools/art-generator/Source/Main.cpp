// kv637-art-generator: draws the editor's artwork into an asset folder.
//
//   kv637-art-generator <assets-folder>
//       writes the pictures of <assets-folder>/plugin and <assets-folder>/shared
//       (everything except the .ico files and the fonts, which it reads from shared/).
//   kv637-art-generator --icon-sources <assets-folder> <output-folder>
//       writes the icon pictures at every size that make-icons.sh packs into .ico files.
//   kv637-art-generator --reencode <png>...
//       rewrites PNG files in the encoding the generator writes, their stored rows unchanged.
//
// The output depends only on the font files and this program: no clock, no unseeded random.

#include "Generators.h"
#include "Layout.h"
#include "Mockup.h"

#include <functional>
#include <iostream>
#include <map>

namespace
{
using namespace VLM::Art;

// Thrown by the helpers below to abandon the whole run; main prints the message and returns 1.
// Files written before the throw stay on disk.
struct Failure
{
    juce::String message;
};

// The expected size is stated apart from the drawing code, so a changed frame size or count is
// caught here. The check comes before the write, so a picture of the wrong size leaves an existing
// file untouched.
void save (const juce::Image& image, const juce::File& file, int expectedWidth, int expectedHeight)
{
    if (image.getWidth() != expectedWidth || image.getHeight() != expectedHeight)
        throw Failure { file.getFileName() + ": drawn at " + juce::String (image.getWidth()) + " x "
                        + juce::String (image.getHeight()) + ", expected " + juce::String (expectedWidth) + " x "
                        + juce::String (expectedHeight) };
    if (! writePng (image, file))
        throw Failure { "cannot write " + file.getFullPathName() };
    std::cout << "  " << file.getFileName() << "  " << expectedWidth << " x " << expectedHeight << std::endl;
}

// Encodes in memory because an icon entry needs the length of its PNG before the bytes themselves.
juce::MemoryBlock pngBytes (const juce::Image& image)
{
    juce::MemoryOutputStream out;
    juce::PNGImageFormat png;
    png.writeImageToStream (image, out);
    return out.getMemoryBlock();
}

// The icon format stores lengths with the high byte first on any machine. The cast to int keeps
// the same 32 bits.
void writeBigEndian32 (juce::MemoryOutputStream& out, juce::uint32 v)
{
    out.writeIntBigEndian ((int) v);
}

// An Apple icon file: "icns", the total length, then one PNG entry per size.
void writeIcns (const juce::File& file)
{
    struct Entry
    {
        const char* type;
        int size;
    };
    // Each type code goes with a fixed pixel size in the icon format, so code and size have to be
    // changed as a pair.
    const Entry entries[] = { { "ic07", 128 }, { "ic08", 256 }, { "ic09", 512 }, { "ic10", 1024 } };

    juce::MemoryOutputStream body;
    for (const auto& e : entries)
    {
        const auto png = pngBytes (makeIcon (e.size));
        body.write (e.type, 4);
        // An entry's length counts its own header: 4 bytes of type and 4 of length. A PNG of 1000
        // bytes is therefore recorded as 1008.
        writeBigEndian32 (body, juce::uint32 (png.getSize() + 8));
        body.write (png.getData(), png.getSize());
    }

    // The entries are gathered in body first, because the file's header holds the total length,
    // again including its own 8 bytes.
    juce::MemoryOutputStream whole;
    whole.write ("icns", 4);
    writeBigEndian32 (whole, juce::uint32 (body.getDataSize() + 8));
    whole.write (body.getData(), body.getDataSize());

    if (! file.replaceWithData (whole.getData(), whole.getDataSize()))
        throw Failure { "cannot write " + file.getFullPathName() };
    std::cout << "  " << file.getFileName() << "  " << whole.getDataSize() << " bytes" << std::endl;
}

// Has to run before anything that sets text is drawn. The fonts come from the shared folder inside
// the assets folder, and a failed load ends the run before any picture is written.
void loadFonts (const juce::File& assets)
{
    Fonts fonts;
    juce::String error;
    if (! fonts.load (assets.getChildFile ("shared"), error))
        throw Failure { error + "(run copy-fonts.sh first)" };
    setFonts (fonts);
}

void generateAll (const juce::File& assets)
{
    const auto plugin = assets.getChildFile ("plugin");
    const auto shared = assets.getChildFile ("shared");
    if (! plugin.createDirectory() || ! shared.createDirectory())
        throw Failure { "cannot create the asset folders in " + assets.getFullPathName() };

    // Keeps the finished strips by file name, so that the mock-up for the about picture can reuse
    // them without drawing them again.
    std::map<juce::String, juce::Image> strips;
    // The name passed here must match the asset name in Layout::controls. The mock-up looks strips
    // up by that name, finds an empty image for an unknown one, and Mockup::drawFrame then skips
    // the control without a message.
    auto strip = [&] (const char* name, juce::Image image, int width, int height)
    {
        save (image, plugin.getChildFile (name), width, height);
        strips[name] = image;
    };

    std::cout << "Controls" << std::endl;
    // The expected height is frame height times frame count: 192 * 128 = 24576. The last argument
    // is the control's box size in Layout, here 96 units.
    strip ("Knob_Big_Center.png", makeKnobStrip (KnobSize::big, KnobFinish::aluminium, 193, 192, 128, 96.0f), 193, 24576);
    strip ("Knob_Big_Left.png", makeKnobStrip (KnobSize::big, KnobFinish::copper, 193, 192, 128, 96.0f), 193, 24576);
    strip ("Knob_Big_Right.png", makeKnobStrip (KnobSize::big, KnobFinish::smoked, 193, 192, 128, 96.0f), 193, 24576);
    strip ("Knob_Small_Center.png", makeKnobStrip (KnobSize::small, KnobFinish::aluminium, 128, 128, 128, 64.0f), 128, 16384);
    strip ("Knob_Small_Left.png", makeKnobStrip (KnobSize::small, KnobFinish::copper, 128, 128, 128, 64.0f), 128, 16384);
    strip ("Knob_Small_Right.png", makeKnobStrip (KnobSize::small, KnobFinish::smoked, 122, 122, 128, 64.0f), 122, 15616);
    strip ("Knob_Mode.png", makeModeKnobStrip(), 256, 3072);
    strip ("LED_Peak.png", makePeakLamp(), 180, 2160);
    strip ("LED_Power.png", makePowerLamp(), 180, 360);
    strip ("Switch_DryPreamp.png", makeSlideSwitch(), 90, 80);
    strip ("Switch_Left.png", makeLever (false, 145), 145, 202);
    strip ("Switch_Right.png", makeLever (true, 144), 144, 202);
    strip ("Switch_Tap.png", makeTapButton(), 102, 202);
    strip ("VU_Needle.png", makeVuNeedle(), 368, 28416);

    std::cout << "Panel" << std::endl;
    // The lit background is kept because the mock-up below is composed on top of it.
    const auto background = makeBackground (true);
    save (background, plugin.getChildFile ("Background.png"), 2560, 1709);
    save (makeBackground (false), plugin.getChildFile ("BackgroundOff.png"), 2560, 1709);

    std::cout << "About picture and icons" << std::endl;
    // Runs after the strips are made, since it reads them from the map. The callback picks a
    // plausible resting state for each control.
    const auto mockup = Mockup::compose (
        background, [&] (const char* asset) { return strips[asset]; },
        [] (int, const Layout::Control& c)
        {
            // The needle, with 128 frames, shows int (127 * 0.62) = 78; the 12-frame peak lamp
            // stays on frame 0.
            if (c.kind == Layout::Kind::meter)
                return Mockup::frameForValue (c, c.frames == 128 ? 0.62f : 0.0f, false);
            // Both the lamp and the lever named Power match, so they agree. Knobs ignore the flag
            // and sit at half travel: frame 63 of 128, or mode 5 of 0..11.
            const bool on = juce::String (c.parameter) == "Power";
            return Mockup::frameForValue (c, 0.5f, on);
        });
    save (makeAbout (mockup), plugin.getChildFile ("About.png"), 2560, 1710);
    writeIcns (plugin.getChildFile ("VLIcon.icns"));

    save (makeBanner(), shared.getChildFile ("banner.png"), 342, 108);
    save (makeSettingsButton(), shared.getChildFile ("settings.png"), 46, 108);
}

void generateIconSources (const juce::File& output)
{
    if (! output.createDirectory())
        throw Failure { "cannot create " + output.getFullPathName() };
    for (int size : { 16, 20, 24, 32, 40, 48, 64, 256 })
    {
        save (makeIcon (size), output.getChildFile ("icon-" + juce::String (size) + ".png"), size, size);
        save (makeFolderIcon (size), output.getChildFile ("folder-" + juce::String (size) + ".png"), size, size);
    }
}

// The file is read whole and replaced only after the conversion has given a result, so a PNG that
// is turned down keeps its contents. An empty result is the converter's way of saying no.
void reencode (const juce::File& file)
{
    juce::MemoryBlock original;
    if (! file.loadFileAsData (original))
        throw Failure { "cannot read " + file.getFullPathName() };
    const auto fast = reencodeForFastDecoding (original.getData(), original.getSize());
    if (fast.getSize() == 0)
        throw Failure { file.getFileName() + ": not a plain true-colour PNG" };
    if (! file.replaceWithData (fast.getData(), fast.getSize()))
        throw Failure { "cannot write " + file.getFullPathName() };
    std::cout << "  " << file.getFileName() << "  " << original.getSize() << " -> " << fast.getSize() << " bytes" << std::endl;
}

juce::File argumentFile (const char* argument)
{
    // A relative path is taken from the current directory, while an absolute one is used as it
    // stands. The argument's bytes are read as UTF-8.
    return juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (juce::CharPointer_UTF8 (argument)));
}
} // namespace

// Exit codes are 0 for success, 1 for a Failure and 2 when the arguments fit no form. Each mode
// returns straight away, so no run does two jobs.
int main (int argc, char* argv[])
{
    try
    {
        if (argc == 2)
        {
            const auto assets = argumentFile (argv[1]);
            loadFonts (assets);
            generateAll (assets);
            return 0;
        }
        if (argc == 4 && juce::String (argv[1]) == "--icon-sources")
        {
            loadFonts (argumentFile (argv[2]));
            generateIconSources (argumentFile (argv[3]));
            return 0;
        }
        if (argc >= 3 && juce::String (argv[1]) == "--reencode")
        {
            // No fonts are loaded, as nothing is drawn. Files are handled in order, and a failure
            // stops the loop with the earlier ones already rewritten.
            for (int i = 2; i < argc; ++i)
                reencode (argumentFile (argv[i]));
            return 0;
        }
        std::cerr << "usage: kv637-art-generator <assets-folder>\n"
                     "       kv637-art-generator --icon-sources <assets-folder> <output-folder>\n"
                     "       kv637-art-generator --reencode <png>...\n";
        return 2;
    }
    catch (const Failure& f)
    {
        std::cerr << "kv637-art-generator: " << f.message << std::endl;
        return 1;
    }
}
