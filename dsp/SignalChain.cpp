#include "dsp/KV637Dsp.h"

#include <algorithm>

namespace VLM
{

// Minimal signal chain: the input delayed by the latency, crossfaded by the power switch.
template <typename Sample>
void KV637Dsp::processBlock (int numSamples, const Sample* const* inputs, Sample* const* outputs) noexcept
{
    const int n = std::min ({ numInputChannels, numOutputChannels, (int) numSlots });
    if (! isReady || n < 1 || numSamples < 1)
        return;

    auto& ring = *latencyDelay;
    for (int i = 0; i < numSamples; ++i)
    {
        for (int ch = 0; ch < n; ++ch)
        {
            const double x = (double) inputs[ch][i];
            const double y = *ring.oldestBeforeStore (ch);
            ring.store (ch, x);
            ring.advance (ch);
            outputs[ch][i] = (Sample) y;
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
