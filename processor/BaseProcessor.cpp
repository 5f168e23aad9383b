#include "processor/BaseProcessor.h"

#include "dsp/BaseDsp.h"
#include "processor/ApproximatelyEqual.h"

#include <cmath>

namespace VLM
{

BaseProcessor::BaseProcessor (const BusesProperties& buses)
    : juce::AudioProcessor (buses),
      parameters (*this, nullptr)
{
}

BaseProcessor::~BaseProcessor() = default;

// updateDspParameters calls this inside the audio callback, after the engine has the value, so an
// override must not block.
void BaseProcessor::onParameterChanged (int, float) {}

void BaseProcessor::createFactoryPresets() {}

const juce::String BaseProcessor::getName() const
{
    return "KV-637";
}

bool BaseProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto& in = layouts.getMainInputChannelSet();
    const auto& out = layouts.getMainOutputChannelSet();

    // Both sides must be present, at most two channels wide and identical, so mono to mono passes
    // and mono to stereo does not.
    if (in == juce::AudioChannelSet::disabled() || out == juce::AudioChannelSet::disabled())
        return false;
    if (in.size() > 2 || out.size() > 2)
        return false;
    return in == out;
}

juce::AudioProcessorEditor* BaseProcessor::createEditor()
{
    return new juce::GenericAudioProcessorEditor (*this);
}

//==============================================================================
void BaseProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    const int numIns = getTotalNumInputChannels();
    const int numOuts = getTotalNumOutputChannels();

    if (preparedSampleRate.load() == 0.0)
    {
        ignoreProgramChange.store (true, std::memory_order_relaxed);
    }
    else if (! approximatelyEqual (sampleRate, preparedSampleRate.load())
             || maximumExpectedSamplesPerBlock != preparedBlockSize.load() || numIns != preparedNumInputs.load()
             || numOuts != preparedNumOutputs.load())
    {
        forceParameterUpdate.store (true, std::memory_order_relaxed);
    }

    preparedSampleRate.exchange (sampleRate);
    preparedBlockSize.exchange (maximumExpectedSamplesPerBlock);
    preparedNumInputs.exchange (numIns);
    preparedNumOutputs.exchange (numOuts);

    dsp->prepare (sampleRate, maximumExpectedSamplesPerBlock, numIns, numOuts);
    setLatencySamples (dsp->latencySamples);

    // The stand-ins cover one engine slice: the engine's prepared maximum, not the host's.
    const int spareSamples = juce::jmax (0, dsp->maximumBlockSize);
    spareChannelsFloat.setSize (8, spareSamples, false, false, true);
    spareChannelsDouble.setSize (8, spareSamples, false, false, true);
}

void BaseProcessor::releaseResources() {}

//==============================================================================
void BaseProcessor::updateDspParameters()
{
    // Take the flag first, so that a prepare landing during the hand-over is not lost.
    const bool force = forceParameterUpdate.exchange (false, std::memory_order_relaxed);

    for (int i = 0; i < numParameters; ++i)
    {
        const float v = parameterValues[i]->load (std::memory_order_relaxed);

        // A non-finite value never reaches the engine, forced or not.
        if (! std::isfinite (v))
            continue;

        // The comparison is with the last value sent, so small steps add up: after 0.5, 0.50006
        // waits and 0.50012 is sent.
        if (force || std::abs (lastSentValues[i] - v) >= 1.0e-4f)
        {
            // The engine may write a parameter back from inside this call, on this thread (the
            // effective repeat time to "Repeat R", "H1 Pos" after a tap), and the raw value
            // changes at once. A value written back at a later index is handed over further on
            // in this same pass; one at this index (lastSentValues is set first, so it counts
            // as a change) or an earlier one waits for the next block's hand-over. Nothing
            // loops: the engine writes nothing once it holds the value, and
            // setParameterAsCompleteGesture drops a value the parameter already holds.
            lastSentValues[i] = v;
            dsp->setParameter (i, v);
            onParameterChanged (i, v);
        }
    }
}

namespace
{
    // Hands a host buffer to the engine in slices of at most the engine's prepared block size.
    // The engine walks min(inputs, outputs) of its prepared channels; channels the host buffer
    // lacks are given silent stand-ins, so that no missing channel is ever touched.
    template <typename Sample, typename EngineCall>
    void forEachEngineSlice (const BaseDsp& engine, juce::AudioBuffer<Sample>& buffer, juce::AudioBuffer<Sample>& spare,
                             EngineCall&& call)
    {
        const int numSamples = buffer.getNumSamples();
        const int engineChannels = juce::jlimit (0, 8, juce::jmin (engine.numInputChannels, engine.numOutputChannels));
        const int bufferChannels = buffer.getNumChannels();
        const bool needsStandIns = bufferChannels < engineChannels;
        const int maxBlock =
            needsStandIns ? juce::jmin (engine.maximumBlockSize, spare.getNumSamples()) : engine.maximumBlockSize;

        if (maxBlock <= 0 || (needsStandIns && spare.getNumChannels() < engineChannels))
        {
            buffer.clear();
            return;
        }

        Sample* const* bufferPointers = buffer.getArrayOfWritePointers();

        for (int start = 0; start < numSamples; start += maxBlock)
        {
            const int length = juce::jmin (maxBlock, numSamples - start);
            Sample* channels[8] {};

            for (int ch = 0; ch < engineChannels; ++ch)
            {
                if (ch < bufferChannels)
                {
                    channels[ch] = bufferPointers[ch] + start;
                }
                else
                {
                    channels[ch] = spare.getWritePointer (ch);
                    juce::FloatVectorOperations::clear (channels[ch], length);
                }
            }

            call (length, channels);
        }
    }
} // namespace

template <typename Sample>
void BaseProcessor::processWithEngine (juce::AudioBuffer<Sample>& buffer)
{
    // An empty block is no block: it neither hands over nor lifts the program guard.
    if (buffer.getNumSamples() <= 0)
        return;

    juce::ScopedNoDenormals noDenormals;

    ignoreProgramChange.store (false, std::memory_order_relaxed);
    updateDspParameters();

    forEachEngineSlice (*dsp, buffer, spareChannels<Sample>(),
                        [this] (int length, Sample* const* channels) { dsp->process (length, channels, channels); });
}

void BaseProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    processWithEngine (buffer);
}

void BaseProcessor::processBlock (juce::AudioBuffer<double>& buffer, juce::MidiBuffer&)
{
    processWithEngine (buffer);
}

template <typename Sample>
void BaseProcessor::processBypassedWithEngine (juce::AudioBuffer<Sample>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;

    if (getLatencySamples() == 0)
    {
        juce::AudioProcessor::processBlockBypassed (buffer, midi);
        return;
    }

    if (buffer.getNumSamples() <= 0)
        return;

    forEachEngineSlice (*dsp, buffer, spareChannels<Sample>(),
                        [this] (int length, Sample* const* channels) { dsp->processBypassed (length, channels, channels); });
}

void BaseProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    processBypassedWithEngine (buffer, midi);
}

void BaseProcessor::processBlockBypassed (juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi)
{
    processBypassedWithEngine (buffer, midi);
}

//==============================================================================
void BaseProcessor::setParameterAsCompleteGesture (int index, float value)
{
    if (index < 0 || index >= numParameters || ! std::isfinite (value))
        return;

    // getValue and setValueNotifyingHost use the normalised 0..1 scale, so value must too. An
    // unchanged value opens no gesture; otherwise the begin and end calls let a host record the
    // change as one edit.
    auto* parameter = parameters.getParameter (parameterIDs[index]);
    if (parameter == nullptr || parameter->getValue() == value)
        return;

    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost (value);
    parameter->endChangeGesture();
}

} // namespace VLM
