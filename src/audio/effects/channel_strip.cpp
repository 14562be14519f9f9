/*
 * Carries one mixer channel's stereo buffer from the group buses, through its chain of effects,
 * into the mix. Parameters become linear gains and unit settings first; a render then adds the aux
 * returns, runs the units in place and adds the result to the buses. The middle stage also takes
 * many strips at once and goes unit by unit across them, so that like filters can share SIMD
 * registers. Its last step resets any strip whose state or output has run out of bounds, which has
 * to happen before the sends spread that output into shared buses.
 */
#include "audio/effects/channel_strip.h"

#include <emmintrin.h>

namespace zorvi {

namespace {

// Strips run side by side in batches of at most this many (one per channel).
constexpr int32_t kStripBatch = 16;

// buffer += bus * gain over count values, four at a time.
void addScaled(float* buffer, const float* bus, float gain, int32_t count) {
    const __m128 g = _mm_set1_ps(gain);
    int32_t i = 0;
    // Loads and stores are unaligned, so the buffers may start anywhere. With count 10, two passes
    // cover values 0 to 7 and the scalar loop below finishes 8 and 9.
    for (; i + 4 <= count; i += 4) {
        _mm_storeu_ps(buffer + i, _mm_add_ps(_mm_loadu_ps(buffer + i), _mm_mul_ps(_mm_loadu_ps(bus + i), g)));
    }
    for (; i < count; ++i) buffer[i] = buffer[i] + bus[i] * gain;
}

// mono[n] += (left + right) * gain: the sum of the sides, not their mean;
// four frames at a time.
void addMonoSend(float* mono, const float* stereo, float gain, int32_t frameCount) {
    const __m128 g = _mm_set1_ps(gain);
    int32_t n = 0;
    for (; n + 4 <= frameCount; n += 4) {
        const __m128 a = _mm_loadu_ps(stereo + 2 * n);
        const __m128 b = _mm_loadu_ps(stereo + 2 * n + 4);
        // a holds L0 R0 L1 R1 and b holds L2 R2 L3 R3; the even picks give L0 to L3, the odd ones
        // R0 to R3.
        const __m128 left = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 right = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
        _mm_storeu_ps(mono + n, _mm_add_ps(_mm_loadu_ps(mono + n), _mm_mul_ps(_mm_add_ps(left, right), g)));
    }
    for (; n < frameCount; ++n) {
        mono[n] = mono[n] + (stereo[2 * n] + stereo[2 * n + 1]) * gain;
    }
}

}  // namespace

// The bass shelf gets no call here, so its starting state is whatever the zeroed strip holds.
void initChannelStrip(ChannelStrip& strip) {
    initShaper(strip.shaper);
    clearModDelay(strip.modDelay);
    initCompressor(strip.compressor);
    clearDcBlocker(strip.inputDcBlocker);
    clearDcBlocker(strip.shaperDcBlocker);
}

bool recoverChannelStrip(ChannelStrip& strip, float* buffer, int32_t frameCount) {
    const bool beyond = dcBlockerBeyondBound(strip.inputDcBlocker) ||
                        compressorBeyondBound(strip.compressor) || bassShelfBeyondBound(strip.bassShelf) ||
                        shaperBeyondBound(strip.shaper) || dcBlockerBeyondBound(strip.shaperDcBlocker) ||
                        anyBeyondStateBound(buffer, 2 * frameCount);
    // The usual path: nothing is touched, so filter states carry on into the next tick.
    if (!beyond) return false;
    clearDcBlocker(strip.inputDcBlocker);
    // Puts the gains back to 1 rather than 0, so the channel resumes at unity instead of fading
    // in.
    clearCompressorState(strip.compressor);
    clearBassShelfState(strip.bassShelf);
    clearShaperState(strip.shaper);
    clearDcBlocker(strip.shaperDcBlocker);
    // The delay is not among the states tested above, but its memory may already hold samples of
    // the bad signal and would play them back later.
    clearModDelayMemory(strip.modDelay);
    for (int32_t i = 0; i < 2 * frameCount; ++i) buffer[i] = 0.0f;
    return true;
}

void setChannelStrip(ChannelStrip& strip, const float* params, const RateConstants& rates) {
    // Must be set before the reverb and delay gains, which multiply by it. Dry level 64 gives 0.3;
    // a reverb send of 128 then gives 0.6 x 0.3 = 0.18.
    strip.dryGain = channelSendGain(params[kChannelDryLevel]);
    strip.aux1ReturnGain = channelReturnGain(params[kChannelAux1Return]);
    strip.aux2ReturnGain = channelReturnGain(params[kChannelAux2Return]);
    // The aux sends are not scaled by dryGain, so a channel with dry level 0 still feeds the group
    // buses.
    strip.aux1SendGain = channelSendGain(params[kChannelAux1Send]);
    strip.aux2SendGain = channelSendGain(params[kChannelAux2Send]);
    // Post-level: a channel that is muted in the mix feeds no master effect.
    strip.reverbSendGain = channelSendGain(params[kChannelReverbSend]) * strip.dryGain;
    strip.delaySendGain = channelSendGain(params[kChannelDelaySend]) * strip.dryGain;
    strip.delayFirst = roundToInt(params[kChannelDelayFirst]);
    setShaper(strip.shaper, params + kChannelShaper, rates);
    setModDelay(strip.modDelay, params + kChannelModDelay, rates);
    setCompressor(strip.compressor, params + kChannelCompressor);
    setBassShelf(strip.bassShelf, params[kChannelBassBoost], rates);
}

int32_t renderChannelStrip(ChannelStrip& strip, float* channelBuffer, const MixBuses& buses,
                           int32_t frameCount, const RateConstants& rates) {
    float* buffer = channelBuffer;
    // The order of the three stages matters: returns after the sends would feed the channel its
    // own signal.
    runChannelStripReturns(strip, buffer, buses, frameCount);
    ChannelStrip* strips[1] = {&strip};
    const int32_t recovered = runChannelStrips(strips, &buffer, 1, frameCount, rates);
    runChannelStripSends(strip, buffer, buses, frameCount);
    return recovered;
}

// Tests the same gains against zero as runChannelStripReturns, so a clear bit means that bus is
// not read. Both returns open give 3.
int32_t channelStripReturnBuses(const ChannelStrip& strip) {
    return (strip.aux1ReturnGain != 0.0f ? 1 : 0) | (strip.aux2ReturnGain != 0.0f ? 2 : 0);
}

// Only the aux buses are reported, since no strip reads the reverb, delay or master bus back.
int32_t channelStripSendBuses(const ChannelStrip& strip) {
    return (strip.aux1SendGain != 0.0f ? 1 : 0) | (strip.aux2SendGain != 0.0f ? 2 : 0);
}

void runChannelStripReturns(const ChannelStrip& strip, float* buffer, const MixBuses& buses,
                            int32_t frameCount) {
    // Returns read the group buses before this channel sends to them, so a
    // channel hears only lower channels and never itself.
    const int32_t values = 2 * frameCount;
    if (strip.aux1ReturnGain != 0.0f) addScaled(buffer, buses.auxBus1, strip.aux1ReturnGain, values);
    if (strip.aux2ReturnGain != 0.0f) addScaled(buffer, buses.auxBus2, strip.aux2ReturnGain, values);
}

int32_t runChannelStrips(ChannelStrip* const* strips, float* const* buffers, int32_t stripCount,
                         int32_t frameCount, const RateConstants& rates) {
    // Splits off full batches recursively, because the pointer arrays below have kStripBatch
    // entries: 40 strips run as 16, 16 and 8.
    if (stripCount > kStripBatch) {
        return runChannelStrips(strips, buffers, kStripBatch, frameCount, rates) +
               runChannelStrips(strips + kStripBatch, buffers + kStripBatch, stripCount - kStripBatch,
                                frameCount, rates);
    }
    // Unit by unit over all strips: each strip keeps its own order of units,
    // and the DC blockers, the compressors, the bass shelves and the
    // shapers' filters run side by side.
    DcBlocker* blockers[kStripBatch] = {};
    for (int32_t k = 0; k < stripCount; ++k) blockers[k] = &strips[k]->inputDcBlocker;
    runDcBlockersStereo(blockers, buffers, stripCount, frameCount, rates);
    Compressor* compressors[kStripBatch] = {};
    for (int32_t k = 0; k < stripCount; ++k) compressors[k] = &strips[k]->compressor;
    runCompressors(compressors, buffers, stripCount, frameCount);
    BassShelf* shelves[kStripBatch] = {};
    for (int32_t k = 0; k < stripCount; ++k) shelves[k] = &strips[k]->bassShelf;
    runBassShelves(shelves, buffers, stripCount, frameCount);
    Shaper* shapers[kStripBatch] = {};
    for (int32_t k = 0; k < stripCount; ++k) {
        ChannelStrip& strip = *strips[k];
        // Strips with the delay first take it here, the others in the loop after the shaper's DC
        // blocker; the two tests are complementary, so each strip passes its delay once.
        if (strip.delayFirst != 0) runModDelayInsert(strip.modDelay, buffers[k], frameCount);
        shapers[k] = &strip.shaper;
    }
    // The shaper DC blockers ride in the shaper filters' loop where it takes
    // them.
    StereoDcJob shaperBlockers[kStripBatch];
    for (int32_t k = 0; k < stripCount; ++k) shaperBlockers[k] = {&strips[k]->shaperDcBlocker, buffers[k]};
    if (!runShapersStereo(shapers, buffers, stripCount, frameCount, shaperBlockers, stripCount,
                          rates.dcPole)) {
        // A false result means the blockers passed along have not run yet, so they run here; doing
        // so after a true result would filter the signal twice.
        for (int32_t k = 0; k < stripCount; ++k) blockers[k] = &strips[k]->shaperDcBlocker;
        runDcBlockersStereo(blockers, buffers, stripCount, frameCount, rates);
    }
    for (int32_t k = 0; k < stripCount; ++k) {
        ChannelStrip& strip = *strips[k];
        if (strip.delayFirst == 0) runModDelayInsert(strip.modDelay, buffers[k], frameCount);
    }
    int32_t recovered = 0;
    for (int32_t k = 0; k < stripCount; ++k) {
        // Checked strip by strip once the whole chain is done, so one runaway channel is silenced
        // without touching its neighbours.
        recovered += recoverChannelStrip(*strips[k], buffers[k], frameCount) ? 1 : 0;
    }
    return recovered;
}

void runChannelStripSends(const ChannelStrip& strip, const float* buffer, const MixBuses& buses,
                          int32_t frameCount) {
    const int32_t values = 2 * frameCount;
    // The mono buses take frameCount values and the stereo ones twice that, hence the two
    // different lengths.
    if (strip.reverbSendGain != 0.0f) addMonoSend(buses.reverbBus, buffer, strip.reverbSendGain, frameCount);
    if (strip.delaySendGain != 0.0f) addMonoSend(buses.delayBus, buffer, strip.delaySendGain, frameCount);
    if (strip.aux1SendGain != 0.0f) addScaled(buses.auxBus1, buffer, strip.aux1SendGain, values);
    if (strip.aux2SendGain != 0.0f) addScaled(buses.auxBus2, buffer, strip.aux2SendGain, values);
    addScaled(buses.masterBus, buffer, strip.dryGain, values);
}

}  // namespace zorvi
