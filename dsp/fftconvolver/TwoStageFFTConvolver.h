#pragma once

#include <cstddef>
#include <memory>

namespace fftconvolver
{

/**
    Partitioned FFT convolution with no added delay: a head stage of short blocks and a tail of
    longer blocks.

    The head is a zero-delay uniformly partitioned convolver. The tail stages (block sizes
    chosen above the head size, see StagePlan; up to the tail size, and for a response long
    enough for them to pay up to eight tail blocks) each start at twice their block size
    in the response, and their transforms and spectral products are cut into small pieces that
    a fixed timetable spreads over the head blocks, so every head block costs about the same.
    Everything runs inside process, on the calling thread. The tail stages' response spectra
    are built once per process for a given response and sizes and shared by every convolver
    initialised with them; each keeps its own input history.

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

    /** The largest head or tail block size init takes. */
    static constexpr size_t maxBlockSize = size_t (1) << 20;

    /** Loads a response and clears all history. Both block sizes are rounded up to powers of
        two and the smaller becomes the head size; the tail size is capped at 8192 head blocks.
        Returns false, and leaves the convolver outputting silence, for a zero size, a size
        above maxBlockSize, an empty response or a failure to allocate or plan. */
    bool init (size_t headBlockSize, size_t tailBlockSize, const float* ir, size_t irLen);

    /** Writes len output samples: the stream of all input since init, convolved with the
        response. Any len, including 0. Allocates nothing, takes no lock. */
    void process (const float* input, float* output, size_t len);

    /** True when both read one stored copy of the response's spectra, as convolvers initialised
        with equal responses (bit for bit) and sizes do. A response short enough for the head
        alone has none to share. */
    bool sharesResponseWith (const TwoStageFFTConvolver& other) const noexcept;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace fftconvolver
