#include "editor/PresetManager.h"

#include "processor/BaseProcessor.h"

namespace VLM
{

PresetManager::PresetManager (BaseProcessor& p)
    : processor (p)
{
    comboBox.setTextWhenNothingSelected ("No preset Selected");

    // The combo box skips an empty name and the item ID 0 (a slot numbered -1).
    for (int i = 0; i < processor.getNumPrograms() && i < BaseProcessor::maxPresets; ++i)
        comboBox.addItem (processor.presets[i].name, processor.presets[i].index + 1);

    comboBox.onChange = [this] { processor.setCurrentProgram (comboBox.getSelectedItemIndex()); };

    addAndMakeVisible (comboBox);
}

PresetManager::~PresetManager() = default;

void PresetManager::resized()
{
    comboBox.setBounds (getLocalBounds());
}

} // namespace VLM
