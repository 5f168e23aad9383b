#pragma once

// Counts heap allocations made through the global operator new on one thread while
// counting is switched on for that thread, and makes a chosen one of them fail. The test
// executable that links this replaces the global operators, so a plug-in library loaded
// into it allocates through them as well. Direct malloc calls (JUCE's HeapBlock, for one)
// are not seen.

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

/** For its lifetime, makes the allocation with the given index (0: the next one) on the
    calling thread fail as out of memory: the throwing operators throw std::bad_alloc, the
    nothrow ones return null. Later allocations succeed again. */
class FailAt
{
public:
    explicit FailAt (long index) noexcept;
    ~FailAt();
    FailAt (const FailAt&) = delete;
    FailAt& operator= (const FailAt&) = delete;

    /** Whether the chosen allocation has been made (and failed) on this thread. */
    static bool fired() noexcept;
};

} // namespace kvtest::AllocationCounter
