/*
 * Builds, frees and zeroes the arrays behind the per-channel rings. The pointer that reallocate()
 * returns has to replace the one it was called on, because the old object then hangs behind the
 * new one and is deleted by the next reallocation.
 */
#include "dsp/MultiChannelRingBuffer.h"

#include <algorithm>
#include <memory>
#include <new>

namespace VLM
{

MultiChannelRingBuffer* MultiChannelRingBuffer::reallocate (int newNumChannels, int newLength)
{
    // The older generation goes before anything is allocated. If an allocation below throws, this
    // buffer is still intact, but its own predecessor is already gone.
    if (predecessor != nullptr)
    {
        predecessor->freeChain();
        delete predecessor;
        predecessor = nullptr;
    }

    newNumChannels = std::max (0, newNumChannels);
    newLength = std::max (0, newLength);

    auto fresh = std::make_unique<MultiChannelRingBuffer>();
    fresh->numChannels = newNumChannels;
    fresh->length = newLength;
    fresh->predecessor = this;

    try
    {
        fresh->writePosition = new int[(size_t) newNumChannels]();
        // The trailing () nulls the channel pointers, so when a later row fails to allocate,
        // freeChain() deletes the rows that exist and does nothing for the others.
        fresh->data = new double*[(size_t) newNumChannels]();
        for (int ch = 0; ch < newNumChannels; ++ch)
            fresh->data[ch] = new double[2 * (size_t) newLength]();
    }
    catch (...)
    {
        // Free the half-built arrays but not the chain we were called on.
        fresh->predecessor = nullptr;
        fresh->freeChain();
        throw;
    }

    return fresh.release();
}

void MultiChannelRingBuffer::freeChain() noexcept
{
    auto** channels = data;
    auto* positions = writePosition;
    data = nullptr;
    writePosition = nullptr;

    if (channels != nullptr)
    {
        for (int ch = 0; ch < numChannels; ++ch)
            delete[] channels[ch];
        delete[] channels;
    }
    delete[] positions;

    if (predecessor != nullptr)
    {
        predecessor->freeChain();
        delete predecessor;
        predecessor = nullptr;
    }
}

void MultiChannelRingBuffer::clear() noexcept
{
    if (isEmpty())
        return;

    for (int ch = 0; ch < numChannels; ++ch)
    {
        std::fill (data[ch], data[ch] + 2 * (size_t) length, 0.0);
        writePosition[ch] = 0;
    }
}

} // namespace VLM
