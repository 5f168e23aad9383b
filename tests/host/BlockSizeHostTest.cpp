// Any maximum block size a host announces (effSetBlockSize, then effMainsChanged) gives a
// working engine: none (0 or less) prepares the default size, one above the engine's largest
// prepares the largest, and host blocks longer than the prepared size are handed over in
// slices. Each size renders a burst through head 1 and the reverb, dry muted, and must give
// the echo and the reverb at the level a 512-sample host gets.

#include "VstTestHost.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

using namespace kvtest;

namespace
{

constexpr double sampleRate = 48000.0;
constexpr int largestPrepared = 1 << 19; // the engine's largest supported block size
constexpr size_t burstLength = 960;      // 20 ms
constexpr size_t reverbWindow = 4800;    // 100 ms right after the burst, before any echo
constexpr size_t renderLength = 96000;   // 2 s: the first echo and its window inside

int hostIndexOf (VstTestHost& host, const std::string& name)
{
    for (int i = 0; i < host.effect->numParams; ++i)
        if (host.paramName (i) == name)
            return i;
    return -1;
}

/** Bytes the allocator has handed out and not taken back, the plug-in's included. */
size_t heapInUse()
{
    const auto info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

double decibels (double rms)
{
    return 20.0 * std::log10 (std::max (rms, 1.0e-30));
}

double rmsOf (const std::vector<std::vector<float>>& channels, size_t start, size_t length)
{
    double sum = 0.0;
    for (const auto& channel : channels)
        for (size_t i = start; i < start + length; ++i)
            sum += (double) channel[i] * (double) channel[i];
    return std::sqrt (sum / (double) (channels.size() * length));
}

/** A loaded instance with a clear echo from head 1, the reverb on and the dry signal muted,
    and nothing random (no hiss, hum, wow or dropouts). */
struct EchoInstance
{
    EchoInstance()
    {
        if (! host.isLibraryOpen() || ! host.load())
            return;

        const std::pair<const char*, float> settings[] = {
            { "Mode", 4.0f / 11.0f }, // H1+Rvb
            { "Dry Mute", 1.0f },     { "Reverb Volume", 0.7f }, { "Feedback", 0.3f },
            { "Floor", 0.0f },        { "Wow Flutter", 0.0f },   { "Dropouts", 0.0f },
        };
        for (auto& [name, value] : settings)
        {
            const int index = hostIndexOf (host, name);
            if (index < 0)
                return;
            host.setParameter (index, value);
        }
        ready = true;
    }

    /** Resumes with the announced size; returns the heap growth across it, the prepare's. */
    size_t resume (int announced)
    {
        const size_t before = heapInUse();
        host.resume (sampleRate, announced);
        const size_t after = heapInUse();
        return after > before ? after - before : 0;
    }

    VstTestHost host;
    bool ready = false;
};

struct Rendering
{
    bool loaded = false;
    double reverbDb = 0.0; // the reverb alone, just after the burst
    double echoDb = 0.0;   // head 1's first echo (with the reverb's tail under it)
    size_t echoStart = 0;
    size_t prepareBytes = 0;
    size_t length = 0;
};

/** A burst at the start, rendered in host blocks of hostBlock samples after the host announced
    `announced`, for renderLength samples or one full host block if that is longer. The first
    echo is looked for at `echoAt` when given (samples from the start), else found here. */
Rendering render (int announced, int hostBlock, size_t echoAt = 0)
{
    Rendering r;
    EchoInstance instance;
    if (! instance.ready)
        return r;

    r.prepareBytes = instance.resume (announced);

    r.length = std::max (renderLength, (size_t) hostBlock);
    std::vector<std::vector<float>> output (2, std::vector<float> (r.length, 0.0f));
    for (size_t i = 0; i < burstLength; ++i)
    {
        const float x = 0.3f * (float) std::sin (2.0 * 3.141592653589793 * 500.0 * (double) i / sampleRate);
        output[0][i] = x;
        output[1][i] = x;
    }

    instance.host.processFloat (output, hostBlock);

    for (const auto& channel : output)
        for (float x : channel)
            if (! std::isfinite (x))
                return r;

    r.reverbDb = decibels (rmsOf (output, burstLength, reverbWindow));

    // The echo is the loudest 20 ms window after the reverb's.
    r.echoStart = echoAt;
    if (echoAt == 0)
    {
        double loudest = -1.0;
        for (size_t start = burstLength + reverbWindow; start + burstLength <= renderLength; start += burstLength / 4)
        {
            const double level = rmsOf (output, start, burstLength);
            if (level > loudest)
            {
                loudest = level;
                r.echoStart = start;
            }
        }
    }
    r.echoDb = decibels (rmsOf (output, r.echoStart, burstLength));
    r.loaded = true;
    return r;
}

struct SizeCase
{
    const char* name;
    int announced;
    int hostBlock; // samples per process call
};

std::ostream& operator<< (std::ostream& os, const SizeCase& c)
{
    return os << c.name;
}

class AnnouncedBlockSize : public ::testing::TestWithParam<SizeCase>
{
protected:
    /** The 512-sample rendering every size is compared with, made once. */
    static const Rendering& normal()
    {
        static const Rendering reference = render (512, 512);
        return reference;
    }

    /** The prepare's heap growth at the largest supported size, measured once. */
    static size_t largestPrepareBytes()
    {
        static const size_t bytes = []
        {
            EchoInstance instance;
            return instance.resume (largestPrepared);
        }();
        return bytes;
    }
};

TEST_P (AnnouncedBlockSize, RendersTheEchoAndTheReverbAtTheirNormalLevel)
{
    const auto& c = GetParam();
    const auto& reference = normal();
    ASSERT_TRUE (reference.loaded);

    // The reference has a clear echo and a reverb before it.
    ASSERT_GT (reference.echoStart, burstLength + reverbWindow);
    ASSERT_GT (reference.echoDb, -30.0);
    ASSERT_GT (reference.reverbDb, -60.0);

    const auto r = render (c.announced, c.hostBlock, reference.echoStart);
    ASSERT_TRUE (r.loaded) << "no instance, or output that is not finite";
    ASSERT_GE (r.length, (size_t) std::max (c.hostBlock, 1));

    RecordProperty ("normalEchoDb", std::to_string (reference.echoDb));
    RecordProperty ("normalReverbDb", std::to_string (reference.reverbDb));
    RecordProperty ("echoVsNormalDb", std::to_string (r.echoDb - reference.echoDb));
    RecordProperty ("reverbVsNormalDb", std::to_string (r.reverbDb - reference.reverbDb));
    RecordProperty ("prepareMB", std::to_string ((double) r.prepareBytes / 1.0e6));

    EXPECT_NEAR (r.echoDb, reference.echoDb, 0.1) << "echo at sample " << reference.echoStart;
    EXPECT_NEAR (r.reverbDb, reference.reverbDb, 0.1);

    // A size above the largest costs what the largest costs, not what the host announced. The
    // check needs an allocator whose figures include the plug-in's (not a sanitizer's own).
    const size_t largest = largestPrepareBytes();
    if (largest > 1000000)
    {
        EXPECT_LE ((double) r.prepareBytes, 1.25 * (double) largest + 32.0e6)
            << r.prepareBytes << " bytes, against " << largest << " at the largest size";
    }
}

// With no size announced (0, -1) the host sends blocks longer than the default size. For 2^24
// the rendering is a single host block of 16M samples per channel (64 MB per float channel),
// which the processor hands over in 32 slices of the largest size.
INSTANTIATE_TEST_SUITE_P (
    Sizes, AnnouncedBlockSize,
    ::testing::Values (SizeCase { "zero", 0, 4096 }, SizeCase { "minusOne", -1, 4096 }, SizeCase { "one", 1, 1 },
                       SizeCase { "three", 3, 3 }, SizeCase { "s4096", 4096, 4096 }, SizeCase { "twoToThe19", 1 << 19, 1 << 19 },
                       SizeCase { "twoToThe19Plus1", (1 << 19) + 1, (1 << 19) + 1 }, SizeCase { "twoToThe20", 1 << 20, 1 << 20 },
                       SizeCase { "twoToThe20Plus1", (1 << 20) + 1, (1 << 20) + 1 }, SizeCase { "twoToThe24", 1 << 24, 1 << 24 }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

} // namespace
