/*
 * Sends the user to the account page or the manual, and reports on the plug-in and its host. The
 * manual is opened from disk when findInstalledManual() finds it and from the web otherwise. The
 * report takes three steps: collectPluginInfo() copies the values out of the processor and the
 * system, createPluginInfoText() formats that copy without touching either, and showPluginInfo()
 * displays the text in a box that the menu owns.
 */
#include "editor/Menu.h"

#include "editor/BaseEditor.h"
#include "editor/Links.h"
#include "editor/ProductInfo.h"
#include "processor/BaseProcessor.h"

namespace VLM
{

void Menu::openUpdatesPage()
{
    juce::URL (Links::accountPageAddress()).launchInDefaultBrowser();
}

juce::File Menu::findInstalledManual (const juce::File& applicationsFolder)
{
    const auto manual = applicationsFolder.getChildFile (ProductInfo::makerFolderName)
                            .getChildFile (ProductInfo::manualsFolderName)
                            .getChildFile (juce::String (ProductInfo::productName) + ".pdf");
    // The empty File is the "not found" answer that openManual() compares against.
    return manual.exists() ? manual : juce::File();
}

void Menu::openManual()
{
    // The path is built here from fixed names; the system's PDF viewer opens it.
    const auto manual = findInstalledManual (juce::File::getSpecialLocation (juce::File::globalApplicationsDirectory));

    if (manual != juce::File())
        manual.startAsProcess();
    else
        juce::URL (Links::manualDownloadAddress()).launchInDefaultBrowser();
}

//==============================================================================
Menu::PluginInfo Menu::collectPluginInfo (const BaseProcessor& processor)
{
    PluginInfo info;
    info.wrapperType = processor.wrapperType;
    info.operatingSystem = juce::SystemStats::getOperatingSystemName();
    info.cpuModel = juce::SystemStats::getCpuModel();
    info.cpuVendor = juce::SystemStats::getCpuVendor();
    info.hostDescription = juce::PluginHostType().getHostDescription();
    // Each load is atomic by itself, but the four are not read as one unit, so a change of setup
    // in between could mix old and new values. They serve for display only.
    info.numInputs = processor.preparedNumInputs.load (std::memory_order_relaxed);
    info.numOutputs = processor.preparedNumOutputs.load (std::memory_order_relaxed);
    info.blockSize = processor.preparedBlockSize.load (std::memory_order_relaxed);
    info.sampleRate = processor.preparedSampleRate.load (std::memory_order_relaxed);
    return info;
}

juce::String Menu::createPluginInfoText (const PluginInfo& info)
{
    // Cut toward zero; a rate outside the int range has no meaning here and shows as 0.
    const auto rate = info.sampleRate > -2147483648.0 && info.sampleRate < 2147483648.0 ? (int) info.sampleRate : 0;

    // The chain must start with a juce::String, since two plain C strings can't be added. Two
    // inputs and two outputs read "2-2", and a rate of 44100.5 reads "44100 Hz".
    return juce::String ("Plugin: ") + ProductInfo::productName + "\nVersion: " + ProductInfo::versionText + " BUILD "
           + ProductInfo::buildNumberText + "\nFormat: " + juce::AudioProcessor::getWrapperTypeDescription (info.wrapperType)
           + "\n\nOS: " + info.operatingSystem + " (" + info.cpuModel + " " + info.cpuVendor + ")" + "\n\nHost: "
           + info.hostDescription + "\n\nChannel Config: " + juce::String (info.numInputs) + "-" + juce::String (info.numOutputs)
           + "\nBlocksize: " + juce::String (info.blockSize) + " Samples" + "\nSamplerate: " + juce::String (rate) + " Hz";
}

void Menu::showPluginInfo()
{
    // The text is a snapshot; an open box does not follow later changes of rate or block size.
    const auto text = createPluginInfoText (collectPluginInfo (editor->processor));

    const auto options = juce::MessageBoxOptions()
                             .withIconType (juce::MessageBoxIconType::NoIcon)
                             .withTitle (ProductInfo::productName)
                             .withMessage (text)
                             .withButton (TRANS ("OK"))
                             .withAssociatedComponent (editor);

    // Nothing happens when the box closes; a second request replaces an open box.
    closeWhenIdle (infoBox);
    // The callback runs inside a click on one of the box's own buttons, so it hands the box to
    // closeWhenIdle() instead of deleting it there. Capturing this is possible because the menu
    // owns the box.
    infoBox = showAlertBox (options, [this] (int) { closeWhenIdle (infoBox); });
}

} // namespace VLM
