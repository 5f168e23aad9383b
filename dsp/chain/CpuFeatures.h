#pragma once

// Kernels for AVX2 are chosen at run time; the build itself stays at the baseline instruction set.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
 #define KV637_WIDE_KERNELS 1
#else
 #define KV637_WIDE_KERNELS 0
#endif

namespace VLM::Chain
{

/** Whether this CPU runs the AVX2 forms of the hiss draws and the oscillator sines. */
inline bool cpuRunsWideKernels() noexcept
{
#if KV637_WIDE_KERNELS
    static const bool avx2 = []
    {
        __builtin_cpu_init();
        return __builtin_cpu_supports ("avx2") != 0;
    }();
    return avx2;
#else
    return false;
#endif
}

} // namespace VLM::Chain
