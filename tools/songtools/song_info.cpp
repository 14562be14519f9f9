/*
 * Writes the report on a decoded song image in two forms, as aligned text for reading and as one
 * JSON object. Both take the contents from the decoded song and the duration from the validation
 * result, and share small helpers that count events, collect program numbers and turn frames into
 * seconds. Neither changes its arguments or touches a file: the finished string goes back to the
 * caller. A channel without note events is left out of both forms.
 */
#include "song_info.h"

#include <cstdio>
#include <set>
#include <sstream>

namespace zorvi {
namespace {

// The position in this list is the stream number that streamCount() takes, so the two must keep
// the same order.
constexpr const char* kStreamNames[10] = {"notes", "programs", "bends", "cc1", "cc2",
                                          "cc3",   "cc4",      "cc5",   "cc6", "cc7"};

// Notes are counted as notes: note-ons; a note-off (or a note-on of
// velocity 0) is the end of one.
size_t noteCount(const ChannelRecord& ch) {
    // Velocities 100, 0, 90, 0 give 2 here, while notes.size() gives 4.
    size_t n = 0;
    for (const NoteRecord& note : ch.notes) n += note.velocity != 0 ? 1 : 0;
    return n;
}

// Expects stream 0..9. From 3 on, the number less 3 picks the controller: 3 ("cc1") reads
// controllers[0] and 9 ("cc7") reads controllers[6].
size_t streamCount(const ChannelRecord& ch, int stream) {
    switch (stream) {
    case 0: return ch.notes.size();
    case 1: return ch.programs.size();
    case 2: return ch.bends.size();
    default: return ch.controllers[stream - 3].size();
    }
}

// Programs a channel plays: program 0 until its first change, then its changes.
std::set<int> programsUsed(const SongRecord& song) {
    std::set<int> used;
    for (const ChannelRecord& ch : song.channels) {
        if (ch.notes.empty()) continue;
        // front() stands for the earliest event, so both lists must be in pulse order. With the
        // first note at pulse 0 and a change to 5 at pulse 96 the result is 0 and 5; with the
        // change at pulse 0 too, the comparison fails and only 5 is added.
        if (ch.programs.empty() || ch.notes.front().pulse < ch.programs.front().pulse) used.insert(0);
        // Each change counts, whether or not a note follows it. The set merges repeats across
        // channels and yields the numbers in ascending order.
        for (const ValueRecord& p : ch.programs) used.insert(p.value);
    }
    return used;
}

// The cast comes before the division to keep the fraction: 66150 frames give 1.5.
double seconds(const SongValidation& check) { return double(check.songFrames) / 44100.0; }

std::string jsonString(const std::string& s) {
    std::string out = "\"";
    // Unsigned, so that a byte of 128 or more does not turn negative and pass for a control
    // character below.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

}  // namespace

std::string songInfoText(const DecodedSong& d, const SongValidation& check) {
    const SongRecord& s = d.song;
    std::ostringstream out;
    // Reused for each formatted line, so it has to go to the stream before the next snprintf,
    // which cuts at 159 characters. Speech texts, whose length is open, bypass it.
    char line[160];
    std::snprintf(line, sizeof line, "image       %zu bytes\n", d.imageBytes);
    out << line;
    std::snprintf(line, sizeof line, "header      ppqn %u, lengthPulses %u, tempoCount %zu\n", s.ppqn,
                  s.lengthPulses.value_or(0), s.tempo.size());
    out << line;
    for (const TempoRecord& t : s.tempo) {
        // 500000 us per quarter is 120.00 BPM; a tempo of 0 shows 0.00 instead of dividing by
        // zero.
        std::snprintf(line, sizeof line,
                      "tempo       pulse %u: %u us per quarter (%.2f BPM), %u/%u, third byte %u\n", t.pulse,
                      t.tempo, t.tempo ? 60000000.0 / t.tempo : 0.0, t.numerator, t.denominator, t.third);
        out << line;
    }
    for (int c = 0; c < kSongChannels; ++c) {
        const ChannelRecord& ch = s.channels[c];
        if (ch.notes.empty()) continue;
        std::snprintf(line, sizeof line, "channel %-3d notes %zu (%zu note events)", c + 1, noteCount(ch),
                      ch.notes.size());
        out << line;
        for (int k = 1; k < 10; ++k) {
            size_t n = streamCount(ch, k);
            // The program count is printed even at 0; the other streams appear only when they hold
            // events.
            if (n != 0 || k < 2) out << " " << kStreamNames[k] << " " << n;
        }
        out << "\n";
    }
    out << "programs    ";
    bool first = true;
    for (int p : programsUsed(s)) {
        // A song may name a program beyond the bank. It is skipped because the limit is read from
        // instruments[p]; the JSON list, which reads no instrument, keeps it.
        if (p >= int(s.instruments.size())) continue;
        out << (first ? "" : ", ") << p << " (limit " << int(s.instruments[p].voiceLimit) << ")";
        first = false;
    }
    out << "\n";
    std::snprintf(line, sizeof line, "bank        %u bytes, %zu instruments\n", d.bankBytes,
                  s.instruments.size());
    out << line;
    for (size_t p = 0; p < s.instruments.size(); ++p) {
        const InstrumentRecord& inst = s.instruments[p];
        // The length comes from encoding the instrument again, not from the distance between
        // offsets. bankOffsets needs an entry for every instrument.
        std::snprintf(line, sizeof line, "  program %-3zu offset %-6u length %-4zu limit %-3u routings %zu\n",
                      p, d.bankOffsets[p], encodeInstrument(inst).size(), inst.voiceLimit,
                      inst.routings.size());
        out << line;
    }
    out << "globals     " << d.globalsBytes << " bytes:";
    // Without the cast a byte would be written as a character.
    for (uint8_t b : s.globalParams) out << " " << int(b);
    out << "\n";
    if (d.speechDefaults) {
        out << "speech      size " << d.speechSizeField << ": every text is a single space\n";
    } else {
        out << "speech      " << d.speechSizeField << " bytes, " << s.speechTexts.size() << " texts\n";
        for (size_t i = 0; i < s.speechTexts.size(); ++i)
            out << "  " << i << ": \"" << s.speechTexts[i] << "\"\n";
    }
    std::snprintf(line, sizeof line, "duration    %.3f s (%llu frames at 44100 Hz, %llu steps)\n",
                  seconds(check), static_cast<unsigned long long>(check.songFrames),
                  static_cast<unsigned long long>(check.steps));
    out << line;
    return out.str();
}

std::string songInfoJson(const DecodedSong& d, const SongValidation& check) {
    const SongRecord& s = d.song;
    std::ostringstream out;
    out << "{\n  \"imageBytes\": " << d.imageBytes << ",\n  \"ppqn\": " << s.ppqn
        << ",\n  \"lengthPulses\": " << s.lengthPulses.value_or(0) << ",\n  \"tempo\": [";
    for (size_t i = 0; i < s.tempo.size(); ++i) {
        const TempoRecord& t = s.tempo[i];
        out << (i ? ", " : "") << "{\"pulse\": " << t.pulse << ", \"microsecondsPerQuarter\": " << t.tempo
            << ", \"numerator\": " << int(t.numerator) << ", \"denominator\": " << int(t.denominator)
            << ", \"third\": " << int(t.third) << "}";
    }
    out << "],\n  \"channels\": [";
    // The channel number cannot decide the comma, since silent channels are skipped and the first
    // one written may be any of them.
    bool firstChannel = true;
    for (int c = 0; c < kSongChannels; ++c) {
        const ChannelRecord& ch = s.channels[c];
        if (ch.notes.empty()) continue;
        out << (firstChannel ? "" : ", ") << "{\"channel\": " << c + 1 << ", \"notes\": " << noteCount(ch)
            << ", \"noteEvents\": " << ch.notes.size();
        // Zeros are written too, unlike in the text form, so every channel object has the same
        // keys.
        for (int k = 1; k < 10; ++k) out << ", \"" << kStreamNames[k] << "\": " << streamCount(ch, k);
        out << "}";
        firstChannel = false;
    }
    out << "],\n  \"programsUsed\": [";
    bool first = true;
    for (int p : programsUsed(s)) {
        out << (first ? "" : ", ") << p;
        first = false;
    }
    out << "],\n  \"instruments\": [";
    for (size_t p = 0; p < s.instruments.size(); ++p) {
        const InstrumentRecord& inst = s.instruments[p];
        out << (p ? ", " : "") << "{\"program\": " << p << ", \"offset\": " << d.bankOffsets[p]
            << ", \"length\": " << encodeInstrument(inst).size()
            << ", \"voiceLimit\": " << int(inst.voiceLimit) << ", \"routings\": " << inst.routings.size()
            << "}";
    }
    out << "],\n  \"globalsBytes\": " << d.globalsBytes << ",\n  \"globals\": [";
    for (size_t i = 0; i < s.globalParams.size(); ++i) out << (i ? ", " : "") << int(s.globalParams[i]);
    out << "],\n  \"bankBytes\": " << d.bankBytes << ",\n  \"speechBytes\": " << d.speechSizeField
        << ",\n  \"speechTexts\": [";
    for (size_t i = 0; i < s.speechTexts.size(); ++i) out << (i ? ", " : "") << jsonString(s.speechTexts[i]);
    out << "],\n  \"frames\": " << check.songFrames << ",\n  \"steps\": " << check.steps;
    char secs[32];
    std::snprintf(secs, sizeof secs, "%.6f", seconds(check));
    out << ",\n  \"seconds\": " << secs << "\n}\n";
    return out.str();
}

}  // namespace zorvi
