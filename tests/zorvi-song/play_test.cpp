// zorvi-song play's deck against a scripted sound device: the frames it
// hands out are the offline render's (`zorvi-song render`'s calls:
// startSongRender, renderSong in chunks, toOutputSamples), also from --from
// on, with seeds and muted channels, and across song changes, from the frame
// of the change on.
//
// The device's play cursor moves only when a test moves it; the test then
// runs the mix pass itself (the output's own thread may get there first:
// either way the pass runs once, under the output's lock), so what the
// device receives does not depend on timing.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "audio/output/sound_output.h"
#include "audio/song/instrument_builder.h"
#include "audio/song/song_writer.h"
#include "play_deck.h"
#include "song_render.h"

namespace zorvi {
namespace {

// Keeps every byte the output writes while streaming, in stream order.
struct RecordingRing {
    uint8_t bytes[kRingBytes];
    std::atomic<uint32_t> cursor{0};
    bool entireLock = false;
    std::vector<int16_t> written;
};

RingDevice recordingDevice(RecordingRing& ring) {
    RingDevice d{};
    d.self = &ring;
    d.open = [](void*, void*) { return true; };
    d.play = [](void*) { return true; };
    d.playCursor = [](void* self, uint32_t* cursor) {
        *cursor = static_cast<RecordingRing*>(self)->cursor.load();
        return RingStatus::ok;
    };
    d.lock = [](void* self, uint32_t offset, uint32_t count, bool entire, RingRegion* a, RingRegion* b) {
        auto& r = *static_cast<RecordingRing*>(self);
        r.entireLock = entire;
        return lockRingMemory(r.bytes, offset, count, entire, a, b);
    };
    d.unlock = [](void* self, RingRegion a, RingRegion b) {
        auto& r = *static_cast<RecordingRing*>(self);
        if (r.entireLock) return true;  // the silence written at start
        for (const RingRegion& region : {a, b}) {
            const auto* p = static_cast<const uint8_t*>(region.bytes);
            for (uint32_t i = 0; p != nullptr && i + 1 < region.count; i += 2) {
                r.written.push_back(int16_t(uint16_t(p[i] | p[i + 1] << 8)));
            }
        }
        return true;
    };
    d.restore = [](void*) { return true; };
    d.release = [](void*) {};
    return d;
}

// A held chord, a moving part whose pitch a sample-and-hold LFO shakes (so
// the seed is heard), and a third channel to mute. 768 pulses, about 2.2 s.
SongRecord testSong(uint8_t leadNote) {
    SongRecord song;
    song.tempo = {TempoRecord{0, 371519, 4, 4, 8}};
    song.globalParams = workingGlobals();
    InstrumentRecord pad = blankInstrument(4);
    auto& v = pad.voiceParams;
    v[kVoicePan] = 64;
    v[kVoiceTranspose] = 64;
    setOscillatorBytes(v, kVoiceOsc1,
                       {.waveform = kWaveTriSaw, .coarse = 64, .fine = 64, .shape = 127, .oscLevel = 60});
    setEnvelopeBytes(v, kVoiceEnv1,
                     {.attack = 40, .sustain = 127, .sustainRate = 64, .release = 70, .gain = 127});
    setLfoBytes(v, kVoiceLfo1,
                {.shape = kLfoSampleAndHold, .rate = 90, .polarity = kLfoBipolar, .amount = 127});
    pad.routings = {{kSourceLfo1, 90, uint8_t(kVoiceOsc1 + kOscFine)}};
    auto& c = pad.channelParams;
    c[kChannelDryLevel] = 110;
    setModDelayBytes(c, kChannelModDelay, {.mix = 64, .feedback = 64});
    setCompressorBytes(c, kChannelCompressor, {.outputGain = 64});
    song.instruments = {pad};
    song.channels[0].notes = {{0, 48, 90}, {0, 55, 90}, {640, 48, 0}, {640, 55, 0}};
    for (uint32_t p = 0; p < 768; p += 96) {
        song.channels[1].notes.push_back({p, leadNote, 110});
        song.channels[1].notes.push_back({p + 80, leadNote, 0});
    }
    song.channels[2].notes = {{128, 36, 127}, {512, 36, 0}};
    return song;
}

std::vector<uint8_t> image(uint8_t leadNote) { return writeSongImage(testSong(leadNote)); }

std::unique_ptr<LiveSong> liveSong(const std::vector<uint8_t>& bytes, const PlaySettings& settings) {
    auto song = std::make_unique<LiveSong>();
    std::string error;
    EXPECT_TRUE(openLiveSong(*song, bytes, settings, error)) << error;
    return song;
}

// What `zorvi-song render` writes: frames [from, from + count) of the song.
std::vector<int16_t> offlineRender(const std::vector<uint8_t>& bytes, const PlaySettings& settings,
                                   uint64_t from, uint32_t count) {
    auto player = std::make_unique<SongPlayer>();
    EXPECT_TRUE(startSongRender(*player, bytes.data(), bytes.size(), settings.seed, settings.muted));
    std::vector<float> frames(2 * kRenderChunkFrames);
    std::vector<int16_t> chunk(2 * kRenderChunkFrames);
    std::vector<int16_t> samples;
    for (uint64_t done = 0; done < from + count;) {
        const uint32_t n = uint32_t(std::min<uint64_t>(kRenderChunkFrames, from + count - done));
        renderSong(*player, frames.data(), n);
        toOutputSamples(frames.data(), n, chunk.data());
        for (uint32_t i = 0; i < 2 * n; ++i) {
            if (done + i / 2 >= from) samples.push_back(chunk[i]);
        }
        done += n;
    }
    return samples;
}

class PlayDeckTest : public ::testing::Test {
protected:
    void start(std::unique_ptr<LiveSong> first) {
        playing = std::move(first);
        deck = std::make_unique<PlayDeck>();
        initPlayDeck(*deck, playing.get());
        ring = std::make_unique<RecordingRing>();
        output = std::make_unique<SoundOutput>();
        ASSERT_TRUE(startSoundOutputOn(*output, recordingDevice(*ring), playDeckFill, deck.get(), nullptr));
    }
    void TearDown() override {
        if (output) closeSoundOutput(*output);
    }
    // The device plays `frames` more frames (a multiple of 8, below one
    // ring); the freed stretch is refilled.
    void pass(uint32_t frames) {
        ring->cursor = (ring->cursor + frames * 4) % kRingBytes;
        runMixPass(*output);
    }
    // Stream frames [from, from + count) as the device received them.
    std::vector<int16_t> received(uint64_t from, uint64_t count) const {
        EXPECT_GE(ring->written.size(), 2 * (from + count));
        const auto first = ring->written.begin() + std::ptrdiff_t(2 * from);
        return {first, first + std::ptrdiff_t(2 * count)};
    }

    std::unique_ptr<LiveSong> playing;
    std::unique_ptr<PlayDeck> deck;
    std::unique_ptr<RecordingRing> ring;
    std::unique_ptr<SoundOutput> output;
};

struct PlayCase {
    const char* name;
    PlaySettings settings;
    uint64_t from;
};

TEST_F(PlayDeckTest, HandsOutTheOfflineRenderFromTheStartFrame) {
    const std::vector<uint8_t> bytes = image(67);
    // The seed case is only a test if the seed is heard.
    ASSERT_NE(offlineRender(bytes, {0, 0}, 0, 32768), offlineRender(bytes, {7, 0}, 0, 32768));
    const PlayCase cases[] = {
        {"from the start", {0, 0}, 0},
        {"another seed", {7, 0}, 0},
        {"--solo 1,3: the channel between them muted", {3, 0xFFFFu & ~0b101u}, 0},
        {"from inside the held chord", {0, 0}, 30011},
        {"from the tail", {0, 0}, 99000},
    };
    constexpr uint32_t kFrames = 5 * 4000;
    for (const PlayCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto song = liveSong(bytes, c.settings);
        advanceLiveSong(*song, c.from);
        start(std::move(song));
        for (int i = 0; i < 5; ++i) pass(4000);
        EXPECT_EQ(received(0, kFrames), offlineRender(bytes, c.settings, c.from, kFrames));
        EXPECT_EQ(deckSongFrame(*deck), c.from + kFrames);
        closeSoundOutput(*output);
        output.reset();
    }
}

TEST_F(PlayDeckTest, ARebuiltSongTakesOverAtTheFrameItWasCaughtUpTo) {
    const std::vector<uint8_t> a = image(67);
    const std::vector<uint8_t> b = image(72);
    const PlaySettings settings{5, 0};
    start(liveSong(a, settings));
    for (int i = 0; i < 3; ++i) pass(4000);

    // Caught up while the device stands still: the deck does not move, so
    // the switch renders up to its frame plus the lead and offers.
    SongSwitch change;
    change.song = liveSong(b, settings);
    while (!change.offered) ASSERT_EQ(runSwitch(*deck, change, playing, 4096), SwitchProgress::working);
    const uint64_t at = change.song->frame;
    EXPECT_EQ(at, 12000u + kFirstLead);  // inside the next fill, which splits there
    int passes = 0;
    while (runSwitch(*deck, change, playing, 4096) != SwitchProgress::switched) {
        pass(4000);
        ASSERT_LT(++passes, 3);
    }
    EXPECT_EQ(change.takenAt, at);
    EXPECT_EQ(runSwitch(*deck, change, playing, 4096), SwitchProgress::idle);
    for (int i = 0; i < 4; ++i) pass(4000);

    const uint64_t total = 12000 + 4000 * uint64_t(passes + 4);
    EXPECT_EQ(received(0, at), offlineRender(a, settings, 0, uint32_t(at)));
    EXPECT_EQ(received(at, total - at), offlineRender(b, settings, at, uint32_t(total - at)));
}

TEST_F(PlayDeckTest, AnOfferTheSongHasPassedIsRefusedAndCaughtUpFurther) {
    const std::vector<uint8_t> a = image(67);
    const std::vector<uint8_t> b = image(72);
    const PlaySettings settings{};
    start(liveSong(a, settings));
    for (int i = 0; i < 2; ++i) pass(4000);

    // As if the deck had moved on between the look at its frame and the offer.
    SongSwitch change;
    change.song = liveSong(b, settings);
    advanceLiveSong(*change.song, 8000 - 96);
    offerSong(*deck, change.song.get(), false);
    change.offered = true;
    pass(4000);
    EXPECT_EQ(deckOfferState(*deck), OfferState::refused);

    while (runSwitch(*deck, change, playing, 1 << 20) != SwitchProgress::switched) pass(4000);
    const uint64_t at = 12000 + 2 * kFirstLead;  // the lead doubled
    for (int i = 0; i < 4; ++i) pass(4000);
    const uint64_t total = deckSongFrame(*deck);
    EXPECT_EQ(received(0, at), offlineRender(a, settings, 0, uint32_t(at)));
    EXPECT_EQ(received(at, total - at), offlineRender(b, settings, at, uint32_t(total - at)));
}

TEST_F(PlayDeckTest, PauseHandsOutSilenceAndASongRebuiltMeanwhileResumesWhereItStopped) {
    const std::vector<uint8_t> a = image(67);
    const std::vector<uint8_t> b = image(72);
    const PlaySettings settings{};
    start(liveSong(a, settings));
    pass(4000);
    setDeckPaused(*deck, true);
    pass(4000);
    pass(4000);
    EXPECT_EQ(deckSongFrame(*deck), 4000u);

    SongSwitch change;
    change.song = liveSong(b, settings);
    while (runSwitch(*deck, change, playing, 1 << 20) != SwitchProgress::switched) pass(800);
    EXPECT_EQ(deckSongFrame(*deck), 4000u);  // taken while paused, at the paused frame
    setDeckPaused(*deck, false);
    const uint64_t resumed = ring->written.size() / 2;
    pass(4000);
    pass(4000);

    EXPECT_EQ(received(0, 4000), offlineRender(a, settings, 0, 4000));
    EXPECT_EQ(received(4000, resumed - 4000), std::vector<int16_t>(2 * (resumed - 4000), 0));
    EXPECT_EQ(received(resumed, 8000), offlineRender(b, settings, 4000, 8000));

    // What is heard: song frame 3999 just before the pause, 4000 all through
    // it, and b's frames counting on from there after it.
    EXPECT_EQ(heardAt(*deck, 3999).songFrame, 3999u);
    EXPECT_TRUE(heardAt(*deck, 6000).paused);
    EXPECT_EQ(heardAt(*deck, 6000).songFrame, 4000u);
    EXPECT_EQ(heardAt(*deck, resumed + 10).songFrame, 4010u);
    EXPECT_EQ(heardAt(*deck, resumed + 10).generation, 1u);
}

TEST_F(PlayDeckTest, ASeekTakesOverAtOnceAtItsOwnFrame) {
    const std::vector<uint8_t> a = image(67);
    const PlaySettings settings{};
    start(liveSong(a, settings));
    for (int i = 0; i < 3; ++i) pass(4000);

    SongSwitch change;
    change.song = liveSong(a, settings);
    change.seek = true;
    change.seekFrame = 2000;
    while (!change.offered) runSwitch(*deck, change, playing, 1 << 20);
    pass(4000);
    EXPECT_EQ(runSwitch(*deck, change, playing, 1 << 20), SwitchProgress::switched);
    EXPECT_EQ(received(12000, 4000), offlineRender(a, settings, 2000, 4000));
}

TEST(SongTimeline, BarsAndBeatsFollowTempoAndMetre) {
    // 120 BPM (500000 us per quarter): a beat is 22050 frames, give or take
    // the frames the step arithmetic drops, so the cases look mid-beat. Four
    // bars of 4/4, then 3/4 from pulse 2048 (beat 16); the song ends at pulse
    // 3200.
    SongRecord song = testSong(67);
    song.tempo = {TempoRecord{0, 500000, 4, 4, 8}, TempoRecord{2048, 500000, 3, 4, 8}};
    song.channels[1].notes.push_back({3200, 60, 0});
    const std::vector<uint8_t> bytes = writeSongImage(song);
    SongLayout layout{};
    ASSERT_TRUE(openSongLayout(layout, bytes.data(), bytes.size()));
    const SongTimeline timeline = buildTimeline(layout, kPlayRate);

    const struct {
        double beats;
        uint32_t bar, beat;
    } cases[] = {
        {0.0, 1, 1},  {0.5, 1, 1},  {1.5, 1, 2},  {4.5, 2, 1},
        {15.5, 4, 4}, {16.5, 5, 1}, {19.5, 6, 1}, {30.5, 9, 3},
    };
    for (const auto& c : cases) {
        const BarBeat at = barBeatAt(timeline, uint64_t(c.beats * 22050));
        EXPECT_EQ(at.bar, c.bar) << c.beats;
        EXPECT_EQ(at.beat, c.beat) << c.beats;
    }
}

}  // namespace
}  // namespace zorvi
