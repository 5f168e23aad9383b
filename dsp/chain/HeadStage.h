#pragma once

#include "dsp/KV637Dsp.h"
#include "dsp/chain/Filters.h"
#include "dsp/chain/Saturator.h"
#include "dsp/chain/Scratch.h"
#include "dsp/chain/TapeState.h"

#include <type_traits>

namespace VLM::Chain
{

/** Whether heads First to Last all play apart through a stretch of `length` host samples of
    `factor` sub-samples (see HeadStage::playsApart()): one pass over the host samples serves
    them all. */
template <int First, int Last>
bool headsPlayApart (const Scratch& scratch, int length, int factor) noexcept
{
    const int reach = length * factor;
    bool apart = true;
    for (int i = 0; i < length; ++i)
    {
        const auto& step = scratch.hostSteps[i];
        for (int head = First; head <= Last; ++head)
            apart &= step.delayWhole[head] >= reach;
        if constexpr (First == 0)
            apart &= step.head1Active[0] == 1.0;
    }
    return apart;
}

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
        : fixed { scratchToUse, scratchToUse.saturationTable, FirstOrder::of (dsp.recordLowPass),
                  FirstOrder::of (dsp.recordHighPass), dsp.oversamplingFactor }
    {
    }

    /** Wide: the code is built for AVX2, where the saturator runs two sub-samples at once
        when it can. */
    template <bool Wide>
    [[gnu::always_inline]] void run (int p, PairState& st, RingView& lane0, RingView& lane1, int length) noexcept
    {
        if (playsApart (length))
            runApart<Wide> (p, st, lane0, lane1, length);
        else
            runTogether (p, st, lane0, lane1, length);
    }

private:
    /** The record saturator's settings through one host sample. Its argument is |input| /
        headroom; one factor per host sample takes |input| to the table position (a multiply
        in place of a divide). */
    static SaturatorSettings recordSettings (const Scratch::HostStep& step) noexcept
    {
        return { Lanes::both (step.headPosition), Lanes::both (step.headLimit) };
    }

    /** The settings of one host sample that the playback reads other than the moving ones
        (the tape treble, the delay and head 1's switch). */
    struct SteadyPlay
    {
        FirstOrder bassCut;
        Pair echoGain, feedback;

        SteadyPlay (const Scratch::HostStep& step, int ch0) noexcept
            : bassCut (FirstOrder::ofBoth (step.bassCut)),
              echoGain (Lanes::loadUnaligned (step.echoGain[Head] + ch0)),
              feedback (Lanes::both (step.feedback))
        {
        }
    };

    /** The settings of one host sample that the playback reads. */
    struct PlayStep
    {
        FirstOrder treble, bassCut;
        int age;
        Pair fraction, echoGain, feedbackGain, head1On;
        bool head1Fully;

        PlayStep (const Scratch::HostStep& step, int ch0) noexcept
            : PlayStep (SteadyPlay (step, ch0), step)
        {
        }

        /** With the steady settings of another host sample (while they stand still, see
            Scratch::hostStepsSteady). */
        PlayStep (const SteadyPlay& steady, const Scratch::HostStep& step) noexcept
            : treble (FirstOrder::ofBoth (step.treble)),
              // Built coefficient by coefficient, which keeps the copy in registers.
              bassCut { steady.bassCut.b0, steady.bassCut.a1, steady.bassCut.c },
              age (step.delayWhole[Head]),
              fraction (Lanes::both (step.delayFraction[Head])),
              echoGain (steady.echoGain),
              // Head 1's switch with the feedback as one factor.
              feedbackGain (Head == 0 ? steady.feedback * Lanes::both (step.head1Active) : steady.feedback),
              head1On (Lanes::both (step.head1Active)),
              head1Fully (step.head1Active[0] == 1.0)
        {
        }
    };

    /** The record chain: the saturator, then the record filters, which give what the line
        stores. */
    [[gnu::always_inline]] static Pair saturateInput (const double* table, const SaturatorSettings& r, Pair input) noexcept
    {
        return saturate (table, input, Lanes::magnitude (input) * r.positionPerMagnitude, r.limit);
    }

    [[gnu::always_inline]] static Pair recordFilters (const FirstOrder& recordLow, const FirstOrder& recordHigh, Pair w,
                                                      Pair& lowState, Pair& highState) noexcept
    {
        return recordHigh.process (recordLow.process (w, lowState), highState);
    }

    /** The read at the head's delay, between its two neighbours. */
    [[gnu::always_inline]] static Pair between (const PlayStep& s, Pair newer, Pair older) noexcept
    {
        return newer + (older - newer) * s.fraction;
    }

    /** The tape tone of what the head plays. */
    [[gnu::always_inline]] static Pair tone (const PlayStep& s, Pair played, Pair& trebleState, Pair& bassState) noexcept
    {
        return s.bassCut.process (s.treble.process (played, trebleState), bassState);
    }

    [[gnu::always_inline]] static void addEcho (Pair* echoSum, int m, Pair o, const PlayStep& s) noexcept
    {
        if constexpr (Head == 0)
            echoSum[m] = o * s.echoGain;
        else
            echoSum[m] = echoSum[m] + o * s.echoGain;
    }

    /** Whether host sample i's sub-samples begin a new line of the cache (eight doubles)
        in the rings, where a prefetch for the lines ahead is due; every host sample would ask
        for each line up to eight times. */
    static bool beginsLine (int i, int factor) noexcept { return ((i * factor) & 7) == 0; }

    [[gnu::always_inline]] static void prefetchReads (const RingPair& line, int age) noexcept
    {
        constexpr int ahead = 64;
        __builtin_prefetch (line.data0 + line.position0 + line.length - age + ahead, 0);
        __builtin_prefetch (line.data1 + line.position1 + line.length - age + ahead, 0);
    }

    /** k: the advances made since the line's positions (within a run). */
    [[gnu::always_inline]] static void prefetchWrites (const RingPair& line, int k = 0) noexcept
    {
        const int ahead = 64 + k;
        __builtin_prefetch (line.data0 + line.position0 + ahead, 1);
        __builtin_prefetch (line.data0 + line.position0 + line.length + ahead, 1);
        __builtin_prefetch (line.data1 + line.position1 + ahead, 1);
        __builtin_prefetch (line.data1 + line.position1 + line.length + ahead, 1);
    }

    /** Whether no read of the stretch reaches a sub-sample the stretch records: every delay
        spans at least the stretch, and head 1 is fully on (a moving switch blends in the
        record signal of the same sub-sample). Then the playback and the record chain run in
        passes of their own, each with short chains whose sub-samples overlap, where in one
        loop every sub-sample's record chain waits on the feedback of the one before. */
    bool playsApart (int length) const noexcept { return headsPlayApart<Head, Head> (fixed.scratch, length, fixed.factor); }

    /** Record and playback sub-sample by sub-sample, for a delay shorter than the stretch or
        while head 1's switch moves. */
    [[gnu::always_inline]] void runTogether (int p, PairState& st, RingView& lane0, RingView& lane1, int length) noexcept
    {
        // Locals, so that the stores through the pair pointers below cannot be taken to
        // change them.
        const double* const table = fixed.table;
        const FirstOrder recordLow = fixed.recordLow, recordHigh = fixed.recordHigh;
        const int factor = fixed.factor;
        Scratch& scratch = fixed.scratch;

        const int ch0 = 2 * p;
        const Pair* send = reinterpret_cast<const Pair*> (scratch.send[p]);
        Pair* echoSum = reinterpret_cast<Pair*> (scratch.echo[p]);

        Pair lowState = st.recordLow[Head], highState = st.recordHigh[Head];
        Pair trebleState = st.treble[Head], bassState = st.bass[Head], fedBack = st.feedback[Head];
        RingPair line (lane0, lane1);

        for (int i = 0; i < length; ++i)
        {
            const auto& step = scratch.hostSteps[i];
            const SaturatorSettings r = recordSettings (step);
            const PlayStep s (step, ch0);
            if (beginsLine (i, factor))
            {
                prefetchReads (line, s.age);
                prefetchWrites (line);
            }
            for (int m = i * factor; m < (i + 1) * factor; ++m)
            {
                const Pair w =
                    recordFilters (recordLow, recordHigh, saturateInput (table, r, fedBack + send[m]), lowState, highState);

                Pair newer, older;
                line.storeAndRead (s.age, s.age, w, newer, older);
                Pair played = between (s, newer, older);
                if constexpr (Head == 0)
                {
                    if (! s.head1Fully)
                        played = w + s.head1On * (played - w);
                }

                const Pair o = tone (s, played, trebleState, bassState);
                fedBack = o * s.feedbackGain;
                addEcho (echoSum, m, o, s);
            }
        }

        st.recordLow[Head] = lowState;
        st.recordHigh[Head] = highState;
        st.treble[Head] = trebleState;
        st.bass[Head] = bassState;
        st.feedback[Head] = fedBack;
        line.storeTo (lane0, lane1);
    }

    /** The record saturator over the stretch, at the sum of the send and the feedback before
        each sub-sample. Wide: in the AVX2 form. */
    template <bool Wide>
    [[gnu::always_inline]] void saturateRecord (const Pair* send, const Pair* fedBackAt, Pair* saturated,
                                                int length) const noexcept
    {
        const Scratch::HostStep* const steps = fixed.scratch.hostSteps;
        const bool steady = fixed.scratch.hostStepsSteady;
        auto inputAt = [send, fedBackAt] (int m, const SaturatorSettings&) { return fedBackAt[m] + send[m]; };
        auto settingsOf = [steps] (int i) { return recordSettings (steps[i]); };
#if KV637_WIDE_KERNELS
        if constexpr (Wide)
            return saturateStretchWide (fixed.table, steady, length, fixed.factor, inputAt, settingsOf, saturated);
#endif
        saturateStretch (fixed.table, steady, length, fixed.factor, inputAt, settingsOf, saturated);
    }

    /** One head's playback through a stretch that plays apart (see playsApart()): its tape
        tone's states, its line's reader and the feedback it leaves after each sub-sample.
        Straight: the line holds the stretch's run (see RingPair::holdsRun()). */
    template <bool Straight>
    struct Player
    {
        Pair trebleState, bassState;
        RingPair reader;
        RingPair::RunReads run; // Straight: the reads, from where the run starts
        Pair* fedBackAt;

        Player (const PairState& st, RingView& lane0, RingView& lane1, Pair* fedBackAtToUse) noexcept
            : trebleState (st.treble[Head]),
              bassState (st.bass[Head]),
              reader (lane0, lane1),
              run (reader),
              fedBackAt (fedBackAtToUse)
        {
        }

        /** At the start of host sample i. */
        [[gnu::always_inline]] void beginHostSample (const PlayStep& s, int i, int factor) const noexcept
        {
            if (beginsLine (i, factor))
                prefetchReads (reader, s.age - (Straight ? i * factor : 0));
        }

        /** Sub-sample m's tape-toned playback; leaves its feedback. */
        [[gnu::always_inline]] Pair play (const PlayStep& s, int m) noexcept
        {
            // Ages counted as after this sub-sample's store, which the stretch's reads all
            // lie beyond.
            Pair newer, older;
            if constexpr (Straight)
            {
                run.read (m, s.age, newer, older);
            }
            else
            {
                reader.read (s.age, s.age, newer, older);
                reader.advance();
            }
            const Pair o = tone (s, between (s, newer, older), trebleState, bassState);
            fedBackAt[m + 1] = o * s.feedbackGain;
            return o;
        }

        void storeTo (PairState& st) const noexcept
        {
            st.treble[Head] = trebleState;
            st.bass[Head] = bassState;
        }
    };

    /** The playback of the whole stretch, then its record chain (see playsApart()), in
        passes: the read and tape tone, the saturator, the record filters and the line's
        stores. The same sums in the same order as runTogether(). */
    template <bool Wide>
    [[gnu::always_inline]] void runApart (int p, PairState& st, RingView& lane0, RingView& lane1, int length) noexcept
    {
        const int factor = fixed.factor;
        Scratch& scratch = fixed.scratch;

        const int ch0 = 2 * p;
        Pair* echoSum = reinterpret_cast<Pair*> (scratch.echo[p]);
        // The feedback before each sub-sample: the stretch's first, then what each sub-sample
        // leaves.
        Pair fedBackAt[maxFactor * chunk + 1];
        fedBackAt[0] = st.feedback[Head];

        auto play = [&](auto straight) __attribute__ ((always_inline))
        {
            Player<decltype (straight)::value> player (st, lane0, lane1, fedBackAt);
            for (int i = 0; i < length; ++i)
            {
                const PlayStep s (scratch.hostSteps[i], ch0);
                player.beginHostSample (s, i, factor);
                for (int m = i * factor; m < (i + 1) * factor; ++m)
                    addEcho (echoSum, m, player.play (s, m), s);
            }
            player.storeTo (st);
        };
        const bool straight = RingPair (lane0, lane1).holdsRun (length * factor);
        if (straight)
            play (std::true_type {});
        else
            play (std::false_type {});

        recordApart<Wide> (p, st, lane0, lane1, length, fedBackAt, straight);
    }

    /** The record chain of a stretch whose playback left fedBackAt (see runApart()). */
    template <bool Wide>
    [[gnu::always_inline]] void recordApart (int p, PairState& st, RingView& lane0, RingView& lane1, int length,
                                             const Pair* fedBackAt, bool straight) noexcept
    {
        const FirstOrder recordLow = fixed.recordLow, recordHigh = fixed.recordHigh;
        const int count = length * fixed.factor;
        const Pair* send = reinterpret_cast<const Pair*> (fixed.scratch.send[p]);

        // The saturator has no state, so its sub-samples need not wait for one another.
        Pair saturated[maxFactor * chunk];
        saturateRecord<Wide> (send, fedBackAt, saturated, length);

        Pair lowState = st.recordLow[Head], highState = st.recordHigh[Head];
        RingPair line (lane0, lane1);
        if (straight)
        {
            // Sub-samples two by two, which the line stores lane by lane as pairs.
            int m = 0;
            for (; m + 2 <= count; m += 2)
            {
                if ((m & 7) == 0)
                    prefetchWrites (line, m);
                const Pair first = recordFilters (recordLow, recordHigh, saturated[m], lowState, highState);
                const Pair second = recordFilters (recordLow, recordHigh, saturated[m + 1], lowState, highState);
                line.storeTwoAhead (m, first, second);
            }
            if (m < count)
            {
                if ((m & 7) == 0)
                    prefetchWrites (line, m);
                line.storeAhead (m, recordFilters (recordLow, recordHigh, saturated[m], lowState, highState));
            }
            line.skip (count);
        }
        else
        {
            for (int m = 0; m < count; ++m)
            {
                if ((m & 7) == 0)
                    prefetchWrites (line);
                line.store (recordFilters (recordLow, recordHigh, saturated[m], lowState, highState));
                line.advance();
            }
        }
        const Pair fedBack = fedBackAt[count];

        st.recordLow[Head] = lowState;
        st.recordHigh[Head] = highState;
        st.feedback[Head] = fedBack;
        line.storeTo (lane0, lane1);
    }

    template <bool Wide>
    friend void runHeads (HeadStage<0>&, HeadStage<1>&, HeadStage<2>&, int, PairState&, RingView (&)[3], RingView (&)[3],
                          int) noexcept;

private:
    struct Fixed
    {
        Scratch& scratch;
        const double* table;
        FirstOrder recordLow, recordHigh;
        int factor;
    };
    const Fixed fixed;
};

/** The three heads of pair p. While all three play apart and their lines hold the stretch's
    run (as in all but a few stretches), their playbacks share one loop, where the echo sum
    stays in a register and is stored once per sub-sample, summed head 1 + head 2 + head 3 as
    in the heads' own passes (the heads' lines and states are apart, so only the sum joins
    them); then each head's record chain. Otherwise head by head. Wide: as in
    HeadStage::run(). */
template <bool Wide>
[[gnu::always_inline]] inline void runHeads (HeadStage<0>& head1, HeadStage<1>& head2, HeadStage<2>& head3, int p, PairState& st,
                                             RingView (&lane0)[3], RingView (&lane1)[3], int length) noexcept
{
    const int factor = head1.fixed.factor;
    const int count = length * factor;
    Scratch& scratch = head1.fixed.scratch;
    const bool together = headsPlayApart<0, 2> (scratch, length, factor) && RingPair (lane0[0], lane1[0]).holdsRun (count)
                          && RingPair (lane0[1], lane1[1]).holdsRun (count) && RingPair (lane0[2], lane1[2]).holdsRun (count);
    if (! together)
    {
        head1.template run<Wide> (p, st, lane0[0], lane1[0], length);
        head2.template run<Wide> (p, st, lane0[1], lane1[1], length);
        head3.template run<Wide> (p, st, lane0[2], lane1[2], length);
        return;
    }

    const int ch0 = 2 * p;
    Pair* echoSum = reinterpret_cast<Pair*> (scratch.echo[p]);
    Pair fedBackAt1[maxFactor * chunk + 1], fedBackAt2[maxFactor * chunk + 1], fedBackAt3[maxFactor * chunk + 1];
    fedBackAt1[0] = st.feedback[0];
    fedBackAt2[0] = st.feedback[1];
    fedBackAt3[0] = st.feedback[2];

    HeadStage<0>::Player<true> player1 (st, lane0[0], lane1[0], fedBackAt1);
    HeadStage<1>::Player<true> player2 (st, lane0[1], lane1[1], fedBackAt2);
    HeadStage<2>::Player<true> player3 (st, lane0[2], lane1[2], fedBackAt3);
    // Steady: the settings other than the moving ones are the first host sample's, held in
    // locals, which the stores below cannot change, so that each host sample reads only its
    // moving settings. Shortcut (exact): as in forEachSubSample().
    const Scratch::HostStep* const steps = scratch.hostSteps;
    auto play = [&](auto steady) __attribute__ ((always_inline))
    {
        const HeadStage<0>::SteadyPlay steady1 (steps[0], ch0);
        const HeadStage<1>::SteadyPlay steady2 (steps[0], ch0);
        const HeadStage<2>::SteadyPlay steady3 (steps[0], ch0);
        for (int i = 0; i < length; ++i)
        {
            const auto& step = steps[i];
            const auto s1 = steady ? HeadStage<0>::PlayStep (steady1, step) : HeadStage<0>::PlayStep (step, ch0);
            const auto s2 = steady ? HeadStage<1>::PlayStep (steady2, step) : HeadStage<1>::PlayStep (step, ch0);
            const auto s3 = steady ? HeadStage<2>::PlayStep (steady3, step) : HeadStage<2>::PlayStep (step, ch0);
            player1.beginHostSample (s1, i, factor);
            player2.beginHostSample (s2, i, factor);
            player3.beginHostSample (s3, i, factor);
            for (int m = i * factor; m < (i + 1) * factor; ++m)
            {
                Pair sum = player1.play (s1, m) * s1.echoGain;
                sum = sum + player2.play (s2, m) * s2.echoGain;
                sum = sum + player3.play (s3, m) * s3.echoGain;
                echoSum[m] = sum;
            }
        }
    };
    if (scratch.hostStepsSteady)
        play (std::true_type {});
    else
        play (std::false_type {});
    player1.storeTo (st);
    player2.storeTo (st);
    player3.storeTo (st);

    head1.template recordApart<Wide> (p, st, lane0[0], lane1[0], length, fedBackAt1, true);
    head2.template recordApart<Wide> (p, st, lane0[1], lane1[1], length, fedBackAt2, true);
    head3.template recordApart<Wide> (p, st, lane0[2], lane1[2], length, fedBackAt3, true);
}

} // namespace VLM::Chain
