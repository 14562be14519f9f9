// The instrument bank of a song: one Instrument record per program number,
// read in place.
//
// Instrument record:
//   voice parameter bytes    -> VoiceParams
//   channel parameter bytes  -> channelParams
//   voice limit: the most voices one channel may hold with it
//   routingCount
//   routingCount routings (ModRouting: source, amount, destination)
//
// Everything is read in place and trusted: a song only plays programs that
// have a record, and each record is as long as its routingCount says.
#pragma once

#include <cstdint>
#include <cstring>

#include "audio/effects/channel_strip.h"
#include "audio/voice/routings.h"
#include "audio/voice/voice.h"

namespace zorvi {

inline constexpr int32_t kInstrumentVoiceParams = 0;
inline constexpr int32_t kInstrumentChannelParams = kInstrumentVoiceParams + kVoiceParamCount;
inline constexpr int32_t kInstrumentVoiceLimit = kInstrumentChannelParams + kChannelParamCount;
inline constexpr int32_t kInstrumentRoutingCount = kInstrumentVoiceLimit + 1;
inline constexpr int32_t kInstrumentRoutings = kInstrumentRoutingCount + 1;

// Routing destinations: below kFirstChannelDestination a voice parameter, up
// to kEndDestinations - 1 a channel parameter (destination -
// kFirstChannelDestination), beyond that nothing.
inline constexpr int32_t kFirstChannelDestination = kInstrumentChannelParams;
inline constexpr int32_t kEndDestinations = kInstrumentVoiceLimit;

// The bank starts with one little-endian u32 offset per program, relative to
// the bank's start; the number of programs is not stored.
inline const uint8_t* instrumentAt(const uint8_t* bank, uint32_t program) {
    const uint8_t* entry = bank + 4 * program;
    uint32_t offset =
        uint32_t(entry[0]) | uint32_t(entry[1]) << 8 | uint32_t(entry[2]) << 16 | uint32_t(entry[3]) << 24;
    return bank + offset;
}

inline uint32_t instrumentSize(const uint8_t* instrument) {
    return uint32_t(kInstrumentRoutings) + uint32_t(kRoutingSize) * instrument[kInstrumentRoutingCount];
}

// Routing r of an instrument record.
inline ModRouting instrumentRouting(const uint8_t* instrument, uint32_t r) {
    ModRouting routing;
    std::memcpy(&routing, instrument + kInstrumentRoutings + kRoutingSize * r, sizeof routing);
    return routing;
}

}  // namespace zorvi
