#include "audio/voice/lfo.h"

namespace zorvi {

namespace {

float sawWave(Lfo& lfo) { return phaseFraction(lfo.phase); }

float triangleWave(Lfo& lfo) {
    uint32_t t = lfo.phase << 1;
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
        lfo.lastPhase = 0xffffffffu;
    }
}

void tickLfo(Lfo& lfo) {
    const float w = kWaves[lfo.waveShape & 7](lfo);
    lfo.output = w * lfo.scale + lfo.offset;
    const uint32_t next = lfo.phase + lfo.rate;
    const bool wrapped = next < lfo.phase;
    lfo.phase = (wrapped && lfo.oneShot != 0) ? 0xffffffffu : next;
}

}  // namespace zorvi
