#pragma once

#include "dsp/chain/Scratch.h"

#include <algorithm>

namespace VLM::Chain
{

/** The sines of the hum and the three wow LFOs at each of `count` sub-samples: the numbers of
    Sine::of, two at a time; where `wide` (only on a CPU with AVX2 and FMA), four at a time
    with fused multiply-adds, within a few ulp of them. */
void oscillatorSines (const double (*phases)[4], int count, double (*sines)[4], bool wide) noexcept;

/** The wow delay for the three wow LFOs' values at a depth, within limit. */
inline double wowDelayOf (const double (&l)[3], double depth, double limit) noexcept
{
    const double delay = ((l[0] * 0.5 + 0.5) + (l[1] * 0.5 + 0.5) + (l[2] * 0.5 + 0.5)) * depth;
    return delay > 0.0 ? std::min (delay, limit) : 0.0;
}

/** What the hum and the wow delay of a stretch are made with besides the sines. */
struct HumAndWowShape
{
    int factor, channels;
    double humAmplitude, maxWowDelay;
};

/** The hum and the wow delay of every sub-sample of `length` host samples, from the sines of
    their arguments (as oscillatorSines gives them): the hum is humAmplitude times the hum sine
    where the host sample's floor level is not zero, the wow delay the three wow LFOs' sum at
    the host sample's depth, within 0 and maxWowDelay. Each channel slot below `channels`
    takes the sub-sample's values and the slot at `channels` (if any) zero; the wide form also
    zeroes the slots up to the end of the last group of four it stores into, and keeps the sines
    in `sines` (32-byte aligned) between its two passes. */
void oscillatorHumAndWow (const double (*phases)[4], const Scratch::HostStep* steps, int length, const HumAndWowShape& shape,
                          double (*sines)[4], double (*hum)[numSlots], double (*wowDelay)[numSlots], bool wide) noexcept;

} // namespace VLM::Chain
