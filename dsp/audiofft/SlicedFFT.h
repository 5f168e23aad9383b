#pragma once

#include "audiofft/AudioFFT.h"

#include <vector>

namespace audiofft
{

/**
    A real FFT of one power-of-two size, cut into slices that can run one at a time, so that a
    large transform can be spread over several audio blocks.

    Small sizes run as one slice of AudioFFT, with bins in natural order, and so do sizes up to
    largestWholeSize where the caller takes a slice of that size (init's wholeUpTo). Otherwise,
    from fourStepMinSize up, the transform is the four-step split N = N1 x N2 (N2 = 64): slices
    of short row transforms (two real rows packed as one complex transform) and slices of column
    transforms, with the twiddles between. Its bins then come out in the split's own order, spectrumSize() of them:
    fine for products of spectra made by the same object, but not for reading bin k.

    Spectra are split-complex: re[] and im[] of spectrumSize() values each. Forward slices run in
    order 0, 1, ... and all of them before any inverse slice of the same object; inverse slices
    likewise. The inverse divides by size(). Time-domain arrays passed to the slices must have
    the alignment fftwf_malloc gives (fftwf_alignment_of() == 0). Slices allocate nothing and take
    no lock; one object serves one thread at a time.
*/
class SlicedFFT
{
public:
    static constexpr size_t fourStepMinSize = 4096;

    /** The largest size that may run whole: at 4096 and 8192 points one slice of AudioFFT takes
        40 to 60 % of the time of the four-step split's slices together; from 16384 up the split
        is as fast or faster. */
    static constexpr size_t largestWholeSize = 8192;

    /** True when a transform of this size runs as one slice, given init's wholeUpTo. */
    static constexpr bool runsWhole (size_t size, size_t wholeUpTo) noexcept
    {
        return size < fourStepMinSize || (size <= wholeUpTo && size <= largestWholeSize);
    }

    SlicedFFT() = default;
    ~SlicedFFT();

    SlicedFFT (const SlicedFFT&) = delete;
    SlicedFFT& operator= (const SlicedFFT&) = delete;

    /** Plans for a power-of-two size of at least 2; false (and unusable) otherwise. Sizes up to
        wholeUpTo (and largestWholeSize) run whole, as one slice, even from fourStepMinSize up.
        The inverse must deliver the time samples from inverseFrom on; the four-step form leaves
        whole rows of the time layout before it unwritten (for a caller that discards them, as
        overlap-save does with the first half), the whole form writes every sample. */
    bool init (size_t size, size_t wholeUpTo = 0, size_t inverseFrom = 0);

    size_t size() const noexcept { return n; }
    size_t spectrumSize() const noexcept { return bins; }

    size_t numForwardSlices() const noexcept { return forwardCost.size(); }
    size_t numInverseSlices() const noexcept { return inverseCost.size(); }

    /** Rough run time of one whole transform (either direction) of a size, in nanoseconds,
        for an object initialised with this wholeUpTo. */
    static float estimatedCost (size_t size, size_t wholeUpTo = 0) noexcept;

    /** Rough run time of a slice in nanoseconds, for spreading slices evenly. */
    float forwardSliceCost (size_t slice) const noexcept { return forwardCost[slice]; }
    float inverseSliceCost (size_t slice) const noexcept { return inverseCost[slice]; }

    /** data: size() samples, read only. */
    void forwardSlice (size_t slice, const float* data, float* re, float* im) noexcept;

    /** re, im are read only; data receives size() samples once the last slice has run. */
    void inverseSlice (size_t slice, const float* re, const float* im, float* data) noexcept;

    void forward (const float* data, float* re, float* im) noexcept;
    void inverse (const float* re, const float* im, float* data) noexcept;

private:
    void reset() noexcept;
    bool initFourStep();

    void forwardRows (size_t batch, const float* data) noexcept;
    void forwardColumns (size_t slice, float* re, float* im) noexcept;
    void inverseColumns (size_t slice, const float* re, const float* im) noexcept;
    void inverseRows (size_t batch, float* data) noexcept;
    const float* doubledRun (size_t run) const noexcept;

    size_t n = 0, bins = 0;
    bool fourStep = false, wide = false;
    AudioFFT whole;

    // Four-step layout: rows of n1 samples taken every n2-th sample, columns of n2 values.
    size_t n1 = 0, n2 = 0, rowBins = 0, rowStride = 0;
    size_t firstRowOut = 0; // the first row point (time sample / n2) that inverseRows writes
    size_t pairsPerRowBatch = 0, rowBatches = 0, columnSlices = 0, columnBatchesPerSlice = 0;
    Plan forwardRowPlan = nullptr, backwardRowPlan = nullptr;
    Plan forwardColumnPlan = nullptr, backwardColumnPlan = nullptr;
    AlignedArray<float> rowBuffer;  // one row batch: pairsPerRowBatch packed rows of n1 complex values
    AlignedArray<float> rowSpectra; // their transforms
    AlignedArray<float> grid;       // n2 x rowStride complex values, interleaved

    // Twiddles are made as the row slices need them, from a short run of them per row and the
    // step between runs: direction x n2 rows x twiddleRun complex values, and direction x n2 steps.
    AlignedArray<float> twiddleRuns;
    AlignedArray<float> doubledRuns; // the same for the AVX2 forms (see initFourStep)
    std::vector<double> twiddleSteps;

    std::vector<float> forwardCost, inverseCost;
};

} // namespace audiofft
