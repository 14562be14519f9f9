// One synth voice: three oscillators summed into a mono work buffer, two
// filters (single, serial or parallel), a shaper and a DC blocker, mixed into
// the stereo channel buffer with equal-power panning. The amplitude ramps
// linearly within each tick towards env1's output, so the envelope needs no
// per-sample work.
#pragma once

#include <cstdint>

#include "audio/voice/dc_blocker.h"
#include "audio/voice/envelope.h"
#include "audio/voice/filter.h"
#include "audio/voice/lfo.h"
#include "audio/voice/math.h"
#include "audio/voice/oscillator.h"
#include "audio/voice/shaper.h"

namespace zorvi {

// Each of the two work buffers holds this many samples; the second follows
// the first directly.
inline constexpr int32_t kVoiceWorkBufferLength = kMaxTickLength;

// VoiceParams: the values setVoice reads, the voice's own and each unit's
// kind in turn.
inline constexpr int32_t kVoicePan = 0;                    // 0 left, 64 centre, 128 right
inline constexpr int32_t kVoiceTranspose = kVoicePan + 1;  // semitones, 64 = none
inline constexpr int32_t kVoiceOsc1 = kVoiceTranspose + 1;
inline constexpr int32_t kVoiceOsc2 = kVoiceOsc1 + kOscillatorParamCount;
inline constexpr int32_t kVoiceOsc3 = kVoiceOsc2 + kOscillatorParamCount;
inline constexpr int32_t kVoiceFilter1 = kVoiceOsc3 + kOscillatorParamCount;
inline constexpr int32_t kVoiceFilter2 = kVoiceFilter1 + kFilterParamCount;
inline constexpr int32_t kVoiceFilterRouting = kVoiceFilter2 + kFilterParamCount;
inline constexpr int32_t kVoiceFilterBalance = kVoiceFilterRouting + 1;  // parallel mix, 64 = both full
inline constexpr int32_t kVoiceShaper = kVoiceFilterBalance + 1;
inline constexpr int32_t kVoiceEnv1 = kVoiceShaper + kShaperParamCount;
inline constexpr int32_t kVoiceEnv2 = kVoiceEnv1 + kEnvelopeParamCount;
inline constexpr int32_t kVoiceLfo1 = kVoiceEnv2 + kEnvelopeParamCount;
inline constexpr int32_t kVoiceLfo2 = kVoiceLfo1 + kLfoParamCount;
inline constexpr int32_t kVoiceRetrigger = kVoiceLfo2 + kLfoParamCount;
inline constexpr int32_t kVoiceParamCount = kVoiceRetrigger + 1;

// Filter routings (nearest integer of filterRouting); every other value is
// serial.
inline constexpr int32_t kFilterRoutingSingle = 0;
inline constexpr int32_t kFilterRoutingSerial = 1;
inline constexpr int32_t kFilterRoutingParallel = 2;

// Retrigger modes: phases to 0, or a full reset of the sound-making state.
inline constexpr int32_t kRetriggerNone = 0;
inline constexpr int32_t kRetriggerPhase = 1;
inline constexpr int32_t kRetriggerFull = 2;

struct Voice {
    int32_t note;          // 0..127
    float velocity;        // 0..127, a modulation source only
    int32_t gate;          // 1 from note-on, 0 after note-off
    float amp;             // amplitude applied to the next sample
    float ampStep;         // change of amp per sample in this tick
    float transposeSemis;  // transpose - 64
    int32_t routing;
    float panLeft;
    float panRight;
    float filter1Mix;  // parallel routing gains
    float filter2Mix;
    int32_t retriggerMode;
    Oscillator osc1;
    Oscillator osc2;
    Oscillator osc3;
    Filter filter1;
    Filter filter2;
    Envelope env1;  // amplitude; the voice ends when it goes idle
    Envelope env2;
    Lfo lfo1;
    Lfo lfo2;
    Shaper shaper;
    DcBlocker dcBlocker;
};

// Initialises every unit; note, velocity, gate and amp are left alone.
void initVoice(Voice& voice, SeedSource& seeds);

// p: kVoiceParamCount values. Every tick for an allocated voice, and at
// note-on just before startVoice.
void setVoice(Voice& voice, const float* p, const RateConstants& rates);

// setVoice in parts: the bits of changedVoiceParts(p, previous), for a voice
// whose last setVoice or setVoiceParts was with previous, leave it exactly as
// setVoice(p) does (each part's settings follow from its own values alone,
// and startVoice keeps them so). kAllVoiceParts sets everything.
inline constexpr uint32_t kAllVoiceParts = 0xFFFFFFFFu;
uint32_t changedVoiceParts(const float* p, const float* previous);
void setVoiceParts(Voice& voice, const float* p, uint32_t parts, const RateConstants& rates);

// The conversions of setVoice: the transpose in semitones, the pan as the
// right side's share of the power (0..1), and the parallel balance offset
// (-1 .. +1; below 0 fades filter2, above fades filter1).
inline float voiceTranspose(float transpose) { return transpose - 64.0f; }
inline float voicePan(float pan) { return pan * 0.0078125f; }
inline float voiceBalance(float balance) { return (balance - 64.0f) * 0.015625f; }

// Note-on (velocity 0..127).
void startVoice(Voice& voice, int32_t noteNumber, int32_t velocity, const RateConstants& rates);

// Note-off: only clears the gate; the voice sounds on through its release.
void releaseVoice(Voice& voice);

// Once per tick after setVoice: advances envelopes and LFOs and sets the
// amplitude ramp of the tick.
void tickVoice(Voice& voice, const RateConstants& rates);

// tickVoice for count distinct voices.
void tickVoices(Voice* const* voices, int32_t count, const RateConstants& rates);

// Adds count frames of the voice into channelBuffer (interleaved stereo):
// its chain (oscillators, filters, shaper, DC blocker) into the first work
// buffer, then renderVoiceMix. workBuffers: the 2 * kVoiceWorkBufferLength scratch
// shared by all voices. auxBus1, auxBus2: this tick's group buses, read by
// the bus-input waveforms.
void renderVoice(Voice& voice, float* channelBuffer, float* workBuffers, const float* auxBus1,
                 const float* auxBus2, int32_t count, const RateConstants& rates);

// renderVoice in two halves, so that the chains of several voices can be
// computed side by side and mixed later in voice order (the synth's tick).
//
// renderVoiceChains computes the mono chains of up to kVoiceChainBatch
// voices: voice k's into chains[k] (count values each); parallelScratch
// holds kVoiceChainBatch * kVoiceWorkBufferLength values for the parallel
// filter routing. renderVoiceMix then adds a chain into channelBuffer with the
// voice's pan and amplitude ramp. A voice whose units diverged in the tick
// is recovered (recoverVoice); the return value counts such voices.
inline constexpr int32_t kVoiceChainBatch = 64;
int32_t renderVoiceChains(Voice* const* voices, float* const* chains, float* parallelScratch,
                          int32_t voiceCount, const float* auxBus1, const float* auxBus2, int32_t count,
                          const RateConstants& rates);
void renderVoiceMix(Voice& voice, const float* chain, float* channelBuffer, int32_t count);
// renderVoiceMix for voices[0], voices[1], ... (at most kVoiceChainBatch) in
// this order: each sample of channelBuffer receives the voices in order.
void renderVoiceMixes(Voice* const* voices, const float* const* chains, int32_t voiceCount,
                      float* channelBuffer, int32_t count);

// Recovery (math.h), after the voice's chain of a tick: when a state of its
// oscillators, filters, shaper or DC blocker, or a sample of the chain, is
// beyond kStateBound, those states go back to rest and the chain becomes
// silence. Returns whether it did.
bool recoverVoice(Voice& voice, float* chain, int32_t count);

// True when an oscillator of the voice reads the aux buses: its chain then
// depends on the strips of the lower channels and waits for its channel's turn.
bool voiceReadsAuxBuses(const Voice& voice);

}  // namespace zorvi
