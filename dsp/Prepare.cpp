#include "dsp/KV637Dsp.h"

#include "dsp/Constants.h"
#include "dsp/FilterDesign.h"
#include "dsp/ImpulseResponses.h"
#include "dsp/Random.h"

#include <Eigen/Eigenvalues>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <new>

namespace VLM
{

namespace
{
    // Rates the engine can be built for. Below the floor the tape's rings degenerate; above
    // the ceiling the delay lines alone would take gigabytes. Outside, the engine stays silent.
    constexpr double lowestSampleRate = 1000.0;
    constexpr double highestSampleRate = 768000.0;

    bool isUsableSampleRate (double rate) noexcept
    {
        return rate >= lowestSampleRate && rate <= highestSampleRate; // false for NaN
    }

    /** Lengths are computed in double and checked before they reach an int. */
    int ringLength (double samples)
    {
        if (! (samples >= 0.0 && samples < (double) std::numeric_limits<int>::max() / 2))
            throw std::bad_alloc();
        return (int) samples;
    }

    /** Distance of log2 (rate / base) to the nearest whole octave: how well a table's rate
        family fits a host rate. */
    double octaveDistance (double rate, double base) noexcept
    {
        const double octaves = std::log2 (rate / base);
        return std::abs (octaves - std::round (octaves));
    }

    /** The ratio p / q with 1 <= p, q <= maxFactor nearest to target; a tie keeps the smaller q,
        so the result is always in lowest terms. */
    void nearestRatio (double target, int maxFactor, int& p, int& q) noexcept
    {
        double bestError = std::numeric_limits<double>::infinity();
        p = 1;
        q = 1;

        for (int den = 1; den <= maxFactor; ++den)
        {
            const double num = std::clamp (std::round (target * den), 1.0, (double) maxFactor);
            const double error = std::abs (num / den - target);
            if (error < bestError)
            {
                bestError = error;
                p = (int) num;
                q = den;
            }
        }
    }
} // namespace

//==============================================================================
void KV637Dsp::prepare (double newSampleRate, int announcedMaximumBlockSize, int newNumInputs, int newNumOutputs)
{
    // Everything below, and the processor's slicing, sees only the supported size.
    const int newMaximumBlockSize = supportedBlockSize (announcedMaximumBlockSize);
    const bool changed = ! (newSampleRate == sampleRate) || newMaximumBlockSize != maximumBlockSize
                         || newNumInputs != numInputChannels || newNumOutputs != numOutputChannels;
    if (changed)
    {
        try
        {
            reconfigure (newSampleRate, newMaximumBlockSize, newNumInputs, newNumOutputs);
        }
        catch (const std::exception&)
        {
            // Out of memory (or a size no allocation can meet): the engine stays silent until a
            // prepare succeeds. A NaN rate never compares equal, so the next call builds again.
            isReady = false;
            sampleRate = std::numeric_limits<double>::quiet_NaN();
        }
    }

    std::copy (targetValues, targetValues + numSmoothedValues, smoothedValues);
    clearSignalState (isReady && changed);
}

void KV637Dsp::reconfigure (double newSampleRate, int newMaximumBlockSize, int newNumInputs, int newNumOutputs)
{
    isReady = false;

    maximumBlockSize = newMaximumBlockSize;
    sampleRate = newSampleRate;
    numInputChannels = newNumInputs;
    numOutputChannels = newNumOutputs;

    if (! isUsableSampleRate (newSampleRate))
        return;

    const double sr = newSampleRate;
    const int n = std::clamp (std::min (newNumInputs, newNumOutputs), 0, (int) numSlots);

    smoothingCoefficient = 1.0 - std::exp (-1.0 / (0.05 * sr));

    // The meter's 2 Hz low-pass runs at the host rate.
    vuFilter = FilterDesign::secondOrderLowPass (FilterDesign::angle (2.0, sr), 0.45);

    // Output cubic and its clip bounds: the turning points are the roots of the derivative
    // c1 + 2 c2 x + 3 c3 x^2, the eigenvalues of its companion matrix.
    chebyshevToPowerSeries (outputPolynomial);
    outputClipLow = 0.0;
    outputClipHigh = 0.0;
    {
        const double c1 = outputPolynomial[1], c2 = outputPolynomial[2], c3 = outputPolynomial[3];
        Eigen::Matrix2d companion;
        companion << 0.0, -c1 / (3.0 * c3), 1.0, -(2.0 * c2) / (3.0 * c3);

        const Eigen::EigenSolver<Eigen::Matrix2d> solver (companion, false);
        bool haveLow = false, haveHigh = false;
        for (int i = 0; i < 2; ++i)
        {
            const auto root = solver.eigenvalues()[i];
            if (root.imag() != 0.0)
                continue;

            const double x = root.real();
            if (x < 0.0 && (! haveLow || x > outputClipLow))
            {
                outputClipLow = x;
                haveLow = true;
            }
            else if (x > 0.0 && (! haveHigh || x < outputClipHigh))
            {
                outputClipHigh = x;
                haveHigh = true;
            }
        }
    }

    dcBlocker = FilterDesign::firstOrderHighPass (FilterDesign::angle (2.5, sr));

    oversamplingFactor = sr < 50000.0 ? 4 : (sr < 100000.0 ? 2 : 1);
    const int F = oversamplingFactor;

    designPolyphaseKernel (polyphaseKernel, F);
    designPrototypeKernel (prototypeKernel, F);

    upsamplerHistory = upsamplerHistory->reallocate (n, 33);
    decimatorHistory = decimatorHistory->reallocate (n, F * 32 + 1);
    latencyDelay = latencyDelay->reallocate (n, 32);

    const double B = F * sr;

    humOscillator.increment = 1.0 / B;
    humOscillator.phaseOffset = 0.0;
    humOscillator.period = 0.016666666666666666;
    humOscillator.frequency = 60.0;
    humAmplitude = 0.07328245331389041; // -22.7 dB

    maxWowDelaySamples = ringLength (0.01 * B * 0.5);
    wowFlutterDelay = wowFlutterDelay->reallocate (n, maxWowDelaySamples + 1);

    for (auto& lfo : wowLfos)
    {
        lfo.increment = 1.0 / B;
        lfo.phaseOffset = (Random::nextBipolar() * 0.5 + 0.5) * Constants::twoPi;
    }

    // The shelves start flat; resetDspState below sets them from the tone defaults, flat too.
    FilterDesign::store (FilterDesign::mirroredShelf (FilterDesign::angle (95.0, B), 1.0, FilterDesign::Shelf::low),
                         targetValues + SmoothedParam::bassShelf);
    FilterDesign::store (FilterDesign::mirroredShelf (FilterDesign::angle (650.0, B), 1.0, FilterDesign::Shelf::high),
                         targetValues + SmoothedParam::trebleShelf);

    saturationRange = 16.0;
    saturationIndexScale = 1.0 / 16.0;
    {
        constexpr double step = 16.0 / 2047.0;
        double x = 2.220446049250313e-16; // 2^-52: erf (x) / x is 2 / sqrt (pi) there
        for (auto& entry : saturationTable)
        {
            entry = std::erf (x) / x;
            x += step;
        }
    }
    prepareChainScratch();

    recordLowPass = FilterDesign::firstOrderLowPass (FilterDesign::angle (3550.0, B), 0.8);
    recordHighPass = FilterDesign::firstOrderHighPass (FilterDesign::angle (25.2, B), 0.8);

    const int lineLength = ringLength (8.0 * B);
    for (auto*& line : headDelayLines)
        line = line->reallocate (n, lineLength);

    dropoutOscillator.increment = 1.0 / B;
    dropoutOscillator.phaseOffset = 0.0;
    dropoutOscillator.period = 0.25;
    dropoutOscillator.frequency = 4.0;

    prepareImpulseResponse();

    reverbGainFactor = 44100.0 / sr;

    for (int slot = 0; slot < numSlots; ++slot)
    {
        inputBlock[slot].clear();
        reverbInput[slot].clear();
        reverbOutput[slot].clear();
        if (newMaximumBlockSize > 0)
        {
            inputBlock[slot].resize ((size_t) newMaximumBlockSize, 0.0);
            reverbInput[slot].resize ((size_t) newMaximumBlockSize, 0.0f);
            reverbOutput[slot].resize ((size_t) newMaximumBlockSize, 0.0f);
        }
    }

    std::uint64_t headSize = 1;
    while (headSize < (std::uint64_t) std::max (newMaximumBlockSize, 0))
        headSize <<= 1;
    convolverHeadBlockSize = headSize;
    convolverTailBlockSize = std::max<std::uint64_t> (8192, 2 * headSize);

    // Only the engine's n channels run a convolver, and n changes only through a prepare like
    // this one; the other slots are initialised empty (silent, holding no memory), which keeps
    // six unused copies of the response's spectra (about 5 MB each at 48 kHz) out of memory.
    // A convolver that could not be set up (out of memory) would leave its channel without
    // reverb: that counts as a failed prepare.
    for (int slot = 0; slot < numSlots; ++slot)
    {
        auto& convolver = reverbConvolvers[slot];
        const auto head = (size_t) convolverHeadBlockSize, tail = (size_t) convolverTailBlockSize;
        if (slot >= n)
            convolver.init (head, tail, nullptr, 0);
        else if (! convolver.init (head, tail, impulseResponse.data(), impulseResponse.size()))
            throw std::bad_alloc();
    }

    tapRunning = false;
    bpm = 120.0;
    targetValues[SmoothedParam::head1Active] = 1.0;

    static constexpr double glideStartMs[3] = { 505.0, 1010.0, 1515.0 };
    for (int i = 0; i < 3; ++i)
    {
        const double position = B * glideStartMs[i] / 1000.0;
        glidePosition[i] = position;
        glideTarget[i] = position;
        targetValues[SmoothedParam::headDelayOf (i)] = position;
        glideDirection[i] = 1.0;
        glideDone[i] = true;
    }

    resetDspState();

    isReady = true;
}

bool KV637Dsp::chooseImpulseResponseRate (double rate)
{
    irUpsampleFactor = 1;
    irDownsampleFactor = 1;

    if (rate == 48000.0 || rate == 44100.0)
    {
        impulseResponseBaseRate = rate;
        return false;
    }

    const int s = (int) (rate >= 1.0 ? std::min (rate, highestSampleRate) : 1.0); // NaN gives 1
    const int g44 = greatestCommonDivisor (44100, s);
    const int g48 = greatestCommonDivisor (48000, s);
    const int base = g44 < g48 ? 48000 : 44100;
    const int g = std::max (g44, g48);
    irDownsampleFactor = base / g;
    irUpsampleFactor = s / g;
    impulseResponseBaseRate = base;

    if (irUpsampleFactor > maxResampleFactor || irDownsampleFactor > maxResampleFactor)
    {
        // No exact ratio fits the kernels: take the table whose rate family fits the host rate
        // best (a tie keeps 44.1 kHz) and the nearest ratio within the kernels' room. From
        // 8 kHz to 384 kHz the response's time scale is then off by less than 0.08 %.
        impulseResponseBaseRate = octaveDistance (s, 48000.0) < octaveDistance (s, 44100.0) ? 48000.0 : 44100.0;
        nearestRatio ((double) s / impulseResponseBaseRate, maxResampleFactor, irUpsampleFactor, irDownsampleFactor);
    }

    return true;
}

void KV637Dsp::prepareImpulseResponse()
{
    const bool needsResampling = chooseImpulseResponseRate (sampleRate);

    impulseResponse.clear();
    ImpulseResponses::copyTo (impulseResponseBaseRate != 44100.0, impulseResponse);

    if (needsResampling)
        resampleImpulseResponse();
}

void KV637Dsp::clearSignalState (bool channelRingsAreFresh) noexcept
{
    for (auto* osc : { &humOscillator, &dropoutOscillator, &wowLfos[0], &wowLfos[1], &wowLfos[2] })
        osc->resetTimes();

    // Rings that a reconfiguration has just allocated are zero already; clearing the head lines
    // again would mean another 150 MB of stores in stereo at 48 kHz. The response's two
    // histories are not reallocated by every reconfiguration, and are small.
    if (! channelRingsAreFresh)
        for (auto* ring : { upsamplerHistory, decimatorHistory, latencyDelay, headDelayLines[0], headDelayLines[1],
                            headDelayLines[2], wowFlutterDelay })
            if (ring != nullptr)
                ring->clear();

    for (auto* ring : { irUpsamplerHistory, irDecimatorHistory })
        if (ring != nullptr)
            ring->clear();

    std::fill_n (&recordLowPassState[0][0][0], sizeof (recordLowPassState) / sizeof (double), 0.0);
    std::fill_n (&recordHighPassState[0][0][0], sizeof (recordHighPassState) / sizeof (double), 0.0);
    std::fill_n (dcBlockerState, numSlots, 0.0);
    std::fill_n (&hissShelfState[0][0], sizeof (hissShelfState) / sizeof (double), 0.0);
    std::fill_n (vuState, 4, 0.0);
    vuLevel.store (0.0, std::memory_order_relaxed);
    std::fill_n (&headFeedbackSignal[0][0], sizeof (headFeedbackSignal) / sizeof (double), 0.0);
    std::fill_n (&tapeTrebleState[0][0][0], sizeof (tapeTrebleState) / sizeof (double), 0.0);
    std::fill_n (&tapeBassState[0][0][0], sizeof (tapeBassState) / sizeof (double), 0.0);
    std::fill_n (&bassShelfState[0][0], sizeof (bassShelfState) / sizeof (double), 0.0);
    std::fill_n (&trebleShelfState[0][0], sizeof (trebleShelfState) / sizeof (double), 0.0);
}

} // namespace VLM
