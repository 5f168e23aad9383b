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
    constexpr std::uint32_t seedFromCounter (std::uint32_t counter) noexcept
    {
        return counter | 1u;
    }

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
        auto x = s.load (std::memory_order_relaxed);
        while (! s.compare_exchange_weak (x, xorshift (x), std::memory_order_relaxed))
        {
        }
        return xorshift (x);
    }

    /** The state `steps` steps on from x, for any count (the period is 2^32 - 1, so counts
        are taken modulo it): the jumps of 2^k steps for the set bits k of the count, each a
        precomputed JumpTable. At most 32 lookups of four words; real-time safe. */
    std::uint32_t jump (std::uint32_t x, std::uint64_t steps) noexcept;

    /** What a block reserves for at most `bound` draws: the power of two at or above it,
        whose jump is one lookup (a bound that no power of two below the period covers is
        kept). A block hands back what it did not draw, so the larger reservation leaves the
        sequence as it is. */
    constexpr std::uint64_t reservationFor (std::uint64_t bound) noexcept
    {
        constexpr std::uint64_t period = 0xFFFFFFFFu;
        std::uint64_t reservation = 1;
        while (reservation < bound && reservation < period)
            reservation <<= 1;
        return reservation < period ? reservation : bound;
    }

    /** A stretch of the shared sequence reserved for one block, drawn in a register.

        Blocks of several engines may run at once on several threads. Each reserves a bound
        on its draws up front: the shared state jumps past them in one compare-exchange, so a
        block that reserves at the same time gets the stretch after them and no two blocks
        draw the same numbers. When the block ends it hands the unused tail back, by setting
        the shared state to where its draws stopped, if no one has drawn or reserved since
        (the state still stands where this reservation left it). One engine alone therefore
        draws exactly the sequence that one next() per draw would. */
    class BlockDraws
    {
    public:
        explicit BlockDraws (std::uint64_t bound) noexcept;
        ~BlockDraws();

        BlockDraws (const BlockDraws&) = delete;
        BlockDraws& operator= (const BlockDraws&) = delete;

        /** The state before the block's next draw; the block advances it as it draws, at most
            `bound` steps. */
        std::uint32_t x = 0;

    private:
        std::uint32_t end = 0;
    };

    /** A draw as a uniform double in [-1, 1). */
    inline double nextBipolar() noexcept
    {
        return (double) (std::int32_t) next() * drawScale;
    }
} // namespace Random

} // namespace VLM
