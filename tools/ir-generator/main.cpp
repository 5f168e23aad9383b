/*
    kv637-ir-generator: writes the reverb's two impulse responses, impulseResponse44k.f32 and
    impulseResponse48k.f32 (raw little-endian float32, mono), into the folder given on the
    command line, and prints what it measured on them.

    Model: a tank of three springs driven in parallel, each run at the table's own rate as a
    digital waveguide. A crossing of a spring is a cascade of stretched first-order allpass
    sections (dispersion: the group delay rises from the bass up to the transition frequency
    near 4.4 kHz, so every arrival is a rising chirp) followed by a pure delay. The pickup hears
    each arrival at the far end; the wave reflects there and at the driver, losing a little level
    and more treble on every round trip, so the chirps repeat every 52 - 68 ms, smear more on
    each pass and merge into a dense tail. A few lossless scattering junctions at seeded points
    along each coil reflect some per cent of both waves, which fills the gaps between the chirps.
    Driver and pickup band-limit the tank to about 100 Hz - 4.5 kHz with a lift near 2 kHz.

    Placement: the response is shifted so that its largest sample lands on the required index
    (leading silence below -80 dB is dropped, or silence added), an exponential envelope is
    solved for so that the backward-integrated energy falls 60 dB at 1.83 s, the last 50 ms are
    faded out, the peak is normalised to its required value and values below 1e-30 become 0.

    Everything is computed in double with the basic operations and exactly rounded ones
    (sqrt, floor, ldexp); the exponential and the sines are this file's own series; random choices
    come from a fixed-seed splitmix64, so the output is the same bytes on every platform
    with IEEE double arithmetic (x86-64, and i386 with SSE2 maths).
*/

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{

//==============================================================================
// Portable elementary functions: results depend on nothing but IEEE arithmetic.

constexpr double pi = 3.14159265358979323846;

double portableExp (double x)
{
    if (x < -700.0)
        return 0.0;

    // x = k ln2 + r with |r| <= ln2 / 2; ln 2 split in two so that k * ln2Hi is exact.
    constexpr double invLn2 = 1.44269504088896338700;
    constexpr double ln2Hi = 6.93147180369123816490e-01;
    constexpr double ln2Lo = 1.90821492927058770002e-10;
    const double k = std::floor (x * invLn2 + 0.5);
    const double r = (x - k * ln2Hi) - k * ln2Lo;

    double sum = 1.0;
    for (int n = 16; n >= 1; --n)
        sum = 1.0 + sum * r / n;

    return std::ldexp (sum, (int) k);
}

// sin and cos for |x| up to a few times pi, reduced by quarter turns.
void portableSinCos (double x, double& s, double& c)
{
    constexpr double invHalfPi = 6.36619772367581382433e-01;
    constexpr double halfPiHi = 1.57079632673412561417e+00;
    constexpr double halfPiLo = 6.07710050650619224932e-11;
    const double k = std::floor (x * invHalfPi + 0.5);
    const double r = (x - k * halfPiHi) - k * halfPiLo;
    const double r2 = r * r;

    double sr = 1.0, cr = 1.0;
    for (int n = 20; n >= 2; n -= 2)
    {
        sr = 1.0 - sr * r2 / ((n + 1) * n);
        cr = 1.0 - cr * r2 / (n * (n - 1));
    }
    sr *= r;

    const auto quadrant = ((long long) k % 4 + 4) % 4;
    switch (quadrant)
    {
        case 0:
            s = sr;
            c = cr;
            break;
        case 1:
            s = cr;
            c = -sr;
            break;
        case 2:
            s = -sr;
            c = -cr;
            break;
        default:
            s = -cr;
            c = sr;
            break;
    }
}

double decibelsToGain (double dB)
{
    return portableExp (dB * 0.11512925464970228420);
} // ln 10 / 20

//==============================================================================
/** splitmix64: a fixed, well-mixed sequence from a 64-bit seed. */
struct SplitMix64
{
    std::uint64_t state;

    std::uint64_t next()
    {
        std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }

    /** Uniform in [0, 1) from the top 53 bits. */
    double uniform() { return (double) (next() >> 11) * (1.0 / 9007199254740992.0); }

    double uniform (double low, double high) { return low + (high - low) * uniform(); }
};

//==============================================================================
/** A biquad in transposed direct form II, designed by the bilinear transform. */
struct Biquad
{
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double z1 = 0, z2 = 0;

    double process (double x)
    {
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }

    static Biquad normalised (double b0, double b1, double b2, double a0, double a1, double a2)
    {
        Biquad f;
        f.b0 = b0 / a0;
        f.b1 = b1 / a0;
        f.b2 = b2 / a0;
        f.a1 = a1 / a0;
        f.a2 = a2 / a0;
        return f;
    }

    static Biquad lowPass (double rate, double frequency, double q)
    {
        double s, c;
        portableSinCos (2.0 * pi * frequency / rate, s, c);
        const double alpha = s / (2.0 * q);
        return normalised ((1 - c) * 0.5, 1 - c, (1 - c) * 0.5, 1 + alpha, -2 * c, 1 - alpha);
    }

    static Biquad highPass (double rate, double frequency, double q)
    {
        double s, c;
        portableSinCos (2.0 * pi * frequency / rate, s, c);
        const double alpha = s / (2.0 * q);
        return normalised ((1 + c) * 0.5, -(1 + c), (1 + c) * 0.5, 1 + alpha, -2 * c, 1 - alpha);
    }

    static Biquad peak (double rate, double frequency, double q, double gainDb)
    {
        double s, c;
        portableSinCos (2.0 * pi * frequency / rate, s, c);
        const double alpha = s / (2.0 * q);
        const double A = portableExp (gainDb * 0.05756462732485114210); // 10^(dB / 40)
        return normalised (1 + alpha * A, -2 * c, 1 - alpha * A, 1 + alpha / A, -2 * c, 1 - alpha / A);
    }
};

/** Butterworth low-pass of even order as a chain of biquads. */
std::vector<Biquad> butterworthLowPass (double rate, double frequency, int order)
{
    std::vector<Biquad> sections;
    for (int k = 0; k < order / 2; ++k)
    {
        double s, c;
        portableSinCos (pi * (2 * k + 1) / (2.0 * order), s, c);
        sections.push_back (Biquad::lowPass (rate, frequency, 1.0 / (2.0 * s)));
    }
    return sections;
}

//==============================================================================
/** A delay line read and written at whole-sample delays up to its length. */
struct DelayLine
{
    std::vector<double> buffer;
    int writeIndex = 0;

    explicit DelayLine (int maximumDelay)
        : buffer ((size_t) maximumDelay + 1, 0.0)
    {
    }

    void push (double x)
    {
        writeIndex = writeIndex + 1 == (int) buffer.size() ? 0 : writeIndex + 1;
        buffer[(size_t) writeIndex] = x;
    }

    /** The sample pushed `delay` pushes ago (0 = the latest). */
    double& at (int delay)
    {
        int i = writeIndex - delay;
        if (i < 0)
            i += (int) buffer.size();
        return buffer[(size_t) i];
    }
};

/** A cascade of allpass sections (a + z^-K) / (1 + a z^-K): the first-order allpass stretched
    by K. Its group delay rises from K(1-a)/(1+a) at DC to K(1+a)/(1-a) at rate / (2K) and
    repeats above, so the output is low-passed at that transition frequency. */
struct DispersionChain
{
    int stretch, sections;
    double coefficient;
    std::vector<double> inputs, outputs; // K past samples per section
    int position = 0;

    DispersionChain (int k, int m, double a)
        : stretch (k),
          sections (m),
          coefficient (a),
          inputs ((size_t) (k * m), 0.0),
          outputs ((size_t) (k * m), 0.0)
    {
    }

    double process (double x)
    {
        for (int m = 0; m < sections; ++m)
        {
            const auto i = (size_t) (m * stretch + position);
            const double y = coefficient * (x - outputs[i]) + inputs[i];
            inputs[i] = x;
            outputs[i] = y;
            x = y;
        }
        position = position + 1 == stretch ? 0 : position + 1;
        return x;
    }
};

//==============================================================================
struct SpringDesign
{
    double transitSeconds; // arrival of the bass front after one crossing
    double allpass;        // coefficient of the stretched allpass
    double spreadSeconds;  // chirp length of one crossing (group delay DC -> transition)
    double outputGain;
    std::uint64_t seed; // scatterer positions and strengths
};

constexpr SpringDesign springDesigns[] = {
    { 0.0262, 0.36, 0.030, 0.70, 0x6b76363337a11ull },
    { 0.0285, 0.39, 0.036, -1.00, 0x6b76363337a12ull },
    { 0.0342, 0.33, 0.042, 0.78, 0x6b76363337a13ull },
};

constexpr double transitionFrequency = 4400.0; // where the stretched allpasses turn
constexpr double designDecaySeconds = 2.0;     // loop loss per second as a T60, before calibration
constexpr double trebleDampingHz = 3000.0;     // one-pole corner of the round-trip loss
constexpr int scatterersPerSpring = 6;

class Spring
{
public:
    Spring (const SpringDesign& d, double rate, int stretch)
        : forwardChain (stretch, sectionCount (d, rate, stretch), d.allpass),
          backwardChain (stretch, sectionCount (d, rate, stretch), d.allpass),
          transit (pureDelay (d, rate, stretch)),
          forward (transit),
          backward (transit),
          outputGain (d.outputGain)
    {
        const double roundTripSeconds = 2.0 * d.transitSeconds;
        loopGain = decibelsToGain (-60.0 * roundTripSeconds / designDecaySeconds);
        dampingPole = portableExp (-2.0 * pi * trebleDampingHz / rate);
        dcBlockPole = portableExp (-2.0 * pi * 30.0 / rate);

        SplitMix64 random { d.seed };
        for (int j = 0; j < scatterersPerSpring; ++j)
        {
            Scatterer s;
            s.distance = 1 + (int) std::floor (random.uniform (0.06, 0.94) * (transit - 1));
            s.reflection = random.uniform (0.03, 0.09) * (random.uniform() < 0.5 ? -1.0 : 1.0);
            s.transmission = std::sqrt (1.0 - s.reflection * s.reflection);
            scatterers.push_back (s);
        }
    }

    double process (double drive)
    {
        forward.push (forwardChain.process (drive + returning));
        const double arrival = forward.at (transit);

        // Round-trip loss at the pickup end: level, more treble, and no DC build-up.
        damped = (1.0 - dampingPole) * arrival + dampingPole * damped;
        const double blocked = damped - dcBlockInput + dcBlockPole * dcBlockOutput;
        dcBlockInput = damped;
        dcBlockOutput = blocked;

        backward.push (backwardChain.process (loopGain * blocked));
        returning = backward.at (transit);

        // Each scatterer is a lossless junction on the coil: the two waves passing it now are
        // partly transmitted and partly reflected, and travel on from there.
        for (const auto& s : scatterers)
        {
            double& outgoing = forward.at (s.distance);
            double& incoming = backward.at (transit - s.distance);
            const double f = outgoing, b = incoming;
            outgoing = s.transmission * f + s.reflection * b;
            incoming = s.transmission * b - s.reflection * f;
        }
        return outputGain * arrival;
    }

private:
    struct Scatterer
    {
        int distance;
        double reflection, transmission;
    };

    static int sectionCount (const SpringDesign& d, double rate, int stretch)
    {
        const double a = d.allpass;
        const double spreadPerSection = stretch * ((1 + a) / (1 - a) - (1 - a) / (1 + a));
        return (int) std::floor (d.spreadSeconds * rate / spreadPerSection + 0.5);
    }

    // The crossing time less the bass group delay of the allpass chain.
    static int pureDelay (const SpringDesign& d, double rate, int stretch)
    {
        const double a = d.allpass;
        const double bassDelay = sectionCount (d, rate, stretch) * stretch * (1 - a) / (1 + a);
        return (int) std::floor (d.transitSeconds * rate - bassDelay + 0.5);
    }

    DispersionChain forwardChain, backwardChain;
    int transit;
    DelayLine forward, backward;
    double outputGain;
    double loopGain = 0, dampingPole = 0, dcBlockPole = 0;
    double returning = 0, damped = 0, dcBlockInput = 0, dcBlockOutput = 0;
    std::vector<Scatterer> scatterers;
};

/** The tank's response to a unit impulse at sample 0. */
std::vector<double> renderTank (double rate, int length)
{
    const int stretch = (int) std::floor (rate / (2.0 * transitionFrequency) + 0.5);

    std::vector<Spring> springs;
    for (const auto& d : springDesigns)
        springs.emplace_back (d, rate, stretch);

    Biquad driveHighPass = Biquad::highPass (rate, 110.0, 0.71);
    Biquad pickupHighPass = Biquad::highPass (rate, 90.0, 0.6);
    Biquad presence = Biquad::peak (rate, 2100.0, 0.9, 3.5);
    auto pickupLowPass = butterworthLowPass (rate, 4200.0, 12);

    std::vector<double> out ((size_t) length);
    for (int n = 0; n < length; ++n)
    {
        const double drive = driveHighPass.process (n == 0 ? 1.0 : 0.0);
        double y = 0.0;
        for (auto& s : springs)
            y += s.process (drive);

        y = presence.process (pickupHighPass.process (y));
        for (auto& f : pickupLowPass)
            y = f.process (y);
        out[(size_t) n] = y;
    }
    return out;
}

//==============================================================================
struct TableSpec
{
    const char* fileName;
    double rate;
    int length;
    int peakIndex;
    double peakValue;
};

constexpr double targetDecaySeconds = 1.83;
constexpr double fadeOutSeconds = 0.05;

int largestMagnitudeIndex (const std::vector<double>& x)
{
    int best = 0;
    for (int n = 1; n < (int) x.size(); ++n)
        if (std::fabs (x[(size_t) n]) > std::fabs (x[(size_t) best]))
            best = n;
    return best;
}

/** First sample from which the remaining energy is at most 10^-6 of the total (-60 dB). */
template <typename Sample>
int schroederCrossing (const std::vector<Sample>& x)
{
    std::vector<double> tail (x.size() + 1, 0.0);
    for (size_t n = x.size(); n-- > 0;)
        tail[n] = tail[n + 1] + (double) x[n] * (double) x[n];

    for (size_t n = 0; n < x.size(); ++n)
        if (tail[n] <= 1.0e-6 * tail[0])
            return (int) n;
    return (int) x.size();
}

std::vector<double> withEnvelope (const std::vector<double>& x, double rate, double nepersPerSecond)
{
    // exp(-k n / rate) stepped by a constant factor, re-anchored every 4096 samples.
    std::vector<double> y (x.size());
    for (size_t start = 0; start < x.size(); start += 4096)
    {
        double g = portableExp (-nepersPerSecond * (double) start / rate);
        const double step = portableExp (-nepersPerSecond / rate);
        for (size_t n = start; n < x.size() && n < start + 4096; ++n, g *= step)
            y[n] = x[n] * g;
    }
    return y;
}

bool makeTable (const TableSpec& spec, std::vector<float>& table, double& envelopeDbPerSecond)
{
    const int slack = (int) (0.25 * spec.rate);
    auto raw = renderTank (spec.rate, spec.length + slack);

    const int rawPeak = largestMagnitudeIndex (raw);
    if (raw[(size_t) rawPeak] < 0.0)
        for (auto& v : raw)
            v = -v;

    // Place the largest sample on the required index; whatever is dropped in front of it
    // must be silence already.
    const int shift = spec.peakIndex - rawPeak;
    double dropped = 0.0;
    std::vector<double> x ((size_t) spec.length, 0.0);
    for (int n = 0; n < (int) raw.size(); ++n)
    {
        const int m = n + shift;
        if (m < 0)
            dropped = std::fmax (dropped, std::fabs (raw[(size_t) n]));
        else if (m < spec.length)
            x[(size_t) m] = raw[(size_t) n];
    }
    if (dropped > 1.0e-4 * raw[(size_t) rawPeak])
    {
        int onset = 0;
        while (std::fabs (raw[(size_t) onset]) <= 1.0e-4 * raw[(size_t) rawPeak])
            ++onset;
        std::fprintf (stderr, "%s: the onset would be cut: it comes %d samples before the peak\n", spec.fileName,
                      rawPeak - onset);
        return false;
    }

    const int fadeLength = (int) (fadeOutSeconds * spec.rate);
    for (int i = 0; i < fadeLength; ++i)
    {
        double s, c;
        portableSinCos (0.5 * pi * (i + 1) / (fadeLength + 1), s, c);
        x[(size_t) (spec.length - fadeLength + i)] *= c * c;
    }

    // Solve the envelope decay so that the -60 dB point of the energy decay lands on target.
    const int targetCrossing = (int) std::floor (targetDecaySeconds * spec.rate + 0.5);
    double low = -3.0, high = 3.0;
    for (int i = 0; i < 60; ++i)
    {
        const double mid = 0.5 * (low + high);
        if (schroederCrossing (withEnvelope (x, spec.rate, mid)) > targetCrossing)
            low = mid;
        else
            high = mid;
    }
    x = withEnvelope (x, spec.rate, high);
    envelopeDbPerSecond = -high * 8.68588963806503655302; // 20 / ln 10

    if (largestMagnitudeIndex (x) != spec.peakIndex)
    {
        std::fprintf (stderr, "%s: the envelope moved the peak\n", spec.fileName);
        return false;
    }

    const float peakValue = (float) spec.peakValue;
    const double scale = spec.peakValue / x[(size_t) spec.peakIndex];
    table.assign ((size_t) spec.length, 0.0f);
    for (size_t n = 0; n < x.size(); ++n)
    {
        const double v = x[n] * scale;
        table[n] = std::fabs (v) < 1.0e-30 ? 0.0f : (float) v;
    }
    table[0] = 0.0f;
    table[(size_t) spec.peakIndex] = peakValue;

    for (size_t n = 0; n < table.size(); ++n)
    {
        if (n != (size_t) spec.peakIndex && std::fabs (table[n]) >= peakValue)
        {
            std::fprintf (stderr, "%s: sample %zu reaches the peak\n", spec.fileName, n);
            return false;
        }
    }
    return true;
}

bool writeLittleEndian (const std::string& path, const std::vector<float>& table)
{
    std::vector<unsigned char> bytes;
    bytes.reserve (table.size() * 4);
    for (float v : table)
    {
        std::uint32_t bits;
        static_assert (sizeof (bits) == sizeof (v));
        std::memcpy (&bits, &v, sizeof (v));
        for (int b = 0; b < 4; ++b)
            bytes.push_back ((unsigned char) (bits >> (8 * b)));
    }

    auto* file = std::fopen (path.c_str(), "wb");
    if (file == nullptr)
        return false;
    const bool ok = std::fwrite (bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose (file) == 0 && ok;
}

void printProperties (const TableSpec& spec, const std::vector<float>& table, double envelopeDbPerSecond)
{
    int peak = 0;
    for (int n = 1; n < (int) table.size(); ++n)
        if (std::fabs (table[(size_t) n]) > std::fabs (table[(size_t) peak]))
            peak = n;

    std::printf ("%s: %zu samples at %.0f Hz (%.3f s), sample 0 = %g, peak %.5f at %d, "
                 "energy decay -60 dB at %.4f s (tank decay corrected by %+.2f dB/s)\n",
                 spec.fileName, table.size(), spec.rate, (double) table.size() / spec.rate, (double) table[0],
                 (double) table[(size_t) peak], peak, schroederCrossing (table) / spec.rate, envelopeDbPerSecond);
}

} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: kv637-ir-generator <output-folder>\n");
        return 2;
    }

    constexpr TableSpec specs[] = {
        { "impulseResponse44k.f32", 44100.0, 109226, 3402, 0.50034 },
        { "impulseResponse48k.f32", 48000.0, 218453, 222, 0.50030 },
    };

    for (const auto& spec : specs)
    {
        std::vector<float> table;
        double envelopeDbPerSecond = 0.0;
        if (! makeTable (spec, table, envelopeDbPerSecond))
            return 1;

        const std::string path = std::string (argv[1]) + "/" + spec.fileName;
        if (! writeLittleEndian (path, table))
        {
            std::fprintf (stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
        printProperties (spec, table, envelopeDbPerSecond);
    }
    return 0;
}
