/*
 * Checks what the plug-in reports back to the host when Sync moves the repeat time. Each test sets
 * a tempo, changes parameters, processes blocks and then reads the automation calls the host has
 * recorded. One test expects a single begin, automate, end gesture per change and silence
 * afterwards; the other feeds unusable tempos and expects finite audio and values within 0 to 1.
 */
#include "VstTestHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
using kvtest::VstTestHost;
namespace Host = kvtest::Host;

// Host parameter numbers (creation positions).
constexpr int hostSync = 18;
// The tests map a value v of this parameter to 1000 - 990 * v milliseconds, so 0 is the longest
// time and 1 gives 10 ms.
constexpr int hostRepeatRate = 27;
constexpr int hostHead3Position = 30;

constexpr int blockSize = 512;

struct Rig
{
    // The tempo is set before loading, so no time query can see the default of 120. Tests must
    // check loaded, since a failed load skips resume.
    explicit Rig (double tempo)
    {
        host.tempo = tempo;
        loaded = host.load();
        if (loaded)
            host.resume (44100.0, blockSize);
    }

    // Works in place, so unless the caller refills audio, the output of one block is the input of
    // the next.
    void process (int blocks)
    {
        for (int b = 0; b < blocks; ++b)
            host.processFloat (audio);
    }

    VstTestHost host;
    bool loaded = false;
    std::vector<std::vector<float>> audio { 2, std::vector<float> (blockSize, 0.0f) };
};

TEST (WriteBackHost, SyncWritesTheSnappedTimeBackInOneGestureAndThenNothing)
{
    Rig rig (120.0);
    ASSERT_TRUE (rig.loaded) << rig.host.libraryError();
    auto& host = rig.host;
    rig.process (4);
    // Drops whatever was sent while loading and settling, so the list below holds only what Sync
    // causes.
    host.clearCalls();

    host.setParameter (hostSync, 1.0f);
    rig.process (1);

    // 505 ms snaps to the beat, 500 ms, written back under the host number of "Repeat R".
    const float written = (1000.0f - 500.0f) / 990.0f;
    const auto calls = host.calls();
    ASSERT_EQ (calls.size(), 3u);
    EXPECT_EQ (calls[0].opcode, Host::beginEdit);
    EXPECT_EQ (calls[1].opcode, Host::automate);
    EXPECT_EQ (calls[2].opcode, Host::endEdit);
    for (const auto& call : calls)
        EXPECT_EQ (call.index, hostRepeatRate);
    // An exact comparison: the plug-in has to arrive at the same float, 500 / 990 or about 0.505,
    // which the display rounds to 0.51.
    EXPECT_EQ (calls[1].value, written);
    EXPECT_EQ (host.getParameter (hostRepeatRate), written);
    EXPECT_EQ (host.paramDisplay (hostRepeatRate), "0.51");

    // Sync on, nothing moving: not one more automation call.
    host.clearCalls();
    // 200 blocks of 512 samples are about 2.3 seconds at 44.1 kHz.
    rig.process (200);
    EXPECT_TRUE (host.calls().empty()) << host.calls().size() << " calls";
    EXPECT_EQ (host.getParameter (hostRepeatRate), written);

    // A new tempo is followed once, then quiet again: at 100 bpm 500 ms lies nearest the
    // 3/4 note, 450 ms.
    host.tempo = 100.0;
    // A beat now lasts 600 ms, so 500 is 50 away from 450 but 100 away from 600; the value written
    // becomes 550 / 990.
    rig.process (2);
    const auto followed = host.calls();
    ASSERT_EQ (followed.size(), 3u);
    EXPECT_EQ (followed[1].opcode, Host::automate);
    EXPECT_EQ (followed[1].index, hostRepeatRate);
    EXPECT_EQ (followed[1].value, (1000.0f - 450.0f) / 990.0f);
    host.clearCalls();
    rig.process (100);
    EXPECT_TRUE (host.calls().empty()) << host.calls().size() << " calls";
}

TEST (WriteBackHost, UnusableOrTinyTempoNeverWritesNaNOrBreaksTheSound)
{
    // At 0.1 bpm a beat lasts 600000 ms, far beyond the 1000 ms set below; the other tempos yield
    // no usable beat length at all.
    const double tempos[] = { std::numeric_limits<double>::quiet_NaN(), 0.0, -60.0, 0.1,
                              std::numeric_limits<double>::infinity() };

    for (const double tempo : tempos)
    {
        // A new instance for each tempo, so no sound or state carries over from the one before.
        Rig rig (tempo);
        ASSERT_TRUE (rig.loaded) << rig.host.libraryError();
        auto& host = rig.host;
        host.setParameter (hostRepeatRate, 0.0f);    // 1000 ms
        host.setParameter (hostHead3Position, 1.0f); // head 3 at four repeat times
        host.setParameter (hostSync, 1.0f);

        for (int b = 0; b < 200; ++b)
        {
            // Refilled before each block with a single impulse, because processing has replaced
            // the input with output.
            for (auto& channel : rig.audio)
                for (size_t k = 0; k < channel.size(); ++k)
                    channel[k] = k == 0 ? 0.5f : 0.0f;
            rig.process (1);
            for (const auto& channel : rig.audio)
                for (const float x : channel)
                    ASSERT_TRUE (std::isfinite (x)) << "tempo " << tempo << " block " << b;
        }

        // The list was never cleared, so it also covers calls made during loading and the
        // parameter changes. Begin and end calls are held to the same range as automate.
        for (const auto& call : host.calls())
        {
            EXPECT_TRUE (std::isfinite (call.value)) << "tempo " << tempo;
            EXPECT_GE (call.value, 0.0f) << "tempo " << tempo;
            EXPECT_LE (call.value, 1.0f) << "tempo " << tempo;
        }
        EXPECT_TRUE (std::isfinite (host.getParameter (hostRepeatRate))) << "tempo " << tempo;
    }
}

} // namespace
