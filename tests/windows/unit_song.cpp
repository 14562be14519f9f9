// Writes a song image that puts every unit of the synthesizer to work, so that
// renders of it on two builds can be compared byte for byte: every oscillator
// waveform and the ring flag, every filter type and routing, every shaper
// mode in the voice and in the channel strip, both envelopes with growing and
// decaying sustain, every LFO shape and polarity with key sync, one-shot and
// sample and hold, routings from every source, the channel strip's sends,
// returns, bass shelf, delay and both compressor detectors, the master
// reverb, delay, tone and compressor, program and tempo changes, controller
// and bend streams, voice stealing, and the speech voice on channel 15.
//
//   zorvi_unit_song OUT.bin
#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "audio/song/song_validate.h"
#include "audio/song/song_writer.h"

namespace zorvi {
namespace {

// Voice parameter bytes.
enum : int {
    vPan = 0,
    vTranspose = 1,
    vOsc1 = 2,  // waveform, flags, coarse, fine, shape, level
    vOsc2 = 8,
    vOsc3 = 14,
    vFilter1 = 20,  // type, cutoff, resonance
    vFilter2 = 23,
    vFilterRouting = 26,
    vFilterBalance = 27,
    vShaper = 28,  // mode, drive, A, B
    vEnv1 = 32,    // attack, decay, sustain, sustain rate, release, gain
    vEnv2 = 38,
    vLfo1 = 44,  // shape, key sync, one-shot, rate, start phase, polarity, amount
    vLfo2 = 51,
    vRetrigger = 58,
};

// Channel parameter bytes.
enum : int {
    cDry = 0,
    cAux1Return = 1,
    cAux2Return = 2,
    cAux1Send = 3,
    cAux2Send = 4,
    cReverbSend = 5,
    cDelaySend = 6,
    cDelayFirst = 7,
    cBassBoost = 8,
    cShaper = 9,       // mode, drive, A, B
    cDelay = 13,       // mix, feedback, left, right, mod rate, mod depth, mod phase
    cCompressor = 20,  // detector, per channel, auto makeup, lookahead, threshold, ratio,
                       // attack, release, output gain
};

// Routing sources.
enum : uint8_t {
    sVelocity = 0,
    sController1 = 1,
    sEnv1 = 8,
    sEnv2 = 9,
    sLfo1 = 10,
    sLfo2 = 11,
    sKeyTrack = 12,
};

enum : uint8_t { wTriSaw = 1, wPulse = 2, wSine = 3, wNoise = 4, wPhaseMod = 5, wAux1 = 6, wAux2 = 7 };

// A plain audible instrument: one saw, no filter, every effect off.
InstrumentRecord plain(uint8_t voiceLimit) {
    InstrumentRecord ins;
    auto& v = ins.voiceParams;
    v[vPan] = 64;
    v[vTranspose] = 64;
    for (int osc : {vOsc1, vOsc2, vOsc3}) {
        v[osc + 2] = 64;
        v[osc + 3] = 64;
        v[osc + 4] = 64;
    }
    v[vOsc1] = wTriSaw;
    v[vOsc1 + 4] = 0;
    v[vOsc1 + 5] = 64;
    v[vFilter1 + 1] = 96;
    v[vFilter2 + 1] = 96;
    v[vFilterBalance] = 64;
    v[vShaper + 1] = 32;
    v[vShaper + 2] = 64;
    v[vShaper + 3] = 64;
    for (int env : {vEnv1, vEnv2}) {
        v[env + 1] = 64;
        v[env + 2] = 96;
        v[env + 3] = 64;
        v[env + 4] = 64;
    }
    v[vEnv1 + 5] = 100;
    v[vLfo1 + 3] = 64;
    v[vLfo2 + 3] = 64;
    auto& c = ins.channelParams;
    c[cDry] = 40;
    c[cShaper + 1] = 32;
    c[cShaper + 2] = 64;
    c[cShaper + 3] = 64;
    c[cDelay + 0] = 64;
    c[cDelay + 2] = 32;
    c[cDelay + 3] = 32;
    c[cCompressor + 4] = 64;
    c[cCompressor + 5] = 64;
    c[cCompressor + 6] = 20;
    c[cCompressor + 7] = 64;
    c[cCompressor + 8] = 64;
    ins.voiceLimit = voiceLimit;
    return ins;
}

void setOsc(InstrumentRecord& ins, int osc, uint8_t wave, uint8_t flags, uint8_t coarse, uint8_t shape,
            uint8_t level) {
    auto& v = ins.voiceParams;
    v[osc] = wave;
    v[osc + 1] = flags;
    v[osc + 2] = coarse;
    v[osc + 4] = shape;
    v[osc + 5] = level;
}

void setFilter(InstrumentRecord& ins, int filter, uint8_t type, uint8_t cutoff, uint8_t resonance) {
    ins.voiceParams[filter] = type;
    ins.voiceParams[filter + 1] = cutoff;
    ins.voiceParams[filter + 2] = resonance;
}

// In the voice bytes or in the channel bytes.
template <size_t N>
void setShaper(std::array<uint8_t, N>& v, int at, uint8_t mode, uint8_t drive, uint8_t a, uint8_t b) {
    v[size_t(at)] = mode;
    v[size_t(at) + 1] = drive;
    v[size_t(at) + 2] = a;
    v[size_t(at) + 3] = b;
}

void setLfo(InstrumentRecord& ins, int lfo, uint8_t shape, uint8_t keySync, uint8_t oneShot, uint8_t rate,
            uint8_t phase, uint8_t polarity, uint8_t amount) {
    const uint8_t values[7] = {shape, keySync, oneShot, rate, phase, polarity, amount};
    for (int i = 0; i < 7; ++i) ins.voiceParams[lfo + i] = values[i];
}

void setEnv(InstrumentRecord& ins, int env, uint8_t attack, uint8_t decay, uint8_t sustain, uint8_t rate,
            uint8_t release, uint8_t gain) {
    const uint8_t values[6] = {attack, decay, sustain, rate, release, gain};
    for (int i = 0; i < 6; ++i) ins.voiceParams[env + i] = values[i];
}

std::vector<InstrumentRecord> instruments() {
    std::vector<InstrumentRecord> bank;

    // 0: three oscillators (saw, pulse, ring-modulating sine), low-pass into
    // high-pass in series, soft clip, LFO 1 on the cutoff.
    InstrumentRecord a = plain(4);
    setOsc(a, vOsc1, wTriSaw, 0, 64, 20, 70);
    setOsc(a, vOsc2, wPulse, 0, 76, 30, 40);
    setOsc(a, vOsc3, wSine, 1, 52, 64, 90);
    setFilter(a, vFilter1, 1, 70, 60);
    setFilter(a, vFilter2, 3, 30, 20);
    a.voiceParams[vFilterRouting] = 1;
    setShaper(a.voiceParams, vShaper, 1, 48, 64, 64);
    setLfo(a, vLfo1, 0, 0, 0, 70, 0, 2, 50);
    setEnv(a, vEnv1, 60, 50, 80, 60, 60, 100);
    a.voiceParams[vRetrigger] = 1;
    a.routings = {{sLfo1, 90, 21}, {sVelocity, 80, 7}, {sKeyTrack, 70, 24}};
    bank.push_back(a);

    // 1: noise and phase modulation, band-pass and peak in parallel, hard
    // clip, a keyed sample-and-hold LFO on the pan.
    InstrumentRecord b = plain(3);
    setOsc(b, vOsc1, wNoise, 0, 64, 60, 50);
    setOsc(b, vOsc2, wPhaseMod, 0, 64, 80, 60);
    setFilter(b, vFilter1, 2, 80, 90);
    setFilter(b, vFilter2, 5, 60, 70);
    b.voiceParams[vFilterRouting] = 2;
    b.voiceParams[vFilterBalance] = 40;
    setShaper(b.voiceParams, vShaper, 2, 60, 50, 64);
    setLfo(b, vLfo1, 4, 1, 0, 90, 32, 2, 100);
    setLfo(b, vLfo2, 1, 1, 0, 60, 16, 1, 60);
    setEnv(b, vEnv1, 0, 40, 60, 0, 50, 90);
    b.voiceParams[vRetrigger] = 2;
    b.routings = {{sLfo1, 100, 0}, {sLfo2, 40, 25}, {sController1 + 1, 90, 12}};
    bank.push_back(b);

    // 2: the aux bus inputs through the ladder low-pass and its high-pass,
    // bit crush, a one-shot LFO and envelope 2 on the cutoff.
    InstrumentRecord c = plain(4);
    setOsc(c, vOsc1, wAux1, 0, 64, 64, 90);
    setOsc(c, vOsc2, wAux2, 0, 64, 64, 90);
    setOsc(c, vOsc3, wTriSaw, 0, 64, 64, 40);
    setFilter(c, vFilter1, 6, 60, 50);
    setFilter(c, vFilter2, 7, 20, 40);
    c.voiceParams[vFilterRouting] = 1;
    setShaper(c.voiceParams, vShaper, 3, 40, 90, 70);
    setLfo(c, vLfo1, 3, 1, 1, 80, 0, 0, 80);
    setEnv(c, vEnv2, 20, 60, 40, 70, 40, 100);
    c.routings = {{sEnv2, 100, 21}, {sLfo1, 30, 1}, {sEnv1, 90, 6}};
    bank.push_back(c);

    // 3: sine and pulse through notch and low-pass, sample and hold shaper,
    // a growing sustain, a triangle LFO on the pulse width.
    InstrumentRecord d = plain(6);
    setOsc(d, vOsc1, wSine, 0, 64, 64, 40);
    setOsc(d, vOsc2, wPulse, 0, 64, 10, 25);
    setFilter(d, vFilter1, 4, 70, 20);
    setShaper(d.voiceParams, vShaper, 4, 32, 40, 64);
    setLfo(d, vLfo2, 2, 0, 0, 75, 0, 0, 90);
    setEnv(d, vEnv1, 40, 30, 60, 127, 70, 60);
    d.routings = {{sLfo2, 100, 12}, {sController1 + 2, 100, 47}};
    bank.push_back(d);

    // 4 .. 14: the shaper's filter modes 5 to 15, each on its own program,
    // through the strip's ladder low-pass.
    for (uint8_t mode = 5; mode <= 15; ++mode) {
        InstrumentRecord e = plain(2);
        setOsc(e, vOsc1, wPulse, 0, 64, uint8_t(8 * mode), 40);
        setOsc(e, vOsc2, wTriSaw, 0, 71, 64, 25);
        setShaper(e.voiceParams, vShaper, mode, uint8_t(30 + 3 * mode), uint8_t(40 + 5 * mode),
                  uint8_t(110 - 4 * mode));
        setEnv(e, vEnv1, 5, 50, 70, 50, 60, 100);
        setShaper(e.channelParams, cShaper, 10, 36, 90, 40);  // the strip's ladder, in stereo
        bank.push_back(e);
    }

    // 15: the bass line, whose channel has the strip's shaper, delay, bass
    // shelf and a peak compressor with lookahead; controllers and bends move it.
    InstrumentRecord f = plain(1);
    setOsc(f, vOsc1, wTriSaw, 0, 52, 100, 90);
    setFilter(f, vFilter1, 1, 50, 80);
    setEnv(f, vEnv1, 0, 60, 70, 40, 40, 110);
    f.routings = {{sController1, 100, 21},
                  {sController1 + 3, 100, 22},
                  {sController1 + 4, 20, 0},
                  {sController1 + 5, 90, 59 + cReverbSend},
                  {sController1 + 6, 90, 59 + cDelay + 1}};
    auto& fc = f.channelParams;
    fc[cReverbSend] = 30;
    fc[cDelaySend] = 40;
    fc[cBassBoost] = 70;
    setShaper(fc, cShaper, 1, 50, 64, 64);
    fc[cDelay + 0] = 90;
    fc[cDelay + 1] = 60;
    fc[cDelay + 2] = 40;
    fc[cDelay + 3] = 50;
    fc[cDelay + 4] = 30;
    fc[cDelay + 5] = 40;
    fc[cDelay + 6] = 64;
    fc[cCompressor + 0] = 1;
    fc[cCompressor + 3] = 5;
    fc[cCompressor + 4] = 40;
    fc[cCompressor + 5] = 100;
    bank.push_back(f);

    // 16: pads whose channel runs the delay before the strip's filter shaper,
    // sends to both aux buses and an RMS compressor on each side on its own.
    InstrumentRecord g = plain(8);
    setOsc(g, vOsc1, wTriSaw, 0, 64, 64, 50);
    setOsc(g, vOsc2, wTriSaw, 0, 64, 40, 50);
    g.voiceParams[vOsc2 + 3] = 70;  // detuned
    setEnv(g, vEnv1, 70, 60, 110, 50, 80, 90);
    setLfo(g, vLfo1, 1, 0, 0, 50, 0, 0, 40);
    g.routings = {{sLfo1, 80, 11}};
    auto& gc = g.channelParams;
    gc[cAux1Send] = 80;
    gc[cAux2Send] = 60;
    gc[cReverbSend] = 60;
    gc[cDelayFirst] = 1;
    setShaper(gc, cShaper, 9, 40, 70, 50);
    gc[cDelay + 0] = 30;
    gc[cDelay + 1] = 70;
    gc[cDelay + 2] = 70;
    gc[cDelay + 3] = 20;
    gc[cDelay + 4] = 60;
    gc[cDelay + 5] = 90;
    gc[cDelay + 6] = 32;
    gc[cCompressor + 0] = 2;
    gc[cCompressor + 1] = 1;
    gc[cCompressor + 2] = 0;
    gc[cCompressor + 4] = 84;
    gc[cCompressor + 5] = 90;
    bank.push_back(g);

    // 17: a channel that hears the aux buses (returns) through a bit crusher.
    InstrumentRecord h = plain(2);
    setOsc(h, vOsc1, wSine, 0, 76, 64, 30);
    auto& hc = h.channelParams;
    hc[cAux1Return] = 40;
    hc[cAux2Return] = 30;
    setShaper(hc, cShaper, 3, 40, 80, 60);
    bank.push_back(h);

    // 18: the excitation of the speech voice on channel 15.
    InstrumentRecord s = plain(2);
    setOsc(s, vOsc1, wTriSaw, 0, 64, 0, 90);
    setOsc(s, vOsc2, wNoise, 0, 64, 20, 10);
    setEnv(s, vEnv1, 10, 40, 100, 64, 60, 110);
    s.channelParams[cReverbSend] = 50;
    bank.push_back(s);

    // 19: many voices at once, to run out of the 64 and steal, through the
    // strip's sample and hold and a peak compressor on each side.
    InstrumentRecord m = plain(64);
    setOsc(m, vOsc1, wSine, 0, 64, 64, 20);
    setEnv(m, vEnv1, 0, 80, 0, 30, 70, 60);
    setFilter(m, vFilter1, 6, 90, 30);  // ladders side by side
    setShaper(m.channelParams, cShaper, 4, 32, 50, 64);
    m.channelParams[cCompressor + 0] = 1;
    m.channelParams[cCompressor + 1] = 1;
    m.channelParams[cCompressor + 4] = 30;
    bank.push_back(m);
    return bank;
}

constexpr uint32_t kQuarter = 96;
constexpr uint32_t kBar = 4 * kQuarter;
constexpr int kBars = 8;

void note(std::vector<NoteRecord>& notes, uint32_t start, uint32_t length, uint8_t key, uint8_t velocity) {
    notes.push_back({start, key, velocity});
    notes.push_back({start + length, key, 0});
}

SongRecord unitSong() {
    SongRecord song;
    song.ppqn = kQuarter;
    song.tempo = {TempoRecord{0, 400000, 4, 4, 8}, TempoRecord{4 * kBar, 330000, 3, 4, 8}};
    song.globalParams = defaultGlobalParams();
    // Master: a long reverb, a modulated delay, the tone control partly closed
    // at both ends and a linked RMS compressor with makeup and lookahead.
    const uint8_t globals[22] = {80, 80,  40, 40, 96, 60, 50, 70, 40, 60, 48,
                                 12, 100, 2,  0,  1,  4,  60, 90, 30, 60, 70};
    for (int i = 0; i < 22; ++i) song.globalParams[i] = globals[i];
    song.instruments = instruments();
    song.speechTexts = {"!hEH_lOW_ !wER_ld ", "!zorvi_ !sIHN_TH ", "!DHAX_ !kwIH_k !fAA_ks "};

    // Channel 0: the three-oscillator lead, then the noise sound, the aux
    // sound and the sine-pulse sound by program changes.
    ChannelRecord& lead = song.channels[0];
    lead.programs = {{0, 0}, {2 * kBar, 1}, {4 * kBar, 2}, {6 * kBar, 3}};
    for (uint32_t step = 0; step < 16 * kBars; ++step) {
        const uint8_t key = uint8_t(60 + (step * 7) % 24);
        note(lead.notes, step * kQuarter / 4, kQuarter / 4 - 6 + (step % 3) * 10, key,
             uint8_t(40 + (step * 13) % 87));
    }

    // Channel 1: the shaper filter modes, one program per half bar.
    ChannelRecord& modes = song.channels[1];
    for (uint32_t i = 0; i < 11; ++i) {
        const uint32_t at = i * kBar / 2 + kQuarter / 8;
        modes.programs.push_back({at, uint8_t(4 + i)});
        note(modes.notes, at + 1, kQuarter, uint8_t(48 + 3 * i), 100);
        note(modes.notes, at + kQuarter, kQuarter, uint8_t(55 + 3 * i), 90);
    }

    // Channel 2: the bass, with every controller stream and bends.
    ChannelRecord& bass = song.channels[2];
    bass.programs = {{0, 15}};
    for (uint32_t eighth = 0; eighth < 8 * kBars; ++eighth) {
        note(bass.notes, eighth * kQuarter / 2, kQuarter / 2 - 4, uint8_t(36 + (eighth % 5) * 2), 110);
    }
    for (uint32_t t = 0; t < kBars * kBar; t += kQuarter / 4) {
        for (int k = 0; k < kSongControllers; ++k) {
            if ((t / (kQuarter / 4)) % uint32_t(k + 1) == 0) {
                bass.controllers[size_t(k)].push_back({t, uint8_t((t / 3 + 17 * uint32_t(k)) % 128)});
            }
        }
        bass.bends.push_back({t, uint8_t(t % 128), uint8_t((t / 7) % 128)});
    }

    // Channel 3: pad chords that feed the aux buses; channel 4 hears them.
    ChannelRecord& pad = song.channels[3];
    pad.programs = {{0, 16}};
    const uint8_t chords[4][4] = {{57, 60, 64, 67}, {53, 57, 60, 64}, {60, 64, 67, 71}, {55, 59, 62, 67}};
    for (uint32_t bar = 0; bar < kBars; ++bar) {
        for (uint8_t key : chords[bar % 4]) pad.notes.push_back({bar * kBar, key, 80});
        for (uint8_t key : chords[bar % 4]) pad.notes.push_back({bar * kBar + kBar - 12, key, 0});
    }
    ChannelRecord& returns = song.channels[4];
    returns.programs = {{0, 17}};
    for (uint32_t bar = 0; bar < kBars; bar += 2) note(returns.notes, bar * kBar, 2 * kBar - 24, 72, 70);

    // Channel 5: a cluster of 70 notes, more than there are voices.
    ChannelRecord& cluster = song.channels[5];
    cluster.programs = {{0, 19}};
    const uint32_t clusterAt = 6 * kBar;
    for (uint8_t key = 20; key < 90; ++key)
        cluster.notes.push_back({clusterAt + (key % 8), key, uint8_t(key + 30)});
    for (uint8_t key = 20; key < 90; ++key) cluster.notes.push_back({clusterAt + kBar, key, 0});

    // Channel 15: the speech voice sings its texts, changing text, speed and
    // formant shift with controllers 4 and 5.
    ChannelRecord& speech = song.channels[15];
    speech.programs = {{0, 18}};
    for (uint32_t beat = 0; beat < 4 * kBars; ++beat) {
        note(speech.notes, beat * kQuarter, kQuarter - 20, uint8_t(60 + (beat % 4) * 2), 100);
    }
    speech.controllers[3] = {{0, 66}, {2 * kBar, 1}, {3 * kBar, 70}, {5 * kBar, 2}, {6 * kBar, 64}};
    speech.controllers[4] = {{0, 64}, {kBar, 40}, {4 * kBar, 100}, {7 * kBar, 64}};

    // Overlapping notes were written note by note; the streams go by pulse.
    for (ChannelRecord& channel : song.channels) {
        std::stable_sort(channel.notes.begin(), channel.notes.end(),
                         [](const NoteRecord& x, const NoteRecord& y) { return x.pulse < y.pulse; });
    }
    return song;
}

}  // namespace
}  // namespace zorvi

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT.bin\n", argv[0]);
        return 2;
    }
    try {
        const std::vector<uint8_t> image = zorvi::writeSongImage(zorvi::unitSong());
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
