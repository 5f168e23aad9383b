/*
 * Convolves a stream of samples with a fixed impulse response, working on spectra. init cuts the
 * response into blocks and keeps their spectra. process then slides a two-block frame (previous
 * block, current block) over the input, multiplies its spectrum by the first response block and
 * adds history, the products of the later ones. History changes only when a block fills up, so
 * calls of any length share it until then. Until init succeeds, process writes zeros.
 */
#include "fftconvolver/FFTConvolver.h"
#include "fftconvolver/SpectrumMath.h"

#include "audiofft/SlicedFFT.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace fftconvolver
{

namespace
{
    constexpr float macCost = 0.5f;           // ns per complex multiply-add, vectorised
    constexpr float perSampleOverhead = 1.0f; // copies and sums around the transforms
    constexpr float perBlockOverhead = 60.0f;
} // namespace

// Counts one forward and one inverse transform, plus the products. With 64 samples and 4
// partitions, the rest adds 0.5 * 5 * 65 + 64 + 60 = 286.5.
float FFTConvolver::estimatedBlockCost (size_t blockSize, size_t numPartitions) noexcept
{
    return 2.0f * audiofft::SlicedFFT::estimatedCost (2 * blockSize) + macCost * float (numPartitions + 1) * float (blockSize + 1)
           + perSampleOverhead * float (blockSize) + perBlockOverhead;
}

// Zero partitions is the state that process recognises as silent.
void FFTConvolver::clear() noexcept
{
    fft.init (0);
    spectra.release();
    frame.release();
    result.release();
    inputTerms.clear();
    responseTerms.clear();
    responses = inputs = history = partial = sum = nullptr;
    block = partitions = bins = stride = 0;
    filled = current = 0;
}

bool FFTConvolver::init (size_t blockSize, const float* ir, size_t irLen)
{
    clear();

    if (blockSize == 0 || ! audiofft::isPowerOfTwo (blockSize) || ir == nullptr || irLen == 0)
        return false;

    try
    {
        if (! fft.init (2 * blockSize))
            return false;

        block = blockSize;
        // Rounds up: 1000 taps in blocks of 256 give 4 partitions, the last holding 232 taps.
        partitions = (irLen + block - 1) / block;
        bins = block + 1;
        stride = spectrumStride (bins);

        spectra.allocate ((2 * partitions + 3) * 2 * stride);
        frame.allocate (2 * block);
        result.allocate (2 * block);
        inputTerms.assign (partitions, nullptr);
        responseTerms.assign (partitions, nullptr);
    }
    catch (const std::bad_alloc&)
    {
        clear();
        return false;
    }

    products = sumOfProductsForThisCpu();
    responses = spectra.data();
    inputs = responses + partitions * 2 * stride;
    history = inputs + partitions * 2 * stride;
    partial = history + 2 * stride;
    sum = partial + 2 * stride;

    // Each partition of B taps, zero-padded to 2B, so that the second half of a 2B frame
    // transform holds B clean output samples.
    for (size_t p = 0; p < partitions; ++p)
    {
        const size_t count = std::min (block, irLen - p * block);
        std::memcpy (frame.data(), ir + p * block, count * sizeof (float));
        std::fill (frame.data() + count, frame.data() + 2 * block, 0.0f);
        float* s = responses + p * 2 * stride;
        fft.fft (frame.data(), s, s + stride);
        if (p > 0)
            responseTerms[p - 1] = s;
    }

    // The frame served as scratch above; the first block must see silence before it.
    frame.clear();
    return true;
}

// Input and output may be the same buffer, as each piece is copied into the frame before its
// output is written.
void FFTConvolver::process (const float* input, float* output, size_t len) noexcept
{
    if (partitions == 0)
    {
        if (len > 0)
            std::memset (output, 0, len * sizeof (float));
        return;
    }

    while (len > 0)
    {
        // Stops at the block's end: with 200 of 256 filled, 100 samples are taken as 56, then 44.
        const size_t n = std::min (len, block - filled);
        std::memcpy (frame.data() + block + filled, input, n * sizeof (float));
        const bool complete = filled + n == block;

        // A completed block's spectrum goes straight into the ring of input spectra.
        float* x = complete ? inputs + current * 2 * stride : partial;
        fft.fft (frame.data(), x, x + stride);

        const float* terms[1] = { x };
        const float* first[1] = { responses };
        products (sum, history, terms, first, 1, 0, bins, stride);
        fft.ifft (result.data(), sum, sum + stride);
        std::memcpy (output, result.data() + block + filled, n * sizeof (float));

        filled += n;
        input += n;
        output += n;
        len -= n;

        if (complete)
        {
            // The next block sees this block through partition 1, the one before through 2, ...
            const size_t older = partitions - 1;
            // With 4 partitions and current = 1, p = 1, 2, 3 picks slots 1, 0, 3. Adding
            // partitions first keeps the unsigned difference from wrapping.
            for (size_t p = 1; p <= older; ++p)
                inputTerms[p - 1] = inputs + ((current + partitions + 1 - p) % partitions) * 2 * stride;
            products (history, nullptr, inputTerms.data(), responseTerms.data(), older, 0, bins, stride);

            current = (current + 1) % partitions;
            // The unfilled half must be zero, because partly filled blocks are transformed too.
            std::memcpy (frame.data(), frame.data() + block, block * sizeof (float));
            std::memset (frame.data() + block, 0, block * sizeof (float));
            filled = 0;
        }
    }
}

} // namespace fftconvolver
