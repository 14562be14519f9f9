// Writes a dense song image that drives every sound-making path of the
// synthesizer: all oscillator waveforms (also ring-modulated), every filter
// type (0..13, so also the types that render as 0..5 with ladder settings)
// in every routing, every voice and strip shaper mode, every compressor
// mode, both strip orders, all LFO shapes and retrigger modes, with 64 voices
// held on 15 channels and modulation moving the filters every tick. Channel
// 16 carries the speech voice, which has tests of its own, and stays silent.
//
// Its render is a fingerprint of the synthesizer's arithmetic: any change of
// a single float32 operation anywhere in the chain changes the file.
//
//   make_dense_song OUT.bin
#include <cstdint>
#include <cstdio>
#include <vector>

#include "audio/song/song_writer.h"

namespace {

using zorvi::InstrumentRecord;
using zorvi::NoteRecord;
using zorvi::RoutingRecord;
using zorvi::SongRecord;
using zorvi::ValueRecord;

constexpr int kPrograms = 32;
constexpr uint32_t kBeat = 128;        // pulses per quarter; 0.5 s at 500000 us
constexpr uint32_t kHalf = 8 * kBeat;  // program 0..15 first, 16..31 after

struct Lcg {
    uint32_t state;
    uint8_t next(int lo, int hi) {  // lo..hi inclusive
        state = state * 1664525u + 1013904223u;
        return uint8_t(lo + int((state >> 8) % uint32_t(hi - lo + 1)));
    }
};

InstrumentRecord instrument(int i, Lcg& rng) {
    InstrumentRecord r;
    auto& v = r.voiceParams;
    v[0] = rng.next(0, 127);      // pan
    v[1] = uint8_t(58 + i % 13);  // transpose
    for (int o = 0; o < 3; ++o) {
        uint8_t* q = v.data() + 2 + 6 * o;
        q[0] = uint8_t((i + 3 * o) % 8);             // waveform
        q[1] = (o > 0 && (i + o) % 5 == 0) ? 1 : 0;  // ring modulation
        q[2] = rng.next(40, 88);                     // coarse
        q[3] = rng.next(0, 127);                     // fine
        q[4] = rng.next(0, 127);                     // shape
        q[5] = rng.next(40, 110);                    // level
    }
    v[20] = uint8_t(i % 14);  // filter 1 type
    v[21] = rng.next(30, 120);
    v[22] = uint8_t(i % 4 == 3 ? 127 : rng.next(0, 120));
    v[23] = uint8_t((3 * i + 5) % 8);  // filter 2 type
    v[24] = rng.next(30, 120);
    v[25] = rng.next(0, 127);
    v[26] = uint8_t(i % 4);    // single, serial, parallel, serial
    v[27] = rng.next(0, 127);  // balance
    v[28] = uint8_t(i % 16);   // voice shaper mode
    v[29] = rng.next(20, 90);
    v[30] = rng.next(0, 127);
    v[31] = rng.next(0, 127);
    const uint8_t env1[6] = {rng.next(0, 40),  rng.next(30, 90),  rng.next(60, 127),
                             rng.next(50, 80), rng.next(50, 100), rng.next(80, 127)};
    for (int k = 0; k < 6; ++k) v[32 + k] = env1[k];
    for (int k = 0; k < 6; ++k) v[38 + k] = rng.next(0, 127);
    for (int l = 0; l < 2; ++l) {
        uint8_t* q = v.data() + 44 + 7 * l;
        q[0] = uint8_t((i + l * 3) % 8);  // shape
        q[1] = uint8_t((i + l) % 2);
        q[2] = uint8_t(i % 7 == l ? 1 : 0);
        q[3] = rng.next(20, 110);
        q[4] = rng.next(0, 127);
        q[5] = uint8_t((i + l) % 3);
        q[6] = rng.next(10, 60);
    }
    v[58] = uint8_t(i % 3);  // retrigger

    auto& ch = r.channelParams;
    const int c = i % 16;
    ch[0] = rng.next(60, 110);              // dry
    ch[1] = c >= 8 ? rng.next(10, 50) : 0;  // aux returns
    ch[2] = c >= 12 ? rng.next(10, 50) : 0;
    ch[3] = c < 8 ? rng.next(10, 50) : 0;  // aux sends
    ch[4] = (c >= 4 && c < 12) ? rng.next(10, 50) : 0;
    ch[5] = rng.next(0, 70);                             // reverb send
    ch[6] = rng.next(0, 60);                             // delay send
    ch[7] = uint8_t(i % 2);                              // delay first
    ch[8] = uint8_t(i % 3 == 0 ? 0 : rng.next(10, 80));  // bass boost
    ch[9] = uint8_t((7 * i) % 16);                       // strip shaper mode
    ch[10] = rng.next(20, 60);
    ch[11] = rng.next(40, 127);
    ch[12] = rng.next(0, 127);
    ch[13] = rng.next(40, 110);  // mod delay: mix .. phase
    for (int k = 14; k < 20; ++k) ch[k] = rng.next(0, 127);
    ch[20] = uint8_t(i % 8);  // compressor mode bits
    ch[21] = uint8_t(i % 2);
    for (int k = 22; k < 29; ++k) ch[k] = rng.next(0, 127);

    r.voiceLimit = 4;
    r.routings = {
        {0, 100, 37},                    // velocity onto loudness
        {10, rng.next(30, 100), 21},     // lfo1 onto cutoff 1
        {9, rng.next(30, 100), 24},      // env2 onto cutoff 2
        {11, rng.next(30, 100), 0},      // lfo2 onto pan
        {12, 80, 21},                    // key tracking
        {8, rng.next(30, 100), 30},      // env1 onto shaper param A
        {1, 90, 59 + 0},                 // controller 1 onto the dry level
        {8, 80, 59 + 5},                 // env1 onto the reverb send
        {2, rng.next(0, 127), 59 + 11},  // controller 2 onto the strip shaper
    };
    return r;
}

SongRecord denseSong() {
    SongRecord song;
    song.tempo = {zorvi::TempoRecord{0, 500000, 4, 4, 8}};
    // The master compressor on, with RMS detection per side.
    song.globalParams = {42, 112, 32, 63, 100, 80, 62, 66, 0, 0, 64, 0, 121, 3, 0, 1, 2, 90, 32, 20, 64, 64};
    Lcg rng{12345u};
    for (int i = 0; i < kPrograms; ++i) song.instruments.push_back(instrument(i, rng));

    for (int c = 0; c < zorvi::kSongChannels - 1; ++c) {
        auto& channel = song.channels[size_t(c)];
        channel.programs = {{0, uint8_t(c)}, {kHalf, uint8_t(c + 16)}};
        channel.controllers[0] = {{0, uint8_t(60 + 3 * c)}, {kHalf / 2, 20}, {kHalf, 110}};
        channel.controllers[1] = {{0, 64}, {kHalf + kBeat, uint8_t(8 * c)}};
        // A note every quarter, staggered across the channels; most are held
        // until a later note steals their voice, some end early.
        std::vector<NoteRecord> notes;
        uint8_t held[4] = {};
        for (uint32_t k = 0; k < 15; ++k) {
            const uint32_t at = k * kBeat + uint32_t(c) * (kBeat / 16);
            const uint8_t note = uint8_t(30 + (c * 5 + k * 7) % 60);
            notes.push_back({at, note, uint8_t(30 + (k * 13 + uint32_t(c)) % 97)});
            if ((k + uint32_t(c)) % 4 == 1) notes.push_back({at + kBeat / 2, note, 0});
            held[k % 4] = note;
        }
        for (uint8_t note : held) notes.push_back({16 * kBeat, note, 0});
        channel.notes = notes;
    }
    song.lengthPulses = 16 * kBeat;
    return song;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT.bin\n", argv[0]);
        return 2;
    }
    const std::vector<uint8_t> image = zorvi::writeSongImage(denseSong());
    std::FILE* f = std::fopen(argv[1], "wb");
    if (!f) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
        return 1;
    }
    const bool ok = std::fwrite(image.data(), 1, image.size(), f) == image.size();
    if (std::fclose(f) != 0 || !ok) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
        return 1;
    }
    return 0;
}
