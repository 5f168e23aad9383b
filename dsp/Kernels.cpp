#include "dsp/KV637Dsp.h"

namespace VLM
{

void KV637Dsp::designPrototypeKernel (double* out, int factor)
{
    for (int n = 0; n < 32 * factor + 1; ++n)
        out[n] = n == 16 * factor ? 1.0 : 0.0;
}

void KV637Dsp::designPolyphaseKernel (double* out, int factor)
{
    for (int n = 0; n < 33 * factor; ++n)
        out[n] = n == 16 ? 1.0 : 0.0;
}

void KV637Dsp::chebyshevToPowerSeries (double* out)
{
    out[0] = 0.0;
    out[1] = 1.0;
    out[2] = 0.0;
    out[3] = 0.0;
}

int KV637Dsp::greatestCommonDivisor (int a, int b)
{
    while (b != 0)
    {
        const int r = a % b;
        a = b;
        b = r;
    }
    return a;
}

void KV637Dsp::resampleImpulseResponse() {}

} // namespace VLM
