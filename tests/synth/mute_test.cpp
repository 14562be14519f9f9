#include <gtest/gtest.h>

#include <cmath>

#include "synth/synth_fixture.h"

namespace zorvi::test {
namespace {

// Channel 0 plays a saw, dry and into aux bus 1; channel 1's own voice is
// silent and its strip returns aux bus 1. A render with a channel muted keeps
// the aux path: later strips hear the muted channel as in the full mix.
std::vector<float> renderWithMuted(uint32_t mask) {
    InstrumentRecord source = plainInstrument(4);
    source.channelParams[kChannelAux1Send] = 127;
    InstrumentRecord listener = plainInstrument(4);
    listener.voiceParams[kVoiceOsc1 + kOscLevel] = 0;  // no sound of its own
    listener.channelParams[kChannelAux1Return] = 127;
    SynthFixture f({source, listener});
    setSynthMutedChannels(*f.synth, mask);
    initSynth(*f.synth, f.bank.data(), 44100);  // the mask survives init
    setGlobals(*f.synth, f.globals.data());
    f.send({0xC1, 0x01, 0x90, 60, 100, 0x91, 64, 100});
    return f.render(2048);
}

TEST(MutedChannels, KeepTheAuxPathAndLeaveTheMix) {
    std::vector<float> full = renderWithMuted(0);
    std::vector<float> sourceMuted = renderWithMuted(1u << 0);
    std::vector<float> listenerMuted = renderWithMuted(1u << 1);
    std::vector<float> allMuted = renderWithMuted(3);

    double returned = 0.0;
    for (size_t i = 0; i < full.size(); ++i) {
        returned += std::fabs(sourceMuted[i]);
        // The master chain is linear with its compressor off: the two
        // one-channel mixes add up to the full one.
        EXPECT_NEAR(sourceMuted[i] + listenerMuted[i], full[i], 1e-5) << i;
        EXPECT_EQ(allMuted[i], 0.0f) << i;
    }
    EXPECT_GT(returned, 1.0);  // channel 1 still hears channel 0 through aux 1
}

}  // namespace
}  // namespace zorvi::test
