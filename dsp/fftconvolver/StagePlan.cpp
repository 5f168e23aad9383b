#include "fftconvolver/StagePlan.h"
#include "fftconvolver/FFTConvolver.h"

#include "audiofft/SlicedFFT.h"

#include <algorithm>
#include <limits>

namespace fftconvolver
{

namespace
{
    constexpr float macCost = 0.5f;       // ns per complex multiply-add
    constexpr float addCost = 0.3f;       // ns per output sample added into the ring
    constexpr float jobOverhead = 300.0f; // ns of bookkeeping per job

    size_t divideRoundingUp (size_t a, size_t b)
    {
        return (a + b - 1) / b;
    }
} // namespace

size_t largestStageBlock (size_t headBlock, size_t tailBlock) noexcept
{
    constexpr size_t tailBlocks = 8, headBlocks = 512, longest = size_t (1) << 20;
    return std::max (tailBlock, std::min ({ tailBlocks * tailBlock, headBlocks * headBlock, longest }));
}

float estimatedStageBlockCost (size_t blockSize, size_t numPartitions, size_t headBlock) noexcept
{
    return 2.0f * audiofft::SlicedFFT::estimatedCost (2 * blockSize, largestWholeTransform (headBlock))
           + macCost * float (numPartitions) * float (blockSize + 1) + addCost * float (blockSize) + jobOverhead;
}

StagePlan planStages (size_t headBlock, size_t maxBlock, size_t irLen)
{
    // Candidate delayed blocks: headBlock * 2, * 4, ... up to maxBlock, each starting at twice
    // its size; only those that start inside the response are of use.
    std::vector<size_t> candidates;
    for (size_t b = headBlock * 2; b <= maxBlock && b != 0; b *= 2)
        if (2 * b < irLen)
            candidates.push_back (b);

    const size_t count = candidates.size();
    constexpr float infinity = std::numeric_limits<float>::infinity();

    // best[j]: least cost per sample of covering [2 c_j, irLen) with a stage of block c_j first.
    std::vector<float> best (count, infinity);
    std::vector<size_t> next (count, count); // count: the stage is the last one

    for (size_t j = count; j-- > 0;)
    {
        const size_t b = candidates[j];
        best[j] = estimatedStageBlockCost (b, divideRoundingUp (irLen - 2 * b, b), headBlock) / float (b);
        for (size_t k = j + 1; k < count; ++k)
        {
            const size_t parts = 2 * (candidates[k] - b) / b;
            const float cost = estimatedStageBlockCost (b, parts, headBlock) / float (b) + best[k];
            if (cost < best[j])
            {
                best[j] = cost;
                next[j] = k;
            }
        }
    }

    size_t first = count;
    float total = FFTConvolver::estimatedBlockCost (headBlock, divideRoundingUp (irLen, headBlock)) / float (headBlock);
    for (size_t j = 0; j < count; ++j)
    {
        const float cost =
            FFTConvolver::estimatedBlockCost (headBlock, 2 * candidates[j] / headBlock) / float (headBlock) + best[j];
        if (cost < total)
        {
            total = cost;
            first = j;
        }
    }

    StagePlan plan;
    plan.estimatedCostPerSample = total;
    plan.blockSizes.push_back (headBlock);
    plan.partitions.push_back (first == count ? divideRoundingUp (irLen, headBlock) : 2 * candidates[first] / headBlock);

    for (size_t j = first; j < count; j = next[j])
    {
        const size_t b = candidates[j];
        plan.blockSizes.push_back (b);
        plan.partitions.push_back (next[j] == count ? divideRoundingUp (irLen - 2 * b, b) : 2 * (candidates[next[j]] - b) / b);
    }

    return plan;
}

} // namespace fftconvolver
