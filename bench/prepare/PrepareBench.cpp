// Times reconfiguring prepares of the engine and reads the process's peak resident memory.
//
// First, in a fresh process: one stereo plug-in instance at 48 kHz, the time of its first and
// second reconfiguring prepare and the peak resident set (VmHWM) after each (the second adds
// the second generation of every ring). The first prepare in a process also pays one-time
// costs: the first touch of the rings' memory and the convolver kit's FFT planning for each
// transform size it has not planned before; the second is measured on its own.
//
// Then, per rate, a series of reconfiguring prepares (block sizes 512 and 256 in turn, so that
// each call rebuilds everything) with the median and the slowest time, after two warm-up calls
// that let the kit plan both block sizes. Then rates that have no small exact resampling ratio,
// for the figures only.
//
// Last, announced maximum block sizes from none (0, -1) to far above the largest the engine
// prepares: for each, in a fresh process of its own (this program again), the size the engine
// prepared, the heap the prepare left in use and the growth of the peak resident set. Target:
// no announced size costs more than the largest supported one.

#include "dsp/ImpulseResponses.h"
#include "dsp/KV637Dsp.h"
#include "processor/KV637Processor.h"

#include <fftw3.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace
{

/** A field of /proc/self/status in kB, or -1. */
long statusKilobytes (const char* field)
{
    std::ifstream status ("/proc/self/status");
    std::string line;
    const size_t length = std::strlen (field);
    while (std::getline (status, line))
        if (line.compare (0, length, field) == 0 && line.size() > length && line[length] == ':')
            return std::atol (line.c_str() + length + 1);
    return -1;
}

double megabytes (long kilobytes)
{
    return (double) kilobytes * 1024.0 / 1.0e6;
}

template <typename Function>
double millisecondsOf (Function&& f)
{
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
}

struct RateTarget
{
    double rate;
    double targetMs; // 0: no target
};

struct Series
{
    double median, slowest;
};

Series reconfigureRepeatedly (VLM::KV637Processor& processor, double rate, int runs)
{
    std::vector<double> times;
    for (int run = 0; run < runs + 2; ++run)
    {
        const int block = run % 2 == 0 ? 512 : 256;
        const double ms = millisecondsOf ([&] { processor.prepareToPlay (rate, block); });
        if (run >= 2)
            times.push_back (ms);
    }
    std::sort (times.begin(), times.end());
    return { times[times.size() / 2], times.back() };
}

const char* verdict (bool met)
{
    return met ? "met" : "NOT MET";
}

/** Bytes the allocator has handed out and not taken back. */
double heapMegabytes()
{
    const auto info = mallinfo2();
    return (double) (info.uordblks + info.hblkhd) / 1.0e6;
}

/** One stereo prepare at 48 kHz of a fresh processor in this process, printed as one line:
    announced, prepared, ready, heap in use after minus before (MB), peak resident growth (MB). */
int measureOnePrepare (int announced)
{
    juce::ScopedJuceInitialiser_GUI juce;
    VLM::KV637Processor processor;
    auto& dsp = *static_cast<VLM::KV637Dsp*> (processor.dsp);

    const double heapBefore = heapMegabytes();
    const long residentBefore = statusKilobytes ("VmRSS");
    processor.prepareToPlay (48000.0, announced);
    const double heapAfter = heapMegabytes();
    const long peak = statusKilobytes ("VmHWM");

    std::printf ("%d %d %d %.1f %.1f\n", announced, dsp.maximumBlockSize, dsp.isReady ? 1 : 0, heapAfter - heapBefore,
                 megabytes (peak - residentBefore));
    return 0;
}

struct PrepareFigures
{
    int prepared = 0;
    bool ready = false, measured = false;
    double heapMB = 0.0, peakMB = 0.0;
};

PrepareFigures measureInFreshProcess (const char* self, int announced)
{
    PrepareFigures f;
    const std::string command = std::string ("'") + self + "' --one-prepare " + std::to_string (announced);
    if (FILE* pipe = popen (command.c_str(), "r"))
    {
        int echoed = 0, ready = 0;
        f.measured = std::fscanf (pipe, "%d %d %d %lf %lf", &echoed, &f.prepared, &ready, &f.heapMB, &f.peakMB) == 5
                     && echoed == announced;
        f.ready = ready != 0;
        f.measured = pclose (pipe) == 0 && f.measured;
    }
    return f;
}

} // namespace

int main (int argc, char** argv)
{
    if (argc > 2 && std::strcmp (argv[1], "--one-prepare") == 0)
        return measureOnePrepare (std::atoi (argv[2]));

    const int runs = argc > 1 ? std::max (1, std::atoi (argv[1])) : 7;

    juce::ScopedJuceInitialiser_GUI juce;
    bool allMet = true;

    std::printf ("KV-637 engine prepare\n\n");

    {
        VLM::KV637Processor processor;
        auto& dsp = *static_cast<VLM::KV637Dsp*> (processor.dsp);
        const long before = statusKilobytes ("VmHWM");

        const double firstMs = millisecondsOf ([&] { processor.prepareToPlay (48000.0, 512); });
        const long first = statusKilobytes ("VmHWM");
        const bool firstReady = dsp.isReady;

        const double secondMs = millisecondsOf ([&] { processor.prepareToPlay (48000.0, 1024); });
        const long second = statusKilobytes ("VmHWM");

        constexpr double targetMB = 170.0, targetMs = 150.0;
        const bool memoryMet = megabytes (first) <= targetMB && firstReady && dsp.isReady;
        const bool firstTimeMet = firstMs <= targetMs;
        allMet = allMet && memoryMet && firstTimeMet;

        // The share of the first prepare that is the kit's FFT planning: forget what FFTW has
        // learnt and set up one convolver of the same sizes again.
        std::vector<float> response;
        VLM::ImpulseResponses::copyTo (true, response);
        fftwf_forget_wisdom();
        fftconvolver::TwoStageFFTConvolver convolver;
        const double planningMs = millisecondsOf ([&] { convolver.init (512, 8192, response.data(), response.size()); });

        std::printf ("One stereo instance at 48 kHz, fresh process (MB = 10^6 bytes)\n");
        std::printf ("  peak resident before any prepare           %7.1f MB\n", megabytes (before));
        std::printf ("  first reconfiguring prepare  %7.1f ms   peak %7.1f MB   target <= %.0f MB: %s\n", firstMs,
                     megabytes (first), targetMB, verdict (memoryMet));
        std::printf ("                               target <= %.0f ms: %s\n", targetMs, verdict (firstTimeMet));
        std::printf ("  second reconfiguring prepare %7.1f ms   peak %7.1f MB   (two generations of every ring)\n", secondMs,
                     megabytes (second));
        std::printf ("  of the first prepare, one convolver's set-up with FFT planning from scratch: %.1f ms\n\n", planningMs);
    }

    VLM::KV637Processor processor;
    auto& dsp = *static_cast<VLM::KV637Dsp*> (processor.dsp);

    const RateTarget rates[] = { { 44100.0, 150.0 },  { 48000.0, 150.0 }, { 96000.0, 150.0 },
                                 { 192000.0, 150.0 }, { 50000.0, 600.0 }, { 44056.0, 0.0 },
                                 { 44170.0, 0.0 },    { 47999.0, 0.0 },   { 383999.0, 0.0 } };

    std::printf ("Reconfiguring prepare, one stereo instance, %d runs per rate after two warm-up calls\n", runs);
    std::printf ("  %10s  %7s  %8s  %8s  %s\n", "rate", "L/M", "median", "slowest", "target");

    for (const auto& r : rates)
    {
        if (r.targetMs == 0.0 && r.rate == rates[5].rate)
            std::printf ("  rates without a small exact ratio (no target):\n");

        const auto series = reconfigureRepeatedly (processor, r.rate, runs);
        char ratio[32];
        std::snprintf (ratio, sizeof (ratio), "%d/%d", dsp.irUpsampleFactor, dsp.irDownsampleFactor);
        std::printf ("  %7.3f kHz  %7s  %5.1f ms  %5.1f ms", r.rate / 1000.0, ratio, series.median, series.slowest);

        if (r.targetMs > 0.0)
        {
            const bool met = series.median <= r.targetMs && dsp.isReady;
            allMet = allMet && met;
            std::printf ("  <= %3.0f ms: %s\n", r.targetMs, verdict (met));
        }
        else
        {
            std::printf ("%s\n", dsp.isReady ? "" : "  (engine not ready!)");
        }
    }

    {
        std::printf ("\nAnnounced maximum block sizes, one stereo instance at 48 kHz, a fresh process each\n");
        std::printf ("  %10s  %9s  %5s  %12s  %14s\n", "announced", "prepared", "ready", "heap in use", "peak resident");

        const int sizes[] = { 0, -1, 1, 3, 512, 4096, 1 << 19, (1 << 19) + 1, 1 << 20, (1 << 20) + 1, 1 << 24, INT_MAX };
        char path[4096] {};
        const auto length = readlink ("/proc/self/exe", path, sizeof (path) - 1);
        const char* program = length > 0 ? path : argv[0];

        const auto largest = measureInFreshProcess (program, VLM::KV637Dsp::largestBlockSize);
        bool met = largest.measured && largest.ready;
        for (int announced : sizes)
        {
            const auto f = measureInFreshProcess (program, announced);
            if (! f.measured)
            {
                std::printf ("  %10d  (not measured)\n", announced);
                met = false;
                continue;
            }
            met = met && f.ready && f.heapMB <= largest.heapMB + 1.0;
            std::printf ("  %10d  %9d  %5s  %9.1f MB  %11.1f MB\n", announced, f.prepared, f.ready ? "yes" : "NO", f.heapMB,
                         f.peakMB);
        }
        std::printf ("  every size ready, none costing more than the largest (%d): %s\n", VLM::KV637Dsp::largestBlockSize,
                     verdict (met));
        allMet = allMet && met;
    }

    std::printf ("\n%s\n", allMet ? "All targets met." : "Some targets NOT met.");
    return allMet ? 0 : 1;
}
