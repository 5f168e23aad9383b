#pragma once

#include "editor/SaveDialog.h"

#include <JuceHeader.h>

namespace VLM
{

class BaseEditor;
class BaseProcessor;

/** The editor's settings menu and the keeper of the user's editor settings (knob mode, knob
    sensitivity, GUI size), stored in one JSON file that every instance shares. It also
    carries the web links, the manual, the information box, the about item and the preset
    export. Held by value by its editor; message thread only.
*/
class Menu
{
public:
    enum MenuItemId
    {
        noChoice = 0,
        knobModeLinear = 1,
        knobModeCircular = 2,
        knobSensitivityNormal = 3,
        knobSensitivityMedium = 4,
        knobSensitivityLow = 5,
        guiSizeXS = 6,
        guiSizeS = 7,
        guiSizeM = 8,
        guiSizeL = 9,
        guiSizeXL = 10,
        guiSizeXXL = 11,
        checkForUpdates = 12,
        openManualItem = 13,
        aboutItem = 14,
        pluginInfoItem = 15,
        savePresetItem = 16
    };

    explicit Menu (BaseEditor& editor);
    virtual ~Menu();

    /** Opens the popup at the mouse pointer and returns at once. */
    void show();

    /** The popup with the current choices ticked. */
    juce::PopupMenu createPopupMenu() const;

    /** Acts on a popup result; 0 and unknown ids do nothing. */
    void handleMenuResult (int id);

    void setKnobMode (int id);
    void setKnobSensitivity (int id);
    void setGuiSize (int id);

    /** Replaces the settings file with the current settings. A symbolic link is followed to
        the file it names, which keeps its permissions. A failure leaves the previous file as
        it was and reports nothing. */
    void saveSettings();

    /** Reads the settings file (defaults key by key) and applies it; writes nothing. */
    void loadSettings();

    void openUpdatesPage();
    void openManual();
    void showPluginInfo();

    //==============================================================================
    /** What the information box reports, gathered at one moment. */
    struct PluginInfo
    {
        juce::AudioProcessor::WrapperType wrapperType = juce::AudioProcessor::wrapperType_Undefined;
        juce::String operatingSystem, cpuModel, cpuVendor, hostDescription;
        int numInputs = 0, numOutputs = 0, blockSize = 0;
        double sampleRate = 0.0;
    };

    static PluginInfo collectPluginInfo (const BaseProcessor& processor);
    static juce::String createPluginInfoText (const PluginInfo& info);

    /** The installed manual under applicationsFolder if it exists, else an invalid file. */
    static juce::File findInstalledManual (const juce::File& applicationsFolder);

    /** The export text with "\n" line ends (written as CR LF). */
    juce::String createPresetText() const;

    /** Replaces target with the export text in one step; false when that failed, in which
        case the target keeps its previous content. */
    bool writePresetText (const juce::File& target) const;

    static constexpr float guiScaleFactors[6] { 0.8f, 0.9f, 1.0f, 1.1f, 1.5f, 2.0f };
    static constexpr int knobDragDistances[3] { 215, 290, 370 };

    /** The longest chain of links that saving follows; a longer one counts as a loop. */
    static constexpr int maxLinkHops = 40;

    //==============================================================================
    BaseEditor* editor;
    int knobMode = knobModeLinear;
    int knobSensitivity = knobSensitivityNormal;
    int guiSize = guiSizeM;
    juce::DynamicObject::Ptr settings;
    juce::String settingsPath;

protected:
    void savePreset();
    void writePresetFile (const juce::FileChooser& chooser);

    // The dialogs belong to the menu and none is modal, so a host closing the editor closes
    // them at once, without running their callbacks: the plug-in wrapper deletes an editor
    // right away only while nothing is modal, and else waits for an idle call that most
    // hosts no longer send to a closed editor.

    /** The desktop's save dialog of a running export (a process of its own), or else... */
    std::unique_ptr<juce::FileChooser> presetChooser;
    /** ...the editor's own, where the desktop offers none. */
    std::unique_ptr<SaveDialog> saveDialog;
    std::unique_ptr<juce::AlertWindow> infoBox;

private:
    friend struct MenuTestAccess;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Menu)
};

} // namespace VLM
