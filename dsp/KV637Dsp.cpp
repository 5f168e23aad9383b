/*
 * Sets up and tears down the tape-echo engine, delays the input while the host bypasses, and
 * answers the meter. The constructor makes the ring objects that the destructor releases through
 * freeRings. The bypass path runs on one of them, latencyDelay, and depends on the channel count
 * and isReady flag that preparing sets. The meter shares only two atomics with the audio thread,
 * so it needs no lock.
 */
#include "dsp/KV637Dsp.h"

#include <algorithm>
#include <cmath>

namespace VLM
{

KV637Dsp::KV637Dsp (EngineOwner& owner)
    : BaseDsp (owner)
{
    for (auto* osc : { &humOscillator, &wowLfos[0], &wowLfos[1], &wowLfos[2], &dropoutOscillator })
    {
        osc->increment = 1.0 / 44100.0;
        osc->period = 1.0;
        osc->frequency = 1.0;
        osc->phaseOffset = 0.0;
    }

    tapRunning = true; // the first reconfiguring prepare clears it
    tapPending = false;
    tapInterval = 0.0;

    // These are raw owning pointers: a ring added here must also join the list in freeRings.
    upsamplerHistory = new MultiChannelRingBuffer();
    decimatorHistory = new MultiChannelRingBuffer();
    latencyDelay = new MultiChannelRingBuffer();
    irUpsamplerHistory = new MultiChannelRingBuffer();
    irDecimatorHistory = new MultiChannelRingBuffer();
    wowFlutterDelay = new MultiChannelRingBuffer();
    for (auto*& line : headDelayLines)
        line = new MultiChannelRingBuffer();

    latencySamples = 32;
    numSmoothedValues = numSmoothed;

    resetDspState();
}

KV637Dsp::~KV637Dsp()
{
    freeRings();
}

void KV637Dsp::freeRings() noexcept
{
    // The list holds the addresses of the members, so that each can be set to null and a second
    // call finds nothing to free. freeChain needs the ring alive and so comes before the delete.
    for (auto** ring : { &upsamplerHistory, &decimatorHistory, &latencyDelay, &irUpsamplerHistory, &irDecimatorHistory,
                         &wowFlutterDelay, &headDelayLines[0], &headDelayLines[1], &headDelayLines[2] })
    {
        if (*ring != nullptr)
        {
            (*ring)->freeChain();
            delete *ring;
            *ring = nullptr;
        }
    }
}

//==============================================================================
template <typename Sample>
void KV637Dsp::processBypassedBlock (int numSamples, const Sample* const* inputs, Sample* const* outputs) noexcept
{
    // The ring holds min(inputs, outputs) channels; never walk more than that.
    const int c = std::min (numOutputChannels, latencyDelay != nullptr ? latencyDelay->numChannels : 0);
    // Returns before touching the ring or the outputs. With one input and two outputs c is 1, so
    // inputs[1] is never read.
    if (c <= 0 || numSamples <= 0 || ! isReady)
        return;

    const Sample* in[numSlots];
    Sample* out[numSlots];
    // Keeps the copies below inside the eight entries of in and out.
    const int channels = std::min (c, (int) numSlots);
    for (int ch = 0; ch < channels; ++ch)
    {
        in[ch] = inputs[ch];
        out[ch] = outputs[ch];
    }

    auto& ring = *latencyDelay;
    for (int k = 0; k < numSamples; ++k)
    {
        for (int ch = 0; ch < channels; ++ch)
        {
            // A sample that is not finite enters the shared ring as 0, so that it cannot
            // reach the dry side of the processed signal later.
            const double raw = (double) in[ch][k];
            const double x = std::isfinite (raw) ? raw : 0.0;
            // Taken before x is stored, so the output is an earlier sample. The input was read
            // before that too, which lets a channel's input and output be the same array.
            const double y = *ring.oldestBeforeStore (ch);
            ring.store (ch, x);
            ring.advance (ch);
            out[ch][k] = (Sample) y;
        }
    }
}

void KV637Dsp::processBypassed (int numSamples, const float* const* inputs, float* const* outputs)
{
    processBypassedBlock (numSamples, inputs, outputs);
}

void KV637Dsp::processBypassed (int numSamples, const double* const* inputs, double* const* outputs)
{
    processBypassedBlock (numSamples, inputs, outputs);
}

// The meter id is ignored: there is one level for all.
double KV637Dsp::getMeterValue (int)
{
    if (! isPowerOn.load (std::memory_order_relaxed))
        return 0.0;

    const double level = vuLevel.load (std::memory_order_relaxed);
    // A level of 1.3 reads as 1. The detour through float rounds the result to single precision.
    return (double) (float) std::clamp (level, 0.0, 1.0);
}

} // namespace VLM
