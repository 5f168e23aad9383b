/*
 * Stores the factory programs and applies them on request. Construction fills the preset slots
 * through addPreset, after the parameters exist; selecting a program clamps the index, remembers
 * it and sends each stored value to the parameter of the same index, notifying the host. The
 * values carry no names, so their order is the only link to the parameters, and a compile-time
 * check ties that order to the index enum.
 */
#include "processor/KV637Processor.h"

#include "dsp/ParameterIndex.h"

#include <iterator>

namespace VLM
{

namespace
{
    // What each column of a factory program holds: the parameter of that index.
    // clang-format off
    constexpr Param::Index programColumns[] = {
        Param::power,  Param::inVol,    Param::floor,    Param::wowFlutter, Param::dryLevel, Param::dryMute,  Param::send,       Param::sync,
        Param::dryPre, Param::h1Pos,    Param::h2Pos,    Param::h3Pos,      Param::h1Level,  Param::h2Level,  Param::h3Level,    Param::h1Pan,
        Param::h2Pan,  Param::h3Pan,    Param::mode,     Param::repeatRate, Param::motorAcc, Param::feedback, Param::echoVolume, Param::reverbVolume,
        Param::outVol, Param::headroom, Param::tapeBass, Param::tapeTreble, Param::bass,     Param::treble,   Param::dropouts,   Param::tapTempo,
    };
    // clang-format on

    constexpr bool columnsFollowTheIndices()
    {
        // Checked before the loop, which reads as many columns as there are indices and would run
        // past the end of a shorter table.
        if (std::size (programColumns) != (size_t) Param::count)
            return false;
        for (int k = 0; k < Param::count; ++k)
            if (programColumns[k] != k)
                return false;
        return true;
    }
} // namespace

void BaseProcessor::addPreset (int index, const juce::String& name, std::initializer_list<float> values)
{
    // Active in debug builds only. With a shorter list the slot holds fewer values, and selecting
    // it leaves the remaining parameters as they are.
    jassert (values.size() == (size_t) Param::count);

    // Counts calls, while readers clamp to numPresets - 1. Indices must therefore run 0, 1, 2 and
    // so on without gaps or repeats, and stay below maxPresets.
    ++numPresets;

    auto& slot = presets[index];
    slot.index = index;
    slot.name = name;
    slot.numValues = 0;

    // Values beyond the slot's 64 places are dropped.
    for (auto v : values)
        if (slot.numValues < maxParameters)
            slot.values[slot.numValues++] = v;
}

int BaseProcessor::getNumPrograms()
{
    return numPresets;
}

int BaseProcessor::getCurrentProgram()
{
    return currentPreset;
}

void BaseProcessor::setCurrentProgram (int index)
{
    // Returns before the guard is touched, and keeps the clamp below from producing index -1.
    if (numPresets <= 0)
        return;

    // The first selection after construction, or after the first prepare, comes before any
    // audio and is dropped; dropping it clears the guard.
    if (ignoreProgramChange.exchange (false, std::memory_order_relaxed))
        return;

    // With ten programs, 12 selects 9 and -3 selects 0.
    currentPreset = index >= numPresets ? numPresets - 1 : juce::jmax (0, index);

    // The new index is already stored when the values go out, so a host or listener that asks for
    // the current program during the notifications gets the new one.
    const auto& slot = presets[currentPreset];

    // A program's values are by parameter index.
    for (int k = 0; k < slot.numValues; ++k)
        if (auto* parameter = parameters.getParameter (parameterIDs[k]))
            parameter->setValueNotifyingHost (slot.values[k]);

    ignoreProgramChange.store (false, std::memory_order_relaxed);
}

const juce::String BaseProcessor::getProgramName (int index)
{
    if (numPresets <= 0)
        return {};

    // Uses the same clamp as the selection, so the name belongs to the program that index would
    // select.
    return presets[index >= numPresets ? numPresets - 1 : juce::jmax (0, index)].name;
}

//==============================================================================
void KV637Processor::createFactoryPresets()
{
    // Normalised values by parameter index, eight to a row, in programColumns' order. The
    // choices are normalised too: "Mode" 4/11 is its fifth choice.
    static_assert (columnsFollowTheIndices(), "the program rows follow the parameter indices");
    // clang-format off
    addPreset (0, "Default",
               { 1.0f, 0.5f, 0.5f, 0.0f, 0.5f, 0.0f, 0.0f, 0.0f,
                 0.0f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f,
                 0.5f, 0.5f, 0.363636f, 0.429396f, 0.5f, 0.5f, 0.5f, 0.0f,
                 0.5f, 0.5f, 0.5f, 0.15375f, 0.5f, 0.5f, 0.0f, 0.0f });
    // In every row set the third value of the third row is "Mode". Here 0.363636 * 11 rounds to 4,
    // which is "H1+Rvb".
    addPreset (1, "Cosmos",
               { 1.0f, 0.5f, 0.05f, 0.0f, 0.5f, 0.0f, 0.0f, 0.0f,
                 0.0f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f,
                 0.5f, 0.5f, 0.363636f, 0.844973f, 1.0f, 0.678587f, 0.5f, 0.097887f,
                 0.478995f, 0.695597f, 0.596254f, 0.584304f, 0.5f, 0.5f, 0.0f, 0.0f });
    // The only program with "Dropouts" above zero; "Wow Flutter" is at full as well.
    addPreset (2, "Old Machine",
               { 1.0f, 1.0f, 0.784268f, 1.0f, 0.5f, 0.0f, 0.0f, 0.0f,
                 1.0f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f,
                 0.5f, 0.5f, 0.0f, 0.5f, 1.0f, 0.620384f, 1.0f, 0.0f,
                 0.261452f, 0.300604f, 0.37207f, 0.020384f, 0.330433f, 0.690234f, 1.0f, 0.0f });
    // "H2 Pan" at 0 and "H3 Pan" at 1 put these two at opposite ends, though both show "100.0".
    // Mode 0.909091 * 11 rounds to 10, "All+Rvb".
    addPreset (3, "Ping Pong",
               { 1.0f, 0.5f, 0.05f, 0.0f, 0.5f, 0.0f, 0.0f, 0.0f,
                 0.0f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f,
                 0.0f, 1.0f, 0.909091f, 0.771717f, 1.0f, 0.594567f, 0.5f, 0.0f,
                 0.449769f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.0f, 0.0f });
    // The last value of the third row is "Reverb Volume": 0.069833 shows as "6.98dB".
    addPreset (4, "Submarine",
               { 1.0f, 0.5f, 0.05f, 0.0f, 0.5f, 0.0f, 0.0f, 0.0f,
                 0.0f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f,
                 0.5f, 0.5f, 0.909091f, 0.990732f, 1.0f, 0.710032f, 0.713832f, 0.069833f,
                 0.240359f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.0f, 0.0f });
    // "Tape Bass" at 0.897781 shows "1976." and "Tape Treble" at 1 shows "2200.".
    addPreset (5, "Thin Reflections",
               { 1.0f, 0.5f, 0.05f, 0.0f, 0.5f, 0.0f, 0.0f, 0.0f,
                 0.0f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f,
                 0.5f, 0.5f, 0.363636f, 0.716498f, 1.0f, 0.778054f, 0.693785f, 0.054102f,
                 0.487749f, 0.5f, 0.897781f, 1.0f, 0.425462f, 0.703391f, 0.0f, 0.0f });
    // The first value of the second row is "Dry Pre"; 1 selects "Clean".
    addPreset (6, "Voice Slapback",
               { 1.0f, 0.5f, 0.05f, 0.302983f, 0.5f, 0.0f, 0.0f, 0.0f,
                 1.0f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f,
                 0.5f, 0.5f, 0.363636f, 0.840404f, 1.0f, 0.345685f, 0.5f, 0.037962f,
                 0.484837f, 0.5f, 0.5f, 0.22967f, 0.5f, 0.5f, 0.0f, 0.0f });
    // Mode 0.727273 * 11 rounds to 8, "H2+H3+Rvb"; those two are panned to opposite ends and their
    // positions moved away from 0.5.
    addPreset (7, "Widener",
               { 1.0f, 0.5f, 0.0f, 0.299077f, 0.49771f, 0.0f, 0.0f, 0.0f,
                 1.0f, 0.5f, 0.875479f, 0.118555f, 0.5f, 0.5f, 0.5f, 0.5f,
                 0.0f, 1.0f, 0.727273f, 1.0f, 1.0f, 0.0f, 0.5f, 0.0f,
                 0.383576f, 0.5f, 0.0f, 1.0f, 0.5f, 0.5f, 0.0f, 0.0f });
    // The only program with "Send" at 1, which selects "Echo".
    addPreset (8, "Pre 637",
               { 1.0f, 1.0f, 0.0f, 0.0f, 0.5f, 0.0f, 1.0f, 0.0f,
                 1.0f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f,
                 0.5f, 0.5f, 0.0f, 0.5f, 1.0f, 0.5f, 0.5f, 0.0f,
                 0.274166f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.0f, 0.0f });
    // The only program with "Dry Mute" on, and the only one that moves "H1 Pos" from 0.5.
    addPreset (9, "Pre Old Tape",
               { 1.0f, 0.5f, 0.247461f, 1.0f, 0.5f, 1.0f, 0.0f, 0.0f,
                 0.0f, 0.0f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f,
                 0.5f, 0.5f, 0.0f, 0.0f, 1.0f, 0.5f, 0.5f, 0.0f,
                 0.579563f, 0.391389f, 0.5f, 0.203214f, 0.621076f, 0.41598f, 0.0f, 0.0f });
    // clang-format on
}

} // namespace VLM
