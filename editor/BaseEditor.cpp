/*
 * Builds the editor's fixed-size frame and links its controls to parameters and the engine. The
 * constructor takes the design size from the background picture, and resized lays out from that
 * size whatever bounds it is given. The add methods turn a parameter index into an ID and store it
 * on the control, where getControlParameterIndex later reads it back. Meters bypass parameters: a
 * timer, started with the first meter, copies engine values into them.
 */
#include "editor/BaseEditor.h"

#include "editor/Links.h"
#include "processor/BaseProcessor.h"
#include "dsp/BaseDsp.h"

#include "PluginAssets.h"
#include "SharedAssets.h"

namespace VLM
{

namespace
{
    juce::Image loadSharedImage (const char* resourceName)
    {
        int size = 0;
        const char* data = SharedAssets::getNamedResource (resourceName, size);
        return PictureStore::get (data, size);
    }
} // namespace

BaseEditor::BaseEditor (BaseProcessor& p)
    : juce::AudioProcessorEditor (p),
      processor (p),
      menu (*this),
      presetManager (p)
{
    setOpaque (true);

    background.setImagePlacement (juce::RectanglePlacement::centred);

    // The background is stored at twice its shown size; the bar lies under it.
    const auto backgroundImage = PictureStore::get (PluginAssets::Background_png, PluginAssets::Background_pngSize);
    // Integer division drops an odd pixel. With a bar of 29, a 2560 x 1600 picture gives a design
    // size of 1280 x 829.
    designWidth = backgroundImage.getWidth() / 2;
    designHeight = backgroundImage.getHeight() / 2 + bottomBarHeight;

    // Calls resized synchronously when the size changes, so both design sizes must already be set.
    setBounds (0, 0, designWidth, designHeight);

    addAndMakeVisible (background);
    // The picture covers the editor above the bar and receives the clicks there; listening to it
    // brings them to mouseUp.
    background.addMouseListener (this, true);
    background.setImage (backgroundImage);

    addAndMakeVisible (bannerButton);
    bannerButton.setFilmstrip (loadSharedImage ("banner_png"), 2);
    bannerButton.onClick = [] { juce::URL (Links::siteAddress).launchInDefaultBrowser(); };

    addAndMakeVisible (settingsButton);
    settingsButton.setFilmstrip (loadSharedImage ("settings_png"), 2);
    settingsButton.onClick = [this] { menu.show(); };

    // The program selector sits in the bar between the banner and the settings button.
    addAndMakeVisible (presetManager);

    // Placed here and not in resized, so a position that a derived editor sets later survives a
    // new layout.
    aboutButton.setBounds (115, 105, 75, 75);
    addAndMakeVisible (aboutButton);
    aboutButton.onClick = [this] { about.toFront (true); };

    addAndMakeVisible (about);
    about.toBack();
}

BaseEditor::~BaseEditor()
{
    // timerCallback walks the meters, so polling ends before they are deleted.
    stopTimer();

    // The map holds plain pointers and does not delete its values.
    for (juce::HashMap<int, Meter*>::Iterator it (meters); it.next();)
        delete it.getValue();
    meters.clear();
}

//==============================================================================
void BaseEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black);
}

void BaseEditor::resized()
{
    const int w = designWidth;
    const int h = designHeight;
    const int b = bottomBarHeight;

    // The window keeps its design size; the GUI size scales it as a whole.
    setBounds (0, 0, w, h);

    background.setBounds (0, 0, w, h - b);
    // With h = 829 and b = 29 the banner starts at y = 802 and ends exactly at the lower edge.
    bannerButton.setBounds (2, h - b + 2, 171, 27);
    presetManager.setBounds (w - 500, h - 28, 120, 20);
    settingsButton.setBounds (w - 46, h - 28, 23, 27);
    about.setBounds (0, 0, w, h - b);
}

void BaseEditor::mouseUp (const juce::MouseEvent& event)
{
    if (event.mods.isRightButtonDown())
        menu.show();
}

// Answers -1 for a control without an ID or with one that names no parameter, which tells the host
// there is nothing to automate.
int BaseEditor::getControlParameterIndex (juce::Component& component)
{
    const auto id = component.getComponentID();
    if (id.isEmpty())
        return -1;

    if (auto* parameter = processor.parameters.getParameter (id))
        return parameter->getParameterIndex();

    return -1;
}

void BaseEditor::timerCallback()
{
    auto* dsp = processor.dsp;
    // Without an engine the meters keep their last values until a later tick finds one.
    if (dsp == nullptr)
        return;

    for (juce::HashMap<int, Meter*>::Iterator it (meters); it.next();)
        if (auto* meter = it.getValue())
            meter->setValue (dsp->getMeterValue (it.getKey()));
}

//==============================================================================
juce::String BaseEditor::parameterIdAt (int parameterIndex) const
{
    // An index out of range becomes an empty ID, which the add methods take as unbound.
    if (parameterIndex < 0 || parameterIndex >= BaseProcessor::maxParameters)
        return {};
    return processor.parameterIDs[parameterIndex];
}

void BaseEditor::addKnob (Knob* knob, int parameterIndex)
{
    if (knob == nullptr)
        return;

    addAndMakeVisible (knob);
    knobs.add (knob);

    const auto id = parameterIdAt (parameterIndex);
    knob->setComponentID (id);

    // An entry per knob keeps the two lists in step, also for a knob left unbound.
    knobAttachments.add (id.isNotEmpty() && processor.parameters.getParameter (id) != nullptr
                             ? new juce::AudioProcessorValueTreeState::SliderAttachment (processor.parameters, id, *knob)
                             : nullptr);
}

void BaseEditor::addButton (juce::Button* button, int parameterIndex)
{
    if (button == nullptr)
        return;

    addAndMakeVisible (button);
    buttons.add (button);

    const auto id = parameterIdAt (parameterIndex);
    button->setComponentID (id);

    buttonAttachments.add (id.isNotEmpty() && processor.parameters.getParameter (id) != nullptr
                               ? new juce::AudioProcessorValueTreeState::ButtonAttachment (processor.parameters, id, *button)
                               : nullptr);
}

void BaseEditor::addMeter (Meter* meter, int meterId)
{
    if (meter == nullptr)
        return;

    addAndMakeVisible (meter);

    // A second meter under the same id replaces the first, which the map no longer owns.
    if (meters.contains (meterId))
        delete meters[meterId];
    meters.set (meterId, meter);

    // Later meters join the running timer without restarting its interval.
    if (! isTimerRunning())
        startTimer (meterIntervalMs);
}

} // namespace VLM
