#pragma once

#include "dsp/BaseDsp.h"
#include "dsp/FilterDesign.h"
#include "dsp/MultiChannelRingBuffer.h"
#include "dsp/SineOscillator.h"
#include "dsp/SmoothedParam.h"
#include "fftconvolver/TwoStageFFTConvolver.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

namespace VLM
{

namespace Chain
{
    struct Scratch; // the signal chain's working memory (dsp/chain/Scratch.h)

    struct ScratchDeleter
    {
        void operator() (Scratch*) const noexcept;
    };
} // namespace Chain

/** The tape-echo engine.

    Threads: prepare() runs where the host prepares; setParameter(), process() and
    processBypassed() run on the audio thread and never allocate or lock; getMeterValue()
    is read by the editor's timer on the message thread through two relaxed atomics.

    prepare() must not overlap process(), and nothing here or in the processor enforces it:
    the host is to stop processing before it prepares (the VST 2 contract: effMainsChanged
    suspends, then resumes, and JUCE's wrapper calls prepareToPlay from the resume). The
    wrapper holds its callback lock around processing but not around prepareToPlay, and the
    processor takes no lock of its own. What a host that breaks the contract gets is softened,
    not made safe: a reconfiguring prepare keeps the previous generation of every ring and
    never frees the chain's scratch, but it resizes the block buffers (inputBlock, the
    reverb's) and re-initialises the convolvers, which a process call running at that moment
    may still be reading.

    Engines are independent but for the one process-wide random generator (dsp/Random.h),
    from which each block reserves its draws, so that engines processing at once on several
    threads draw different stretches.

    The data members are public: they are the engine's state, which the tests inspect.
*/
class KV637Dsp : public BaseDsp
{
public:
    static constexpr int numSlots = 8; // per-channel state slots
    static constexpr int numSmoothed = SmoothedParam::count;
    static constexpr int maxResampleFactor = 640; // room of the resampling kernels

    /** The maximum block size the engine prepares for the one a host announces: the default for
        none (0 or less), and at most largestBlockSize. The convolvers take the size rounded up
        to a power of two as their head block and twice that (at least 8192) as their tail
        block; the largest size is the largest whose tail the convolver takes. The processor
        hands longer host blocks over in slices of the prepared size. */
    static constexpr int defaultBlockSize = 512;
    static constexpr int largestBlockSize = (int) (fftconvolver::TwoStageFFTConvolver::maxBlockSize / 2);
    static_assert ((largestBlockSize & (largestBlockSize - 1)) == 0, "its tail must be the convolver's largest block");

    static constexpr int supportedBlockSize (int announced) noexcept
    {
        return announced < 1 ? defaultBlockSize : (announced > largestBlockSize ? largestBlockSize : announced);
    }

    explicit KV637Dsp (EngineOwner& owner);
    ~KV637Dsp() override;

    void prepare (double sampleRate, int maximumBlockSize, int numInputChannels, int numOutputChannels) override;
    void setParameter (int index, float value) override;
    void process (int numSamples, const float* const* inputs, float* const* outputs) override;
    void process (int numSamples, const double* const* inputs, double* const* outputs) override;
    void processBypassed (int numSamples, const float* const* inputs, float* const* outputs) override;
    void processBypassed (int numSamples, const double* const* inputs, double* const* outputs) override;
    double getMeterValue (int meterId) override;
    int greatestCommonDivisor (int a, int b) override;
    void resampleImpulseResponse() override;

    /** Chooses the embedded response and the resampling factors for a host rate: sets
        impulseResponseBaseRate, irUpsampleFactor (L) and irDownsampleFactor (M), and returns
        whether the response must be resampled. L and M never exceed maxResampleFactor: a rate
        with no exact ratio that small gets the nearest ratio that fits. */
    bool chooseImpulseResponseRate (double rate);

    // Kernel designs shared by the oversampler and the response resampling.
    static void designPrototypeKernel (double* out, int factor);
    static void designPolyphaseKernel (double* out, int factor);
    static void chebyshevToPowerSeries (double* out);

    /** Piecewise-linear table lookup over a normalised position (clamped to 0..1). */
    static double interpolateTable (const double* table, int numEntries, double v) noexcept;
    template <std::size_t N>
    static double interpolateTable (const double (&table)[N], double v) noexcept
    {
        return interpolateTable (table, (int) N, v);
    }

    /** 0 at or below 1e-5, else the level table's dB as a gain. */
    static double levelToGain (float value) noexcept;

    /** Snaps a time in ms to the nearest note division of the current tempo. */
    double snapToNoteDivision (double timeMs) noexcept;

    void resetDspState();
    void updateHeadGains();
    void updateTape();

    /** updateTape with the head delay limit already known (maxHeadDelaySamples(), which
        holds for as long as the rate and the lines stand, as through one process call). */
    void updateTape (double maxHeadDelay);

    /** What updateTape does when none of its inputs has changed since its last call (as
        within one process call, once it has taken any pending tap): the glides re-armed on
        the same targets and the same treble targets written again. */
    void rearmTape()
    {
        rearmTapeTargets();
        rearmGlides();
    }

    /** rearmTape's treble and head 1 targets, hiss shelf and write-back, without the glides. */
    void rearmTapeTargets()
    {
        using namespace SmoothedParam;

        const auto& design = tapeToneDesign;
        targetValues[trebleCutoff] = design.trebleCutoff;
        rearmTrebleFilterTargets();
        hissShelf = design.hissShelf;
        targetValues[head1Active] = headTargets.delay[0] > 0.0 ? 1.0 : 0.0;

        // Let the host and the editor show the effective time (a synced or tapped one) on
        // "Repeat R". The processor also drops a value the parameter already holds, so a
        // steady sync writes nothing. Inline, as the signal chain re-arms at every host sample.
        if (effectiveTimeNeedsWriteBack())
            writeBackEffectiveTimeToProcessor();
    }

    /** rearmTapeTargets' write of the tape treble filter's targets. A dropout retune may have
        moved them since: they are written every time. */
    void rearmTrebleFilterTargets() noexcept
    {
        const auto& design = tapeToneDesign.trebleFilter;
        std::copy (std::begin (design), std::end (design), targetValues + SmoothedParam::trebleFilter);
    }

    /** Whether "Repeat R" gives another time than the effective one, which rearmTapeTargets
        then writes back. */
    bool effectiveTimeNeedsWriteBack() const noexcept { return headTargets.effective != (double) repeatRate * -990.0 + 1000.0; }

    /** rearmTape's glides: each one aimed at its head delay, not done. */
    void rearmGlides() noexcept
    {
        for (int head = 0; head < 3; ++head)
            rearmGlide (head);
    }

    /** rearmGlides, then `steps` calls of stepGlide. Shortcut (exact): a glide that stands on
        its target is aimed backwards (the target is not above it), so its first step goes back
        one motor speed, publishes that as the delay target and lands on the target at once
        (at a speed of 0 or above), and its later steps do nothing: that is written directly. */
    void rearmAndStepGlides (int steps) noexcept
    {
        const double speed = smoothedValues[SmoothedParam::motorSpeed];
        for (int head = 0; head < 3; ++head)
        {
            rearmGlide (head);
            const double d = glideTarget[head];
            if (glidePosition[head] == d && speed >= 0.0)
            {
                targetValues[SmoothedParam::headDelayOf (head)] = d - speed;
                glideDone[head] = true;
            }
            else
            {
                for (int step = 0; step < steps; ++step)
                    stepGlideOf (head, speed);
            }
        }
    }

    /** Whether rearmAndStepGlides would leave every glide and head delay target as they are:
        each glide done on its target, aimed backwards, with its target published one motor
        speed short of it (at a speed of 0 or above), as the shortcut there writes them. */
    bool glidesStandStill() const noexcept
    {
        const double speed = smoothedValues[SmoothedParam::motorSpeed];
        if (! (speed >= 0.0))
            return false;
        for (int head = 0; head < 3; ++head)
        {
            const double d = headTargets.delay[head];
            if (! (glideDone[head] && glidePosition[head] == d && glideTarget[head] == d && glideDirection[head] == -1.0
                   && sameBits (targetValues[SmoothedParam::headDelayOf (head)], d - speed)))
                return false;
        }
        return true;
    }

    /** Whether a and b are the same double, bit for bit (0 and -0 apart). */
    static bool sameBits (double a, double b) noexcept
    {
        std::uint64_t x, y;
        std::memcpy (&x, &a, sizeof (x));
        std::memcpy (&y, &b, sizeof (y));
        return x == y;
    }

    /** rearmTape's write of the effective time to "Repeat R", when that does not give it. */
    void writeBackEffectiveTimeToProcessor();

    /** The tempo to snap to: the host's bpm when it is finite and above 0 (remembered in
        lastUsableBpm), else the last such tempo. */
    double usableTempo() noexcept;

    /** The longest head delay, in oversampled samples, whose interpolated read (ages int(d)
        and int(d) + 1) stays inside an 8 s head line. */
    double maxHeadDelaySamples() const noexcept;

    /** One step of every head glide that has not reached its target, at the smoothed motor
        speed. The signal chain calls it once per oversampled sub-sample (on channel 0). */
    void stepGlide() noexcept
    {
        const double speed = smoothedValues[SmoothedParam::motorSpeed];
        for (int head = 0; head < 3; ++head)
            stepGlideOf (head, speed);
    }

    /** stepGlide's step of one head's glide. */
    void stepGlideOf (int head, double speed) noexcept
    {
        if (glideDone[head])
            return;

        glidePosition[head] += glideDirection[head] * speed;
        targetValues[SmoothedParam::headDelayOf (head)] = glidePosition[head];

        // The delay target keeps the value of this last step; the ramp itself lands on its target.
        if ((glideDirection[head] > 0.0 && glidePosition[head] >= glideTarget[head])
            || (glideDirection[head] < 0.0 && glidePosition[head] <= glideTarget[head]))
        {
            glidePosition[head] = glideTarget[head];
            glideDone[head] = true;
        }
    }

    /** rearmTape's re-aiming of one head's glide at its head delay. */
    void rearmGlide (int head) noexcept
    {
        const double d = headTargets.delay[head];
        glideDirection[head] = d > glidePosition[head] ? 1.0 : -1.0;
        glideTarget[head] = d;
        glideDone[head] = false;
    }

    /** Counts one host sample of a running tap measurement. The signal chain calls it once per
        host sample, after updateTape(). */
    void countTap() noexcept
    {
        if (tapRunning && tapCounter <= tapCounterLimit)
            tapCounter += 1.0;
    }

    //==============================================================================
    double bpm = 0.0;
    std::atomic<bool> isPowerOn { false };
    double dryLevel = 0.0;
    float dryMute = 0.0f;
    std::int32_t mode = 0;
    float headLevel[3] {};
    float reverbVolume = 0.0f;
    float repeatRate = 0.0f;
    float tapeTreble = 0.0f;
    float headPosition[3] {};
    float tapeBass = 0.0f;
    std::uint64_t numSmoothedValues = 0;
    double smoothingCoefficient = 0.0;
    double smoothedValues[numSmoothed] {};
    double targetValues[numSmoothed] {};
    double outputPolynomial[4] {};
    double outputClipLow = 0.0;
    double outputClipHigh = 0.0;
    BiquadCoefficients dcBlocker;
    double dcBlockerState[numSlots] {};
    double hissShelfState[numSlots][2] {};
    BiquadCoefficients hissShelf;

    /** updateTape's tape-treble and hiss-shelf designs with the inputs they were made from.
        The same inputs give the same numbers, so the sines and cosines are taken again only
        when the rate, "Repeat R" or "Tape Treble" has changed. */
    struct TapeToneDesign
    {
        double rate = 0.0;
        float repeatRate = 0.0f, tapeTreble = 0.0f;
        bool valid = false;
        double trebleCutoff = 0.0;
        double trebleFilter[5] {};
        BiquadCoefficients hissShelf;
    };
    TapeToneDesign tapeToneDesign;

    /** updateTape's effective repeat time and head delays with the inputs they came from. */
    struct HeadTargets
    {
        double time = 0.0, tempo = 0.0, rate = 0.0, maxDelay = 0.0;
        float positions[3] {};
        bool sync = false, valid = false;
        double effective = 0.0;
        double delay[3] {};
    };
    HeadTargets headTargets;
    double saturationRange = 16.0;
    double saturationIndexScale = 1.0 / 16.0;
    double saturationTable[2048] {};
    double humAmplitude = 0.0;
    SineOscillator humOscillator;
    std::int32_t oversamplingFactor = 0;
    double polyphaseKernel[4 * 33] {};
    double prototypeKernel[4 * 32 + 1] {};
    MultiChannelRingBuffer* upsamplerHistory = nullptr;
    MultiChannelRingBuffer* decimatorHistory = nullptr;
    MultiChannelRingBuffer* latencyDelay = nullptr;
    std::int32_t maxWowDelaySamples = 0;
    MultiChannelRingBuffer* wowFlutterDelay = nullptr;
    SineOscillator wowLfos[3];
    MultiChannelRingBuffer* headDelayLines[3] {};
    BiquadCoefficients vuFilter;
    double vuState[4] {};
    std::atomic<double> vuLevel { 0.0 };
    BiquadCoefficients recordLowPass;
    double recordLowPassState[4][numSlots][2] {};
    BiquadCoefficients recordHighPass;
    double recordHighPassState[4][numSlots][2] {};
    double glidePosition[3] {};
    double glideTarget[3] {};
    double glideDirection[3] {};
    bool glideDone[3] {};
    std::int32_t dropoutThreshold = 0;
    bool dropoutsEnabled = false;
    double dropoutCounter[numSlots] {};
    SineOscillator dropoutOscillator;
    double headFeedbackSignal[3][numSlots] {};
    double tapeTrebleState[3][numSlots][2] {};
    double tapeBassState[3][numSlots][2] {};
    double bassShelfState[numSlots][2] {};
    double trebleShelfState[numSlots][2] {};
    std::vector<double> inputBlock[numSlots];
    std::vector<float> reverbInput[numSlots];
    std::uint64_t convolverHeadBlockSize = 0;
    std::uint64_t convolverTailBlockSize = 0;
    std::vector<float> reverbOutput[numSlots];
    std::vector<float> impulseResponse;
    fftconvolver::TwoStageFFTConvolver reverbConvolvers[numSlots];
    std::int32_t irDownsampleFactor = 1;
    std::int32_t irUpsampleFactor = 1;
    double impulseResponseBaseRate = 0.0;
    double reverbGainFactor = 0.0;
    double irPolyphaseKernel[maxResampleFactor * 33] {};     // L phases of 33 taps
    double irPrototypeKernel[maxResampleFactor * 32 + 1] {}; // M * 32 + 1 taps
    MultiChannelRingBuffer* irUpsamplerHistory = nullptr;
    MultiChannelRingBuffer* irDecimatorHistory = nullptr;
    bool syncEnabled = false;
    double noteDivisions[22] {};
    bool tapRunning = false;
    bool tapPending = false;
    double tapCounter = 0.0;
    double tapCounterLimit = 0.0;
    double tapInterval = 0.0;

    /** The last host tempo that was finite and above 0; used when the host gives none. */
    double lastUsableBpm = 120.0;

    /** False until a prepare has built the engine, and after a reconfiguring prepare that
        could not (out of memory, or a rate or block size the engine cannot be built for): the
        engine then outputs silence instead of touching half-built buffers. */
    bool isReady = false;

private:
    template <typename Sample>
    void processBlock (int numSamples, const Sample* const* inputs, Sample* const* outputs) noexcept;

    template <typename Sample>
    void processBypassedBlock (int numSamples, const Sample* const* inputs, Sample* const* outputs) noexcept;

    /** The signal chain's working memory: made by the first reconfiguring prepare, kept
        until the engine goes (its size never changes). */
    std::unique_ptr<Chain::Scratch, Chain::ScratchDeleter> chainScratch;

    /** Makes the chain's working memory if there is none yet (throws std::bad_alloc) and
        gives it the saturation table. Part of a reconfiguring prepare. */
    void prepareChainScratch();

    void reconfigure (double sampleRate, int maximumBlockSize, int numInputChannels, int numOutputChannels);
    void prepareImpulseResponse();
    /** The always-part of prepare after the bank is snapped: oscillator times, rings and filter
        states to zero. channelRingsAreFresh skips the rings a reconfiguration has just allocated. */
    void clearSignalState (bool channelRingsAreFresh = false) noexcept;
    void handleTapPress();
    void freeRings() noexcept;
};

} // namespace VLM
