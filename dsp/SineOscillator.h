#pragma once

#include "dsp/Constants.h"
#include "dsp/Sine.h"

namespace VLM
{

/** A sine LFO with one running time per channel slot. */
struct SineOscillator
{
    static constexpr int numSlots = 8;

    double time[numSlots] {};
    double increment = 1.0 / 44100.0; // seconds per step
    double period = 1.0;              // the time wraps when it reaches this
    double frequency = 1.0;           // Hz
    double phaseOffset = 0.0;         // radians

    /** Returns the value for one slot and advances that slot's time. Audio thread. */
    double step (int slot) noexcept
    {
        double& t = time[slot];
        const double value = Sine::of (frequency * Constants::twoPi * t + phaseOffset);
        t += increment;
        if (t >= period)
            t -= period;
        return value;
    }

    void resetTimes() noexcept
    {
        for (auto& t : time)
            t = 0.0;
    }

    /** Whether the first numChannels slots stand at one time. */
    bool sharesOneTime (int numChannels) const noexcept
    {
        for (int ch = 1; ch < numChannels; ++ch)
            if (! (time[ch] == time[0]))
                return false;
        return true;
    }

    /** The oscillator's time held in a local while every channel slot shares it: the same
        arguments and steps as step() takes on each slot. */
    struct SharedPhase
    {
        double t, increment, period, radiansPerSecond, phaseOffset;

        double argument() const noexcept { return radiansPerSecond * t + phaseOffset; }

        void advance() noexcept
        {
            t += increment;
            if (t >= period)
                t -= period;
        }
    };

    SharedPhase sharedPhase() const noexcept { return { time[0], increment, period, frequency * Constants::twoPi, phaseOffset }; }

    /** Hands a shared phase's time back to the first numChannels slots. */
    void storeSharedPhase (const SharedPhase& phase, int numChannels) noexcept
    {
        for (int ch = 0; ch < numChannels; ++ch)
            time[ch] = phase.t;
    }
};

} // namespace VLM
