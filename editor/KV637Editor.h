#pragma once

#include "editor/BaseEditor.h"

namespace VLM
{

class KV637Processor;

/** The plug-in's window: 26 knobs, 6 toggles, the tap button and 2 meters over the
    background, which shows the power-on or the power-off picture with "Power". The frame
    owns and binds the controls; this class owns the tap button and its attachment.
    Message thread only. */
class KV637Editor : public BaseEditor
{
public:
    explicit KV637Editor (KV637Processor& processor);
    ~KV637Editor() override;

    std::unique_ptr<juce::ParameterAttachment> tapAttachment;
    std::unique_ptr<ImageButton> tapButton;
    juce::Image backgroundOnImage;
    juce::Image backgroundOffImage;

private:
    void onPowerParameterChanged (float newValue);
    void onTapButtonStateChanged();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KV637Editor)
};

} // namespace VLM
