// The songs the plugin tests play, as a song file (the shipped sound design,
// or a small one of their own) and a MIDI file. At ppqn 441 and 1280000
// microseconds per quarter one pulse is exactly 128 frames at 44100 Hz, so
// every event falls on a tick boundary, the song's as the host's.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "audio/song/instrument_builder.h"
#include "default_design.h"
#include "midi_file.h"
#include "song_decode.h"
#include "song_file.h"

namespace zorvi::plugin_test {

inline constexpr uint32_t kPulseFrames = 128;

inline SongSettings shippedDesign() {
    SongSettings settings;
    BuildReport report;
    std::string error;
    readSongSettings(std::string(reinterpret_cast<const char*>(kDefaultDesign), kDefaultDesignSize),
                     "SONG.toml", settings, report, error);
    return settings;
}

inline void note(ChannelRecord& c, uint32_t on, uint32_t off, uint8_t key, uint8_t velocity) {
    c.notes.push_back({on, key, velocity});
    c.notes.push_back({off, key, 0});
}

// A few seconds on seven channels of the shipped design: chords, bass,
// drums, program changes (one while a note sounds), controllers 1 to 7,
// pitch bend and the speech channel.
inline SongRecord designSong(const SongSettings& design) {
    SongRecord song = design.song;
    song.ppqn = 441;
    song.tempo = {TempoRecord{0, 1280000, 4, 4, 8}};
    ChannelRecord* ch = song.channels.data();
    const uint8_t programs = uint8_t(song.instruments.size());
    for (uint32_t bar = 0; bar < 4; ++bar) {
        const uint32_t t = bar * 360;
        for (uint8_t k : {57, 60, 64}) note(ch[0], t, t + 300, uint8_t(k + bar), 80);
        for (uint32_t i = 0; i < 4; ++i)
            note(ch[1], t + 90 * i, t + 90 * i + 60, uint8_t(33 + 5 * (i % 2)), 100);
        note(ch[2], t, t + 20, 36, 127);
        note(ch[2], t + 180, t + 200, 36, 110);
        for (uint32_t i = 0; i < 8; ++i) note(ch[3], t + 45 * i, t + 45 * i + 10, uint8_t(42 + i % 2), 90);
        note(ch[4], t + 30, t + 330, uint8_t(69 + bar), 100);
        ch[4].bends.push_back({t + 100, 0, uint8_t(64 + 8 * bar)});
        note(ch[5], t + 60, t + 200, uint8_t(72 + 2 * bar), 110);
        ch[5].controllers[0].push_back({t + 80, uint8_t(30 * bar)});
    }
    ch[0].programs = {{0, 0}};
    ch[1].programs = {{0, uint8_t(1 % programs)}};
    ch[2].programs = {{0, uint8_t(2 % programs)}};
    ch[3].programs = {{0, uint8_t(3 % programs)}, {700, uint8_t(4 % programs)}};
    ch[4].programs = {{0, uint8_t(6 % programs)}, {400, uint8_t(8 % programs)}};  // at 400 a note sounds
    ch[5].programs = {{0, uint8_t(9 % programs)}};
    for (int k = 0; k < kSongControllers; ++k) ch[5].controllers[k].push_back({500, uint8_t(20 + 15 * k)});
    note(ch[15], 100, 900, 60, 100);
    return song;
}

// 64 voices for as long as it lasts: the shipped instruments held (voice
// limit 4, sustained), four notes on each of the 16 channels, each channel's
// notes renewed every half second, staggered.
inline SongRecord voicesSong(const SongSettings& design, uint32_t seconds) {
    SongRecord song = design.song;
    song.ppqn = 441;
    song.tempo = {TempoRecord{0, 1280000, 4, 4, 8}};
    for (InstrumentRecord& inst : song.instruments) {
        inst.voiceLimit = 4;
        inst.voiceParams[kVoiceEnv1 + kEnvSustain] = 100;
        inst.voiceParams[kVoiceEnv1 + kEnvSustainRate] = 64;
    }
    const uint32_t half = 172;  // pulses, 0.5 s
    for (int c = 0; c < kSongChannels; ++c) {
        ChannelRecord& ch = song.channels[size_t(c)];
        ch.programs = {{0, uint8_t(c % int(song.instruments.size()))}};
        for (uint32_t k = 0; k < 2 * seconds; ++k) {
            const uint32_t at = k * half + uint32_t(c) * (half / 16);
            for (uint8_t n = 0; n < 4; ++n)
                note(ch, at, at + half - 1, uint8_t(40 + 7 * n + (c + k) % 12), 90);
        }
        std::stable_sort(ch.notes.begin(), ch.notes.end(),
                         [](const NoteRecord& a, const NoteRecord& b) { return a.pulse < b.pulse; });
    }
    return song;
}

// One sine at transpose 76 (an octave up): note 69 sounds at 440 Hz.
inline SongRecord pitchSong() {
    SongRecord song;
    song.ppqn = 441;
    song.tempo = {TempoRecord{0, 1280000, 4, 4, 8}};
    song.globalParams = defaultGlobals();
    InstrumentRecord sine = defaultInstrument();
    sine.voiceParams[kVoiceTranspose] = 76;
    setOscillatorBytes(sine.voiceParams, kVoiceOsc1,
                       {.waveform = kWaveSine, .coarse = 64, .fine = 64, .oscLevel = 100});
    setEnvelopeBytes(sine.voiceParams, kVoiceEnv1,
                     {.attack = 0, .sustain = 127, .sustainRate = 64, .gain = 100});
    song.instruments = {sine};
    note(song.channels[0], 0, 700, 69, 100);
    return song;
}

// SONG.toml text naming midiName, and the MIDI file's bytes.
inline std::string songToml(const SongRecord& song, bool hasSpeech, const std::string& midiName) {
    DecodedSong decoded;
    decoded.song = song;
    decoded.speechDefaults = !hasSpeech;
    return writeSongToml(decoded, midiName);
}

inline std::vector<uint8_t> songMidi(const SongRecord& song) { return writeMidiFile(songToMidi(song)); }

inline bool writeFile(const std::string& path, const void* bytes, size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

}  // namespace zorvi::plugin_test
