#include "dsp/KV637Dsp.h"
#include "dsp/chain/ControlPass.h"
#include "dsp/chain/CpuFeatures.h"
#include "dsp/chain/HeadStage.h"
#include "dsp/chain/OutputStage.h"
#include "dsp/chain/Oversampler.h"
#include "dsp/chain/Preamp.h"
#include "dsp/chain/Scratch.h"
#include "dsp/chain/Smoothing.h"
#include "dsp/chain/TapeState.h"
#include "dsp/chain/WowShelves.h"
#include "dsp/Random.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

namespace VLM
{

namespace
{
    // The reverb runs in single precision. Feeding it anything near the float range would
    // overflow inside its transforms and silence it for the length of the response, so its
    // feed is held within +-1e15 (300 dB above full scale; far beyond the output clip).
    constexpr float reverbFeedLimit = 1.0e15f;

    inline double finiteOrZero (double x) noexcept
    {
        // A comparison in place of std::isfinite, so that the input copy runs in vectors (an
        // infinity fails it, and so does a NaN, whose comparisons are all false).
        return std::abs (x) <= std::numeric_limits<double>::max() ? x : 0.0;
    }

    //==============================================================================
    bool ringHolds (const MultiChannelRingBuffer* ring, int numChannels, int minimumLength) noexcept
    {
        return ring != nullptr && ! ring->isEmpty() && ring->numChannels >= numChannels && ring->length >= minimumLength;
    }

    /** Whether every buffer the chain touches holds the channels and lengths it relies on (as
        after any completed prepare). */
    bool buffersFit (const KV637Dsp& dsp, const Chain::Scratch* scratch, int n) noexcept
    {
        if (scratch == nullptr)
            return false;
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

        using Chain::interpolatorTaps;
        return ringHolds (dsp.latencyDelay, n, 32) && dsp.latencyDelay->length == 32
               && ringHolds (dsp.upsamplerHistory, n, interpolatorTaps) && dsp.upsamplerHistory->length == interpolatorTaps
               && ringHolds (dsp.decimatorHistory, n, 32 * factor + 1) && dsp.decimatorHistory->length == 32 * factor + 1
               && ringHolds (dsp.wowFlutterDelay, n, 1) && ringHolds (dsp.headDelayLines[0], n, 2)
               && ringHolds (dsp.headDelayLines[1], n, 2) && ringHolds (dsp.headDelayLines[2], n, 2);
    }

    //==============================================================================
    /** The stages of the tape path, which run pair by pair over one stretch. */
    struct TapePath
    {
        Chain::TapeState& tape;
        Chain::Oversampler& oversampler;
        Chain::Preamp& preamp;
        Chain::HeadStage<0>& head1;
        Chain::HeadStage<1>& head2;
        Chain::HeadStage<2>& head3;
        Chain::WowShelves& wowShelves;
        int pairs;
    };

    /** Wide: built for AVX2 (see HeadStage::run). */
    template <bool Wide>
    [[gnu::always_inline]] inline void runTapePath (const TapePath& t, int length) noexcept
    {
        for (int p = 0; p < t.pairs; ++p)
        {
            const int ch0 = 2 * p, ch1 = ch0 + 1; // ch1 == n: the idle lane
            auto& st = t.tape.pairs[p];
            t.preamp.run<Wide> (p, st, length);
            Chain::runHeads<Wide> (t.head1, t.head2, t.head3, p, st, t.tape.line[ch0], t.tape.line[ch1], length);
            t.wowShelves.run (p, st, t.tape.wow[ch0], t.tape.wow[ch1], t.oversampler.mixOf (p), length);
        }
    }

    [[gnu::noinline]] void runTapePathBaseline (const TapePath& t, int length) noexcept
    {
        runTapePath<false> (t, length);
    }

#if KV637_WIDE_KERNELS
    /* The same code in the AVX2 encoding, where three-operand instructions and memory operands
       need fewer moves and loads, and a product and its sum fuse into one multiply-add (which
       rounds once where the baseline form rounds twice). */
    [[gnu::noinline]] KV637_AVX2_FMA void runTapePathWide (const TapePath& t, int length) noexcept
    {
        runTapePath<true> (t, length);
    }
#endif

} // namespace

void Chain::ScratchDeleter::operator() (Scratch* scratch) const noexcept
{
    delete scratch;
}

void KV637Dsp::prepareChainScratch()
{
    static_assert (numSlots == Chain::numSlots && sizeof (saturationTable) == Chain::saturationEntries * sizeof (double));
    if (chainScratch == nullptr)
        chainScratch.reset (new Chain::Scratch {});

    // The chain's copy has its last entry repeated, so that an interpolation step reads two
    // neighbours in one go.
    std::copy (std::begin (saturationTable), std::end (saturationTable), chainScratch->saturationTable);
    chainScratch->saturationTable[Chain::saturationEntries] = saturationTable[Chain::saturationEntries - 1];

    Chain::Oversampler::prepareKernels (*this, *chainScratch);
}

//==============================================================================
/* A block runs in stretches of at most Chain::chunk host samples. For each stretch: the
   oversampler interpolates the input, the control pass works out every host sample's
   settings, oscillators and random draws, the tape path runs pair by pair one stage at a
   time over every sub-sample (preamp, heads 1 to 3, wow and shelves), the oversampler
   decimates, and the output stage writes the host samples. The stages hold their state in
   locals through a block; the engine's fields are loaded when the block starts and stored
   when it ends. */
template <typename Sample>
void KV637Dsp::processBlock (int numSamples, const Sample* const* inputs, Sample* const* outputs) noexcept
{
    const int n = std::clamp (std::min (numInputChannels, numOutputChannels), 0, (int) numSlots);

    if (numSamples < 1)
        return;

    if (! isReady || maximumBlockSize < 1 || ! buffersFit (*this, chainScratch.get(), n))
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

    // Block start: the whole input is copied before any output is written (in place is safe).
    // An input sample that is not finite enters as 0; the reverb hears it with the input gain
    // as it stands before this block's first smoothing step.
    {
        const double gain = smoothedValues[SmoothedParam::inputGain];
        for (int ch = 0; ch < n; ++ch)
        {
            const Sample* const in = inputs[ch];
            double* const block = inputBlock[ch].data();
            float* const feed = reverbInput[ch].data();
            for (int k = 0; k < numSamples; ++k)
            {
                const double x = finiteOrZero ((double) in[k]);
                block[k] = x;
                // Held after the rounding to float, which keeps the loop in vectors: rounding
                // is monotonic, so this is exactly the float of the double held within the
                // limit.
                const float f = (float) (x * gain);
                feed[k] = std::min (std::max (f, -reverbFeedLimit), reverbFeedLimit);
            }
        }
    }

    for (int ch = 0; ch < n; ++ch)
        reverbConvolvers[ch].process (reverbInput[ch].data(), reverbOutput[ch].data(), (size_t) numSamples);

    if (n < 1)
    {
        Chain::Smoother smoother (*this);
        const double headDelayLimit = maxHeadDelaySamples();
        for (int i = 0; i < numSamples; ++i)
        {
            smoother.stepAll();
            updateTape (headDelayLimit);
            countTap();
            Chain::updateMeter (*this, 0.0);
        }
        return;
    }

    auto& scratch = *chainScratch;
    const int pairs = (n + 1) / 2;

    Random::BlockDraws random (Random::reservationFor (Chain::HissAndDropouts::drawBound (numSamples, oversamplingFactor, n)));
    Chain::TapeState tape;
    tape.load (*this, n);

    Chain::Oversampler oversampler (*this, scratch, n);
    Chain::ControlPass control (*this, scratch, random, n);
    Chain::Preamp preamp (*this, scratch);
    Chain::HeadStage<0> head1 (*this, scratch);
    Chain::HeadStage<1> head2 (*this, scratch);
    Chain::HeadStage<2> head3 (*this, scratch);
    Chain::WowShelves wowShelves (scratch, oversamplingFactor);
    Chain::OutputStage output (*this, scratch, n);
    const TapePath tapePath { tape, oversampler, preamp, head1, head2, head3, wowShelves, pairs };
#if KV637_WIDE_KERNELS
    const bool wide = Chain::cpuRunsWideKernels();
#endif

    for (int start = 0; start < numSamples; start += Chain::chunk)
    {
        const int length = std::min (Chain::chunk, numSamples - start);

        oversampler.interpolate (start, length);
        control.run (start, length);

#if KV637_WIDE_KERNELS
        if (wide)
            runTapePathWide (tapePath, length);
        else
#endif
            runTapePathBaseline (tapePath, length);

        oversampler.decimate (length);
        output.run (outputs, start, length);
        oversampler.storeDecimatorHistory (length);
    }

    tape.store (*this, n);
    control.finish();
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
