#include "dsp/ImpulseResponses.h"

#include <ImpulseResponseData.h>

#include <cstring>

namespace VLM::ImpulseResponses
{

void copyTo (bool use48k, std::vector<float>& destination)
{
    const char* bytes = use48k ? ImpulseResponseData::impulseResponse48k_f32 : ImpulseResponseData::impulseResponse44k_f32;
    const int numBytes =
        use48k ? ImpulseResponseData::impulseResponse48k_f32Size : ImpulseResponseData::impulseResponse44k_f32Size;
    const auto numSamples = (size_t) numBytes / sizeof (float);

    destination.clear();
    if (destination.capacity() < numSamples)
        destination.reserve (numSamples);
    destination.resize (numSamples);

    // The embedded bytes carry no float alignment, so they are copied rather than cast; they
    // are little-endian float32, the targets' own layout.
    std::memcpy (destination.data(), bytes, numSamples * sizeof (float));
}

} // namespace VLM::ImpulseResponses
