/*
 * Builds short songs in memory that make one instrument heard. previewSong writes either the
 * preset's own notes or a family's phrase to one channel, and previewFirstNoteSeconds works out a
 * matching time from the same data. speechSong writes the notes a spoken text needs, found by
 * running a speech voice on its own, tick by tick, beforehand. Both songs get one tempo, the
 * working globals and a single instrument, and a note ends with a second record of velocity 0.
 */
#include "sound_preview.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

#include "audio/song/instrument_builder.h"
#include "audio/speech/sequencer.h"
#include "audio/speech/speech_voice.h"
#include "memory_render.h"
#include "song_render.h"

namespace zorvi {
namespace {

// Pulses per quarter note of the preview songs, at 120 BPM.
constexpr uint32_t kPpqn = 96;
// Microseconds per quarter note: 60000000 / 500000 = 120 BPM.
constexpr uint32_t kPreviewTempo = 500000;

// The speech songs count in ticks: at 128 pulses per quarter and 371519
// microseconds per quarter a pulse is one tick of 128 frames at 44100 Hz.
constexpr uint32_t kTickPpqn = 128;
// 128 pulses of 128 frames are 16384 frames, and 16384 / 44100 s is 371519 microseconds. ppqn and
// tempo therefore have to change together.
constexpr uint32_t kTickTempo = 371519;
constexpr double kTickSeconds = 128.0 / 44100.0;
// Bounds the search in speechSong: 120 s are 41343 whole ticks.
constexpr double kMaxSpeechSeconds = 120.0;

// One note of a phrase, in quarter notes.
struct PhraseNote {
    // Counted from the start of the song; notes with equal starts form a chord.
    double start;
    double length;
    uint8_t note;
    uint8_t velocity;
};

struct FamilyPhrase {
    const char* family;
    std::vector<PhraseNote> notes;
};

// Built on the first call and kept for the whole run, so pointers into the table stay valid. The
// first entry also serves family names not found here.
const std::vector<FamilyPhrase>& phrases() {
    static const std::vector<FamilyPhrase> kPhrases = {
        // A minor, in each family's register.
        {"bass",
         {{0, 0.5, 33, 110},
          {0.5, 0.5, 45, 90},
          {1, 0.5, 33, 100},
          {1.5, 0.5, 43, 90},
          {2, 1, 40, 110},
          {3, 1, 36, 100}}},
        {"lead",
         {{0, 0.5, 69, 100},
          {0.5, 0.5, 72, 90},
          {1, 1, 76, 110},
          {2, 0.5, 74, 90},
          {2.5, 0.5, 72, 90},
          {3, 1.5, 69, 100}}},
        {"pad", {{0, 4, 57, 90}, {0, 4, 60, 90}, {0, 4, 64, 90}}},
        {"keys",
         {{0, 1.5, 57, 100},
          {0, 1.5, 60, 90},
          {0, 1.5, 64, 90},
          {2, 1.5, 53, 100},
          {2, 1.5, 57, 90},
          {2, 1.5, 60, 90}}},
        {"pluck",
         {{0, 0.5, 57, 100},
          {0.5, 0.5, 60, 90},
          {1, 0.5, 64, 100},
          {1.5, 0.5, 69, 90},
          {2, 0.5, 64, 100},
          {2.5, 0.5, 60, 90},
          {3, 1, 57, 100}}},
        {"bell", {{0, 1, 72, 100}, {1, 1, 76, 90}, {2, 1, 79, 100}, {3, 1, 84, 90}}},
        {"riser", {{0, 6, 48, 100}}},
        {"drums", {{0, 1, 60, 110}, {1, 1, 60, 80}, {2, 1, 60, 100}, {3, 1, 60, 90}}},
        {"voice", {{0, 1, 57, 100}, {1, 1, 60, 100}, {2, 1, 64, 100}, {3, 1.5, 62, 100}}},
    };
    return kPhrases;
}

// What the voices sing in a preview: "hello, zorvi".
const char kPreviewText[] = "!hEH_!lOW_!zAOr_!vIY_ ";

uint32_t pulseOf(double quarters) { return uint32_t(std::lround(quarters * kPpqn)); }

void addNote(ChannelRecord& ch, uint32_t on, uint32_t off, uint8_t note, uint8_t velocity) {
    ch.notes.push_back({on, note, velocity});
    ch.notes.push_back({off, note, 0});
}

// addNote appends on and off together, so chords and overlapping notes leave the list out of time
// order. At one pulse the offs go first: when a pitch repeats without a gap, as in the drums
// phrase at pulse 96, the old note's off would otherwise follow the new note's on. The stable sort
// keeps the order of a chord.
void sortNotes(ChannelRecord& ch) {
    std::stable_sort(ch.notes.begin(), ch.notes.end(), [](const NoteRecord& a, const NoteRecord& b) {
        if (a.pulse != b.pulse) return a.pulse < b.pulse;
        return (a.velocity == 0) > (b.velocity == 0);  // offs first
    });
}

}  // namespace

std::vector<std::string> previewFamilies() {
    std::vector<std::string> names;
    for (const FamilyPhrase& p : phrases()) names.emplace_back(p.family);
    return names;
}

SongRecord previewSong(const InstrumentSource& preset, const std::string& family) {
    SongRecord song;
    song.ppqn = kPpqn;
    song.tempo = {{0, kPreviewTempo, 4, 4, 8}};
    song.globalParams = workingGlobals();
    song.instruments = {preset.record};
    // Stays the bass phrase when no family matches.
    const FamilyPhrase* phrase = &phrases().front();
    for (const FamilyPhrase& p : phrases()) {
        if (family == p.family) phrase = &p;
    }
    const bool sings = family == "voice";
    ChannelRecord& ch = song.channels[sings ? kSpeechChannel : 0];
    if (!preset.previewNotes.empty()) {
        // The preset's own notes, a quarter note each.
        for (size_t i = 0; i < preset.previewNotes.size(); ++i) {
            // The off after three quarters of a beat leaves a gap before the next note. The third
            // note (i = 2) runs from pulse 192 to 264 at velocity 110.
            addNote(ch, pulseOf(double(i)), pulseOf(double(i) + 0.75), preset.previewNotes[i],
                    uint8_t(i % 2 == 0 ? 110 : 85));
        }
    } else {
        for (const PhraseNote& n : phrase->notes) {
            uint8_t note = n.note;
            // The fixed pitch replaces every pitch of the phrase, and the notes are halved: a drum
            // hit of one quarter ends at pulse 48 instead of 96.
            if (preset.note) note = *preset.note;  // a drum, a riser: its own pitch
            addNote(ch, pulseOf(n.start), pulseOf(n.start + n.length * (preset.note ? 0.5 : 1.0)), note,
                    n.velocity);
        }
    }
    sortNotes(ch);
    if (sings) song.speechTexts = {kPreviewText};
    return song;
}

double previewFirstNoteSeconds(const InstrumentSource& preset, const std::string& family) {
    const double quarter = double(kPreviewTempo) / 1e6;
    if (!preset.previewNotes.empty()) return quarter;
    double first = 0.0;
    double end = 0.0;
    for (const FamilyPhrase& p : phrases()) {
        if (family != p.family) continue;
        for (const PhraseNote& n : p.notes) {
            // 0 stands for no later onset found yet, so notes at the very start are passed over.
            if (n.start > 0.0 && (first == 0.0 || n.start < first)) first = n.start;
            end = std::max(end, n.start + n.length);
        }
    }
    return (first > 0.0 ? first : (end > 0.0 ? end : 1.0)) * quarter;
}

bool speechSong(const std::string& text, const InstrumentSource& voice, uint8_t note, double holdSeconds,
                SongRecord& song, std::string& error) {
    if (text.empty()) {
        error = "the text is empty";
        return false;
    }
    // The speech sequencer on its own tells when the text waits for a note
    // and when it has been spoken once.
    auto speech = std::make_unique<SpeechVoice>();
    speechSetSampleRate(*speech, kRenderRate);
    speechSetUp(*speech);
    std::array<const char*, 256> table{};
    // Every entry points into text's own buffer, so whichever index the voice picks, it speaks
    // this text.
    table.fill(text.c_str());
    speechSetTexts(*speech, table.data());

    song = SongRecord{};
    song.ppqn = kTickPpqn;
    song.tempo = {{0, kTickTempo, 4, 4, 8}};
    song.globalParams = workingGlobals();
    song.instruments = {voice.record};
    song.speechTexts = {text};
    ChannelRecord& ch = song.channels[kSpeechChannel];

    const bool marked = text.find_first_of("!_") != std::string::npos;
    // At least one tick, even for a hold of 0; 0.5 s gives 172 ticks.
    const uint32_t hold = std::max<uint32_t>(1, uint32_t(std::lround(holdSeconds / kTickSeconds)));
    const uint32_t maxTicks = uint32_t(kMaxSpeechSeconds / kTickSeconds);
    bool held = false;
    uint32_t heldSince = 0;
    if (!marked) {
        // Text without marks gets a single note from tick 0, which ends when the text has been
        // spoken.
        ch.notes.push_back({0, note, 100});
        held = true;
    }
    const char* previous = speech->textPos;
    for (uint32_t tick = 0; tick < maxTicks; ++tick) {
        // At most one note event happens in a tick, and it comes before that tick's update.
        if (speech->waitNoteOn) {
            ch.notes.push_back({tick, note, 100});
            speechNoteOn(*speech);
            held = true;
            heldSince = tick;
        } else if (speech->waitNoteOff && held && tick - heldSince >= hold) {
            // The hold is a minimum: a wait reached early lasts until the hold is over, a later
            // one ends the note in the same tick.
            ch.notes.push_back({tick, note, 0});
            speechNoteOff(*speech);
            held = false;
        } else if (speech->waitNoteOff && !held) {
            speechNoteOff(*speech);  // a "_" with no note to end
        }
        // One update for each pulse of the song keeps tick and pulse the same number, so the tick
        // can be stored as the note's pulse.
        speechUpdate(*speech);
        // Back at the start: spoken once.
        if (speech->textPos < previous) {
            // The closing off comes one tick later, after the update that went back to the start,
            // whether or not a note is still held.
            ch.notes.push_back({tick + 1, note, 0});
            return true;
        }
        previous = speech->textPos;
    }
    // On this path song already holds the notes found so far, so it is complete only when true is
    // returned.
    error = "the text does not come to its end within " + std::to_string(int(kMaxSpeechSeconds)) + " s";
    return false;
}

}  // namespace zorvi
