#include "audio/effects/channel_strip.h"

#include "audio/synth/synth.h"
#include "audio/voice/routings.h"
#include "audio/voice/voice.h"

namespace zorvi {

namespace {

constexpr float kSendScale = 0.6f;

// buffer += bus * gain over count values.
void addScaled(float* buffer, const float* bus, float gain, int32_t count) {
    for (int32_t i = 0; i < count; ++i) buffer[i] = buffer[i] + bus[i] * gain;
}

// mono[n] += (left + right) * gain: the sum of the sides, not their mean.
void addMonoSend(float* mono, const float* stereo, float gain, int32_t frameCount) {
    for (int32_t n = 0; n < frameCount; ++n) {
        mono[n] = mono[n] + (stereo[2 * n] + stereo[2 * n + 1]) * gain;
    }
}

}  // namespace

void initChannelStrip(ChannelStrip& strip) {
    initShaper(strip.shaper);
    clearModDelay(strip.modDelay);
    initCompressor(strip.compressor);
    clearDcBlocker(strip.inputDcBlocker);
    clearDcBlocker(strip.shaperDcBlocker);
}

void buildChannelParams(float* params, const uint8_t* instrument, const uint8_t* controls,
                        const Voice& sourceVoice) {
    for (int32_t i = 0; i < kChannelParamCount; ++i) {
        params[i] = float(instrument[kInstrumentChannelParams + i]);
    }
    const int32_t routingCount = instrument[kInstrumentRoutingCount];
    const uint8_t* routing = instrument + kInstrumentRoutings;
    for (int32_t r = 0; r < routingCount; ++r, routing += kRoutingSize) {
        const int32_t destination = routing[2];
        if (destination < kFirstChannelDestination || destination >= kEndDestinations) continue;
        float& value = params[destination - kFirstChannelDestination];
        value =
            applyModulation(value, modSourceValue(sourceVoice, controls, routing[0]), modAmount(routing[1]));
    }
}

void updateChannelParams(Synth& synth, int32_t channel) {
    // Before the channel's first note-on lastVoice is 0; the source voice
    // need not still play or belong to the channel.
    float* params = synth.channelParams[channel];
    buildChannelParams(params, channelInstrument(synth, channel), synth.channelControls[channel],
                       synth.voices[synth.lastVoice[channel]]);
    setChannelStrip(synth.strips[channel], params, synth.rates);
}

void setChannelStrip(ChannelStrip& strip, const float* params, const RateConstants& rates) {
    const float toGain = 0.0078125f;  // 1/128, exact
    strip.dryGain = params[kChannelDryLevel] * toGain * kSendScale;
    strip.aux1ReturnGain = params[kChannelAux1Return] * toGain;
    strip.aux2ReturnGain = params[kChannelAux2Return] * toGain;
    strip.aux1SendGain = params[kChannelAux1Send] * toGain * kSendScale;
    strip.aux2SendGain = params[kChannelAux2Send] * toGain * kSendScale;
    // Post-level: a channel that is muted in the mix feeds no master effect.
    strip.reverbSendGain = params[kChannelReverbSend] * toGain * kSendScale * strip.dryGain;
    strip.delaySendGain = params[kChannelDelaySend] * toGain * kSendScale * strip.dryGain;
    strip.delayFirst = roundToInt(params[kChannelDelayFirst]);
    setShaper(strip.shaper, params + kChannelShaperFirst, rates);
    setModDelay(strip.modDelay, params + kChannelModDelayFirst, rates);
    setCompressor(strip.compressor, params + kChannelCompressorFirst);
    setBassShelf(strip.bassShelf, params[kChannelBassBoost], rates);
}

void renderChannelStrip(ChannelStrip& strip, float* channelBuffer, const MixBuses& buses, float* scratch,
                        int32_t frameCount, const RateConstants& rates) {
    float* buffer = channelBuffer;
    const int32_t values = 2 * frameCount;

    // Returns read the group buses before this channel sends to them, so a
    // channel hears only lower channels and never itself.
    if (strip.aux1ReturnGain != 0.0f) addScaled(buffer, buses.auxBus1, strip.aux1ReturnGain, values);
    if (strip.aux2ReturnGain != 0.0f) addScaled(buffer, buses.auxBus2, strip.aux2ReturnGain, values);

    ChannelStrip* strips[1] = {&strip};
    processChannelStrips(strips, &buffer, 1, scratch, frameCount, rates);
    sendChannelStrip(strip, buffer, buses, frameCount);
}

bool channelStripReadsBuses(const ChannelStrip& strip) {
    return strip.aux1ReturnGain != 0.0f || strip.aux2ReturnGain != 0.0f;
}

void processChannelStrips(ChannelStrip* const* strips, float* const* buffers, int32_t stripCount,
                          float* scratch, int32_t frameCount, const RateConstants& rates) {
    if (stripCount > kChannelCount) {
        processChannelStrips(strips, buffers, kChannelCount, scratch, frameCount, rates);
        processChannelStrips(strips + kChannelCount, buffers + kChannelCount, stripCount - kChannelCount,
                             scratch, frameCount, rates);
        return;
    }
    // Unit by unit over all strips: each strip keeps its own order of units,
    // and the DC blockers, the only recursions shared by every strip, run
    // side by side.
    DcBlocker* blockers[kChannelCount] = {};
    for (int32_t k = 0; k < stripCount; ++k) blockers[k] = &strips[k]->inputDcBlocker;
    runDcBlockersStereo(blockers, buffers, stripCount, frameCount, rates);
    for (int32_t k = 0; k < stripCount; ++k) {
        ChannelStrip& strip = *strips[k];
        runCompressor(strip.compressor, buffers[k], frameCount, scratch);
        runBassShelf(strip.bassShelf, buffers[k], frameCount);
        if (strip.delayFirst != 0) runModDelayInsert(strip.modDelay, buffers[k], frameCount);
        runShaperStereo(strip.shaper, buffers[k], buffers[k], frameCount);
    }
    for (int32_t k = 0; k < stripCount; ++k) blockers[k] = &strips[k]->shaperDcBlocker;
    runDcBlockersStereo(blockers, buffers, stripCount, frameCount, rates);
    for (int32_t k = 0; k < stripCount; ++k) {
        ChannelStrip& strip = *strips[k];
        if (strip.delayFirst == 0) runModDelayInsert(strip.modDelay, buffers[k], frameCount);
    }
}

void sendChannelStrip(const ChannelStrip& strip, const float* buffer, const MixBuses& buses,
                      int32_t frameCount) {
    const int32_t values = 2 * frameCount;
    if (strip.reverbSendGain != 0.0f) addMonoSend(buses.reverbBus, buffer, strip.reverbSendGain, frameCount);
    if (strip.delaySendGain != 0.0f) addMonoSend(buses.delayBus, buffer, strip.delaySendGain, frameCount);
    if (strip.aux1SendGain != 0.0f) addScaled(buses.auxBus1, buffer, strip.aux1SendGain, values);
    if (strip.aux2SendGain != 0.0f) addScaled(buses.auxBus2, buffer, strip.aux2SendGain, values);
    addScaled(buses.masterBus, buffer, strip.dryGain, values);
}

}  // namespace zorvi
