#pragma once

#include "dsp/chain/Filters.h"
#include "dsp/chain/SubSamples.h"
#include "dsp/chain/Scratch.h"
#include "dsp/chain/TapeState.h"

#include <type_traits>

namespace VLM::Chain
{

/** Wow and flutter of one pair (a delay per lane, read at the wow delay of each sub-sample),
    then the low and high shelves, and the mix of dry path and echo that enters the
    decimator. Reads scratch.echo, scratch.dry and scratch.wowDelay. */
class WowShelves
{
public:
    WowShelves (const Scratch& scratchToUse, int oversamplingFactor) noexcept
        : stageScratch (scratchToUse),
          stageFactor (oversamplingFactor)
    {
    }

    [[gnu::always_inline]] void run (int p, PairState& st, RingView& lane0, RingView& lane1, Pair* mixed, int length) noexcept
    {
        const int factor = stageFactor; // a local, which the stores below cannot change
        const Scratch& scratch = stageScratch;

        const int ch0 = 2 * p; // ch0 + 1 may be the idle lane's slot
        const Pair* echoSum = reinterpret_cast<const Pair*> (scratch.echo[p]);
        const Pair* dryPath = reinterpret_cast<const Pair*> (scratch.dry[p]);

        Pair low0 = st.lowShelf[0], low1 = st.lowShelf[1], high0 = st.highShelf[0], high1 = st.highShelf[1];
        RingPair ring (lane0, lane1);

        struct Settings
        {
            SecondOrder lowShelf, highShelf;
            Pair echo;
        };
        const Scratch::HostStep* const steps = scratch.hostSteps;
        auto settingsOf = [steps] (int i)
        {
            const auto& step = steps[i];
            return Settings { SecondOrder::ofBoth (step.lowShelf), SecondOrder::ofBoth (step.highShelf),
                              Lanes::both (step.echoVolume) };
        };

        // Straight: neither lane's position reaches the ring's end within the stretch, so the
        // sub-samples are addressed from where it starts.
        const int count = length * factor;
        auto runWith = [&](auto straight) __attribute__ ((always_inline))
        {
            forEachSubSample (scratch.hostStepsSteady, length, factor, settingsOf,
                              [&] (int m, const Settings& s)
                              {
                                  // Both lanes' delays (ch1 is ch0's neighbour), split into whole
                                  // samples and fraction in one go.
                                  const Pair depth = Lanes::loadUnaligned (&scratch.wowDelay[m][ch0]);
                                  int whole0, whole1;
                                  Pair whole;
                                  Lanes::truncate (depth, whole0, whole1, whole);

                                  Pair newer, older;
                                  if constexpr (straight)
                                  {
                                      ring.storeAhead (m, echoSum[m]);
                                      ring.readAhead (m, whole0, whole1, newer, older);
                                  }
                                  else
                                  {
                                      ring.storeAndRead (whole0, whole1, echoSum[m], newer, older);
                                  }
                                  const Pair wowed = newer + (older - newer) * (depth - whole);

                                  const Pair wet = s.highShelf.process (s.lowShelf.process (wowed, low0, low1), high0, high1);
                                  mixed[m] = dryPath[m] + wet * s.echo;
                              });
            if constexpr (straight)
                ring.skip (count);
        };
        if (ring.holdsRun (count))
            runWith (std::true_type {});
        else
            runWith (std::false_type {});

        st.lowShelf[0] = low0;
        st.lowShelf[1] = low1;
        st.highShelf[0] = high0;
        st.highShelf[1] = high1;
        ring.storeTo (lane0, lane1);
    }

private:
    const Scratch& stageScratch;
    const int stageFactor;
};

} // namespace VLM::Chain
