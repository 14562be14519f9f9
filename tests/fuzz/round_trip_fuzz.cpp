// Export and build: an image the validator accepts, written out as a song
// file and a MIDI file, builds back to the same bytes, unless songFileLimits
// names what the files cannot carry.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "audio/song/song_validate.h"
#include "fuzz_support.h"
#include "midi_file.h"
#include "song_decode.h"
#include "song_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zorvi;
    if (!validateSongImage(data, size).ok) return 0;
    DecodedSong decoded;
    std::string error;
    const bool decodes = decodeSongImage(data, size, decoded, error);
    fuzzCheck(decodes, "an accepted image does not decode: " + error);

    if (!songFileLimits(decoded).empty()) return 0;

    const std::string toml = writeSongToml(decoded, "SONG.mid");
    const std::vector<uint8_t> midi = writeMidiFile(songToMidi(decoded.song));
    SongSettings settings;
    BuildReport report;
    std::vector<uint8_t> image;
    const bool builds = readSongSettings(toml, "SONG.toml", settings, report, error) &&
                        buildSongImageFromMidi(settings, midi, "SONG.mid", image, report, error);
    fuzzCheck(builds, "the exported files do not build: " + error);
    size_t at = 0;
    while (at < size && at < image.size() && data[at] == image[at]) ++at;
    fuzzCheck(at == size && at == image.size(), "the rebuilt image (" + std::to_string(image.size()) +
                                                    " bytes) differs from the exported one (" +
                                                    std::to_string(size) + " bytes) at byte " +
                                                    std::to_string(at));
    return 0;
}
