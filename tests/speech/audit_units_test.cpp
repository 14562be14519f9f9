// Bit-exact checks of the formant voice against plain transcriptions of its
// formulas: the blend of two frames into a formant set, and the per-pair
// render with its glide, noise order, resonator chain and output stages.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "audio/speech/formant.h"
#include "audio/speech/sequencer.h"
#include "unit_support.h"
#include "audio/speech/speech_voice.h"
#include "audio/voice/math.h"
#include "speech_fixture.h"

namespace zorvi {
namespace {

// The form matters because results are compared bit for bit: a * (1 - t) + b * t can round
// differently. At t = 0 it gives a, and t is the weight of b.
float lerp(float a, float b, float t) { return a + (b - a) * t; }

// A two-pole resonator: w sets the pole radius r through the exponential, f the pole angle. Since
// y = a*x + b*y1 + c*y2 settles at a*x / (1 - b - c), the factor (1 - b - c) makes the gain for a
// constant input equal to g, whatever f and w are.
ResonatorCoeffs referenceCoefficients(const SpeechVoice& v, float f, float w, float g) {
    const float r = exactExp(w * v.rates.minusPiOverRate);
    ResonatorCoeffs c;
    c.c = -(r * r);
    c.b = 2.0f * r * exactCos(f * v.rates.twoPiOverRate);
    c.a = (1.0f - c.b - c.c) * g;
    return c;
}

// Six units of level double or halve the gain and 70 is unity: level 64 gives 2^(-6/6) = 0.5.
float gainOf(float level) { return exp2((level - 70.0f) * 0.16666667f); }

// Levels are interpolated before they become gains, so a fade is even in level, not in amplitude.
// The voice's formant scale multiplies the frequencies but not the widths.
FormantSet referenceBlend(const SpeechVoice& v, int32_t fa, int32_t fb, float t) {
    const SpeechFrame& a = v.frames[fa];
    const SpeechFrame& b = v.frames[fb];
    const float s = v.formantScale;
    FormantSet set;
    set.resonators[0] = referenceCoefficients(v, lerp(a.nasalFreq, b.nasalFreq, t) * s, lerp(100, 100, t),
                                              gainOf(lerp(a.nasalLevel, b.nasalLevel, t)));
    set.resonators[1] =
        referenceCoefficients(v, lerp(a.f1Freq, b.f1Freq, t) * s, lerp(a.f1Width, b.f1Width, t),
                              gainOf(lerp(a.f1Level, b.f1Level, t)));
    set.resonators[2] =
        referenceCoefficients(v, lerp(a.f2Freq, b.f2Freq, t) * s, lerp(a.f2Width, b.f2Width, t),
                              gainOf(lerp(a.f2Level, b.f2Level, t)));
    set.resonators[3] =
        referenceCoefficients(v, lerp(a.f3Freq, b.f3Freq, t) * s, lerp(a.f3Width, b.f3Width, t),
                              gainOf(lerp(a.f3Level, b.f3Level, t)));
    // From here on the frequencies and widths are constants and only the levels come from the
    // frames; resonators 5 and 6 share one level.
    set.resonators[4] = referenceCoefficients(v, lerp(3200, 3200, t) * s, lerp(200, 200, t),
                                              gainOf(lerp(a.f4Level, b.f4Level, t)));
    set.resonators[5] = referenceCoefficients(v, lerp(4000, 4000, t) * s, lerp(500, 500, t),
                                              gainOf(lerp(a.highLevel, b.highLevel, t)));
    set.resonators[6] = referenceCoefficients(v, lerp(6000, 6000, t) * s, lerp(800, 800, t),
                                              gainOf(lerp(a.highLevel, b.highLevel, t)));
    set.voicingGain = gainOf(lerp(a.voicingLevel, b.voicingLevel, t));
    set.aspirationGain = gainOf(lerp(a.aspirationLevel, b.aspirationLevel, t));
    set.fricationGain = gainOf(lerp(a.fricationLevel, b.fricationLevel, t));
    set.bypassGain = gainOf(lerp(a.bypassLevel, b.bypassLevel, t));
    return set;
}

TEST(AuditFormant, BlendMatchesTheFormulasBitForBit) {
    auto voice = makeSpeechVoice();
    const int32_t pairs[][2] = {{60, 18}, {36, 54}, {12, 51}, {38, 63}, {9, 10}};
    for (const float scale : {1.0f, 0.70710677f, 1.4066f}) {
        voice->formantScale = scale;
        for (const auto& p : pairs) {
            for (const float t : {0.0f, 0.125f, 0.37f, 0.9f, 1.0f}) {
                const FormantSet got = blendFrames(*voice, p[0], p[1], t);
                const FormantSet want = referenceBlend(*voice, p[0], p[1], t);
                // Both sets are read as flat float arrays: three coefficients for each of seven
                // resonators in values 0 to 20, then the four gains in 21 to 24.
                float g[kFormantSetValues], w[kFormantSetValues];
                std::memcpy(g, &got, sizeof g);
                std::memcpy(w, &want, sizeof w);
                for (int j = 0; j < kFormantSetValues; ++j) {
                    ASSERT_EQ(bitsOf(g[j]), bitsOf(w[j]))
                        << p[0] << "/" << p[1] << " t " << t << " value " << j;
                }
            }
        }
    }
}

// The state the reference carries from tick to tick, apart from the voice under test. Only the
// current set and the seed are copied from the voice; the filter memories and the noise start at
// zero, which relies on a freshly made voice.
struct RenderRef {
    float current[kFormantSetValues];
    float y1[7], y2[7];
    float outY1, outY2, previousSource, noise, hp1, hp2;
    uint32_t seed;
};

// The top 23 bits of the seed become the mantissa of a float in [2, 4), so v - 3 lies in [-1, 1).
// The 0.75 feedback can raise the sum to at most 4 in size, which the factor 0.25 brings back to
// 1. From seed 0 and noise 0, the first v - 3 is about -0.57735 and the result -0.144338.
float refNoise(RenderRef& r) {
    r.seed = r.seed * 196314165u + 907633515u;
    const uint32_t bits = (r.seed >> 9) | 0x40000000u;
    float v;
    std::memcpy(&v, &bits, sizeof v);
    r.noise = (v - 3.0f) + 0.75f * r.noise;
    return 0.25f * r.noise;
}

float refResonator(const float* c, float x, float& y1, float& y2) {
    const float y = c[2] * y2 + c[1] * y1 + c[0] * x;
    y2 = y1;
    y1 = y;
    return y;
}

TEST(AuditFormant, RenderMatchesTheFormulasBitForBit) {
    auto voice = makeSpeechVoice();
    // Two frames to blend and a flag: 1 renders a single pair, 0 renders 128.
    const int32_t targets[][3] = {{60, 40, 0}, {54, 60, 1}, {36, 54, 0}, {12, 36, 1}, {60, 12, 0}};
    RenderRef r{};
    std::memcpy(r.current, &voice->currentSet, sizeof r.current);
    r.seed = voice->speechNoiseSeed;
    uint32_t signal = 1234u;
    for (int tick = 0; tick < 5; ++tick) {
        voice->targetSet = blendFrames(*voice, targets[tick][0], targets[tick][1], 0.3f);
        const int32_t count = targets[tick][2] ? 1 : 128;
        std::vector<float> buf(2 * static_cast<size_t>(count));
        for (float& x : buf) {
            signal = signal * 1664525u + 1013904223u;
            x = static_cast<float>(static_cast<int32_t>(signal)) * 0x1p-31f * 0.6f;
        }
        // The render overwrites its input, so the reference needs its own copy.
        std::vector<float> expected = buf;
        float target[kFormantSetValues], delta[kFormantSetValues];
        std::memcpy(target, &voice->targetSet, sizeof target);
        const float inv = 1.0f / static_cast<float>(count);
        // The step is added before a pair is computed, so pair i uses (i + 1) / count of the way
        // and the last pair reaches the target, up to rounding.
        for (int j = 0; j < kFormantSetValues; ++j) delta[j] = (target[j] - r.current[j]) * inv;
        const float out[3] = {voice->outputCoeffs.a, voice->outputCoeffs.b, voice->outputCoeffs.c};
        for (int32_t i = 0; i < count; ++i) {
            for (int j = 0; j < kFormantSetValues; ++j) r.current[j] = r.current[j] + delta[j];
            const float x = expected[2 * i];
            // Each pair draws noise twice, here and for u. Both draws advance the same seed and
            // filter, so exchanging them would change both signals.
            const float e = refNoise(r) * r.current[22] + r.current[21] * x;
            float s = refResonator(&r.current[0], e, r.y1[0], r.y2[0]);
            s = s + refResonator(&r.current[3], e, r.y1[1], r.y2[1]);
            const float u = refNoise(r) * r.current[23] + e - r.previousSource;
            r.previousSource = e;
            // The sign alternates along the chain: after k = 6, s is r6 - r5 + r4 - r3 + r2 minus
            // the sum of the first two resonators.
            for (int k = 2; k < 7; ++k) s = refResonator(&r.current[3 * k], u, r.y1[k], r.y2[k]) - s;
            const float w = r.current[24] * u - s;
            // Each stage subtracts a slow follower that moves 1.2 % of the way per pair, which
            // removes a constant offset. The difference is taken before the follower moves.
            const float h1 = w - r.hp1;
            r.hp1 = r.hp1 + 0.012f * h1;
            const float h2 = h1 - r.hp2;
            r.hp2 = r.hp2 + 0.012f * h2;
            const float y = refResonator(out, h2, r.outY1, r.outY2) - h2;
            expected[2 * i] = y;
            expected[2 * i + 1] = y;
        }
        speechRender(*voice, buf.data(), count);
        for (size_t i = 0; i < buf.size(); ++i) {
            ASSERT_EQ(bitsOf(buf[i]), bitsOf(expected[i])) << "tick " << tick << " value " << i;
        }
        float current[kFormantSetValues];
        std::memcpy(current, &voice->currentSet, sizeof current);
        // The set must equal the accumulated sum, not the exact target, because the next glide
        // starts from its rounding remainder.
        for (int j = 0; j < kFormantSetValues; ++j) ASSERT_EQ(bitsOf(current[j]), bitsOf(r.current[j]));
    }
    // The five ticks hold 3 * 128 + 2 = 386 pairs, so equal seeds mean that both sides made 772
    // draws.
    EXPECT_EQ(voice->speechNoiseSeed, r.seed);
}

}  // namespace
}  // namespace zorvi
