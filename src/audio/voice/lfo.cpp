/*
 * Turns parameter values into per-tick modulation values. setLfo fills the fields that ticking
 * reads, triggerLfo may rewind the phase, and a tick evaluates the wave at the current phase
 * before finishTick scales it and moves the phase on. tickLfos gathers sine LFOs into groups of
 * four for SSE and sends the others through tickLfo.
 */
#include "audio/voice/lfo.h"

#include "audio/voice/lanes.h"

namespace zorvi {

namespace {

float sawWave(Lfo& lfo) { return phaseFraction(lfo.phase); }

float triangleWave(Lfo& lfo) {
    uint32_t t = lfo.phase << 1;
    // The complement turns the second ramp downward: phases 0x40000000 and 0xc0000000 give
    // 0x80000000 and 0x7fffffff, both about one half.
    if (lfo.phase & 0x80000000u) {
        t = ~t;
    }
    return phaseFraction(t);
}

float squareWave(Lfo& lfo) { return (lfo.phase & 0x80000000u) ? phaseFraction(0xffffffffu) : 0.0f; }

float sineWave(Lfo& lfo) { return 0.5f + 0.5f * cycleSine(kTwoPi * phaseFraction(lfo.phase)); }

float sampleAndHoldWave(Lfo& lfo) {
    // A new value each time the phase wraps (or after a key-synced restart,
    // which sets lastPhase to the top).
    if (lfo.phase < lfo.lastPhase) {
        lfo.randomState = lfo.randomState * 196314165u + 907633515u;
    }
    lfo.lastPhase = lfo.phase;
    return phaseFraction(lfo.randomState);
}

// The sine shape of four LFOs, lane for lane sineWave's operations.
__m128 sineWaves(const Lfo* const* lfos) {
    // _mm_set_epi32 takes the highest lane first, so this order puts lfos[0] in lane 0, which
    // tickLfos stores to w[0].
    const __m128i phase = _mm_set_epi32(int32_t(lfos[3]->phase), int32_t(lfos[2]->phase),
                                        int32_t(lfos[1]->phase), int32_t(lfos[0]->phase));
    const __m128 x = _mm_mul_ps(_mm_set1_ps(kTwoPi), phaseFractionLanes(phase));
    // cycleSine: x lies in [0, 2 pi).
    const __m128 mirrored = _mm_sub_ps(_mm_set1_ps(static_cast<float>(3.14159265358979323846)), x);
    const __m128 shifted = _mm_sub_ps(x, _mm_set1_ps(kTwoPi));
    // The middle half of the cycle becomes pi - x and the last quarter x - 2 pi, so the polynomial
    // sees only angles within a quarter cycle of zero.
    const __m128 upper = selectLanes(_mm_cmple_ps(x, _mm_set1_ps(kThreeHalfPi)), mirrored, shifted);
    const __m128 s = sinePolyLanes(selectLanes(_mm_cmple_ps(x, _mm_set1_ps(kHalfPi)), x, upper));
    return _mm_add_ps(_mm_set1_ps(0.5f), _mm_mul_ps(_mm_set1_ps(0.5f), s));
}

using WaveFunction = float (*)(Lfo&);

constexpr WaveFunction kWaves[8] = {
    sawWave, triangleWave, squareWave, sineWave, sampleAndHoldWave, sawWave, sawWave, sawWave,
};

}  // namespace

void initLfo(Lfo& lfo, SeedSource& seeds) {
    lfo.phase = 0;
    lfo.lastPhase = 0;
    lfo.randomState = nextSeed(seeds);
}

void setLfo(Lfo& lfo, const float* q) {
    lfo.waveShape = roundToInt(q[kLfoShape]);
    lfo.keySync = roundToInt(q[kLfoKeySync]);
    lfo.oneShot = roundToInt(q[kLfoOneShot]);
    // Rate 0 steps 2^20, or 4096 ticks per cycle; rate 128 steps 2^30, or four ticks.
    lfo.rate = lfoRateFromCurve(remember(lfo.rateCurve, q[kLfoRate], lfoRateCurve));
    lfo.startPhase = lfoStartPhase(q[kLfoStartPhase]);
    const int32_t polarity = roundToInt(q[kLfoPolarity]);
    const float amount = q[kLfoAmount];
    if (polarity == kLfoNegative) {
        lfo.scale = -amount;
        lfo.offset = 0.0f;
    } else if (polarity == kLfoBipolar) {
        lfo.scale = amount;
        lfo.offset = -amount / 2.0f;
    } else {
        lfo.scale = amount;
        lfo.offset = 0.0f;
    }
}

void triggerLfo(Lfo& lfo) {
    if (lfo.keySync != 0) {
        lfo.phase = lfo.startPhase;
        // lfoStartPhase yields even numbers, so the start phase is below this value and the next
        // sample-and-hold tick draws anew.
        lfo.lastPhase = 0xffffffffu;
    }
}

namespace {

// The output from the wave's value w, then the phase advances.
void finishTick(Lfo& lfo, float w) {
    lfo.output = w * lfo.scale + lfo.offset;
    const uint32_t next = lfo.phase + lfo.rate;
    const bool wrapped = next < lfo.phase;
    // From the top, any nonzero rate wraps again, so a finished one-shot stays pinned until its
    // phase is reset.
    lfo.phase = (wrapped && lfo.oneShot != 0) ? 0xffffffffu : next;
}

}  // namespace

void tickLfo(Lfo& lfo) { finishTick(lfo, kWaves[lfo.waveShape & 7](lfo)); }

void tickLfos(Lfo* const* lfos, int32_t count) {
    Lfo* sines[kLaneWidth];
    int32_t sineCount = 0;
    for (int32_t k = 0; k < count; ++k) {
        Lfo& lfo = *lfos[k];
        if ((lfo.waveShape & 7) != kLfoSine) {
            tickLfo(lfo);
            continue;
        }
        sines[sineCount++] = &lfo;
        if (sineCount < kLaneWidth) continue;
        alignas(16) float w[kLaneWidth];
        _mm_store_ps(w, sineWaves(sines));
        for (int32_t l = 0; l < kLaneWidth; ++l) finishTick(*sines[l], w[l]);
        sineCount = 0;
    }
    // One to three sines can remain without a full group.
    for (int32_t l = 0; l < sineCount; ++l) tickLfo(*sines[l]);
}

}  // namespace zorvi
