#pragma once

// Counts mutex acquisitions (pthread_mutex_lock and pthread_mutex_trylock) on one thread
// while counting is switched on for that thread. The test executable that links this
// defines both functions in place of the C library's, which they call; code loaded into
// the executable, JUCE's locks included, takes its mutexes through them.

namespace kvtest::LockCounter
{

/** Starts counting on the calling thread from zero. */
void start() noexcept;

/** Stops counting on the calling thread and returns the acquisitions seen since start(). */
long stop() noexcept;

} // namespace kvtest::LockCounter
