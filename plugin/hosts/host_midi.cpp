/*
 * Turns a command line and a MIDI file into input for a render, and writes the resulting floats to
 * a WAV file. Events from the tracks go into one list ordered by pulse, and a walk over that list
 * applies tempo changes and stamps channel messages with frame numbers. Failures come back as
 * false with an error text, except for the command line parser, which prints its own message and
 * hands back an exit code. The sample rate used for the timing has to be the one the plugin later
 * runs at, or the notes drift against the audio.
 */
#include "host_midi.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "file_io.h"
#include "midi_file.h"
#include "wav_writer.h"

namespace zorvi {

namespace {

// Points into the MidiFile's own event vectors, so it must not outlive them or see them grow.
struct Placed {
    uint32_t pulse;
    size_t track;
    size_t index;
    const MidiEvent* event;
};

// Builds the status byte from the event kind and the low four bits of the channel: a note on for
// channel 2 becomes 0x92. Returns false for kinds that are not channel messages, leaving m half
// filled, so the caller must discard it.
bool channelBytes(const MidiEvent& e, TimedMessage& m) {
    const uint8_t c = e.channel & 0x0F;
    m.size = 3;
    m.bytes[1] = e.data1;
    m.bytes[2] = e.data2;
    switch (e.kind) {
    case MidiKind::noteOff: m.bytes[0] = 0x80 | c; return true;
    case MidiKind::noteOn: m.bytes[0] = 0x90 | c; return true;
    case MidiKind::polyPressure: m.bytes[0] = 0xA0 | c; return true;
    case MidiKind::controller: m.bytes[0] = 0xB0 | c; return true;
    case MidiKind::program:
        m.bytes[0] = 0xC0 | c;
        m.size = 2;
        return true;
    case MidiKind::channelPressure:
        m.bytes[0] = 0xD0 | c;
        m.size = 2;
        return true;
    case MidiKind::pitchBend: m.bytes[0] = 0xE0 | c; return true;
    default: return false;
    }
}

// Used directly as a printf format with two arguments, the program name and the plugin
// placeholder, so a literal percent sign added here must be doubled.
const char kUsage[] =
    "usage: %s %s MIDI -o OUT.wav --frames N [--design SONG.toml] [--rate HZ] [--block FRAMES]\n"
    "  Plays MIDI (a Standard MIDI File) through Zorvi Synth and writes N frames of its\n"
    "  stereo output as a 32-bit float WAV file.\n"
    "  --design SONG.toml  the sound design to load first (default: the plugin's own)\n"
    "  --rate HZ           the host's sample rate (default 44100)\n"
    "  --block FRAMES      frames per process call (default 256, at most 8192)\n";

// Accepts a whole decimal string within low to high, both included, and leaves value untouched on
// failure. The minus sign is refused explicitly because strtoull would negate the number into a
// huge unsigned one.
bool parseNumber(const char* text, uint64_t low, uint64_t high, uint64_t& value) {
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 10);
    if (end == text || *end != '\0' || text[0] == '-' || v < low || v > high) return false;
    value = v;
    return true;
}

}  // namespace

std::vector<TimedMessage> timedMessages(const MidiFile& midi, uint32_t rate) {
    std::vector<Placed> events;
    for (size_t t = 0; t < midi.tracks.size(); ++t) {
        for (size_t i = 0; i < midi.tracks[t].events.size(); ++i)
            events.push_back({midi.tracks[t].events[i].pulse, t, i, &midi.tracks[t].events[i]});
    }
    // The list was filled track by track, so a stable sort is what keeps track order and then file
    // order among equal pulses.
    std::stable_sort(events.begin(), events.end(),
                     [](const Placed& a, const Placed& b) { return a.pulse < b.pulse; });
    // Time in microseconds * rate, so frames come out by one division.
    uint64_t tempo = 500000;
    uint64_t lastPulse = 0;
    uint64_t scaled = 0;
    const uint64_t divisor = uint64_t(midi.division) * 1000000u;
    std::vector<TimedMessage> out;
    for (const Placed& p : events) {
        // The span up to this event is charged at the tempo in force before it, so this must run
        // before a tempo event changes it. With division 480, tempo 500000 and rate 44100, 480
        // pulses add 10584000000000, and dividing by 480000000 gives frame 22050. Keeping the
        // undivided sum means rounding never builds up from event to event.
        scaled += uint64_t(p.pulse - lastPulse) * tempo * rate;
        lastPulse = p.pulse;
        const MidiEvent& e = *p.event;
        if (e.kind == MidiKind::meta) {
            if (e.data1 == kMetaTempo && e.data.size() == 3)
                tempo = uint64_t(e.data[0]) << 16 | uint64_t(e.data[1]) << 8 | e.data[2];
            // Meta events still advance the clock above, although they produce no message.
            continue;
        }
        TimedMessage m{};
        if (!channelBytes(e, m)) continue;
        m.frame = scaled / divisor;
        out.push_back(m);
    }
    return out;
}

// Leaves out unchanged when reading or parsing fails.
bool readTimedMessages(const std::string& path, uint32_t rate, std::vector<TimedMessage>& out,
                       std::string& error) {
    std::vector<uint8_t> bytes;
    if (!readWholeFile(path, bytes, error)) return false;
    MidiFile midi;
    if (!readMidiFile(bytes, midi, error)) {
        error = path + ": " + error;
        return false;
    }
    out = timedMessages(midi, rate);
    return true;
}

bool parseHostOptions(int argc, char** argv, const char* pluginWhat, HostOptions& options, int& exitCode) {
    std::vector<std::string> positional;
    bool haveFrames = false;
    // Returns false so that a caller can print, set the exit code and leave in one return
    // statement.
    auto usage = [&](const char* message) {
        if (message != nullptr) std::fprintf(stderr, "%s: %s\n", argv[0], message);
        std::fprintf(stderr, kUsage, argv[0], pluginWhat);
        exitCode = 2;
        return false;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        uint64_t v = 0;
        if (arg == "--help" || arg == "-h") {
            std::printf(kUsage, argv[0], pluginWhat);
            exitCode = 0;
            return false;
        } else if (arg == "-o" && hasValue) {
            options.output = argv[++i];
        } else if (arg == "--design" && hasValue) {
            options.design = argv[++i];
        } else if (arg == "--frames" && hasValue) {
            // Zero frames is a valid request, so haveFrames records that the option was given
            // instead of testing the value.
            if (!parseNumber(argv[++i], 0, uint64_t(1) << 32, options.frames)) return usage("bad --frames");
            haveFrames = true;
        } else if (arg == "--rate" && hasValue) {
            if (!parseNumber(argv[++i], 8000, 705600, v)) return usage("--rate takes 8000 to 705600");
            options.rate = uint32_t(v);
        } else if (arg == "--block" && hasValue) {
            if (!parseNumber(argv[++i], 1, 8192, v)) return usage("--block takes 1 to 8192");
            options.block = uint32_t(v);
        } else if (arg.size() > 1 && arg[0] == '-') {
            // An option that stands last without its value also ends up here, since its own branch
            // needs hasValue. A lone "-" does not, and counts as positional.
            return usage(("unknown option or missing value: " + arg).c_str());
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() != 2 || options.output.empty() || !haveFrames) return usage(nullptr);
    options.plugin = positional[0];
    options.midi = positional[1];
    return true;
}

bool writeFloatWav(const std::string& path, const std::vector<float>& frames, uint32_t rate,
                   std::string& error) {
    OutputFile out;
    if (!openOutput(out, path, error)) return false;
    WavWriter wav;
    // Two floats make one frame, so an odd last sample would not be written.
    const size_t count = frames.size() / 2;
    bool ok = beginWav(wav, out.file, out.seekable, WavFormat::float32, rate, count);
    for (size_t done = 0; ok && done < count;) {
        // Writes in pieces of at most 65536 frames, which also keeps the count within 32 bits:
        // 150000 frames go out as 65536, 65536 and 18928.
        const uint32_t n = uint32_t(std::min<size_t>(count - done, 65536));
        ok = writeWavFrames(wav, frames.data() + 2 * done, n);
        done += n;
    }
    // finishWav is skipped once a write has failed. Either failure abandons the output, and
    // otherwise commitOutput decides the result.
    if (!ok || !finishWav(wav)) {
        error = "cannot write '" + path + "': " + wav.error;
        abandonOutput(out);
        return false;
    }
    return commitOutput(out, error);
}

bool readTextFile(const std::string& path, std::string& text, std::string& error) {
    std::vector<uint8_t> bytes;
    if (!readWholeFile(path, bytes, error)) return false;
    text.assign(bytes.begin(), bytes.end());
    return true;
}

}  // namespace zorvi
