#include "dsp/KV637Dsp.h"
#include "dsp/Random.h"
#include "dsp/Sine.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <type_traits>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

// Kernels for AVX2, chosen at run time (the build itself stays at the baseline instruction set).
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
 #define KV637_WIDE_KERNELS 1
 #include <immintrin.h>
#else
 #define KV637_WIDE_KERNELS 0
#endif

namespace VLM
{

namespace
{
    constexpr double twoPi = 6.283185307179586;
    constexpr double pi = 3.141592653589793;
    constexpr double preampTrim = 0.4623810213992603; // -6.7 dB ahead of the preamp saturator
    constexpr double saturatorGain = 3.077;
    constexpr double hissScale = 0.5477225575051661; // sqrt (0.3): ten uniform draws give unit variance
    constexpr double meterGain = 5.011872336272722;  // +14 dB
    constexpr int interpolatorTaps = 33;
    constexpr int maxDecimatorTaps = 4 * 32 + 1;
    constexpr int numHissDraws = 10;
    constexpr int tableLast = 2047;
    constexpr int chunk = KV637Dsp::chainChunk;

    // The reverb runs in single precision. Feeding it anything near the float range would
    // overflow inside its transforms and silence it for the length of the response, so its
    // feed is held within +-1e15 (300 dB above full scale; far beyond the output clip).
    constexpr double reverbFeedLimit = 1.0e15;

    // The dropout counter only asks whether the 4 Hz sine is at 0.95 or above, which holds
    // between asin (0.95) and pi - asin (0.95). More than 1e-6 rad (far beyond the sine's
    // rounding error) inside or outside that arc the answer is known without the sine; its
    // value is then worked out only if a retune needs it.
    constexpr double crestStart = 1.253235897503375;
    constexpr double crestEnd = 1.888356756086418;
    constexpr double crestMargin = 1.0e-6;

    inline double finiteOrZero (double x) noexcept
    {
        return std::isfinite (x) ? x : 0.0;
    }

    //==============================================================================
    // Two channels side by side. Every operation works on each lane exactly as the scalar
    // operation would, so a pair gives the same numbers as two single channels.
    using Pair = double __attribute__ ((vector_size (16), __may_alias__));
    using PairBits = std::int64_t __attribute__ ((vector_size (16)));

    inline Pair splat (double x) noexcept { return Pair { x, x }; }

    inline Pair loadUnaligned (const double* p) noexcept
    {
        Pair v;
        std::memcpy (&v, p, sizeof (v));
        return v;
    }

    inline void storeUnaligned (double* p, Pair v) noexcept { std::memcpy (p, &v, sizeof (v)); }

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
    inline Pair firstLanes (Pair a, Pair b) noexcept { return __builtin_shufflevector (a, b, 0, 2); }
    inline Pair secondLanes (Pair a, Pair b) noexcept { return __builtin_shufflevector (a, b, 1, 3); }
#else
    inline Pair firstLanes (Pair a, Pair b) noexcept { return __builtin_shuffle (a, b, PairBits { 0, 2 }); }
    inline Pair secondLanes (Pair a, Pair b) noexcept { return __builtin_shuffle (a, b, PairBits { 1, 3 }); }
#endif

    /** Truncates both lanes (they lie within 0..2047) to integers. */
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

    /** The tape saturator: clamp (v, -limit, limit) * T(a) * 3.077, T read from the erf(x)/x
        table by linear interpolation at p = 2047 * min (a / range, 1); `indexScale` is 1 / range
        (exactly 1/16) and `table` has its last entry repeated once. An argument that is not a
        number reads entry 0 and an infinite one the last entry, and a sample that is not a
        number counts as 0, so no read leaves the table and nothing non-finite comes out. */
    inline Pair saturate (const double* table, double indexScale, Pair v, Pair a, Pair limit) noexcept
    {
        const Pair p = minOf (maxOf (a * indexScale * (double) tableLast, splat (0.0)), splat ((double) tableLast));
        int i0, i1;
        Pair whole;
        truncate (p, i0, i1, whole);
        const Pair at0 = loadUnaligned (table + i0), at1 = loadUnaligned (table + i1);
        const Pair here = firstLanes (at0, at1), there = secondLanes (at0, at1);
        const Pair t = here + (there - here) * (p - whole);
        const Pair clamped = minOf (maxOf (zeroIfNaN (v), -limit), limit);
        return clamped * t * saturatorGain;
    }

    /** First-order section (b0, b1, a1) with one state word per lane. */
    struct FirstOrder
    {
        Pair b0, b1, a1;

        Pair process (Pair x, Pair& s) const noexcept
        {
            const Pair y = b0 * x + s;
            s = b1 * x - a1 * y;
            return y;
        }
    };

    /** Second-order section (b0, b1, a1, b2, a2) with two state words per lane. */
    struct SecondOrder
    {
        Pair b0, b1, a1, b2, a2;

        Pair process (Pair x, Pair& s1, Pair& s2) const noexcept
        {
            const Pair y = b0 * x + s1;
            s1 = b1 * x - a1 * y + s2;
            s2 = b2 * x - a2 * y;
            return y;
        }
    };

    FirstOrder firstOrderOf (const BiquadCoefficients& c) noexcept { return { splat (c.b0), splat (c.b1), splat (c.a1) }; }

    /** A value stored once per lane, as a pair. */
    inline Pair both (const double (&v)[2]) noexcept { return *reinterpret_cast<const Pair*> (v); }

    inline void setBoth (double (&v)[2], double x) noexcept { v[0] = v[1] = x; }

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

    FirstOrder firstOrderOfBoth (const double (&c)[3][2]) noexcept { return { both (c[0]), both (c[1]), both (c[2]) }; }

    SecondOrder secondOrderOfBoth (const double (&c)[5][2]) noexcept
    {
        return { both (c[0]), both (c[1]), both (c[2]), both (c[3]), both (c[4]) };
    }

    /** The filter and feedback state of one pair of channels, held locally for a block. */
    struct PairState
    {
        Pair preampLow, preampHigh, hiss;
        Pair recordLow[3], recordHigh[3], treble[3], bass[3], feedback[3];
        Pair lowShelf[2], highShelf[2];
    };

    /** Stores a pair into two rings at their write positions (both copies), lane 1 first, and
        returns each lane's samples of ages a and a + 1 (a = age0, age1). An idle lane 1 shares
        lane 0's ring, which lane 0's store then overwrites. */
    inline void storeAndRead (double* data0, double* data1, int& position0, int& position1, int length, int age0, int age1,
                              Pair x, Pair& newer, Pair& older) noexcept
    {
        data1[position1] = x[1];
        data1[position1 + length] = x[1];
        data0[position0] = x[0];
        data0[position0 + length] = x[0];
        const Pair at0 = loadUnaligned (data0 + position0 + length - age0 - 1); // { age + 1, age }
        const Pair at1 = loadUnaligned (data1 + position1 + length - age1 - 1);
        older = firstLanes (at0, at1);
        newer = secondLanes (at0, at1);
        if (++position0 >= length)
            position0 = 0;
        if (++position1 >= length)
            position1 = 0;
    }

    //==============================================================================
    /** Ten steps of the generator at once. The step is linear over the bits of the state, so
        ten steps of any state are the exclusive or of ten steps of each of its four bytes. */
    struct JumpTable
    {
        std::uint32_t byByte[4][256];
    };

    constexpr JumpTable makeJumpTable (int steps)
    {
        JumpTable table {};
        for (int byte = 0; byte < 4; ++byte)
            for (std::uint32_t value = 0; value < 256; ++value)
            {
                std::uint32_t x = value << (8 * byte);
                for (int step = 0; step < steps; ++step)
                    x = Random::xorshift (x);
                table.byByte[byte][value] = x;
            }
        return table;
    }

    constexpr JumpTable tenSteps = makeJumpTable (numHissDraws);

    constexpr std::uint32_t jumpTenDraws (std::uint32_t x) noexcept
    {
        return tenSteps.byByte[0][x & 0xffu] ^ tenSteps.byByte[1][(x >> 8) & 0xffu] ^ tenSteps.byByte[2][(x >> 16) & 0xffu]
               ^ tenSteps.byByte[3][x >> 24];
    }

    constexpr std::uint32_t stepsOneByOne (std::uint32_t x, int steps)
    {
        for (int step = 0; step < steps; ++step)
            x = Random::xorshift (x);
        return x;
    }

    static_assert (jumpTenDraws (0x2545F491u) == stepsOneByOne (0x2545F491u, numHissDraws));
    static_assert (jumpTenDraws (0xFFFFFFFFu) == stepsOneByOne (0xFFFFFFFFu, numHissDraws));
    static_assert (jumpTenDraws (1u) == stepsOneByOne (1u, numHissDraws));

#if KV637_WIDE_KERNELS
    /** sumHissDraws for eight states at once, on a CPU with AVX2. */
    __attribute__ ((target ("avx2"))) int sumHissDrawsAvx2 (const std::uint32_t* starts, int count, double* sums) noexcept
    {
        int j = 0;
        for (; j + 8 <= count; j += 8)
        {
            __m256i x = _mm256_loadu_si256 (reinterpret_cast<const __m256i*> (starts + j));
            __m256d low = _mm256_setzero_pd(), high = _mm256_setzero_pd();
            for (int d = 0; d < numHissDraws; ++d)
            {
                x = _mm256_xor_si256 (x, _mm256_slli_epi32 (x, 13));
                x = _mm256_xor_si256 (x, _mm256_srli_epi32 (x, 17));
                x = _mm256_xor_si256 (x, _mm256_slli_epi32 (x, 5));
                low = _mm256_add_pd (low, _mm256_cvtepi32_pd (_mm256_castsi256_si128 (x)));
                high = _mm256_add_pd (high, _mm256_cvtepi32_pd (_mm256_extracti128_si256 (x, 1)));
            }
            _mm256_storeu_pd (sums + j, low);
            _mm256_storeu_pd (sums + j + 4, high);
        }
        _mm256_zeroupper();
        return j;
    }

    /** The four sines of each sub-sample in one AVX2 register: the same operations, lane by
        lane, as Sine::of, so the same numbers. */
    __attribute__ ((target ("avx2"))) void oscillatorSinesAvx2 (const double (*phases)[4], int count, double (*sines)[4]) noexcept
    {
        for (int m = 0; m < count; ++m)
        {
            Sine::FourLanes x;
            std::memcpy (&x, phases[m], sizeof (x));
            Sine::FourLanes y;
            Sine::sineOf<Sine::FourLanes, Sine::FourLaneBits> (x, y);
            std::memcpy (sines[m], &y, sizeof (y));
        }
        _mm256_zeroupper();
    }
#endif

    /** The sines of the hum and the three wow LFOs at each of `count` sub-samples. */
    void oscillatorSines (const double (*phases)[4], int count, double (*sines)[4], bool wide) noexcept
    {
#if KV637_WIDE_KERNELS
        if (wide)
        {
            oscillatorSinesAvx2 (phases, count, sines);
            return;
        }
#endif
        (void) wide;
        for (int m = 0; m < count; ++m)
        {
            const Sine::Lanes first = Sine::of (Sine::Lanes { phases[m][0], phases[m][1] });
            const Sine::Lanes second = Sine::of (Sine::Lanes { phases[m][2], phases[m][3] });
            sines[m][0] = first[0];
            sines[m][1] = first[1];
            sines[m][2] = second[0];
            sines[m][3] = second[1];
        }
    }

    /** Whether this CPU runs the AVX2 forms of the hiss draws and the oscillator sines. */
    bool cpuRunsWideKernels() noexcept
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

    /** The sum of the ten draws that follow each of `count` generator states. The draws are
        exact multiples of 2^-31, so their sum is exact in integers as well as in doubles; four
        states run side by side (eight with AVX2). */
    void sumHissDraws (const std::uint32_t* starts, int count, double* sums, bool wide) noexcept
    {
        int j = 0;
#if KV637_WIDE_KERNELS
        if (wide)
            j = sumHissDrawsAvx2 (starts, count, sums);
#endif
        (void) wide;
#if defined(__SSE2__)
        for (; j + 4 <= count; j += 4)
        {
            __m128i x = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (starts + j));
            __m128d low = _mm_setzero_pd(), high = _mm_setzero_pd();
            for (int d = 0; d < numHissDraws; ++d)
            {
                x = _mm_xor_si128 (x, _mm_slli_epi32 (x, 13));
                x = _mm_xor_si128 (x, _mm_srli_epi32 (x, 17));
                x = _mm_xor_si128 (x, _mm_slli_epi32 (x, 5));
                low = _mm_add_pd (low, _mm_cvtepi32_pd (x));
                high = _mm_add_pd (high, _mm_cvtepi32_pd (_mm_shuffle_epi32 (x, 0xee)));
            }
            _mm_storeu_pd (sums + j, low);
            _mm_storeu_pd (sums + j + 2, high);
        }
#endif
        for (; j < count; ++j)
        {
            std::uint32_t x = starts[j];
            std::int64_t sum = 0;
            for (int d = 0; d < numHissDraws; ++d)
            {
                x = Random::xorshift (x);
                sum += (std::int32_t) x;
            }
            sums[j] = (double) sum;
        }
    }

    //==============================================================================
    /** The shared random generator, kept in a register for the length of a block. Within one
        thread this draws exactly the sequence that one Random::next() per draw would; the state
        is published again when the block ends. */
    struct BlockRandom
    {
        std::uint32_t x = Random::state().load (std::memory_order_relaxed);

        ~BlockRandom() { Random::state().store (x, std::memory_order_relaxed); }
    };

    /** An oscillator's time, kept in a local while every channel slot is known to share it. */
    struct LocalPhase
    {
        double t, increment, period, radiansPerSecond, phaseOffset;

        double argument() const noexcept { return radiansPerSecond * t + phaseOffset; }

        void advance() noexcept
        {
            t += increment;
            if (t >= period)
                t -= period;
        }
    };

    LocalPhase localPhaseOf (const SineOscillator& o) noexcept
    {
        return { o.time[0], o.increment, o.period, o.frequency * twoPi, o.phaseOffset };
    }

    bool sharesOneTime (const SineOscillator& o, int numChannels) noexcept
    {
        for (int ch = 1; ch < numChannels; ++ch)
            if (! (o.time[ch] == o.time[0]))
                return false;
        return true;
    }

    /** The dropout sine at one sub-sample: whether it stands at 0.95 or above, and clamp (sine,
        0, 1) where that has been worked out. */
    struct DropoutPhase
    {
        double argument;
        double depth;
        bool atCrest;
        bool depthKnown;

        void classify (double x) noexcept
        {
            argument = x;
            depthKnown = false;
            if (x > crestStart + crestMargin && x < crestEnd - crestMargin)
                atCrest = true;
            else if ((x >= 0.0 && x < crestStart - crestMargin) || (x > crestEnd + crestMargin && x < pi + crestMargin))
                atCrest = false;
            else if (x >= pi + crestMargin && x <= twoPi - crestMargin)
            {
                atCrest = false; // the sine is below 0 here
                depth = 0.0;
                depthKnown = true;
            }
            else
                resolve();
        }

        void setValue (double sine) noexcept
        {
            depth = std::clamp (sine, 0.0, 1.0);
            depthKnown = true;
            atCrest = depth >= 0.95;
        }

        void resolve() noexcept { setValue (Sine::of (argument)); }
    };

    //==============================================================================
    bool ringHolds (const MultiChannelRingBuffer* ring, int numChannels, int minimumLength) noexcept
    {
        return ring != nullptr && ! ring->isEmpty() && ring->numChannels >= numChannels && ring->length >= minimumLength;
    }

    /** Whether every buffer the chain touches holds the channels and lengths it relies on (as
        after any completed prepare). */
    bool buffersFit (const KV637Dsp& dsp, int n) noexcept
    {
        if (n == 0)
            return true;

        const int factor = dsp.oversamplingFactor;
        if (factor < 1 || factor > 4)
            return false;

        for (int ch = 0; ch < n; ++ch)
            if (dsp.inputBlock[ch].size() < (size_t) dsp.maximumBlockSize
                || dsp.reverbInput[ch].size() < (size_t) dsp.maximumBlockSize
                || dsp.reverbOutput[ch].size() < (size_t) dsp.maximumBlockSize)
                return false;

        return ringHolds (dsp.latencyDelay, n, 32) && dsp.latencyDelay->length == 32
               && ringHolds (dsp.upsamplerHistory, n, interpolatorTaps) && dsp.upsamplerHistory->length == interpolatorTaps
               && ringHolds (dsp.decimatorHistory, n, 32 * factor + 1) && dsp.decimatorHistory->length == 32 * factor + 1
               && ringHolds (dsp.wowFlutterDelay, n, 1)
               && ringHolds (dsp.headDelayLines[0], n, 2) && ringHolds (dsp.headDelayLines[1], n, 2)
               && ringHolds (dsp.headDelayLines[2], n, 2);
    }

    //==============================================================================
    /** Interpolates Count consecutive host samples of a pair into their Factor phases each.
        Every phase sums its 33 taps in tap order, on its own accumulator. */
    template <int Count, int Factor>
    inline void interpolate (const Pair (*kernelByTap)[4], const Pair* newest, Pair* out) noexcept
    {
        Pair sum[(std::size_t) Count][(std::size_t) Factor] {};
        for (int j = 0; j < interpolatorTaps; ++j)
            for (int c = 0; c < Count; ++c)
            {
                const Pair x = newest[c - j];
                for (int k = 0; k < Factor; ++k)
                    sum[c][k] += kernelByTap[j][k] * x;
            }

        for (int c = 0; c < Count; ++c)
            for (int k = 0; k < Factor; ++k)
                out[c * Factor + k] = sum[c][k];
    }

    /** Decimates Count consecutive host samples of a pair. `x` holds the decimator's history
        (oldest first) followed by the new sub-samples; each output meets the oldest sample with
        tap 0 and then the newest, taps in order, one accumulator per output. */
    template <int Count, int Factor>
    inline void decimate (const Pair* kernel, const Pair* x, int first, Pair* out) noexcept
    {
        constexpr int taps = 32 * Factor + 1;
        Pair sum[(std::size_t) Count];
        for (int c = 0; c < Count; ++c)
            sum[c] = kernel[0] * x[(first + c) * Factor];

        const Pair* column = x + taps + first * Factor;
        for (int j = 1; j < taps; ++j)
        {
            const Pair tap = kernel[j];
            for (int c = 0; c < Count; ++c)
                sum[c] += tap * column[c * Factor - j];
        }

        for (int c = 0; c < Count; ++c)
            out[c] = sum[c];
    }

    /** Interpolation and decimation of a stretch of host samples, at the oversampling factor. */
    template <int Factor>
    void interpolateStretch (const Pair (*kernelByTap)[4], const Pair* newest, int length, Pair* out) noexcept
    {
        int i = 0;
        for (; i + 2 <= length; i += 2)
            interpolate<2, Factor> (kernelByTap, newest + i, out + i * Factor);
        for (; i < length; ++i)
            interpolate<1, Factor> (kernelByTap, newest + i, out + i * Factor);
    }

    template <int Factor>
    void decimateStretch (const Pair* kernel, const Pair* x, int length, Pair* out) noexcept
    {
        int i = 0;
        for (; i + 4 <= length; i += 4)
            decimate<4, Factor> (kernel, x, i, out + i);
        for (; i < length; ++i)
            decimate<1, Factor> (kernel, x, i, out + i);
    }

    void interpolateStretch (int factor, const Pair (*kernelByTap)[4], const Pair* newest, int length, Pair* out) noexcept
    {
        if (factor == 4)
            interpolateStretch<4> (kernelByTap, newest, length, out);
        else if (factor == 2)
            interpolateStretch<2> (kernelByTap, newest, length, out);
        else
            interpolateStretch<1> (kernelByTap, newest, length, out);
    }

    void decimateStretch (int factor, const Pair* kernel, const Pair* x, int length, Pair* out) noexcept
    {
        if (factor == 4)
            decimateStretch<4> (kernel, x, length, out);
        else if (factor == 2)
            decimateStretch<2> (kernel, x, length, out);
        else
            decimateStretch<1> (kernel, x, length, out);
    }
} // namespace

//==============================================================================
template <typename Sample>
void KV637Dsp::processBlock (int numSamples, const Sample* const* inputs, Sample* const* outputs) noexcept
{
    using namespace SmoothedParam;

    const int n = std::clamp (std::min (numInputChannels, numOutputChannels), 0, (int) numSlots);

    if (numSamples < 1)
        return;

    if (! isReady || maximumBlockSize < 1 || ! buffersFit (*this, n))
    {
        for (int ch = 0; ch < n; ++ch)
            std::fill (outputs[ch], outputs[ch] + numSamples, (Sample) 0);
        return;
    }

    // A block longer than the prepared maximum is processed in slices of that size.
    if (numSamples > maximumBlockSize)
    {
        const Sample* in[numSlots] {};
        Sample* out[numSlots] {};
        for (int start = 0; start < numSamples; start += maximumBlockSize)
        {
            for (int ch = 0; ch < n; ++ch)
            {
                in[ch] = inputs[ch] + start;
                out[ch] = outputs[ch] + start;
            }
            processBlock (std::min (maximumBlockSize, numSamples - start), in, out);
        }
        return;
    }

    const Sample* in[numSlots] {};
    Sample* out[numSlots] {};
    for (int ch = 0; ch < n; ++ch)
    {
        in[ch] = inputs[ch];
        out[ch] = outputs[ch];
    }

    // Block start: the whole input is copied before any output is written (in place is safe).
    // An input sample that is not finite enters as 0; the reverb hears it with the input gain
    // as it stands before this block's first smoothing step.
    {
        const double gain = smoothedValues[inputGain];
        for (int k = 0; k < numSamples; ++k)
        {
            for (int ch = 0; ch < n; ++ch)
            {
                const double x = finiteOrZero ((double) in[ch][k]);
                inputBlock[ch][(size_t) k] = x;
                reverbInput[ch][(size_t) k] = (float) std::clamp (x * gain, -reverbFeedLimit, reverbFeedLimit);
            }
        }
    }

    for (int ch = 0; ch < n; ++ch)
        reverbConvolvers[ch].process (reverbInput[ch].data(), reverbOutput[ch].data(), (size_t) numSamples);

    BlockRandom random;

    const double coefficient = smoothingCoefficient;
    auto smoothingStep = [coefficient, current = smoothedValues, target = (const double*) targetValues]
    {
        const Pair k = splat (coefficient);
        constexpr int pairsOfValues = numSmoothed / 2;
#if defined(__GNUC__) && ! defined(__clang__)
 #pragma GCC unroll 16
#endif
        for (int j = 0; j < 2 * pairsOfValues; j += 2)
        {
            const Pair c = loadUnaligned (current + j);
            storeUnaligned (current + j, (loadUnaligned (target + j) - c) * k + c);
        }
        for (int j = 2 * pairsOfValues; j < numSmoothed; ++j)
            current[j] = (target[j] - current[j]) * coefficient + current[j];
    };

    // A step that leaves a value where it was leaves it there at every later step until its
    // target changes. Within a block only the tape control writes targets (the treble filter
    // and its corner, head 1's switch, the wow rate, and the head delays through the glides);
    // every other value that did not move at a stretch's first step is left out of the rest
    // of that stretch's steps, which gives the same numbers as stepping it.
    int moving[numSmoothed];
    int movingCount = 0;
    auto surveyingStep = [&]
    {
        double before[numSmoothed];
        std::copy (smoothedValues, smoothedValues + numSmoothed, before);
        smoothingStep();

        movingCount = 0;
        for (int j = 0; j < numSmoothed; ++j)
        {
            const bool writtenInBlock = (j >= headDelay && j < headDelay + 3) || j == trebleCutoff
                                        || (j >= trebleFilter && j < trebleFilter + 5) || j == head1Active || j == wowRate;
            if (writtenInBlock || ! (smoothedValues[j] == before[j]))
                moving[movingCount++] = j;
        }
    };
    auto movingStep = [&]
    {
        double* current = smoothedValues;
        for (int m = 0; m < movingCount; ++m)
        {
            const int j = moving[m];
            current[j] = (targetValues[j] - current[j]) * coefficient + current[j];
        }
    };

    auto detectorUpdate = [this] (double candidate)
    {
        const double x = std::abs (candidate);
        const double y = vuFilter.b0 * x + vuFilter.b1 * vuState[0] + vuFilter.b2 * vuState[1]
                         - vuFilter.a1 * vuState[2] - vuFilter.a2 * vuState[3];
        vuState[3] = vuState[2];
        vuState[2] = std::clamp (y, 0.0, 1.0);
        vuState[1] = vuState[0];
        vuState[0] = x;
        vuLevel.store (y, std::memory_order_relaxed);
    };

    if (n < 1)
    {
        const double headDelayLimit = maxHeadDelaySamples();
        for (int i = 0; i < numSamples; ++i)
        {
            smoothingStep();
            updateTape (headDelayLimit);
            countTap();
            detectorUpdate (0.0);
        }
        return;
    }

    //==============================================================================
    const int factor = oversamplingFactor;
    const int decimatorTaps = 32 * factor + 1;
    const int pairs = (n + 1) / 2;
    const double rate = factor * sampleRate;
    const double retuneLimit = 0.995 * rate / 2.0;
    const double indexScale = saturationIndexScale;
    const Pair preampLimit = splat (saturationRange / 2.0);
    const FirstOrder recordLow = firstOrderOf (recordLowPass);
    const FirstOrder recordHigh = firstOrderOf (recordHighPass);
    const double dcB0 = dcBlocker.b0, dcB1 = dcBlocker.b1, dcA1 = dcBlocker.a1;
    const double c0 = outputPolynomial[0], c1 = outputPolynomial[1], c2 = outputPolynomial[2], c3 = outputPolynomial[3];
    const double clipLow = outputClipLow, clipHigh = outputClipHigh;
    const bool dropouts = dropoutsEnabled;
    const double threshold = dropoutThreshold;
    const double thresholdBelow = (double) dropoutThreshold - 1.0;
    const double thresholdAbove = (double) dropoutThreshold + 1.0;

    auto& scratch = chainScratch;
    const bool wide = cpuRunsWideKernels();

    const double* table = scratch.saturationTable;

    // All channel slots of an oscillator step together, so one sine serves every channel. Only
    // if some slot's time was set apart does each channel take its own step.
    const bool lockstep = sharesOneTime (humOscillator, n) && sharesOneTime (dropoutOscillator, n)
                          && sharesOneTime (wowLfos[0], n) && sharesOneTime (wowLfos[1], n)
                          && sharesOneTime (wowLfos[2], n);
    LocalPhase hum = localPhaseOf (humOscillator);
    LocalPhase dropoutSine = localPhaseOf (dropoutOscillator);
    LocalPhase wow[3] = { localPhaseOf (wowLfos[0]), localPhaseOf (wowLfos[1]), localPhaseOf (wowLfos[2]) };

    MultiChannelRingBuffer& latencyRing = *latencyDelay;
    MultiChannelRingBuffer& interpolatorRing = *upsamplerHistory;
    MultiChannelRingBuffer& decimatorRing = *decimatorHistory;

    // The tape's rings by channel, their write positions held locally for the block. Slot n
    // stands for the idle partner of a lone last channel and shares that channel's rings.
    int lineLength[3];
    double* lineData[numSlots + 1][3];
    int linePosition[numSlots + 1][3];
    for (int head = 0; head < 3; ++head)
    {
        lineLength[head] = headDelayLines[head]->length;
        for (int ch = 0; ch < n; ++ch)
        {
            lineData[ch][head] = headDelayLines[head]->data[ch];
            linePosition[ch][head] = headDelayLines[head]->writePosition[ch];
        }
        lineData[n][head] = lineData[n - 1][head];
        linePosition[n][head] = linePosition[n - 1][head];
    }
    const int shortestLine = std::min ({ lineLength[0], lineLength[1], lineLength[2] });
    const double headDelayLimit = maxHeadDelaySamples();

    // Within a block the tape control's inputs stand still (a pending tap is taken by the
    // first call): after one full call that took no tap, the later ones only re-arm.
    bool tapeSettled = false;

    const int wowLength = wowFlutterDelay->length;
    const double maxWowDelay = std::max (0, std::min (maxWowDelaySamples, wowLength - 1));
    auto wowDelayOf = [maxWowDelay] (double lfoSum, double depth)
    {
        const double delay = lfoSum * depth;
        return delay > 0.0 ? std::min (delay, maxWowDelay) : 0.0;
    };
    double* wowData[numSlots + 1];
    int wowPosition[numSlots + 1];
    for (int ch = 0; ch < n; ++ch)
    {
        wowData[ch] = wowFlutterDelay->data[ch];
        wowPosition[ch] = wowFlutterDelay->writePosition[ch];
    }
    wowData[n] = wowData[n - 1];
    wowPosition[n] = wowPosition[n - 1];

    // Filter and feedback state, pair by pair; the idle lane's state is never written back.
    PairState state[numPairs];
    auto lanes = [n] (int ch, auto&& valueOf) { return Pair { valueOf (ch), ch + 1 < n ? valueOf (ch + 1) : 0.0 }; };
    for (int p = 0; p < pairs; ++p)
    {
        auto& st = state[p];
        st.preampLow = lanes (2 * p, [this] (int ch) { return recordLowPassState[3][ch][0]; });
        st.preampHigh = lanes (2 * p, [this] (int ch) { return recordHighPassState[3][ch][0]; });
        st.hiss = lanes (2 * p, [this] (int ch) { return hissShelfState[ch][0]; });
        for (int head = 0; head < 3; ++head)
        {
            st.recordLow[head] = lanes (2 * p, [this, head] (int ch) { return recordLowPassState[head][ch][0]; });
            st.recordHigh[head] = lanes (2 * p, [this, head] (int ch) { return recordHighPassState[head][ch][0]; });
            st.treble[head] = lanes (2 * p, [this, head] (int ch) { return tapeTrebleState[head][ch][0]; });
            st.bass[head] = lanes (2 * p, [this, head] (int ch) { return tapeBassState[head][ch][0]; });
            st.feedback[head] = lanes (2 * p, [this, head] (int ch) { return headFeedbackSignal[head][ch]; });
        }
        for (int word = 0; word < 2; ++word)
        {
            st.lowShelf[word] = lanes (2 * p, [this, word] (int ch) { return bassShelfState[ch][word]; });
            st.highShelf[word] = lanes (2 * p, [this, word] (int ch) { return trebleShelfState[ch][word]; });
        }
    }

    // The kernels with every tap in both lanes; the interpolation kernel tap-major, so that one
    // input sample meets all phases at once.
    Pair kernelByTap[interpolatorTaps][4] {};
    for (int j = 0; j < interpolatorTaps; ++j)
        for (int k = 0; k < factor; ++k)
            kernelByTap[j][k] = splat (polyphaseKernel[k * interpolatorTaps + j]);
    Pair decimationKernel[maxDecimatorTaps];
    for (int j = 0; j < decimatorTaps; ++j)
        decimationKernel[j] = splat (prototypeKernel[j]);

    for (int chunkStart = 0; chunkStart < numSamples; chunkStart += chunk)
    {
        const int chunkLength = std::min (chunk, numSamples - chunkStart);

        // Interpolation of the whole stretch: phase k of host sample m sits at input time
        // m - 16 + k / F. The rings are brought up to date afterwards.
        for (int p = 0; p < pairs; ++p)
        {
            auto* history = scratch.inputHistory[p];
            auto* decimatorInput = scratch.decimatorInput[p];
            for (int lane = 0; lane < 2; ++lane)
            {
                const int ch = 2 * p + lane;
                if (ch >= n)
                {
                    for (int m = 0; m < interpolatorTaps - 1 + chunkLength; ++m)
                        history[m][lane] = 0.0;
                    for (int m = 0; m < decimatorTaps; ++m)
                        decimatorInput[m][lane] = 0.0;
                    continue;
                }

                const double* stored = interpolatorRing.data[ch] + interpolatorRing.writePosition[ch] + 1;
                for (int m = 0; m < interpolatorTaps - 1; ++m)
                    history[m][lane] = stored[m];
                for (int m = 0; m < chunkLength; ++m)
                    history[interpolatorTaps - 1 + m][lane] = inputBlock[ch][(size_t) (chunkStart + m)];

                for (int m = 0; m < chunkLength; ++m)
                {
                    interpolatorRing.store (ch, inputBlock[ch][(size_t) (chunkStart + m)]);
                    interpolatorRing.advance (ch);
                }

                // The decimator's history in time order, oldest first; the new sub-samples follow.
                const double* oldest = decimatorRing.data[ch] + decimatorRing.writePosition[ch];
                for (int m = 0; m < decimatorTaps; ++m)
                    decimatorInput[m][lane] = oldest[m];
            }

            interpolateStretch (factor, kernelByTap, reinterpret_cast<const Pair*> (history) + interpolatorTaps - 1, chunkLength,
                                reinterpret_cast<Pair*> (scratch.upsampled[p]));
        }

        //==============================================================================
        // Host-rate control of the stretch: smoothing and tape control, the latency ring, each
        // host sample's settings, the oscillators and the random draws. None of it depends on
        // the audio, so the tape path then runs stage by stage over the whole stretch.
        for (int i = 0; i < chunkLength; ++i)
        {
            if (i == 0)
                surveyingStep();
            else
                movingStep();
            if (tapeSettled)
                rearmTape();
            else
            {
                const bool tapTaken = tapPending;
                updateTape (headDelayLimit);
                tapeSettled = ! tapTaken;
            }
            countTap();

            const double* s = smoothedValues;

            for (int ch = 0; ch < n; ++ch)
            {
                scratch.dryDelayed[ch][i] = *latencyRing.oldestBeforeStore (ch);
                latencyRing.store (ch, inputBlock[ch][(size_t) (chunkStart + i)]);
                latencyRing.advance (ch);
            }

            auto& step = scratch.hostSteps[i];
            setBoth (step.inputGain, s[inputGain]);
            setBoth (step.tapeSend, s[tapeSend]);
            setBoth (step.dryMix, s[dryPreampMix]);
            setBoth (step.dryGain, s[dryGain]);
            setBoth (step.echoVolume, s[echoVolume]);
            setBoth (step.headroom, s[headroom]);
            setBoth (step.headLimit, saturationRange * s[headroom]);
            setBoth (step.feedback, s[feedback]);
            setBoth (step.head1Active, s[head1Active]);
            setBoth (step.hiss, { hissShelf.b0, hissShelf.b1, hissShelf.a1 });
            setBoth (step.treble, s + trebleFilter);
            setBoth (step.bassCut, s + bassCutFilter);
            setBoth (step.lowShelf, s + bassShelf);
            setBoth (step.highShelf, s + trebleShelf);
            step.floorLevel = s[floorLevel];
            step.wowDepth = s[wowDepth];

            for (int head = 0; head < 3; ++head)
            {
                for (int ch = 0; ch < n; ++ch)
                {
                    step.pan[head][ch] = s[headPanOf (head, ch)];
                    step.gain[head][ch] = s[headGainOf (head, ch)];
                }
                if (n < numSlots)
                    step.pan[head][n] = step.gain[head][n] = 0.0;

                double d = s[headDelayOf (head)];
                d = d > 0.0 ? std::min (d, (double) (shortestLine - 2)) : 0.0;
                step.delayWhole[head] = (int) d;
                setBoth (step.delayFraction[head], d - step.delayWhole[head]);
            }

            // The three wow LFOs run at the one common rate.
            const double wowRateHz = s[wowRate];
            const double wowPeriod = 1.0 / wowRateHz, wowRadians = wowRateHz * twoPi;
            for (int lfo = 0; lfo < 3; ++lfo)
            {
                wowLfos[lfo].frequency = wowRateHz;
                wowLfos[lfo].period = wowPeriod;
                wow[lfo].radiansPerSecond = wowRadians;
                wow[lfo].period = wowPeriod;
            }

            // The oscillators for all sub-samples of this host sample. While every channel
            // shares one time, only the sine arguments are taken here and their sines follow
            // for the whole stretch at once; else each channel steps on its own. The dropout
            // sine is only classified (its value is rarely needed).
            const int first = i * factor;
            DropoutPhase dropout[4][numSlots];
            for (int k = 0; k < factor; ++k)
            {
                if (lockstep)
                {
                    double* phases = scratch.oscillatorPhase[first + k];
                    phases[0] = hum.argument();
                    hum.advance();
                    for (int lfo = 0; lfo < 3; ++lfo)
                    {
                        phases[1 + lfo] = wow[lfo].argument();
                        wow[lfo].advance();
                    }

                    if (dropouts)
                        dropout[k][0].classify (dropoutSine.argument());
                    dropoutSine.advance();
                }
                else
                {
                    double* humAt = scratch.hum[first + k];
                    double* wowAt = scratch.wowDelay[first + k];
                    for (int ch = 0; ch < n; ++ch)
                    {
                        humAt[ch] = humAmplitude * humOscillator.step (ch);
                        double l[3];
                        for (int lfo = 0; lfo < 3; ++lfo)
                            l[lfo] = wowLfos[lfo].step (ch);
                        wowAt[ch] = wowDelayOf ((l[0] * 0.5 + 0.5) + (l[1] * 0.5 + 0.5) + (l[2] * 0.5 + 0.5), step.wowDepth);
                        dropout[k][ch].setValue (dropoutOscillator.step (ch));
                    }
                    if (n < numSlots)
                        humAt[n] = wowAt[n] = 0.0;
                }
            }

            // The random draws in order of sub-sample and channel: ten for the hiss, then the
            // dropout draw. Each channel's ten draws start where a jump of ten steps from the
            // previous channel's start lands; the draws themselves follow for the whole stretch.
            int retuneAt = -1, retuneColumn = 0;
            std::uint32_t start = random.x;
            for (int k = 0; k < factor; ++k)
            {
                for (int ch = 0; ch < n; ++ch)
                {
                    // Dropouts: near the crest of the 4 Hz sine the counter climbs, and once
                    // per climb it takes a random step; left in the retune zone, it drags the
                    // tape treble down with the sine.
                    const int column = lockstep ? 0 : ch;
                    double& counter = dropoutCounter[ch];
                    bool dropoutDraw = false;
                    if (dropouts && dropout[k][column].atCrest)
                    {
                        counter += 1.0;
                        dropoutDraw = counter == thresholdBelow;
                    }

                    scratch.drawStart[(first + k) * n + ch] = start;
                    start = jumpTenDraws (start);
                    if (dropoutDraw)
                    {
                        start = Random::xorshift (start);
                        counter += (double) (std::int32_t) start * Random::drawScale;
                    }

                    if (dropouts)
                    {
                        if (counter >= thresholdAbove)
                            counter = 0.0;
                        if (counter >= threshold)
                        {
                            retuneAt = k;
                            retuneColumn = column;
                        }
                    }
                }
            }
            random.x = start;

            for (int k = 0; k < factor; ++k)
                stepGlide();

            // Only the last retune of the host sample survives to the next smoothing step.
            if (retuneAt >= 0)
            {
                auto& phase = dropout[retuneAt][retuneColumn];
                if (! phase.depthKnown)
                    phase.resolve();

                const double fc = phase.depth * (s[trebleCutoff] - 10.0) + 10.0;
                designFirstOrderLowPass (twoPi * std::min (fc, retuneLimit) / rate, targetValues + trebleFilter);
            }

            double* gains = scratch.outputGains[i];
            gains[0] = s[power];
            gains[1] = s[reverbLevel];
            gains[2] = s[outputDrive];
            gains[3] = s[outputOn];
        }

        // The oscillators' sines and the hiss draws of the whole stretch. Every sub-sample's
        // work here stands on its own, so the processor overlaps them.
        if (lockstep)
        {
            oscillatorSines (scratch.oscillatorPhase, chunkLength * factor, scratch.oscillatorSine, wide);
            for (int i = 0; i < chunkLength; ++i)
            {
                const auto& step = scratch.hostSteps[i];
                for (int m = i * factor; m < (i + 1) * factor; ++m)
                {
                    const double* sines = scratch.oscillatorSine[m];
                    const double humNow = step.floorLevel != 0.0 ? humAmplitude * sines[0] : 0.0;

                    double l[3] = { 0.0, 0.0, 0.0 };
                    if (step.wowDepth != 0.0)
                    {
                        l[0] = sines[1];
                        l[1] = sines[2];
                        l[2] = sines[3];
                    }
                    const double wowNow = wowDelayOf ((l[0] * 0.5 + 0.5) + (l[1] * 0.5 + 0.5) + (l[2] * 0.5 + 0.5), step.wowDepth);

                    double* humAt = scratch.hum[m];
                    double* wowAt = scratch.wowDelay[m];
                    for (int ch = 0; ch < n; ++ch)
                    {
                        humAt[ch] = humNow;
                        wowAt[ch] = wowNow;
                    }
                    if (n < numSlots)
                        humAt[n] = wowAt[n] = 0.0;
                }
            }
        }

        // With an even channel count every pair's sums already lie side by side; else they are
        // laid out by channel slot, so that a lone last channel has a silent partner.
        sumHissDraws (scratch.drawStart, chunkLength * factor * n, scratch.drawSum, wide);
        const bool pairedDraws = n % 2 == 0;
        const double* const hissSums = pairedDraws ? scratch.drawSum : &scratch.hissSum[0][0];
        const int hissStride = pairedDraws ? n : numSlots;
        if (! pairedDraws)
        {
            for (int m = 0; m < chunkLength * factor; ++m)
            {
                std::copy (scratch.drawSum + m * n, scratch.drawSum + (m + 1) * n, scratch.hissSum[m]);
                scratch.hissSum[m][n] = 0.0;
            }
        }

        //==============================================================================
        // The tape path, pair by pair, one stage at a time over every sub-sample of the
        // stretch: the preamp and the send, each head's record chain, line and tone, then the
        // wow and the shelves. Each stage keeps its own state in registers.
        for (int p = 0; p < pairs; ++p)
        {
            const int ch0 = 2 * p, ch1 = ch0 + 1; // ch1 == n: the idle lane
            auto& st = state[p];
            const Pair* upsampled = reinterpret_cast<const Pair*> (scratch.upsampled[p]);
            Pair* send = reinterpret_cast<Pair*> (scratch.send[p]);
            Pair* dryPath = reinterpret_cast<Pair*> (scratch.dry[p]);
            Pair* echoSum = reinterpret_cast<Pair*> (scratch.echo[p]);

            // Preamp, hiss and hum, the send into the tape, and the dry path.
            {
                Pair preampLow = st.preampLow, preampHigh = st.preampHigh, hissState = st.hiss;
                for (int i = 0; i < chunkLength; ++i)
                {
                    const auto& step = scratch.hostSteps[i];
                    const Pair g = both (step.inputGain), sendGain = both (step.tapeSend);
                    const Pair dryMix = both (step.dryMix), dryLevelGain = both (step.dryGain);
                    const double floor = step.floorLevel;
                    const FirstOrder hissFilter = firstOrderOfBoth (step.hiss);

                    for (int m = i * factor; m < (i + 1) * factor; ++m)
                    {
                        const Pair xs = upsampled[m];
                        const Pair pre = xs * g;
                        const Pair h = pre * preampTrim;
                        Pair preampOut = saturate (table, indexScale, h, 2.0 * magnitude (h), preampLimit);
                        preampOut = recordLow.process (preampOut, preampLow);
                        preampOut = recordHigh.process (preampOut, preampHigh);

                        const Pair hiss = hissScale * (loadUnaligned (hissSums + m * hissStride + ch0) * Random::drawScale);
                        const Pair hissFiltered = hissFilter.process (hiss, hissState);
                        const Pair humPair = loadUnaligned (scratch.hum[m] + ch0);
                        send[m] = g * (xs + (hissFiltered + humPair) * floor) * sendGain;

                        const Pair dry = pre + dryMix * (preampOut - pre);
                        dryPath[m] = dry * dryLevelGain;
                    }
                }
                st.preampLow = preampLow;
                st.preampHigh = preampHigh;
                st.hiss = hissState;
            }

            // Each head: record chain and line, head output, tape tone, feedback and its share
            // of the echo sum. Head 1 passes its record signal straight while its delay is 0;
            // fully on, it plays its line alone (w + 1 * (read - w) is read but for one rounding),
            // so that its playback does not wait for the recording of the same sub-sample.
            auto runHead = [&] (auto headConstant)
            {
                constexpr int head = decltype (headConstant)::value;
                Pair lowState = st.recordLow[head], highState = st.recordHigh[head];
                Pair trebleState = st.treble[head], bassState = st.bass[head], fedBack = st.feedback[head];
                double* const data0 = lineData[ch0][head];
                double* const data1 = lineData[ch1][head];
                int position0 = linePosition[ch0][head], position1 = linePosition[ch1][head];
                const int length = lineLength[head];

                for (int i = 0; i < chunkLength; ++i)
                {
                    const auto& step = scratch.hostSteps[i];
                    const Pair hr = both (step.headroom), headLimit = both (step.headLimit), fb = both (step.feedback);
                    const Pair head1On = both (step.head1Active);
                    const bool head1Fully = step.head1Active[0] == 1.0;
                    const FirstOrder treble = firstOrderOfBoth (step.treble);
                    const FirstOrder bassCut = firstOrderOfBoth (step.bassCut);
                    const int age = step.delayWhole[head];
                    const Pair fraction = both (step.delayFraction[head]);
                    const Pair pan = loadUnaligned (step.pan[head] + ch0), gain = loadUnaligned (step.gain[head] + ch0);
                    {
                        constexpr int ahead = 64;
                        __builtin_prefetch (data0 + position0 + length - age + ahead, 0);
                        __builtin_prefetch (data1 + position1 + length - age + ahead, 0);
                        __builtin_prefetch (data0 + position0 + ahead, 1);
                        __builtin_prefetch (data0 + position0 + length + ahead, 1);
                        __builtin_prefetch (data1 + position1 + ahead, 1);
                        __builtin_prefetch (data1 + position1 + length + ahead, 1);
                    }

                    for (int m = i * factor; m < (i + 1) * factor; ++m)
                    {
                        const Pair input = fedBack + send[m];
                        Pair w = saturate (table, indexScale, input, magnitude (input) / hr, headLimit);
                        w = recordLow.process (w, lowState);
                        w = recordHigh.process (w, highState);

                        Pair newer, older;
                        storeAndRead (data0, data1, position0, position1, length, age, age, w, newer, older);
                        Pair played = newer + (older - newer) * fraction;
                        if constexpr (head == 0)
                        {
                            if (! head1Fully)
                                played = w + head1On * (played - w);
                        }

                        const Pair o = bassCut.process (treble.process (played, trebleState), bassState);
                        if constexpr (head == 0)
                        {
                            fedBack = o * fb * head1On;
                            echoSum[m] = o * pan * gain;
                        }
                        else
                        {
                            fedBack = o * fb;
                            echoSum[m] = echoSum[m] + o * pan * gain;
                        }
                    }
                }

                st.recordLow[head] = lowState;
                st.recordHigh[head] = highState;
                st.treble[head] = trebleState;
                st.bass[head] = bassState;
                st.feedback[head] = fedBack;
                linePosition[ch0][head] = position0;
                linePosition[ch1][head] = position1;
            };
            runHead (std::integral_constant<int, 0> {});
            runHead (std::integral_constant<int, 1> {});
            runHead (std::integral_constant<int, 2> {});

            // Wow and flutter (a delay per lane), the shelves, and the mix into the decimator.
            {
                Pair low0 = st.lowShelf[0], low1 = st.lowShelf[1], high0 = st.highShelf[0], high1 = st.highShelf[1];
                int position0 = wowPosition[ch0], position1 = wowPosition[ch1];
                Pair* mixed = reinterpret_cast<Pair*> (scratch.decimatorInput[p]) + decimatorTaps;

                for (int i = 0; i < chunkLength; ++i)
                {
                    const auto& step = scratch.hostSteps[i];
                    const SecondOrder lowShelf = secondOrderOfBoth (step.lowShelf);
                    const SecondOrder highShelf = secondOrderOfBoth (step.highShelf);
                    const Pair echo = both (step.echoVolume);

                    for (int m = i * factor; m < (i + 1) * factor; ++m)
                    {
                        const double depth0 = scratch.wowDelay[m][ch0], depth1 = scratch.wowDelay[m][ch1];
                        const int whole0 = (int) depth0, whole1 = (int) depth1;

                        Pair newer, older;
                        storeAndRead (wowData[ch0], wowData[ch1], position0, position1, wowLength, whole0, whole1, echoSum[m],
                                      newer, older);
                        const Pair wowed = newer + (older - newer) * Pair { depth0 - whole0, depth1 - whole1 };

                        const Pair wet = highShelf.process (lowShelf.process (wowed, low0, low1), high0, high1);
                        mixed[m] = dryPath[m] + wet * echo;
                    }
                }

                st.lowShelf[0] = low0;
                st.lowShelf[1] = low1;
                st.highShelf[0] = high0;
                st.highShelf[1] = high1;
                wowPosition[ch0] = position0;
                wowPosition[ch1] = position1;
            }
        }

        //==============================================================================
        // Host rate: decimation (the kernel meets the ring before each host sample's new
        // sub-samples), reverb, output stage, power cross-fade and the meter.
        for (int p = 0; p < pairs; ++p)
            decimateStretch (factor, decimationKernel, reinterpret_cast<const Pair*> (scratch.decimatorInput[p]), chunkLength,
                             reinterpret_cast<Pair*> (scratch.decimated[p]));

        for (int i = 0; i < chunkLength; ++i)
        {
            const double* gains = scratch.outputGains[i];
            double candidate = 0.0;

            for (int ch = 0; ch < n; ++ch)
            {
                const double dec = scratch.decimated[ch / 2][i][ch % 2];
                double y = (dec + (double) reverbOutput[ch][(size_t) (chunkStart + i)] * gains[1]) / gains[2] * gains[3];
                y = y > clipHigh ? clipHigh : (y >= clipLow ? y : (y < clipLow ? clipLow : 0.0));
                const double c = c0 + c1 * y + c2 * y * y + c3 * y * y * y;

                double& dcState = dcBlockerState[ch];
                const double z = dcB0 * c + dcState;
                dcState = dcB1 * c - dcA1 * z;

                candidate = std::max (candidate, std::abs (z * meterGain));

                const double dry = scratch.dryDelayed[ch][i];
                out[ch][chunkStart + i] = (Sample) (dry + gains[0] * (z - dry));
            }

            detectorUpdate (candidate);
        }

        for (int ch = 0; ch < n; ++ch)
        {
            const auto* fresh = scratch.decimatorInput[ch / 2] + decimatorTaps;
            for (int m = 0; m < chunkLength * factor; ++m)
            {
                decimatorRing.store (ch, fresh[m][ch % 2]);
                decimatorRing.advance (ch);
            }
        }
    }

    //==============================================================================
    // The block's local state goes back to the engine.
    for (int ch = 0; ch < n; ++ch)
    {
        const int p = ch / 2, lane = ch % 2;
        const auto& st = state[p];
        recordLowPassState[3][ch][0] = st.preampLow[lane];
        recordHighPassState[3][ch][0] = st.preampHigh[lane];
        hissShelfState[ch][0] = st.hiss[lane];
        for (int head = 0; head < 3; ++head)
        {
            recordLowPassState[head][ch][0] = st.recordLow[head][lane];
            recordHighPassState[head][ch][0] = st.recordHigh[head][lane];
            tapeTrebleState[head][ch][0] = st.treble[head][lane];
            tapeBassState[head][ch][0] = st.bass[head][lane];
            headFeedbackSignal[head][ch] = st.feedback[head][lane];
            headDelayLines[head]->writePosition[ch] = linePosition[ch][head];
        }
        for (int word = 0; word < 2; ++word)
        {
            bassShelfState[ch][word] = st.lowShelf[word][lane];
            trebleShelfState[ch][word] = st.highShelf[word][lane];
        }
        wowFlutterDelay->writePosition[ch] = wowPosition[ch];

        if (lockstep)
        {
            humOscillator.time[ch] = hum.t;
            dropoutOscillator.time[ch] = dropoutSine.t;
            for (int lfo = 0; lfo < 3; ++lfo)
                wowLfos[lfo].time[ch] = wow[lfo].t;
        }
    }
}

void KV637Dsp::process (int numSamples, const float* const* inputs, float* const* outputs)
{
    processBlock (numSamples, inputs, outputs);
}

void KV637Dsp::process (int numSamples, const double* const* inputs, double* const* outputs)
{
    processBlock (numSamples, inputs, outputs);
}

} // namespace VLM
