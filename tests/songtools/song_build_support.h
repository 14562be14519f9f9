// Songs built from a song file and a MIDI file in a folder of their own, as
// zorvi-song build reads them, and rendered as zorvi-song render plays them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "memory_render.h"
#include "midi_file.h"
#include "song_file.h"

#ifdef _WIN32
#include <process.h>
#define zorviTestPid _getpid
#else
#include <unistd.h>
#define zorviTestPid getpid
#endif

namespace zorvi::test {

// A folder for the running test, removed at its end.
struct SongFolder {
    std::filesystem::path dir;

    SongFolder() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "-" + info->name();
        for (char& c : name) {
            if (c == '/') c = '-';
        }
        dir = std::filesystem::temp_directory_path() /
              ("zorvi-songtools-" + name + "-" + std::to_string(zorviTestPid()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    ~SongFolder() { std::filesystem::remove_all(dir); }

    void write(const std::string& name, const std::string& text) const {
        std::filesystem::create_directories((dir / name).parent_path());
        std::ofstream(dir / name, std::ios::binary) << text;
    }
    void writeMidi(const std::string& name, const MidiFile& midi) const {
        const std::vector<uint8_t> bytes = writeMidiFile(midi);
        std::ofstream(dir / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    // Builds dir/SONG.toml; false with the error when it does not build.
    bool build(const std::string& toml, std::vector<uint8_t>& image, BuildReport& report, std::string& error,
               const BuildOptions& options = {}) const {
        write("SONG.toml", toml);
        return buildSongImage(dir / "SONG.toml", image, report, error, options);
    }
};

// A MIDI file at 120 BPM, 96 pulses per quarter, with the given tracks.
inline MidiFile midiWith(std::vector<MidiTrack> tracks) {
    MidiFile midi;
    midi.format = 1;
    midi.division = 96;
    MidiTrack tempo;
    tempo.events.push_back(midiMetaEvent(0, kMetaTempo, {0x07, 0xA1, 0x20}));
    midi.tracks.push_back(tempo);
    for (MidiTrack& t : tracks) {
        std::stable_sort(t.events.begin(), t.events.end(),
                         [](const MidiEvent& a, const MidiEvent& b) { return a.pulse < b.pulse; });
        midi.tracks.push_back(std::move(t));
    }
    return midi;
}

// A note of `length` pulses on a 0-based channel.
inline void addNote(MidiTrack& t, uint8_t channel, uint32_t at, uint32_t length, uint8_t note,
                    uint8_t velocity = 100) {
    t.events.push_back(midiChannelEvent(at, MidiKind::noteOn, channel, note, velocity));
    t.events.push_back(midiChannelEvent(at + length, MidiKind::noteOff, channel, note, 0));
}

inline bool contains(const std::vector<std::string>& lines, const std::string& part) {
    for (const std::string& l : lines) {
        if (l.find(part) != std::string::npos) return true;
    }
    return false;
}

}  // namespace zorvi::test
