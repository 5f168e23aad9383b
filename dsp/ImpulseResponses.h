#pragma once

#include <vector>

namespace VLM
{

/** The reverb's two embedded impulse responses: mono float32 spring-tank responses for
    44.1 kHz and 48 kHz, made by tools/ir-generator. */
namespace ImpulseResponses
{
    constexpr int length44k = 109226, length48k = 218453;

    /** Empties destination and fills it with a copy of the 44.1 kHz or the 48 kHz response,
        growing its capacity when it is smaller. Allocates: call it while preparing, never on
        the audio thread. */
    void copyTo (bool use48k, std::vector<float>& destination);
} // namespace ImpulseResponses

} // namespace VLM
