#pragma once

#include "dsp/Pair.h"

#include <algorithm>

namespace VLM
{

/** A delay ring per channel that stores every sample twice (at w and w + length), so the
    last `length` samples of a channel always lie contiguous and readers never wrap.

    A reallocation returns a new buffer that keeps the old one as its predecessor; the old
    one is freed only at the next reallocation, so at most two generations exist. This lets
    a prepare replace a ring that a late process call may still read.
*/
struct MultiChannelRingBuffer
{
    int numChannels = 0;
    int length = 0;
    double** data = nullptr;
    int* writePosition = nullptr;
    MultiChannelRingBuffer* predecessor = nullptr;

    /** Returns a new, zeroed buffer whose predecessor is this one. Throws std::bad_alloc. */
    MultiChannelRingBuffer* reallocate (int newNumChannels, int newLength);

    /** Frees this buffer's arrays and its whole predecessor chain (not this object). */
    void freeChain() noexcept;

    /** Zeroes every sample and write position. */
    void clear() noexcept;

    bool isEmpty() const noexcept { return data == nullptr || numChannels <= 0 || length <= 0; }

    /** Stores x at the channel's write position (both copies); the position does not move. */
    void store (int channel, double x) noexcept
    {
        const int w = writePosition[channel];
        data[channel][w] = x;
        data[channel][w + length] = x;
    }

    void advance (int channel) noexcept
    {
        int& w = writePosition[channel];
        if (++w >= length)
            w = 0;
    }

    /** After a store, before the advance: the sample of age k (0 = just stored). */
    double ageAfterStore (int channel, int k) const noexcept { return data[channel][writePosition[channel] + length - k]; }

    /** Before a store: element w + length is the oldest sample (age length - 1), and element
        w + length - t holds age t - 1. Returns a pointer to the oldest element. */
    const double* oldestBeforeStore (int channel) const noexcept { return data[channel] + writePosition[channel] + length; }

    /** One channel of the ring, held by a caller for a stretch of work: the same layout and
        operations as the ring's own, on a local copy of the write position. While a view is
        out, only the view writes its channel; commit() hands the position back. Two views of
        one channel may run side by side if they store the same or later-overwritten values
        and only one of them is committed. */
    struct ChannelView
    {
        double* data;
        int length;
        int position;

        /** Stores x at the write position (both copies); the position does not move. */
        void store (double x) noexcept
        {
            data[position] = x;
            data[position + length] = x;
        }

        void advance() noexcept
        {
            if (++position >= length)
                position = 0;
        }

        /** store (sampleAt (m)) and advance() for m = 0 .. count - 1, in runs up to the ring's
            end, so that the two copies fill without a wrap test per sample. */
        template <typename SampleAt>
        void storeEach (int count, SampleAt&& sampleAt) noexcept
        {
            for (int m = 0; m < count;)
            {
                const int run = std::min (count - m, length - position);
                double* const first = data + position;
                double* const second = first + length;
                for (int k = 0; k < run; ++k)
                    first[k] = second[k] = sampleAt (m + k);
                m += run;
                position += run;
                if (position >= length)
                    position = 0;
            }
        }

        /** After a store, before the advance: where the sample of age k lies (0 = just
            stored); the one of age k + 1 lies just before it. */
        const double* ageAfterStore (int k) const noexcept { return data + position + length - k; }

        /** Before a store: the latest `count` samples (count <= length), oldest first. */
        const double* latestBeforeStore (int count) const noexcept { return data + position + length - count; }
    };

    ChannelView view (int channel) noexcept { return { data[channel], length, writePosition[channel] }; }

    /** Two channel views of one ring worked side by side, as the lanes of a pair: one
        length, two data pointers and two write positions in locals for a stage's loop, handed
        back to the views by storeTo(). Both may be views of the same channel, if the store of
        lane 0 is the one that counts. */
    struct ViewPair
    {
        double* data0;
        double* data1;
        int position0, position1;
        int length;

        ViewPair (const ChannelView& lane0, const ChannelView& lane1) noexcept
            : data0 (lane0.data),
              data1 (lane1.data),
              position0 (lane0.position),
              position1 (lane1.position),
              length (lane0.length)
        {
        }

        void storeTo (ChannelView& lane0, ChannelView& lane1) const noexcept
        {
            lane0.position = position0;
            lane1.position = position1;
        }

        /** Stores x (both copies of each lane), lane 1 first; the positions do not move. */
        void store (Pair x) noexcept
        {
            data1[position1] = x[1];
            data1[position1 + length] = x[1];
            data0[position0] = x[0];
            data0[position0 + length] = x[0];
        }

        /** Reads each lane's samples of ages a and a + 1 after a store (a = age0, age1; both
            below length - 1); before the store, of ages a - 1 and a. */
        void read (int age0, int age1, Pair& newer, Pair& older) const noexcept
        {
            const Pair at0 = Lanes::loadUnaligned (data0 + position0 + length - age0 - 1); // { age + 1, age }
            const Pair at1 = Lanes::loadUnaligned (data1 + position1 + length - age1 - 1);
            older = Lanes::firstLanes (at0, at1);
            newer = Lanes::secondLanes (at0, at1);
        }

        void advance() noexcept
        {
            if (++position0 >= length)
                position0 = 0;
            if (++position1 >= length)
                position1 = 0;
        }

        /** Whether both lanes' next `count` positions lie before the ring's end, so that a
            stage can address sub-sample k of the run from the positions it starts at
            (storeAhead(), readAhead()) and move once with skip() in place of a wrap test per
            sub-sample. */
        bool holdsRun (int count) const noexcept { return position0 + count <= length && position1 + count <= length; }

        /** store (x) after k advances within a run (see holdsRun()). */
        void storeAhead (int k, Pair x) noexcept
        {
            data1[position1 + k] = x[1];
            data1[position1 + k + length] = x[1];
            data0[position0 + k] = x[0];
            data0[position0 + k + length] = x[0];
        }

        /** storeAhead (k, x) and storeAhead (k + 1, y) (k + 1 within the run), as a pair of
            samples per lane and copy; lane 1 first, as in store(). */
        void storeTwoAhead (int k, Pair x, Pair y) noexcept
        {
            const Pair lane0 = Lanes::firstLanes (x, y), lane1 = Lanes::secondLanes (x, y);
            Lanes::storeUnaligned (data1 + position1 + k, lane1);
            Lanes::storeUnaligned (data1 + position1 + k + length, lane1);
            Lanes::storeUnaligned (data0 + position0 + k, lane0);
            Lanes::storeUnaligned (data0 + position0 + k + length, lane0);
        }

        /** read (age0, age1, newer, older) after k advances within a run. */
        void readAhead (int k, int age0, int age1, Pair& newer, Pair& older) const noexcept
        {
            const Pair at0 = Lanes::loadUnaligned (data0 + position0 + k + length - age0 - 1);
            const Pair at1 = Lanes::loadUnaligned (data1 + position1 + k + length - age1 - 1);
            older = Lanes::firstLanes (at0, at1);
            newer = Lanes::secondLanes (at0, at1);
        }

        /** The reads of a run (see holdsRun()) at one age for both lanes, from a pointer per
            lane set where the run starts, which holds the positions and the length. */
        struct RunReads
        {
            const double* newest0; // one element before the run's first store, in the second copy
            const double* newest1;

            explicit RunReads (const ViewPair& v) noexcept
                : newest0 (v.data0 + v.position0 + v.length - 1),
                  newest1 (v.data1 + v.position1 + v.length - 1)
            {
            }

            /** readAhead (k, age, age, newer, older) of the view pair it was set from. */
            void read (int k, int age, Pair& newer, Pair& older) const noexcept
            {
                const Pair at0 = Lanes::loadUnaligned (newest0 + (k - age));
                const Pair at1 = Lanes::loadUnaligned (newest1 + (k - age));
                older = Lanes::firstLanes (at0, at1);
                newer = Lanes::secondLanes (at0, at1);
            }
        };

        /** The `count` advances of a run (see holdsRun()). */
        void skip (int count) noexcept
        {
            position0 += count;
            if (position0 >= length)
                position0 = 0;
            position1 += count;
            if (position1 >= length)
                position1 = 0;
        }

        /** store (x), read (age0, age1, newer, older), advance(). */
        void storeAndRead (int age0, int age1, Pair x, Pair& newer, Pair& older) noexcept
        {
            store (x);
            read (age0, age1, newer, older);
            advance();
        }
    };

    void commit (int channel, const ChannelView& v) noexcept { writePosition[channel] = v.position; }
};

} // namespace VLM
