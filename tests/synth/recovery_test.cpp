// Diverging units: a unit whose state grows beyond 2^20 or stops being finite
// starts again from rest, the tick it spoiled is silent, and no non-finite
// value reaches a bus or the output.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "synth/synth_fixture.h"

namespace zorvi::test {
namespace {

bool allFinite(const std::vector<float>& frames) {
    for (float x : frames) {
        if (!std::isfinite(x)) return false;
    }
    return true;
}

// Three oscillators at full level into the voice shaper's ladder low-pass
// with the highest in-range cutoff and resonance: the ladder's last stage,
// x - x^3 / 6, keeps the loop bounded only while |x| < sqrt 6, and this input
// is larger.
InstrumentRecord divergingLadder() {
    InstrumentRecord inst = plainInstrument(4);
    auto& v = inst.voiceParams;
    setOscillatorBytes(v, kVoiceOsc1, {.waveform = kWaveNoise, .shape = 0, .oscLevel = 127});
    setOscillatorBytes(v, kVoiceOsc2, {.waveform = kWaveTriSaw, .shape = 0, .oscLevel = 127});
    setOscillatorBytes(v, kVoiceOsc3, {.waveform = kWavePulse, .shape = 64, .oscLevel = 127});
    const int32_t ladderMode =
        int32_t(kShaperFilterFirst) + int32_t(kFilterLadderLow) - int32_t(kFilterSvfLow);
    setShaperBytes(v, kVoiceShaper, {.mode = uint8_t(ladderMode), .paramA = 127, .paramB = 127});
    return inst;
}

TEST(Recovery, AnInRangeLadderThatDivergesStaysFiniteAndSoundsAgain) {
    SynthFixture f({divergingLadder()});
    f.send({0x90, 48, 100});
    const std::vector<float> out = f.render(44100);
    EXPECT_TRUE(allFinite(out));
    EXPECT_GT(synthRecoveries(*f.synth), 0u);
    // Between recoveries the voice plays: the output is not all silence.
    float peak = 0.0f;
    for (float x : out) peak = std::max(peak, std::fabs(x));
    EXPECT_GT(peak, 0.01f);
    EXPECT_FALSE(shaperBeyondBound(f.synth->voices[0].shaper));
}

TEST(Recovery, PlainSongsNeverRecover) {
    SynthFixture f({plainInstrument(4)}, workingGlobals());
    f.send({0x90, 48, 100, 52, 100});
    f.render(22050);
    f.send({0x80, 48, 0});
    f.render(22050);
    EXPECT_EQ(synthRecoveries(*f.synth), 0u);
}

// Each unit a tick can spoil, spoiled by hand between two ticks: the next
// tick leaves it at rest, and what leaves the synth stays finite.
TEST(Recovery, EveryKindOfUnitRecoversFromANonFiniteOrHugeState) {
    const float kNaN = std::numeric_limits<float>::quiet_NaN();
    const float kInf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* unit;
        std::function<void(Synth&)> spoil;
        std::function<bool(const Synth&)> atRest;
    };
    const Case cases[] = {
        {"voice filter", [&](Synth& s) { s.voices[0].filter1.band = kNaN; },
         [](const Synth& s) { return s.voices[0].filter1.band == 0.0f; }},
        {"voice noise", [&](Synth& s) { s.voices[0].osc1.noiseLow = 3e6f; },
         [](const Synth& s) { return s.voices[0].osc1.noiseLow == 0.0f; }},
        {"voice DC blocker", [&](Synth& s) { s.voices[0].dcBlocker.yLeft = kInf; },
         [](const Synth& s) { return std::isfinite(s.voices[0].dcBlocker.yLeft); }},
        {"strip bass shelf", [&](Synth& s) { s.strips[0].bassShelf.leftY1 = kNaN; },
         [](const Synth& s) { return s.strips[0].bassShelf.leftY1 == 0.0f; }},
        {"strip compressor", [&](Synth& s) { s.strips[0].compressor.leftGain = kInf; },
         [](const Synth& s) { return s.strips[0].compressor.leftGain == 1.0f; }},
        {"strip shaper", [&](Synth& s) { s.strips[0].shaper.filterB.stage4 = -kInf; },
         [](const Synth& s) { return s.strips[0].shaper.filterB.stage4 == 0.0f; }},
        {"reverb", [&](Synth& s) { s.reverb.combState[5] = kNaN; },
         [](const Synth& s) { return s.reverb.combState[5] == 0.0f; }},
        {"master tone", [&](Synth& s) { s.masterTone.lp1Right = 2e6f; },
         [](const Synth& s) { return std::fabs(s.masterTone.lp1Right) < 1.0f; }},
        {"master compressor", [&](Synth& s) { s.masterCompressor.rightPeak = kNaN; },
         [](const Synth& s) { return std::isfinite(s.masterCompressor.rightPeak); }},
        {"speech", [&](Synth& s) { s.speechInstance.resonators[2].y1 = kInf; },
         [](const Synth& s) { return s.speechInstance.resonators[2].y1 == 0.0f; }},
    };
    for (const Case& c : cases) {
        SynthFixture f({plainInstrument(4)}, workingGlobals());
        f.send({0x90, 48, 100, 0x9F, 60, 100});
        f.render(256);
        c.spoil(*f.synth);
        EXPECT_TRUE(allFinite(f.render(128))) << c.unit;
        EXPECT_GE(synthRecoveries(*f.synth), 1u) << c.unit;  // the speech voice and its strip count twice
        EXPECT_TRUE(c.atRest(*f.synth)) << c.unit;
        EXPECT_TRUE(allFinite(f.render(1280))) << c.unit;
    }
}

}  // namespace
}  // namespace zorvi::test
