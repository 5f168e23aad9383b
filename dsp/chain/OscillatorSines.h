#pragma once

namespace VLM::Chain
{

/** The sines of the hum and the three wow LFOs at each of `count` sub-samples: the numbers of
    Sine::of, four at a time where `wide` (on a CPU with AVX2), else two. */
void oscillatorSines (const double (*phases)[4], int count, double (*sines)[4], bool wide) noexcept;

} // namespace VLM::Chain
