#include "audio/speech/formant.h"

#include <cstring>

#include "audio/speech/speech_tables.h"
#include "audio/voice/math.h"

namespace zorvi {

namespace {

inline float lerp(float a, float b, float t) { return a + (b - a) * t; }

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
    int32_t levelField;
};

constexpr int32_t kFixed = -1;

constexpr ResonatorSource kResonatorSources[kSpeechResonators] = {
    {6, 0.0f, kFixed, 100.0f, 15},  // nasal
    {0, 0.0f, 1, 0.0f, 11},         // first formant
    {2, 0.0f, 3, 0.0f, 12},         // second formant
    {4, 0.0f, 5, 0.0f, 13},         // third formant
    {kFixed, 3200.0f, kFixed, 200.0f, 14},
    {kFixed, 4000.0f, kFixed, 500.0f, 16},
    {kFixed, 6000.0f, kFixed, 800.0f, 16},
};

inline float field(const SpeechFrame& frame, int32_t index) {
    float values[kSpeechFrameFields];
    std::memcpy(values, &frame, sizeof(values));
    return values[index];
}

inline float blendField(const SpeechFrame& a, const SpeechFrame& b, int32_t index, float fixed, float t) {
    if (index == kFixed) {
        return lerp(fixed, fixed, t);
    }
    return lerp(field(a, index), field(b, index), t);
}

}  // namespace

static_assert(sizeof(SpeechFrame) == kSpeechFrameFields * sizeof(float));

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

float levelToGain(float level) { return exp2((level - 70.0f) * 0.16666667f); }

ResonatorCoeffs resonatorCoefficients(float frequency, float bandwidth, float gain,
                                      const SpeechRates& rates) {
    const float r = exactExp(bandwidth * rates.minusPiOverRate);
    ResonatorCoeffs coeffs;
    coeffs.c = -(r * r);
    coeffs.b = 2.0f * r * exactCos(frequency * rates.twoPiOverRate);
    coeffs.a = (1.0f - coeffs.b - coeffs.c) * gain;
    return coeffs;
}

FormantSet blendFrames(const SpeechVoice& voice, int32_t frameA, int32_t frameB, float t) {
    const SpeechFrame& a = voice.frames[frameA];
    const SpeechFrame& b = voice.frames[frameB];
    FormantSet set;
    for (int32_t k = 0; k < kSpeechResonators; ++k) {
        const ResonatorSource& src = kResonatorSources[k];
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

float speechNoise(SpeechVoice& voice) { return noiseStep(voice.speechNoiseSeed, voice.speechNoiseState); }

void speechReset(SpeechVoice& voice) {
    for (int32_t k = 0; k < kSpeechResonators; ++k) {
        voice.resonators[k].coeffs = &voice.currentSet.resonators[k];
    }
    voice.outputFilter.coeffs = &voice.outputCoeffs;
    voice.currentSet = blendFrames(voice, kPauseFrame, kPauseFrame, 0.0f);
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
        delta[j] = (target[j] - current[j]) * inv;
    }

    float y1[kSpeechResonators];
    float y2[kSpeechResonators];
    for (int32_t k = 0; k < kSpeechResonators; ++k) {
        y1[k] = voice.resonators[k].y1;
        y2[k] = voice.resonators[k].y2;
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

    for (int32_t i = 0; i < count; ++i) {
        for (int32_t j = 0; j < kFormantSetValues; ++j) {
            current[j] = current[j] + delta[j];
        }
        const float x = frames[2 * i];
        const float e = noiseStep(seed, noise) * current[kAspiration] + current[kVoicing] * x;
        float s = resonatorStep(current[0], current[1], current[2], e, y1[0], y2[0]) +
                  resonatorStep(current[3], current[4], current[5], e, y1[1], y2[1]);
        const float u = noiseStep(seed, noise) * current[kFrication] + e - previousSource;
        previousSource = e;
        for (int32_t k = 2; k < kSpeechResonators; ++k) {
            s = resonatorStep(current[3 * k], current[3 * k + 1], current[3 * k + 2], u, y1[k], y2[k]) - s;
        }
        const float w = current[kBypass] * u - s;
        const float h1 = w - highpass1;
        highpass1 = highpass1 + 0.012f * h1;
        const float h2 = h1 - highpass2;
        highpass2 = highpass2 + 0.012f * h2;
        const float y = resonatorStep(out.a, out.b, out.c, h2, outY1, outY2) - h2;
        frames[2 * i] = y;
        frames[2 * i + 1] = y;
    }

    std::memcpy(&voice.currentSet, current, sizeof(current));
    for (int32_t k = 0; k < kSpeechResonators; ++k) {
        voice.resonators[k].y1 = y1[k];
        voice.resonators[k].y2 = y2[k];
    }
    voice.outputFilter.y1 = outY1;
    voice.outputFilter.y2 = outY2;
    voice.previousSource = previousSource;
    voice.speechNoiseSeed = seed;
    voice.speechNoiseState = noise;
    voice.highpass1 = highpass1;
    voice.highpass2 = highpass2;
}

}  // namespace zorvi
