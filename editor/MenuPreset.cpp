#include "editor/Menu.h"

#include "editor/BaseEditor.h"
#include "editor/ProductInfo.h"
#include "processor/BaseProcessor.h"

namespace VLM
{

juce::String Menu::createPresetText() const
{
    juce::String text;
    text << "Preset for " << ProductInfo::productName << "\n\n";

    // 0 decimal places gives the stream's default form: at most 6 significant digits.
    for (auto* knob : editor->knobs)
        if (knob != nullptr)
            text << knob->getComponentID() << ": " << juce::String (knob->getValue(), 0) << "\n";

    for (auto* button : editor->buttons)
    {
        if (button == nullptr)
            continue;

        const int index = button->getToggleState() ? 1 : 0;

        // A button on a parameter that is missing or not a choice gets an empty choice name.
        juce::String choiceName;
        if (auto* choice =
                dynamic_cast<juce::AudioParameterChoice*> (editor->processor.parameters.getParameter (button->getComponentID())))
            if (index < choice->choices.size())
                choiceName = choice->choices[index];

        text << button->getComponentID() << ": " << juce::String (index) << " " << choiceName << "\n";
    }

    return text;
}

bool Menu::writePresetText (const juce::File& target) const
{
    // One replace through a temporary sibling: the target holds either the whole export or
    // what it held before.
    return target.replaceWithText (createPresetText(), false, false, "\r\n");
}

void Menu::savePreset()
{
    const auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);

    // A second request replaces a running export.
    closeWhenIdle (saveDialog);
    presetChooser.reset();

    // Neither dialog is modal; both belong to this menu, and destroying the menu closes them
    // without running their callbacks.
    if (! juce::FileChooser::isPlatformDialogAvailable())
    {
        saveDialog = std::make_unique<SaveDialog> ("Save Preset...", documents, "*.h",
                                                   [this] (const juce::File& target)
                                                   {
                                                       if (target != juce::File())
                                                           writePresetText (target);

                                                       closeWhenIdle (saveDialog);
                                                   });
        return;
    }

    presetChooser = std::make_unique<juce::FileChooser> ("Save Preset...", documents, "*.h", true, false, nullptr);

    const int flags = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                      | juce::FileBrowserComponent::warnAboutOverwriting;

    presetChooser->launchAsync (flags, [this] (const juce::FileChooser& chooser) { writePresetFile (chooser); });
}

void Menu::writePresetFile (const juce::FileChooser& chooser)
{
    const auto target = chooser.getResult();

    if (target != juce::File())
        writePresetText (target);

    // The chooser is still on the call stack; it is released once this message is done.
    if (presetChooser.get() == &chooser)
        juce::MessageManager::callAsync ([finished = std::shared_ptr<juce::FileChooser> (std::move (presetChooser))] {});
}

} // namespace VLM
