/*
 * Looks up synth parameters by name and prints their reference, either as wrapped text or as
 * Markdown tables. Both outputs draw on the same helpers, which turn one table entry into its
 * range, default and list of values, so a change there shows in both. For the text form,
 * selectParams picks table entries and paramReferenceText lays them out, while nearParamNames
 * offers similar paths for a given name. The Markdown form walks the whole table by itself.
 */
#include "param_reference.h"

#include <cstdio>
#include <sstream>

#include "audio/synth/bank.h"

namespace zorvi {
namespace {

// This order sets the order of search results, suggestions and Markdown sections.
constexpr ParamGroup kGroups[] = {ParamGroup::voice, ParamGroup::channel, ParamGroup::instrument,
                                  ParamGroup::routing, ParamGroup::globals};

// The points of the range shown for every parameter.
constexpr int kSamplePoints[] = {0, 32, 64, 96, 127};

const char* groupTitle(ParamGroup group) {
    switch (group) {
    case ParamGroup::voice: return "Voice parameters";
    case ParamGroup::channel: return "Channel parameters";
    case ParamGroup::instrument: return "Instrument keys";
    case ParamGroup::routing: return "Modulation routings";
    case ParamGroup::globals: return "Global parameters";
    }
    return "";
}

// The strings hold no line breaks of their own: the text output wraps them and the Markdown output
// prints them as they are.
const char* groupIntro(ParamGroup group) {
    switch (group) {
    case ParamGroup::voice:
        return "[instrument.voice] in a song file, [voice] in a preset file; a routing reaches them as "
               "voice.<name>. Every voice of the instrument has its own set, rebuilt every tick (128 "
               "frames, 2.90 ms) with the routings added.";
    case ParamGroup::channel:
        return "[instrument.channel] in a song file, [channel] in a preset file: the effect strip of the "
               "channel that plays the instrument. A routing reaches them as channel.<name>, with the "
               "values of the channel's most recent voice.";
    case ParamGroup::instrument:
        return "Keys of an [[instrument]] table. routingCount is not written: it is the number of "
               "[[instrument.routing]] tables.";
    case ParamGroup::routing:
        return "Keys of an [[instrument.routing]] table ([[routing]] in a preset file). Each tick, "
               "source x amount is added to the destination, then limited to 0..128. A song file "
               "writes the amount from -64 to +63 (0 adds nothing); sources and destinations go by "
               "name.";
    case ParamGroup::globals:
        return "[globals]: the master section (reverb, delay, tone, compressor), set once for the "
               "whole song.";
    }
    return "";
}

std::string pathOf(const ParamInfo& p) {
    char path[96];
    paramPath(p, path, sizeof path);
    return path;
}

// Routing amounts are the one kind of value stored with an offset of 64, so they need their own
// number format.
bool isRoutingAmount(const ParamInfo& p) {
    return p.group == ParamGroup::routing && p.index == kRoutingAmount;
}

std::string shown(const ParamInfo& p, int value) {
    char text[96];
    formatParamValue(p, float(value), text, sizeof text);
    return text;
}

// A value as a song file writes it.
std::string written(const ParamInfo& p, int value) {
    // An amount is written as its distance from 64 with a sign: byte 0 gives -64, 96 gives +32 and
    // 127 gives +63. Byte 64 takes the plain format, since the signed one would print +0.
    char text[16];
    std::snprintf(text, sizeof text, isRoutingAmount(p) && value != 64 ? "%+d" : "%d",
                  isRoutingAmount(p) ? value - 64 : value);
    return text;
}

std::string range(const ParamInfo& p) {
    if (isRoutingAmount(p)) return written(p, p.minValue) + ".." + written(p, p.maxValue);
    return std::to_string(p.minValue) + ".." + std::to_string(p.maxValue);
}

// Entries whose table default would mislead a reader are answered first. The rest show the number
// a song file would hold, followed by its displayed meaning in parentheses unless the unit is
// plain.
std::string defaultText(const ParamInfo& p) {
    if (p.group == ParamGroup::instrument && p.index == kFieldRoutingCount) return "the routings given";
    if (p.display == DisplayUnit::destination) return "(always given)";
    if (p.group == ParamGroup::routing && p.index == kRoutingSource) return "(always given)";
    std::string text = written(p, p.defaultValue);
    if (p.display != DisplayUnit::plain) text += " (" + shown(p, p.defaultValue) + ")";
    return text;
}

// The modes by value, or the value shown at the sample points.
std::vector<std::string> values(const ParamInfo& p) {
    std::vector<std::string> out;
    if (p.display == DisplayUnit::mode) {
        // Bounded by the number of names as well as by maxValue, so names is not read past its
        // end.
        for (int v = p.minValue; v <= p.maxValue && v < p.modes->count; ++v)
            out.push_back(std::to_string(v) + " \"" + p.modes->names[v] + "\"");
        // back() and front() need at least one item, so a mode parameter must have a name for its
        // minValue.
        if (p.modes == &kSourceModes) out.back() += " (and every byte up to 255)";
        out.front() = "modes: " + out.front();
        return out;
    }
    if (p.display == DisplayUnit::destination) {
        // Shows the edges of the two destination ranges: the first value, the two on either side
        // of kFirstChannelDestination, and the last before kEndDestinations. From there on a byte
        // means none.
        const int points[] = {0, kFirstChannelDestination - 1, kFirstChannelDestination,
                              kEndDestinations - 1};
        for (int v : points) out.push_back(std::to_string(v) + ": " + shown(p, v));
        out.push_back(std::to_string(kEndDestinations) + "..255: none");
        return out;
    }
    // A plain number needs no translation. The empty list makes paramReferenceText leave out the
    // values line.
    if (p.display == DisplayUnit::plain) return out;
    for (int v : kSamplePoints) {
        if (v >= p.minValue && v <= p.maxValue) out.push_back(written(p, v) + ": " + shown(p, v));
    }
    return out;
}

std::string joined(const std::vector<std::string>& items, const char* separator) {
    std::string out;
    for (const std::string& item : items) out += (out.empty() ? "" : separator) + item;
    return out;
}

// Items joined by ", ", broken only between items, at width columns.
std::string wrappedList(const std::vector<std::string>& items, size_t indent, size_t width) {
    // Column starts at indent because the caller has already written the first line's indent.
    std::string out;
    size_t column = indent;
    for (size_t i = 0; i < items.size(); ++i) {
        // The comma is part of the item, so it counts towards the width and never starts a line.
        const std::string item = items[i] + (i + 1 < items.size() ? "," : "");
        // The extra 1 is the space before the item. The first item is never preceded by a break,
        // so an item wider than the line stands alone instead of leaving an empty line above it.
        if (i > 0 && column + 1 + item.size() > width) {
            out += '\n';
            out.append(indent, ' ');
            column = indent;
        } else if (i > 0) {
            out += ' ';
            ++column;
        }
        out += item;
        column += item.size();
    }
    return out;
}

// Wraps text at width columns, each line after the first indented.
std::string wrapped(const std::string& text, size_t indent, size_t width) {
    // Extraction by word treats any run of spaces or line breaks as one gap, so the source text's
    // own spacing is lost.
    std::istringstream words(text);
    std::string word;
    std::string out;
    size_t column = indent;
    bool first = true;
    while (words >> word) {
        if (!first && column + 1 + word.size() > width) {
            out += '\n';
            out.append(indent, ' ');
            column = indent;
        } else if (!first) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        first = false;
    }
    return out;
}

// An empty name takes the whole group. Otherwise the path, unit or name must match exactly,
// including case. The results point into the parameter table and are not copies.
void addMatches(std::vector<const ParamInfo*>& out, ParamGroup group, const std::string& name) {
    for (const ParamInfo& p : paramTable(group)) {
        if (name.empty() || pathOf(p) == name || p.unit == name || p.name == name) out.push_back(&p);
    }
}

}  // namespace

// Accepts a group name, a name with a group prefix, or a bare name, which may match in several
// groups. An empty string selects every parameter, and an unknown name gives an empty list.
std::vector<const ParamInfo*> selectParams(const std::string& name) {
    std::vector<const ParamInfo*> out;
    for (ParamGroup group : kGroups) {
        const std::string prefix = std::string(paramGroupName(group)) + ".";
        if (name == paramGroupName(group)) {
            addMatches(out, group, "");
        } else if (name.rfind(prefix, 0) == 0) {
            // Only the group whose prefix matches sees the shortened name; the others compare the
            // full one. A prefix with nothing after it selects that whole group.
            addMatches(out, group, name.substr(prefix.size()));
        } else {
            addMatches(out, group, name);
        }
    }
    return out;
}

std::string nearParamNames(const std::string& name) {
    // Paths that contain the name, or share its last part's start.
    std::string lower;
    // Lowers ASCII letters by hand, so the result does not depend on the locale.
    for (char c : name) lower += char(c >= 'A' && c <= 'Z' ? c + 32 : c);
    std::vector<std::string> found;
    for (ParamGroup group : kGroups) {
        for (const ParamInfo& p : paramTable(group)) {
            std::string path = pathOf(p);
            std::string pathLower;
            for (char c : path) pathLower += char(c >= 'A' && c <= 'Z' ? c + 32 : c);
            // The stem is the first four characters of the given name and may occur anywhere in a
            // path, so a typo later in the word still finds something: "filtre" is searched as
            // "filt". Names under three characters match only as a whole.
            const std::string stem = lower.substr(0, std::min<size_t>(lower.size(), 4));
            if ((!lower.empty() && pathLower.find(lower) != std::string::npos) ||
                (stem.size() >= 3 && pathLower.find(stem) != std::string::npos)) {
                bool seen = false;
                // Several table entries may share one path, so each path is listed once, in table
                // order.
                for (const std::string& f : found) seen = seen || f == path;
                if (!seen) found.push_back(path);
            }
        }
    }
    std::string out;
    // At most eight suggestions are returned, and an empty string when nothing is similar.
    for (size_t i = 0; i < found.size() && i < 8; ++i) out += (i ? ", " : "") + found[i];
    return out;
}

// Prints a group heading whenever the group changes from the entry before, so entries of one group
// should stand together, as selectParams returns them. With allValues, each parameter with a
// converted unit also gets a table of its full range.
std::string paramReferenceText(const std::vector<const ParamInfo*>& params, bool allValues) {
    std::ostringstream out;
    ParamGroup current{};
    // Needed because current's initial value may equal the first entry's group, which would then
    // lose its heading.
    bool started = false;
    for (const ParamInfo* p : params) {
        if (!started || p->group != current) {
            if (started) out << "\n";
            out << groupTitle(p->group) << " (" << paramGroupName(p->group) << ")\n  "
                << wrapped(groupIntro(p->group), 2, 78) << "\n\n";
            current = p->group;
            started = true;
        }
        // Pads the path to 26 columns so the ranges line up; a longer path still gets one space.
        out << "  " << pathOf(*p) << std::string(pathOf(*p).size() < 26 ? 26 - pathOf(*p).size() : 1, ' ')
            << range(*p) << ", default " << defaultText(*p) << "\n";
        out << "      " << wrapped(p->meaning, 6, 78) << "\n";
        const std::vector<std::string> v = values(*p);
        if (!v.empty()) out << "      " << wrappedList(v, 6, 78) << "\n";
        // Plain values have nothing to convert, and modes and destinations are already covered by
        // the values line.
        if (allValues && p->display != DisplayUnit::plain && p->display != DisplayUnit::mode &&
            p->display != DisplayUnit::destination) {
            out << "\n";
            const int count = p->maxValue - p->minValue + 1;
            // Rounds up, so four columns hold every value. Values run down the columns: for 0 to
            // 127 there are 32 rows, and the first reads 0, 32, 64, 96.
            const int rows = (count + 3) / 4;
            for (int r = 0; r < rows; ++r) {
                std::string line = "    ";
                for (int c = 0; c < 4; ++c) {
                    const int v = p->minValue + c * rows + r;
                    // The last columns can be short: 10 values make 3 rows, and only the first row
                    // has a fourth cell.
                    if (v > p->maxValue) break;
                    char cell[48];
                    // The temporary strings live until the call ends, so their c_str() pointers
                    // stay valid. A cell longer than the buffer is cut.
                    std::snprintf(cell, sizeof cell, "%4s  %-12s", written(*p, v).c_str(),
                                  shown(*p, v).c_str());
                    line += cell;
                }
                while (!line.empty() && line.back() == ' ') line.pop_back();
                out << line << "\n";
            }
        }
        out << "\n";
    }
    return out.str();
}

// Covers every group, whatever a caller might select. Nothing from the table is wrapped, because a
// Markdown table row must stay on one line.
std::string paramReferenceMarkdown() {
    std::ostringstream out;
    out << "# Zorvi's sound parameters\n\n"
           "Generated by `zorvi-song params --markdown` from the parameter table\n"
           "(`src/audio/synth/param_table.h`); `zorvi-song params NAME` shows one parameter with\n"
           "all of its values.\n\n"
           "Every value is a byte from 0 to 127 (a routing can push one to 128). The values\n"
           "shown are what the engine makes of the byte at 44100 Hz: times in ms or s,\n"
           "frequencies in Hz, levels in dB of amplitude (0 dB is full scale, -6 dB half),\n"
           "pitch in semitones (st) and cents, modes by the name a song file may write instead\n"
           "of the number (`waveform = \"pulse\"`). A parameter left out of a song file takes\n"
           "its default. One tick is 128 frames (2.90 ms): envelopes, LFOs and routings move\n"
           "once per tick.\n";
    for (ParamGroup group : kGroups) {
        out << "\n## " << groupTitle(group) << " (`" << paramGroupName(group) << "`)\n\n"
            << groupIntro(group) << "\n\n"
            << "| parameter | range | default | values | meaning |\n"
            << "|---|---|---|---|---|\n";
        for (const ParamInfo& p : paramTable(group)) {
            // Values are joined with semicolons into one cell, and a plain parameter leaves that
            // cell empty. Text from the table goes in unescaped, so a vertical bar in a meaning
            // would split the row.
            out << "| `" << pathOf(p) << "` | " << range(p) << " | " << defaultText(p) << " | "
                << joined(values(p), "; ") << " | " << p.meaning << " |\n";
        }
    }
    return out.str();
}

}  // namespace zorvi
