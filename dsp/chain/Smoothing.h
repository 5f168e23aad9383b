#pragma once

#include "dsp/KV637Dsp.h"
#include "dsp/Pair.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace VLM::Chain
{

/** The values whose targets the tape control writes within a block (the head delays through
    the glides, the tape treble's corner and filter, head 1's switch, the wow rate). */
inline constexpr int writtenInBlock[] = {
    SmoothedParam::headDelay,        SmoothedParam::headDelay + 1,    SmoothedParam::headDelay + 2,
    SmoothedParam::trebleCutoff,     SmoothedParam::trebleFilter,     SmoothedParam::trebleFilter + 1,
    SmoothedParam::trebleFilter + 2, SmoothedParam::trebleFilter + 3, SmoothedParam::trebleFilter + 4,
    SmoothedParam::head1Active,      SmoothedParam::wowRate,
};

/** Of writtenInBlock, those whose targets a dropout retune moves (the tape treble's b0, b1
    and a1), and those a settled tape control keeps writing the same targets of. The treble's
    b2 and a2 are among the latter: the tape-tone design and the retune both make the filter
    with FilterDesign::firstOrderLowPass, whose b2 and a2 are 0. */
inline constexpr int retunedInBlock[] = {
    SmoothedParam::trebleFilter,
    SmoothedParam::trebleFilter + 1,
    SmoothedParam::trebleFilter + 2,
};
inline constexpr int heldInBlock[] = {
    SmoothedParam::headDelay,        SmoothedParam::headDelay + 1,    SmoothedParam::headDelay + 2, SmoothedParam::trebleCutoff,
    SmoothedParam::trebleFilter + 3, SmoothedParam::trebleFilter + 4, SmoothedParam::head1Active,   SmoothedParam::wowRate,
};

/** Whether retunedInBlock and heldInBlock together hold writtenInBlock, each value once. */
constexpr bool retunedAndHeldPartWritten() noexcept
{
    int seen[SmoothedParam::count] {};
    for (const int j : retunedInBlock)
        ++seen[j];
    for (const int j : heldInBlock)
        ++seen[j];
    for (const int j : writtenInBlock)
        --seen[j];
    for (const int count : seen)
        if (count != 0)
            return false;
    return true;
}
static_assert (retunedAndHeldPartWritten());

/** One smoothing step: the current value moved a fixed share k of the way to its target.
    Every form of the step (the bank's, in pairs and alone, and a still stretch's) and the
    test of whether a step leaves a value still take this one, so that they round alike. */
template <typename Value>
[[gnu::always_inline]] inline Value smoothingStep (Value current, Value target, Value k) noexcept
{
    return (target - current) * k + current;
}

/** For each smoothed value, 1 if it is not one of writtenInBlock, else 0: a table, so that
    the survey's test of every value is one load. */
struct WrittenInBlockMask
{
    std::uint64_t others[KV637Dsp::numSmoothed];
};

constexpr WrittenInBlockMask makeWrittenInBlockMask() noexcept
{
    WrittenInBlockMask mask {};
    for (auto& m : mask.others)
        m = 1;
    for (const int j : writtenInBlock)
        mask.others[j] = 0;
    return mask;
}

inline constexpr WrittenInBlockMask writtenInBlockMask = makeWrittenInBlockMask();

/** x, read on its own: the empty asm keeps the compiler from merging the load with one of a
    neighbour. Where a value has just been stored on its own, a load of it and a neighbour at
    once cannot take it from the pending store and waits until the store reaches the cache. */
[[gnu::always_inline]] inline double readAlone (const double& x) noexcept
{
    double v = x;
    asm("" : "+x"(v));
    return v;
}

/** The smoothing bank's step: every current value moves a fixed share of the way to its
    target, once per host sample.

    Shortcut (exact): a step that leaves a value where it was leaves it there at every later
    step until its target changes. Within a block only the tape control writes targets (the
    treble filter and its corner, head 1's switch, the wow rate, and the head delays through
    the glides), so every other value that did not move at a stretch's first step (survey())
    is left out of the rest of that stretch's steps (stepMoving()), which gives the numbers
    of stepping it. Guarded by SignalChain.BlockSizeLeavesTheOutputUnchanged (one-sample
    blocks survey at every host sample). */
class Smoother
{
public:
    explicit Smoother (KV637Dsp& dspToUse) noexcept
        : dsp (dspToUse),
          coefficient (dspToUse.smoothingCoefficient)
    {
    }

    /** Steps every value. */
    void stepAll() noexcept
    {
        double* current = dsp.smoothedValues;
        const double* target = dsp.targetValues;
        const Pair k = Lanes::splat (coefficient);
        constexpr int pairsOfValues = KV637Dsp::numSmoothed / 2;
#if defined(__GNUC__) && ! defined(__clang__)
 #pragma GCC unroll 16
#endif
        for (int j = 0; j < 2 * pairsOfValues; j += 2)
        {
            const Pair c = Lanes::loadUnaligned (current + j);
            Lanes::storeUnaligned (current + j, smoothingStep (c, Lanes::loadUnaligned (target + j), k));
        }
        for (int j = 2 * pairsOfValues; j < KV637Dsp::numSmoothed; ++j)
            current[j] = smoothingStep (current[j], target[j], coefficient);
    }

    /** Steps every value and notes which of them may move at later steps. survey and the
        steps below are inline, as the control pass calls them once per host sample. */
    [[gnu::always_inline]] void survey() noexcept
    {
        using namespace SmoothedParam;
        double before[KV637Dsp::numSmoothed];
        std::copy (dsp.smoothedValues, dsp.smoothedValues + KV637Dsp::numSmoothed, before);
        stepAll();

        // First whether any moved at all, in a loop without branches that runs in vectors: in
        // a steady stretch none has.
        const double* after = dsp.smoothedValues;
        std::uint64_t anyMoved = 0;
        for (int j = 0; j < KV637Dsp::numSmoothed; ++j)
            anyMoved |= (after[j] != before[j] ? 1u : 0u) & writtenInBlockMask.others[j];

        movingCount = 0;
        if (anyMoved != 0)
            for (int j = 0; j < KV637Dsp::numSmoothed; ++j)
                if (writtenInBlockMask.others[j] != 0 && ! (after[j] == before[j]))
                    moving[movingCount++] = j;
    }

    /** Whether the last survey() found any value moving other than those the tape control
        writes within a block; if not, all those others stand still through the stretch. */
    bool othersMoving() const noexcept
    {
        return movingCount > 0;
    }

    /** Steps the values that the last survey() found may move: the tape control's, at their
        fixed places, and the others it found moving. */
    [[gnu::always_inline]] void stepMoving() noexcept
    {
        double* current = dsp.smoothedValues;
        const double* target = dsp.targetValues;
        const double k = coefficient;
        for (const int j : writtenInBlock)
            stepWritten (current, target, k, j);
        stepOthersMoving (current, target, k);
    }

    double stepCoefficient() const noexcept
    {
        return coefficient;
    }

    /** Whether a step leaves value j where it is, bit for bit, with its target as it stands. */
    bool leavesStill (int j) const noexcept
    {
        const double c = dsp.smoothedValues[j];
        return KV637Dsp::sameBits (smoothingStep (c, dsp.targetValues[j], coefficient), c);
    }

private:
    /** The step of a value the tape control writes the target of: it writes these targets one
        by one (the glides, the re-arm and the dropout retune), and the control pass reads the
        values one by one. */
    [[gnu::always_inline]] static void stepWritten (double* current, const double* target, double k, int j) noexcept
    {
        const double c = readAlone (current[j]);
        current[j] = smoothingStep (c, readAlone (target[j]), k);
    }

    [[gnu::always_inline]] void stepOthersMoving (double* current, const double* target, double k) noexcept
    {
        for (int m = 0; m < movingCount; ++m)
        {
            const int j = moving[m];
            current[j] = smoothingStep (current[j], target[j], k);
        }
    }

    KV637Dsp& dsp;
    const double coefficient;
    int moving[KV637Dsp::numSmoothed]; // the others found moving
    int movingCount = 0;
};

} // namespace VLM::Chain
