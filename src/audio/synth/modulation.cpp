#include "audio/synth/modulation.h"

#include <cstring>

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

// setFilter's cutoff conversions (under routings that move the cutoffs,
// the costliest step of a voice's settings) of the voices' filters whose
// cutoff changed, side by side; setFilter then finds them remembered.
void rememberCutoffCurves(Synth& synth, const int32_t* voiceIndices, int32_t voiceCount) {
    constexpr int32_t kMaxCurves = 2 * kVoiceCount;
    Remembered* memos[kMaxCurves];
    float cutoffValues[kMaxCurves], inputs[kMaxCurves], curves[kMaxCurves];
    int32_t stale = 0;
    for (int32_t k = 0; k < voiceCount; ++k) {
        const int32_t v = voiceIndices[k];
        const float* params = synth.voiceParams[v];
        Voice& voice = synth.voices[v];
        Filter* filters[2] = {&voice.filter1, &voice.filter2};
        const int32_t cutoffs[2] = {kVoiceFilter1 + kFilterCutoff, kVoiceFilter2 + kFilterCutoff};
        for (int32_t f = 0; f < 2; ++f) {
            Remembered& memo = filters[f]->cutoffCurve;
            const float c = params[cutoffs[f]];
            if (remembers(memo, c)) continue;
            memos[stale] = &memo;
            cutoffValues[stale] = c;
            inputs[stale] = filterCutoffCurveInput(c);
            ++stale;
        }
    }
    if (stale == 0) return;
    expCurve10Each(inputs, curves, stale);
    for (int32_t j = 0; j < stale; ++j) keepResult(*memos[j], cutoffValues[j], curves[j]);
}

void setVoiceRoutedParams(Synth& synth, int32_t voiceIndex) {
    setRoutedParams(synth.voiceParams[voiceIndex], kInstrumentVoiceParams, kVoiceParamCount,
                    channelInstrument(synth, synth.voiceChannel[voiceIndex]), synth.voices[voiceIndex],
                    synth.channelControls[synth.voiceChannel[voiceIndex]]);
}

}  // namespace

void updateVoiceParams(Synth& synth, int32_t voiceIndex) {
    if (synth.voiceChannel[voiceIndex] == kFreeVoice) return;
    setVoiceRoutedParams(synth, voiceIndex);
    setVoice(synth.voices[voiceIndex], synth.voiceParams[voiceIndex], synth.rates);
}

void updateAllVoiceParams(Synth& synth) {
    // voiceParams holds what each voice was last set with (at its note-on or
    // the tick before), so only the parts whose values changed are set again.
    // A voice's values are compared one voice later: read back at once, the
    // ones the routings have just stored would wait on those stores.
    int32_t active[kVoiceCount];
    uint32_t parts[kVoiceCount];
    float previous[2][kVoiceParamCount];
    int32_t count = 0;
    for (int32_t v = 0; v < kVoiceCount; ++v) {
        if (synth.voiceChannel[v] == kFreeVoice) continue;
        std::memcpy(previous[count & 1], synth.voiceParams[v], sizeof previous[0]);
        setVoiceRoutedParams(synth, v);
        active[count] = v;
        if (count > 0) {
            parts[count - 1] =
                changedVoiceParts(synth.voiceParams[active[count - 1]], previous[(count - 1) & 1]);
        }
        ++count;
    }
    if (count > 0)
        parts[count - 1] = changedVoiceParts(synth.voiceParams[active[count - 1]], previous[(count - 1) & 1]);
    rememberCutoffCurves(synth, active, count);
    for (int32_t k = 0; k < count; ++k)
        setVoiceParts(synth.voices[active[k]], synth.voiceParams[active[k]], parts[k], synth.rates);
}

void updateChannelParams(Synth& synth, int32_t channel) {
    float* params = synth.channelParams[channel];
    setRoutedParams(params, kInstrumentChannelParams, kChannelParamCount, channelInstrument(synth, channel),
                    synth.voices[synth.lastVoice[channel]], synth.channelControls[channel]);
    setChannelStrip(synth.strips[channel], params, synth.rates);
}

}  // namespace zorvi
