// The per-tick parameter update: a voice's VoiceParams and a channel's
// channelParams are rebuilt from the instrument bytes of the channel's
// current program, and the instrument's routings whose destination lies in
// that block are applied on top, in list order.
#pragma once

#include <cstdint>

namespace zorvi {

struct Synth;

// Rebuilds the voice's VoiceParams and hands them to setVoice. A voice
// without a channel is left alone. Every tick for every allocated voice, and
// at note-on just before startVoice.
void updateVoiceParams(Synth& synth, int32_t voiceIndex);

// updateVoiceParams for every allocated voice, in voice order; the voices'
// settings are independent, so this is the same as one call per voice, with
// the filters' cutoff conversions of all of them computed side by side. Only
// the parts of a voice whose values changed since it was last set are set
// again, so every setVoice of the synth's voices must go through
// updateVoiceParams or this (voiceParams holds what each voice was set with).
void updateAllVoiceParams(Synth& synth);

// Rebuilds the channel's channelParams and sets its strip. The routings'
// sources are those of the channel's last allocated voice (voice 0 before
// the channel's first note-on; it need not still play or belong to the
// channel). Every tick for every channel.
void updateChannelParams(Synth& synth, int32_t channel);

}  // namespace zorvi
