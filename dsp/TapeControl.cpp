#include "dsp/EngineTables.h"
#include "dsp/FilterDesign.h"
#include "dsp/KV637Dsp.h"
#include "dsp/ParameterIndex.h"

#include <algorithm>
#include <cmath>

namespace VLM
{

namespace
{
    constexpr double hissShelfHighGain = 0.7079457843841379; // -3 dB above the corner
    constexpr double hissLevel = 0.00588843655355589;
} // namespace

double KV637Dsp::usableTempo() noexcept
{
    if (std::isfinite (bpm) && bpm > 0.0)
        lastUsableBpm = bpm;
    return lastUsableBpm;
}

double KV637Dsp::maxHeadDelaySamples() const noexcept
{
    const double rate = oversamplingFactor * sampleRate;
    if (! (rate > 0.0))
        return 0.0;

    int length = (int) (8.0 * rate);
    for (const auto* line : headDelayLines)
        if (line != nullptr && ! line->isEmpty())
            length = std::min (length, line->length);

    // The interpolated read takes ages int(d) and int(d) + 1, and a glide may publish one
    // step (at most the motor speed at "Motor Acc" = 1) past its target.
    const double longestGlideStep = std::ceil ((44100.0 / sampleRate) * (4.2 / oversamplingFactor));
    return std::max (0.0, length - 2.0 - longestGlideStep);
}

double KV637Dsp::snapToNoteDivision (double timeMs) noexcept
{
    const double beat = 60000.0 / usableTempo();
    for (int k = 0; k < EngineTables::numNoteDivisions; ++k)
        noteDivisions[k] = beat * EngineTables::noteDivisionFactors[k];

    const double* first = noteDivisions;
    const double* last = noteDivisions + EngineTables::numNoteDivisions - 1;

    if (! (timeMs > *first)) // also takes a time that is not a number
        return *first;
    if (timeMs >= *last)
        return *last;

    const double* upper = std::lower_bound (first, last, timeMs);
    if (*upper == timeMs)
        return timeMs;

    const double lower = *(upper - 1);
    return timeMs - lower < *upper - timeMs ? lower : *upper; // a tie goes to the longer note
}

void KV637Dsp::updateTape()
{
    updateTape (maxHeadDelaySamples());
}

void KV637Dsp::updateTape (double maxDelay)
{
    using namespace SmoothedParam;

    // The tape runs at the oversampled rate; "Repeat R" is the tape speed.
    const double rate = oversamplingFactor * sampleRate;
    const double rr = repeatRate;

    auto& design = tapeToneDesign;
    if (! (design.valid && design.rate == rate && design.repeatRate == repeatRate && design.tapeTreble == tapeTreble))
    {
        // The tape treble low-pass; its middle corner rises with the tape speed. The corner
        // is kept uncapped: a dropout retune scales it down from there.
        const double curve[] = { 300.0, 1700.0 + 6774.0 * rr, 22000.0 };
        const double fc = interpolateTable (curve, tapeTreble);
        design.trebleCutoff = fc;
        FilterDesign::store (FilterDesign::firstOrderLowPass (FilterDesign::angle (fc, rate)), design.trebleFilter);

        // The hiss: a shelf 3 dB down above a corner that follows the tape speed (at
        // "Repeat R" 0 the corner is at 0 Hz, and the whole band is 3 dB down), then scaled to
        // the hiss level.
        auto& hiss = design.hissShelf;
        hiss = FilterDesign::firstOrderHighShelf (FilterDesign::angle (rr * 12716.0, rate), hissShelfHighGain);
        hiss.b0 = hiss.b0 * hissLevel;
        hiss.b1 = hiss.b1 * hissLevel;

        design.rate = rate;
        design.repeatRate = repeatRate;
        design.tapeTreble = tapeTreble;
        design.valid = true;
    }

    // The effective repeat time: the knob's, or a tap interval just measured, which is taken
    // once.
    const double repeatTime = rr * -990.0 + 1000.0;
    double t = repeatTime;
    if (tapPending)
    {
        t = tapInterval;
        tapPending = false;
    }

    // Head targets. A synced time can be as long as the tempo makes it; every head stays
    // inside its line. The effective time and the head delays depend only on the time asked
    // for, the sync and its tempo, the head positions, the rate and the lines: while none of
    // these changes, the last ones stand.
    const double tempo = syncEnabled ? usableTempo() : 0.0;
    auto& known = headTargets;
    if (! (known.valid && known.time == t && known.sync == syncEnabled && known.tempo == tempo && known.rate == rate
           && known.maxDelay == maxDelay && std::equal (std::begin (headPosition), std::end (headPosition), known.positions)))
    {
        known.effective = std::clamp (syncEnabled ? snapToNoteDivision (t) : t, 10.0, 1000.0);
        for (int head = 0; head < 3; ++head)
        {
            double time = interpolateTable (EngineTables::headPositionTable[head], headPosition[head]) * known.effective;
            if (syncEnabled)
                time = snapToNoteDivision (time);
            known.delay[head] = std::clamp (time * rate / 1000.0, 0.0, maxDelay);
        }

        known.time = t;
        known.sync = syncEnabled;
        known.tempo = tempo;
        known.rate = rate;
        known.maxDelay = maxDelay;
        std::copy (std::begin (headPosition), std::end (headPosition), known.positions);
        known.valid = true;
    }

    // The wow LFOs' rate in Hz rises with the tape speed (0 before the first prepare, when
    // there is no oversampling factor yet).
    targetValues[wowRate] = oversamplingFactor > 0 ? 6.32 / oversamplingFactor * (rr + 0.5) : 0.0;

    // The treble targets, the glides and the hand-over of the effective time follow from the
    // designs and head targets just made sure of.
    rearmTape();
}

void KV637Dsp::writeBackEffectiveTimeToProcessor()
{
    // The write-back is a round trip through float: the effective time is turned into the
    // parameter's value in float, as the parameter holds it, comes back through the next
    // hand-over as repeatRate, and is widened to double for the comparison. The same time
    // always gives the same float, so once it has come back, v equals repeatRate and the
    // writing stops.
    //
    // This runs on the audio thread: inside the processor's hand-over loop when the
    // setParameter of "Repeat R", a head position or "Tape Treble" led here, else in the signal
    // chain's updateTape (a sync, tempo or tap change). How the loop takes a value written back
    // during it is told at the call in BaseProcessor::updateDspParameters.
    const float v = (1000.0f - (float) headTargets.effective) / 990.0f;
    if (v != repeatRate && std::isfinite (v) && processor != nullptr)
        processor->setParameterAsCompleteGesture (Param::repeatRate, v);
}

void KV637Dsp::handleTapPress()
{
    tapCounterLimit = 4.0 * sampleRate;

    // A press within 50 ms of the one that started the measurement is a bounce.
    if (tapCounter <= 0.0 || tapCounter >= 0.05 * sampleRate)
        tapRunning = ! tapRunning;

    if (tapRunning)
        return;

    const double intervalMs = sampleRate > 0.0 ? tapCounter / sampleRate * 1000.0 : 0.0;
    tapPending = true;
    tapInterval = std::clamp (intervalMs, 10.0, 1000.0);
    tapCounter = 0.0;

    // Head 1 at its middle sits at exactly one tapped interval. Written from the hand-over
    // loop (the tap arrives as "Tap Tempo"), like the "Repeat R" write-back.
    if (processor != nullptr)
        processor->setParameterAsCompleteGesture (Param::h1Pos, 0.5f);
}

} // namespace VLM
