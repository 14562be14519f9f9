// Writes the placeholder song image that the programs embed until the real
// song exists: about 24 s, a 16-bar loop of Am F C G on four channels (bass,
// pad chords, an arpeggio lead that changes sound halfway, noise hats), made
// with the song writer and checked with the validator before it is written.
//
//   zorvi_placeholder_song OUT.bin           the placeholder song
//   zorvi_placeholder_song OUT.bin --short   a 2-bar version for tool tests
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "audio/song/song_validate.h"
#include "audio/song/song_writer.h"

namespace zorvi {
namespace {

// Voice parameter bytes (see the voice's parameter table).
enum VoiceByte : int {
    kPan = 0,
    kTranspose = 1,
    kOsc1 = 2,  // waveform, flags, coarse, fine, shape, level
    kOsc2 = 8,
    kOsc3 = 14,
    kFilterBalance = 27,
    kEnv1 = 32,  // attack, decay, sustain, sustain rate, release, gain
    kEnv2 = 38,
    kLfo1Rate = 47,
    kLfo2Rate = 54,
};

// Channel parameter bytes (offsets within the 29 channel bytes).
enum ChannelByte : int {
    kDryLevel = 0,
    kReverbSend = 5,
    kDelaySend = 6,
    kDelayMix = 13,
    kDelayFeedback = 14,
    kCompressorGain = 28,
};

enum Waveform : uint8_t { kTriSaw = 1, kPulse = 2, kSine = 3, kNoise = 4 };

struct Envelope {
    uint8_t attack, decay, sustain, release;
};

InstrumentRecord instrument(Waveform wave, uint8_t shape, uint8_t level, Envelope env, uint8_t pan,
                            uint8_t voiceLimit, uint8_t reverb, uint8_t delay) {
    InstrumentRecord ins;
    auto& v = ins.voiceParams;
    v[kPan] = pan;
    v[kTranspose] = 64;
    for (int osc : {kOsc1, kOsc2, kOsc3}) {
        v[osc + 2] = 64;  // coarse
        v[osc + 3] = 64;  // fine
    }
    v[kOsc1 + 0] = wave;
    v[kOsc1 + 4] = shape;
    v[kOsc1 + 5] = level;
    v[kFilterBalance] = 64;
    v[kEnv1 + 0] = env.attack;
    v[kEnv1 + 1] = env.decay;
    v[kEnv1 + 2] = env.sustain;
    v[kEnv1 + 3] = 64;  // sustain held
    v[kEnv1 + 4] = env.release;
    v[kEnv1 + 5] = 127;
    v[kEnv2 + 3] = 64;
    v[kLfo1Rate] = 64;
    v[kLfo2Rate] = 64;
    auto& c = ins.channelParams;
    c[kDryLevel] = 120;
    c[kReverbSend] = reverb;
    c[kDelaySend] = delay;
    c[kDelayMix] = 64;  // channel delay off
    c[kDelayFeedback] = 64;
    c[kCompressorGain] = 64;  // compressor off (detector 0), unity gain
    ins.voiceLimit = voiceLimit;
    return ins;
}

// Programs: 0 bass, 1 pad, 2 lead, 3 second lead, 4 hats.
std::vector<InstrumentRecord> instruments() {
    return {
        instrument(kTriSaw, 127, 52, {0, 60, 70, 40}, 64, 1, 10, 0),
        instrument(kTriSaw, 64, 26, {72, 64, 127, 84}, 64, 6, 70, 20),
        instrument(kPulse, 64, 30, {8, 56, 40, 50}, 44, 2, 40, 60),
        instrument(kSine, 0, 58, {4, 60, 60, 60}, 84, 2, 50, 70),
        instrument(kNoise, 90, 40, {0, 36, 0, 20}, 72, 2, 20, 0),
    };
}

constexpr uint32_t kQuarter = 128;  // ppqn
constexpr uint32_t kBar = 4 * kQuarter;

void note(std::vector<NoteRecord>& notes, uint32_t start, uint32_t length, uint8_t key, uint8_t velocity) {
    notes.push_back({start, key, velocity});
    notes.push_back({start + length, key, 0});
}

// Notes are one octave below their usual names (note 60 sounds at 130.81 Hz).
SongRecord placeholderSong(int bars) {
    // Am, F, C, G: root and two chord tones.
    const uint8_t chords[4][3] = {{69, 72, 76}, {65, 69, 72}, {72, 76, 79}, {67, 71, 74}};

    SongRecord song;
    song.ppqn = kQuarter;
    song.tempo = {TempoRecord{0, 371519, 4, 4, 8}};
    song.globalParams = defaultGlobalParams();
    song.instruments = instruments();

    ChannelRecord& bass = song.channels[0];
    ChannelRecord& pad = song.channels[1];
    ChannelRecord& lead = song.channels[2];
    ChannelRecord& hats = song.channels[3];
    bass.programs = {{0, 0}};
    pad.programs = {{0, 1}};
    lead.programs = {{0, 2}};
    hats.programs = {{0, 4}};
    if (bars > 4) lead.programs.push_back({uint32_t(bars / 2) * kBar, 3});

    for (int bar = 0; bar < bars; ++bar) {
        const uint8_t* chord = chords[bar % 4];
        const uint32_t at = uint32_t(bar) * kBar;
        for (uint32_t eighth = 0; eighth < 8; ++eighth) {
            const uint8_t key = uint8_t(chord[0] - 24 + (eighth % 4 == 3 ? 12 : 0));
            note(bass.notes, at + eighth * kQuarter / 2, kQuarter / 2 - 8, key, eighth % 2 ? 90 : 120);
        }
        // The pad's chord notes start together and end together: the note
        // offs of one pulse go out in stream order before the next chord.
        std::vector<NoteRecord> ons, offs;
        for (int i = 0; i < 3; ++i) {
            ons.push_back({at, chord[i], 80});
            offs.push_back({at + kBar - 16, chord[i], 0});
        }
        pad.notes.insert(pad.notes.end(), ons.begin(), ons.end());
        pad.notes.insert(pad.notes.end(), offs.begin(), offs.end());
        for (uint32_t step = 0; step < 16; ++step) {
            const uint8_t key = uint8_t(chord[step % 3] + (step >= 8 ? 12 : 0));
            note(lead.notes, at + step * kQuarter / 4, kQuarter / 4 - 4, key, uint8_t(70 + 4 * (step % 4)));
        }
        for (uint32_t beat = 0; beat < 4; ++beat) {
            note(hats.notes, at + beat * kQuarter + kQuarter / 2, kQuarter / 8, 110, 100);
        }
    }
    // A last held chord to end on.
    const uint32_t end = uint32_t(bars) * kBar;
    note(bass.notes, end, kBar, chords[0][0] - 24, 110);
    for (uint8_t key : chords[0]) pad.notes.push_back({end, key, 90});
    for (uint8_t key : chords[0]) pad.notes.push_back({end + kBar, key, 0});
    return song;
}

}  // namespace
}  // namespace zorvi

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3 || (argc == 3 && std::strcmp(argv[2], "--short") != 0)) {
        std::fprintf(stderr, "usage: %s OUT.bin [--short]\n", argv[0]);
        return 2;
    }
    try {
        const std::vector<uint8_t> image = zorvi::writeSongImage(zorvi::placeholderSong(argc == 3 ? 2 : 16));
        const zorvi::SongValidation check = zorvi::validateSongImage(image.data(), image.size());
        if (!check.ok) {
            std::fprintf(stderr, "%s: the song is not valid: %s\n", argv[0], check.message.c_str());
            return 1;
        }
        std::FILE* out = std::fopen(argv[1], "wb");
        if (!out) {
            std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
            return 1;
        }
        const bool written = std::fwrite(image.data(), 1, image.size(), out) == image.size();
        if (std::fclose(out) != 0 || !written) {
            std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
            std::remove(argv[1]);
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
        return 1;
    }
    return 0;
}
