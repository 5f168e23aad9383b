/*
 * Wraps the two pthread mutex functions: each wrapper adds one to a thread-local counter between
 * start and stop, then forwards to the real function and returns its result.
 */
#include "LockCounter.h"

#include <dlfcn.h>
#include <pthread.h>

namespace
{
thread_local bool counting = false;
thread_local long locksTaken = 0;

using LockFunction = int (*) (pthread_mutex_t*);

LockFunction realFunction (const char* name)
{
    // RTLD_NEXT skips this file's own definition; finding that one would make the wrapper call
    // itself.
    return reinterpret_cast<LockFunction> (dlsym (RTLD_NEXT, name));
}

LockFunction realLock = realFunction ("pthread_mutex_lock");
LockFunction realTryLock = realFunction ("pthread_mutex_trylock");
} // namespace

namespace kvtest::LockCounter
{
void start() noexcept
{
    locksTaken = 0;
    counting = true;
}

long stop() noexcept
{
    counting = false;
    return locksTaken;
}
} // namespace kvtest::LockCounter

extern "C" int pthread_mutex_lock (pthread_mutex_t* mutex)
{
    if (counting)
        ++locksTaken;
    // A lock taken before this file's initialisers have run finds the pointer still null.
    if (realLock == nullptr)
        realLock = realFunction ("pthread_mutex_lock");
    return realLock (mutex);
}

extern "C" int pthread_mutex_trylock (pthread_mutex_t* mutex)
{
    if (counting)
        ++locksTaken;
    if (realTryLock == nullptr)
        realTryLock = realFunction ("pthread_mutex_trylock");
    return realTryLock (mutex);
}
