// The live player behind `zorvi-song play`: the record the sound output's
// fill callback plays from, and the main thread's side of it.
//
// A LiveSong is one song ready to play: its image, a SongPlayer set up as
// `zorvi-song render` sets one up (startSongRender), and the song frame
// the player has reached. The PlayDeck plays the current LiveSong on the
// audio thread. To change songs, the main thread prepares a LiveSong at the
// song frame where it should take over (rendering it silently from its start
// up to there) and offers it; the audio thread takes it over at exactly that
// frame, or refuses it when the song has already passed that frame, and hands
// the song it gave up back to the main thread. Every hand-over is one atomic
// word written by one side and read by the other: the audio thread allocates
// nothing, takes no lock and never waits.
//
// For the terminal display the audio thread keeps a copy of the frames it
// hands out (the tap) and marks where the song time jumps or stands still
// (pauses, song changes), both indexed by stream frame: the n-th frame the
// callback has produced, which the sound output's playPosition turns into
// what is heard now.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/song/song_player.h"
#include "audio/song/song_validate.h"
#include "song_render.h"

namespace zorvi {

inline constexpr uint32_t kPlayRate = kRenderRate;

struct PlaySettings {
    uint32_t seed = 0;   // first LFO seed, as `render --seed`
    uint32_t muted = 0;  // bit c: channel c (0-based) left out of the mix
};

// Song frames in bars and beats: the frame of every step of the song, as the
// player computes it, and the time signatures.
struct TimelineStep {
    uint64_t frame;
    uint32_t pulse;
    uint32_t samplesPerBeatScaled;  // after the step's tempo change
};
struct MetreSpan {
    uint32_t pulse;  // the metre holds from here
    uint32_t firstBar;
    uint32_t barPulses;
    uint32_t beatPulses;
};
struct SongTimeline {
    uint32_t ppqnScaled = 0;
    std::vector<TimelineStep> steps;
    std::vector<MetreSpan> metres;
};
struct BarBeat {
    uint32_t bar;  // from 1
    uint32_t beat;
};

// The song's layout must come from a validated image.
SongTimeline buildTimeline(const SongLayout& song, uint32_t sampleRate);
// After the last step the last tempo carries on.
BarBeat barBeatAt(const SongTimeline& timeline, uint64_t frame);

struct LiveSong {
    std::vector<uint8_t> image;  // the player reads it in place
    SongValidation check;
    SongTimeline timeline;
    std::unique_ptr<SongPlayer> player;
    uint64_t frame = 0;  // song frames rendered; owned by the audio thread while the song is on the deck
};

// Checks the image fully and starts its player at frame 0. On failure the
// error says what is wrong with the image.
bool openLiveSong(LiveSong& song, std::vector<uint8_t> image, const PlaySettings& settings,
                  std::string& error);
// Renders silently from song.frame up to frame (nothing when already there).
void advanceLiveSong(LiveSong& song, uint64_t frame);

enum class OfferState : uint32_t { none = 0, offered = 1, taken = 2, refused = 3 };

inline constexpr uint32_t kDeckMarks = 256;
inline constexpr uint32_t kDeckTapFrames = 65536;

// From streamFrame on, the heard song frame is songFrame, plus the frames
// since streamFrame unless paused.
struct DeckMark {
    std::atomic<uint64_t> streamFrame;
    std::atomic<uint64_t> songFrame;
    std::atomic<uint32_t> flags;  // bit 0: paused; the other bits: the song generation
};

struct PlayDeck {
    // The audio thread's own.
    LiveSong* current;
    uint64_t streamFrames;  // frames handed out so far
    uint32_t generation;    // songs taken over so far
    bool wasPaused;

    // Main thread to audio thread.
    std::atomic<uint32_t> paused;
    LiveSong* offer;  // valid while offerState is offered
    bool offerSeek;   // take it at once, wherever the current song is
    std::atomic<uint32_t> offerState;

    // Audio thread to main thread.
    LiveSong* retired;                  // the song given up; valid once offerState is taken
    std::atomic<uint64_t> songFrame;    // the current song's frame after the last fill
    std::atomic<uint64_t> streamCount;  // frames handed out, published after the tap is written
    std::atomic<uint64_t> markCount;
    DeckMark marks[kDeckMarks];
    std::atomic<uint32_t> tap[2 * kDeckTapFrames];  // float bits, frame n at n % kDeckTapFrames
};

static_assert(std::atomic<uint64_t>::is_always_lock_free);

// The deck is large (the tap): static storage or the heap. Call before the
// sound output starts.
void initPlayDeck(PlayDeck& deck, LiveSong* first);

// The sound output's fill callback; context is the PlayDeck.
void playDeckFill(void* context, float* frames, uint32_t frameCount);

void setDeckPaused(PlayDeck& deck, bool paused);
bool deckPaused(const PlayDeck& deck);
// The frame the current song renders next.
uint64_t deckSongFrame(const PlayDeck& deck);

// Hands song to the audio thread (only while the state is none). A seek offer
// is taken at the next fill whatever song frame it holds; any other is taken
// when the current song reaches song->frame, and refused if it is past it.
void offerSong(PlayDeck& deck, LiveSong* song, bool seek);
OfferState deckOfferState(const PlayDeck& deck);
// After taken or refused: returns to none. Returns the song the deck gave up
// (taken) or null (refused: the offered song is the caller's again).
LiveSong* settleOffer(PlayDeck& deck);

// What is heard at a stream frame, from the marks.
struct HeardPoint {
    uint64_t songFrame;
    bool paused;
    uint32_t generation;
};
HeardPoint heardAt(const PlayDeck& deck, uint64_t streamFrame);
uint64_t deckStreamCount(const PlayDeck& deck);
// Copies stream frames [from, from + count) out of the tap. Frames far behind
// the newest ones may have been overwritten: read within the last
// kDeckTapFrames / 2.
void readTap(const PlayDeck& deck, uint64_t from, uint32_t count, float* frames);

// Changing songs from the main thread: catch the new song up to the frame the
// deck is at, a little ahead, offer it, and settle the offer. A refused offer
// (the deck got there first) is caught up further with a longer lead.
inline constexpr uint32_t kFirstLead = 4096;
inline constexpr uint32_t kMaxLead = 4 * kPlayRate;

struct SongSwitch {
    std::unique_ptr<LiveSong> song;  // null when no switch is under way
    bool seek = false;               // jump to song->frame, reached at seekFrame
    uint64_t seekFrame = 0;
    uint32_t lead = kFirstLead;
    bool offered = false;
    uint64_t offeredFrame = 0;
    uint64_t takenAt = 0;  // after switched: the song frame the new song took over at
};

enum class SwitchProgress { idle, working, switched };

// One piece of the switch: renders at most maxFrames of catch-up, then offers
// the song or settles the offer. On switched, playing holds the new song and
// the old one is freed.
SwitchProgress runSwitch(PlayDeck& deck, SongSwitch& change, std::unique_ptr<LiveSong>& playing,
                         uint32_t maxFrames);

}  // namespace zorvi
