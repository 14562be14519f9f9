// What the test hosts play: a Standard MIDI File as messages at frames of
// the host's rate, and the command line both hosts share.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zorvi {

struct MidiFile;

struct TimedMessage {
    uint64_t frame;
    uint8_t bytes[3];
    uint8_t size;
};

// Channel messages of every track, merged by time (at equal times by track,
// then file order), at frames floor(seconds * rate) from the file's tempo
// map with exact integer arithmetic. Meta and system messages are left out.
bool readTimedMessages(const std::string& path, uint32_t rate, std::vector<TimedMessage>& out,
                       std::string& error);
std::vector<TimedMessage> timedMessages(const MidiFile& midi, uint32_t rate);

struct HostOptions {
    std::string plugin;  // the LV2 bundle folder, or the .clap file
    std::string midi;
    std::string output;  // WAV, 32-bit float
    std::string design;  // a SONG.toml to load first
    uint32_t rate = 44100;
    uint32_t block = 256;  // frames per process call
    uint64_t frames = 0;   // frames to write
};

// Parses HOST PLUGIN MIDI -o OUT.wav --frames N [--design SONG.toml]
// [--rate HZ] [--block FRAMES]. On a usage error prints the usage and
// returns false (exitCode 2); --help prints it and returns false (0).
bool parseHostOptions(int argc, char** argv, const char* pluginWhat, HostOptions& options, int& exitCode);

// Writes interleaved stereo frames as the song tool writes f32 WAV files.
bool writeFloatWav(const std::string& path, const std::vector<float>& frames, uint32_t rate,
                   std::string& error);

// Reads a whole text file.
bool readTextFile(const std::string& path, std::string& text, std::string& error);

}  // namespace zorvi
