// Per-channel effect strip and its place in the mix.
//
// Each tick a channel's voices are summed into the stereo channelBuffer; the
// strip runs that buffer through a fixed chain (DC blocker, compressor, bass
// shelf, then shaper + DC blocker and modulated delay in either order) and
// mixes the result into the master bus and the four send buses:
//   reverbBus, delayBus  mono, feed the master reverb and echo; post-level
//                        (scaled by dryGain)
//   auxBus1, auxBus2     stereo group buses; a later channel can take them in
//                        through its aux returns, read before its own sends
#pragma once

#include <cstdint>

#include "audio/effects/bass_shelf.h"
#include "audio/effects/compressor.h"
#include "audio/effects/mod_delay.h"
#include "audio/synth/bank.h"  // kChannelParamCount
#include "audio/voice/math.h"
#include "audio/voice/shaper.h"

namespace zorvi {

struct Synth;
struct Voice;

// Indexes into the channel parameter values.
enum ChannelParam : int32_t {
    kChannelDryLevel = 0,
    kChannelAux1Return = 1,
    kChannelAux2Return = 2,
    kChannelAux1Send = 3,
    kChannelAux2Send = 4,
    kChannelReverbSend = 5,
    kChannelDelaySend = 6,
    kChannelDelayFirst = 7,
    kChannelBassBoost = 8,
    kChannelShaperFirst = 9,       // 4 values
    kChannelModDelayFirst = 13,    // 7 values
    kChannelCompressorFirst = 20,  // 9 values
};

struct ChannelStrip {
    float dryGain;         // into masterBus
    float reverbSendGain;  // already scaled by dryGain
    float delaySendGain;   // already scaled by dryGain
    float aux1SendGain;
    float aux2SendGain;
    float aux1ReturnGain;  // auxBus1 added into the channel before the chain
    float aux2ReturnGain;
    int32_t delayFirst;  // 0: shaper before the delay; otherwise delay first
    DcBlocker inputDcBlocker;
    BassShelf bassShelf;
    Shaper shaper;  // run in its stereo form
    DcBlocker shaperDcBlocker;
    ModDelay modDelay;  // 2048-sample memories owned by the Synth record
    Compressor compressor;
};

// The bus memory a strip mixes into for one tick. Stereo buses are
// interleaved left, right.
struct MixBuses {
    float* masterBus;
    float* reverbBus;  // mono
    float* delayBus;   // mono
    float* auxBus1;
    float* auxBus2;
};

// Once at synth start, on a zeroed strip whose delay memories are attached.
void initChannelStrip(ChannelStrip& strip);

// Builds the channel's parameter values from its instrument record (bytes
// 59..87 plus the routings whose destination is 59..87) into params
// (kChannelParamCount values). sourceVoice is the channel's last allocated
// voice; controls are the channel's 8 control bytes ([1..7] controllers).
void buildChannelParams(float* params, const uint8_t* instrument, const uint8_t* controls,
                        const Voice& sourceVoice);

// Per tick for every channel: rebuilds channelParams of the channel from its
// current instrument and sets its strip.
void updateChannelParams(Synth& synth, int32_t channel);

// params: kChannelParamCount values.
void setChannelStrip(ChannelStrip& strip, const float* params, const RateConstants& rates);

// Processes channelBuffer (frameCount stereo frames) in place and mixes it into
// the buses. scratch: 2 * frameCount floats lent to the compressor.
void renderChannelStrip(ChannelStrip& strip, float* channelBuffer, const MixBuses& buses, float* scratch,
                        int32_t frameCount, const RateConstants& rates);

// renderChannelStrip in parts, so that strips which read no bus can process
// side by side before their turn to send.
//
// True when the strip adds an aux bus into its channel (a return).
bool channelStripReadsBuses(const ChannelStrip& strip);
// The chain between the returns and the sends (DC blockers, compressor,
// bass shelf, shaper, delay) of stripCount strips, strip k in place on
// buffers[k]; each strip gets exactly what renderChannelStrip would do.
void processChannelStrips(ChannelStrip* const* strips, float* const* buffers, int32_t stripCount,
                          float* scratch, int32_t frameCount, const RateConstants& rates);
// The sends and the dry mix of a processed buffer into the buses.
void sendChannelStrip(const ChannelStrip& strip, const float* buffer, const MixBuses& buses,
                      int32_t frameCount);

}  // namespace zorvi
