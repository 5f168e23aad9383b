#include "dsp/KV637Dsp.h"

#include <algorithm>
#include <cmath>

namespace VLM
{

double KV637Dsp::interpolateTable (const double* table, int numEntries, double v) noexcept
{
    const double position = v < 0.0 ? 0.0 : (v > 1.0 ? (double) (numEntries - 1) : v * (numEntries - 1));
    const int i = (int) position;
    return table[i] + (table[std::min (i, numEntries - 2) + 1] - table[i]) * (position - i);
}

double KV637Dsp::levelToGain (float value) noexcept
{
    static constexpr double levelDbTable[] = { -60.0, 0.0, 12.0 };
    if (value <= 1.0e-5f)
        return 0.0;
    return std::pow (10.0, interpolateTable (levelDbTable, value) / 20.0);
}

void KV637Dsp::setParameter (int index, float value)
{
    if (index == 0)
    {
        isPowerOn.store (value > 0.5f, std::memory_order_relaxed);
        targetValues[SmoothedParam::power] = value > 0.5f ? 1.0 : 0.0;
    }
}

void KV637Dsp::resetDspState()
{
    isPowerOn.store (true, std::memory_order_relaxed);
    targetValues[SmoothedParam::power] = 1.0;
    targetValues[SmoothedParam::inputGain] = 1.0;
}

void KV637Dsp::updateHeadGains() {}

} // namespace VLM
