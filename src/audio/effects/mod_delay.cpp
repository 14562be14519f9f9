#include "audio/effects/mod_delay.h"

#include <bit>
#include <cmath>

#include "audio/voice/lanes.h"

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

// ---- several inserts side by side ----
//
// Two units per register, left and right line in adjacent lanes, each lane
// doing the scalar operations of its line in their order: the modulation and
// the read positions in the lanes, the reads and writes of the memories lane
// by lane. A lane's phase already holds its line's offset (the right line's
// phase offset is added modulo 2^32 either way).

constexpr int32_t kMaxDelayVectors = 4;
constexpr int32_t kDelaysPerVector = kLaneWidth / 2;

// The upper and lower 32 bits of the 64-bit products of the lanes.
ZORVI_LANE_INLINE void multiplyWide(__m128i a, __m128i b, __m128i& upper, __m128i& lower) {
    const __m128i even = _mm_mul_epu32(a, b);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
    lower = _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                               _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
    upper = _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 3, 1)),
                               _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 3, 1)));
}

template <int32_t V>
void runInsertLanes(ModDelay* const* units, float* const* buffers, int32_t unitCount, int32_t frameCount) {
    constexpr int32_t kLanes = kLaneWidth * V;
    LaneStreams<V> s{};
    alignas(16) float feedback[kLanes] = {}, wet[kLanes] = {}, dry[kLanes] = {};
    alignas(16) int32_t phase[kLanes] = {}, phaseStep[kLanes] = {}, depth[kLanes] = {}, delay[kLanes] = {},
                        mask[kLanes] = {}, write[kLanes] = {};
    // Lane l reads memory[l] at (w - delay - modulation + first) & mask and
    // the sample after it: the right line reads one sample further back.
    alignas(16) int32_t first[kLanes] = {};
    float* memory[kLanes] = {};
    float spare[kLanes] = {};
    for (int32_t l = 0; l < kLanes; ++l) memory[l] = spare + l;
    for (int32_t k = 0; k < unitCount; ++k) {
        const ModDelay& unit = *units[k];
        s.set(2 * k, buffers[k], buffers[k], 2);
        s.set(2 * k + 1, buffers[k] + 1, buffers[k] + 1, 2);
        for (int32_t side = 0; side < 2; ++side) {
            const int32_t l = 2 * k + side;
            feedback[l] = unit.feedbackGain;
            wet[l] = unit.wetGain;
            dry[l] = unit.dryGain;
            phase[l] = static_cast<int32_t>(unit.phase + (side == 0 ? 0u : unit.rightPhaseOffset));
            phaseStep[l] = static_cast<int32_t>(unit.phaseStep);
            depth[l] = unit.depth;
            delay[l] = side == 0 ? unit.leftDelay : unit.rightDelay;
            mask[l] = unit.mask;
            write[l] = unit.writeIndex;
            first[l] = side == 0 ? 0 : -1;
            memory[l] = side == 0 ? unit.left : unit.right;
        }
    }
    s.finish();
    __m128 vFeedback[V], vWet[V], vDry[V];
    __m128i vPhase[V], vStep[V], vDepth[V], vStart[V], vMask[V], vWrite[V];
    const auto loadInts = [](const int32_t* p) {
        return _mm_load_si128(reinterpret_cast<const __m128i*>(p));
    };
    for (int32_t v = 0; v < V; ++v) {
        vFeedback[v] = _mm_load_ps(feedback + 4 * v);
        vWet[v] = _mm_load_ps(wet + 4 * v);
        vDry[v] = _mm_load_ps(dry + 4 * v);
        vPhase[v] = loadInts(phase + 4 * v);
        vStep[v] = loadInts(phaseStep + 4 * v);
        vDepth[v] = loadInts(depth + 4 * v);
        vStart[v] = _mm_sub_epi32(loadInts(first + 4 * v), loadInts(delay + 4 * v));
        vMask[v] = loadInts(mask + 4 * v);
        vWrite[v] = loadInts(write + 4 * v);
    }
    const __m128 eps = _mm_set1_ps(kAntiDenormal);
    const __m128i one = _mm_set1_epi32(1);
    const __m128i exponentOne = _mm_set1_epi32(0x3F800000);
    const __m128 two = _mm_set1_ps(2.0f);
    runLaneSteps(s, frameCount, [&](int32_t v, __m128 in) {
        const __m128 x = _mm_add_ps(in, eps);
        // The triangle of the phase times the depth: whole samples above,
        // the fraction below.
        const __m128i p = vPhase[v];
        const __m128i t = _mm_xor_si128(_mm_slli_epi32(p, 1), _mm_srai_epi32(p, 31));
        __m128i samples, fraction;
        multiplyWide(t, vDepth[v], samples, fraction);
        const __m128 onePlusFraction =
            _mm_castsi128_ps(_mm_or_si128(exponentOne, _mm_srli_epi32(fraction, 9)));
        const __m128 weight = _mm_sub_ps(two, onePlusFraction);
        const __m128i at =
            _mm_and_si128(_mm_sub_epi32(_mm_add_epi32(vWrite[v], vStart[v]), samples), vMask[v]);
        const __m128i next = _mm_and_si128(_mm_add_epi32(at, one), vMask[v]);
        alignas(16) int32_t atLanes[kLaneWidth], nextLanes[kLaneWidth], writeLanes[kLaneWidth];
        _mm_store_si128(reinterpret_cast<__m128i*>(atLanes), at);
        _mm_store_si128(reinterpret_cast<__m128i*>(nextLanes), next);
        _mm_store_si128(reinterpret_cast<__m128i*>(writeLanes), vWrite[v]);
        float* const* lines = memory + kLaneWidth * v;
        const __m128 a = _mm_set_ps(lines[3][atLanes[3]], lines[2][atLanes[2]], lines[1][atLanes[1]],
                                    lines[0][atLanes[0]]);
        const __m128 b = _mm_set_ps(lines[3][nextLanes[3]], lines[2][nextLanes[2]], lines[1][nextLanes[1]],
                                    lines[0][nextLanes[0]]);
        const __m128 read = _mm_add_ps(a, _mm_mul_ps(weight, _mm_sub_ps(b, a)));
        alignas(16) float stored[kLaneWidth];
        _mm_store_ps(stored, _mm_add_ps(x, _mm_mul_ps(read, vFeedback[v])));
        for (int32_t k = 0; k < kLaneWidth; ++k) lines[k][writeLanes[k]] = stored[k];
        vPhase[v] = _mm_add_epi32(p, vStep[v]);
        vWrite[v] = _mm_and_si128(_mm_add_epi32(vWrite[v], one), vMask[v]);
        return _mm_add_ps(_mm_mul_ps(read, vWet[v]), _mm_mul_ps(x, vDry[v]));
    });
    for (int32_t v = 0; v < V; ++v) {
        _mm_store_si128(reinterpret_cast<__m128i*>(phase + 4 * v), vPhase[v]);
        _mm_store_si128(reinterpret_cast<__m128i*>(write + 4 * v), vWrite[v]);
    }
    for (int32_t k = 0; k < unitCount; ++k) {
        units[k]->phase = static_cast<uint32_t>(phase[2 * k]);
        units[k]->writeIndex = write[2 * k];
    }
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

void runModDelayInserts(ModDelay* const* units, float* const* buffers, int32_t unitCount,
                        int32_t frameCount) {
    constexpr int32_t kMaxGroup = kDelaysPerVector * kMaxDelayVectors;
    ModDelay* group[kMaxGroup];
    float* groupBuffers[kMaxGroup];
    int32_t size = 0;
    const auto flush = [&]() {
        if (size == 1) {
            runModDelayInsert(*group[0], groupBuffers[0], frameCount);
        } else if (size > 6) {
            runInsertLanes<4>(group, groupBuffers, size, frameCount);
        } else if (size > 4) {
            runInsertLanes<3>(group, groupBuffers, size, frameCount);
        } else if (size > 2) {
            runInsertLanes<2>(group, groupBuffers, size, frameCount);
        } else if (size == 2) {
            runInsertLanes<1>(group, groupBuffers, size, frameCount);
        }
        size = 0;
    };
    for (int32_t k = 0; k < unitCount; ++k) {
        if (units[k]->wetGain == 0.0f) continue;
        group[size] = units[k];
        groupBuffers[size] = buffers[k];
        if (++size == kMaxGroup) flush();
    }
    flush();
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
