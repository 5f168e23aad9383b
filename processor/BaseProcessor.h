#pragma once

#include "dsp/BaseDsp.h"

#include <JuceHeader.h>

#include <atomic>
#include <memory>

namespace VLM
{

/** One slot of the program table. */
struct Preset
{
    int index = 0;
    juce::String name;
    float values[64] {};
    int numValues = 0;
};

/** The maker's processor base: index-addressed parameter tables, the program table, the
    parameter tree, the engine pointer and the last audio configuration.

    Threads: the message thread constructs, prepares (as a rule), selects programs and saves
    or restores state; the audio thread processes, hands parameters to the engine and takes
    the engine's write-backs. The two flags and the prepared values are atomics.
*/
class BaseProcessor : public juce::AudioProcessor, public EngineOwner
{
public:
    static constexpr int maxParameters = 64;
    static constexpr int maxPresets = 32;

    explicit BaseProcessor (const BusesProperties& buses);
    ~BaseProcessor() override;

    //==============================================================================
    virtual void createParameters() = 0;
    virtual void onParameterChanged (int index, float value);
    virtual void createFactoryPresets();
    /** Sets a parameter by index inside one complete gesture; called by the engine on the
        audio thread. Does nothing for an index out of range, a non-finite value, or a value
        the parameter already holds. */
    void setParameterAsCompleteGesture (int index, float value) override;

    //==============================================================================
    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlock (juce::AudioBuffer<double>&, juce::MidiBuffer&) override;
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlockBypassed (juce::AudioBuffer<double>&, juce::MidiBuffer&) override;
    bool supportsDoublePrecisionProcessing() const override { return true; }
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    //==============================================================================
    /** Hands every parameter that moved by 1e-4 or more (or all, when forced) to the engine. */
    void updateDspParameters();

    void addPreset (int index, const juce::String& name, std::initializer_list<float> values);

    void addFloatParameter (int index, const juce::String& id, float defaultValue,
                            const juce::AudioParameterFloatAttributes& attributes, int versionHint);
    void createFloatParameterWithText (int index, const juce::String& id, float defaultValue,
                                       juce::AudioParameterFloatAttributes::StringFromValue stringFromValue,
                                       juce::AudioParameterFloatAttributes::ValueFromString valueFromString, int versionHint,
                                       bool meta);
    void createChoiceParameter (int index, const juce::String& id, const juce::StringArray& choices, int defaultIndex);

    //==============================================================================
    std::atomic<bool> ignoreProgramChange { true };
    std::atomic<bool> forceParameterUpdate { false };
    std::atomic<float>* parameterValues[maxParameters] {};
    float lastSentValues[maxParameters] {};
    int numParameters = 0;
    Preset presets[maxPresets];
    int numPresets = 0;
    int currentPreset = 0;
    BaseDsp* dsp = nullptr;
    juce::AudioProcessorValueTreeState parameters;
    juce::String parameterIDs[maxParameters];
    std::atomic<double> preparedSampleRate { 0.0 };
    std::atomic<int> preparedBlockSize { 0 };
    std::atomic<int> preparedNumInputs { 0 };
    std::atomic<int> preparedNumOutputs { 0 };

protected:
    void createFloatParameter (int index, const juce::String& id, float minimum, float maximum, float defaultValue,
                               const juce::String& suffix, int versionHint, bool meta);

private:
    template <typename Sample>
    void processWithEngine (juce::AudioBuffer<Sample>& buffer);

    template <typename Sample>
    void processBypassedWithEngine (juce::AudioBuffer<Sample>& buffer, juce::MidiBuffer& midi);

    template <typename Sample>
    juce::AudioBuffer<Sample>& spareChannels() noexcept
    {
        if constexpr (std::is_same_v<Sample, float>)
            return spareChannelsFloat;
        else
            return spareChannelsDouble;
    }

    // Silent stand-ins for channels a host leaves out of a buffer, sized in prepareToPlay.
    juce::AudioBuffer<float> spareChannelsFloat;
    juce::AudioBuffer<double> spareChannelsDouble;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BaseProcessor)
};

} // namespace VLM
