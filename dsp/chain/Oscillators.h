#pragma once

#include "dsp/Constants.h"
#include "dsp/KV637Dsp.h"
#include "dsp/chain/CpuFeatures.h"
#include "dsp/chain/DropoutPhase.h"
#include "dsp/chain/OscillatorSines.h"
#include "dsp/chain/Scratch.h"

#include <algorithm>
#include <limits>

namespace VLM::Chain
{

/** The hum, dropout and wow oscillators of a stretch: every sub-sample's hum and wow delay
    for each channel, and the dropout sine's phase for the dropout counter.

    Shortcut (exact): all channel slots of an oscillator step together, so one sine serves
    every channel (lockstep); only if some slot's time was set apart does each channel take
    its own step. Guarded by SignalChain.OscillatorsGiveTheSameNumbersInLockstepAndStepPerSlot,
    SignalChain.ChannelsBeyondTheFirstPairAreProcessedAlike and Sine.FourLanesGiveTheNumbersOfTwo. */
class Oscillators
{
public:
    /** What else stands still through a block. The control pass holds it in a local, which
        the stores into the scratch and the engine cannot be taken to change, and hands it on. */
    struct Fixed
    {
        bool wide;
        double maxWowDelay;
    };

    /** The oscillators' shared times while they run in lockstep; the control pass works on
        a local copy through a stretch. */
    struct Phases
    {
        SineOscillator::SharedPhase hum, dropout, wow[3];
    };

    Oscillators (KV637Dsp& dspToUse, Scratch& scratchToUse) noexcept
        : dsp (dspToUse),
          scratch (scratchToUse),
          fixed (fixedFor (dspToUse)),
          shared { dspToUse.humOscillator.sharedPhase(),
                   dspToUse.dropoutOscillator.sharedPhase(),
                   { dspToUse.wowLfos[0].sharedPhase(), dspToUse.wowLfos[1].sharedPhase(), dspToUse.wowLfos[2].sharedPhase() } }
    {
    }

    /** Whether every oscillator's first numChannels slots share one time. */
    static bool runInLockstep (const KV637Dsp& dsp, int numChannels) noexcept
    {
        return dsp.humOscillator.sharesOneTime (numChannels) && dsp.dropoutOscillator.sharesOneTime (numChannels)
               && dsp.wowLfos[0].sharesOneTime (numChannels) && dsp.wowLfos[1].sharesOneTime (numChannels)
               && dsp.wowLfos[2].sharesOneTime (numChannels);
    }

    Fixed settings() const noexcept { return fixed; }
    Phases phases() const noexcept { return shared; }
    void keep (const Phases& ph) noexcept { shared = ph; }

    /** The three wow LFOs run at the one common rate. The same rate gives the same period and
        speed, so they are worked out again only when the rate has moved. */
    [[gnu::always_inline]] void setWowRate (Phases& ph, double wowRateHz) noexcept
    {
        if (wowRateHz == wowRateSet)
            return;
        wowRateSet = wowRateHz;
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
    [[gnu::always_inline]] void step (const ControlShape& c, const Fixed& f, Phases& ph, int i,
                                      DropoutPhase (&dropout)[maxFactor][numSlots]) noexcept
    {
        const int first = i * c.factor;
        const double wowDepth = scratch.hostSteps[i].wowDepth;
        if (c.lockstep)
        {
            for (int k = 0; k < c.factor; ++k)
            {
                double* arguments = scratch.oscillatorPhase[first + k];
                arguments[0] = ph.hum.argument();
                ph.hum.advance();
                for (int lfo = 0; lfo < 3; ++lfo)
                {
                    arguments[1 + lfo] = ph.wow[lfo].argument();
                    ph.wow[lfo].advance();
                }

                if (c.dropouts)
                    dropout[k][0].classify (ph.dropout.argument());
                ph.dropout.advance();
            }
            return;
        }

        for (int k = 0; k < c.factor; ++k)
        {
            double* humAt = scratch.hum[first + k];
            double* wowAt = scratch.wowDelay[first + k];
            for (int ch = 0; ch < c.n; ++ch)
            {
                humAt[ch] = dsp.humAmplitude * dsp.humOscillator.step (ch);
                double l[3];
                for (int lfo = 0; lfo < 3; ++lfo)
                    l[lfo] = dsp.wowLfos[lfo].step (ch);
                wowAt[ch] = wowDelayOf (l, wowDepth, f.maxWowDelay);
                dropout[k][ch].setValue (dsp.dropoutOscillator.step (ch));
            }
            if (c.n < numSlots)
                humAt[c.n] = wowAt[c.n] = 0.0;
        }
    }

    /** The lockstep oscillators' sines of the whole stretch, and from them the hum and the
        wow delay of every sub-sample. */
    void takeSines (const ControlShape& c, const Fixed& f, int length) noexcept
    {
        oscillatorHumAndWow (scratch.oscillatorPhase, scratch.hostSteps, length,
                             { c.factor, c.n, dsp.humAmplitude, f.maxWowDelay }, scratch.oscillatorSine, scratch.hum,
                             scratch.wowDelay, f.wide);
    }

    /** Hands the shared times back to the engine. */
    void finish (const ControlShape& c) noexcept
    {
        if (! c.lockstep)
            return;
        dsp.humOscillator.storeSharedPhase (shared.hum, c.n);
        dsp.dropoutOscillator.storeSharedPhase (shared.dropout, c.n);
        for (int lfo = 0; lfo < 3; ++lfo)
            dsp.wowLfos[lfo].storeSharedPhase (shared.wow[lfo], c.n);
    }

private:
    static Fixed fixedFor (const KV637Dsp& dsp) noexcept
    {
        const double maxWowDelay = std::max (0, std::min (dsp.maxWowDelaySamples, dsp.wowFlutterDelay->length - 1));
        return { cpuRunsWideKernels(), maxWowDelay };
    }

    KV637Dsp& dsp;
    Scratch& scratch;
    const Fixed fixed;
    Phases shared;
    double wowRateSet = std::numeric_limits<double>::quiet_NaN(); // the rate setWowRate last set
};

} // namespace VLM::Chain
