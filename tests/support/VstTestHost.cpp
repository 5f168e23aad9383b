/*
 * Loads a plug-in library through dlopen and drives its effect as a VST host would, over the
 * dispatcher and the process function pointers. load creates and opens the effect, resume sets
 * rate, block size and precision and switches it on, and the process calls then run audio through
 * it block by block while counting allocations. Calls from the plug-in arrive at the static
 * callback, which finds the owning host in a shared registry and lets it record and answer them.
 * Without a loaded effect, dispatch returns 0 and the queries built on it give empty results.
 */
#include "VstTestHost.h"

#include "AllocationCounter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <map>

namespace kvtest
{

namespace
{
    using PluginMain = AEffect* (*) (HostCallback);

    // Which host owns which effect. A callback for an effect not (yet) registered goes to the
    // host that is loading on the calling thread: JUCE asks for the host version with a null
    // effect before VSTPluginMain returns.
    std::mutex registryMutex;
    std::map<const AEffect*, VstTestHost*>& registry()
    {
        static std::map<const AEffect*, VstTestHost*> hosts;
        return hosts;
    }
    thread_local VstTestHost* loadingHost = nullptr;
} // namespace

// One channel is mono; otherwise the first three are left, right and centre and the rest
// undefined, so with five channels ch4 and ch5 are undefined. At most eight speakers are filled,
// while numChannels keeps the value passed in.
VstSpeakerArrangement makeArrangement (int32_t type, int numChannels)
{
    VstSpeakerArrangement arrangement {};
    arrangement.type = type;
    arrangement.numChannels = numChannels;

    const int32_t surroundOrder[] = { SpeakerType::left, SpeakerType::right, SpeakerType::centre };

    for (int i = 0; i < std::min (numChannels, 8); ++i)
    {
        auto& speaker = arrangement.speakers[i];
        speaker.type = numChannels == 1 ? SpeakerType::mono : (i < 3 ? surroundOrder[i] : SpeakerType::undefined);
        std::snprintf (speaker.name, sizeof (speaker.name), "ch%d", i + 1);
    }
    return arrangement;
}

//==============================================================================
VstTestHost::VstTestHost (const std::string& libraryPath)
{
    // RTLD_NOW resolves the library's function symbols here, so an unresolved one fails the open
    // instead of a later call.
    library = dlopen (libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
    {
        const char* error = dlerror();
        openError = error != nullptr ? error : "dlopen failed";
    }
}

VstTestHost::~VstTestHost()
{
    if (effect != nullptr)
    {
        if (resumed)
            suspend();
        // The effect is closed while still registered, so callbacks made during close reach this
        // host. The registry lock is taken only afterwards, since callback locks the same mutex.
        effect->dispatcher (effect, Effect::close, 0, 0, nullptr, 0.0f);

        std::lock_guard<std::mutex> lock (registryMutex);
        registry().erase (effect);
        effect = nullptr;
    }

    // Unloaded last, because the effect's code lives in the library.
    if (library != nullptr)
        dlclose (library);
}

bool VstTestHost::load (intptr_t hostVersion)
{
    if (library == nullptr || effect != nullptr)
        return false;

    auto main = reinterpret_cast<PluginMain> (dlsym (library, "VSTPluginMain"));
    if (main == nullptr)
        return false;

    // Set before the entry point runs, because the plug-in may ask for the version from inside it.
    answeredVersion = hostVersion;

    loadingHost = this;
    AEffect* result = main (&VstTestHost::callback);
    loadingHost = nullptr;

    if (result == nullptr)
        return false;

    if (result->magic != effectMagic)
        return false;

    {
        // Registration and the effect pointer both precede open: callbacks during open are looked
        // up here, and dispatch does nothing while effect is null.
        std::lock_guard<std::mutex> lock (registryMutex);
        registry()[result] = this;
    }
    effect = result;

    dispatch (Effect::open);
    return true;
}

intptr_t VstTestHost::dispatch (int opcode, int index, intptr_t value, void* ptr, float opt)
{
    if (effect == nullptr)
        return 0;
    return effect->dispatcher (effect, opcode, index, value, ptr, opt);
}

//==============================================================================
void VstTestHost::resume (double sampleRate, int blockSize, bool doublePrecision)
{
    if (resumed)
        suspend();

    // The position and allocation count restart with each resume. Rate, block size and precision
    // go out before mainsChanged, so the plug-in knows them when it is switched on.
    currentSampleRate = sampleRate;
    currentBlockSize = blockSize;
    samplePosition = 0.0;
    processAllocations = 0;

    dispatch (Effect::setSampleRate, 0, 0, nullptr, (float) sampleRate);
    dispatch (Effect::setBlockSize, 0, blockSize);
    dispatch (Effect::setProcessPrecision, 0, doublePrecision ? 1 : 0);
    dispatch (Effect::mainsChanged, 0, 1);
    dispatch (Effect::startProcess);
    resumed = true;
}

void VstTestHost::suspend()
{
    dispatch (Effect::stopProcess);
    dispatch (Effect::mainsChanged, 0, 0);
    resumed = false;
}

// Runs the channels through proc in place, in pieces of maxBlock or, if that is not positive, of
// the current block size. Channel 0 sets the length, so the others must be at least as long. 600
// samples at 256 become calls of 256, 256 and 88.
template <typename Sample, typename Proc>
void VstTestHost::processChannels (std::vector<std::vector<Sample>>& channels, int maxBlock, Proc proc,
                                   std::vector<std::vector<Sample>>& spare)
{
    if (effect == nullptr || proc == nullptr)
        return;

    const size_t numSamples = channels.empty() ? 0 : channels[0].size();
    const int block = maxBlock > 0 ? maxBlock : std::max (1, currentBlockSize);
    const size_t pins =
        std::max ({ (size_t) std::max (0, effect->numInputs), (size_t) std::max (0, effect->numOutputs), channels.size() });

    // Pins without a channel of the caller read and write silent scratch buffers.
    spare.resize (pins);
    for (size_t ch = channels.size(); ch < pins; ++ch)
        spare[ch].assign ((size_t) block, Sample (0));

    std::vector<Sample*> pointers (pins, nullptr);

    // The second condition gives empty input one call with zero samples.
    for (size_t start = 0; start < numSamples || (numSamples == 0 && start == 0); start += (size_t) block)
    {
        const size_t length = std::min ((size_t) block, numSamples - start);

        for (size_t ch = 0; ch < pins; ++ch)
        {
            if (ch < channels.size())
                pointers[ch] = channels[ch].data() + start;
            else
            {
                // The plug-in writes its output into the same buffer, so without clearing, one
                // block's output would be the next block's input.
                std::fill (spare[ch].begin(), spare[ch].end(), Sample (0));
                pointers[ch] = spare[ch].data();
            }
        }

        // Only the plug-in's call lies between start and stop; the host's own vectors were sized
        // earlier.
        AllocationCounter::start();
        proc (effect, pointers.data(), pointers.data(), (int32_t) length);
        processAllocations += AllocationCounter::stop();

        // Advanced after the call, so a getTime request during the block reports the block's first
        // sample.
        samplePosition += (double) length;
        if (numSamples == 0)
            break;
    }
}

void VstTestHost::processFloat (std::vector<std::vector<float>>& channels, int maxBlock)
{
    processChannels (channels, maxBlock, effect != nullptr ? effect->processReplacing : nullptr, spareFloat);
}

void VstTestHost::processDouble (std::vector<std::vector<double>>& channels, int maxBlock)
{
    processChannels (channels, maxBlock, effect != nullptr ? effect->processDoubleReplacing : nullptr, spareDouble);
}

void VstTestHost::setBypass (bool shouldBeBypassed)
{
    dispatch (Effect::setBypass, 0, shouldBeBypassed ? 1 : 0);
}

void VstTestHost::editIdle()
{
    dispatch (Effect::editIdle);
}

//==============================================================================
float VstTestHost::getParameter (int hostIndex)
{
    return effect != nullptr ? effect->getParameter (effect, hostIndex) : 0.0f;
}

void VstTestHost::setParameter (int hostIndex, float value)
{
    if (effect != nullptr)
        effect->setParameter (effect, hostIndex, value);
}

std::string VstTestHost::readString (int opcode, int index)
{
    // Larger than any length a plug-in may write for these queries.
    char text[512] {};
    // The buffer starts zeroed, so an unanswered query yields an empty string; the last byte is
    // reset in case the plug-in filled it.
    dispatch (opcode, index, 0, text);
    text[sizeof (text) - 1] = 0;
    return text;
}

std::string VstTestHost::paramName (int hostIndex)
{
    return readString (Effect::getParamName, hostIndex);
}
std::string VstTestHost::paramLabel (int hostIndex)
{
    return readString (Effect::getParamLabel, hostIndex);
}
std::string VstTestHost::paramDisplay (int hostIndex)
{
    return readString (Effect::getParamDisplay, hostIndex);
}
std::string VstTestHost::programName (int programIndex)
{
    return readString (Effect::getProgramNameIndexed, programIndex);
}
std::string VstTestHost::currentProgramName()
{
    return readString (Effect::getProgramName, 0);
}
std::string VstTestHost::effectName()
{
    return readString (Effect::getEffectName, 0);
}
std::string VstTestHost::vendorString()
{
    return readString (Effect::getVendorString, 0);
}
std::string VstTestHost::productString()
{
    return readString (Effect::getProductString, 0);
}

intptr_t VstTestHost::canDo (const std::string& what)
{
    // The dispatcher takes a plain void pointer, so the plug-in gets a writable, null-terminated
    // copy rather than the caller's string.
    std::vector<char> text (what.begin(), what.end());
    text.push_back (0);
    return dispatch (Effect::canDo, 0, 0, text.data());
}

bool VstTestHost::string2Parameter (int hostIndex, const std::string& text)
{
    std::vector<char> copy (text.begin(), text.end());
    copy.push_back (0);
    return dispatch (Effect::string2Parameter, hostIndex, 0, copy.data()) != 0;
}

std::vector<uint8_t> VstTestHost::getChunk (bool singleProgram)
{
    void* data = nullptr;
    // The plug-in stores the address of its block in data; the bytes are copied out so the result
    // does not depend on how long that block lives.
    const intptr_t size = dispatch (Effect::getChunk, singleProgram ? 1 : 0, 0, &data);
    if (data == nullptr || size <= 0)
        return {};

    const auto* bytes = static_cast<const uint8_t*> (data);
    return std::vector<uint8_t> (bytes, bytes + size);
}

void VstTestHost::setChunk (const std::vector<uint8_t>& data, bool singleProgram)
{
    // The plug-in may keep reading the block during the call only; pass a private copy.
    std::vector<uint8_t> copy (data);
    dispatch (Effect::setChunk, singleProgram ? 1 : 0, (intptr_t) copy.size(), copy.empty() ? nullptr : copy.data());
}

//==============================================================================
std::vector<VstTestHost::HostCall> VstTestHost::calls() const
{
    // Callbacks may append from other threads, so the caller gets a copy made under the lock.
    std::lock_guard<std::mutex> lock (callMutex);
    return recordedCalls;
}

void VstTestHost::clearCalls()
{
    std::lock_guard<std::mutex> lock (callMutex);
    recordedCalls.clear();
    opcodeCounts.clear();
}

std::map<int, size_t> VstTestHost::opcodesReceived() const
{
    std::lock_guard<std::mutex> lock (callMutex);
    return opcodeCounts;
}

intptr_t VstTestHost::callback (AEffect* fx, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt)
{
    // The host's own bookkeeping is not the plug-in's allocation.
    AllocationCounter::Pause pause;

    VstTestHost* host = nullptr;
    {
        std::lock_guard<std::mutex> lock (registryMutex);
        auto it = registry().find (fx);
        if (it != registry().end())
            host = it->second;
    }
    if (host == nullptr)
        host = loadingHost;
    if (host == nullptr)
        return 0;

    // Runs after the registry lock is released, so handling one host's call does not hold up
    // lookups for another.
    return host->handleCallback (opcode, index, value, ptr, opt);
}

// Counts every opcode, but records just parameter edits, with the thread they came from.
intptr_t VstTestHost::handleCallback (int32_t opcode, int32_t index, intptr_t, void*, float opt)
{
    {
        std::lock_guard<std::mutex> lock (callMutex);
        ++opcodeCounts[opcode];
        if (opcode == Host::automate || opcode == Host::beginEdit || opcode == Host::endEdit)
            recordedCalls.push_back ({ opcode, index, opt, std::this_thread::get_id() });
    }

    switch (opcode)
    {
        case Host::version:
            return answeredVersion.load();

        case Host::getTime:
        {
            if (! reportTempo.load())
                return 0;

            // A member rather than a local, because the plug-in reads it through the returned
            // pointer after this call ends; the next request overwrites it.
            timeInfo = {};
            timeInfo.samplePos = samplePosition;
            timeInfo.sampleRate = currentSampleRate;
            timeInfo.tempo = tempo.load();
            timeInfo.timeSigNumerator = 4;
            timeInfo.timeSigDenominator = 4;
            timeInfo.flags = kVstTempoValid;
            return reinterpret_cast<intptr_t> (&timeInfo);
        }

        case Host::getSampleRate:
            return (intptr_t) currentSampleRate;

        case Host::getBlockSize:
            return (intptr_t) currentBlockSize;

        default:
            return 0;
    }
}

} // namespace kvtest
