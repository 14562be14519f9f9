// The sound design of a song as bytes: the instrument bank (one Instrument
// record per program number) and the global parameters of the master section.
//
// Instrument record:
//   0 .. 58   voice parameter bytes  -> VoiceParams 0..58
//   59 .. 87  channel parameter bytes -> channelParams 0..28
//   88        voice limit: most voices one channel may hold with it
//   89        routingCount
//   90 ..     routingCount routings of 3 bytes: source, amount, destination
//
// Everything is read in place and trusted: a song only plays programs that
// have a record, and each record is as long as its routingCount says.
#pragma once

#include <cstdint>

namespace zorvi {

struct Synth;

// Float32 parameter values: VoiceParams per voice, channelParams per
// channel, globalValues for the master section.
inline constexpr int32_t kVoiceParamCount = 59;
inline constexpr int32_t kChannelParamCount = 29;
inline constexpr int32_t kGlobalValueCount = 22;

inline constexpr int32_t kInstrumentVoiceParams = 0;
inline constexpr int32_t kInstrumentChannelParams = 59;
inline constexpr int32_t kInstrumentVoiceLimit = 88;
inline constexpr int32_t kInstrumentRoutingCount = 89;
inline constexpr int32_t kInstrumentRoutings = 90;
inline constexpr int32_t kRoutingSize = 3;

// Routing destinations: below kFirstChannelDestination a voice parameter,
// up to kEndDestinations - 1 a channel parameter (destination - 59), beyond
// that nothing.
inline constexpr int32_t kFirstChannelDestination = 59;
inline constexpr int32_t kEndDestinations = 88;

// globalValues: what the master section reads where.
inline constexpr int32_t kGlobalReverb = 0;       // 4 values
inline constexpr int32_t kGlobalMasterDelay = 4;  // 7 values
inline constexpr int32_t kGlobalToneHighPass = 11;
inline constexpr int32_t kGlobalToneLowPass = 12;
inline constexpr int32_t kGlobalCompressor = 13;  // 9 values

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

// Converts the first kGlobalValueCount bytes (any further bytes are ignored)
// and sets the reverb, the master delay, the compressor and masterTone.
// Called after initSynth; the master section has no parameters before it.
void setGlobals(Synth& synth, const uint8_t* globalParams);

// masterTone coefficient of one parameter value: ((value + 1) / 128)^2, so
// 127 gives exactly 1.0 and 0 gives 1/16384.
inline float toneCoefficient(float value) {
    float k = (value + 1.0f) * 0.0078125f;
    return k * k;
}

}  // namespace zorvi
