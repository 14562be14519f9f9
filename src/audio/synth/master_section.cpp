#include "audio/synth/master_section.h"

#include "audio/synth/synth.h"

namespace zorvi {

void setGlobals(Synth& synth, const uint8_t* globalParams) {
    uint32_t callerMode = enterSynthFloatMode();

    float* g = synth.globalValues;
    for (int32_t i = 0; i < kGlobalValueCount; ++i) g[i] = float(globalParams[i]);

    setReverb(synth.reverb, g + kGlobalReverb, synth.rates);
    setModDelay(synth.masterDelay, g + kGlobalMasterDelay, synth.rates);
    setCompressor(synth.masterCompressor, g + kGlobalCompressor);
    setMasterTone(synth.masterTone, g + kGlobalMasterTone);

    leaveSynthFloatMode(callerMode);
}

}  // namespace zorvi
