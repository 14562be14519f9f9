// The song player: turns the event streams of a song image into synth
// messages at exact frame positions and pulls the audio from the synth.
//
// Life cycle (main thread unless noted):
//   player.sampleRate = 44100;  player.songLoaded = 0;
//   if (openSong(player, image, size)) { resetSong(player); player.songLoaded.store(1, release); }
//   start the sound output with songPlayerFill and &player     (mixThread renders)
//   playSong(player);
//   ... while songIsLoaded(player) && playerState(player) == PlayerState::playing
//   close the sound output, then closeSong(player);
//
// renderSong and stepSong run on the audio thread only. playSong may run
// while the audio thread renders a loaded but stopped or finished player:
// stop makes render output silence without touching the synth, and
// songLoaded is cleared before and set again after the playback fields are
// written (release), while render reads the state and then songLoaded
// (acquire), so render never sees a half-prepared player. Replaying a song
// that is playing while the audio thread runs needs the sound output's lock.
//
// The record is large (it embeds the Synth): static storage or the heap.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "audio/song/song_sequence.h"
#include "audio/synth/synth.h"

namespace zorvi {

enum class PlayerState : uint32_t { stopped = 0, finished = 1, playing = 2 };

struct MessageBuffer {
    uint8_t bytes[kMessageBufferSize];
};

struct SongPlayer {
    Synth synth;
    std::atomic<uint32_t> songLoaded;  // opened and reset; render is silent while 0
    SongLayout song;                   // filled by openSong
    std::atomic<uint32_t> state;       // a PlayerState
    SequencerState sequencer;
    uint32_t sampleRate;  // set before openSong
    MessageBuffer messages;
};

static_assert(std::atomic<uint32_t>::is_always_lock_free);
static_assert(sizeof(std::atomic<uint32_t>) == 4 && alignof(std::atomic<uint32_t>) == 4);

// Reads the image in place (it must outlive the player's use of it) and
// records where everything lies. Returns false for a GlobalParams block above
// 16384 bytes, a bank above 1048576 bytes, or an image whose parts run past
// size. Does not reset or start playback. Images from outside the program
// should pass validateSongImage first: open trusts the contents.
bool openSong(SongPlayer& player, const uint8_t* image, size_t size);

// Rewinds all streams and, when sampleRate is not 0, initializes the synth
// with the bank, sets its global parameters and hands over the speech texts.
void resetSong(SongPlayer& player);

// Restarts the song from its first event (nothing happens unless loaded).
void playSong(SongPlayer& player);
void stopSong(SongPlayer& player);
// Stops and clears songLoaded. The audio thread must no longer render.
void closeSong(SongPlayer& player);

// Writes frameCount interleaved float32 stereo frames: the song while
// playing, the synth's decay once finished, zeros when stopped or not loaded.
void renderSong(SongPlayer& player, float* frames, uint32_t frameCount);

// Processes the events of the next pending pulse (only while playing);
// leaves the player finished when no event is pending afterwards.
void stepSong(SongPlayer& player);

// The sound output's fill callback; context is the SongPlayer.
void songPlayerFill(void* context, float* frames, uint32_t frameCount);

inline PlayerState playerState(const SongPlayer& player) {
    return PlayerState(player.state.load(std::memory_order_acquire));
}

inline bool songIsLoaded(const SongPlayer& player) {
    return player.songLoaded.load(std::memory_order_acquire) != 0;
}

}  // namespace zorvi
