// Standard MIDI Files from outside: the reader refuses a file with a message
// or reads it; what it reads writes back to a file that reads the same; and
// a build from it either gives an image the player accepts or fails with a
// message naming the place in the MIDI file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "audio/song/instrument_builder.h"
#include "audio/song/song_validate.h"
#include "fuzz_support.h"
#include "midi_file.h"
#include "song_file.h"

namespace {

using namespace zorvi;

bool sameEvent(const MidiEvent& a, const MidiEvent& b) {
    return a.pulse == b.pulse && a.kind == b.kind && a.channel == b.channel && a.data1 == b.data1 &&
           a.data2 == b.data2 && a.bend == b.bend && a.data == b.data;
}

void checkRewrite(const MidiFile& midi) {
    MidiFile again;
    std::string error;
    const bool reads = readMidiFile(writeMidiFile(midi), again, error);
    fuzzCheck(reads, "a file written back does not read: " + error);
    fuzzCheck(again.format == midi.format && again.division == midi.division &&
                  again.tracks.size() == midi.tracks.size(),
              "a file written back has another header");
    for (size_t t = 0; t < midi.tracks.size(); ++t) {
        const auto& before = midi.tracks[t].events;
        const auto& after = again.tracks[t].events;
        fuzzCheck(before.size() == after.size(), "track " + std::to_string(t) + " written back has " +
                                                     std::to_string(after.size()) + " events, not " +
                                                     std::to_string(before.size()));
        for (size_t i = 0; i < before.size(); ++i) {
            fuzzCheck(sameEvent(before[i], after[i]), "track " + std::to_string(t) + " event " +
                                                          std::to_string(i) + " changes when written back");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MidiFile midi;
    std::string error;
    if (!readMidiFile({data, size}, midi, error)) {
        fuzzCheck(!error.empty(), "a refused MIDI file without a message");
        return 0;
    }
    checkRewrite(midi);

    // Every program the file can select exists, so only the events decide.
    SongSettings settings;
    settings.song.globalParams.assign(kMinGlobalsSize, 64);
    settings.song.instruments.assign(128, defaultInstrument());
    std::vector<uint8_t> image;
    BuildReport report;
    if (buildSongImageFromMidi(settings, {data, size}, "in.mid", image, report, error)) {
        const SongValidation check = validateSongImage(image.data(), image.size());
        fuzzCheck(check.ok, "a built image does not pass the validator: " + check.message);
    } else {
        fuzzCheck(error.find("track ") != std::string::npos && error.find("byte offset") != std::string::npos,
                  "a build error does not name the MIDI track and byte offset: " + error);
    }
    return 0;
}
