/*
 * Steps a speech voice through short texts and reads its fields after the calls. speechUpdate
 * advances the text by one tick; a "!" in it halts the voice until speechNoteOn and a "_" until
 * speechNoteOff. A wait flag goes up when an update reaches the marker, so a test has to update
 * before it sends the note. The note itself just clears the flag, and the next update plays on.
 * speechController sets text, speed and formant scale on the same voice.
 */
#include "audio/speech/speech_voice.h"

#include <gtest/gtest.h>

#include "audio/speech/formant.h"
#include "audio/speech/sequencer.h"
#include "speech/speech_fixture.h"

namespace zorvi {
namespace {

TEST(SpeechVoice, SetUpAndTexts) {
    auto voice = makeSpeechVoice({"ah", nullptr, "eh"});
    EXPECT_EQ(voice->formantScale, 1.0f);
    EXPECT_EQ(voice->ticksPerStep, 3);
    EXPECT_STREQ(voice->textStart, "ah");
    // Compares addresses, not contents: reading begins at the text's first character.
    EXPECT_EQ(voice->textPos, voice->textStart);
    EXPECT_EQ(voice->speechTexts[1], nullptr);
    EXPECT_STREQ(voice->speechTexts[2], "eh");
    // Controller 4 with an empty slot speaks the empty text.
    speechController(*voice, 4, 1);
    ASSERT_NE(voice->textStart, nullptr);
    EXPECT_STREQ(voice->textStart, "");
}

TEST(SpeechVoice, NoteOffDoesNotReleaseANoteOnWait) {
    auto voice = makeSpeechVoice({"!ah"});
    speechUpdate(*voice);
    ASSERT_TRUE(voice->waitNoteOn);
    speechNoteOff(*voice);
    EXPECT_TRUE(voice->waitNoteOn);
    speechNoteOn(*voice);
    EXPECT_FALSE(voice->waitNoteOn);
}

TEST(SpeechVoice, NoteOffReleasesANoteOffWait) {
    // The synth calls speechNoteOff for a note off, a note on of velocity 0
    // and controller 123 and above on the speech channel.
    auto voice = makeSpeechVoice({"_ah"});
    speechUpdate(*voice);
    ASSERT_TRUE(voice->waitNoteOff);
    // The wrong kind of note must leave the wait standing, the mirror of the "!" case above.
    speechNoteOn(*voice);
    EXPECT_TRUE(voice->waitNoteOff);
    speechNoteOff(*voice);
    EXPECT_FALSE(voice->waitNoteOff);
    speechUpdate(*voice);
    EXPECT_EQ(voice->currentFrame, 60);
}

TEST(SpeechVoice, TextControllerResetsButKeepsAPendingWait) {
    auto voice = makeSpeechVoice({"ah!oh", nullptr, "eh"});
    // "ah" lasts six steps of three ticks, so 18 updates use it up and the next one reaches the
    // "!".
    for (int i = 0; i < 18; ++i) speechUpdate(*voice);
    speechUpdate(*voice);
    ASSERT_TRUE(voice->waitNoteOn);
    speechController(*voice, 4, 2);
    EXPECT_STREQ(voice->textStart, "eh");
    EXPECT_EQ(voice->currentFrame, kPauseFrame);
    EXPECT_EQ(voice->previousFrame, kPauseFrame);
    // Current and target both become the pause set, so nothing of the old "ah" is left to glide
    // from.
    EXPECT_TRUE(sameSet(voice->currentSet, voice->targetSet));
    EXPECT_TRUE(sameSet(voice->targetSet, blendFrames(*voice, kPauseFrame, kPauseFrame, 0.0f)));
    EXPECT_TRUE(voice->waitNoteOn);
    // The kept wait still blocks the new text, so this update must not start "eh".
    speechUpdate(*voice);
    EXPECT_EQ(voice->currentFrame, kPauseFrame);
    speechNoteOn(*voice);
    speechUpdate(*voice);
    EXPECT_EQ(voice->currentFrame, 16);  // "eh", from the new text's start
}

TEST(SpeechVoice, TheSongsTextFollowsTheNotes) {
    auto voice =
        makeSpeechVoice({"!DHAX_ !kwIH_k !br4AH_UHn !fAA_ks !jAH_mps !OW!vER_ !DHAX_ !lEY!zIY_ !dAA_g "});
    EXPECT_TRUE(playFrames(*voice, 10).empty());
    ASSERT_TRUE(voice->waitNoteOn);
    const std::vector<std::vector<int>> syllables = {
        {12, 51, 13, 0},       // note on: "DHAX", held by "_"
        {kPauseFrame},         // note off: " ", then "!"
        {31, 32, 33, 63, 25},  // "kwIH"
        {31, 32, 33, kPauseFrame},
        {6, 7, 8, 52, 60},  // "br4AH"
    };
    for (size_t i = 0; i < syllables.size(); ++i) {
        if (i % 2 == 0) {
            speechNoteOn(*voice);
        } else {
            speechNoteOff(*voice);
        }
        std::vector<int> frames;
        for (const PlayedFrame& p : playFrames(*voice, 1000)) frames.push_back(p.frame);
        EXPECT_EQ(frames, syllables[i]) << i;
        // Stopping at a marker shows that 1000 updates were enough to play the syllable out.
        EXPECT_TRUE(voice->waitNoteOn || voice->waitNoteOff) << i;
    }
    EXPECT_TRUE(voice->waitNoteOff);  // "ah" with factor 4 is held
    EXPECT_EQ(voice->stepsLeft, 0);
}

TEST(SpeechVoice, SpeedController) {
    // The step length is the value less 63, and "ah" takes six steps: 70 gives 7 ticks and 6 * 7 =
    // 42 updates.
    const struct { int value, ticksPerStep, updates; } cases[] = {{70, 7, 42}, {66, 3, 18}, {127, 64, 384}};
    for (const auto& c : cases) {
        auto voice = makeSpeechVoice({"ah"});
        speechController(*voice, 4, c.value);
        EXPECT_EQ(voice->ticksPerStep, c.ticksPerStep);
        // One update more than expected, so that a frame held too long cannot pass.
        const auto played = playFrames(*voice, c.updates + 1);
        EXPECT_EQ(played[0].updates, c.updates) << c.value;
    }
}

TEST(SpeechVoice, FormantShiftTakesEffectAtTheNextUpdate) {
    auto plain = makeSpeechVoice({"ah"});
    auto same = makeSpeechVoice({"ah"});
    auto low = makeSpeechVoice({"ah"});
    speechController(*same, 5, 64);
    EXPECT_EQ(same->formantScale, 1.0f);
    const FormantSet before = low->targetSet;
    speechController(*low, 5, 0);
    // The scale is 2^((value - 64) / 128): 0 gives 2^-0.5, 64 gives 1 and 127 gives 2^(63/128),
    // about 1.4066.
    EXPECT_NEAR(low->formantScale, 0.70710678f, 1e-6f);
    // The controller stores just the scale; the target set is rebuilt by the next update.
    EXPECT_TRUE(sameSet(low->targetSet, before));
    speechUpdate(*plain);
    speechUpdate(*same);
    speechUpdate(*low);
    EXPECT_TRUE(sameSet(plain->targetSet, same->targetSet));
    EXPECT_FALSE(sameSet(plain->targetSet, low->targetSet));
    // Every frequency, the fixed ones too, is half an octave lower.
    const SpeechRates& rates = low->rates;
    const float f1 = 700.0f * low->formantScale;
    // The bandwidth stays at 60 while the frequency drops from 700 to about 495.
    EXPECT_EQ(low->targetSet.resonators[1].b, resonatorCoefficients(f1, 60, 1, rates).b);
    const float fixed = 6000.0f * low->formantScale;
    EXPECT_EQ(low->targetSet.resonators[6].b, resonatorCoefficients(fixed, 800, 1, rates).b);

    speechController(*low, 5, 127);
    EXPECT_NEAR(low->formantScale, 1.4066f, 1e-4f);
}

TEST(SpeechVoice, OtherControllersAndValuesDoNothing) {
    auto voice = makeSpeechVoice({"ah"});
    // Comparing the whole object catches a change to any field, including one added later.
    const std::unique_ptr<SpeechVoice> copy = std::make_unique<SpeechVoice>(*voice);
    for (int number : {1, 2, 3, 6, 7, 8, 123}) speechController(*voice, number, 10);
    // Just past the ends of the range: 127 and 0 are still accepted in the tests above.
    speechController(*voice, 4, 128);
    speechController(*voice, 5, -1);
    EXPECT_EQ(std::memcmp(voice.get(), copy.get(), sizeof(SpeechVoice)), 0);
}

}  // namespace
}  // namespace zorvi
