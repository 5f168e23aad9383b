#pragma once

#include <cstddef>
#include <vector>

namespace fftconvolver
{

/**
    How TwoStageFFTConvolver splits a response into stages.

    Stage 0 is the zero-delay head of blockSizes[0] samples per block and covers the response
    from 0. Every later stage s has a larger power-of-two block B and starts at 2B in the
    response: one block of time to gather its input and one block of head calls to spread its
    transforms and products over. It covers the response up to where the next stage starts
    (or the end). The block sizes are chosen to minimise the estimated work per sample.
*/
struct StagePlan
{
    std::vector<size_t> blockSizes;
    std::vector<size_t> partitions;
    float estimatedCostPerSample = 0.0f; // nanoseconds
};

/** The longest stage block a convolver of these head and tail sizes may use: the tail size,
    or for the far end of a long response up to eight tail blocks where the planner finds them
    cheaper (the largest block sets how much spectrum every sample multiplies and streams from
    memory). A block is at most 512 head blocks long, so that the slices of its transforms
    still fit a head call, and at most 2^20. */
size_t largestStageBlock (size_t headBlock, size_t tailBlock) noexcept;

/** headBlock and maxBlock: powers of two, headBlock <= maxBlock. irLen > 0. */
StagePlan planStages (size_t headBlock, size_t maxBlock, size_t irLen);

/** The largest transform a delayed stage under a head of this block runs whole, as one piece
    (audiofft::SlicedFFT's wholeUpTo): 16 head blocks, whose transform costs a few head calls'
    work, so the tick that runs it stays within a small multiple of the mean. */
constexpr size_t largestWholeTransform (size_t headBlock) noexcept
{
    return 16 * headBlock;
}

/** Estimated nanoseconds per block for a delayed stage under a head of headBlock samples,
    excluding its input's own block. */
float estimatedStageBlockCost (size_t blockSize, size_t numPartitions, size_t headBlock) noexcept;

} // namespace fftconvolver
