#pragma once

#include <atomic>
#include <cstdint>

namespace VLM
{

/** The process-wide random generator shared by every engine instance. It is seeded once
    when the library loads from the millisecond counter with bit 0 set, and never reseeded.
    Every draw is read as a signed 32-bit integer times 2^-31, uniform in [-1, 1). */
namespace Random
{
    /** The shared state; relaxed loads and stores keep concurrent instances race-free. */
    std::atomic<std::uint32_t>& state() noexcept;

    /** The seed for a millisecond counter value: never 0, always odd. */
    constexpr std::uint32_t seedFromCounter (std::uint32_t counter) noexcept { return counter | 1u; }

    /** One full-period 32-bit xorshift step (shifts 13, 17, 5). */
    constexpr std::uint32_t xorshift (std::uint32_t x) noexcept
    {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    }

    constexpr double drawScale = 1.0 / 2147483648.0; // 2^-31

    constexpr std::uint32_t stepsOneByOne (std::uint32_t x, int steps) noexcept
    {
        for (int step = 0; step < steps; ++step)
            x = xorshift (x);
        return x;
    }

    /** A fixed number of steps at once. The step is linear over the bits of the state, so
        any number of steps of a state is the exclusive or of those steps of each of its four
        bytes, looked up here. */
    struct JumpTable
    {
        std::uint32_t byByte[4][256];

        constexpr std::uint32_t apply (std::uint32_t x) const noexcept
        {
            return byByte[0][x & 0xffu] ^ byByte[1][(x >> 8) & 0xffu] ^ byByte[2][(x >> 16) & 0xffu] ^ byByte[3][x >> 24];
        }
    };

    constexpr JumpTable makeJumpTable (int steps) noexcept
    {
        JumpTable table {};
        for (int byte = 0; byte < 4; ++byte)
            for (std::uint32_t value = 0; value < 256; ++value)
                table.byByte[byte][value] = stepsOneByOne (value << (8 * byte), steps);
        return table;
    }

    /** Advances the shared state and returns the new value. */
    inline std::uint32_t next() noexcept
    {
        auto& s = state();
        const auto x = xorshift (s.load (std::memory_order_relaxed));
        s.store (x, std::memory_order_relaxed);
        return x;
    }

    /** The generator held in a register for the length of a block. Within one thread this
        draws exactly the sequence that one next() per draw would; the state is published
        again when the block ends. */
    struct BlockDraws
    {
        std::uint32_t x = state().load (std::memory_order_relaxed);

        ~BlockDraws() { state().store (x, std::memory_order_relaxed); }
    };

    /** A draw as a uniform double in [-1, 1). */
    inline double nextBipolar() noexcept
    {
        return (double) (std::int32_t) next() * drawScale;
    }
} // namespace Random

} // namespace VLM
