#include "dsp/Constants.h"
#include "dsp/KV637Dsp.h"
#include "EngineTestSupport.h"
#include "dsp/Random.h"
#include "dsp/chain/CpuFeatures.h"
#include "dsp/chain/HissDraws.h"
#include "processor/BaseProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace
{

using kvtest::Engine;

VLM::MultiChannelRingBuffer* newRing (int channels, int length)
{
    // The ring created here stays empty. The caller gets the reallocated ring, which holds the
    // empty one as its predecessor until the next reallocation or freeChain.
    return (new VLM::MultiChannelRingBuffer())->reallocate (channels, length);
}

void deleteRing (VLM::MultiChannelRingBuffer* ring)
{
    // freeChain releases the predecessors but not the ring itself, so the delete must follow. In
    // the other order it would run on a dead object.
    ring->freeChain();
    delete ring;
}

/** A two-channel ring of `length` with a history of distinct samples that leaves channel 0
    at position start0 and channel 1 at start1. */
VLM::MultiChannelRingBuffer* newRingWithHistory (int length, int start0, int start1)
{
    auto* ring = newRing (2, length);
    for (int ch = 0; ch < 2; ++ch)
        for (int j = 0; j < length + (ch == 0 ? start0 : start1); ++j)
        {
            ring->store (ch, 1000.0 * ch + j + 1.0);
            ring->advance (ch);
        }
    return ring;
}

void expectSameSamples (const VLM::MultiChannelRingBuffer& ring, const VLM::MultiChannelRingBuffer& expected)
{
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 2 * expected.length; ++i)
            EXPECT_EQ (ring.data[ch][i], expected.data[ch][i]) << "channel " << ch << ", index " << i;
}

//==============================================================================
TEST (RingBuffer, AgeViewsAfterAndBeforeAStore)
{
    // Length 1 is the edge case: the write position can only be 0, and the loop over t below has
    // no passes.
    for (int length : { 1, 2, 5, 33 })
    {
        auto* ring = newRing (2, length);
        std::vector<double> stored;

        // More than three times the length, so the position wraps repeatedly and the first stores
        // are checked against a ring that still reads as zero.
        for (int i = 1; i <= 3 * length + 2; ++i)
        {
            const double x = i * 1.5;

            // Before the store: w + length is the oldest kept sample, stored `length` stores
            // before this one; w + length - t holds age t - 1.
            const double* oldest = ring->oldestBeforeStore (1);
            const auto count = (int) stored.size();
            // With length 5 and seven samples stored, the oldest kept one is stored[2], which is
            // 4.5. Until the ring has filled, the same place must read 0.
            EXPECT_EQ (oldest[0], count >= length ? stored[(size_t) (count - length)] : 0.0) << "length " << length;
            for (int t = 1; t < length; ++t)
                EXPECT_EQ (oldest[-t], count >= t ? stored[(size_t) (count - t)] : 0.0);

            ring->store (1, x);
            stored.push_back (x);

            // After the store: w + length - k has age k, and w + 1 the oldest kept sample.
            for (int k = 0; k < length; ++k)
            {
                const auto index = (int) stored.size() - 1 - k;
                EXPECT_EQ (ring->ageAfterStore (1, k), index >= 0 ? stored[(size_t) index] : 0.0);
            }
            EXPECT_EQ (ring->data[1][ring->writePosition[1] + 1], ring->ageAfterStore (1, length - 1));

            // The advance comes last because the views by age above are relative to the position
            // just written. Moving it earlier would shift each age by one.
            ring->advance (1);
            EXPECT_GE (ring->writePosition[1], 0);
            EXPECT_LT (ring->writePosition[1], length);
        }

        // The other channel was never written.
        for (int i = 0; i < 2 * length; ++i)
            EXPECT_EQ (ring->data[0][i], 0.0);

        deleteRing (ring);
    }
}

TEST (RingBuffer, ChannelViewWorksAsTheRingAndCommitsItsPosition)
{
    // A view stores, advances and reads as the ring's own operations do on a second ring
    // fed alike; the ring's position moves only when the view is committed.
    for (int length : { 1, 2, 5, 33 })
    {
        auto* viaView = newRing (2, length);
        auto* direct = newRing (2, length);
        auto view = viaView->view (1);
        std::vector<double> stored;

        for (int i = 1; i <= 3 * length + 2; ++i)
        {
            const double x = i * 0.75;

            // Before the store: the latest `count` samples, oldest first.
            for (int count = 1; count <= length; ++count)
            {
                const double* latest = view.latestBeforeStore (count);
                for (int j = 0; j < count; ++j)
                {
                    const int index = (int) stored.size() - count + j;
                    EXPECT_EQ (latest[j], index >= 0 ? stored[(size_t) index] : 0.0)
                        << "length " << length << ", count " << count;
                }
            }

            view.store (x);
            direct->store (1, x);
            stored.push_back (x);
            for (int k = 0; k < length; ++k)
                EXPECT_EQ (*view.ageAfterStore (k), direct->ageAfterStore (1, k)) << "length " << length << ", age " << k;
            view.advance();
            direct->advance (1);
            EXPECT_EQ (view.position, direct->writePosition[1]);
        }

        EXPECT_EQ (viaView->writePosition[1], 0) << "before the commit";
        viaView->commit (1, view);
        EXPECT_EQ (viaView->writePosition[1], direct->writePosition[1]);
        for (int i = 0; i < 2 * length; ++i)
            EXPECT_EQ (viaView->data[1][i], direct->data[1][i]);

        deleteRing (viaView);
        deleteRing (direct);
    }
}

TEST (RingBuffer, ViewPairRunsWorkAsSampleBySample)
{
    // A stage that finds a run held addresses its sub-samples from the run's start and moves
    // once at its end; that must store, read and leave the positions as a store, read and
    // advance per sub-sample do. Runs end short of the ring's end, at it or past it, with
    // and without stores (a head's playback only reads).
    struct Case
    {
        int length, start0, start1, count;
        bool held;
    };
    const Case cases[] = {
        { 40, 3, 10, 16, true },  // both short of the end
        { 40, 24, 8, 16, true },  // lane 0 ends at the ring's end
        { 40, 8, 24, 16, true },  // lane 1 ends at it
        { 40, 25, 8, 16, false }, // lane 0 would pass it
        { 40, 8, 30, 16, false }, // lane 1 would pass it
        { 16, 0, 0, 16, true },   // the whole ring
    };
    for (const auto& c : cases)
    {
        for (bool stores : { true, false })
        {
            SCOPED_TRACE (testing::Message() << "length " << c.length << ", starts " << c.start0 << " and " << c.start1
                                             << ", count " << c.count << (stores ? ", storing" : ", reading"));
            auto* viaRun = newRingWithHistory (c.length, c.start0, c.start1);
            auto* bySample = newRingWithHistory (c.length, c.start0, c.start1);

            VLM::MultiChannelRingBuffer::ViewPair run (viaRun->view (0), viaRun->view (1));
            VLM::MultiChannelRingBuffer::ViewPair each (bySample->view (0), bySample->view (1));
            ASSERT_EQ (run.holdsRun (c.count), c.held);
            if (! c.held)
            {
                deleteRing (viaRun);
                deleteRing (bySample);
                continue;
            }

            const VLM::MultiChannelRingBuffer::ViewPair::RunReads reads (run);
            for (int k = 0; k < c.count; ++k)
            {
                const int age0 = (5 * k + 2) % (c.length - 1), age1 = (3 * k + 1) % (c.length - 1);
                VLM::Pair newerRun, olderRun, newerEach, olderEach;
                if (stores)
                {
                    const VLM::Pair x { k + 0.5, -k - 0.5 };
                    run.storeAhead (k, x);
                    run.readAhead (k, age0, age1, newerRun, olderRun);
                    each.storeAndRead (age0, age1, x, newerEach, olderEach);
                }
                else
                {
                    // The run's reads at one age for both lanes, as a head's playback reads.
                    VLM::Pair newerOneAge, olderOneAge, newerReads, olderReads;
                    run.readAhead (k, age0, age0, newerOneAge, olderOneAge);
                    reads.read (k, age0, newerReads, olderReads);
                    for (int lane = 0; lane < 2; ++lane)
                    {
                        EXPECT_EQ (newerReads[lane], newerOneAge[lane]) << "sub-sample " << k << ", lane " << lane;
                        EXPECT_EQ (olderReads[lane], olderOneAge[lane]) << "sub-sample " << k << ", lane " << lane;
                    }

                    run.readAhead (k, age0, age1, newerRun, olderRun);
                    each.read (age0, age1, newerEach, olderEach);
                    each.advance();
                }
                for (int lane = 0; lane < 2; ++lane)
                {
                    EXPECT_EQ (newerRun[lane], newerEach[lane]) << "sub-sample " << k << ", lane " << lane;
                    EXPECT_EQ (olderRun[lane], olderEach[lane]) << "sub-sample " << k << ", lane " << lane;
                }
            }
            run.skip (c.count);
            EXPECT_EQ (run.position0, each.position0);
            EXPECT_EQ (run.position1, each.position1);
            expectSameSamples (*viaRun, *bySample);

            deleteRing (viaRun);
            deleteRing (bySample);
        }
    }
}

TEST (RingBuffer, PairedStoresWorkAsSampleBySample)
{
    // A head's record pass stores its run two sub-samples at a time, lane by lane; that must
    // leave each ring as a store and advance per sub-sample does, also where both lanes are
    // views of one channel (the idle lane of a lone last channel), whose lane 0 counts.
    struct Case
    {
        int length, start0, start1, count;
        bool oneChannel;
    };
    const Case cases[] = {
        { 40, 3, 10, 16, false }, // both short of the end
        { 40, 24, 8, 16, false }, // lane 0 ends at the ring's end
        { 40, 7, 24, 16, false }, // lane 1 ends at it, lane 0 from an odd position
        { 16, 0, 0, 16, false },  // the whole ring
        { 40, 5, 5, 16, true },   // both lanes one channel
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "length " << c.length << ", starts " << c.start0 << " and " << c.start1 << ", count "
                                         << c.count << (c.oneChannel ? ", one channel" : ""));
        auto* viaPairs = newRingWithHistory (c.length, c.start0, c.start1);
        auto* bySample = newRingWithHistory (c.length, c.start0, c.start1);

        const int laneOneChannel = c.oneChannel ? 0 : 1;
        VLM::MultiChannelRingBuffer::ViewPair pairs (viaPairs->view (0), viaPairs->view (laneOneChannel));
        VLM::MultiChannelRingBuffer::ViewPair each (bySample->view (0), bySample->view (laneOneChannel));
        ASSERT_TRUE (pairs.holdsRun (c.count));
        auto sampleAt = [] (int k) { return VLM::Pair { k + 0.5, -k - 0.5 }; };
        for (int k = 0; k < c.count; k += 2)
            pairs.storeTwoAhead (k, sampleAt (k), sampleAt (k + 1));
        for (int k = 0; k < c.count; ++k)
        {
            each.store (sampleAt (k));
            each.advance();
        }
        expectSameSamples (*viaPairs, *bySample);

        deleteRing (viaPairs);
        deleteRing (bySample);
    }
}

TEST (MemoryCheckRingBuffer, TwoGenerationsAtMost)
{
    auto* first = newRing (1, 8);
    for (int i = 0; i < 8; ++i)
    {
        first->store (0, i + 1.0);
        first->advance (0);
    }

    auto* second = first->reallocate (2, 4);
    EXPECT_EQ (second->predecessor, first);
    EXPECT_EQ (second->numChannels, 2);
    EXPECT_EQ (second->length, 4);
    second->store (1, 42.0);

    // The replaced generation stays readable until the next reallocation.
    EXPECT_EQ (first->oldestBeforeStore (0)[-1], 8.0); // the newest of the eight
    EXPECT_EQ (first->predecessor, nullptr);           // the empty buffer it came from is gone

    auto* third = second->reallocate (1, 16);
    EXPECT_EQ (third->predecessor, second);
    EXPECT_EQ (second->predecessor, nullptr); // the first generation has been freed
    EXPECT_EQ (second->ageAfterStore (1, 0), 42.0);
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ (third->data[0][i], 0.0);

    deleteRing (third); // frees the second generation with it; the leak checker sees the rest
}

TEST (RingBuffer, ClearZeroesSamplesAndPositionsAndLeavesEmptyRingsAlone)
{
    // Channel 0 is advanced and channel 1 is not, so clear has both a moved position and stored
    // samples to reset.
    auto* ring = newRing (2, 3);
    ring->store (0, 1.0);
    ring->advance (0);
    ring->store (1, 2.0);
    ring->clear();
    for (int ch = 0; ch < 2; ++ch)
    {
        EXPECT_EQ (ring->writePosition[ch], 0);
        // A channel's storage is twice the ring's length, here 2 * 3 samples, and clear must reach
        // both halves.
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ (ring->data[ch][i], 0.0);
    }
    deleteRing (ring);

    VLM::MultiChannelRingBuffer empty;
    empty.clear();
    EXPECT_TRUE (empty.isEmpty());
}

TEST (LatencyRing, DelaysByExactlyThirtyTwo)
{
    Engine engine;
    auto& dsp = *engine.dsp;
    dsp.prepare (48000.0, 64, 2, 2);
    ASSERT_EQ (dsp.latencyDelay->length, 32);
    ASSERT_EQ (dsp.latencyDelay->numChannels, 2);

    // Bypass runs the dry signal through the latency ring and nothing else.
    std::vector<float> left (64, 0.0f), right (64, 0.0f);
    left[0] = 1.0f;
    right[5] = -0.5f;
    float* channels[] = { left.data(), right.data() };
    // Input and output are the same arrays, so the ring must take each sample before its place is
    // overwritten.
    dsp.processBypassed (64, channels, channels);
    for (int i = 0; i < 64; ++i)
    {
        EXPECT_EQ (left[(size_t) i], i == 32 ? 1.0f : 0.0f) << i;
        EXPECT_EQ (right[(size_t) i], i == 37 ? -0.5f : 0.0f) << i;
    }

    std::vector<double> first (40, 0.0), second (40, 0.0);
    first[0] = 0.25;
    second[7] = 0.125;
    // Goes through the double-precision path. Forty samples are just enough: the impulse at 7
    // comes out at 39, the last index.
    double* doubleChannels[] = { first.data(), second.data() };
    dsp.prepare (48000.0, 64, 2, 2); // clears the ring
    dsp.processBypassed (40, doubleChannels, doubleChannels);
    for (int i = 0; i < 40; ++i)
    {
        EXPECT_EQ (first[(size_t) i], i == 32 ? 0.25 : 0.0) << i;
        EXPECT_EQ (second[(size_t) i], i == 39 ? 0.125 : 0.0) << i;
    }
}

//==============================================================================
TEST (RandomGenerator, SeedIsOddForEveryCounterValue)
{
    EXPECT_EQ (VLM::Random::seedFromCounter (0u), 1u);
    for (std::uint32_t counter : { 1u, 2u, 3u, 1000u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu })
    {
        const auto seed = VLM::Random::seedFromCounter (counter);
        EXPECT_EQ (seed & 1u, 1u) << counter;
        // Counter 2 gives seed 3, and so does counter 3. Neighbouring counters may share a seed,
        // but a seed of 0, on which xorshift would stay stuck, cannot occur.
        EXPECT_EQ (seed | 1u, counter | 1u) << counter; // only bit 0 is touched
    }

    EXPECT_NE (VLM::Random::state().load(), 0u) << "xorshift never leaves a non-zero state";
}

TEST (RandomGenerator, TwoEnginesDrawFromOneSequence)
{
    Engine first, second;

    // Each reconfiguring prepare draws the three wow LFO phases, in turn.
    constexpr std::uint32_t seed = 0x12345679u;
    VLM::Random::state().store (seed);
    first.dsp->prepare (48000.0, 32, 1, 1);
    second.dsp->prepare (48000.0, 32, 1, 1);

    std::uint32_t x = seed;
    auto expectedPhase = [&x]
    {
        x = VLM::Random::xorshift (x);
        return ((double) (std::int32_t) x * VLM::Random::drawScale * 0.5 + 0.5) * VLM::Constants::twoPi;
    };
    for (auto* dsp : { first.dsp.get(), second.dsp.get() })
        for (const auto& lfo : dsp->wowLfos)
            EXPECT_DOUBLE_EQ (lfo.phaseOffset, expectedPhase());
}

TEST (RandomGenerator, JumpGoesAsManyStepsAsOneByOne)
{
    // Every power of two up to 2^16 and counts that mix them, against single steps.
    for (std::uint32_t start : { 1u, 0x2545F491u, 0xFFFFFFFFu })
    {
        for (std::uint64_t steps : { 0u, 1u, 2u, 3u, 10u, 11u, 255u, 256u, 257u, 1000u, 4096u, 65535u, 65536u, 100003u })
        {
            std::uint32_t x = start;
            for (std::uint64_t i = 0; i < steps; ++i)
                x = VLM::Random::xorshift (x);
            EXPECT_EQ (VLM::Random::jump (start, steps), x) << start << " by " << steps;
        }

        // Beyond what single steps reach here: jumps compose, and the period brings the state back.
        constexpr std::uint64_t period = 0xFFFFFFFFu;
        const std::uint64_t a = 0x9E3779B9u, b = 0x7F4A7C15u;
        EXPECT_EQ (VLM::Random::jump (VLM::Random::jump (start, a), b), VLM::Random::jump (start, a + b)) << start;
        EXPECT_EQ (VLM::Random::jump (start, period), start) << start;
        EXPECT_EQ (VLM::Random::jump (start, period + 5), VLM::Random::jump (start, 5)) << start;
        EXPECT_NE (VLM::Random::jump (start, 1u << 31), start) << start;
    }
}

template <int channels>
void expectHostSampleHissAsChannelByChannel (bool wide)
{
    // Host sample counts below, at and past the groups of four, eight, sixteen and thirty-two lanes.
    for (int count : { 1, 3, 4, 7, 8, 9, 16, 17, 32, 41, 64 })
    {
        std::vector<std::uint32_t> hostStarts ((size_t) count), starts ((size_t) (count * channels));
        std::uint32_t x = 0x2545F491u;
        for (int i = 0; i < count; ++i)
        {
            hostStarts[(size_t) i] = x;
            for (int ch = 0; ch < channels; ++ch)
            {
                starts[(size_t) (i * channels + ch)] = x;
                x = VLM::Random::stepsOneByOne (x, VLM::Chain::numHissDraws);
            }
            x = VLM::Random::xorshift (x); // host samples need not follow one another
        }

        std::vector<double> expected (starts.size()), sums (starts.size() + 1, -1.0);
        VLM::Chain::sumHissDraws (starts.data(), (int) starts.size(), expected.data(), false);
        VLM::Chain::sumHostSampleHiss<channels> (hostStarts.data(), count, sums.data(), wide);
        for (size_t j = 0; j < starts.size(); ++j)
            EXPECT_EQ (sums[j], expected[j])
                << channels << " channels, " << count << " host samples, wide " << wide << ", at " << j;
        EXPECT_EQ (sums.back(), -1.0) << "written past the end: " << channels << " channels, " << count << " host samples";
    }
}

TEST (RandomGenerator, HostSampleHissSumsAreThoseOfEveryChannelsStart)
{
    for (bool wide : { false, true })
    {
        if (wide && ! VLM::Chain::cpuRunsWideKernels())
            continue;
        expectHostSampleHissAsChannelByChannel<2> (wide);
        expectHostSampleHissAsChannelByChannel<4> (wide);
        expectHostSampleHissAsChannelByChannel<8> (wide);
    }
}

TEST (RandomGenerator, HissDrawSumsAreTheExactSumsOfTheirTenDraws)
{
    // Starts along one chain, so that sums past both ends of the 32-bit range turn up, and
    // counts that leave over states after the groups of thirty-two, sixteen, eight and four.
    std::vector<std::uint32_t> starts (4099);
    std::uint32_t x = 0x9E3779B9u;
    for (auto& start : starts)
        start = x = VLM::Random::xorshift (x);

    std::vector<double> expected (starts.size());
    bool pastInt32[2] = { false, false };
    for (size_t j = 0; j < starts.size(); ++j)
    {
        std::uint32_t y = starts[j];
        std::int64_t sum = 0;
        for (int d = 0; d < VLM::Chain::numHissDraws; ++d)
        {
            y = VLM::Random::xorshift (y);
            sum += (std::int32_t) y;
        }
        expected[j] = (double) sum;
        pastInt32[0] = pastInt32[0] || sum < INT32_MIN;
        pastInt32[1] = pastInt32[1] || sum > INT32_MAX;
    }
    ASSERT_TRUE (pastInt32[0] && pastInt32[1]) << "the fixture's sums stay within 32 bits";

    for (bool wide : { false, true })
    {
        if (wide && ! VLM::Chain::cpuRunsWideKernels())
            continue;
        for (int count : { 1, 3, 4, 5, 8, 12, 13, 16, 21, 32, 45, 4099 })
        {
            std::vector<double> sums ((size_t) count + 1, -1.0);
            VLM::Chain::sumHissDraws (starts.data(), count, sums.data(), wide);
            for (int j = 0; j < count; ++j)
                ASSERT_EQ (sums[(size_t) j], expected[(size_t) j]) << count << " states, wide " << wide << ", at " << j;
            EXPECT_EQ (sums.back(), -1.0) << "written past the end: " << count << " states, wide " << wide;
        }
    }
}

TEST (RandomGenerator, BlockReservationsAreDisjointAndHandTheirTailBack)
{
    using VLM::Random::BlockDraws;
    using VLM::Random::jump;
    auto& state = VLM::Random::state();
    constexpr std::uint32_t seed = 0x12345679u;

    // Alone: the reservation starts where the state stood, and what it did not draw is
    // handed back, so the shared sequence goes on right after its last draw.
    state.store (seed);
    {
        BlockDraws block (1000);
        EXPECT_EQ (block.x, seed);
        EXPECT_EQ (state.load(), jump (seed, 1000));
        block.x = jump (block.x, 7);
    }
    EXPECT_EQ (state.load(), jump (seed, 7));

    // Overlapping: the second starts after the first's whole bound. The first cannot hand
    // its tail back once the second has drawn, or the next block would draw the second's.
    state.store (seed);
    {
        BlockDraws first (1000);
        {
            BlockDraws second (500);
            EXPECT_EQ (second.x, jump (seed, 1000));
            EXPECT_EQ (state.load(), jump (seed, 1500));
            second.x = jump (second.x, 3);
        }
        EXPECT_EQ (state.load(), jump (seed, 1003));
        first.x = jump (first.x, 20);
    }
    EXPECT_EQ (state.load(), jump (seed, 1003));

    // A draw outside any block (as a prepare takes) also keeps a reservation's tail.
    state.store (seed);
    {
        BlockDraws block (100);
        EXPECT_EQ (VLM::Random::next(), VLM::Random::xorshift (jump (seed, 100)));
    }
    EXPECT_EQ (state.load(), jump (seed, 101));
}

TEST (RandomGenerator, BlockReservationsArePowersOfTwoCoveringTheBound)
{
    using VLM::Random::reservationFor;
    struct Case
    {
        std::uint64_t bound, reservation;
    };
    for (const auto& c : { Case { 0, 1 }, Case { 1, 1 }, Case { 2, 2 }, Case { 3, 4 }, Case { 1408, 2048 }, Case { 2048, 2048 },
                           Case { 2049, 4096 }, Case { 1u << 31, 1u << 31 }, Case { (1u << 31) + 1, (1u << 31) + 1 },
                           Case { 0xFFFFFFFFu, 0xFFFFFFFFu } })
        EXPECT_EQ (reservationFor (c.bound), c.reservation) << c.bound;
}

// Counts the steps until the sequence started at 1 returns to 1. The limit ends the walk for long
// cycles, so a result equal to the limit means that no shorter cycle was found.
std::uint64_t cycleLengthFromOne (std::uint32_t (*step) (std::uint32_t), std::uint64_t limit)
{
    std::uint32_t x = step (1u);
    std::uint64_t count = 1;
    while (x != 1u && count < limit)
    {
        x = step (x);
        ++count;
    }
    return count;
}

TEST (RandomGenerator, FullPeriodTripleDoesNotReturnSoon)
{
    // The (13, 7, 17) triple belongs to 64-bit xorshift; on 32 bits its cycles are short.
    auto oldTriple = [] (std::uint32_t x)
    {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return x;
    };

    const auto oldCycle = cycleLengthFromOne (oldTriple, 100'000'000);
    EXPECT_LT (oldCycle, 2'200'000u);

    const auto newCycle = cycleLengthFromOne (&VLM::Random::xorshift, 100'000'000);
    EXPECT_EQ (newCycle, 100'000'000u);
}

//==============================================================================
TEST (MemoryCheckEngine, ConstructsEmptyAndDestroysClean)
{
    Engine engine;
    auto& dsp = *engine.dsp;

    EXPECT_EQ (dsp.latencySamples, 32);
    EXPECT_EQ (dsp.numSmoothedValues, 89u);
    EXPECT_EQ (dsp.getMeterValue (0), 0.0);
    EXPECT_TRUE (dsp.tapRunning);
    EXPECT_FALSE (dsp.isReady);
    for (auto* ring :
         { dsp.upsamplerHistory, dsp.decimatorHistory, dsp.latencyDelay, dsp.irUpsamplerHistory, dsp.irDecimatorHistory,
           dsp.wowFlutterDelay, dsp.headDelayLines[0], dsp.headDelayLines[1], dsp.headDelayLines[2] })
    {
        ASSERT_NE (ring, nullptr);
        EXPECT_EQ (ring->numChannels, 0);
        EXPECT_EQ (ring->length, 0);
        EXPECT_EQ (ring->data, nullptr);
        EXPECT_EQ (ring->predecessor, nullptr);
    }
    for (const auto* osc : { &dsp.humOscillator, &dsp.wowLfos[0], &dsp.dropoutOscillator })
    {
        EXPECT_EQ (osc->increment, 1.0 / 44100.0);
        EXPECT_EQ (osc->period, 1.0);
        EXPECT_EQ (osc->frequency, 1.0);
    }

    // Destroy engines that hold one and two generations of every ring.
    for (int prepares = 1; prepares <= 3; ++prepares)
    {
        auto other = std::make_unique<VLM::KV637Dsp> (engine.processor);
        for (int i = 0; i < prepares; ++i)
            other->prepare (i % 2 == 0 ? 44100.0 : 96000.0, 256, 2, 2);
        other.reset();
    }
}

TEST (MemoryCheckEngine, InitialisesAllConvolversWithALongResponse)
{
    Engine engine;
    auto& dsp = *engine.dsp;

    // 96 kHz: the 48 kHz response upsampled to 436,906 samples.
    dsp.prepare (96000.0, 512, 2, 2);
    ASSERT_EQ (dsp.impulseResponse.size(), 436906u);

    std::vector<float> impulse (512, 0.0f), output (512);
    impulse[0] = 1.0f;
    auto playsTheResponse = [&] (fftconvolver::TwoStageFFTConvolver& convolver)
    {
        convolver.process (impulse.data(), output.data(), output.size());
        for (size_t i = 0; i < output.size(); ++i)
            if (std::abs (output[i] - dsp.impulseResponse[i]) > 1.0e-5f)
                return false;
        return true;
    };
    auto isSilent = [&] (fftconvolver::TwoStageFFTConvolver& convolver)
    {
        std::fill (output.begin(), output.end(), 1.0f);
        convolver.process (impulse.data(), output.data(), output.size());
        return std::all_of (output.begin(), output.end(), [] (float v) { return v == 0.0f; });
    };

    // The engine's two channels play the response; the unused slots hold none.
    for (int slot = 0; slot < VLM::KV637Dsp::numSlots; ++slot)
        EXPECT_TRUE (slot < 2 ? playsTheResponse (dsp.reverbConvolvers[slot]) : isSilent (dsp.reverbConvolvers[slot]))
            << "slot " << slot;

    // All eight with the long response, twice: the second init replaces the first.
    for (int round = 0; round < 2; ++round)
        for (auto& convolver : dsp.reverbConvolvers)
        {
            ASSERT_TRUE (convolver.init (dsp.convolverHeadBlockSize, dsp.convolverTailBlockSize, dsp.impulseResponse.data(),
                                         dsp.impulseResponse.size()));
            EXPECT_TRUE (playsTheResponse (convolver));
        }
}

} // namespace
