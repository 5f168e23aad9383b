#pragma once

#include "dsp/Random.h"

#include <cstdint>

namespace VLM::Chain
{

/** Every sub-sample takes ten uniform draws per channel for the hiss. */
constexpr int numHissDraws = 10;

/** The generator's state ten steps on (see Random::JumpTable). */
inline constexpr Random::JumpTable tenDrawSteps = Random::makeJumpTable (numHissDraws);

constexpr std::uint32_t jumpTenDraws (std::uint32_t x) noexcept
{
    return tenDrawSteps.apply (x);
}

static_assert (jumpTenDraws (0x2545F491u) == Random::stepsOneByOne (0x2545F491u, numHissDraws));
static_assert (jumpTenDraws (0xFFFFFFFFu) == Random::stepsOneByOne (0xFFFFFFFFu, numHissDraws));
static_assert (jumpTenDraws (1u) == Random::stepsOneByOne (1u, numHissDraws));

/** The generator's state a fixed number of steps on, for a jump over the hiss draws of all
    channels of a host sample. */
template <int steps>
inline constexpr Random::JumpTable drawSteps = Random::makeJumpTable (steps);

/** The sums of ten draws of `count` host samples of `channels` channels each (sub-samples
    times channels, as the control pass counts its draws), whose draws
    follow one another with no other draw between them: host sample i's draws start at
    hostStarts[i], its channels' draws one after another. Sums as sumHissDraws lays them
    out, channel after channel. Each host sample steps through its draws on its own, so no
    channel's start is looked up; up to sixteen host samples run side by side (thirty-two where
    `wide`). */
template <int channels>
void sumHostSampleHiss (const std::uint32_t* hostStarts, int count, double* sums, bool wide) noexcept;

/** The sum of the ten draws that follow each of `count` generator states, in units of 2^-31.
    The draws are exact multiples of 2^-31, so their sum is exact in integers as well as in
    doubles; up to sixteen states run side by side (thirty-two where `wide`, on a CPU with
    AVX2). */
void sumHissDraws (const std::uint32_t* starts, int count, double* sums, bool wide) noexcept;

} // namespace VLM::Chain
