/*
 * Plays one song at a time from an audio callback while another thread prepares its replacement.
 * The preparing thread opens a song, builds its bar and beat timeline, renders it unheard up to a
 * takeover frame, and offers it. The callback swaps songs inside a fill, or refuses if that frame
 * has passed, and the main side settles the answer before another offer is made. Plain fields
 * shared by the two sides are written before a release store and read after the matching acquire
 * load, so the order of those statements matters.
 */
#include "play_deck.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "song_render.h"

namespace zorvi {

namespace {

constexpr uint32_t kCatchUpChunk = 4096;
constexpr uint32_t kPausedFlag = 1;

// Replaces a zero, so that neither half of a time signature can lead to a division by zero.
uint32_t positive(uint32_t v, uint32_t fallback) { return v != 0 ? v : fallback; }

}  // namespace

// Steps the sequencer through the whole song without rendering sound. The message writer gets no
// buffer, because only the sequencer state after each step is wanted.
SongTimeline buildTimeline(const SongLayout& song, uint32_t sampleRate) {
    SongTimeline timeline;
    timeline.ppqnScaled = song.ppqnScaled;
    SequencerState seq{};
    initSequencer(seq, song, sampleRate);
    uint64_t frame = 0;
    for (;;) {
        MessageWriter counter;
        initMessages(counter, nullptr, 0);
        const bool pending = stepSequencer(seq, song, sampleRate, counter);
        timeline.steps.push_back({frame, seq.currentPulse, seq.samplesPerBeatScaled});

        // A time signature of n / d: bars of n beats of a 1/d note.
        const uint32_t beat = std::max(1u, song.ppqn * 4 / positive(seq.metre[1], 4));
        // With a ppqn of 24, a 6/8 metre gives a beat of 24 * 4 / 8 = 12 pulses and a bar of 72.
        const uint32_t bar = beat * positive(seq.metre[0], 4);
        if (timeline.metres.empty()) {
            timeline.metres.push_back({0, 1, bar, beat});
        } else if (const MetreSpan last = timeline.metres.back();
                   last.barPulses != bar || last.beatPulses != beat) {
            // A new metre starts a new bar.
            const uint32_t span = seq.currentPulse - last.pulse;
            // Rounds up, so a bar cut short by the change still counts. With 96-pulse bars and a
            // change after 100 pulses, (100 + 95) / 96 = 2 bars have gone by.
            const uint32_t bars = (span + last.barPulses - 1) / last.barPulses;
            timeline.metres.push_back({seq.currentPulse, last.firstBar + bars, bar, beat});
        }
        // Tested only after the pushes, so the final step is in the timeline too.
        if (!pending) break;
        frame += uint32_t(framesToNextStep(seq, song));
    }
    return timeline;
}

BarBeat barBeatAt(const SongTimeline& timeline, uint64_t frame) {
    if (timeline.steps.empty() || timeline.metres.empty()) return {1, 1};
    const auto& steps = timeline.steps;
    // Finds the first step later than the frame; the one before it is in force. When several steps
    // share a frame, the last of them counts.
    auto after = std::upper_bound(steps.begin(), steps.end(), frame,
                                  [](uint64_t f, const TimelineStep& s) { return f < s.frame; });
    const TimelineStep& step = after == steps.begin() ? steps.front() : *(after - 1);
    uint64_t pulse = step.pulse;
    if (frame > step.frame && step.samplesPerBeatScaled != 0) {
        pulse += (frame - step.frame) * timeline.ppqnScaled / step.samplesPerBeatScaled;
    }
    // Holds the position just short of the next step's pulse until that step's frame arrives.
    if (after != steps.end() && after != steps.begin()) pulse = std::min<uint64_t>(pulse, after->pulse - 1);

    const auto& metres = timeline.metres;
    auto span = std::upper_bound(metres.begin(), metres.end(), pulse,
                                 [](uint64_t p, const MetreSpan& m) { return p < m.pulse; });
    // Stepping back is valid because buildTimeline starts the first metre at pulse 0, so the
    // search cannot return begin.
    const MetreSpan& m = *(span - 1);
    const uint64_t into = pulse - m.pulse;
    // With 96-pulse bars and 24-pulse beats, 130 pulses in is one full bar and 34 pulses, which is
    // beat 2 of the second bar.
    return {uint32_t(m.firstBar + into / m.barPulses), uint32_t(into % m.barPulses / m.beatPulses + 1)};
}

bool openLiveSong(LiveSong& song, std::vector<uint8_t> image, const PlaySettings& settings,
                  std::string& error) {
    // The image must be in its final place before the player starts, since the player gets a
    // pointer into this vector. Leave the vector unchanged while the player lives.
    song.image = std::move(image);
    song.check = validateSongImage(song.image.data(), song.image.size(), kPlayRate);
    if (!song.check.ok) {
        error = "not a valid song image: " + song.check.message;
        return false;
    }
    // Set up exactly as `zorvi-song render` sets its player up.
    song.player = std::make_unique<SongPlayer>();
    if (!startSongRender(*song.player, song.image.data(), song.image.size(), settings.seed, settings.muted)) {
        error = "not a valid song image";
        return false;
    }
    song.timeline = buildTimeline(song.player->song, kPlayRate);
    song.frame = 0;
    return true;
}

// Rendering into a discarded buffer is what moves the player's state on. From 0 to 10000 it
// renders 4096, 4096 and then 1808 frames.
void advanceLiveSong(LiveSong& song, uint64_t frame) {
    float scratch[2 * kCatchUpChunk];
    while (song.frame < frame) {
        const uint32_t n = uint32_t(std::min<uint64_t>(kCatchUpChunk, frame - song.frame));
        renderSong(*song.player, scratch, n);
        song.frame += n;
    }
}

namespace {

// The fields are stored first and the count last with release, so a reader that acquires the count
// sees the finished mark. Once the ring is full, each new mark replaces the oldest.
void pushMark(PlayDeck& deck, uint64_t streamFrame, bool paused) {
    const uint64_t n = deck.markCount.load(std::memory_order_relaxed);
    DeckMark& mark = deck.marks[n % kDeckMarks];
    mark.streamFrame.store(streamFrame, std::memory_order_relaxed);
    mark.songFrame.store(deck.current->frame, std::memory_order_relaxed);
    mark.flags.store(deck.generation << 1 | (paused ? kPausedFlag : 0), std::memory_order_relaxed);
    deck.markCount.store(n + 1, std::memory_order_release);
}

void renderCurrent(PlayDeck& deck, float* frames, uint32_t count) {
    if (count == 0) return;
    renderSong(*deck.current->player, frames, count);
    deck.current->frame += count;
}

// The old song is saved before current is replaced, and the mark comes after the swap because it
// reads the new song's frame. Storing taken comes last: from then on the main thread may free the
// retired song.
void takeOffer(PlayDeck& deck, uint64_t streamFrame, bool paused) {
    deck.retired = deck.current;
    deck.current = deck.offer;
    ++deck.generation;
    pushMark(deck, streamFrame, paused);
    deck.offerState.store(uint32_t(OfferState::taken), std::memory_order_release);
}

}  // namespace

// first must not be null, and the deck does not own it. The mark pushed at the end gives heardAt
// something to find before the first fill.
void initPlayDeck(PlayDeck& deck, LiveSong* first) {
    deck.current = first;
    deck.streamFrames = 0;
    deck.generation = 0;
    deck.wasPaused = false;
    deck.paused.store(0, std::memory_order_relaxed);
    deck.offer = nullptr;
    deck.offerSeek = false;
    deck.offerState.store(uint32_t(OfferState::none), std::memory_order_relaxed);
    deck.retired = nullptr;
    deck.songFrame.store(first->frame, std::memory_order_relaxed);
    deck.streamCount.store(0, std::memory_order_relaxed);
    deck.markCount.store(0, std::memory_order_relaxed);
    for (auto& word : deck.tap) word.store(0, std::memory_order_relaxed);
    pushMark(deck, 0, false);
}

void playDeckFill(void* context, float* frames, uint32_t frameCount) {
    PlayDeck& deck = *static_cast<PlayDeck*>(context);
    const bool paused = deck.paused.load(std::memory_order_acquire) != 0;
    // Marks are pushed only when the pause state changes, so a long pause uses up just one.
    if (paused != deck.wasPaused) {
        deck.wasPaused = paused;
        pushMark(deck, deck.streamFrames, paused);
    }

    uint32_t done = 0;
    if (OfferState(deck.offerState.load(std::memory_order_acquire)) == OfferState::offered) {
        const uint64_t at = deck.current->frame;
        const uint64_t wanted = deck.offer->frame;
        if (deck.offerSeek || wanted == at) {
            takeOffer(deck, deck.streamFrames, paused);
        } else if (wanted < at) {
            // A song cannot be wound back, so an offer behind the current frame can no longer join
            // seamlessly.
            deck.offerState.store(uint32_t(OfferState::refused), std::memory_order_release);
        } else if (!paused && wanted - at < frameCount) {
            // The current song up to the offered frame, the new one from there.
            done = uint32_t(wanted - at);
            // At frame 1000 with 1300 offered and a fill of 512, the old song gives 300 frames and
            // the new one 212. An offer beyond this fill, or ahead of a paused song, stays
            // pending.
            renderCurrent(deck, frames, done);
            takeOffer(deck, deck.streamFrames + done, paused);
        }
    }
    float* rest = frames + 2 * size_t(done);
    if (paused) {
        // Silence still counts as stream frames, while the song frame stands still.
        std::memset(rest, 0, 2 * size_t(frameCount - done) * sizeof(float));
    } else {
        renderCurrent(deck, rest, frameCount - done);
    }

    const uint64_t first = 2 * deck.streamFrames;
    for (uint32_t i = 0; i < 2 * frameCount; ++i) {
        deck.tap[(first + i) % (2 * kDeckTapFrames)].store(std::bit_cast<uint32_t>(frames[i]),
                                                           std::memory_order_relaxed);
    }
    deck.streamFrames += frameCount;
    deck.songFrame.store(deck.current->frame, std::memory_order_release);
    deck.streamCount.store(deck.streamFrames, std::memory_order_release);
}

void setDeckPaused(PlayDeck& deck, bool paused) {
    deck.paused.store(paused ? 1 : 0, std::memory_order_release);
}

bool deckPaused(const PlayDeck& deck) { return deck.paused.load(std::memory_order_acquire) != 0; }

uint64_t deckSongFrame(const PlayDeck& deck) { return deck.songFrame.load(std::memory_order_acquire); }

void offerSong(PlayDeck& deck, LiveSong* song, bool seek) {
    deck.offer = song;
    deck.offerSeek = seek;
    deck.offerState.store(uint32_t(OfferState::offered), std::memory_order_release);
}

OfferState deckOfferState(const PlayDeck& deck) {
    return OfferState(deck.offerState.load(std::memory_order_acquire));
}

// Do not call this while the state is still offered, since the audio thread may be using the
// offer; runSwitch checks that first.
LiveSong* settleOffer(PlayDeck& deck) {
    LiveSong* given = nullptr;
    if (deckOfferState(deck) == OfferState::taken) {
        given = deck.retired;
        deck.retired = nullptr;
    }
    deck.offer = nullptr;
    deck.offerState.store(uint32_t(OfferState::none), std::memory_order_release);
    return given;
}

HeardPoint heardAt(const PlayDeck& deck, uint64_t streamFrame) {
    const uint64_t count = deck.markCount.load(std::memory_order_acquire);
    const uint64_t oldest = count > kDeckMarks ? count - kDeckMarks : 0;
    uint64_t i = count;
    // Walks back from the newest mark to the latest one at or before the requested frame. A frame
    // older than every kept mark falls back to the oldest, without adding any offset.
    while (i > oldest + 1) {
        if (deck.marks[(i - 1) % kDeckMarks].streamFrame.load(std::memory_order_relaxed) <= streamFrame)
            break;
        --i;
    }
    const DeckMark& mark = deck.marks[(i - 1) % kDeckMarks];
    const uint64_t from = mark.streamFrame.load(std::memory_order_relaxed);
    const uint32_t flags = mark.flags.load(std::memory_order_relaxed);
    const bool paused = (flags & kPausedFlag) != 0;
    uint64_t song = mark.songFrame.load(std::memory_order_relaxed);
    // A running mark at stream 5000 and song 2000 puts stream 5600 at song frame 2600; a paused
    // one leaves it at 2000.
    if (!paused && streamFrame > from) song += streamFrame - from;
    return {song, paused, flags >> 1};
}

uint64_t deckStreamCount(const PlayDeck& deck) { return deck.streamCount.load(std::memory_order_acquire); }

// The caller must keep the range below deckStreamCount, as nothing here checks that the frames
// have been produced.
void readTap(const PlayDeck& deck, uint64_t from, uint32_t count, float* frames) {
    const uint64_t first = 2 * from;
    for (uint32_t i = 0; i < 2 * count; ++i) {
        frames[i] = std::bit_cast<float>(
            deck.tap[(first + i) % (2 * kDeckTapFrames)].load(std::memory_order_relaxed));
    }
}

// Meant to be called repeatedly until it returns switched. playing must own the song on the deck,
// because it is replaced once the offer is taken.
SwitchProgress runSwitch(PlayDeck& deck, SongSwitch& change, std::unique_ptr<LiveSong>& playing,
                         uint32_t maxFrames) {
    if (!change.song) return SwitchProgress::idle;
    if (change.offered) {
        const OfferState state = deckOfferState(deck);
        if (state == OfferState::offered) return SwitchProgress::working;
        LiveSong* given = settleOffer(deck);
        change.offered = false;
        if (state == OfferState::taken) {
            // given is the song playing held until now; the deck plays the new one.
            (void)given;
            const uint64_t at = change.offeredFrame;
            // This assignment destroys the old song, which is allowed only because taken shows
            // that the audio thread has let go of it.
            playing = std::move(change.song);
            change = SongSwitch{};
            change.takenAt = at;
            return SwitchProgress::switched;
        }
        // Refused: the deck passed the frame before the offer reached it.
        change.lead = std::min(2 * change.lead, kMaxLead);
    }
    // A paused deck takes an ordinary offer only at its exact frame, so no lead is added. While
    // playing, the lead gives time to catch up; each refusal doubles it, from 4096 to 8192 and on
    // up to kMaxLead.
    const uint64_t target = change.seek        ? change.seekFrame
                            : deckPaused(deck) ? deckSongFrame(deck)
                                               : deckSongFrame(deck) + change.lead;
    if (change.song->frame < target) {
        advanceLiveSong(*change.song,
                        change.song->frame + std::min<uint64_t>(maxFrames, target - change.song->frame));
        if (change.song->frame < target) return SwitchProgress::working;
    }
    // Noted before the offer, because afterwards the audio thread owns the song's frame and may
    // advance it.
    change.offeredFrame = change.song->frame;
    offerSong(deck, change.song.get(), change.seek);
    change.offered = true;
    return SwitchProgress::working;
}

}  // namespace zorvi
