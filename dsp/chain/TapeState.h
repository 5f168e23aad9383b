#pragma once

#include "dsp/KV637Dsp.h"
#include "dsp/Pair.h"
#include "dsp/chain/Scratch.h"

namespace VLM::Chain
{

using RingView = MultiChannelRingBuffer::ChannelView;

/** The filter and feedback state of one pair of channels. */
struct PairState
{
    Pair preampLow, preampHigh, hiss;
    Pair recordLow[3], recordHigh[3], treble[3], bass[3], feedback[3];
    Pair lowShelf[2], highShelf[2];
};

/** What the tape path's stages carry from sub-sample to sub-sample through a block: the
    filter states pair by pair, and views of the head lines and the wow ring. It is loaded from
    the engine's fields when a block starts and stored back when it ends. Slot n stands for the
    idle partner of a lone last channel: it shares that channel's rings and its state is never
    stored. */
struct TapeState
{
    PairState pairs[numPairs];
    RingView line[numSlots + 1][3];
    RingView wow[numSlots + 1];

    void load (const KV637Dsp& dsp, int n) noexcept
    {
        for (int head = 0; head < 3; ++head)
        {
            for (int ch = 0; ch < n; ++ch)
                line[ch][head] = dsp.headDelayLines[head]->view (ch);
            line[n][head] = line[n - 1][head];
        }
        for (int ch = 0; ch < n; ++ch)
            wow[ch] = dsp.wowFlutterDelay->view (ch);
        wow[n] = wow[n - 1];

        auto lanes = [n] (int ch, auto&& valueOf) { return Pair { valueOf (ch), ch + 1 < n ? valueOf (ch + 1) : 0.0 }; };
        for (int p = 0; p < (n + 1) / 2; ++p)
        {
            auto& st = pairs[p];
            const int ch = 2 * p;
            st.preampLow = lanes (ch, [&] (int c) { return dsp.recordLowPassState[3][c][0]; });
            st.preampHigh = lanes (ch, [&] (int c) { return dsp.recordHighPassState[3][c][0]; });
            st.hiss = lanes (ch, [&] (int c) { return dsp.hissShelfState[c][0]; });
            for (int head = 0; head < 3; ++head)
            {
                st.recordLow[head] = lanes (ch, [&] (int c) { return dsp.recordLowPassState[head][c][0]; });
                st.recordHigh[head] = lanes (ch, [&] (int c) { return dsp.recordHighPassState[head][c][0]; });
                st.treble[head] = lanes (ch, [&] (int c) { return dsp.tapeTrebleState[head][c][0]; });
                st.bass[head] = lanes (ch, [&] (int c) { return dsp.tapeBassState[head][c][0]; });
                st.feedback[head] = lanes (ch, [&] (int c) { return dsp.headFeedbackSignal[head][c]; });
            }
            for (int word = 0; word < 2; ++word)
            {
                st.lowShelf[word] = lanes (ch, [&] (int c) { return dsp.bassShelfState[c][word]; });
                st.highShelf[word] = lanes (ch, [&] (int c) { return dsp.trebleShelfState[c][word]; });
            }
        }
    }

    void store (KV637Dsp& dsp, int n) const noexcept
    {
        for (int ch = 0; ch < n; ++ch)
        {
            const int lane = ch % 2;
            const auto& st = pairs[ch / 2];
            dsp.recordLowPassState[3][ch][0] = st.preampLow[lane];
            dsp.recordHighPassState[3][ch][0] = st.preampHigh[lane];
            dsp.hissShelfState[ch][0] = st.hiss[lane];
            for (int head = 0; head < 3; ++head)
            {
                dsp.recordLowPassState[head][ch][0] = st.recordLow[head][lane];
                dsp.recordHighPassState[head][ch][0] = st.recordHigh[head][lane];
                dsp.tapeTrebleState[head][ch][0] = st.treble[head][lane];
                dsp.tapeBassState[head][ch][0] = st.bass[head][lane];
                dsp.headFeedbackSignal[head][ch] = st.feedback[head][lane];
                dsp.headDelayLines[head]->commit (ch, line[ch][head]);
            }
            for (int word = 0; word < 2; ++word)
            {
                dsp.bassShelfState[ch][word] = st.lowShelf[word][lane];
                dsp.trebleShelfState[ch][word] = st.highShelf[word][lane];
            }
            dsp.wowFlutterDelay->commit (ch, wow[ch]);
        }
    }
};

using RingPair = MultiChannelRingBuffer::ViewPair;

} // namespace VLM::Chain
