#include "audio/speech/formant.h"
#include "audio/speech/sequencer.h"

#include <gtest/gtest.h>

#include <cmath>

#include "speech/speech_fixture.h"

namespace zorvi {
namespace {

TEST(Formant, LevelToGainFigures) {
    EXPECT_EQ(levelToGain(70), 1.0f);
    const struct {
        float level, gain;
    } cases[] = {{64, 0.5f}, {62, 0.39685f}, {0, 0.00030760f}, {-16, 0.000048444f}};
    for (const auto& c : cases) EXPECT_NEAR(levelToGain(c.level), c.gain, c.gain * 1e-4f) << c.level;
}

TEST(Formant, OutputFilterAt44100PassesDcWithGainOne) {
    auto voice = makeSpeechVoice();
    const ResonatorCoeffs& k = voice->outputCoeffs;
    EXPECT_NEAR(k.a, 3.547698f, 2e-6f);
    EXPECT_NEAR(k.b, -0.208269f, 1e-6f);
    EXPECT_NEAR(k.c, -0.565580f, 1e-6f);
    EXPECT_EQ(voice->outputFilter.coeffs, &voice->outputCoeffs);
    // Output minus input of the resonator fed a constant.
    float y1 = 0, y2 = 0, y = 0;
    for (int i = 0; i < 200; ++i) {
        y = k.c * y2 + k.b * y1 + k.a * 1.0f;
        y2 = y1;
        y1 = y;
    }
    EXPECT_NEAR(y - 1.0f, 1.0f, 1e-5f);
}

TEST(Formant, NoiseFromZeroState) {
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
    for (int k = 0; k < kSpeechResonators; ++k) {
        EXPECT_EQ(voice->resonators[k].coeffs, &voice->currentSet.resonators[k]);
    }
    const FormantSet before = voice->currentSet;
    std::vector<float> buf(256, 0.5f);
    speechRender(*voice, buf.data(), 128);
    EXPECT_TRUE(sameSet(voice->currentSet, before));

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
    voice->targetSet = blendFrames(*voice, 60, 60, 0.0f);
    float pair[2] = {0.3f, 0.0f};
    speechRender(*voice, pair, 1);
    float current[kFormantSetValues], target[kFormantSetValues];
    std::memcpy(current, &voice->currentSet, sizeof(current));
    std::memcpy(target, &voice->targetSet, sizeof(target));
    for (int j = 0; j < kFormantSetValues; ++j) {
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
        speechUpdate(*a);
        speechUpdate(*b);
        for (int i = 0; i < frames; ++i) {
            const float x = std::sin(0.05f * float(tick * frames + i));
            bufA[2 * i] = bufB[2 * i] = x;
            bufA[2 * i + 1] = 0.0f;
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
    EXPECT_GT(energy, 0.0f);
}

}  // namespace
}  // namespace zorvi
