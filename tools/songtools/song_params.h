// Names, defaults and meanings of every sound parameter byte of a song: the
// 59 voice and 29 channel bytes of an instrument and the 22 global bytes.
// The song files, the exporter, `zorvi-song info` and the docs all read
// these tables, so a name is spelled in one place only.
#pragma once

#include <cstdint>
#include <string_view>

namespace zorvi {

struct ParamInfo {
    const char* path;      // unit.parameter, e.g. "osc1.cutoff", or a plain name
    uint8_t defaultValue;  // taken when a song file leaves the parameter out
    const char* meaning;
};

inline constexpr int kVoiceParamCount = 59;
inline constexpr int kChannelParamCount = 29;
inline constexpr int kGlobalParamCount = 22;

extern const ParamInfo kVoiceParams[kVoiceParamCount];
extern const ParamInfo kChannelParams[kChannelParamCount];
extern const ParamInfo kGlobalParams[kGlobalParamCount];

// Index of the parameter with that path, or -1.
int findParam(const ParamInfo* table, int count, std::string_view path);

// Modulation sources by byte: 0 velocity, 1..7 controller1..controller7,
// 8 env1, 9 env2, 10 lfo1, 11 lfo2, 12 and above keyTrack.
inline constexpr int kNamedSourceCount = 13;
extern const char* const kSourceNames[kNamedSourceCount];
int findSource(std::string_view name);

inline constexpr uint8_t kDefaultVoiceLimit = 4;

}  // namespace zorvi
