#pragma once

#include "dsp/Constants.h"
#include "dsp/KV637Dsp.h"
#include "dsp/Random.h"
#include "dsp/chain/CpuFeatures.h"
#include "dsp/chain/DropoutPhase.h"
#include "dsp/chain/HissDraws.h"
#include "dsp/chain/OscillatorSines.h"
#include "dsp/chain/Scratch.h"
#include "dsp/chain/Smoothing.h"

#include <algorithm>

namespace VLM::Chain
{

/** The host-rate control of a stretch: smoothing and tape control, the latency ring, each
    host sample's settings, the oscillators and the random draws. None of it depends on the
    audio, so the tape path's stages then run one at a time over the whole stretch.

    Shortcuts (exact):
    - Within a block the tape control's inputs stand still (a pending tap is taken by the
      first call): after one full updateTape that took no tap, the later calls only re-arm
      (rearmTape). Guarded by SignalChain.BlockSizeLeavesTheOutputUnchanged and
      TapThroughProcessor.PressesOnBlockBoundaries.
    - All channel slots of an oscillator step together, so one sine serves every channel
      (lockstep); only if some slot's time was set apart does each channel take its own
      step. Guarded by SignalChain.ChannelsBeyondTheFirstPairAreProcessedAlike and
      Sine.FourLanesGiveTheNumbersOfTwo. */
class ControlPass
{
public:
    ControlPass (KV637Dsp& dspToUse, Scratch& scratchToUse, Random::BlockDraws& drawsToUse, int numChannels) noexcept
        : dsp (dspToUse), scratch (scratchToUse), random (drawsToUse), smoother (dspToUse), n (numChannels),
          factor (dspToUse.oversamplingFactor), rate (factor * dspToUse.sampleRate), retuneLimit (0.995 * rate / 2.0),
          dropouts (dspToUse.dropoutsEnabled), threshold ((double) dspToUse.dropoutThreshold),
          thresholdBelow ((double) dspToUse.dropoutThreshold - 1.0), thresholdAbove ((double) dspToUse.dropoutThreshold + 1.0),
          headDelayLimit (dspToUse.maxHeadDelaySamples()), wide (cpuRunsWideKernels()),
          lockstep (dspToUse.humOscillator.sharesOneTime (n) && dspToUse.dropoutOscillator.sharesOneTime (n)
                    && dspToUse.wowLfos[0].sharesOneTime (n) && dspToUse.wowLfos[1].sharesOneTime (n)
                    && dspToUse.wowLfos[2].sharesOneTime (n)),
          hum (dspToUse.humOscillator.sharedPhase()), dropoutSine (dspToUse.dropoutOscillator.sharedPhase()),
          wow { dspToUse.wowLfos[0].sharedPhase(), dspToUse.wowLfos[1].sharedPhase(), dspToUse.wowLfos[2].sharedPhase() }
    {
        shortestLine = std::min ({ dsp.headDelayLines[0]->length, dsp.headDelayLines[1]->length, dsp.headDelayLines[2]->length });
        const int wowLength = dsp.wowFlutterDelay->length;
        maxWowDelay = std::max (0, std::min (dsp.maxWowDelaySamples, wowLength - 1));
    }

    /** The most random draws a block of numSamples host samples can take: ten hiss draws per
        channel and sub-sample, and at most one dropout draw per channel and sub-sample. */
    static std::uint64_t drawBound (int numSamples, int oversamplingFactor, int numChannels) noexcept
    {
        return (std::uint64_t) numSamples * (std::uint64_t) oversamplingFactor * (std::uint64_t) numChannels
               * (std::uint64_t) (numHissDraws + 1);
    }

    /** Works out host samples start .. start + length: scratch.hostSteps, dryDelayed,
        outputGains, hum, wowDelay and the hiss sums. */
    void run (int start, int length) noexcept
    {
        for (int i = 0; i < length; ++i)
        {
            if (i == 0)
                smoother.survey();
            else
                smoother.stepMoving();
            if (tapeSettled)
                dsp.rearmTape();
            else
            {
                const bool tapTaken = dsp.tapPending;
                dsp.updateTape (headDelayLimit);
                tapeSettled = ! tapTaken;
            }
            dsp.countTap();

            delayInput (start + i, i);
            writeSettings (scratch.hostSteps[i]);

            DropoutPhase dropout[maxFactor][numSlots];
            stepOscillators (i, dropout);

            int retuneAt = -1, retuneColumn = 0;
            drawRandom (i, dropout, retuneAt, retuneColumn);

            for (int k = 0; k < factor; ++k)
                dsp.stepGlide();

            // Only the last retune of the host sample survives to the next smoothing step.
            if (retuneAt >= 0)
            {
                auto& phase = dropout[retuneAt][retuneColumn];
                if (! phase.depthKnown)
                    phase.resolve();

                const double fc = phase.depth * (dsp.smoothedValues[SmoothedParam::trebleCutoff] - 10.0) + 10.0;
                designFirstOrderLowPass (Constants::twoPi * std::min (fc, retuneLimit) / rate,
                                         dsp.targetValues + SmoothedParam::trebleFilter);
            }

            const double* s = dsp.smoothedValues;
            double* gains = scratch.outputGains[i];
            gains[0] = s[SmoothedParam::power];
            gains[1] = s[SmoothedParam::reverbLevel];
            gains[2] = s[SmoothedParam::outputDrive];
            gains[3] = s[SmoothedParam::outputOn];
        }

        if (lockstep)
            takeSines (length);
        sumDraws (length);
    }

    /** Hands the oscillators' shared times back to the engine. */
    void finish() noexcept
    {
        if (! lockstep)
            return;
        dsp.humOscillator.storeSharedPhase (hum, n);
        dsp.dropoutOscillator.storeSharedPhase (dropoutSine, n);
        for (int lfo = 0; lfo < 3; ++lfo)
            dsp.wowLfos[lfo].storeSharedPhase (wow[lfo], n);
    }

private:
    double wowDelayOf (double lfoSum, double depth) const noexcept
    {
        const double delay = lfoSum * depth;
        return delay > 0.0 ? std::min (delay, maxWowDelay) : 0.0;
    }

    double wowDelayOf (const double (&l)[3], double depth) const noexcept
    {
        return wowDelayOf ((l[0] * 0.5 + 0.5) + (l[1] * 0.5 + 0.5) + (l[2] * 0.5 + 0.5), depth);
    }

    /** The dry path's 32-sample latency ring. */
    [[gnu::always_inline]] void delayInput (int k, int i) noexcept
    {
        auto& latencyRing = *dsp.latencyDelay;
        for (int ch = 0; ch < n; ++ch)
        {
            scratch.dryDelayed[ch][i] = *latencyRing.oldestBeforeStore (ch);
            latencyRing.store (ch, dsp.inputBlock[ch][(size_t) k]);
            latencyRing.advance (ch);
        }
    }

    [[gnu::always_inline]] void writeSettings (Scratch::HostStep& step) noexcept
    {
        using namespace SmoothedParam;
        using Lanes::setBoth;
        const double* s = dsp.smoothedValues;

        setBoth (step.inputGain, s[inputGain]);
        setBoth (step.tapeSend, s[tapeSend]);
        setBoth (step.dryMix, s[dryPreampMix]);
        setBoth (step.dryGain, s[dryGain]);
        setBoth (step.echoVolume, s[echoVolume]);
        setBoth (step.headroom, s[headroom]);
        setBoth (step.headLimit, dsp.saturationRange * s[headroom]);
        setBoth (step.feedback, s[feedback]);
        setBoth (step.head1Active, s[head1Active]);
        setBoth (step.hiss, { dsp.hissShelf.b0, dsp.hissShelf.b1, dsp.hissShelf.a1 });
        setBoth (step.treble, s + trebleFilter);
        setBoth (step.bassCut, s + bassCutFilter);
        setBoth (step.lowShelf, s + bassShelf);
        setBoth (step.highShelf, s + trebleShelf);
        step.floorLevel = s[floorLevel];
        step.wowDepth = s[wowDepth];

        for (int head = 0; head < 3; ++head)
        {
            for (int ch = 0; ch < n; ++ch)
            {
                step.pan[head][ch] = s[headPanOf (head, ch)];
                step.gain[head][ch] = s[headGainOf (head, ch)];
            }
            if (n < numSlots)
                step.pan[head][n] = step.gain[head][n] = 0.0;

            double d = s[headDelayOf (head)];
            d = d > 0.0 ? std::min (d, (double) (shortestLine - 2)) : 0.0;
            step.delayWhole[head] = (int) d;
            setBoth (step.delayFraction[head], d - step.delayWhole[head]);
        }

        // The three wow LFOs run at the one common rate.
        const double wowRateHz = s[wowRate];
        const double wowPeriod = 1.0 / wowRateHz, wowRadians = wowRateHz * Constants::twoPi;
        for (int lfo = 0; lfo < 3; ++lfo)
        {
            dsp.wowLfos[lfo].frequency = wowRateHz;
            dsp.wowLfos[lfo].period = wowPeriod;
            wow[lfo].radiansPerSecond = wowRadians;
            wow[lfo].period = wowPeriod;
        }
    }

    /** The oscillators for all sub-samples of host sample i. In lockstep only the sine
        arguments are taken here and their sines follow for the whole stretch (takeSines);
        else each channel steps on its own. The dropout sine is only classified. */
    [[gnu::always_inline]] void stepOscillators (int i, DropoutPhase (&dropout)[maxFactor][numSlots]) noexcept
    {
        const int first = i * factor;
        const double wowDepth = scratch.hostSteps[i].wowDepth;
        if (lockstep)
        {
            // Locals, which the stores into the scratch cannot change.
            auto humPhase = hum, dropoutPhase = dropoutSine;
            SineOscillator::SharedPhase wowPhase[3] = { wow[0], wow[1], wow[2] };
            for (int k = 0; k < factor; ++k)
            {
                double* phases = scratch.oscillatorPhase[first + k];
                phases[0] = humPhase.argument();
                humPhase.advance();
                for (int lfo = 0; lfo < 3; ++lfo)
                {
                    phases[1 + lfo] = wowPhase[lfo].argument();
                    wowPhase[lfo].advance();
                }

                if (dropouts)
                    dropout[k][0].classify (dropoutPhase.argument());
                dropoutPhase.advance();
            }
            hum = humPhase;
            dropoutSine = dropoutPhase;
            for (int lfo = 0; lfo < 3; ++lfo)
                wow[lfo] = wowPhase[lfo];
            return;
        }

        for (int k = 0; k < factor; ++k)
        {
            double* humAt = scratch.hum[first + k];
            double* wowAt = scratch.wowDelay[first + k];
            for (int ch = 0; ch < n; ++ch)
            {
                humAt[ch] = dsp.humAmplitude * dsp.humOscillator.step (ch);
                double l[3];
                for (int lfo = 0; lfo < 3; ++lfo)
                    l[lfo] = dsp.wowLfos[lfo].step (ch);
                wowAt[ch] = wowDelayOf (l, wowDepth);
                dropout[k][ch].setValue (dsp.dropoutOscillator.step (ch));
            }
            if (n < numSlots)
                humAt[n] = wowAt[n] = 0.0;
        }
    }

    /** The random draws of host sample i in order of sub-sample and channel: ten for the
        hiss, then the dropout draw. Each channel's ten draws start where a jump of ten steps
        from the previous channel's start lands; the draws themselves follow for the whole
        stretch (sumDraws). Dropouts: near the crest of the 4 Hz sine the counter climbs, and
        once per climb it takes a random step; left in the retune zone, it drags the tape
        treble down with the sine. */
    [[gnu::always_inline]] void drawRandom (int i, const DropoutPhase (&dropout)[maxFactor][numSlots], int& retuneAt, int& retuneColumn) noexcept
    {
        const int first = i * factor;
        std::uint32_t start = random.x;
        for (int k = 0; k < factor; ++k)
        {
            for (int ch = 0; ch < n; ++ch)
            {
                const int column = lockstep ? 0 : ch;
                double& counter = dsp.dropoutCounter[ch];
                bool dropoutDraw = false;
                if (dropouts && dropout[k][column].atCrest)
                {
                    counter += 1.0;
                    dropoutDraw = counter == thresholdBelow;
                }

                scratch.drawStart[(first + k) * n + ch] = start;
                start = jumpTenDraws (start);
                if (dropoutDraw)
                {
                    start = Random::xorshift (start);
                    counter += (double) (std::int32_t) start * Random::drawScale;
                }

                if (dropouts)
                {
                    if (counter >= thresholdAbove)
                        counter = 0.0;
                    if (counter >= threshold)
                    {
                        retuneAt = k;
                        retuneColumn = column;
                    }
                }
            }
        }
        random.x = start;
    }

    /** The lockstep oscillators' sines of the whole stretch, and from them the hum and the
        wow delay of every sub-sample. Every sub-sample's work here stands on its own, so the
        processor overlaps them. */
    void takeSines (int length) noexcept
    {
        oscillatorSines (scratch.oscillatorPhase, length * factor, scratch.oscillatorSine, wide);
        for (int i = 0; i < length; ++i)
        {
            const auto& step = scratch.hostSteps[i];
            for (int m = i * factor; m < (i + 1) * factor; ++m)
            {
                const double* sines = scratch.oscillatorSine[m];
                const double humNow = step.floorLevel != 0.0 ? dsp.humAmplitude * sines[0] : 0.0;

                double l[3] = { 0.0, 0.0, 0.0 };
                if (step.wowDepth != 0.0)
                {
                    l[0] = sines[1];
                    l[1] = sines[2];
                    l[2] = sines[3];
                }
                const double wowNow = wowDelayOf (l, step.wowDepth);

                double* humAt = scratch.hum[m];
                double* wowAt = scratch.wowDelay[m];
                for (int ch = 0; ch < n; ++ch)
                {
                    humAt[ch] = humNow;
                    wowAt[ch] = wowNow;
                }
                if (n < numSlots)
                    humAt[n] = wowAt[n] = 0.0;
            }
        }
    }

    /** The hiss sums of the stretch. With an even channel count every pair's sums already lie
        side by side; else they are laid out by channel slot, so that a lone last channel has a
        silent partner. */
    void sumDraws (int length) noexcept
    {
        sumHissDraws (scratch.drawStart, length * factor * n, scratch.drawSum, wide);
        const bool pairedDraws = n % 2 == 0;
        scratch.hissSums = pairedDraws ? scratch.drawSum : &scratch.hissSum[0][0];
        scratch.hissStride = pairedDraws ? n : numSlots;
        if (! pairedDraws)
        {
            for (int m = 0; m < length * factor; ++m)
            {
                std::copy (scratch.drawSum + m * n, scratch.drawSum + (m + 1) * n, scratch.hissSum[m]);
                scratch.hissSum[m][n] = 0.0;
            }
        }
    }

    KV637Dsp& dsp;
    Scratch& scratch;
    Random::BlockDraws& random;
    Smoother smoother;
    const int n, factor;
    const double rate, retuneLimit;
    const bool dropouts;
    const double threshold, thresholdBelow, thresholdAbove;
    const double headDelayLimit;
    const bool wide, lockstep;
    SineOscillator::SharedPhase hum, dropoutSine, wow[3];
    int shortestLine = 0;
    double maxWowDelay = 0.0;
    bool tapeSettled = false;
};

} // namespace VLM::Chain
