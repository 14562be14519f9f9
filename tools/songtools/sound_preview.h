// Songs made to try sounds: a library preset playing a short phrase in its
// family's register (zorvi-song preview), and a phoneme text spoken on the
// speech channel (zorvi-song say).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audio/song/song_writer.h"
#include "instrument_file.h"

namespace zorvi {

// The families of the library, each with its phrase.
std::vector<std::string> previewFamilies();

// A song in which `preset` (of `family`) plays its family's phrase: the
// preset's `preview` notes, or its drum `note` four times, or the family's
// melody or chords. The master section is a moderate room (reverb and delay).
// Voices (family "voice") sing a text on the speech channel.
SongRecord previewSong(const InstrumentSource& preset, const std::string& family);

// Seconds from the start of that phrase to its second note (or to the end of
// a phrase of one chord).
double previewFirstNoteSeconds(const InstrumentSource& preset, const std::string& family);

// A song that speaks `text` on the speech channel (16) with `voice` at MIDI
// note `note`: every "!" of the text gets a note on, every "_" the note off
// after `holdSeconds`; a text without markers is held until it has been
// spoken once. Returns false with a message when the text would never end.
bool speechSong(const std::string& text, const InstrumentSource& voice, uint8_t note, double holdSeconds,
                SongRecord& song, std::string& error);

}  // namespace zorvi
