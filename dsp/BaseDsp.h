#pragma once

namespace VLM
{

/** What the engine may call back on its owner; the processor implements it. Keeping this
    the engine's only view of the processor leaves the engine free of JUCE's processor. */
class EngineOwner
{
public:
    /** Sets a parameter by index inside one complete gesture. Audio thread. */
    virtual void setParameterAsCompleteGesture (int index, float value) = 0;

protected:
    ~EngineOwner() = default;
};

/** The engine interface that the processor and the editor drive.

    The processor owns the engine and calls prepare() from prepareToPlay, setParameter()
    and process() from the audio thread, and processBypassed() while the host bypasses.
    The editor's timer calls getMeterValue() on the message thread.
*/
class BaseDsp
{
public:
    explicit BaseDsp (EngineOwner& owner)
        : processor (&owner)
    {
    }
    virtual ~BaseDsp() = default;

    /** Configures the engine. Called on the thread that prepares the processor. */
    virtual void prepare (double sampleRate, int maximumBlockSize, int numInputChannels, int numOutputChannels) = 0;
    virtual void release() {}

    /** Receives a parameter's raw value by parameter index. Audio thread. */
    virtual void setParameter (int index, float value) = 0;

    /** Processes one block; inputs and outputs may be the same arrays. Audio thread. */
    virtual void process (int numSamples, const float* const* inputs, float* const* outputs) = 0;
    virtual void process (int numSamples, const double* const* inputs, double* const* outputs) = 0;

    /** Delays the input by the latency while the host bypasses. Audio thread. */
    virtual void processBypassed (int numSamples, const float* const* inputs, float* const* outputs) = 0;
    virtual void processBypassed (int numSamples, const double* const* inputs, double* const* outputs) = 0;

    /** The meter value 0..1; read by the editor's timer on the message thread. */
    virtual double getMeterValue (int meterId) = 0;
    virtual double getOutputParameterValue (int) { return 0.0; }

    virtual int greatestCommonDivisor (int a, int b) = 0;
    virtual void resampleImpulseResponse() = 0;

    int latencySamples = 0;
    int maximumBlockSize = 0; // as prepared, which may differ from the size the host announced
    double sampleRate = 0.0;
    int numInputChannels = 0;
    int numOutputChannels = 0;
    EngineOwner* processor = nullptr;
};

} // namespace VLM
