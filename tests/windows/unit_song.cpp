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

#include "audio/song/instrument_builder.h"
#include "audio/song/song_validate.h"
#include "audio/song/song_writer.h"

namespace zorvi {
namespace {

// A plain audible instrument: the parameter table's defaults (one saw, no
// filter, every effect off) at a lower channel level.
InstrumentRecord plain(uint8_t voiceLimit) {
    InstrumentRecord ins = defaultInstrument();
    ins.voiceLimit = voiceLimit;
    ins.channelParams[kChannelDryLevel] = 40;
    return ins;
}

std::vector<InstrumentRecord> instruments() {
    std::vector<InstrumentRecord> bank;

    // 0: three oscillators (saw, pulse, ring-modulating sine), low-pass into
    // high-pass in series, soft clip, LFO 1 on the cutoff.
    InstrumentRecord a = plain(4);
    setOscillatorBytes(a.voiceParams, kVoiceOsc1,
                       {.waveform = kWaveTriSaw, .oscFlags = 0, .coarse = 64, .shape = 20, .oscLevel = 70});
    setOscillatorBytes(a.voiceParams, kVoiceOsc2,
                       {.waveform = kWavePulse, .oscFlags = 0, .coarse = 76, .shape = 30, .oscLevel = 40});
    setOscillatorBytes(a.voiceParams, kVoiceOsc3,
                       {.waveform = kWaveSine, .oscFlags = 1, .coarse = 52, .shape = 64, .oscLevel = 90});
    setFilterBytes(a.voiceParams, kVoiceFilter1,
                   {.filterType = kFilterSvfLow, .cutoff = 70, .resonance = 60});
    setFilterBytes(a.voiceParams, kVoiceFilter2,
                   {.filterType = kFilterSvfHigh, .cutoff = 30, .resonance = 20});
    a.voiceParams[kVoiceFilterRouting] = kFilterRoutingSerial;
    setShaperBytes(a.voiceParams, kVoiceShaper,
                   {.mode = kShaperSoftClip, .drive = 48, .paramA = 64, .paramB = 64});
    setLfoBytes(a.voiceParams, kVoiceLfo1,
                {.shape = kLfoSaw,
                 .keySync = 0,
                 .oneShot = 0,
                 .rate = 70,
                 .startPhase = 0,
                 .polarity = 2,
                 .amount = 50});
    setEnvelopeBytes(
        a.voiceParams, kVoiceEnv1,
        {.attack = 60, .decay = 50, .sustain = 80, .sustainRate = 60, .release = 60, .gain = 100});
    a.voiceParams[kVoiceRetrigger] = kRetriggerPhase;
    a.routings = {{kSourceLfo1, 90, kVoiceFilter1 + kFilterCutoff},
                  {kSourceVelocity, 80, kVoiceOsc1 + kOscLevel},
                  {kSourceKeyTrack, 70, kVoiceFilter2 + kFilterCutoff}};
    bank.push_back(a);

    // 1: noise and phase modulation, band-pass and peak in parallel, hard
    // clip, a keyed sample-and-hold LFO on the pan.
    InstrumentRecord b = plain(3);
    setOscillatorBytes(b.voiceParams, kVoiceOsc1,
                       {.waveform = kWaveNoise, .oscFlags = 0, .coarse = 64, .shape = 60, .oscLevel = 50});
    setOscillatorBytes(b.voiceParams, kVoiceOsc2,
                       {.waveform = kWavePhaseMod, .oscFlags = 0, .coarse = 64, .shape = 80, .oscLevel = 60});
    setFilterBytes(b.voiceParams, kVoiceFilter1,
                   {.filterType = kFilterSvfBand, .cutoff = 80, .resonance = 90});
    setFilterBytes(b.voiceParams, kVoiceFilter2,
                   {.filterType = kFilterSvfPeak, .cutoff = 60, .resonance = 70});
    b.voiceParams[kVoiceFilterRouting] = kFilterRoutingParallel;
    b.voiceParams[kVoiceFilterBalance] = 40;
    setShaperBytes(b.voiceParams, kVoiceShaper,
                   {.mode = kShaperHardClip, .drive = 60, .paramA = 50, .paramB = 64});
    setLfoBytes(b.voiceParams, kVoiceLfo1,
                {.shape = kLfoSampleAndHold,
                 .keySync = 1,
                 .oneShot = 0,
                 .rate = 90,
                 .startPhase = 32,
                 .polarity = 2,
                 .amount = 100});
    setLfoBytes(b.voiceParams, kVoiceLfo2,
                {.shape = kLfoTriangle,
                 .keySync = 1,
                 .oneShot = 0,
                 .rate = 60,
                 .startPhase = 16,
                 .polarity = 1,
                 .amount = 60});
    setEnvelopeBytes(b.voiceParams, kVoiceEnv1,
                     {.attack = 0, .decay = 40, .sustain = 60, .sustainRate = 0, .release = 50, .gain = 90});
    b.voiceParams[kVoiceRetrigger] = kRetriggerFull;
    b.routings = {{kSourceLfo1, 100, kVoicePan},
                  {kSourceLfo2, 40, kVoiceFilter2 + kFilterResonance},
                  {kSourceController1 + 1, 90, kVoiceOsc2 + kOscShape}};
    bank.push_back(b);

    // 2: the aux bus inputs through the ladder low-pass and its high-pass,
    // bit crush, a one-shot LFO and envelope 2 on the cutoff.
    InstrumentRecord c = plain(4);
    setOscillatorBytes(c.voiceParams, kVoiceOsc1,
                       {.waveform = kWaveAux1In, .oscFlags = 0, .coarse = 64, .shape = 64, .oscLevel = 90});
    setOscillatorBytes(c.voiceParams, kVoiceOsc2,
                       {.waveform = kWaveAux2In, .oscFlags = 0, .coarse = 64, .shape = 64, .oscLevel = 90});
    setOscillatorBytes(c.voiceParams, kVoiceOsc3,
                       {.waveform = kWaveTriSaw, .oscFlags = 0, .coarse = 64, .shape = 64, .oscLevel = 40});
    setFilterBytes(c.voiceParams, kVoiceFilter1,
                   {.filterType = kFilterLadderLow, .cutoff = 60, .resonance = 50});
    setFilterBytes(c.voiceParams, kVoiceFilter2,
                   {.filterType = kFilterLadderHigh, .cutoff = 20, .resonance = 40});
    c.voiceParams[kVoiceFilterRouting] = kFilterRoutingSerial;
    setShaperBytes(c.voiceParams, kVoiceShaper,
                   {.mode = kShaperCrush, .drive = 40, .paramA = 90, .paramB = 70});
    setLfoBytes(c.voiceParams, kVoiceLfo1,
                {.shape = kLfoSine,
                 .keySync = 1,
                 .oneShot = 1,
                 .rate = 80,
                 .startPhase = 0,
                 .polarity = 0,
                 .amount = 80});
    setEnvelopeBytes(
        c.voiceParams, kVoiceEnv2,
        {.attack = 20, .decay = 60, .sustain = 40, .sustainRate = 70, .release = 40, .gain = 100});
    c.routings = {{kSourceEnv2, 100, kVoiceFilter1 + kFilterCutoff},
                  {kSourceLfo1, 30, kVoiceTranspose},
                  {kSourceEnv1, 90, kVoiceOsc1 + kOscShape}};
    bank.push_back(c);

    // 3: sine and pulse through notch and low-pass, sample and hold shaper,
    // a growing sustain, a triangle LFO on the pulse width.
    InstrumentRecord d = plain(6);
    setOscillatorBytes(d.voiceParams, kVoiceOsc1,
                       {.waveform = kWaveSine, .oscFlags = 0, .coarse = 64, .shape = 64, .oscLevel = 40});
    setOscillatorBytes(d.voiceParams, kVoiceOsc2,
                       {.waveform = kWavePulse, .oscFlags = 0, .coarse = 64, .shape = 10, .oscLevel = 25});
    setFilterBytes(d.voiceParams, kVoiceFilter1,
                   {.filterType = kFilterSvfNotch, .cutoff = 70, .resonance = 20});
    setShaperBytes(d.voiceParams, kVoiceShaper,
                   {.mode = kShaperHold, .drive = 32, .paramA = 40, .paramB = 64});
    setLfoBytes(d.voiceParams, kVoiceLfo2,
                {.shape = kLfoSquare,
                 .keySync = 0,
                 .oneShot = 0,
                 .rate = 75,
                 .startPhase = 0,
                 .polarity = 0,
                 .amount = 90});
    setEnvelopeBytes(
        d.voiceParams, kVoiceEnv1,
        {.attack = 40, .decay = 30, .sustain = 60, .sustainRate = 127, .release = 70, .gain = 60});
    d.routings = {{kSourceLfo2, 100, kVoiceOsc2 + kOscShape},
                  {kSourceController1 + 2, 100, kVoiceLfo1 + kLfoRate}};
    bank.push_back(d);

    // 4 .. 14: the shaper's filter modes 5 to 15, each on its own program,
    // through the strip's ladder low-pass.
    for (uint8_t mode = 5; mode <= 15; ++mode) {
        InstrumentRecord e = plain(2);
        setOscillatorBytes(e.voiceParams, kVoiceOsc1,
                           {.waveform = kWavePulse,
                            .oscFlags = 0,
                            .coarse = 64,
                            .shape = uint8_t(8 * mode),
                            .oscLevel = 40});
        setOscillatorBytes(
            e.voiceParams, kVoiceOsc2,
            {.waveform = kWaveTriSaw, .oscFlags = 0, .coarse = 71, .shape = 64, .oscLevel = 25});
        setShaperBytes(e.voiceParams, kVoiceShaper,
                       {.mode = mode,
                        .drive = uint8_t(30 + 3 * mode),
                        .paramA = uint8_t(40 + 5 * mode),
                        .paramB = uint8_t(110 - 4 * mode)});
        setEnvelopeBytes(
            e.voiceParams, kVoiceEnv1,
            {.attack = 5, .decay = 50, .sustain = 70, .sustainRate = 50, .release = 60, .gain = 100});
        setShaperBytes(
            e.channelParams, kChannelShaper,
            {.mode = 10, .drive = 36, .paramA = 90, .paramB = 40});  // the strip's ladder, in stereo
        bank.push_back(e);
    }

    // 15: the bass line, whose channel has the strip's shaper, delay, bass
    // shelf and a peak compressor with lookahead; controllers and bends move it.
    InstrumentRecord f = plain(1);
    setOscillatorBytes(f.voiceParams, kVoiceOsc1,
                       {.waveform = kWaveTriSaw, .oscFlags = 0, .coarse = 52, .shape = 100, .oscLevel = 90});
    setFilterBytes(f.voiceParams, kVoiceFilter1,
                   {.filterType = kFilterSvfLow, .cutoff = 50, .resonance = 80});
    setEnvelopeBytes(
        f.voiceParams, kVoiceEnv1,
        {.attack = 0, .decay = 60, .sustain = 70, .sustainRate = 40, .release = 40, .gain = 110});
    f.routings = {{kSourceController1, 100, kVoiceFilter1 + kFilterCutoff},
                  {kSourceController1 + 3, 100, kVoiceFilter1 + kFilterResonance},
                  {kSourceController1 + 4, 20, kVoicePan},
                  channelRouting(kSourceController1 + 5, 90, kChannelReverbSend),
                  channelRouting(kSourceController1 + 6, 90, kChannelModDelay + kDelayFeedback)};
    auto& fc = f.channelParams;
    fc[kChannelReverbSend] = 30;
    fc[kChannelDelaySend] = 40;
    fc[kChannelBassBoost] = 70;
    setShaperBytes(fc, kChannelShaper, {.mode = kShaperSoftClip, .drive = 50, .paramA = 64, .paramB = 64});
    setModDelayBytes(fc, kChannelModDelay,
                     {.mix = 90,
                      .feedback = 60,
                      .timeLeft = 40,
                      .timeRight = 50,
                      .modRate = 30,
                      .modDepth = 40,
                      .modPhase = 64});
    setCompressorBytes(fc, kChannelCompressor,
                       {.detector = 1, .lookahead = 5, .threshold = 40, .ratio = 100});
    bank.push_back(f);

    // 16: pads whose channel runs the delay before the strip's filter shaper,
    // sends to both aux buses and an RMS compressor on each side on its own.
    InstrumentRecord g = plain(8);
    setOscillatorBytes(g.voiceParams, kVoiceOsc1,
                       {.waveform = kWaveTriSaw, .oscFlags = 0, .coarse = 64, .shape = 64, .oscLevel = 50});
    setOscillatorBytes(g.voiceParams, kVoiceOsc2,
                       {.waveform = kWaveTriSaw, .oscFlags = 0, .coarse = 64, .shape = 40, .oscLevel = 50});
    g.voiceParams[kVoiceOsc2 + kOscFine] = 70;  // detuned
    setEnvelopeBytes(
        g.voiceParams, kVoiceEnv1,
        {.attack = 70, .decay = 60, .sustain = 110, .sustainRate = 50, .release = 80, .gain = 90});
    setLfoBytes(g.voiceParams, kVoiceLfo1,
                {.shape = kLfoTriangle,
                 .keySync = 0,
                 .oneShot = 0,
                 .rate = 50,
                 .startPhase = 0,
                 .polarity = 0,
                 .amount = 40});
    g.routings = {{kSourceLfo1, 80, kVoiceOsc2 + kOscFine}};
    auto& gc = g.channelParams;
    gc[kChannelAux1Send] = 80;
    gc[kChannelAux2Send] = 60;
    gc[kChannelReverbSend] = 60;
    gc[kChannelDelayFirst] = 1;
    setShaperBytes(gc, kChannelShaper, {.mode = 9, .drive = 40, .paramA = 70, .paramB = 50});
    setModDelayBytes(gc, kChannelModDelay,
                     {.mix = 30,
                      .feedback = 70,
                      .timeLeft = 70,
                      .timeRight = 20,
                      .modRate = 60,
                      .modDepth = 90,
                      .modPhase = 32});
    setCompressorBytes(gc, kChannelCompressor,
                       {.detector = 2, .perChannel = 1, .autoMakeup = 0, .threshold = 84, .ratio = 90});
    bank.push_back(g);

    // 17: a channel that hears the aux buses (returns) through a bit crusher.
    InstrumentRecord h = plain(2);
    setOscillatorBytes(h.voiceParams, kVoiceOsc1,
                       {.waveform = kWaveSine, .oscFlags = 0, .coarse = 76, .shape = 64, .oscLevel = 30});
    auto& hc = h.channelParams;
    hc[kChannelAux1Return] = 40;
    hc[kChannelAux2Return] = 30;
    setShaperBytes(hc, kChannelShaper, {.mode = kShaperCrush, .drive = 40, .paramA = 80, .paramB = 60});
    bank.push_back(h);

    // 18: the excitation of the speech voice on channel 15.
    InstrumentRecord s = plain(2);
    setOscillatorBytes(s.voiceParams, kVoiceOsc1,
                       {.waveform = kWaveTriSaw, .oscFlags = 0, .coarse = 64, .shape = 0, .oscLevel = 90});
    setOscillatorBytes(s.voiceParams, kVoiceOsc2,
                       {.waveform = kWaveNoise, .oscFlags = 0, .coarse = 64, .shape = 20, .oscLevel = 10});
    setEnvelopeBytes(
        s.voiceParams, kVoiceEnv1,
        {.attack = 10, .decay = 40, .sustain = 100, .sustainRate = 64, .release = 60, .gain = 110});
    s.channelParams[kChannelReverbSend] = 50;
    bank.push_back(s);

    // 19: many voices at once, to run out of the 64 and steal, through the
    // strip's sample and hold and a peak compressor on each side.
    InstrumentRecord m = plain(64);
    setOscillatorBytes(m.voiceParams, kVoiceOsc1,
                       {.waveform = kWaveSine, .oscFlags = 0, .coarse = 64, .shape = 64, .oscLevel = 20});
    setEnvelopeBytes(m.voiceParams, kVoiceEnv1,
                     {.attack = 0, .decay = 80, .sustain = 0, .sustainRate = 30, .release = 70, .gain = 60});
    setFilterBytes(m.voiceParams, kVoiceFilter1,
                   {.filterType = kFilterLadderLow, .cutoff = 90, .resonance = 30});  // ladders side by side
    setShaperBytes(m.channelParams, kChannelShaper,
                   {.mode = kShaperHold, .drive = 32, .paramA = 50, .paramB = 64});
    setCompressorBytes(m.channelParams, kChannelCompressor,
                       {.detector = 1, .perChannel = 1, .threshold = 30});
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
    // Master: a long reverb, a modulated delay, the tone control partly closed
    // at both ends and a linked RMS compressor with makeup and lookahead.
    song.globalParams = workingGlobals();
    std::vector<uint8_t>& g = song.globalParams;
    setReverbBytes(g, kGlobalReverb, {.time = 80, .tone = 80, .lowCut = 40, .level = 40});
    setModDelayBytes(g, kGlobalMasterDelay,
                     {.mix = 96,
                      .feedback = 60,
                      .timeLeft = 50,
                      .timeRight = 70,
                      .modRate = 40,
                      .modDepth = 60,
                      .modPhase = 48});
    setMasterToneBytes(g, kGlobalMasterTone, {.highPass = 12, .lowPass = 100});
    setCompressorBytes(g, kGlobalCompressor,
                       {.detector = 2,
                        .perChannel = 0,
                        .autoMakeup = 1,
                        .lookahead = 4,
                        .threshold = 60,
                        .ratio = 90,
                        .attack = 30,
                        .release = 60,
                        .outputGain = 70});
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
