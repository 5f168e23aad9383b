#include "editor/widgets/PictureStore.h"

#include "PluginAssets.h"
#include "SharedAssets.h"

#include <png.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace VLM
{

namespace
{
    juce::int64 cacheKey (const void* data)
    {
        // The key juce::ImageCache::getFromMemory files a picture under: its data's address.
        return (juce::int64) (juce::pointer_sized_int) data;
    }

    /** Files the picture in the image cache unless it is there already (the cache would keep a
    second entry, and two entries hold each other's image in use for ever). */
    void putInCache (const PictureStore::Picture& picture)
    {
        if (picture.image.isValid() && ! juce::ImageCache::getFromHashCode (cacheKey (picture.data)).isValid())
            juce::ImageCache::addImageToCache (picture.image, cacheKey (picture.data));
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

    //==============================================================================
    // A PNG decoder for the pictures the tables hold (8-bit RGB or RGBA, not interlaced, no
    // transparency chunk) that gives exactly the framework's PNG decoder's image: the same format,
    // pixels (alpha premultiplied as the framework does it) and properties. It converts row by
    // row straight into the image, where the framework's decoder fills a whole second copy of the
    // picture first and clears the image before writing it, and it leaves the deflate checksum
    // unchecked (the tables' bytes are checked by the tests). Anything else goes to the framework.
    struct PngSource
    {
        const juce::uint8* data;
        size_t size;
        size_t position;
    };

    void readPngBytes (png_structp png, png_bytep out, png_size_t count)
    {
        auto* source = static_cast<PngSource*> (png_get_io_ptr (png));
        if (count > source->size - source->position)
            png_error (png, "truncated");
        std::memcpy (out, source->data + source->position, count);
        source->position += count;
    }

    void ignorePngWarning (png_structp, png_const_charp) {}

    struct PngHeader
    {
        png_uint_32 width = 0, height = 0;
        int bitDepth = 0, colourType = 0, interlace = 0;
        bool hasTransparencyChunk = false;

        bool isPlain() const
        {
            return bitDepth == 8 && (colourType == PNG_COLOR_TYPE_RGB || colourType == PNG_COLOR_TYPE_RGB_ALPHA)
                   && interlace == PNG_INTERLACE_NONE && ! hasTransparencyChunk && width > 0 && height > 0;
        }
    };

    // The two functions below are where libpng may jump back to on an error: they hold no object
    // that needs destroying.
    bool readPngHeader (png_structp png, png_infop info, PngSource& source, PngHeader& header)
    {
        if (setjmp (png_jmpbuf (png)))
            return false;

        png_set_read_fn (png, &source, readPngBytes);
        png_set_option (png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
        png_read_info (png, info);
        png_get_IHDR (png, info, &header.width, &header.height, &header.bitDepth, &header.colourType, &header.interlace, nullptr,
                      nullptr);
        header.hasTransparencyChunk = png_get_valid (png, info, PNG_INFO_tRNS) != 0;
        return true;
    }

    bool readPngRows (png_structp png, const PngHeader& header, png_bytep row, const juce::Image::BitmapData& pixels)
    {
        if (setjmp (png_jmpbuf (png)))
            return false;

        const bool hasAlpha = header.colourType == PNG_COLOR_TYPE_RGB_ALPHA;
        for (int y = 0; y < (int) header.height; ++y)
        {
            png_read_row (png, row, nullptr);
            const juce::uint8* src = row;
            juce::uint8* dest = pixels.getLinePointer (y);

            if (hasAlpha)
            {
                for (int x = 0; x < (int) header.width; ++x, src += 4, dest += pixels.pixelStride)
                {
                    auto* p = reinterpret_cast<juce::PixelARGB*> (dest);
                    p->setARGB (src[3], src[0], src[1], src[2]);
                    p->premultiply();
                }
            }
            else
            {
                for (int x = 0; x < (int) header.width; ++x, src += 3, dest += pixels.pixelStride)
                    reinterpret_cast<juce::PixelRGB*> (dest)->setARGB (0, src[0], src[1], src[2]);
            }
        }

        png_read_end (png, nullptr);
        return true;
    }

    juce::Image decodePicture (const char* data, int size)
    {
        png_structp png = png_create_read_struct (PNG_LIBPNG_VER_STRING, nullptr, nullptr, ignorePngWarning);
        png_infop info = png != nullptr ? png_create_info_struct (png) : nullptr;
        if (info == nullptr)
        {
            png_destroy_read_struct (&png, nullptr, nullptr);
            return juce::ImageFileFormat::loadFrom (data, (size_t) size);
        }

        PngSource source { reinterpret_cast<const juce::uint8*> (data), (size_t) size, 0 };
        PngHeader header;
        juce::Image image;

        if (readPngHeader (png, info, source, header) && header.isPlain())
        {
            const bool hasAlpha = header.colourType == PNG_COLOR_TYPE_RGB_ALPHA;
            // Not cleared: every pixel is written below.
            juce::Image decoded (hasAlpha ? juce::Image::ARGB : juce::Image::RGB, (int) header.width, (int) header.height, false);
            decoded.getProperties()->set ("originalImageHadAlpha", decoded.hasAlphaChannel());

            if (decoded.hasAlphaChannel() == hasAlpha)
            {
                std::vector<png_byte> row (png_get_rowbytes (png, info));
                bool ok = false;
                {
                    const juce::Image::BitmapData pixels (decoded, juce::Image::BitmapData::writeOnly);
                    ok = readPngRows (png, header, row.data(), pixels);
                }
                if (ok)
                    image = std::move (decoded);
            }
        }

        png_destroy_read_struct (&png, &info, nullptr);

        // Whatever this decoder did not take or could not finish, the framework decides on.
        return image.isValid() ? image : juce::ImageFileFormat::loadFrom (data, (size_t) size);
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

    std::vector<PictureStore::Picture> tablePictures()
    {
        std::vector<PictureStore::Picture> pictures;
        addPictures (pictures, PluginAssets::getNamedResource, PluginAssets::namedResourceList,
                     PluginAssets::namedResourceListSize);
        addPictures (pictures, SharedAssets::getNamedResource, SharedAssets::namedResourceList,
                     SharedAssets::namedResourceListSize);
        return pictures;
    }

    /** The power-off background shows only once power is switched off: it is decoded last, so
    that it does not hold up the pictures of the first paint. */
    bool isShownLater (const PictureStore::Picture& picture)
    {
        return picture.data == PluginAssets::BackgroundOff_png;
    }

    /** Pictures decoded by worker threads, the largest first (so that no big one is left to run
    alone at the end) except those shown later; each one's completion is signalled on its own. */
    class Decoding
    {
    public:
        Decoding (std::vector<PictureStore::Picture> picturesToFill, int maxThreads)
            : pictures (std::move (picturesToFill)),
              done (pictures.size(), false)
        {
            for (size_t i = 0; i < pictures.size(); ++i)
            {
                if (pictures[i].image.isValid())
                    done[i] = true;
                else
                    order.push_back (i);
            }

            std::stable_sort (order.begin(), order.end(),
                              [this] (size_t a, size_t b)
                              {
                                  const auto& pa = pictures[a];
                                  const auto& pb = pictures[b];
                                  if (isShownLater (pa) != isShownLater (pb))
                                      return isShownLater (pb);
                                  return pixelCount (pa.data, pa.size) > pixelCount (pb.data, pb.size);
                              });

            const auto numWorkers = (size_t) juce::jlimit (0, (int) order.size(), maxThreads);
            for (size_t i = 0; i < numWorkers; ++i)
                workers.emplace_back ([this] { work(); });
        }

        ~Decoding()
        {
            for (auto& worker : workers)
                worker.join();
        }

        /** Waits until that picture is decoded; its index, or -1 when it is not among them. */
        int waitFor (const void* data)
        {
            const auto found = std::find_if (pictures.begin(), pictures.end(), [data] (const auto& p) { return p.data == data; });
            if (found == pictures.end())
                return -1;

            const auto index = (size_t) std::distance (pictures.begin(), found);
            std::unique_lock<std::mutex> lock (mutex);
            decoded.wait (lock, [&] { return done[index]; });
            return (int) index;
        }

        /** Waits for all and hands them over. */
        std::vector<PictureStore::Picture> finish()
        {
            for (auto& worker : workers)
                worker.join();
            workers.clear();
            return std::move (pictures);
        }

        const PictureStore::Picture& operator[] (int index) const { return pictures[(size_t) index]; }

    private:
        void work()
        {
            for (size_t n; (n = next.fetch_add (1)) < order.size();)
            {
                auto& picture = pictures[order[n]];
                auto image = decodePicture (picture.data, picture.size);

                const std::lock_guard<std::mutex> lock (mutex);
                picture.image = std::move (image);
                done[order[n]] = true;
                decoded.notify_all();
            }
        }

        std::vector<PictureStore::Picture> pictures;
        std::vector<bool> done;
        std::vector<size_t> order;
        std::atomic<size_t> next { 0 };
        std::mutex mutex;
        std::condition_variable decoded;
        std::vector<std::thread> workers;
    };

    int numDecodingThreads()
    {
        // Fewer in a 32-bit process, where each thread's stack takes address space.
        constexpr unsigned int most = sizeof (void*) >= 8 ? 16u : 8u;
        return (int) juce::jlimit (1u, most, std::thread::hardware_concurrency());
    }

    class Store : public juce::Timer, public juce::DeletedAtShutdown
    {
    public:
        ~Store() override
        {
            stopTimer();
            decoding.reset();
            clearSingletonInstance();
        }

        void acquire()
        {
            ++users;
            stopTimer();

            if (held.empty() && decoding == nullptr)
            {
                auto pictures = tablePictures();
                for (auto& picture : pictures)
                    picture.image = juce::ImageCache::getFromHashCode (cacheKey (picture.data));
                decoding = std::make_unique<Decoding> (std::move (pictures), numDecodingThreads());
            }
        }

        void release()
        {
            if (--users == 0)
                startTimer (PictureStore::keepAfterLastUseMs);
        }

        /** Null when the store neither holds nor decodes that picture. */
        juce::Image get (const void* data)
        {
            if (decoding != nullptr)
            {
                const int index = decoding->waitFor (data);
                if (index < 0)
                    return {};
                const auto& picture = (*decoding)[index];
                putInCache (picture);
                return picture.image;
            }

            const auto found = std::find_if (held.begin(), held.end(), [data] (const auto& p) { return p.data == data; });
            return found != held.end() ? found->image : juce::Image();
        }

        void finishDecoding()
        {
            if (decoding == nullptr)
                return;

            held = decoding->finish();
            decoding.reset();
            held.erase (std::remove_if (held.begin(), held.end(), [] (const auto& p) { return ! p.image.isValid(); }),
                        held.end());
            for (const auto& picture : held)
                putInCache (picture);
        }

        int numHeld()
        {
            finishDecoding();
            return (int) held.size();
        }

        JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL (Store)

    private:
        void timerCallback() override
        {
            stopTimer();
            if (users > 0)
                return;

            finishDecoding();
            held.clear();
            // Nothing else holds them now; the cache would otherwise keep them its own timeout longer.
            juce::ImageCache::releaseUnusedImages();
        }

        int users = 0;
        std::unique_ptr<Decoding> decoding;
        std::vector<PictureStore::Picture> held;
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

juce::Image PictureStore::get (const void* data, int size)
{
    if (data == nullptr || size <= 0)
        return {};

    if (auto* store = Store::getInstanceWithoutCreating())
    {
        auto image = store->get (data);
        if (image.isValid())
            return image;
    }
    return juce::ImageCache::getFromMemory (data, size);
}

int PictureStore::getNumHeldPictures()
{
    auto* store = Store::getInstanceWithoutCreating();
    return store != nullptr ? store->numHeld() : 0;
}

std::vector<PictureStore::Picture> PictureStore::decodeAll (int maxThreads)
{
    auto pictures = tablePictures();
    for (auto& picture : pictures)
        picture.image = juce::ImageCache::getFromHashCode (cacheKey (picture.data));

    return Decoding (std::move (pictures), juce::jmax (1, maxThreads)).finish();
}

} // namespace VLM
