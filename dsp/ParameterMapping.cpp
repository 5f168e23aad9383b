/*
 * Turns control values into the numbers in targetValues: gains, pan factors, speeds and filter
 * coefficients. setParameter() picks the mapping by index; where a target depends on several
 * controls, the raw value is first kept in a field and a shared helper recomputes the target from
 * the fields. resetDspState() feeds the defaults through the same helpers. Several mappings read
 * sampleRate, oversamplingFactor or reverbGainFactor at the moment of the call, so reconfigure()
 * sets those before it resets, and prepare() afterwards copies the targets into smoothedValues.
 */
#include "dsp/EngineTables.h"
#include "dsp/KV637Dsp.h"

#include <algorithm>
#include <cmath>

namespace VLM
{

namespace
{
    constexpr double pi = 3.141592653589793;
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

    // Bilinear design angle of a corner at the oversampled rate, the corner capped just
    // below Nyquist. Before the first prepare there is no rate; the angle is then 0.
    double designAngle (double cornerHz, double rate) noexcept
    {
        // The negated test also catches NaN, which a failed prepare() leaves in sampleRate.
        if (! (rate > 0.0))
            return 0.0;
        // The cap holds the angle at or below 0.995 pi. At pi itself 1 + sin + cos, the divisor in
        // the filter designs below, would be 0.
        return 2.0 * pi * std::min (cornerHz, 0.995 * rate / 2.0) / rate;
    }

    double cubed (float value) noexcept
    {
        const double v = value;
        return v * v * v;
    }

    // Writes one filter section to five consecutive slots in the order b0, b1, a1, b2, a2. The
    // designs here are first order, so the last two are zero.
    void setTargets (KV637Dsp& dsp, int first, double b0, double b1, double a1) noexcept
    {
        dsp.targetValues[first] = b0;
        dsp.targetValues[first + 1] = b1;
        dsp.targetValues[first + 2] = a1;
        dsp.targetValues[first + 3] = 0.0;
        dsp.targetValues[first + 4] = 0.0;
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

    // Constant-power pan: the squares of the two gains add up to 1, and the centre gives about
    // 0.707 on both sides. Slot 0 takes the cosine; the remaining slots share the sine.
    void setHeadPan (KV637Dsp& dsp, int head, float value) noexcept
    {
        const double a = (double) value * pi * 0.5;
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
        const double rate = oversampledRate (dsp);
        // The table is read backwards: tapeBass 0.25 looks up position 0.75.
        const double fc = KV637Dsp::interpolateTable (EngineTables::tapeBassCutoffTable, 1.0 - (double) dsp.tapeBass);
        const double w = designAngle (fc, rate);
        const double s = std::sin (w), c = std::cos (w), d = 1.0 + s + c;
        // b1 = -b0 puts a zero at DC, which makes this a high-pass; its gain at Nyquist is 1.
        setTargets (dsp, SmoothedParam::bassCutFilter, (1.0 + c) / d, (-1.0 - c) / d, (s - 1.0 - c) / d);
    }

    // First-order shelf of up to +-6 dB. A cut is the inverse of the boost by the same
    // amount, so cut and boost mirror each other exactly in dB.
    void designShelf (KV637Dsp& dsp, bool isBass, float value) noexcept
    {
        const double w = designAngle (isBass ? bassShelfHz : trebleShelfHz, oversampledRate (dsp));
        const double s = std::sin (w), c = std::cos (w), d = s + 1.0 + c;
        const double a1 = (s - 1.0 - c) / d;
        const int first = isBass ? SmoothedParam::bassShelf : SmoothedParam::trebleShelf;

        // The control spans -6 dB at 0 to +6 dB at 1. At exactly 0.5 the exponent is 0 and the
        // power is exactly 1, so the equality test below catches the centre position.
        const double gain = std::pow (10.0, (12.0 * value - 6.0) / 20.0);
        if (gain == 1.0)
        {
            // With b0 = 1 and b1 = a1 the numerator equals the denominator and the section passes
            // the signal unchanged, while the pole stays where the shelf designs put it.
            setTargets (dsp, first, 1.0, a1, a1); // flat
            return;
        }

        const double boost = gain > 1.0 ? gain : 1.0 / gain;
        double b0, b1;
        // For bass the boost scales the sine term, which sets the gain at DC; for treble it scales
        // 1 + cos, which sets the gain at Nyquist. The opposite end of the spectrum stays at 1.
        if (isBass)
        {
            b0 = (boost * s + 1.0 + c) / d;
            b1 = (boost * s - 1.0 - c) / d;
        }
        else
        {
            b0 = (boost * (1.0 + c) + s) / d;
            b1 = (s - boost * (1.0 + c)) / d;
        }

        // Inverting the section swaps numerator and denominator; dividing by b0 brings the leading
        // denominator term back to 1. Since boost is above 1 here, b0 is positive.
        if (gain < 1.0)
            setTargets (dsp, first, 1.0 / b0, a1 / b0, b1 / b0);
        else
            setTargets (dsp, first, b0, b1, a1);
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

    switch (index)
    {
        case 0:
            isPowerOn.store (value > 0.5f, std::memory_order_relaxed);
            targetValues[power] = value > 0.5f ? 1.0 : 0.0;
            break;
        case 1:
            targetValues[inputGain] = levelToGain (value);
            break;
        case 2:
            targetValues[floorLevel] = value;
            break;
        case 3:
            // The depth is in samples and scales with maxWowDelaySamples, which reconfigure()
            // derives from the oversampled rate (882 at 176.4 kHz).
            targetValues[wowDepth] = maxWowDelaySamples * interpolateTable (EngineTables::wowDepthTable, value) / 3.0;
            break;
        case 4:
            dryLevel = value;
            updateDryGain (*this);
            break;
        case 5:
            dryMute = value;
            updateDryGain (*this);
            break;
        case 6:
            // Inverted switch: a value above 0.5 closes the send.
            targetValues[tapeSend] = value > 0.5f ? 0.0 : 1.0;
            break;
        case 7:
            syncEnabled = value > 0.5f; // applied by the next updateTape() of the signal chain
            break;
        case 8:
            targetValues[dryPreampMix] = value > 0.5f ? 1.0 : 0.0;
            break;
        case 9:
        case 10:
        case 11:
            headPosition[index - 9] = value;
            updateTape();
            break;
        case 12:
        case 13:
        case 14:
            headLevel[index - 12] = value;
            updateHeadGains();
            break;
        case 15:
        case 16:
        case 17:
            setHeadPan (*this, index - 15, value);
            break;
        case 18:
            // Clamping comes before the cast because converting a float outside the integer's
            // range is undefined. The fraction is dropped, so 0.9 still selects mode 0.
            mode = (std::int32_t) std::clamp (value, 0.0f, (float) (EngineTables::numModes - 1));
            updateHeadGains();
            break;
        case 19:
            repeatRate = value;
            updateTape();
            break;
        case 20:
            targetValues[motorSpeed] = motorSpeedFor (*this, value);
            break;
        case 21:
            targetValues[feedback] = cubed (value);
            break;
        case 22:
            targetValues[echoVolume] = value;
            break;
        case 23:
            // Goes through updateHeadGains() because the reverb level also depends on the weight
            // of the current mode.
            reverbVolume = value;
            updateHeadGains();
            break;
        case 24:
            setOutputVolume (*this, value);
            break;
        case 25:
            targetValues[headroom] = headroomFor (value);
            break;
        case 26:
            tapeBass = value;
            designTapeBassFilter (*this);
            break;
        case 27:
            tapeTreble = value;
            updateTape();
            break;
        case 28:
            designShelf (*this, true, value);
            break;
        case 29:
            designShelf (*this, false, value);
            break;
        case 30:
            setDropouts (*this, value);
            break;
        case 31:
            // The tap button sends 1 when pressed and 0 on release; only the press counts.
            if (value >= 1.0f)
                handleTapPress();
            break;
        default:
            break;
    }
}

// Has to run after a change to mode, headLevel or reverbVolume, since one row of weights scales
// the three heads and the reverb together. A head's gain is the same in each channel slot; panning
// has its own targets.
void KV637Dsp::updateHeadGains()
{
    const auto& weights = EngineTables::modeHeadWeights[std::clamp ((int) mode, 0, EngineTables::numModes - 1)];

    for (int head = 0; head < 3; ++head)
    {
        const double gain = levelToGain (headLevel[head]) * weights[head];
        for (int ch = 0; ch < numSlots; ++ch)
            targetValues[SmoothedParam::headGainOf (head, ch)] = gain;
    }

    // At 48 kHz reverbGainFactor is 0.91875, so full volume with a weight of 1 gives about 0.094.
    targetValues[SmoothedParam::reverbLevel] = reverbVolume * reverbGainFactor * reverbTrim
                                               * weights[EngineTables::reverbWeight];
}

// Expects the rate, the oversampling factor and reverbGainFactor to be set already. Fields are
// assigned before the helper that reads them; calling a helper earlier would build targets from
// the previous settings.
void KV637Dsp::resetDspState()
{
    using namespace SmoothedParam;

    // 1-3: power, input, floor and wow.
    isPowerOn.store (true, std::memory_order_relaxed);
    targetValues[power] = 1.0;
    targetValues[inputGain] = levelToGain (defaultLevel);
    targetValues[floorLevel] = 0.5;
    targetValues[wowDepth] = 0.0;

    // 4: dry path and send.
    dryLevel = 0.5;
    dryMute = 0.0f;
    updateDryGain (*this);
    targetValues[tapeSend] = 1.0;

    // 5
    syncEnabled = false;
    targetValues[dryPreampMix] = 0.0;

    // 6: tape speed and tone; consumes a pending tap interval.
    for (auto& position : headPosition)
        position = 0.5f;
    repeatRate = 0.5f;
    tapeTreble = 0.5f;
    updateTape();

    // 7
    mode = 0;
    for (auto& level : headLevel)
        level = defaultLevel;
    reverbVolume = 0.0f;
    updateHeadGains();

    // 8: the same mapping as a centred pan control, so that handing the default over
    // later leaves every slot bit-for-bit unchanged.
    for (int head = 0; head < 3; ++head)
        setHeadPan (*this, head, defaultPan);

    // 9, 10
    targetValues[motorSpeed] = motorSpeedFor (*this, defaultMotor);
    targetValues[feedback] = cubed (defaultFeedback);
    targetValues[echoVolume] = defaultEcho;
    setOutputVolume (*this, defaultOutput);
    targetValues[headroom] = headroomFor (defaultHeadroom);

    // 11
    tapeBass = 0.5f;
    designTapeBassFilter (*this);

    // 12: flat shelves.
    designShelf (*this, true, defaultTone);
    designShelf (*this, false, defaultTone);

    // 13
    setDropouts (*this, 0.0f);
}

} // namespace VLM
