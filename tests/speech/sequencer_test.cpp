/*
 * Tests how phoneme text becomes a timed series of frames and blended target sets. The fixture
 * loads the text, and each update either advances the running frame or reads on in the text for
 * the next one. Most tests collect the frames and their lengths in updates, which depend on a
 * number before the name, the frame's duration and the updates per step. At the end of the text
 * reading returns to the start, so the expected counts also show where a pass ends. Wait markers
 * stop the reading until the matching note event arrives.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "audio/speech/formant.h"
#include "audio/speech/sequencer.h"
#include "audio/voice/math.h"
#include "speech/speech_fixture.h"

namespace zorvi {
namespace {

std::vector<int> frameNumbers(const std::vector<PlayedFrame>& played) {
    std::vector<int> numbers;
    for (const PlayedFrame& p : played) numbers.push_back(p.frame);
    return numbers;
}

TEST(Sequencer, DurationFactorsAndStepLengths) {
    const struct {
        const char* text;
        int frame;
        int updates;
    } cases[] = {
        {"4 ", kPauseFrame, 60},  // 4 x duration 5 = 20 steps of 3 updates
        {"q", 51, 3},             // duration 0 still lasts one step
        {"ah", 60, 18},           // duration 6
        {"4ah", 60, 72},
        {"0ah", 60, 18},         // 0 means 1
        {"x", kPauseFrame, 15},  // no name: one character of pause
    };
    for (const auto& c : cases) {
        auto voice = makeSpeechVoice({c.text});
        const auto played = playFrames(*voice, 400);
        // A second frame proves that the first one ended by itself and was not cut off by the
        // limit of 400 updates.
        ASSERT_GE(played.size(), 2u) << c.text;
        EXPECT_EQ(played[0].frame, c.frame) << c.text;
        EXPECT_EQ(played[0].updates, c.updates) << c.text;
    }
    auto pause = makeSpeechVoice({"4 "});
    speechUpdate(*pause);
    // The first update has already begun one of the 20 steps. The blend moves by one part in 60
    // per update, the whole length of the frame.
    EXPECT_EQ(pause->stepsLeft, 19);
    EXPECT_EQ(pause->blendStep, 1.0f / 60.0f);
}

TEST(Sequencer, NamesMatchInTableOrderWithoutRegardToCase) {
    // Longer names win over their beginnings: "sh" is one frame, not "s" and an unknown "h". In
    // "si" the "i" matches no name and becomes a pause, and a single name such as "j" can give
    // several frames.
    const struct {
        const char* text;
        std::vector<int> frames;
    } cases[] = {
        {"sil", {50}},
        {"SIL", {50}},
        {"sIl", {50}},
        {"sh", {55}},
        {"SH", {55}},
        {"s", {54}},
        {"sih", {54, 25}},
        {"si", {54, kPauseFrame}},
        {"j", {29, 30, 51, 30}},
        {"DHAX", {12, 51, 13, 0}},
        {"ngn", {38, 37}},
        {"x", {kPauseFrame}},
        {"4!", {kPauseFrame}},  // after a number a marker is an unknown character
    };
    for (const auto& c : cases) {
        auto voice = makeSpeechVoice({c.text});
        auto played = playFrames(*voice, 2000);
        // Cut at the return to the start, where the text is read again.
        std::vector<int> numbers = frameNumbers(played);
        // A list that is too short keeps its length and so fails the comparison below.
        numbers.resize(std::min(numbers.size(), c.frames.size()));
        EXPECT_EQ(numbers, c.frames) << c.text;
        EXPECT_FALSE(voice->waitNoteOn) << c.text;
    }
    auto unknown = makeSpeechVoice({"xah"});
    speechUpdate(*unknown);
    // An unknown character uses up only itself, so "ah" is still read next.
    EXPECT_EQ(unknown->textPos, unknown->textStart + 1);
}

TEST(Sequencer, ReturnToTheStartHasAOneUpdateFirstStep) {
    auto voice = makeSpeechVoice({"ah"});
    const auto played = playFrames(*voice, 60);
    // The 60 updates cover 18 + 16 + 16 = 50, so the third frame is complete when its length is
    // checked.
    ASSERT_GE(played.size(), 3u);
    EXPECT_EQ(played[0].updates, 18);
    EXPECT_EQ(played[1].frame, 60);
    EXPECT_EQ(played[1].updates, 16);  // 1 + 5 x 3
    EXPECT_EQ(played[2].updates, 16);
}

TEST(Sequencer, TextBeginningWithAMarkerPlaysOnePauseAtItsEnd) {
    auto voice = makeSpeechVoice({"!ah"});
    speechUpdate(*voice);
    EXPECT_TRUE(voice->waitNoteOn);
    speechNoteOn(*voice);
    const auto played = playFrames(*voice, 200);
    // After the pause the marker is read again and the list ends there; the update that reads it
    // is not counted.
    ASSERT_EQ(played.size(), 2u);
    EXPECT_EQ(played[0].frame, 60);
    EXPECT_EQ(played[1].frame, kPauseFrame);
    // The pause has duration 5, so its length is 1 + 4 * 3 = 13.
    EXPECT_EQ(played[1].updates, 13);  // factor 1, the first step one update
    EXPECT_TRUE(voice->waitNoteOn);
    EXPECT_EQ(voice->textPos, voice->textStart + 1);
}

TEST(Sequencer, DigitsBeforeTheEndPlayAPauseAndStopAtTheTerminator) {
    const char text[] = "ah4\0ZZZZ";  // what follows the terminator must not be read
    auto voice = makeSpeechVoice({text});
    // "ah" takes 18 updates and the pause 4 * 5 * 3 = 60; the one extra update starts the third
    // frame.
    const auto played = playFrames(*voice, 18 + 60 + 1);
    ASSERT_EQ(played.size(), 3u);
    EXPECT_EQ(played[1].frame, kPauseFrame);
    EXPECT_EQ(played[1].updates, 60);
    EXPECT_EQ(played[2].frame, 60);  // back at the start
}

TEST(Sequencer, BlendPositionsFollowTheRanks) {
    // "r" (frame 52, rank 10) then "l" (frame 34, rank 11): ranks close, so
    // the path is bent by 10 / 11.
    auto voice = makeSpeechVoice({"rl"});
    // "r" lasts exactly 33 updates, so the next update is the first of "l".
    const auto played = playFrames(*voice, 33);
    ASSERT_EQ(played.back().updates, 33);
    speechUpdate(*voice);
    EXPECT_EQ(voice->currentFrame, 34);
    // The position is the weight of the previous frame, and it falls to 0. After the first of 24
    // updates 23/24 = 0.958 is left, which the exponent 10/11 raises to about 0.962.
    const float t = 23.0f * (1.0f / 24.0f);
    EXPECT_TRUE(sameSet(voice->targetSet, blendFrames(*voice, 34, 52, exactPow(t, 10.0f / 11.0f))));
    for (int i = 0; i < 23; ++i) speechUpdate(*voice);
    EXPECT_TRUE(sameSet(voice->targetSet, blendFrames(*voice, 34, 34, 0.0f)));

    // The pause (rank 31) to "ah" (rank 2) switches at once.
    auto jump = makeSpeechVoice({"ah"});
    speechUpdate(*jump);
    EXPECT_EQ(jump->previousFrame, kPauseFrame);
    EXPECT_TRUE(sameSet(jump->targetSet, blendFrames(*jump, 60, 60, 0.0f)));
}

TEST(Sequencer, WaitsHoldTheTarget) {
    auto voice = makeSpeechVoice({"ah_eh"});
    const auto played = playFrames(*voice, 100);
    // The marker after "ah" ends the list, so "eh" has not started.
    ASSERT_EQ(played.size(), 1u);
    EXPECT_TRUE(voice->waitNoteOff);
    const FormantSet held = voice->targetSet;
    EXPECT_TRUE(sameSet(held, blendFrames(*voice, 60, 60, 0.0f)));
    for (int i = 0; i < 500; ++i) speechUpdate(*voice);
    EXPECT_TRUE(sameSet(voice->targetSet, held));
    speechNoteOn(*voice);  // a note on does not end a note-off wait
    speechUpdate(*voice);
    EXPECT_TRUE(sameSet(voice->targetSet, held));
    speechNoteOff(*voice);
    speechUpdate(*voice);
    EXPECT_EQ(voice->currentFrame, 16);
}

TEST(Sequencer, NoTextDoesNothingAndEmptyTextPlaysThePause) {
    auto none = makeSpeechVoice();
    EXPECT_EQ(none->textStart, nullptr);
    const FormantSet before = none->targetSet;
    for (int i = 0; i < 50; ++i) speechUpdate(*none);
    EXPECT_TRUE(sameSet(none->targetSet, before));
    // The slot still has its value from the set-up, so no frame was started.
    EXPECT_EQ(none->frameSlot, 4);

    auto empty = makeSpeechVoice({""});
    const auto played = playFrames(*empty, 100);
    ASSERT_GE(played.size(), 3u);
    for (const PlayedFrame& p : played) EXPECT_EQ(p.frame, kPauseFrame);
    // The first pause lasts 15 updates; later ones begin with the one-update step of a return to
    // the start.
    EXPECT_EQ(played[1].updates, 13);
}

TEST(Sequencer, ZeroTicksPerStepActsAsOne) {
    auto voice = makeSpeechVoice({"ah"});
    speechController(*voice, 4, 63);
    EXPECT_EQ(voice->ticksPerStep, 0);
    const auto played = playFrames(*voice, 20);
    ASSERT_GE(played.size(), 2u);
    // Duration 6 at one update per step. The finite check below would catch a blend step divided
    // by zero.
    EXPECT_EQ(played[0].updates, 6);
    const float* values = &voice->targetSet.resonators[0].a;
    for (int j = 0; j < kFormantSetValues; ++j) EXPECT_TRUE(std::isfinite(values[j])) << j;
}

TEST(Sequencer, SlowingDownInMidFrameKeepsTheResonatorsStable) {
    // "m" then "ng" blend (ranks equal) from bandwidth 40 toward 160; a longer
    // step in mid-frame must not carry the blend beyond the previous frame.
    auto voice = makeSpeechVoice({"mng"});
    playFrames(*voice, 24 + 5);
    ASSERT_EQ(voice->currentFrame, 38);
    speechController(*voice, 4, 127);
    // The weight of the previous frame must not exceed 1. The width is 160 - 120 * t, so beyond t
    // = 4/3 it would be negative and the pole radius above 1. As c is minus the squared radius, c
    // > -1 tests just that. The limit of 2000 ends the loop if the frame never changes.
    for (int i = 0; i < 2000 && voice->currentFrame == 38; ++i) {
        speechUpdate(*voice);
        for (const ResonatorCoeffs& k : voice->targetSet.resonators) {
            ASSERT_GT(k.c, -1.0f);  // pole radius below 1
        }
    }
}

}  // namespace
}  // namespace zorvi
