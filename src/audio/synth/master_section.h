// The master section's parameters: the GlobalParams bytes of a song become
// globalValues, which set the reverb, the master delay, masterTone and the
// master compressor once per song. They are not modulated.
#pragma once

#include <cstdint>

#include "audio/effects/compressor.h"
#include "audio/effects/master_tone.h"
#include "audio/effects/mod_delay.h"
#include "audio/effects/reverb.h"

namespace zorvi {

struct Synth;

// globalValues: each unit's values in turn.
inline constexpr int32_t kGlobalReverb = 0;
inline constexpr int32_t kGlobalMasterDelay = kGlobalReverb + kReverbParamCount;
inline constexpr int32_t kGlobalMasterTone = kGlobalMasterDelay + kModDelayParamCount;
inline constexpr int32_t kGlobalCompressor = kGlobalMasterTone + kMasterToneParamCount;
inline constexpr int32_t kGlobalValueCount = kGlobalCompressor + kCompressorParamCount;

// Converts the first kGlobalValueCount bytes (any further bytes are ignored)
// and sets the reverb, the master delay, the compressor and masterTone.
// Called after initSynth; the master section has no parameters before it.
void setGlobals(Synth& synth, const uint8_t* globalParams);

// Recovery (math.h), after the master chain ran on a tick of frameCount
// frames: when a state of the reverb, the DC blocker, masterTone or the
// compressor, or a sample of the master bus, is beyond kStateBound, their
// states and the delay's memory go back to rest and the tick becomes
// silence. Returns whether it did.
bool recoverMasterSection(Synth& synth, int32_t frameCount);

}  // namespace zorvi
