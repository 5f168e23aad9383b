#include "dsp/KV637Dsp.h"

namespace VLM
{

void KV637Dsp::updateTape() {}

double KV637Dsp::snapToNoteDivision (double timeMs) noexcept { return timeMs; }

void KV637Dsp::handleTapPress() {}

} // namespace VLM
