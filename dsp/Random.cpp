#include "dsp/Random.h"

#include <juce_core/juce_core.h>

namespace VLM::Random
{

std::atomic<std::uint32_t>& state() noexcept
{
    static std::atomic<std::uint32_t> s { 1u };
    return s;
}

namespace
{
    /** The jumps of 1, 2, 4, ... 2^31 steps. The columns of a jump are the states its steps
        make of each single bit; the jump of twice as many steps applies it to its own columns. */
    struct PowerJumps
    {
        JumpTable byPower[32];
    };

    constexpr PowerJumps makePowerJumps() noexcept
    {
        PowerJumps jumps {};
        std::uint32_t columns[32] {};
        for (int bit = 0; bit < 32; ++bit)
            columns[bit] = xorshift (1u << bit);

        for (int power = 0; power < 32; ++power)
        {
            // Each entry is the entry without its lowest bit, plus that bit's column.
            auto& table = jumps.byPower[power];
            for (int byte = 0; byte < 4; ++byte)
                for (std::uint32_t value = 1; value < 256; ++value)
                    table.byByte[byte][value] =
                        table.byByte[byte][value & (value - 1)] ^ columns[8 * byte + __builtin_ctz (value)];

            for (auto& column : columns)
                column = table.apply (column);
        }
        return jumps;
    }

    constexpr PowerJumps powerJumps = makePowerJumps();

    static_assert (powerJumps.byPower[0].apply (0x2545F491u) == xorshift (0x2545F491u));
    static_assert (powerJumps.byPower[3].apply (0x2545F491u) == stepsOneByOne (0x2545F491u, 8));
    static_assert (powerJumps.byPower[8].apply (1u) == stepsOneByOne (1u, 256));

    constexpr std::uint64_t period = 0xFFFFFFFFu;

    // Seeds the generator once, when the library is loaded.
    struct SeedAtLoad
    {
        SeedAtLoad() { state().store (seedFromCounter (juce::Time::getMillisecondCounter()), std::memory_order_relaxed); }
    };
    const SeedAtLoad seedAtLoad;
} // namespace

std::uint32_t jump (std::uint32_t x, std::uint64_t steps) noexcept
{
    if (steps >= period) // a block's counts are far below it: no division
        steps %= period;
    for (int power = 0; steps != 0; ++power, steps >>= 1)
        if ((steps & 1u) != 0)
            x = powerJumps.byPower[power].apply (x);
    return x;
}

BlockDraws::BlockDraws (std::uint64_t bound) noexcept
{
    auto& s = state();
    std::uint32_t start = s.load (std::memory_order_relaxed);
    std::uint32_t after = jump (start, bound);
    while (! s.compare_exchange_weak (start, after, std::memory_order_relaxed))
        after = jump (start, bound);

    x = start;
    end = after;
}

BlockDraws::~BlockDraws()
{
    auto expected = end;
    state().compare_exchange_strong (expected, x, std::memory_order_relaxed);
}

} // namespace VLM::Random
