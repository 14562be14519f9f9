// The song the programs embed: accepted by the full validator and by open,
// in the shape its sources promise, embedded byte for byte as zorvi-song
// built it, and given back exactly by an export and a new build.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "audio/song/song_player.h"
#include "audio/song/song_validate.h"
#include "song_decode.h"
#include "song_file.h"
#include "song_image.h"

#ifndef ZORVI_SONG_IMAGE_FILE
#error "ZORVI_SONG_IMAGE_FILE must name the generated image"
#endif

namespace zorvi {
namespace {

// The bounds are in output frames at 44100 Hz, so 100 to 140 seconds. 42000 pulses at 128 per
// quarter and 371519 us per quarter come to about 121.9 s, well inside them. The player gets its
// sample rate before openSong runs.
TEST(EmbeddedSong, IsAValidSongOfAboutTwoMinutes) {
    const SongValidation v = validateSongImage(kSongImage, kSongImageSize);
    ASSERT_TRUE(v.ok) << v.message;
    EXPECT_GE(v.songFrames, 100u * 44100u);
    EXPECT_LE(v.songFrames, 140u * 44100u);
    auto player = std::make_unique<SongPlayer>();
    player->sampleRate = 44100;
    EXPECT_TRUE(openSong(*player, kSongImage, kSongImageSize));
}

TEST(EmbeddedSong, HasTheShapeOfItsSources) {
    DecodedSong d;
    std::string error;
    ASSERT_TRUE(decodeSongImage(kSongImage, kSongImageSize, d, error)) << error;
    const SongRecord& s = d.song;
    EXPECT_EQ(s.ppqn, 128u);
    ASSERT_EQ(s.tempo.size(), 1u);
    EXPECT_EQ(s.tempo[0].pulse, 0u);
    EXPECT_EQ(s.tempo[0].tempo, 371519u);
    EXPECT_EQ(s.tempo[0].numerator, 4);
    EXPECT_EQ(s.tempo[0].denominator, 4);
    EXPECT_EQ(s.tempo[0].third, 8);
    ASSERT_TRUE(s.lengthPulses.has_value());
    // Leaves room from 40000 to 44000 pulses, about 116 to 128 s at this tempo. The exact value is
    // tied to the events further down.
    EXPECT_NEAR(double(*s.lengthPulses), 42000.0, 2000.0);

    uint32_t last = 0;
    for (int c = 0; c < kSongChannels; ++c) {
        const ChannelRecord& ch = s.channels[c];
        // Comparing the two booleans checks both directions: channels 0 to 5 must have notes, and
        // a higher channel with notes fails too.
        EXPECT_EQ(!ch.notes.empty(), c <= 5) << "channel " << c;
        EXPECT_TRUE(ch.bends.empty()) << "channel " << c;
        for (const auto& k : ch.controllers) EXPECT_TRUE(k.empty()) << "channel " << c;
        // back() counts as the latest event only because each list is taken to be in pulse order.
        if (!ch.notes.empty()) last = std::max(last, ch.notes.back().pulse);
        if (!ch.programs.empty()) last = std::max(last, ch.programs.back().pulse);
    }
    // Bends and controllers were found empty above, so only a note or program event can set the
    // end.
    EXPECT_EQ(last, *s.lengthPulses);

    const uint8_t limits[12] = {16, 1, 1, 4, 4, 1, 4, 1, 4, 1, 1, 6};
    ASSERT_EQ(s.instruments.size(), 12u);
    for (int p = 0; p < 12; ++p) EXPECT_EQ(s.instruments[p].voiceLimit, limits[p]) << "program " << p;

    EXPECT_EQ(s.globalParams, (std::vector<uint8_t>{42,  112, 32, 63, 100, 80, 62, 66, 0,  0,  64, 0,
                                                    121, 0,   0,  1,  2,   90, 32, 20, 64, 64, 0}));
    EXPECT_EQ(s.speechTexts,
              std::vector<std::string>{
                  "!DHAX_ !kwIH_k !br4AH_UHn !fAA_ks !jAH_mps !OW!vER_ !DHAX_ !lEY!zIY_ !dAA_g "});
}

TEST(EmbeddedSong, ExportAndBuildGiveItBackByteForByte) {
    DecodedSong decoded;
    std::string error;
    ASSERT_TRUE(decodeSongImage(kSongImage, kSongImageSize, decoded, error)) << error;
    SongSettings settings;
    BuildReport report;
    // The song is rebuilt from two halves: the settings text fills settings.song first, then
    // addMidiEvents puts the events into that same record.
    ASSERT_TRUE(readSongSettings(writeSongToml(decoded, "SONG.mid"), "SONG.toml", settings, report, error))
        << error;
    MidiFile midi;
    ASSERT_TRUE(readMidiFile(writeMidiFile(songToMidi(decoded.song)), midi, error)) << error;
    ASSERT_TRUE(addMidiEvents(midi, settings.song, report, error)) << error;
    EXPECT_EQ(writeSongImage(settings.song), std::vector<uint8_t>(kSongImage, kSongImage + kSongImageSize));
}

TEST(EmbeddedSong, MatchesTheBuiltFile) {
    std::FILE* f = std::fopen(ZORVI_SONG_IMAGE_FILE, "rb");
    ASSERT_NE(f, nullptr);
    // One byte of room beyond the image, so a longer file reads as kSongImageSize + 1 and fails
    // the size check instead of matching on its first bytes.
    std::vector<uint8_t> bytes(kSongImageSize + 1);
    const size_t n = std::fread(bytes.data(), 1, bytes.size(), f);
    // Closed before the next assertion, because a failed ASSERT returns at once and would leave
    // the file open.
    std::fclose(f);
    ASSERT_EQ(n, kSongImageSize);
    EXPECT_EQ(std::vector<uint8_t>(kSongImage, kSongImage + kSongImageSize),
              std::vector<uint8_t>(bytes.begin(), bytes.begin() + n));
}

}  // namespace
}  // namespace zorvi
