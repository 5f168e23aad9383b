#include "dsp/KV637Dsp.h"
#include "dsp/Random.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace VLM
{

namespace
{
    constexpr double twoPi = 6.283185307179586;
    constexpr double preampTrim = 0.4623810213992603; // -6.7 dB ahead of the preamp saturator
    constexpr double saturatorGain = 3.077;
    constexpr double hissScale = 0.5477225575051661; // sqrt (0.3): ten uniform draws give unit variance
    constexpr double meterGain = 5.011872336272722;  // +14 dB
    constexpr int interpolatorTaps = 33;
    constexpr int numHissDraws = 10;
    constexpr int tableLast = 2047;

    // The reverb runs in single precision. Feeding it anything near the float range would
    // overflow inside its transforms and silence it for the length of the response, so its
    // feed is held within +-1e15 (300 dB above full scale; far beyond the output clip).
    constexpr double reverbFeedLimit = 1.0e15;

    inline double finiteOrZero (double x) noexcept
    {
        return std::isfinite (x) ? x : 0.0;
    }

    /** The tape saturator: clamp (v, -limit, limit) * T(a) * 3.077, T read from the erf(x)/x
        table by linear interpolation. `indexScale` is 1 / range (exactly 1/16). An argument that
        is not a number reads entry 0 and an infinite one the last entry, and a sample that is not
        a number counts as 0, so no read leaves the table and nothing non-finite comes out. */
    inline double saturate (const double* table, double indexScale, double v, double a, double limit) noexcept
    {
        const double q = a * indexScale;
        const double p = q >= 1.0 ? (double) tableLast : (q > 0.0 ? (double) tableLast * q : 0.0);
        const int i = (int) p;
        const int next = i < tableLast - 1 ? i + 1 : tableLast;
        const double t = table[i] + (table[next] - table[i]) * (p - i);
        const double clamped = v > limit ? limit : (v < -limit ? -limit : (v == v ? v : 0.0));
        return clamped * t * saturatorGain;
    }

    struct FirstOrder
    {
        double b0, b1, a1;

        double process (double x, double& s) const noexcept
        {
            const double y = b0 * x + s;
            s = b1 * x - a1 * y;
            return y;
        }
    };

    struct SecondOrder
    {
        double b0, b1, a1, b2, a2;

        double process (double x, double* s) const noexcept
        {
            const double y = b0 * x + s[0];
            s[0] = b1 * x - a1 * y + s[1];
            s[1] = b2 * x - a2 * y;
            return y;
        }
    };

    FirstOrder firstOrderAt (const double* c) noexcept { return { c[0], c[1], c[2] }; }
    FirstOrder firstOrderOf (const BiquadCoefficients& c) noexcept { return { c.b0, c.b1, c.a1 }; }
    SecondOrder secondOrderAt (const double* c) noexcept { return { c[0], c[1], c[2], c[3], c[4] }; }

    /** The shared random generator, kept in a register for the length of a block. Within one
        thread this draws exactly the sequence that one Random::next() per draw would; the state
        is published again when the block ends. */
    struct BlockRandom
    {
        std::uint32_t x = Random::state().load (std::memory_order_relaxed);

        ~BlockRandom() { Random::state().store (x, std::memory_order_relaxed); }

        std::int32_t nextRaw() noexcept
        {
            x = Random::xorshift (x);
            return (std::int32_t) x;
        }

        double nextBipolar() noexcept { return (double) nextRaw() * Random::drawScale; }
    };

    /** An oscillator's time, kept in a local while every channel slot is known to share it. */
    struct LocalPhase
    {
        double t, increment, period, radiansPerSecond, phaseOffset;

        double value() const noexcept { return std::sin (radiansPerSecond * t + phaseOffset); }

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

    /** Interpolates Count consecutive host samples into their F phases each. Every phase sums
        its 33 taps in tap order, on its own accumulator. */
    template <int Count>
    inline void interpolate (const double (*kernelByTap)[4], const double* newest, int factor, double* out) noexcept
    {
        double sum[Count][4] {};
        for (int j = 0; j < interpolatorTaps; ++j)
            for (int c = 0; c < Count; ++c)
            {
                const double x = newest[c - j];
                for (int k = 0; k < 4; ++k)
                    sum[c][k] += kernelByTap[j][k] * x;
            }

        for (int c = 0; c < Count; ++c)
            for (int k = 0; k < factor; ++k)
                out[c * factor + k] = sum[c][k];
    }

    /** Decimates Count consecutive host samples. `x` holds the decimator's history (oldest
        first) followed by the new sub-samples; each output meets the oldest sample with tap 0
        and then the newest, one accumulator per output, taps in order. */
    template <int Count>
    inline void decimate (const double* kernel, int taps, const double* x, int factor, int first, double* out) noexcept
    {
        double sum[Count];
        for (int c = 0; c < Count; ++c)
            sum[c] = kernel[0] * x[(first + c) * factor];

        const double* column = x + taps + first * factor;
        for (int j = 1; j < taps; ++j)
        {
            const double tap = kernel[j];
            for (int c = 0; c < Count; ++c)
                sum[c] += tap * column[c * factor - j];
        }

        for (int c = 0; c < Count; ++c)
            out[c] = sum[c];
    }

    bool sharesOneTime (const SineOscillator& o, int numChannels) noexcept
    {
        for (int ch = 1; ch < numChannels; ++ch)
            if (! (o.time[ch] == o.time[0]))
                return false;
        return true;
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
    auto smoothingStep = [this, coefficient]
    {
        for (int j = 0; j < numSmoothed; ++j)
            smoothedValues[j] = (targetValues[j] - smoothedValues[j]) * coefficient + smoothedValues[j];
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
        for (int i = 0; i < numSamples; ++i)
        {
            smoothingStep();
            updateTape();
            countTap();
            detectorUpdate (0.0);
        }
        return;
    }

    //==============================================================================
    const int factor = oversamplingFactor;
    const int decimatorTaps = 32 * factor + 1;
    const double rate = factor * sampleRate;
    const double retuneLimit = 0.995 * rate / 2.0;
    const double* table = saturationTable;
    const double indexScale = saturationIndexScale;
    const double preampLimit = saturationRange / 2.0;
    const FirstOrder recordLow = firstOrderOf (recordLowPass);
    const FirstOrder recordHigh = firstOrderOf (recordHighPass);
    const FirstOrder outputHighPass = firstOrderOf (dcBlocker);
    const double c0 = outputPolynomial[0], c1 = outputPolynomial[1], c2 = outputPolynomial[2], c3 = outputPolynomial[3];
    const double clipLow = outputClipLow, clipHigh = outputClipHigh;
    const bool dropouts = dropoutsEnabled;
    const double threshold = dropoutThreshold;
    const double thresholdBelow = (double) dropoutThreshold - 1.0;
    const double thresholdAbove = (double) dropoutThreshold + 1.0;

    // All channel slots of an oscillator step together, so one sine serves every channel. Only
    // if some slot's time was set apart does each channel take its own step.
    const bool lockstep = sharesOneTime (humOscillator, n) && sharesOneTime (dropoutOscillator, n)
                          && sharesOneTime (wowLfos[0], n) && sharesOneTime (wowLfos[1], n)
                          && sharesOneTime (wowLfos[2], n);
    LocalPhase hum = localPhaseOf (humOscillator);
    LocalPhase dropoutPhase = localPhaseOf (dropoutOscillator);
    LocalPhase wow[3] = { localPhaseOf (wowLfos[0]), localPhaseOf (wowLfos[1]), localPhaseOf (wowLfos[2]) };

    MultiChannelRingBuffer& latencyRing = *latencyDelay;
    MultiChannelRingBuffer& interpolatorRing = *upsamplerHistory;
    MultiChannelRingBuffer& decimatorRing = *decimatorHistory;
    MultiChannelRingBuffer& wowRing = *wowFlutterDelay;
    MultiChannelRingBuffer* lines[3] = { headDelayLines[0], headDelayLines[1], headDelayLines[2] };
    const int lineLength = std::min ({ lines[0]->length, lines[1]->length, lines[2]->length });
    const int wowLength = wowRing.length;
    const double maxWowDelay = std::max (0, std::min (maxWowDelaySamples, wowLength - 1));

    auto& scratch = chainScratch;

    // The interpolation kernel tap-major, so that one input sample meets all phases at once.
    double kernelByTap[interpolatorTaps][4] {};
    for (int j = 0; j < interpolatorTaps; ++j)
        for (int k = 0; k < factor; ++k)
            kernelByTap[j][k] = polyphaseKernel[k * interpolatorTaps + j];

    for (int chunkStart = 0; chunkStart < numSamples; chunkStart += chainChunk)
    {
        const int chunkLength = std::min (chainChunk, numSamples - chunkStart);

        // Interpolation of the whole stretch: phase k of host sample m sits at input time
        // m - 16 + k / F. The ring is brought up to date afterwards.
        for (int ch = 0; ch < n; ++ch)
        {
            double* history = scratch.inputHistory[ch];
            const double* stored = interpolatorRing.data[ch] + interpolatorRing.writePosition[ch] + 1;
            std::copy (stored, stored + interpolatorTaps - 1, history);
            std::copy (inputBlock[ch].data() + chunkStart, inputBlock[ch].data() + chunkStart + chunkLength,
                       history + interpolatorTaps - 1);

            double* up = scratch.upsampled[ch];
            int i = 0;
            for (; i + 2 <= chunkLength; i += 2)
                interpolate<2> (kernelByTap, history + interpolatorTaps - 1 + i, factor, up + i * factor);
            for (; i < chunkLength; ++i)
                interpolate<1> (kernelByTap, history + interpolatorTaps - 1 + i, factor, up + i * factor);

            for (int i = 0; i < chunkLength; ++i)
            {
                interpolatorRing.store (ch, inputBlock[ch][(size_t) (chunkStart + i)]);
                interpolatorRing.advance (ch);
            }

            // The decimator's history in time order, oldest first; the new sub-samples follow.
            const double* oldest = decimatorRing.data[ch] + decimatorRing.writePosition[ch];
            std::copy (oldest, oldest + decimatorTaps, scratch.decimatorInput[ch]);
        }

        //==============================================================================
        // The tape path, host sample by host sample.
        for (int i = 0; i < chunkLength; ++i)
        {
            smoothingStep();
            updateTape();
            countTap();

            const double* s = smoothedValues;

            for (int ch = 0; ch < n; ++ch)
            {
                scratch.dryDelayed[ch][i] = *latencyRing.oldestBeforeStore (ch);
                latencyRing.store (ch, inputBlock[ch][(size_t) (chunkStart + i)]);
                latencyRing.advance (ch);
            }

            const double g = s[inputGain];
            const double send = s[tapeSend];
            const double floor = s[floorLevel];
            const double hr = s[headroom];
            const double headLimit = saturationRange * hr;
            const double fb = s[feedback];
            const double head1On = s[head1Active];
            const double dryMix = s[dryPreampMix];
            const double dryLevelGain = s[dryGain];
            const double echo = s[echoVolume];
            const double wowAmount = s[wowDepth];
            const FirstOrder hissFilter = firstOrderOf (hissShelf);
            const FirstOrder treble = firstOrderAt (s + trebleFilter);
            const FirstOrder bassCut = firstOrderAt (s + bassCutFilter);
            const SecondOrder lowShelf = secondOrderAt (s + bassShelf);
            const SecondOrder highShelf = secondOrderAt (s + trebleShelf);

            int delayWhole[3];
            double delayFraction[3];
            for (int head = 0; head < 3; ++head)
            {
                double d = s[headDelayOf (head)];
                d = d > 0.0 ? std::min (d, (double) (lineLength - 2)) : 0.0;
                delayWhole[head] = (int) d;
                delayFraction[head] = d - delayWhole[head];
            }

            // The three wow LFOs run at the one common rate.
            const double wowRateHz = s[wowRate];
            for (int lfo = 0; lfo < 3; ++lfo)
            {
                wowLfos[lfo].frequency = wowRateHz;
                wowLfos[lfo].period = 1.0 / wowRateHz;
                wow[lfo].radiansPerSecond = wowRateHz * twoPi;
                wow[lfo].period = wowLfos[lfo].period;
            }

            bool retune = false;
            double retuneDepth = 0.0;

            for (int k = 0; k < factor; ++k)
            {
                stepGlide();

                // The oscillators, once for all channels while they share one time. The hum
                // only matters while the floor is up, the wow only with depth, and the dropout
                // sine only while dropouts are on; their times run on regardless.
                double humValue[numSlots], wowSum[numSlots], dropoutValue[numSlots];
                if (lockstep)
                {
                    humValue[0] = floor != 0.0 ? humAmplitude * hum.value() : 0.0;
                    hum.advance();

                    double l[3] = { 0.0, 0.0, 0.0 };
                    for (int lfo = 0; lfo < 3; ++lfo)
                    {
                        if (wowAmount != 0.0)
                            l[lfo] = wow[lfo].value();
                        wow[lfo].advance();
                    }
                    wowSum[0] = (l[0] * 0.5 + 0.5) + (l[1] * 0.5 + 0.5) + (l[2] * 0.5 + 0.5);

                    dropoutValue[0] = dropouts ? dropoutPhase.value() : 0.0;
                    dropoutPhase.advance();
                }
                else
                {
                    for (int ch = 0; ch < n; ++ch)
                    {
                        humValue[ch] = humAmplitude * humOscillator.step (ch);
                        double l[3];
                        for (int lfo = 0; lfo < 3; ++lfo)
                            l[lfo] = wowLfos[lfo].step (ch);
                        wowSum[ch] = (l[0] * 0.5 + 0.5) + (l[1] * 0.5 + 0.5) + (l[2] * 0.5 + 0.5);
                        dropoutValue[ch] = dropoutOscillator.step (ch);
                    }
                }

                for (int ch = 0; ch < n; ++ch)
                {
                    const int slot = lockstep ? 0 : ch;
                    const double xs = scratch.upsampled[ch][i * factor + k];

                    // Preamp.
                    const double pre = xs * g;
                    const double h = pre * preampTrim;
                    double preampOut = saturate (table, indexScale, h, 2.0 * std::abs (h), preampLimit);
                    preampOut = recordLow.process (preampOut, recordLowPassState[3][ch][0]);
                    preampOut = recordHigh.process (preampOut, recordHighPassState[3][ch][0]);

                    // Hiss: the draws are exact multiples of 2^-31, so their sum is exact in
                    // integers as well as in doubles.
                    std::int64_t drawSum = 0;
                    for (int d = 0; d < numHissDraws; ++d)
                        drawSum += random.nextRaw();
                    const double hiss = hissScale * ((double) drawSum * Random::drawScale);
                    const double hissFiltered = hissFilter.process (hiss, hissShelfState[ch][0]);

                    // Send into the tape.
                    const double v = g * (xs + (hissFiltered + humValue[slot]) * floor) * send;

                    // Record chains and delay lines.
                    double record[3], played[3];
                    for (int head = 0; head < 3; ++head)
                    {
                        const double input = headFeedbackSignal[head][ch] + v;
                        double w = saturate (table, indexScale, input, std::abs (input) / hr, headLimit);
                        w = recordLow.process (w, recordLowPassState[head][ch][0]);
                        w = recordHigh.process (w, recordHighPassState[head][ch][0]);
                        record[head] = w;

                        MultiChannelRingBuffer& line = *lines[head];
                        int& position = line.writePosition[ch];
                        double* data = line.data[ch];
                        const int length = line.length;
                        data[position] = w;
                        data[position + length] = w;
                        const double r0 = data[position + length - delayWhole[head]];
                        const double r1 = data[position + length - delayWhole[head] - 1];
                        if (++position >= length)
                            position = 0;
                        played[head] = r0 + (r1 - r0) * delayFraction[head];
                    }

                    // Head outputs: head 1 passes its record signal straight while its delay is 0.
                    played[0] = record[0] + head1On * (played[0] - record[0]);

                    // Dropouts: near the crest of the 4 Hz sine the counter climbs; left in the
                    // retune zone, it drags the tape treble down with the sine.
                    if (dropouts)
                    {
                        const double c = std::clamp (dropoutValue[slot], 0.0, 1.0);
                        double& counter = dropoutCounter[ch];
                        if (c >= 0.95)
                        {
                            counter += 1.0;
                            if (counter == thresholdBelow)
                                counter += random.nextBipolar();
                        }
                        if (counter >= thresholdAbove)
                            counter = 0.0;
                        if (counter >= threshold)
                        {
                            retune = true;
                            retuneDepth = c;
                        }
                    }

                    // Tape tone, feedback and the echo sum.
                    double o[3];
                    for (int head = 0; head < 3; ++head)
                        o[head] = bassCut.process (treble.process (played[head], tapeTrebleState[head][ch][0]),
                                                   tapeBassState[head][ch][0]);

                    headFeedbackSignal[0][ch] = o[0] * fb * head1On;
                    headFeedbackSignal[1][ch] = o[1] * fb;
                    headFeedbackSignal[2][ch] = o[2] * fb;

                    const double e = o[0] * s[headPanOf (0, ch)] * s[headGainOf (0, ch)]
                                     + o[1] * s[headPanOf (1, ch)] * s[headGainOf (1, ch)]
                                     + o[2] * s[headPanOf (2, ch)] * s[headGainOf (2, ch)];

                    // Wow and flutter.
                    double depth = wowSum[slot] * wowAmount;
                    depth = depth > 0.0 ? std::min (depth, maxWowDelay) : 0.0;
                    const int depthWhole = (int) depth;
                    double wowed;
                    {
                        int& position = wowRing.writePosition[ch];
                        double* data = wowRing.data[ch];
                        data[position] = e;
                        data[position + wowLength] = e;
                        const double r0 = data[position + wowLength - depthWhole];
                        const double r1 = data[position + wowLength - depthWhole - 1];
                        if (++position >= wowLength)
                            position = 0;
                        wowed = r0 + (r1 - r0) * (depth - depthWhole);
                    }

                    const double wet = highShelf.process (lowShelf.process (wowed, bassShelfState[ch]), trebleShelfState[ch]);
                    const double dry = pre + dryMix * (preampOut - pre);

                    scratch.decimatorInput[ch][decimatorTaps + i * factor + k] = dry * dryLevelGain + wet * echo;
                }
            }

            // Only the last retune of the host sample survives to the next smoothing step.
            if (retune)
            {
                const double fc = retuneDepth * (s[trebleCutoff] - 10.0) + 10.0;
                const double w = twoPi * std::min (fc, retuneLimit) / rate;
                const double sn = std::sin (w), cs = std::cos (w), den = sn + 1.0 + cs;
                targetValues[trebleFilter] = sn / den;
                targetValues[trebleFilter + 1] = sn / den;
                targetValues[trebleFilter + 2] = (sn - 1.0 - cs) / den;
                targetValues[trebleFilter + 3] = 0.0;
                targetValues[trebleFilter + 4] = 0.0;
            }

            double* gains = scratch.outputGains[i];
            gains[0] = s[power];
            gains[1] = s[reverbLevel];
            gains[2] = s[outputDrive];
            gains[3] = s[outputOn];
        }

        //==============================================================================
        // Host rate: decimation (the kernel meets the ring before each host sample's new
        // sub-samples), reverb, output stage, power cross-fade and the meter.
        for (int ch = 0; ch < n; ++ch)
        {
            int i = 0;
            for (; i + 4 <= chunkLength; i += 4)
                decimate<4> (prototypeKernel, decimatorTaps, scratch.decimatorInput[ch], factor, i, scratch.decimated[ch] + i);
            for (; i < chunkLength; ++i)
                decimate<1> (prototypeKernel, decimatorTaps, scratch.decimatorInput[ch], factor, i, scratch.decimated[ch] + i);
        }

        for (int i = 0; i < chunkLength; ++i)
        {
            const double* gains = scratch.outputGains[i];
            double candidate = 0.0;

            for (int ch = 0; ch < n; ++ch)
            {
                const double dec = scratch.decimated[ch][i];
                double y = (dec + (double) reverbOutput[ch][(size_t) (chunkStart + i)] * gains[1]) / gains[2] * gains[3];
                y = y > clipHigh ? clipHigh : (y >= clipLow ? y : (y < clipLow ? clipLow : 0.0));
                const double c = c0 + c1 * y + c2 * y * y + c3 * y * y * y;
                const double z = outputHighPass.process (c, dcBlockerState[ch]);

                candidate = std::max (candidate, std::abs (z * meterGain));

                const double dry = scratch.dryDelayed[ch][i];
                out[ch][chunkStart + i] = (Sample) (dry + gains[0] * (z - dry));
            }

            detectorUpdate (candidate);
        }

        for (int ch = 0; ch < n; ++ch)
        {
            const double* fresh = scratch.decimatorInput[ch] + decimatorTaps;
            for (int m = 0; m < chunkLength * factor; ++m)
            {
                decimatorRing.store (ch, fresh[m]);
                decimatorRing.advance (ch);
            }
        }
    }

    if (lockstep)
    {
        for (int ch = 0; ch < n; ++ch)
        {
            humOscillator.time[ch] = hum.t;
            dropoutOscillator.time[ch] = dropoutPhase.t;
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
