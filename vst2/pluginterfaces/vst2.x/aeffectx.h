// KV-637 VST 2 interface layer: everything lives in aeffect.h.
#pragma once
#include "aeffect.h"
