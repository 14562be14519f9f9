// The end of the master bus: DC blocker, masterTone and compressor, in that
// order, on the interleaved stereo bus in place.
#pragma once

#include <cstdint>

#include "audio/effects/compressor.h"
#include "audio/effects/master_tone.h"
#include "audio/voice/dc_blocker.h"
#include "audio/voice/math.h"

namespace zorvi {

// Exactly runDcBlockerStereo, runMasterTone and runCompressor one after
// another, states included, in one loop over the frames: the three units'
// recursions overlap instead of running one after another.
void runMasterChain(DcBlocker& dc, MasterTone& tone, Compressor& compressor, float* buffer,
                    int32_t frameCount, const RateConstants& rates);

}  // namespace zorvi
