/*
 * Builds a set of short songs, each aimed at one part of the synth, and renders them to samples.
 * goldenSongImage starts from a plain song (one note, one instrument with its effects off, a
 * neutral master section), lets the table entry's shape function edit it, and writes the image.
 * renderGoldenSong validates an image, plays it from the start and returns the interleaved frames.
 * The cases build on the same plain settings, so an edit to plainInstrument, plainGlobals or play
 * can change the sound of many songs at once.
 */
#include "golden/golden_songs.h"

#include <algorithm>
#include <memory>

#include "audio/song/instrument_builder.h"
#include "audio/song/song_player.h"
#include "audio/song/song_validate.h"

namespace zorvi::golden {

namespace {

// A quarter note of one second at 1000 pulses per quarter: a pulse is one
// millisecond, so every time below is in milliseconds.
constexpr uint32_t kPulsesPerQuarter = 1000;
constexpr uint32_t kTempo = 1000000;

// The plain song: one note from 0 to 80 ms, 120 ms long in all.
constexpr uint32_t kNoteLength = 80;
// 40 ms remain after the note's end for its release. At 44100 Hz a pulse is 44.1 frames, so 120 ms
// is 5292 frames.
constexpr uint32_t kSongLength = 120;
// Songs whose unit needs more time to show (envelopes, echoes, detectors).
constexpr uint32_t kLongSong = 250;

constexpr uint8_t kNote = 48;  // 65.4 Hz
constexpr uint8_t kVelocity = 100;

// One saw at note pitch through no filter and no shaper, a quick attack, a
// held sustain and a short release, centred; the channel at a fixed dry
// level with every effect off. Every byte is written here.
InstrumentRecord plainInstrument() {
    InstrumentRecord ins = blankInstrument(4);
    auto& v = ins.voiceParams;
    v[kVoicePan] = 64;
    // 64 is the middle of the range and means no shift, here as for pan, coarse and fine. The
    // cases count from it: 66 is two steps up.
    v[kVoiceTranspose] = 64;
    setOscillatorBytes(
        v, kVoiceOsc1,
        {.waveform = kWaveTriSaw, .oscFlags = 0, .coarse = 64, .fine = 64, .shape = 16, .oscLevel = 90});
    // Oscillators 2 and 3 are silenced twice, by waveform and by level, so a case that wants one
    // has to set both.
    for (const int32_t osc : {kVoiceOsc2, kVoiceOsc3}) {
        setOscillatorBytes(
            v, osc,
            {.waveform = kWaveOff, .oscFlags = 0, .coarse = 64, .fine = 64, .shape = 64, .oscLevel = 0});
    }
    for (const int32_t filter : {kVoiceFilter1, kVoiceFilter2}) {
        setFilterBytes(v, filter, {.filterType = kFilterOff, .cutoff = 96, .resonance = 0});
    }
    // With this routing filter 2 is not heard, whatever its bytes say; the serial and parallel
    // cases change it.
    v[kVoiceFilterRouting] = kFilterRoutingSingle;
    v[kVoiceFilterBalance] = 64;
    setShaperBytes(v, kVoiceShaper, {.mode = kShaperOff, .drive = 32, .paramA = 64, .paramB = 64});
    setEnvelopeBytes(
        v, kVoiceEnv1,
        {.attack = 10, .decay = 64, .sustain = 100, .sustainRate = 64, .release = 40, .gain = 100});
    // Gain 0 keeps env2 from moving anything; mod_env2 raises it to 127.
    setEnvelopeBytes(v, kVoiceEnv2,
                     {.attack = 0, .decay = 64, .sustain = 96, .sustainRate = 64, .release = 64, .gain = 0});
    // Both LFOs have amount 0, so a case needs an amount as well as a routing to hear one.
    for (const int32_t lfo : {kVoiceLfo1, kVoiceLfo2}) {
        setLfoBytes(v, lfo,
                    {.shape = kLfoSaw,
                     .keySync = 0,
                     .oneShot = 0,
                     .rate = 64,
                     .startPhase = 0,
                     .polarity = kLfoPositive,
                     .amount = 0});
    }
    v[kVoiceRetrigger] = kRetriggerNone;

    auto& c = ins.channelParams;
    c[kChannelDryLevel] = 110;
    c[kChannelAux1Return] = 0;
    c[kChannelAux2Return] = 0;
    c[kChannelAux1Send] = 0;
    c[kChannelAux2Send] = 0;
    c[kChannelReverbSend] = 0;
    c[kChannelDelaySend] = 0;
    c[kChannelDelayFirst] = 0;
    c[kChannelBassBoost] = 0;
    setShaperBytes(c, kChannelShaper, {.mode = kShaperOff, .drive = 32, .paramA = 64, .paramB = 64});
    // Mix 64 is the delay's off position, so the feedback and times are not heard until a case
    // moves the mix, by its byte or by a routing.
    setModDelayBytes(c, kChannelModDelay,
                     {.mix = 64,
                      .feedback = 64,
                      .timeLeft = 32,
                      .timeRight = 32,
                      .modRate = 0,
                      .modDepth = 0,
                      .modPhase = 64});
    // Detector 0 turns the compressor off and leaves the other bytes idle; 1 is the peak detector
    // and 2 the RMS one.
    setCompressorBytes(c, kChannelCompressor,
                       {.detector = 0,
                        .perChannel = 0,
                        .autoMakeup = 0,
                        .lookahead = 0,
                        .threshold = 64,
                        .ratio = 64,
                        .attack = 20,
                        .release = 64,
                        .outputGain = 64});
    return ins;
}

// A master section that adds nothing of its own: no reverb input, the delay
// and the compressor off, the tone control's high-pass at its lowest and its
// low-pass bypassed.
std::vector<uint8_t> plainGlobals() {
    // Starts as zeros, so a global value that none of the calls below writes stays 0.
    std::vector<uint8_t> g(kGlobalValueCount, 0);
    // Tone 0 or level 0 is enough to keep an empty reverb silent, so master_reverb has to raise
    // both, and the channel's send as well.
    setReverbBytes(g, kGlobalReverb, {.time = 42, .tone = 0, .lowCut = 32, .level = 0});
    setModDelayBytes(g, kGlobalMasterDelay,
                     {.mix = 64,
                      .feedback = 64,
                      .timeLeft = 8,
                      .timeRight = 8,
                      .modRate = 0,
                      .modDepth = 0,
                      .modPhase = 64});
    setMasterToneBytes(g, kGlobalMasterTone, {.highPass = 0, .lowPass = 127});
    setCompressorBytes(g, kGlobalCompressor,
                       {.detector = 0,
                        .perChannel = 0,
                        .autoMakeup = 0,
                        .lookahead = 0,
                        .threshold = 64,
                        .ratio = 64,
                        .attack = 20,
                        .release = 64,
                        .outputGain = 64});
    return g;
}

// ---- helpers for the cases ----

// The shaper mode that runs its filters as the given filter type.
constexpr uint8_t shaperFilterMode(int32_t type) {
    // kFilterSvfLow maps to kShaperFilterFirst and the later types follow in the same order, so
    // the two lists must stay in step. A type before kFilterSvfLow would give a mode below the
    // filter modes.
    return uint8_t(int32_t(kShaperFilterFirst) + type - int32_t(kFilterSvfLow));
}

// Returns a reference into the bank, which addInstrument can move when the list grows: fetch it
// again after adding an instrument rather than keeping an old one.
auto& voice(SongRecord& s, size_t program = 0) { return s.instruments[program].voiceParams; }
auto& channel(SongRecord& s, size_t program = 0) { return s.instruments[program].channelParams; }

// A note from `at` for `length` ms on a channel.
void play(SongRecord& s, int ch, uint32_t at, uint32_t length, uint8_t note = kNote,
          uint8_t velocity = kVelocity) {
    // A note is two records, an on with its velocity and an off with velocity 0. They go in at the
    // end and are then sorted into place, so a case may add its notes in any time order.
    auto& notes = s.channels[size_t(ch)].notes;
    notes.push_back({at, note, velocity});
    notes.push_back({at + length, note, 0});
    // Stable, so records at the same pulse keep the order they were added in: after a note from 0
    // to 50 and then one from 50 to 100, the first one's off stays ahead of the second one's on.
    std::stable_sort(notes.begin(), notes.end(),
                     [](const NoteRecord& a, const NoteRecord& b) { return a.pulse < b.pulse; });
}

// The channel's notes replaced by the given ones.
void clearNotes(SongRecord& s, int ch) { s.channels[size_t(ch)].notes.clear(); }

// A plain instrument added to the bank; returns its program number.
size_t addInstrument(SongRecord& s) {
    s.instruments.push_back(plainInstrument());
    // The program number is the index in the bank. goldenSongImage has put the plain instrument at
    // 0, so the first one added is 1.
    return s.instruments.size() - 1;
}

// A plain instrument added to the bank and selected on the channel at 0 ms.
size_t useNewInstrument(SongRecord& s, int ch) {
    const size_t program = addInstrument(s);
    // Replaces the channel's whole program list with one change at pulse 0; auxSong's note on such
    // a channel follows at 10 ms.
    s.channels[size_t(ch)].programs = {{0, uint8_t(program)}};
    return program;
}

void setControllers(SongRecord& s, int ch, int controller, std::vector<ValueRecord> values) {
    // Controllers are numbered from 1 and stored from 0, so controller 3 is slot 2. The list
    // replaces any earlier one.
    s.channels[size_t(ch)].controllers[size_t(controller - 1)] = std::move(values);
}

// A source of rich tone for the filter songs: a low saw.
void lowSaw(SongRecord& s) {
    // goldenSongImage has already added the plain note, so it has to go first. Note 36, an octave
    // below kNote, packs the saw's harmonics closer together under the filter.
    clearNotes(s, 0);
    play(s, 0, 0, kNoteLength, 36);
}

// filter1 of type `type` on the low saw.
void filterSong(SongRecord& s, uint8_t type) {
    lowSaw(s);
    // The filter_svf and filter_ladder songs share this cutoff and resonance, so only the type
    // byte differs between them.
    setFilterBytes(voice(s), kVoiceFilter1, {.filterType = type, .cutoff = 70, .resonance = 90});
}

// lfo1 of a shape on filter1's cutoff, at about 19 Hz.
void lfoSong(SongRecord& s, uint8_t shape, uint8_t polarity) {
    auto& v = voice(s);
    // Cutoff 50 leaves room on both sides, since the cases use positive, negative and bipolar
    // LFOs.
    setFilterBytes(v, kVoiceFilter1, {.filterType = kFilterSvfLow, .cutoff = 50, .resonance = 70});
    setLfoBytes(v, kVoiceLfo1, {.shape = shape, .rate = 100, .polarity = polarity, .amount = 60});
    // Overwrites instrument 0's routing list; a case that needs another target has to set the list
    // again.
    s.instruments[0].routings = {{kSourceLfo1, 127, kVoiceFilter1 + kFilterCutoff}};
}

// Channel 0 plays the plain saw into an aux bus only (no dry signal);
// channel 1 has an instrument of its own (returned).
size_t auxSong(SongRecord& s, int32_t sendParam) {
    // Without a dry level, channel 0 is heard through what channel 1 makes of the bus. The
    // receiver has to be the later channel, so that it finds the bus already filled.
    channel(s)[kChannelDryLevel] = 0;
    channel(s)[size_t(sendParam)] = 100;
    // The caller sets up channel 1's sound through the returned number. Its note runs from 10 to
    // 90 ms and so outlasts the 80 ms note that feeds the bus.
    const size_t program = useNewInstrument(s, 1);
    play(s, 1, 10, kNoteLength, 60);
    return program;
}

// Two voices panned apart on channel 0, for the stereo parts of the strip.
void stereoPair(SongRecord& s) {
    auto& v = voice(s);
    v[kVoicePan] = 24;
    s.instruments[0].routings = {{kSourceKeyTrack, 127, kVoicePan}};  // the higher note on the right
    // Joins the plain note instead of replacing it: 48 sounds from 0 to 80 ms and 76 from 5 to 85,
    // so the two sides carry different signals.
    play(s, 0, 5, kNoteLength, 76);
}

void stripDelay(SongRecord& s, uint8_t delayFirst) {
    stereoPair(s);
    s.lengthPulses = kLongSong;
    auto& c = channel(s);
    c[kChannelDelayFirst] = delayFirst;
    // Clipping is not linear, so placing it before or after the delay changes the sound; this is
    // what sets the two delayFirst songs apart.
    setShaperBytes(c, kChannelShaper, {.mode = kShaperHardClip, .drive = 60, .paramA = 100, .paramB = 70});
    // The two times differ, 40 against 55, so swapped sides would show in the output.
    setModDelayBytes(c, kChannelModDelay,
                     {.mix = 100,
                      .feedback = 100,
                      .timeLeft = 40,
                      .timeRight = 55,
                      .modRate = 90,
                      .modDepth = 30,
                      .modPhase = 96});
}

void stripCompressor(SongRecord& s, uint8_t detector, uint8_t perChannel) {
    stereoPair(s);
    s.lengthPulses = kLongSong;
    // The four strip_compressor songs pass detector 1 or 2 and perChannel 0 or 1; these two bytes
    // are the only difference between them.
    setCompressorBytes(channel(s), kChannelCompressor,
                       {.detector = detector,
                        .perChannel = perChannel,
                        .autoMakeup = 0,
                        .lookahead = 3,
                        .threshold = 24,
                        .ratio = 100,
                        .attack = 10,
                        .release = 40,
                        .outputGain = 80});
}

// Two notes on one voice (limit 1), with a gap between them.
void twoNotesOneVoice(SongRecord& s) {
    // A limit of one forces the second note, 60 to 110 ms, onto the voice that the first one
    // released at 50. What a voice keeps or restarts between notes then shows in the sound.
    s.instruments[0].voiceLimit = 1;
    clearNotes(s, 0);
    play(s, 0, 0, 50, kNote);
    play(s, 0, 60, 50, kNote + 7);
    s.lengthPulses = 150;
}

void speechSong(SongRecord& s) {
    // Drops the plain note on channel 0, so the speech is heard alone.
    clearNotes(s, 0);
    s.speechTexts = {"!hEHlOW_", "!sIY_"};
    // The note below runs from 5 to 260 ms, which leaves 40 ms after its release.
    s.lengthPulses = 300;
    auto& v = voice(s);
    setOscillatorBytes(v, kVoiceOsc1, {.shape = 0, .oscLevel = 110});
    // After the first tick's update has read the text's "!": the note-on
    // releases that wait.
    play(s, kSpeechChannel, 5, 255, 45);
}

// Each entry gives a name, what it covers and the function that edits the plain song. The function
// runs once the plain note and instrument 0 are in place and before the closing tempo entry is
// added, so it may replace either of them and may change the length.
const GoldenSong kSongs[] = {
    // ---- oscillators ----
    {"osc_trisaw", "oscillator: triangle-to-saw morph",
     [](SongRecord& s) { setOscillatorBytes(voice(s), kVoiceOsc1, {.waveform = kWaveTriSaw, .shape = 40}); }},
    {"osc_pulse", "oscillator: pulse",
     [](SongRecord& s) { setOscillatorBytes(voice(s), kVoiceOsc1, {.waveform = kWavePulse, .shape = 40}); }},
    {"osc_sine", "oscillator: sine",
     [](SongRecord& s) {
         setOscillatorBytes(voice(s), kVoiceOsc1, {.waveform = kWaveSine, .oscLevel = 110});
     }},
    {"osc_noise", "oscillator: resonant noise",
     [](SongRecord& s) { setOscillatorBytes(voice(s), kVoiceOsc1, {.waveform = kWaveNoise, .shape = 100}); }},
    {"osc_phase_mod", "oscillator: phase modulation of the second by the first",
     [](SongRecord& s) {
         // Oscillator 1 modulates and oscillator 2 is modulated, so both need a waveform. Coarse
         // 76 puts the second 12 steps above the first.
         setOscillatorBytes(voice(s), kVoiceOsc1, {.waveform = kWaveSine, .oscLevel = 50});
         setOscillatorBytes(voice(s), kVoiceOsc2, {.waveform = kWavePhaseMod, .coarse = 76, .oscLevel = 90});
     }},
    {"osc_ring_mod", "oscillator: ring modulation by the second",
     [](SongRecord& s) {
         // The flag sits on the second oscillator, though it is the first one's signal that gets
         // modulated. Coarse 83 is 19 steps above the centre.
         setOscillatorBytes(voice(s), kVoiceOsc2,
                            {.waveform = kWaveSine, .oscFlags = kOscRingMod, .coarse = 83, .oscLevel = 127});
     }},
    {"osc_three_detuned", "oscillator: all three, coarse and fine detune, voice transpose",
     [](SongRecord& s) {
         auto& v = voice(s);
         v[kVoiceTranspose] = 66;
         // Turned down from the plain 90, as three oscillators now add up. Against the centre of
         // 64, the second is 7 coarse and 6 fine steps up, the third 12 coarse and 6 fine steps
         // down.
         setOscillatorBytes(v, kVoiceOsc1, {.oscLevel = 50});
         setOscillatorBytes(v, kVoiceOsc2,
                            {.waveform = kWavePulse, .coarse = 71, .fine = 70, .oscLevel = 40});
         setOscillatorBytes(v, kVoiceOsc3, {.waveform = kWaveSine, .coarse = 52, .fine = 58, .oscLevel = 60});
     }},
    {"osc_aux1_in", "oscillator: aux bus 1 input on a later channel",
     [](SongRecord& s) {
         // Channel 1's oscillator takes the bus as its waveform, so what goes through this
         // band-pass is channel 0's saw.
         const size_t p = auxSong(s, kChannelAux1Send);
         setOscillatorBytes(voice(s, p), kVoiceOsc1, {.waveform = kWaveAux1In, .oscLevel = 100});
         setFilterBytes(voice(s, p), kVoiceFilter1,
                        {.filterType = kFilterSvfBand, .cutoff = 60, .resonance = 90});
     }},
    {"osc_aux2_in", "oscillator: aux bus 2 input, ring-modulating the first oscillator",
     [](SongRecord& s) {
         const size_t p = auxSong(s, kChannelAux2Send);
         // The sine is the carrier. Oscillator 2 reads the bus and bears the flag, so channel 0's
         // saw becomes the modulator.
         setOscillatorBytes(voice(s, p), kVoiceOsc1, {.waveform = kWaveSine, .oscLevel = 127});
         setOscillatorBytes(voice(s, p), kVoiceOsc2,
                            {.waveform = kWaveAux2In, .oscFlags = kOscRingMod, .oscLevel = 120});
     }},

    // ---- filters ----
    {"filter_svf_low", "filter: state-variable low-pass",
     [](SongRecord& s) { filterSong(s, kFilterSvfLow); }},
    {"filter_svf_band", "filter: state-variable band-pass",
     [](SongRecord& s) { filterSong(s, kFilterSvfBand); }},
    {"filter_svf_high", "filter: state-variable high-pass",
     [](SongRecord& s) { filterSong(s, kFilterSvfHigh); }},
    {"filter_svf_notch", "filter: state-variable notch",
     [](SongRecord& s) { filterSong(s, kFilterSvfNotch); }},
    {"filter_svf_peak", "filter: state-variable peak", [](SongRecord& s) { filterSong(s, kFilterSvfPeak); }},
    {"filter_ladder_low", "filter: ladder low-pass", [](SongRecord& s) { filterSong(s, kFilterLadderLow); }},
    {"filter_ladder_high", "filter: ladder high-pass",
     [](SongRecord& s) { filterSong(s, kFilterLadderHigh); }},
    {"filter_routing_single", "filter routing single: filter 2 set but unused",
     [](SongRecord& s) {
         // Filter 1 is set as in filter_svf_low, so the two songs should sound alike; a difference
         // would mean that filter 2 is being heard.
         filterSong(s, kFilterSvfLow);
         setFilterBytes(voice(s), kVoiceFilter2,
                        {.filterType = kFilterSvfHigh, .cutoff = 55, .resonance = 40});
         voice(s)[kVoiceFilterRouting] = kFilterRoutingSingle;
     }},
    {"filter_routing_serial", "filter routing serial: low-pass into high-pass",
     [](SongRecord& s) {
         // The same two filters as in filter_routing_single, so the routing byte is the only
         // change.
         filterSong(s, kFilterSvfLow);
         setFilterBytes(voice(s), kVoiceFilter2,
                        {.filterType = kFilterSvfHigh, .cutoff = 55, .resonance = 40});
         voice(s)[kVoiceFilterRouting] = kFilterRoutingSerial;
     }},
    {"filter_routing_parallel", "filter routing parallel: low-pass beside ladder high-pass, balance",
     [](SongRecord& s) {
         filterSong(s, kFilterSvfLow);
         setFilterBytes(voice(s), kVoiceFilter2,
                        {.filterType = kFilterLadderHigh, .cutoff = 55, .resonance = 40});
         voice(s)[kVoiceFilterRouting] = kFilterRoutingParallel;
         // 20 below the centre of 64, so the two branches are mixed unequally.
         voice(s)[kVoiceFilterBalance] = 44;
     }},

    // ---- modulation routings, one per source kind, and channel destinations ----
    {"mod_velocity", "routing source velocity onto the cutoff: two velocities",
     [](SongRecord& s) {
         clearNotes(s, 0);
         // Both notes have the same pitch and length and differ in velocity, 30 against 120, so a
         // difference in their filtering comes from the routing.
         play(s, 0, 0, 50, kNote, 30);
         play(s, 0, 60, 50, kNote, 120);
         s.lengthPulses = 150;
         setFilterBytes(voice(s), kVoiceFilter1,
                        {.filterType = kFilterSvfLow, .cutoff = 30, .resonance = 60});
         s.instruments[0].routings = {{kSourceVelocity, 110, kVoiceFilter1 + kFilterCutoff}};
     }},
    {"mod_controller", "routing source controller 3 onto the cutoff, stepped by the controller stream",
     [](SongRecord& s) {
         setFilterBytes(voice(s), kVoiceFilter1,
                        {.filterType = kFilterSvfLow, .cutoff = 30, .resonance = 60});
         // The controller sources are consecutive, so kSourceController1 + 2 is controller 3, the
         // one fed below.
         s.instruments[0].routings = {{kSourceController1 + 2, 120, kVoiceFilter1 + kFilterCutoff}};
         // The steps at 0, 30 and 60 ms fall while the plain note is held, which lasts to 80.
         setControllers(s, 0, 3, {{0, 0}, {30, 60}, {60, 127}});
     }},
    {"mod_env1", "routing source env1 onto the pulse width",
     [](SongRecord& s) {
         auto& v = voice(s);
         setOscillatorBytes(v, kVoiceOsc1, {.waveform = kWavePulse, .shape = 10});
         // A longer attack than the plain 10, so that the width sweeps instead of jumping.
         setEnvelopeBytes(v, kVoiceEnv1, {.attack = 60});
         s.instruments[0].routings = {{kSourceEnv1, 96, kVoiceOsc1 + kOscShape}};
     }},
    {"mod_env2", "routing source env2 onto the cutoff",
     [](SongRecord& s) {
         auto& v = voice(s);
         setFilterBytes(v, kVoiceFilter1, {.filterType = kFilterSvfLow, .cutoff = 20, .resonance = 80});
         // The gain has to be raised from the plain 0, or the routing below would have nothing to
         // pass on.
         setEnvelopeBytes(
             v, kVoiceEnv2,
             {.attack = 40, .decay = 50, .sustain = 20, .sustainRate = 64, .release = 40, .gain = 127});
         s.instruments[0].routings = {{kSourceEnv2, 110, kVoiceFilter1 + kFilterCutoff}};
     }},
    {"mod_lfo2", "routing source lfo2 onto the pan",
     [](SongRecord& s) {
         setLfoBytes(voice(s), kVoiceLfo2,
                     {.shape = kLfoSine, .rate = 100, .polarity = kLfoBipolar, .amount = 120});
         s.instruments[0].routings = {{kSourceLfo2, 127, kVoicePan}};
     }},
    {"mod_key_track", "routing source keyTrack onto the cutoff: three notes",
     [](SongRecord& s) {
         clearNotes(s, 0);
         // The notes are two octaves apart and start 40 ms apart, each released 5 ms before the
         // next one begins.
         play(s, 0, 0, 35, 36);
         play(s, 0, 40, 35, 60);
         play(s, 0, 80, 35, 84);
         s.lengthPulses = 130;
         setFilterBytes(voice(s), kVoiceFilter1,
                        {.filterType = kFilterSvfLow, .cutoff = 40, .resonance = 60});
         s.instruments[0].routings = {{kSourceKeyTrack, 110, kVoiceFilter1 + kFilterCutoff}};
     }},
    {"mod_stacked", "two routings onto one parameter, clamped in list order",
     [](SongRecord& s) {
         setFilterBytes(voice(s), kVoiceFilter1,
                        {.filterType = kFilterSvfLow, .cutoff = 100, .resonance = 50});
         // The order of the entries matters: the first result is clamped before the second routing
         // is applied to it, so swapping them can change the sound.
         s.instruments[0].routings = {{kSourceVelocity, 120, kVoiceFilter1 + kFilterCutoff},
                                      {kSourceEnv1, 20, kVoiceFilter1 + kFilterCutoff}};
     }},
    {"mod_channel_lfo", "routing from the last voice's lfo1 onto the channel's dry level",
     [](SongRecord& s) {
         // Turned down from the plain 110, which leaves the square LFO room to lift the level.
         // channelRouting marks the target as a parameter of the channel strip; the plain braces
         // elsewhere name one of the voice.
         channel(s)[kChannelDryLevel] = 20;
         setLfoBytes(voice(s), kVoiceLfo1, {.shape = kLfoSquare, .rate = 100, .amount = 100});
         s.instruments[0].routings = {channelRouting(kSourceLfo1, 120, kChannelDryLevel)};
     }},
    {"mod_channel_controller", "routing from controller 2 onto the channel delay's mix",
     [](SongRecord& s) {
         setModDelayBytes(channel(s), kChannelModDelay,
                          {.mix = 64, .feedback = 90, .timeLeft = 20, .timeRight = 30});
         s.instruments[0].routings = {
             channelRouting(kSourceController1 + 1, 127, kChannelModDelay + kDelayMix)};
         // The mix byte is at 64, the off position, so the delay comes in as the controller steps
         // up at 40 and 70 ms.
         setControllers(s, 0, 2, {{0, 0}, {40, 50}, {70, 127}});
     }},

    // ---- the voice's shaper ----
    {"shaper_soft_clip", "voice shaper: soft clip with bias",
     [](SongRecord& s) {
         setShaperBytes(voice(s), kVoiceShaper,
                        {.mode = kShaperSoftClip, .drive = 80, .paramA = 100, .paramB = 70});
     }},
    {"shaper_hard_clip", "voice shaper: hard clip",
     [](SongRecord& s) {
         setShaperBytes(voice(s), kVoiceShaper,
                        {.mode = kShaperHardClip, .drive = 70, .paramA = 90, .paramB = 64});
     }},
    {"shaper_crush", "voice shaper: bit crush with a flip mask",
     [](SongRecord& s) {
         setShaperBytes(voice(s), kVoiceShaper,
                        {.mode = kShaperCrush, .drive = 32, .paramA = 20, .paramB = 3});
     }},
    {"shaper_hold", "voice shaper: sample and hold",
     [](SongRecord& s) {
         setShaperBytes(voice(s), kVoiceShaper,
                        {.mode = kShaperHold, .drive = 32, .paramA = 70, .paramB = 64});
     }},
    {"shaper_filter", "voice shaper: filter mode (ladder low-pass)",
     [](SongRecord& s) {
         lowSaw(s);
         setShaperBytes(
             voice(s), kVoiceShaper,
             {.mode = shaperFilterMode(kFilterLadderLow), .drive = 32, .paramA = 70, .paramB = 100});
     }},

    // ---- LFOs ----
    {"lfo_saw", "lfo1 saw onto the cutoff", [](SongRecord& s) { lfoSong(s, kLfoSaw, kLfoPositive); }},
    {"lfo_triangle", "lfo1 triangle, bipolar", [](SongRecord& s) { lfoSong(s, kLfoTriangle, kLfoBipolar); }},
    {"lfo_square", "lfo1 square, negative", [](SongRecord& s) { lfoSong(s, kLfoSquare, kLfoNegative); }},
    {"lfo_sine", "lfo1 sine", [](SongRecord& s) { lfoSong(s, kLfoSine, kLfoPositive); }},
    {"lfo_sample_and_hold", "lfo1 sample and hold (fixed seeds)",
     [](SongRecord& s) { lfoSong(s, kLfoSampleAndHold, kLfoPositive); }},
    {"lfo_key_sync", "lfo1 key sync: restarts at its start phase at each note-on",
     [](SongRecord& s) {
         lfoSong(s, kLfoTriangle, kLfoPositive);
         // Has to follow lfoSong, which would set the rate back to 100. The second note, at 60 ms,
         // restarts the LFO at phase 40.
         setLfoBytes(voice(s), kVoiceLfo1, {.keySync = 1, .rate = 80, .startPhase = 40});
         twoNotesOneVoice(s);
     }},
    {"lfo_one_shot", "lfo1 one-shot: stops at the end of its cycle",
     [](SongRecord& s) {
         lfoSong(s, kLfoSaw, kLfoPositive);
         // At rate 100, about 19 Hz, a cycle lasts some 53 ms. It ends before the second note at
         // 60 ms, whose key sync starts another that ends near 113.
         setLfoBytes(voice(s), kVoiceLfo1, {.keySync = 1, .oneShot = 1, .rate = 100});
         twoNotesOneVoice(s);
     }},
    {"lfo_both_key_sync", "lfo1 and lfo2 both key-synced: both restart at each note-on",
     [](SongRecord& s) {
         auto& v = voice(s);
         setFilterBytes(v, kVoiceFilter1, {.filterType = kFilterSvfLow, .cutoff = 50, .resonance = 70});
         setLfoBytes(v, kVoiceLfo1,
                     {.shape = kLfoTriangle, .keySync = 1, .rate = 90, .startPhase = 20, .amount = 60});
         setLfoBytes(v, kVoiceLfo2,
                     {.shape = kLfoSine,
                      .keySync = 1,
                      .rate = 95,
                      .startPhase = 70,
                      .polarity = kLfoBipolar,
                      .amount = 8});
         // Separate targets, cutoff and transpose, let the restart of each LFO be told apart.
         s.instruments[0].routings = {{kSourceLfo1, 127, kVoiceFilter1 + kFilterCutoff},
                                      {kSourceLfo2, 127, kVoiceTranspose}};
         twoNotesOneVoice(s);
     }},

    // ---- envelopes and note starts ----
    {"env_adsr", "env1 attack, decay to sustain, release",
     [](SongRecord& s) {
         s.lengthPulses = kLongSong;
         clearNotes(s, 0);
         // Held to 130 ms of 250, which leaves 120 ms for the release.
         play(s, 0, 0, 130);
         setEnvelopeBytes(voice(s), kVoiceEnv1, {.attack = 50, .decay = 60, .sustain = 50, .release = 50});
     }},
    {"env_sustain_fall", "env1 sustain drifting down while held",
     [](SongRecord& s) {
         s.lengthPulses = kLongSong;
         clearNotes(s, 0);
         play(s, 0, 0, 200);
         // A sustain rate below 64 drifts down and one above it drifts up; 64 holds the level. The
         // key stays down to 200 ms to give the drift time to show.
         setEnvelopeBytes(voice(s), kVoiceEnv1, {.decay = 40, .sustain = 90, .sustainRate = 30});
     }},
    {"env_sustain_rise", "env1 sustain growing while held, up to full level",
     [](SongRecord& s) {
         s.lengthPulses = kLongSong;
         clearNotes(s, 0);
         play(s, 0, 0, 200);
         setEnvelopeBytes(voice(s), kVoiceEnv1, {.decay = 40, .sustain = 20, .sustainRate = 110});
     }},
    {"env_sustain_zero", "env1 sustain 0: the voice ends while its key is held",
     [](SongRecord& s) {
         clearNotes(s, 0);
         // The key goes up only at 110 ms, after the short decay has reached 0, so the voice ends
         // through its envelope and not through the note-off.
         play(s, 0, 0, 110);
         setEnvelopeBytes(voice(s), kVoiceEnv1, {.decay = 16, .sustain = 0});
     }},
    {"env_reattack", "a note-on in the release attacks from the level reached",
     [](SongRecord& s) {
         s.instruments[0].voiceLimit = 1;
         clearNotes(s, 0);
         play(s, 0, 0, 40);
         // Comes 15 ms after the first key goes up, into a release lengthened from the plain 40 to
         // 70, so the level has not yet fallen to 0. The limit of one puts both notes on the same
         // voice.
         play(s, 0, 55, 40, kNote + 5);
         setEnvelopeBytes(voice(s), kVoiceEnv1, {.attack = 40, .release = 70});
     }},
    {"voice_retrigger_phase", "retrigger 1: oscillator phases restart, noise runs on",
     [](SongRecord& s) {
         // The noise tells the two retrigger modes apart: it runs on here and restarts in
         // voice_retrigger_full, which uses the same noise settings.
         setOscillatorBytes(voice(s), kVoiceOsc2, {.waveform = kWaveNoise, .shape = 20, .oscLevel = 40});
         voice(s)[kVoiceRetrigger] = kRetriggerPhase;
         twoNotesOneVoice(s);
     }},
    {"voice_retrigger_full", "retrigger 2: oscillators, noise, filters and amplitude restart",
     [](SongRecord& s) {
         setOscillatorBytes(voice(s), kVoiceOsc2, {.waveform = kWaveNoise, .shape = 20, .oscLevel = 40});
         // The high resonance makes the filter ring, so whether its state is cleared at the second
         // note can be heard.
         setFilterBytes(voice(s), kVoiceFilter1,
                        {.filterType = kFilterSvfLow, .cutoff = 60, .resonance = 100});
         voice(s)[kVoiceRetrigger] = kRetriggerFull;
         twoNotesOneVoice(s);
     }},
    {"voice_pan_transpose", "voice pan and transpose",
     [](SongRecord& s) {
         voice(s)[kVoicePan] = 24;
         voice(s)[kVoiceTranspose] = 71;
     }},

    // ---- the channel strip ----
    {"strip_aux1_return", "channel strip: aux 1 send into a later channel's return",
     [](SongRecord& s) {
         const size_t p = auxSong(s, kChannelAux1Send);
         setOscillatorBytes(voice(s, p), kVoiceOsc1, {.waveform = kWaveSine, .oscLevel = 40});
         // The return belongs to the receiving channel's instrument, program p, while the send is
         // a setting of channel 0's.
         channel(s, p)[kChannelAux1Return] = 100;
     }},
    {"strip_aux2_return", "channel strip: aux 2 send into a later channel's return, through its shaper",
     [](SongRecord& s) {
         const size_t p = auxSong(s, kChannelAux2Send);
         setOscillatorBytes(voice(s, p), kVoiceOsc1, {.waveform = kWaveSine, .oscLevel = 40});
         channel(s, p)[kChannelAux2Return] = 100;
         setShaperBytes(channel(s, p), kChannelShaper, {.mode = kShaperSoftClip, .drive = 70, .paramA = 90});
     }},
    {"strip_bass_shelf", "channel strip: 150 Hz bass shelf",
     [](SongRecord& s) {
         lowSaw(s);
         channel(s)[kChannelBassBoost] = 100;
     }},
    {"strip_shaper_clip", "channel strip: stereo shaper, soft clip",
     [](SongRecord& s) {
         stereoPair(s);
         setShaperBytes(channel(s), kChannelShaper,
                        {.mode = kShaperSoftClip, .drive = 80, .paramA = 100, .paramB = 60});
     }},
    {"strip_shaper_hold", "channel strip: stereo sample and hold",
     [](SongRecord& s) {
         stereoPair(s);
         setShaperBytes(channel(s), kChannelShaper, {.mode = kShaperHold, .paramA = 60});
     }},
    {"strip_shaper_filter_sides", "channel strip: shaper filter mode, one filter per side",
     [](SongRecord& s) {
         stereoPair(s);
         // The mode number decides the stereo handling: the band-pass falls below 10 and gets a
         // filter for each side, while the ladder low-pass of the next song is at 10 or above and
         // shares one.
         setShaperBytes(channel(s), kChannelShaper,
                        {.mode = shaperFilterMode(kFilterSvfBand), .paramA = 70, .paramB = 90});
     }},
    {"strip_shaper_filter_interleaved",
     "channel strip: shaper filter mode 10 and up, both sides through one filter",
     [](SongRecord& s) {
         stereoPair(s);
         setShaperBytes(channel(s), kChannelShaper,
                        {.mode = shaperFilterMode(kFilterLadderLow), .paramA = 90, .paramB = 60});
     }},
    {"strip_delay_shaper_first", "channel strip: shaper, then the modulated delay",
     [](SongRecord& s) { stripDelay(s, 0); }},
    {"strip_delay_first", "channel strip: the modulated delay, then the shaper",
     [](SongRecord& s) { stripDelay(s, 1); }},
    {"strip_compressor_peak", "channel strip: compressor, peak detector, sides linked",
     [](SongRecord& s) { stripCompressor(s, 1, 0); }},
    {"strip_compressor_rms", "channel strip: compressor, RMS detector, sides linked",
     [](SongRecord& s) { stripCompressor(s, 2, 0); }},
    {"strip_compressor_peak_sides", "channel strip: compressor, peak detector per side",
     [](SongRecord& s) { stripCompressor(s, 1, 1); }},
    {"strip_compressor_rms_sides", "channel strip: compressor, RMS detector per side",
     [](SongRecord& s) { stripCompressor(s, 2, 1); }},

    // ---- the master section ----
    {"master_reverb", "master reverb on the channel's reverb send",
     [](SongRecord& s) {
         s.lengthPulses = kLongSong;
         // The send on the channel and the level on the master are both 0 in the plain song, so
         // both have to be raised. The note ends at 80 ms and leaves 170 for the tail.
         channel(s)[kChannelReverbSend] = 110;
         setReverbBytes(s.globalParams, kGlobalReverb, {.time = 70, .tone = 100, .lowCut = 20, .level = 110});
     }},
    {"master_delay", "master delay on the channel's delay send",
     [](SongRecord& s) {
         s.lengthPulses = kLongSong;
         clearNotes(s, 0);
         // A short note, so that most of the 250 ms holds echoes rather than the held note.
         play(s, 0, 0, 30);
         channel(s)[kChannelDelaySend] = 110;
         setModDelayBytes(s.globalParams, kGlobalMasterDelay,
                          {.mix = 110,
                           .feedback = 96,
                           .timeLeft = 8,
                           .timeRight = 11,
                           .modRate = 60,
                           .modDepth = 20,
                           .modPhase = 80});
     }},
    {"master_dc_blocker", "master DC blocker (every song passes it; here a pulse far below its corner)",
     [](SongRecord& s) {
         clearNotes(s, 0);
         // Three octaves below kNote, so an eighth of its frequency.
         play(s, 0, 0, kNoteLength, 12);
         setOscillatorBytes(voice(s), kVoiceOsc1, {.waveform = kWavePulse, .shape = 20, .oscLevel = 110});
     }},
    {"master_tone", "master tone control: high-pass and low-pass stages",
     [](SongRecord& s) {
         setMasterToneBytes(s.globalParams, kGlobalMasterTone, {.highPass = 40, .lowPass = 60});
     }},
    {"master_compressor", "master compressor, peak detector, lookahead",
     [](SongRecord& s) {
         s.lengthPulses = kLongSong;
         // Overlaps the plain note from 60 to 80 ms, so the compressor sees the level change while
         // it is working.
         play(s, 0, 60, 80, kNote + 12);
         setCompressorBytes(s.globalParams, kGlobalCompressor,
                            {.detector = 1,
                             .perChannel = 0,
                             .autoMakeup = 1,
                             .lookahead = 2,
                             .threshold = 40,
                             .ratio = 110,
                             .attack = 10,
                             .release = 40,
                             .outputGain = 56});
     }},

    // ---- the speech voice on channel 15 ----
    {"speech_text", "speech voice: text 0 spoken while channel 15's note sounds",
     [](SongRecord& s) { speechSong(s); }},
    {"speech_controls",
     "speech voice: controller 4 picks text 1 and a speed, controller 5 shifts the formants",
     [](SongRecord& s) {
         speechSong(s);
         // Both values arrive at 0 ms, ahead of the note at 5, so the text and speed are settled
         // before it starts.
         setControllers(s, kSpeechChannel, 4, {{0, 1}, {0, 65}});
         // The second step comes at 150 ms, in the middle of the note, so the formants shift while
         // it sounds.
         setControllers(s, kSpeechChannel, 5, {{0, 40}, {150, 90}});
     }},

    // ---- voice allocation ----
    {"voices_limit_one", "voice limit 1: a second note takes the channel's only voice",
     [](SongRecord& s) {
         s.instruments[0].voiceLimit = 1;
         // Starts at 40 ms while the plain note is held to 80, so the voice is taken from a key
         // that is still down.
         play(s, 0, 40, 60, kNote + 4);
     }},
    {"voices_steal", "voice limit 3: the oldest released voice is stolen, then the oldest held one",
     [](SongRecord& s) {
         s.instruments[0].voiceLimit = 3;
         clearNotes(s, 0);
         // A long release keeps the first note, let go at 30 ms, sounding until it is stolen at
         // 50. The voices then play 60, 52 and 55, and the note at 70 takes 52, the oldest.
         setEnvelopeBytes(voice(s), kVoiceEnv1, {.release = 90});
         play(s, 0, 0, 30, 48);
         play(s, 0, 10, 90, 52);
         play(s, 0, 20, 90, 55);
         play(s, 0, 50, 60, 60);  // steals the released first voice
         play(s, 0, 70, 40, 64);  // all three held: steals the oldest
         s.lengthPulses = 140;
     }},
    {"voices_all_busy", "all 64 voices busy: a 65th note steals the oldest voice",
     [](SongRecord& s) {
         s.instruments[0].voiceLimit = 64;
         clearNotes(s, 0);
         // Level 12 instead of the plain 90 keeps the sum of 64 voices down.
         setOscillatorBytes(voice(s), kVoiceOsc1, {.oscLevel = 12});
         // One note starts each millisecond, from note 30 up, and all end at 100. At 64 ms the
         // first 64 are still held, so the last, note 94, finds no free voice.
         for (uint8_t i = 0; i < 65; ++i) play(s, 0, uint32_t(i), 100 - uint32_t(i), uint8_t(30 + i));
     }},
    {"program_change", "a program change frees the channel's voices at once",
     [](SongRecord& s) {
         const size_t p = addInstrument(s);
         clearNotes(s, 0);
         setOscillatorBytes(voice(s, p), kVoiceOsc1, {.waveform = kWavePulse, .shape = 64});
         play(s, 0, 0, 60);
         // The change at 40 ms falls inside the first note, whose off at 60 then comes after its
         // voice is gone. The note at 50 plays the pulse of program p.
         s.channels[0].programs = {{40, uint8_t(p)}};
         play(s, 0, 50, 50, kNote + 7);
     }},
};

}  // namespace

// The table is static, so the span and its entries stay valid for the whole run.
std::span<const GoldenSong> goldenSongs() { return kSongs; }

std::vector<uint8_t> goldenSongImage(const GoldenSong& song) {
    SongRecord s;
    s.ppqn = kPulsesPerQuarter;
    s.tempo = {TempoRecord{0, kTempo, 4, 4, 8}};
    s.globalParams = plainGlobals();
    s.instruments = {plainInstrument()};
    s.lengthPulses = kSongLength;
    play(s, 0, 0, kNoteLength);
    // The function may change lengthPulses but must leave a value in it, since it is dereferenced
    // just below.
    song.shape(s);
    // A tempo entry (of the same tempo) at the song's length is its last
    // event, so that the song runs to that length whatever its notes do.
    s.tempo.push_back(TempoRecord{*s.lengthPulses, kTempo, 4, 4, 8});
    return writeSongImage(s);
}

// On failure the result is empty and message says why; on success message is left as it was.
std::vector<float> renderGoldenSong(const std::vector<uint8_t>& image, std::string& message) {
    constexpr uint32_t kRate = 44100;
    const SongValidation check = validateSongImage(image.data(), image.size(), kRate);
    if (!check.ok) {
        message = check.message;
        return {};
    }
    auto player = std::make_unique<SongPlayer>();
    // Must be the rate the validator was given, because songFrames is counted at that rate and
    // sets how much is rendered.
    player->sampleRate = kRate;
    // A fixed seed makes the sample-and-hold LFO repeat its values, so that two renders of one
    // image can be compared.
    setSynthSeed(player->synth, true, 0);
    if (!openSong(*player, image.data(), image.size())) {
        message = "the player does not open it";
        return {};
    }
    resetSong(*player);
    // Raised after the open and the reset, so that whoever acquires the flag finds a song ready to
    // play.
    player->songLoaded.store(1, std::memory_order_release);
    playSong(*player);
    // Two floats a frame, left and right: 5292 frames take 10584 floats.
    std::vector<float> frames(2 * size_t(check.songFrames));
    renderSong(*player, frames.data(), uint32_t(check.songFrames));
    closeSong(*player);
    return frames;
}

}  // namespace zorvi::golden
