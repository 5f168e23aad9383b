#pragma once

namespace VLM::Chain
{

/** Runs body (m, settings) over the sub-samples m of a stretch of `length` host samples of
    `factor` sub-samples each, with settingsOf (i) as host sample i's settings. When every
    host sample holds the same ones (`steady`), they are read once and the sub-samples run as
    one loop. Shortcut (exact): the stages pass Scratch::hostStepsSteady for settings that are
    not among the moving ones, which then stand still through the stretch. Guarded by
    SignalChain.BlockSizeLeavesTheOutputUnchanged. */
template <typename SettingsOf, typename Body>
[[gnu::always_inline]] inline void forEachSubSample (bool steady, int length, int factor, SettingsOf&& settingsOf,
                                                     Body&& body) noexcept
{
    if (steady)
    {
        const auto s = settingsOf (0);
        for (int m = 0; m < length * factor; ++m)
            body (m, s);
        return;
    }
    for (int i = 0; i < length; ++i)
    {
        const auto s = settingsOf (i);
        for (int m = i * factor; m < (i + 1) * factor; ++m)
            body (m, s);
    }
}

} // namespace VLM::Chain
