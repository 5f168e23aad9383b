#pragma once

#include "dsp/KV637Dsp.h"
#include "dsp/chain/Filters.h"
#include "dsp/chain/Saturator.h"
#include "dsp/chain/Scratch.h"
#include "dsp/chain/TapeState.h"

namespace VLM::Chain
{

/** One playback head of one pair: its record chain (saturator and record filters) into its
    line, the read at its delay, the tape tone, the feedback into its next recording and its
    share of the echo sum. Reads scratch.send, writes (head 0) or adds to scratch.echo.

    Head 1 passes its record signal straight while its delay is 0. Shortcut (exact): fully
    on, it plays its line alone (w + 1 * (read - w) is read but for one rounding), so that its
    playback does not wait for the recording of the same sub-sample. Guarded by
    SignalChain.ImpulsePeaksExactlyThirtyTwoSamplesLate, SignalChain.ModesRouteHeadsAndReverb
    and TapeControl.HeadOneAtPositionZero. */
template <int Head>
class HeadStage
{
public:
    HeadStage (const KV637Dsp& dsp, Scratch& scratchToUse) noexcept
        : fixed { scratchToUse,
                  scratchToUse.saturationTable,
                  positionScale (dsp.saturationIndexScale),
                  FirstOrder::of (dsp.recordLowPass),
                  FirstOrder::of (dsp.recordHighPass),
                  dsp.oversamplingFactor }
    {
    }

    [[gnu::always_inline]] void run (int p, PairState& st, RingView& lane0, RingView& lane1, int length) noexcept
    {
        // Locals, so that the stores through the pair pointers below cannot be taken to
        // change them.
        const double* const table = fixed.table;
        const Pair toPosition = Lanes::splat (fixed.toPosition);
        const FirstOrder recordLow = fixed.recordLow, recordHigh = fixed.recordHigh;
        const int factor = fixed.factor;
        Scratch& scratch = fixed.scratch;

        using Lanes::both, Lanes::loadUnaligned, Lanes::magnitude;
        const int ch0 = 2 * p;
        const Pair* send = reinterpret_cast<const Pair*> (scratch.send[p]);
        Pair* echoSum = reinterpret_cast<Pair*> (scratch.echo[p]);

        Pair lowState = st.recordLow[Head], highState = st.recordHigh[Head];
        Pair trebleState = st.treble[Head], bassState = st.bass[Head], fedBack = st.feedback[Head];
        RingPair line (lane0, lane1);

        for (int i = 0; i < length; ++i)
        {
            const auto& step = scratch.hostSteps[i];
            // The saturator's argument is |input| / headroom; one factor per host sample
            // takes |input| to the table position (a multiply in place of a divide).
            const Pair positionPerMagnitude = toPosition / both (step.headroom);
            const Pair headLimit = both (step.headLimit), fb = both (step.feedback);
            const Pair head1On = both (step.head1Active);
            const bool head1Fully = step.head1Active[0] == 1.0;
            const FirstOrder treble = FirstOrder::ofBoth (step.treble);
            const FirstOrder bassCut = FirstOrder::ofBoth (step.bassCut);
            const int age = step.delayWhole[Head];
            const Pair fraction = both (step.delayFraction[Head]);
            // The echo's pan and gain, and head 1's switch with the feedback, each as one factor.
            const Pair echoGain = loadUnaligned (step.pan[Head] + ch0) * loadUnaligned (step.gain[Head] + ch0);
            const Pair feedbackGain = Head == 0 ? fb * head1On : fb;
            {
                constexpr int ahead = 64;
                __builtin_prefetch (line.data0 + line.position0 + line.length - age + ahead, 0);
                __builtin_prefetch (line.data1 + line.position1 + line.length - age + ahead, 0);
                __builtin_prefetch (line.data0 + line.position0 + ahead, 1);
                __builtin_prefetch (line.data0 + line.position0 + line.length + ahead, 1);
                __builtin_prefetch (line.data1 + line.position1 + ahead, 1);
                __builtin_prefetch (line.data1 + line.position1 + line.length + ahead, 1);
            }
            for (int m = i * factor; m < (i + 1) * factor; ++m)
            {
                const Pair input = fedBack + send[m];
                Pair w = saturate (table, input, magnitude (input) * positionPerMagnitude, headLimit);
                w = recordLow.process (w, lowState);
                w = recordHigh.process (w, highState);

                Pair newer, older;
                line.storeAndRead (age, age, w, newer, older);
                Pair played = newer + (older - newer) * fraction;
                if constexpr (Head == 0)
                {
                    if (! head1Fully)
                        played = w + head1On * (played - w);
                }

                const Pair o = bassCut.process (treble.process (played, trebleState), bassState);
                fedBack = o * feedbackGain;
                if constexpr (Head == 0)
                    echoSum[m] = o * echoGain;
                else
                    echoSum[m] = echoSum[m] + o * echoGain;
            }
        }

        st.recordLow[Head] = lowState;
        st.recordHigh[Head] = highState;
        st.treble[Head] = trebleState;
        st.bass[Head] = bassState;
        st.feedback[Head] = fedBack;
        line.storeTo (lane0, lane1);
    }

private:
    struct Fixed
    {
        Scratch& scratch;
        const double* table;
        double toPosition; // from the saturator's argument to the table position
        FirstOrder recordLow, recordHigh;
        int factor;
    };
    const Fixed fixed;
};

} // namespace VLM::Chain
