#pragma once

#include <cstdint>

namespace VLM::Chain
{

constexpr int numSlots = 8;            // channel slots, as the engine's
constexpr int numPairs = numSlots / 2; // channels are processed in pairs
constexpr int chunk = 64;              // host samples in one stretch of the chain
constexpr int maxFactor = 4;           // the largest oversampling factor
constexpr int interpolatorTaps = 33;
constexpr int maxDecimatorTaps = 32 * maxFactor + 1;
constexpr int saturationEntries = 2048;

/** What the control pass and its parts all loop over through a block: the channel count, the
    oversampling factor, whether dropouts run and whether the oscillators run in lockstep. The
    control pass holds one copy in a local and hands it to every part, so that their loops
    share one count and one test. */
struct ControlShape
{
    int n, factor;
    bool dropouts, lockstep;
};

/** The oversampler's kernels as its sums read them, laid out by prepare (they change only
    with the oversampling factor). Every tap is stored for both lanes of a pair; the
    interpolation kernel tap-major, so that one input sample meets all phases at once. */
struct OversamplingKernels
{
    alignas (16) double byTap[interpolatorTaps][maxFactor][2];
    alignas (16) double decimation[maxDecimatorTaps][2];
    alignas (32) double interpolationPairs[interpolatorTaps / 2][4]; // at factor 1: taps 2q + 1 and 2q, for both lanes
    alignas (32) double decimationPairs[maxDecimatorTaps / 2][4];    // taps 2q + 2 and 2q + 1, for both lanes
};

/** Working memory of the signal chain for one stretch of at most `chunk` host samples, so
    that a block needs neither allocation nor much stack. Each pair entry holds the two
    channels of a pair side by side. The engine owns one, made by prepare. */
struct Scratch
{
    alignas (16) double inputHistory[numPairs][interpolatorTaps - 1 + chunk][2]; // interpolator history, then new inputs
    alignas (16) double upsampled[numPairs][maxFactor * chunk][2];               // sub-samples entering the tape path
    alignas (
        16) double decimatorInput[numPairs][maxDecimatorTaps + maxFactor * chunk][2]; // decimator history, then new sub-samples
    alignas (16) double decimated[numPairs][chunk][2];                                // the tape path back at the host rate
    double dryDelayed[numSlots][chunk];                                               // input of 32 host samples ago
    double outputGains[chunk][4];                                                     // power, reverb level, drive, output on
    double saturationTable[saturationEntries + 1];                                    // the table, its last entry repeated
    OversamplingKernels oversampling;

    /** One host sample's settings, which the sub-sample stages read. Values the stages use
        on both lanes of a pair are stored twice; the filters as the stages step them
        (setFirstOrderBoth, setSecondOrderBoth). */
    struct alignas (16) HostStep
    {
        double inputGain[2], tapeSend[2], dryMix[2], dryGain[2], echoVolume[2];
        double headroom[2], headLimit[2], feedback[2], head1Active[2];
        double headPosition[2]; // from a head saturator's |input| to its table position
        double hiss[3][2], treble[3][2], bassCut[3][2], lowShelf[5][2], highShelf[5][2];
        double delayFraction[3][2];
        double echoGain[3][numSlots]; // each head's pan times gain, by channel slot
        double floorLevel, wowDepth;
        int delayWhole[3];
    };
    HostStep hostSteps[chunk];
    bool hostStepsSteady = false;    // every entry holds the first one's settings other than the moving ones
    bool hostStepsHeldAlike = false; // entries 1 .. chunk - 1 (and their output gains) hold one Held of the control pass

    alignas (32) double oscillatorPhase[maxFactor * chunk]
                                       [4]; // sine arguments of the hum and the three wow LFOs, while they run in step
    alignas (32) double oscillatorSine[maxFactor * chunk][4];  // and their sines
    std::uint32_t drawStart[maxFactor * chunk * numSlots];     // the generator's state before each channel's ten hiss draws
    alignas (16) double drawSum[maxFactor * chunk * numSlots]; // the sum of those draws, in units of 2^-31
    alignas (16) double hissSum[maxFactor * chunk][numSlots];  // the same sums by sub-sample and channel slot
    alignas (16) double hum[maxFactor * chunk][numSlots];      // the hum at each sub-sample, by channel
    alignas (16) double wowDelay[maxFactor * chunk][numSlots]; // the wow delay, by channel
    alignas (16) double send[numPairs][maxFactor * chunk][2];  // the signal sent to the heads' record chains
    alignas (16) double dry[numPairs][maxFactor * chunk][2];   // the dry path at its output level
    alignas (16) double echo[numPairs][maxFactor * chunk][2];  // the heads' echo sum

    /** Where the control pass left the hiss sums of the stretch: sub-sample m, channel ch at
        hissSums[m * hissStride + ch]. */
    const double* hissSums = nullptr;
    int hissStride = 0;
};

} // namespace VLM::Chain
