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
    // Seeds the generator once, when the library is loaded.
    struct SeedAtLoad
    {
        SeedAtLoad() { state().store (seedFromCounter (juce::Time::getMillisecondCounter()), std::memory_order_relaxed); }
    };
    const SeedAtLoad seedAtLoad;
} // namespace

} // namespace VLM::Random
