#include "audiofft/AudioFFT.h"

#include "audiofft/Interleave.h" // AUDIOFFT_SSE2 and the SSE2 header

#include <fftw3.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

namespace audiofft
{

#if AUDIOFFT_SSE2
namespace
{
    /** Four interleaved complex values at src into their real and imaginary parts. */
    inline void deinterleave4 (const float* src, __m128& r, __m128& i) noexcept
    {
        const __m128 a = _mm_loadu_ps (src), b = _mm_loadu_ps (src + 4);
        r = _mm_shuffle_ps (a, b, _MM_SHUFFLE (2, 0, 2, 0));
        i = _mm_shuffle_ps (a, b, _MM_SHUFFLE (3, 1, 3, 1));
    }

    inline void interleave4 (__m128 r, __m128 i, float* dst) noexcept
    {
        _mm_storeu_ps (dst, _mm_unpacklo_ps (r, i));
        _mm_storeu_ps (dst + 4, _mm_unpackhi_ps (r, i));
    }

    inline __m128 reverse4 (__m128 v) noexcept
    {
        return _mm_shuffle_ps (v, v, _MM_SHUFFLE (0, 1, 2, 3));
    }
} // namespace
#endif

std::mutex& plannerMutex()
{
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
        twiddles.allocate (2 * (half / 2 + 1));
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
        twiddles[k] = float (std::cos (angle));
        twiddles[twiddleCount + k] = float (std::sin (angle));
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
#if AUDIOFFT_SSE2
    // Four bins k.. from the front and their partners m - k.. from the back, reversed.
    const __m128 halfOf = _mm_set1_ps (0.5f);
    for (; k + 4 <= m / 2; k += 4)
    {
        __m128 ar, ai, br, bi;
        deinterleave4 (z + 2 * k, ar, ai);
        deinterleave4 (z + 2 * (m - k - 3), br, bi);
        br = reverse4 (br);
        bi = _mm_sub_ps (_mm_setzero_ps(), reverse4 (bi));
        const __m128 er = _mm_mul_ps (halfOf, _mm_add_ps (ar, br)), ei = _mm_mul_ps (halfOf, _mm_add_ps (ai, bi));
        const __m128 orr = _mm_mul_ps (halfOf, _mm_sub_ps (ai, bi)), oi = _mm_mul_ps (halfOf, _mm_sub_ps (br, ar));
        const __m128 wr = _mm_loadu_ps (wRe + k), wi = _mm_loadu_ps (wIm + k);
        const __m128 tr = _mm_sub_ps (_mm_mul_ps (wr, orr), _mm_mul_ps (wi, oi));
        const __m128 ti = _mm_add_ps (_mm_mul_ps (wr, oi), _mm_mul_ps (wi, orr));
        _mm_storeu_ps (re + k, _mm_add_ps (er, tr));
        _mm_storeu_ps (im + k, _mm_add_ps (ei, ti));
        _mm_storeu_ps (re + m - k - 3, reverse4 (_mm_sub_ps (er, tr)));
        _mm_storeu_ps (im + m - k - 3, reverse4 (_mm_sub_ps (ti, ei)));
    }
#endif
    for (; k <= m / 2; ++k)
    {
        const float ar = z[2 * k], ai = z[2 * k + 1];
        const float br = z[2 * (m - k)], bi = -z[2 * (m - k) + 1];
        const float er = 0.5f * (ar + br), ei = 0.5f * (ai + bi);
        const float orr = 0.5f * (ai - bi), oi = 0.5f * (br - ar); // (a - b) / 2i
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
    // Z[k] = E + iO and Z[m-k] = conj (E - iO), with the 1/n of the inverse folded into the halves
    // (the complex transform of m points leaves a factor m, the halves' 1/2 makes it n).
    const size_t m = n / 2;
    const float scale = 1.0f / float (n);
    float* z = spectrumBuffer.data();
    const float* wRe = twiddles.data();
    const float* wIm = twiddles.data() + twiddleCount;
    {
        const float ar = re[0], ai = im[0], br = re[m], bi = -im[m];
        const float er = scale * (ar + br), ei = scale * (ai + bi);
        const float dr = scale * (ar - br), di = scale * (ai - bi);
        z[0] = er - di;
        z[1] = ei + dr;
    }

    size_t k = 1;
#if AUDIOFFT_SSE2
    const __m128 s = _mm_set1_ps (scale);
    for (; k + 4 <= m / 2; k += 4)
    {
        const __m128 ar = _mm_loadu_ps (re + k), ai = _mm_loadu_ps (im + k);
        const __m128 br = reverse4 (_mm_loadu_ps (re + m - k - 3));
        const __m128 bi = _mm_sub_ps (_mm_setzero_ps(), reverse4 (_mm_loadu_ps (im + m - k - 3)));
        const __m128 er = _mm_mul_ps (s, _mm_add_ps (ar, br)), ei = _mm_mul_ps (s, _mm_add_ps (ai, bi));
        const __m128 dr = _mm_mul_ps (s, _mm_sub_ps (ar, br)), di = _mm_mul_ps (s, _mm_sub_ps (ai, bi));
        const __m128 wr = _mm_loadu_ps (wRe + k), wi = _mm_sub_ps (_mm_setzero_ps(), _mm_loadu_ps (wIm + k));
        const __m128 orr = _mm_sub_ps (_mm_mul_ps (wr, dr), _mm_mul_ps (wi, di));
        const __m128 oi = _mm_add_ps (_mm_mul_ps (wr, di), _mm_mul_ps (wi, dr));
        interleave4 (_mm_sub_ps (er, oi), _mm_add_ps (ei, orr), z + 2 * k);
        interleave4 (reverse4 (_mm_add_ps (er, oi)), reverse4 (_mm_sub_ps (orr, ei)), z + 2 * (m - k - 3));
    }
#endif
    for (; k <= m / 2; ++k)
    {
        const float ar = re[k], ai = im[k], br = re[m - k], bi = -im[m - k];
        const float er = scale * (ar + br), ei = scale * (ai + bi);
        const float dr = scale * (ar - br), di = scale * (ai - bi);
        const float wr = wRe[k], wi = -wIm[k];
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
