/*
 * Decodes the pictures built into the program and compares their pixels with recorded checksums,
 * first each alone and then as VLM::PictureStore decodes them together. The table of cases is
 * shared by the tests: its rows are looked up by name, and its length is the number of pictures
 * the store must hold. The fixture tests then follow the pictures' lifetime. They start with an
 * empty store, open and close editors, pump messages so that the keep time can run, and look at
 * both the store's count and JUCE's image cache.
 */
#include "EditorTestSupport.h"

#include "editor/widgets/PictureStore.h"

#include "PluginAssets.h"
#include "SharedAssets.h"

#include <map>
#include <string>

namespace
{

using kvtest::EditorFixture;
using kvtest::pumpMessages;

/** FNV-1a over the format, the size and every row of decoded pixels, as stored in memory. */
juce::uint64 pixelChecksum (const juce::Image& image)
{
    juce::uint64 h = 0xcbf29ce484222325ull;
    const auto add = [&h] (const juce::uint8* bytes, size_t count)
    {
        for (size_t i = 0; i < count; ++i)
            h = (h ^ bytes[i]) * 0x100000001b3ull;
    };

    // Hashing format and size first separates pictures whose pixel bytes agree but whose shape
    // does not, such as 2 by 8 and 8 by 2. The ints go in as they lie in memory, so the recorded
    // values depend on the machine's byte order.
    const int header[] { (int) image.getFormat(), image.getWidth(), image.getHeight() };
    add (reinterpret_cast<const juce::uint8*> (header), sizeof (header));

    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    // Rows are read one by one because a line may be padded: 10 pixels of 4 bytes add 40 bytes,
    // whatever the line stride is.
    for (int y = 0; y < pixels.height; ++y)
        add (pixels.getLinePointer (y), (size_t) (pixels.width * pixels.pixelStride));
    return h;
}

using Lookup = const char* (*) (const char*, int&);

struct PictureCase
{
    Lookup lookup;
    const char* resourceName;
    juce::uint64 checksum; // of the pictures as they were first committed, decoded by the framework
};

// A picture added to either resource table needs a row here as well, since the tests below compare
// the store's count with the number of rows.
const PictureCase pictureCases[] = {
    { PluginAssets::getNamedResource, "About_png", 0x97a8628383fba7bbull },
    { PluginAssets::getNamedResource, "Background_png", 0x1be4b4d1632eca94ull },
    { PluginAssets::getNamedResource, "BackgroundOff_png", 0x186966f1bfb0a34dull },
    { PluginAssets::getNamedResource, "Knob_Big_Center_png", 0xff15d30bf914090dull },
    { PluginAssets::getNamedResource, "Knob_Big_Left_png", 0x33799efcbe184708ull },
    { PluginAssets::getNamedResource, "Knob_Big_Right_png", 0x89b3fcf8c755f3dbull },
    { PluginAssets::getNamedResource, "Knob_Mode_png", 0xd74cd525707e894ull },
    { PluginAssets::getNamedResource, "Knob_Small_Center_png", 0x88cfc161dc580731ull },
    { PluginAssets::getNamedResource, "Knob_Small_Left_png", 0xbb402e24e74e1b9full },
    { PluginAssets::getNamedResource, "Knob_Small_Right_png", 0x864ed00ae4fab3dull },
    { PluginAssets::getNamedResource, "LED_Peak_png", 0x1179de64c75034acull },
    { PluginAssets::getNamedResource, "LED_Power_png", 0xc746cb612228e7eeull },
    { PluginAssets::getNamedResource, "Switch_DryPreamp_png", 0x16b90f537180b13eull },
    { PluginAssets::getNamedResource, "Switch_Left_png", 0x6120774fd16588e8ull },
    { PluginAssets::getNamedResource, "Switch_Right_png", 0x93e2f5eb144a4afdull },
    { PluginAssets::getNamedResource, "Switch_Tap_png", 0x9ae8e9ca515b63d4ull },
    { PluginAssets::getNamedResource, "VU_Needle_png", 0xa8cd1202aa807477ull },
    { SharedAssets::getNamedResource, "banner_png", 0x34c677c486bafc8bull },
    { SharedAssets::getNamedResource, "settings_png", 0xa8eae33ede94e8c2ull },
};

// Decodes straight from the resource data without the image cache, so each call gives a fresh
// picture. An unknown name yields an invalid image.
juce::Image decodeAlone (const PictureCase& c)
{
    int size = 0;
    const char* data = c.lookup (c.resourceName, size);
    return data != nullptr ? juce::ImageFileFormat::loadFrom (data, (size_t) size) : juce::Image();
}

} // namespace

TEST (EditorPictures, EveryPictureDecodesToThePixelsItWasCommittedWith)
{
    kvtest::useJuce();

    for (const auto& c : pictureCases)
    {
        const auto image = decodeAlone (c);
        ASSERT_TRUE (image.isValid()) << c.resourceName;
        EXPECT_EQ (pixelChecksum (image), c.checksum) << c.resourceName << std::hex << " 0x" << pixelChecksum (image);
    }
}

TEST (EditorPictures, TheStoreDecodesEveryPictureOfBothTablesToTheSamePixelsAsAloneOnOneThread)
{
    kvtest::useJuce();

    const auto pictures = VLM::PictureStore::decodeAll (8);
    // Equal counts, together with the search for each row below, mean that the store has nothing
    // beyond the table.
    ASSERT_EQ (pictures.size(), std::size (pictureCases));

    for (const auto& c : pictureCases)
    {
        int size = 0;
        const char* data = c.lookup (c.resourceName, size);
        // The address of the resource data identifies a picture, because a lookup returns the same
        // static array each time.
        const auto found = std::find_if (pictures.begin(), pictures.end(), [data] (const auto& p) { return p.data == data; });
        ASSERT_NE (found, pictures.end()) << c.resourceName;
        EXPECT_EQ (found->size, size) << c.resourceName;
        ASSERT_TRUE (found->image.isValid()) << c.resourceName;
        EXPECT_EQ (pixelChecksum (found->image), pixelChecksum (decodeAlone (c))) << c.resourceName;
    }
}

//==============================================================================
class PictureStoreLifetime : public EditorFixture
{
protected:
    void SetUp() override
    {
        // Whatever an earlier test left held goes first: a holder made and dropped again
        // restarts the keep time at the short one.
        VLM::PictureStore::keepAfterLastUseMs = 50;
        if (VLM::PictureStore::getNumHeldPictures() > 0)
            VLM::PictureStore::Holder();
        // Messages have to run for the short keep time to take effect. The cache is cleared
        // afterwards, as it releases just the images that nothing else refers to.
        pumpMessages (200);
        juce::ImageCache::releaseUnusedImages();
    }

    void TearDown() override
    {
        EditorFixture::TearDown();
        VLM::PictureStore::keepAfterLastUseMs = savedKeepTime;
    }

    // Looks under the key that ImageCache::getFromMemory uses, the data's address, and decodes
    // nothing if the picture is absent.
    static bool cached (const void* data)
    {
        return juce::ImageCache::getFromHashCode ((juce::int64) (juce::pointer_sized_int) data).isValid();
    }

    // Read when the fixture is constructed, before SetUp shortens the keep time, so TearDown can
    // put back the value the test found.
    int savedKeepTime = VLM::PictureStore::keepAfterLastUseMs;
};

TEST_F (PictureStoreLifetime, AnEditorFindsEveryPictureDecodedAndTheNextEditorTheSameOnes)
{
    ASSERT_EQ (VLM::PictureStore::getNumHeldPictures(), 0);
    ASSERT_FALSE (cached (PluginAssets::VU_Needle_png));

    // Long enough that the gap between the two editors cannot use it up.
    VLM::PictureStore::keepAfterLastUseMs = 60000;
    auto& first = openEditor();
    EXPECT_EQ (VLM::PictureStore::getNumHeldPictures(), (int) std::size (pictureCases));
    for (const auto& c : pictureCases)
    {
        int size = 0;
        EXPECT_TRUE (cached (c.lookup (c.resourceName, size))) << c.resourceName;
    }

    // Image's == compares the shared pixel data, not the colours, so a picture decoded anew would
    // differ. The copies kept here also stop the old pixel memory from being freed and its address
    // used again.
    const auto knobStrip = first.knobs[1]->filmstrip;
    const auto background = first.background.getImage();
    editor.reset();
    pumpMessages (20);

    // The host's second build of the editor, or a quick reopen, decodes nothing again.
    auto& second = openEditor();
    EXPECT_TRUE (second.knobs[1]->filmstrip == knobStrip);
    EXPECT_TRUE (second.background.getImage() == background);
}

TEST_F (PictureStoreLifetime, PicturesStayWhileAnEditorIsOpenAndGoAfterTheLastHasClosedForTheKeepTime)
{
    openEditor();
    ASSERT_GT (VLM::PictureStore::getNumHeldPictures(), 0);

    // While the editor exists the keep time does not run.
    pumpMessages (200);
    EXPECT_EQ (VLM::PictureStore::getNumHeldPictures(), (int) std::size (pictureCases));
    EXPECT_TRUE (cached (PluginAssets::Background_png));

    {
        // A second editor (another instance's) holds them too.
        VLM::KV637Processor otherProcessor;
        // Declared after its processor, so it is destroyed first; the end of this block closes the
        // last editor and starts the keep time.
        VLM::KV637Editor other (otherProcessor);
        editor.reset();
        pumpMessages (200);
        EXPECT_EQ (VLM::PictureStore::getNumHeldPictures(), (int) std::size (pictureCases));
    }

    ASSERT_TRUE (kvtest::pumpUntil ([] { return VLM::PictureStore::getNumHeldPictures() == 0; }));
    EXPECT_FALSE (cached (PluginAssets::Background_png));
    EXPECT_FALSE (cached (PluginAssets::VU_Needle_png));
}
