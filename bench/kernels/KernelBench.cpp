// Times the kernels the control pass calls per stretch: the hum and wow delay from the
// oscillators' sine arguments (oscillatorHumAndWow) and the hiss sums of each host sample's
// draws (sumHostSampleHiss), in both forms, for a stereo stretch of 64 host samples at each
// oversampling factor. Prints nanoseconds per host sample, the best of several rounds (the
// machine is shared and noisy). Arguments: [rounds].

#include "dsp/chain/CpuFeatures.h"
#include "dsp/chain/HissDraws.h"
#include "dsp/chain/OscillatorSines.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <time.h>

namespace
{
using namespace VLM::Chain;

constexpr int length = chunk;
constexpr int channels = 2;
constexpr double secondsPerRound = 0.2;

double seconds()
{
    timespec ts {};
    clock_gettime (CLOCK_MONOTONIC, &ts);
    return double (ts.tv_sec) + 1.0e-9 * double (ts.tv_nsec);
}

struct Buffers
{
    alignas (32) double phases[maxFactor * chunk][4];
    alignas (32) double sines[maxFactor * chunk][4];
    alignas (32) double hum[maxFactor * chunk][numSlots];
    alignas (32) double wowDelay[maxFactor * chunk][numSlots];
    Scratch::HostStep steps[chunk];
    std::uint32_t hostStarts[chunk];
    alignas (32) double sums[maxFactor * chunk * numSlots];
};

/** Best nanoseconds per host sample over the rounds of calls of `run`. */
template <typename Run>
double bestNanoseconds (int rounds, Run&& run)
{
    double best = 1.0e30;
    for (int r = 0; r < rounds; ++r)
    {
        long calls = 0;
        const double start = seconds();
        double now = start;
        while (now - start < secondsPerRound)
        {
            for (int k = 0; k < 256; ++k)
                run();
            calls += 256;
            now = seconds();
        }
        best = std::min (best, (now - start) * 1.0e9 / double (calls * length));
    }
    return best;
}

template <int factor>
void measure (Buffers& b, int rounds, bool wide)
{
    // Arguments as the oscillators make them: a time within the period times the rate, plus
    // a phase offset within a turn.
    for (int m = 0; m < factor * length; ++m)
        for (int j = 0; j < 4; ++j)
            b.phases[m][j] = 6.283185307179586 * (0.37 * j + 1.0e-3 * m) + 0.25 * j;
    for (int i = 0; i < length; ++i)
    {
        b.steps[i].floorLevel = i % 7 == 0 ? 0.0 : 0.5;
        b.steps[i].wowDepth = 20.0 + 0.1 * i;
    }

    std::uint32_t x = 0x2545F491u;
    for (auto& start : b.hostStarts)
        start = x = drawSteps<numHissDraws * channels * factor>.apply (x);
    const HumAndWowShape shape { factor, channels, 0.07, 480.0 };
    const double oscillators =
        bestNanoseconds (rounds,
                         [&]
                         {
                             oscillatorHumAndWow (b.phases, b.steps, length, shape, b.sines, b.hum, b.wowDelay, wide);
                             asm volatile("" ::: "memory");
                         });
    const double hiss = bestNanoseconds (rounds,
                                         [&]
                                         {
                                             sumHostSampleHiss<channels * factor> (b.hostStarts, length, b.sums, wide);
                                             asm volatile("" ::: "memory");
                                         });
    std::printf ("factor %d, %-8s  hum and wow %6.2f ns   hiss %6.2f ns\n", factor, wide ? "AVX2" : "baseline", oscillators,
                 hiss);
}
} // namespace

int main (int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max (1, std::atoi (argv[1])) : 10;
    auto buffers = std::make_unique<Buffers>();
    std::printf ("Nanoseconds per host sample, stereo, %d host samples a call (best of %d rounds)\n\n", length, rounds);
    for (bool wide : { true, false })
    {
        if (wide && ! cpuRunsWideKernels())
            continue;
        measure<4> (*buffers, rounds, wide);
        measure<2> (*buffers, rounds, wide);
        measure<1> (*buffers, rounds, wide);
    }
    return 0;
}
