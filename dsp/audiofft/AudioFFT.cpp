/*
 * Runs real FFTs of one size through FFTW, with the planner lock and the aligned arrays they rest
 * on. init allocates a time and a spectrum buffer and plans both directions on them. Afterwards
 * fft and ifft run those plans on the caller's samples when their alignment matches, or else
 * through the time buffer, and convert between FFTW's interleaved bins and split arrays. The
 * buffers are scratch shared by both directions, so init must succeed first and calls on one
 * object must not overlap.
 */
#include "audiofft/AudioFFT.h"
#include "audiofft/Interleave.h"

#include <fftw3.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace audiofft
{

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
    // Without plans there is nothing to destroy, and the lock is not taken.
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
    n = 0;
}

bool AudioFFT::init (size_t size)
{
    reset();

    // The upper bound keeps size within the int FFTW takes. Size 0 ends here with the object
    // already emptied, which SlicedFFT::reset relies on.
    if (size < 2 || ! isPowerOfTwo (size) || size > (size_t (1) << 30))
        return false;

    try
    {
        timeBuffer.allocate (size);
        // Two floats per bin: size 8 has 5 bins and needs 10.
        spectrumBuffer.allocate (2 * (size / 2 + 1));
    }
    catch (const std::bad_alloc&)
    {
        reset();
        return false;
    }

    auto* spectrum = reinterpret_cast<fftwf_complex*> (spectrumBuffer.data());
    {
        const std::lock_guard<std::mutex> lock (plannerMutex());
        forwardPlan = fftwf_plan_dft_r2c_1d (int (size), timeBuffer.data(), spectrum, plannerFlags());
        backwardPlan = fftwf_plan_dft_c2r_1d (int (size), spectrum, timeBuffer.data(), plannerFlags());
    }

    if (forwardPlan == nullptr || backwardPlan == nullptr)
    {
        reset();
        return false;
    }

    // Measuring overwrites both buffers while planning.
    timeBuffer.clear();
    spectrumBuffer.clear();
    // Set last: until then n is 0 and fft and ifft return without touching their outputs.
    n = size;
    return true;
}

void AudioFFT::fft (const float* data, float* re, float* im) noexcept
{
    if (n == 0)
        return;

    auto* spectrum = reinterpret_cast<fftwf_complex*> (spectrumBuffer.data());

    // r2c leaves its input alone, so an input with the planned alignment is read in place.
    if (fftwf_alignment_of (const_cast<float*> (data)) == 0)
    {
        fftwf_execute_dft_r2c (forwardPlan, const_cast<float*> (data), spectrum);
    }
    else
    {
        std::memcpy (timeBuffer.data(), data, n * sizeof (float));
        fftwf_execute_dft_r2c (forwardPlan, timeBuffer.data(), spectrum);
    }

    deinterleave (spectrumBuffer.data(), re, im, complexSize());
}

void AudioFFT::ifft (float* data, const float* re, const float* im) noexcept
{
    if (n == 0)
        return;

    // FFTW's inverse is unnormalised, so 1/n goes in here. The copy also shields re and im, since
    // c2r destroys its input.
    interleave (re, im, spectrumBuffer.data(), complexSize(), 1.0f / float (n));

    auto* spectrum = reinterpret_cast<fftwf_complex*> (spectrumBuffer.data());
    if (fftwf_alignment_of (data) == 0)
    {
        fftwf_execute_dft_c2r (backwardPlan, spectrum, data);
    }
    else
    {
        fftwf_execute_dft_c2r (backwardPlan, spectrum, timeBuffer.data());
        std::memcpy (data, timeBuffer.data(), n * sizeof (float));
    }
}

} // namespace audiofft
