/*
 * Shapes a source signal and noise into speech with seven parallel resonators, whose settings come
 * from a table of frames. blendFrames mixes two frames into a FormantSet, and speechRender glides
 * voice.currentSet towards voice.targetSet while it filters. Everything that lasts between calls
 * lives in SpeechVoice. The voice's frames, rates and formantScale must be in place before
 * speechReset, which already blends the pause frame. recoverSpeech clears the filter memories when
 * one has grown past its bound.
 */
#include "audio/speech/formant.h"

#include <emmintrin.h>

#include <cstring>

#include "audio/speech/speech_tables.h"
#include "audio/voice/math.h"

namespace zorvi {

namespace {

inline float lerp(float a, float b, float t) { return a + (b - a) * t; }

// Two-pole filter step: y1 is the last output and y2 the one before, so y2 must take the old y1
// before y1 is overwritten.
inline float resonatorStep(float a, float b, float c, float x, float& y1, float& y2) {
    const float y = c * y2 + b * y1 + a * x;
    y2 = y1;
    y1 = y;
    return y;
}

// The seed's top 23 bits become the mantissa of a float in [2, 4); shifted
// to [-1, 1) and smoothed by a one-pole low-pass.
inline float noiseStep(uint32_t& seed, float& state) {
    seed = seed * 196314165u + 907633515u;
    const uint32_t bits = (seed >> 9) | 0x40000000u;
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    // The state is kept unscaled. Its low-pass has a gain of 1 / (1 - 0.75) = 4 for a steady
    // input, which the factor 0.25 below brings back to 1.
    state = (value - 3.0f) + 0.75f * state;
    return 0.25f * state;
}

// One resonator of the bank: where its frequency, bandwidth and gain come
// from. A negative field number stands for the fixed value next to it.
struct ResonatorSource {
    int32_t freqField;
    float fixedFreq;
    int32_t widthField;
    float fixedWidth;
    // Has no fixed alternative: blendFrames passes it straight to field, so it must be a real
    // field number.
    int32_t levelField;
};

constexpr int32_t kFixed = -1;

// The row order matters: speechRender feeds rows 0 and 1 from a different signal than the rest and
// alternates signs by row. The last two rows share level field 16.
constexpr ResonatorSource kResonatorSources[kSpeechResonators] = {
    {6, 0.0f, kFixed, 100.0f, 15},  // nasal
    {0, 0.0f, 1, 0.0f, 11},         // first formant
    {2, 0.0f, 3, 0.0f, 12},         // second formant
    {4, 0.0f, 5, 0.0f, 13},         // third formant
    {kFixed, 3200.0f, kFixed, 200.0f, 14},
    {kFixed, 4000.0f, kFixed, 500.0f, 16},
    {kFixed, 6000.0f, kFixed, 800.0f, 16},
};

// Copies the frame into an array so that a field can be picked by number. The size assertion below
// guards this view of the struct.
inline float field(const SpeechFrame& frame, int32_t index) {
    float values[kSpeechFrameFields];
    std::memcpy(values, &frame, sizeof(values));
    return values[index];
}

inline float blendField(const SpeechFrame& a, const SpeechFrame& b, int32_t index, float fixed, float t) {
    if (index == kFixed) {
        // Both ends are equal, so this gives the fixed value for any finite t, and the frames are
        // never indexed with -1.
        return lerp(fixed, fixed, t);
    }
    return lerp(field(a, index), field(b, index), t);
}

}  // namespace

static_assert(sizeof(SpeechFrame) == kSpeechFrameFields * sizeof(float));

// The table holds steps, field by field, and the running sum is not reset between fields: the
// first frame of a field continues from the last frame of the field before. The scale is applied
// after summing, so it does not feed into later values. The caller provides room for
// kSpeechFrameCount frames.
void decodeSpeechFrames(SpeechFrame* frames) {
    float values[kSpeechFrameCount][kSpeechFrameFields];
    int32_t sum = 0;
    for (int32_t f = 0; f < kSpeechFrameFields; ++f) {
        const int32_t scale = kSpeechFrameScales[f];
        for (int32_t i = 0; i < kSpeechFrameCount; ++i) {
            sum += kSpeechFrameSteps[f * kSpeechFrameCount + i];
            values[i][f] = static_cast<float>(sum * scale);
        }
    }
    for (int32_t i = 0; i < kSpeechFrameCount; ++i) {
        std::memcpy(&frames[i], values[i], sizeof(values[i]));
    }
}

// Six level units double the gain: 64 gives about 0.5, 70 about 1 and 76 about 2. Level 0 still
// gives about 0.0003, not silence.
float levelToGain(float level) { return exp2((level - 70.0f) * 0.16666667f); }

// Places a pole pair at radius r, set by the bandwidth, and at the angle of the frequency.
// Choosing a from b and c makes the response to a constant input equal gain: r = 0.5 with a cosine
// of 0 gives c = -0.25, b = 0 and a = 1.25 * gain.
ResonatorCoeffs resonatorCoefficients(float frequency, float bandwidth, float gain,
                                      const SpeechRates& rates) {
    const float r = exactExp(bandwidth * rates.minusPiOverRate);
    ResonatorCoeffs coeffs;
    coeffs.c = -(r * r);
    coeffs.b = 2.0f * r * exactCos(frequency * rates.twoPiOverRate);
    coeffs.a = (1.0f - coeffs.b - coeffs.c) * gain;
    return coeffs;
}

// Mixes levels before turning them into gains, so loudness moves evenly in level: halfway between
// 64 and 76 is 70, a gain of about 1, where averaging the gains would give 1.25. The frame numbers
// are not range checked.
FormantSet blendFrames(const SpeechVoice& voice, int32_t frameA, int32_t frameB, float t) {
    const SpeechFrame& a = voice.frames[frameA];
    const SpeechFrame& b = voice.frames[frameB];
    FormantSet set;
    for (int32_t k = 0; k < kSpeechResonators; ++k) {
        const ResonatorSource& src = kResonatorSources[k];
        // formantScale shifts the fixed frequencies as well as those from the frames; bandwidths
        // stay unscaled.
        const float freq = blendField(a, b, src.freqField, src.fixedFreq, t) * voice.formantScale;
        const float width = blendField(a, b, src.widthField, src.fixedWidth, t);
        const float gain = levelToGain(lerp(field(a, src.levelField), field(b, src.levelField), t));
        set.resonators[k] = resonatorCoefficients(freq, width, gain, voice.rates);
    }
    set.voicingGain = levelToGain(lerp(a.voicingLevel, b.voicingLevel, t));
    set.aspirationGain = levelToGain(lerp(a.aspirationLevel, b.aspirationLevel, t));
    set.fricationGain = levelToGain(lerp(a.fricationLevel, b.fricationLevel, t));
    set.bypassGain = levelToGain(lerp(a.bypassLevel, b.bypassLevel, t));
    return set;
}

// Advances the same seed and state as speechRender, so each call here also changes the noise of
// the next render.
float speechNoise(SpeechVoice& voice) { return noiseStep(voice.speechNoiseSeed, voice.speechNoiseState); }

void speechReset(SpeechVoice& voice) {
    for (int32_t k = 0; k < kSpeechResonators; ++k) {
        // Points into this same voice, so a memberwise copy would keep pointing at the original's
        // coefficients until it is reset itself.
        voice.resonators[k].coeffs = &voice.currentSet.resonators[k];
    }
    voice.outputFilter.coeffs = &voice.outputCoeffs;
    voice.currentSet = blendFrames(voice, kPauseFrame, kPauseFrame, 0.0f);
    // Equal sets make every glide step zero, so a render holds the pause sound until a new target
    // is set. Filter memories and the noise seed are not touched by this reset.
    voice.targetSet = voice.currentSet;
    voice.currentFrame = kPauseFrame;
    voice.previousFrame = kPauseFrame;
    voice.frameSlot = 4;
}

bool recoverSpeech(SpeechVoice& voice) {
    bool beyond = beyondStateBound(voice.previousSource) || beyondStateBound(voice.speechNoiseState) ||
                  beyondStateBound(voice.highpass1) || beyondStateBound(voice.highpass2) ||
                  beyondStateBound(voice.outputFilter.y1) || beyondStateBound(voice.outputFilter.y2);
    for (const Resonator& r : voice.resonators)
        beyond = beyond || beyondStateBound(r.y1) || beyondStateBound(r.y2);
    // One value out of bounds clears all of them, because the stages feed one another. The seed
    // and the coefficient sets are kept.
    if (!beyond) return false;
    voice.previousSource = 0.0f;
    voice.speechNoiseState = 0.0f;
    voice.highpass1 = 0.0f;
    voice.highpass2 = 0.0f;
    voice.outputFilter.y1 = 0.0f;
    voice.outputFilter.y2 = 0.0f;
    for (Resonator& r : voice.resonators) r.y1 = r.y2 = 0.0f;
    return true;
}

// Takes count interleaved stereo frames, reads the left sample of each as the source and
// overwrites both channels with the result.
void speechRender(SpeechVoice& voice, float* frames, int32_t count) {
    if (count <= 0) {
        return;
    }
    // Coefficients, not frequencies, glide in straight lines over the tick.
    float current[kFormantSetValues];
    float target[kFormantSetValues];
    float delta[kFormantSetValues];
    std::memcpy(current, &voice.currentSet, sizeof(current));
    std::memcpy(target, &voice.targetSet, sizeof(target));
    const float inv = 1.0f / static_cast<float>(count);
    for (int32_t j = 0; j < kFormantSetValues; ++j) {
        // Going from 0.2 to 0.6 over 4 frames steps by 0.1. The loop adds the step before using
        // the value, so the first frame already has 0.3 and the last reaches the target, up to
        // rounding.
        delta[j] = (target[j] - current[j]) * inv;
    }

    // The seven resonators side by side, each lane doing its resonator's
    // operations: 0..3 in the low register, 4..6 in the high one (its last
    // lane idles at zero and is never read). Their coefficients glide in
    // the same lanes.
    alignas(16) float lanes[8][8] = {};
    for (int32_t k = 0; k < kSpeechResonators; ++k) {
        // Rows 0 to 2 hold a, b and c, rows 3 to 5 their steps, rows 6 and 7 the past outputs. For
        // example b of resonator 5 is current[16] and lands in lanes[1][5], the second lane of the
        // high register.
        for (int32_t c = 0; c < 3; ++c) {
            lanes[c][k] = current[3 * k + c];
            lanes[3 + c][k] = delta[3 * k + c];
        }
        lanes[6][k] = voice.resonators[k].y1;
        lanes[7][k] = voice.resonators[k].y2;
    }
    __m128 coeffs[2][3], steps[2][3], y1[2], y2[2];
    for (int32_t h = 0; h < 2; ++h) {
        for (int32_t c = 0; c < 3; ++c) {
            coeffs[h][c] = _mm_load_ps(&lanes[c][4 * h]);
            steps[h][c] = _mm_load_ps(&lanes[3 + c][4 * h]);
        }
        y1[h] = _mm_load_ps(&lanes[6][4 * h]);
        y2[h] = _mm_load_ps(&lanes[7][4 * h]);
    }
    // outputFilter.coeffs always names outputCoeffs; reading them directly
    // keeps a render safe before set-up and in a copied voice.
    const ResonatorCoeffs out = voice.outputCoeffs;
    float outY1 = voice.outputFilter.y1;
    float outY2 = voice.outputFilter.y2;
    float previousSource = voice.previousSource;
    uint32_t seed = voice.speechNoiseSeed;
    float noise = voice.speechNoiseState;
    float highpass1 = voice.highpass1;
    float highpass2 = voice.highpass2;

    // Layout of the 25 values: a, b, c of resonators 0..6, then the gains.
    constexpr int32_t kVoicing = 21;
    constexpr int32_t kAspiration = 22;
    constexpr int32_t kFrication = 23;
    constexpr int32_t kBypass = 24;
    float voicing = current[kVoicing];
    float aspiration = current[kAspiration];
    float frication = current[kFrication];
    float bypass = current[kBypass];

    for (int32_t i = 0; i < count; ++i) {
        for (int32_t h = 0; h < 2; ++h) {
            for (int32_t c = 0; c < 3; ++c) coeffs[h][c] = _mm_add_ps(coeffs[h][c], steps[h][c]);
        }
        voicing = voicing + delta[kVoicing];
        aspiration = aspiration + delta[kAspiration];
        frication = frication + delta[kFrication];
        bypass = bypass + delta[kBypass];
        const float x = frames[2 * i];
        // Each frame draws noise twice, aspiration first, from one generator; swapping or skipping
        // a draw changes all later noise.
        const float e = noiseStep(seed, noise) * aspiration + voicing * x;
        // Adds the change of e since the last frame, so a constant source contributes nothing to
        // u.
        const float u = noiseStep(seed, noise) * frication + e - previousSource;
        previousSource = e;
        // Resonators 0 and 1 take e, the others u.
        const __m128 inputs[2] = {_mm_setr_ps(e, e, u, u), _mm_set1_ps(u)};
        alignas(16) float y[8];
        for (int32_t h = 0; h < 2; ++h) {
            const __m128 v =
                _mm_add_ps(_mm_add_ps(_mm_mul_ps(coeffs[h][2], y2[h]), _mm_mul_ps(coeffs[h][1], y1[h])),
                           _mm_mul_ps(coeffs[h][0], inputs[h]));
            y2[h] = y1[h];
            y1[h] = v;
            _mm_store_ps(y + 4 * h, v);
        }
        float s = y[0] + y[1];
        // Flips the sign at each step, ending as y6 - y5 + y4 - y3 + y2 - (y0 + y1).
        for (int32_t k = 2; k < kSpeechResonators; ++k) s = y[k] - s;
        const float w = bypass * u - s;
        // Two high-pass stages, each subtracting a slow average of its input; a constant offset
        // shrinks by a factor of 0.988 per frame in the first.
        const float h1 = w - highpass1;
        highpass1 = highpass1 + 0.012f * h1;
        const float h2 = h1 - highpass2;
        highpass2 = highpass2 + 0.012f * h2;
        const float o = resonatorStep(out.a, out.b, out.c, h2, outY1, outY2) - h2;
        frames[2 * i] = o;
        frames[2 * i + 1] = o;
    }

    for (int32_t h = 0; h < 2; ++h) {
        for (int32_t c = 0; c < 3; ++c) _mm_store_ps(&lanes[c][4 * h], coeffs[h][c]);
        _mm_store_ps(&lanes[6][4 * h], y1[h]);
        _mm_store_ps(&lanes[7][4 * h], y2[h]);
    }
    for (int32_t k = 0; k < kSpeechResonators; ++k) {
        for (int32_t c = 0; c < 3; ++c) current[3 * k + c] = lanes[c][k];
        voice.resonators[k].y1 = lanes[6][k];
        voice.resonators[k].y2 = lanes[7][k];
    }
    current[kVoicing] = voicing;
    current[kAspiration] = aspiration;
    current[kFrication] = frication;
    current[kBypass] = bypass;
    // Saves where the glide ended, so the next call continues from there without a jump. The loop
    // worked on local copies, so the state below has to be written back too.
    std::memcpy(&voice.currentSet, current, sizeof(current));
    voice.outputFilter.y1 = outY1;
    voice.outputFilter.y2 = outY2;
    voice.previousSource = previousSource;
    voice.speechNoiseSeed = seed;
    voice.speechNoiseState = noise;
    voice.highpass1 = highpass1;
    voice.highpass2 = highpass2;
}

}  // namespace zorvi
