#pragma once

#include "dsp/KV637Dsp.h"
#include "dsp/Random.h"
#include "dsp/chain/Filters.h"
#include "dsp/chain/Saturator.h"
#include "dsp/chain/Scratch.h"
#include "dsp/chain/TapeState.h"

namespace VLM::Chain
{

/** The preamp of one pair: the saturating preamp and its record filters (the dry path's
    colour), the hiss and hum added under the floor level, and the send into the tape. Reads
    scratch.upsampled, writes scratch.send and scratch.dry. */
class Preamp
{
public:
    Preamp (const KV637Dsp& dsp, Scratch& scratchToUse) noexcept
        : fixed { scratchToUse,
                  scratchToUse.saturationTable,
                  2.0 * positionScale (dsp.saturationIndexScale),
                  Lanes::splat (dsp.saturationRange / 2.0),
                  FirstOrder::of (dsp.recordLowPass),
                  FirstOrder::of (dsp.recordHighPass),
                  dsp.oversamplingFactor }
    {
    }

    /** Wide: the code is built for AVX2, where the saturator runs two sub-samples at once. */
    template <bool Wide>
    [[gnu::always_inline]] void run (int p, PairState& st, int length) noexcept
    {
        // Locals, so that the stores through the pair pointers below cannot be taken to
        // change them.
        const double* const table = fixed.table;
        const double toPosition = fixed.toPosition;
        const Pair limit = fixed.limit;
        const FirstOrder recordLow = fixed.recordLow, recordHigh = fixed.recordHigh;
        const int factor = fixed.factor;
        Scratch& scratch = fixed.scratch;

        constexpr double preampTrim = 0.4623810213992603; // -6.7 dB ahead of the preamp saturator
        constexpr double hissScale = 0.5477225575051661;  // sqrt (0.3): ten uniform draws give unit variance
        // The draws' unit is a power of two, so one factor scales a sum as the two did.
        constexpr double hissPerSum = hissScale * Random::drawScale;
        using Lanes::both, Lanes::loadUnaligned;

        const int ch0 = 2 * p;
        const Pair* upsampled = reinterpret_cast<const Pair*> (scratch.upsampled[p]);
        Pair* send = reinterpret_cast<Pair*> (scratch.send[p]);
        Pair* dryPath = reinterpret_cast<Pair*> (scratch.dry[p]);
        const double* const hissSums = scratch.hissSums;
        const int hissStride = scratch.hissStride;

        const Scratch::HostStep* const steps = scratch.hostSteps;
        const bool steady = scratch.hostStepsSteady;

        // The preamp's saturator first, over the whole stretch (it has no state).
        Pair saturated[maxFactor * chunk];
        {
            struct Settings
            {
                Pair positionPerMagnitude, limit, gain;
            };
            auto inputAt = [upsampled] (int m, const Settings& s) { return upsampled[m] * s.gain * preampTrim; };
            auto settingsOf = [steps, toPosition, limit] (int i) {
                return Settings { Lanes::splat (toPosition), limit, both (steps[i].inputGain) };
            };
#if KV637_WIDE_KERNELS
            if constexpr (Wide)
                saturateStretchWide (table, steady, length, factor, inputAt, settingsOf, saturated);
            else
#endif
                saturateStretch (table, steady, length, factor, inputAt, settingsOf, saturated);
        }

        struct Settings
        {
            Pair g, sendGain, dryMix, dryLevelGain;
            double floor;
            FirstOrder hissFilter;
        };
        auto settingsOf = [steps] (int i)
        {
            const auto& step = steps[i];
            const Pair g = both (step.inputGain);
            // The send's gain as one factor.
            return Settings { g,
                              g * both (step.tapeSend),
                              both (step.dryMix),
                              both (step.dryGain),
                              step.floorLevel,
                              FirstOrder::ofBoth (step.hiss) };
        };

        Pair preampLow = st.preampLow, preampHigh = st.preampHigh, hissState = st.hiss;
        forEachSubSample (steady, length, factor, settingsOf,
                          [&] (int m, const Settings& s)
                          {
                              const Pair xs = upsampled[m];
                              const Pair pre = xs * s.g;
                              Pair preampOut = recordLow.process (saturated[m], preampLow);
                              preampOut = recordHigh.process (preampOut, preampHigh);

                              const Pair hiss = loadUnaligned (hissSums + m * hissStride + ch0) * hissPerSum;
                              const Pair hissFiltered = s.hissFilter.process (hiss, hissState);
                              const Pair humPair = loadUnaligned (scratch.hum[m] + ch0);
                              send[m] = (xs + (hissFiltered + humPair) * s.floor) * s.sendGain;

                              const Pair dry = pre + s.dryMix * (preampOut - pre);
                              dryPath[m] = dry * s.dryLevelGain;
                          });
        st.preampLow = preampLow;
        st.preampHigh = preampHigh;
        st.hiss = hissState;
    }

private:
    struct Fixed
    {
        Scratch& scratch;
        const double* table;
        double toPosition; // from |h| to the table position: the argument is 2 |h|
        Pair limit;
        FirstOrder recordLow, recordHigh;
        int factor;
    };
    const Fixed fixed;
};

} // namespace VLM::Chain
