#pragma once

#include "editor/About.h"
#include "editor/Menu.h"
#include "editor/PresetManager.h"
#include "editor/widgets/ImageButton.h"
#include "editor/widgets/Knob.h"
#include "editor/widgets/Meter.h"
#include "editor/widgets/PictureStore.h"

#include <JuceHeader.h>

namespace VLM
{

class BaseProcessor;

/** The frame of the maker's product editors: a window of the background's design size with
    a bottom bar (banner, program selector, settings button), the settings menu, the about
    overlay and its invisible trigger, and the registry of the controls that a product editor
    adds: knobs and buttons bound to parameters, and meters polled from the engine every 41 ms.

    The lists own their elements; each attachment list is declared after its control list so
    that the attachments go first. Message thread only.
*/
class BaseEditor : public juce::AudioProcessorEditor, public juce::Timer
{
public:
    explicit BaseEditor (BaseProcessor& processor);
    ~BaseEditor() override;

    void mouseUp (const juce::MouseEvent& event) override;
    void paint (juce::Graphics& g) override;
    void resized() override;
    int getControlParameterIndex (juce::Component& component) override;
    void timerCallback() override;

    /** Takes ownership, shows the control and binds it to the parameter with that index. An
        index that names no parameter leaves the control listed and shown, but unbound. */
    void addKnob (Knob* knob, int parameterIndex);
    void addButton (juce::Button* button, int parameterIndex);

    /** Takes ownership, shows the meter and feeds it the engine's value for meterId. */
    void addMeter (Meter* meter, int meterId);

    static constexpr int meterIntervalMs = 41;

    //==============================================================================
    // The same processor as the base's, seen as the maker's processor type.
#if defined(__clang__)
 #pragma clang diagnostic push
 #pragma clang diagnostic ignored "-Wshadow-field"
#endif
    BaseProcessor& processor;
#if defined(__clang__)
 #pragma clang diagnostic pop
#endif
    // Made before any member that loads a picture: it starts their decoding.
    PictureStore::Holder pictures;
    int bottomBarHeight = 29;
    Menu menu;
    int designWidth = 0;
    int designHeight = 0;
    juce::ImageComponent background;
    ImageButton settingsButton { juce::Image(), 1, {} };
    TransparentButton aboutButton;
    ImageButton bannerButton { juce::Image(), 1, {} };
    PresetManager presetManager;
    About about;
    juce::OwnedArray<Knob> knobs;
    juce::OwnedArray<juce::AudioProcessorValueTreeState::SliderAttachment> knobAttachments;
    juce::OwnedArray<juce::Button> buttons;
    juce::OwnedArray<juce::AudioProcessorValueTreeState::ButtonAttachment> buttonAttachments;
    juce::HashMap<int, Meter*> meters;
    juce::OwnedArray<juce::ParameterAttachment> parameterAttachments;

private:
    juce::String parameterIdAt (int parameterIndex) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BaseEditor)
};

} // namespace VLM
