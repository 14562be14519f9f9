// The instrument bank of a song: one Instrument record per program number,
// read in place.
//
// An Instrument record holds the groups of the parameter table in turn: the
// voice parameter bytes (VoiceParams), the channel parameter bytes
// (channelParams), the voice limit and the routing count, then routingCount
// routings (ModRouting: source, amount, destination).
//
// Everything is read in place and trusted: a song only plays programs that
// have a record, and each record is as long as its routingCount says.
#pragma once

#include <cstdint>
#include <cstring>

#include "audio/effects/channel_strip.h"
#include "audio/synth/param_table.h"
#include "audio/voice/routings.h"
#include "audio/voice/voice.h"

namespace zorvi {

inline constexpr int32_t kInstrumentVoiceParams = 0;
inline constexpr int32_t kInstrumentChannelParams = kInstrumentVoiceParams + int32_t(kVoiceParamTable.size());
inline constexpr int32_t kInstrumentFields = kInstrumentChannelParams + int32_t(kChannelParamTable.size());
inline constexpr int32_t kInstrumentVoiceLimit = kInstrumentFields + kFieldVoiceLimit;
inline constexpr int32_t kInstrumentRoutingCount = kInstrumentFields + kFieldRoutingCount;
inline constexpr int32_t kInstrumentRoutings = kInstrumentFields + int32_t(kInstrumentFieldTable.size());

// The record's blocks hold exactly what the voice and the strip read, and a
// routing is a ModRouting.
static_assert(kInstrumentChannelParams - kInstrumentVoiceParams == kVoiceParamCount);
static_assert(kInstrumentFields - kInstrumentChannelParams == kChannelParamCount);
static_assert(int32_t(kRoutingFieldTable.size()) == kRoutingSize);

// Routing destinations: below kFirstChannelDestination a voice parameter, up
// to kEndDestinations - 1 a channel parameter (destination -
// kFirstChannelDestination), beyond that nothing.
inline constexpr int32_t kFirstChannelDestination = kVoiceParamCount;
inline constexpr int32_t kEndDestinations = kFirstChannelDestination + kChannelParamCount;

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
