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
#include "audio/voice/dc_blocker.h"
#include "audio/voice/math.h"
#include "audio/voice/shaper.h"

namespace zorvi {

// channelParams: the values setChannelStrip reads, the strip's own and its
// units' in turn.
inline constexpr int32_t kChannelDryLevel = 0;
inline constexpr int32_t kChannelAux1Return = kChannelDryLevel + 1;
inline constexpr int32_t kChannelAux2Return = kChannelAux1Return + 1;
inline constexpr int32_t kChannelAux1Send = kChannelAux2Return + 1;
inline constexpr int32_t kChannelAux2Send = kChannelAux1Send + 1;
inline constexpr int32_t kChannelReverbSend = kChannelAux2Send + 1;
inline constexpr int32_t kChannelDelaySend = kChannelReverbSend + 1;
inline constexpr int32_t kChannelDelayFirst = kChannelDelaySend + 1;
inline constexpr int32_t kChannelBassBoost = kChannelDelayFirst + 1;
inline constexpr int32_t kChannelShaper = kChannelBassBoost + 1;
inline constexpr int32_t kChannelModDelay = kChannelShaper + kShaperParamCount;
inline constexpr int32_t kChannelCompressor = kChannelModDelay + kModDelayParamCount;
inline constexpr int32_t kChannelParamCount = kChannelCompressor + kCompressorParamCount;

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

// Once at synth start, on a zeroed strip whose delay memories are set.
void initChannelStrip(ChannelStrip& strip);

// Recovery (math.h), after the strip ran on a tick: when a state of its DC
// blockers, compressor, bass shelf or shaper, or a sample of its output, is
// beyond kStateBound, their states and the delay's memory go back to rest
// and the output becomes silence, before anything is sent. Returns whether
// it did.
bool recoverChannelStrip(ChannelStrip& strip, float* buffer, int32_t frameCount);

// params: kChannelParamCount values. Every tick for every channel.
void setChannelStrip(ChannelStrip& strip, const float* params, const RateConstants& rates);

// The gains of setChannelStrip: the dry level and the sends,
// value / 128 x 0.6 (the reverb and delay sends are then scaled by the dry
// gain), and the returns, value / 128.
inline constexpr float kSendScale = 0.6f;
inline float channelSendGain(float value) { return value * 0.0078125f * kSendScale; }
inline float channelReturnGain(float value) { return value * 0.0078125f; }

// Processes channelBuffer (frameCount stereo frames) in place and mixes it into
// the buses. Returns 1 when the strip was recovered (recoverChannelStrip),
// else 0.
int32_t renderChannelStrip(ChannelStrip& strip, float* channelBuffer, const MixBuses& buses,
                           int32_t frameCount, const RateConstants& rates);

// renderChannelStrip in parts, so that strips can process side by side
// before their turn to send: a strip whose returns read buses can join once
// no channel before it in the batch sends to those buses.
//
// The aux buses a strip's returns read and its sends write: bit 0 auxBus1,
// bit 1 auxBus2.
int32_t channelStripReturnBuses(const ChannelStrip& strip);
int32_t channelStripSendBuses(const ChannelStrip& strip);
// The returns: the aux buses added into the channel's buffer.
void runChannelStripReturns(const ChannelStrip& strip, float* buffer, const MixBuses& buses,
                            int32_t frameCount);
// The chain between the returns and the sends (DC blockers, compressor,
// bass shelf, shaper, delay) of stripCount strips, strip k in place on
// buffers[k]; each strip gets exactly what renderChannelStrip would do.
// Returns how many strips were recovered.
int32_t runChannelStrips(ChannelStrip* const* strips, float* const* buffers, int32_t stripCount,
                         int32_t frameCount, const RateConstants& rates);
// The sends and the dry mix of a processed buffer into the buses.
void runChannelStripSends(const ChannelStrip& strip, const float* buffer, const MixBuses& buses,
                          int32_t frameCount);

}  // namespace zorvi
