// The whole engine through the built plug-in, as a host drives it: stereo, every feature on,
// at four sample rates and two block sizes, reported as times real time on one core. Debian's
// LSP "Artistic Delay Stereo" VST 2 plug-in, with its default settings, runs through the same
// host in the same run as a yardstick.
//
//   kv637-bench-engine [seconds of audio per case] [path of the comparison plug-in]
//   kv637-bench-engine <seconds> - <rate> <block>   (one case, KV-637 only: for profiling)
//   kv637-bench-engine instances [seconds] [rate] [block]   (the cost of one instance when 1, 4
//                                                           and 16 run one after another)
// KV637_BENCH_PLUGIN=<path> measures another build of the plug-in.

#include "VstTestHost.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <random>
#include <string>
#include <vector>

using kvtest::VstTestHost;

namespace
{
/** The speed each rate must reach, in times real time. */
double targetTimesRealTime (double rate)
{
    return rate <= 48000.0 ? 50.0 : (rate <= 96000.0 ? 40.0 : 25.0);
}

double processSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
}

/** One second of stereo noise at -12 dBFS, reproducible. */
std::vector<std::vector<float>> noiseSecond (double rate)
{
    std::mt19937 generator (637);
    std::uniform_real_distribution<float> uniform (-0.25f, 0.25f);
    std::vector<std::vector<float>> channels (2, std::vector<float> ((size_t) rate));
    for (auto& channel : channels)
        for (auto& x : channel)
            x = uniform (generator);
    return channels;
}

int hostIndexOf (VstTestHost& host, const std::string& name)
{
    for (int i = 0; i < host.effect->numParams; ++i)
        if (host.paramName (i) == name)
            return i;
    return -1;
}

/** Every sound source and path of the engine on. */
bool switchEverythingOn (VstTestHost& host)
{
    struct Setting
    {
        const char* name;
        float value;
    };
    const Setting settings[] = {
        { "Floor", 0.7f },         { "Wow Flutter", 0.8f },   { "Dropouts", 1.0f },
        { "Reverb Volume", 0.7f }, { "Mode", 10.0f / 11.0f }, // "All+Rvb"
        { "Feedback", 0.7f },
    };

    for (const auto& s : settings)
    {
        const int index = hostIndexOf (host, s.name);
        if (index < 0)
        {
            std::fprintf (stderr, "no parameter \"%s\"\n", s.name);
            return false;
        }
        host.setParameter (index, s.value);
    }
    return true;
}

/** Seconds of audio per second of CPU time, over rounds of one second of audio after a
    warm-up of two seconds. On a shared machine other work only ever adds time, so the best
    round shows the code's own speed; the median shows what the machine gave. */
struct Speed
{
    double best = 0.0, median = 0.0;
};

Speed timesRealTime (VstTestHost& host, double rate, int block, double seconds, const std::vector<std::vector<float>>& source)
{
    host.resume (rate, block);

    auto buffer = source;
    for (int s = 0; s < 2; ++s)
    {
        buffer = source;
        host.processFloat (buffer);
    }

    const double roundAudio = (double) source[0].size() / rate;
    std::vector<double> rounds;
    for (double audio = 0.0; audio < seconds; audio += roundAudio)
    {
        buffer = source;
        const double start = processSeconds();
        host.processFloat (buffer);
        const double cpu = processSeconds() - start;
        rounds.push_back (cpu > 0.0 ? roundAudio / cpu : 0.0);
    }

    host.suspend();
    std::sort (rounds.begin(), rounds.end());
    return { rounds.back(), rounds[rounds.size() / 2] };
}

/** CPU time of a second of silence, a minute after loud input, over that of loud input. */
double silenceOverLoud (VstTestHost& host, double rate, int block, const std::vector<std::vector<float>>& loud)
{
    host.resume (rate, block);
    const std::vector<std::vector<float>> quiet (2, std::vector<float> (loud[0].size(), 0.0f));

    double loudCpu = 0.0, quietCpu = 0.0;
    for (int s = 0; s < 10; ++s)
    {
        auto buffer = loud;
        const double start = processSeconds();
        host.processFloat (buffer);
        loudCpu += processSeconds() - start;
    }
    for (int s = 0; s < 60; ++s)
    {
        auto buffer = quiet;
        const double start = processSeconds();
        host.processFloat (buffer);
        if (s >= 50)
            quietCpu += processSeconds() - start;
    }

    host.suspend();
    return quietCpu / loudCpu;
}
/** The per cent of one core that each of `count` instances takes when a host runs them one
    after another, block by block, as in a chain of effects: the best one-second round. Each
    instance holds its own delay lines, so with many the memory traffic shows. Negative when
    an instance does not load. */
double percentOfCorePerInstance (const std::string& path, int count, double rate, int block, double seconds)
{
    std::vector<std::unique_ptr<VstTestHost>> hosts;
    for (int i = 0; i < count; ++i)
    {
        auto host = std::make_unique<VstTestHost> (path);
        if (! host->isLibraryOpen() || ! host->load() || ! switchEverythingOn (*host))
            return -1.0;
        host->resume (rate, block);
        hosts.push_back (std::move (host));
    }

    const auto source = noiseSecond (rate);
    const size_t blockSize = (size_t) block;
    std::vector<float> left (blockSize), right (blockSize);
    float* channels[2] = { left.data(), right.data() };

    auto oneSecond = [&]
    {
        const double start = processSeconds();
        for (size_t offset = 0; offset + blockSize <= source[0].size(); offset += blockSize)
            for (auto& host : hosts)
            {
                std::copy_n (source[0].data() + offset, blockSize, left.data());
                std::copy_n (source[1].data() + offset, blockSize, right.data());
                host->effect->processReplacing (host->effect, channels, channels, block);
            }
        return processSeconds() - start;
    };

    for (int s = 0; s < 2; ++s)
        oneSecond();
    double best = 0.0;
    for (double audio = 0.0; audio < seconds; audio += 1.0)
    {
        const double cpu = oneSecond();
        best = best > 0.0 ? std::min (best, cpu) : cpu;
    }

    for (auto& host : hosts)
        host->suspend();
    const double audioSeconds = (double) (source[0].size() / blockSize * blockSize) / rate;
    return 100.0 * best / audioSeconds / count;
}
} // namespace

int main (int argc, char** argv)
{
    const double seconds = argc > 1 ? std::max (1.0, std::atof (argv[1])) : 10.0;
    const std::string lspArgument = argc > 2 ? argv[2] : KV637_LSP_ART_DELAY_PATH;
    const bool singleCase = argc > 4;
    const std::string lspPath = singleCase || lspArgument == "-" ? std::string() : lspArgument;

    const char* pluginOverride = std::getenv ("KV637_BENCH_PLUGIN");
    const std::string pluginPath = pluginOverride != nullptr ? pluginOverride : KV637_PLUGIN_PATH;

    if (argc > 1 && std::string (argv[1]) == "instances")
    {
        const double instanceSeconds = argc > 2 ? std::max (1.0, std::atof (argv[2])) : 10.0;
        const double rate = argc > 3 ? std::atof (argv[3]) : 48000.0;
        const int block = argc > 4 ? std::max (1, std::atoi (argv[4])) : 64;
        std::printf ("KV-637, every feature on, %.0f Hz, block %d: per cent of one core per instance, with the\n"
                     "instances run one after another block by block (best one-second round of %.0f s)\n\n",
                     rate, block, instanceSeconds);
        for (const int count : { 1, 4, 16 })
        {
            const double percent = percentOfCorePerInstance (pluginPath, count, rate, block, instanceSeconds);
            if (percent < 0.0)
            {
                std::fprintf (stderr, "cannot load %s\n", pluginPath.c_str());
                return 1;
            }
            std::printf ("%3d instance%s %6.2f %% of a core each\n", count, count == 1 ? ": " : "s:", percent);
            std::fflush (stdout);
        }
        return 0;
    }

    VstTestHost engine (pluginPath);
    if (! engine.isLibraryOpen() || ! engine.load())
    {
        std::fprintf (stderr, "cannot load %s: %s\n", pluginPath.c_str(), engine.libraryError().c_str());
        return 1;
    }
    if (! switchEverythingOn (engine))
        return 1;

    if (singleCase)
    {
        const double rate = std::atof (argv[3]);
        const int block = std::atoi (argv[4]);
        const auto speed = timesRealTime (engine, rate, block, seconds, noiseSecond (rate));
        std::printf ("KV-637 at %.0f Hz, block %d: %.1f x real time (best round; median %.1f)\n", rate, block, speed.best,
                     speed.median);
        return 0;
    }

    std::unique_ptr<VstTestHost> lsp;
    std::string lspProblem;
    if (lspPath.empty())
        lspProblem = "art-delay-stereo.so not found (package lsp-plugins-vst)";
    else
    {
        lsp = std::make_unique<VstTestHost> (lspPath);
        if (! lsp->isLibraryOpen())
            lspProblem = "dlopen failed: " + lsp->libraryError();
        else if (! lsp->load())
            lspProblem = "VSTPluginMain gave no effect";
        else if (lsp->effect->numInputs < 2 || lsp->effect->numOutputs < 2)
            lspProblem = "not a stereo effect";
        if (! lspProblem.empty())
            lsp.reset();
    }

    std::printf ("KV-637 engine, stereo, every feature on (Floor 0.7, Wow Flutter 0.8, Dropouts 1, Reverb Volume 0.7,\n"
                 "Mode All+Rvb, Feedback 0.7), %.0f s of noise per case, CPU time of this process (one thread).\n",
                 seconds);
    if (lsp != nullptr)
        std::printf ("Comparison: LSP Artistic Delay Stereo (%s), default settings, same host, same input.\n\n", lspPath.c_str());
    else
        std::printf ("Comparison plug-in not measured: %s.\n\n", lspProblem.c_str());

    std::printf ("Times real time: the best one-second round (the median round in brackets).\n\n");
    std::printf ("%9s %6s %20s %8s %20s %18s\n", "rate", "block", "KV-637 x RT", "target", "LSP x RT", "KV-637 / LSP cost");

    bool metTargets = true;
    for (double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        const auto source = noiseSecond (rate);
        for (int block : { 64, 512 })
        {
            const auto ours = timesRealTime (engine, rate, block, seconds, source);
            const bool met = ours.best >= targetTimesRealTime (rate);
            metTargets = metTargets && met;

            char target[32];
            std::snprintf (target, sizeof (target), ">= %.0f%s", targetTimesRealTime (rate), met ? "" : " !");

            char oursText[48];
            std::snprintf (oursText, sizeof (oursText), "%.1f (%.1f)", ours.best, ours.median);

            if (lsp != nullptr)
            {
                const auto theirs = timesRealTime (*lsp, rate, block, seconds, source);
                char theirsText[48];
                std::snprintf (theirsText, sizeof (theirsText), "%.1f (%.1f)", theirs.best, theirs.median);
                std::printf ("%9.0f %6d %20s %8s %20s %18.2f\n", rate, block, oursText, target, theirsText,
                             ours.best > 0.0 ? theirs.best / ours.best : 0.0);
            }
            else
            {
                std::printf ("%9.0f %6d %20s %8s %20s %18s\n", rate, block, oursText, target, "-", "-");
            }
            std::fflush (stdout);
        }
    }

    const auto loud = noiseSecond (44100.0);
    std::printf ("\nSilence a minute after loud input, CPU time relative to loud input (44.1 kHz, 512): %.2f\n",
                 silenceOverLoud (engine, 44100.0, 512, loud));

    // Without hiss and dropouts every state decays toward 0 in silence: the case that would
    // end in subnormal numbers, and slow down, if they were not flushed.
    engine.setParameter (hostIndexOf (engine, "Floor"), 0.0f);
    engine.setParameter (hostIndexOf (engine, "Dropouts"), 0.0f);
    const double decayed = silenceOverLoud (engine, 44100.0, 512, loud);
    const bool decayMet = decayed < 2.0;
    metTargets = metTargets && decayMet;
    std::printf ("The same without hiss and dropouts (every state decays toward 0): %.2f (target < 2%s)\n", decayed,
                 decayMet ? "" : " !");
    std::printf ("Targets %s.\n", metTargets ? "met" : "NOT met");
    return 0;
}
