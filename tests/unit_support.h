// Small helpers the unit tests share.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "audio/voice/math.h"

namespace zorvi {

// The sample-rate constants at 44100 Hz.
inline RateConstants rates44k() {
    RateConstants rates{};
    setSampleRate(rates, 44100);
    return rates;
}

// A float's bits, for comparisons that must hold to the last bit (NaN and -0
// included).
inline uint32_t bitsOf(float x) {
    uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// Deterministic test signal in [-scale, scale).
inline std::vector<float> testSignal(int32_t n, uint32_t seed, float scale) {
    std::vector<float> v(static_cast<size_t>(n));
    for (float& x : v) {
        seed = seed * 1664525u + 1013904223u;
        x = static_cast<float>(static_cast<int32_t>(seed)) * 0x1p-31f * scale;
    }
    return v;
}

}  // namespace zorvi
