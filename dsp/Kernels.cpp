#include "dsp/KV637Dsp.h"

#include "dsp/Constants.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace VLM
{

namespace
{
    using Constants::pi;
    using Constants::twoPi;
    constexpr double sincThreshold = 2.220446049250313e-16;      // 2^-52
    constexpr double chebyshevAcoshOfRipple = 8.982453499564576; // acosh (10^(72/20))
    constexpr double chebyshevScale = 0.0005023772863019159;     // 2 / 10^(72/20)

    /** The sinc s(n) and the 72 dB Dolph-Chebyshev window W(n) of the low-pass for a rate
        factor, N = 32F + 1 taps each, and the cutoff a in radians per sample. */
    struct LowPassDesign
    {
        explicit LowPassDesign (int factor)
            : numTaps (32 * factor + 1),
              centre (16 * factor),
              cutoff (factor == 1 ? pi : 2.9845130209103035 / factor),
              sinc ((size_t) numTaps),
              window ((size_t) numTaps)
        {
            for (int n = 0; n < numTaps; ++n)
            {
                const double x = cutoff * (n - centre);
                sinc[(size_t) n] = std::abs (x) <= sincThreshold ? 1.0 : std::sin (x) / x;
            }

            designWindow();
        }

        const int numTaps;
        const int centre;
        const double cutoff;
        std::vector<double> sinc;
        std::vector<double> window;

    private:
        void designWindow()
        {
            const int N = numTaps;
            const int m = centre;
            const double x0 = std::cosh (chebyshevAcoshOfRipple / (N - 1));

            std::vector<double> c ((size_t) m + 1, 0.0);
            double sumOfC = 0.0;
            for (int k = 1; k <= m; ++k)
            {
                const double y = x0 * std::cos (k * pi / N);
                c[(size_t) k] = std::abs (y) <= 1.0 ? std::cos ((N - 1) * std::acos (y))
                                                    : std::cosh ((N - 1) * std::log (y + std::sqrt (y * y - 1.0)));
                sumOfC += c[(size_t) k];
            }

            // cos (k (n - m) 2 pi / N) only depends on k |n - m| modulo N: one table of N
            // cosines replaces the N^2 / 4 evaluations of the window sum.
            std::vector<double> cosine ((size_t) N);
            for (int j = 0; j < N; ++j)
                cosine[(size_t) j] = std::cos (j * twoPi / N);

            const double denominator = 1.0 + chebyshevScale * sumOfC;

            // Four distances at a time keep several independent sums in flight.
            int d = 0;
            for (; d + 3 <= m; d += 4)
            {
                double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
                int i0 = 0, i1 = 0, i2 = 0, i3 = 0;
                for (int k = 1; k <= m; ++k)
                {
                    i0 += d;
                    i1 += d + 1;
                    i2 += d + 2;
                    i3 += d + 3;
                    i0 -= i0 >= N ? N : 0;
                    i1 -= i1 >= N ? N : 0;
                    i2 -= i2 >= N ? N : 0;
                    i3 -= i3 >= N ? N : 0;
                    const double ck = c[(size_t) k];
                    s0 += ck * cosine[(size_t) i0];
                    s1 += ck * cosine[(size_t) i1];
                    s2 += ck * cosine[(size_t) i2];
                    s3 += ck * cosine[(size_t) i3];
                }
                setWindow (d, s0, denominator);
                setWindow (d + 1, s1, denominator);
                setWindow (d + 2, s2, denominator);
                setWindow (d + 3, s3, denominator);
            }

            for (; d <= m; ++d)
            {
                double s = 0.0;
                int i = 0;
                for (int k = 1; k <= m; ++k)
                {
                    i += d;
                    i -= i >= N ? N : 0;
                    s += c[(size_t) k] * cosine[(size_t) i];
                }
                setWindow (d, s, denominator);
            }
        }

        // The window is symmetric about the centre; at the centre every cosine is 1, so the
        // sum equals the denominator's and the value is exactly 1.
        void setWindow (int distance, double sum, double denominator)
        {
            const double w = (1.0 + chebyshevScale * sum) / denominator;
            window[(size_t) (centre - distance)] = w;
            window[(size_t) (centre + distance)] = w;
        }
    };
} // namespace

void KV637Dsp::designPrototypeKernel (double* out, int factor)
{
    if (factor < 1)
        return;

    const LowPassDesign design (factor);
    const double gain = design.cutoff / pi;

    for (int n = 0; n < design.numTaps; ++n)
        out[n] = design.sinc[(size_t) n] * gain * design.window[(size_t) n];
}

void KV637Dsp::designPolyphaseKernel (double* out, int factor)
{
    if (factor < 1)
        return;

    const LowPassDesign design (factor);
    const double gain = factor * design.cutoff / pi;

    for (int p = 0; p < factor; ++p)
    {
        for (int j = 0; j < 33; ++j)
        {
            const int n = j * factor + p;
            out[p * 33 + j] = n <= design.numTaps - 1 ? design.sinc[(size_t) n] * gain * design.window[(size_t) n] : 0.0;
        }
    }
}

void KV637Dsp::chebyshevToPowerSeries (double* out)
{
    static const double outputChebyshevCoefficients[4] = { 0.0, 1.0, 0.0006839116472814292, -1.0115794542598961e-05 };
    const auto* a = outputChebyshevCoefficients;

    out[0] = a[0] - a[2];
    out[1] = a[1] - 3.0 * a[3];
    out[2] = 2.0 * a[2];
    out[3] = 4.0 * a[3];
}

int KV637Dsp::greatestCommonDivisor (int a, int b)
{
    while (b != 0)
    {
        const int r = b == -1 ? 0 : a % b; // a % -1 is 0; spelled out because INT_MIN % -1 overflows
        a = b;
        b = r;
    }
    return a;
}

//==============================================================================
namespace
{
    /** Interpolation only (M = 1): each input sample yields L outputs, one per phase of the
        33-tap polyphase kernel over the input's last 33 samples. */
    std::vector<float> interpolate (const std::vector<float>& src, const double* polyphase, int L)
    {
        const size_t N = src.size();
        constexpr int taps = 33;

        // Tap-major copy of the kernel, so that all phases of one tap lie side by side.
        std::vector<double> byTap ((size_t) taps * (size_t) L);
        for (int p = 0; p < L; ++p)
            for (int t = 0; t < taps; ++t)
                byTap[(size_t) t * (size_t) L + (size_t) p] = polyphase[p * 33 + t];

        // 32 zeros ahead of the input stand for the empty history.
        std::vector<double> x ((size_t) (taps - 1) + N, 0.0);
        std::copy (src.begin(), src.end(), x.begin() + (taps - 1));

        std::vector<float> out (N * (size_t) L);
        std::vector<double> acc ((size_t) L);

        for (size_t i = 0; i < N; ++i)
        {
            const double* newest = x.data() + i + (taps - 1); // age 0; age t at newest[-t]
            std::fill (acc.begin(), acc.end(), 0.0);

            for (int t = 0; t < taps; ++t)
            {
                const double v = newest[-t];
                const double* k = byTap.data() + (size_t) t * (size_t) L;
                for (int p = 0; p < L; ++p)
                    acc[(size_t) p] += k[p] * v;
            }

            float* y = out.data() + i * (size_t) L;
            for (int p = 0; p < L; ++p)
                y[p] = (float) acc[(size_t) p];
        }

        return out;
    }

    /** Decimation only (L = 1). Output i reads the history as it stands before block i is
        stored: tap 0 meets the oldest kept sample (index iM - T), tap t >= 1 the sample of age
        t - 1 (index iM - t). */
    std::vector<float> decimate (const std::vector<float>& src, const double* prototype, int M)
    {
        const size_t N = src.size();
        const size_t T = (size_t) M * 32 + 1;
        const size_t count = N / (size_t) M;

        std::vector<double> x (T + N, 0.0); // T zeros stand for the empty history
        std::copy (src.begin(), src.end(), x.begin() + (std::ptrdiff_t) T);

        std::vector<float> out (count);
        for (size_t i = 0; i < count; ++i)
        {
            const double* stored = x.data() + T + i * (size_t) M; // stored[-a - 1] has age a
            double y = prototype[0] * stored[-(std::ptrdiff_t) T];
            for (size_t t = 1; t < T; ++t)
                y += prototype[t] * stored[-(std::ptrdiff_t) t];
            out[i] = (float) y;
        }

        return out;
    }

    /** Interpolation by L followed by decimation by M, done in one pass. Both stages are
        linear, so the output is the input convolved with one combined kernel h (the
        interpolator's impulse response at the L-fold rate, convolved with the decimator's),
        read at every M-th position of the L-fold rate. Only the products that land on an
        output are computed: about 33 + 32M/L per output sample instead of 33L + 32L per input
        sample. The intermediate signal is not rounded to float here, which is the only
        difference from running the two stages one after the other. */
    std::vector<float> resampleInOnePass (const std::vector<float>& src, const double* polyphase, const double* prototype, int L,
                                          int M)
    {
        const size_t N = src.size();
        const size_t T = (size_t) M * 32 + 1;
        const size_t interpolatorLength = (size_t) 33 * (size_t) L;

        // Interpolator at the L-fold rate: g[u L + p] = phase p, tap u.
        std::vector<double> g (interpolatorLength);
        for (int p = 0; p < L; ++p)
            for (int u = 0; u < 33; ++u)
                g[(size_t) u * (size_t) L + (size_t) p] = polyphase[p * 33 + u];

        // Decimator as a delay kernel: the taps 1 .. T - 1 act at lags 1 .. T - 1 and tap 0 at
        // lag T (the oldest kept sample); nothing acts at lag 0.
        std::vector<double> d (T + 1, 0.0);
        for (size_t lag = 1; lag < T; ++lag)
            d[lag] = prototype[lag];
        d[T] = prototype[0];

        const size_t combinedLength = interpolatorLength + T;
        std::vector<double> h (combinedLength, 0.0);
        for (size_t n = 0; n < interpolatorLength; ++n)
        {
            const double gn = g[n];
            double* target = h.data() + n;
            for (size_t lag = 0; lag <= T; ++lag)
                target[lag] += gn * d[lag];
        }

        // Output i = sum over k of h[iM - kL] src[k]. With b = floor (iM / L) and phase
        // phi = iM - bL the taps are h[phi + jL] against src[b - j]; each phase's taps are
        // stored in reverse so that the sum runs over ascending addresses of both arrays.
        const size_t J = (combinedLength + (size_t) L - 1) / (size_t) L;
        std::vector<double> phases ((size_t) L * J, 0.0);
        for (size_t phi = 0; phi < (size_t) L; ++phi)
            for (size_t j = 0; j < J; ++j)
                if (phi + j * (size_t) L < combinedLength)
                    phases[phi * J + (J - 1 - j)] = h[phi + j * (size_t) L];

        std::vector<double> x (J + N, 0.0); // J zeros stand for the empty history
        std::copy (src.begin(), src.end(), x.begin() + (std::ptrdiff_t) J);

        const size_t count = N * (size_t) L / (size_t) M;
        std::vector<float> out (count);

        for (size_t i = 0; i < count; ++i)
        {
            const std::uint64_t position = (std::uint64_t) i * (std::uint64_t) M;
            const size_t b = (size_t) (position / (std::uint64_t) L);
            const size_t phi = (size_t) (position - (std::uint64_t) b * (std::uint64_t) L);

            const double* k = phases.data() + phi * J;
            const double* s = x.data() + b + 1; // s[J - 1 - j] = src[b - j]

            double a0 = 0.0, a1 = 0.0, a2 = 0.0, a3 = 0.0;
            size_t r = 0;
            for (; r + 4 <= J; r += 4)
            {
                a0 += k[r] * s[r];
                a1 += k[r + 1] * s[r + 1];
                a2 += k[r + 2] * s[r + 2];
                a3 += k[r + 3] * s[r + 3];
            }
            for (; r < J; ++r)
                a0 += k[r] * s[r];

            out[i] = (float) ((a0 + a1) + (a2 + a3));
        }

        return out;
    }
} // namespace

void KV637Dsp::resampleImpulseResponse()
{
    const int L = irUpsampleFactor;
    const int M = irDownsampleFactor;

    // The kernel arrays hold factors up to maxResampleFactor; prepare never asks for more.
    if (L > maxResampleFactor || M > maxResampleFactor)
        return;

    const std::vector<float> src (impulseResponse);

    designPolyphaseKernel (irPolyphaseKernel, L);
    designPrototypeKernel (irPrototypeKernel, M);

    irUpsamplerHistory = irUpsamplerHistory->reallocate (1, 33);
    irDecimatorHistory = irDecimatorHistory->reallocate (1, std::max (M, 0) * 32 + 1);

    if (L < 2 && M < 2)
        impulseResponse = src;
    else if (M < 2)
        impulseResponse = interpolate (src, irPolyphaseKernel, L);
    else if (L < 2)
        impulseResponse = decimate (src, irPrototypeKernel, M);
    else
        impulseResponse = resampleInOnePass (src, irPolyphaseKernel, irPrototypeKernel, L, M);
}

} // namespace VLM
