#include "fftconvolver/TwoStageFFTConvolver.h"
#include "fftconvolver/FFTConvolver.h"
#include "fftconvolver/SpectrumMath.h"
#include "fftconvolver/StagePlan.h"

#include "audiofft/SlicedFFT.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <new>
#include <vector>

namespace fftconvolver
{

namespace
{
    constexpr size_t maxBlockSize = size_t (1) << 20;
    constexpr size_t maxHeadBlocksPerTailBlock = 8192;

    constexpr float unitTarget = 1000.0f;    // ns: the size a piece of tail work aims for
    constexpr float macCost = 0.5f;          // ns per complex multiply-add
    constexpr float addCost = 0.3f;          // ns per sample added into the output ring
    constexpr float unitOverhead = 30.0f;    // ns of call overhead per piece
    constexpr size_t addChunk = 2048;        // samples per output piece
    constexpr size_t productChunkBins = 512;
    constexpr size_t maxProductGroup = 8;

    size_t divideRoundingUp (size_t a, size_t b) { return (a + b - 1) / b; }

    //==============================================================================
    /**
        A uniformly partitioned stage of block B whose response segment starts 2B into the
        response. A job starts when an input block m is complete; its pieces (forward slices,
        spectral product chunks, inverse slices, output chunks) run over the next B / H head
        blocks and add output block m + 2 into the output ring before it is due.
    */
    class DelayedStage
    {
    public:
        bool init (size_t blockSize, const float* segment, size_t segmentLength)
        {
            if (! fft.init (2 * blockSize))
                return false;

            block = blockSize;
            partitions = divideRoundingUp (segmentLength, block);
            bins = fft.spectrumSize();
            stride = spectrumStride (bins);

            responses.allocate (partitions * 2 * stride);
            inputs.allocate (partitions * 2 * stride);
            sum.allocate (2 * stride);
            timeOut.allocate (2 * block);
            inputTerms.assign (partitions, nullptr);
            responseTerms.assign (partitions, nullptr);

            for (size_t p = 0; p < partitions; ++p)
            {
                const size_t count = std::min (block, segmentLength - p * block);
                std::memcpy (timeOut.data(), segment + p * block, count * sizeof (float));
                std::fill (timeOut.data() + count, timeOut.data() + 2 * block, 0.0f);
                float* s = responses.data() + p * 2 * stride;
                fft.forward (timeOut.data(), s, s + stride);
                responseTerms[p] = s;
            }
            timeOut.clear();

            // Products run partition group by bin chunk: each piece streams a few long runs of
            // memory (prefetch-friendly) into a chunk of the sum that stays in the L1 cache.
            productChunk = std::min<size_t> (bins, productChunkBins);
            productGroup = std::clamp<size_t> (size_t (unitTarget / (macCost * float (productChunk))), 1, maxProductGroup);
            productGroup = std::min (productGroup, partitions);
            productGroups = divideRoundingUp (partitions, productGroup);
            productChunks = divideRoundingUp (bins, productChunk);

            forwardUnits = fft.numForwardSlices();
            productUnits = productGroups * productChunks;
            inverseUnits = fft.numInverseSlices();
            const size_t addUnits = divideRoundingUp (block, addChunk);

            costs.clear();
            for (size_t s = 0; s < forwardUnits; ++s)
                costs.push_back (fft.forwardSliceCost (s) + unitOverhead);
            for (size_t c = 0; c < productChunks; ++c)
                for (size_t g = 0; g < productGroups; ++g)
                    costs.push_back (macCost * float (std::min (productChunk, bins - c * productChunk))
                                         * float (std::min (productGroup, partitions - g * productGroup))
                                     + unitOverhead);
            for (size_t s = 0; s < inverseUnits; ++s)
                costs.push_back (fft.inverseSliceCost (s) + unitOverhead);
            for (size_t c = 0; c < addUnits; ++c)
                costs.push_back (addCost * float (std::min (addChunk, block - c * addChunk)) + unitOverhead);

            products = sumOfProductsForThisCpu();
            current = 0;
            started = false;
            return true;
        }

        size_t blockSize() const noexcept           { return block; }
        size_t numUnits() const noexcept            { return costs.size(); }
        float unitCost (size_t unit) const noexcept { return costs[unit]; }

        /** frameStart: 2B input samples, blocks m - 1 and m. outputBlock: where block m + 2 goes. */
        void startJob (const float* frameStart, float* outputBlock) noexcept
        {
            current = (current + 1) % partitions;
            for (size_t p = 0; p < partitions; ++p)
                inputTerms[p] = inputs.data() + ((current + partitions - p) % partitions) * 2 * stride;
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

            if (unit < forwardUnits)
            {
                float* x = inputs.data() + current * 2 * stride;
                fft.forwardSlice (unit, frame, x, x + stride);
                return;
            }
            unit -= forwardUnits;

            if (unit < productUnits)
            {
                const size_t chunk = unit / productGroups, group = unit % productGroups;
                const size_t begin = chunk * productChunk;
                const size_t first = group * productGroup;
                products (sum.data(), group == 0 ? nullptr : sum.data(),
                               inputTerms.data() + first, responseTerms.data() + first,
                               std::min (productGroup, partitions - first),
                               begin, std::min (begin + productChunk, bins), stride);
                return;
            }
            unit -= productUnits;

            if (unit < inverseUnits)
            {
                fft.inverseSlice (unit, sum.data(), sum.data() + stride, timeOut.data());
                return;
            }
            unit -= inverseUnits;

            const size_t begin = unit * addChunk;
            addInto (outBlock + begin, timeOut.data() + block + begin, std::min (addChunk, block - begin));
        }

    private:
        size_t block = 0, partitions = 0, bins = 0, stride = 0;
        size_t forwardUnits = 0, productUnits = 0, inverseUnits = 0;
        size_t productChunk = 0, productChunks = 0, productGroup = 0, productGroups = 0;
        size_t current = 0;
        audiofft::SlicedFFT fft;
        SumOfProducts products = sumOfProducts;
        audiofft::AlignedArray<float> responses, inputs, sum, timeOut;
        std::vector<const float*> inputTerms, responseTerms;
        const float* frame = nullptr;
        float* outBlock = nullptr;
        bool started = false;
        std::vector<float> costs;
    };

    //==============================================================================
    struct ScheduledUnit
    {
        uint32_t stage, unit;
    };

    struct Timetable
    {
        std::vector<uint32_t> tickBegin;   // entries of tick t: [tickBegin[t], tickBegin[t + 1])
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
    Timetable buildTimetable (const std::vector<std::unique_ptr<DelayedStage>>& stages,
                              const std::vector<size_t>& ticks, size_t cycle, float target)
    {
        const size_t count = stages.size();
        std::vector<size_t> nextUnit (count), deadline (count, 0);
        for (size_t s = 0; s < count; ++s)
            nextUnit[s] = stages[s]->numUnits();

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
                    while (nextUnit[s] < stages[s]->numUnits())
                        place (s);

            while (load < target)
            {
                size_t pick = count;
                for (size_t s = 0; s < count; ++s)
                    if (nextUnit[s] < stages[s]->numUnits() && (pick == count || deadline[s] < deadline[pick]))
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
}

//==============================================================================
struct TwoStageFFTConvolver::Impl
{
    size_t headBlock = 0;
    FFTConvolver head;
    std::vector<std::unique_ptr<DelayedStage>> stages;
    std::vector<size_t> ticksPerJob;
    Timetable timetable;
    size_t cycle = 1;

    audiofft::AlignedArray<float> inputRing, outputRing;
    size_t inputMask = 0, inputSize = 0, mirror = 0, outputMask = 0;
    size_t written = 0;      // samples since init (wrapping; only used under the masks)
    size_t filled = 0;       // samples in the current head block
    size_t phase = 0;        // ticks since init, modulo cycle

    bool init (size_t headSize, size_t tailSize, const float* ir, size_t irLen)
    {
        headBlock = headSize;
        const StagePlan plan = planStages (headSize, tailSize, irLen);

        const size_t headLength = std::min (irLen, plan.partitions[0] * headSize);
        if (! head.init (headSize, ir, headLength))
            return false;

        if (plan.blockSizes.size() == 1)
            return true;

        size_t largest = 0;
        for (size_t s = 1; s < plan.blockSizes.size(); ++s)
        {
            const size_t b = plan.blockSizes[s];
            const size_t start = 2 * b;
            const size_t length = std::min (irLen - start, plan.partitions[s] * b);

            auto stage = std::make_unique<DelayedStage>();
            if (! stage->init (b, ir + start, length))
                return false;

            stages.push_back (std::move (stage));
            ticksPerJob.push_back (b / headSize);
            largest = std::max (largest, b);
        }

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

    void startJob (DelayedStage& stage) noexcept
    {
        const size_t b = stage.blockSize();
        stage.startJob (inputRing.data() + ((written - 2 * b) & inputMask),
                        outputRing.data() + ((written + b) & outputMask));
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

    if (headBlockSize == 0 || tailBlockSize == 0 || headBlockSize > maxBlockSize || tailBlockSize > maxBlockSize
        || ir == nullptr || irLen == 0)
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
    catch (const std::exception&)   // out of memory for the response's spectra
    {
        return false;
    }

    return true;
}

void TwoStageFFTConvolver::process (const float* input, float* output, size_t len)
{
    if (impl != nullptr)
        impl->process (input, output, len);
    else if (len > 0)
        std::memset (output, 0, len * sizeof (float));
}

} // namespace fftconvolver
