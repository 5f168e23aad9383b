/*
 * Builds the popup, turns its result into a changed setting or a one-off action, and moves the
 * three settings between memory and disk. A choice runs from show() through handleMenuResult() to
 * a setter, which applies it to the live controls and records its text in the settings object;
 * saveSettings() then writes that object. loadSettings() feeds the file's texts through the same
 * setters but does not save. The setters reach only the knobs listed in the editor at that moment,
 * so the knob list has to be filled before loadSettings() runs.
 */
#include "editor/Menu.h"

#include "editor/BaseEditor.h"

#include <sys/stat.h>

namespace VLM
{

namespace
{
    // File texts, indexed by menu id minus the first id of the group: knobModeCircular gives 2 - 1
    // = 1, "circular". Their order must follow MenuItemId, and renaming one makes files saved
    // earlier fall back to the default.
    const char* const knobModeValues[] { "linear", "circular" };
    const char* const knobSensitivityValues[] { "normal", "medium", "low" };
    const char* const guiSizeValues[] { "xs", "s", "m", "l", "xl", "xxl" };
} // namespace

// Touches nothing in the editor, which is still being constructed while its menu member is. The
// settings object starts empty and gets its three keys from the setters, so a save before
// loadSettings() would write an object without them.
Menu::Menu (BaseEditor& owner)
    : editor (&owner),
      settings (new juce::DynamicObject()),
      settingsPath (juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getFullPathName()
                    + "/VelmoorAudio/settings.json")
{
}

Menu::~Menu() = default;

//==============================================================================
juce::PopupMenu Menu::createPopupMenu() const
{
    // The ticks are fixed when the menu is built, which is why show() builds a new one each time.
    juce::PopupMenu knobModeMenu;
    knobModeMenu.addItem (knobModeLinear, "Linear", true, knobMode == knobModeLinear);
    knobModeMenu.addItem (knobModeCircular, "Circular", true, knobMode == knobModeCircular);

    juce::PopupMenu sensitivityMenu;
    sensitivityMenu.addItem (knobSensitivityNormal, "Normal", true, knobSensitivity == knobSensitivityNormal);
    sensitivityMenu.addItem (knobSensitivityMedium, "Medium", true, knobSensitivity == knobSensitivityMedium);
    sensitivityMenu.addItem (knobSensitivityLow, "Low", true, knobSensitivity == knobSensitivityLow);

    juce::PopupMenu sizeMenu;
    const char* const sizeTexts[] { "XS (80%)", "S (90%)", "M (100%)", "L (110%)", "XL (150%)", "XXL (200%)" };
    // The ids are consecutive, so i = 2 gives guiSizeM (8) with "M (100%)". The labels must agree
    // with guiScaleFactors position by position.
    for (int i = 0; i < 6; ++i)
        sizeMenu.addItem (guiSizeXS + i, sizeTexts[i], true, guiSize == guiSizeXS + i);

    juce::PopupMenu menu;
    menu.addSubMenu ("Knob Mode", knobModeMenu);
    menu.addSubMenu ("Knob Sensitivity", sensitivityMenu);
    menu.addSubMenu ("GUI Size", sizeMenu);
    menu.addSeparator();
    menu.addItem (checkForUpdates, "Check for Updates...");
    menu.addItem (openManualItem, "Open Manual...");
    menu.addItem (aboutItem, "About...");
    menu.addSeparator();
    menu.addItem (pluginInfoItem, "Plugin/DAW Info...");
    menu.addItem (savePresetItem, "Save Preset...");
    return menu;
}

void Menu::show()
{
    // The popup can outlive the editor (it has no target component), so its callback finds
    // the menu through a pointer that the editor's destruction clears.
    juce::Component::SafePointer<BaseEditor> safeEditor (editor);

    createPopupMenu().showMenuAsync (juce::PopupMenu::Options(),
                                     [safeEditor] (int result)
                                     {
                                         if (result == noChoice)
                                             return;

                                         if (auto* e = safeEditor.getComponent())
                                             e->menu.handleMenuResult (result);
                                     });
}

void Menu::handleMenuResult (int id)
{
    switch (id)
    {
        case knobModeLinear:
        case knobModeCircular:
            // The setter has to run before the save, because saveSettings() writes whatever the
            // settings object holds by then.
            setKnobMode (id);
            saveSettings();
            break;

        case knobSensitivityNormal:
        case knobSensitivityMedium:
        case knobSensitivityLow:
            setKnobSensitivity (id);
            saveSettings();
            break;

        case guiSizeXS:
        case guiSizeS:
        case guiSizeM:
        case guiSizeL:
        case guiSizeXL:
        case guiSizeXXL:
            setGuiSize (id);
            saveSettings();
            break;

        case checkForUpdates:
            openUpdatesPage();
            break;
        case openManualItem:
            openManual();
            break;
        case aboutItem:
            editor->about.toFront (true);
            break;
        case pluginInfoItem:
            showPluginInfo();
            break;
        case savePresetItem:
            savePreset();
            break;

        default:
            break;
    }
}

//==============================================================================
void Menu::setKnobMode (int id)
{
    // Stops ids of other groups before one becomes an array index below.
    if (id != knobModeLinear && id != knobModeCircular)
        return;

    knobMode = id;
    // Rotary follows the mouse around the knob's centre; the other style turns sideways and
    // up-and-down movement into a change of value.
    const auto style = id == knobModeCircular ? juce::Slider::Rotary : juce::Slider::RotaryHorizontalVerticalDrag;

    // Vertical sliders share this list and keep their style, as either rotary style would turn
    // them into knobs.
    for (auto* knob : editor->knobs)
        if (knob != nullptr && knob->getSliderStyle() != juce::Slider::LinearVertical)
            knob->setSliderStyle (style);

    settings->setProperty ("knob_mode", knobModeValues[id - knobModeLinear]);
}

void Menu::setKnobSensitivity (int id)
{
    if (id < knobSensitivityNormal || id > knobSensitivityLow)
        return;

    // The distance is the drag in pixels that covers the whole range, so a larger number means a
    // slower knob: knobSensitivityLow gives 5 - 3 = 2, hence 370 pixels.
    knobSensitivity = id;
    const int distance = knobDragDistances[id - knobSensitivityNormal];

    for (auto* knob : editor->knobs)
        if (knob != nullptr)
            knob->setMouseDragSensitivity (distance);

    settings->setProperty ("knob_sensitivity", knobSensitivityValues[id - knobSensitivityNormal]);
}

void Menu::setGuiSize (int id)
{
    if (id < guiSizeXS || id > guiSizeXXL)
        return;

    guiSize = id;
    // The scale belongs to the Desktop object, not to this editor, so it also resizes the other
    // JUCE windows that share that object, such as a second open instance. guiSizeXL gives 10 - 6
    // = 4, a factor of 1.5.
    juce::Desktop::getInstance().setGlobalScaleFactor (guiScaleFactors[id - guiSizeXS]);
    settings->setProperty ("gui_size", guiSizeValues[id - guiSizeXS]);
}

//==============================================================================
void Menu::saveSettings()
{
    const juce::File file (settingsPath);
    const auto folder = file.getParentDirectory();

    // A plain file standing where the folder belongs is the user's; saving is skipped then.
    if (! folder.isDirectory())
        folder.createDirectory();
    // The second look also catches a folder that could not be created.
    if (! folder.isDirectory())
        return;

    // A link (say into a dotfiles folder) stays a link: the text goes to the end of its chain.
    // A loop, a folder at the end, or a dangling end whose folder is missing writes nothing.
    auto target = file;
    // Here hops is the number of links followed so far. A chain of 40 links still gets through,
    // because the next test finds a real file; a 41st link meets hops == 40 and ends the save.
    for (int hops = 0; target.isSymbolicLink(); ++hops)
    {
        if (hops == maxLinkHops)
            return;
        target = target.getLinkedTarget();
    }

    if (target.isDirectory() || ! target.getParentDirectory().isDirectory())
        return;

    // The new text goes to a hidden sibling of the target first and replaces it in one
    // rename, so a failed write never costs the previous file. The sibling takes the old
    // file's mode first, so a private file stays private.
    juce::TemporaryFile temporary (target, juce::TemporaryFile::useHiddenFile);
    {
        // The enclosing block closes the stream before the mode is set and the file is renamed. On
        // an early return the TemporaryFile destructor deletes the unfinished sibling.
        juce::FileOutputStream out (temporary.getFile());
        if (! out.openedOk())
            return;

        settings->writeAsJSON (out, 0, false, 0);
        // Text may sit in the stream's buffer until now, so a full disk can show up in the status
        // only after the flush.
        out.flush();

        if (out.getStatus().failed())
            return;
    }

    struct stat existing;
    // The mask drops the file type and keeps the permission bits: 0100600 becomes 0600. With no
    // earlier file stat() fails, chmod() is skipped and the new file keeps its default mode. If
    // the mode can't be copied, the old file stays.
    if (::stat (target.getFullPathName().toRawUTF8(), &existing) == 0
        && ::chmod (temporary.getFile().getFullPathName().toRawUTF8(), existing.st_mode & 07777) != 0)
        return;

    // A rename needs both names on one file system, which is why the temporary file sits beside
    // the target.
    temporary.getFile().replaceFileIn (target);
}

void Menu::loadSettings()
{
    const juce::File file (settingsPath);

    // The defaults go through the setters too, so the knobs, the scale and the settings object
    // agree even without a file.
    if (! file.existsAsFile())
    {
        setKnobMode (knobModeLinear);
        setKnobSensitivity (knobSensitivityNormal);
        setGuiSize (guiSizeM);
        return;
    }

    // Text that is not valid JSON parses to a void value, whose getProperty() returns the given
    // default, so a damaged file acts like a missing one. Keys other than the three read here are
    // not carried over, and the next save drops them.
    const auto parsed = juce::JSON::parse (file.loadFileAsString());

    const auto mode = parsed.getProperty ("knob_mode", "linear").toString();
    setKnobMode (mode == "circular" ? knobModeCircular : knobModeLinear);

    const auto sensitivity = parsed.getProperty ("knob_sensitivity", "normal").toString();
    setKnobSensitivity (sensitivity == "low"      ? knobSensitivityLow
                        : sensitivity == "medium" ? knobSensitivityMedium
                                                  : knobSensitivityNormal);

    const auto size = parsed.getProperty ("gui_size", "m").toString();
    // Stays at M unless a text matches exactly, including case; "xl" matches at i = 4 and gives 6
    // + 4 = 10, guiSizeXL.
    int sizeId = guiSizeM;
    for (int i = 0; i < 6; ++i)
        if (size == guiSizeValues[i])
            sizeId = guiSizeXS + i;
    setGuiSize (sizeId);
}

} // namespace VLM
