#pragma once

#include "dsp/KV637Dsp.h"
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
        // Mono and stereo get their own forms, in which every channel's state stays in a
        // register through the stretch.
        if (numChannelsInUse == 2)
            runChannels<2> (out, start, length);
        else if (numChannelsInUse == 1)
            runChannels<1> (out, start, length);
        else
            runChannels<0> (out, start, length);
    }

private:
    KV637Dsp& dsp;
    const Scratch& scratch;
    const int numChannelsInUse;

    /** The stretch for fixedChannels channels (0: as many as are in use). The filter states
        are held in locals through the stretch and stored at its end, so that their
        sample-to-sample dependence does not pass through memory. */
    template <int fixedChannels, typename Sample>
    void runChannels (Sample* const* out, int start, int length) noexcept
    {
        // Locals, so that the output stores cannot be taken to change them.
        const double dcB0 = dsp.dcBlocker.b0, dcB1 = dsp.dcBlocker.b1, dcA1 = dsp.dcBlocker.a1;
        const double* const polynomial = dsp.outputPolynomial;
        const double c0 = polynomial[0], c1 = polynomial[1], c2 = polynomial[2], c3 = polynomial[3];
        const double clipLow = dsp.outputClipLow, clipHigh = dsp.outputClipHigh;
        const int n = fixedChannels > 0 ? fixedChannels : numChannelsInUse;
        constexpr double meterGain = 5.011872336272722; // +14 dB
        const BiquadCoefficients vu = dsp.vuFilter;

        double dcState[numSlots];
        for (int ch = 0; ch < n; ++ch)
            dcState[ch] = dsp.dcBlockerState[ch];
        double vuState[4] = { dsp.vuState[0], dsp.vuState[1], dsp.vuState[2], dsp.vuState[3] };

        double candidates[chunk];
        for (int i = 0; i < length; ++i)
        {
            const double* gains = scratch.outputGains[i];
            // The drive's divide as one reciprocal product for all channels.
            const double scale = gains[3] / gains[2];
            double candidate = 0.0;

            for (int ch = 0; ch < n; ++ch)
            {
                const double dec = scratch.decimated[ch / 2][i][ch % 2];
                double y = (dec + (double) dsp.reverbOutput[ch][(size_t) (start + i)] * gains[1]) * scale;
                y = y > clipHigh ? clipHigh : (y >= clipLow ? y : (y < clipLow ? clipLow : 0.0));
                const double c = c0 + c1 * y + c2 * y * y + c3 * y * y * y;

                const double z = dcB0 * c + dcState[ch];
                dcState[ch] = dcB1 * c - dcA1 * z;

                candidate = std::max (candidate, std::abs (z * meterGain));

                const double dry = scratch.dryDelayed[ch][i];
                out[ch][start + i] = (Sample) (dry + gains[0] * (z - dry));
            }
            candidates[i] = candidate;
        }

        // The meter in a loop of its own, where its states and coefficients fit in registers.
        for (int i = 0; i < length; ++i)
            dsp.vuLevel.store (meterStep (vu, candidates[i], vuState), std::memory_order_relaxed);

        for (int ch = 0; ch < n; ++ch)
            dsp.dcBlockerState[ch] = dcState[ch];
        std::copy (std::begin (vuState), std::end (vuState), dsp.vuState);
    }
};

} // namespace VLM::Chain
