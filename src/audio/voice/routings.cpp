/*
 * Copies the instrument bytes of a voice's channel into its float parameters, applies the routings
 * to them, then passes the result to setVoice.
 */
#include "audio/voice/routings.h"

#include "audio/synth/synth.h"

namespace zorvi {

void updateVoiceParams(Synth& synth, int32_t voiceIndex) {
    const int32_t channel = synth.voiceChannel[voiceIndex];
    if (channel == kFreeVoice) return;

    const uint8_t* instrument = channelInstrument(synth, channel);
    const uint8_t* controls = synth.channelControls[channel];
    Voice& voice = synth.voices[voiceIndex];
    float* p = synth.voiceParams[voiceIndex];

    for (int32_t i = 0; i < kVoiceParamCount; ++i) p[i] = float(instrument[kInstrumentVoiceParams + i]);

    const uint32_t routingCount = instrument[kInstrumentRoutingCount];
    const uint8_t* routing = instrument + kInstrumentRoutings;
    for (uint32_t r = 0; r < routingCount; ++r, routing += kRoutingSize) {
        const ModRouting m{routing[0], routing[1], routing[2]};
        if (m.destination >= kFirstChannelDestination) continue;
        const float s = modSourceValue(voice, controls, m.source);
        // Clamping at each step makes routing order matter: from 100, +32 then -32 gives 128, then
        // 96, while the reverse gives 68, then 100.
        p[m.destination] = applyModulation(p[m.destination], s, modAmount(m.amount));
    }

    setVoice(voice, p, synth.rates);
}

}  // namespace zorvi
