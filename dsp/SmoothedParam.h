#pragma once

namespace VLM
{

/** Index table of the engine's smoothing bank (89 values). Writers set targets only; the
    signal chain moves every current value one step per host sample. */
// clang-format off
namespace SmoothedParam
{
    enum Index : int
    {
        power = 0,
        inputGain = 1,
        outputDrive = 2,
        outputOn = 3,
        floorLevel = 4,
        wowDepth = 5,
        motorSpeed = 6,
        dryPreampMix = 7,
        headDelay = 8,     // heads 1..3 at 8, 9, 10
        headGain = 11,     // 8 channel slots per head: 11-18, 19-26, 27-34
        headPan = 35,      // 8 channel slots per head: 35-42, 43-50, 51-58
        feedback = 59,
        dryGain = 60,
        tapeSend = 61,
        echoVolume = 62,
        reverbLevel = 63,
        unused64 = 64,
        headroom = 65,
        trebleCutoff = 66,
        trebleFilter = 67,  // b0, b1, a1, b2, a2 at 67-71
        bassCutFilter = 72, // 72-76
        bassShelf = 77,     // 77-81
        trebleShelf = 82,   // 82-86
        head1Active = 87,
        wowRate = 88,
        count = 89
    };

    constexpr int headDelayOf (int head) noexcept { return headDelay + head; }             // head 0..2
    constexpr int headGainOf (int head, int ch) noexcept { return headGain + 8 * head + ch; } // head 0..2
    constexpr int headPanOf (int head, int ch) noexcept { return headPan + 8 * head + ch; }   // head 0..2
} // namespace SmoothedParam
// clang-format on

} // namespace VLM
