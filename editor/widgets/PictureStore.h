#pragma once

#include <JuceHeader.h>

namespace VLM
{

/** Keeps the editor's pictures decoded while an editor exists and for a while after the last
    one has gone.

    The first holder decodes every PNG of both asset tables at once, spread over worker
    threads (largest first), and puts the results into the framework's image cache under the
    keys its getFromMemory uses, so that every widget loading a picture finds it decoded. The
    store keeps a reference to each picture, which stops the cache from letting them go while
    it holds them. After the last holder has gone the store keeps them keepAfterLastUseMs
    longer: a host builds the editor twice per open (for its size, then for the window), and a
    user closing and reopening it soon decodes nothing; after that the memory is given back.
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

    /** How long the pictures stay after the last holder has gone (tests shorten it). */
    static inline int keepAfterLastUseMs = 10000;

    /** How many pictures the store holds now (0 once it has let them go). */
    static int getNumHeldPictures();

    /** The asset tables' PNG pictures, each decoded as the image cache would decode it, spread
        over up to maxThreads threads (the calling one included); in the tables' order. */
    struct Picture
    {
        const char* data;
        int size;
        juce::Image image;
    };
    static std::vector<Picture> decodeAll (int maxThreads);
};

} // namespace VLM
