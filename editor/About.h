#pragma once

#include <JuceHeader.h>

namespace VLM
{

/** The about overlay: the product picture with the version label. It lies behind the
    editor's background until something brings it to the front, and any mouse release on it
    sends it back. Message thread. */
class About : public juce::Component
{
public:
    About();
    ~About() override;

    void mouseUp (const juce::MouseEvent& event) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    juce::Label versionLabel;
    juce::ImageComponent aboutImage { "AboutBackground" };
    juce::String versionText;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (About)
};

} // namespace VLM
