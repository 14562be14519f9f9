// General MIDI files as songs: each program plays the library preset of its
// GM family (programs 8k .. 8k+7), the drums of channel 10 are split by drum
// note onto channels of their own, each kit piece with its preset at a fixed
// pitch, and a part on channel 16 moves away from the speech channel.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audio/synth/synth.h"
#include "midi_file.h"
#include "song_file.h"

namespace zorvi {

// One GM family: programs 8 * index .. 8 * index + 7.
struct GeneralMidiFamily {
    const char* name;    // "Piano"
    const char* preset;  // "keys/piano"
};
inline constexpr int kGeneralMidiFamilies = 16;
extern const GeneralMidiFamily kGeneralMidiFamily[kGeneralMidiFamilies];

// The master section of a General MIDI song whose song file has no
// [globals]: a moderate room and echo, and the compressor as a limiter just
// under full scale, since a whole arrangement of presets made for -20 LUFS
// each peaks above it.
std::vector<uint8_t> generalMidiGlobals();

// "Acoustic Grand Piano" for program 0 .. "Gunshot" for 127.
const char* generalMidiProgramName(int program);

// The kit pieces the drum channel is split into, and the drum notes each
// takes.
struct KitPiece {
    const char* name;    // "kick"
    const char* preset;  // "drums/kick"
    const char* notes;   // "35 36"
};
inline constexpr int kKitPieces = 7;
extern const KitPiece kKitPiece[kKitPieces];

// The GM drum channel (10), counted from 0; the speech channel (16) is the
// synth's kSpeechChannel.
inline constexpr int kGeneralMidiDrumChannel = 9;

// Rewrites the MIDI file's channels and programs as above and fills
// settings.song.instruments with the instruments they select: a program the
// song file defines plays that instrument, any other its family's preset.
// The report names where each part went and what was left out.
bool applyGeneralMidi(MidiFile& midi, SongSettings& settings, BuildReport& report, std::string& error);

}  // namespace zorvi
