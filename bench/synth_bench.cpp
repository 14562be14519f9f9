// Cost of the voice and of the whole synthesizer.
//
//   BM_VoiceWaveform/w, BM_VoiceFilter/t   one voice per tick (setVoice,
//       tickVoice, renderVoice) for each oscillator waveform and each filter
//       type; counter per_sample = time per voice-sample.
//   BM_SynthDense, BM_SynthTypical          the whole synth rendering a
//       generated song in 441-frame pieces (10 ms, as a sound output asks);
//       counter x_realtime = seconds of audio per second of one core.
//       Dense keeps all 64 voices sounding on 16 channels through every unit
//       (3 oscillators, both filters, shaper, every strip unit, all sends,
//       reverb, master delay and compressor); typical keeps about 16 voices
//       on 8 channels. voices = average number of allocated voices.
//   BM_RenderSecond/v, BM_NoteOnAllBusy     one second of v held voices of
//       one plain patch; a note-on's voice searches with all voices busy.
//
// Goals: dense >= 10x real time, typical >= 100x.
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "audio/synth/messages.h"
#include "audio/synth/synth.h"
#include "audio/voice/routings.h"
#include "audio/voice/voice.h"
#include "synth/bank_builder.h"

namespace zorvi {
namespace {

constexpr int32_t kSampleRate = 44100;

// ---------------------------------------------------------------------------
// One voice

using VoiceParams = std::array<float, kVoiceParamCount>;

VoiceParams voiceParams(int32_t waveform, int32_t filterType) {
    VoiceParams p{};
    p[kVoicePan] = 40.0f;
    p[kVoiceTranspose] = 64.0f;
    p[kVoiceOsc1 + 0] = float(waveform);
    p[kVoiceOsc1 + 2] = 64.0f;
    p[kVoiceOsc1 + 3] = 64.0f;
    p[kVoiceOsc1 + 4] = 40.0f;
    p[kVoiceOsc1 + 5] = 100.0f;
    p[kVoiceFilter1 + 0] = float(filterType);
    p[kVoiceFilter1 + 1] = 90.0f;
    p[kVoiceFilter1 + 2] = 60.0f;
    p[kVoiceFilterBalance] = 64.0f;
    p[kVoiceEnv1 + 0] = 20.0f;
    p[kVoiceEnv1 + 1] = 60.0f;
    p[kVoiceEnv1 + 2] = 100.0f;
    p[kVoiceEnv1 + 3] = 64.0f;
    p[kVoiceEnv1 + 4] = 60.0f;
    p[kVoiceEnv1 + 5] = 100.0f;
    return p;
}

void runVoice(benchmark::State& state, const VoiceParams& p) {
    RateConstants rates{};
    setSampleRate(rates, kSampleRate);
    SeedSource seeds{};
    initSeedSource(seeds, true, 1);
    Voice voice{};
    initVoice(voice, seeds);
    std::vector<float> work(2 * kVoiceWorkBufferLength, 0.0f);
    std::vector<float> channel(2 * kMaxTickLength, 0.0f);
    std::vector<float> aux1(2 * kMaxTickLength), aux2(2 * kMaxTickLength);
    uint32_t seed = 99;
    for (size_t i = 0; i < aux1.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        aux1[i] = float(int32_t(seed >> 9) - (1 << 22)) * 1e-7f;
        aux2[i] = -aux1[i];
    }
    const int32_t n = rates.tickLength;
    setVoice(voice, p.data(), rates);
    startVoice(voice, 57, 100, rates);
    for (auto _ : state) {
        setVoice(voice, p.data(), rates);
        tickVoice(voice, rates);
        std::memset(channel.data(), 0, sizeof(float) * 2 * size_t(n));
        renderVoice(voice, channel.data(), work.data(), aux1.data(), aux2.data(), n, rates);
        benchmark::DoNotOptimize(channel.data());
        benchmark::ClobberMemory();
    }
    // Seconds per voice-sample, printed with an SI prefix (n = ns).
    state.counters["per_sample"] = benchmark::Counter(
        double(state.iterations()) * n, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Waveforms 1..7 (triSaw, pulse, sine, noise, phaseMod, aux1In, aux2In), no filter.
void BM_VoiceWaveform(benchmark::State& state) {
    runVoice(state, voiceParams(int32_t(state.range(0)), kFilterOff));
}
BENCHMARK(BM_VoiceWaveform)->DenseRange(1, 7);

// Filter types 0..7 behind a triSaw.
void BM_VoiceFilter(benchmark::State& state) {
    runVoice(state, voiceParams(kWaveTriSaw, int32_t(state.range(0))));
}
BENCHMARK(BM_VoiceFilter)->DenseRange(0, 7);

// ---------------------------------------------------------------------------
// Whole synth on a generated song

struct SongShape {
    int32_t channels;     // channels 0..channels-1 play
    uint8_t voiceLimit;   // per channel
    uint32_t notePeriod;  // frames between note-ons on one channel
    bool dense;           // every unit on, long releases
};

// One instrument per channel, varied so that together they use every
// waveform, filter type, routing, shaper mode and strip unit.
std::vector<uint8_t> instrumentRecord(int32_t c, const SongShape& shape) {
    std::vector<uint8_t> r(kInstrumentVoiceLimit, 0);
    uint8_t* v = r.data();
    v[kVoicePan] = uint8_t(16 + (c * 37) % 96);
    v[kVoiceTranspose] = 64;
    const uint8_t waves[3][16] = {{1, 2, 3, 4, 1, 2, 3, 1, 2, 1, 3, 2, 4, 1, 2, 3},
                                  {2, 1, 5, 1, 3, 5, 1, 2, 6, 3, 1, 7, 2, 5, 1, 2},
                                  {3, 4, 1, 2, 5, 1, 4, 3, 1, 2, 5, 1, 3, 4, 1, 5}};
    for (int32_t o = 0; o < 3; ++o) {
        uint8_t* q = v + kVoiceOsc1 + 6 * o;
        q[0] = shape.dense || o == 0 ? waves[o][c] : 0;
        q[1] = (o == 2 && c % 5 == 3) ? 1 : 0;  // some ring modulation
        q[2] = uint8_t(64 + (o == 1 ? 7 : 0) - (o == 2 ? 12 : 0));
        q[3] = uint8_t(64 + 3 * o);
        q[4] = uint8_t(20 + 30 * o + c);
        q[5] = o == 0 ? 90 : 50;
    }
    v[kVoiceFilter1 + 0] = uint8_t(1 + c % 7);
    v[kVoiceFilter1 + 1] = uint8_t(60 + c * 3);
    v[kVoiceFilter1 + 2] = uint8_t(20 + c * 4);
    v[kVoiceFilter2 + 0] = shape.dense ? uint8_t(1 + (c + 3) % 7) : 0;
    v[kVoiceFilter2 + 1] = uint8_t(90 - c * 2);
    v[kVoiceFilter2 + 2] = 40;
    v[kVoiceFilterRouting] = shape.dense ? uint8_t(1 + c % 2) : 0;  // serial / parallel
    v[kVoiceFilterBalance] = uint8_t(40 + c * 3);
    v[kVoiceShaper + 0] = shape.dense ? uint8_t(1 + c % 11) : uint8_t(c % 2);
    v[kVoiceShaper + 1] = 40;
    v[kVoiceShaper + 2] = 100;
    v[kVoiceShaper + 3] = 60;
    const uint8_t env1[6] = {8, 60, 90, 64, uint8_t(shape.dense ? 90 : 50), 100};
    const uint8_t env2[6] = {30, 70, 40, 60, 60, 128};
    for (int32_t i = 0; i < 6; ++i) {
        v[kVoiceEnv1 + i] = env1[i];
        v[kVoiceEnv2 + i] = env2[i];
    }
    const uint8_t lfo1[7] = {uint8_t(c % 5), 1, 0, 70, 0, 2, 20};
    const uint8_t lfo2[7] = {3, 0, 0, 50, 32, 0, 30};
    for (int32_t i = 0; i < 7; ++i) {
        v[kVoiceLfo1 + i] = lfo1[i];
        v[kVoiceLfo2 + i] = lfo2[i];
    }
    v[kVoiceRetrigger] = uint8_t(c % 3);

    uint8_t* ch = r.data() + kInstrumentChannelParams;
    ch[kChannelDryLevel] = 90;
    ch[kChannelAux1Return] = c >= 8 ? 30 : 0;
    ch[kChannelAux2Return] = c >= 12 ? 30 : 0;
    ch[kChannelAux1Send] = c < 8 ? 30 : 0;
    ch[kChannelAux2Send] = c >= 4 && c < 12 ? 30 : 0;
    ch[kChannelReverbSend] = 50;
    ch[kChannelDelaySend] = 40;
    ch[kChannelDelayFirst] = uint8_t(c % 2);
    ch[kChannelBassBoost] = shape.dense ? 40 : uint8_t(c % 2 ? 40 : 0);
    ch[kChannelShaper + 0] = shape.dense ? uint8_t(1 + (c * 3) % 15) : 0;
    ch[kChannelShaper + 1] = 34;
    ch[kChannelShaper + 2] = 110;
    ch[kChannelShaper + 3] = 64;
    const uint8_t delay[7] = {uint8_t(shape.dense || c % 3 == 0 ? 90 : 64), 70, 20, 28, 40, 30, 96};
    for (int32_t i = 0; i < 7; ++i) ch[kChannelModDelay + i] = delay[i];
    const uint8_t comp[9] = {uint8_t(shape.dense ? 1 + c % 2 : (c % 4 == 0 ? 1 : 0)),
                             uint8_t(c % 3 == 0 ? 1 : 0),
                             1,
                             5,
                             60,
                             80,
                             20,
                             40,
                             64};
    for (int32_t i = 0; i < 9; ++i) ch[kChannelCompressor + i] = comp[i];

    r.push_back(shape.voiceLimit);
    const uint8_t routes[][3] = {
        {0, 100, kVoiceEnv1 + 5},          // velocity onto loudness
        {10, 80, kVoiceFilter1 + 1},       // lfo1 onto cutoff
        {9, 90, kVoiceFilter2 + 1},        // env2 onto the second cutoff
        {11, 70, kVoicePan},               // lfo2 onto pan
        {12, 80, kVoiceFilter1 + 1},       // key tracking
        {1, 90, 59 + kChannelDryLevel},    // controller 1 onto the dry level
        {8, 80, 59 + kChannelReverbSend},  // last voice's env1 onto the reverb send
    };
    r.push_back(uint8_t(std::size(routes)));
    for (const auto& route : routes) r.insert(r.end(), route, route + 3);
    return r;
}

std::vector<uint8_t> songBank(const SongShape& shape) {
    std::vector<uint8_t> bank(4 * kChannelCount);
    for (int32_t c = 0; c < kChannelCount; ++c) {
        const uint32_t offset = uint32_t(bank.size());
        for (int32_t b = 0; b < 4; ++b) bank[4 * c + b] = uint8_t(offset >> (8 * b));
        const std::vector<uint8_t> record = instrumentRecord(c, shape);
        bank.insert(bank.end(), record.begin(), record.end());
    }
    return bank;
}

// The shipped song's master section, with the master compressor switched on.
std::vector<uint8_t> globals() {
    return {42, 112, 32, 63, 100, 80, 62, 66, 0, 0, 64, 0, 121, 1, 0, 1, 2, 90, 32, 20, 64, 64};
}

struct SongRun {
    SongShape shape;
    std::vector<uint8_t> bank;
    std::vector<uint8_t> globalBytes = globals();
    std::unique_ptr<Synth> synth = std::make_unique<Synth>();
    uint64_t frame = 0;
    uint32_t noteIndex[kChannelCount] = {};
    uint8_t lastNote[kChannelCount] = {};
    std::vector<float> out = std::vector<float>(2 * 441);

    explicit SongRun(const SongShape& s) : shape(s), bank(songBank(s)) {
        setSynthSeed(*synth, true, 7);
        initSynth(*synth, bank.data(), kSampleRate);
        setGlobals(*synth, globalBytes.data());
        std::vector<uint8_t> setup;
        for (int32_t c = 0; c < shape.channels; ++c) {
            setup.insert(setup.end(), {uint8_t(0xC0 | c), uint8_t(c), uint8_t(0xB0 | c), 1, uint8_t(60 + c)});
        }
        setup.push_back(0xFD);
        processMessages(*synth, setup.data());
    }

    // Each channel plays a new note every notePeriod frames, its channels
    // staggered; in the dense song notes are held until stolen, in the
    // typical one each is released half a period later. The event frames are
    // found by arithmetic rather than by testing every frame, so the harness
    // costs next to nothing beside the synth.
    void events(uint64_t from, uint64_t to) {
        uint8_t msg[64];
        int32_t len = 0;
        const uint64_t period = shape.notePeriod;
        for (int32_t c = 0; c < shape.channels; ++c) {
            const uint64_t offset = uint64_t(c) * period / uint64_t(shape.channels);
            // The first frame t >= from with (t + period - offset) % period == phase.
            const uint64_t r = (from + period - offset) % period;
            uint64_t on = from + (period - r) % period;
            uint64_t off = shape.dense ? to : from + (period / 2 + period - r) % period;
            while (on < to || off < to) {
                if (on < off) {
                    const uint32_t k = noteIndex[c]++;
                    const uint8_t note = uint8_t(36 + (c * 5 + k * 7) % 48);
                    msg[len++] = uint8_t(0x90 | c);
                    msg[len++] = note;
                    msg[len++] = uint8_t(60 + (k * 13) % 60);
                    lastNote[c] = note;
                    on += period;
                } else {
                    msg[len++] = uint8_t(0x80 | c);
                    msg[len++] = lastNote[c];
                    msg[len++] = 0;
                    off += period;
                }
            }
        }
        if (len == 0) return;
        msg[len++] = 0xFD;
        processMessages(*synth, msg);
    }

    // Renders about `seconds` of audio in 10 ms pieces; returns the frames.
    uint64_t play(double seconds, uint64_t* voiceSum, uint64_t* pieces) {
        const uint64_t end = frame + uint64_t(seconds * kSampleRate);
        const uint64_t start = frame;
        while (frame < end) {
            events(frame, frame + 441);
            renderSynth(*synth, out.data(), 441);
            frame += 441;
            if (voiceSum) {
                for (int32_t v = 0; v < kVoiceCount; ++v) *voiceSum += synth->voiceChannel[v] != kFreeVoice;
                ++*pieces;
            }
        }
        benchmark::DoNotOptimize(out.data());
        return frame - start;
    }
};

void runSong(benchmark::State& state, const SongShape& shape) {
    SongRun run(shape);
    run.play(2.0, nullptr, nullptr);  // let every channel fill up
    uint64_t frames = 0, voiceSum = 0, pieces = 0;
    for (auto _ : state) frames += run.play(1.0, &voiceSum, &pieces);
    state.counters["x_realtime"] =
        benchmark::Counter(double(frames) / kSampleRate, benchmark::Counter::kIsRate);
    state.counters["voices"] = double(voiceSum) / double(pieces ? pieces : 1);
}

void BM_SynthDense(benchmark::State& state) { runSong(state, SongShape{kChannelCount, 4, 22050, true}); }
BENCHMARK(BM_SynthDense)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_SynthTypical(benchmark::State& state) { runSong(state, SongShape{8, 2, 11025, false}); }
BENCHMARK(BM_SynthTypical)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// ---------------------------------------------------------------------------
// Render cost by number of held voices, and the note-on voice searches

test::TestInstrument benchInstrument() {
    test::TestInstrument s = test::plainInstrument(64);
    uint8_t* v = s.voiceBytes;
    v[kVoiceOsc2 + 0] = 2;  // pulse
    v[kVoiceOsc2 + 5] = 100;
    v[kVoiceFilter1 + 0] = 1;  // state-variable low-pass
    v[kVoiceFilter1 + 1] = 80;
    v[kVoiceFilter1 + 2] = 40;
    v[kVoiceShaper + 0] = 1;  // soft clip
    v[kVoiceShaper + 1] = 64;
    s.routings = {{kSourceEnv2, 90, kVoiceFilter1 + 1}, {kSourceLfo1, 70, kVoicePan}};
    return s;
}

// Voices spread over the 16 channels, all held; one second at 44100 Hz.
void BM_RenderSecond(benchmark::State& state) {
    const int32_t voices = int32_t(state.range(0));
    test::SynthFixture f({benchInstrument()}, {42, 112, 32, 63, 100, 80, 62, 66, 0,  0,  64,
                                               0,  121, 0,  0,  1,   2,  90, 32, 20, 64, 64});
    for (int32_t i = 0; i < voices; ++i) {
        f.send({uint8_t(0x90 | (i % 16)), uint8_t(36 + i), 100});
    }
    std::vector<float> out(2 * 44100);
    for (auto _ : state) {
        renderSynth(*f.synth, out.data(), 44100);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetLabel(std::to_string(voices) + " voices");
}
BENCHMARK(BM_RenderSecond)->Arg(0)->Arg(8)->Arg(32)->Arg(64)->Unit(benchmark::kMillisecond);

// Note-on with all 64 voices busy: the count and the steal search.
void BM_NoteOnAllBusy(benchmark::State& state) {
    test::SynthFixture f({benchInstrument()});
    for (int32_t i = 0; i < 64; ++i) f.send({0x90, uint8_t(i), 100});
    const uint8_t messages[] = {0x90, 100, 100, 0xFD};
    for (auto _ : state) {
        processMessages(*f.synth, messages);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_NoteOnAllBusy);

}  // namespace
}  // namespace zorvi

BENCHMARK_MAIN();
