#pragma once

#include "audiofft/AudioFFT.h"
#include "fftconvolver/SpectrumMath.h"

#include <vector>

namespace fftconvolver
{

/**
    Uniformly partitioned FFT convolution with no added delay (overlap-save, block size B,
    transforms of 2B).

    Each call transforms the current, partly filled block and adds the pre-summed products of
    the earlier blocks, so output sample n of a call belongs to input sample n of that call.
    The products of the earlier blocks are summed once per completed block. process allocates
    nothing and takes no lock.
*/
class FFTConvolver
{
public:
    FFTConvolver() = default;

    FFTConvolver (const FFTConvolver&) = delete;
    FFTConvolver& operator= (const FFTConvolver&) = delete;

    /** blockSize: a power of two of at least 1. An empty response or a failure leaves the
        convolver silent and returns false. Discards all history. */
    bool init (size_t blockSize, const float* ir, size_t irLen);

    /** Writes (does not add) len output samples. */
    void process (const float* input, float* output, size_t len) noexcept;

    size_t blockSize() const noexcept { return block; }
    size_t numPartitions() const noexcept { return partitions; }

    /** Rough cost of one block in nanoseconds, for choosing partitions. */
    static float estimatedBlockCost (size_t blockSize, size_t numPartitions) noexcept;

private:
    void clear() noexcept;

    size_t block = 0, partitions = 0, bins = 0, stride = 0;
    size_t filled = 0, current = 0;
    audiofft::AudioFFT fft;
    SumOfProducts products = sumOfProducts;

    // Layout of `spectra`: partitions response spectra, then partitions input spectra (a ring),
    // then the pre-summed history, the spectrum of a partly filled block and the sum.
    audiofft::AlignedArray<float> spectra;
    audiofft::AlignedArray<float> frame, result;
    float* responses = nullptr;
    float* inputs = nullptr;
    float* history = nullptr;
    float* partial = nullptr;
    float* sum = nullptr;
    std::vector<const float*> inputTerms, responseTerms; // for partitions 1, 2, ...
};

} // namespace fftconvolver
