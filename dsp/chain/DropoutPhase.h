#pragma once

#include "dsp/Constants.h"
#include "dsp/Sine.h"

#include <algorithm>

namespace VLM::Chain
{

/** The dropout sine at one sub-sample: whether it stands at 0.95 or above, and clamp (sine,
    0, 1) where that has been worked out.

    Shortcut (exact): the dropout counter only asks whether the 4 Hz sine is at 0.95 or
    above, which holds between asin (0.95) and pi - asin (0.95). More than 1e-6 rad (far beyond
    the sine's rounding error) inside or outside that arc the answer is known without the sine
    (classify()); its value is then worked out only if a retune needs it (resolve()). Guarded
    by SignalChain.OscillatorsGiveTheSameNumbersInLockstepAndStepPerSlot (stepping per slot
    takes every sine), SignalChain.BlockSizeLeavesTheOutputUnchanged (dropouts retuning the
    tape treble) and the render comparison against a build that takes every sine. */
struct DropoutPhase
{
    static constexpr double crestStart = 1.253235897503375;
    static constexpr double crestEnd = 1.888356756086418;
    static constexpr double crestMargin = 1.0e-6;

    double argument;
    double depth;
    bool atCrest;
    bool depthKnown;

    void classify (double x) noexcept
    {
        using Constants::pi, Constants::twoPi;
        argument = x;
        depthKnown = false;
        if (x > crestStart + crestMargin && x < crestEnd - crestMargin)
            atCrest = true;
        else if ((x >= 0.0 && x < crestStart - crestMargin) || (x > crestEnd + crestMargin && x < pi + crestMargin))
            atCrest = false;
        else if (x >= pi + crestMargin && x <= twoPi - crestMargin)
        {
            atCrest = false; // the sine is below 0 here
            depth = 0.0;
            depthKnown = true;
        }
        else
            resolve();
    }

    void setValue (double sine) noexcept
    {
        depth = std::clamp (sine, 0.0, 1.0);
        depthKnown = true;
        atCrest = depth >= 0.95;
    }

    // Inline, as where the control pass's loop calls it: built out of line, the render of one
    // program with dropouts at 192 kHz moved by a few units in the last place of a double.
    [[gnu::always_inline]] void resolve() noexcept { setValue (Sine::of (argument)); }
};

} // namespace VLM::Chain
