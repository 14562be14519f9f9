/*
 * Builds the byte blocks that describe instruments and global settings. Each unit setter pairs the
 * fields of its struct with their index constants and hands them to put, which stores those that
 * hold a value at the unit's first byte plus the index. The builders start from the parameter
 * tables' defaults, or from a bare record, and then override single bytes. Overrides have to come
 * after the defaults, which would otherwise replace them.
 */
#include "audio/song/instrument_builder.h"

#include <stdexcept>

namespace zorvi {

namespace {

// Writes the given fields of one unit: fields[i] goes to first + index[i].
void put(std::span<uint8_t> block, int32_t first,
         std::initializer_list<std::pair<int32_t, ParamByte>> fields) {
    for (const auto& [index, value] : fields) {
        // A field without a value leaves the byte already in the block, so a caller can change one
        // setting and keep the rest.
        if (!value) continue;
        const size_t at = size_t(first + index);
        // Checked just before each write, so fields ahead of the bad one are already stored when
        // this throws. In a block of 10 bytes, first 8 with index 2 gives 10 and throws; a
        // negative sum becomes a huge size_t and throws too.
        if (at >= block.size()) throw std::out_of_range("a unit's field lies past the end of its block");
        block[at] = *value;
    }
}

}  // namespace

// first is where the unit starts in the block, so the same setter can fill another oscillator when
// given another first.
void setOscillatorBytes(std::span<uint8_t> block, int32_t first, const OscillatorBytes& b) {
    put(block, first,
        {{kOscWaveform, b.waveform},
         {kOscFlags, b.oscFlags},
         {kOscCoarse, b.coarse},
         {kOscFine, b.fine},
         {kOscShape, b.shape},
         {kOscLevel, b.oscLevel}});
}

void setFilterBytes(std::span<uint8_t> block, int32_t first, const FilterBytes& b) {
    put(block, first,
        {{kFilterType, b.filterType}, {kFilterCutoff, b.cutoff}, {kFilterResonance, b.resonance}});
}

void setShaperBytes(std::span<uint8_t> block, int32_t first, const ShaperBytes& b) {
    put(block, first,
        {{kShaperMode, b.mode},
         {kShaperDrive, b.drive},
         {kShaperParamA, b.paramA},
         {kShaperParamB, b.paramB}});
}

void setEnvelopeBytes(std::span<uint8_t> block, int32_t first, const EnvelopeBytes& b) {
    put(block, first,
        {{kEnvAttack, b.attack},
         {kEnvDecay, b.decay},
         {kEnvSustain, b.sustain},
         {kEnvSustainRate, b.sustainRate},
         {kEnvRelease, b.release},
         {kEnvGain, b.gain}});
}

void setLfoBytes(std::span<uint8_t> block, int32_t first, const LfoBytes& b) {
    put(block, first,
        {{kLfoShape, b.shape},
         {kLfoKeySync, b.keySync},
         {kLfoOneShot, b.oneShot},
         {kLfoRate, b.rate},
         {kLfoStartPhase, b.startPhase},
         {kLfoPolarity, b.polarity},
         {kLfoAmount, b.amount}});
}

void setModDelayBytes(std::span<uint8_t> block, int32_t first, const ModDelayBytes& b) {
    put(block, first,
        {{kDelayMix, b.mix},
         {kDelayFeedback, b.feedback},
         {kDelayTimeLeft, b.timeLeft},
         {kDelayTimeRight, b.timeRight},
         {kDelayModRate, b.modRate},
         {kDelayModDepth, b.modDepth},
         {kDelayModPhase, b.modPhase}});
}

void setCompressorBytes(std::span<uint8_t> block, int32_t first, const CompressorBytes& b) {
    put(block, first,
        {{kCompDetector, b.detector},
         {kCompPerChannel, b.perChannel},
         {kCompAutoMakeup, b.autoMakeup},
         {kCompLookahead, b.lookahead},
         {kCompThreshold, b.threshold},
         {kCompRatio, b.ratio},
         {kCompAttack, b.attack},
         {kCompRelease, b.release},
         {kCompOutputGain, b.outputGain}});
}

void setReverbBytes(std::span<uint8_t> block, int32_t first, const ReverbBytes& b) {
    put(block, first,
        {{kReverbTime, b.time}, {kReverbTone, b.tone}, {kReverbLowCut, b.lowCut}, {kReverbLevel, b.level}});
}

void setMasterToneBytes(std::span<uint8_t> block, int32_t first, const MasterToneBytes& b) {
    put(block, first, {{kToneHighPass, b.highPass}, {kToneLowPass, b.lowPass}});
}

InstrumentRecord defaultInstrument() {
    InstrumentRecord inst;
    // Each default goes to the slot named by p.index, so the order of the table's rows does not
    // matter.
    for (const ParamInfo& p : kVoiceParamTable) inst.voiceParams[size_t(p.index)] = p.defaultValue;
    for (const ParamInfo& p : kChannelParamTable) inst.channelParams[size_t(p.index)] = p.defaultValue;
    inst.voiceLimit = kInstrumentFieldTable[kFieldVoiceLimit].defaultValue;
    // Has to follow the loops, or a table default for this slot would replace it.
    inst.voiceParams[kVoiceTranspose] = kNoTranspose;
    return inst;
}

// Applies no table defaults: apart from voiceLimit, the record stays as InstrumentRecord
// initialises itself.
InstrumentRecord blankInstrument(uint8_t voiceLimit) {
    InstrumentRecord inst;
    inst.voiceLimit = voiceLimit;
    return inst;
}

std::vector<uint8_t> defaultGlobals() {
    // Sized by the number of rows, so each index must be below that number; a slot that no row
    // names stays 0.
    std::vector<uint8_t> g(kGlobalParamTable.size());
    for (const ParamInfo& p : kGlobalParamTable) g[size_t(p.index)] = p.defaultValue;
    return g;
}

std::vector<uint8_t> workingGlobals() {
    // The four setters below are given every field they know, so table defaults remain only in the
    // bytes they do not write.
    std::vector<uint8_t> g = defaultGlobals();
    setReverbBytes(g, kGlobalReverb, {.time = 42, .tone = 112, .lowCut = 32, .level = 63});
    setModDelayBytes(g, kGlobalMasterDelay,
                     {.mix = 100,
                      .feedback = 80,
                      .timeLeft = 62,
                      .timeRight = 66,
                      .modRate = 0,
                      .modDepth = 0,
                      .modPhase = 64});
    setMasterToneBytes(g, kGlobalMasterTone, {.highPass = 0, .lowPass = 121});
    setCompressorBytes(g, kGlobalCompressor,
                       {.detector = 0,
                        .perChannel = 0,
                        .autoMakeup = 1,
                        .lookahead = 2,
                        .threshold = 90,
                        .ratio = 32,
                        .attack = 20,
                        .release = 64,
                        .outputGain = 64});
    // Makes the result one byte longer than that of defaultGlobals. It is appended after the
    // setters, so their range checks use the table's size.
    g.push_back(0);
    return g;
}

}  // namespace zorvi
