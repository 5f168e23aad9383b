#include "fftconvolver/TwoStageFFTConvolver.h"
#include "fftconvolver/FFTConvolver.h"
#include "fftconvolver/SpectrumMath.h"
#include "fftconvolver/StagePlan.h"

#include "audiofft/AudioFFT.h"
#include "audiofft/SlicedFFT.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace fftconvolver
{

namespace
{
    constexpr size_t maxHeadBlocksPerTailBlock = 8192;

    constexpr float unitTarget = 1000.0f; // ns: the size a piece of tail work aims for
    constexpr float macCost = 0.5f;       // ns per complex multiply-add
    constexpr float addCost = 0.3f;       // ns per sample added into the output ring
    constexpr float unitOverhead = 30.0f; // ns of call overhead per piece
    constexpr size_t addChunk = 2048;     // samples per output piece

    size_t divideRoundingUp (size_t a, size_t b)
    {
        return (a + b - 1) / b;
    }

    //==============================================================================
    /**
        A uniformly partitioned stage of block B whose response segment starts 2B into the
        response. A job starts when an input block m is complete; its pieces (forward slices,
        spectral products, inverse slices, output chunks) run over the next B / H head blocks
        and add output block m + 2 into the output ring before it is due.

        With two partitions or more, jobs take turns over the two halves of the bin blocks: in
        one half a job sums its own products and, in the same pass over the input spectra, the
        products of those inputs with the next partitions' responses, which is all of the next
        job's sum but the newest input's term; in the other half it adds that term to the sum
        the job before left. Each input spectrum line is then read once for two jobs, which
        roughly halves the products' memory traffic, and every job does the same work.

        The response spectra (held by a ResponseSpectra, maybe shared with other convolvers)
        and the ring of input spectra are stored blocked (see blockBins), bin block by bin
        block, each holding that block of every partition side by side: the products for a bin
        block stream one contiguous run of each array, and their sum over all partitions stays
        in registers. The ring turns backwards, so that partition p's input sits p slots after
        the newest, next to partition p's response.
    */
    class DelayedStage
    {
    public:
        /** Sizes the stage for a response segment of segmentLength samples under a head of
            headBlock samples; its spectra come from transformResponse (into storage the caller
            keeps) and useResponses. */
        bool init (size_t blockSize, size_t segmentLength, size_t headBlock)
        {
            // A job reads the second half of its inverse only (see the output pieces).
            if (! fft.init (2 * blockSize, largestWholeTransform (headBlock), blockSize))
                return false;

            block = blockSize;
            partitions = divideRoundingUp (segmentLength, block);
            bins = fft.spectrumSize();
            chunks = divideRoundingUp (bins, blockBins);
            stride = chunks * blockBins; // flat spectra padded to whole bin blocks (zeros)

            paired = partitions >= 2;
            pairedChunks = paired ? divideRoundingUp (chunks, 2) : chunks;

            inputs.allocate (responseSize());
            fresh.allocate (2 * stride);
            sums[0].allocate (2 * stride);
            if (paired)
                sums[1].allocate (2 * stride);
            timeOut.allocate (2 * block);

            pieces.clear();
            addPieces();

            products = blockProductsForThisCpu();
            productPairs = blockProductPairsForThisCpu();
            storeAndAdd = storeAndAddProductsForThisCpu();
            newest = 0;
            turn = 0;
            started = false;
            return true;
        }

        /** Floats of blocked response spectra this stage reads. */
        size_t responseSize() const noexcept { return chunks * partitions * blockFloats; }

        /** The blocked spectra of the segment into dest (responseSize() floats, zeroed). */
        void transformResponse (const float* segment, size_t segmentLength, float* dest) noexcept
        {
            const size_t chunkFloats = partitions * blockFloats;
            for (size_t p = 0; p < partitions; ++p)
            {
                const size_t count = std::min (block, segmentLength - p * block);
                std::memcpy (timeOut.data(), segment + p * block, count * sizeof (float));
                std::fill (timeOut.data() + count, timeOut.data() + 2 * block, 0.0f);
                fft.forward (timeOut.data(), fresh.data(), fresh.data() + stride);
                for (size_t c = 0; c < chunks; ++c)
                    storeBlock (dest + c * chunkFloats + p * blockFloats, c);
            }
            timeOut.clear();
            fresh.clear();
        }

        /** responseSize() floats that must stay unchanged while the stage runs. */
        void useResponses (const float* spectra) noexcept { responses = spectra; }

        size_t blockSize() const noexcept { return block; }
        size_t numUnits() const noexcept { return pieces.size(); }
        float unitCost (size_t unit) const noexcept { return pieces[unit].cost; }

        /** frameStart: 2B input samples, blocks m - 1 and m. outputBlock: where block m + 2 goes. */
        void startJob (const float* frameStart, float* outputBlock) noexcept
        {
            // The slot of the oldest input, no longer needed, takes the newest.
            newest = (newest + partitions - 1) % partitions;
            if (started && paired)
                turn ^= 1;
            frame = frameStart;
            outBlock = outputBlock;
            started = true;
        }

        void runUnit (size_t unit) noexcept
        {
            // Before the first input block is complete the timetable still has the pieces of a
            // job that never started; they would read transform buffers left over from init.
            if (! started)
                return;

            const Piece& piece = pieces[unit];
            switch (piece.type)
            {
                case PieceType::forward:
                    fft.forwardSlice (piece.first, frame, fresh.data(), fresh.data() + stride);
                    break;
                case PieceType::products:
                    runProducts (piece);
                    break;
                case PieceType::newestTerm:
                    runNewestTerms (piece);
                    break;
                case PieceType::inverse:
                    fft.inverseSlice (piece.first, sums[turn].data(), sums[turn].data() + stride, timeOut.data());
                    break;
                case PieceType::output:
                    addInto (outBlock + piece.first, timeOut.data() + block + piece.first,
                             std::min (addChunk, block - piece.first));
                    break;
            }
        }

    private:
        enum class PieceType : uint8_t
        {
            forward,
            products,   // sums over the partitions (and with pairs, the next job's too)
            newestTerm, // with pairs, the newest input's term added to the sum the last job left
            inverse,
            output
        };

        struct Piece
        {
            PieceType type;
            uint32_t first, last;        // slice, bin blocks of the job's half, or output sample
            uint32_t termBegin, termEnd; // partitions, for products
            float cost;
        };

        /** A job's pieces: its forward transform, the products, the inverse and the output. */
        void addPieces()
        {
            auto& list = pieces;
            const size_t terms = partitions;

            for (size_t s = 0; s < fft.numForwardSlices(); ++s)
                list.push_back ({ PieceType::forward, uint32_t (s), 0, 0, 0, fft.forwardSliceCost (s) + unitOverhead });

            // A run of bin blocks over all the terms, or for many terms one bin block over a
            // group of them, of about the target cost; with pairs a term is two products.
            const float blockCost = macCost * float (blockBins);
            const float termCost = blockCost * (paired ? 2.0f : 1.0f);
            size_t group = terms, run = 1;
            if (termCost * float (terms) + blockCost <= unitTarget)
                run = std::clamp<size_t> (size_t (unitTarget / (termCost * float (terms) + blockCost)), 1, pairedChunks);
            else
                group = std::clamp<size_t> (size_t (unitTarget / termCost), 1, terms);

            for (size_t c = 0; c < pairedChunks; c += run)
                for (size_t g = 0; g < terms; g += group)
                {
                    const size_t last = std::min (c + run, pairedChunks), end = std::min (g + group, terms);
                    list.push_back (
                        { PieceType::products, uint32_t (c), uint32_t (last), uint32_t (g), uint32_t (end),
                          float (last - c) * (termCost * float (end - g) + (g == 0 ? blockCost : 0.0f)) + unitOverhead });
                }

            // The other half's newest terms: a copy and one product a bin block.
            if (paired)
            {
                const size_t newestRun = std::clamp<size_t> (size_t (unitTarget / (2.0f * blockCost)), 1, pairedChunks);
                for (size_t c = 0; c < pairedChunks; c += newestRun)
                {
                    const size_t last = std::min (c + newestRun, pairedChunks);
                    list.push_back ({ PieceType::newestTerm, uint32_t (c), uint32_t (last), 0, 1,
                                      2.0f * blockCost * float (last - c) + unitOverhead });
                }
            }

            for (size_t s = 0; s < fft.numInverseSlices(); ++s)
                list.push_back ({ PieceType::inverse, uint32_t (s), 0, 0, 0, fft.inverseSliceCost (s) + unitOverhead });
            for (size_t b = 0; b < block; b += addChunk)
                list.push_back ({ PieceType::output, uint32_t (b), 0, 0, 0,
                                  addCost * float (std::min (addChunk, block - b)) + unitOverhead });
        }

        /** Bin block c of the flat spectrum in `fresh`, into a blocked slot. */
        void storeBlock (float* dest, size_t c) noexcept
        {
            std::memcpy (dest, fresh.data() + c * blockBins, blockBins * sizeof (float));
            std::memcpy (dest + blockBins, fresh.data() + stride + c * blockBins, blockBins * sizeof (float));
        }

        /** Bin block i of this job's paired half (or of the other half), or chunks past the
            end: the halves take turns job by job, and the upper one may be a block shorter. */
        size_t chunkOfHalf (size_t i, bool pairedHalf) const noexcept
        {
            const bool upper = paired && (turn == 1) == pairedHalf;
            return upper ? pairedChunks + i : i;
        }

        /** Adds (or from the first term on, writes) terms [t0, t1) of bin block c: the input
            t blocks old times partition t; with pairs also the same input times partition t + 1
            into the next job's sum. */
        void termsOfBlock (size_t c, size_t t0, size_t t1, bool accumulate) noexcept
        {
            const size_t chunkFloats = partitions * blockFloats;
            const float* x = inputs.data() + c * chunkFloats;
            const float* h = responses + c * chunkFloats;
            float* re = sums[turn].data() + c * blockBins;
            float* im = re + stride;

            // The ring wraps once at most.
            for (size_t t = t0; t < t1;)
            {
                const size_t slot = (newest + t) % partitions;
                const size_t n = std::min (t1 - t, partitions - slot);
                if (paired)
                {
                    // The oldest input has no partition after the last for the next job.
                    float* nextRe = sums[turn ^ 1].data() + c * blockBins;
                    const size_t nextTerms = t + n == partitions ? n - 1 : n;
                    productPairs (re, im, nextRe, nextRe + stride, accumulate, x + slot * blockFloats, h + t * blockFloats, n,
                                  nextTerms);
                }
                else
                {
                    products (re, im, accumulate, x + slot * blockFloats, h + t * blockFloats, n);
                }
                accumulate = true;
                t += n;
            }
        }

        void runProducts (const Piece& piece) noexcept
        {
            const size_t chunkFloats = partitions * blockFloats;
            for (size_t i = piece.first; i < piece.last; ++i)
            {
                const size_t c = chunkOfHalf (i, true);
                if (c >= chunks)
                    break;

                // The first group brings the newest spectrum into its slot and starts the sum.
                if (piece.termBegin == 0)
                    storeBlock (inputs.data() + c * chunkFloats + newest * blockFloats, c);

                termsOfBlock (c, piece.termBegin, piece.termEnd, piece.termBegin != 0);
            }
        }

        /** The other half: the newest spectrum into its slot, its term onto the sum the last
            job left (zero before the first). The half's bin blocks are contiguous, so the
            piece is one call over its run. */
        void runNewestTerms (const Piece& piece) noexcept
        {
            const size_t first = chunkOfHalf (piece.first, false);
            if (first >= chunks)
                return;

            const size_t count = std::min<size_t> (piece.last - piece.first, chunks - first);
            const size_t chunkFloats = partitions * blockFloats;
            float* re = sums[turn].data() + first * blockBins;
            const float* fr = fresh.data() + first * blockBins;
            storeAndAdd (re, re + stride, inputs.data() + first * chunkFloats + newest * blockFloats, chunkFloats, fr,
                         fr + stride, responses + first * chunkFloats, chunkFloats, count);
        }

        size_t block = 0, partitions = 0, bins = 0, chunks = 0, stride = 0;
        size_t newest = 0;
        bool paired = false;     // two partitions or more: jobs take turns over two halves
        size_t pairedChunks = 0; // bin blocks in the lower half (all of them without pairs)
        size_t turn = 0;         // which half this job pairs; its sum is sums[turn]
        audiofft::SlicedFFT fft;
        BlockProducts products = nullptr;
        BlockProductPairs productPairs = nullptr;
        StoreAndAddProducts storeAndAdd = nullptr;
        const float* responses = nullptr;
        audiofft::AlignedArray<float> inputs, fresh, timeOut;
        audiofft::AlignedArray<float> sums[2]; // this job's sum and the next one's, by turn
        std::vector<Piece> pieces;
        const float* frame = nullptr;
        float* outBlock = nullptr;
        bool started = false;
    };

    //==============================================================================
    /**
        The blocked spectra of every delayed stage of one response under one stage plan. Never
        changed once built, so convolvers initialised with the same response and sizes (the
        channels of a stereo reverb) share one copy: the channels run the same timetable one
        after the other, and the later ones find each piece's spectra still in cache.
    */
    struct ResponseSpectra
    {
        std::vector<size_t> blockSizes, partitions;        // the plan they were made for
        std::vector<float> response;                       // to recognise the response
        std::vector<audiofft::AlignedArray<float>> stages; // by delayed stage
    };

    /** The spectra in use in this process, under plannerMutex(). It keeps none alive itself, so
        they go with the last convolver that uses them. */
    std::vector<std::weak_ptr<const ResponseSpectra>>& registeredSpectra()
    {
        static std::vector<std::weak_ptr<const ResponseSpectra>> registry;
        return registry;
    }

    /** Called with plannerMutex() held. Forgets spectra no longer in use on the way. */
    std::shared_ptr<const ResponseSpectra> findSpectra (const StagePlan& plan, const float* ir, size_t irLen)
    {
        auto& registry = registeredSpectra();
        registry.erase (std::remove_if (registry.begin(), registry.end(), [] (const auto& w) { return w.expired(); }),
                        registry.end());

        for (const auto& w : registry)
        {
            auto s = w.lock();
            if (s != nullptr && s->blockSizes == plan.blockSizes && s->partitions == plan.partitions
                && s->response.size() == irLen && std::memcmp (s->response.data(), ir, irLen * sizeof (float)) == 0)
                return s;
        }

        return {};
    }

    //==============================================================================
    struct ScheduledUnit
    {
        uint32_t stage, unit;
    };

    struct Timetable
    {
        std::vector<uint32_t> tickBegin; // entries of tick t: [tickBegin[t], tickBegin[t + 1])
        std::vector<ScheduledUnit> entries;
        float peakLoad = 0.0f;
    };

    /**
        Places every piece of every stage's jobs over one cycle of ticks (one tick per head
        block; the cycle is the longest stage's block). Stage s starts a job every ticks[s]
        ticks, and the job's pieces must run, in order, within those ticks. Earliest deadline
        first, each tick filled up to the target load; a job's remaining pieces are forced in
        at its last tick.
    */
    Timetable buildTimetable (const std::vector<std::unique_ptr<DelayedStage>>& stages, const std::vector<size_t>& ticks,
                              size_t cycle, float target)
    {
        const size_t count = stages.size();
        std::vector<size_t> nextUnit (count, 0), deadline (count, 0);
        auto unitsLeft = [&] (size_t s) { return nextUnit[s] < stages[s]->numUnits(); };

        Timetable table;
        table.tickBegin.reserve (cycle + 1);

        for (size_t t = 0; t < cycle; ++t)
        {
            table.tickBegin.push_back (uint32_t (table.entries.size()));
            float load = 0.0f;

            auto place = [&] (size_t s)
            {
                load += stages[s]->unitCost (nextUnit[s]);
                table.entries.push_back ({ uint32_t (s), uint32_t (nextUnit[s]) });
                ++nextUnit[s];
            };

            for (size_t s = 0; s < count; ++s)
            {
                if (t % ticks[s] == 0)
                {
                    nextUnit[s] = 0;
                    deadline[s] = t + ticks[s] - 1;
                }
            }

            for (size_t s = 0; s < count; ++s)
                if (deadline[s] == t)
                    while (unitsLeft (s))
                        place (s);

            while (load < target)
            {
                size_t pick = count;
                for (size_t s = 0; s < count; ++s)
                    if (unitsLeft (s) && (pick == count || deadline[s] < deadline[pick]))
                        pick = s;

                if (pick == count)
                    break;
                place (pick);
            }

            table.peakLoad = std::max (table.peakLoad, load);
        }

        table.tickBegin.push_back (uint32_t (table.entries.size()));
        return table;
    }
} // namespace

//==============================================================================
struct TwoStageFFTConvolver::Impl
{
    size_t headBlock = 0;
    FFTConvolver head;
    std::vector<std::unique_ptr<DelayedStage>> stages;
    std::vector<size_t> ticksPerJob;
    Timetable timetable;
    size_t cycle = 1;
    std::shared_ptr<const ResponseSpectra> spectra; // read by the stages; only init touches the pointer

    audiofft::AlignedArray<float> inputRing, outputRing;
    size_t inputMask = 0, inputSize = 0, mirror = 0, outputMask = 0;
    size_t written = 0; // samples since init (wrapping; only used under the masks)
    size_t filled = 0;  // samples in the current head block
    size_t phase = 0;   // ticks since init, modulo cycle

    bool init (size_t headSize, size_t tailSize, const float* ir, size_t irLen)
    {
        headBlock = headSize;
        const StagePlan plan = planStages (headSize, largestStageBlock (headSize, tailSize), irLen);

        const size_t headLength = std::min (irLen, plan.partitions[0] * headSize);
        if (! head.init (headSize, ir, headLength))
            return false;

        if (plan.blockSizes.size() == 1)
            return true;

        size_t largest = 0;
        std::vector<size_t> starts, lengths;
        for (size_t s = 1; s < plan.blockSizes.size(); ++s)
        {
            const size_t b = plan.blockSizes[s];
            starts.push_back (2 * b);
            lengths.push_back (std::min (irLen - 2 * b, plan.partitions[s] * b));

            auto stage = std::make_unique<DelayedStage>();
            if (! stage->init (b, lengths.back(), headSize))
                return false;

            stages.push_back (std::move (stage));
            ticksPerJob.push_back (b / headSize);
            largest = std::max (largest, b);
        }

        spectra = shareSpectra (plan, ir, irLen, starts, lengths);
        for (size_t s = 0; s < stages.size(); ++s)
            stages[s]->useResponses (spectra->stages[s].data());

        cycle = largest / headSize;
        inputSize = 4 * largest;
        inputMask = inputSize - 1;
        mirror = largest;
        inputRing.allocate (inputSize + mirror);
        outputRing.allocate (2 * largest);
        outputMask = 2 * largest - 1;

        // Spread the pieces as evenly as the deadlines allow: try a few target loads just
        // above the mean and keep the timetable with the lowest peak.
        float perCycle = 0.0f;
        for (size_t s = 0; s < stages.size(); ++s)
        {
            float job = 0.0f;
            for (size_t u = 0; u < stages[s]->numUnits(); ++u)
                job += stages[s]->unitCost (u);
            perCycle += job * float (cycle / ticksPerJob[s]);
        }
        const float mean = perCycle / float (cycle);

        for (int attempt = 0; attempt <= 20; ++attempt)
        {
            Timetable table = buildTimetable (stages, ticksPerJob, cycle, mean * (1.0f + 0.05f * float (attempt)));
            if (attempt == 0 || table.peakLoad < timetable.peakLoad)
                timetable = std::move (table);
        }

        return true;
    }

    /** The registered spectra of this response and plan, or new ones made by the stages. */
    std::shared_ptr<const ResponseSpectra> shareSpectra (const StagePlan& plan, const float* ir, size_t irLen,
                                                         const std::vector<size_t>& starts, const std::vector<size_t>& lengths)
    {
        {
            const std::lock_guard<std::mutex> lock (audiofft::plannerMutex());
            if (auto found = findSpectra (plan, ir, irLen))
                return found;
        }

        // Made outside the lock, which FFTW planning elsewhere needs meanwhile.
        auto made = std::make_shared<ResponseSpectra>();
        made->blockSizes = plan.blockSizes;
        made->partitions = plan.partitions;
        made->response.assign (ir, ir + irLen);
        for (size_t s = 0; s < stages.size(); ++s)
        {
            made->stages.emplace_back (stages[s]->responseSize());
            stages[s]->transformResponse (ir + starts[s], lengths[s], made->stages.back().data());
        }

        const std::lock_guard<std::mutex> lock (audiofft::plannerMutex());
        if (auto found = findSpectra (plan, ir, irLen)) // another thread made the same meanwhile
            return found;

        registeredSpectra().push_back (made);
        return made;
    }

    void startJob (DelayedStage& stage) noexcept
    {
        const size_t b = stage.blockSize();
        stage.startJob (inputRing.data() + ((written - 2 * b) & inputMask), outputRing.data() + ((written + b) & outputMask));
    }

    void tick() noexcept
    {
        phase = (phase + 1) & (cycle - 1);

        for (size_t s = 0; s < stages.size(); ++s)
            if ((phase & (ticksPerJob[s] - 1)) == 0)
                startJob (*stages[s]);

        const auto* entries = timetable.entries.data();
        for (uint32_t e = timetable.tickBegin[phase]; e < timetable.tickBegin[phase + 1]; ++e)
            stages[entries[e].stage]->runUnit (entries[e].unit);
    }

    void process (const float* input, float* output, size_t len) noexcept
    {
        if (stages.empty())
        {
            head.process (input, output, len);
            return;
        }

        while (len > 0)
        {
            // A piece never crosses a head block, so it never wraps either ring.
            const size_t n = std::min (len, headBlock - filled);

            const size_t at = written & inputMask;
            std::memcpy (inputRing.data() + at, input, n * sizeof (float));
            if (at < mirror)
                std::memcpy (inputRing.data() + inputSize + at, input, n * sizeof (float));

            head.process (input, output, n);

            float* tail = outputRing.data() + (written & outputMask);
            addInto (output, tail, n);
            std::memset (tail, 0, n * sizeof (float));

            written += n;
            filled += n;
            input += n;
            output += n;
            len -= n;

            if (filled == headBlock)
            {
                filled = 0;
                tick();
            }
        }
    }
};

//==============================================================================
TwoStageFFTConvolver::TwoStageFFTConvolver() = default;
TwoStageFFTConvolver::~TwoStageFFTConvolver() = default;

bool TwoStageFFTConvolver::init (size_t headBlockSize, size_t tailBlockSize, const float* ir, size_t irLen)
{
    impl.reset();

    if (headBlockSize == 0 || tailBlockSize == 0 || headBlockSize > maxBlockSize || tailBlockSize > maxBlockSize || ir == nullptr
        || irLen == 0)
        return false;

    const size_t a = audiofft::nextPowerOfTwo (headBlockSize);
    const size_t b = audiofft::nextPowerOfTwo (tailBlockSize);
    const size_t headSize = std::min (a, b);
    const size_t tailSize = std::min (std::max (a, b), headSize * std::min (maxHeadBlocksPerTailBlock, maxBlockSize / headSize));

    try
    {
        auto fresh = std::make_unique<Impl>();
        if (! fresh->init (headSize, tailSize, ir, irLen))
            return false;
        impl = std::move (fresh);
    }
    catch (const std::exception&) // out of memory for the response's spectra
    {
        return false;
    }

    return true;
}

bool TwoStageFFTConvolver::sharesResponseWith (const TwoStageFFTConvolver& other) const noexcept
{
    return impl != nullptr && other.impl != nullptr && impl->spectra != nullptr && impl->spectra == other.impl->spectra;
}

void TwoStageFFTConvolver::process (const float* input, float* output, size_t len)
{
    if (impl != nullptr)
        impl->process (input, output, len);
    else if (len > 0)
        std::memset (output, 0, len * sizeof (float));
}

} // namespace fftconvolver
