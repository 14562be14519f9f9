#include "audio/voice/voice.h"

#include <emmintrin.h>

#include <cstring>
#include <initializer_list>

#include "audio/voice/lanes.h"
#include "audio/voice/wide_lanes.h"

namespace zorvi {

namespace {

constexpr float kInv128 = 0.0078125f;  // exact

void setOscillatorNotes(Voice& voice) {
    const float note = float(voice.note) + voice.transposeSemis;
    voice.osc1.note = note;
    voice.osc2.note = note;
    voice.osc3.note = note;
}

}  // namespace

void initVoice(Voice& voice, SeedSource& seeds) {
    initOscillator(voice.osc1, 0);
    initOscillator(voice.osc2, 1);
    initOscillator(voice.osc3, 2);
    initEnvelope(voice.env1);
    initEnvelope(voice.env2);
    initFilter(voice.filter1);
    initFilter(voice.filter2);
    initLfo(voice.lfo1, seeds);
    initLfo(voice.lfo2, seeds);
    initShaper(voice.shaper);
    clearDcBlocker(voice.dcBlocker);
}

namespace {

// The parts of setVoice that changedVoiceParts tells apart: each reads only
// its own values (the oscillators also the note and the transpose).
constexpr uint32_t kPartPan = 1u << 0;
constexpr uint32_t kPartBalance = 1u << 1;
constexpr uint32_t kPartOsc1 = 1u << 2;
constexpr uint32_t kPartOsc2 = 1u << 3;
constexpr uint32_t kPartOsc3 = 1u << 4;
constexpr uint32_t kPartFilter1 = 1u << 5;
constexpr uint32_t kPartFilter2 = 1u << 6;
constexpr uint32_t kPartEnv1 = 1u << 7;
constexpr uint32_t kPartEnv2 = 1u << 8;
constexpr uint32_t kPartLfo1 = 1u << 9;
constexpr uint32_t kPartLfo2 = 1u << 10;
constexpr uint32_t kPartShaper = 1u << 11;

static_assert(kVoiceParamCount <= 64);

// Bit i set where value i differs from the previous one in any bit (so a NaN
// equals itself, and -0 differs from 0).
uint64_t differingValues(const float* p, const float* previous) {
    uint64_t bits = 0;
    int32_t i = 0;
    for (; i + 4 <= kVoiceParamCount; i += 4) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(previous + i));
        const int32_t same = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(a, b)));
        bits |= uint64_t(~same & 15) << i;
    }
    for (; i < kVoiceParamCount; ++i) {
        uint32_t a, b;
        std::memcpy(&a, p + i, sizeof a);
        std::memcpy(&b, previous + i, sizeof b);
        bits |= uint64_t(a != b) << i;
    }
    return bits;
}

// part where any of the count values from first is among bits.
constexpr uint32_t partIf(uint64_t bits, int32_t first, int32_t count, uint32_t part) {
    return (bits & (((uint64_t(1) << count) - 1) << first)) != 0 ? part : 0u;
}

}  // namespace

uint32_t changedVoiceParts(const float* p, const float* previous) {
    const uint64_t bits = differingValues(p, previous);
    // A new transpose moves every oscillator's pitch.
    return partIf(bits, kVoiceTranspose, 1, kPartOsc1 | kPartOsc2 | kPartOsc3) |
           partIf(bits, kVoicePan, 1, kPartPan) | partIf(bits, kVoiceFilterBalance, 1, kPartBalance) |
           partIf(bits, kVoiceOsc1, kOscillatorParamCount, kPartOsc1) |
           partIf(bits, kVoiceOsc2, kOscillatorParamCount, kPartOsc2) |
           partIf(bits, kVoiceOsc3, kOscillatorParamCount, kPartOsc3) |
           partIf(bits, kVoiceFilter1, kFilterParamCount, kPartFilter1) |
           partIf(bits, kVoiceFilter2, kFilterParamCount, kPartFilter2) |
           partIf(bits, kVoiceEnv1, kEnvelopeParamCount, kPartEnv1) |
           partIf(bits, kVoiceEnv2, kEnvelopeParamCount, kPartEnv2) |
           partIf(bits, kVoiceLfo1, kLfoParamCount, kPartLfo1) |
           partIf(bits, kVoiceLfo2, kLfoParamCount, kPartLfo2) |
           partIf(bits, kVoiceShaper, kShaperParamCount, kPartShaper);
}

void setVoice(Voice& voice, const float* p, const RateConstants& rates) {
    setVoiceParts(voice, p, kAllVoiceParts, rates);
}

void setVoiceParts(Voice& voice, const float* p, uint32_t parts, const RateConstants& rates) {
    voice.transposeSemis = voiceTranspose(p[kVoiceTranspose]);
    setOscillatorNotes(voice);

    voice.routing = roundToInt(p[kVoiceFilterRouting]);
    voice.retriggerMode = roundToInt(p[kVoiceRetrigger]);

    if (parts & kPartPan) {
        // Equal power: left^2 + right^2 = 1 across the whole pan range.
        const float pan = voicePan(p[kVoicePan]);
        voice.panLeft = exactSqrt(1.0f - pan);
        voice.panRight = exactSqrt(pan);
    }

    if (parts & kPartBalance) {
        // Balance 64 leaves both parallel filters at full gain; moving away
        // fades out one side only. The side is chosen by the rounded offset, so
        // 63.6 still counts as centre-or-above and lifts filter1 slightly.
        const float b = voiceBalance(p[kVoiceFilterBalance]);
        if (roundToInt(p[kVoiceFilterBalance] - 64.0f) >= 0) {
            voice.filter1Mix = 1.0f - b;
            voice.filter2Mix = 1.0f;
        } else {
            voice.filter1Mix = 1.0f;
            voice.filter2Mix = 1.0f + b;
        }
    }

    if (parts & kPartOsc1) setOscillator(voice.osc1, p + kVoiceOsc1, rates);
    if (parts & kPartOsc2) setOscillator(voice.osc2, p + kVoiceOsc2, rates);
    if (parts & kPartOsc3) setOscillator(voice.osc3, p + kVoiceOsc3, rates);
    if (parts & kPartEnv1) setEnvelope(voice.env1, p + kVoiceEnv1);
    if (parts & kPartEnv2) setEnvelope(voice.env2, p + kVoiceEnv2);
    if (parts & kPartFilter1) setFilter(voice.filter1, p + kVoiceFilter1, rates);
    if (parts & kPartFilter2) setFilter(voice.filter2, p + kVoiceFilter2, rates);
    if (parts & kPartLfo1) setLfo(voice.lfo1, p + kVoiceLfo1);
    if (parts & kPartLfo2) setLfo(voice.lfo2, p + kVoiceLfo2);
    if (parts & kPartShaper) setShaper(voice.shaper, p + kVoiceShaper, rates);
}

void startVoice(Voice& voice, int32_t noteNumber, int32_t velocity, const RateConstants& rates) {
    voice.note = noteNumber;
    setOscillatorNotes(voice);
    voice.velocity = float(velocity);

    voice.gate = 1;
    // The envelopes attack from whatever level they hold, so a reused voice
    // without full retrigger glides on instead of clicking to zero.
    voice.env1.state = kEnvelopeAttack;
    voice.env2.state = kEnvelopeAttack;

    if (voice.retriggerMode != kRetriggerNone) {
        voice.osc1.phase = 0;
        voice.osc2.phase = 0;
        voice.osc3.phase = 0;
        if ((voice.retriggerMode & 0xFF) == kRetriggerFull) {
            // Everything that shapes the sound starts afresh, so repeated
            // notes are identical (the noise restarts from its fixed seeds).
            voice.env1.level = 0.0f;
            voice.env2.level = 0.0f;
            voice.amp = 0.0f;
            initOscillator(voice.osc1, 0);
            initOscillator(voice.osc2, 1);
            initOscillator(voice.osc3, 2);
            initFilter(voice.filter1);
            initFilter(voice.filter2);
            initShaper(voice.shaper);
        }
    }

    updatePitch(voice.osc1, rates);
    updatePitch(voice.osc2, rates);
    updatePitch(voice.osc3, rates);
    triggerLfo(voice.lfo1);
    triggerLfo(voice.lfo2);
    clearDcBlocker(voice.dcBlocker);
}

void releaseVoice(Voice& voice) { voice.gate = 0; }

void tickVoice(Voice& voice, const RateConstants& rates) {
    tickEnvelope(voice.env1, voice.gate);
    tickEnvelope(voice.env2, voice.gate);
    tickLfo(voice.lfo1);
    tickLfo(voice.lfo2);
    voice.ampStep = (voice.env1.output * kInv128 - voice.amp) * rates.invTickLength;
}

void tickVoices(Voice* const* voices, int32_t count, const RateConstants& rates) {
    // Each voice's units tick on their own state alone, so they can go unit
    // by unit across the voices: the LFOs together, their sines side by side.
    constexpr int32_t kBatch = 8;
    Lfo* lfos[2 * kBatch];
    for (int32_t first = 0; first < count; first += kBatch) {
        const int32_t size = count - first < kBatch ? count - first : kBatch;
        for (int32_t k = 0; k < size; ++k) {
            Voice& voice = *voices[first + k];
            tickEnvelope(voice.env1, voice.gate);
            tickEnvelope(voice.env2, voice.gate);
            voice.ampStep = (voice.env1.output * kInv128 - voice.amp) * rates.invTickLength;
            lfos[2 * k] = &voice.lfo1;
            lfos[2 * k + 1] = &voice.lfo2;
        }
        tickLfos(lfos, 2 * size);
    }
}

void renderVoice(Voice& voice, float* channelBuffer, float* workBuffers, const float* auxBus1,
                 const float* auxBus2, int32_t count, const RateConstants& rates) {
    Voice* voices[1] = {&voice};
    float* chain = workBuffers;
    renderVoiceChains(voices, &chain, workBuffers + kVoiceWorkBufferLength, 1, auxBus1, auxBus2, count,
                      rates);
    renderVoiceMix(voice, chain, channelBuffer, count);
}

bool recoverVoice(Voice& voice, float* chain, int32_t count) {
    const bool beyond = oscillatorBeyondBound(voice.osc1) || oscillatorBeyondBound(voice.osc2) ||
                        oscillatorBeyondBound(voice.osc3) || filterBeyondBound(voice.filter1) ||
                        filterBeyondBound(voice.filter2) || shaperBeyondBound(voice.shaper) ||
                        dcBlockerBeyondBound(voice.dcBlocker) || anyBeyondStateBound(chain, count);
    if (!beyond) return false;
    clearOscillatorState(voice.osc1);
    clearOscillatorState(voice.osc2);
    clearOscillatorState(voice.osc3);
    clearFilterState(voice.filter1);
    clearFilterState(voice.filter2);
    clearShaperState(voice.shaper);
    clearDcBlocker(voice.dcBlocker);
    for (int32_t i = 0; i < count; ++i) chain[i] = 0.0f;
    return true;
}

int32_t renderVoiceChains(Voice* const* voices, float* const* chains, float* parallelScratch,
                          int32_t voiceCount, const float* auxBus1, const float* auxBus2, int32_t count,
                          const RateConstants& rates) {
    // Every step runs over all voices before the next one starts; the voices
    // share no state, so only the order within each voice matters.
    for (int32_t k = 0; k < voiceCount; ++k) {
        float* chain = chains[k];
        for (int32_t i = 0; i < count; ++i) chain[i] = 0.0f;
    }
    // Each voice's oscillators in their order; each one side by side across
    // the voices.
    Oscillator* oscs[kVoiceChainBatch];
    for (Oscillator Voice::*slot : {&Voice::osc1, &Voice::osc2, &Voice::osc3}) {
        for (int32_t k = 0; k < voiceCount; ++k) oscs[k] = &(voices[k]->*slot);
        renderOscillators(oscs, chains, voiceCount, auxBus1, auxBus2, count);
    }

    // filter2 of a parallel routing reads what the oscillators gave. A
    // routing whose low byte alone says parallel also runs filter2 in series
    // below, so its parallel run goes first, on its own.
    FilterJob jobs[2 * kVoiceChainBatch] = {};
    int32_t jobCount = 0;
    for (int32_t k = 0; k < voiceCount; ++k) {
        Voice& voice = *voices[k];
        if ((voice.routing & 0xFF) == kFilterRoutingParallel && voice.routing != kFilterRoutingParallel) {
            jobs[jobCount++] =
                FilterJob{&voice.filter2, chains[k], parallelScratch + k * kVoiceWorkBufferLength};
        }
    }
    if (jobCount > 0) runFilters(jobs, jobCount, count);

    // filter1; in the serial routings filter2 after it; in the parallel one
    // filter2 beside it, on a copy of the oscillators' sum. Outside the
    // parallel routing a shaper in a filter mode is the next filter in series
    // (the third in the serial routings). The filters run in two stages across
    // the voices: the first takes each voice's first filter, with the next one
    // fed sample by sample in the same loop when both are state-variable ones;
    // the second whatever follows (a third filter in one more batch after it),
    // together with the parallel routing's shapers in a filter mode, which
    // follow its mix. Fewer stages mean fewer loops bound by a ladder's chain.
    const auto isSvf = [](const Filter* f) {
        const int32_t type = f->filterType & 7;
        return type > kFilterOff && type < kFilterLadderLow;
    };
    Filter* following[kVoiceChainBatch][2] = {};  // the filters left for the second stage
    bool shaperDone[kVoiceChainBatch] = {};
    jobCount = 0;
    for (int32_t k = 0; k < voiceCount; ++k) {
        Voice& voice = *voices[k];
        if (voice.routing == kFilterRoutingParallel) {
            float* parallel = parallelScratch + k * kVoiceWorkBufferLength;
            for (int32_t i = 0; i < count; ++i) parallel[i] = chains[k][i];
            jobs[jobCount++] = FilterJob{&voice.filter2, parallel, parallel};
        }
        Filter* order[3] = {&voice.filter1};
        int32_t length = 1;
        if (voice.routing != kFilterRoutingParallel && voice.routing != kFilterRoutingSingle) {
            order[length++] = &voice.filter2;
        }
        if (voice.routing != kFilterRoutingParallel && (voice.shaper.shaperMode & 15) >= kShaperFilterFirst) {
            order[length++] = &voice.shaper.filterA;
            shaperDone[k] = true;
        }
        Filter* const then = length > 1 && isSvf(order[0]) && isSvf(order[1]) ? order[1] : nullptr;
        jobs[jobCount++] = FilterJob{order[0], chains[k], chains[k], then};
        for (int32_t f = then != nullptr ? 2 : 1, n = 0; f < length; ++f) following[k][n++] = order[f];
    }
    runFilters(jobs, jobCount, count);

    jobCount = 0;
    for (int32_t k = 0; k < voiceCount; ++k) {
        Voice& voice = *voices[k];
        float* chain = chains[k];
        if (voice.routing == kFilterRoutingParallel) {
            const float* parallel = parallelScratch + k * kVoiceWorkBufferLength;
            const float mix1 = voice.filter1Mix;
            const float mix2 = voice.filter2Mix;
            for (int32_t i = 0; i < count; ++i) chain[i] = parallel[i] * mix2 + chain[i] * mix1;
            if ((voice.shaper.shaperMode & 15) >= kShaperFilterFirst) {
                jobs[jobCount++] = FilterJob{&voice.shaper.filterA, chain, chain};
                shaperDone[k] = true;
            }
        } else if (following[k][0] != nullptr) {
            jobs[jobCount++] = FilterJob{following[k][0], chain, chain, following[k][1]};
        }
    }
    if (jobCount > 0) runFilters(jobs, jobCount, count);

    Shaper* shapers[kVoiceChainBatch];
    float* shaped[kVoiceChainBatch];
    DcBlocker* blockers[kVoiceChainBatch];
    int32_t shaperCount = 0;
    for (int32_t k = 0; k < voiceCount; ++k) {
        if (!shaperDone[k]) {
            shapers[shaperCount] = &voices[k]->shaper;
            shaped[shaperCount++] = chains[k];
        }
        blockers[k] = &voices[k]->dcBlocker;
    }
    runShapers(shapers, shaped, shaperCount, count);
    runDcBlockers(blockers, chains, voiceCount, count, rates);

    int32_t recovered = 0;
    for (int32_t k = 0; k < voiceCount; ++k) recovered += recoverVoice(*voices[k], chains[k], count) ? 1 : 0;
    return recovered;
}

#if ZORVI_HAS_WIDE_LANES
namespace {

// renderVoiceMixes' whole groups of eight samples in eight-lane registers:
// the amplitude ramps of eight voices advance in one register, and each
// sample of the channel buffer takes the voices one after another in voice
// order, as the scalar sum does. Sixteen samples at a time (four
// independent sums), then eight. Returns how many samples were done and
// leaves each voice's amp where the ramp got to.
ZORVI_WIDE int32_t renderWideVoiceMixes(Voice* const* voices, const float* const* chains, int32_t voiceCount,
                                        float* channelBuffer, int32_t count) {
    constexpr int32_t kW = kWideLaneWidth;
    constexpr int32_t kGroups = kVoiceChainBatch / kW;
    __m256 amp[kGroups], step[kGroups];
    // Only the voices' own entries are read.
    float left[kVoiceChainBatch], right[kVoiceChainBatch];
    const int32_t groups = (voiceCount + kW - 1) / kW;
    for (int32_t g = 0; g < groups; ++g) {
        alignas(32) float a[kW] = {}, st[kW] = {};
        for (int32_t k = 0; k < kW && kW * g + k < voiceCount; ++k) {
            const Voice& voice = *voices[kW * g + k];
            a[k] = voice.amp;
            st[k] = voice.ampStep;
            left[kW * g + k] = voice.panLeft;
            right[kW * g + k] = voice.panRight;
        }
        amp[g] = _mm256_load_ps(a);
        step[g] = _mm256_load_ps(st);
    }
    const __m256 eps = _mm256_set1_ps(kAntiDenormal);
    // amps[k]: voice k's amplitudes for the next eight samples of group g.
    const auto nextAmps = [&](int32_t g, __m256 amps[kW]) ZORVI_WIDE_LAMBDA {
        if (kW * g + kLaneWidth >= voiceCount) {
            // Four voices or fewer: the ramps in the low half, and a 4 x 8
            // tile (samples j and j + 4 side by side) instead of an 8 x 8.
            __m128 a = _mm256_castps256_ps128(amp[g]);
            const __m128 st = _mm256_castps256_ps128(step[g]);
            __m128 rows[kW];
            for (int32_t j = 0; j < kW; ++j) {
                rows[j] = a;
                a = _mm_add_ps(a, st);
            }
            amp[g] = _mm256_castps128_ps256(a);
            __m256 t[kLaneWidth];
            for (int32_t j = 0; j < kLaneWidth; ++j)
                t[j] = _mm256_insertf128_ps(_mm256_castps128_ps256(rows[j]), rows[j + kLaneWidth], 1);
            const __m256 u0 = _mm256_unpacklo_ps(t[0], t[1]);
            const __m256 u1 = _mm256_unpackhi_ps(t[0], t[1]);
            const __m256 u2 = _mm256_unpacklo_ps(t[2], t[3]);
            const __m256 u3 = _mm256_unpackhi_ps(t[2], t[3]);
            amps[0] = _mm256_shuffle_ps(u0, u2, 0x44);
            amps[1] = _mm256_shuffle_ps(u0, u2, 0xEE);
            amps[2] = _mm256_shuffle_ps(u1, u3, 0x44);
            amps[3] = _mm256_shuffle_ps(u1, u3, 0xEE);
            for (int32_t k = kLaneWidth; k < kW; ++k) amps[k] = _mm256_setzero_ps();  // no voice
            return;
        }
        for (int32_t j = 0; j < kW; ++j) {
            amps[j] = amp[g];
            amp[g] = _mm256_add_ps(amp[g], step[g]);
        }
        transposeWideTile(amps);
    };
    // The channel buffer's left and right sides are summed apart (eight
    // samples a register) and interleaved again once all voices are in.
    const auto loadSides = [&](int32_t at, __m256& l, __m256& r) ZORVI_WIDE_LAMBDA {
        const __m256 a = _mm256_loadu_ps(channelBuffer + 2 * at);       // frames 0..3
        const __m256 b = _mm256_loadu_ps(channelBuffer + 2 * at + kW);  // frames 4..7
        // Frames 0, 1, 4, 5 | 2, 3, 6, 7, put in order by 64-bit pairs.
        l = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(a, b, 0x88)), 0xd8));
        r = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(a, b, 0xdd)), 0xd8));
    };
    const auto storeSides = [&](int32_t at, __m256 l, __m256 r) ZORVI_WIDE_LAMBDA {
        const __m256 a = _mm256_unpacklo_ps(l, r);  // frames 0, 1 | 4, 5
        const __m256 b = _mm256_unpackhi_ps(l, r);  // frames 2, 3 | 6, 7
        _mm256_storeu_ps(channelBuffer + 2 * at, _mm256_permute2f128_ps(a, b, 0x20));
        _mm256_storeu_ps(channelBuffer + 2 * at + kW, _mm256_permute2f128_ps(a, b, 0x31));
    };
    // Voice v's eight samples from `at` onto the two sides.
    const auto addVoice = [&](int32_t v, int32_t at, __m256 amps, __m256& l, __m256& r) ZORVI_WIDE_LAMBDA {
        const __m256 s = _mm256_mul_ps(_mm256_loadu_ps(chains[v] + at), amps);
        l = _mm256_add_ps(l, _mm256_add_ps(_mm256_mul_ps(s, _mm256_set1_ps(left[v])), eps));
        r = _mm256_add_ps(r, _mm256_add_ps(_mm256_mul_ps(s, _mm256_set1_ps(right[v])), eps));
    };
    int32_t i = 0;
    for (; i + 2 * kW <= count; i += 2 * kW) {
        __m256 sum[4];
        loadSides(i, sum[0], sum[1]);
        loadSides(i + kW, sum[2], sum[3]);
        for (int32_t g = 0; g < groups; ++g) {
            __m256 first[kW], second[kW];
            nextAmps(g, first);
            nextAmps(g, second);
            for (int32_t k = 0; k < kW && kW * g + k < voiceCount; ++k) {
                addVoice(kW * g + k, i, first[k], sum[0], sum[1]);
                addVoice(kW * g + k, i + kW, second[k], sum[2], sum[3]);
            }
        }
        storeSides(i, sum[0], sum[1]);
        storeSides(i + kW, sum[2], sum[3]);
    }
    for (; i + kW <= count; i += kW) {
        __m256 l, r;
        loadSides(i, l, r);
        for (int32_t g = 0; g < groups; ++g) {
            __m256 amps[kW];
            nextAmps(g, amps);
            for (int32_t k = 0; k < kW && kW * g + k < voiceCount; ++k)
                addVoice(kW * g + k, i, amps[k], l, r);
        }
        storeSides(i, l, r);
    }
    for (int32_t g = 0; g < groups; ++g) {
        alignas(32) float a[kW];
        _mm256_store_ps(a, amp[g]);
        for (int32_t k = 0; k < kW && kW * g + k < voiceCount; ++k) voices[kW * g + k]->amp = a[k];
    }
    return i;
}

}  // namespace
#endif

void renderVoiceMix(Voice& voice, const float* chain, float* channelBuffer, int32_t count) {
    Voice* voices[1] = {&voice};
    renderVoiceMixes(voices, &chain, 1, channelBuffer, count);
}

void renderVoiceMixes(Voice* const* voices, const float* const* chains, int32_t voiceCount,
                      float* channelBuffer, int32_t count) {
#if ZORVI_HAS_WIDE_LANES
    if (count >= kWideLaneWidth && wideLanes()) {
        const int32_t done = renderWideVoiceMixes(voices, chains, voiceCount, channelBuffer, count);
        if (done == count) return;
        const float* rest[kVoiceChainBatch];
        for (int32_t k = 0; k < voiceCount; ++k) rest[k] = chains[k] + done;
        renderVoiceMixes(voices, rest, voiceCount, channelBuffer + 2 * done, count - done);
        return;
    }
#endif
    // The anti-denormal offset goes into every sample on both sides: the
    // strip's recursive units downstream then never see exact silence decay
    // into denormals.
    //
    // The amplitude ramps of four voices advance in one register, exactly
    // as each voice's ramp alone; four samples of the channel buffer take the
    // voices one after another in voice order, as the scalar sum does.
    constexpr int32_t kGroups = kVoiceChainBatch / kLaneWidth;
    __m128 amp[kGroups], step[kGroups], left[kGroups], right[kGroups];
    const int32_t groups = (voiceCount + kLaneWidth - 1) / kLaneWidth;
    for (int32_t g = 0; g < groups; ++g) {
        alignas(16) float a[kLaneWidth] = {}, st[kLaneWidth] = {}, l[kLaneWidth] = {}, r[kLaneWidth] = {};
        for (int32_t k = 0; k < kLaneWidth && kLaneWidth * g + k < voiceCount; ++k) {
            const Voice& voice = *voices[kLaneWidth * g + k];
            a[k] = voice.amp;
            st[k] = voice.ampStep;
            l[k] = voice.panLeft;
            r[k] = voice.panRight;
        }
        amp[g] = _mm_load_ps(a);
        step[g] = _mm_load_ps(st);
        left[g] = _mm_load_ps(l);
        right[g] = _mm_load_ps(r);
    }
    const __m128 eps = _mm_set1_ps(kAntiDenormal);
    // amps[k]: voice k's amplitudes for the next four samples of group g.
    const auto nextAmps = [&](int32_t g, __m128 amps[kLaneWidth]) {
        for (int32_t j = 0; j < kLaneWidth; ++j) {
            amps[j] = amp[g];
            amp[g] = _mm_add_ps(amp[g], step[g]);
        }
        transposeTile(amps);
    };
    int32_t i = 0;
    // Eight samples at a time: the four sums of the channel buffer's
    // registers are independent chains, so they overlap where four samples
    // alone would wait on each addition.
    for (; i + 2 * kLaneWidth <= count; i += 2 * kLaneWidth) {
        __m128 sum[4];
        for (int32_t r = 0; r < 4; ++r) sum[r] = _mm_loadu_ps(channelBuffer + 2 * i + 4 * r);
        for (int32_t g = 0; g < groups; ++g) {
            __m128 first[kLaneWidth], second[kLaneWidth];
            nextAmps(g, first);
            nextAmps(g, second);
            alignas(16) float l[kLaneWidth], r[kLaneWidth];
            _mm_store_ps(l, left[g]);
            _mm_store_ps(r, right[g]);
            for (int32_t k = 0; k < kLaneWidth && kLaneWidth * g + k < voiceCount; ++k) {
                const float* chain = chains[kLaneWidth * g + k] + i;
                const __m128 vl = _mm_set1_ps(l[k]);
                const __m128 vr = _mm_set1_ps(r[k]);
                const __m128 s0 = _mm_mul_ps(_mm_loadu_ps(chain), first[k]);
                const __m128 s1 = _mm_mul_ps(_mm_loadu_ps(chain + kLaneWidth), second[k]);
                const __m128 sl0 = _mm_add_ps(_mm_mul_ps(s0, vl), eps);
                const __m128 sr0 = _mm_add_ps(_mm_mul_ps(s0, vr), eps);
                const __m128 sl1 = _mm_add_ps(_mm_mul_ps(s1, vl), eps);
                const __m128 sr1 = _mm_add_ps(_mm_mul_ps(s1, vr), eps);
                sum[0] = _mm_add_ps(sum[0], _mm_unpacklo_ps(sl0, sr0));
                sum[1] = _mm_add_ps(sum[1], _mm_unpackhi_ps(sl0, sr0));
                sum[2] = _mm_add_ps(sum[2], _mm_unpacklo_ps(sl1, sr1));
                sum[3] = _mm_add_ps(sum[3], _mm_unpackhi_ps(sl1, sr1));
            }
        }
        for (int32_t r = 0; r < 4; ++r) _mm_storeu_ps(channelBuffer + 2 * i + 4 * r, sum[r]);
    }
    for (; i + kLaneWidth <= count; i += kLaneWidth) {
        __m128 low = _mm_loadu_ps(channelBuffer + 2 * i);
        __m128 high = _mm_loadu_ps(channelBuffer + 2 * i + 4);
        for (int32_t g = 0; g < groups; ++g) {
            __m128 amps[kLaneWidth];
            nextAmps(g, amps);
            alignas(16) float l[kLaneWidth], r[kLaneWidth];
            _mm_store_ps(l, left[g]);
            _mm_store_ps(r, right[g]);
            for (int32_t k = 0; k < kLaneWidth && kLaneWidth * g + k < voiceCount; ++k) {
                const __m128 s = _mm_mul_ps(_mm_loadu_ps(chains[kLaneWidth * g + k] + i), amps[k]);
                const __m128 sl = _mm_add_ps(_mm_mul_ps(s, _mm_set1_ps(l[k])), eps);
                const __m128 sr = _mm_add_ps(_mm_mul_ps(s, _mm_set1_ps(r[k])), eps);
                low = _mm_add_ps(low, _mm_unpacklo_ps(sl, sr));
                high = _mm_add_ps(high, _mm_unpackhi_ps(sl, sr));
            }
        }
        _mm_storeu_ps(channelBuffer + 2 * i, low);
        _mm_storeu_ps(channelBuffer + 2 * i + 4, high);
    }
    for (int32_t g = 0; g < groups; ++g) {
        alignas(16) float a[kLaneWidth];
        _mm_store_ps(a, amp[g]);
        for (int32_t k = 0; k < kLaneWidth && kLaneWidth * g + k < voiceCount; ++k) {
            Voice& voice = *voices[kLaneWidth * g + k];
            voice.amp = a[k];
        }
    }
    for (; i < count; ++i) {
        float* out = channelBuffer + 2 * i;
        for (int32_t k = 0; k < voiceCount; ++k) {
            Voice& voice = *voices[k];
            const float s = chains[k][i] * voice.amp;
            voice.amp = voice.amp + voice.ampStep;
            out[0] = out[0] + (s * voice.panLeft + kAntiDenormal);
            out[1] = out[1] + (s * voice.panRight + kAntiDenormal);
        }
    }
}

bool voiceReadsAuxBuses(const Voice& voice) {
    const auto readsBus = [](const Oscillator& osc) {
        const int32_t w = osc.waveform & 7;
        return w == kWaveAux1In || w == kWaveAux2In;
    };
    return readsBus(voice.osc1) || readsBus(voice.osc2) || readsBus(voice.osc3);
}

}  // namespace zorvi
