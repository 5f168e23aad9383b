#pragma once

#include "dsp/KV637Dsp.h"
#include "dsp/Random.h"
#include "dsp/chain/DropoutPhase.h"
#include "dsp/chain/Filters.h"
#include "dsp/chain/HissAndDropouts.h"
#include "dsp/chain/Oscillators.h"
#include "dsp/chain/Saturator.h"
#include "dsp/chain/Scratch.h"
#include "dsp/chain/Smoothing.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <type_traits>

namespace VLM::Chain
{

/** The host-rate control of a stretch: smoothing and tape control, the latency ring, each
    host sample's settings, and from them the oscillators (Oscillators) and the random draws
    (HissAndDropouts). None of it depends on the audio, so the tape path's stages then run
    one at a time over the whole stretch.

    Shortcut (exact): within a block the tape control's inputs stand still (a pending tap is
    taken by the first call): after one full updateTape that took no tap, the later calls
    only re-arm (rearmTapeTargets, and rearmAndStepGlides in place of the glides' steps).
    Guarded by SignalChain.BlockSizeLeavesTheOutputUnchanged,
    TapeControl.GlideReArmAndStepsInOneCallMatchTheStepByStepForm and
    TapThroughProcessor.PressesOnBlockBoundaries. Once the tape control stands still as well
    (tapeStandsStill), the rest of a stretch re-arms and steps only the tape treble's filter. */
class ControlPass
{
    /** What else stands still through a block. run() copies it and its parts' settings into
        locals, which the stores into the scratch and the engine cannot be taken to change, and
        hands those to the steps. */
    struct Fixed
    {
        double headDelayLimit;
        double readLimit; // the longest delay a head's interpolated read takes from the shortest line
    };

    static ControlShape shapeFor (const KV637Dsp& dsp, int n) noexcept
    {
        return { n, dsp.oversamplingFactor, dsp.dropoutsEnabled, Oscillators::runInLockstep (dsp, n) };
    }

    static Fixed fixedFor (const KV637Dsp& dsp) noexcept
    {
        const int shortestLine =
            std::min ({ dsp.headDelayLines[0]->length, dsp.headDelayLines[1]->length, dsp.headDelayLines[2]->length });
        return { dsp.maxHeadDelaySamples(), (double) (shortestLine - 2) };
    }

public:
    ControlPass (KV637Dsp& dspToUse, Scratch& scratchToUse, Random::BlockDraws& drawsToUse, int numChannels) noexcept
        : dsp (dspToUse),
          scratch (scratchToUse),
          smoother (dspToUse),
          shape (shapeFor (dspToUse, numChannels)),
          fixed (fixedFor (dspToUse)),
          oscillators (dspToUse, scratchToUse),
          draws (dspToUse, scratchToUse, drawsToUse)
    {
    }

    /** Works out host samples start .. start + length: scratch.hostSteps, dryDelayed,
        outputGains, hum, wowDelay and the hiss sums. */
    void run (int start, int length) noexcept
    {
        // A stereo pair in lockstep, the usual shape, gets a form for each oversampling factor,
        // in which the loops over sub-samples and channels have fixed counts.
        if (shape.n == 2 && shape.lockstep)
        {
            if (shape.factor == 1)
                return runShaped<1, 2> (start, length);
            if (shape.factor == 2)
                return runShaped<2, 2> (start, length);
            if (shape.factor == 4)
                return runShaped<4, 2> (start, length);
        }
        runShaped<0, 0> (start, length);
    }

    /** Hands the oscillators' shared times back to the engine. */
    void finish() noexcept { oscillators.finish (shape); }

private:
    /** run() for an oversampling factor and a channel count fixed at compile time (0: as the
        shape has them); with a fixed channel count the oscillators run in lockstep. */
    template <int fixedFactor, int fixedChannels>
    void runShaped (int start, int length) noexcept
    {
        ControlShape c = shape;
        if constexpr (fixedFactor > 0)
            c.factor = fixedFactor;
        if constexpr (fixedChannels > 0)
        {
            c.n = fixedChannels;
            c.lockstep = true;
        }
        const Fixed f = fixed;
        const Oscillators::Fixed fo = oscillators.settings();
        const HissAndDropouts::Fixed fd = draws.settings();
        Oscillators::Phases ph = oscillators.phases();
        std::uint32_t drawState = draws.state();
        delayInput (c, start, length);

        // Shortcut (exact): no value's target but the tape control's changes within a block. So
        // when an earlier stretch of this block found no other value moving and every entry of
        // scratch.hostSteps holding its steady settings, those stand still here too: this
        // stretch neither surveys nor writes its first host sample's steady settings again.
        const bool steadyAlready = othersSteady && scratch.hostStepsSteady;
        Held held;
        StillTreble treble;
        auto hostSample = [&](int i, auto still, auto heldInPlace) __attribute__ ((always_inline))
        {
            constexpr bool tapeStill = decltype (still)::value;
            constexpr bool heldWritten = decltype (heldInPlace)::value;
            if constexpr (tapeStill)
                treble.step (smoother.stepCoefficient()); // no other value moves (othersSteady)
            else if (i == 0 && ! steadyAlready)
                smoother.survey();
            else
                smoother.stepMoving();

            // A re-arm of the glides waits for their steps, which it then takes in one go.
            const bool rearmGlides = tapeSettled;
            if constexpr (tapeStill)
                treble.rearm();
            else if (tapeSettled)
                dsp.rearmTapeTargets();
            else
            {
                const bool tapTaken = dsp.tapPending;
                dsp.updateTape (f.headDelayLimit);
                tapeSettled = ! tapTaken;
            }
            dsp.countTap();

            if constexpr (tapeStill)
                writeStillSettings<heldWritten> (held, treble.value, scratch.hostSteps[i]);
            else if (i == 0 && ! steadyAlready)
                writeFirstSettings (c, f);
            else if (othersSteady)
                writeMovingSettings (c, f, scratch.hostSteps[i]);
            else
                writeSettings (c, f, scratch.hostSteps[i]);
            if constexpr (! tapeStill)
                oscillators.setWowRate (ph, dsp.smoothedValues[SmoothedParam::wowRate]);

            DropoutPhase dropout[maxFactor][numSlots];
            oscillators.step (c, fo, ph, i, dropout);
            const auto retune = draws.draw<fixedFactor * fixedChannels> (c, fd, i, dropout, drawState);

            if constexpr (! tapeStill)
            {
                if (rearmGlides)
                    dsp.rearmAndStepGlides (c.factor);
                else
                    for (int k = 0; k < c.factor; ++k)
                        dsp.stepGlide();
            }
            draws.applyRetune (fd, retune, dropout);
            if constexpr (tapeStill)
                if (retune.at >= 0)
                    treble.takeRetune (dsp);

            double* gains = scratch.outputGains[i];
            if constexpr (tapeStill)
            {
                if constexpr (! heldWritten)
                    std::copy (std::begin (held.gains), std::end (held.gains), gains);
            }
            else
            {
                const double* s = dsp.smoothedValues;
                gains[0] = s[SmoothedParam::power];
                gains[1] = s[SmoothedParam::reverbLevel];
                gains[2] = s[SmoothedParam::outputDrive];
                gains[3] = s[SmoothedParam::outputOn];
            }
        };

        if (length > 0)
            hostSample (0, std::false_type {}, std::false_type {});
        if (tapeStandsStill())
        {
            // Shortcut (exact): where entries 1 .. chunk - 1 all hold one Held and it is this
            // stretch's, they are not written again.
            held = heldFrom (0);
            treble = StillTreble::from (dsp);
            const bool inPlace = scratch.hostStepsHeldAlike && sameHeld (held, heldFrom (1));
            if (inPlace)
                for (int i = 1; i < length; ++i)
                    hostSample (i, std::true_type {}, std::true_type {});
            else
                for (int i = 1; i < length; ++i)
                    hostSample (i, std::true_type {}, std::false_type {});
            scratch.hostStepsHeldAlike = inPlace || length == chunk;
            treble.handBack (dsp);
        }
        else
        {
            for (int i = 1; i < length; ++i)
                hostSample (i, std::false_type {}, std::false_type {});
            if (length > 1)
                scratch.hostStepsHeldAlike = false;
        }

        oscillators.keep (ph);
        draws.keepState (drawState);

        if (c.lockstep)
            oscillators.takeSines (c, fo, length);
        draws.sumHiss<fixedFactor * fixedChannels> (c, fd, length);
    }

    /** The dry path's 32-sample latency ring, channel by channel through the stretch. */
    void delayInput (const ControlShape& c, int start, int length) noexcept
    {
        auto& latencyRing = *dsp.latencyDelay;
        for (int ch = 0; ch < c.n; ++ch)
        {
            auto ring = latencyRing.view (ch);
            const double* const in = dsp.inputBlock[ch].data() + start;
            double* const delayed = scratch.dryDelayed[ch];
            for (int i = 0; i < length; ++i)
            {
                delayed[i] = *ring.latestBeforeStore (ring.length);
                ring.store (in[i]);
                ring.advance();
            }
            latencyRing.writePosition[ch] = ring.position;
        }
    }

    /** One host sample's settings. */
    [[gnu::always_inline]] void writeSettings (const ControlShape& c, const Fixed& f, Scratch::HostStep& step) noexcept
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
        setBoth (step.headPosition, positionScale (dsp.saturationIndexScale) / s[headroom]);
        setBoth (step.feedback, s[feedback]);
        setFirstOrderBoth (step.hiss, dsp.hissShelf);
        setFirstOrderBoth (step.bassCut, s + bassCutFilter);
        setSecondOrderBoth (step.lowShelf, s + bassShelf);
        setSecondOrderBoth (step.highShelf, s + trebleShelf);
        step.floorLevel = s[floorLevel];
        step.wowDepth = s[wowDepth];

        for (int head = 0; head < 3; ++head)
        {
            for (int ch = 0; ch < c.n; ++ch)
                step.echoGain[head][ch] = s[headPanOf (head, ch)] * s[headGainOf (head, ch)];
            if (c.n < numSlots)
                step.echoGain[head][c.n] = 0.0;
        }

        writeMovingSettings (c, f, step);
    }

    /** The settings that come from values the tape control writes within a block (head 1's
        switch, the tape treble and the head delays): these may move at any host sample. */
    [[gnu::always_inline]] void writeMovingSettings (const ControlShape&, const Fixed& f, Scratch::HostStep& step) noexcept
    {
        using namespace SmoothedParam;
        using Lanes::setBoth;
        const double* s = dsp.smoothedValues;

        // The smoother has just stored these values one by one.
        setBoth (step.head1Active, readAlone (s[head1Active]));
        writeTrebleSettings (step);
        for (int head = 0; head < 3; ++head)
        {
            double d = readAlone (s[headDelayOf (head)]);
            d = d > 0.0 ? std::min (d, f.readLimit) : 0.0;
            step.delayWhole[head] = (int) d;
            setBoth (step.delayFraction[head], d - step.delayWhole[head]);
        }
    }

    /** The tape treble's settings, from the values the smoother has just stored one by one. */
    [[gnu::always_inline]] void writeTrebleSettings (Scratch::HostStep& step) noexcept
    {
        using namespace SmoothedParam;
        const double* s = dsp.smoothedValues;
        const double treble[3] = { readAlone (s[trebleFilter]), readAlone (s[trebleFilter + 1]),
                                   readAlone (s[trebleFilter + 2]) };
        setFirstOrderBoth (step.treble, treble);
    }

    /** The values of retunedInBlock (the tape treble's b0, b1 and a1) and their targets,
        held in locals through a still stretch and handed back to the engine at its end: within
        it nothing else reads them. Its steps, re-arm and settings work as the engine's do. */
    struct StillTreble
    {
        static_assert (std::size (retunedInBlock) == 3 && retunedInBlock[0] == SmoothedParam::trebleFilter
                       && retunedInBlock[2] == SmoothedParam::trebleFilter + 2);

        double value[3], target[3], design[3];

        static StillTreble from (const KV637Dsp& engine) noexcept
        {
            StillTreble t;
            for (int j = 0; j < 3; ++j)
            {
                t.value[j] = engine.smoothedValues[retunedInBlock[j]];
                t.target[j] = engine.targetValues[retunedInBlock[j]];
                t.design[j] = engine.tapeToneDesign.trebleFilter[j];
            }
            return t;
        }

        [[gnu::always_inline]] void step (double k) noexcept
        {
            for (int j = 0; j < 3; ++j)
                value[j] = smoothingStep (value[j], target[j], k);
        }

        /** rearmTrebleFilterTargets; the engine's targets of b2 and a2 already hold the design's. */
        [[gnu::always_inline]] void rearm() noexcept { std::copy (std::begin (design), std::end (design), target); }

        /** The targets a dropout retune has just written into the engine's. */
        void takeRetune (const KV637Dsp& engine) noexcept
        {
            for (int j = 0; j < 3; ++j)
                target[j] = engine.targetValues[retunedInBlock[j]];
        }

        void handBack (KV637Dsp& engine) const noexcept
        {
            for (int j = 0; j < 3; ++j)
            {
                engine.smoothedValues[retunedInBlock[j]] = value[j];
                engine.targetValues[retunedInBlock[j]] = target[j];
            }
        }
    };

    /** What a host sample writes from values that stand still while the tape control does
        (tapeStandsStill): head 1's switch, the head delays and the output gains. */
    struct Held
    {
        double head1Active[2];
        double delayFraction[3][2];
        int delayWhole[3];
        double gains[4];
    };

    Held heldFrom (int i) const noexcept
    {
        const Scratch::HostStep& step = scratch.hostSteps[i];
        Held h;
        std::copy (std::begin (step.head1Active), std::end (step.head1Active), h.head1Active);
        std::copy (&step.delayFraction[0][0], &step.delayFraction[0][0] + 6, &h.delayFraction[0][0]);
        std::copy (std::begin (step.delayWhole), std::end (step.delayWhole), h.delayWhole);
        std::copy (std::begin (scratch.outputGains[i]), std::end (scratch.outputGains[i]), h.gains);
        return h;
    }

    static bool sameHeld (const Held& a, const Held& b) noexcept
    {
        return std::memcmp (a.head1Active, b.head1Active, sizeof (a.head1Active)) == 0
               && std::memcmp (a.delayFraction, b.delayFraction, sizeof (a.delayFraction)) == 0
               && std::memcmp (a.delayWhole, b.delayWhole, sizeof (a.delayWhole)) == 0
               && std::memcmp (a.gains, b.gains, sizeof (a.gains)) == 0;
    }

    /** writeMovingSettings while the tape control stands still: the treble from its values,
        the rest as the stretch's first host sample wrote it (unless the entry holds it). */
    template <bool heldWritten>
    [[gnu::always_inline]] void writeStillSettings (const Held& h, const double (&treble)[3], Scratch::HostStep& step) noexcept
    {
        setFirstOrderBoth (step.treble, treble);
        if constexpr (! heldWritten)
        {
            std::copy (std::begin (h.head1Active), std::end (h.head1Active), step.head1Active);
            std::copy (&h.delayFraction[0][0], &h.delayFraction[0][0] + 6, &step.delayFraction[0][0]);
            std::copy (std::begin (h.delayWhole), std::end (h.delayWhole), step.delayWhole);
        }
    }

    /** Whether the tape control stands still through the rest of the stretch, after its first
        host sample. Shortcut (exact): once the tape control has settled in this block, its
        re-arm writes the same targets at every host sample but the treble filter's, which a
        dropout retune moves; with no other value moving (othersSteady, so the motor speed
        stands too) and every glide standing on its target, the glides' re-arm and steps
        change nothing. Then a value of heldInBlock that a step leaves where it is keeps its
        target and stands still through the stretch, and with it head 1's switch, the head
        delays' settings, the wow rate and the output gains; so does the effective time's
        write-back, when there is none to make. The rest of the stretch then steps and
        re-arms only the treble filter and writes only its settings anew. Guarded by
        SignalChain.BlockSizeLeavesTheOutputUnchanged,
        SignalChain.SettledTapeControlGivesTheSameSamplesInEveryBlockSize and
        TapeControl.GlidesStandStillOnlyWhereAReArmAndItsStepsChangeNothing. */
    bool tapeStandsStill() const noexcept
    {
        if (! tapeSettled || ! othersSteady || dsp.effectiveTimeNeedsWriteBack() || ! dsp.glidesStandStill())
            return false;
        for (const int j : heldInBlock)
            if (! smoother.leavesStill (j))
                return false;
        return true;
    }

    /** The first host sample's settings, after the survey. Shortcut (exact): when the survey
        found nothing moving but the values the tape control writes, every other setting
        stands still through the stretch; once every entry of scratch.hostSteps holds them
        (scratch.hostStepsSteady), the later host samples write only their moving settings,
        and a later stretch whose steady settings match the first entry's writes no more.
        Guarded by SignalChain.BlockSizeLeavesTheOutputUnchanged. */
    void writeFirstSettings (const ControlShape& c, const Fixed& f) noexcept
    {
        Scratch::HostStep& first = scratch.hostSteps[0];
        Scratch::HostStep before;
        std::memcpy (&before, &first, sizeof (before));
        writeSettings (c, f, first);

        othersSteady = ! smoother.othersMoving();
        if (! othersSteady)
        {
            scratch.hostStepsSteady = false;
            return;
        }

        // With this host sample's moving settings in both, the two differ only if a steady
        // setting changed since the last stretch.
        writeMovingSettings (c, f, before);
        if (scratch.hostStepsSteady && std::memcmp (&before, &first, sizeof (before)) == 0)
            return;
        for (int i = 1; i < chunk; ++i)
            std::memcpy (&scratch.hostSteps[i], &first, sizeof (first));
        scratch.hostStepsSteady = true;
    }

    KV637Dsp& dsp;
    Scratch& scratch;
    Smoother smoother;
    const ControlShape shape;
    const Fixed fixed;
    Oscillators oscillators;
    HissAndDropouts draws;
    bool tapeSettled = false;
    bool othersSteady = false; // whether this stretch's settings other than the moving ones stand still
};

} // namespace VLM::Chain
