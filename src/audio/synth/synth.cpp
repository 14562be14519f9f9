#include "audio/synth/synth.h"

#include <cstring>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <xmmintrin.h>
#else
#error "the synth computes in SSE float32 arithmetic; build with SSE2"
#endif

#include "audio/speech/formant.h"
#include "audio/speech/sequencer.h"
#include "audio/effects/master_chain.h"
#include "audio/synth/master_section.h"
#include "audio/synth/modulation.h"

namespace zorvi {

namespace {

// All exceptions masked, round to nearest, no denormals-are-zero, no
// flush-to-zero, no pending flags.
constexpr uint32_t kSynthMxcsr = 0x1F80;

// The part of the record that a clear takes away but the owner configured.
struct KeptAcrossInit {
    bool seedFixed;
    uint32_t seedFirst;
    uint32_t mutedChannels;
};

void runControlTick(Synth& synth) {
    const RateConstants& rates = synth.rates;

    // A voice's settings read only its own state and its channel's, so all
    // are set before any voice ticks, their cutoff curves side by side.
    updateAllVoiceParams(synth);
    Voice* active[kVoiceCount];
    int32_t count = 0;
    for (int32_t v = 0; v < kVoiceCount; ++v) {
        if (synth.voiceChannel[v] != kFreeVoice) active[count++] = &synth.voices[v];
    }
    tickVoices(active, count, rates);
    for (int32_t v = 0; v < kVoiceCount; ++v) {
        if (synth.voiceChannel[v] != kFreeVoice && synth.voices[v].env1.state == kEnvelopeIdle)
            synth.voiceChannel[v] = kFreeVoice;
    }
    for (int32_t c = 0; c < kChannelCount; ++c) updateChannelParams(synth, c);
    speechUpdate(synth.speechInstance);
}

void clearBuffer(float* buffer, int32_t count) { std::memset(buffer, 0, sizeof(float) * size_t(count)); }

// The chains of the voices in mask, in batches, each into chains[voice].
void renderChains(Synth& synth, uint64_t mask, float (*chains)[kMaxTickLength]) {
    float* parallelScratch = synth.parallelScratch;
    Voice* batch[kVoiceChainBatch];
    float* batchChains[kVoiceChainBatch];
    int32_t size = 0;
    for (int32_t v = 0; v < kVoiceCount; ++v) {
        if (((mask >> v) & 1) == 0) continue;
        batch[size] = &synth.voices[v];
        batchChains[size] = chains[v];
        if (++size == kVoiceChainBatch || (mask >> v) == 1) {
            synth.recoveries +=
                uint32_t(renderVoiceChains(batch, batchChains, parallelScratch, size, synth.auxBus1,
                                           synth.auxBus2, synth.rates.tickLength, synth.rates));
            size = 0;
        }
    }
}

// Adds the chains of the voices in mask into buffer, in voice order.
void renderChannelVoices(Synth& synth, uint64_t mask, float (*chains)[kMaxTickLength], float* buffer) {
    Voice* voices[kVoiceCount];
    const float* voiceChains[kVoiceCount];
    int32_t count = 0;
    for (int32_t v = 0; v < kVoiceCount; ++v) {
        if (((mask >> v) & 1) == 0) continue;
        voices[count] = &synth.voices[v];
        voiceChains[count] = chains[v];
        ++count;
    }
    renderVoiceMixes(voices, voiceChains, count, buffer, synth.rates.tickLength);
}

// The speech voice's formant filter over channel 15's buffer.
void renderSpeech(Synth& synth, float* buffer, int32_t frameCount) {
    speechRender(synth.speechInstance, buffer, frameCount);
    synth.recoveries += recoverSpeech(synth.speechInstance) ? 1u : 0u;
}

void renderTick(Synth& synth) {
    const RateConstants& rates = synth.rates;
    const int32_t n = rates.tickLength;

    clearBuffer(synth.masterBus, 2 * n);
    clearBuffer(synth.reverbBus, n);
    clearBuffer(synth.delayBus, n);
    clearBuffer(synth.auxBus1, 2 * n);
    clearBuffer(synth.auxBus2, 2 * n);

    // One scan tells which channels sound this tick; idle channels cost nothing.
    uint64_t channelVoices[kChannelCount] = {};
    for (int32_t v = 0; v < kVoiceCount; ++v) {
        int32_t c = synth.voiceChannel[v];
        if (c != kFreeVoice) channelVoices[c] |= uint64_t(1) << v;
    }

    const MixBuses buses{synth.masterBus, synth.reverbBus, synth.delayBus, synth.auxBus1, synth.auxBus2};
    const MixBuses mutedBuses{synth.discardBus, synth.discardBus, synth.discardBus, synth.auxBus1,
                              synth.auxBus2};

    // A voice's chain depends only on its own state, unless an oscillator
    // reads the aux buses that lower channels' strips fill. The others are all
    // computed first, side by side in batches; each channel then mixes its
    // voices in index order, exactly as if they had rendered in its turn.
    float(*chains)[kMaxTickLength] = synth.voiceChains;
    uint64_t independent = 0;
    uint64_t waiting[kChannelCount] = {};  // per channel, voices that read the aux buses
    for (int32_t v = 0; v < kVoiceCount; ++v) {
        const int32_t c = synth.voiceChannel[v];
        if (c == kFreeVoice) continue;
        if (voiceReadsAuxBuses(synth.voices[v])) {
            waiting[c] |= uint64_t(1) << v;
        } else {
            independent |= uint64_t(1) << v;
        }
    }
    renderChains(synth, independent, chains);

    // Each channel's strip runs in a batch side by side with those of later
    // channels whose voices are all computed and whose returns read buses
    // that are already as they will be in their turn: no channel from the
    // batch's first up to them sends to those buses. Each channel of the
    // batch then only sends in its turn, so the send order into the shared
    // buses stays the channel order.
    float(*stripBuffers)[2 * kMaxTickLength] = synth.stripBuffers;
    uint32_t ahead = 0;
    const auto runStrips = [&](int32_t first) {
        ChannelStrip* strips[kChannelCount];
        float* buffers[kChannelCount];
        int32_t count = 0;
        int32_t written = 0;
        for (int32_t c = first; c < kChannelCount; ++c) {
            if (channelVoices[c] == 0) continue;
            ChannelStrip& strip = synth.strips[c];
            if (((ahead >> c) & 1) == 0 && (c == first || waiting[c] == 0) &&
                (channelStripReturnBuses(strip) & written) == 0) {
                ahead |= 1u << c;
                float* buffer = stripBuffers[c];
                clearBuffer(buffer, 2 * n);
                renderChannelVoices(synth, channelVoices[c], chains, buffer);
                if (c == kSpeechChannel) renderSpeech(synth, buffer, n);
                runChannelStripReturns(strip, buffer, buses, n);
                strips[count] = &strip;
                buffers[count] = buffer;
                ++count;
            }
            written |= channelStripSendBuses(strip);
        }
        synth.recoveries += uint32_t(runChannelStrips(strips, buffers, count, n, rates));
    };

    for (int32_t c = 0; c < kChannelCount; ++c) {
        if (channelVoices[c] == 0) continue;
        if (((ahead >> c) & 1) == 0) {
            // The voices that read the aux buses hear them as they are now.
            renderChains(synth, waiting[c], chains);
            runStrips(c);
        }
        const bool muted = (synth.mutedChannels >> c) & 1;
        if (muted) clearBuffer(synth.discardBus, 2 * n);
        runChannelStripSends(synth.strips[c], stripBuffers[c], muted ? mutedBuses : buses, n);
    }

    runReverb(synth.reverb, synth.reverbBus, synth.masterBus, n);
    runModDelaySend(synth.masterDelay, synth.delayBus, synth.masterBus, n);
    runMasterChain(synth.masterDcBlocker, synth.masterTone, synth.masterCompressor, synth.masterBus, n,
                   rates);
    synth.recoveries += recoverMasterSection(synth, n) ? 1u : 0u;
}

}  // namespace

uint32_t enterSynthFloatMode() {
    uint32_t caller = _mm_getcsr();
    _mm_setcsr(kSynthMxcsr);
    return caller;
}

void leaveSynthFloatMode(uint32_t callerMode) { _mm_setcsr(callerMode); }

void setSynthSeed(Synth& synth, bool fixed, uint32_t first) {
    synth.seedFixed = fixed;
    synth.seedFirst = first;
    initSeedSource(synth.seeds, fixed, first);
}

void setSynthMutedChannels(Synth& synth, uint32_t mask) { synth.mutedChannels = mask; }

void setSynthSpeechTexts(Synth& synth, const char* const* table) {
    speechSetTexts(synth.speechInstance, table);
}

void initSynth(Synth& synth, const uint8_t* bank, uint32_t sampleRate) {
    uint32_t callerMode = enterSynthFloatMode();

    const KeptAcrossInit kept{synth.seedFixed, synth.seedFirst, synth.mutedChannels};
    std::memset(static_cast<void*>(&synth), 0, sizeof synth);
    synth.seedFixed = kept.seedFixed;
    synth.seedFirst = kept.seedFirst;
    synth.mutedChannels = kept.mutedChannels;
    initSeedSource(synth.seeds, kept.seedFixed, kept.seedFirst);

    synth.sampleRate = sampleRate;
    setSampleRate(synth.rates, int32_t(sampleRate));
    speechSetSampleRate(synth.speechInstance, sampleRate);
    synth.bank = bank;

    for (int32_t v = 0; v < kVoiceCount; ++v) {
        synth.voiceChannel[v] = kFreeVoice;
        initVoice(synth.voices[v], synth.seeds);
    }
    for (int32_t c = 0; c < kChannelCount; ++c) {
        synth.channelControls[c][kControlVolume] = 127;
        ChannelStrip& strip = synth.strips[c];
        setModDelayMemory(strip.modDelay, synth.channelDelayMemory[c][0], synth.channelDelayMemory[c][1],
                          kChannelDelayLength);
        initChannelStrip(strip);
    }
    clearReverb(synth.reverb);
    setModDelayMemory(synth.masterDelay, synth.masterDelayMemory[0], synth.masterDelayMemory[1],
                      kMasterDelayLength);
    clearModDelay(synth.masterDelay);
    speechSetUp(synth.speechInstance);
    initCompressor(synth.masterCompressor);
    clearDcBlocker(synth.masterDcBlocker);

    leaveSynthFloatMode(callerMode);
}

void renderSynth(Synth& synth, float* frames, uint32_t frameCount) {
    uint32_t callerMode = enterSynthFloatMode();

    while (frameCount > 0) {
        if (synth.framesLeftInTick == 0) {
            runControlTick(synth);
            synth.framesLeftInTick = uint32_t(synth.rates.tickLength);
            renderTick(synth);
        }
        uint32_t n = frameCount < synth.framesLeftInTick ? frameCount : synth.framesLeftInTick;
        uint32_t first = uint32_t(synth.rates.tickLength) - synth.framesLeftInTick;
        std::memcpy(frames, synth.masterBus + 2 * first, sizeof(float) * 2 * n);
        synth.framesLeftInTick -= n;
        frames += 2 * n;
        frameCount -= n;
    }

    leaveSynthFloatMode(callerMode);
}

}  // namespace zorvi
