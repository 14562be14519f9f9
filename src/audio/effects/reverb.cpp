#include "audio/effects/reverb.h"

#include <cfenv>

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
        for (int32_t m = 0; m < stretch; ++m) {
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
