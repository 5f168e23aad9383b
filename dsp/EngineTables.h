#pragma once

namespace VLM
{

/** Constant lookup tables of the parameter mapping and the tape control, read with
    KV637Dsp::interpolateTable. */
// clang-format off
namespace EngineTables
{
    // "In vol" and the head levels, dB over the normalised value.
    inline constexpr double levelDbTable[] = { -60.0, 0.0, 12.0 };

    // "Dry Level", dB over the normalised value.
    inline constexpr double dryLevelDbTable[] = { -60.0, -5.1, 12.0 };

    // Wow depth as a fraction of the wow delay range.
    inline constexpr double wowDepthTable[] = { 0.0, 0.015, 0.041, 0.077, 0.113, 0.149, 0.288, 0.51, 0.75, 0.91, 1.0 };

    // Tape bass corner in Hz, read at 1 - value.
    inline constexpr double tapeBassCutoffTable[] = { 2200.0, 1200.0, 800.0, 400.0, 150.0, 72.0, 50.0, 40.0, 30.0, 20.0, 10.0 };

    enum ModeWeight : int
    {
        head1Weight = 0,
        head2Weight = 1,
        head3Weight = 2,
        reverbWeight = 3
    };

    inline constexpr int numModes = 12;

    // One row per "Mode" choice: weights of heads 1, 2, 3 and of the reverb.
    inline constexpr double modeHeadWeights[numModes][4] = {
        { 1, 0, 0, 0 }, // H1
        { 0, 1, 0, 0 }, // H2
        { 0, 0, 1, 0 }, // H3
        { 0, 1, 1, 0 }, // H2+H3
        { 1, 0, 0, 1 }, // H1+Rvb
        { 0, 1, 0, 1 }, // H2+Rvb
        { 0, 0, 1, 1 }, // H3+Rvb
        { 1, 1, 0, 1 }, // H1+H2+Rvb
        { 0, 1, 1, 1 }, // H2+H3+Rvb
        { 1, 0, 1, 1 }, // H1+H3+Rvb
        { 1, 1, 1, 1 }, // All+Rvb
        { 0, 0, 0, 1 }, // Rvb
    };

    // Head delay in repeat times over the head's position value.
    inline constexpr double headPositionTable[3][3] = {
        { 0.0, 1.0, 2.0 },
        { 1.0, 2.0, 3.0 },
        { 2.0, 3.0, 4.0 },
    };

    inline constexpr int numNoteDivisions = 22;

    // Note lengths for Sync in beats, ascending.
    inline constexpr double noteDivisionFactors[numNoteDivisions] = {
        1.0 / 48.0, 1.0 / 32.0, 1.0 / 24.0, 3.0 / 64.0, 1.0 / 16.0, 1.0 / 12.0, 3.0 / 32.0, 1.0 / 8.0,
        3.0 / 16.0, 1.0 / 4.0, 1.0 / 3.0, 3.0 / 8.0, 1.0 / 2.0, 2.0 / 3.0, 3.0 / 4.0, 1.0,
        4.0 / 3.0, 3.0 / 2.0, 2.0, 8.0 / 3.0, 3.0, 4.0,
    };
} // namespace EngineTables
// clang-format on

} // namespace VLM
