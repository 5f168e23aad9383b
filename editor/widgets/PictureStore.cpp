#include "editor/widgets/PictureStore.h"

#include "PluginAssets.h"
#include "SharedAssets.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace VLM
{

namespace
{
juce::int64 cacheKey (const char* data)
{
    // The key juce::ImageCache::getFromMemory files a picture under: its data's address.
    return (juce::int64) (juce::pointer_sized_int) data;
}

/** Width times height from a PNG's header, 0 for anything else. */
juce::int64 pixelCount (const char* data, int size)
{
    if (size < 24 || std::memcmp (data + 1, "PNG", 3) != 0 || std::memcmp (data + 12, "IHDR", 4) != 0)
        return 0;
    const auto* u = reinterpret_cast<const juce::uint8*> (data);
    const auto be32 = [u] (int at) { return (juce::int64) juce::ByteOrder::bigEndianInt (u + at); };
    return be32 (16) * be32 (20);
}

template <typename Table>
void addPictures (std::vector<PictureStore::Picture>& pictures, Table lookup, const char* const* names, int numNames)
{
    for (int i = 0; i < numNames; ++i)
    {
        int size = 0;
        const char* data = lookup (names[i], size);
        if (data != nullptr && pixelCount (data, size) > 0)
            pictures.push_back ({ data, size, {} });
    }
}

class Store : public juce::Timer,
              public juce::DeletedAtShutdown
{
public:
    ~Store() override
    {
        stopTimer();
        clearSingletonInstance();
    }

    void acquire()
    {
        ++users;
        stopTimer();

        if (! held.empty())
            return;

        const auto threads = (int) juce::jlimit (1u, 8u, std::thread::hardware_concurrency());
        for (auto& picture : PictureStore::decodeAll (threads))
        {
            if (! picture.image.isValid())
                continue;
            juce::ImageCache::addImageToCache (picture.image, cacheKey (picture.data));
            held.push_back (std::move (picture.image));
        }
    }

    void release()
    {
        if (--users == 0)
            startTimer (PictureStore::keepAfterLastUseMs);
    }

    int numHeld() const { return (int) held.size(); }

    JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL (Store)

private:
    void timerCallback() override
    {
        stopTimer();
        if (users > 0)
            return;

        held.clear();
        // Nothing else holds them now; the cache would otherwise keep them its own timeout longer.
        juce::ImageCache::releaseUnusedImages();
    }

    int users = 0;
    std::vector<juce::Image> held;
};

JUCE_IMPLEMENT_SINGLETON (Store)
} // namespace

PictureStore::Holder::Holder()
{
    Store::getInstance()->acquire();
}

PictureStore::Holder::~Holder()
{
    if (auto* store = Store::getInstanceWithoutCreating())
        store->release();
}

int PictureStore::getNumHeldPictures()
{
    auto* store = Store::getInstanceWithoutCreating();
    return store != nullptr ? store->numHeld() : 0;
}

std::vector<PictureStore::Picture> PictureStore::decodeAll (int maxThreads)
{
    std::vector<Picture> pictures;
    addPictures (pictures, PluginAssets::getNamedResource, PluginAssets::namedResourceList, PluginAssets::namedResourceListSize);
    addPictures (pictures, SharedAssets::getNamedResource, SharedAssets::namedResourceList, SharedAssets::namedResourceListSize);

    // The cache may hold some already; the rest are decoded, the largest first so that no big
    // one is left to run alone at the end.
    std::vector<size_t> toDecode;
    for (size_t i = 0; i < pictures.size(); ++i)
    {
        pictures[i].image = juce::ImageCache::getFromHashCode (cacheKey (pictures[i].data));
        if (! pictures[i].image.isValid())
            toDecode.push_back (i);
    }
    std::stable_sort (toDecode.begin(), toDecode.end(), [&pictures] (size_t a, size_t b)
    {
        return pixelCount (pictures[a].data, pictures[a].size) > pixelCount (pictures[b].data, pictures[b].size);
    });

    std::atomic<size_t> next { 0 };
    const auto work = [&]
    {
        for (size_t n; (n = next.fetch_add (1)) < toDecode.size();)
        {
            auto& picture = pictures[toDecode[n]];
            picture.image = juce::ImageFileFormat::loadFrom (picture.data, (size_t) picture.size);
        }
    };

    std::vector<std::thread> helpers;
    const auto numHelpers = (size_t) juce::jmax (0, juce::jmin (maxThreads, (int) toDecode.size()) - 1);
    for (size_t i = 0; i < numHelpers; ++i)
        helpers.emplace_back (work);
    work();
    for (auto& helper : helpers)
        helper.join();

    return pictures;
}

} // namespace VLM
