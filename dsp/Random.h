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

    /** Advances the shared state and returns the new value. */
    inline std::uint32_t next() noexcept
    {
        auto& s = state();
        const auto x = xorshift (s.load (std::memory_order_relaxed));
        s.store (x, std::memory_order_relaxed);
        return x;
    }

    /** A draw as a uniform double in [-1, 1). */
    inline double nextBipolar() noexcept
    {
        return (double) (std::int32_t) next() * drawScale;
    }
} // namespace Random

} // namespace VLM
