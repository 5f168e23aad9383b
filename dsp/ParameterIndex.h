#pragma once

namespace VLM
{

/** The parameter indices: the numbering of the 32 parameters that the processor's value
    arrays, the programs, the state, the engine's setParameter and the editor's layout share.
    The host numbers parameters by creation order instead (see the processor's table). */
namespace Param
{
    enum Index : int
    {
        power = 0,
        inVol,
        floor,
        wowFlutter,
        dryLevel,
        dryMute,
        send,
        sync,
        dryPre,
        h1Pos,
        h2Pos,
        h3Pos,
        h1Level,
        h2Level,
        h3Level,
        h1Pan,
        h2Pan,
        h3Pan,
        mode,
        repeatRate,
        motorAcc,
        feedback,
        echoVolume,
        reverbVolume,
        outVol,
        headroom,
        tapeBass,
        tapeTreble,
        bass,
        treble,
        dropouts,
        tapTempo,
        count
    };

    static_assert (count == 32);

    /** The position, level and pan of head 0..2. */
    constexpr Index headPosition (int head) noexcept
    {
        return (Index) (h1Pos + head);
    }
    constexpr Index headLevel (int head) noexcept
    {
        return (Index) (h1Level + head);
    }
    constexpr Index headPan (int head) noexcept
    {
        return (Index) (h1Pan + head);
    }
} // namespace Param

} // namespace VLM
