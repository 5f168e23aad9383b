#pragma once

namespace VLM::Chain
{

/** The sines of the hum and the three wow LFOs at each of `count` sub-samples: the numbers of
    Sine::of, two at a time; where `wide` (only on a CPU with AVX2 and FMA), four at a time
    with fused multiply-adds, within a few ulp of them. */
void oscillatorSines (const double (*phases)[4], int count, double (*sines)[4], bool wide) noexcept;

} // namespace VLM::Chain
