#include "audiofft/SlicedFFT.h"
#include "audiofft/Interleave.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <new>

namespace audiofft
{

// The AVX2 helpers only ever inline into the AVX2 kernels, so the calling convention for AVX
// vectors that GCC warns about in a baseline build never applies.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace
{
    constexpr size_t columnCount = 64;      // n2: the length of the column transforms
    constexpr size_t rowSlicePoints = 2048; // complex points of row transforms per row slice (at most 4 pairs)
    constexpr size_t maxPairsPerRowBatch = 4;
    constexpr size_t columnsPerBatch = 8; // column transforms per FFTW call
    // Rows ahead that gatherRows asks the cache for. A row pair's copy takes a few nanoseconds,
    // far less than a line takes to come from the shared cache, where the engine's input ring
    // usually is by the time a slice reads it.
    constexpr size_t gatherLookahead = 32;
    constexpr size_t twiddleRun = 8; // twiddles made from one step of the recurrence
    static_assert (twiddleRun % 2 == 0 && twiddleRun <= 32, "half the shortest row is a whole number of runs");

    // Rough run times on a current x86-64 core, in nanoseconds.
    float complexFFTCost (size_t size)
    {
        return 0.1f * float (size) * std::log2 (float (size)) + 20.0f;
    }
    float realFFTCost (size_t size)
    {
        return 0.065f * float (size) * std::log2 (float (size)) + 60.0f;
    }
    constexpr float perFloatCopyCost = 0.3f;
    constexpr float perRowBinCost = 1.2f;      // gathering a row pair, making its twiddles, unpacking
    constexpr float perColumnPointCost = 0.9f; // a column point: its share of the FFT and the split copy

    // Four-step costs for n = n1 x columnCount: one row pair (two real rows), one batch of columns.
    float rowPairCost (size_t n1)
    {
        return complexFFTCost (n1) + float (2 * (n1 / 2 + 1)) * perRowBinCost;
    }
    constexpr float columnBatchCost = float (columnsPerBatch * columnCount) * perColumnPointCost;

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

    // The twiddles of one row, a run at a time: twiddle j of run m is run[j] W^(r twiddleRun m),
    // the power kept in double as it is stepped.
    struct TwiddleWalk
    {
        TwiddleWalk (const float* runToUse, const double* step, const float* doubledRun = nullptr) noexcept
            : run (runToUse),
              doubled (doubledRun),
              sr (step[0]),
              si (step[1])
        {
        }

        void next() noexcept
        {
            const double r = wr * sr - wi * si;
            wi = wr * si + wi * sr;
            wr = r;
            fr = float (wr);
            fi = float (wi);
        }

        void at (size_t j, float* out) const noexcept
        {
            out[0] = run[2 * j] * fr - run[2 * j + 1] * fi;
            out[1] = run[2 * j] * fi + run[2 * j + 1] * fr;
        }

        const float* run;
        const float* doubled; // the run for the AVX2 forms (see initFourStep), or null
        double sr, si, wr = 1.0, wi = 0.0;
        float fr = 1.0f, fi = 0.0f;
    };

    // The row passes run one template over vectors of lanes interleaved complex values.
    // One complex value a vector: the arithmetic of unpackBin and packBin.
    struct ComplexScalar
    {
        struct V
        {
            float r, i;
        };
        [[maybe_unused]] static constexpr size_t lanes = 1;

        static V load (const float* p) noexcept { return { p[0], p[1] }; }
        static void store (float* p, V v) noexcept
        {
            p[0] = v.r;
            p[1] = v.i;
        }
        static V add (V a, V b) noexcept { return { a.r + b.r, a.i + b.i }; }
        static V sub (V a, V b) noexcept { return { a.r - b.r, a.i - b.i }; }
        static V conj (V v) noexcept { return { v.r, -v.i }; }
        static V swapParts (V v) noexcept { return { v.i, v.r }; }
        static V timesI (V v) noexcept { return { -v.i, v.r }; }
        static V reverse (V v) noexcept { return v; }
        static V multiply (V a, V t) noexcept { return { a.r * t.r - a.i * t.i, a.r * t.i + a.i * t.r }; }
        static V twiddles (const float* run, float fr, float fi) noexcept { return multiply (load (run), { fr, fi }); }

        /** x times twiddle j of the walk's current run. */
        static V twiddle (V x, const TwiddleWalk& w, size_t j) noexcept
        {
            return multiply (x, twiddles (w.run + 2 * j, w.fr, w.fi));
        }
    };

#if AUDIOFFT_SSE2
    struct ComplexSse2 : VectorSse2
    {
        static constexpr size_t lanes = 2;

        static V conj (V v) noexcept { return _mm_xor_ps (v, _mm_set_ps (-0.0f, 0.0f, -0.0f, 0.0f)); }
        static V swapParts (V v) noexcept { return _mm_shuffle_ps (v, v, _MM_SHUFFLE (2, 3, 0, 1)); }
        static V timesI (V v) noexcept { return _mm_xor_ps (swapParts (v), _mm_set_ps (0.0f, -0.0f, 0.0f, -0.0f)); }
        static V reverse (V v) noexcept { return _mm_shuffle_ps (v, v, _MM_SHUFFLE (1, 0, 3, 2)); }

        static V multiply (V a, V t) noexcept
        {
            const __m128 signEven = _mm_set_ps (0.0f, -0.0f, 0.0f, -0.0f);
            const __m128 tr = _mm_shuffle_ps (t, t, _MM_SHUFFLE (2, 2, 0, 0));
            const __m128 ti = _mm_shuffle_ps (t, t, _MM_SHUFFLE (3, 3, 1, 1));
            const __m128 swapped = _mm_xor_ps (swapParts (a), signEven);
            return _mm_add_ps (_mm_mul_ps (a, tr), _mm_mul_ps (swapped, ti));
        }

        static V twiddles (const float* run, float fr, float fi) noexcept
        {
            return multiply (_mm_load_ps (run), _mm_setr_ps (fr, fi, fr, fi));
        }

        static V twiddle (V x, const TwiddleWalk& w, size_t j) noexcept
        {
            return multiply (x, twiddles (w.run + 2 * j, w.fr, w.fi));
        }
    };
#endif

#if AUDIOFFT_AVX2
    // Four complex values a vector, the products fused (one multiply and one fused
    // multiply-add-subtract each) and the twiddles applied as two products.
    struct ComplexAvx2 : VectorAvx2
    {
        static constexpr size_t lanes = 4;

        __attribute__ ((target ("avx2,fma"))) static V conj (V v) noexcept
        {
            return _mm256_xor_ps (v, _mm256_setr_ps (0.0f, -0.0f, 0.0f, -0.0f, 0.0f, -0.0f, 0.0f, -0.0f));
        }
        __attribute__ ((target ("avx2,fma"))) static V swapParts (V v) noexcept
        {
            return _mm256_permute_ps (v, _MM_SHUFFLE (2, 3, 0, 1));
        }
        __attribute__ ((target ("avx2,fma"))) static V timesI (V v) noexcept
        {
            return _mm256_xor_ps (swapParts (v), _mm256_setr_ps (-0.0f, 0.0f, -0.0f, 0.0f, -0.0f, 0.0f, -0.0f, 0.0f));
        }
        __attribute__ ((target ("avx2,fma"))) static V reverse (V v) noexcept
        {
            const __m256 halvesSwapped = _mm256_permute2f128_ps (v, v, 1);
            return _mm256_permute_ps (halvesSwapped, _MM_SHUFFLE (1, 0, 3, 2));
        }

        /** x times twiddle j of the walk's current run: x times the run's step power, then
            times the run's own twiddle, whose real and imaginary parts come each twice over,
            so that neither product needs more than one shuffle. */
        __attribute__ ((target ("avx2,fma"))) static V twiddle (V x, const TwiddleWalk& w, size_t j) noexcept
        {
            // Even lanes a.re b.re - a.im b.im, odd lanes a.im b.re + a.re b.im.
            const __m256 xw = _mm256_fmaddsub_ps (x, _mm256_set1_ps (w.fr), _mm256_mul_ps (swapParts (x), _mm256_set1_ps (w.fi)));
            const float* t = w.doubled + 2 * j;
            return _mm256_fmaddsub_ps (xw, _mm256_load_ps (t),
                                       _mm256_mul_ps (swapParts (xw), _mm256_load_ps (t + 2 * twiddleRun)));
        }
    };
#endif

    /** Bins twiddleRun up to n1 / 2 of a packed row pair's spectrum z, forward (see
        forwardRows): both rows unpacked and twiddled into ge and go, C::lanes bins at a time. */
    template <typename C>
    [[gnu::always_inline]] inline void unpackRowBins (const float* __restrict z, float* __restrict ge, float* __restrict go,
                                                      TwiddleWalk& we, TwiddleWalk& wo, size_t n1) noexcept
    {
        using V = typename C::V;
        constexpr size_t last = C::lanes - 1;
        for (size_t k0 = twiddleRun; k0 < n1 / 2; k0 += twiddleRun)
        {
            for (size_t j = 0; j < twiddleRun; j += C::lanes)
            {
                const size_t k = k0 + j;
                const V a = C::load (z + 2 * k);
                const V c = C::conj (C::reverse (C::load (z + 2 * (n1 - k - last))));
                C::store (ge + 2 * k, C::twiddle (C::add (a, c), we, j));
                C::store (go + 2 * k, C::twiddle (C::sub (a, c), wo, j));
            }
            we.next();
            wo.next();
        }
    }

    /** The same bins, inverse (see inverseRows): both rows untwiddled and packed into z, with
        their mirror images in its upper half. */
    template <typename C>
    [[gnu::always_inline]] inline void packRowBins (const float* __restrict ge, const float* __restrict go, float* __restrict z,
                                                    TwiddleWalk& we, TwiddleWalk& wo, size_t n1) noexcept
    {
        using V = typename C::V;
        constexpr size_t last = C::lanes - 1;
        for (size_t k0 = twiddleRun; k0 < n1 / 2; k0 += twiddleRun)
        {
            for (size_t j = 0; j < twiddleRun; j += C::lanes)
            {
                const size_t k = k0 + j;
                const V ev = C::twiddle (C::load (ge + 2 * k), we, j);
                const V ov = C::twiddle (C::load (go + 2 * k), wo, j);
                C::store (z + 2 * k, C::add (ev, C::timesI (ov)));
                C::store (z + 2 * (n1 - k - last), C::reverse (C::add (C::conj (ev), C::swapParts (ov))));
            }
            we.next();
            wo.next();
        }
    }

#if AUDIOFFT_SSE2
    using ComplexBaseline = ComplexSse2;
#else
    using ComplexBaseline = ComplexScalar;
#endif

#if AUDIOFFT_AVX2
    __attribute__ ((target ("avx2,fma"))) void unpackRowBinsAvx2 (const float* z, float* ge, float* go, TwiddleWalk& we,
                                                                  TwiddleWalk& wo, size_t n1) noexcept
    {
        unpackRowBins<ComplexAvx2> (z, ge, go, we, wo, n1);
        _mm256_zeroupper();
    }

    __attribute__ ((target ("avx2,fma"))) void packRowBinsAvx2 (const float* ge, const float* go, float* z, TwiddleWalk& we,
                                                                TwiddleWalk& wo, size_t n1) noexcept
    {
        packRowBins<ComplexAvx2> (ge, go, z, we, wo, n1);
        _mm256_zeroupper();
    }
#endif

    // Copies pairs of samples taken every stride samples into rows of n1 complex values that
    // follow one another: row q, point j gets src[j * stride + 2q] and src[j * stride + 2q + 1].
    void gatherRows (const float* src, size_t stride, float* rows, size_t pairs, size_t n1) noexcept
    {
#if AUDIOFFT_SSE2
        if (pairs % 2 == 0)
        {
            for (size_t j = 0; j < n1; j += 2)
            {
                const float* a = src + j * stride;
                const float* b = a + stride;
                // The reads skip from line to line; asking for the lines ahead keeps several
                // of them on their way when the data is not in cache.
                if (j + gatherLookahead + 1 < n1)
                {
                    _mm_prefetch (reinterpret_cast<const char*> (a + gatherLookahead * stride), _MM_HINT_T0);
                    _mm_prefetch (reinterpret_cast<const char*> (b + gatherLookahead * stride), _MM_HINT_T0);
                }
                for (size_t q = 0; q < pairs; q += 2)
                {
                    const __m128 x = _mm_loadu_ps (a + 2 * q);
                    const __m128 y = _mm_loadu_ps (b + 2 * q);
                    _mm_store_ps (rows + 2 * (q * n1 + j), _mm_movelh_ps (x, y));
                    _mm_store_ps (rows + 2 * ((q + 1) * n1 + j), _mm_movehl_ps (y, x));
                }
            }
            return;
        }
#endif
        for (size_t j = 0; j < n1; ++j)
            for (size_t q = 0; q < pairs; ++q)
            {
                rows[2 * (q * n1 + j)] = src[j * stride + 2 * q];
                rows[2 * (q * n1 + j) + 1] = src[j * stride + 2 * q + 1];
            }
    }

    // The reverse of gatherRows, from row point firstPoint (even) on.
    void scatterRows (const float* rows, size_t pairs, size_t n1, size_t firstPoint, float* dst, size_t stride) noexcept
    {
#if AUDIOFFT_SSE2
        if (pairs % 2 == 0)
        {
            for (size_t j = firstPoint; j < n1; j += 2)
            {
                float* a = dst + j * stride;
                float* b = a + stride;
                for (size_t q = 0; q < pairs; q += 2)
                {
                    const __m128 x = _mm_load_ps (rows + 2 * (q * n1 + j));
                    const __m128 y = _mm_load_ps (rows + 2 * ((q + 1) * n1 + j));
                    _mm_storeu_ps (a + 2 * q, _mm_movelh_ps (x, y));
                    _mm_storeu_ps (b + 2 * q, _mm_movehl_ps (y, x));
                }
            }
            return;
        }
#endif
        for (size_t j = firstPoint; j < n1; ++j)
            for (size_t q = 0; q < pairs; ++q)
            {
                dst[j * stride + 2 * q] = rows[2 * (q * n1 + j)];
                dst[j * stride + 2 * q + 1] = rows[2 * (q * n1 + j) + 1];
            }
    }
} // namespace

#pragma GCC diagnostic pop

float SlicedFFT::estimatedCost (size_t size, size_t wholeUpTo) noexcept
{
    if (runsWhole (size, wholeUpTo))
        return realFFTCost (size) + perFloatCopyCost * float (size) * 0.5f;

    const size_t rows = size / columnCount;
    const size_t columnBatches = (rows / 2 + 1 + columnsPerBatch - 1) / columnsPerBatch;
    return float (columnCount / 2) * rowPairCost (rows) + float (columnBatches) * columnBatchCost;
}

SlicedFFT::~SlicedFFT()
{
    reset();
}

void SlicedFFT::reset() noexcept
{
    {
        const std::lock_guard<std::mutex> lock (plannerMutex());
        for (auto* plan : { &forwardRowPlan, &backwardRowPlan, &forwardColumnPlan, &backwardColumnPlan })
        {
            if (*plan != nullptr)
                fftwf_destroy_plan (*plan);
            *plan = nullptr;
        }
    }

    whole.init (0);
    rowBuffer.release();
    rowSpectra.release();
    grid.release();
    twiddleRuns.release();
    doubledRuns.release();
    twiddleSteps.clear();
    forwardCost.clear();
    inverseCost.clear();
    n = bins = 0;
    fourStep = false;
    wide = false;
    n1 = n2 = rowBins = rowStride = firstRowOut = 0;
    pairsPerRowBatch = rowBatches = columnSlices = columnBatchesPerSlice = 0;
}

bool SlicedFFT::init (size_t size, size_t wholeUpTo, size_t inverseFrom)
{
    reset();

    if (size < 2 || ! isPowerOfTwo (size) || size > (size_t (1) << 30))
        return false;

    if (runsWhole (size, wholeUpTo))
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
    {
        reset();
        return false;
    }

    // Row point j holds time samples j n2 to j n2 + n2 - 1; the scatter runs in pairs of points.
    firstRowOut = std::min (inverseFrom / n2, n1) / 2 * 2;
    return true;
}

bool SlicedFFT::initFourStep()
{
    wide = wideFormsForThisCpu();
    n2 = columnCount;
    n1 = n / n2;
    rowBins = n1 / 2 + 1;
    rowStride = (rowBins + columnsPerBatch - 1) / columnsPerBatch * columnsPerBatch;
    bins = n2 * rowBins;
    pairsPerRowBatch = std::clamp<size_t> (rowSlicePoints / n1, 1, maxPairsPerRowBatch);
    rowBatches = (n2 / 2) / pairsPerRowBatch;

    rowBuffer.allocate (2 * pairsPerRowBatch * n1);
    rowSpectra.allocate (2 * pairsPerRowBatch * n1);
    grid.allocate (2 * n2 * rowStride);

    // Row r, bin k: forward c_r W^rk with W = exp (-2 pi i / n), where even rows carry the 1/2 and
    // odd rows the -i/2 of unpacking a packed pair; inverse conj (W^rk) / n. A run holds the first
    // twiddleRun of them and the step is W^(r twiddleRun) (conjugated for the inverse), in double
    // so that repeating it adds no error worth having.
    twiddleRuns.allocate (2 * 2 * n2 * twiddleRun);
    twiddleSteps.assign (2 * 2 * n2, 0.0);
    const double angle = -2.0 * 3.14159265358979323846 / double (n);
    for (size_t backward = 0; backward < 2; ++backward)
        for (size_t r = 0; r < n2; ++r)
        {
            const std::complex<double> factor = backward != 0  ? std::complex<double> (1.0 / double (n), 0.0)
                                                : (r % 2 == 0) ? std::complex<double> (0.5, 0.0)
                                                               : std::complex<double> (0.0, -0.5);
            const double sign = backward != 0 ? -1.0 : 1.0;
            float* run = twiddleRuns.data() + 2 * twiddleRun * (backward * n2 + r);
            for (size_t j = 0; j < twiddleRun; ++j)
            {
                const auto t = factor * std::polar (1.0, sign * angle * double (r * j));
                run[2 * j] = float (t.real());
                run[2 * j + 1] = float (t.imag());
            }
            const auto step = std::polar (1.0, sign * angle * double (r * twiddleRun));
            twiddleSteps[2 * (backward * n2 + r)] = step.real();
            twiddleSteps[2 * (backward * n2 + r) + 1] = step.imag();
        }

    // The AVX2 forms read each run as its real parts, then its imaginary parts, each value twice.
    if (wide)
    {
        doubledRuns.allocate (2 * twiddleRuns.size());
        for (size_t run = 0; run < 2 * n2; ++run)
            for (size_t j = 0; j < twiddleRun; ++j)
                for (size_t copy = 0; copy < 2; ++copy)
                {
                    float* doubled = doubledRuns.data() + 4 * twiddleRun * run;
                    doubled[2 * j + copy] = twiddleRuns[2 * twiddleRun * run + 2 * j];
                    doubled[2 * twiddleRun + 2 * j + copy] = twiddleRuns[2 * twiddleRun * run + 2 * j + 1];
                }
    }

    {
        // Row batches run between rowBuffer (samples) and rowSpectra, unit stride, the rows one
        // after another. Out of place: FFTW's in-place row transforms of these sizes took
        // about a third longer.
        const int rowLength = int (n1);
        const std::lock_guard<std::mutex> lock (plannerMutex());
        auto* rows = reinterpret_cast<fftwf_complex*> (rowBuffer.data());
        auto* spectra = reinterpret_cast<fftwf_complex*> (rowSpectra.data());
        forwardRowPlan = fftwf_plan_many_dft (1, &rowLength, int (pairsPerRowBatch), rows, nullptr, 1, rowLength, spectra,
                                              nullptr, 1, rowLength, FFTW_FORWARD, plannerFlags());
        backwardRowPlan = fftwf_plan_many_dft (1, &rowLength, int (pairsPerRowBatch), spectra, nullptr, 1, rowLength, rows,
                                               nullptr, 1, rowLength, FFTW_BACKWARD, plannerFlags());
    }
    if (forwardRowPlan == nullptr || backwardRowPlan == nullptr)
        return false;

    {
        const int columnLength = int (n2);
        const std::lock_guard<std::mutex> lock (plannerMutex());
        auto* g = reinterpret_cast<fftwf_complex*> (grid.data());
        forwardColumnPlan = fftwf_plan_many_dft (1, &columnLength, int (columnsPerBatch), g, nullptr, int (rowStride), 1, g,
                                                 nullptr, int (rowStride), 1, FFTW_FORWARD, plannerFlags());
        backwardColumnPlan = fftwf_plan_many_dft (1, &columnLength, int (columnsPerBatch), g, nullptr, int (rowStride), 1, g,
                                                  nullptr, int (rowStride), 1, FFTW_BACKWARD, plannerFlags());
    }
    if (forwardColumnPlan == nullptr || backwardColumnPlan == nullptr)
        return false;

    grid.clear();
    rowBuffer.clear();
    rowSpectra.clear();

    // Column slices about as long as a row slice, their batches shared out evenly.
    const float rowSliceCost = float (pairsPerRowBatch) * rowPairCost (n1);
    const size_t columnBatches = rowStride / columnsPerBatch;
    const size_t wanted = std::max<size_t> (1, size_t (std::lround (rowSliceCost / columnBatchCost)));
    columnSlices = (columnBatches + wanted - 1) / wanted;
    columnBatchesPerSlice = (columnBatches + columnSlices - 1) / columnSlices;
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
const float* SlicedFFT::doubledRun (size_t run) const noexcept
{
    return wide ? doubledRuns.data() + 4 * twiddleRun * run : nullptr;
}

void SlicedFFT::forwardRows (size_t batch, const float* data) noexcept
{
    const size_t firstPair = batch * pairsPerRowBatch;
    gatherRows (data + 2 * firstPair, n2, rowBuffer.data(), pairsPerRowBatch, n1);
    fftwf_execute (forwardRowPlan);

    // Each packed spectrum Z holds two real rows e, o: E = (Z[k] + conj Z[-k]) / 2 and
    // O = (Z[k] - conj Z[-k]) / 2i. Both get the twiddle of their row on the way into the grid.
    // The first run of bins goes one by one (bin 0 is its own mirror), the rest a vector at a time
    // up to the middle bin, which ends the row on its own.
    const size_t half = n1 / 2;
    for (size_t p = firstPair; p < firstPair + pairsPerRowBatch; ++p)
    {
        const float* z = rowSpectra.data() + 2 * (p - firstPair) * n1;
        float* __restrict ge = grid.data() + 2 * (2 * p) * rowStride;
        float* __restrict go = grid.data() + 2 * (2 * p + 1) * rowStride;
        TwiddleWalk we (twiddleRuns.data() + 2 * twiddleRun * (2 * p), twiddleSteps.data() + 2 * (2 * p), doubledRun (2 * p));
        TwiddleWalk wo (twiddleRuns.data() + 2 * twiddleRun * (2 * p + 1), twiddleSteps.data() + 2 * (2 * p + 1),
                        doubledRun (2 * p + 1));
        float te[2], to[2];

        for (size_t k = 0; k < twiddleRun; ++k)
        {
            we.at (k, te);
            wo.at (k, to);
            unpackBin (z + 2 * k, z + 2 * ((n1 - k) % n1), te, to, ge + 2 * k, go + 2 * k);
        }
        we.next();
        wo.next();

#if AUDIOFFT_AVX2
        if (wide)
            unpackRowBinsAvx2 (z, ge, go, we, wo, n1);
        else
#endif
            unpackRowBins<ComplexBaseline> (z, ge, go, we, wo, n1);

        we.at (0, te);
        wo.at (0, to);
        unpackBin (z + 2 * half, z + 2 * half, te, to, ge + 2 * half, go + 2 * half);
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
        deinterleave (grid.data() + 2 * (k2 * rowStride + k1Begin), re + k2 * rowBins + k1Begin, im + k2 * rowBins + k1Begin,
                      k1End - k1Begin);
}

void SlicedFFT::inverseColumns (size_t slice, const float* re, const float* im) noexcept
{
    const size_t columnBatches = rowStride / columnsPerBatch;
    const size_t first = slice * columnBatchesPerSlice;
    const size_t last = std::min (first + columnBatchesPerSlice, columnBatches);

    const size_t k1Begin = first * columnsPerBatch;
    const size_t k1End = std::min (last * columnsPerBatch, rowBins);
    for (size_t k2 = 0; k2 < n2; ++k2)
        interleave (re + k2 * rowBins + k1Begin, im + k2 * rowBins + k1Begin, grid.data() + 2 * (k2 * rowStride + k1Begin),
                    k1End - k1Begin, 1.0f);

    for (size_t b = first; b < last; ++b)
    {
        auto* g = reinterpret_cast<fftwf_complex*> (grid.data()) + b * columnsPerBatch;
        fftwf_execute_dft (backwardColumnPlan, g, g);
    }
}

void SlicedFFT::inverseRows (size_t batch, float* data) noexcept
{
    // Untwiddle both rows of a pair and pack them back as Z = E + iO over the whole row,
    // the upper half from the rows' conjugate symmetry; bins in the same order as forwardRows.
    const size_t half = n1 / 2;
    const size_t firstPair = batch * pairsPerRowBatch;
    for (size_t p = firstPair; p < firstPair + pairsPerRowBatch; ++p)
    {
        float* __restrict z = rowSpectra.data() + 2 * (p - firstPair) * n1;
        const float* __restrict ge = grid.data() + 2 * (2 * p) * rowStride;
        const float* __restrict go = grid.data() + 2 * (2 * p + 1) * rowStride;
        const size_t e = n2 + 2 * p, o = n2 + 2 * p + 1;
        TwiddleWalk we (twiddleRuns.data() + 2 * twiddleRun * e, twiddleSteps.data() + 2 * e, doubledRun (e));
        TwiddleWalk wo (twiddleRuns.data() + 2 * twiddleRun * o, twiddleSteps.data() + 2 * o, doubledRun (o));
        float te[2], to[2];

        for (size_t k = 0; k < twiddleRun; ++k)
        {
            we.at (k, te);
            wo.at (k, to);
            packBin (ge + 2 * k, go + 2 * k, te, to, z + 2 * k, k == 0 ? nullptr : z + 2 * (n1 - k));
        }
        we.next();
        wo.next();

#if AUDIOFFT_AVX2
        if (wide)
            packRowBinsAvx2 (ge, go, z, we, wo, n1);
        else
#endif
            packRowBins<ComplexBaseline> (ge, go, z, we, wo, n1);

        we.at (0, te);
        wo.at (0, to);
        packBin (ge + 2 * half, go + 2 * half, te, to, z + 2 * half, nullptr);
    }

    fftwf_execute (backwardRowPlan);
    scatterRows (rowBuffer.data(), pairsPerRowBatch, n1, firstRowOut, data + 2 * firstPair, n2);
}

} // namespace audiofft
