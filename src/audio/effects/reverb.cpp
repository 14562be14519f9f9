#include "audio/effects/reverb.h"

#include <cfenv>

#include "audio/voice/wide_lanes.h"

namespace zorvi {

namespace {

// Feedback of each comb and all-pass at x = 1 (reverbTime 63 at 44.1 kHz);
// the actual gains are these raised to the power x.
constexpr float kCombBase[4] = {0.9663845896720886f, 0.9581863880157471f, 0.9537839293479919f,
                                0.9509331583976746f};
constexpr float kAllPassBase[2] = {0.9942600727081299f, 0.9980447292327881f};

constexpr int32_t memoryOffset(int32_t memory) {
    int32_t offset = 0;
    for (int32_t i = 0; i < memory; ++i) {
        offset += kReverbLengths[i];
    }
    return offset;
}

// Coefficients and the running state of one side, held in locals for a run.
struct Side {
    float* memory[6];
    int32_t length[6];
    int32_t position[6];
    float combState[4];
    float highPassState;
};

struct Coefficients {
    float combGain[4];
    float allPassGain[2];
    float inputGain;
    float damping;
    float highPass;
};

// One frame of one side, frame m of a stretch in which no memory wraps: each
// memory's slot is the one at its position plus m.
inline float runSample(Side& side, const Coefficients& c, float in, int32_t m) {
    // Alternating input signs: the immediate parts of the four combs cancel in
    // the sum, which then carries only the recirculated signal.
    float sum = 0.0f;
    for (int32_t k = 0; k < 4; ++k) {
        float& slot = side.memory[k][side.position[k] + m];
        const float fed = slot * c.combGain[k];
        const float v = (k & 1) ? fed - in : fed + in;
        float& state = side.combState[k];
        state = state + c.damping * (v - state);
        slot = state;
        sum = k == 0 ? state : sum + state;
    }
    for (int32_t j = 0; j < 2; ++j) {
        float& slot = side.memory[4 + j][side.position[4 + j] + m];
        const float d = slot;
        const float w = sum + d * c.allPassGain[j];
        slot = w;
        sum = d - w * c.allPassGain[j];
    }
    side.highPassState = side.highPassState + c.highPass * (sum - side.highPassState);
    return sum - side.highPassState;
}

// How many frames from now before a memory of the side wraps, at most limit.
inline int32_t framesBeforeWrap(const Side& side, int32_t limit) {
    for (int32_t i = 0; i < 6; ++i) {
        const int32_t left = side.length[i] - side.position[i];
        limit = left < limit ? left : limit;
    }
    return limit;
}

inline void advance(Side& side, int32_t frames) {
    for (int32_t i = 0; i < 6; ++i) {
        side.position[i] += frames;
        if (side.position[i] == side.length[i]) side.position[i] = 0;
    }
}

inline void loadSide(Reverb& unit, int32_t first, Side& side) {
    for (int32_t i = 0; i < 6; ++i) {
        side.memory[i] = unit.memory + memoryOffset(first + i);
        side.length[i] = kReverbLengths[first + i];
        side.position[i] = unit.position[first + i];
    }
    for (int32_t k = 0; k < 4; ++k) {
        side.combState[k] = unit.combState[(first / 6) * 4 + k];
    }
    side.highPassState = unit.highPassState[first / 6];
}

inline void storeSide(Reverb& unit, int32_t first, const Side& side) {
    for (int32_t i = 0; i < 6; ++i) {
        unit.position[first + i] = side.position[i];
    }
    for (int32_t k = 0; k < 4; ++k) {
        unit.combState[(first / 6) * 4 + k] = side.combState[k];
    }
    unit.highPassState[first / 6] = side.highPassState;
}

#if ZORVI_HAS_WIDE_LANES
// Frames m .. m + 7 of a stretch of both sides, the eight combs in the lanes
// of one register (left 0-3, right 4-7), the all-passes eight frames a
// register. Each memory slot is read and written by one frame only, so the
// block reads all its slots first and writes them after; each lane does the
// scalar operations in their order (an odd comb's fed - in as fed + (-in)).
// The output high-pass is the only recursion left frame by frame.
ZORVI_WIDE void runBlocksWide(Side& left, Side& right, const Coefficients& c, const float* input,
                              float* output, int32_t stretch, int32_t& done) {
    int32_t m = 0;
    if (stretch < kWideLaneWidth) return;
    const __m256 combGain = _mm256_setr_ps(c.combGain[0], c.combGain[1], c.combGain[2], c.combGain[3],
                                           c.combGain[0], c.combGain[1], c.combGain[2], c.combGain[3]);
    const __m256 damping = _mm256_set1_ps(c.damping);
    const __m256 inputGain = _mm256_set1_ps(c.inputGain);
    const __m256 eps = _mm256_set1_ps(kAntiDenormal);
    const __m256 oddSigns = _mm256_castsi256_ps(_mm256_setr_epi32(
        0, int32_t(0x80000000u), 0, int32_t(0x80000000u), 0, int32_t(0x80000000u), 0, int32_t(0x80000000u)));
    __m256 state =
        _mm256_setr_ps(left.combState[0], left.combState[1], left.combState[2], left.combState[3],
                       right.combState[0], right.combState[1], right.combState[2], right.combState[3]);
    Side* const sides[2] = {&left, &right};
    for (; m + kWideLaneWidth <= stretch; m += kWideLaneWidth) {
        __m256 rows[8];
        for (int32_t r = 0; r < 8; ++r) {
            const Side& side = *sides[r / 4];
            rows[r] = _mm256_loadu_ps(side.memory[r % 4] + side.position[r % 4] + m);
        }
        transposeWideTile(rows);
        alignas(32) float in[kWideLaneWidth];
        _mm256_store_ps(in, _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(input + m), inputGain), eps));
        for (int32_t j = 0; j < kWideLaneWidth; ++j) {
            const __m256 fed = _mm256_mul_ps(rows[j], combGain);
            const __m256 v = _mm256_add_ps(fed, _mm256_xor_ps(_mm256_set1_ps(in[j]), oddSigns));
            state = _mm256_add_ps(state, _mm256_mul_ps(damping, _mm256_sub_ps(v, state)));
            rows[j] = state;
        }
        transposeWideTile(rows);
        for (int32_t s = 0; s < 2; ++s) {
            Side& side = *sides[s];
            for (int32_t k = 0; k < 4; ++k)
                _mm256_storeu_ps(side.memory[k] + side.position[k] + m, rows[4 * s + k]);
            __m256 sum = _mm256_add_ps(
                _mm256_add_ps(_mm256_add_ps(rows[4 * s], rows[4 * s + 1]), rows[4 * s + 2]), rows[4 * s + 3]);
            for (int32_t a = 0; a < 2; ++a) {
                float* const slots = side.memory[4 + a] + side.position[4 + a] + m;
                const __m256 g = _mm256_set1_ps(c.allPassGain[a]);
                const __m256 d = _mm256_loadu_ps(slots);
                const __m256 w = _mm256_add_ps(sum, _mm256_mul_ps(d, g));
                _mm256_storeu_ps(slots, w);
                sum = _mm256_sub_ps(d, _mm256_mul_ps(w, g));
            }
            alignas(32) float sums[kWideLaneWidth];
            _mm256_store_ps(sums, sum);
            float hp = side.highPassState;
            for (int32_t j = 0; j < kWideLaneWidth; ++j) {
                hp = hp + c.highPass * (sums[j] - hp);
                output[2 * (m + j) + s] += sums[j] - hp;
            }
            side.highPassState = hp;
        }
    }
    alignas(32) float states[kWideLaneWidth];
    _mm256_store_ps(states, state);
    for (int32_t k = 0; k < 4; ++k) {
        left.combState[k] = states[k];
        right.combState[k] = states[4 + k];
    }
    done = m;
}
#endif

// Kept out of line so that, seen from runReverb, all of its float work is one
// call that ends by storing its results; the barriers around the call then
// pin that work between the flag clear and the flag test.
[[gnu::noinline]] void runNetwork(Reverb& unit, const float* input, float* output, int32_t frameCount) {
    Coefficients c;
    for (int32_t k = 0; k < 4; ++k) {
        c.combGain[k] = unit.combGain[k];
    }
    c.allPassGain[0] = unit.allPassGain[0];
    c.allPassGain[1] = unit.allPassGain[1];
    c.inputGain = unit.inputGain;
    c.damping = unit.damping;
    c.highPass = unit.highPass;
    Side left;
    Side right;
    loadSide(unit, 0, left);
    loadSide(unit, 6, right);

    // In stretches between the memories' wraps, so the frames need no
    // position checks.
    for (int32_t n = 0; n < frameCount;) {
        const int32_t stretch = framesBeforeWrap(right, framesBeforeWrap(left, frameCount - n));
        int32_t m = 0;
#if ZORVI_HAS_WIDE_LANES
        if (wideLanes()) runBlocksWide(left, right, c, input + n, output + 2 * n, stretch, m);
#endif
        for (; m < stretch; ++m) {
            const float in = input[n + m] * c.inputGain + kAntiDenormal;
            output[2 * (n + m)] += runSample(left, c, in, m);
            output[2 * (n + m) + 1] += runSample(right, c, in, m);
        }
        advance(left, stretch);
        advance(right, stretch);
        n += stretch;
    }

    storeSide(unit, 0, left);
    storeSide(unit, 6, right);
}

// GCC has no FENV_ACCESS: without a barrier it may schedule float work across
// the flag calls. Every result of the run is stored to memory before the call
// returns, and no memory access crosses this barrier.
inline void floatBarrier() { asm volatile("" ::: "memory"); }

}  // namespace

void clearReverb(Reverb& unit) {
    for (float& g : unit.combGain) {
        g = 0.0f;
    }
    unit.allPassGain[0] = 0.0f;
    unit.allPassGain[1] = 0.0f;
    unit.inputGain = 0.0f;
    unit.damping = 0.0f;
    unit.highPass = 0.0f;
    resetReverbState(unit);
}

bool reverbBeyondBound(const Reverb& unit) {
    return anyBeyondStateBound(unit.combState, 8) || anyBeyondStateBound(unit.highPassState, 2);
}

void resetReverbState(Reverb& unit) {
    for (int32_t& p : unit.position) {
        p = 0;
    }
    for (float& s : unit.combState) {
        s = 0.0f;
    }
    unit.highPassState[0] = 0.0f;
    unit.highPassState[1] = 0.0f;
    for (float& m : unit.memory) {
        m = 0.0f;
    }
}

float reverbCombGain(int32_t comb, float x) { return power(kCombBase[comb], x); }

void setReverb(Reverb& unit, const float* params, const RateConstants& rates) {
    const float x = reverbTimeExponent(params[kReverbTime], rates);
    for (int32_t k = 0; k < 4; ++k) {
        unit.combGain[k] = reverbCombGain(k, x);
    }
    for (int32_t j = 0; j < 2; ++j) {
        unit.allPassGain[j] = power(kAllPassBase[j], x);
    }
    unit.damping = reverbDamping(params[kReverbTone], rates);
    unit.highPass = reverbHighPass(params[kReverbLowCut], rates);
    unit.inputGain = reverbInputGain(params[kReverbLevel]);
}

void runReverb(Reverb& unit, const float* input, float* output, int32_t frameCount) {
    std::feclearexcept(FE_UNDERFLOW);
    floatBarrier();
    runNetwork(unit, input, output, frameCount);
    floatBarrier();
    // A subnormal anywhere in this run means the loops are decaying into the
    // slow range: drop the tail and start again empty next tick.
    if (std::fetestexcept(FE_UNDERFLOW)) {
        resetReverbState(unit);
    }
}

}  // namespace zorvi
