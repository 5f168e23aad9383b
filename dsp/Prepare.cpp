#include "dsp/KV637Dsp.h"

#include <algorithm>

namespace VLM
{

// Minimal preparation: stores the configuration and sizes the latency ring and the block
// vectors. The full reconfiguration replaces this.
void KV637Dsp::prepare (double newSampleRate, int newMaximumBlockSize, int newNumInputs, int newNumOutputs)
{
    const bool changed = ! (newSampleRate == sampleRate) || newMaximumBlockSize != maximumBlockSize
                         || newNumInputs != numInputChannels || newNumOutputs != numOutputChannels;
    if (changed)
        reconfigure (newSampleRate, newMaximumBlockSize, newNumInputs, newNumOutputs);

    std::copy (std::begin (targetValues), std::end (targetValues), std::begin (smoothedValues));
    clearSignalState();
}

void KV637Dsp::reconfigure (double newSampleRate, int newMaximumBlockSize, int newNumInputs, int newNumOutputs)
{
    isReady = false;
    maximumBlockSize = newMaximumBlockSize;
    sampleRate = newSampleRate;
    numInputChannels = newNumInputs;
    numOutputChannels = newNumOutputs;
    const int n = std::clamp (std::min (newNumInputs, newNumOutputs), 0, (int) numSlots);

    latencyDelay = latencyDelay->reallocate (n, 32);
    for (int slot = 0; slot < numSlots; ++slot)
    {
        inputBlock[slot].assign ((size_t) std::max (0, newMaximumBlockSize), 0.0);
        reverbInput[slot].assign ((size_t) std::max (0, newMaximumBlockSize), 0.0f);
        reverbOutput[slot].assign ((size_t) std::max (0, newMaximumBlockSize), 0.0f);
    }
    oversamplingFactor = sampleRate < 50000 ? 4 : (sampleRate < 100000 ? 2 : 1);
    tapRunning = false;
    bpm = 120.0;
    resetDspState();
    isReady = true;
}

void KV637Dsp::prepareImpulseResponse() {}

void KV637Dsp::clearSignalState() noexcept
{
    for (auto* ring : { upsamplerHistory, decimatorHistory, latencyDelay, irUpsamplerHistory, irDecimatorHistory,
                        headDelayLines[0], headDelayLines[1], headDelayLines[2], wowFlutterDelay })
        if (ring != nullptr)
            ring->clear();
    vuLevel.store (0.0, std::memory_order_relaxed);
    std::fill (std::begin (vuState), std::end (vuState), 0.0);
}

} // namespace VLM
