// Small songs for the sequencer tests, built with the song writer.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "audio/song/song_sequence.h"
#include "audio/song/song_writer.h"

namespace zorvi {

// ppqn 128, one tempo entry of 371519 us per quarter at pulse 0 in 4/4,
// `instruments` plain instruments, the default global parameters.
inline SongRecord plainSong(int instruments = 1) {
    SongRecord song;
    song.tempo = {TempoRecord{0, 371519, 4, 4, 8}};
    song.globalParams = defaultGlobalParams();
    song.instruments.resize(instruments);
    for (InstrumentRecord& ins : song.instruments) ins.voiceLimit = 4;
    return song;
}

// The sequencer without a synth: open, reset, then step by step.
struct SequenceRun {
    explicit SequenceRun(const std::vector<uint8_t>& bytes) : image(bytes) {
        opened = openSongLayout(*song, image.data(), image.size());
        if (opened) resetSequencer(*seq, *song, 44100);
    }
    // One step's message bytes, terminator included; pending says whether an
    // event is left.
    std::vector<uint8_t> step() {
        MessageWriter writer;
        beginMessages(writer, buffer, kMessageBufferSize);
        pending = stepSequencer(*seq, *song, 44100, writer);
        return std::vector<uint8_t>(buffer, buffer + writer.written + 1);
    }
    std::vector<uint8_t> image;
    std::unique_ptr<SongLayout> song = std::make_unique<SongLayout>();
    std::unique_ptr<SequencerState> seq = std::make_unique<SequencerState>();
    uint8_t buffer[kMessageBufferSize] = {};
    bool opened = false;
    bool pending = true;
};

}  // namespace zorvi
