#include "dsp/Constants.h"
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
    constexpr double reverbTrim = 0.10256519262514074; // -19.78 dB
    constexpr double bassShelfHz = 95.0;
    constexpr double trebleShelfHz = 650.0;

    // Parameter defaults the reset restores (normalised, or the choice index).
    constexpr float defaultLevel = 0.5f;
    constexpr float defaultPan = 0.5f;
    constexpr float defaultMotor = 0.5f;
    constexpr float defaultFeedback = 0.5f;
    constexpr float defaultEcho = 0.5f;
    constexpr float defaultOutput = 0.5f;
    constexpr float defaultHeadroom = 0.5f;
    constexpr float defaultTone = 0.5f;

    double oversampledRate (const KV637Dsp& dsp) noexcept
    {
        return dsp.oversamplingFactor * dsp.sampleRate;
    }

    double cubed (float value) noexcept
    {
        const double v = value;
        return v * v * v;
    }

    // Speed per oversampled step, so the motor runs equally fast at any host rate. A value of 0.5
    // gives 0.125 * 4.1 + 0.1 = 0.6125, then 0.153125 both at 44.1 kHz with factor 4 and at 88.2
    // kHz with factor 2.
    double motorSpeedFor (const KV637Dsp& dsp, float value) noexcept
    {
        if (! (dsp.sampleRate > 0.0) || dsp.oversamplingFactor <= 0)
            return 0.0;
        return (44100.0 / dsp.sampleRate) * ((cubed (value) * 4.1 + 0.1) / dsp.oversamplingFactor);
    }

    // The drive falls as the control rises: 0 gives 10^0.95 (about 8.9), 0.5 gives 10^-0.25 (about
    // 0.56) and 1 gives 10^-1.45 (about 0.035). The exponential never reaches zero, so the bottom
    // position is signalled separately through outputOn.
    void setOutputVolume (KV637Dsp& dsp, float value) noexcept
    {
        dsp.targetValues[SmoothedParam::outputDrive] = std::pow (10.0, -0.05 * ((double) value * 48.0 - 24.0 + 5.0));
        dsp.targetValues[SmoothedParam::outputOn] = value > 0.0f ? 1.0 : 0.0;
    }

    // Squared ramp from 0.04 at 0 through 0.36 at 0.5 to 1 at 1; it stays above zero over the
    // control's range.
    double headroomFor (float value) noexcept
    {
        const double h = 0.8 * value + 0.2;
        return h * h;
    }

    void setHeadPan (KV637Dsp& dsp, int head, float value) noexcept
    {
        const double a = (double) value * Constants::pi * 0.5;
        dsp.targetValues[SmoothedParam::headPanOf (head, 0)] = std::cos (a);
        const double right = std::sin (a);
        for (int ch = 1; ch < KV637Dsp::numSlots; ++ch)
            dsp.targetValues[SmoothedParam::headPanOf (head, ch)] = right;
    }

    // Combines dryLevel and dryMute, so it has to run after either one changes. A level at or
    // below 1e-5 yields an exact 0, which no finite dB value could.
    void updateDryGain (KV637Dsp& dsp) noexcept
    {
        const double g = dsp.dryLevel <= 1.0e-5
                             ? 0.0
                             : std::pow (10.0, KV637Dsp::interpolateTable (EngineTables::dryLevelDbTable, dsp.dryLevel) / 20.0);
        dsp.targetValues[SmoothedParam::dryGain] = g * (dsp.dryMute > 0.5f ? 0.0 : 1.0);
    }

    void designTapeBassFilter (KV637Dsp& dsp) noexcept
    {
        const double fc = KV637Dsp::interpolateTable (EngineTables::tapeBassCutoffTable, 1.0 - (double) dsp.tapeBass);
        const double w = FilterDesign::angle (fc, oversampledRate (dsp));
        FilterDesign::store (FilterDesign::firstOrderHighPass (w), dsp.targetValues + SmoothedParam::bassCutFilter);
    }

    // First-order shelf of up to +-6 dB, a cut mirroring the boost by the same amount in dB.
    void designShelf (KV637Dsp& dsp, FilterDesign::Shelf shelf, float value) noexcept
    {
        const bool isBass = shelf == FilterDesign::Shelf::low;
        const double w = FilterDesign::angle (isBass ? bassShelfHz : trebleShelfHz, oversampledRate (dsp));
        const double gain = std::pow (10.0, (12.0 * value - 6.0) / 20.0);
        FilterDesign::store (FilterDesign::mirroredShelf (w, gain, shelf),
                             dsp.targetValues + (isBass ? SmoothedParam::bassShelf : SmoothedParam::trebleShelf));
    }

    void setDropouts (KV637Dsp& dsp, float value) noexcept
    {
        dsp.dropoutsEnabled = value > 0.0f;
        // More dropouts mean a lower threshold: 0 gives 60, 0.5 gives 36 and 1 gives 12. The cast
        // truncates towards zero before 60 is added, so 0.99 gives -47 + 60 = 13.
        dsp.dropoutThreshold = (std::int32_t) (-48.0f * std::clamp (value, 0.0f, 1.0f)) + 60;
    }
} // namespace

//==============================================================================
double KV637Dsp::interpolateTable (const double* table, int numEntries, double v) noexcept
{
    // A value that is not a number reads the first entry.
    const double position = ! (v >= 0.0) ? 0.0 : (v > 1.0 ? (double) (numEntries - 1) : v * (numEntries - 1));
    const int i = (int) position;
    // With 11 entries, v = 0.25 gives position 2.5, halfway between entries 2 and 3. At v = 1 the
    // index is already the last entry; the min() keeps the neighbour inside the table and the
    // fraction is 0.
    return table[i] + (table[std::min (i, numEntries - 2) + 1] - table[i]) * (position - i);
}

double KV637Dsp::levelToGain (float value) noexcept
{
    if (value <= 1.0e-5f)
        return 0.0;
    return std::pow (10.0, interpolateTable (EngineTables::levelDbTable, value) / 20.0);
}

//==============================================================================
void KV637Dsp::setParameter (int index, float value)
{
    using namespace SmoothedParam;

    // Calls that look repeated are not: a value that several parameters share is worked out
    // again from all of its inputs whichever of them changed (the dry gain from the level and
    // the mute, the head gains from the levels, the mode and the reverb volume). updateTape()
    // runs here although the signal chain runs it every host sample: the chain takes its first
    // smoothing step of a block before its own updateTape, so the new targets must stand when
    // the hand-over ends, or that step would still move toward the old ones.
    switch (index)
    {
        case Param::power:
            isPowerOn.store (value > 0.5f, std::memory_order_relaxed);
            targetValues[power] = value > 0.5f ? 1.0 : 0.0;
            break;
        case Param::inVol:
            targetValues[inputGain] = levelToGain (value);
            break;
        case Param::floor:
            targetValues[floorLevel] = value;
            break;
        case Param::wowFlutter:
            targetValues[wowDepth] = maxWowDelaySamples * interpolateTable (EngineTables::wowDepthTable, value) / 3.0;
            break;
        case Param::dryLevel:
            dryLevel = value;
            updateDryGain (*this);
            break;
        case Param::dryMute:
            dryMute = value;
            updateDryGain (*this);
            break;
        case Param::send:
            targetValues[tapeSend] = value > 0.5f ? 0.0 : 1.0;
            break;
        case Param::sync:
            syncEnabled = value > 0.5f; // applied by the next updateTape() of the signal chain
            break;
        case Param::dryPre:
            targetValues[dryPreampMix] = value > 0.5f ? 1.0 : 0.0;
            break;
        case Param::h1Pos:
        case Param::h2Pos:
        case Param::h3Pos:
            headPosition[index - Param::h1Pos] = value;
            updateTape();
            break;
        case Param::h1Level:
        case Param::h2Level:
        case Param::h3Level:
            headLevel[index - Param::h1Level] = value;
            updateHeadGains();
            break;
        case Param::h1Pan:
        case Param::h2Pan:
        case Param::h3Pan:
            setHeadPan (*this, index - Param::h1Pan, value);
            break;
        case Param::mode:
            mode = (std::int32_t) std::clamp (value, 0.0f, (float) (EngineTables::numModes - 1));
            updateHeadGains();
            break;
        case Param::repeatRate:
            repeatRate = value;
            updateTape();
            break;
        case Param::motorAcc:
            targetValues[motorSpeed] = motorSpeedFor (*this, value);
            break;
        case Param::feedback:
            targetValues[feedback] = cubed (value);
            break;
        case Param::echoVolume:
            targetValues[echoVolume] = value;
            break;
        case Param::reverbVolume:
            reverbVolume = value;
            updateHeadGains();
            break;
        case Param::outVol:
            setOutputVolume (*this, value);
            break;
        case Param::headroom:
            targetValues[headroom] = headroomFor (value);
            break;
        case Param::tapeBass:
            tapeBass = value;
            designTapeBassFilter (*this);
            break;
        case Param::tapeTreble:
            tapeTreble = value;
            updateTape();
            break;
        case Param::bass:
            designShelf (*this, FilterDesign::Shelf::low, value);
            break;
        case Param::treble:
            designShelf (*this, FilterDesign::Shelf::high, value);
            break;
        case Param::dropouts:
            setDropouts (*this, value);
            break;
        case Param::tapTempo:
            // The tap button sends 1 when pressed and 0 on release; only the press counts.
            if (value >= 1.0f)
                handleTapPress();
            break;
        default:
            break;
    }
}

void KV637Dsp::updateHeadGains()
{
    const auto& weights = EngineTables::modeHeadWeights[std::clamp ((int) mode, 0, EngineTables::numModes - 1)];

    for (int head = 0; head < 3; ++head)
    {
        const double gain = levelToGain (headLevel[head]) * weights[head];
        for (int ch = 0; ch < numSlots; ++ch)
            targetValues[SmoothedParam::headGainOf (head, ch)] = gain;
    }

    targetValues[SmoothedParam::reverbLevel] = reverbVolume * reverbGainFactor * reverbTrim * weights[EngineTables::reverbWeight];
}

void KV637Dsp::resetDspState()
{
    using namespace SmoothedParam;

    // Every parameter's default, as the processor's table gives it, in the engine's terms,
    // so that handing a default over later changes nothing.
    // Power on, the input at 0 dB, the floor in the middle, no wow.
    isPowerOn.store (true, std::memory_order_relaxed);
    targetValues[power] = 1.0;
    targetValues[inputGain] = levelToGain (defaultLevel);
    targetValues[floorLevel] = 0.5;
    targetValues[wowDepth] = 0.0;

    // The dry level in the middle, unmuted, and the send at "Normal".
    dryLevel = 0.5;
    dryMute = 0.0f;
    updateDryGain (*this);
    targetValues[tapeSend] = 1.0;

    // Sync off and "Dry Pre" at its first choice.
    syncEnabled = false;
    targetValues[dryPreampMix] = 0.0;

    // Heads, tape speed and tape treble, all in the middle; updateTape also takes a pending
    // tap interval, so none survives the reset.
    for (auto& position : headPosition)
        position = 0.5f;
    repeatRate = 0.5f;
    tapeTreble = 0.5f;
    updateTape();

    // Mode "H1", the head levels at 0 dB and no reverb.
    mode = 0;
    for (auto& level : headLevel)
        level = defaultLevel;
    reverbVolume = 0.0f;
    updateHeadGains();

    // Centred pans, through the pan mapping itself so that every slot holds the same bits
    // as a centred pan handed over later.
    for (int head = 0; head < 3; ++head)
        setHeadPan (*this, head, defaultPan);

    // Motor, feedback, echo volume, output volume and headroom in the middle.
    targetValues[motorSpeed] = motorSpeedFor (*this, defaultMotor);
    targetValues[feedback] = cubed (defaultFeedback);
    targetValues[echoVolume] = defaultEcho;
    setOutputVolume (*this, defaultOutput);
    targetValues[headroom] = headroomFor (defaultHeadroom);

    // The tape bass cut in the middle.
    tapeBass = 0.5f;
    designTapeBassFilter (*this);

    // Bass and treble flat.
    designShelf (*this, FilterDesign::Shelf::low, defaultTone);
    designShelf (*this, FilterDesign::Shelf::high, defaultTone);

    // No dropouts.
    setDropouts (*this, 0.0f);
}

} // namespace VLM
