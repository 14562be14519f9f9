// The synthesizer instance: 64 voices on 16 channels, a channel strip per
// channel feeding the master bus and four shared buses, the master section
// (reverb, delay, DC blocker, masterTone, compressor) and the speech voice of
// channel 15.
//
// Audio is computed in ticks of rates.tickLength frames (128 at 44100 Hz) and
// handed out in pieces of any length. Messages applied between two render
// calls take effect at the next tick start. Control work (modulation,
// parameter updates, voice retirement) happens once per tick.
//
// The instance is self-contained: its sample-rate constants, work buffers,
// delay memories and seed source are fields of the record and are passed to
// the unit code explicitly, so two instances can render side by side. The
// record is large (about 2.6 MB); keep it in static storage or on the heap,
// never on a stack.
//
// Thread use: single-threaded. renderSynth and processMessages (messages.h)
// run on the audio thread; initSynth, setGlobals (master_section.h) and
// setSynthSpeechTexts must not overlap with them.
#pragma once

#include <cstdint>

#include "audio/effects/channel_strip.h"
#include "audio/effects/compressor.h"
#include "audio/effects/master_tone.h"
#include "audio/effects/mod_delay.h"
#include "audio/effects/reverb.h"
#include "audio/speech/speech_voice.h"
#include "audio/synth/bank.h"
#include "audio/synth/master_section.h"
#include "audio/voice/dc_blocker.h"
#include "audio/voice/math.h"
#include "audio/voice/voice.h"

namespace zorvi {

inline constexpr int32_t kVoiceCount = 64;
inline constexpr int32_t kChannelCount = 16;
inline constexpr int32_t kSpeechChannel = 15;
inline constexpr int32_t kFreeVoice = -1;
inline constexpr int32_t kChannelControlCount = 8;  // [0] program, [1..7] controllers 1..7
inline constexpr int32_t kControlProgram = 0;
inline constexpr int32_t kControlVolume = 7;

static_assert(kVoiceWorkBufferLength == kMaxTickLength);

struct Synth {
    const uint8_t* bank;     // InstrumentBank, read in place
    uint32_t runningStatus;  // 0: none seen since init
    uint32_t noteCounter;    // serial number of the next note-on
    uint32_t sampleRate;
    int32_t voiceChannel[kVoiceCount];  // owning channel, kFreeVoice when free
    uint32_t voiceAge[kVoiceCount];     // noteCounter at the voice's note-on
    uint32_t lastVoice[kChannelCount];  // voice allocated last, per channel
    uint32_t framesLeftInTick;          // frames of masterBus not yet handed out
    uint8_t channelControls[kChannelCount][kChannelControlCount];
    float voiceParams[kVoiceCount][kVoiceParamCount];
    Voice voices[kVoiceCount];
    float channelParams[kChannelCount][kChannelParamCount];
    ChannelStrip strips[kChannelCount];
    float globalValues[kGlobalValueCount];
    Reverb reverb;
    ModDelay masterDelay;
    DcBlocker masterDcBlocker;
    Compressor masterCompressor;
    MasterTone masterTone;
    float masterDelayMemory[2][kMasterDelayLength];
    float channelDelayMemory[kChannelCount][2][kChannelDelayLength];
    float reverbBus[kMaxTickLength];
    float delayBus[kMaxTickLength];
    float masterBus[2 * kMaxTickLength];
    float auxBus1[2 * kMaxTickLength];
    float auxBus2[2 * kMaxTickLength];
    SpeechVoice speechInstance;

    RateConstants rates;  // from sampleRate, set by init
    SeedSource seeds;     // LFO sample-and-hold seeds, restarted by init

    // Seed configuration, kept across init (see setSynthSeed).
    bool seedFixed;
    uint32_t seedFirst;

    // Channels kept out of the mix (see setSynthMutedChannels), kept across
    // init, and the bus their master, reverb and delay sends go to instead.
    uint32_t mutedChannels;
    float discardBus[2 * kMaxTickLength];

    // Units recovered since init: voices, strips, the speech voice and the
    // master section that diverged in a tick and started again from rest
    // (math.h).
    uint32_t recoveries;

    // Scratch of one tick, for the voices' chains computed side by side and
    // the strips run ahead of their turn (kept here so the audio thread's
    // stack stays small).
    float voiceChains[kVoiceCount][kMaxTickLength];
    float parallelScratch[kVoiceChainBatch * kVoiceWorkBufferLength];
    float stripBuffers[kChannelCount][2 * kMaxTickLength];
};

// Mutes channels for offline renders (bit c mutes channel c). A muted channel
// plays as usual (events, voices, stealing, its strip) and still feeds the aux
// buses, so later strips and aux-input oscillators hear it as in the full
// mix, but adds nothing to the master bus, the reverb bus or the delay bus.
// Kept across initSynth; the program never mutes anything.
void setSynthMutedChannels(Synth& synth, uint32_t mask);

// LFO seeds. By default (a zeroed record) every voice initialisation reads
// the processor's time-stamp counter, so sample-and-hold sequences differ
// from run to run. setSynthSeed(synth, true, n) makes the seeds n, n + 1,
// n + 2, ..., one per read, for reproducible renders; the sequence restarts
// at n at every initSynth (also at a 0xFF reset message), since init keeps
// this configuration while it clears the rest of the record. Call it before
// initSynth; setSynthSeed(synth, false, 0) returns to the counter.
void setSynthSeed(Synth& synth, bool fixed, uint32_t first);

// Clears and sets up the whole instance. The bank stays in use (not copied).
// sampleRate must give a tickLength of at most kMaxTickLength (96468 Hz).
// The master section has no parameters until setGlobals.
void initSynth(Synth& synth, const uint8_t* bank, uint32_t sampleRate);

// Writes frameCount interleaved float32 stereo frames (plain copy of the
// master bus, no clipping).
void renderSynth(Synth& synth, float* frames, uint32_t frameCount);

// Hands the song's speech texts to the speech voice: table holds the song's
// 256 text pointers, of which slots 0..63 are taken over (not copied). After
// initSynth and setGlobals, at every song reset.
void setSynthSpeechTexts(Synth& synth, const char* const* table);

inline SpeechVoice& speechInstance(Synth& synth) { return synth.speechInstance; }

// How many times since init a unit diverged and was recovered (math.h): 0 for
// every song whose units stay in their stable range.
inline uint32_t synthRecoveries(const Synth& synth) { return synth.recoveries; }

// The Instrument record of the channel's current program.
inline const uint8_t* channelInstrument(const Synth& synth, int32_t channel) {
    return instrumentAt(synth.bank, synth.channelControls[channel][kControlProgram]);
}

// The synth's floating-point mode, held by every public operation while it
// computes: float32 (SSE), round to nearest, all exceptions masked, no
// flush-to-zero. Returns the caller's mode for leaveSynthFloatMode.
uint32_t enterSynthFloatMode();
void leaveSynthFloatMode(uint32_t callerMode);

}  // namespace zorvi
