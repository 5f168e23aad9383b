#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

/* The attributes of the kernels built for AVX2 and FMA, which are chosen at run time (the
   build itself targets the baseline instruction set). Within them a product followed by a
   sum may be fused into one multiply-add, which rounds once instead of twice. */
#if defined(__clang__)
 #define KV637_AVX2_FMA __attribute__ ((target ("avx2,fma")))
#else
 #define KV637_AVX2_FMA __attribute__ ((target ("avx2,fma"), optimize ("fp-contract=fast")))
#endif

namespace VLM
{

/** Two doubles side by side (a GCC vector; one SSE2 register on x86). Every operation below
    works on each lane exactly as the scalar operation would, so a pair of channels gives the
    same numbers as two single channels. */
using Pair = double __attribute__ ((vector_size (16), __may_alias__));
using PairBits = std::int64_t __attribute__ ((vector_size (16)));

/** Four doubles side by side, for code built for AVX2. */
using FourLanes = double __attribute__ ((vector_size (32), __may_alias__));
using FourLaneBits = std::int64_t __attribute__ ((vector_size (32)));

namespace Lanes
{
    inline Pair splat (double x) noexcept
    {
        return Pair { x, x };
    }

    inline Pair loadUnaligned (const double* p) noexcept
    {
        Pair v;
        std::memcpy (&v, p, sizeof (v));
        return v;
    }

    inline void storeUnaligned (double* p, Pair v) noexcept
    {
        std::memcpy (p, &v, sizeof (v));
    }

    inline Pair magnitude (Pair v) noexcept
    {
        return (Pair) ((PairBits) v & PairBits { INT64_MAX, INT64_MAX });
    }

    /** a < b ? a : b, lane by lane (so a NaN in a gives b). */
    inline Pair minOf (Pair a, Pair b) noexcept
    {
#if defined(__SSE2__)
        return _mm_min_pd (a, b);
#else
        return a < b ? a : b;
#endif
    }

    /** a > b ? a : b, lane by lane (so a NaN in a gives b). */
    inline Pair maxOf (Pair a, Pair b) noexcept
    {
#if defined(__SSE2__)
        return _mm_max_pd (a, b);
#else
        return a > b ? a : b;
#endif
    }

    inline Pair zeroIfNaN (Pair v) noexcept
    {
#if defined(__SSE2__)
        return _mm_and_pd (v, _mm_cmpord_pd (v, v));
#else
        return v == v ? v : splat (0.0);
#endif
    }

    /** { a[0], b[0] } and { a[1], b[1] }. */
#if defined(__clang__)
    inline Pair firstLanes (Pair a, Pair b) noexcept
    {
        return __builtin_shufflevector (a, b, 0, 2);
    }
    inline Pair secondLanes (Pair a, Pair b) noexcept
    {
        return __builtin_shufflevector (a, b, 1, 3);
    }
#else
    inline Pair firstLanes (Pair a, Pair b) noexcept
    {
        return __builtin_shuffle (a, b, PairBits { 0, 2 });
    }
    inline Pair secondLanes (Pair a, Pair b) noexcept
    {
        return __builtin_shuffle (a, b, PairBits { 1, 3 });
    }
#endif

    /** Truncates both lanes (they lie within the int range) to integers. */
    inline void truncate (Pair p, int& i0, int& i1, Pair& whole) noexcept
    {
#if defined(__SSE2__)
        const __m128i i = _mm_cvttpd_epi32 (p);
        whole = _mm_cvtepi32_pd (i);
        i0 = _mm_cvtsi128_si32 (i);
        i1 = _mm_cvtsi128_si32 (_mm_shuffle_epi32 (i, 1));
#else
        i0 = (int) p[0];
        i1 = (int) p[1];
        whole = Pair { (double) i0, (double) i1 };
#endif
    }

    /** A value stored once per lane, as a pair. */
    inline Pair both (const double (&v)[2]) noexcept
    {
        return *reinterpret_cast<const Pair*> (v);
    }

    inline void setBoth (double (&v)[2], double x) noexcept
    {
        v[0] = v[1] = x;
    }

    template <std::size_t N>
    inline void setBoth (double (&v)[N][2], const double* x) noexcept
    {
        for (std::size_t j = 0; j < N; ++j)
            setBoth (v[j], x[j]);
    }

    template <std::size_t N>
    inline void setBoth (double (&v)[N][2], std::initializer_list<double> x) noexcept
    {
        setBoth (v, x.begin());
    }
} // namespace Lanes

} // namespace VLM
