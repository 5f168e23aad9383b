/*
 * Checks that the named-resource lookups compiled into PluginAssets and SharedAssets return the
 * same bytes as the asset files in the source tree. One table of expected assets drives two of the
 * tests: the first compares each entry with its file on disk, the second reads the PNG header out
 * of the embedded bytes and checks the picture's dimensions. The third test uses its own list of
 * names that must not be found. The lookups return a pointer and report the length through a
 * reference, so the tests check both results.
 */
#include "PluginAssets.h"
#include "SharedAssets.h"

#include <JuceHeader.h>
#include <gtest/gtest.h>

namespace
{

using Lookup = const char* (*) (const char*, int&);

struct AssetCase
{
    // The lookup is part of the key because a name need not be unique: VLIcon_ico appears under
    // both tables, each with its own file.
    Lookup lookup;
    const char* resourceName;
    const char* file;          // relative to the source tree
    // Height is that of the whole sheet, with frames counted along it: 24576 rows in 128 frames
    // gives 192 rows a frame.
    int width, height, frames; // 0 for files that are not pictures
};

// An asset is checked only if it has a row here, so adding, renaming or resizing one means editing
// this table too.
const AssetCase assetCases[] = {
    { PluginAssets::getNamedResource, "About_png", "assets/plugin/About.png", 2560, 1710, 1 },
    { PluginAssets::getNamedResource, "VLIcon_icns", "assets/plugin/VLIcon.icns", 0, 0, 0 },
    { PluginAssets::getNamedResource, "VLIcon_ico", "assets/plugin/VLIcon.ico", 0, 0, 0 },
    { PluginAssets::getNamedResource, "Background_png", "assets/plugin/Background.png", 2560, 1709, 1 },
    { PluginAssets::getNamedResource, "BackgroundOff_png", "assets/plugin/BackgroundOff.png", 2560, 1709, 1 },
    { PluginAssets::getNamedResource, "Knob_Big_Center_png", "assets/plugin/Knob_Big_Center.png", 193, 24576, 128 },
    { PluginAssets::getNamedResource, "Knob_Big_Left_png", "assets/plugin/Knob_Big_Left.png", 193, 24576, 128 },
    { PluginAssets::getNamedResource, "Knob_Big_Right_png", "assets/plugin/Knob_Big_Right.png", 193, 24576, 128 },
    { PluginAssets::getNamedResource, "Knob_Mode_png", "assets/plugin/Knob_Mode.png", 256, 3072, 12 },
    { PluginAssets::getNamedResource, "Knob_Small_Center_png", "assets/plugin/Knob_Small_Center.png", 128, 16384, 128 },
    { PluginAssets::getNamedResource, "Knob_Small_Left_png", "assets/plugin/Knob_Small_Left.png", 128, 16384, 128 },
    { PluginAssets::getNamedResource, "Knob_Small_Right_png", "assets/plugin/Knob_Small_Right.png", 122, 15616, 128 },
    { PluginAssets::getNamedResource, "LED_Peak_png", "assets/plugin/LED_Peak.png", 180, 2160, 12 },
    { PluginAssets::getNamedResource, "LED_Power_png", "assets/plugin/LED_Power.png", 180, 360, 2 },
    { PluginAssets::getNamedResource, "Switch_DryPreamp_png", "assets/plugin/Switch_DryPreamp.png", 90, 80, 2 },
    { PluginAssets::getNamedResource, "Switch_Left_png", "assets/plugin/Switch_Left.png", 145, 202, 2 },
    { PluginAssets::getNamedResource, "Switch_Right_png", "assets/plugin/Switch_Right.png", 144, 202, 2 },
    { PluginAssets::getNamedResource, "Switch_Tap_png", "assets/plugin/Switch_Tap.png", 102, 202, 2 },
    { PluginAssets::getNamedResource, "VU_Needle_png", "assets/plugin/VU_Needle.png", 368, 28416, 128 },
    { SharedAssets::getNamedResource, "VLFolderIcon_ico", "assets/shared/VLFolderIcon.ico", 0, 0, 0 },
    { SharedAssets::getNamedResource, "VLIcon_ico", "assets/shared/VLIcon.ico", 0, 0, 0 },
    { SharedAssets::getNamedResource, "banner_png", "assets/shared/banner.png", 342, 108, 2 },
    { SharedAssets::getNamedResource, "courier_new_ttf", "assets/shared/courier_new.ttf", 0, 0, 0 },
    { SharedAssets::getNamedResource, "courier_new_bold_ttf", "assets/shared/courier_new_bold.ttf", 0, 0, 0 },
    { SharedAssets::getNamedResource, "font_bold_otf", "assets/shared/font_bold.otf", 0, 0, 0 },
    { SharedAssets::getNamedResource, "font_regular_otf", "assets/shared/font_regular.otf", 0, 0, 0 },
    { SharedAssets::getNamedResource, "settings_png", "assets/shared/settings.png", 46, 108, 2 },
    { SharedAssets::getNamedResource, "source_sans_pro_otf", "assets/shared/source_sans_pro.otf", 0, 0, 0 },
};

juce::uint32 bigEndian32 (const char* p)
{
    // Read as unsigned, since a plain char may be signed and a byte of 0x80 or more would then
    // sign-extend into the higher bits.
    const auto* u = reinterpret_cast<const unsigned char*> (p);
    // The casts come before the shifts so that a high top byte does not overflow int. Bytes 00 00
    // 0A 00 give 10 << 8 = 2560.
    return ((juce::uint32) u[0] << 24) | ((juce::uint32) u[1] << 16) | ((juce::uint32) u[2] << 8) | u[3];
}

} // namespace

TEST (AssetTables, EveryNameGivesTheCommittedBytes)
{
    for (const auto& c : assetCases)
    {
        // Starts at -1 so that a lookup that leaves the size unset cannot match a real file's
        // length.
        int size = -1;
        const char* data = c.lookup (c.resourceName, size);
        ASSERT_NE (data, nullptr) << c.resourceName;

        juce::MemoryBlock committed;
        // The file is read when the test runs, so the source tree must still be at
        // KV637_SOURCE_DIR.
        ASSERT_TRUE (juce::File (KV637_SOURCE_DIR).getChildFile (c.file).loadFileAsData (committed)) << c.file;
        EXPECT_EQ ((size_t) size, committed.getSize()) << c.resourceName;
        EXPECT_EQ (std::memcmp (data, committed.getData(), committed.getSize()), 0) << c.resourceName;
    }
}

TEST (AssetTables, PicturesHaveTheirPixelSizeAndWholeFrames)
{
    for (const auto& c : assetCases)
    {
        // Skipping these entries also keeps the modulo below from dividing by zero.
        if (c.frames == 0)
            continue;

        int size = 0;
        const char* data = c.lookup (c.resourceName, size);
        // The last field read is the height at bytes 20 to 23, so 24 bytes must exist before any
        // are inspected.
        ASSERT_GE (size, 24) << c.resourceName;
        ASSERT_EQ (std::memcmp (data + 1, "PNG", 3), 0) << c.resourceName;
        // The 8-byte PNG signature and the 4-byte chunk length come first, which puts the type of
        // the first chunk at byte 12, its width at 16 and its height at 20.
        ASSERT_EQ (std::memcmp (data + 12, "IHDR", 4), 0) << c.resourceName;
        EXPECT_EQ ((int) bigEndian32 (data + 16), c.width) << c.resourceName;
        EXPECT_EQ ((int) bigEndian32 (data + 20), c.height) << c.resourceName;
        EXPECT_EQ (c.height % c.frames, 0) << c.resourceName;
    }
}

TEST (AssetTables, UnknownNamesGiveNothing)
{
    const struct
    {
        Lookup lookup;
        const char* name;
    } cases[] = {
        { PluginAssets::getNamedResource, "banner_png" },          // the other table's
        { SharedAssets::getNamedResource, "Background_png" },      // the other table's
        { PluginAssets::getNamedResource, "Knob_Big_Centre_png" }, // misspelt
        { PluginAssets::getNamedResource, "" },
        { SharedAssets::getNamedResource, "" },
        { PluginAssets::getNamedResource, nullptr },
        { SharedAssets::getNamedResource, nullptr },
    };

    for (const auto& c : cases)
    {
        // A non-zero start shows that a failed lookup itself clears the size.
        int size = 123;
        EXPECT_EQ (c.lookup (c.name, size), nullptr) << (c.name != nullptr ? c.name : "(null)");
        EXPECT_EQ (size, 0);
    }
}
