// Times audiofft::SlicedFFT, all slices of one transform in a row, per transform size the
// reverb's stages use: the whole form (one AudioFFT slice) and the four-step split. The input
// and output arrays rotate through a pool larger than a core's L2 cache, as in the engine,
// where the rest of the block's work runs between a stage's slices. Prints nanoseconds per
// transform, the best of several rounds (the machine is shared and noisy), per direction.
// Arguments: [rounds] [sizes...].

#include "audiofft/SlicedFFT.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <time.h>
#include <vector>

namespace
{
constexpr size_t poolBytes = size_t (8) << 20;
constexpr double secondsPerRound = 0.25;

double seconds()
{
    timespec ts {};
    clock_gettime (CLOCK_MONOTONIC, &ts);
    return double (ts.tv_sec) + 1.0e-9 * double (ts.tv_nsec);
}

struct Case
{
    size_t size, wholeUpTo;
};

struct Buffers
{
    Buffers (size_t size, size_t bins, size_t count)
    {
        std::mt19937 rng (7);
        std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
        for (size_t i = 0; i < count; ++i)
        {
            time.emplace_back (size);
            re.emplace_back (bins);
            im.emplace_back (bins);
            for (size_t j = 0; j < size; ++j)
                time.back()[j] = noise (rng);
        }
    }

    std::vector<audiofft::AlignedArray<float>> time, re, im;
};

/** Best nanoseconds per transform over the rounds, forward then inverse. */
void measure (const Case& c, int rounds, double& forward, double& inverse)
{
    audiofft::SlicedFFT fft;
    // The inverse delivers the second half only, as the convolver's delayed stages ask for.
    if (! fft.init (c.size, c.wholeUpTo, c.size / 2))
    {
        std::fprintf (stderr, "init failed for %zu\n", c.size);
        std::exit (1);
    }

    const size_t count = std::max<size_t> (2, poolBytes / (3 * c.size * sizeof (float)));
    Buffers b (c.size, fft.spectrumSize(), count);
    for (size_t i = 0; i < count; ++i)
        fft.forward (b.time[i].data(), b.re[i].data(), b.im[i].data());

    forward = inverse = 1.0e30;
    for (int r = 0; r < rounds; ++r)
    {
        for (int direction = 0; direction < 2; ++direction)
        {
            size_t runs = 0;
            const double start = seconds();
            double now = start;
            do
            {
                for (size_t i = 0; i < count; ++i, ++runs)
                {
                    if (direction == 0)
                        for (size_t s = 0; s < fft.numForwardSlices(); ++s)
                            fft.forwardSlice (s, b.time[i].data(), b.re[i].data(), b.im[i].data());
                    else
                        for (size_t s = 0; s < fft.numInverseSlices(); ++s)
                            fft.inverseSlice (s, b.re[i].data(), b.im[i].data(), b.time[i].data());
                }
                now = seconds();
            } while (now - start < secondsPerRound);

            const double ns = 1.0e9 * (now - start) / double (runs);
            (direction == 0 ? forward : inverse) = std::min (direction == 0 ? forward : inverse, ns);
        }
    }
}
} // namespace

int main (int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max (1, std::atoi (argv[1])) : 5;
    const Case cases[] = {
        { 128, 0 },     { 256, 0 },   { 512, 0 },   { 1024, 0 },  { 2048, 0 },   { 4096, 4096 },
        { 8192, 8192 }, { 16384, 0 }, { 32768, 0 }, { 65536, 0 }, { 131072, 0 },
    };

    std::printf ("%8s %6s %12s %12s %10s\n", "size", "form", "forward ns", "inverse ns", "ns/point");
    for (const auto& c : cases)
    {
        // Further arguments pick sizes (for a profile of one of them).
        bool wanted = argc <= 2;
        for (int a = 2; a < argc; ++a)
            wanted = wanted || size_t (std::strtoul (argv[a], nullptr, 10)) == c.size;
        if (! wanted)
            continue;

        double forward = 0.0, inverse = 0.0;
        measure (c, rounds, forward, inverse);
        const bool whole = audiofft::SlicedFFT::runsWhole (c.size, c.wholeUpTo);
        std::printf ("%8zu %6s %12.0f %12.0f %10.3f\n", c.size, whole ? "whole" : "4-step", forward, inverse,
                     (forward + inverse) / double (c.size));
    }
    return 0;
}
