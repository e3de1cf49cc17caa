#pragma once

#include "AudioTypes.h"

// The bit rates offered for a sample rate and channel count: zero-terminated, highest first,
// or nullptr for a format that the encoder does not take. Only rates whose files really come
// out within 10 % of the nominal rate are listed (checked by the tests).
const DWORD *WmaRates(DWORD rate, DWORD channels);
