/*
 * Builds one fixed list of plugin parameters from the parameter tables on first use, and reads or
 * writes the design byte each of them stands for. A parameter holds no current value: its kind,
 * byte and slot, together with the edited program, lead paramByte to one atomic byte of the
 * design. Reads pass through shownValue, so a host may see another number than the one stored.
 * Writes compare with that shown number first, then store the byte and mark the program or the
 * globals as changed for the audio side to pick up.
 */
#include "params.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace zorvi {

namespace {

struct ParamList {
    std::array<PluginParam, kPluginParamCount> params{};
    std::vector<PluginParamGroup> groups;

    // The name counts only when a group is first made: the voice limit asks for "voice" again and
    // gets the index the voice parameters already have. The lookup compares with the stored
    // symbol, which is cut to 31 characters, so a symbol must fit in that to be found again.
    int32_t groupOf(const std::string& symbol, const std::string& name) {
        for (size_t g = 0; g < groups.size(); ++g) {
            if (symbol == groups[g].symbol) return int32_t(g);
        }
        PluginParamGroup group;
        std::snprintf(group.symbol, sizeof group.symbol, "%s", symbol.c_str());
        std::snprintf(group.name, sizeof group.name, "%s", name.c_str());
        groups.push_back(group);
        return int32_t(groups.size() - 1);
    }
};

void fromTable(PluginParam& p, const ParamInfo& info) {
    p.info = &info;
    p.minValue = info.minValue;
    p.maxValue = info.maxValue;
    p.defaultValue = info.defaultValue;
}

// Groups by unit: the voice's own parameters, each voice unit, the channel
// strip and each of its units, each routing slot, each master unit.
ParamList makeList() {
    ParamList list;
    // n runs on through all the sections and fixes each parameter's index; the tables together
    // must fit kPluginParamCount.
    size_t n = 0;

    // Must come first, as kEditedProgramParam is 0. Its info stays null, so formatPluginParam
    // prints it as a plain number.
    PluginParam& edited = list.params[n++];
    edited.kind = PluginParamKind::editedProgram;
    edited.maxValue = kPluginPrograms - 1;
    std::snprintf(edited.symbol, sizeof edited.symbol, "editedProgram");
    std::snprintf(edited.name, sizeof edited.name, "edited program");

    for (const ParamInfo& info : kVoiceParamTable) {
        PluginParam& p = list.params[n++];
        p.kind = PluginParamKind::programByte;
        p.byte = kInstrumentVoiceParams + info.index;
        fromTable(p, info);
        const std::string unit = info.unit;
        p.group = unit.empty() ? list.groupOf("voice", "voice") : list.groupOf(unit, unit);
        std::snprintf(p.symbol, sizeof p.symbol, "%s%s%s", info.unit, unit.empty() ? "" : "_", info.name);
        paramPath(info, p.name, sizeof p.name);
    }
    for (const ParamInfo& info : kChannelParamTable) {
        PluginParam& p = list.params[n++];
        p.kind = PluginParamKind::programByte;
        p.byte = kInstrumentChannelParams + info.index;
        fromTable(p, info);
        const std::string unit = info.unit;
        // The prefix keeps a channel unit apart from a voice unit of the same name, in the groups
        // here and in the symbols below.
        p.group = unit.empty() ? list.groupOf("channel", "channel strip")
                               : list.groupOf("channel_" + unit, "channel " + unit);
        std::snprintf(p.symbol, sizeof p.symbol, "channel_%s%s%s", info.unit, unit.empty() ? "" : "_",
                      info.name);
        char path[48];
        paramPath(info, path, sizeof path);
        std::snprintf(p.name, sizeof p.name, "channel %s", path);
    }
    {
        const ParamInfo& info = kInstrumentFieldTable[kFieldVoiceLimit];
        PluginParam& p = list.params[n++];
        p.kind = PluginParamKind::programByte;
        p.byte = kInstrumentVoiceLimit;
        fromTable(p, info);
        p.group = list.groupOf("voice", "voice");
        std::snprintf(p.symbol, sizeof p.symbol, "%s", info.name);
        std::snprintf(p.name, sizeof p.name, "%s", info.name);
    }
    for (int32_t s = 0; s < kShownRoutingSlots; ++s) {
        char groupSymbol[16];
        char groupName[16];
        std::snprintf(groupSymbol, sizeof groupSymbol, "routing%d", s + 1);
        std::snprintf(groupName, sizeof groupName, "routing %d", s + 1);
        const int32_t group = list.groupOf(groupSymbol, groupName);
        for (const ParamInfo& info : kRoutingFieldTable) {
            PluginParam& p = list.params[n++];
            p.kind = PluginParamKind::routingByte;
            p.byte = info.index;
            p.slot = s;
            // Has to run before the destination's default is set below, as it copies the table's
            // default over it.
            fromTable(p, info);
            // A slot starts empty.
            if (info.index == kRoutingDestination) p.defaultValue = kEmptyDestination;
            p.group = group;
            std::snprintf(p.symbol, sizeof p.symbol, "routing%d_%s", s + 1, info.name);
            std::snprintf(p.name, sizeof p.name, "routing %d %s", s + 1, info.name);
        }
    }
    for (const ParamInfo& info : kGlobalParamTable) {
        PluginParam& p = list.params[n++];
        p.kind = PluginParamKind::globalByte;
        p.byte = info.index;
        fromTable(p, info);
        p.group = list.groupOf(std::string("master_") + info.unit, std::string("master ") + info.unit);
        std::snprintf(p.symbol, sizeof p.symbol, "master_%s_%s", info.unit, info.name);
        char path[48];
        paramPath(info, path, sizeof path);
        std::snprintf(p.name, sizeof p.name, "master %s", path);
    }
    return list;
}

const ParamList& paramList() {
    static const ParamList list = makeList();
    return list;
}

// The edited program has no byte in the design and would fall into the default case, so callers
// must deal with it first. For global bytes program is ignored.
std::atomic<uint8_t>& paramByte(DesignBytes& bytes, int32_t program, const PluginParam& p) {
    switch (p.kind) {
    case PluginParamKind::routingByte: return bytes.routings[program][p.slot][p.byte];
    case PluginParamKind::globalByte: return bytes.globals[p.byte];
    default: return bytes.fixed[program][p.byte];
    }
}

}  // namespace

const std::array<PluginParam, kPluginParamCount>& pluginParams() { return paramList().params; }
size_t pluginParamGroupCount() { return paramList().groups.size(); }
const PluginParamGroup& pluginParamGroup(size_t index) { return paramList().groups[index]; }

uint8_t shownValue(const PluginParam& param, uint8_t byte) {
    if (param.info != nullptr && param.info->modes != nullptr) {
        return uint8_t(param.info->modes->modeOf(float(byte)));
    }
    // With a range of 0 to 100, a stored 120 shows as 100 while the byte itself stays 120.
    if (byte < param.minValue) return param.minValue;
    if (byte > param.maxValue) return param.maxValue;
    return byte;
}

uint8_t pluginParamValue(const DesignBytes& bytes, int32_t editedProgram, int32_t index) {
    const PluginParam& p = pluginParams()[size_t(index)];
    if (p.kind == PluginParamKind::editedProgram) return uint8_t(editedProgram);
    return shownValue(p, loadByte(paramByte(const_cast<DesignBytes&>(bytes), editedProgram, p)));
}

bool setPluginParamValue(DesignBytes& bytes, int32_t editedProgram, int32_t index, float value) {
    if (index <= kEditedProgramParam || index >= kPluginParamCount || !std::isfinite(value)) return false;
    const PluginParam& p = pluginParams()[size_t(index)];
    // The bounds are whole numbers, so rounding after holding cannot leave the range: with 0 to
    // 100, 63.6 becomes 64 and 130 becomes 100.
    const float held = std::fmin(std::fmax(value, float(p.minValue)), float(p.maxValue));
    const uint8_t v = uint8_t(std::nearbyint(held));
    std::atomic<uint8_t>& byte = paramByte(bytes, editedProgram, p);
    if (shownValue(p, loadByte(byte)) == v) return false;
    // The byte goes in before the mark. takeDesignChanges clears the mark and then reads the
    // bytes, so a mark set ahead of the store could be used up on the old value.
    storeByte(byte, v);
    if (p.kind == PluginParamKind::globalByte) {
        markGlobalsDirty(bytes);
    } else {
        markProgramDirty(bytes, editedProgram);
    }
    return true;
}

size_t formatPluginParam(const PluginParam& param, uint8_t value, char* out, size_t size) {
    if (param.info == nullptr) {
        const int n = std::snprintf(out, size, "%d", int(value));
        // snprintf returns the length the whole text needs, even when size cut it short, so the
        // result can be size or more.
        return n < 0 ? 0 : size_t(n);
    }
    return formatParamValue(*param.info, float(value), out, size);
}

}  // namespace zorvi
