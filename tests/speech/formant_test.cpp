/*
 * Tests the formant synthesis from single levels and noise values up to whole rendered ticks. A
 * fixture voice gets a target set blended from two frames, and the render then glides its current
 * set there while it filters interleaved pairs in place. Known values and general properties come
 * first, then recorded figures and a plain scalar render, which are compared bit for bit. Filter
 * memories, noise seed and current set carry over between renders, so the order of ticks is part
 * of each expected result.
 */
#include "audio/speech/formant.h"
#include "audio/speech/sequencer.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "speech/speech_fixture.h"
#include "unit_support.h"

namespace zorvi {
namespace {

TEST(Formant, LevelToGainFigures) {
    // Level 70 must give exactly 1, since 2 to the power 0 needs no rounding; the other levels are
    // compared with a tolerance.
    EXPECT_EQ(levelToGain(70), 1.0f);
    const struct {
        float level, gain;
    } cases[] = {{64, 0.5f}, {62, 0.39685f}, {0, 0.00030760f}, {-16, 0.000048444f}};
    // The tolerance is relative because the gains span four orders of magnitude: an absolute one
    // that suits 0.5 would accept nearly anything for level -16.
    for (const auto& c : cases) EXPECT_NEAR(levelToGain(c.level), c.gain, c.gain * 1e-4f) << c.level;
}

TEST(Formant, OutputFilterAt44100PassesDcWithGainOne) {
    auto voice = makeSpeechVoice();
    // For a constant input the resonator settles at a / (1 - b - c) = 3.547698 / 1.773849 = 2. The
    // output stage subtracts its input, which leaves a gain of 1.
    const ResonatorCoeffs& k = voice->outputCoeffs;
    EXPECT_NEAR(k.a, 3.547698f, 2e-6f);
    EXPECT_NEAR(k.b, -0.208269f, 1e-6f);
    EXPECT_NEAR(k.c, -0.565580f, 1e-6f);
    // The filter points at coefficients inside the same voice, so a plain copy of the struct would
    // still point into the original.
    EXPECT_EQ(voice->outputFilter.coeffs, &voice->outputCoeffs);
    // Output minus input of the resonator fed a constant.
    float y1 = 0, y2 = 0, y = 0;
    // The pole radius is the square root of 0.56558, about 0.75, so after 200 steps nothing
    // measurable is left of the start.
    for (int i = 0; i < 200; ++i) {
        y = k.c * y2 + k.b * y1 + k.a * 1.0f;
        y2 = y1;
        y1 = y;
    }
    EXPECT_NEAR(y - 1.0f, 1.0f, 1e-5f);
}

TEST(Formant, NoiseFromZeroState) {
    // Seed and filter state are both 0 here. The second value shows the feedback: 0.75 * -0.144338
    // = -0.108253, plus a quarter of the new draw, gives -0.050765.
    SpeechVoice voice{};
    const float expected[4] = {-0.144338f, -0.050765f, 0.190543f, 0.375323f};
    for (float e : expected) EXPECT_NEAR(speechNoise(voice), e, 1e-6f);
}

TEST(Formant, AfterResetRendersLeaveTheSetAndThePauseIsSilent) {
    auto voice = makeSpeechVoice();
    EXPECT_TRUE(sameSet(voice->currentSet, voice->targetSet));
    EXPECT_EQ(voice->currentFrame, kPauseFrame);
    EXPECT_EQ(voice->previousFrame, kPauseFrame);
    EXPECT_EQ(voice->frameSlot, 4);
    // The resonators read their coefficients through pointers into the current set, so a change to
    // that set reaches them without a further copy.
    for (int k = 0; k < kSpeechResonators; ++k) {
        EXPECT_EQ(voice->resonators[k].coeffs, &voice->currentSet.resonators[k]);
    }
    // Current and target sets are equal, so each glide step is 0 and the set must keep its exact
    // bits even though the input is not silent.
    const FormantSet before = voice->currentSet;
    std::vector<float> buf(256, 0.5f);
    speechRender(*voice, buf.data(), 128);
    EXPECT_TRUE(sameSet(voice->currentSet, before));

    // A gain made from a level never becomes exactly 0, so silence means a small bound: 0.0004
    // corresponds to a level of about 2.3, and level 0 gives 0.0003076.
    const FormantSet& pause = voice->currentSet;
    for (float g : {pause.voicingGain, pause.aspirationGain, pause.fricationGain, pause.bypassGain})
        EXPECT_LT(g, 0.0004f);
    const SpeechFrame& f = voice->frames[kPauseFrame];
    for (float level : {f.f1Level, f.f2Level, f.f3Level, f.f4Level, f.nasalLevel, f.highLevel})
        EXPECT_LT(levelToGain(level), 0.0004f);
}

TEST(Formant, RenderGlidesToTheTargetWithinTheTick) {
    auto voice = makeSpeechVoice();
    voice->formantScale = 1.0f;
    // The formant scale is set first because the blend reads it from the voice. A frame blended
    // with itself at position 0 is that frame alone.
    voice->targetSet = blendFrames(*voice, 60, 60, 0.0f);
    float pair[2] = {0.3f, 0.0f};
    speechRender(*voice, pair, 1);
    float current[kFormantSetValues], target[kFormantSetValues];
    std::memcpy(current, &voice->currentSet, sizeof(current));
    std::memcpy(target, &voice->targetSet, sizeof(target));
    for (int j = 0; j < kFormantSetValues; ++j) {
        // Adding the difference to the start can miss the target by a rounding error, so the test
        // allows 1e-6, scaled up for values above 1.
        EXPECT_NEAR(current[j], target[j], 1e-6f * std::max(1.0f, std::fabs(target[j]))) << j;
    }

    // Over a longer tick it arrives at the last pair.
    auto other = makeSpeechVoice();
    other->targetSet = blendFrames(*other, 60, 60, 0.0f);
    std::vector<float> buf(2 * 128, 0.0f);
    speechRender(*other, buf.data(), 128);
    EXPECT_NEAR(other->currentSet.voicingGain, other->targetSet.voicingGain, 1e-6f);
    EXPECT_NEAR(other->currentSet.resonators[2].b, other->targetSet.resonators[2].b, 1e-5f);

    // Count 0 changes nothing.
    const FormantSet kept = other->currentSet;
    // With no pairs there is no step size to compute, as 1 / count has no finite value; the set
    // must stay bit for bit as it was.
    speechRender(*other, buf.data(), 0);
    EXPECT_TRUE(sameSet(other->currentSet, kept));
}

TEST(Formant, RightInputIgnoredAndBothOutputsEqual) {
    auto a = makeSpeechVoice({"ah"});
    auto b = makeSpeechVoice({"ah"});
    speechNoteOn(*a);
    speechNoteOn(*b);
    const int frames = 128;
    std::vector<float> bufA(2 * frames), bufB(2 * frames);
    float energy = 0.0f;
    for (int tick = 0; tick < 8; ++tick) {
        // The update comes before the render because it sets the target set towards which the
        // render glides.
        speechUpdate(*a);
        speechUpdate(*b);
        for (int i = 0; i < frames; ++i) {
            const float x = std::sin(0.05f * float(tick * frames + i));
            bufA[2 * i] = bufB[2 * i] = x;
            bufA[2 * i + 1] = 0.0f;
            // The right inputs run from 1 down to -126, far louder than the sine, so even a slight
            // leak into the output would make the two buffers differ.
            bufB[2 * i + 1] = 1.0f - float(i);
        }
        speechRender(*a, bufA.data(), frames);
        speechRender(*b, bufB.data(), frames);
        ASSERT_EQ(bufA, bufB);
        for (int i = 0; i < frames; ++i) {
            ASSERT_EQ(bufA[2 * i], bufA[2 * i + 1]);
            ASSERT_TRUE(std::isfinite(bufA[2 * i]));
            energy += bufA[2 * i] * bufA[2 * i];
        }
    }
    // Two silent voices would also pass the equality checks, so some output is required.
    EXPECT_GT(energy, 0.0f);
}

// Recorded formant sets of blends between frames of different kinds (vowel
// and pause, nasal and fricative, voiced stop and glottal stop, ...) at
// several positions and formant shifts: resonator coefficients and gains.
TEST(Formant, BlendsReproduceTheirRecordedSets) {
    // The scale is part of a case because it moves the resonator frequencies, while widths and
    // gains do not depend on it. That is why value 20, set by a fixed width, is the same in all
    // six cases.
    struct Case {
        int32_t a, b;
        float t, scale;
        std::array<float, 6> figures;  // set values 1, 5, 10, 20, 21 and 24
    };
    // The first case shows that levels are blended, not gains. Frame 60 has voicing level 62, as
    // the last case's 0.39685 shows; falling to 0 at position 0.37 it becomes 39.06, and 2^((39.06
    // - 70) / 6) = 0.02803 is the recorded value 21. Mixing the gains would give about 0.25.
    const Case cases[] = {
        {60,
         18,
         0.37f,
         1.0f,
         {0x1.fbfd4ep+0f, -0x1.fba44ep-1f, 0x1.dac338p+0f, -0x1.c8d84cp-1f, 0x1.cb500cp-6f, 0x1.1f59a4p-15f}},
        {36,
         54,
         0.125f,
         1.0f,
         {0x1.fbbcf6p+0f, -0x1.fba44ep-1f, 0x1.e14b68p+0f, -0x1.c8d84cp-1f, 0x1.4bfdaep-3f, 0x1.1f59a4p-15f}},
        {12,
         51,
         0.9f,
         1.4066f,
         {0x1.fb9f1cp+0f, -0x1.fba44ep-1f, 0x1.b9577ep+0f, -0x1.c8d84cp-1f, 0x1.2cf0b8p-2f, 0x1.428a2ap-14f}},
        {38,
         63,
         0.37f,
         0.70710677f,
         {0x1.fc171ap+0f, -0x1.f71b0ap-1f, 0x1.eb884ap+0f, -0x1.c8d84cp-1f, 0x1.888838p-3f, 0x1.1f59a4p-15f}},
        {9,
         10,
         1.0f,
         1.0f,
         {0x1.fbfd4ep+0f, -0x1.fba44ep-1f, 0x1.d93c3ap+0f, -0x1.c8d84cp-1f, 0x1.428a2ap-12f,
          0x1.1f59a4p-15f}},
        {60,
         18,
         0.0f,
         1.4066f,
         {0x1.fb9f1cp+0f, -0x1.fba44ep-1f, 0x1.bc4caap+0f, -0x1.c8d84cp-1f, 0x1.965feap-2f, 0x1.1f59a4p-15f}},
    };
    auto voice = makeSpeechVoice();
    for (const Case& c : cases) {
        voice->formantScale = c.scale;
        const FormantSet set = blendFrames(*voice, c.a, c.b, c.t);
        float values[kFormantSetValues];
        std::memcpy(values, &set, sizeof values);
        const std::vector<float> got = valuesAt(values, {1, 5, 10, 20, 21, 24});
        EXPECT_TRUE(sameBits(got, c.figures)) << "frames " << c.a << "/" << c.b << " at " << c.t << " scale "
                                              << c.scale << ": " << hexFloats(got);
    }
}

// The render one value at a time, as the voice's equations read: the
// reference for speechRender, which runs the resonators side by side.
void renderOneAtATime(SpeechVoice& voice, float* frames, int32_t count) {
    // The set is unpacked into a flat array: resonator k has its a, b and c at 3k, 3k + 1 and 3k +
    // 2, and the four gains follow from 21.
    float current[kFormantSetValues], target[kFormantSetValues], delta[kFormantSetValues];
    std::memcpy(current, &voice.currentSet, sizeof(current));
    std::memcpy(target, &voice.targetSet, sizeof(target));
    const float inv = 1.0f / float(count);
    for (int32_t j = 0; j < kFormantSetValues; ++j) delta[j] = (target[j] - current[j]) * inv;
    // Coefficients are passed in rather than read through the resonator's pointer, because they
    // change with each pair and the voice's own set is written back only after the loop.
    const auto resonate = [](float a, float b, float c, float x, float& y1, float& y2) {
        const float y = c * y2 + b * y1 + a * x;
        y2 = y1;
        y1 = y;
        return y;
    };
    const ResonatorCoeffs out = voice.outputCoeffs;
    for (int32_t i = 0; i < count; ++i) {
        for (int32_t j = 0; j < kFormantSetValues; ++j) current[j] = current[j] + delta[j];
        Resonator* r = voice.resonators;
        // This draw must come before the one for u below, as both advance the voice's single noise
        // generator.
        const float e = speechNoise(voice) * current[22] + current[21] * frames[2 * i];
        // The two calls may run in either order, since each touches only the memories of its own
        // resonator.
        float s = resonate(current[0], current[1], current[2], e, r[0].y1, r[0].y2) +
                  resonate(current[3], current[4], current[5], e, r[1].y1, r[1].y2);
        const float u = speechNoise(voice) * current[23] + e - voice.previousSource;
        // Stored only after u has used the old value, which makes u a difference between
        // successive pairs, plus noise.
        voice.previousSource = e;
        for (int32_t k = 2; k < kSpeechResonators; ++k)
            s = resonate(current[3 * k], current[3 * k + 1], current[3 * k + 2], u, r[k].y1, r[k].y2) - s;
        const float w = current[24] * u - s;
        const float h1 = w - voice.highpass1;
        voice.highpass1 = voice.highpass1 + 0.012f * h1;
        const float h2 = h1 - voice.highpass2;
        voice.highpass2 = voice.highpass2 + 0.012f * h2;
        const float y = resonate(out.a, out.b, out.c, h2, voice.outputFilter.y1, voice.outputFilter.y2) - h2;
        frames[2 * i] = frames[2 * i + 1] = y;
    }
    // The next tick glides from here, so the accumulated values are kept, including their
    // rounding, instead of a copy of the target.
    std::memcpy(&voice.currentSet, current, sizeof(current));
}

// Glides between random frames over ticks of many lengths, loud inputs that
// drive the states far: the outputs and every state of the voice as the
// one-at-a-time render gives them.
TEST(Formant, RenderMatchesTheOneAtATimeRender) {
    auto voice = makeSpeechVoice();
    auto reference = makeSpeechVoice();
    uint32_t rng = 99;
    const auto next = [&rng] { return rng = rng * 1664525u + 1013904223u; };
    // The lengths mix single pairs, odd counts and powers of two. Seven lengths against a loud
    // tick in every three means that each length meets both loudness levels within 21 ticks.
    const int32_t counts[] = {1, 2, 5, 64, 128, 131, 280};
    for (int32_t tick = 0; tick < 60; ++tick) {
        voice->targetSet = blendFrames(*voice, int32_t(next() % kSpeechFrameCount),
                                       int32_t(next() % kSpeechFrameCount), float(next() % 100) / 100.0f);
        // The target is copied, not blended again: the draws advance the generator, and C++ does
        // not fix the order in which the three arguments are evaluated. The copy gives both voices
        // the same set.
        reference->targetSet = voice->targetSet;
        const int32_t count = counts[tick % 7];
        const float scale = tick % 3 == 0 ? 40.0f : 0.6f;
        std::vector<float> buf = testSignal(2 * count, 77u + uint32_t(tick), scale), expected = buf;
        speechRender(*voice, buf.data(), count);
        renderOneAtATime(*reference, expected.data(), count);
        ASSERT_TRUE(sameBits(buf, expected)) << "tick " << tick;
        ASSERT_TRUE(sameSet(voice->currentSet, reference->currentSet)) << "tick " << tick;
        for (int32_t k = 0; k < kSpeechResonators; ++k) {
            ASSERT_EQ(std::bit_cast<uint32_t>(voice->resonators[k].y1),
                      std::bit_cast<uint32_t>(reference->resonators[k].y1));
            ASSERT_EQ(std::bit_cast<uint32_t>(voice->resonators[k].y2),
                      std::bit_cast<uint32_t>(reference->resonators[k].y2));
        }
        // States are compared as well as outputs, since a deviation in a filter memory may be
        // rounded away in this tick and surface only in a later one.
        const float states[][2] = {{voice->previousSource, reference->previousSource},
                                   {voice->speechNoiseState, reference->speechNoiseState},
                                   {voice->highpass1, reference->highpass1},
                                   {voice->highpass2, reference->highpass2},
                                   {voice->outputFilter.y1, reference->outputFilter.y1},
                                   {voice->outputFilter.y2, reference->outputFilter.y2}};
        for (const auto& st : states)
            ASSERT_EQ(std::bit_cast<uint32_t>(st[0]), std::bit_cast<uint32_t>(st[1])) << "tick " << tick;
        ASSERT_EQ(voice->speechNoiseSeed, reference->speechNoiseSeed);
    }
}

// Recorded outputs of renders that glide between targets, in ticks of 128
// pairs and of one pair: the glide, the noise order, the resonator chain and
// the output stages.
TEST(Formant, RenderReproducesItsRecordedOutputs) {
    // The voice is kept through all five ticks, so each recorded value also depends on the ticks
    // before it.
    auto voice = makeSpeechVoice();
    const int32_t targets[][3] = {{60, 40, 128}, {54, 60, 1}, {36, 54, 128}, {12, 36, 1}, {60, 12, 128}};
    std::vector<float> got;
    for (int tick = 0; tick < 5; ++tick) {
        voice->targetSet = blendFrames(*voice, targets[tick][0], targets[tick][1], 0.3f);
        const int32_t count = targets[tick][2];
        std::vector<float> buf = testSignal(2 * count, 1234u + uint32_t(tick), 0.6f);
        speechRender(*voice, buf.data(), count);
        got.push_back(buf[0]);
        // This is the right value of the last pair. In a tick of one pair it belongs to the same
        // pair as the first value, so those figures appear twice in a row.
        got.push_back(buf[2 * size_t(count) - 1]);
    }
    const std::array<float, 10>
        figures = {0x1.4d0942p-26f, 0x1.2b7772p-5f,  0x1.8adcbp-5f,   0x1.8adcbp-5f,
                   0x1.910612p-5f,  -0x1.453334p-8f, -0x1.d85438p-8f, -0x1.d85438p-8f,
                   -0x1.2dc994p-7f, -0x1.28018cp-9f};  // the first and the last value of each tick
    EXPECT_TRUE(sameBits(got, figures)) << "renders: " << hexFloats(got);
}

}  // namespace
}  // namespace zorvi
