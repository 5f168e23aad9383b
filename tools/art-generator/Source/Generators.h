#pragma once

#include "Art.h"

namespace VLM::Art
{

// Knob filmstrips. Frames are `frameWidth` x `frameHeight` pixels and show a knob that the
// editor draws `displaySize` units wide; frame 0 is at the minimum.
enum class KnobFinish
{
    aluminium, // spun aluminium cap, ivory index
    copper,    // spun copper cap, ivory index
    smoked     // dark smoked-steel cap, orange index
};

enum class KnobSize
{
    big,
    small
};

juce::Image makeKnobStrip (KnobSize, KnobFinish, int frameWidth, int frameHeight, int numFrames, float displaySize);
juce::Image makeModeKnobStrip();

// Two-state and metered controls.
juce::Image makePowerLamp();
juce::Image makePeakLamp();
juce::Image makeLever (bool creamTip, int frameWidth);
juce::Image makeSlideSwitch();
juce::Image makeTapButton();
juce::Image makeVuNeedle();

// The faceplate, powered and unpowered.
juce::Image makeBackground (bool powered);

// Frame pictures and icons.
juce::Image makeBanner();
juce::Image makeSettingsButton();
juce::Image makeAbout (const juce::Image& editorMockup);
juce::Image makeIcon (int size);
juce::Image makeFolderIcon (int size);

// Emblem of the maker: a ring around a V whose arms end in three tape heads.
void drawEmblem (juce::Graphics&, juce::Point<float> centre, float radius, juce::Colour ink, float engraveDepth);

} // namespace VLM::Art
