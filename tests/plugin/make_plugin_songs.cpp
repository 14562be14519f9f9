// Writes the plugin tests' songs into DIR: song.toml and song.mid (the
// shipped sound design), pitch.toml and pitch.mid (see plugin_songs.h).
#include "plugin_songs.h"

using namespace zorvi;
using namespace zorvi::plugin_test;

int main(int argc, char** argv) {
    // Exit status 2 means a wrong call, 1 a file that could not be written, so a script can tell
    // them apart.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    const SongSettings shipped = shippedDesign();
    const SongRecord song = designSong(shipped);
    const SongRecord pitch = pitchSong();
    // The texts name their MIDI files without DIR, so these names must match the ones written
    // below.
    const std::string songText = songToml(song, shipped.hasSpeech, "song.mid");
    const std::string pitchText = songToml(pitch, false, "pitch.mid");
    const std::vector<uint8_t> songMid = songMidi(song);
    const std::vector<uint8_t> pitchMid = songMidi(pitch);
    // The first failed write skips the rest and leaves earlier files in place; fopen makes no
    // directories, so DIR must exist.
    if (!writeFile(dir + "/song.toml", songText.data(), songText.size()) ||
        !writeFile(dir + "/song.mid", songMid.data(), songMid.size()) ||
        !writeFile(dir + "/pitch.toml", pitchText.data(), pitchText.size()) ||
        !writeFile(dir + "/pitch.mid", pitchMid.data(), pitchMid.size())) {
        std::fprintf(stderr, "%s: cannot write into %s\n", argv[0], argv[1]);
        return 1;
    }
    return 0;
}
