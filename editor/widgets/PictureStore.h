#pragma once

#include <JuceHeader.h>

namespace VLM
{

/** Keeps the editor's pictures decoded while an editor exists and for a while after the last
    one has gone.

    The first holder starts decoding every PNG of both asset tables on worker threads (largest
    first) and returns at once, so that the editor builds its other parts meanwhile; get()
    waits for the one picture asked for. Each picture handed out also goes into the
    framework's image cache under the key its getFromMemory uses, and the store keeps a
    reference to it, which stops the cache from letting it go while the store holds it.

    After the last holder has gone the store keeps the pictures keepAfterLastUseMs longer: a
    host builds the editor twice per open (for its size, then for the window), and a user
    closing and reopening it soon decodes nothing; after that the memory is given back.
    Message thread only. */
class PictureStore
{
public:
    /** Each editor holds one for its lifetime, made before its first picture is loaded. */
    class Holder
    {
    public:
        Holder();
        ~Holder();

        Holder (const Holder&) = delete;
        Holder& operator= (const Holder&) = delete;
    };

    /** The picture of that asset-table entry: the store's while a holder exists or the store
        still keeps them, waiting for its decoding if that has not finished; otherwise the image
        cache's. Null for data that is no picture. */
    static juce::Image get (const void* data, int size);

    /** How long the pictures stay after the last holder has gone (tests shorten it). */
    static inline int keepAfterLastUseMs = 10000;

    /** How many pictures the store holds now (0 once it has let them go). */
    static int getNumHeldPictures();

    /** The asset tables' PNG pictures, each decoded to exactly the image the framework's PNG
        decoder gives (or taken from the image cache when it has it), spread over up to maxThreads worker threads; in
        the tables' order. */
    struct Picture
    {
        const char* data;
        int size;
        juce::Image image;
    };
    static std::vector<Picture> decodeAll (int maxThreads);
};

} // namespace VLM
