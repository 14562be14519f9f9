// Writes the image of every golden song as DIR/NAME.bin, so that other
// builds of zorvi-song (the release build, the Windows build under Wine) can
// render them and be compared with the recordings in tests/golden/expected:
//
//   zorvi_golden_songs_write DIR
//   zorvi-song render DIR/NAME.bin -o NAME.wav --format f32 --seed 0 --tail 0
//
// The WAV file's samples are then byte for byte expected/NAME.f32. Prints the
// names, one a line.
#include <cstdio>
#include <string>
#include <vector>

#include "golden/golden_songs.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    for (const zorvi::golden::GoldenSong& song : zorvi::golden::goldenSongs()) {
        const std::vector<uint8_t> image = zorvi::golden::goldenSongImage(song);
        const std::string path = std::string(argv[1]) + "/" + song.name + ".bin";
        std::FILE* f = std::fopen(path.c_str(), "wb");
        const bool ok = f != nullptr && std::fwrite(image.data(), 1, image.size(), f) == image.size();
        if (f == nullptr || std::fclose(f) != 0 || !ok) {
            std::fprintf(stderr, "%s: cannot write %s\n", argv[0], path.c_str());
            return 1;
        }
        std::printf("%s\n", song.name);
    }
    return 0;
}
