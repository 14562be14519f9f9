// Small songs for the sequencer tests, built with the song writer.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "audio/song/instrument_builder.h"
#include "audio/song/song_sequence.h"
#include "audio/song/song_writer.h"

namespace zorvi {

// ppqn 128, one tempo entry of 371519 us per quarter at pulse 0 in 4/4,
// `instruments` instruments of zeros with a voice limit of 4, the working
// global parameters.
inline SongRecord plainSong(int instruments = 1) {
    SongRecord song;
    song.tempo = {TempoRecord{0, 371519, 4, 4, 8}};
    song.globalParams = workingGlobals();
    song.instruments.assign(size_t(instruments), blankInstrument(4));
    return song;
}

// The sequencer without a synth: open, reset, then step by step.
struct SequenceRun {
    explicit SequenceRun(const std::vector<uint8_t>& bytes) : image(bytes) {
        opened = openSongLayout(*song, image.data(), image.size());
        if (opened) initSequencer(*seq, *song, 44100);
    }
    // One step's message bytes, terminator included; pending says whether an
    // event is left.
    std::vector<uint8_t> step() {
        MessageWriter writer;
        initMessages(writer, buffer, kMessageBufferSize);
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
