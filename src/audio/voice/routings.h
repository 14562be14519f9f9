// Modulation routings: each routing of an instrument scales one source
// (velocity, a channel controller, an envelope, an LFO or the note number) by
// a signed amount and adds it to one parameter, clamped to 0..128 at once.
// Parameters are rebuilt from the instrument bytes every tick, so routings
// never accumulate; envelope and LFO values are those of the previous tick.
//
// This is the arithmetic of one routing; the synth walks an instrument's
// routings for its voices and for its channel strip alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "audio/voice/voice.h"

namespace zorvi {

// The bytes of one routing, in this order.
inline constexpr int32_t kRoutingSource = 0;
inline constexpr int32_t kRoutingAmount = 1;       // 64 none, 0 gives -1, 127 gives +63/64
inline constexpr int32_t kRoutingDestination = 2;  // a voice, then a channel parameter, beyond nothing
inline constexpr int32_t kRoutingSize = 3;

struct ModRouting {
    uint8_t source = 0;
    uint8_t amount = 64;  // none
    uint8_t destination = 0;
};
static_assert(sizeof(ModRouting) == kRoutingSize);
static_assert(offsetof(ModRouting, source) == kRoutingSource &&
              offsetof(ModRouting, amount) == kRoutingAmount &&
              offsetof(ModRouting, destination) == kRoutingDestination);

enum ModSource : uint8_t {
    kSourceVelocity = 0,
    kSourceController1 = 1,  // 1..7: controllers 1..7 of the channel
    kSourceController7 = 7,
    kSourceEnv1 = 8,
    kSourceEnv2 = 9,
    kSourceLfo1 = 10,
    kSourceLfo2 = 11,
    kSourceKeyTrack = 12,  // 12..255
};

// controls: the channel's 8 control bytes, [0] program, [1..7] controllers.
inline float modSourceValue(const Voice& voice, const uint8_t* controls, uint8_t source) {
    if (source == kSourceVelocity) return voice.velocity;
    if (source <= kSourceController7) return float(controls[source]);
    switch (source) {
    case kSourceEnv1: return voice.env1.output;
    case kSourceEnv2: return voice.env2.output;
    case kSourceLfo1: return voice.lfo1.output;
    case kSourceLfo2: return voice.lfo2.output;
    default: return float((voice.note - 48) * 2);
    }
}

inline float modAmount(uint8_t amount) { return (float(int32_t(amount) - 64) * 0.0078125f) * 2.0f; }

// value + s * a, then limited to [0, 128]; anything with the sign bit set,
// -0 included, becomes +0.
inline float applyModulation(float value, float source, float amount) {
    float result = value + source * amount;
    uint32_t bits;
    std::memcpy(&bits, &result, sizeof bits);
    if (bits >> 31) return 0.0f;
    if (result > 128.0f) return 128.0f;
    return result;
}

}  // namespace zorvi
