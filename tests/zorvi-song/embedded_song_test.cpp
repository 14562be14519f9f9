// The image the programs embed: accepted by the full validator and by open,
// 20 to 30 s long, and embedded byte for byte as the generator wrote it.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "audio/song/song_player.h"
#include "audio/song/song_validate.h"
#include "song_image.h"

#ifndef ZORVI_SONG_IMAGE_FILE
#error "ZORVI_SONG_IMAGE_FILE must name the generated image"
#endif

namespace zorvi {
namespace {

TEST(EmbeddedSong, IsAValidSongOf20To30Seconds) {
    const SongValidation v = validateSongImage(kSongImage, kSongImageSize);
    ASSERT_TRUE(v.ok) << v.message;
    EXPECT_GE(v.songFrames, 20u * 44100u);
    EXPECT_LE(v.songFrames, 30u * 44100u);
    auto player = std::make_unique<SongPlayer>();
    player->sampleRate = 44100;
    EXPECT_TRUE(openSong(*player, kSongImage, kSongImageSize));
}

TEST(EmbeddedSong, MatchesTheGeneratedFile) {
    std::FILE* f = std::fopen(ZORVI_SONG_IMAGE_FILE, "rb");
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> bytes(kSongImageSize + 1);
    const size_t n = std::fread(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    ASSERT_EQ(n, kSongImageSize);
    EXPECT_EQ(std::vector<uint8_t>(kSongImage, kSongImage + kSongImageSize),
              std::vector<uint8_t>(bytes.begin(), bytes.begin() + n));
}

}  // namespace
}  // namespace zorvi
