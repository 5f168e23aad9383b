#pragma once

#include <JuceHeader.h>

namespace VLM
{

class BaseProcessor;

/** The program selector: a combo box over the processor's programs, item ID = program
    number + 1. Choosing an item selects that program. Message thread. */
class PresetManager : public juce::Component
{
public:
    explicit PresetManager (BaseProcessor& processor);
    ~PresetManager() override;

    void resized() override;

    BaseProcessor& processor;
    juce::ComboBox comboBox;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetManager)
};

} // namespace VLM
