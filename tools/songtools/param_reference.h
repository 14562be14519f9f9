// The parameter reference of `zorvi-song params` and docs/parameters.md:
// every entry of the parameter table (audio/synth/param_table.h) with its
// range, default and meaning, and its values shown in musical units at a few
// points of the range, as the engine's own conversions give them at 44100 Hz.
#pragma once

#include <string>
#include <vector>

#include "audio/synth/param_table.h"

namespace zorvi {

// The entries a name selects: "" every one; a group ("voice", "channel",
// "instrument", "routing", "globals"); a path in any group, or one with its
// group ("env1.envAttack", "globals.delay.timeLeft"); a unit ("osc1",
// "compressor"); or a parameter's own name, in every unit that has it
// ("cutoff"). Empty when nothing matches.
std::vector<const ParamInfo*> selectParams(const std::string& name);

// Some names near one that selects nothing, for the error message.
std::string nearParamNames(const std::string& name);

// Plain text for a terminal. With allValues, every value 0..127 is shown.
std::string paramReferenceText(const std::vector<const ParamInfo*>& params, bool allValues);

// The whole reference as Markdown: docs/parameters.md.
std::string paramReferenceMarkdown();

}  // namespace zorvi
