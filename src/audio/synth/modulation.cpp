#include "audio/synth/modulation.h"

#include <bit>

#include "audio/synth/synth.h"

namespace zorvi {

namespace {

// params[i] = the instrument byte first + i, then the instrument's routings
// whose destination lies in first .. first + count - 1, each clamped at once.
// Sources are read from sourceVoice and the channel's control bytes.
void setRoutedParams(float* params, int32_t first, int32_t count, const uint8_t* instrument,
                     const Voice& sourceVoice, const uint8_t* controls) {
    for (int32_t i = 0; i < count; ++i) params[i] = float(instrument[first + i]);

    const uint32_t routingCount = instrument[kInstrumentRoutingCount];
    for (uint32_t r = 0; r < routingCount; ++r) {
        const ModRouting routing = instrumentRouting(instrument, r);
        const int32_t slot = int32_t(routing.destination) - first;
        if (slot < 0 || slot >= count) continue;
        const float source = modSourceValue(sourceVoice, controls, routing.source);
        params[slot] = applyModulation(params[slot], source, modAmount(routing.amount));
    }
}

// setFilter's cutoff conversions of both filters, when a routing moves both
// cutoffs: the two exp2 series side by side instead of one after the other.
// setFilter then finds them remembered.
void rememberCutoffCurves(Voice& voice, const float* params) {
    Remembered& memo1 = voice.filter1.cutoffCurve;
    Remembered& memo2 = voice.filter2.cutoffCurve;
    const float c1 = params[kVoiceFilter1 + kFilterCutoff];
    const float c2 = params[kVoiceFilter2 + kFilterCutoff];
    const uint32_t bits1 = std::bit_cast<uint32_t>(c1);
    const uint32_t bits2 = std::bit_cast<uint32_t>(c2);
    const bool stale1 = memo1.valid == 0 || memo1.input != bits1;
    const bool stale2 = memo2.valid == 0 || memo2.input != bits2;
    if (!stale1 || !stale2) return;
    expCurve10Pair(c1 / 128.0f, c2 / 128.0f, memo1.output, memo2.output);
    memo1.input = bits1;
    memo2.input = bits2;
    memo1.valid = 1;
    memo2.valid = 1;
}

}  // namespace

void updateVoiceParams(Synth& synth, int32_t voiceIndex) {
    const int32_t channel = synth.voiceChannel[voiceIndex];
    if (channel == kFreeVoice) return;

    Voice& voice = synth.voices[voiceIndex];
    float* params = synth.voiceParams[voiceIndex];
    setRoutedParams(params, kInstrumentVoiceParams, kVoiceParamCount, channelInstrument(synth, channel),
                    voice, synth.channelControls[channel]);
    rememberCutoffCurves(voice, params);
    setVoice(voice, params, synth.rates);
}

void updateChannelParams(Synth& synth, int32_t channel) {
    float* params = synth.channelParams[channel];
    setRoutedParams(params, kInstrumentChannelParams, kChannelParamCount, channelInstrument(synth, channel),
                    synth.voices[synth.lastVoice[channel]], synth.channelControls[channel]);
    setChannelStrip(synth.strips[channel], params, synth.rates);
}

}  // namespace zorvi
