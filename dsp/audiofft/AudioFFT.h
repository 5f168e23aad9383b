#pragma once

#include <cstddef>
#include <mutex>
#include <utility>

struct fftwf_plan_s;

namespace audiofft
{

using Plan = fftwf_plan_s*;

/** The one lock around FFTW's planner, which is not thread-safe. Every plan creation and
    destruction in the process takes it; executing a plan never does. */
std::mutex& plannerMutex();

/** The planner flags every plan of this kit is made with. */
unsigned plannerFlags() noexcept;

/** True for 1, 2, 4, 8 ... */
constexpr bool isPowerOfTwo (size_t n) noexcept
{
    return n != 0 && (n & (n - 1)) == 0;
}

/** Whether transforms initialised from now on run their AVX2 and FMA forms: true where the
    CPU has both and allowWideForms has not switched them off. The forms differ from the SSE2
    ones by float rounding only. */
bool wideFormsForThisCpu() noexcept;

/** On by default; tests switch the wide forms off to check the SSE2 forms on a CPU that has
    AVX2. Takes effect at the next init of each object. */
void allowWideForms (bool allowed) noexcept;

/** The smallest power of two at or above n (1 for 0), or 0 if that does not fit in a size_t. */
size_t nextPowerOfTwo (size_t n) noexcept;

//==============================================================================
/** A zero-initialised array starting on a 64-byte boundary (a cache line; more than FFTW's SIMD
    code asks for). */
template <typename T>
class AlignedArray
{
public:
    AlignedArray() = default;
    explicit AlignedArray (size_t numElements) { allocate (numElements); }
    ~AlignedArray() { release(); }

    AlignedArray (AlignedArray&& other) noexcept
        : ptr (std::exchange (other.ptr, nullptr)),
          count (std::exchange (other.count, 0))
    {
    }

    AlignedArray& operator= (AlignedArray&& other) noexcept
    {
        if (this != &other)
        {
            release();
            ptr = std::exchange (other.ptr, nullptr);
            count = std::exchange (other.count, 0);
        }
        return *this;
    }

    AlignedArray (const AlignedArray&) = delete;
    AlignedArray& operator= (const AlignedArray&) = delete;

    /** Replaces the contents with newCount zeroed elements; throws std::bad_alloc on failure. */
    void allocate (size_t newCount);
    void release() noexcept;
    void clear() noexcept;

    T* data() noexcept { return ptr; }
    const T* data() const noexcept { return ptr; }
    size_t size() const noexcept { return count; }
    T& operator[] (size_t i) noexcept { return ptr[i]; }
    const T& operator[] (size_t i) const noexcept { return ptr[i]; }

private:
    T* ptr = nullptr;
    size_t count = 0;
};

extern template class AlignedArray<float>;

//==============================================================================
/**
    Real FFT of one power-of-two size over FFTW (single precision).

    Spectra are split-complex: size()/2 + 1 bins, real parts in re[] and imaginary parts in im[].
    fft and ifft are inverses of each other (ifft divides by size()). Planning happens in init
    only, under plannerMutex(); fft and ifft allocate nothing and take no lock, and one object
    must not be used by two threads at once.
*/
class AudioFFT
{
public:
    AudioFFT() = default;
    ~AudioFFT();

    AudioFFT (const AudioFFT&) = delete;
    AudioFFT& operator= (const AudioFFT&) = delete;

    /** Plans both directions for a power-of-two size of at least 2; false (and unusable) otherwise. */
    bool init (size_t size);

    size_t size() const noexcept { return n; }
    size_t complexSize() const noexcept { return n / 2 + 1; }

    /** data: size() samples. re, im: complexSize() values each. */
    void fft (const float* data, float* re, float* im) noexcept;

    /** data: size() samples written. re, im: complexSize() values each, left unchanged. */
    void ifft (float* data, const float* re, const float* im) noexcept;

private:
    void reset() noexcept;

    size_t n = 0;
    Plan forwardPlan = nullptr;
    Plan backwardPlan = nullptr;
    AlignedArray<float> timeBuffer, spectrumBuffer;
    // For k in [0, size() / 4]: W^k / 2 for fft, then conj W^k / size() for ifft, each as its real
    // parts, then its imaginary parts. Both factors are powers of two, so folding them into the
    // twiddles rounds nothing differently.
    AlignedArray<float> twiddles;
    size_t twiddleCount = 0;
    bool wide = false;
};

} // namespace audiofft
