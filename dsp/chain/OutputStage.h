#pragma once

#include "dsp/KV637Dsp.h"
#include "dsp/Pair.h"
#include "dsp/chain/Scratch.h"

#include <algorithm>
#include <cmath>

namespace VLM::Chain
{

/** One step of the meter's detector on the loudest channel's candidate: returns the level.
    `state` holds the last two inputs, then the last two (clamped) outputs. The feedback
    through the newest output is summed last, so that only one product and one difference
    stand between two steps. */
inline double meterStep (const BiquadCoefficients& f, double candidate, double (&state)[4]) noexcept
{
    const double x = std::abs (candidate);
    const double y = ((f.b0 * x + f.b1 * state[0]) + (f.b2 * state[1] - f.a2 * state[3])) - f.a1 * state[2];
    state[3] = state[2];
    state[2] = std::clamp (y, 0.0, 1.0);
    state[1] = state[0];
    state[0] = x;
    return y;
}

/** The meter's step for one host sample, on the engine's own state. */
inline void updateMeter (KV637Dsp& dsp, double candidate) noexcept
{
    dsp.vuLevel.store (meterStep (dsp.vuFilter, candidate, dsp.vuState), std::memory_order_relaxed);
}

/** The host-rate end of the chain: the reverb mixed onto the decimated tape path, the output
    drive, clip and cubic, the DC blocker, the power cross-fade against the delayed dry input,
    and the meter. Reads scratch.decimated, dryDelayed and outputGains. */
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
        // Mono and stereo (one pair) get their own form, in which the pair's state stays in a
        // register through the stretch.
        if (numChannelsInUse <= 2)
            runPairs<1> (out, start, length);
        else
            runPairs<0> (out, start, length);
    }

private:
    KV637Dsp& dsp;
    const Scratch& scratch;
    const int numChannelsInUse;

    /** The stretch for fixedPairs pairs of channels (0: as many as are in use), both channels
        of a pair in the lanes of one vector with the same operations as one channel alone, so
        each lane's numbers are those of its channel. The filter states are held in locals
        through the stretch and stored at its end, so that their sample-to-sample dependence
        does not pass through memory; the meter's detector runs in the same loop, its chain
        beside the DC blockers'. The idle lane of a lone last channel reads silence, and its
        output is neither stored nor metered. */
    template <int fixedPairs, typename Sample>
    void runPairs (Sample* const* out, int start, int length) noexcept
    {
        using Lanes::splat;
        const int n = numChannelsInUse;
        const int pairs = fixedPairs > 0 ? fixedPairs : (n + 1) / 2;
        const bool lastPairFull = n % 2 == 0;

        // Locals, so that the output stores cannot be taken to change them.
        const Pair dcB0 = splat (dsp.dcBlocker.b0), dcB1 = splat (dsp.dcBlocker.b1), dcA1 = splat (dsp.dcBlocker.a1);
        const double* const polynomial = dsp.outputPolynomial;
        const Pair c0 = splat (polynomial[0]), c1 = splat (polynomial[1]), c2 = splat (polynomial[2]), c3 = splat (polynomial[3]);
        const Pair clipLow = splat (dsp.outputClipLow), clipHigh = splat (dsp.outputClipHigh);
        const Pair meterGain = splat (5.011872336272722); // +14 dB
        // Keeps the idle lane of the last pair out of the meter (its level counts as 0).
        const PairBits lastPairMeterMask { -1, lastPairFull ? -1 : 0 };
        const BiquadCoefficients vu = dsp.vuFilter;

        Pair dcState[numPairs];
        for (int p = 0; p < pairs; ++p)
        {
            const int ch = 2 * p;
            dcState[p] = Pair { dsp.dcBlockerState[ch], ch + 1 < n ? dsp.dcBlockerState[ch + 1] : 0.0 };
        }
        double vuState[4] = { dsp.vuState[0], dsp.vuState[1], dsp.vuState[2], dsp.vuState[3] };
        double level = 0.0;

        for (int i = 0; i < length; ++i)
        {
            const double* gains = scratch.outputGains[i];
            // The drive's divide as one reciprocal product for all channels.
            const Pair scale = splat (gains[3] / gains[2]);
            const Pair reverbLevel = splat (gains[1]), power = splat (gains[0]);
            const size_t at = (size_t) (start + i);
            Pair loudest = splat (0.0);

            for (int p = 0; p < pairs; ++p)
            {
                const int ch = 2 * p;
                const bool full = p + 1 < pairs || lastPairFull;
                const Pair dec = Lanes::both (scratch.decimated[p][i]);
                const Pair reverb { (double) dsp.reverbOutput[ch][at], full ? (double) dsp.reverbOutput[ch + 1][at] : 0.0 };
                Pair y = (dec + reverb * reverbLevel) * scale;

                // Clipped to [clipLow, clipHigh], which straddle 0 (prepare picks a root of the
                // cubic below 0 and one above); a NaN gives 0.
                y = Lanes::zeroIfNaN (Lanes::maxOf (clipLow, Lanes::minOf (clipHigh, y)));
                const Pair c = c0 + c1 * y + c2 * y * y + c3 * y * y * y;

                const Pair z = dcB0 * c + dcState[p];
                dcState[p] = dcB1 * c - dcA1 * z;

                // The larger of the candidates, as std::max over the channels in turn would
                // pick it (a NaN is passed over).
                Pair candidate = Lanes::magnitude (z * meterGain);
                if (p + 1 == pairs)
                    candidate = (Pair) ((PairBits) candidate & lastPairMeterMask);
                loudest = Lanes::maxOf (candidate, loudest);

                const Pair dry { scratch.dryDelayed[ch][i], full ? scratch.dryDelayed[ch + 1][i] : 0.0 };
                const Pair mixed = dry + power * (z - dry);
                out[ch][at] = (Sample) mixed[0];
                if (full)
                    out[ch + 1][at] = (Sample) mixed[1];
            }

            level = meterStep (vu, std::max (loudest[0], loudest[1]), vuState);
        }

        dsp.vuLevel.store (level, std::memory_order_relaxed);
        for (int ch = 0; ch < n; ++ch)
            dsp.dcBlockerState[ch] = dcState[ch / 2][ch % 2];
        for (int k = 0; k < 4; ++k)
            dsp.vuState[k] = vuState[k];
    }
};

} // namespace VLM::Chain
