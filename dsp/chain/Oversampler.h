#pragma once

#include "dsp/KV637Dsp.h"
#include "dsp/Pair.h"
#include "dsp/chain/CpuFeatures.h"
#include "dsp/chain/Scratch.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace VLM::Chain
{

/** Interpolates Count consecutive host samples of a pair into their Factor phases each.
    Every phase sums its 33 taps in tap order, on its own accumulator. */
template <int Count, int Factor>
[[gnu::always_inline]] inline void interpolate (const Pair (*kernelByTap)[maxFactor], const Pair* newest, Pair* out) noexcept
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
[[gnu::always_inline]] inline void decimate (const Pair* kernel, const Pair* x, int first, Pair* out) noexcept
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

template <int Factor>
[[gnu::always_inline]] inline void interpolateStretchIn (const Pair (*kernelByTap)[maxFactor], const Pair* newest, int length,
                                                         Pair* out) noexcept
{
    int i = 0;
    for (; i + 2 <= length; i += 2)
        interpolate<2, Factor> (kernelByTap, newest + i, out + i * Factor);
    for (; i < length; ++i)
        interpolate<1, Factor> (kernelByTap, newest + i, out + i * Factor);
}

template <int Factor>
[[gnu::always_inline]] inline void decimateStretchIn (const Pair* kernel, const Pair* x, int length, Pair* out) noexcept
{
    int i = 0;
    for (; i + 4 <= length; i += 4)
        decimate<4, Factor> (kernel, x, i, out + i);
    for (; i < length; ++i)
        decimate<1, Factor> (kernel, x, i, out + i);
}

template <int Factor>
void interpolateStretch (const Pair (*kernelByTap)[maxFactor], const Pair* newest, int length, Pair* out) noexcept
{
    interpolateStretchIn<Factor> (kernelByTap, newest, length, out);
}

template <int Factor>
void decimateStretch (const Pair* kernel, const Pair* x, int length, Pair* out) noexcept
{
    decimateStretchIn<Factor> (kernel, x, length, out);
}

#if KV637_WIDE_KERNELS
/* The same sums in the AVX2 encoding, each product fused with its sum into one multiply-add.
   The interpolator at factors 2 and 4 adds each phase's taps in order; the interpolator at
   factor 1 and the decimator add them in pairs, into two partial sums per output, which
   changes only the rounding of the sum. */

/** How many host samples the AVX2 sums work out side by side, each on accumulators of its
    own: every accumulator is a chain of dependent multiply-adds, and several chains keep the
    multiply-add units busy while each waits for its last result. */
constexpr int wideRun = 8;

/** interpolate() with two phases of both lanes in one four-lane accumulator (Factor 2 or
    4); each phase and lane still adds its own products in tap order. */
template <int Count, int Factor>
KV637_AVX2_FMA inline void interpolateFourLanes (const Pair (*kernelByTap)[maxFactor], const Pair* newest, Pair* out) noexcept
{
    constexpr int groups = Factor / 2;
    FourLanes sum[(std::size_t) Count][(std::size_t) groups] {};
    for (int j = 0; j < interpolatorTaps; ++j)
        for (int c = 0; c < Count; ++c)
        {
            const Pair x = newest[c - j];
            const FourLanes xx { x[0], x[1], x[0], x[1] };
            for (int g = 0; g < groups; ++g)
            {
                FourLanes k;
                std::memcpy (&k, &kernelByTap[j][2 * g], sizeof (k));
                sum[c][g] += k * xx;
            }
        }

    for (int c = 0; c < Count; ++c)
        for (int g = 0; g < groups; ++g)
            std::memcpy (&out[c * Factor + 2 * g], &sum[c][g], sizeof (sum[c][g]));
}

/** interpolate() at factor 1 (a plain low-pass) with two taps of both lanes in one
    four-lane product: taps (2q, 2q + 1) meet two adjacent inputs in one load and add into
    one accumulator per output, whose halves are summed at the end with the last tap's
    product. The sum is the same as interpolate()'s, in another order. */
template <int Count>
KV637_AVX2_FMA inline void interpolateTapPairs (const double (*kernelPairs)[4], const Pair (*kernelByTap)[maxFactor],
                                                const Pair* newest, Pair* out) noexcept
{
    constexpr int tapPairs = (interpolatorTaps - 1) / 2;
    FourLanes sum[(std::size_t) Count] {};
    for (int q = 0; q < tapPairs; ++q)
    {
        FourLanes k;
        std::memcpy (&k, kernelPairs[q], sizeof (k));
        for (int c = 0; c < Count; ++c)
        {
            FourLanes older; // the inputs 2q + 1 and 2q before output c's newest
            std::memcpy (&older, newest + c - 2 * q - 1, sizeof (older));
            sum[c] += k * older;
        }
    }

    constexpr int last = interpolatorTaps - 1;
    for (int c = 0; c < Count; ++c)
    {
        const Pair low { sum[c][0], sum[c][1] }, high { sum[c][2], sum[c][3] };
        out[c] = kernelByTap[last][0] * newest[c - last] + (low + high);
    }
}

template <int Factor>
KV637_AVX2_FMA void interpolateStretchWide (const double (*kernelPairs)[4], const Pair (*kernelByTap)[maxFactor],
                                            const Pair* newest, int length, Pair* out) noexcept
{
    if constexpr (Factor == 1)
    {
        int i = 0;
        for (; i + wideRun <= length; i += wideRun)
            interpolateTapPairs<wideRun> (kernelPairs, kernelByTap, newest + i, out + i);
        for (; i < length; ++i)
            interpolateTapPairs<1> (kernelPairs, kernelByTap, newest + i, out + i);
    }
    else
    {
        int i = 0;
        constexpr int run = wideRun / 2; // Factor / 2 accumulators each; eight host samples ran slower
        for (; i + run <= length; i += run)
            interpolateFourLanes<run, Factor> (kernelByTap, newest + i, out + i * Factor);
        for (; i < length; ++i)
            interpolateFourLanes<1, Factor> (kernelByTap, newest + i, out + i * Factor);
    }
}

/** decimate() with two taps of both lanes in one four-lane product: the pairs of taps
    (2q + 1, 2q + 2) meet two adjacent sub-samples in one load and add into one accumulator
    per output, whose halves are summed at the end with the oldest sample's tap 0. The sum is
    the same as decimate()'s, in another order. */
template <int Count, int Factor>
KV637_AVX2_FMA inline void decimateFourLanes (const double (*kernelPairs)[4], const Pair* kernel, const Pair* x, int first,
                                              Pair* out) noexcept
{
    constexpr int taps = 32 * Factor + 1, tapPairs = (taps - 1) / 2;
    FourLanes sum[(std::size_t) Count] {};
    const Pair* column = x + taps + first * Factor;
    for (int q = 0; q < tapPairs; ++q)
    {
        FourLanes k;
        std::memcpy (&k, kernelPairs[q], sizeof (k));
        for (int c = 0; c < Count; ++c)
        {
            FourLanes older; // the sub-samples at ages 2q + 2 and 2q + 1 before output c's
            std::memcpy (&older, column + c * Factor - 2 * q - 2, sizeof (older));
            sum[c] += k * older;
        }
    }

    for (int c = 0; c < Count; ++c)
    {
        const Pair low { sum[c][0], sum[c][1] }, high { sum[c][2], sum[c][3] };
        out[c] = kernel[0] * x[(first + c) * Factor] + (low + high);
    }
}

template <int Factor>
KV637_AVX2_FMA void decimateStretchWide (const double (*kernelPairs)[4], const Pair* kernel, const Pair* x, int length,
                                         Pair* out) noexcept
{
    int i = 0;
    for (; i + wideRun <= length; i += wideRun)
        decimateFourLanes<wideRun, Factor> (kernelPairs, kernel, x, i, out + i);
    for (; i < length; ++i)
        decimateFourLanes<1, Factor> (kernelPairs, kernel, x, i, out + i);
}
#endif

/** Calls body with the oversampling factor (1, 2 or 4) as a compile-time constant. */
template <typename Body>
inline void withFactor (int factor, Body&& body) noexcept
{
    if (factor == 4)
        body (std::integral_constant<int, 4> {});
    else if (factor == 2)
        body (std::integral_constant<int, 2> {});
    else
        body (std::integral_constant<int, 1> {});
}

/** The oversampler: interpolation of the host input into the tape path's sub-samples, and
    decimation of the tape path's mix back to the host rate, with the histories of both in
    the engine's rings. Phase k of host sample m sits at input time m - 16 + k / F. */
class Oversampler
{
public:
    Oversampler (KV637Dsp& dspToUse, Scratch& scratchToUse, int numChannels) noexcept
        : dsp (dspToUse),
          scratch (scratchToUse),
          n (numChannels),
          factor (dspToUse.oversamplingFactor),
          decimatorTaps (32 * factor + 1),
          wide (cpuRunsWideKernels()),
          kernelByTap (reinterpret_cast<const Pair (*)[maxFactor]> (scratchToUse.oversampling.byTap)),
          decimationKernel (reinterpret_cast<const Pair*> (scratchToUse.oversampling.decimation)),
          interpolationKernelPairs (scratchToUse.oversampling.interpolationPairs),
          decimationKernelPairs (scratchToUse.oversampling.decimationPairs)
    {
    }

    /** Lays out the kernels of the engine's oversampling factor in scratch.oversampling. */
    static void prepareKernels (const KV637Dsp& dsp, Scratch& scratch) noexcept
    {
        auto& kernels = scratch.oversampling;
        kernels = {};
        const int factor = dsp.oversamplingFactor, decimatorTaps = 32 * factor + 1;
        for (int j = 0; j < interpolatorTaps; ++j)
            for (int k = 0; k < factor; ++k)
                Lanes::setBoth (kernels.byTap[j][k], dsp.polyphaseKernel[k * interpolatorTaps + j]);
        for (int j = 0; j < decimatorTaps; ++j)
            Lanes::setBoth (kernels.decimation[j], dsp.prototypeKernel[j]);
        for (int q = 0; q < (interpolatorTaps - 1) / 2; ++q)
        {
            auto& k = kernels.interpolationPairs[q];
            k[0] = k[1] = dsp.polyphaseKernel[2 * q + 1];
            k[2] = k[3] = dsp.polyphaseKernel[2 * q];
        }
        for (int q = 0; q < (decimatorTaps - 1) / 2; ++q)
        {
            auto& k = kernels.decimationPairs[q];
            k[0] = k[1] = dsp.prototypeKernel[2 * q + 2];
            k[2] = k[3] = dsp.prototypeKernel[2 * q + 1];
        }
    }

    /** Silence, as long as any one lane's part of the histories and inputs. */
    static constexpr int silenceLength = std::max (interpolatorTaps - 1 + chunk, maxDecimatorTaps);
    static constexpr double silence[silenceLength] {};

    /** out[m] = { lanes[0][m], lanes[1][m] } for m = 0 .. count - 1. */
    static void interleave (double (*out)[2], const double* const (&lanes)[2], int count) noexcept
    {
        const double* const a = lanes[0];
        const double* const b = lanes[1];
        for (int m = 0; m < count; ++m)
        {
            out[m][0] = a[m];
            out[m][1] = b[m];
        }
    }

    /** Interpolates host samples start .. start + length of the block's input into
        scratch.upsampled, and lays the decimator's history ahead of the new sub-samples in
        scratch.decimatorInput. The interpolator's ring takes the new inputs. */
    void interpolate (int start, int length) noexcept
    {
        auto& interpolatorRing = *dsp.upsamplerHistory;
        auto& decimatorRing = *dsp.decimatorHistory;

        for (int p = 0; p < (n + 1) / 2; ++p)
        {
            // Lane by lane: the interpolator's stored inputs, the new inputs and the
            // decimator's history (oldest first), or silence for the idle lane of a lone last
            // channel. Both lanes are laid side by side in one pass.
            const double* stored[2] = { silence, silence };
            const double* input[2] = { silence, silence };
            const double* oldest[2] = { silence, silence };
            for (int lane = 0; lane < 2 && 2 * p + lane < n; ++lane)
            {
                const int ch = 2 * p + lane;
                auto ring = interpolatorRing.view (ch);
                stored[lane] = ring.latestBeforeStore (interpolatorTaps - 1);
                input[lane] = dsp.inputBlock[ch].data() + start;
                oldest[lane] = decimatorRing.view (ch).latestBeforeStore (decimatorTaps);
            }

            auto* history = scratch.inputHistory[p];
            interleave (history, stored, interpolatorTaps - 1);
            interleave (history + interpolatorTaps - 1, input, length);
            interleave (scratch.decimatorInput[p], oldest, decimatorTaps);

            // The ring takes the new inputs after its stored ones have been read.
            for (int lane = 0; lane < 2 && 2 * p + lane < n; ++lane)
            {
                const int ch = 2 * p + lane;
                auto ring = interpolatorRing.view (ch);
                const double* const in = input[lane];
                ring.storeEach (length, [in] (int m) { return in[m]; });
                interpolatorRing.commit (ch, ring);
            }

            const Pair* newest = reinterpret_cast<const Pair*> (history) + interpolatorTaps - 1;
            Pair* out = reinterpret_cast<Pair*> (scratch.upsampled[p]);
            withFactor (factor,
                        [&] (auto f)
                        {
                            constexpr int F = decltype (f)::value;
#if KV637_WIDE_KERNELS
                            if (wide)
                                return interpolateStretchWide<F> (interpolationKernelPairs, kernelByTap, newest, length, out);
#endif
                            interpolateStretch<F> (kernelByTap, newest, length, out);
                        });
        }
    }

    /** Decimates the stretch's mix into scratch.decimated (the kernel meets the ring before
        each host sample's new sub-samples), then hands the new sub-samples to the ring. */
    void decimate (int length) noexcept
    {
        for (int p = 0; p < (n + 1) / 2; ++p)
        {
            const Pair* x = reinterpret_cast<const Pair*> (scratch.decimatorInput[p]);
            Pair* out = reinterpret_cast<Pair*> (scratch.decimated[p]);
            withFactor (factor,
                        [&] (auto f)
                        {
                            constexpr int F = decltype (f)::value;
#if KV637_WIDE_KERNELS
                            if (wide)
                                return decimateStretchWide<F> (decimationKernelPairs, decimationKernel, x, length, out);
#endif
                            decimateStretch<F> (decimationKernel, x, length, out);
                        });
        }
    }

    void storeDecimatorHistory (int length) noexcept
    {
        auto& decimatorRing = *dsp.decimatorHistory;
        for (int ch = 0; ch < n; ++ch)
        {
            const auto* fresh = scratch.decimatorInput[ch / 2] + decimatorTaps;
            auto ring = decimatorRing.view (ch);
            const int lane = ch % 2;
            ring.storeEach (length * factor, [fresh, lane] (int m) { return fresh[m][lane]; });
            decimatorRing.commit (ch, ring);
        }
    }

    /** Where the tape path's mix of pair p goes: just after the decimator's history. */
    Pair* mixOf (int p) noexcept
    {
        return reinterpret_cast<Pair*> (scratch.decimatorInput[p]) + decimatorTaps;
    }

private:
    KV637Dsp& dsp;
    Scratch& scratch;
    const int n, factor, decimatorTaps;
    const bool wide; // the AVX2 forms of the sums
    const Pair (*const kernelByTap)[maxFactor];
    const Pair* const decimationKernel;
    const double (*const interpolationKernelPairs)[4];
    const double (*const decimationKernelPairs)[4];
};

} // namespace VLM::Chain
