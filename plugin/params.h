// The plugin's parameters, all from the parameter table: the edited
// program's every byte (voice, channel strip, voice limit, routing slots) and
// the master section's, each with the table's name, range and musical units.
// Parameter 0 chooses which program the others show; it is part of the
// state and not automatable.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "audio/synth/param_table.h"
#include "design.h"

namespace zorvi {

// Routing slots shown as parameters; a design may hold more routings, which
// are kept as they are.
inline constexpr int32_t kShownRoutingSlots = 16;

enum class PluginParamKind : uint8_t {
    editedProgram,
    programByte,  // byte of the edited program's record (voice, channel, voice limit)
    routingByte,  // byte of one of its routing slots
    globalByte,   // master section
};

struct PluginParam {
    PluginParamKind kind = PluginParamKind::editedProgram;
    const ParamInfo* info = nullptr;  // the table's entry (none for the edited program)
    int32_t byte = 0;                 // record byte, routing byte or GlobalParams byte
    int32_t slot = 0;                 // routing slot
    int32_t group = -1;               // index into pluginParamGroups(), -1 none
    uint8_t minValue = 0;
    uint8_t maxValue = 127;
    uint8_t defaultValue = 0;
    char symbol[48] = {};  // unique, [A-Za-z_][A-Za-z0-9_]*
    char name[64] = {};    // the song file's path for it
};

struct PluginParamGroup {
    char symbol[32] = {};
    char name[32] = {};
};

inline constexpr int32_t kEditedProgramParam = 0;
inline constexpr int32_t kPluginParamCount =
    1 + kProgramFixedBytes + kShownRoutingSlots * kRoutingSize + kGlobalValueCount;

const std::array<PluginParam, kPluginParamCount>& pluginParams();
size_t pluginParamGroupCount();
const PluginParamGroup& pluginParamGroup(size_t index);

// The value a parameter shows for the design's byte: the mode it selects for
// a parameter with modes, otherwise the byte held to the parameter's range.
uint8_t shownValue(const PluginParam& param, uint8_t byte);

// The parameter's value in the design, for the edited program.
uint8_t pluginParamValue(const DesignBytes& bytes, int32_t editedProgram, int32_t index);

// Writes value (rounded to the nearest whole number and held to the range)
// into the design. A value equal to the one shown changes nothing, so a host
// that sets back what it read leaves bytes outside the range as they are.
// Returns true when a byte changed. The edited program is not set here.
bool setPluginParamValue(DesignBytes& bytes, int32_t editedProgram, int32_t index, float value);

// Writes the value in the parameter's units ("23.2 ms", "triSaw") into out.
size_t formatPluginParam(const PluginParam& param, uint8_t value, char* out, size_t size);

}  // namespace zorvi
