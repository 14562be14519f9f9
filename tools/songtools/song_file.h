// Song sources: a TOML file with the sound design (global parameters,
// instruments by program number, modulation routings, speech texts) that
// names a Standard MIDI File with the events. `build` turns them into a song
// image; `export` turns any image back into the two files.
//
//   midi = "SONG.mid"              # relative to the TOML file's folder
//   speech = ["!DHAX_ ..."]        # optional, at most 256 texts
//
//   [globals]
//   reverb.reverbTime = 42         # names: see audio/synth/param_table.h
//   extra = [0]                    # GlobalParams bytes after the named ones
//
//   [[instrument]]
//   program = 0
//   voiceLimit = 16
//   [instrument.voice]
//   osc1.waveform = 1
//   [instrument.channel]
//   dryLevel = 100
//   [[instrument.routing]]
//   source = "env2"                # or a byte 0..255
//   amount = 20                    # -64 .. +63
//   destination = "voice.filter1.cutoff"   # or channel.<name>, or a byte
//
// Parameters left out take the defaults of the parameter table
// (audio/synth/param_table.h); an unset program gets
// songFileDefaultInstrument().
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "audio/song/song_writer.h"
#include "instrument_file.h"
#include "midi_file.h"
#include "song_decode.h"

namespace zorvi {

struct BuildReport {
    std::vector<std::string> warnings;  // printed always
    std::vector<std::string> notices;   // printed always: defaults that changed
    std::vector<std::string> ignored;   // printed with --verbose
};

struct BuildOptions {
    bool generalMidi = false;  // as if the song file said gm = true
};

// Reads SONG.toml and the MIDI file it names and builds the image. On
// failure returns false with one message naming the place (file:line:column
// for the TOML; track, event and byte offset for the MIDI).
bool buildSongImage(const std::filesystem::path& tomlPath, std::vector<uint8_t>& image, BuildReport& report,
                    std::string& error, const BuildOptions& options = {});

// The pieces, for tests: the TOML text (sourceName is used in messages) into
// a song without events, and MIDI events into its channels and tempo table.
// An [[instrument]] as the song file gives it.
struct SongInstrument {
    int program = 0;
    InstrumentSource source;
    std::string place;  // file:line:column of its table
};
struct SongSettings {
    std::string midiPath;
    // Globals, instruments by program (with the default instrument where the
    // file leaves a program out; none in General MIDI mode, where the
    // instruments follow from the MIDI file's programs), speech texts.
    SongRecord song;
    std::vector<std::string> instrumentNames;  // per program of song.instruments, "" for none
    std::vector<SongInstrument> instruments;   // the file's, in program order
    bool hasSpeech = false;
    bool generalMidi = false;
};
struct SongReadOptions {
    bool generalMidi = false;
    std::filesystem::path folder;  // preset files are read relative to it ("": none)
};
bool readSongSettings(const std::string& text, const std::string& sourceName, SongSettings& out,
                      BuildReport& report, std::string& error);
bool readSongSettings(const std::string& text, const std::string& sourceName, const SongReadOptions& options,
                      SongSettings& out, BuildReport& report, std::string& error);
bool addMidiEvents(const MidiFile& midi, SongRecord& song, BuildReport& report, std::string& error);

// What a program the song file leaves out plays: every byte at the parameter
// table's default (transpose included, unlike the instrument builder's).
InstrumentRecord songFileDefaultInstrument();

// The build from settings already read and the MIDI file's bytes (midiName
// is used in messages): buildSongImage without the file system.
bool buildSongImageFromMidi(SongSettings& settings, std::span<const uint8_t> midiBytes,
                            const std::string& midiName, std::vector<uint8_t>& image, BuildReport& report,
                            std::string& error);

// Writes the song back as the two files' contents. The TOML names the MIDI
// file as midiName, writes every value (mode names where a value has one)
// and the names in decoded.instrumentNames.
std::string writeSongToml(const DecodedSong& decoded, const std::string& midiName);
MidiFile songToMidi(const SongRecord& song);

// What of an accepted image the two files cannot carry, one phrase each:
// empty when building them gives the image back byte for byte. (A ppqn
// beyond a MIDI division, tempos of 24 bits and more, two tempo entries on
// one pulse, a denominator that is not a power of two, a length field other
// than the last event's pulse, a bank or speech block laid out otherwise
// than a build lays it out, speech bytes above 127, the default-text sizes
// of 8192 and more, bytes after the last part.)
std::vector<std::string> songFileLimits(const DecodedSong& decoded);

inline constexpr uint32_t kMaxMidiDivision = 32767;
inline constexpr uint32_t kMaxMidiTempo = 0xFFFFFF;

}  // namespace zorvi
