#include "editor/KV637Editor.h"

#include "dsp/ParameterIndex.h"
#include "editor/widgets/Filmstrip.h"
#include "editor/widgets/Toggle.h"
#include "processor/ApproximatelyEqual.h"
#include "processor/KV637Processor.h"

#include "PluginAssets.h"

namespace VLM
{

namespace
{
    enum class Kind
    {
        toggle,
        knob,
        meter
    };

    // The meters' ids, by which the editor asks the engine for their levels.
    enum MeterId : int
    {
        vuMeter = 0,
        peakMeter = 1
    };

    /** One control over the background. A knob's x, y is its centre, any other control's its
    top-left corner; `target` is the parameter index, or the meter id of a meter. */
    struct Widget
    {
        Kind kind;
        const char* asset;
        int frames;
        int x, y, w, h;
        int target;
        bool inverted;
    };

    // In creation order, which is also the z-order and the order of the preset export. The tap
    // button comes between the two parts.
    // clang-format off
    constexpr Widget widgetsBeforeTap[] {
        { Kind::toggle, "LED_Power_png",         2,   86, 133,  90,  90, Param::power, true },
        { Kind::toggle, "Switch_DryPreamp_png",  2,  108, 278,  45,  20, Param::dryPre, false },
        { Kind::knob,   "Knob_Mode_png",        12,  345, 333, 128, 128, Param::mode, false },
        { Kind::knob,   "Knob_Big_Left_png",   128,  131, 401,  96,  96, Param::inVol, false },
        { Kind::knob,   "Knob_Big_Right_png",  128, 1145, 401,  96,  96, Param::outVol, false },
        { Kind::knob,   "Knob_Big_Center_png", 128,  581, 401,  96,  96, Param::feedback, false },
        { Kind::knob,   "Knob_Big_Center_png", 128,  722, 401,  96,  96, Param::repeatRate, false },
        { Kind::knob,   "Knob_Big_Center_png", 128,  866, 401,  96,  96, Param::echoVolume, false },
        { Kind::knob,   "Knob_Big_Center_png", 128,  581, 224,  96,  96, Param::bass, false },
        { Kind::knob,   "Knob_Big_Center_png", 128,  722, 224,  96,  96, Param::treble, false },
        { Kind::knob,   "Knob_Big_Center_png", 128,  866, 224,  96,  96, Param::reverbVolume, false },
    };

    constexpr Widget widgetsAfterTap[] {
        { Kind::toggle, "Switch_Left_png",         2,   72, 569,  72,  50, Param::send, true },
        { Kind::toggle, "Switch_Left_png",         2,  170, 569,  72,  50, Param::sync, true },
        { Kind::toggle, "Switch_Right_png",        2, 1134, 569,  72,  50, Param::power, true },
        { Kind::toggle, "Switch_Right_png",        2, 1032, 569,  72,  50, Param::dryMute, true },
        { Kind::knob,   "Knob_Small_Center_png", 128,  430, 594,  64,  64, Param::dryLevel, false },
        { Kind::knob,   "Knob_Small_Center_png", 128,  533, 594,  64,  64, Param::floor, false },
        { Kind::knob,   "Knob_Small_Center_png", 128,  636, 594,  64,  64, Param::dropouts, false },
        { Kind::knob,   "Knob_Small_Center_png", 128,  738, 594,  64,  64, Param::headroom, false },
        { Kind::knob,   "Knob_Small_Center_png", 128,  842, 594,  64,  64, Param::wowFlutter, false },
        { Kind::knob,   "Knob_Small_Center_png", 128,  945, 594,  64,  64, Param::motorAcc, false },
        { Kind::knob,   "Knob_Small_Left_png",   128,  112, 742,  64,  64, Param::h1Pos, false },
        { Kind::knob,   "Knob_Small_Left_png",   128,  210, 742,  64,  64, Param::h1Level, false },
        { Kind::knob,   "Knob_Small_Left_png",   128,  308, 742,  64,  64, Param::h1Pan, false },
        { Kind::knob,   "Knob_Small_Center_png", 128,  430, 742,  64,  64, Param::h2Pos, false },
        { Kind::knob,   "Knob_Small_Center_png", 128,  528, 742,  64,  64, Param::h2Level, false },
        { Kind::knob,   "Knob_Small_Center_png", 128,  626, 742,  64,  64, Param::h2Pan, false },
        { Kind::knob,   "Knob_Small_Center_png", 128,  749, 742,  64,  64, Param::h3Pos, false },
        { Kind::knob,   "Knob_Small_Center_png", 128,  847, 742,  64,  64, Param::h3Level, false },
        { Kind::knob,   "Knob_Small_Center_png", 128,  945, 742,  64,  64, Param::h3Pan, false },
        { Kind::knob,   "Knob_Small_Right_png",  128, 1066, 742,  64,  64, Param::tapeBass, false },
        { Kind::knob,   "Knob_Small_Right_png",  128, 1168, 742,  64,  64, Param::tapeTreble, false },
        { Kind::meter,  "LED_Peak_png",           12,  976, 356,  90,  90, peakMeter, false },
        { Kind::meter,  "VU_Needle_png",         128,  999, 203, 184, 111, vuMeter, false },
    };
    // clang-format on

    void addWidget (BaseEditor& editor, const Widget& widget)
    {
        const juce::Rectangle<int> area (widget.x, widget.y, widget.w, widget.h);

        switch (widget.kind)
        {
            case Kind::toggle:
            {
                auto* toggle = new Toggle (widget.asset, area);
                toggle->inverted = widget.inverted;
                editor.addButton (toggle, widget.target);
                break;
            }

            case Kind::knob:
                editor.addKnob (new Knob (widget.asset, widget.frames, area), widget.target);
                break;

            case Kind::meter:
                editor.addMeter (new ImageMeter (widget.asset, widget.frames, area), widget.target);
                break;
        }
    }
} // namespace

KV637Editor::KV637Editor (KV637Processor& p)
    : BaseEditor (p)
{
    for (const auto& widget : widgetsBeforeTap)
        addWidget (*this, widget);

    if (auto* tapParameter = processor.parameters.getParameter (processor.parameterIDs[Param::tapTempo]))
    {
        tapAttachment = std::make_unique<juce::ParameterAttachment> (
            *tapParameter, [] (float) {}, nullptr);
        tapAttachment->sendInitialUpdate();
    }

    tapButton = std::make_unique<ImageButton> (loadPluginImage ("Switch_Tap_png"), 2, juce::Rectangle<int> (283, 569, 51, 50));
    tapButton->onStateChange = [this] { onTapButtonStateChanged(); };
    addAndMakeVisible (*tapButton);

    for (const auto& widget : widgetsAfterTap)
        addWidget (*this, widget);

    // The about area spans the top panel, ending where the power lamp begins.
    aboutButton.setBounds (48, 48, 1185, 85);

    // The version label sits at the top right, kept inside the overlay when the version text
    // is wider than the space left of the edge.
    auto& versionLabel = about.versionLabel;
    versionLabel.setTopLeftPosition (juce::jmin (designWidth - 140, about.getWidth() - versionLabel.getWidth()), 15);

    menu.loadSettings();

    // The power-off picture is fetched when power is first off, so that the editor does not
    // wait for its decoding to open.
    backgroundOnImage = PictureStore::get (PluginAssets::Background_png, PluginAssets::Background_pngSize);
    background.setImage (backgroundOnImage);

    if (auto* powerParameter = processor.parameters.getParameter (processor.parameterIDs[Param::power]))
    {
        auto* powerAttachment = new juce::ParameterAttachment (
            *powerParameter, [this] (float value) { onPowerParameterChanged (value); }, nullptr);
        parameterAttachments.add (powerAttachment);
        powerAttachment->sendInitialUpdate();
    }
}

KV637Editor::~KV637Editor()
{
    // The power attachment calls into this class; it goes before this class's members do.
    parameterAttachments.clear();

    tapButton.reset();
    tapAttachment.reset();
}

void KV637Editor::onPowerParameterChanged (float newValue)
{
    const bool on = approximatelyEqual (newValue, 1.0f);
    if (! on && backgroundOffImage.isNull())
        backgroundOffImage = PictureStore::get (PluginAssets::BackgroundOff_png, PluginAssets::BackgroundOff_pngSize);

    const auto& wanted = on ? backgroundOnImage : backgroundOffImage;

    if (background.getImage() == wanted)
        return;

    background.setImage (wanted);
    background.repaint();
}

void KV637Editor::onTapButtonStateChanged()
{
    if (tapAttachment == nullptr || tapButton == nullptr)
        return;

    // The attachment writes only a value the parameter does not already hold, so hovering
    // writes nothing and each press and release is one complete gesture.
    tapAttachment->setValueAsCompleteGesture (tapButton->getState() == juce::Button::buttonDown ? 1.0f : 0.0f);
}

} // namespace VLM
