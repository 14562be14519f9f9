/*
 * Drives a single voice through the steps the engine takes and checks filter routing and balance,
 * panning, the constant offset in the output, the retrigger modes and the amplitude ramp.
 * plainParams supplies a simple sounding patch that the tests alter, and VoiceRig owns the voice
 * with its rates, seeds and buffers. The order matters: setVoice applies parameters, startVoice
 * begins a note, tickVoice advances the voice by one tick, and renderVoice adds that tick to the
 * output. Exact comparisons between renderings rely on each starting from equal voice state.
 */
#include "audio/voice/voice.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

namespace zorvi {
namespace {

using Params = std::array<float, kVoiceParamCount>;
using Tick = std::vector<float>;  // one tick of interleaved stereo

// A voice that sounds at once and holds: one oscillator, filters and shaper
// off, env1 at full level from the first tick, centred.
Params plainParams(float waveform) {
    // The braces zero the whole array, and the tests lean on those zeros: filter and shaper types
    // are off, oscillators 2 and 3 are silent, routing is single and retrigger is off.
    Params p{};
    p[kVoicePan] = 64.0f;
    p[kVoiceTranspose] = 64.0f;
    p[kVoiceOsc1 + kOscWaveform] = waveform;
    p[kVoiceOsc1 + kOscCoarse] = 64.0f;
    p[kVoiceOsc1 + kOscFine] = 64.0f;
    p[kVoiceOsc1 + kOscShape] = 64.0f;
    p[kVoiceOsc1 + kOscLevel] = 128.0f;
    p[kVoiceEnv1 + kEnvAttack] = 0.0f;  // one tick
    p[kVoiceEnv1 + kEnvDecay] = 0.0f;   // straight to sustain
    p[kVoiceEnv1 + kEnvSustain] = 128.0f;
    p[kVoiceEnv1 + kEnvSustainRate] = 64.0f;  // hold
    p[kVoiceEnv1 + kEnvRelease] = 64.0f;
    p[kVoiceEnv1 + kEnvGain] = 128.0f;  // gain 1
    return p;
}

// Holds its own copy of the parameters, so a test that changes its local Params after construction
// must assign them to rig.params before they take effect.
struct VoiceRig {
    RateConstants rates{};
    SeedSource seeds{};
    Voice voice{};
    Params params{};
    std::vector<float> work = std::vector<float>(2 * kVoiceWorkBufferLength, 0.0f);
    std::vector<float> aux1 = std::vector<float>(2 * kMaxTickLength, 0.0f);
    std::vector<float> aux2 = std::vector<float>(2 * kMaxTickLength, 0.0f);

    explicit VoiceRig(const Params& p) : params(p) {
        // The rates and the seed source are filled in before initVoice, which draws on the seeds.
        // The arguments are constants, so two rigs built from equal parameters are set up alike.
        setSampleRate(rates, 44100);
        initSeedSource(seeds, true, 1234);
        initVoice(voice, seeds);
    }

    // The engine's note-on: parameters first (still the previous note), then start.
    void noteOn(int32_t note, int32_t velocity) {
        // startVoice is given no parameter array, so what it needs to know, such as the retrigger
        // mode, must already have been stored in the voice by setVoice.
        setVoice(voice, params.data(), rates);
        startVoice(voice, note, velocity, rates);
    }

    // One engine tick: update, advance, render into a cleared channel buffer.
    Tick tick() {
        setVoice(voice, params.data(), rates);
        tickVoice(voice, rates);
        // renderVoice adds to what the buffer holds, so each tick starts from zeros; a reused
        // buffer would pile up earlier ticks.
        Tick out(2 * rates.tickLength, 0.0f);
        renderVoice(voice, out.data(), work.data(), aux1.data(), aux2.data(), rates.tickLength, rates);
        return out;
    }
};

TEST(Voice, FilterBalanceSetsParallelGains) {
    struct Case {
        float balance, filter1Mix, filter2Mix;
    };
    // Up to the centre filter2 gets balance / 64, and above it filter1 gets (128 - balance) / 64,
    // while the other gain stays at 1. So 32 gives filter2 0.5 and 96 gives filter1 0.5. For 63.6
    // the upper formula applies, 64.4 / 64 = 1.00625, slightly more than unity.
    const Case cases[] = {
        {0.0f, 1.0f, 0.0f},
        {64.0f, 1.0f, 1.0f},
        {128.0f, 0.0f, 1.0f},
        {32.0f, 1.0f, 0.5f},
        {96.0f, 0.5f, 1.0f},
        // -0.4 rounds to 0, so it counts as the upper half and lifts filter1.
        {63.6f, 1.00625f, 1.0f},
    };
    for (const Case& c : cases) {
        Params p = plainParams(kWaveSine);
        p[kVoiceFilterBalance] = c.balance;
        VoiceRig rig(p);
        setVoice(rig.voice, p.data(), rig.rates);
        EXPECT_FLOAT_EQ(rig.voice.filter1Mix, c.filter1Mix) << c.balance;
        EXPECT_FLOAT_EQ(rig.voice.filter2Mix, c.filter2Mix) << c.balance;
    }
}

// Parallel routing mixes the two filter outputs: at balance 0 it must sound
// exactly like filter1 alone, at 128 exactly like filter2 alone, and at 64
// like their sum.
TEST(Voice, ParallelRoutingMixesBothFilters) {
    // Builds a new rig for each call, so the oscillator phase and filter state start alike and
    // only the routing, balance and filter types differ between the renderings.
    auto render = [](float routing, float balance, float type1, float type2) {
        Params p = plainParams(kWaveTriSaw);
        p[kVoiceFilterRouting] = routing;
        p[kVoiceFilterBalance] = balance;
        p[kVoiceFilter1 + kFilterType] = type1;
        p[kVoiceFilter1 + kFilterCutoff] = 40.0f;
        p[kVoiceFilter1 + kFilterResonance] = 30.0f;
        p[kVoiceFilter2 + kFilterType] = type2;
        p[kVoiceFilter2 + kFilterCutoff] = 40.0f;
        p[kVoiceFilter2 + kFilterResonance] = 30.0f;
        VoiceRig rig(p);
        rig.noteOn(60, 100);
        Tick all;
        for (int t = 0; t < 3; ++t) {
            Tick out = rig.tick();
            all.insert(all.end(), out.begin(), out.end());
        }
        return all;
    };
    const float lowPass = kFilterSvfLow;
    const float highPass = kFilterSvfHigh;
    // Routing 0 uses filter1 alone, so the high-pass is moved into the filter1 slot to get a
    // reference for what filter2 contributes in the parallel renderings.
    const Tick onlyFilter1 = render(0, 64, lowPass, 0);
    const Tick onlyFilter2 = render(0, 64, highPass, 0);
    // The muted filter has a gain of exactly 0 and the other exactly 1, which is why these two can
    // be compared for equality while the sum at 64 needs a tolerance for rounding.
    EXPECT_EQ(render(2, 0, lowPass, highPass), onlyFilter1);
    EXPECT_EQ(render(2, 128, lowPass, highPass), onlyFilter2);
    const Tick both = render(2, 64, lowPass, highPass);
    for (size_t i = 0; i < both.size(); ++i) {
        // Each rendering adds the anti-denormal offset once.
        ASSERT_NEAR(both[i], onlyFilter1[i] + onlyFilter2[i] - kAntiDenormal, 2e-6f) << i;
    }
}

// Only 0 and 2 have a meaning of their own; 1, 3 and 127 must all give the same serial output.
// Both filters are on, so that dropping one or running them side by side changes the sound.
TEST(Voice, RoutingsOtherThanSingleAndParallelAreSerial) {
    auto render = [](float routing) {
        Params p = plainParams(kWaveTriSaw);
        p[kVoiceFilterRouting] = routing;
        p[kVoiceFilter1 + kFilterType] = kFilterSvfLow;
        p[kVoiceFilter1 + kFilterCutoff] = 70.0f;
        p[kVoiceFilter2 + kFilterType] = kFilterSvfHigh;
        p[kVoiceFilter2 + kFilterCutoff] = 60.0f;
        VoiceRig rig(p);
        rig.noteOn(48, 100);
        // The first tick is discarded because the amplitude is still ramping up during it; the
        // comparison uses the second.
        rig.tick();
        return rig.tick();
    };
    const Tick serial = render(1);
    EXPECT_NE(serial, render(0));
    EXPECT_NE(serial, render(2));
    EXPECT_EQ(serial, render(3));
    EXPECT_EQ(serial, render(127));
}

TEST(Voice, PanIsEqualPowerAndEverySampleCarriesTheOffset) {
    {
        Params p = plainParams(kWaveSine);
        p[kVoicePan] = 0.0f;
        VoiceRig rig(p);
        rig.noteOn(60, 100);
        // Pan 0 puts all the gain on the left. At the centre both gains are sqrt(0.5), about
        // 0.7071, so their squares still add up to 1.
        EXPECT_EQ(rig.voice.panLeft, 1.0f);
        EXPECT_EQ(rig.voice.panRight, 0.0f);
        rig.tick();
        const Tick out = rig.tick();
        bool leftSounds = false;
        for (int32_t i = 0; i < rig.rates.tickLength; ++i) {
            // With a right gain of 0 the signal vanishes from this side and what remains is
            // exactly the offset.
            EXPECT_EQ(out[2 * i + 1], kAntiDenormal) << i;
            leftSounds = leftSounds || std::abs(out[2 * i]) > 0.1f;
        }
        EXPECT_TRUE(leftSounds);
    }
    {
        Params p = plainParams(kWaveSine);
        VoiceRig rig(p);
        rig.noteOn(60, 100);
        EXPECT_FLOAT_EQ(rig.voice.panLeft, 0.70710677f);
        EXPECT_EQ(rig.voice.panLeft, rig.voice.panRight);
        rig.tick();
        const Tick out = rig.tick();
        for (int32_t i = 0; i < rig.rates.tickLength; ++i) EXPECT_EQ(out[2 * i], out[2 * i + 1]) << i;
    }
}

// Silence in, silence out: a voice whose oscillators are off still adds the
// offset to both sides of every frame, on top of what the buffer held.
TEST(Voice, SilentVoiceAddsTheOffsetToTheChannel) {
    VoiceRig rig(plainParams(kWaveOff));
    rig.noteOn(60, 100);
    setVoice(rig.voice, rig.params.data(), rig.rates);
    tickVoice(rig.voice, rig.rates);
    // The buffer is filled with 0.5 and the steps are called by hand, because rig.tick() would
    // hand over a cleared buffer and could not show that the voice adds instead of overwriting. No
    // oscillator takes an aux input here, so null is passed for both.
    Tick out(2 * rig.rates.tickLength, 0.5f);
    renderVoice(rig.voice, out.data(), rig.work.data(), nullptr, nullptr, rig.rates.tickLength, rig.rates);
    for (float v : out) ASSERT_EQ(v, 0.5f + kAntiDenormal);
}

TEST(Voice, PhaseRetriggerRestartsPhasesButContinuesNoise) {
    Params p = plainParams(kWaveNoise);
    p[kVoiceOsc2 + kOscWaveform] = kWaveSine;
    p[kVoiceOsc2 + kOscCoarse] = 64.0f;
    p[kVoiceOsc2 + kOscFine] = 64.0f;
    p[kVoiceOsc2 + kOscLevel] = 64.0f;
    // Mode 1 sets the phases back to 0 and leaves the noise seed and the envelope level where they
    // are. Oscillator 1 supplies the noise to watch and oscillator 2 a phase.
    p[kVoiceRetrigger] = 1.0f;
    VoiceRig rig(p);
    rig.noteOn(60, 100);
    const Tick first = rig.tick();
    rig.tick();
    const uint32_t seedBefore = rig.voice.osc1.noiseSeed;
    const float levelBefore = rig.voice.env1.level;
    // A full reset sets the seed to this constant. Had the seed still been equal to it, the check
    // after the second note could not tell a continued seed from a reset one.
    ASSERT_NE(seedBefore, 0xDEADBEEFu);
    rig.noteOn(60, 100);
    EXPECT_EQ(rig.voice.osc2.phase, 0u);
    EXPECT_EQ(rig.voice.osc1.noiseSeed, seedBefore);
    EXPECT_EQ(rig.voice.env1.level, levelBefore);
    EXPECT_NE(rig.tick(), first);
}

// The patch switches on units that carry state from tick to tick, such as noise, a ladder and a
// state-variable filter, so anything mode 2 failed to reset would make the second note differ from
// the first.
TEST(Voice, FullRetriggerRepeatsNotesIdentically) {
    Params p = plainParams(kWaveNoise);
    p[kVoiceOsc2 + kOscWaveform] = kWaveTriSaw;
    p[kVoiceOsc2 + kOscCoarse] = 64.0f;
    p[kVoiceOsc2 + kOscFine] = 70.0f;
    p[kVoiceOsc2 + kOscShape] = 30.0f;
    p[kVoiceOsc2 + kOscLevel] = 64.0f;
    p[kVoiceFilterRouting] = 1.0f;
    p[kVoiceFilter1 + kFilterType] = kFilterLadderLow;
    p[kVoiceFilter1 + kFilterCutoff] = 80.0f;
    p[kVoiceFilter1 + kFilterResonance] = 60.0f;
    p[kVoiceFilter2 + kFilterType] = kFilterSvfBand;
    p[kVoiceFilter2 + kFilterCutoff] = 90.0f;
    p[kVoiceShaper + kShaperMode] = kShaperSoftClip;
    p[kVoiceShaper + kShaperDrive] = 50.0f;
    p[kVoiceShaper + kShaperParamA] = 100.0f;
    p[kVoiceShaper + kShaperParamB] = 64.0f;
    p[kVoiceEnv1 + kEnvAttack] = 60.0f;  // a slow attack, so the level matters
    p[kVoiceRetrigger] = 2.0f;
    VoiceRig rig(p);
    rig.noteOn(60, 100);
    std::vector<Tick> firstNote;
    for (int t = 0; t < 4; ++t) firstNote.push_back(rig.tick());
    // Lets the voice move well away from its starting state before the repeat, and the check on
    // amp below confirms there is something to reset.
    for (int t = 0; t < 6; ++t) rig.tick();
    ASSERT_NE(rig.voice.amp, 0.0f);
    rig.noteOn(60, 100);
    EXPECT_EQ(rig.voice.amp, 0.0f);
    EXPECT_EQ(rig.voice.osc1.noiseSeed, 0xDEADBEEFu);
    for (int t = 0; t < 4; ++t) EXPECT_EQ(rig.tick(), firstNote[t]) << "tick " << t;
}

TEST(Voice, WithoutRetriggerEnvelopesAttackFromTheirLevel) {
    Params p = plainParams(kWaveSine);
    p[kVoiceEnv1 + kEnvAttack] = 64.0f;  // +2 per tick
    VoiceRig rig(p);
    rig.noteOn(60, 100);
    for (int t = 0; t < 5; ++t) rig.tick();
    const float level = rig.voice.env1.level;
    // Five ticks at +2 from 0 give 10. The new note does not move the level by itself, so its
    // first tick reaches 12; an attack from zero would give 2.
    ASSERT_EQ(level, 10.0f);
    rig.noteOn(62, 90);
    rig.tick();
    EXPECT_EQ(rig.voice.env1.level, level + 2.0f);
}

// The amplitude ramps across the first tick from where the previous note
// left it towards env1's first output / 128.
TEST(Voice, FirstTickRampsAmplitudeFromItsOldValue) {
    Params p = plainParams(kWaveAux1In);
    p[kVoicePan] = 0.0f;
    VoiceRig rig(p);
    for (int32_t i = 0; i < 2 * kMaxTickLength; ++i) rig.aux1[i] = 0.5f;  // input 0.6
    // Stands in for the level a previous note left. Retrigger is 0 here, so the note-on keeps it.
    rig.voice.amp = 0.25f;
    rig.noteOn(60, 100);
    setVoice(rig.voice, rig.params.data(), rig.rates);
    tickVoice(rig.voice, rig.rates);
    ASSERT_EQ(rig.voice.env1.output, 128.0f);
    EXPECT_EQ(rig.voice.amp, 0.25f);
    // 0.0078125 is 1 / 128, so the step is (1 - 0.25) / 128. The 128 frames of the tick then bring
    // amp from 0.25 to 1, up to rounding.
    EXPECT_EQ(rig.voice.ampStep, 0.75f * 0.0078125f);
    Tick out(2 * rig.rates.tickLength, 0.0f);
    renderVoice(rig.voice, out.data(), rig.work.data(), rig.aux1.data(), rig.aux2.data(),
                rig.rates.tickLength, rig.rates);
    // The first frame uses amp before any step is added, giving 0.6 * 0.25 = 0.15.
    EXPECT_NEAR(out[0], 0.6f * 0.25f, 1e-5f);
    EXPECT_NEAR(rig.voice.amp, 1.0f, 1e-5f);

    // A fully reset voice starts its ramp from silence.
    p[kVoiceRetrigger] = 2.0f;
    rig.params = p;
    rig.voice.amp = 0.7f;
    rig.noteOn(60, 100);
    const Tick reset = rig.tick();
    EXPECT_EQ(reset[0], kAntiDenormal);
    // Index 2 is the left side of the second frame, where amp has made one step of 1 / 128. The
    // constant input has by then decayed by one factor of dcPole, which also shows that the DC
    // filter began again with the note.
    EXPECT_NEAR(reset[2], 0.6f * 0.0078125f * rig.rates.dcPole, 1e-5f);
}

}  // namespace
}  // namespace zorvi
