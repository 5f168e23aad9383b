/*
 * Replaces the global allocation operators so that a test can count the allocations of one thread
 * or make a chosen one fail. The new operators pass through allocate or allocateAligned, which
 * call noteAllocation before taking memory from the C library. Counting and failing are controlled
 * by separate thread-locals, so either works without the other and threads do not disturb each
 * other. The delete operators hand the pointer to free, which accepts memory from both malloc and
 * posix_memalign.
 */
#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace
{
// Plain thread-locals with constant initialisation: reading them never allocates.
thread_local bool counting = false;
thread_local size_t allocations = 0;
thread_local long allocationsBeforeFailure = -1; // -1: never fail
thread_local bool failureFired = false;

/** Counts an allocation; throws if it is the one chosen to fail. */
inline void noteAllocation()
{
    if (counting)
        ++allocations;
    // Index 2 lets two allocations through and throws on the third. The decrement in that last
    // test leaves -1, which disarms the failure. The failing allocation has already been counted.
    if (allocationsBeforeFailure >= 0 && allocationsBeforeFailure-- == 0)
    {
        failureFired = true;
        throw std::bad_alloc();
    }
}

void* allocate (std::size_t size)
{
    noteAllocation();
    // malloc may return null for zero bytes, but operator new must return a non-null pointer, so
    // one byte is requested.
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t alignment)
{
    noteAllocation();
    auto align = static_cast<std::size_t> (alignment);
    // posix_memalign rejects alignments below the size of a pointer, so with 8-byte pointers a
    // request for 4 is raised to 8.
    if (align < sizeof (void*))
        align = sizeof (void*);

    void* p = nullptr;
    if (posix_memalign (&p, align, size == 0 ? 1 : size) == 0)
        return p;
    throw std::bad_alloc();
}
} // namespace

namespace kvtest::AllocationCounter
{
void start() noexcept
{
    allocations = 0;
    counting = true;
}

size_t stop() noexcept
{
    counting = false;
    return allocations;
}

Pause::Pause() noexcept
    : wasCounting (counting)
{
    counting = false;
}
Pause::~Pause()
{
    // Restoring the saved state instead of switching counting on lets pauses nest and leaves
    // counting off where it was off before.
    counting = wasCounting;
}

FailAt::FailAt (long index) noexcept
{
    failureFired = false;
    allocationsBeforeFailure = index;
}

FailAt::~FailAt()
{
    allocationsBeforeFailure = -1;
}

bool FailAt::fired() noexcept
{
    return failureFired;
}
} // namespace kvtest::AllocationCounter

//==============================================================================
void* operator new (std::size_t size)
{
    return allocate (size);
}
void* operator new[] (std::size_t size)
{
    return allocate (size);
}

void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    // The function is noexcept, so an escaping bad_alloc would end the program; catching it turns
    // the failure into null.
    try
    {
        return allocate (size);
    }
    catch (...)
    {
        return nullptr;
    }
}

void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate (size);
    }
    catch (...)
    {
        return nullptr;
    }
}

void* operator new (std::size_t size, std::align_val_t alignment)
{
    return allocateAligned (size, alignment);
}
void* operator new[] (std::size_t size, std::align_val_t alignment)
{
    return allocateAligned (size, alignment);
}

void* operator new (std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    try
    {
        return allocateAligned (size, alignment);
    }
    catch (...)
    {
        return nullptr;
    }
}

void* operator new[] (std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    try
    {
        return allocateAligned (size, alignment);
    }
    catch (...)
    {
        return nullptr;
    }
}

void operator delete (void* p) noexcept
{
    std::free (p);
}
void operator delete[] (void* p) noexcept
{
    std::free (p);
}
void operator delete (void* p, std::size_t) noexcept
{
    std::free (p);
}
void operator delete[] (void* p, std::size_t) noexcept
{
    std::free (p);
}
// Called by the language when a constructor throws after a nothrow new.
void operator delete (void* p, const std::nothrow_t&) noexcept
{
    std::free (p);
}
void operator delete[] (void* p, const std::nothrow_t&) noexcept
{
    std::free (p);
}
void operator delete (void* p, std::align_val_t) noexcept
{
    std::free (p);
}
void operator delete[] (void* p, std::align_val_t) noexcept
{
    std::free (p);
}
void operator delete (void* p, std::size_t, std::align_val_t) noexcept
{
    std::free (p);
}
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept
{
    std::free (p);
}
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    std::free (p);
}
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    std::free (p);
}
