#pragma once

// Counts heap allocations made through the global operator new on one thread while
// counting is switched on for that thread. The test executable replaces the global
// operators, so a plug-in library loaded into it allocates through them as well.
// Direct malloc calls (JUCE's HeapBlock, for one) are not seen.

#include <cstddef>

namespace kvtest::AllocationCounter
{

/** Starts counting on the calling thread from zero. */
void start() noexcept;

/** Stops counting on the calling thread and returns the allocations seen since start(). */
size_t stop() noexcept;

/** Suspends counting on the calling thread for its lifetime (for the host's own work
    inside a counted section, such as recording a callback). */
class Pause
{
public:
    Pause() noexcept;
    ~Pause();
    Pause (const Pause&) = delete;
    Pause& operator= (const Pause&) = delete;

private:
    bool wasCounting;
};

} // namespace kvtest::AllocationCounter
