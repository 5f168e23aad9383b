#pragma once

#include "dsp/KV637Dsp.h"
#include "processor/BaseProcessor.h"

#include <memory>

namespace kvtest
{

/** A stereo processor without parameters: just enough to own an engine under test. */
struct BareProcessor final : VLM::BaseProcessor
{
    BareProcessor()
        : BaseProcessor (BusesProperties()
                             .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                             .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    {
    }

    void createParameters() override {}
};

/** An engine on its own, with the processor it calls back. */
struct Engine
{
    juce::ScopedJuceInitialiser_GUI juce;
    BareProcessor processor;
    std::unique_ptr<VLM::KV637Dsp> dsp = std::make_unique<VLM::KV637Dsp> (processor);
};

} // namespace kvtest
