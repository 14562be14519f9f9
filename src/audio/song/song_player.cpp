/*
 * Plays a song by cutting each audio request at the frames where events fall due: the synth
 * renders up to the next step, stepSong feeds it that step's messages, and rendering goes on.
 * renderSong drives this on the audio thread, while playSong, stopSong and closeSong steer it
 * through two atomics, state and songLoaded. The caller opens, resets and marks the song loaded
 * before playSong has any effect.
 */
#include "audio/song/song_player.h"

#include <cstring>

#include "audio/synth/master_section.h"
#include "audio/synth/messages.h"

namespace zorvi {

namespace {

void setState(SongPlayer& player, PlayerState state) {
    player.state.store(uint32_t(state), std::memory_order_release);
}

}  // namespace

bool openSong(SongPlayer& player, const uint8_t* image, size_t size) {
    return openSongLayout(player.song, image, size);
}

void resetSong(SongPlayer& player) {
    initSequencer(player.sequencer, player.song, player.sampleRate);
    if (player.sampleRate != 0) {
        initSynth(player.synth, player.song.bank, player.sampleRate);
        setGlobals(player.synth, player.song.globals);
        setSynthSpeechTexts(player.synth, player.song.speechTexts);
    }
}

void playSong(SongPlayer& player) {
    if (player.songLoaded.load(std::memory_order_acquire) == 0 || player.sampleRate == 0) return;
    stopSong(player);
    resetSong(player);
    player.songLoaded.store(0, std::memory_order_relaxed);
    // Release: whoever sees playing also sees songLoaded cleared, and reads
    // songLoaded again before trusting the playback fields.
    setState(player, PlayerState::playing);
    // The first render call runs the first step before it renders a frame. initSequencer has
    // already set nextPulse to the earliest event, so a song whose first event lies on pulse 96
    // starts with it at frame 0, without the rest before it.
    player.sequencer.framesToNextStep = 0;
    player.sequencer.remainderAccumulator = 0;
    player.songLoaded.store(1, std::memory_order_release);
}

void stopSong(SongPlayer& player) {
    if (player.songLoaded.load(std::memory_order_relaxed) != 0) setState(player, PlayerState::stopped);
}

void closeSong(SongPlayer& player) {
    if (player.songLoaded.load(std::memory_order_relaxed) == 0) return;
    if (playerState(player) != PlayerState::stopped) stopSong(player);
    player.songLoaded.store(0, std::memory_order_release);
}

void stepSong(SongPlayer& player) {
    if (playerState(player) != PlayerState::playing) return;
    MessageWriter writer;
    initMessages(writer, player.messages.bytes, kMessageBufferSize);
    const bool pending = stepSequencer(player.sequencer, player.song, player.sampleRate, writer);
    processMessages(player.synth, player.messages.bytes);
    if (!pending) setState(player, PlayerState::finished);
}

void renderSong(SongPlayer& player, float* frames, uint32_t frameCount) {
    if (!frames) return;
    // The state first, then songLoaded: play clears songLoaded before it
    // sets playing, so a player seen playing and loaded is fully prepared.
    const PlayerState state = playerState(player);
    const bool loaded = songIsLoaded(player);
    SequencerState& seq = player.sequencer;

    if (loaded && state == PlayerState::playing) {
        while (frameCount > 0) {
            // For a request of 512 frames with 200 left before the next step, this renders 200,
            // steps, and, if the new distance is 1000, renders the other 312 and leaves 688 for
            // the next call.
            const uint32_t k = frameCount < seq.framesToNextStep ? frameCount : seq.framesToNextStep;
            if (k > 0) {
                renderSynth(player.synth, frames, k);
                seq.framesToNextStep -= k;
                frames += 2 * size_t(k);
                frameCount -= k;
            }
            if (seq.framesToNextStep == 0) {
                stepSong(player);
                if (playerState(player) == PlayerState::playing) {
                    // A distance of 0 is valid: the loop then steps again without rendering, as
                    // when two controller events of one stream share a pulse.
                    seq.framesToNextStep = uint32_t(framesToNextStep(seq, player.song));
                } else {
                    // That step ended the song; the largest distance lets the rest of this request
                    // render in one piece.
                    seq.framesToNextStep = kNoStep;
                }
            }
        }
    } else if (loaded && state == PlayerState::finished) {
        renderSynth(player.synth, frames, frameCount);
    } else {
        std::memset(frames, 0, 2 * size_t(frameCount) * sizeof(float));
    }
}

void songPlayerFill(void* context, float* frames, uint32_t frameCount) {
    renderSong(*static_cast<SongPlayer*>(context), frames, frameCount);
}

}  // namespace zorvi
