/*
 * Sets up and runs the tone filter on an interleaved stereo buffer in place. setMasterTone derives
 * the two coefficients, which runMasterTone reads at the start of each buffer. The four low-pass
 * states carry over from one buffer to the next until clearMasterToneState zeroes them.
 */
#include "audio/effects/master_tone.h"

#include "audio/voice/math.h"

namespace zorvi {

bool masterToneBeyondBound(const MasterTone& tone) {
    const float states[] = {tone.lp1Left, tone.lp1Right, tone.lp2Left, tone.lp2Right};
    return anyBeyondStateBound(states, 4);
}

// k1 and k2 stay, so the filter goes on from silence with its settings.
void clearMasterToneState(MasterTone& tone) {
    tone.lp1Left = tone.lp1Right = tone.lp2Left = tone.lp2Right = 0.0f;
}

void setMasterTone(MasterTone& tone, const float* params) {
    tone.k1 = toneCoefficient(params[kToneHighPass]);
    tone.k2 = toneCoefficient(params[kToneLowPass]);
}

void runMasterTone(MasterTone& tone, float* buffer, int32_t frameCount) {
    const float k1 = tone.k1;
    const float k2 = tone.k2;
    float lp1Left = tone.lp1Left;
    float lp1Right = tone.lp1Right;
    float lp2Left = tone.lp2Left;
    float lp2Right = tone.lp2Right;

    // The exact comparison works because parameter 127 gives (128 / 128)^2 = 1.0 without rounding;
    // 126 gives about 0.984 and takes this branch.
    if (k2 != 1.0f) {
        for (int32_t i = 0; i < frameCount; ++i) {
            buffer[2 * i] = masterToneStep<true>(buffer[2 * i], k1, k2, lp1Left, lp2Left);
            buffer[2 * i + 1] = masterToneStep<true>(buffer[2 * i + 1], k1, k2, lp1Right, lp2Right);
        }
    } else {
        // k2 = 1: the low-pass would pass the input through, so it is skipped
        // and its state left as it was.
        for (int32_t i = 0; i < frameCount; ++i) {
            buffer[2 * i] = masterToneStep<false>(buffer[2 * i], k1, k2, lp1Left, lp2Left);
            buffer[2 * i + 1] = masterToneStep<false>(buffer[2 * i + 1], k1, k2, lp1Right, lp2Right);
        }
    }

    tone.lp1Left = lp1Left;
    tone.lp1Right = lp1Right;
    tone.lp2Left = lp2Left;
    tone.lp2Right = lp2Right;
}

}  // namespace zorvi
