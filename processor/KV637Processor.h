#pragma once

#include "processor/BaseProcessor.h"

namespace VLM
{

class KV637Dsp;

/** The product's processor: buses, engine, the 32 parameters, the factory programs, the
    host tempo hand-over and the product editor. */
class KV637Processor : public BaseProcessor
{
public:
    KV637Processor();
    ~KV637Processor() override;

    void createParameters() override;
    void createFactoryPresets() override;

    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlock (juce::AudioBuffer<double>&, juce::MidiBuffer&) override;

    juce::AudioProcessorEditor* createEditor() override;

private:
    void handOverTempo();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KV637Processor)
};

} // namespace VLM
