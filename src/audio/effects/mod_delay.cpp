#include "audio/effects/mod_delay.h"

#include <bit>
#include <cmath>

namespace zorvi {

namespace {

// Modulation of one read position for LFO phase p: a triangle of full 32-bit
// range times the depth gives whole samples in the upper word and a 23-bit
// fraction in the lower one. weight is 1 - fraction, formed from a float whose
// mantissa holds the fraction bits.
struct Modulation {
    int32_t samples;
    float weight;
};

inline Modulation modulation(uint32_t p, uint32_t depth) {
    uint32_t t = p << 1;
    if (p & 0x80000000u) {
        t = ~t;
    }
    const uint64_t product = static_cast<uint64_t>(t) * depth;
    const uint32_t lower = static_cast<uint32_t>(product);
    const float onePlusFraction = std::bit_cast<float>(0x3F800000u | (lower >> 9));
    return {static_cast<int32_t>(product >> 32), 2.0f - onePlusFraction};
}

// One tick of both lines. xL/xR come from the caller (offset included); the
// outputs go to the callback. Inline template so the insert and send loops
// compile to straight code.
template <typename Source, typename Sink>
inline void runLines(ModDelay& unit, int32_t frameCount, float dryGain, Source source, Sink sink) {
    float* const left = unit.left;
    float* const right = unit.right;
    const int32_t mask = unit.mask;
    const int32_t leftDelay = unit.leftDelay;
    const int32_t rightDelay = unit.rightDelay;
    const uint32_t phaseStep = unit.phaseStep;
    const uint32_t rightPhaseOffset = unit.rightPhaseOffset;
    const uint32_t depth = static_cast<uint32_t>(unit.depth);
    const float feedbackGain = unit.feedbackGain;
    const float wetGain = unit.wetGain;
    int32_t w = unit.writeIndex;
    uint32_t phase = unit.phase;

    for (int32_t n = 0; n < frameCount; ++n) {
        float xL;
        float xR;
        source(n, xL, xR);

        // The right line reads one sample further back than the left one.
        const Modulation mr = modulation(phase + rightPhaseOffset, depth);
        const int32_t dr = rightDelay + mr.samples;
        const float ar = right[(w - dr - 1) & mask];
        const float br = right[(w - dr) & mask];
        const float sr = ar + mr.weight * (br - ar);
        right[w] = xR + sr * feedbackGain;
        const float outR = sr * wetGain + xR * dryGain;

        const Modulation ml = modulation(phase, depth);
        const int32_t dl = leftDelay + ml.samples;
        const float al = left[(w - dl) & mask];
        const float bl = left[(w - dl + 1) & mask];
        const float sl = al + ml.weight * (bl - al);
        left[w] = xL + sl * feedbackGain;
        const float outL = sl * wetGain + xL * dryGain;

        sink(n, outL, outR);
        phase += phaseStep;
        w = (w + 1) & mask;
    }

    unit.writeIndex = w;
    unit.phase = phase;
}

}  // namespace

void setModDelayMemory(ModDelay& unit, float* left, float* right, int32_t length) {
    unit.left = left;
    unit.right = right;
    unit.mask = length - 1;
}

void clearModDelay(ModDelay& unit) {
    unit.writeIndex = 0;
    unit.phase = 0;
    // Off (wet gain 0) until the first setModDelay.
    unit.leftDelay = 0;
    unit.rightDelay = 0;
    unit.phaseStep = 0;
    unit.rightPhaseOffset = 0;
    unit.depth = 0;
    unit.feedbackGain = 0.0f;
    unit.dryGain = 0.0f;
    unit.wetGain = 0.0f;
    for (int32_t i = 0; i <= unit.mask; ++i) {
        unit.left[i] = 0.0f;
        unit.right[i] = 0.0f;
    }
}

void clearModDelayMemory(ModDelay& unit) {
    for (int32_t i = 0; i <= unit.mask; ++i) {
        unit.left[i] = 0.0f;
        unit.right[i] = 0.0f;
    }
}

void setModDelay(ModDelay& unit, const float* params, const RateConstants& rates) {
    unit.wetGain = modDelayGain(params[kDelayMix]);
    unit.dryGain = 1.0f - std::fabs(unit.wetGain);
    unit.feedbackGain = modDelayGain(params[kDelayFeedback]);
    unit.leftDelay = modDelayTime(params[kDelayTimeLeft], unit.mask);
    unit.rightDelay = modDelayTime(params[kDelayTimeRight], unit.mask);
    unit.phaseStep =
        modDelayPhaseStepFromCurve(remember(unit.rateCurve, params[kDelayModRate], modDelayRateCurve), rates);
    unit.depth = modDelayDepth(params[kDelayModDepth]);
    unit.rightPhaseOffset = modDelayPhaseOffset(params[kDelayModPhase]);
}

void runModDelayInsert(ModDelay& unit, float* buffer, int32_t frameCount) {
    if (unit.wetGain == 0.0f) {
        return;
    }
    runLines(
        unit, frameCount, unit.dryGain,
        [buffer](int32_t n, float& xL, float& xR) {
            xL = buffer[2 * n] + kAntiDenormal;
            xR = buffer[2 * n + 1] + kAntiDenormal;
        },
        [buffer](int32_t n, float outL, float outR) {
            buffer[2 * n] = outL;
            buffer[2 * n + 1] = outR;
        });
}

void runModDelaySend(ModDelay& unit, const float* input, float* output, int32_t frameCount) {
    if (unit.wetGain == 0.0f) {
        return;
    }
    // The send returns only the wet signal: the stored dry gain is ignored.
    runLines(
        unit, frameCount, 0.0f,
        [input](int32_t n, float& xL, float& xR) {
            xL = input[n] + kAntiDenormal;
            xR = xL;
        },
        [output](int32_t n, float outL, float outR) {
            output[2 * n] += outL;
            output[2 * n + 1] += outR;
        });
}

}  // namespace zorvi
