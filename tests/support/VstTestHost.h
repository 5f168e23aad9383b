#pragma once

// A minimal VST 2 host for dispatcher-level tests. It declares the standard binary layout
// and the standard opcode numbers itself, independently of the headers the plug-in is
// built with, so that a wrong number or layout in the plug-in's interface layer shows up
// as a failing test instead of agreeing with itself.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#ifndef KV637_PLUGIN_PATH
 #define KV637_PLUGIN_PATH ""
#endif

namespace kvtest
{

//==============================================================================
struct AEffect;

using HostCallback = intptr_t (*) (AEffect*, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);
using DispatcherProc = intptr_t (*) (AEffect*, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);
using ProcessProc = void (*) (AEffect*, float** inputs, float** outputs, int32_t sampleFrames);
using ProcessDoubleProc = void (*) (AEffect*, double** inputs, double** outputs, int32_t sampleFrames);
using SetParameterProc = void (*) (AEffect*, int32_t index, float value);
using GetParameterProc = float (*) (AEffect*, int32_t index);

constexpr int32_t effectMagic = 0x56737450; // 'VstP'

struct AEffect
{
    int32_t magic;
    DispatcherProc dispatcher;
    ProcessProc process;
    SetParameterProc setParameter;
    GetParameterProc getParameter;
    int32_t numPrograms;
    int32_t numParams;
    int32_t numInputs;
    int32_t numOutputs;
    int32_t flags;
    intptr_t reserved1;
    intptr_t reserved2;
    int32_t initialDelay;
    int32_t realQualities;
    int32_t offQualities;
    float ioRatio;
    void* object;
    void* user;
    int32_t uniqueID;
    int32_t version;
    ProcessProc processReplacing;
    ProcessDoubleProc processDoubleReplacing;
    char future[56];
};

static_assert (offsetof (AEffect, dispatcher) == sizeof (void*));
static_assert (offsetof (AEffect, numPrograms) == 5 * sizeof (void*));
static_assert (offsetof (AEffect, uniqueID) == (sizeof (void*) == 8 ? 112 : 72));
static_assert (sizeof (AEffect) == (sizeof (void*) == 8 ? 192 : 144));

enum EffectFlags : int32_t
{
    effFlagsHasEditor = 1 << 0,
    effFlagsCanReplacing = 1 << 4,
    effFlagsProgramChunks = 1 << 5,
    effFlagsIsSynth = 1 << 8,
    effFlagsNoSoundInStop = 1 << 9,
    effFlagsCanDoubleReplacing = 1 << 12
};

struct VstTimeInfo
{
    double samplePos;
    double sampleRate;
    double nanoSeconds;
    double ppqPos;
    double tempo;
    double barStartPos;
    double cycleStartPos;
    double cycleEndPos;
    int32_t timeSigNumerator;
    int32_t timeSigDenominator;
    int32_t smpteOffset;
    int32_t smpteFrameRate;
    int32_t samplesToNextClock;
    int32_t flags;
};

static_assert (sizeof (VstTimeInfo) == 88);

constexpr int32_t kVstTempoValid = 1 << 10;

struct VstSpeakerProperties
{
    float azimuth;
    float elevation;
    float radius;
    float reserved;
    char name[64];
    int32_t type;
    char future[28];
};

struct VstSpeakerArrangement
{
    int32_t type;
    int32_t numChannels;
    VstSpeakerProperties speakers[8];
};

static_assert (sizeof (VstSpeakerProperties) == 112);
static_assert (sizeof (VstSpeakerArrangement) == 8 + 8 * 112);

namespace SpeakerArrangementType
{
    constexpr int32_t mono = 0;
    constexpr int32_t stereo = 1;
    constexpr int32_t lcr30Cine = 6;
} // namespace SpeakerArrangementType

namespace SpeakerType
{
    constexpr int32_t mono = 0;
    constexpr int32_t left = 1;
    constexpr int32_t right = 2;
    constexpr int32_t centre = 3;
    constexpr int32_t undefined = 0x7fffffff;
} // namespace SpeakerType

/** A standard arrangement of the given type, with speakers filled in for 1 to 3 channels. */
VstSpeakerArrangement makeArrangement (int32_t type, int numChannels);

//==============================================================================
/** Standard effect dispatcher opcodes. */
namespace Effect
{
    constexpr int open = 0, close = 1, setProgram = 2, getProgram = 3, getProgramName = 5, getParamLabel = 6, getParamDisplay = 7,
                  getParamName = 8, setSampleRate = 10, setBlockSize = 11, mainsChanged = 12, editGetRect = 13, editOpen = 14,
                  editClose = 15, editIdle = 19, getChunk = 23, setChunk = 24, canBeAutomated = 26, string2Parameter = 27,
                  getProgramNameIndexed = 29, getInputProperties = 33, getOutputProperties = 34, getPlugCategory = 35,
                  setSpeakerArrangement = 42, setBypass = 44, getEffectName = 45, getVendorString = 47, getProductString = 48,
                  getVendorVersion = 49, canDo = 51, getTailSize = 52, idle = 53, keysRequired = 57, getVstVersion = 58,
                  beginSetProgram = 67, endSetProgram = 68, getSpeakerArrangement = 69, startProcess = 71, stopProcess = 72,
                  setProcessPrecision = 77, getNumMidiInputChannels = 78, getNumMidiOutputChannels = 79;
}

/** Standard host callback opcodes. */
namespace Host
{
    constexpr int automate = 0, version = 1, currentId = 2, idle = 3, getTime = 7, ioChanged = 13, needIdle = 14, sizeWindow = 15,
                  getSampleRate = 16, getBlockSize = 17, getCurrentProcessLevel = 23, getAutomationState = 24,
                  getVendorString = 32, getProductString = 33, getVendorVersion = 34, canDo = 37, updateDisplay = 42,
                  beginEdit = 43, endEdit = 44;
}

//==============================================================================
/** Loads one plug-in instance from a VST 2 library and drives it like a host.

    Several hosts (instances) may be alive at once; each host callback finds its host
    through a process-wide registry keyed by the effect, and during VSTPluginMain (before
    the effect is known) through the host that is loading on the calling thread.
*/
class VstTestHost
{
public:
    explicit VstTestHost (const std::string& libraryPath = KV637_PLUGIN_PATH);
    ~VstTestHost();

    VstTestHost (const VstTestHost&) = delete;
    VstTestHost& operator= (const VstTestHost&) = delete;

    /** True when the library was opened; dlerror's text otherwise. */
    bool isLibraryOpen() const noexcept { return library != nullptr; }
    const std::string& libraryError() const noexcept { return openError; }

    /** Calls VSTPluginMain with this host's callback, which then answers the version query
        with hostVersion. True when an effect with the right magic came back. */
    bool load (intptr_t hostVersion = 2400);

    AEffect* effect = nullptr;

    intptr_t dispatch (int opcode, int index = 0, intptr_t value = 0, void* ptr = nullptr, float opt = 0.0f);

    /** setSampleRate, setBlockSize, (setProcessPrecision when asked), mainsChanged 1, startProcess. */
    void resume (double sampleRate, int blockSize, bool doublePrecision = false);
    /** stopProcess, mainsChanged 0. */
    void suspend();
    bool isResumed() const noexcept { return resumed; }

    /** Processes the channels in place, in calls of at most maxBlock samples (0: the block
        size given to resume). Channels beyond those given, up to the effect's pin count, are
        fed silence and their output is dropped. */
    void processFloat (std::vector<std::vector<float>>& channels, int maxBlock = 0);
    void processDouble (std::vector<std::vector<double>>& channels, int maxBlock = 0);

    /** Heap allocations made on the processing thread inside the plug-in's process calls
        since the last resume or clearAllocationCount(). */
    size_t allocationsDuringProcess() const noexcept { return processAllocations; }
    void clearAllocationCount() noexcept { processAllocations = 0; }

    void setBypass (bool shouldBeBypassed);
    /** effEditIdle: lets the plug-in deliver its pending messages (and host notifications). */
    void editIdle();

    float getParameter (int hostIndex);
    void setParameter (int hostIndex, float value);

    std::string paramName (int hostIndex);
    std::string paramLabel (int hostIndex);
    std::string paramDisplay (int hostIndex);
    std::string programName (int programIndex); // getProgramNameIndexed
    std::string currentProgramName();
    std::string effectName();
    std::string vendorString();
    std::string productString();
    intptr_t canDo (const std::string& what);

    bool string2Parameter (int hostIndex, const std::string& text);

    std::vector<uint8_t> getChunk (bool singleProgram);
    void setChunk (const std::vector<uint8_t>& data, bool singleProgram);

    //==============================================================================
    struct HostCall
    {
        int opcode;
        int index;
        float value;
        std::thread::id thread;
    };

    /** The automate, beginEdit and endEdit calls received, in order. */
    std::vector<HostCall> calls() const;
    void clearCalls();

    /** How often the plug-in has sent each host opcode (since load or clearCalls). */
    std::map<int, size_t> opcodesReceived() const;

    std::atomic<double> tempo { 120.0 };
    std::atomic<bool> reportTempo { true };
    std::atomic<intptr_t> answeredVersion { 2400 };

    double sampleRate() const noexcept { return currentSampleRate; }
    int blockSize() const noexcept { return currentBlockSize; }

private:
    static intptr_t callback (AEffect*, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);
    intptr_t handleCallback (int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);

    template <typename Sample, typename Proc>
    void processChannels (std::vector<std::vector<Sample>>& channels, int maxBlock, Proc proc,
                          std::vector<std::vector<Sample>>& spare);

    std::string readString (int opcode, int index);

    void* library = nullptr;
    std::string openError;
    bool resumed = false;
    double currentSampleRate = 44100.0;
    int currentBlockSize = 512;
    double samplePosition = 0.0;
    size_t processAllocations = 0;
    std::vector<std::vector<float>> spareFloat;
    std::vector<std::vector<double>> spareDouble;
    VstTimeInfo timeInfo {};

    mutable std::mutex callMutex;
    std::vector<HostCall> recordedCalls;
    std::map<int, size_t> opcodeCounts;
};

} // namespace kvtest
