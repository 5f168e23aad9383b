#include "audiofft/SlicedFFT.h"
#include "audiofft/Interleave.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <new>

namespace audiofft
{

namespace
{
    constexpr size_t columnCount = 64;        // n2: the length of the column transforms
    constexpr size_t pairsPerRowBatch = 4;    // packed row pairs per row slice
    constexpr size_t columnsPerBatch = 8;     // column transforms per FFTW call
    constexpr int maxAlignmentClasses = 16;

    // Rough run times on a current x86-64 core, in nanoseconds.
    float complexFFTCost (size_t size)     { return 0.1f * float (size) * std::log2 (float (size)) + 20.0f; }
    float realFFTCost (size_t size)        { return 0.065f * float (size) * std::log2 (float (size)) + 60.0f; }
    constexpr float perComplexPassCost = 1.4f;
    constexpr float perFloatCopyCost = 0.3f;

    int alignmentClass (const void* p)
    {
        return fftwf_alignment_of (static_cast<float*> (const_cast<void*> (p))) / int (sizeof (float));
    }

    // One bin of a packed row pair, forward: z = Z[k], c = Z[-k]; writes E[k] t_e and O[k] t_o.
    inline void unpackBin (const float* z, const float* c, const float* te, const float* to, float* ge, float* go) noexcept
    {
        const float sr = z[0] + c[0], si = z[1] - c[1];
        const float dr = z[0] - c[0], di = z[1] + c[1];
        ge[0] = sr * te[0] - si * te[1];
        ge[1] = sr * te[1] + si * te[0];
        go[0] = dr * to[0] - di * to[1];
        go[1] = dr * to[1] + di * to[0];
    }

    // One bin of a row pair, inverse: E = ge t_e, O = go t_o; z = E + iO, and mirror = conj E + i conj O.
    inline void packBin (const float* ge, const float* go, const float* te, const float* to, float* z, float* mirror) noexcept
    {
        const float er = ge[0] * te[0] - ge[1] * te[1];
        const float ei = ge[0] * te[1] + ge[1] * te[0];
        const float orr = go[0] * to[0] - go[1] * to[1];
        const float oi = go[0] * to[1] + go[1] * to[0];
        z[0] = er - oi;
        z[1] = ei + orr;
        if (mirror != nullptr)
        {
            mirror[0] = er + oi;
            mirror[1] = orr - ei;
        }
    }

#if AUDIOFFT_SSE2
    // Two interleaved complex products a * t.
    inline __m128 complexMultiply (__m128 a, __m128 t) noexcept
    {
        const __m128 signEven = _mm_set_ps (0.0f, -0.0f, 0.0f, -0.0f);
        const __m128 tr = _mm_shuffle_ps (t, t, _MM_SHUFFLE (2, 2, 0, 0));
        const __m128 ti = _mm_shuffle_ps (t, t, _MM_SHUFFLE (3, 3, 1, 1));
        const __m128 swapped = _mm_xor_ps (_mm_shuffle_ps (a, a, _MM_SHUFFLE (2, 3, 0, 1)), signEven);
        return _mm_add_ps (_mm_mul_ps (a, tr), _mm_mul_ps (swapped, ti));
    }

    inline __m128 swapPairs (__m128 v) noexcept { return _mm_shuffle_ps (v, v, _MM_SHUFFLE (1, 0, 3, 2)); }
#endif
}

float SlicedFFT::estimatedCost (size_t size) noexcept
{
    if (size < fourStepMinSize)
        return realFFTCost (size) + perFloatCopyCost * float (size) * 0.5f;

    const size_t rows = size / columnCount;
    const size_t rowBinCount = rows / 2 + 1;
    const size_t stride = (rowBinCount + columnsPerBatch - 1) / columnsPerBatch * columnsPerBatch;
    return float (columnCount / 2) * complexFFTCost (rows) + float (2 * columnCount / 2 * rowBinCount) * perComplexPassCost
         + float (stride) * (complexFFTCost (columnCount) + float (columnCount) * perFloatCopyCost * 2.0f);
}

SlicedFFT::~SlicedFFT()
{
    reset();
}

void SlicedFFT::reset() noexcept
{
    {
        const std::lock_guard<std::mutex> lock (plannerMutex());
        for (auto* plans : { &forwardRowPlans, &backwardRowPlans })
        {
            for (auto p : *plans)
                if (p != nullptr)
                    fftwf_destroy_plan (p);
            plans->clear();
        }
        if (forwardColumnPlan != nullptr)
            fftwf_destroy_plan (forwardColumnPlan);
        if (backwardColumnPlan != nullptr)
            fftwf_destroy_plan (backwardColumnPlan);
    }
    forwardColumnPlan = backwardColumnPlan = nullptr;

    whole.init (0);
    rowSpectra.release();
    grid.release();
    forwardTwiddles.release();
    inverseTwiddles.release();
    forwardCost.clear();
    inverseCost.clear();
    n = bins = 0;
    fourStep = false;
    n1 = n2 = rowBins = rowStride = 0;
    rowBatches = columnSlices = columnBatchesPerSlice = 0;
}

bool SlicedFFT::init (size_t size)
{
    reset();

    if (size < 2 || ! isPowerOfTwo (size) || size > (size_t (1) << 30))
        return false;

    if (size < fourStepMinSize)
    {
        if (! whole.init (size))
            return false;

        n = size;
        bins = whole.complexSize();
        forwardCost.assign (1, realFFTCost (size) + perFloatCopyCost * float (size) * 0.5f);
        inverseCost.assign (1, realFFTCost (size) + perFloatCopyCost * float (size) * 0.5f);
        return true;
    }

    n = size;
    fourStep = true;

    bool ok = false;
    try
    {
        ok = initFourStep();
    }
    catch (const std::bad_alloc&)
    {
        ok = false;
    }

    if (! ok)
        reset();
    return ok;
}

bool SlicedFFT::initFourStep()
{
    n2 = columnCount;
    n1 = n / n2;
    rowBins = n1 / 2 + 1;
    rowStride = (rowBins + columnsPerBatch - 1) / columnsPerBatch * columnsPerBatch;
    bins = n2 * rowBins;
    rowBatches = (n2 / 2) / pairsPerRowBatch;

    rowSpectra.allocate (n);
    grid.allocate (2 * n2 * rowStride);
    forwardTwiddles.allocate (2 * n2 * rowBins);
    inverseTwiddles.allocate (2 * n2 * rowBins);

    const double step = -2.0 * 3.14159265358979323846 / double (n);
    for (size_t r = 0; r < n2; ++r)
    {
        // Even rows carry the 1/2 and odd rows the -i/2 of unpacking a packed pair.
        const std::complex<double> unpack = (r % 2 == 0) ? std::complex<double> (0.5, 0.0)
                                                         : std::complex<double> (0.0, -0.5);
        for (size_t k = 0; k < rowBins; ++k)
        {
            const auto w = std::polar (1.0, step * double ((r * k) % n));
            const auto f = w * unpack;
            const auto b = std::conj (w) / double (n);
            forwardTwiddles[2 * (r * rowBins + k)] = float (f.real());
            forwardTwiddles[2 * (r * rowBins + k) + 1] = float (f.imag());
            inverseTwiddles[2 * (r * rowBins + k)] = float (b.real());
            inverseTwiddles[2 * (r * rowBins + k) + 1] = float (b.imag());
        }
    }

    forwardRowPlans.assign (maxAlignmentClasses, nullptr);
    backwardRowPlans.assign (maxAlignmentClasses, nullptr);

    // Time-domain arrays come aligned; row batches start at fixed offsets from them.
    AlignedArray<float> planningInput (n + 4 * maxAlignmentClasses);
    for (size_t b = 0; b < rowBatches; ++b)
    {
        const int cls = alignmentClass (planningInput.data() + 2 * pairsPerRowBatch * b);
        if (planFor (forwardRowPlans, cls, false) == nullptr || planFor (backwardRowPlans, cls, true) == nullptr)
            return false;
    }

    {
        const int columnLength = int (n2);
        const std::lock_guard<std::mutex> lock (plannerMutex());
        auto* g = reinterpret_cast<fftwf_complex*> (grid.data());
        forwardColumnPlan = fftwf_plan_many_dft (1, &columnLength, int (columnsPerBatch),
                                                 g, nullptr, int (rowStride), 1,
                                                 g, nullptr, int (rowStride), 1,
                                                 FFTW_FORWARD, plannerFlags());
        backwardColumnPlan = fftwf_plan_many_dft (1, &columnLength, int (columnsPerBatch),
                                                  g, nullptr, int (rowStride), 1,
                                                  g, nullptr, int (rowStride), 1,
                                                  FFTW_BACKWARD, plannerFlags());
    }
    if (forwardColumnPlan == nullptr || backwardColumnPlan == nullptr)
        return false;

    grid.clear();
    rowSpectra.clear();

    const float rowSliceCost = float (pairsPerRowBatch) * complexFFTCost (n1)
                             + float (2 * pairsPerRowBatch * rowBins) * perComplexPassCost;
    const float columnBatchCost = float (columnsPerBatch) * complexFFTCost (n2)
                                + float (columnsPerBatch * n2) * perFloatCopyCost * 2.0f;
    const size_t columnBatches = rowStride / columnsPerBatch;
    columnBatchesPerSlice = std::max<size_t> (1, size_t (std::lround (rowSliceCost / columnBatchCost)));
    columnSlices = (columnBatches + columnBatchesPerSlice - 1) / columnBatchesPerSlice;

    forwardCost.clear();
    for (size_t b = 0; b < rowBatches; ++b)
        forwardCost.push_back (rowSliceCost);
    for (size_t s = 0; s < columnSlices; ++s)
    {
        const size_t batches = std::min (columnBatchesPerSlice, columnBatches - s * columnBatchesPerSlice);
        forwardCost.push_back (float (batches) * columnBatchCost);
    }

    // The inverse runs the column slices first, then the row slices.
    inverseCost.clear();
    for (size_t s = 0; s < columnSlices; ++s)
        inverseCost.push_back (forwardCost[rowBatches + s]);
    for (size_t b = 0; b < rowBatches; ++b)
        inverseCost.push_back (rowSliceCost);

    return true;
}

Plan SlicedFFT::planFor (std::vector<Plan>& byAlignment, int alignment, bool backward)
{
    if (alignment < 0 || alignment >= maxAlignmentClasses)
        return nullptr;
    if (byAlignment[size_t (alignment)] != nullptr)
        return byAlignment[size_t (alignment)];

    // A row batch reads (or writes) pairs of samples every n2 samples, as complex values at
    // stride n2 / 2, one transform per neighbouring pair; the packed spectra sit one after another.
    AlignedArray<float> timeScratch (n + 4 * maxAlignmentClasses);
    auto* time = reinterpret_cast<fftwf_complex*> (timeScratch.data() + alignment);
    auto* rows = reinterpret_cast<fftwf_complex*> (rowSpectra.data());
    const int rowLength = int (n1);

    Plan plan = nullptr;
    {
        const std::lock_guard<std::mutex> lock (plannerMutex());
        if (backward)
            plan = fftwf_plan_many_dft (1, &rowLength, int (pairsPerRowBatch),
                                        rows, nullptr, 1, rowLength,
                                        time, nullptr, int (n2 / 2), 1,
                                        FFTW_BACKWARD, plannerFlags());
        else
            plan = fftwf_plan_many_dft (1, &rowLength, int (pairsPerRowBatch),
                                        time, nullptr, int (n2 / 2), 1,
                                        rows, nullptr, 1, rowLength,
                                        FFTW_FORWARD, plannerFlags());
    }

    byAlignment[size_t (alignment)] = plan;
    return plan;
}

//==============================================================================
void SlicedFFT::forwardSlice (size_t slice, const float* data, float* re, float* im) noexcept
{
    if (! fourStep)
        whole.fft (data, re, im);
    else if (slice < rowBatches)
        forwardRows (slice, data);
    else
        forwardColumns (slice - rowBatches, re, im);
}

void SlicedFFT::inverseSlice (size_t slice, const float* re, const float* im, float* data) noexcept
{
    if (! fourStep)
        whole.ifft (data, re, im);
    else if (slice < columnSlices)
        inverseColumns (slice, re, im);
    else
        inverseRows (slice - columnSlices, data);
}

void SlicedFFT::forward (const float* data, float* re, float* im) noexcept
{
    for (size_t s = 0; s < numForwardSlices(); ++s)
        forwardSlice (s, data, re, im);
}

void SlicedFFT::inverse (const float* re, const float* im, float* data) noexcept
{
    for (size_t s = 0; s < numInverseSlices(); ++s)
        inverseSlice (s, re, im, data);
}

//==============================================================================
void SlicedFFT::forwardRows (size_t batch, const float* data) noexcept
{
    float* in = const_cast<float*> (data) + 2 * pairsPerRowBatch * batch;
    float* out = rowSpectra.data() + 2 * pairsPerRowBatch * batch * n1;
    const Plan plan = forwardRowPlans[size_t (alignmentClass (in))];
    if (plan == nullptr)
        return;  // misaligned input: see the class comment
    fftwf_execute_dft (plan, reinterpret_cast<fftwf_complex*> (in), reinterpret_cast<fftwf_complex*> (out));

    // Each packed spectrum Z holds two real rows e, o: E = (Z[k] + conj Z[-k]) / 2 and
    // O = (Z[k] - conj Z[-k]) / 2i. Both get the twiddle of their row on the way into the grid.
    for (size_t p = batch * pairsPerRowBatch; p < (batch + 1) * pairsPerRowBatch; ++p)
    {
        const float* z = rowSpectra.data() + 2 * p * n1;
        float* __restrict ge = grid.data() + 2 * (2 * p) * rowStride;
        float* __restrict go = grid.data() + 2 * (2 * p + 1) * rowStride;
        const float* __restrict te = forwardTwiddles.data() + 2 * (2 * p) * rowBins;
        const float* __restrict to = forwardTwiddles.data() + 2 * (2 * p + 1) * rowBins;

        const size_t half = n1 / 2;
        unpackBin (z, z, te, to, ge, go);
        size_t k = 1;
#if AUDIOFFT_SSE2
        const __m128 signOdd = _mm_set_ps (-0.0f, 0.0f, -0.0f, 0.0f);
        for (; k + 2 <= half - 1; k += 2)
        {
            const __m128 a = _mm_loadu_ps (z + 2 * k);
            const __m128 c = _mm_xor_ps (swapPairs (_mm_loadu_ps (z + 2 * (n1 - k - 1))), signOdd);
            _mm_storeu_ps (ge + 2 * k, complexMultiply (_mm_add_ps (a, c), _mm_loadu_ps (te + 2 * k)));
            _mm_storeu_ps (go + 2 * k, complexMultiply (_mm_sub_ps (a, c), _mm_loadu_ps (to + 2 * k)));
        }
#endif
        for (; k <= half; ++k)
            unpackBin (z + 2 * k, z + 2 * (n1 - k), te + 2 * k, to + 2 * k, ge + 2 * k, go + 2 * k);
    }
}

void SlicedFFT::forwardColumns (size_t slice, float* re, float* im) noexcept
{
    const size_t columnBatches = rowStride / columnsPerBatch;
    const size_t first = slice * columnBatchesPerSlice;
    const size_t last = std::min (first + columnBatchesPerSlice, columnBatches);

    for (size_t b = first; b < last; ++b)
    {
        auto* g = reinterpret_cast<fftwf_complex*> (grid.data()) + b * columnsPerBatch;
        fftwf_execute_dft (forwardColumnPlan, g, g);
    }

    const size_t k1Begin = first * columnsPerBatch;
    const size_t k1End = std::min (last * columnsPerBatch, rowBins);
    for (size_t k2 = 0; k2 < n2; ++k2)
        deinterleave (grid.data() + 2 * (k2 * rowStride + k1Begin), re + k2 * rowBins + k1Begin,
                      im + k2 * rowBins + k1Begin, k1End - k1Begin);
}

void SlicedFFT::inverseColumns (size_t slice, const float* re, const float* im) noexcept
{
    const size_t columnBatches = rowStride / columnsPerBatch;
    const size_t first = slice * columnBatchesPerSlice;
    const size_t last = std::min (first + columnBatchesPerSlice, columnBatches);

    const size_t k1Begin = first * columnsPerBatch;
    const size_t k1End = std::min (last * columnsPerBatch, rowBins);
    for (size_t k2 = 0; k2 < n2; ++k2)
        interleave (re + k2 * rowBins + k1Begin, im + k2 * rowBins + k1Begin,
                    grid.data() + 2 * (k2 * rowStride + k1Begin), k1End - k1Begin, 1.0f);

    for (size_t b = first; b < last; ++b)
    {
        auto* g = reinterpret_cast<fftwf_complex*> (grid.data()) + b * columnsPerBatch;
        fftwf_execute_dft (backwardColumnPlan, g, g);
    }
}

void SlicedFFT::inverseRows (size_t batch, float* data) noexcept
{
    // Untwiddle both rows of a pair and pack them back as Z = E + iO over the whole row,
    // the upper half from the rows' conjugate symmetry.
    const size_t half = n1 / 2;
    for (size_t p = batch * pairsPerRowBatch; p < (batch + 1) * pairsPerRowBatch; ++p)
    {
        float* __restrict z = rowSpectra.data() + 2 * p * n1;
        const float* __restrict ge = grid.data() + 2 * (2 * p) * rowStride;
        const float* __restrict go = grid.data() + 2 * (2 * p + 1) * rowStride;
        const float* __restrict te = inverseTwiddles.data() + 2 * (2 * p) * rowBins;
        const float* __restrict to = inverseTwiddles.data() + 2 * (2 * p + 1) * rowBins;

        packBin (ge, go, te, to, z, nullptr);
        size_t k = 1;
#if AUDIOFFT_SSE2
        const __m128 signEven = _mm_set_ps (0.0f, -0.0f, 0.0f, -0.0f);
        const __m128 signOdd = _mm_set_ps (-0.0f, 0.0f, -0.0f, 0.0f);
        for (; k + 2 <= half - 1; k += 2)
        {
            const __m128 e = complexMultiply (_mm_loadu_ps (ge + 2 * k), _mm_loadu_ps (te + 2 * k));
            const __m128 o = complexMultiply (_mm_loadu_ps (go + 2 * k), _mm_loadu_ps (to + 2 * k));
            const __m128 oSwapped = _mm_shuffle_ps (o, o, _MM_SHUFFLE (2, 3, 0, 1));
            _mm_storeu_ps (z + 2 * k, _mm_add_ps (e, _mm_xor_ps (oSwapped, signEven)));
            _mm_storeu_ps (z + 2 * (n1 - k - 1), swapPairs (_mm_add_ps (_mm_xor_ps (e, signOdd), oSwapped)));
        }
#endif
        for (; k < half; ++k)
            packBin (ge + 2 * k, go + 2 * k, te + 2 * k, to + 2 * k, z + 2 * k, z + 2 * (n1 - k));
        packBin (ge + 2 * half, go + 2 * half, te + 2 * half, to + 2 * half, z + 2 * half, nullptr);
    }

    float* in = rowSpectra.data() + 2 * pairsPerRowBatch * batch * n1;
    float* out = data + 2 * pairsPerRowBatch * batch;
    const Plan plan = backwardRowPlans[size_t (alignmentClass (out))];
    if (plan != nullptr)
        fftwf_execute_dft (plan, reinterpret_cast<fftwf_complex*> (in), reinterpret_cast<fftwf_complex*> (out));
}

} // namespace audiofft
