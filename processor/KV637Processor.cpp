/*
 * Builds the processor from its engine, parameters and factory programs, and frees the engine
 * again. Both block overloads first pass the host's tempo to the engine, then leave the audio to
 * the base class.
 */
#include "processor/KV637Processor.h"

#include "dsp/KV637Dsp.h"
#include "editor/KV637Editor.h"

namespace VLM
{

KV637Processor::KV637Processor()
    : BaseProcessor (BusesProperties()
                         .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                         .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
    dsp = new KV637Dsp (*this);
    createParameters();
    // Set only after createParameters: JUCE expects parameters to be added before the tree is
    // given its state.
    parameters.state = juce::ValueTree (juce::Identifier ("OK"));
    createFactoryPresets();
}

KV637Processor::~KV637Processor()
{
    delete dsp;
    // The base class is destroyed after this body and still holds the pointer, so it must not
    // dangle.
    dsp = nullptr;
}

void KV637Processor::handOverTempo()
{
    // Stays at 120 when the host gives no play head, no position or no tempo.
    double tempo = 120.0;
    if (auto* hostPlayHead = getPlayHead())
        if (auto position = hostPlayHead->getPosition())
            if (auto hostBpm = position->getBpm())
                tempo = *hostBpm;

    static_cast<KV637Dsp*> (dsp)->bpm = tempo;
}

void KV637Processor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    handOverTempo();
    BaseProcessor::processBlock (buffer, midi);
}

void KV637Processor::processBlock (juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi)
{
    handOverTempo();
    BaseProcessor::processBlock (buffer, midi);
}

juce::AudioProcessorEditor* KV637Processor::createEditor()
{
    return new KV637Editor (*this);
}

} // namespace VLM

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new VLM::KV637Processor();
}
