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
//   BM_DenseControlTick                     the dense song's per-tick
//       parameter work alone (voice and channel settings, voice ticks).
//   BM_RenderSecond/v, BM_NoteOnAllBusy     one second of v held voices of
//       one plain patch; a note-on's voice searches with all voices busy.
//
// Goals: dense >= 25x real time, typical >= 100x.
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "audio/synth/messages.h"
#include "audio/synth/modulation.h"
#include "audio/synth/synth.h"
#include "audio/voice/routings.h"
#include "audio/voice/voice.h"
#include "synth/synth_fixture.h"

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
    p[kVoiceOsc1 + kOscWaveform] = float(waveform);
    p[kVoiceOsc1 + kOscCoarse] = 64.0f;
    p[kVoiceOsc1 + kOscFine] = 64.0f;
    p[kVoiceOsc1 + kOscShape] = 40.0f;
    p[kVoiceOsc1 + kOscLevel] = 100.0f;
    p[kVoiceFilter1 + kFilterType] = float(filterType);
    p[kVoiceFilter1 + kFilterCutoff] = 90.0f;
    p[kVoiceFilter1 + kFilterResonance] = 60.0f;
    p[kVoiceFilterBalance] = 64.0f;
    p[kVoiceEnv1 + kEnvAttack] = 20.0f;
    p[kVoiceEnv1 + kEnvDecay] = 60.0f;
    p[kVoiceEnv1 + kEnvSustain] = 100.0f;
    p[kVoiceEnv1 + kEnvSustainRate] = 64.0f;
    p[kVoiceEnv1 + kEnvRelease] = 60.0f;
    p[kVoiceEnv1 + kEnvGain] = 100.0f;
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
InstrumentRecord songInstrument(int32_t c, const SongShape& shape) {
    InstrumentRecord r = blankInstrument(shape.voiceLimit);
    auto& v = r.voiceParams;
    v[kVoicePan] = uint8_t(16 + (c * 37) % 96);
    v[kVoiceTranspose] = 64;
    const uint8_t waves[3][16] = {{1, 2, 3, 4, 1, 2, 3, 1, 2, 1, 3, 2, 4, 1, 2, 3},
                                  {2, 1, 5, 1, 3, 5, 1, 2, 6, 3, 1, 7, 2, 5, 1, 2},
                                  {3, 4, 1, 2, 5, 1, 4, 3, 1, 2, 5, 1, 3, 4, 1, 5}};
    const int32_t oscillators[3] = {kVoiceOsc1, kVoiceOsc2, kVoiceOsc3};
    for (int32_t o = 0; o < 3; ++o) {
        setOscillatorBytes(v, oscillators[o],
                           {.waveform = shape.dense || o == 0 ? waves[o][c] : 0,
                            .oscFlags = (o == 2 && c % 5 == 3) ? 1 : 0,  // some ring modulation
                            .coarse = uint8_t(64 + (o == 1 ? 7 : 0) - (o == 2 ? 12 : 0)),
                            .fine = uint8_t(64 + 3 * o),
                            .shape = uint8_t(20 + 30 * o + c),
                            .oscLevel = o == 0 ? 90 : 50});
    }
    setFilterBytes(
        v, kVoiceFilter1,
        {.filterType = uint8_t(1 + c % 7), .cutoff = uint8_t(60 + c * 3), .resonance = uint8_t(20 + c * 4)});
    setFilterBytes(v, kVoiceFilter2,
                   {.filterType = shape.dense ? uint8_t(1 + (c + 3) % 7) : 0,
                    .cutoff = uint8_t(90 - c * 2),
                    .resonance = 40});
    v[kVoiceFilterRouting] = shape.dense ? uint8_t(1 + c % 2) : 0;  // serial / parallel
    v[kVoiceFilterBalance] = uint8_t(40 + c * 3);
    setShaperBytes(v, kVoiceShaper,
                   {.mode = shape.dense ? uint8_t(1 + c % 11) : uint8_t(c % 2),
                    .drive = 40,
                    .paramA = 100,
                    .paramB = 60});
    setEnvelopeBytes(v, kVoiceEnv1,
                     {.attack = 8,
                      .decay = 60,
                      .sustain = 90,
                      .sustainRate = 64,
                      .release = uint8_t(shape.dense ? 90 : 50),
                      .gain = 100});
    setEnvelopeBytes(
        v, kVoiceEnv2,
        {.attack = 30, .decay = 70, .sustain = 40, .sustainRate = 60, .release = 60, .gain = 128});
    setLfoBytes(v, kVoiceLfo1,
                {.shape = uint8_t(c % 5),
                 .keySync = 1,
                 .oneShot = 0,
                 .rate = 70,
                 .startPhase = 0,
                 .polarity = 2,
                 .amount = 20});
    setLfoBytes(
        v, kVoiceLfo2,
        {.shape = 3, .keySync = 0, .oneShot = 0, .rate = 50, .startPhase = 32, .polarity = 0, .amount = 30});
    v[kVoiceRetrigger] = uint8_t(c % 3);

    auto& ch = r.channelParams;
    ch[kChannelDryLevel] = 90;
    ch[kChannelAux1Return] = c >= 8 ? 30 : 0;
    ch[kChannelAux2Return] = c >= 12 ? 30 : 0;
    ch[kChannelAux1Send] = c < 8 ? 30 : 0;
    ch[kChannelAux2Send] = c >= 4 && c < 12 ? 30 : 0;
    ch[kChannelReverbSend] = 50;
    ch[kChannelDelaySend] = 40;
    ch[kChannelDelayFirst] = uint8_t(c % 2);
    ch[kChannelBassBoost] = shape.dense ? 40 : uint8_t(c % 2 ? 40 : 0);
    setShaperBytes(
        ch, kChannelShaper,
        {.mode = shape.dense ? uint8_t(1 + (c * 3) % 15) : 0, .drive = 34, .paramA = 110, .paramB = 64});
    setModDelayBytes(ch, kChannelModDelay,
                     {.mix = uint8_t(shape.dense || c % 3 == 0 ? 90 : 64),
                      .feedback = 70,
                      .timeLeft = 20,
                      .timeRight = 28,
                      .modRate = 40,
                      .modDepth = 30,
                      .modPhase = 96});
    setCompressorBytes(ch, kChannelCompressor,
                       {.detector = uint8_t(shape.dense ? 1 + c % 2 : (c % 4 == 0 ? 1 : 0)),
                        .perChannel = uint8_t(c % 3 == 0 ? 1 : 0),
                        .autoMakeup = 1,
                        .lookahead = 5,
                        .threshold = 60,
                        .ratio = 80,
                        .attack = 20,
                        .release = 40,
                        .outputGain = 64});

    r.routings = {
        {kSourceVelocity, 100, kVoiceEnv1 + kEnvGain},  // velocity onto loudness
        {kSourceLfo1, 80, kVoiceFilter1 + kFilterCutoff},
        {kSourceEnv2, 90, kVoiceFilter2 + kFilterCutoff},
        {kSourceLfo2, 70, kVoicePan},
        {kSourceKeyTrack, 80, kVoiceFilter1 + kFilterCutoff},
        channelRouting(kSourceController1, 90, kChannelDryLevel),
        channelRouting(kSourceEnv1, 80, kChannelReverbSend),  // the last voice's env1
    };
    return r;
}

std::vector<uint8_t> songBank(const SongShape& shape) {
    std::vector<InstrumentRecord> instruments;
    for (int32_t c = 0; c < kChannelCount; ++c) instruments.push_back(songInstrument(c, shape));
    return encodeInstrumentBank(instruments);
}

// The first song's master section, with the master compressor switched on.
std::vector<uint8_t> globals() {
    std::vector<uint8_t> g = workingGlobals();
    g[kGlobalCompressor + kCompDetector] = 1;
    return g;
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

// The dense song's per-tick parameter work alone, on the state two seconds
// of the song leave: every voice's settings, envelope and LFO ticks, and
// every channel's settings, as the control tick does them (the speech
// voice's update aside). The caches stay warm here, unlike between the
// ticks of a render. Time per tick.
void tickActiveVoices(Voice* const* voices, int32_t count, const RateConstants& rates) {
    tickVoices(voices, count, rates);
}

void BM_DenseControlTick(benchmark::State& state) {
    SongRun run(SongShape{kChannelCount, 4, 22050, true});
    run.play(2.0, nullptr, nullptr);
    Synth& synth = *run.synth;
    Voice* active[kVoiceCount];
    int32_t count = 0;
    for (int32_t v = 0; v < kVoiceCount; ++v) {
        if (synth.voiceChannel[v] != kFreeVoice) active[count++] = &synth.voices[v];
    }
    for (auto _ : state) {
        updateAllVoiceParams(synth);
        tickActiveVoices(active, count, synth.rates);
        for (int32_t c = 0; c < kChannelCount; ++c) updateChannelParams(synth, c);
        benchmark::ClobberMemory();
    }
    state.counters["voices"] = double(count);
}
BENCHMARK(BM_DenseControlTick)->Unit(benchmark::kMicrosecond);

void BM_SynthTypical(benchmark::State& state) { runSong(state, SongShape{8, 2, 11025, false}); }
BENCHMARK(BM_SynthTypical)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// ---------------------------------------------------------------------------
// Render cost by number of held voices, and the note-on voice searches

InstrumentRecord benchInstrument() {
    InstrumentRecord s = test::plainInstrument(64);
    auto& v = s.voiceParams;
    setOscillatorBytes(v, kVoiceOsc2, {.waveform = kWavePulse, .oscLevel = 100});
    setFilterBytes(v, kVoiceFilter1, {.filterType = kFilterSvfLow, .cutoff = 80, .resonance = 40});
    setShaperBytes(v, kVoiceShaper, {.mode = kShaperSoftClip, .drive = 64});
    s.routings = {{kSourceEnv2, 90, kVoiceFilter1 + kFilterCutoff}, {kSourceLfo1, 70, kVoicePan}};
    return s;
}

// Voices spread over the 16 channels, all held; one second at 44100 Hz.
void BM_RenderSecond(benchmark::State& state) {
    const int32_t voices = int32_t(state.range(0));
    test::SynthFixture f({benchInstrument()}, workingGlobals());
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
