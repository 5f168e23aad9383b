#pragma once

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
        constexpr double twoPi = 6.283185307179586;
        double& t = time[slot];
        const double value = Sine::of (frequency * twoPi * t + phaseOffset);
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
};

} // namespace VLM
