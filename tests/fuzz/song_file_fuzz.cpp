// Song files from outside: the TOML reader and the build refuse a file with
// a message or build an image; every image built passes the validator and
// plays without a non-finite sample. The events come from a small fixed MIDI
// file, so the sound design is what varies.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "audio/song/song_validate.h"
#include "fuzz_support.h"
#include "song_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zorvi;
    const std::string text(reinterpret_cast<const char*>(data), size);
    SongSettings settings;
    BuildReport report;
    std::string error;
    std::vector<uint8_t> image;
    if (!readSongSettings(text, "in.toml", settings, report, error) ||
        !buildSongImageFromMidi(settings, smallMidiFile(), "small.mid", image, report, error)) {
        fuzzCheck(!error.empty(), "a refused song file without a message");
        return 0;
    }
    const SongValidation check = validateSongImage(image.data(), image.size());
    fuzzCheck(check.ok, "a built image does not pass the validator: " + check.message);
    renderAcceptedImage(image.data(), image.size(), check.songFrames, 24576, inputHash(data, size));
    return 0;
}
