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
    /** What stands still through a block. run() copies it into a local, which the stores
        into the scratch and the engine cannot be taken to change, and hands that to the steps. */
    struct Fixed
    {
        int n, factor;
        double rate, retuneLimit;
        bool dropouts;
        double threshold, thresholdBelow, thresholdAbove;
        double headDelayLimit;
        bool wide, lockstep;
        int shortestLine;
        double maxWowDelay;
    };

    /** The oscillators' shared times while they run in lockstep; run() works on a local copy. */
    struct Phases
    {
        SineOscillator::SharedPhase hum, dropout, wow[3];
    };

    static Fixed fixedFor (const KV637Dsp& dsp, int n) noexcept
    {
        const int factor = dsp.oversamplingFactor;
        const double rate = factor * dsp.sampleRate;
        const double threshold = dsp.dropoutThreshold;
        const bool lockstep = dsp.humOscillator.sharesOneTime (n) && dsp.dropoutOscillator.sharesOneTime (n)
                              && dsp.wowLfos[0].sharesOneTime (n) && dsp.wowLfos[1].sharesOneTime (n)
                              && dsp.wowLfos[2].sharesOneTime (n);
        const int shortestLine = std::min ({ dsp.headDelayLines[0]->length, dsp.headDelayLines[1]->length, dsp.headDelayLines[2]->length });
        const double maxWowDelay = std::max (0, std::min (dsp.maxWowDelaySamples, dsp.wowFlutterDelay->length - 1));
        return { n, factor, rate, 0.995 * rate / 2.0, dsp.dropoutsEnabled, threshold, threshold - 1.0, threshold + 1.0,
                 dsp.maxHeadDelaySamples(), cpuRunsWideKernels(), lockstep, shortestLine, maxWowDelay };
    }

public:
    ControlPass (KV637Dsp& dspToUse, Scratch& scratchToUse, Random::BlockDraws& drawsToUse, int numChannels) noexcept
        : dsp (dspToUse), scratch (scratchToUse), random (drawsToUse), smoother (dspToUse), fixed (fixedFor (dspToUse, numChannels)),
          phases { dspToUse.humOscillator.sharedPhase(), dspToUse.dropoutOscillator.sharedPhase(),
                   { dspToUse.wowLfos[0].sharedPhase(), dspToUse.wowLfos[1].sharedPhase(), dspToUse.wowLfos[2].sharedPhase() } }
    {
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
        const Fixed f = fixed;
        Phases ph = phases;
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
                dsp.updateTape (f.headDelayLimit);
                tapeSettled = ! tapTaken;
            }
            dsp.countTap();

            delayInput (f, start + i, i);
            writeSettings (f, ph, scratch.hostSteps[i]);

            DropoutPhase dropout[maxFactor][numSlots];
            stepOscillators (f, ph, i, dropout);

            int retuneAt = -1, retuneColumn = 0;
            drawRandom (f, i, dropout, retuneAt, retuneColumn);

            for (int k = 0; k < f.factor; ++k)
                dsp.stepGlide();

            // Only the last retune of the host sample survives to the next smoothing step.
            if (retuneAt >= 0)
            {
                auto& phase = dropout[retuneAt][retuneColumn];
                if (! phase.depthKnown)
                    phase.resolve();

                const double fc = phase.depth * (dsp.smoothedValues[SmoothedParam::trebleCutoff] - 10.0) + 10.0;
                designFirstOrderLowPass (Constants::twoPi * std::min (fc, f.retuneLimit) / f.rate,
                                         dsp.targetValues + SmoothedParam::trebleFilter);
            }

            const double* s = dsp.smoothedValues;
            double* gains = scratch.outputGains[i];
            gains[0] = s[SmoothedParam::power];
            gains[1] = s[SmoothedParam::reverbLevel];
            gains[2] = s[SmoothedParam::outputDrive];
            gains[3] = s[SmoothedParam::outputOn];
        }

        phases = ph;

        if (f.lockstep)
            takeSines (f, length);
        sumDraws (f, length);
    }

    /** Hands the oscillators' shared times back to the engine. */
    void finish() noexcept
    {
        const Fixed f = fixed;
        if (! f.lockstep)
            return;
        dsp.humOscillator.storeSharedPhase (phases.hum, f.n);
        dsp.dropoutOscillator.storeSharedPhase (phases.dropout, f.n);
        for (int lfo = 0; lfo < 3; ++lfo)
            dsp.wowLfos[lfo].storeSharedPhase (phases.wow[lfo], f.n);
    }

private:
    /** The wow delay for the three LFOs' values at a depth, within limit. */
    static double wowDelayOf (const double (&l)[3], double depth, double limit) noexcept
    {
        const double delay = ((l[0] * 0.5 + 0.5) + (l[1] * 0.5 + 0.5) + (l[2] * 0.5 + 0.5)) * depth;
        return delay > 0.0 ? std::min (delay, limit) : 0.0;
    }

    /** The dry path's 32-sample latency ring. */
    [[gnu::always_inline]] void delayInput (const Fixed& f, int k, int i) noexcept
    {
        auto& latencyRing = *dsp.latencyDelay;
        for (int ch = 0; ch < f.n; ++ch)
        {
            scratch.dryDelayed[ch][i] = *latencyRing.oldestBeforeStore (ch);
            latencyRing.store (ch, dsp.inputBlock[ch][(size_t) k]);
            latencyRing.advance (ch);
        }
    }

    [[gnu::always_inline]] void writeSettings (const Fixed& f, Phases& ph, Scratch::HostStep& step) noexcept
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
            for (int ch = 0; ch < f.n; ++ch)
            {
                step.pan[head][ch] = s[headPanOf (head, ch)];
                step.gain[head][ch] = s[headGainOf (head, ch)];
            }
            if (f.n < numSlots)
                step.pan[head][f.n] = step.gain[head][f.n] = 0.0;

            double d = s[headDelayOf (head)];
            d = d > 0.0 ? std::min (d, (double) (f.shortestLine - 2)) : 0.0;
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
            ph.wow[lfo].radiansPerSecond = wowRadians;
            ph.wow[lfo].period = wowPeriod;
        }
    }

    /** The oscillators for all sub-samples of host sample i. In lockstep only the sine
        arguments are taken here and their sines follow for the whole stretch (takeSines);
        else each channel steps on its own. The dropout sine is only classified. */
    [[gnu::always_inline]] void stepOscillators (const Fixed& f, Phases& ph, int i, DropoutPhase (&dropout)[maxFactor][numSlots]) noexcept
    {
        const int first = i * f.factor;
        const double wowDepth = scratch.hostSteps[i].wowDepth;
        if (f.lockstep)
        {
            for (int k = 0; k < f.factor; ++k)
            {
                double* arguments = scratch.oscillatorPhase[first + k];
                arguments[0] = ph.hum.argument();
                ph.hum.advance();
                for (int lfo = 0; lfo < 3; ++lfo)
                {
                    arguments[1 + lfo] = ph.wow[lfo].argument();
                    ph.wow[lfo].advance();
                }

                if (f.dropouts)
                    dropout[k][0].classify (ph.dropout.argument());
                ph.dropout.advance();
            }
            return;
        }

        for (int k = 0; k < f.factor; ++k)
        {
            double* humAt = scratch.hum[first + k];
            double* wowAt = scratch.wowDelay[first + k];
            for (int ch = 0; ch < f.n; ++ch)
            {
                humAt[ch] = dsp.humAmplitude * dsp.humOscillator.step (ch);
                double l[3];
                for (int lfo = 0; lfo < 3; ++lfo)
                    l[lfo] = dsp.wowLfos[lfo].step (ch);
                wowAt[ch] = wowDelayOf (l, wowDepth, f.maxWowDelay);
                dropout[k][ch].setValue (dsp.dropoutOscillator.step (ch));
            }
            if (f.n < numSlots)
                humAt[f.n] = wowAt[f.n] = 0.0;
        }
    }

    /** The random draws of host sample i in order of sub-sample and channel: ten for the
        hiss, then the dropout draw. Each channel's ten draws start where a jump of ten steps
        from the previous channel's start lands; the draws themselves follow for the whole
        stretch (sumDraws). Dropouts: near the crest of the 4 Hz sine the counter climbs, and
        once per climb it takes a random step; left in the retune zone, it drags the tape
        treble down with the sine. */
    [[gnu::always_inline]] void drawRandom (const Fixed& f, int i, const DropoutPhase (&dropout)[maxFactor][numSlots], int& retuneAt, int& retuneColumn) noexcept
    {
        const int first = i * f.factor;
        std::uint32_t start = random.x;
        for (int k = 0; k < f.factor; ++k)
        {
            for (int ch = 0; ch < f.n; ++ch)
            {
                const int column = f.lockstep ? 0 : ch;
                double& counter = dsp.dropoutCounter[ch];
                bool dropoutDraw = false;
                if (f.dropouts && dropout[k][column].atCrest)
                {
                    counter += 1.0;
                    dropoutDraw = counter == f.thresholdBelow;
                }

                scratch.drawStart[(first + k) * f.n + ch] = start;
                start = jumpTenDraws (start);
                if (dropoutDraw)
                {
                    start = Random::xorshift (start);
                    counter += (double) (std::int32_t) start * Random::drawScale;
                }

                if (f.dropouts)
                {
                    if (counter >= f.thresholdAbove)
                        counter = 0.0;
                    if (counter >= f.threshold)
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
    void takeSines (const Fixed& f, int length) noexcept
    {
        oscillatorSines (scratch.oscillatorPhase, length * f.factor, scratch.oscillatorSine, f.wide);
        for (int i = 0; i < length; ++i)
        {
            const auto& step = scratch.hostSteps[i];
            for (int m = i * f.factor; m < (i + 1) * f.factor; ++m)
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
                const double wowNow = wowDelayOf (l, step.wowDepth, f.maxWowDelay);

                double* humAt = scratch.hum[m];
                double* wowAt = scratch.wowDelay[m];
                for (int ch = 0; ch < f.n; ++ch)
                {
                    humAt[ch] = humNow;
                    wowAt[ch] = wowNow;
                }
                if (f.n < numSlots)
                    humAt[f.n] = wowAt[f.n] = 0.0;
            }
        }
    }

    /** The hiss sums of the stretch. With an even channel count every pair's sums already lie
        side by side; else they are laid out by channel slot, so that a lone last channel has a
        silent partner. */
    void sumDraws (const Fixed& f, int length) noexcept
    {
        sumHissDraws (scratch.drawStart, length * f.factor * f.n, scratch.drawSum, f.wide);
        const bool pairedDraws = f.n % 2 == 0;
        scratch.hissSums = pairedDraws ? scratch.drawSum : &scratch.hissSum[0][0];
        scratch.hissStride = pairedDraws ? f.n : numSlots;
        if (! pairedDraws)
        {
            for (int m = 0; m < length * f.factor; ++m)
            {
                std::copy (scratch.drawSum + m * f.n, scratch.drawSum + (m + 1) * f.n, scratch.hissSum[m]);
                scratch.hissSum[m][f.n] = 0.0;
            }
        }
    }

    KV637Dsp& dsp;
    Scratch& scratch;
    Random::BlockDraws& random;
    Smoother smoother;
    const Fixed fixed;
    Phases phases;
    bool tapeSettled = false;
};

} // namespace VLM::Chain
