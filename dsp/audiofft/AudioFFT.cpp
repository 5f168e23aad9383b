#include "audiofft/AudioFFT.h"

#include "audiofft/Interleave.h" // AUDIOFFT_SSE2 and the SSE2 header

#include <fftw3.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

namespace audiofft
{

// The AVX2 helpers only ever inline into the AVX2 kernels, so the calling convention for AVX
// vectors that GCC warns about in a baseline build never applies.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace
{
#if AUDIOFFT_SSE2
    // The split and join passes of fft and ifft run one template over vectors of real parts
    // and of imaginary parts, some bins from the front and as many partners from the back.
    struct Floats4 : VectorSse2
    {
        static constexpr size_t lanes = 4;

        static V set (float x) noexcept { return _mm_set1_ps (x); }
        static V mul (V a, V b) noexcept { return _mm_mul_ps (a, b); }
        static V negate (V a) noexcept { return _mm_sub_ps (_mm_setzero_ps(), a); }
        static V mulSub (V a, V b, V c, V d) noexcept { return _mm_sub_ps (_mm_mul_ps (a, b), _mm_mul_ps (c, d)); }
        static V mulAdd (V a, V b, V c, V d) noexcept { return _mm_add_ps (_mm_mul_ps (a, b), _mm_mul_ps (c, d)); }
        static V reverse (V v) noexcept { return _mm_shuffle_ps (v, v, _MM_SHUFFLE (0, 1, 2, 3)); }

        /** lanes interleaved complex values at src into their real and imaginary parts. */
        static void deinterleave (const float* src, V& r, V& i) noexcept
        {
            const __m128 a = _mm_loadu_ps (src), b = _mm_loadu_ps (src + 4);
            r = _mm_shuffle_ps (a, b, _MM_SHUFFLE (2, 0, 2, 0));
            i = _mm_shuffle_ps (a, b, _MM_SHUFFLE (3, 1, 3, 1));
        }

        static void interleave (V r, V i, float* dst) noexcept
        {
            _mm_storeu_ps (dst, _mm_unpacklo_ps (r, i));
            _mm_storeu_ps (dst + 4, _mm_unpackhi_ps (r, i));
        }
    };
#endif

#if AUDIOFFT_AVX2
    // These helpers only ever inline into the AVX2 kernels below, so the calling convention that
    // GCC warns about for AVX vectors in a baseline build never applies.
 #pragma GCC diagnostic push
 #pragma GCC diagnostic ignored "-Wpsabi"
    // The same eight bins at a time, the twiddle products fused.
    struct Floats8 : VectorAvx2
    {
        static constexpr size_t lanes = 8;

        __attribute__ ((target ("avx2,fma"))) static V set (float x) noexcept { return _mm256_set1_ps (x); }
        __attribute__ ((target ("avx2,fma"))) static V mul (V a, V b) noexcept { return _mm256_mul_ps (a, b); }
        __attribute__ ((target ("avx2,fma"))) static V negate (V a) noexcept { return _mm256_sub_ps (_mm256_setzero_ps(), a); }
        __attribute__ ((target ("avx2,fma"))) static V mulSub (V a, V b, V c, V d) noexcept
        {
            return _mm256_fmsub_ps (a, b, _mm256_mul_ps (c, d));
        }
        __attribute__ ((target ("avx2,fma"))) static V mulAdd (V a, V b, V c, V d) noexcept
        {
            return _mm256_fmadd_ps (a, b, _mm256_mul_ps (c, d));
        }
        __attribute__ ((target ("avx2,fma"))) static V reverse (V v) noexcept
        {
            return _mm256_permutevar8x32_ps (v, _mm256_setr_epi32 (7, 6, 5, 4, 3, 2, 1, 0));
        }

        __attribute__ ((target ("avx2,fma"))) static void deinterleave (const float* src, V& r, V& i) noexcept
        {
            // In-lane shuffles leave the values' pairs in the order 0 2 1 3; one permute puts them back.
            const __m256 a = _mm256_loadu_ps (src), b = _mm256_loadu_ps (src + 8);
            const __m256 rs = _mm256_shuffle_ps (a, b, _MM_SHUFFLE (2, 0, 2, 0));
            const __m256 is = _mm256_shuffle_ps (a, b, _MM_SHUFFLE (3, 1, 3, 1));
            r = _mm256_castpd_ps (_mm256_permute4x64_pd (_mm256_castps_pd (rs), _MM_SHUFFLE (3, 1, 2, 0)));
            i = _mm256_castpd_ps (_mm256_permute4x64_pd (_mm256_castps_pd (is), _MM_SHUFFLE (3, 1, 2, 0)));
        }

        __attribute__ ((target ("avx2,fma"))) static void interleave (V r, V i, float* dst) noexcept
        {
            const __m256 lo = _mm256_unpacklo_ps (r, i), hi = _mm256_unpackhi_ps (r, i);
            _mm256_storeu_ps (dst, _mm256_permute2f128_ps (lo, hi, 0x20));
            _mm256_storeu_ps (dst + 8, _mm256_permute2f128_ps (lo, hi, 0x31));
        }
    };
#endif

#if AUDIOFFT_SSE2
    /** The split pass of fft (see there) over bins k, k + 1 ... and their partners m - k ...,
        with the forward twiddles W^k / 2,
        F::lanes at a time up to the middle bin m / 2; returns the first bin left. The middle bin
        is its own partner: its front lane and its back lane write the same re and im, and the
        back store, made last, leaves what the scalar pass leaves there. */
    template <typename F>
    [[gnu::always_inline]] inline size_t splitRuns (const float* z, const float* wRe, const float* wIm, float* re, float* im,
                                                    size_t m, size_t k) noexcept
    {
        using V = typename F::V;
        constexpr size_t last = F::lanes - 1;
        const V halfOf = F::set (0.5f);
        for (; k + F::lanes <= m / 2 + 1; k += F::lanes)
        {
            V ar, ai, br, bi;
            F::deinterleave (z + 2 * k, ar, ai);
            F::deinterleave (z + 2 * (m - k - last), br, bi);
            br = F::reverse (br);
            bi = F::negate (F::reverse (bi));
            const V er = F::mul (halfOf, F::add (ar, br)), ei = F::mul (halfOf, F::add (ai, bi));
            const V orr = F::sub (ai, bi), oi = F::sub (br, ar);
            const V wr = F::load (wRe + k), wi = F::load (wIm + k);
            const V tr = F::mulSub (wr, orr, wi, oi);
            const V ti = F::mulAdd (wr, oi, wi, orr);
            F::store (re + k, F::add (er, tr));
            F::store (im + k, F::add (ei, ti));
            F::store (re + m - k - last, F::reverse (F::sub (er, tr)));
            F::store (im + m - k - last, F::reverse (F::sub (ti, ei)));
        }
        return k;
    }

    /** The join pass of ifft (see there), likewise, with the inverse twiddles conj W^k / n and
        the middle bin's back store made last. */
    template <typename F>
    [[gnu::always_inline]] inline size_t joinRuns (const float* re, const float* im, const float* wRe, const float* wIm, float* z,
                                                   float scale, size_t m, size_t k) noexcept
    {
        using V = typename F::V;
        constexpr size_t last = F::lanes - 1;
        const V s = F::set (scale);
        for (; k + F::lanes <= m / 2 + 1; k += F::lanes)
        {
            const V ar = F::load (re + k), ai = F::load (im + k);
            const V br = F::reverse (F::load (re + m - k - last));
            const V bi = F::negate (F::reverse (F::load (im + m - k - last)));
            const V er = F::mul (s, F::add (ar, br)), ei = F::mul (s, F::add (ai, bi));
            const V dr = F::sub (ar, br), di = F::sub (ai, bi);
            const V wr = F::load (wRe + k), wi = F::load (wIm + k);
            const V orr = F::mulSub (wr, dr, wi, di);
            const V oi = F::mulAdd (wr, di, wi, dr);
            F::interleave (F::sub (er, oi), F::add (ei, orr), z + 2 * k);
            F::interleave (F::reverse (F::add (er, oi)), F::reverse (F::sub (orr, ei)), z + 2 * (m - k - last));
        }
        return k;
    }
#endif

#if AUDIOFFT_AVX2
    __attribute__ ((target ("avx2,fma"))) size_t splitRunsAvx2 (const float* z, const float* wRe, const float* wIm, float* re,
                                                                float* im, size_t m, size_t k) noexcept
    {
        k = splitRuns<Floats8> (z, wRe, wIm, re, im, m, k);
        _mm256_zeroupper();
        return k;
    }

    __attribute__ ((target ("avx2,fma"))) size_t joinRunsAvx2 (const float* re, const float* im, const float* wRe,
                                                               const float* wIm, float* z, float scale, size_t m,
                                                               size_t k) noexcept
    {
        k = joinRuns<Floats8> (re, im, wRe, wIm, z, scale, m, k);
        _mm256_zeroupper();
        return k;
    }
#endif

    std::atomic<bool> wideFormsAllowed { true };
} // namespace

#pragma GCC diagnostic pop

bool wideFormsForThisCpu() noexcept
{
#if AUDIOFFT_AVX2
    static const bool cpuHasThem = []
    {
        __builtin_cpu_init();
        return __builtin_cpu_supports ("avx2") != 0 && __builtin_cpu_supports ("fma") != 0;
    }();
    return cpuHasThem && wideFormsAllowed.load (std::memory_order_relaxed);
#else
    return false;
#endif
}

void allowWideForms (bool allowed) noexcept
{
    wideFormsAllowed.store (allowed, std::memory_order_relaxed);
}

std::mutex& plannerMutex()
{
    // Built on the first call, which C++ makes thread-safe, so static initialisation order does
    // not matter.
    static std::mutex mutex;
    return mutex;
}

unsigned plannerFlags() noexcept
{
    // Measured plans run these sizes noticeably faster than estimated ones. FFTW keeps what it
    // learnt for later plans of the same size; the time limit bounds what the first prepare in a
    // process pays for measuring. Called with the planner lock held.
    fftwf_set_timelimit (0.002);
    return FFTW_MEASURE;
}

size_t nextPowerOfTwo (size_t n) noexcept
{
    size_t p = 1;
    while (p < n)
    {
        // Doubling p past this point would wrap to 0 and loop forever. Otherwise n = 5 steps
        // through 1, 2, 4 and returns 8.
        if (p > (~size_t (0)) / 2)
            return 0;
        p <<= 1;
    }
    return p;
}

//==============================================================================
template <typename T>
void AlignedArray<T>::allocate (size_t newCount)
{
    // Released first, so a throw below leaves an empty array rather than the old contents.
    release();
    if (newCount == 0)
        return;

    if (newCount > (~size_t (0)) / sizeof (T))
        throw std::bad_alloc();

    // Whole cache lines: FFTW's SIMD alignment and the 64-byte loads of the AVX-512 kernels.
    constexpr size_t alignment = 64;
    const size_t bytes = newCount * sizeof (T);
    if (bytes > (~size_t (0)) - alignment)
        throw std::bad_alloc();

    // aligned_alloc wants a multiple of the alignment: 10 floats are 40 bytes and take 64.
    ptr = static_cast<T*> (std::aligned_alloc (alignment, (bytes + alignment - 1) / alignment * alignment));
    if (ptr == nullptr)
        throw std::bad_alloc();

    count = newCount;
    clear();
}

template <typename T>
void AlignedArray<T>::release() noexcept
{
    std::free (ptr);
    ptr = nullptr;
    count = 0;
}

template <typename T>
void AlignedArray<T>::clear() noexcept
{
    if (ptr != nullptr)
        std::memset (static_cast<void*> (ptr), 0, count * sizeof (T));
}

template class AlignedArray<float>;

//==============================================================================
AudioFFT::~AudioFFT()
{
    reset();
}

void AudioFFT::reset() noexcept
{
    if (forwardPlan != nullptr || backwardPlan != nullptr)
    {
        const std::lock_guard<std::mutex> lock (plannerMutex());
        if (forwardPlan != nullptr)
            fftwf_destroy_plan (forwardPlan);
        if (backwardPlan != nullptr)
            fftwf_destroy_plan (backwardPlan);
    }

    forwardPlan = nullptr;
    backwardPlan = nullptr;
    timeBuffer.release();
    spectrumBuffer.release();
    twiddles.release();
    twiddleCount = 0;
    wide = false;
    n = 0;
}

bool AudioFFT::init (size_t size)
{
    reset();

    if (size < 2 || ! isPowerOfTwo (size) || size > (size_t (1) << 30))
        return false;

    // The real transform of n samples runs as a complex transform of n / 2 points of the samples
    // taken in pairs, z[m] = x[2m] + i x[2m + 1], and a pass that splits its spectrum into the
    // spectra of the even and odd samples and joins them with the twiddles W^k = e^(-2 pi i k / n)
    // for k up to n / 4. FFTW runs that complex transform out of place in about half the time
    // of its own real transform of these sizes, and the pass also writes the split layout, which
    // the real transform needed a copy of its own for: the whole takes 25 to 40 % less time.
    const size_t half = size / 2;
    try
    {
        timeBuffer.allocate (size);
        spectrumBuffer.allocate (2 * half);
        twiddles.allocate (4 * (half / 2 + 1));
        twiddleCount = half / 2 + 1;
    }
    catch (const std::bad_alloc&)
    {
        reset();
        return false;
    }

    for (size_t k = 0; k <= half / 2; ++k)
    {
        const double angle = -2.0 * 3.14159265358979323846 * double (k) / double (size);
        const float c = float (std::cos (angle)), s = float (std::sin (angle));
        twiddles[k] = 0.5f * c;
        twiddles[twiddleCount + k] = 0.5f * s;
        twiddles[2 * twiddleCount + k] = c / float (size);
        twiddles[3 * twiddleCount + k] = -s / float (size);
    }

    auto* time = reinterpret_cast<fftwf_complex*> (timeBuffer.data());
    auto* spectrum = reinterpret_cast<fftwf_complex*> (spectrumBuffer.data());
    {
        const std::lock_guard<std::mutex> lock (plannerMutex());
        forwardPlan = fftwf_plan_dft_1d (int (half), time, spectrum, FFTW_FORWARD, plannerFlags());
        backwardPlan = fftwf_plan_dft_1d (int (half), spectrum, time, FFTW_BACKWARD, plannerFlags());
    }

    if (forwardPlan == nullptr || backwardPlan == nullptr)
    {
        reset();
        return false;
    }

    timeBuffer.clear();
    spectrumBuffer.clear();
    wide = wideFormsForThisCpu();
    n = size;
    return true;
}

void AudioFFT::fft (const float* data, float* re, float* im) noexcept
{
    if (n == 0)
        return;

    auto* spectrum = reinterpret_cast<fftwf_complex*> (spectrumBuffer.data());

    // An out-of-place complex transform leaves its input alone, so an input with the planned
    // alignment is read in place.
    if (fftwf_alignment_of (const_cast<float*> (data)) == 0)
    {
        fftwf_execute_dft (forwardPlan, reinterpret_cast<fftwf_complex*> (const_cast<float*> (data)), spectrum);
    }
    else
    {
        std::memcpy (timeBuffer.data(), data, n * sizeof (float));
        fftwf_execute_dft (forwardPlan, reinterpret_cast<fftwf_complex*> (timeBuffer.data()), spectrum);
    }

    // Bins k and m - k of Z (m = n / 2) give the even samples' spectrum E = (Z[k] + conj Z[m-k]) / 2
    // and the odd samples' O = (Z[k] - conj Z[m-k]) / 2i; then X[k] = E + W^k O and, because both
    // are spectra of real signals, X[m-k] = conj (E - W^k O).
    const size_t m = n / 2;
    const float* z = spectrumBuffer.data();
    const float* wRe = twiddles.data();
    const float* wIm = twiddles.data() + twiddleCount;
    re[0] = z[0] + z[1];
    im[0] = 0.0f;
    re[m] = z[0] - z[1];
    im[m] = 0.0f;

    size_t k = 1;
#if AUDIOFFT_AVX2
    if (wide)
        k = splitRunsAvx2 (z, wRe, wIm, re, im, m, k);
#endif
#if AUDIOFFT_SSE2
    k = splitRuns<Floats4> (z, wRe, wIm, re, im, m, k);
#endif
    for (; k <= m / 2; ++k)
    {
        const float ar = z[2 * k], ai = z[2 * k + 1];
        const float br = z[2 * (m - k)], bi = -z[2 * (m - k) + 1];
        const float er = 0.5f * (ar + br), ei = 0.5f * (ai + bi);
        const float orr = ai - bi, oi = br - ar; // (a - b) / i, the 1/2 in the twiddle
        const float wr = wRe[k], wi = wIm[k];
        const float tr = wr * orr - wi * oi, ti = wr * oi + wi * orr;
        re[k] = er + tr;
        im[k] = ei + ti;
        re[m - k] = er - tr;
        im[m - k] = ti - ei;
    }
}

void AudioFFT::ifft (float* data, const float* re, const float* im) noexcept
{
    if (n == 0)
        return;

    // The forward pass backwards: E = (X[k] + conj X[m-k]) / 2, O = conj W^k (X[k] - conj X[m-k]) / 2,
    // Z[k] = E + iO and Z[m-k] = conj (E - iO), with the 1/n of the inverse folded into E's halves
    // and O's twiddles (the complex transform of m points leaves a factor m, the halves' 1/2 makes it n).
    const size_t m = n / 2;
    const float scale = 1.0f / float (n);
    float* z = spectrumBuffer.data();
    const float* wRe = twiddles.data() + 2 * twiddleCount;
    const float* wIm = twiddles.data() + 3 * twiddleCount;
    {
        const float ar = re[0], ai = im[0], br = re[m], bi = -im[m];
        const float er = scale * (ar + br), ei = scale * (ai + bi);
        const float dr = scale * (ar - br), di = scale * (ai - bi);
        z[0] = er - di;
        z[1] = ei + dr;
    }

    size_t k = 1;
#if AUDIOFFT_AVX2
    if (wide)
        k = joinRunsAvx2 (re, im, wRe, wIm, z, scale, m, k);
#endif
#if AUDIOFFT_SSE2
    k = joinRuns<Floats4> (re, im, wRe, wIm, z, scale, m, k);
#endif
    for (; k <= m / 2; ++k)
    {
        const float ar = re[k], ai = im[k], br = re[m - k], bi = -im[m - k];
        const float er = scale * (ar + br), ei = scale * (ai + bi);
        const float dr = ar - br, di = ai - bi; // the 1/n in the twiddle
        const float wr = wRe[k], wi = wIm[k];
        const float orr = wr * dr - wi * di, oi = wr * di + wi * dr;
        z[2 * k] = er - oi;
        z[2 * k + 1] = ei + orr;
        z[2 * (m - k)] = er + oi;
        z[2 * (m - k) + 1] = orr - ei;
    }

    auto* spectrum = reinterpret_cast<fftwf_complex*> (spectrumBuffer.data());
    if (fftwf_alignment_of (data) == 0)
    {
        fftwf_execute_dft (backwardPlan, spectrum, reinterpret_cast<fftwf_complex*> (data));
    }
    else
    {
        fftwf_execute_dft (backwardPlan, spectrum, reinterpret_cast<fftwf_complex*> (timeBuffer.data()));
        std::memcpy (data, timeBuffer.data(), n * sizeof (float));
    }
}

} // namespace audiofft
