/*
 * Spreads a song's global bytes over the master effects as floats, and puts those effects back to
 * rest together once a tested state or bus sample is out of bounds.
 */
#include "audio/synth/master_section.h"

#include "audio/synth/synth.h"

namespace zorvi {

void setGlobals(Synth& synth, const uint8_t* globalParams) {
    uint32_t callerMode = enterSynthFloatMode();

    float* g = synth.globalValues;
    // Bytes are widened without scaling, so 64 becomes 64.0f; the setters below read their slices
    // of this array, so it is filled first.
    for (int32_t i = 0; i < kGlobalValueCount; ++i) g[i] = float(globalParams[i]);

    setReverb(synth.reverb, g + kGlobalReverb, synth.rates);
    setModDelay(synth.masterDelay, g + kGlobalMasterDelay, synth.rates);
    setCompressor(synth.masterCompressor, g + kGlobalCompressor);
    setMasterTone(synth.masterTone, g + kGlobalMasterTone);

    leaveSynthFloatMode(callerMode);
}

bool recoverMasterSection(Synth& synth, int32_t frameCount) {
    // The master delay is not tested itself, yet its memory is cleared with the rest.
    const bool beyond = reverbBeyondBound(synth.reverb) || dcBlockerBeyondBound(synth.masterDcBlocker) ||
                        masterToneBeyondBound(synth.masterTone) ||
                        compressorBeyondBound(synth.masterCompressor) ||
                        anyBeyondStateBound(synth.masterBus, 2 * frameCount);
    if (!beyond) return false;
    resetReverbState(synth.reverb);
    clearModDelayMemory(synth.masterDelay);
    clearDcBlocker(synth.masterDcBlocker);
    clearMasterToneState(synth.masterTone);
    clearCompressorState(synth.masterCompressor);
    // Two floats per frame; bus samples past this tick stay untouched.
    for (int32_t i = 0; i < 2 * frameCount; ++i) synth.masterBus[i] = 0.0f;
    return true;
}

}  // namespace zorvi
