#pragma once

#include <atomic>

// Kernels for AVX2 are chosen at run time; the build itself stays at the baseline instruction set.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
 #define KV637_WIDE_KERNELS 1
#else
 #define KV637_WIDE_KERNELS 0
#endif

namespace VLM::Chain
{

/** Whether this CPU has AVX2 and FMA, which the wide forms use together. A CPU (or a virtual
    machine's CPU) may report AVX2 without FMA; it runs the baseline forms. */
inline bool cpuHasAvx2AndFma() noexcept
{
#if KV637_WIDE_KERNELS
    static const bool wide = []
    {
        __builtin_cpu_init();
        return __builtin_cpu_supports ("avx2") != 0 && __builtin_cpu_supports ("fma") != 0;
    }();
    return wide;
#else
    return false;
#endif
}

/** On by default; a test switches it off to run the baseline forms on a CPU with AVX2 and
    compare them with the AVX2 forms. Read once per block. */
inline std::atomic<bool>& wideKernelsAllowed() noexcept
{
    static std::atomic<bool> allowed { true };
    return allowed;
}

/** Whether the chain runs the AVX2 forms of the tape path, the oversampler's sums, the hiss
    draws and the oscillator sines: the same arithmetic in another encoding, with products and
    sums fused where they meet. */
inline bool cpuRunsWideKernels() noexcept
{
    return cpuHasAvx2AndFma() && wideKernelsAllowed().load (std::memory_order_relaxed);
}

} // namespace VLM::Chain
