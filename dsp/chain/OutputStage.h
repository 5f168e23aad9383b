#pragma once

#include "dsp/KV637Dsp.h"
#include "dsp/Pair.h"
#include "dsp/chain/Scratch.h"

#include <algorithm>
#include <cmath>

namespace VLM::Chain
{

/** The meter's detector: one step per host sample on the loudest channel's candidate. */
inline void updateMeter (KV637Dsp& dsp, double candidate) noexcept
{
    const auto& f = dsp.vuFilter;
    double* state = dsp.vuState;
    const double x = std::abs (candidate);
    const double y = f.b0 * x + f.b1 * state[0] + f.b2 * state[1] - f.a1 * state[2] - f.a2 * state[3];
    state[3] = state[2];
    state[2] = std::clamp (y, 0.0, 1.0);
    state[1] = state[0];
    state[0] = x;
    dsp.vuLevel.store (y, std::memory_order_relaxed);
}

/** The host-rate end of the chain: the reverb mixed onto the decimated tape path, the output
    drive, clip and cubic, the DC blocker, the power cross-fade against the delayed dry input,
    and the meter. Reads scratch.decimated, dryDelayed and outputGains.

    The channels run pair by pair through the stretch, the two lanes of a pair side by side
    with the operations of one channel, lane by lane; the meter's candidates are gathered per
    host sample in channel order and the meter then steps through the stretch. A lone last
    channel's idle lane repeats that channel and is neither written nor metered. */
class OutputStage
{
public:
    OutputStage (KV637Dsp& dspToUse, const Scratch& scratchToUse, int numChannels) noexcept
        : dsp (dspToUse),
          scratch (scratchToUse),
          numChannelsInUse (numChannels)
    {
    }

    /** Writes host samples start .. start + length of the block's outputs. */
    template <typename Sample>
    void run (Sample* const* out, int start, int length) noexcept
    {
        using namespace Lanes;
        const Pair dcB0 = splat (dsp.dcBlocker.b0), dcB1 = splat (dsp.dcBlocker.b1), dcA1 = splat (dsp.dcBlocker.a1);
        const double* const polynomial = dsp.outputPolynomial;
        const Pair c0 = splat (polynomial[0]), c1 = splat (polynomial[1]), c2 = splat (polynomial[2]), c3 = splat (polynomial[3]);
        const Pair clipLow = splat (dsp.outputClipLow), clipHigh = splat (dsp.outputClipHigh);
        const Pair meterGain = splat (5.011872336272722); // +14 dB
        const int n = numChannelsInUse;

        double candidates[chunk];
        std::fill (candidates, candidates + length, 0.0);

        for (int ch0 = 0; ch0 < n; ch0 += 2)
        {
            const bool paired = ch0 + 1 < n;
            const int ch1 = paired ? ch0 + 1 : ch0;
            const float* const reverb0 = dsp.reverbOutput[ch0].data() + start;
            const float* const reverb1 = dsp.reverbOutput[ch1].data() + start;
            const double* const dry0 = scratch.dryDelayed[ch0];
            const double* const dry1 = scratch.dryDelayed[ch1];
            const auto& decimated = scratch.decimated[ch0 / 2];
            Sample* const out0 = out[ch0] + start;
            Sample* const out1 = out[ch1] + start;

            Pair dcState { dsp.dcBlockerState[ch0], dsp.dcBlockerState[ch1] };
            for (int i = 0; i < length; ++i)
            {
                const double* gains = scratch.outputGains[i];
                const Pair dec = paired ? both (decimated[i]) : splat (decimated[i][0]);
                const Pair reverb { (double) reverb0[i], (double) reverb1[i] };
                Pair y = (dec + reverb * gains[1]) / gains[2] * gains[3];

                // Above the range: its top; below: its bottom; not a number: 0.
                const PairBits above = (PairBits) (y > clipHigh), within = (PairBits) (y >= clipLow);
                const PairBits below = (PairBits) (y < clipLow) & (PairBits) clipLow;
                const PairBits inside = (within & (PairBits) y) | (~within & below);
                y = (Pair) ((above & (PairBits) clipHigh) | (~above & inside));
                const Pair c = c0 + c1 * y + c2 * y * y + c3 * y * y * y;

                const Pair z = dcB0 * c + dcState;
                dcState = dcB1 * c - dcA1 * z;

                const Pair level = magnitude (z * meterGain);
                candidates[i] = std::max (candidates[i], level[0]);
                if (paired)
                    candidates[i] = std::max (candidates[i], level[1]);

                const Pair dry { dry0[i], dry1[i] };
                const Pair mixed = dry + gains[0] * (z - dry);
                out0[i] = (Sample) mixed[0];
                if (paired)
                    out1[i] = (Sample) mixed[1];
            }
            dsp.dcBlockerState[ch0] = dcState[0];
            if (paired)
                dsp.dcBlockerState[ch1] = dcState[1];
        }

        for (int i = 0; i < length; ++i)
            updateMeter (dsp, candidates[i]);
    }

private:
    KV637Dsp& dsp;
    const Scratch& scratch;
    const int numChannelsInUse;
};

} // namespace VLM::Chain
