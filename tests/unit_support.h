// Small helpers the unit tests share.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <span>
#include <string>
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

// Recorded figures: the values a unit gives at chosen places of its output,
// which it must reproduce bit for bit. valuesAt picks them; hexFloats writes
// them as float literals, so that a failing check shows the row to record
// when a change of the arithmetic is meant.
inline std::vector<float> valuesAt(std::span<const float> out, std::initializer_list<size_t> places) {
    std::vector<float> v;
    for (const size_t at : places) v.push_back(out[at]);
    return v;
}

inline bool sameBits(std::span<const float> a, std::span<const float> b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (bitsOf(a[i]) != bitsOf(b[i])) return false;
    }
    return true;
}

inline std::string hexFloats(std::span<const float> values) {
    std::string text = "{";
    for (size_t i = 0; i < values.size(); ++i) {
        char literal[32];
        std::snprintf(literal, sizeof literal, "%s%af", i == 0 ? "" : ", ", double(values[i]));
        text += literal;
    }
    return text + "}";
}

}  // namespace zorvi
