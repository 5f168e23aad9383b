// The reverb's convolution kit against a direct double-precision convolution.
//
// Errors are measured as RMS error over a window of output samples divided by the RMS of the
// exact output over that window. Single-precision FFT convolution stays near 1e-6 of the
// output level; a misplaced block, a lost partition or a wrong bin order gives errors of
// order 1.

#include "audiofft/AudioFFT.h"
#include "audiofft/SlicedFFT.h"
#include "fftconvolver/SpectrumMath.h"
#include "fftconvolver/TwoStageFFTConvolver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr double tolerance = 2.0e-5; // relative RMS error

std::vector<float> noise (size_t n, unsigned seed, float level = 1.0f)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> u (-level, level);
    std::vector<float> v (n);
    for (auto& s : v)
        s = u (rng);
    return v;
}

std::vector<float> decayingNoise (size_t n, unsigned seed)
{
    auto v = noise (n, seed);
    for (size_t i = 0; i < n; ++i)
        v[i] *= float (std::exp (-5.0 * double (i) / double (n)));
    return v;
}

double exactOutput (const std::vector<float>& ir, const std::vector<float>& x, size_t n)
{
    double sum = 0.0;
    const size_t taps = std::min (ir.size(), n + 1);
    for (size_t j = 0; j < taps; ++j)
        sum += double (ir[j]) * double (x[n - j]);
    return sum;
}

/** Runs the transforms initialised in its lifetime in their SSE2 forms, or in the widest forms
    the CPU has. */
struct TransformForms
{
    explicit TransformForms (bool wide) { audiofft::allowWideForms (wide); }
    ~TransformForms() { audiofft::allowWideForms (true); }
    TransformForms (const TransformForms&) = delete;
    TransformForms& operator= (const TransformForms&) = delete;
};

constexpr bool bothForms[] = { false, true };

const char* formName (bool wide)
{
    return wide ? "widest form" : "baseline form";
}

struct Window
{
    size_t begin, end;
};

double relativeError (const std::vector<float>& ir, const std::vector<float>& x, const std::vector<float>& y, Window w)
{
    double error = 0.0, level = 0.0;
    for (size_t n = w.begin; n < w.end; ++n)
    {
        const double exact = exactOutput (ir, x, n);
        error += (double (y[n]) - exact) * (double (y[n]) - exact);
        level += exact * exact;
    }
    return std::sqrt (error / level);
}

/** Noise in every element of an aligned array, as noise() gives it for that length. */
void fillWithNoise (audiofft::AlignedArray<float>& a, unsigned seed)
{
    const auto values = noise (a.size(), seed);
    std::copy (values.begin(), values.end(), a.data());
}

// Call lengths that mix 0, 1, exactly the head size, several head sizes and odd sizes.
std::vector<size_t> callLengths (size_t total, size_t head, unsigned seed)
{
    std::mt19937 rng (seed);
    const size_t choices[] = { 0, 1, head, head, 3 * head, 7 * head + 5, head / 2 + 3, 2 * head - 1 };
    std::vector<size_t> lengths;
    for (size_t done = 0; done < total;)
    {
        size_t n = choices[rng() % std::size (choices)];
        if (rng() % 4 == 0)
            n = rng() % (2 * head + 2);
        n = std::min (n, total - done);
        lengths.push_back (n);
        done += n;
    }
    return lengths;
}

std::vector<float> run (fftconvolver::TwoStageFFTConvolver& conv, const std::vector<float>& x, const std::vector<size_t>& lengths)
{
    // Filled with NaN so that any sample process fails to write shows up.
    std::vector<float> y (x.size(), std::numeric_limits<float>::quiet_NaN());
    size_t at = 0;
    for (size_t n : lengths)
    {
        conv.process (x.data() + at, y.data() + at, n);
        at += n;
    }
    return y;
}
} // namespace

// Sizes as they are handed to init, before any rounding or swapping.
struct ConvolverCase
{
    const char* name;
    size_t head, tail, irLen, samples;
};

static std::ostream& operator<< (std::ostream& os, const ConvolverCase& c)
{
    return os << c.name;
}

// The head size that the call lengths and windows are built around: the smaller of the two sizes,
// rounded up to a power of two. The case with 5000 and 100 gives 128. With the unrounded size, the
// calls would miss the real block boundaries.
static size_t roundedHead (const ConvolverCase& c)
{
    return audiofft::nextPowerOfTwo (std::min (c.head, c.tail));
}

//==============================================================================
class ConvolverCases : public ::testing::TestWithParam<ConvolverCase>
{
};

// Compares each case with the direct sum at the same sample index, so output that is late by even
// one sample fails.
TEST_P (ConvolverCases, MatchesDirectConvolutionWithNoDelay)
{
    const ConvolverCase c = GetParam();
    const auto ir = decayingNoise (c.irLen, unsigned (c.irLen) + 1);
    const auto x = noise (c.samples, 99);

    fftconvolver::TwoStageFFTConvolver conv;
    ASSERT_TRUE (conv.init (c.head, c.tail, ir.data(), ir.size()));
    const auto y = run (conv, x, callLengths (c.samples, roundedHead (c), 5));

    // The start, the end (whole response engaged) and windows at and between the powers of
    // two, where one stage hands over to the next.
    std::vector<Window> windows { { 0, std::min<size_t> (c.samples, 1000) },
                                  { c.samples - std::min<size_t> (c.samples, 600), c.samples } };
    // Starting at 256 or more keeps p - 128 from wrapping below zero, and the condition keeps the
    // later window inside the signal. For a head of 64 and 6000 samples, p takes 256, 512, 1024
    // and 2048; 4096 is left out because 4096 + 2048 + 128 is past the end.
    for (size_t p = std::max<size_t> (2 * roundedHead (c), 256); p + p / 2 + 128 < c.samples; p *= 2)
    {
        windows.push_back ({ p - 128, p + 128 });
        windows.push_back ({ p + p / 2 - 128, p + p / 2 + 128 });
    }

    for (const auto& w : windows)
        EXPECT_LT (relativeError (ir, x, y, w), tolerance) << "samples " << w.begin << " to " << w.end;
}

INSTANTIATE_TEST_SUITE_P (Table, ConvolverCases,
                          ::testing::Values (ConvolverCase { "OneTap", 64, 8192, 1, 6000 },
                                             ConvolverCase { "ShorterThanHead", 64, 8192, 40, 6000 },
                                             ConvolverCase { "BetweenHeadAndTail", 32, 8192, 5000, 12000 },
                                             ConvolverCase { "ReachesTheTail", 32, 8192, 40000, 45000 },
                                             ConvolverCase { "HeadOfOne", 1, 8192, 3000, 5000 },
                                             ConvolverCase { "SizesRoundedAndSwapped", 5000, 100, 30000, 34000 },
                                             ConvolverCase { "EqualSizes", 256, 256, 3000, 6000 },
                                             ConvolverCase { "MidBlocks", 512, 8192, 60000, 62000 },
                                             ConvolverCase { "PartitionsInGroups", 32, 64, 40000, 45000 },
                                             ConvolverCase { "Long44kResponseSmallBlocks", 64, 8192, 109226, 111000 },
                                             ConvolverCase { "Long44kResponseLargeBlocks", 2048, 8192, 109226, 111000 }),
                          [] (const ::testing::TestParamInfo<ConvolverCase>& caseInfo)
                          { return std::string (caseInfo.param.name); });

//==============================================================================
TEST (Convolver, InitDiscardsTheOldResponseAndHistory)
{
    // A loud first response and a busy history; after the second init the output must be
    // the second response applied to the input since then, and nothing else.
    const auto loud = noise (50000, 1, 100.0f);
    const auto second = decayingNoise (20000, 2);
    const auto x = noise (30000, 3);

    fftconvolver::TwoStageFFTConvolver conv;
    ASSERT_TRUE (conv.init (64, 8192, loud.data(), loud.size()));
    run (conv, noise (40000, 4, 10.0f), callLengths (40000, 64, 6));

    ASSERT_TRUE (conv.init (64, 8192, second.data(), second.size()));
    ASSERT_TRUE (conv.init (64, 8192, second.data(), second.size())); // twice in a row
    const auto y = run (conv, x, callLengths (x.size(), 64, 7));

    EXPECT_LT (relativeError (second, x, y, { 0, 1000 }), tolerance);
    EXPECT_LT (relativeError (second, x, y, { 16000, 17000 }), tolerance);
    EXPECT_LT (relativeError (second, x, y, { 29000, 30000 }), tolerance);
}

TEST (Convolver, SilentWithoutAUsableResponse)
{
    const auto ir = decayingNoise (3000, 8);
    const auto x = noise (5000, 9);

    struct Setup
    {
        const char* name;
        bool initialise;
        size_t head, tail;
        const float* ir;
        size_t irLen;
    };

    const Setup setups[] = {
        { "never initialised", false, 64, 8192, ir.data(), ir.size() },
        { "zero head size", true, 0, 8192, ir.data(), ir.size() },
        { "zero tail size", true, 64, 0, ir.data(), ir.size() },
        { "null response", true, 64, 8192, nullptr, ir.size() },
        { "empty response", true, 64, 8192, ir.data(), 0 },
    };

    for (const auto& s : setups)
    {
        SCOPED_TRACE (s.name);
        fftconvolver::TwoStageFFTConvolver conv;

        // A working response first, so a failed init must also drop it.
        if (s.initialise)
        {
            ASSERT_TRUE (conv.init (64, 8192, ir.data(), ir.size()));
            run (conv, x, callLengths (x.size(), 64, 10));
            EXPECT_FALSE (conv.init (s.head, s.tail, s.ir, s.irLen));
        }

        const auto y = run (conv, x, callLengths (x.size(), 64, 11));
        EXPECT_TRUE (std::all_of (y.begin(), y.end(), [] (float v) { return v == 0.0f; }));
    }
}

TEST (Convolver, InitOnTwoThreadsAtOnce)
{
    // Different sizes (planning for sizes no other test uses, so both threads really run
    // FFTW's planner) and equal sizes (both threads find or make the one shared copy of the
    // response's spectra).
    struct Pairing
    {
        const char* name;
        size_t heads[2], tails[2];
        bool shared;
    };

    const Pairing pairings[] = {
        { "different sizes", { 16, 128 }, { 4096, 16384 }, false },
        { "equal sizes", { 32, 32 }, { 2048, 2048 }, true },
    };

    const auto ir = decayingNoise (30000, 12);
    const auto x = noise (33000, 13);

    for (const auto& pairing : pairings)
    {
        SCOPED_TRACE (pairing.name);
        fftconvolver::TwoStageFFTConvolver convs[2];
        bool ok[2] = { false, false };
        {
            const auto* h = pairing.heads;
            const auto* t = pairing.tails;
            std::thread a ([&] { ok[0] = convs[0].init (h[0], t[0], ir.data(), ir.size()); });
            std::thread b ([&] { ok[1] = convs[1].init (h[1], t[1], ir.data(), ir.size()); });
            a.join();
            b.join();
        }

        EXPECT_EQ (convs[0].sharesResponseWith (convs[1]), pairing.shared);

        for (int i = 0; i < 2; ++i)
        {
            SCOPED_TRACE (i);
            ASSERT_TRUE (ok[i]);
            const auto y = run (convs[i], x, callLengths (x.size(), pairing.heads[i], 14));
            EXPECT_LT (relativeError (ir, x, y, { 0, 1000 }), tolerance);
            EXPECT_LT (relativeError (ir, x, y, { 32000, 33000 }), tolerance);
        }
    }
}

TEST (Convolver, SharesTheSpectraOfEqualResponsesOnly)
{
    const auto ir = decayingNoise (40000, 15);
    auto sameBits = ir; // equal content in other memory
    auto oneSampleOff = ir;
    oneSampleOff[30000] = std::nextafter (oneSampleOff[30000], 2.0f);

    struct Other
    {
        const char* name;
        size_t head, tail;
        const std::vector<float>* ir;
        bool shared;
    };

    const Other others[] = {
        { "same response", 64, 8192, &ir, true },          { "equal copy", 64, 8192, &sameBits, true },
        { "sizes rounded the same", 40, 5000, &ir, true }, { "one sample differs", 64, 8192, &oneSampleOff, false },
        { "other head size", 128, 8192, &ir, false },      { "shorter tail blocks", 64, 128, &ir, false },
    };

    fftconvolver::TwoStageFFTConvolver first;
    ASSERT_TRUE (first.init (64, 8192, ir.data(), ir.size()));

    for (const auto& o : others)
    {
        SCOPED_TRACE (o.name);
        fftconvolver::TwoStageFFTConvolver other;
        ASSERT_TRUE (other.init (o.head, o.tail, o.ir->data(), o.ir->size()));
        EXPECT_EQ (first.sharesResponseWith (other), o.shared);
        EXPECT_EQ (other.sharesResponseWith (first), o.shared);
    }
}

TEST (Convolver, ReinitialisingOneOfASharedPairLeavesTheOtherAlone)
{
    // The reference runs alone, before the pair exists, so it has spectra of its own. The
    // second of the pair reads the first's spectra; after the first loads another response
    // (and, on a second round, is destroyed) the second must still give the reference's output
    // bit for bit.
    const auto ir = decayingNoise (60000, 16);
    const auto other = decayingNoise (50000, 17);
    const auto x = noise (70000, 18);
    const auto lengths = callLengths (x.size(), 64, 19);
    // Halves the number of calls, not of samples; the matching sample position is summed up below
    // as split.
    const size_t half = lengths.size() / 2;
    const std::vector<size_t> before (lengths.begin(), lengths.begin() + ptrdiff_t (half));
    const std::vector<size_t> after (lengths.begin() + ptrdiff_t (half), lengths.end());
    size_t split = 0;
    for (size_t n : before)
        split += n;
    const std::vector<float> x1 (x.begin(), x.begin() + ptrdiff_t (split));
    const std::vector<float> x2 (x.begin() + ptrdiff_t (split), x.end());

    std::vector<float> reference;
    {
        // The inner scope destroys this convolver before the pair is built.
        fftconvolver::TwoStageFFTConvolver alone;
        ASSERT_TRUE (alone.init (64, 8192, ir.data(), ir.size()));
        reference = run (alone, x, lengths);
    }
    // Without this check, the bit comparison below could pass with two outputs that are equally
    // wrong. Sample 59000 is near the end of the 60000-sample response, so nearly all of it is
    // engaged.
    ASSERT_LT (relativeError (ir, x, reference, { 59000, 60000 }), tolerance);

    for (const bool destroy : { false, true })
    {
        SCOPED_TRACE (destroy ? "first destroyed" : "first reinitialised");
        auto firstOfPair = std::make_unique<fftconvolver::TwoStageFFTConvolver>();
        fftconvolver::TwoStageFFTConvolver second;
        ASSERT_TRUE (firstOfPair->init (64, 8192, ir.data(), ir.size()));
        ASSERT_TRUE (second.init (64, 8192, ir.data(), ir.size()));
        ASSERT_TRUE (second.sharesResponseWith (*firstOfPair));

        // Stops the second convolver in mid-stream, so that its partner changes while it still
        // holds history that depends on the shared spectra.
        auto y = run (second, x1, before);
        run (*firstOfPair, x1, before);

        if (destroy)
        {
            firstOfPair.reset();
        }
        else
        {
            ASSERT_TRUE (firstOfPair->init (64, 8192, other.data(), other.size()));
            EXPECT_FALSE (second.sharesResponseWith (*firstOfPair));
            const auto z = run (*firstOfPair, x, lengths);
            EXPECT_LT (relativeError (other, x, z, { 49000, 50000 }), tolerance);
        }

        // Continues from the history left by the first half; no init comes between, and the call
        // lengths are those of the reference. Bit equality needs both, since other call lengths
        // may round differently.
        const auto y2 = run (second, x2, after);
        y.insert (y.end(), y2.begin(), y2.end());
        ASSERT_EQ (y.size(), reference.size());
        // Stricter than comparing floats: it tells 0 from -0, and two NaNs with the same bits
        // count as equal.
        EXPECT_EQ (std::memcmp (y.data(), reference.data(), y.size() * sizeof (float)), 0);
    }
}

//==============================================================================
TEST (AudioFFT, NaturalBinOrderAndExactInverse)
{
    for (bool wide : bothForms)
        for (size_t size :
             { size_t (2), size_t (4), size_t (8), size_t (16), size_t (32), size_t (64), size_t (128), size_t (2048) })
        {
            SCOPED_TRACE (std::to_string (size) + " points, " + formName (wide));
            const TransformForms forms (wide);
            audiofft::AudioFFT fft;
            ASSERT_TRUE (fft.init (size));

            // DC plus a cosine at bin size / 4 (for size 2: the Nyquist bin, which gets twice the weight).
            const size_t bin = std::max<size_t> (size / 4, 1);
            std::vector<float> x (size), y (size), re (fft.complexSize()), im (fft.complexSize());
            for (size_t i = 0; i < size; ++i)
                x[i] = 0.5f + float (std::cos (2.0 * 3.14159265358979 * double (bin * i) / double (size)));

            fft.fft (x.data(), re.data(), im.data());
            for (size_t k = 0; k < fft.complexSize(); ++k)
            {
                const double expected = k == 0     ? 0.5 * double (size)
                                        : k == bin ? (bin == size / 2 ? double (size) : 0.5 * double (size))
                                                   : 0.0;
                EXPECT_NEAR (re[k], expected, 1.0e-4 * double (size)) << "bin " << k;
                EXPECT_NEAR (im[k], 0.0, 1.0e-4 * double (size)) << "bin " << k;
            }

            fft.ifft (y.data(), re.data(), im.data());
            for (size_t i = 0; i < size; ++i)
                EXPECT_NEAR (y[i], x[i], 1.0e-5);
        }

    audiofft::AudioFFT bad;
    EXPECT_FALSE (bad.init (0));
    EXPECT_FALSE (bad.init (96));
}

TEST (AudioFFT, BuffersOffTheSimdAlignmentGiveTheSameNumbers)
{
    // Callers may pass any float array; those off FFTW's alignment go through the object's own
    // buffers, with the same plan, so the results must not differ by a bit.
    for (size_t size : { size_t (2), size_t (128), size_t (2048) })
    {
        SCOPED_TRACE (size);
        audiofft::AudioFFT fft;
        ASSERT_TRUE (fft.init (size));

        const auto values = noise (size, 22);
        audiofft::AlignedArray<float> aligned (size), shifted (size + 1);
        std::copy (values.begin(), values.end(), aligned.data());
        std::copy (values.begin(), values.end(), shifted.data() + 1);

        const size_t bins = fft.complexSize();
        std::vector<float> re (bins), im (bins), re2 (bins), im2 (bins);
        fft.fft (aligned.data(), re.data(), im.data());
        fft.fft (shifted.data() + 1, re2.data(), im2.data());
        EXPECT_EQ (re, re2);
        EXPECT_EQ (im, im2);

        fft.ifft (aligned.data(), re.data(), im.data());
        fft.ifft (shifted.data() + 1, re.data(), im.data());
        EXPECT_EQ (std::memcmp (aligned.data(), shifted.data() + 1, size * sizeof (float)), 0);
    }
}

TEST (SlicedFFT, SpectrumProductsAreCircularConvolutions)
{
    // Both forms: one AudioFFT slice below the four-step size, the four-step split from it up,
    // with four, two and one row pairs per row slice; and whole transforms from the four-step
    // size up where the caller allows them, and where it asks for more than the whole form takes.
    struct SizeCase
    {
        size_t size, wholeUpTo;
        bool whole;
    };
    const SizeCase cases[] = {
        { 64, 0, true },
        { audiofft::SlicedFFT::fourStepMinSize, 0, false },
        { 16384, 0, false },
        { 32768, 0, false },
        { 65536, 0, false },
        { audiofft::SlicedFFT::fourStepMinSize, audiofft::SlicedFFT::fourStepMinSize, true },
        { audiofft::SlicedFFT::largestWholeSize, audiofft::SlicedFFT::largestWholeSize, true },
        { 2 * audiofft::SlicedFFT::largestWholeSize, 2 * audiofft::SlicedFFT::largestWholeSize, false },
    };

    for (bool wide : bothForms)
        for (const auto& c : cases)
        {
            const size_t size = c.size;
            SCOPED_TRACE (std::to_string (size) + " points, whole up to " + std::to_string (c.wholeUpTo) + ", "
                          + formName (wide));
            const TransformForms forms (wide);
            audiofft::SlicedFFT fft;
            ASSERT_TRUE (fft.init (size, c.wholeUpTo));
            EXPECT_EQ (fft.numForwardSlices() == 1, c.whole);
            EXPECT_EQ (fft.numInverseSlices() == 1, c.whole);

            audiofft::AlignedArray<float> x (size), h (size), y (size);
            const auto xs = noise (size, 20), hs = noise (size, 21);
            std::copy (xs.begin(), xs.end(), x.data());
            std::copy (hs.begin(), hs.end(), h.data());

            const size_t bins = fft.spectrumSize();
            std::vector<float> xr (bins), xi (bins), hr (bins), hi (bins), pr (bins), pi (bins);
            fft.forward (x.data(), xr.data(), xi.data());
            fft.forward (h.data(), hr.data(), hi.data());
            for (size_t k = 0; k < bins; ++k)
            {
                pr[k] = xr[k] * hr[k] - xi[k] * hi[k];
                pi[k] = xr[k] * hi[k] + xi[k] * hr[k];
            }

            // Slice by slice, as the convolver runs them.
            for (size_t s = 0; s < fft.numInverseSlices(); ++s)
                fft.inverseSlice (s, pr.data(), pi.data(), y.data());

            double error = 0.0, level = 0.0;
            for (size_t n = 0; n < size; n += (size > 4096 ? std::max<size_t> (7, size / 4096) : 1))
            {
                double exact = 0.0;
                for (size_t j = 0; j < size; ++j)
                    exact += double (hs[j]) * double (xs[(n + size - j) % size]);
                error += (double (y[n]) - exact) * (double (y[n]) - exact);
                level += exact * exact;
            }
            EXPECT_LT (std::sqrt (error / level), tolerance);
        }
}

TEST (SlicedFFT, AnInverseFromASampleOnGivesTheFullInversesSamplesThere)
{
    // An object that only has to deliver the samples from some point on gives exactly the
    // samples of one that delivers them all, from that point: at half the size (what the
    // convolver asks for), off the layout's row boundaries, at the start and past the end.
    struct FromCase
    {
        size_t size, wholeUpTo, from;
    };
    const FromCase cases[] = {
        { 64, 0, 32 },   { 4096, 0, 2048 }, { 16384, 0, 8192 },  { 65536, 0, 32768 },  { 65536, 0, 32768 + 77 },
        { 16384, 0, 1 }, { 16384, 0, 0 },   { 16384, 0, 16384 }, { 8192, 8192, 4096 },
    };

    for (bool wide : bothForms)
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::to_string (c.size) + " points, whole up to " + std::to_string (c.wholeUpTo) + ", from "
                          + std::to_string (c.from) + ", " + formName (wide));
            const TransformForms forms (wide);
            audiofft::SlicedFFT full, part;
            ASSERT_TRUE (full.init (c.size, c.wholeUpTo));
            ASSERT_TRUE (part.init (c.size, c.wholeUpTo, c.from));
            ASSERT_EQ (part.numInverseSlices(), full.numInverseSlices());

            audiofft::AlignedArray<float> x (c.size), y (c.size), z (c.size);
            const auto xs = noise (c.size, 24);
            std::copy (xs.begin(), xs.end(), x.data());
            const size_t bins = full.spectrumSize();
            std::vector<float> re (bins), im (bins);
            full.forward (x.data(), re.data(), im.data());

            full.inverse (re.data(), im.data(), y.data());
            for (size_t s = 0; s < part.numInverseSlices(); ++s)
                part.inverseSlice (s, re.data(), im.data(), z.data());
            for (size_t i = c.from; i < c.size; ++i)
                ASSERT_EQ (z[i], y[i]) << "sample " << i;
        }
}

TEST (SlicedFFT, WideAndBaselineFormsDifferByRoundingOnly)
{
    // The AVX2 forms reorder and fuse the same arithmetic: their spectra and inverses may move
    // by float rounding against the SSE2 forms, never by a misplaced or mistwiddled bin.
    if (! audiofft::wideFormsForThisCpu())
        GTEST_SKIP() << "this CPU runs the baseline forms only";

    struct SizeCase
    {
        size_t size, wholeUpTo;
    };
    const SizeCase cases[] = { { 64, 0 }, { 2048, 0 }, { 8192, 8192 }, { 16384, 0 }, { 65536, 0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.size) + " points, whole up to " + std::to_string (c.wholeUpTo));
        audiofft::SlicedFFT forms[2];
        for (bool wide : bothForms)
        {
            const TransformForms chosen (wide);
            ASSERT_TRUE (forms[wide ? 1 : 0].init (c.size, c.wholeUpTo));
        }

        audiofft::AlignedArray<float> x (c.size);
        const auto xs = noise (c.size, 23);
        std::copy (xs.begin(), xs.end(), x.data());
        const size_t bins = forms[0].spectrumSize();
        ASSERT_EQ (forms[1].spectrumSize(), bins);

        std::vector<float> re[2], im[2];
        audiofft::AlignedArray<float> y[2];
        for (size_t f = 0; f < 2; ++f)
        {
            re[f].resize (bins);
            im[f].resize (bins);
            y[f].allocate (c.size);
            forms[f].forward (x.data(), re[f].data(), im[f].data());
            forms[f].inverse (re[f].data(), im[f].data(), y[f].data());
        }

        // A float transform's rounding is a few 1e-7 of the spectrum's level per bin.
        double level = 0.0, worst = 0.0, worstSample = 0.0;
        for (size_t k = 0; k < bins; ++k)
        {
            level += double (re[0][k]) * double (re[0][k]) + double (im[0][k]) * double (im[0][k]);
            worst = std::max (
                { worst, std::abs (double (re[1][k]) - double (re[0][k])), std::abs (double (im[1][k]) - double (im[0][k])) });
        }
        for (size_t i = 0; i < c.size; ++i)
            worstSample = std::max (worstSample, std::abs (double (y[1][i]) - double (y[0][i])));
        EXPECT_LT (worst, 2.0e-6 * std::sqrt (level / double (bins)));
        EXPECT_LT (worstSample, 2.0e-6);
    }
}

TEST (SpectrumMath, EveryBlockProductKernelMatchesADoubleSum)
{
    // The convolver runs only the widest kernel the CPU has; the others must hold up on the
    // machines that pick them. Term counts cover none, a remainder-sized few and a long run.
    using namespace fftconvolver;
    constexpr size_t maxTerms = 53;
    audiofft::AlignedArray<float> x (maxTerms * blockFloats), h (maxTerms * blockFloats);
    fillWithNoise (x, 30);
    fillWithNoise (h, 31);
    const auto start = noise (blockFloats, 32);

    for (const char* name : { "sse2", "avx", "avx2", "avx512" })
    {
        const BlockProducts kernel = blockProductsNamed (name);
        if (kernel == nullptr)
            continue;

        for (size_t terms : { size_t (0), size_t (1), size_t (3), maxTerms })
            for (bool accumulate : { false, true })
            {
                SCOPED_TRACE (std::string (name) + ", " + std::to_string (terms) + " terms"
                              + (accumulate ? ", accumulating" : ""));
                std::vector<float> re (start.begin(), start.begin() + blockBins), im (start.begin() + blockBins, start.end());
                kernel (re.data(), im.data(), accumulate, x.data(), h.data(), terms);

                for (size_t i = 0; i < blockBins; ++i)
                {
                    double r = accumulate ? double (start[i]) : 0.0, j = accumulate ? double (start[blockBins + i]) : 0.0;
                    for (size_t t = 0; t < terms; ++t)
                    {
                        const float* xb = x.data() + t * blockFloats;
                        const float* hb = h.data() + t * blockFloats;
                        r += double (xb[i]) * hb[i] - double (xb[blockBins + i]) * hb[blockBins + i];
                        j += double (xb[i]) * hb[blockBins + i] + double (xb[blockBins + i]) * hb[i];
                    }
                    EXPECT_NEAR (re[i], r, 1.0e-5 * double (terms + 1)) << "bin " << i;
                    EXPECT_NEAR (im[i], j, 1.0e-5 * double (terms + 1)) << "bin " << i;
                }
            }
    }
}

namespace
{
/** How a kernel sums the complex products x * h, one bin at a time in float: separate
        multiplies and adds, two fused multiply-adds a part, or four fused partial sums that
        meet at the end. A kernel must give exactly what its form gives. */
enum class ProductForm
{
    separate,
    fusedPairs,
    fourFusedSums
};

void productsInForm (ProductForm form, float& re, float& im, const float* a, const float* b, const float* c, const float* d,
                     size_t terms, size_t stride)
{
    float ac = re, ad = im, bd = 0.0f, bc = 0.0f;
    for (size_t t = 0; t < terms; ++t)
    {
        const float at = a[t * stride], bt = b[t * stride], ct = c[t * stride], dt = d[t * stride];
        switch (form)
        {
            case ProductForm::separate:
            {
                const float ar = at * ct, br = bt * dt, ai = at * dt, bi = bt * ct;
                re = re + (ar - br);
                im = im + (ai + bi);
                break;
            }
            case ProductForm::fusedPairs:
                re = std::fma (-bt, dt, std::fma (at, ct, re));
                im = std::fma (bt, ct, std::fma (at, dt, im));
                break;
            case ProductForm::fourFusedSums:
                ac = std::fma (at, ct, ac);
                bd = std::fma (bt, dt, bd);
                ad = std::fma (at, dt, ad);
                bc = std::fma (bt, ct, bc);
                break;
        }
    }

    if (form == ProductForm::fourFusedSums)
    {
        re = ac - bd;
        im = ad + bc;
    }
}

/** A kernel set's form for the block products of the delayed stages and for the head's sums
    of products. */
struct KernelForm
{
    const char* name;
    ProductForm blockForm, sumForm;
};
constexpr KernelForm kernelForms[] = { { "sse2", ProductForm::separate, ProductForm::separate },
                                       { "avx", ProductForm::separate, ProductForm::separate },
                                       { "avx2", ProductForm::fusedPairs, ProductForm::fusedPairs },
                                       { "avx512", ProductForm::fourFusedSums, ProductForm::fourFusedSums } };
} // namespace

TEST (SpectrumMath, EveryBlockProductKernelGivesExactlyItsArithmetic)
{
    using namespace fftconvolver;
    constexpr size_t maxTerms = 53;
    audiofft::AlignedArray<float> x (maxTerms * blockFloats), h (maxTerms * blockFloats);
    fillWithNoise (x, 40);
    fillWithNoise (h, 41);
    const auto start = noise (blockFloats, 42);

    for (const auto& kind : kernelForms)
    {
        const BlockProducts kernel = blockProductsNamed (kind.name);
        if (kernel == nullptr)
            continue;

        for (size_t terms : { size_t (0), size_t (1), size_t (2), size_t (17), maxTerms })
            for (bool accumulate : { false, true })
            {
                SCOPED_TRACE (std::string (kind.name) + ", " + std::to_string (terms) + " terms"
                              + (accumulate ? ", accumulating" : ""));
                std::vector<float> re (start.begin(), start.begin() + blockBins), im (start.begin() + blockBins, start.end());
                kernel (re.data(), im.data(), accumulate, x.data(), h.data(), terms);

                for (size_t i = 0; i < blockBins; ++i)
                {
                    float r = accumulate ? start[i] : 0.0f, j = accumulate ? start[blockBins + i] : 0.0f;
                    productsInForm (kind.blockForm, r, j, x.data() + i, x.data() + blockBins + i, h.data() + i,
                                    h.data() + blockBins + i, terms, blockFloats);
                    EXPECT_EQ (re[i], r) << "bin " << i;
                    EXPECT_EQ (im[i], j) << "bin " << i;
                }
            }
    }
}

TEST (SpectrumMath, EveryPairedBlockKernelGivesExactlyItsTwoBlockProducts)
{
    // The paired pass must give each of its sums exactly as the plain kernel of its set gives
    // it, the second from the responses one partition on, and leave the second sum one term
    // short where the run holds the oldest input.
    using namespace fftconvolver;
    constexpr size_t maxTerms = 53;
    audiofft::AlignedArray<float> x (maxTerms * blockFloats), h ((maxTerms + 1) * blockFloats);
    fillWithNoise (x, 70);
    fillWithNoise (h, 71);
    const auto start = noise (2 * blockFloats, 72);

    struct PairCase
    {
        size_t terms, nextTerms;
    };
    constexpr PairCase cases[] = { { 1, 1 }, { 1, 0 }, { 2, 1 }, { 17, 17 }, { 17, 16 }, { maxTerms, maxTerms - 1 } };

    for (const auto& kind : kernelForms)
    {
        const BlockProductPairs paired = blockProductPairsNamed (kind.name);
        const BlockProducts plain = blockProductsNamed (kind.name);
        if (paired == nullptr || plain == nullptr)
            continue;

        for (const auto& c : cases)
            for (bool accumulate : { false, true })
            {
                SCOPED_TRACE (std::string (kind.name) + ", " + std::to_string (c.terms) + " and " + std::to_string (c.nextTerms)
                              + " terms" + (accumulate ? ", accumulating" : ""));
                std::vector<float> sums (start), expected (start);
                float* s = sums.data();
                paired (s, s + blockBins, s + blockFloats, s + blockFloats + blockBins, accumulate, x.data(), h.data(), c.terms,
                        c.nextTerms);

                float* e = expected.data();
                plain (e, e + blockBins, accumulate, x.data(), h.data(), c.terms);
                plain (e + blockFloats, e + blockFloats + blockBins, accumulate, x.data(), h.data() + blockFloats, c.nextTerms);

                for (size_t i = 0; i < sums.size(); ++i)
                    EXPECT_EQ (sums[i], expected[i]) << "value " << i;
            }
    }
}

TEST (SpectrumMath, EveryStoreAndAddKernelGivesExactlyItsOneTermBlockProducts)
{
    // Over a run of bin blocks, each block of the flat spectrum must land whole in its blocked
    // slot (and nothing between the slots be written), and each block of the flat sum must
    // come out exactly as the plain kernel of its set adds one term.
    using namespace fftconvolver;
    constexpr size_t blocks = 5, slotStride = 3 * blockFloats, flat = blocks * blockBins;
    audiofft::AlignedArray<float> spectrum (2 * flat), h (blocks * slotStride);
    fillWithNoise (spectrum, 80);
    fillWithNoise (h, 81);
    const auto start = noise (2 * flat, 82);
    const auto untouched = noise (blocks * slotStride, 83);

    for (const auto& kind : kernelForms)
    {
        const StoreAndAddProducts fused = storeAndAddProductsNamed (kind.name);
        const BlockProducts plain = blockProductsNamed (kind.name);
        if (fused == nullptr || plain == nullptr)
            continue;

        for (size_t count : { size_t (0), size_t (1), blocks })
        {
            SCOPED_TRACE (std::string (kind.name) + ", " + std::to_string (count) + " blocks");
            std::vector<float> sums (start), slots (untouched);
            fused (sums.data(), sums.data() + flat, slots.data(), slotStride, spectrum.data(), spectrum.data() + flat, h.data(),
                   slotStride, count);

            std::vector<float> expectedSums (start), expectedSlots (untouched);
            for (size_t j = 0; j < count; ++j)
            {
                float* slot = expectedSlots.data() + j * slotStride;
                std::copy_n (spectrum.data() + j * blockBins, blockBins, slot);
                std::copy_n (spectrum.data() + flat + j * blockBins, blockBins, slot + blockBins);

                std::vector<float> x (slot, slot + blockFloats);
                plain (expectedSums.data() + j * blockBins, expectedSums.data() + flat + j * blockBins, true, x.data(),
                       h.data() + j * slotStride, 1);
            }

            for (size_t i = 0; i < sums.size(); ++i)
                EXPECT_EQ (sums[i], expectedSums[i]) << "sum value " << i;
            for (size_t i = 0; i < slots.size(); ++i)
                EXPECT_EQ (slots[i], expectedSlots[i]) << "slot value " << i;
        }
    }
}

TEST (SpectrumMath, EverySumOfProductsKernelGivesExactlyItsArithmetic)
{
    // The wide kernels take runs of 16 bins from begin and leave the rest to the SSE2 form.
    // That rest is inlined into the fused kernels, where the compiler may fuse some of its
    // multiplies and adds, so there it need only agree to within rounding.
    using namespace fftconvolver;
    constexpr size_t maxTerms = 29, bins = 181, imOffset = spectrumStride (bins), wideRun = 16;
    std::vector<std::vector<float>> xs, hs;
    std::vector<const float*> x, h;
    for (size_t t = 0; t < maxTerms; ++t)
    {
        xs.push_back (noise (2 * imOffset, 50 + unsigned (t)));
        hs.push_back (noise (2 * imOffset, 150 + unsigned (t)));
    }
    for (size_t t = 0; t < maxTerms; ++t)
    {
        x.push_back (xs[t].data());
        h.push_back (hs[t].data());
    }
    const auto base = noise (2 * imOffset, 60);

    for (const auto& kind : kernelForms)
    {
        const SumOfProducts kernel = sumOfProductsNamed (kind.name);
        if (kernel == nullptr)
            continue;
        const bool wide = std::strcmp (kind.name, "sse2") != 0;

        for (size_t terms : { size_t (0), size_t (1), size_t (3), maxTerms })
            for (bool withBase : { false, true })
                for (auto [begin, end] : { std::pair<size_t, size_t> (0, bins), { 5, 5 + 2 * wideRun }, { 3, 50 }, { 7, 19 } })
                {
                    SCOPED_TRACE (std::string (kind.name) + ", " + std::to_string (terms) + " terms, bins "
                                  + std::to_string (begin) + " to " + std::to_string (end) + (withBase ? ", with base" : ""));
                    std::vector<float> out (2 * imOffset, -3.0f);
                    kernel (out.data(), withBase ? base.data() : nullptr, x.data(), h.data(), terms, begin, end, imOffset);

                    const size_t runsEnd = wide ? begin + (end - begin) / wideRun * wideRun : end;
                    for (size_t k = 0; k < bins; ++k)
                    {
                        if (k < begin || k >= end)
                        {
                            EXPECT_EQ (out[k], -3.0f) << "bin " << k;
                            EXPECT_EQ (out[imOffset + k], -3.0f) << "bin " << k;
                            continue;
                        }

                        const bool inRun = k < runsEnd;
                        const ProductForm form = inRun ? kind.sumForm : ProductForm::separate;
                        float r = withBase ? base[k] : 0.0f, j = withBase ? base[imOffset + k] : 0.0f;
                        float magnitude = std::abs (r) + std::abs (j);
                        std::vector<float> a, b, c, d;
                        for (size_t t = 0; t < terms; ++t)
                        {
                            a.push_back (xs[t][k]);
                            b.push_back (xs[t][imOffset + k]);
                            c.push_back (hs[t][k]);
                            d.push_back (hs[t][imOffset + k]);
                            magnitude += 2.0f * (std::abs (a[t]) + std::abs (b[t])) * (std::abs (c[t]) + std::abs (d[t]));
                        }
                        productsInForm (form, r, j, a.data(), b.data(), c.data(), d.data(), terms, 1);

                        if (inRun || kind.sumForm == ProductForm::separate)
                        {
                            EXPECT_EQ (out[k], r) << "bin " << k;
                            EXPECT_EQ (out[imOffset + k], j) << "bin " << k;
                        }
                        else
                        {
                            const float allowed = 4.0f * float (terms + 1) * std::numeric_limits<float>::epsilon() * magnitude;
                            EXPECT_NEAR (out[k], r, allowed) << "bin " << k;
                            EXPECT_NEAR (out[imOffset + k], j, allowed) << "bin " << k;
                        }
                    }
                }
    }
}
