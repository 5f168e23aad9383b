// Reverb convolver speed: fftconvolver::TwoStageFFTConvolver next to zita-convolver, per
// channel-second of 44.1 kHz audio, for the response lengths and host block sizes the
// engine meets. "kv637-bench-convolver stereo [length] [block] [megabytes]" instead compares
// two channels sharing one response's spectra with two holding their own; with megabytes,
// that much other memory is written between blocks, as the rest of the engine's work does,
// so the convolvers' spectra come from farther out in the memory hierarchy (the plan
// depends only on the length and block, so e.g. 873812 at 64 runs the 192 kHz engine's). zita-convolver is only the yardstick here; the plug-in never links it.
//
// Ours runs on this thread, made a real-time (SCHED_FIFO) thread like an audio callback when
// the system allows it: its mean is thread CPU time over the whole run, its worst block is the
// longest single process() call (monotonic clock). Any one run's longest call also catches
// whatever else the machine did then (interrupts, a busy machine), so the run is repeated and,
// per call position, the shortest of the repeats is kept: the work of a call position is the
// same in every repeat. Both the raw and the filtered worst are printed.
//
// zita-convolver does most of its work in its own threads, so its mean is the CPU time of
// the whole process over its run; its worst block is the longest process() call, waiting
// for its threads included.

#include "fftconvolver/StagePlan.h"
#include "fftconvolver/TwoStageFFTConvolver.h"

#include <zita-convolver.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace
{
constexpr double sampleRate = 44100.0;
constexpr double secondsPerRound = 10.0; // per round
constexpr int meanRounds = 7;
constexpr int worstCaseRepeats = 5;
constexpr size_t cycleSamples = 65536; // the longest stage block in every case
constexpr size_t warmUpSamples = 5 * cycleSamples;

double seconds (clockid_t clock)
{
    timespec ts {};
    clock_gettime (clock, &ts);
    return double (ts.tv_sec) + 1.0e-9 * double (ts.tv_nsec);
}

size_t nextPowerOfTwo (size_t n)
{
    size_t p = 1;
    while (p < n)
        p *= 2;
    return p;
}

std::vector<float> makeResponse (size_t length, unsigned seed)
{
    // Noise decaying by 60 dB over the length, like a reverb tail.
    std::mt19937 rng (seed);
    std::normal_distribution<float> noise (0.0f, 0.3f);
    std::vector<float> ir (length);
    for (size_t i = 0; i < length; ++i)
        ir[i] = noise (rng) * float (std::exp (-6.9 * double (i) / double (length)));
    return ir;
}

std::vector<float> makeInput (size_t length, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
    std::vector<float> x (length);
    for (auto& v : x)
        v = noise (rng);
    return x;
}

double rms (const std::vector<float>& v)
{
    double sum = 0.0;
    for (float s : v)
        sum += double (s) * double (s);
    return std::sqrt (sum / double (std::max<size_t> (1, v.size())));
}

struct ZitaSetup
{
    int priority = 0, policy = SCHED_OTHER;
};

/** zita-convolver set up for one response and one block size, its threads running. */
class Zita
{
public:
    Zita (const std::vector<float>& ir, size_t blockSize, unsigned options, const ZitaSetup& setup)
        : block (blockSize),
          response (ir)
    {
        zita.set_options (options);
        const uint32_t minPart = uint32_t (std::max<size_t> (Convproc::MINPART, block));
        ok = zita.configure (1, 1, uint32_t (response.size()), uint32_t (block), minPart, Convproc::MAXPART, 0.0f) == 0
             && zita.impdata_create (0, 0, 1, response.data(), 0, int32_t (response.size())) == 0
             && zita.start_process (setup.priority, setup.policy) == 0;
    }

    ~Zita()
    {
        if (zita.state() != Convproc::ST_IDLE && zita.state() != Convproc::ST_STOP)
        {
            zita.stop_process();
            while (! zita.check_stop())
                usleep (1000);
        }
        zita.cleanup();
    }

    void process (const float* in, float* out)
    {
        std::memcpy (zita.inpdata (0), in, block * sizeof (float));
        zita.process (true); // waits for its threads: the run goes faster than real time
        std::memcpy (out, zita.outdata (0), block * sizeof (float));
    }

    bool ok = false;

private:
    size_t block;
    std::vector<float> response; // impdata_create takes a non-const pointer
    Convproc zita;
};

struct Figures
{
    double cpuPerChannelSecond = 1.0e9; // seconds of CPU per second of one channel (best round)
    double meanBlock = 1.0e9;           // seconds
    double worstBlockRaw = 0.0;
    double worstBlock = 0.0; // noise-filtered for ours, raw for zita
    double outputRms = 0.0;
    std::vector<double> roundCpu; // per round, seconds per channel-second
};

/** Runs both engines over the input in turns, a number of rounds, so that a busy spell of
        the machine does not land on one engine only. */
bool measureCase (const std::vector<float>& ir, const std::vector<float>& input, size_t block, unsigned zitaOptions,
                  const ZitaSetup& zitaSetup, Figures& ours, Figures& theirs)
{
    const size_t head = nextPowerOfTwo (std::max<size_t> (block, 1));
    const size_t tail = std::max<size_t> (8192, 2 * head);

    fftconvolver::TwoStageFFTConvolver conv;
    if (! conv.init (head, tail, ir.data(), ir.size()))
        return false;

    Zita zita (ir, block, zitaOptions, zitaSetup);
    if (! zita.ok)
        return false;

    const size_t calls = input.size() / block;
    const double audioSeconds = double (calls * block) / sampleRate;
    std::vector<float> output (calls * block), scratch (block);

    // Warm-up, so caches and pages are settled. Its length and every run's are whole
    // multiples of the longest stage block, so every run starts at the same point of our
    // convolver's timetable and call position i does the same work in every run.
    for (size_t i = 0; i < warmUpSamples / block; ++i)
    {
        conv.process (input.data() + i * block, scratch.data(), block);
        zita.process (input.data() + i * block, scratch.data());
    }

    for (int round = 0; round < meanRounds; ++round)
    {
        double t0 = seconds (CLOCK_THREAD_CPUTIME_ID);
        for (size_t i = 0; i < calls; ++i)
            conv.process (input.data() + i * block, output.data() + i * block, block);
        double t1 = seconds (CLOCK_THREAD_CPUTIME_ID);
        ours.cpuPerChannelSecond = std::min (ours.cpuPerChannelSecond, (t1 - t0) / audioSeconds);
        ours.roundCpu.push_back ((t1 - t0) / audioSeconds);
        ours.meanBlock = std::min (ours.meanBlock, (t1 - t0) / double (calls));
        ours.outputRms = rms (output);

        t0 = seconds (CLOCK_PROCESS_CPUTIME_ID);
        for (size_t i = 0; i < calls; ++i)
        {
            const double a = seconds (CLOCK_MONOTONIC);
            zita.process (input.data() + i * block, output.data() + i * block);
            theirs.worstBlockRaw = std::max (theirs.worstBlockRaw, seconds (CLOCK_MONOTONIC) - a);
        }
        t1 = seconds (CLOCK_PROCESS_CPUTIME_ID);
        theirs.cpuPerChannelSecond = std::min (theirs.cpuPerChannelSecond, (t1 - t0) / audioSeconds);
        theirs.roundCpu.push_back ((t1 - t0) / audioSeconds);
        theirs.meanBlock = std::min (theirs.meanBlock, (t1 - t0) / double (calls));
        theirs.outputRms = rms (output);
    }
    theirs.worstBlock = theirs.worstBlockRaw;

    std::vector<double> least (calls, 1.0e9);
    for (int r = 0; r < worstCaseRepeats; ++r)
    {
        for (size_t i = 0; i < calls; ++i)
        {
            const double a = seconds (CLOCK_MONOTONIC);
            conv.process (input.data() + i * block, scratch.data(), block);
            const double b = seconds (CLOCK_MONOTONIC);
            ours.worstBlockRaw = std::max (ours.worstBlockRaw, b - a);
            least[i] = std::min (least[i], b - a);
        }
    }
    ours.worstBlock = *std::max_element (least.begin(), least.end());
    return true;
}

/** The longest of many timings of one fixed piece of work (about a microsecond), timed as our
        process() calls are: what the machine adds to any single timing. */
double timingNoise (double& typical)
{
    std::vector<float> a (256, 1.0f), b (256, 0.5f);
    std::vector<double> times;
    for (int i = 0; i < 100000; ++i)
    {
        const double t0 = seconds (CLOCK_MONOTONIC);
        for (int r = 0; r < 8; ++r)
            for (size_t k = 0; k < a.size(); ++k)
                a[k] = a[k] * 0.999f + b[k];
        times.push_back (seconds (CLOCK_MONOTONIC) - t0);
    }
    if (a[0] == 12345.0f) // keeps the work from being optimised away
        std::printf (" ");
    std::sort (times.begin(), times.end());
    typical = times[times.size() / 2];
    return times.back();
}

/** Seconds of CPU per channel-second for two convolvers run like the engine's two
        channels (channel 0, then channel 1, every block), best of rounds that alternate
        between a pair sharing one response's spectra and a pair whose responses differ in one
        sample by one ulp, so each has its own. With otherFloats, a buffer of that many floats
        is written after every block, outside the timing (then the blocks are timed one by
        one on the monotonic clock). */
bool measureStereo (const std::vector<float>& ir, const std::vector<float>& input, size_t block, size_t otherFloats,
                    double& shared, double& separate)
{
    std::vector<float> other (otherFloats, 1.0f);
    const size_t head = nextPowerOfTwo (std::max<size_t> (block, 1));
    const size_t tail = std::max<size_t> (8192, 2 * head);
    auto nudged = ir;
    nudged[nudged.size() / 2] = std::nextafter (nudged[nudged.size() / 2], 1.0f);

    fftconvolver::TwoStageFFTConvolver pairs[2][2];
    const std::vector<float>* responses[2][2] = { { &ir, &ir }, { &ir, &nudged } };
    for (int p = 0; p < 2; ++p)
        for (int ch = 0; ch < 2; ++ch)
            if (! pairs[p][ch].init (head, tail, responses[p][ch]->data(), responses[p][ch]->size()))
                return false;
    if (! pairs[0][0].sharesResponseWith (pairs[0][1]) || pairs[1][0].sharesResponseWith (pairs[1][1]))
        return false;

    const size_t calls = input.size() / block;
    const double channelSeconds = 2.0 * double (calls * block) / sampleRate;
    std::vector<float> output (block);
    double best[2] = { 1.0e9, 1.0e9 };

    for (int round = 0; round < 2 * meanRounds; ++round)
    {
        auto& pair = pairs[round % 2];
        for (size_t i = 0; i < warmUpSamples / block; ++i)
            for (auto& conv : pair)
                conv.process (input.data() + i * block, output.data(), block);

        double spent = 0.0;
        if (other.empty())
        {
            const double t0 = seconds (CLOCK_THREAD_CPUTIME_ID);
            for (size_t i = 0; i < calls; ++i)
                for (auto& conv : pair)
                    conv.process (input.data() + i * block, output.data(), block);
            spent = seconds (CLOCK_THREAD_CPUTIME_ID) - t0;
        }
        else
        {
            for (size_t i = 0; i < calls; ++i)
            {
                const double t0 = seconds (CLOCK_MONOTONIC);
                for (auto& conv : pair)
                    conv.process (input.data() + i * block, output.data(), block);
                spent += seconds (CLOCK_MONOTONIC) - t0;

                for (size_t k = 0; k < other.size(); k += 16) // one float a cache line
                    other[k] += 1.0f;
            }
        }
        best[round % 2] = std::min (best[round % 2], spent / channelSeconds);
    }

    shared = best[0];
    separate = best[1];
    return true;
}

std::string describePlan (size_t block, size_t irLen)
{
    const size_t head = nextPowerOfTwo (block);
    const size_t tail = std::max<size_t> (8192, 2 * head);
    const auto plan = fftconvolver::planStages (head, fftconvolver::largestStageBlock (head, tail), irLen);
    std::string s;
    for (size_t i = 0; i < plan.blockSizes.size(); ++i)
        s += (i > 0 ? " " : "") + std::to_string (plan.blockSizes[i]) + "x" + std::to_string (plan.partitions[i]);
    return s;
}
} // namespace

int main (int argc, char** argv)
{
    // Optional arguments pick one response length and one block size; "stereo" first runs
    // only the comparison of a shared and a separate pair.
    const bool stereoOnly = argc > 1 && std::strcmp (argv[1], "stereo") == 0;
    if (stereoOnly)
    {
        --argc;
        ++argv;
    }

    std::vector<size_t> responseLengths { 109226, 218453, 436906 }; // 44.1 kHz, 48 kHz, 96 kHz
    std::vector<size_t> blocks { 32, 64, 512, 2048 };
    if (argc > 1)
        responseLengths = { size_t (std::strtoul (argv[1], nullptr, 10)) };
    if (argc > 2)
        blocks = { size_t (std::strtoul (argv[2], nullptr, 10)) };
    const double otherMegabytes = stereoOnly && argc > 3 ? std::max (0.0, std::atof (argv[3])) : 0.0;
    const size_t otherFloats = size_t (otherMegabytes * 1048576.0 / sizeof (float));
    const auto input = makeInput (size_t (secondsPerRound * sampleRate) / cycleSamples * cycleSamples, 7);

    if (stereoOnly)
    {
        std::printf ("Two channels, channel 0 then channel 1 every block, ms of CPU per channel-second (best of %d rounds)\n",
                     meanRounds);
        if (otherFloats > 0)
            std::printf ("%.1f MB of other memory written after every block\n", otherMegabytes);
        std::printf ("%8s %6s | %8s %8s %6s\n", "response", "block", "shared", "separate", "ratio");
        for (size_t irLen : responseLengths)
        {
            const auto ir = makeResponse (irLen, unsigned (irLen));
            for (size_t block : blocks)
            {
                double shared = 0.0, separate = 0.0;
                if (measureStereo (ir, input, block, otherFloats, shared, separate))
                    std::printf ("%8zu %6zu | %8.2f %8.2f %6.2f\n", irLen, block, 1.0e3 * shared, 1.0e3 * separate,
                                 shared / separate);
                else
                    std::printf ("%8zu %6zu | setup failed\n", irLen, block);
            }
        }
        return 0;
    }

    // zita-convolver wants real-time threads; use them when the system allows, else plain ones.
    ZitaSetup zitaSetup;
    {
        Convproc probe;
        std::vector<float> ir (1000, 0.1f);
        probe.configure (1, 1, 1000, 64, 64, 8192, 0.0f);
        probe.impdata_create (0, 0, 1, ir.data(), 0, 1000);
        const int fifoPriority = sched_get_priority_max (SCHED_FIFO) - 10;
        if (probe.start_process (fifoPriority, SCHED_FIFO) == 0)
        {
            zitaSetup = { fifoPriority, SCHED_FIFO };
            probe.stop_process();
            while (! probe.check_stop())
                usleep (1000);
        }
        probe.cleanup();
    }

    // zita-convolver's options: take whichever is fastest on one long case.
    unsigned zitaOptions = 0;
    {
        const auto ir = makeResponse (436906, 3);
        const size_t block = 512, calls = size_t (3 * sampleRate) / block;
        std::vector<float> out (block);
        double best = 1.0e9;
        for (unsigned options : { 0u, unsigned (Convproc::OPT_VECTOR_MODE), unsigned (Convproc::OPT_FFTW_MEASURE),
                                  unsigned (Convproc::OPT_FFTW_MEASURE | Convproc::OPT_VECTOR_MODE) })
        {
            Zita zita (ir, block, options, zitaSetup);
            if (! zita.ok)
                continue;
            for (size_t i = 0; i < warmUpSamples / block; ++i)
                zita.process (input.data() + i * block, out.data());
            const double t0 = seconds (CLOCK_PROCESS_CPUTIME_ID);
            for (size_t i = 0; i < calls; ++i)
                zita.process (input.data() + i * block, out.data());
            const double cpu = seconds (CLOCK_PROCESS_CPUTIME_ID) - t0;
            if (cpu < best)
            {
                best = cpu;
                zitaOptions = options;
            }
        }
    }

    // The calling thread gets the priority an audio thread would have, above zita's workers.
    bool realTime = false;
    if (zitaSetup.policy == SCHED_FIFO)
    {
        sched_param param {};
        param.sched_priority = zitaSetup.priority;
        realTime = pthread_setschedparam (pthread_self(), SCHED_FIFO, &param) == 0;
    }

    std::printf ("KV-637 reverb convolver vs zita-convolver (%s worker threads, options %u, max partition %d)\n",
                 zitaSetup.policy == SCHED_FIFO ? "SCHED_FIFO" : "SCHED_OTHER", zitaOptions, int (Convproc::MAXPART));
    std::printf ("calling thread: %s\n", realTime ? "SCHED_FIFO" : "SCHED_OTHER (real-time scheduling not allowed)");
    std::printf ("%d rounds of %.0f s of 44.1 kHz audio per case and engine, the engines taking turns\n", meanRounds,
                 secondsPerRound);
    std::printf ("CPU in ms per channel-second (best round); ratio: median over rounds of ours / zita; block times in us\n");
    std::printf ("worst(filt): per call position the shortest of %d runs; worst(raw): longest call seen;\n", worstCaseRepeats);
    std::printf ("zita worst: longest process() call, waits for its threads included\n");
    double typical = 0.0;
    const double noise = timingNoise (typical);
    std::printf ("timing noise: a fixed %.2f us piece of work, timed 100000 times the same way, took up to %.1f us\n\n",
                 1.0e6 * typical, 1.0e6 * noise);
    std::printf ("%8s %6s | %8s %8s %6s %6s | %8s %8s %8s %8s | %7s %7s %6s | %s\n", "response", "block", "ours", "zita", "ratio",
                 "target", "ours", "ours", "ours", "zita", "worst/", "worst/", "target", "our stages (block x partitions)");
    std::printf ("%8s %6s | %8s %8s %6s %6s | %8s %8s %8s %8s | %7s %7s %6s |\n", "", "", "ms/ch-s", "ms/ch-s", "", "",
                 "mean blk", "worst", "worst", "worst", "mean", "mean", "");
    std::printf ("%8s %6s | %8s %8s %6s %6s | %8s %8s %8s %8s | %7s %7s %6s |\n", "", "", "", "", "", "", "", "(filt)", "(raw)",
                 "", "(filt)", "(raw)", "");

    bool allMet = true;
    for (size_t irLen : responseLengths)
    {
        const auto ir = makeResponse (irLen, unsigned (irLen));
        for (size_t block : blocks)
        {
            Figures ours, zita;
            if (! measureCase (ir, input, block, zitaOptions, zitaSetup, ours, zita))
            {
                std::printf ("%8zu %6zu | setup failed\n", irLen, block);
                allMet = false;
                continue;
            }

            // The ratio of the two runs of one round (run back to back), median over the rounds.
            std::vector<double> ratios;
            for (size_t r = 0; r < ours.roundCpu.size(); ++r)
                ratios.push_back (ours.roundCpu[r] / zita.roundCpu[r]);
            std::sort (ratios.begin(), ratios.end());
            const double ratio = ratios[ratios.size() / 2];
            const double ratioTarget = block >= 512 ? 1.25 : 2.0;
            const double worstRatio = ours.worstBlock / ours.meanBlock;
            const double rawRatio = ours.worstBlockRaw / ours.meanBlock;
            const bool met = ratio <= ratioTarget && worstRatio <= 8.0;
            allMet = allMet && met;

            std::printf ("%8zu %6zu | %8.2f %8.2f %6.2f %6.2f | %8.2f %8.2f %8.2f %8.1f | %7.2f %7.2f %6s | %s%s\n", irLen, block,
                         1.0e3 * ours.cpuPerChannelSecond, 1.0e3 * zita.cpuPerChannelSecond, ratio, ratioTarget,
                         1.0e6 * ours.meanBlock, 1.0e6 * ours.worstBlock, 1.0e6 * ours.worstBlockRaw, 1.0e6 * zita.worstBlock,
                         worstRatio, rawRatio, "<= 8", describePlan (block, irLen).c_str(), met ? "" : "  (target missed)");

            // Both engines compute the same convolution; a level mismatch means a broken setup.
            if (std::fabs (ours.outputRms / zita.outputRms - 1.0) > 0.05)
                std::printf ("         warning: output levels differ (ours %.4f, zita %.4f)\n", ours.outputRms, zita.outputRms);
        }
    }

    std::printf (
        "\ntargets: mean <= 1.25 x zita for blocks >= 512, <= 2 x zita for 32 and 64; worst block <= 8 x our mean block\n");
    std::printf ("%s\n", allMet ? "all targets met" : "some targets missed");
    return 0;
}
