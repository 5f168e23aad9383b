#pragma once

#include <cstddef>
#include <memory>

namespace fftconvolver
{

/**
    Partitioned FFT convolution with no added delay: a head stage of short blocks and a tail of
    longer blocks up to the tail block size.

    The head is a zero-delay uniformly partitioned convolver. The tail stages (block sizes
    chosen between head and tail size, see StagePlan) each start at twice their block size
    in the response, and their transforms and spectral products are cut into small pieces that
    a fixed timetable spreads over the head blocks, so every head block costs about the same.
    Everything runs inside process, on the calling thread.

    init and process must not run at the same time on one object; distinct objects are
    independent (FFTW planning is serialised internally).
*/
class TwoStageFFTConvolver
{
public:
    TwoStageFFTConvolver();
    ~TwoStageFFTConvolver();

    TwoStageFFTConvolver (const TwoStageFFTConvolver&) = delete;
    TwoStageFFTConvolver& operator= (const TwoStageFFTConvolver&) = delete;

    /** Loads a response and clears all history. Both block sizes are rounded up to powers of
        two and the smaller becomes the head size; the tail size is capped at 8192 head blocks.
        Returns false, and leaves the convolver outputting silence, for a zero size, a size
        above 2^20, an empty response or a failure to allocate or plan. */
    bool init (size_t headBlockSize, size_t tailBlockSize, const float* ir, size_t irLen);

    /** Writes len output samples: the stream of all input since init, convolved with the
        response. Any len, including 0. Allocates nothing, takes no lock. */
    void process (const float* input, float* output, size_t len);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace fftconvolver
