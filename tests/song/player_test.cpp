/*
 * Plays small generated songs through a SongPlayer and reads its state and output after rendering.
 * PlayerRun turns a SongRecord into an image, opens it and starts playback; render() then moves
 * the sequencer's countdown on and hands back the frames. The expected counts rest on one ratio:
 * at 44100 Hz and 371519 us per quarter a pulse lasts 163839879 / 1280000 frames, just under 128,
 * so 1 pulse gives 127 whole frames, 128 give 16383 and 1280 give 163839.
 */
#include "audio/song/song_player.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "song/song_fixture.h"

namespace zorvi {
namespace {

// A loaded player as the shell prepares it: sample rate, open, reset,
// songLoaded, then play.
struct PlayerRun {
    // The image has to live as long as the player, whose song points into it once opened. A gtest
    // ASSERT cannot be used in a constructor, so a failed open is left in `opened` for the test to
    // assert; the player is then neither loaded nor playing.
    explicit PlayerRun(const SongRecord& song) : image(writeSongImage(song)) {
        player->sampleRate = 44100;
        // The same seed arguments in each run let two separate players be compared bit by bit.
        setSynthSeed(player->synth, true, 0);
        opened = openSong(*player, image.data(), image.size());
        if (!opened) return;
        resetSong(*player);
        player->songLoaded.store(1);
        playSong(*player);
    }
    std::vector<float> render(uint32_t frames) {
        // Two floats per frame, prefilled with NaN, so a frame that renderSong leaves unwritten
        // makes allNumbers and allZero fail.
        std::vector<float> out(2 * size_t(frames), std::numeric_limits<float>::quiet_NaN());
        renderSong(*player, out.data(), frames);
        return out;
    }
    std::vector<uint8_t> image;
    std::unique_ptr<SongPlayer> player = std::make_unique<SongPlayer>();
    bool opened = false;
};

SongRecord twoSteps(uint32_t firstPulse, uint32_t secondPulse) {
    SongRecord song = plainSong();
    song.channels[0].notes = {{firstPulse, 60, 100}, {secondPulse, 60, 0}};
    return song;
}

bool allZero(const std::vector<float>& frames) {
    for (float x : frames) {
        // -0.0 compares equal to 0.0, so the sign bit is tested as well.
        if (x != 0.0f || std::signbit(x)) return false;
    }
    return true;
}

bool allNumbers(const std::vector<float>& frames) {
    for (float x : frames) {
        if (!std::isfinite(x)) return false;
    }
    return true;
}

TEST(SongPlayer, FreshPlayerIsStoppedAndSilent) {
    auto player = std::make_unique<SongPlayer>();
    EXPECT_EQ(playerState(*player), PlayerState::stopped);
    EXPECT_FALSE(songIsLoaded(*player));
    playSong(*player);  // not loaded: nothing happens
    EXPECT_EQ(playerState(*player), PlayerState::stopped);
    std::vector<float> out(64, 1.0f);
    renderSong(*player, out.data(), 32);
    EXPECT_TRUE(allZero(out));
    renderSong(*player, nullptr, 32);  // no buffer: nothing at all
}

TEST(SongPlayer, FirstEventAtPulse1000StepsAtFrame0) {
    SongRecord song = twoSteps(1000, 1128);
    // plainSong puts its tempo entry at pulse 0, which would be a step of its own; moved here,
    // nothing is due before pulse 1000.
    song.tempo = {{1000, 371519}};
    PlayerRun run(song);
    ASSERT_TRUE(run.opened);
    EXPECT_EQ(playerState(*run.player), PlayerState::playing);
    EXPECT_EQ(run.player->sequencer.framesToNextStep, 0u);
    const std::vector<float> out = run.render(1);
    EXPECT_EQ(run.player->sequencer.currentPulse, 1000u);
    EXPECT_EQ(run.player->sequencer.framesToNextStep, 16383u - 1u);
    EXPECT_TRUE(allNumbers(out));
}

TEST(SongPlayer, PiecesEndExactlyAtEventTimes) {
    PlayerRun run(twoSteps(0, 1));
    ASSERT_TRUE(run.opened);
    // The first call steps pulse 0 and sets the countdown to 127; each call takes one frame off.
    // The 127th brings it to 0 and runs the next step before returning, so the pulse read ahead of
    // each call is still 0.
    for (int frame = 0; frame < 127; ++frame) {
        EXPECT_EQ(run.player->sequencer.currentPulse, 0u);
        run.render(1);
    }
    // Frame 127 begins pulse 1, the last event: finished in that call.
    EXPECT_EQ(run.player->sequencer.currentPulse, 1u);
    EXPECT_EQ(playerState(*run.player), PlayerState::finished);
    EXPECT_EQ(run.player->sequencer.framesToNextStep, kNoStep);
}

TEST(SongPlayer, SmallRenderMakesNoStep) {
    PlayerRun run(twoSteps(0, 128));
    ASSERT_TRUE(run.opened);
    run.render(8);
    EXPECT_EQ(run.player->sequencer.framesToNextStep, 16383u - 8u);
    run.render(100);
    EXPECT_EQ(run.player->sequencer.framesToNextStep, 16383u - 108u);
    EXPECT_EQ(run.player->sequencer.currentPulse, 0u);
}

TEST(SongPlayer, TwoProgramEventsOnOnePulseTakeTwoSteps) {
    SongRecord song = plainSong(3);
    song.channels[0].notes = {{0, 60, 100}, {256, 60, 0}};
    song.channels[0].programs = {{128, 1}, {128, 2}};
    PlayerRun run(song);
    ASSERT_TRUE(run.opened);
    run.render(16383);
    // The first program change ran at the end of that call; the second is
    // due 0 frames later.
    EXPECT_EQ(run.player->sequencer.currentPulse, 128u);
    EXPECT_EQ(run.player->sequencer.framesToNextStep, 0u);
    EXPECT_EQ(run.player->synth.channelControls[0][0], 1);
    run.render(1);
    EXPECT_EQ(run.player->synth.channelControls[0][0], 2);
    // 128 more pulses, to the release at 256, give 16383 again: the remainders of the two
    // intervals, 1264512 each, do not yet carry a frame.
    EXPECT_EQ(run.player->sequencer.framesToNextStep, 16383u - 1u);
}

// The sound output asks for whatever the play cursor freed: how the frames
// are split into calls must not change a single bit of them.
TEST(SongPlayer, OutputDoesNotDependOnHowCallsSplitTheFrames) {
    SongRecord song = plainSong(2);
    InstrumentRecord& saw = song.instruments[0];
    saw.voiceParams[kVoicePan] = 64;
    saw.voiceParams[kVoiceTranspose] = 64;
    setOscillatorBytes(saw.voiceParams, kVoiceOsc1,
                       {.waveform = kWaveTriSaw, .coarse = 64, .fine = 64, .shape = 127, .oscLevel = 80});
    setEnvelopeBytes(saw.voiceParams, kVoiceEnv1,
                     {.sustain = 127, .sustainRate = 64, .release = 40, .gain = 127});
    saw.channelParams[kChannelDryLevel] = 127;
    song.instruments[1] = saw;
    song.instruments[1].voiceParams[kVoiceOsc1 + kOscWaveform] = kWavePulse;
    song.channels[0].notes = {{0, 60, 100}, {40, 64, 90}, {41, 60, 0},
                              {90, 64, 0},  {90, 67, 80}, {200, 67, 0}};
    song.channels[0].programs = {{0, 0}, {90, 1}};
    song.channels[1].notes = {{13, 48, 70}, {150, 48, 0}};
    // The last event, at pulse 200, falls near frame 25600, so more than half of the comparison
    // covers the tail after the end.
    const uint32_t total = 60000;

    PlayerRun whole(song);
    ASSERT_TRUE(whole.opened);
    const std::vector<float> reference = whole.render(total);

    PlayerRun pieces(song);
    ASSERT_TRUE(pieces.opened);
    std::vector<float> split;
    const uint32_t sizes[] = {1, 7, 128, 333, 8, 4093, 16376};
    for (uint32_t done = 0, i = 0; done < total; ++i) {
        const uint32_t n = std::min(sizes[i % std::size(sizes)], total - done);
        const std::vector<float> part = pieces.render(n);
        split.insert(split.end(), part.begin(), part.end());
        done += n;
    }
    EXPECT_EQ(playerState(*pieces.player), PlayerState::finished);
    ASSERT_EQ(split.size(), reference.size());
    // Bytes are compared because float equality would accept 0.0 for -0.0. The allZero check below
    // rules out two silent runs agreeing.
    EXPECT_EQ(std::memcmp(split.data(), reference.data(), reference.size() * sizeof(float)), 0);
    EXPECT_FALSE(allZero(reference));
}

TEST(SongPlayer, FinishesInTheSameCallAndKeepsRendering) {
    PlayerRun run(twoSteps(0, 128));
    ASSERT_TRUE(run.opened);
    // The release is due at frame 16383, so the remaining 3617 frames of this call are rendered
    // after the last event.
    const std::vector<float> out = run.render(20000);
    EXPECT_EQ(playerState(*run.player), PlayerState::finished);
    EXPECT_TRUE(allNumbers(out));  // every frame written, the tail included
    const uint32_t before = run.player->synth.framesLeftInTick;
    run.render(1);
    EXPECT_NE(run.player->synth.framesLeftInTick, before);  // the synth still runs
    EXPECT_EQ(playerState(*run.player), PlayerState::finished);
}

TEST(SongPlayer, StopOutputsZerosWithoutAdvancingTheSynth) {
    PlayerRun run(twoSteps(0, 1280));
    ASSERT_TRUE(run.opened);
    run.render(1000);
    stopSong(*run.player);
    EXPECT_EQ(playerState(*run.player), PlayerState::stopped);
    auto before = std::make_unique<Synth>();
    // The whole object is copied as bytes, padding included, so memcmp can detect a changed field
    // without naming it. The countdown, too, must ignore the 500 silent frames.
    std::memcpy(static_cast<void*>(before.get()), &run.player->synth, sizeof(Synth));
    EXPECT_TRUE(allZero(run.render(500)));
    EXPECT_EQ(std::memcmp(before.get(), &run.player->synth, sizeof(Synth)), 0);
    EXPECT_EQ(run.player->sequencer.framesToNextStep, 163839u - 1000u);
}

TEST(SongPlayer, PlayRestartsAndCloseUnloads) {
    PlayerRun run(twoSteps(0, 128));
    ASSERT_TRUE(run.opened);
    run.render(20000);
    ASSERT_EQ(playerState(*run.player), PlayerState::finished);
    // Play works on a finished player without a new open or reset: the countdown goes from kNoStep
    // back to 0, due at once.
    playSong(*run.player);
    EXPECT_EQ(playerState(*run.player), PlayerState::playing);
    EXPECT_TRUE(songIsLoaded(*run.player));
    EXPECT_EQ(run.player->sequencer.framesToNextStep, 0u);
    run.render(1);
    EXPECT_EQ(run.player->sequencer.framesToNextStep, 16383u - 1u);
    closeSong(*run.player);
    EXPECT_FALSE(songIsLoaded(*run.player));
    EXPECT_EQ(playerState(*run.player), PlayerState::stopped);
    EXPECT_TRUE(allZero(run.render(64)));
}

TEST(SongPlayer, ResetHandsTheTextsToTheSpeechVoice) {
    SongRecord song = twoSteps(0, 128);
    song.speechTexts = {"!hEH_lOW ", "bAY "};
    PlayerRun run(song);
    ASSERT_TRUE(run.opened);
    // Compared as pointers: the speech voice reads the song's own text and holds no copy, so the
    // song has to outlive that use.
    EXPECT_EQ(run.player->synth.speechInstance.speechTexts[0], run.player->song.speechTexts[0]);
    EXPECT_STREQ(run.player->synth.speechInstance.speechTexts[1], "bAY ");
    EXPECT_EQ(run.player->synth.speechInstance.speechTexts[2], nullptr);
}

TEST(SongPlayer, RejectedImageLeavesItUnloaded) {
    SongRecord song = twoSteps(0, 128);
    song.globalParams.resize(16385);
    auto player = std::make_unique<SongPlayer>();
    player->sampleRate = 44100;
    const std::vector<uint8_t> image = writeSongImage(song);
    EXPECT_FALSE(openSong(*player, image.data(), image.size()));
    EXPECT_FALSE(songIsLoaded(*player));
}

// The shell calls play while the sound output's thread is already rendering
// the loaded, stopped player: render outputs silence until play has set
// everything up, then plays the song through.
TEST(SongPlayer, PlayWhileTheAudioThreadRenders) {
    const std::vector<uint8_t> image = writeSongImage(twoSteps(0, 64));
    auto player = std::make_unique<SongPlayer>();
    player->sampleRate = 44100;
    setSynthSeed(player->synth, true, 0);
    ASSERT_TRUE(openSong(*player, image.data(), image.size()));
    resetSong(*player);
    player->songLoaded.store(1, std::memory_order_release);

    std::atomic<bool> quit{false};
    std::atomic<bool> sawPlaying{false};
    // Only EXPECTs follow until the join: an ASSERT would return early, and destroying a joinable
    // std::thread terminates the process.
    std::thread audio([&] {
        std::vector<float> frames(2 * 256);
        while (!quit.load()) {
            renderSong(*player, frames.data(), 256);
            // Finished counts as well. The song ends inside a render call on this thread and the
            // state is read after that call, so the flag is set even if quit is already true.
            if (playerState(*player) != PlayerState::stopped) sawPlaying.store(true);
        }
    });
    playSong(*player);
    while (playerState(*player) == PlayerState::playing) std::this_thread::yield();
    quit.store(true);
    audio.join();
    EXPECT_TRUE(sawPlaying.load());
    EXPECT_EQ(playerState(*player), PlayerState::finished);
    // Read only after the join, since the audio thread updates the sequencer while it renders. 64
    // pulses last 8191 frames, or 32 calls of 256.
    EXPECT_EQ(player->sequencer.currentPulse, 64u);
}

}  // namespace
}  // namespace zorvi
