#include "audio/synth/modulation.h"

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

}  // namespace

void updateVoiceParams(Synth& synth, int32_t voiceIndex) {
    const int32_t channel = synth.voiceChannel[voiceIndex];
    if (channel == kFreeVoice) return;

    Voice& voice = synth.voices[voiceIndex];
    float* params = synth.voiceParams[voiceIndex];
    setRoutedParams(params, kInstrumentVoiceParams, kVoiceParamCount, channelInstrument(synth, channel),
                    voice, synth.channelControls[channel]);
    setVoice(voice, params, synth.rates);
}

void updateChannelParams(Synth& synth, int32_t channel) {
    float* params = synth.channelParams[channel];
    setRoutedParams(params, kInstrumentChannelParams, kChannelParamCount, channelInstrument(synth, channel),
                    synth.voices[synth.lastVoice[channel]], synth.channelControls[channel]);
    setChannelStrip(synth.strips[channel], params, synth.rates);
}

}  // namespace zorvi
