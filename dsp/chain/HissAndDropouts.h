#pragma once

#include "dsp/Constants.h"
#include "dsp/KV637Dsp.h"
#include "dsp/Random.h"
#include "dsp/chain/CpuFeatures.h"
#include "dsp/chain/DropoutPhase.h"
#include "dsp/chain/HissDraws.h"
#include "dsp/chain/Scratch.h"

#include <algorithm>
#include <cstdint>

namespace VLM::Chain
{

/** The random draws of a stretch, taken from the block's reserved draws: ten for the hiss per
    channel and sub-sample, and the dropout counter's own draw. Dropouts: near the crest of
    the 4 Hz sine the counter climbs, and once per climb it takes a random step; left in the
    retune zone, it drags the tape treble down with the sine. */
class HissAndDropouts
{
public:
    /** What else stands still through a block; the control pass holds it in a local. */
    struct Fixed
    {
        bool wide;
        double rate, retuneLimit;
        double threshold, thresholdBelow, thresholdAbove;
    };

    /** Where the last retune of a host sample stands: sub-sample and dropout sine column. */
    struct Retune
    {
        int at = -1, column = 0;
    };

    HissAndDropouts (KV637Dsp& dspToUse, Scratch& scratchToUse, Random::BlockDraws& drawsToUse) noexcept
        : dsp (dspToUse),
          scratch (scratchToUse),
          random (drawsToUse),
          fixed (fixedFor (dspToUse))
    {
    }

    /** The most random draws a block of numSamples host samples can take: ten hiss draws per
        channel and sub-sample, and at most one dropout draw per channel and sub-sample. */
    static std::uint64_t drawBound (int numSamples, int oversamplingFactor, int numChannels) noexcept
    {
        return (std::uint64_t) numSamples * (std::uint64_t) oversamplingFactor * (std::uint64_t) numChannels
               * (std::uint64_t) (numHissDraws + 1);
    }

    Fixed settings() const noexcept { return fixed; }

    /** Where the block's draws stand; the control pass holds it in a local through a stretch
        and hands it back (keepState), so that the chain of draws does not pass through memory,
        where the stores of the draws' starts could alias it. */
    std::uint32_t state() const noexcept { return random.x; }
    void keepState (std::uint32_t x) noexcept { random.x = x; }

    /** The draws of host sample i in order of sub-sample and channel: ten for the hiss, then
        the dropout draw. Each channel's ten draws start where a jump of ten steps from the
        previous channel's start lands; the draws themselves follow for the whole stretch
        (sumHiss). In lockstep the one dropout sine's phases lie in column 0.

        With `channelsPerHost` fixed (sub-samples times channels), a host sample without a
        dropout draw only notes where its draws start and jumps over all of them in one
        lookup, so the chain of lookups from host sample to host sample is one long; its
        channels' sums follow from that start (sumHiss). Only a host sample with a dropout
        draw walks its channels' starts one by one, up to the draw and then to its end. */
    template <int channelsPerHost>
    [[gnu::always_inline]] Retune draw (const ControlShape& c, const Fixed& f, int i,
                                        const DropoutPhase (&dropout)[maxFactor][numSlots], std::uint32_t& state) noexcept
    {
        Retune retune;
        const int first = i * c.factor * c.n;
        const int count = c.factor * c.n;
        std::uint32_t x = state; // where the draws of channel `walked` start
        int walked = 0;
        bool drew = false;
        auto walkThrough = [this, first, &x, &walked] (int end)
        {
            for (; walked < end; ++walked)
            {
                scratch.drawStart[first + walked] = x;
                x = jumpTenDraws (x);
            }
        };

        for (int k = 0; k < c.factor; ++k)
        {
            for (int ch = 0; ch < c.n; ++ch)
            {
                const int column = c.lockstep ? 0 : ch;
                double& counter = dsp.dropoutCounter[ch];
                if (c.dropouts && dropout[k][column].atCrest)
                {
                    counter += 1.0;
                    if (counter == f.thresholdBelow)
                    {
                        walkThrough (k * c.n + ch + 1);
                        x = Random::xorshift (x);
                        counter += (double) (std::int32_t) x * Random::drawScale;
                        drew = true;
                    }
                }

                if (c.dropouts)
                {
                    if (counter >= f.thresholdAbove)
                        counter = 0.0;
                    if (counter >= f.threshold)
                        retune = { k, column };
                }
            }
        }

        if constexpr (channelsPerHost > 0)
        {
            hostStart[i] = state;
            if (! drew)
            {
                state = drawSteps<numHissDraws * channelsPerHost>.apply (state);
                return retune;
            }
            walkedHostSamples[walkedCount++] = i;
        }
        walkThrough (count);
        state = x;
        return retune;
    }

    /** Designs the tape treble at the dropout sine's depth, after the host sample's glides.
        Only the last retune of the host sample survives to the next smoothing step. */
    [[gnu::always_inline]] void applyRetune (const Fixed& f, Retune retune, DropoutPhase (&dropout)[maxFactor][numSlots]) noexcept
    {
        if (retune.at < 0)
            return;
        auto& phase = dropout[retune.at][retune.column];
        if (! phase.depthKnown)
            phase.resolve();

        const double fc = phase.depth * (dsp.smoothedValues[SmoothedParam::trebleCutoff] - 10.0) + 10.0;
        designFirstOrderLowPass (Constants::twoPi * std::min (fc, f.retuneLimit) / f.rate,
                                 dsp.targetValues + SmoothedParam::trebleFilter);
    }

    /** The hiss sums of the stretch. With an even channel count every pair's sums already lie
        side by side; else they are laid out by channel slot, so that a lone last channel has a
        silent partner. */
    template <int channelsPerHost>
    void sumHiss (const ControlShape& c, const Fixed& f, int length) noexcept
    {
        if constexpr (channelsPerHost > 0)
        {
            sumHostSampleHiss<channelsPerHost> (hostStart, length, scratch.drawSum, f.wide);
            for (int w = 0; w < walkedCount; ++w)
            {
                const int at = walkedHostSamples[w] * channelsPerHost;
                sumHissDraws (scratch.drawStart + at, channelsPerHost, scratch.drawSum + at, false);
            }
            walkedCount = 0;
        }
        else
            sumHissDraws (scratch.drawStart, length * c.factor * c.n, scratch.drawSum, f.wide);
        const bool pairedDraws = c.n % 2 == 0;
        scratch.hissSums = pairedDraws ? scratch.drawSum : &scratch.hissSum[0][0];
        scratch.hissStride = pairedDraws ? c.n : numSlots;
        if (! pairedDraws)
        {
            for (int m = 0; m < length * c.factor; ++m)
            {
                std::copy (scratch.drawSum + m * c.n, scratch.drawSum + (m + 1) * c.n, scratch.hissSum[m]);
                scratch.hissSum[m][c.n] = 0.0;
            }
        }
    }

private:
    static Fixed fixedFor (const KV637Dsp& dsp) noexcept
    {
        const double rate = dsp.oversamplingFactor * dsp.sampleRate;
        const double threshold = dsp.dropoutThreshold;
        return { cpuRunsWideKernels(), rate, 0.995 * rate / 2.0, threshold, threshold - 1.0, threshold + 1.0 };
    }

    KV637Dsp& dsp;
    Scratch& scratch;
    Random::BlockDraws& random;
    const Fixed fixed;
    std::uint32_t hostStart[chunk]; // where each host sample's draws start, with channelsPerHost fixed
    int walkedHostSamples[chunk];   // the host samples whose channels' starts were walked, for a dropout draw
    int walkedCount = 0;
};

} // namespace VLM::Chain
